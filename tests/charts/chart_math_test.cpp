// The chart kit's arithmetic, checked case by case against worked examples.
#include "charts/MKChartMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pavo::charts;

namespace chart_math_test {

// The expected numbers follow from scaling each end by 1.1, cutting it towards zero, and taking a
// quarter of the length, cut the same way, as the interval. For -25 to 50 the ends become -27 and
// 55, the length 82 and the interval 20.
TEST(ChartRanges, AutomaticRangesPushTheEndsOutByATenth) {
    struct Case {
        float lo, hi;
        // Holds a location and a length, not two ends: {-27, 82} reaches from -27 to 55.
        _NSSignedRange range;
        double interval;
    } cases[] = {
        {0, 100, {0, 110}, 27},   // values 0 to 100
        {-25, 50, {-27, 82}, 20}, // lo -27, hi 55
        {0, 25, {0, 27}, 6},      // a stack of 10, -5 (kept by the prefetch) and 20
        {0, autoRangeFloor(), {0, 1}, 0},
        {0, 40, {0, 44}, 11},
    };
    for (const Case &c : cases) {
        AutoRange r = autoRange(c.lo, c.hi);
        EXPECT_EQ(r.range, c.range) << c.lo << ".." << c.hi;
        EXPECT_EQ(r.gridInterval, c.interval) << c.lo << ".." << c.hi;
    }
}

TEST(ChartRanges, GridIntervalsRoundToOneDigit) {
    struct Case {
        double in, out;
    } cases[] = {{27, 30}, {2.5, 3}, {1234, 1000}, {11, 10}, {20, 20}, {0.26, 0.3}, {0, 0}, {-4, -4}};
    // Compared with a tolerance because results such as 0.3 have no exact binary form.
    for (const Case &c : cases)
        EXPECT_NEAR(roundedGridInterval(c.in), c.out, 1e-6) << c.in;
}

// A length divides when values are turned into points, as in 300 * 27 / 137 for the scatter zero
// point, so an empty range gets length 1. The location is left alone.
TEST(ChartRanges, ZeroLengthsBecomeOne) {
    EXPECT_EQ(normalisedRange({5, 0}), (_NSSignedRange{5, 1}));
    EXPECT_EQ(normalisedRange({5, 7}), (_NSSignedRange{5, 7}));
}

// The room must be the labels' share of the lengthened range, not of the old one, hence the
// division by 1 - f. Here 110 / 14 = 7.86 is rounded outwards to 8 units, and 8 of 118 units in
// 300 points is 20.3 points, enough for the 20 needed.
TEST(ChartRanges, LabelRoomMovesTheBottomDownAndTheTopUp) {
    // Labels off: nothing moves.
    EXPECT_EQ(yRangeWithLabelRoom({0, 110}, false, false, 14, 14, 6, 300, nullptr), (_NSSignedRange{0, 110}));
    // X labels 14 high + 6 padding in 300 points: f = 20 / 300, L = floor(-110f / (1 - f)) = -8.
    double offsetY = 0;
    EXPECT_EQ(yRangeWithLabelRoom({0, 110}, true, false, 14, 14, 6, 300, &offsetY),
              (_NSSignedRange{-8, 118}));
    // The offset is in points, 14 + 6, while the range moves in axis units. The calls that pass
    // nullptr show that the out parameter is optional.
    EXPECT_EQ(offsetY, 20);
    // Only Y labels: a label's height of room below, k = ceil(14 * 110 / 300) = 6, and again above.
    EXPECT_EQ(yRangeWithLabelRoom({0, 110}, false, true, 14, 14, 6, 300, nullptr), (_NSSignedRange{-6, 122}));
    // The top stays where it was: the bottom moves down by the labels' share.
    EXPECT_EQ(yRangeWithLabelRoom({-50, 100}, true, false, 14, 14, 6, 300, nullptr),
              (_NSSignedRange{-58, 108}));
}

// Same scheme as the Y range, with the label's width in place of its height. The length grows by
// the 13 units the start moves down, so the far end stays at 110.
TEST(ChartRanges, ScatterXRangeMakesRoomForTheYLabels) {
    double offsetX = 0;
    // Y labels 24 wide + 6 padding in 300: f = 0.1, L = floor(-110 * 0.1 / 0.9) = -13.
    EXPECT_EQ(xRangeWithLabelRoom({0, 110}, false, true, 10, 24, 6, 300, &offsetX),
              (_NSSignedRange{-13, 123}));
    EXPECT_EQ(offsetX, 30);
    EXPECT_EQ(xRangeWithLabelRoom({0, 110}, false, false, 10, 24, 6, 300, nullptr), (_NSSignedRange{0, 110}));
}

TEST(ChartRanges, LabelTexts) {
    EXPECT_EQ(yLabelSizingText({0, 110}, 30), "110");
    // The second number of the range is its length, so the top is -5 + 15 = 10. The fractional
    // interval adds a decimal, making the measured text as wide as labels such as "7.5" call for.
    EXPECT_EQ(yLabelSizingText({-5, 15}, 2.5), "10.0");
    struct Case {
        double v;
        const char *text;
    } cases[] = {{0, "0"}, {2.5, "2.5"}, {5, "5"}, {7.5, "7.5"}, {10, "10"}, {-30, "-30"}};
    for (const Case &c : cases)
        EXPECT_EQ(gridValueText(c.v), c.text);
}

TEST(ChartRanges, RecordRangesAreClampedToTheRecords) {
    EXPECT_EQ(clampedRecordRange({3, 10}, 0), (RecordRange{0, 0}));
    // A start past the end falls back to the last record, 9, and the length is cut to the one
    // record left from there.
    EXPECT_EQ(clampedRecordRange({12, 4}, 10), (RecordRange{9, 1}));
    EXPECT_EQ(clampedRecordRange({2, 5}, 10), (RecordRange{2, 5}));
    // The boundary case: 2 + 8 ends exactly at the record count, so nothing is cut.
    EXPECT_EQ(clampedRecordRange({2, 8}, 10), (RecordRange{2, 8}));
}

// Members left out of the initialiser keep their defaults, so the expected numbers here and in the
// next tests also depend on the defaults in BarGeometry.
TEST(BarChartGeometry, SideBySideGroups) {
    // 3 fields, 320 wide, no Y labels, N = 4: slot 80, d = (80 - 20 - 30) / 2 = 15.
    BarGeometry g{.style = 1, .fields = 3, .records = 4, .frameWidth = 320, .boundsHeight = 200};
    EXPECT_EQ(barItemDistance(g), 15);
    float values[] = {10, 20, 30};
    EXPECT_EQ(barFrame(g, 0, 0, values).origin.x, 10);
    EXPECT_EQ(barFrame(g, 1, 0, values).origin.x, 25);
    EXPECT_EQ(barFrame(g, 2, 0, values).origin.x, 40);
    // The next group starts one whole slot later: 20 + 30 + 15 * 2 = 80, which puts its first bar
    // at 90.
    EXPECT_EQ(barFrame(g, 0, 1, values).origin.x, 10 + 20 + 30 + 15 * 2);
    EXPECT_EQ(barFrame(g, 2, 0, values).size.height, 60); // round(200 * 30 / 100)
    EXPECT_EQ(barContentSize(g, 100).width, 20 + (15 * 3 + 20) * 4);
}

TEST(BarChartGeometry, StackedColumns) {
    BarGeometry g{.style = 0, .fields = 3, .records = 4, .frameWidth = 320, .boundsHeight = 100};
    // Stacked fields share one column, so the distance is the whole slot, 320 / 4. The 30 wide bar
    // is centred in it, which gives the 25 below.
    EXPECT_EQ(barItemDistance(g), 80);
    float stack[] = {10, 5, 20}; // -5 is made 5 by the stacked style's validation
    for (uint64_t r = 0; r < 4; ++r)
        EXPECT_EQ(barFrame(g, 0, r, stack).origin.x, 25 + 80 * double(r));
    // Each field starts where the sum of the earlier ones ends: 0, then 10, then 10 + 5. Heights
    // equal the values because 100 points show 100 units.
    EXPECT_EQ(barFrame(g, 0, 0, stack), (CGRect{{25, 0}, {30, 10}}));
    EXPECT_EQ(barFrame(g, 1, 0, stack), (CGRect{{25, 10}, {30, 5}}));
    EXPECT_EQ(barFrame(g, 2, 0, stack), (CGRect{{25, 15}, {30, 20}}));
    EXPECT_EQ(barContentSize(g, 100), (CGSize{4 * 80 + 50, 100}));
    // The position tells a bar its place in the stack: the first field at the bottom gets 2, one
    // in between 1, the last on top 0. A bar that shares no column gets 3, whether it stands side
    // by side or is the sole field.
    EXPECT_EQ(barPosition(0, 3, 0), 2);
    EXPECT_EQ(barPosition(0, 3, 1), 1);
    EXPECT_EQ(barPosition(0, 3, 2), 0);
    EXPECT_EQ(barPosition(1, 3, 2), 3);
    EXPECT_EQ(barPosition(0, 1, 0), 3);
}

TEST(BarChartGeometry, VisibleRecordsFollowTheScroll) {
    BarGeometry g{.style = 0, .itemDistance = 40, .fields = 1, .records = 100, .frameWidth = 320};
    EXPECT_EQ(barVisibleRecords(g, 0, 320), (RecordRange{0, 8}));
    EXPECT_EQ(barVisibleRecords(g, 320, 320), (RecordRange{8, 8}));
    // Scrolled past the left edge, the start is held at 0 and the count stays a full screen of 320
    // / 40 = 8.
    EXPECT_EQ(barVisibleRecords(g, -50, 320), (RecordRange{0, 8}));
    // 3900 / 40 = 97.5 starts at record 97, and just 3 of the 100 records remain from there.
    EXPECT_EQ(barVisibleRecords(g, 3900, 320), (RecordRange{97, 3}));
    // Bars without width count as nothing to show, so the range is empty even though the distance
    // is still 40.
    g.itemWidth = 0;
    EXPECT_EQ(barVisibleRecords(g, 0, 320), (RecordRange{0, 0}));
}

TEST(BarChartGeometry, AnimationTakesHalfASecondPerViewHeight) {
    EXPECT_DOUBLE_EQ(barAnimationDuration(200, 100, 100), 0.5);
    EXPECT_DOUBLE_EQ(barAnimationDuration(200, 100, 50), 0.25);
    EXPECT_DOUBLE_EQ(barAnimationDuration(200, 100, 200), 1.0);
    // At half a second per 100 units this bar would take 4.5 seconds; the duration is capped at 1.
    EXPECT_DOUBLE_EQ(barAnimationDuration(200, 100, 900), 1.0);
}

// Angles run on past a full turn instead of wrapping to 0, so a slice's end is not below its
// start. The sweep compares angles directly and relies on that order.
TEST(PieChartGeometry, SlicesShareTheAngle) {
    auto a = pieAngles({1, 1, 2}, 270, 360);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_DOUBLE_EQ(a[0].start, 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(a[0].end, 2 * M_PI);
    EXPECT_DOUBLE_EQ(a[1].end, 5 * M_PI / 2);
    EXPECT_DOUBLE_EQ(a[2].end, 7 * M_PI / 2);
    auto half = pieAngles({1, 3}, 180, 180);
    EXPECT_DOUBLE_EQ(half[0].start, M_PI);
    EXPECT_DOUBLE_EQ(half[1].end, 2 * M_PI);
    // A total of 0 must give closed slices, not a division by zero: a NaN angle would fail these
    // comparisons, since NaN is unequal to itself.
    auto zero = pieAngles({0, 0}, 270, 360);
    EXPECT_EQ(zero[0].start, zero[0].end);
    EXPECT_EQ(zero[1].start, zero[1].end);
}

TEST(PieChartGeometry, BigPiesScrollToTheirCentre) {
    CGSize content = pieContentSize(300, {320, 480});
    EXPECT_EQ(content, (CGSize{600, 600}));
    // Half of what does not fit on each axis: (600 - 320) / 2 and (600 - 480) / 2.
    EXPECT_EQ(pieCentringOffset(content, {320, 480}), (CGPoint{140, 60}));
    // A diameter of 200 fits, so the content takes the view's size and there is nothing to scroll.
    EXPECT_EQ(pieContentSize(100, {320, 480}), (CGSize{320, 480}));
}

// The first argument is the sweep's angle, the next two are the slice's final start and end, and
// the last is its current end, which is returned while the sweep has not reached the slice.
TEST(PieChartGeometry, SweepOpensSlicesInTurn) {
    // Slice from 1 to 2 radians, currently closed at its start.
    EXPECT_EQ(sweptEndAngle(0.5, 1, 2, 1), 1);   // not reached yet
    EXPECT_EQ(sweptEndAngle(1.5, 1, 2, 1), 1.5); // opening
    EXPECT_EQ(sweptEndAngle(2.5, 1, 2, 1.5), 2); // past: its final end
}

TEST(LineChartGeometry, PointsSpreadOverTheWidth) {
    // Three records in 320 points, item width 6, no labels: d = 157, P = 3.
    const double d = itemRealDistance(0, 3, 320, 0, 6);
    // Two gaps share the width left after one item: (320 - 6) / 2.
    EXPECT_EQ(d, 157);
    const double P = linePadding(6, false, 40);
    EXPECT_EQ(P, 3);
    EXPECT_EQ(linePointX(d, 0, 0, P), 3);
    EXPECT_EQ(linePointX(d, 1, 0, P), 160);
    EXPECT_EQ(linePointX(d, 2, 0, P), 317);
    // Half the label width, 20, wins over half the item width, 3, so an end record's label stays
    // inside the view.
    EXPECT_EQ(linePadding(6, true, 40), 20);
    EXPECT_EQ(lineContentSize(3, d, 0, P, 200, 100, 100), (CGSize{320, 200}));
    EXPECT_EQ(lineContentSize(0, d, 0, P, 200, 100, 100), (CGSize{0, 0}));
    // One record has no gap to share out; the result is 0 instead of a division by zero.
    EXPECT_EQ(itemRealDistance(0, 1, 320, 0, 6), 0);
    // A distance that was set is used as it is, without spreading the points over the width.
    EXPECT_EQ(itemRealDistance(12, 3, 320, 0, 6), 12);
}

TEST(LineChartGeometry, VisibleRecordsCoverTheScreenAndOneMore) {
    EXPECT_EQ(lineVisibleRecords(157, 0, 320, 3), (RecordRange{0, 3}));
    // 320 / 10 = 32 records fit, and one more lets the line run on to the edge of the screen.
    EXPECT_EQ(lineVisibleRecords(10, 0, 320, 1000), (RecordRange{0, 33}));
    EXPECT_EQ(lineVisibleRecords(10, 500, 320, 1000), (RecordRange{50, 33}));
    // With a distance of 0 no record count can be worked out, so the range is empty.
    EXPECT_EQ(lineVisibleRecords(0, 0, 320, 1000), (RecordRange{0, 0}));
}

// Within one pixel column a stroke shows its vertical extent and where it enters and leaves, so
// four points can stand for a longer run. Keeping them in their order keeps the joins to the
// neighbouring columns.
TEST(LineChartGeometry, ColumnReductionKeepsWhatAPixelColumnShows) {
    // One run of eight points in pixel column 0 (2 pixels a unit): first,
    // lowest, highest and last, in their order; then a sparse run as it is.
    const std::vector<CGPoint> dense = {{0, 5},    {0.05, 9}, {0.1, 1},  {0.15, 7}, {0.2, 3},
                                        {0.25, 8}, {0.3, 0},  {0.35, 4}, {1, 6},    {2, 2}};
    EXPECT_EQ(columnReducedPoints(dense, 2),
              (std::vector<CGPoint>{{0, 5}, {0.05, 9}, {0.3, 0}, {0.35, 4}, {1, 6}, {2, 2}}));
    // Where the first or last point is the extreme, it is not repeated.
    const std::vector<CGPoint> rising = {{0, 0}, {0.1, 1}, {0.2, 2}, {0.3, 3}, {0.4, 4}};
    EXPECT_EQ(columnReducedPoints(rising, 1), (std::vector<CGPoint>{{0, 0}, {0.4, 4}}));
    // Runs of four, lines going back in X and sparse lines are kept whole.
    const std::vector<CGPoint> four = {{0, 0}, {0.1, 3}, {0.2, 1}, {0.3, 2}, {5, 0}};
    // A run of four could not get shorter, as up to four points are kept.
    EXPECT_EQ(columnReducedPoints(four, 1), four);
    const std::vector<CGPoint> back = {{0, 0}, {0.1, 3}, {0.05, 1}, {0.2, 2}, {0.3, 0}, {0.4, 1}};
    // The step from 0.1 back to 0.05 breaks the rising order in X that grouping into columns
    // depends on.
    EXPECT_EQ(columnReducedPoints(back, 1), back);
    const std::vector<CGPoint> sparse = {{3, 0}, {160, 9}, {317, 4}, {400, 1}, {500, 2}};
    EXPECT_EQ(columnReducedPoints(sparse, 2), sparse);
}

TEST(LineChartGeometry, SmoothingNeedsFourPoints) {
    std::vector<CGPoint> three = {{0, 0}, {10, 10}, {20, 0}};
    EXPECT_EQ(smoothedPoints(three, 40), three);
    std::vector<CGPoint> four = {{0, 0}, {10, 10}, {20, 0}, {30, 10}};
    auto s = smoothedPoints(four, 40);
    // The first point, 3 segments of 39 points and their end, then the last again.
    ASSERT_EQ(s.size(), 1 + 3 * 40 + 1u);
    EXPECT_EQ(s.front(), four.front());
    // Index 0 is the first point and 1 to 39 the inner points of the first segment, so each
    // segment ends at a multiple of 40.
    EXPECT_EQ(s[40], four[1]);
    EXPECT_EQ(s[80], four[2]);
    EXPECT_EQ(s.back(), four.back());
    // Half-way along the middle segment the spline passes the chord's middle
    // (the segment is symmetric about it) and overshoots nothing.
    EXPECT_NEAR(s[60].x, 15, 1e-6);
    EXPECT_NEAR(s[60].y, 5, 1e-6);
    // Catmull-Rom at t = 0.5 of the first segment: 0.5 * (2*p1 + (p2-p0)/2 + ...) with p0 = p1.
    const double t = 0.5;
    // The cubic needs a neighbour on both sides, so the first point also serves as the one before
    // it. The sum is 0.5 * (5 + 10 - 3.75) = 5.625.
    const double y = 0.5 * (2 * 0 + (10 - 0) * t + (2 * 0 - 5 * 0 + 4 * 10 - 0) * t * t +
                            (3 * 0 - 0 - 3 * 10 + 0) * t * t * t);
    EXPECT_NEAR(s[20].y, y, 1e-6);
}

TEST(ScatterChartGeometry, ZeroPointAndMarkers) {
    const CGSize b{300, 200};
    const CGPoint z = scatterZeroPoint({-27, 137}, {0, 44}, b, 137, 44);
    EXPECT_NEAR(z.x, 300.0 * 27 / 137, 1e-9);
    EXPECT_EQ(z.y, 0);
    const CGRect m = scatterMarkerFrame(50, 22, 6, b, 100, 44, {0, 0});
    // 50 of 100 units lies at 150 points and 22 of 44 at 100; half the marker size is taken off to
    // get from the centre to the origin.
    EXPECT_EQ(m, (CGRect{{150 - 3, 100 - 3}, {6, 6}}));
}

TEST(ChartGrid, DefaultGridDrawsHorizontalLinesOnly) {
    GridInputs in{.W = 300, .H = 200, .itemInterval = 0, .xGridInterval = 1, .yGridInterval = 20};
    EXPECT_TRUE(verticalGridLines(in).empty()); // no record interval, no vertical lines
    auto ys = horizontalGridLines(in);
    // 20 of 100 visible units in 200 points make 40. Lines start at 0.5, so a sixth would lie at
    // 200.5, outside the height.
    ASSERT_EQ(ys.size(), 5u); // every 40 points
    EXPECT_EQ(ys[0], 0.5);
    EXPECT_EQ(ys[4], 160.5);
    EXPECT_TRUE(recordLabels(in, 10).empty());
}

TEST(ChartGrid, ManualIntervalLabelsHalfSteps) {
    GridInputs in{.W = 300, .H = 200, .yGridInterval = 2.5, .yVisibleLength = 12};
    std::vector<std::string> texts;
    for (const ValueLabel &l : valueLabels(in))
        texts.push_back(gridValueText(l.value));
    // The next step, 12.5, lies past the visible length of 12. Whole values drop their decimals.
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "2.5", "5", "7.5", "10"}));
}

TEST(ChartGrid, OnlyPositiveValuesHideWhatLiesBelowZero) {
    GridInputs in{.W = 300, .H = 200, .zy = 50, .yGridInterval = 25, .yVisibleLength = 100};
    for (double y : horizontalGridLines(in))
        EXPECT_GE(y, 50);
    for (const ValueLabel &l : valueLabels(in))
        EXPECT_GE(l.step, 0);
    // Zero lies 50 points up and a step of 25 units is 50 points, so once negative values are
    // allowed, step -1 falls on the bottom edge.
    in.onlyPositiveY = false;
    bool below = false;
    for (const ValueLabel &l : valueLabels(in))
        below |= l.step < 0;
    EXPECT_TRUE(below);
}

TEST(ChartGrid, ScrollingShowsTheNextRecordsLabels) {
    GridInputs in{.W = 320, .H = 200, .itemInterval = 40, .xGridInterval = 1, .yGridInterval = 20};
    auto first = recordLabels(in, 100);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().record, 0u);
    in.ox = 320;
    auto next = recordLabels(in, 100);
    ASSERT_FALSE(next.empty());
    // Record 8 is the first on screen, at 320 / 40. Starting one earlier keeps a label that
    // reaches in from the left.
    EXPECT_EQ(next.front().record, 7u); // one record before the screen's first
    EXPECT_EQ(next.back().record, 15u);
    in.xGridInterval = 1;
    in.onlyPositiveX = true;
    auto lines = verticalGridLines(in);
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(lines.front(), 320);
}

TEST(RecordViewTexts, Popovers) {
    const double twelve = 12, twelveHalf = 12.5, quarter = 25;
    EXPECT_EQ(valuePopoverText(&twelve), "Value: 12");
    EXPECT_EQ(valuePopoverText(&twelveHalf), "Value: 12.500000");
    EXPECT_EQ(valuePopoverText(nullptr), "Value: 0");
    EXPECT_EQ(scatterPopoverText(2, 3), "X: 2\nY: 3");
    // One fractional value switches both numbers to six decimals, so 2 is written in full as well.
    EXPECT_EQ(scatterPopoverText(2, 3.5), "X: 2.000000\nY: 3.500000");
    EXPECT_EQ(slicePopoverText(&quarter, 200), "Value: 25\n%: 12.50");
    EXPECT_EQ(slicePopoverText(&quarter, 100), "Value: 25\n%: 25.00");
    EXPECT_EQ(slicePopoverText(&twelveHalf, 50), "Value: 12.500000\n%: 25.00");
}

// The parser is strict about the separator: without the space after the comma, or with a third
// number, the result is {0, 0}, the same as for unreadable text. Square brackets pass like braces.
TEST(ChartControlTexts, RangeTexts) {
    struct Case {
        const char *text;
        _NSSignedRange range;
    } cases[] = {{"{10, 50}", {10, 50}}, {"{10,50}", {0, 0}}, {"[5, 20]", {5, 20}},
                 {"{-5, 20}", {-5, 20}}, {"{", {0, 0}},       {"{1, 2, 3}", {0, 0}}};
    for (const Case &c : cases)
        EXPECT_EQ(parseRangeText(c.text), c.range) << c.text;
    // The text written uses the comma and space that parsing requires, so a range survives the
    // round trip.
    EXPECT_EQ(rangeText({10, 50}), "{10, 50}");
}

} // namespace chart_math_test
