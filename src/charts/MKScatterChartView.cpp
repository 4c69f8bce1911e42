/*
 * Plots each record as one marker placed by two values, and supplies the ranges, content size,
 * marker views and axis labels that go with it. A marker is made for axis 0 alone;
 * rectForRecordView then fetches the record's axis 1 value, stores the pair in the marker and
 * returns its frame. Ranges are found by scanning the records on an axis, and they feed
 * zeroPointOffset, the content size and the grid spacing, so a range has to be set before these
 * are read. Labels are drawn from the same zero point as the markers, which keeps the two aligned.
 */
#include "charts/MKScatterChartView.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"

#include <cmath>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(MKScatterChartView)

void MKScatterChartView::registerClass(pavo::objc::ClassBuilder<MKScatterChartView> &b) {
    b.property("pointStyle", &MKScatterChartView::pointStyle, &MKScatterChartView::setPointStyle);
}

Ref<UIView> MKScatterChartView::initWithFrame(CGRect frame) {
    if (!MKChartView::initWithFrame(frame)) return nullptr;
    setPointStyle(1);
    // Automatic ranges stay off while the starting range and grid values are set, and go back on
    // as the last step.
    setAutoAxisRanges(NO);
    setShowsYAxis(YES);
    setXAxisVisibleRange({0, 80});
    setItemWidth(6.0);
    setXAxisGridInterval(10.0);
    setXAxisGridLineWidth(1.0);
    setShowsXAxisOnlyForPositiveValues(NO);
    setShowsYAxisOnlyForPositiveValues(NO);
    setItemBorderColor(UIColor::blackColor().get());
    setItemBorderWidth(1.0);
    setAutoAxisRanges(YES);
    return Ref<UIView>(this);
}

void MKScatterChartView::setPointStyle(int32_t style) {
    changeValue("pointStyle", pointStyle_, style);
    // Markers already on screen are restyled here, including ones whose style came from the data
    // source; markers made later read pointStyle_ in recordViewForIndexPath.
    enumerateVisibleRecordViewsUsingBlock([&](NSIndexPath *, MKRecordView *v, BOOL *) {
        if (auto *p = dynamic_cast<MKPointView *>(v)) p->setPointStyle(style);
    });
}

CGPoint MKScatterChartView::zeroPointOffset() const {
    return scatterZeroPoint(xAxisRange(), yAxisRange(), bounds().size, xAxisVisibleRange().length,
                            yAxisVisibleRange().length);
}

AutoRange MKScatterChartView::axisRange(NSUInteger axis) {
    // Starting at 0 and at the floor keeps zero inside the range and gives an empty chart a usable
    // one. Values -2 and 8 give lowest -2 and highest 8, or the floor if that is larger.
    float lowest = 0, highest = autoRangeFloor();
    for (uint64_t r = 0; r < maxNumberOfRecords(); ++r) {
        const float v = floatValueAt(axis, NSUInteger(r));
        // The running bound has to stay the first argument: std::min and std::max return the first
        // one when the comparison with a NaN fails, so a NaN value is skipped.
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    return autoRange(lowest, highest);
}

void MKScatterChartView::autoXRange() {
    setXAxisRange(axisRange(0).range);
    // The new range is read back and cut into quarters with integer division, so a length of 90
    // gives an interval of 22.
    setXAxisGridInterval(double(int64_t(xAxisRange().length) / 4));
}

void MKScatterChartView::autoYRange() {
    setYAxisRange(axisRange(1).range);
    // Same quartering as for X: a length of 50 gives 12.
    setYAxisGridInterval(double(int64_t(yAxisRange().length) / 4));
}

void MKScatterChartView::adjustedXRangeToShowLabels() {
    if (!autoAxisRanges()) return;
    setXAxisGridInterval(roundedGridInterval(xAxisGridInterval()));
    const double lx = labelSizeForAxisX().width, ly = labelSizeForAxisY().width;
    // offsetX goes in as the current offset and the helper may change it through the pointer; it
    // is written back below only if it differs.
    double offsetX = labelOffsetX();
    const _NSSignedRange r = xRangeWithLabelRoom(xAxisRange(), showsXAxisLabels(), showsYAxisLabels(), lx, ly,
                                                 labelPadding(), bounds().size.width, &offsetX);
    if (offsetX != labelOffsetX()) setLabelOffsetX(offsetX);
    setXAxisRange(r);
}

void MKScatterChartView::resetContentSize() {
    const CGSize b = bounds().size;
    const uint64_t XV = xAxisVisibleRange().length, YV = yAxisVisibleRange().length;
    // The content grows by the ratio of full range to visible range: a range of 100 with 80
    // visible in a width of 320 gives 400. A visible length of 0 gives 0 instead of dividing by
    // it.
    setContentSize(CGSize{XV ? double(xAxisRange().length) * b.width / double(XV) : 0,
                          YV ? double(yAxisRange().length) * b.height / double(YV) : 0});
}

void MKScatterChartView::needsToUpateVisibleRange() {
    // A record's place along X comes from its value and not its index, so no index range can stand
    // for the visible part and the whole set is used.
    setVisibleRecordRange({0, maxNumberOfRecords()});
}

Ref<MKRecordView> MKScatterChartView::recordViewForIndexPath(NSUInteger axis, NSUInteger record,
                                                             NSObject *value, bool animated) {
    // The marker made for axis 0 carries both values, so other axes get no view.
    if (axis != 0) return nullptr;
    Ref<MKPointView> marker = MKPointView::alloc();
    marker->initWithFrame(CGRect{});
    MKChartViewDataSource *ds = dataSource();
    // A style from the data source wins over the chart's own pointStyle_.
    if (ds && dataSourceImplements().pointStyle)
        marker->setPointStyle(int32_t(
            ds->lineChartView_pointStyleForIndexPath(this, indexPathForRecord_axis(record, 0).get())));
    else
        marker->setPointStyle(pointStyle_);
    // This call also stores the two values in the marker, so it is needed for more than the frame.
    marker->setFrame(rectForRecordView(marker.get(), axis, record, value));
    // The marker starts invisible and the block from animationHandlerForRecordView brings it to
    // full opacity.
    if (animated) marker->setAlpha(0);
    return marker;
}

CGRect MKScatterChartView::rectForRecordView(MKRecordView *view, NSUInteger axis, NSUInteger record,
                                             NSObject *value) {
    if (axis != 0) return CGRect{};
    NSObject *y = valueAt(1, record);
    // The value passed in is the X value; when it is null the stored one is looked up. Y is read
    // from the data in both cases.
    const float vx = floatValueOf(value ? value : valueAt(0, record)), vy = floatValueOf(y);
    if (auto *p = dynamic_cast<MKPointView *>(view)) {
        p->setNumberOfValues(2);
        Ref<NSMutableArray> both = NSMutableArray::array();
        both->addObject(NSNumber::numberWithFloat(vx).get());
        both->addObject(NSNumber::numberWithFloat(vy).get());
        p->setValues(both.get());
    }
    MKChartViewDataSource *ds = dataSource();
    const double s = ds && dataSourceImplements().pointSize
                         ? ds->chartView_pointSizeForIndexPath(this, indexPathForRecord_axis(record, 0).get())
                         : itemWidth();
    return scatterMarkerFrame(vx, vy, s, bounds().size, xAxisVisibleRange().length,
                              yAxisVisibleRange().length, zeroPointOffset());
}

std::function<void()> MKScatterChartView::animationHandlerForRecordView(MKRecordView *view, NSUInteger,
                                                                        NSUInteger, NSObject *) {
    // The returned block can outlive the view, so it holds a weak reference and does nothing once
    // the view is gone.
    Weak<MKRecordView> weak(view);
    return [weak] {
        if (Ref<MKRecordView> v = weak.lock()) v->setAlpha(1);
    };
}

double MKScatterChartView::animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *, NSUInteger n) {
    const uint64_t N = maxNumberOfRecords();
    // Spreads the start times over 0.4 seconds: record 5 of 20 starts after 0.1. The test on N
    // avoids dividing by zero in an empty chart.
    return N ? double(float(n) / float(N)) * 0.4 : 0;
}

double MKScatterChartView::scaledItemIntervalForAxisX() const {
    const uint64_t XV = xAxisVisibleRange().length;
    // Turns the grid interval from axis units into points: interval 10 with 80 units visible in a
    // width of 320 gives 40.
    return XV ? xAxisGridInterval() * bounds().size.width / double(XV) : 0;
}

void MKScatterChartView::drawLabels(CGContextRef) {
    const CGRect b = bounds();
    const CGPoint z = zeroPointOffset();
    const double C = contentSize().height;
    GridInputs in;
    in.W = b.size.width;
    in.H = b.size.height;
    in.ox = b.origin.x;
    in.oy = b.origin.y;
    in.zx = z.x;
    in.zy = z.y;
    in.itemInterval = scaledItemIntervalForAxisX();
    in.xGridInterval = xAxisGridInterval();
    in.yGridInterval = yAxisGridInterval();
    in.yVisibleLength = yAxisVisibleRange().length;
    in.onlyPositiveX = showsXAxisOnlyForPositiveValues();
    in.onlyPositiveY = showsYAxisOnlyForPositiveValues();
    Ref<NSDictionary> xa = xAxisLabelTextAttributes(), ya = yAxisLabelTextAttributes();
    if (showsXAxisLabels())
        for (const ValueLabel &l : scatterXLabels(in)) {
            // For these labels l.y holds the horizontal position. The box is one interval wide and
            // centred on it, so position 80 with interval 40 spans 60 to 100; its top sits one
            // padding below the zero line.
            Ref<NSString> text = NSString::stringWithUTF8String(gridValueText(l.value).c_str());
            const double h = NSString_UIKit::sizeWithAttributes(text.get(), xa.get()).height;
            NSString_UIKit::drawInRect_withAttributes(
                text.get(),
                CGRect{{l.y - in.itemInterval / 2, C - z.y + labelPadding()}, {in.itemInterval, h}},
                xa.get());
        }
    if (showsYAxisLabels())
        for (const ValueLabel &l : valueLabels(in)) {
            Ref<NSString> text = NSString::stringWithUTF8String(gridValueText(l.value).c_str());
            // The text size is needed first, because the label ends one padding left of the zero
            // line and is centred on its grid line. With z.x 50, width 20 and padding 4 it starts
            // at 26. C - l.y turns a height measured from the bottom into a drawing coordinate.
            const CGSize s = NSString_UIKit::sizeWithAttributes(text.get(), ya.get());
            NSString_UIKit::drawInRect_withAttributes(
                text.get(), CGRect{{z.x - s.width - labelPadding(), C - l.y - s.height / 2}, s}, ya.get());
        }
}
