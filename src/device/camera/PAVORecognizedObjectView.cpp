/*
 * Draws four corner brackets over a recognised code. The setters for colour, arm length and frame
 * store the new value and then ask for a redraw, and drawRect reads all of them afresh. Only the
 * colour is guarded by the lock.
 */
#include "device/camera/PAVORecognizedObjectView.h"

#include "platform/uikit/UIBezierPath.h"

#include <cmath>
#include <initializer_list>

PAVO_OBJC_REGISTER(PAVORecognizedObjectView)

void PAVORecognizedObjectView::registerClass(pavo::objc::ClassBuilder<PAVORecognizedObjectView> &b) {
    b.property("lineColor", &PAVORecognizedObjectView::lineColor, &PAVORecognizedObjectView::setLineColor, "&")
        .property("sizeMultiplier", &PAVORecognizedObjectView::sizeMultiplier,
                  &PAVORecognizedObjectView::setSizeMultiplier, "N")
        .method("isOpaque", &PAVORecognizedObjectView::isOpaque)
        .exposed("", {"lineColor", "sizeMultiplier"});
}

Ref<UIView> PAVORecognizedObjectView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    lineColor_ = UIColor::colorWithRed_green_blue_alpha(1.0, 0.8, 0.0, 1.0);
    UIView::setOpaque(NO);
    layer()->setShadowOpacity(0.8f);
    layer()->setShadowOffset(CGSize{0, 0});
    return Ref<UIView>(this);
}

Ref<UIColor> PAVORecognizedObjectView::lineColor() const {
    std::lock_guard guard(lock_);
    return lineColor_;
}

void PAVORecognizedObjectView::setLineColor(UIColor *color) {
    {
        // The inner scope drops the lock before setNeedsDisplay, so UIKit is not entered while it
        // is held.
        std::lock_guard guard(lock_);
        lineColor_ = color;
    }
    setNeedsDisplay();
}

void PAVORecognizedObjectView::setSizeMultiplier(double multiplier) {
    sizeMultiplier_ = multiplier;
    setNeedsDisplay();
}

void PAVORecognizedObjectView::setFrame(CGRect frame) {
    // The base class goes first so that the redraw finds the new size.
    UIView::setFrame(frame);
    setNeedsDisplay();
}

void PAVORecognizedObjectView::drawRect(CGRect) {
    const CGSize size = bounds().size;
    // Arms are a share of the bounds: at 0.2, a view of 104 by 54 gets arms 20.8 and 10.8 long.
    // Three corners are one path each; the top left one is two strokes meeting at the origin.
    const double w = size.width, h = size.height, m = sizeMultiplier_;
    Ref<UIColor> color = lineColor();
    if (color) color->setStroke();
    auto stroke = [](std::initializer_list<CGPoint> points) {
        Ref<UIBezierPath> path = UIBezierPath::bezierPath();
        path->setLineWidth(4.0);
        bool first = true;
        for (CGPoint p : points) {
            if (first)
                path->moveToPoint(p);
            else
                path->addLineToPoint(p);
            first = false;
        }
        path->stroke();
    };
    stroke({{0, 0}, {m * w, 0}});
    stroke({{w - m * w, 0}, {w, 0}, {w, m * h}});
    stroke({{w, h - m * h}, {w, h}, {w - m * w, h}});
    stroke({{m * w, h}, {0, h}, {0, h - m * h}});
    stroke({{0, m * h}, {0, 0}});
    // UIView's own drawing draws nothing; calling it would mark the class as
    // one without content.
}
