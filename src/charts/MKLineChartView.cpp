/*
 * Draws charts whose records are points joined by one line a field: the shared base places the
 * points and strokes them, the line chart adds marker styles and sizes, and the area chart fills
 * down to the zero line and can stack the fields. The base chart's cycle calls in through the
 * overrides: content size and visible range first, then markers, while the line itself is drawn by
 * a strip layer whose block calls drawPaths. Markers and line share pointFor, so both land on the
 * same spot, and a marker that has a view hands its centre back to the line. In an animated chart
 * the markers' opacity decides how far the line reaches. Long lines without markers are thinned to
 * a few points per pixel column while they are gathered.
 */
#include "charts/MKLineChartView.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIViewAnimation.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(MKPointsChartView)
PAVO_OBJC_REGISTER(MKLineChartView)
PAVO_OBJC_REGISTER(MKAreaChartView)

namespace {
constexpr int kSmoothGranularity = 40;

// A nil colour becomes four zero components, so a field without a colour still goes through the
// drawing calls and no null pointer is read.
CGColorComponents rgbOf(const UIColor *c) {
    return c ? c->CGColor() : CGColorMakeRGB(0, 0, 0, 0);
}

// The opacity a marker shows now: its fade-in runs on its layer.
float markerShownOpacity(UIView *marker) {
    // During an animation the layer's own opacity already holds the end value; only the
    // presentation layer tells what is on screen.
    CALayer *layer = marker->layer();
    return layer->hasAnimations() ? layer->presentationLayer()->opacity() : layer->opacity();
}
} // namespace

// ---------------------------------------------------------------- shared

Ref<UIView> MKPointsChartView::initWithFrame(CGRect frame) {
    if (!MKChartView::initWithFrame(frame)) return nullptr;
    // The setters and needsToUpateVisibleRange use lineLayer_ without a null test, so it has to be
    // made here before any of them runs.
    lineLayer_ = makeStripLayer(
        [](MKChartView *c, CGContextRef ctx) { static_cast<MKPointsChartView *>(c)->drawPaths(ctx); });
    // Under the markers, inside the graph layer.
    graphSubview()->insertSubview_atIndex(lineLayer_.get(), 0);
    return Ref<UIView>(this);
}

// The width moves no point, so redrawing the line layer is enough; markers and ranges stay as they
// are.
void MKPointsChartView::setLineWidth(double w) {
    changeValue("lineWidth", lineWidth_, w);
    lineLayer_->setNeedsDisplay();
}

void MKPointsChartView::setSmooth(BOOL s) {
    changeValue("smooth", smooth_, s);
    lineLayer_->setNeedsDisplay();
}

// The space kept free at each end of the X axis. Without X labels it is half an item, so a width
// of 6 gives 3; with them the measured width of the first label counts too.
double MKPointsChartView::scaledGridPaddingForAxisX() const {
    const double w = itemWidth();
    if (!showsXAxisLabels()) return w / 2;
    // A negative width means "not measured yet". Measuring happens on first use and is kept,
    // because itemRealDistance asks for the padding each time it is called.
    if (firstLabelWidth_ < 0)
        firstLabelWidth_ = const_cast<MKPointsChartView *>(this)->labelSizeForAxisXAtRecord(0).width;
    return linePadding(w, true, firstLabelWidth_);
}

double MKPointsChartView::itemRealDistance() const {
    // The records share what the padding on both sides leaves, so the last
    // point and its label end inside the frame as the first begin inside it
    // (without X labels the padding is half an item each side, as the base).
    return pavo::charts::itemRealDistance(itemDistance(), maxNumberOfRecords(), frame().size.width,
                                          labelOffsetX(), 2 * scaledGridPaddingForAxisX());
}

void MKPointsChartView::reloadData() {
    // Forgotten before the base reloads, so that a padding asked for during the reload measures
    // the new first label and not the old one.
    firstLabelWidth_ = -1;
    MKChartView::reloadData();
}

void MKPointsChartView::setNeedsToRedrawItems() {
    firstLabelWidth_ = -1;
    MKChartView::setNeedsToRedrawItems();
}

// The grid step in content coordinates: an interval of 2 records at a distance of 50 gives 100.
double MKPointsChartView::scaledItemIntervalForAxisX() const {
    return xAxisGridInterval() * itemRealDistance();
}

void MKPointsChartView::resetContentSize() {
    setContentSize(lineContentSize(maxNumberOfRecords(), itemRealDistance(), zeroPointOffset().x,
                                   scaledGridPaddingForAxisX(), bounds().size.height, yAxisRange().length,
                                   yAxisVisibleRange().length));
}

// The range is set before the redraw because drawPaths reads it. The redraw is asked for even when
// the range stays the same: the layer covers the visible strip only, so a small scroll already
// changes what it must show.
void MKPointsChartView::needsToUpateVisibleRange() {
    setVisibleRecordRange(
        lineVisibleRecords(itemRealDistance(), contentOffset().x, bounds().size.width, maxNumberOfRecords()));
    lineLayer_->setNeedsDisplay();
}

double MKPointsChartView::markerSize(NSUInteger, NSUInteger) {
    return itemWidth();
}

// Builds a marker centred on its point: a point at (100, 50) with size 6 gives the frame (97, 47,
// 6, 6). An animated marker starts at alpha 0 and relies on animationHandlerForRecordView to bring
// it to 1.
Ref<MKPointView> MKPointsChartView::makeMarker(NSUInteger field, NSUInteger record, bool animated) {
    const CGPoint c = pointFor(field, record);
    const double s = markerSize(field, record);
    Ref<MKPointView> marker = MKPointView::alloc();
    marker->initWithFrame(CGRect{{c.x - s / 2, c.y - s / 2}, {s, s}});
    if (animated) marker->setAlpha(0);
    const RecordRange visible = visibleRecordRange();
    // Only the last visible record of the last field asks for the line, which saves a request per
    // marker. With location 5, length 10 and two fields, that is record 14 of field 1.
    if (visible.length && record + 1 == visible.location + visible.length && field + 1 == numberOfFields())
        lineLayer_->setNeedsDisplay();
    return marker;
}

std::function<void()> MKPointsChartView::animationHandlerForRecordView(MKRecordView *view, NSUInteger,
                                                                       NSUInteger, NSObject *) {
    // Held weakly, so a pending animation does not keep a marker alive after the chart has dropped
    // it.
    Weak<MKRecordView> weak(view);
    return [weak] {
        if (Ref<MKRecordView> v = weak.lock()) v->setAlpha(1);
    };
}

std::function<void(BOOL)> MKPointsChartView::animationCompletionHandlerForRecordView(MKRecordView *,
                                                                                     NSUInteger, NSUInteger,
                                                                                     NSObject *) {
    // fieldPoints leaves out markers that are still fading, so the line must be drawn again as
    // each one finishes to reach the new point. An animation that did not finish asks for nothing.
    Weak<MKPointsChartView> weak(this);
    return [weak](BOOL finished) {
        if (Ref<MKPointsChartView> c = weak.lock(); c && finished) c->lineLayer_->setNeedsDisplay();
    };
}

// Spreads the start of the fades over 0.4 whatever the number of records: with 10 records, the
// fifth step waits 0.2. Without records the delay is 0, which avoids dividing by zero.
double MKPointsChartView::animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *, NSUInteger n) {
    const uint64_t N = maxNumberOfRecords();
    return N ? double(float(n) / float(N)) * 0.4 : 0;
}

double MKPointsChartView::lineWidthForField(NSUInteger field) {
    MKChartViewDataSource *ds = dataSource();
    if (ds && dataSourceImplements().lineWidth) return ds->chartView_lineWidthForField(this, field);
    return lineWidth_;
}

// Gathers what pointFor needs once per pass, so that a loop over thousands of points does not work
// out distance and padding for each. The order of the values must match the fields of
// PointPlacement.
MKPointsChartView::PointPlacement MKPointsChartView::placement() const {
    const CGPoint z = zeroPointOffset();
    return {itemRealDistance(),        z.x, z.y, scaledGridPaddingForAxisX(), bounds().size.height,
            yAxisVisibleRange().length};
}

// A whole line takes the colour of its first visible record, so it can change as the chart scrolls
// if the records of a field differ in colour. The result is nil without a data source or visible
// records, which rgbOf accepts.
Ref<UIColor> MKPointsChartView::markerColor(NSUInteger field) {
    const RecordRange visible = visibleRecordRange();
    if (MKRecordView *first = recordViewAt(field, NSUInteger(visible.location))) return first->color();
    // A record without a marker view has the colour its view would have had.
    MKChartViewDataSource *ds = dataSource();
    if (!ds || !visible.length) return nullptr;
    return ds->chartView_colorForRecordAtIndexPath(
        this, indexPathForRecord_inField(NSUInteger(visible.location), field).get());
}

// One list of points a field, in content coordinates, for the visible records. A list can be
// shorter than the visible range, or empty, while markers fade in, so callers must not take an
// index in it for a record.
std::vector<std::vector<CGPoint>> MKPointsChartView::fieldPoints() {
    const NSUInteger F = numberOfFields();
    std::vector<std::vector<CGPoint>> paths(F);
    const RecordRange visible = visibleRecordRange();
    const PointPlacement at = placement();
    // Tested once, so a chart without any marker views skips the lookup for each point.
    const bool anyMarkers = recordViews_->count() > 0;
    const bool fading = animated() && pavo::uikit::areAnimationsEnabled();
    for (auto &p : paths)
        p.reserve(visible.length);
    for (uint64_t r = visible.location; r < visible.location + visible.length; ++r)
        for (NSUInteger f = 0; f < F; ++f) {
            MKRecordView *marker = anyMarkers ? recordViewAt(f, NSUInteger(r)) : nullptr;
            if (!marker) {
                paths[f].push_back(pointFor(at, f, NSUInteger(r)));
                continue;
            }
            // While markers fade in, the line reaches only those fully shown.
            if (fading && markerShownOpacity(marker) < 1) continue;
            // The marker's own frame is used here, so the line runs through the marker where it
            // now stands.
            const CGRect m = marker->frame();
            paths[f].push_back({m.origin.x + m.size.width / 2, m.origin.y + m.size.height / 2});
        }
    // Smoothing comes last because it needs the complete list of a field.
    if (smooth_)
        for (auto &p : paths)
            p = smoothedPoints(p, kSmoothGranularity);
    return paths;
}

// Gathers and thins the points in one walk, without first storing a point per record. On false,
// paths is untouched and the caller falls back to fieldPoints. Smoothing, marker views and a
// rotated or skewed context rule it out, since points then are not one a record or columns are not
// upright. At scale 2 and width 300 the limit is 4 * 601, so it takes more than 2404 visible
// records.
bool MKPointsChartView::columnReducedFieldPoints(CGContextRef ctx, std::vector<std::vector<CGPoint>> &paths) {
    const CGAffineTransform t = CGContextGetCTM(ctx);
    const double ppu = std::fabs(t.a);
    const RecordRange visible = visibleRecordRange();
    if (smooth_ || recordViews_->count() > 0 || t.b != 0 || t.c != 0 || !(ppu > 0) || !std::isfinite(ppu))
        return false;
    // strokePoints' test, for a line of one point a record.
    if (!(visible.length > 4 * size_t(ppu * bounds().size.width + 1))) return false;
    const PointPlacement at = placement();
    // One past the last record. The test above let only a non-empty range through, so end - 1
    // below cannot wrap.
    const uint64_t end = visible.location + visible.length;
    // X grows with the record when its step is not negative and the ends are finite.
    if (!(at.d >= 0) || !std::isfinite(at.d) || !std::isfinite(at.zx) || !std::isfinite(at.P) ||
        !std::isfinite(linePointX(at.d, end - 1, at.zx, at.P)))
        return false;
    const NSUInteger F = numberOfFields();
    // Sized for all fields before the first reducer is made: each reducer writes into its own
    // list, so paths must not grow or move until they have finished.
    paths.assign(F, {});
    std::vector<ColumnReducer> reducers;
    reducers.reserve(F);
    for (auto &p : paths) {
        p.reserve(std::min<size_t>(visible.length, 4 * size_t(ppu * bounds().size.width + 2)));
        reducers.emplace_back(ppu, p);
    }
    // Records in the order fieldPoints reads them, so the data source is asked in the same order.
    for (uint64_t r = visible.location; r < end; ++r)
        for (NSUInteger f = 0; f < F; ++f)
            reducers[f].add(pointFor(at, f, NSUInteger(r)));
    for (auto &reducer : reducers)
        reducer.finish();
    return true;
}

void MKPointsChartView::strokePoints(CGContextRef ctx, const std::vector<CGPoint> &points, double width,
                                     const UIColor *color) {
    // A field has no points while its first markers fade in; it leaves before the context's state
    // is touched.
    if (points.empty()) return;
    CGContextSetBlendMode(ctx, kCGBlendModeNormal);
    CGContextSetAlpha(ctx, 1);
    CGContextSetLineJoin(ctx, kCGLineJoinRound);
    CGContextSetLineWidth(ctx, width);
    CGContextSetStrokeColorWithColor(ctx, rgbOf(color));
    CGContextBeginPath(ctx);
    // A line of more points than its view has pixel columns: of each column's
    // run, what the stroke covers (first, lowest, highest, last point).
    const CGAffineTransform t = CGContextGetCTM(ctx);
    // Catches long lines that columnReducedFieldPoints did not handle, such as smoothed ones and
    // those of the area chart, which gathers its points with fieldPoints alone.
    if (t.b == 0 && t.c == 0 && points.size() > 4 * size_t(std::fabs(t.a) * bounds().size.width + 1)) {
        const std::vector<CGPoint> reduced = columnReducedPoints(points, std::fabs(t.a));
        CGContextAddLines(ctx, reduced.data(), reduced.size());
    } else {
        CGContextAddLines(ctx, points.data(), points.size());
    }
    CGContextStrokePath(ctx);
}

// ---------------------------------------------------------------- line

void MKLineChartView::registerClass(pavo::objc::ClassBuilder<MKLineChartView> &b) {
    b.property("pointStyle", &MKLineChartView::pointStyle, &MKLineChartView::setPointStyle)
        .property("lineWidth", &MKLineChartView::lineWidth, &MKLineChartView::setLineWidth)
        .property("smooth", &MKLineChartView::smooth, &MKLineChartView::setSmooth);
}

Ref<UIView> MKLineChartView::initWithFrame(CGRect frame) {
    if (!MKPointsChartView::initWithFrame(frame)) return nullptr;
    // For this chart the item width is the default marker size, and half of it is the side padding
    // when X labels are off.
    setItemWidth(6.0);
    setItemDistance(0.0);
    setItemBorderColor(UIColor::blackColor().get());
    setItemBorderWidth(1.0);
    return Ref<UIView>(this);
}

// Visible markers are restyled in place. Style 2 is the hidden one, for which needsRecordViewAt
// makes no view unless the chart animates.
void MKLineChartView::setPointStyle(int32_t style) {
    const bool wasHidden = pointStyle_ == 2;
    changeValue("pointStyle", pointStyle_, style);
    enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *v, BOOL *) {
        if (auto *p = dynamic_cast<MKPointView *>(v)) p->setPointStyle(style);
    });
    // Hidden markers had no views; shown ones need theirs made.
    if (wasHidden && style != 2 && !dataSourceImplements().pointStyle) setNeedsToRedrawItems();
}

int32_t MKLineChartView::markerStyle(NSUInteger field, NSUInteger record) {
    MKChartViewDataSource *ds = dataSource();
    if (ds && dataSourceImplements().pointStyle)
        return int32_t(
            ds->lineChartView_pointStyleForIndexPath(this, indexPathForRecord_inField(record, field).get()));
    return pointStyle_;
}

bool MKLineChartView::needsRecordViewAt(NSUInteger field, NSUInteger record, bool animated) {
    // A fading marker paces the line even when hidden.
    if (animated) return true;
    // Leaving out hidden markers also speeds up the line: with no record views at all, drawPaths
    // can take the thinned route.
    return (dataSourceImplements().pointStyle ? markerStyle(field, record) : pointStyle_) != 2;
}

double MKLineChartView::markerSize(NSUInteger field, NSUInteger record) {
    MKChartViewDataSource *ds = dataSource();
    if (ds && dataSourceImplements().pointSize)
        return ds->chartView_pointSizeForIndexPath(this, indexPathForRecord_inField(record, field).get());
    return itemWidth();
}

// The height is rounded before the zero offset is added: with a view height of 200, a visible
// length of 100 and a value of 25.3, 50.6 becomes 51, and a zero offset of 20 gives 71. A visible
// length of 0 puts the point on the zero line and avoids the division.
CGPoint MKLineChartView::pointFor(const PointPlacement &at, NSUInteger field, NSUInteger record) {
    const double y = at.V ? std::round(at.H * double(floatValueAt(field, record)) / double(at.V)) : 0;
    return {linePointX(at.d, record, at.zx, at.P), y + at.zy};
}

// Must give the same frame as makeMarker, or a marker would jump when it is placed again.
CGRect MKLineChartView::rectForRecordView(MKRecordView *, NSUInteger field, NSUInteger record, NSObject *) {
    const CGPoint c = pointFor(field, record);
    const double s = markerSize(field, record);
    return CGRect{{c.x - s / 2, c.y - s / 2}, {s, s}};
}

Ref<MKRecordView> MKLineChartView::recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *,
                                                          bool animated) {
    Ref<MKPointView> marker = makeMarker(field, record, animated);
    marker->setPointStyle(markerStyle(field, record));
    return marker;
}

// Fields are stroked in ascending order, so a later field's line lies over an earlier one, the
// reverse of the area chart.
void MKLineChartView::drawPaths(CGContextRef ctx) {
    std::vector<std::vector<CGPoint>> paths;
    if (!columnReducedFieldPoints(ctx, paths)) paths = fieldPoints();
    for (NSUInteger f = 0; f < paths.size(); ++f)
        strokePoints(ctx, paths[f], lineWidthForField(f), markerColor(f).get());
}

// ---------------------------------------------------------------- area

void MKAreaChartView::registerClass(pavo::objc::ClassBuilder<MKAreaChartView> &b) {
    b.property("areaStyle", &MKAreaChartView::areaStyle, &MKAreaChartView::setAreaStyle)
        .property("lineWidth", &MKAreaChartView::lineWidth, &MKAreaChartView::setLineWidth)
        .property("smooth", &MKAreaChartView::smooth, &MKAreaChartView::setSmooth)
        .property("layeredStyleColorsAlpha", &MKAreaChartView::layeredStyleColorsAlpha,
                  &MKAreaChartView::setLayeredStyleColorsAlpha);
}

Ref<UIView> MKAreaChartView::initWithFrame(CGRect frame) {
    if (!MKPointsChartView::initWithFrame(frame)) return nullptr;
    // Markers get no size of their own here, yet their centres still lead the line in fieldPoints.
    setItemWidth(0.0);
    setItemDistance(0.0);
    return Ref<UIView>(this);
}

void MKAreaChartView::setAreaStyle(int32_t style) {
    changeValue("areaStyle", areaStyle_, style);
    // autoYRange gives another result for stacked fields than for separate ones. With automatic
    // ranges the flag is therefore set again to its own value, where fixed ranges need only a
    // redraw.
    if (autoAxisRanges())
        setAutoAxisRanges(autoAxisRanges());
    else
        setNeedsToRedrawItems();
}

void MKAreaChartView::setLayeredStyleColorsAlpha(double a) {
    changeValue("layeredStyleColorsAlpha", layeredAlpha_, a);
    if (areaStyle_ == 1) lineLayer_->setNeedsDisplay();
}

// Style 0 stacks the fields, so the range has to hold the highest sum of a record and not the
// highest single value: 20, 30 and 50 need 100. It walks all records, not just the visible ones,
// so the scale holds still while scrolling.
void MKAreaChartView::autoYRange() {
    if (areaStyle_ != 0) return MKChartView::autoYRange();
    float highest = autoRangeFloor();
    const NSUInteger F = numberOfFields();
    for (uint64_t r = 0; r < maxNumberOfRecords(); ++r) {
        float sum = 0;
        for (NSUInteger f = 0; f < F; ++f)
            sum += floatValueAt(f, NSUInteger(r));
        highest = std::max(highest, sum);
    }
    const AutoRange a = autoRange(0, highest);
    setYAxisRange(a.range);
    // Read back after the setter, which may have normalised the range. The division is in whole
    // numbers: a length of 110 gives 27.
    setYAxisGridInterval(double(int64_t(yAxisRange().length) / 4));
}

// A stack can only grow upwards, so style 0 turns a negative value into its absolute one, -5 into
// 5. This is also why autoYRange can start its range at 0.
Ref<NSObject> MKAreaChartView::validateValue(NSObject *value) {
    if (areaStyle_ == 0 && floatValueOf(value) < 0)
        return NSNumber::numberWithFloat(std::fabs(floatValueOf(value)));
    return Ref<NSObject>(value);
}

CGPoint MKAreaChartView::pointFor(const PointPlacement &at, NSUInteger field, NSUInteger record) {
    auto height = [&](NSUInteger f) {
        return at.V ? std::round(at.H * double(floatValueAt(f, record)) / double(at.V)) : 0.0;
    };
    const double x = linePointX(at.d, record, at.zx, at.P);
    if (areaStyle_ == 1) return {x, height(field) + at.zy};
    // Each height is rounded before it is added, so a field starts exactly on the top of the one
    // below. At two units of height per value, 10.3 and 20.4 give 21 + 41 = 62, where rounding the
    // sum would give 61.
    double y = at.zy;
    for (NSUInteger f = 0; f <= field; ++f)
        y += height(f);
    return {x, y};
}

CGRect MKAreaChartView::rectForRecordView(MKRecordView *, NSUInteger field, NSUInteger record, NSObject *) {
    if (areaStyle_ != 0 && areaStyle_ != 1) return CGRect{};
    const CGPoint c = pointFor(field, record);
    const double s = itemWidth();
    return CGRect{{c.x - s / 2, c.y - s / 2}, {s, s}};
}

Ref<MKRecordView> MKAreaChartView::recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *,
                                                          bool animated) {
    Ref<MKPointView> marker = makeMarker(field, record, animated);
    marker->setBorderColorWithDarkerColor(YES);
    if (areaStyle_ != 0 && areaStyle_ != 1) marker->setFrame(CGRect{});
    return marker;
}

void MKAreaChartView::drawPaths(CGContextRef ctx) {
    const auto paths = fieldPoints();
    const double zy = zeroPointOffset().y;
    const RecordRange visible = visibleRecordRange();
    // The left foot of the fill stands at the first visible record, even when that record's marker
    // is still fading and its point is missing from the list.
    const double closeX =
        linePointX(itemRealDistance(), visible.location, zeroPointOffset().x, scaledGridPaddingForAxisX());
    MKChartViewDataSource *ds = dataSource();
    // The last field first, so field 0 lies on top.
    for (NSUInteger f = paths.size(); f-- > 0;) {
        const auto &points = paths[f];
        if (points.empty()) continue;
        Ref<UIColor> c = markerColor(f);
        Ref<UIColor> fill =
            ds && dataSourceImplements().areaColor ? ds->chartView_areaColorForField(this, f) : c;
        CGColorComponents fillRGB = rgbOf(fill.get());
        // Each area reaches down to the zero line, not just to the field below. Style 1 lets the
        // covered areas shine through with this alpha; style 0 relies on the fills drawn later to
        // cover all but a field's own band.
        if (areaStyle_ == 1) fillRGB = CGColorCreateCopyWithAlpha(fillRGB, layeredAlpha_);
        CGContextSetBlendMode(ctx, kCGBlendModeNormal);
        CGContextSetAlpha(ctx, 1);
        CGContextSetFillColorWithColor(ctx, fillRGB);
        CGContextBeginPath(ctx);
        CGContextMoveToPoint(ctx, points[0].x, points[0].y);
        for (size_t i = 1; i < points.size(); ++i)
            CGContextAddLineToPoint(ctx, points[i].x, points[i].y);
        // Closes the shape: down from the last point to the zero line, along it to the left foot,
        // and back up to the first point.
        CGContextAddLineToPoint(ctx, points.back().x, zy);
        CGContextAddLineToPoint(ctx, closeX, zy);
        CGContextClosePath(ctx);
        CGContextFillPath(ctx);
        Ref<UIColor> stroke = c;
        // A stacked area gets a darker edge so that neighbouring bands stay apart, or black when
        // no darker colour can be made. Without a base colour the stroke stays nil.
        if (areaStyle_ == 0 && c) {
            Ref<UIColor> d = UIColor_PAVOKit::darkerColorWithAmount(c.get(), 0.3);
            stroke = d ? d : UIColor::blackColor();
        }
        // Stroked after its own fill, which would otherwise cover the lower half of the line.
        strokePoints(ctx, points, lineWidthForField(f), stroke.get());
    }
}
