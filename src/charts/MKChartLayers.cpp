// The grid, axis and label drawing of the chart view base. Each draws the
// visible strip only, in content coordinates (y up; the labels top-down).
#include "charts/MKChartView.h"

#include "platform/foundation/NSString.h"
#include "platform/uikit/NSStringDrawing.h"

#include <cmath>

using namespace pavo::charts;

namespace {

// A nil stroke colour strokes transparent black.
CGColorComponents strokeColor(const UIColor *c) {
    return c ? c->CGColor() : CGColorMakeRGB(0, 0, 0, 0);
}

} // namespace

GridInputs MKChartView::gridInputs() const {
    GridInputs in;
    // The bounds origin serves as the content offset, so the inputs describe the strip scrolled
    // into view.
    const CGRect b = bounds();
    in.W = b.size.width;
    in.H = b.size.height;
    in.ox = b.origin.x;
    in.oy = b.origin.y;
    const CGPoint z = zeroPointOffset();
    in.zx = z.x;
    in.zy = z.y;
    in.itemInterval = scaledItemIntervalForAxisX();
    in.gridPadding = scaledGridPaddingForAxisX();
    in.xGridInterval = xAxisGridInterval();
    in.yGridInterval = yAxisGridInterval();
    in.yVisibleLength = yAxisVisibleRange().length;
    in.onlyPositiveX = onlyPositiveX_;
    in.onlyPositiveY = onlyPositiveY_;
    return in;
}

void MKChartView::drawGrid(CGContextRef ctx) {
    const GridInputs in = gridInputs();
    if (xGridWidth_ > 0) {
        const std::vector<double> xs = verticalGridLines(in);
        if (!xs.empty()) {
            CGContextSetStrokeColorWithColor(ctx, strokeColor(xGridColor_.get()));
            CGContextSetLineWidth(ctx, xGridWidth_);
            CGContextBeginPath(ctx);
            // With only positive values the lines start no lower than the zero line: offset 0 and
            // zero at 20 start them at 20. They still run a full bounds height from there.
            const double y0 = onlyPositiveY_ && in.oy < in.zy ? in.zy : in.oy;
            for (double x : xs) {
                CGContextMoveToPoint(ctx, x, y0);
                CGContextAddLineToPoint(ctx, x, y0 + in.H);
            }
            // The lines share one path and are stroked once, after the loop.
            CGContextStrokePath(ctx);
        }
    }
    if (yGridWidth_ > 0) {
        const std::vector<double> ys = horizontalGridLines(in);
        if (!ys.empty()) {
            CGContextSetStrokeColorWithColor(ctx, strokeColor(yGridColor_.get()));
            CGContextSetLineWidth(ctx, yGridWidth_);
            CGContextBeginPath(ctx);
            const double x0 = onlyPositiveX_ && in.ox < in.zx ? in.zx : in.ox;
            for (double y : ys) {
                CGContextMoveToPoint(ctx, x0, y);
                CGContextAddLineToPoint(ctx, x0 + in.W, y);
            }
            CGContextStrokePath(ctx);
        }
    }
}

void MKChartView::drawAxes(CGContextRef ctx) {
    const GridInputs in = gridInputs();
    // Axes sit on the rounded zero point without the half point that aligned() adds: 30.4 gives 30
    // here and 30.5 for a grid line.
    const double ax = roundf32(in.zx), ay = roundf32(in.zy);
    CGContextSetStrokeColorWithColor(ctx, strokeColor(axisLineColor_.get()));
    CGContextSetLineWidth(ctx, axisLineWidth_);
    CGContextBeginPath(ctx);
    // Stays false when neither axis shows, so an empty path is not stroked.
    bool any = false;
    if (showsXAxis()) {
        const double x0 = onlyPositiveX_ && in.ox < ax ? ax : in.ox;
        CGContextMoveToPoint(ctx, x0, ay);
        CGContextAddLineToPoint(ctx, x0 + in.W, ay);
        any = true;
    }
    if (showsYAxis()) {
        const double y0 = onlyPositiveY_ && in.oy < ay ? ay : in.oy;
        CGContextMoveToPoint(ctx, ax, y0);
        CGContextAddLineToPoint(ctx, ax, y0 + in.H);
        any = true;
    }
    if (any) CGContextStrokePath(ctx);
}

void MKChartView::drawLabels(CGContextRef) {
    const GridInputs in = gridInputs();
    // Label anchors count upwards while text is drawn top-down, so a y is flipped by subtracting
    // it from the content height.
    const double C = contentSize().height;
    Ref<NSDictionary> xa = xAttributes_, ya = yAttributes_;
    if (showsXLabels_) {
        const double I = in.itemInterval;
        for (const RecordLabel &l : recordLabels(in, maxNumberOfRecords_)) {
            Ref<NSString> text = labelForRecordAtIndex(NSUInteger(l.record));
            const double h = NSString_UIKit::sizeWithAttributes(text.get(), xa.get()).height;
            // The text box is one item interval wide. It either begins at the anchor or is moved
            // left by half its width to centre on it.
            const double left = labelsStartAtAnchor() ? l.x : l.x - I / 2;
            // The top of the box lies labelPadding_ below the zero line: content height 300, zero
            // at 20 and padding 5 put it at 285.
            NSString_UIKit::drawInRect_withAttributes(
                text.get(), CGRect{{left, C - in.zy + labelPadding_}, {I, h}}, xa.get());
        }
    }
    if (showsYLabels_) {
        for (const ValueLabel &l : valueLabels(in)) {
            Ref<NSString> text = NSString::stringWithUTF8String(gridValueText(l.value).c_str());
            const double h = NSString_UIKit::sizeWithAttributes(text.get(), ya.get()).height;
            // Half the text height centres the label on its grid value. The box starts
            // labelOffsetX_ left of the Y axis and is labelPadding_ narrower than that, so its
            // right edge stops labelPadding_ short of the axis.
            NSString_UIKit::drawInRect_withAttributes(
                text.get(),
                CGRect{{in.zx - labelOffsetX_, C - l.y - h / 2}, {labelOffsetX_ - labelPadding_, h}},
                ya.get());
        }
    }
}
