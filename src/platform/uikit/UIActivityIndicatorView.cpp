/*
 * Keeps an indicator's style, colour and animation flag and paints its twelve spokes from them.
 * The setters and the start and stop calls change their fields through changeValue, then ask for a
 * redraw or change the hidden state; drawing reads the bounds and the colour anew each time. The
 * view begins stopped, so with the default setting it stays hidden until it is started.
 */
#include "platform/uikit/UIActivityIndicatorView.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBezierPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

PAVO_OBJC_REGISTER(UIActivityIndicatorView)

void UIActivityIndicatorView::registerClass(pavo::objc::ClassBuilder<UIActivityIndicatorView> &b) {
    b.method("initWithActivityIndicatorStyle:", &UIActivityIndicatorView::initWithActivityIndicatorStyle)
        .property("activityIndicatorViewStyle", &UIActivityIndicatorView::activityIndicatorViewStyle,
                  &UIActivityIndicatorView::setActivityIndicatorViewStyle)
        .property("color", &UIActivityIndicatorView::color, &UIActivityIndicatorView::setColor, "&,N")
        .property("hidesWhenStopped", &UIActivityIndicatorView::hidesWhenStopped,
                  &UIActivityIndicatorView::setHidesWhenStopped)
        .method("startAnimating", &UIActivityIndicatorView::startAnimating)
        .method("stopAnimating", &UIActivityIndicatorView::stopAnimating)
        .readonlyProperty("animating", &UIActivityIndicatorView::isAnimating, "GisAnimating")
        .exposed("", {"activityIndicatorViewStyle", "color", "hidesWhenStopped", "startAnimating",
                      "stopAnimating", "animating"});
}

CGSize UIActivityIndicatorView::sizeForStyle(NSInteger style) {
    return style == UIActivityIndicatorViewStyleWhiteLarge ? CGSize{37, 37} : CGSize{20, 20};
}

Ref<UIActivityIndicatorView> UIActivityIndicatorView::initWithActivityIndicatorStyle(NSInteger style) {
    // A value outside 0 to 2 becomes grey, so style_ holds one of the three named styles: 7 is
    // stored as 2 and gets the 20-point size.
    if (style < 0 || style > UIActivityIndicatorViewStyleGray) style = UIActivityIndicatorViewStyleGray;
    style_ = style;
    if (!UIView::initWithFrame(CGRect{{0, 0}, sizeForStyle(style)})) return nullptr;
    if (hidesWhenStopped_) setHidden(YES);
    return Ref<UIActivityIndicatorView>(this);
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(NSInteger style) {
    if (style < 0 || style > UIActivityIndicatorViewStyleGray) style = UIActivityIndicatorViewStyleGray;
    changeValue("activityIndicatorViewStyle", style_, style);
    // Dropping a colour set earlier makes color() fall back to the new style's default. The frame
    // keeps its size; sizeThatFits gives the new one.
    changeValue("color", color_, Ref<UIColor>());
    setNeedsDisplay();
}

Ref<UIColor> UIActivityIndicatorView::color() const {
    if (color_) return color_;
    return style_ == UIActivityIndicatorViewStyleGray ? UIColor::grayColor() : UIColor::whiteColor();
}

void UIActivityIndicatorView::setColor(UIColor *color) {
    changeValue("color", color_, Ref<UIColor>(color));
    setNeedsDisplay();
}

void UIActivityIndicatorView::setHidesWhenStopped(BOOL hides) {
    changeValue("hidesWhenStopped", hidesWhenStopped_, hides);
    // A running indicator stays as it is; a stopped one follows the flag at once, so NO brings it
    // back into view.
    if (!animating_) setHidden(hides);
}

void UIActivityIndicatorView::startAnimating() {
    // Leaving early keeps a second start from showing a view that its owner has hidden while it
    // runs.
    if (animating_) return;
    changeValue("animating", animating_, YES);
    setHidden(NO);
    setNeedsDisplay();
}

void UIActivityIndicatorView::stopAnimating() {
    if (!animating_) return;
    changeValue("animating", animating_, NO);
    if (hidesWhenStopped_) setHidden(YES);
    setNeedsDisplay();
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) {
    return sizeForStyle(style_);
}

void UIActivityIndicatorView::drawRect(CGRect) {
    const CGRect b = bounds();
    const CGFloat r = std::min(b.size.width, b.size.height) / 2;
    const CGPoint c{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    // In a 20-point square r is 10: spokes are 1.8 thick and run from 4.5 to 9.1, and the round
    // cap adds 0.9, ending on the circle of radius 10.
    const CGFloat thick = std::max(CGFloat(1.5), r * 0.18), inner = r * 0.45;
    Ref<UIColor> ink = color();
    for (int i = 0; i < 12; ++i) {
        // With y pointing down the angle grows clockwise: i = 0 is the top, i = 3 the right. The
        // last spoke, i = 11, has alpha 1 - 0.77 = 0.23.
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 6;
        Ref<UIBezierPath> spoke = UIBezierPath::bezierPath();
        spoke->moveToPoint({c.x + inner * std::cos(a), c.y + inner * std::sin(a)});
        spoke->addLineToPoint({c.x + (r - thick / 2) * std::cos(a), c.y + (r - thick / 2) * std::sin(a)});
        spoke->setLineWidth(thick);
        spoke->setLineCapStyle(kCGLineCapRound);
        // The top spoke is solid; the others fade clockwise.
        ink->colorWithAlphaComponent(1.0 - i * 0.07)->setStroke();
        spoke->stroke();
    }
}
