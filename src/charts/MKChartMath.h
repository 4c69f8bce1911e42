// The arithmetic of the chart kit as plain functions: axis ranges and grid
// rounding, label room, item distances and content sizes, bar frames, pie
// angles, point positions, the Catmull-Rom smoothing, visible record ranges,
// grid and label positions, popover texts and the control's range texts.
//
// The chart views call these with their own state, so the rules can be read
// and tested without a view. Where the charts compute in single precision
// (values read as floatValue, ceilings and floors of the label room) these
// functions do too; "round" is to nearest, half away from zero.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <cstdint>
#include <string>
#include <vector>

// An axis range in axis units: a signed start and an unsigned length.
struct _NSSignedRange {
    int64_t location = 0;
    uint64_t length = 0;
    bool operator==(const _NSSignedRange &) const = default;
};

namespace pavo::charts {

// Every range setter stores a length of 0 as 1.
_NSSignedRange normalisedRange(_NSSignedRange range);

// Pixel alignment of grid lines and label anchors: rounded plus half a point.
double aligned(double v);
// Half away from zero, in single precision (the charts' "round").
double roundf32(double v);

// The automatic range from the lowest and highest value: the bottom floored
// and pushed down a tenth when negative, the top ceiled and raised a tenth;
// the grid interval is a quarter of the length, truncated.
struct AutoRange {
    _NSSignedRange range;
    double gridInterval;
};
AutoRange autoRange(float lowest, float highest);
// The highest start value of the automatic range rules (the smallest normal float).
float autoRangeFloor();

// A grid interval rounded to one significant digit; above 5 floored (27 -> 30,
// 2.5 -> 3, 1234 -> 1000). Zero, negative and non-finite intervals stay.
double roundedGridInterval(double interval);

// The Y range made room for the X labels below the zero line and the Y
// labels' half height at the top (base rule). hx and hy are the heights of
// the X and Y label sizes, H the bounds height. labelOffsetY receives the
// new label offset when the X labels show (it is left alone otherwise).
_NSSignedRange yRangeWithLabelRoom(_NSSignedRange range, bool showsXLabels, bool showsYLabels, double hx,
                                   double hy, double labelPadding, double H, double *labelOffsetY);
// The scatter chart's X range made room for the Y labels left of the axis
// (labelOffsetX = ly + padding) and the X labels' width; lx and ly are the
// widths of the X and Y label sizes, W the bounds width.
_NSSignedRange xRangeWithLabelRoom(_NSSignedRange range, bool showsXLabels, bool showsYLabels, double lx,
                                   double ly, double labelPadding, double W, double *labelOffsetX);

// The text that sizes the Y labels: the range's top as "%ld", or "%ld.0"
// when the grid interval is not whole.
std::string yLabelSizingText(_NSSignedRange range, double gridInterval);
// A grid value label: "%.0f" when whole in single precision, else "%.1f".
std::string gridValueText(double v);

// The base item distance: the given one when not 0, else the records spread
// over the frame width after the label offset and one item width.
double itemRealDistance(double itemDistance, uint64_t records, double frameWidth, double labelOffsetX,
                        double itemWidth);

// Visible records: the clamp every chart applies (records past the end cut off).
struct RecordRange {
    uint64_t location = 0, length = 0;
    bool operator==(const RecordRange &) const = default;
};
RecordRange clampedRecordRange(RecordRange range, uint64_t records);

// --- Bar chart (style 0 stacked, 1 side by side; other styles act as 0
// where the rules leave them open)
struct BarGeometry {
    int style = 0;
    double itemWidth = 30, itemDistance = 0, groupsPadding = 20; // the stored padding
    uint64_t fields = 1, records = 0;
    double frameWidth = 0, boundsHeight = 0, labelOffsetX = 0, zeroY = 0;
    uint64_t visibleLength = 100; // Y visible range length
};
double barItemDistance(const BarGeometry &g);
CGSize barContentSize(const BarGeometry &g, uint64_t yRangeLength);
// The height of a bar of value v (round(H × v / V)).
double barHeight(const BarGeometry &g, float v);
// The frame of the bar at [field, record]; stackValues holds the values of
// fields 0 to field of the same record (style 0 stacks on the ones below).
CGRect barFrame(const BarGeometry &g, uint64_t field, uint64_t record, const float *stackValues);
RecordRange barVisibleRecords(const BarGeometry &g, double offsetX, double boundsWidth);
// The bar's position code for its corners: 3 whole, 2 bottom, 1 middle, 0 top.
int barPosition(int style, uint64_t fields, uint64_t field);
double barAnimationDuration(double boundsHeight, uint64_t visibleLength, float v);
double barScaledItemInterval(const BarGeometry &g, double xGridInterval);

// --- Pie chart
struct SliceAngles {
    double start, end; // radians
};
// The slices' angles in record order from angleOffset (degrees), sharing
// angleLength (degrees) by each value's share of the total.
std::vector<SliceAngles> pieAngles(const std::vector<float> &values, double angleOffset, double angleLength);
// The pie's content size and the offset that centres it.
CGSize pieContentSize(double radius, CGSize bounds);
CGPoint pieCentringOffset(CGSize content, CGSize bounds);
// One sweep tick: the end angle a slice shows at sweep angle s, or its
// current one when the sweep has not reached it.
double sweptEndAngle(double sweep, double start, double finalEnd, double current);

// --- Line and area charts
// The padding that keeps the first and last point (and label) inside.
double linePadding(double itemWidth, bool showsXLabels, double firstLabelWidth);
double linePointX(double d, uint64_t record, double zeroX, double padding);
CGSize lineContentSize(uint64_t records, double d, double zeroX, double padding, double boundsHeight,
                       uint64_t yRangeLength, uint64_t visibleLength);
RecordRange lineVisibleRecords(double d, double offsetX, double boundsWidth, uint64_t records);
// The Catmull-Rom points through the given ones (granularity points a segment).
std::vector<CGPoint> smoothedPoints(const std::vector<CGPoint> &points, int granularity);
// A polyline of points in X order with the runs that fall into one pixel
// column (pixelsPerUnit device pixels per unit of X) cut to their first,
// lowest, highest and last point, in their order: what a line one pixel or
// more wide covers of such a run. Runs of fewer than five points, and lines
// whose X goes back, are kept as they are.
std::vector<CGPoint> columnReducedPoints(const std::vector<CGPoint> &points, double pixelsPerUnit);
// The same cut made while the points are produced, for a line whose X never
// goes back: no list of every point is built first.
class ColumnReducer {
  public:
    ColumnReducer(double pixelsPerUnit, std::vector<CGPoint> &out) : ppu_(pixelsPerUnit), out_(out) {}
    void add(CGPoint p);
    // Ends the last run; call once after the last point.
    void finish();

  private:
    CGPoint at(size_t i) const;
    double ppu_;
    std::vector<CGPoint> &out_;
    double column_ = 0;
    size_t count_ = 0, lowAt_ = 0, highAt_ = 0;
    CGPoint low_{}, high_{}, last_{};
    CGPoint head_[4]{}; // a run's first points, kept whole when it stays short
};

// --- Scatter chart
CGPoint scatterZeroPoint(_NSSignedRange xRange, _NSSignedRange yRange, CGSize bounds, uint64_t xVisible,
                         uint64_t yVisible);
CGRect scatterMarkerFrame(float vx, float vy, double size, CGSize bounds, uint64_t xVisible,
                          uint64_t yVisible, CGPoint zero);

// --- Grid and label positions (the visible strip only)
struct GridInputs {
    double W = 0, H = 0;      // bounds size
    double ox = 0, oy = 0;    // content offset
    double zx = 0, zy = 0;    // zero point
    double itemInterval = 0;  // scaledItemIntervalForAxisX
    double gridPadding = 0;   // scaledGridPaddingForAxisX
    double xGridInterval = 0; // xAxisGridInterval
    double yGridInterval = 0; // yAxisGridInterval
    uint64_t yVisibleLength = 100;
    bool onlyPositiveX = true, onlyPositiveY = true;
};
// The X of each vertical grid line, and the Y of each horizontal one.
std::vector<double> verticalGridLines(const GridInputs &in);
std::vector<double> horizontalGridLines(const GridInputs &in);
// Record labels: the record and its anchor x.
struct RecordLabel {
    uint64_t record;
    double x;
};
std::vector<RecordLabel> recordLabels(const GridInputs &in, uint64_t records);
// Value labels: the step j, the value and its anchor y (from the bottom).
struct ValueLabel {
    int64_t step;
    double value, y;
};
std::vector<ValueLabel> valueLabels(const GridInputs &in);
// The scatter chart's X value labels: step k, value and anchor x.
std::vector<ValueLabel> scatterXLabels(const GridInputs &in);

// --- Record views
std::string valuePopoverText(const double *value);
std::string scatterPopoverText(double x, double y);
std::string slicePopoverText(const double *value, double totalValue);

// --- The control's range texts: "{%ld, %ld}"
_NSSignedRange parseRangeText(const std::string &text);
std::string rangeText(_NSSignedRange range);

} // namespace pavo::charts
