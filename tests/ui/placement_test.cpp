// Where the window's frame goes on a screen: its own place when it fits,
// else moved by the least that makes it fit.

#include <gtest/gtest.h>

#include <string>

#include "ui/placement.h"

namespace {

struct PlacementCase {
    const char* name;
    QRect frame;
    QRect available;
    QPoint expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, FrameGoesWhereItFitsByTheLeastMove) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(FittedFramePosition(c.frame, c.available), c.expected);
}

// The window's frame under openbox: 962 x 540 at the stored (487, 405).
constexpr QRect kFrame(487, 405, 962, 540);

INSTANTIATE_TEST_SUITE_P(
    Screens, PlacementTest,
    ::testing::Values(
        PlacementCase{"FitsAt1600x1000", kFrame, QRect(0, 0, 1600, 1000), QPoint(487, 405)},
        PlacementCase{"FitsExactly", kFrame, QRect(0, 0, 1449, 945), QPoint(487, 405)},
        PlacementCase{"Small1366x768", kFrame, QRect(0, 0, 1366, 768), QPoint(404, 228)},
        PlacementCase{"Small1440x900", kFrame, QRect(0, 0, 1440, 900), QPoint(478, 360)},
        PlacementCase{"TooNarrowOnly", kFrame, QRect(0, 0, 1400, 1200), QPoint(438, 405)},
        PlacementCase{"TooLowOnly", kFrame, QRect(0, 0, 1920, 900), QPoint(487, 360)},
        PlacementCase{"PanelAtTheBottom", kFrame, QRect(0, 0, 1536, 864 - 48), QPoint(487, 276)},
        PlacementCase{"PanelAtTheTopAndLeft", QRect(10, 5, 962, 540), QRect(60, 30, 1306, 738), QPoint(60, 30)},
        PlacementCase{"SecondScreen", QRect(2000, 405, 962, 540), QRect(1920, 0, 1366, 768), QPoint(2000, 228)},
        PlacementCase{"LargerThanTheScreen", kFrame, QRect(0, 0, 800, 600), QPoint(0, 60)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
