// Where the window opens: the design's position where the frame fits on the
// screen that holds it, else the least move that makes it fit there.

#include "ScreenPlace.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vandrel {

void PrintTo(const TScreenPoint& p, std::ostream* out) {
    *out << p.X << "," << p.Y;
}

namespace testing {
namespace {

// The design's corner and the window's frame, 428 by 201 at any scale: Qt
// measures both in device-independent pixels.
constexpr TScreenPoint kDesign{300, 250};
constexpr int kWidth = 428, kHeight = 201;

// A screen whose whole area is available.
TScreenArea Screen(int left, int top, int width, int height) {
    return {{left, top, width, height}, {left, top, width, height}};
}

struct PlaceCase {
    std::string Name;
    std::vector<TScreenArea> Screens;
    TScreenPoint Expected;
    TScreenPoint Wanted = kDesign;
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.Name;
}

class KeepOnScreenTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KeepOnScreenTest, KeepsTheWholeFrameOnTheScreenThatHoldsItsCorner) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(KeepOnScreen(c.Wanted, kWidth, kHeight, c.Screens), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepOnScreenTest,
    ::testing::Values(
        PlaceCase{"Fits", {Screen(0, 0, 1280, 900)}, kDesign},
        // 300 + 428 = 728 and 250 + 201 = 451: to the pixel, and one short.
        PlaceCase{"FitsToThePixel", {Screen(0, 0, 728, 451)}, kDesign},
        PlaceCase{"OnePixelTooFarRight", {Screen(0, 0, 727, 900)}, {299, 250}},
        PlaceCase{"TooFarRight", {Screen(0, 0, 640, 900)}, {212, 250}},
        PlaceCase{"TooFarDown", {Screen(0, 0, 1280, 400)}, {300, 199}},
        // 1280x900 at scale factor 2.
        PlaceCase{"Both", {Screen(0, 0, 640, 450)}, {212, 249}},
        PlaceCase{"LargerThanTheScreen", {Screen(0, 0, 400, 180)}, {0, 0}},
        PlaceCase{"WiderThanTheScreenOnly", {Screen(0, 0, 400, 900)}, {0, 250}},
        // The task bar along the bottom and a dock on the left are no room.
        PlaceCase{"OnlyTheAvailableArea", {{{0, 0, 640, 480}, {64, 0, 576, 440}}}, {212, 239}},
        PlaceCase{"AFrameAboveAndLeftOfTheAvailableArea",
                  {{{0, 0, 1280, 900}, {80, 32, 1200, 868}}},
                  {80, 32},
                  {10, 10}},
        PlaceCase{"OriginNotZeroAndFits", {Screen(100, 100, 1024, 768)}, kDesign},
        PlaceCase{"OriginNotZeroTooFarRight", {Screen(-200, 100, 640, 480)}, {12, 250}},
        // Only screens left of and above the origin: the nearest one.
        PlaceCase{"OnNoScreen", {Screen(-1280, -900, 1280, 900)}, {-428, -201}},
        // A primary screen that would have pulled the window to 0,0.
        PlaceCase{
            "OnTheSecondScreen", {Screen(0, 0, 200, 200), Screen(200, 0, 1024, 768)}, kDesign},
        PlaceCase{"OnTheSecondScreenTooFarRightAndDown",
                  {Screen(0, 0, 200, 200), Screen(200, 0, 500, 400)},
                  {272, 199}},
        PlaceCase{"OnTheSecondScreenLeftOfThePrimary",
                  {Screen(1280, 0, 1280, 900), Screen(0, 0, 640, 450)},
                  {212, 249}},
        // Between two screens, nearer the right one.
        PlaceCase{"NearestOfTwo",
                  {Screen(0, 0, 1024, 768), Screen(2000, 0, 1024, 768)},
                  {2000, 100},
                  {1900, 100}},
        PlaceCase{"NoScreenKnown", {}, kDesign}),
    [](const auto& row) { return row.param.Name; });

} // namespace
} // namespace testing
} // namespace vandrel
