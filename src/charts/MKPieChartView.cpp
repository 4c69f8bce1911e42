/*
 * Turns the records of field 0 into pie slices and sweeps them open on a timer. Slices are built
 * one by one in record order, each adding its value to a running total, and building the last one
 * assigns the angles of them all. The final end angles go into a cache, from which each timer tick
 * works out how far the slices are open. The total has to be zero before a build pass starts, so
 * both reload and redraw clear it first.
 */
#include "charts/MKPieChartView.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(MKPieChartView)

void MKPieChartView::registerClass(pavo::objc::ClassBuilder<MKPieChartView> &b) {
    b.property("clockwise", &MKPieChartView::clockwise, &MKPieChartView::setClockwise)
        .property("radius", &MKPieChartView::radius, &MKPieChartView::setRadius)
        .property("innerRadius", &MKPieChartView::innerRadius, &MKPieChartView::setInnerRadius)
        .property("slicePadding", &MKPieChartView::slicePadding, &MKPieChartView::setSlicePadding)
        .property("angleOffset", &MKPieChartView::angleOffset, &MKPieChartView::setAngleOffset)
        .property("angleLenght", &MKPieChartView::angleLenght, &MKPieChartView::setAngleLenght)
        .property("bevel", &MKPieChartView::bevel, &MKPieChartView::setBevel)
        .method("animationHelper:", &MKPieChartView::animationHelper);
}

MKPieChartView::~MKPieChartView() {
    // The run loop keeps a repeating timer alive by itself, so dropping the reference alone would
    // not stop it.
    if (timer_) timer_->invalidate();
}

Ref<UIView> MKPieChartView::initWithFrame(CGRect frame) {
    if (!MKChartView::initWithFrame(frame)) return nullptr;
    endAngleCache_ = MKCacheForIndexPath::alloc();
    setItemBorderWidth(1.0);
    setItemBorderColor(UIColor::blackColor().get());
    setItemWidth(0.0);
    setItemDistance(0.0);
    return Ref<UIView>(this);
}

// Records without a slice view are skipped, but r remains the record index, so callers can use it
// to look up the end angle cache.
template <class F> void MKPieChartView::eachSlice(F f) {
    const NSUInteger n = numberOfRecordsForField(0);
    for (NSUInteger r = 0; r < n; ++r)
        if (auto *s = dynamic_cast<MKPieSliceView *>(recordViewAt(0, r))) f(s, r);
}

void MKPieChartView::setClockwise(BOOL c) {
    if (c == clockwise_) return;
    changeValue("clockwise", clockwise_, c);
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setClockwise(c); });
}

void MKPieChartView::setRadius(double r) {
    if (r == radius_) return;
    changeValue("radius", radius_, r);
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setRadius(r); });
    // The content size is derived from the radius and layoutSubviews frames the slices to it, so
    // this setter needs a layout pass as well.
    setNeedsLayout();
}

void MKPieChartView::setInnerRadius(double r) {
    if (r == innerRadius_) return;
    changeValue("innerRadius", innerRadius_, r);
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setInnerRadius(r); });
}

void MKPieChartView::setSlicePadding(double p) {
    if (p == slicePadding_) return;
    changeValue("slicePadding", slicePadding_, p);
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setPadding(p); });
}

void MKPieChartView::setAngleOffset(double a) {
    if (a == angleOffset_) return;
    changeValue("angleOffset", angleOffset_, a);
    // The offset shifts the start and cached end of every slice, so the items are redrawn rather
    // than adjusted in place.
    setNeedsToRedrawItems();
}

void MKPieChartView::setAngleLenght(double a) {
    if (a == angleLenght_) return;
    changeValue("angleLenght", angleLenght_, a);
    setNeedsToRedrawItems();
}

void MKPieChartView::setBevel(BOOL b) {
    if (b == bevel_) return;
    bevel_ = b;
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setBevel(b); });
}

void MKPieChartView::reloadData() {
    // Without this, values 1 and 3 built a second time would total 8, and the slices would fill
    // only half of the pie.
    totalValue_ = 0;
    MKChartView::reloadData();
}

void MKPieChartView::setNeedsToRedrawItems() {
    totalValue_ = 0;
    MKChartView::setNeedsToRedrawItems();
}

void MKPieChartView::layoutSubviews() {
    MKChartView::layoutSubviews();
    const CGRect f = rectForRecordView(nullptr, 0, 0, nullptr);
    eachSlice([&](MKPieSliceView *s, NSUInteger) { s->setFrame(f); });
}

void MKPieChartView::resetContentSize() {
    const CGSize before = contentSize();
    const CGSize size = pieContentSize(radius_, bounds().size);
    setContentSize(size);
    // Centring only after a real size change leaves the scroll position alone on other passes.
    if (contentSize() != before) setContentOffset(pieCentringOffset(contentSize(), bounds().size));
}

void MKPieChartView::needsToUpateVisibleRange() {
    // Scrolling never narrows the range: every share depends on all the records, and the angles
    // wait for the last one.
    setVisibleRecordRange({0, numberOfRecordsForField(0)});
}

Ref<NSObject> MKPieChartView::validateValue(NSObject *value) {
    // A negative value counts by its magnitude, so -30 gets the same slice as 30.
    if (floatValueOf(value) < 0) return NSNumber::numberWithFloat(std::fabs(floatValueOf(value)));
    return Ref<NSObject>(value);
}

CGRect MKPieChartView::rectForRecordView(MKRecordView *, NSUInteger, NSUInteger, NSObject *) {
    return CGRect{{0, 0}, contentSize()};
}

// Expects one call per record and pass, with the last record last. The total sums the values
// passed in while the sweeps read floatValueAt, so the two must agree for the slices to fill
// angleLenght_.
Ref<MKRecordView> MKPieChartView::recordViewForIndexPath(NSUInteger, NSUInteger record, NSObject *value,
                                                         bool animated) {
    Ref<MKPieSliceView> slice = MKPieSliceView::alloc();
    slice->initWithFrame(rectForRecordView(nullptr, 0, record, value));
    slice->setRadius(radius_);
    slice->setInnerRadius(innerRadius_);
    slice->setPadding(slicePadding_);
    slice->setBevel(bevel_);
    slice->setAlpha(1.0);
    totalValue_ += double(floatValueOf(value));
    const NSUInteger count = numberOfRecordsForField(0);
    if (count == 0 || record != count - 1) return slice;
    // The last slice exists now: every slice gets its angles in record order.
    double a = angleOffset_ * M_PI / 180;
    // With the default angles, values 1 and 3 sweep 90 and 270 degrees, ending at 360 and 630:
    // ends keep rising and are not wrapped at a full turn.
    for (NSUInteger r = 0; r < count; ++r) {
        const float v = floatValueAt(0, r);
        // The new slice has not been returned yet, so it is used directly instead of being looked
        // up.
        MKPieSliceView *s = r == record ? slice.get() : dynamic_cast<MKPieSliceView *>(recordViewAt(0, r));
        if (!s) continue;
        s->setHidden(v == 0);
        s->setTotalValue(totalValue_);
        s->setClockwise(clockwise_);
        s->setStartAngle(a);
        // When all values are zero the guard avoids 0/0, which would put NaN into every later
        // angle.
        const double sweep = totalValue_ > 0 ? double(v) / totalValue_ * angleLenght_ * M_PI / 180 : 0;
        const double e = a + sweep;
        endAngleCache_->setObjectAt(NSNumber::numberWithDouble(e).get(), 0, r);
        // An animated slice starts closed, and animationHelper opens it towards the cached end.
        s->setEndAngle(animated ? a : e);
        s->setNeedsDisplay();
        a = e;
    }
    return slice;
}

std::function<void()> MKPieChartView::animationHandlerForRecordView(MKRecordView *, NSUInteger, NSUInteger,
                                                                    NSObject *) {
    Weak<MKPieChartView> weak(this);
    return [weak] {
        Ref<MKPieChartView> c = weak.lock();
        // Every record's handler gets here, but one timer drives all slices, so only the first
        // starts it.
        if (!c || c->timer_) return;
        c->animationProgress_ = 0;
        // The block holds the chart weakly, as a strong reference would form a cycle through
        // timer_.
        c->timer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.02, YES, [weak](NSTimer *t) {
            if (Ref<MKPieChartView> chart = weak.lock())
                chart->animationHelper(t);
            else
                t->invalidate();
        });
    };
}

std::function<void(BOOL)> MKPieChartView::animationCompletionHandlerForRecordView(MKRecordView *, NSUInteger,
                                                                                  NSUInteger, NSObject *) {
    Weak<MKPieChartView> weak(this);
    return [weak](BOOL finished) {
        if (Ref<MKPieChartView> c = weak.lock(); c && finished) c->setNeedsDisplayAll();
    };
}

void MKPieChartView::stopTimer() {
    if (!timer_) return;
    // The local reference keeps the timer alive through invalidate.
    Ref<NSTimer> t = std::move(timer_);
    t->invalidate();
}

void MKPieChartView::animationHelper(NSTimer *) {
    animationProgress_ += 0.05;
    if (animationProgress_ >= 1.0) {
        animationProgress_ = 1.0;
        stopTimer();
    }
    // The sweep's leading edge: with the defaults, progress 0.5 puts it at 270 + 180 = 450
    // degrees.
    const double s = (angleOffset_ + angleLenght_ * animationProgress_) * M_PI / 180;
    eachSlice([&](MKPieSliceView *slice, NSUInteger r) {
        auto *cached = dynamic_cast<NSNumber *>(endAngleCache_->objectAt(0, r));
        if (!cached) return;
        const double e = cached->doubleValue();
        const double end = sweptEndAngle(s, slice->startAngle(), e, slice->endAngle());
        if (end != slice->endAngle()) slice->setEndAngle(end);
    });
}

void MKPieChartView::willMoveToSuperview(UIView *superview) {
    MKChartView::willMoveToSuperview(superview);
    if (superview || !timer_) return;
    stopTimer();
    animationProgress_ = 1.0;
    // Progress is clamped back to 1, so this single call applies the final angles without a timer.
    animationHelper(nullptr);
}
