/*
 * Turns the chart's state into the plain bar rules of the math functions and hands their results
 * back to the chart view base. geometry() gathers the current style, sizes and offsets into one
 * BarGeometry, from which distances, content size, visible records and bar frames are worked out.
 * Frames thus follow the state at the moment of the call, so a changed setting needs a redraw to
 * show. An animated bar starts flat and gets its full frame from the completion handler.
 */
#include "charts/MKBarChartView.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(MKBarChartView)

void MKBarChartView::registerClass(pavo::objc::ClassBuilder<MKBarChartView> &b) {
    b.property("barStyle", &MKBarChartView::barStyle, &MKBarChartView::setBarStyle)
        .property("groupsPadding", &MKBarChartView::groupsPadding, &MKBarChartView::setGroupsPadding);
}

Ref<UIView> MKBarChartView::initWithFrame(CGRect frame) {
    if (!MKChartView::initWithFrame(frame)) return nullptr;
    // The defaults go through the base setters, so they have to follow a successful base init.
    setItemWidth(30.0);
    setItemDistance(0.0);
    setItemCornerRadius(6.0);
    setItemBorderColor(UIColor::blackColor().get());
    setItemBorderWidth(0.0);
    return Ref<UIView>(this);
}

void MKBarChartView::setBarStyle(int32_t style) {
    // Setting the same style again neither reports a change nor redraws.
    if (style == barStyle_) return;
    changeValue("barStyle", barStyle_, style);
    // The styles need different Y ranges, since stacking must fit the sum of a record and style 1
    // only its single values. With automatic ranges on, the flag is therefore set again instead of
    // just asking for a redraw.
    if (autoAxisRanges())
        setAutoAxisRanges(autoAxisRanges());
    else
        setNeedsToRedrawItems();
}

void MKBarChartView::setGroupsPadding(double padding) {
    if (padding == groupsPadding_) return;
    changeValue("groupsPadding", groupsPadding_, padding);
    setNeedsToRedrawItems();
}

BarGeometry MKBarChartView::geometry() const {
    BarGeometry g;
    g.style = barStyle_;
    g.itemWidth = itemWidth();
    g.itemDistance = itemDistance();
    // Takes the stored padding, not the getter, which reads 0 while the style stacks.
    g.groupsPadding = groupsPadding_;
    g.fields = numberOfFields();
    g.records = maxNumberOfRecords();
    g.frameWidth = frame().size.width;
    g.boundsHeight = bounds().size.height;
    g.labelOffsetX = labelOffsetX();
    g.zeroY = zeroPointOffset().y;
    g.visibleLength = yAxisVisibleRange().length;
    return g;
}

double MKBarChartView::itemRealDistance() const {
    return barItemDistance(geometry());
}

void MKBarChartView::resetContentSize() {
    if (barStyle_ != 0 && barStyle_ != 1) return setContentSize(CGSize{0, 0});
    // The height scales the full range by the visible one: range 200, visible 100 and bounds
    // height 300 give 600.
    setContentSize(barContentSize(geometry(), yAxisRange().length));
}

void MKBarChartView::autoYRange() {
    if (barStyle_ == 1) return MKChartView::autoYRange();
    // Starting just above zero keeps the range from being empty: with no records the top is ceiled
    // to 1.
    float highest = autoRangeFloor();
    const NSUInteger F = numberOfFields();
    for (uint64_t r = 0; r < maxNumberOfRecords(); ++r) {
        float sum = 0;
        for (NSUInteger f = 0; f < F; ++f)
            sum += floatValueAt(f, NSUInteger(r));
        // Fields of 40 and 60 sum to 100, which autoRange raises to 110; the whole-number quarter
        // below is then 27.
        highest = std::max(highest, sum);
    }
    const AutoRange a = autoRange(0, highest);
    setYAxisRange(a.range);
    setYAxisGridInterval(double(int64_t(yAxisRange().length) / 4));
}

void MKBarChartView::needsToUpateVisibleRange() {
    BarGeometry g = geometry();
    if (g.style != 1) g.style = 0;
    setVisibleRecordRange(barVisibleRecords(g, contentOffset().x, bounds().size.width));
}

Ref<NSObject> MKBarChartView::validateValue(NSObject *value) {
    // Stacked bars grow upwards from the ones below, so a negative value is replaced by its
    // magnitude: -5 becomes 5. Other values pass through as the same object.
    if (barStyle_ == 0 && floatValueOf(value) < 0)
        return NSNumber::numberWithFloat(std::fabs(floatValueOf(value)));
    return Ref<NSObject>(value);
}

CGRect MKBarChartView::barFrameAt(NSUInteger field, NSUInteger record) {
    const BarGeometry g = geometry();
    if (g.style != 0 && g.style != 1) return CGRect{};
    // barFrame reads the stack up to and including this field, hence field + 1 entries.
    std::vector<float> stack(field + 1);
    for (NSUInteger f = 0; f <= field; ++f)
        stack[f] = floatValueAt(f, record);
    return barFrame(g, field, record, stack.data());
}

Ref<MKRecordView> MKBarChartView::recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                                         bool animated) {
    CGRect f = rectForRecordView(nullptr, field, record, value);
    // Only the height is cleared, so a stacked bar starts at its own place in the column.
    if (animated) f.size.height = 0;
    Ref<MKBarView> bar = MKBarView::alloc();
    bar->initWithFrame(f);
    bar->setBarPosition(barPosition(barStyle_, numberOfFields(), field));
    return bar;
}

CGRect MKBarChartView::rectForRecordView(MKRecordView *, NSUInteger field, NSUInteger record, NSObject *) {
    return barFrameAt(field, record);
}

std::function<void(BOOL)> MKBarChartView::animationCompletionHandlerForRecordView(MKRecordView *view,
                                                                                  NSUInteger field,
                                                                                  NSUInteger record,
                                                                                  NSObject *) {
    // Weak references keep the pending handler from extending the life of the chart or the bar; if
    // either is gone it does nothing. The frame is worked out when the handler runs, so it fits a
    // geometry changed meanwhile.
    Weak<MKBarChartView> weak(this);
    Weak<MKRecordView> weakView(view);
    return [weak, weakView, field, record](BOOL) {
        Ref<MKBarChartView> c = weak.lock();
        Ref<MKRecordView> v = weakView.lock();
        if (!c || !v) return;
        v->setFrame(c->barFrameAt(field, record));
        v->setNeedsDisplay();
    };
}

double MKBarChartView::animationDurationForRecordView(NSUInteger field, NSUInteger record, NSObject *) {
    return barAnimationDuration(bounds().size.height, yAxisVisibleRange().length,
                                floatValueAt(field, record));
}

double MKBarChartView::animationDelayForRecordView(NSUInteger field, NSUInteger record, NSObject *value,
                                                   NSUInteger animatedRecords) {
    const uint64_t visible = visibleRecordRange().length;
    // Starts are spread over 0.5 across the visible records: the fifth of 10, with 4 animated
    // before it, waits 0.2.
    double delay = visible ? double(animatedRecords) * 0.5 / double(visible) : 0;
    // A stacked bar also waits for the fields below it to finish growing.
    if (barStyle_ != 1)
        for (NSUInteger f = 0; f < field; ++f)
            delay += animationDurationForRecordView(f, record, value);
    return delay;
}

double MKBarChartView::scaledItemIntervalForAxisX() const {
    return barScaledItemInterval(geometry(), xAxisGridInterval());
}
