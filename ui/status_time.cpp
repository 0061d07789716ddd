/*
 * Formats a time of day in the locale's own short notation. ReadNotation scans the locale's short
 * time pattern on every call, noting where the hour and AM/PM fields sit, whether the hour has two
 * letters, and the text between the hour and the minutes. TimeOfDayText then builds the hour, that
 * separator, minutes, separator and seconds from those findings, and adds the designator when the
 * pattern has one.
 */
#include "ui/status_time.h"

namespace {

// What the locale's short time pattern tells about its notation.
struct TTimeNotation {
    bool twelveHour = false;
    bool hourLeadingZero = false;
    bool designatorFirst = false;
    QString separator = QStringLiteral(":");
};

TTimeNotation ReadNotation(const QString& pattern) {
    TTimeNotation notation;
    qsizetype hourAt = -1;
    qsizetype designatorAt = -1;
    bool hourDone = false;
    bool separatorDone = false;
    QString separator;
    // Each step consumes either a quoted literal or a run of one repeated character. Text counts
    // toward the separator only after the first hour field and before the first minute or
    // designator field.
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            // Quoted literal text; '' alone stands for one quote.
            QString literal;
            qsizetype j = i + 1;
            // For the pattern '' the one-quote literal is taken, and i = j + 1 skips both quotes.
            // Otherwise j stops on the closing quote, or at the end when there is none.
            if (j < pattern.size() && pattern[j] == QLatin1Char('\'')) {
                literal = QStringLiteral("'");
            } else {
                while (j < pattern.size() && pattern[j] != QLatin1Char('\''))
                    literal += pattern[j++];
            }
            if (hourDone && !separatorDone)
                separator += literal;
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            if (hourAt < 0) {
                hourAt = i;
                // For example, "h:mm" gives no leading zero and "HH:mm" gives one.
                notation.hourLeadingZero = run >= 2;
                hourDone = true;
            }
        } else if (c == QLatin1Char('a') || c == QLatin1Char('A')) {
            if (designatorAt < 0)
                designatorAt = i;
            if (hourDone)
                separatorDone = true;
        } else if (c == QLatin1Char('m')) {
            if (hourDone)
                separatorDone = true;
        } else if (hourDone && !separatorDone) {
            // In "H.mm" this collects ".", and "H 'h' mm" collects " h ".
            separator += pattern.mid(i, run);
        }
        i += run;
    }
    // In Qt's patterns 'h' is the 12-hour hour only together with an AM/PM
    // field; without one it counts 0..23.
    notation.twelveHour = designatorAt >= 0;
    // In "a h:mm" the designator is at 0 and the hour at 2, so it leads.
    notation.designatorFirst = designatorAt >= 0 && hourAt >= 0 && designatorAt < hourAt;
    // A pattern with nothing between hour and minutes, as in "HHmm", keeps the default ":".
    if (!separator.isEmpty())
        notation.separator = separator;
    return notation;
}

}  // namespace

QString TimeOfDayText(const QTime& time, const QLocale& locale) {
    const TTimeNotation notation = ReadNotation(locale.timeFormat(QLocale::ShortFormat));
    int hour = time.hour();
    if (notation.twelveHour) {
        // For example, hour 0 becomes 12 and hour 13 becomes 1.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    const QString hourText =
        notation.hourLeadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    const QString text = hourText + notation.separator + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')) +
                         notation.separator + QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0'));
    if (!notation.twelveHour)
        return text;
    // Uses the unreduced hour, since after the reduction 12 and 0 would both read as 12.
    const QString designator = time.hour() < 12 ? locale.amText() : locale.pmText();
    return notation.designatorFirst ? designator + QLatin1Char(' ') + text : text + QLatin1Char(' ') + designator;
}
