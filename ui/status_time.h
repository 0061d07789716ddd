#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

// The time of day as the status log writes it, in the notation of
// `locale`: the hour (a leading zero only where the locale writes one), the
// locale's separator, two-digit minutes, the separator, two-digit seconds;
// where the locale uses a 12-hour clock the hour runs 1..12 and its AM/PM
// designator follows after a space, or leads followed by a space where the
// locale puts it first.
QString TimeOfDayText(const QTime& time, const QLocale& locale);
