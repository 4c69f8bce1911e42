/*
 * Checks where content of a given size lands inside a bounds rectangle for a numeric content mode,
 * and how an affine transform carries one rectangle onto another. The placement cases are rows of
 * one constant table, and the parameterized suite turns each row into its own test, named from the
 * row's text. A new case therefore needs only a new row, as long as its name stays distinct once
 * punctuation and spaces are dropped. The transform tests do not use the table: they push points
 * through the matrix with a small helper and compare where they land.
 */
#include "kit/PAVODrawing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

namespace {

struct PlacementCase {
    const char *name;
    // A plain integer, so that rows can also pass values outside the handled modes, such as -1, 13
    // and 99, and expect the bounds back.
    int64_t mode;
    CGRect bounds;
    CGSize size;
    CGRect expected;
};

const PlacementCase kPlacements[] = {
    {"aspect fit of wide content letterboxes", 1, {{0, 0}, {100, 100}}, {200, 100}, {{0, 25}, {100, 50}}},
    {"aspect fit of tall content pillarboxes", 1, {{0, 0}, {100, 100}}, {50, 200}, {{37.5, 0}, {25, 100}}},
    {"aspect fill of wide content overflows sideways",
     2,
     {{0, 0}, {100, 100}},
     {200, 100},
     {{-50, 0}, {200, 100}}},
    {"aspect fill of tall content overflows vertically",
     2,
     {{0, 0}, {100, 100}},
     {50, 200},
     {{0, -150}, {100, 400}}},
    {"aspect fit of a nearly flat content is empty at the centre",
     1,
     {{0, 0}, {100, 100}},
     {200, 0.005},
     {{50, 50}, {0, 0}}},
    {"aspect fill with a nearly empty bounds is empty at the centre",
     2,
     {{10, 10}, {0.001, 40}},
     {20, 20},
     {{10.0005, 30}, {0, 0}}},
    {"centre", 4, {{10, 20}, {100, 50}}, {20, 10}, {{50, 40}, {20, 10}}},
    {"top", 5, {{10, 20}, {100, 50}}, {20, 10}, {{50, 20}, {20, 10}}},
    {"bottom", 6, {{10, 20}, {100, 50}}, {20, 10}, {{50, 60}, {20, 10}}},
    {"left", 7, {{10, 20}, {100, 50}}, {20, 10}, {{10, 40}, {20, 10}}},
    {"right", 8, {{10, 20}, {100, 50}}, {20, 10}, {{90, 40}, {20, 10}}},
    {"top left", 9, {{10, 20}, {100, 50}}, {20, 10}, {{10, 20}, {20, 10}}},
    {"top right", 10, {{10, 20}, {100, 50}}, {20, 10}, {{90, 20}, {20, 10}}},
    {"bottom left", 11, {{10, 20}, {100, 50}}, {20, 10}, {{10, 60}, {20, 10}}},
    {"bottom right", 12, {{0, 0}, {100, 100}}, {10, 10}, {{90, 90}, {10, 10}}},
    {"scale to fill answers the bounds", 0, {{1, 2}, {3, 4}}, {50, 60}, {{1, 2}, {3, 4}}},
    {"redraw answers the bounds", 3, {{1, 2}, {3, 4}}, {50, 60}, {{1, 2}, {3, 4}}},
    {"an unknown mode answers the bounds", 13, {{1, 2}, {3, 4}}, {50, 60}, {{1, 2}, {3, 4}}},
    {"a negative mode answers the bounds", -1, {{1, 2}, {3, 4}}, {50, 60}, {{1, 2}, {3, 4}}},
    {"negative bounds sides are standardized", 9, {{100, 100}, {-100, -100}}, {10, 10}, {{0, 0}, {10, 10}}},
    {"unknown mode answers the standardized bounds",
     99,
     {{100, 100}, {-100, -50}},
     {10, 10},
     {{0, 50}, {100, 50}}},
    {"negative content sides count as positive", 12, {{0, 0}, {100, 100}}, {-10, -20}, {{90, 80}, {10, 20}}},
    {"aspect fit with negative content sides", 1, {{0, 0}, {100, 100}}, {-200, -100}, {{0, 25}, {100, 50}}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlacementCase; without it a failing row would be printed as raw bytes.
void PrintTo(const PlacementCase &c, std::ostream *os) {
    *os << c.name;
}

// Test names may hold only letters and digits here, so each other character is dropped and the
// next letter raised: "top left" becomes "TopLeft".
std::string caseName(const testing::TestParamInfo<PlacementCase> &info) {
    std::string name;
    bool upper = true;
    for (const char *p = info.param.name; *p; ++p) {
        // The cast matters because isalnum and toupper are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

class ContentModePlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(ContentModePlacement, PlacesContentInsideBounds) {
    const PlacementCase &c = GetParam();
    CGRect r = rect_for_content_mode(c.mode, c.bounds, c.size);
    EXPECT_DOUBLE_EQ(r.origin.x, c.expected.origin.x) << c.name;
    EXPECT_DOUBLE_EQ(r.origin.y, c.expected.origin.y) << c.name;
    EXPECT_DOUBLE_EQ(r.size.width, c.expected.size.width) << c.name;
    EXPECT_DOUBLE_EQ(r.size.height, c.expected.size.height) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, ContentModePlacement, testing::ValuesIn(kPlacements), caseName);

// Written out by hand, with b and c as the cross terms, so the expected points do not depend on a
// library routine.
CGPoint apply(CGAffineTransform t, CGPoint p) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

TEST(ContentModeTransform, MapsOneRectangleOntoAnother) {
    CGAffineTransform t = content_mode_transform(CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 20, 20));
    EXPECT_EQ(apply(t, CGPointMake(10, 10)), CGPointMake(25, 25));
    EXPECT_EQ(apply(t, CGPointMake(0, 0)), CGPointMake(5, 5));

    // Origins and both axes apart: corners go to corners.
    CGRect from = CGRectMake(-4, 10, 8, 2), to = CGRectMake(100, -50, 2, 40);
    // The scales are 2 / 8 = 0.25 and 40 / 2 = 20, the offsets 100 + 1 = 101 and -50 - 200 = -250,
    // so (4, 12) goes to (1 + 101, 240 - 250) = (102, -10).
    CGAffineTransform u = content_mode_transform(from, to);
    EXPECT_EQ(apply(u, from.origin), to.origin);
    EXPECT_EQ(apply(u, CGPointMake(4, 12)), CGPointMake(102, -10));
    EXPECT_EQ(u.b, 0);
    EXPECT_EQ(u.c, 0);
}

TEST(ContentModeTransform, AZeroSideGivesANonFiniteScaleOnlyOnThatAxis) {
    // The x scale would be 5 / 0, while y still gets 20 / 10 = 2.
    CGAffineTransform t = content_mode_transform(CGRectMake(0, 0, 0, 10), CGRectMake(0, 0, 5, 20));
    EXPECT_FALSE(std::isfinite(t.a));
    EXPECT_DOUBLE_EQ(t.d, 2);
}

} // namespace
