/*
 * Holds an on/off state, flips it when a touch lifts inside and paints the track and thumb from
 * it. Both taps and code go through setOn, which notifies observers and redraws; only the tap path
 * sends the control event.
 */
#include "platform/uikit/UISwitch.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBezierPath.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UISwitch)

void UISwitch::registerClass(pavo::objc::ClassBuilder<UISwitch> &b) {
    b.property("on", &UISwitch::isOn, &UISwitch::setOn, "GisOn")
        .method("setOn:animated:", &UISwitch::setOn_animated)
        .property("onTintColor", &UISwitch::onTintColor, &UISwitch::setOnTintColor, "&,N")
        .property("thumbTintColor", &UISwitch::thumbTintColor, &UISwitch::setThumbTintColor, "&,N")
        .property("onImage", &UISwitch::onImage, &UISwitch::setOnImage, "&,N")
        .property("offImage", &UISwitch::offImage, &UISwitch::setOffImage, "&,N")
        .exposed("", {"on", "setOn:animated:", "onTintColor", "thumbTintColor", "onImage", "offImage"});
}

void UISwitch::setOn(BOOL on) {
    // Setting the same state again neither notifies nor redraws.
    if (on == on_) return;
    changeValue("on", on_, on);
    setNeedsDisplay();
}

void UISwitch::setOnTintColor(UIColor *color) {
    changeValue("onTintColor", onTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}

void UISwitch::setThumbTintColor(UIColor *color) {
    changeValue("thumbTintColor", thumbTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}

CGSize UISwitch::sizeThatFits(CGSize) {
    return kSize;
}

void UISwitch::endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) {
    UIControl::endTrackingWithTouch_withEvent(touch, event);
    if (!isTouchInside()) return;
    // Flipped before the actions go out, so a handler reading the switch gets the new state.
    setOn(!on_);
    sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISwitch::drawRect(CGRect) {
    // The track keeps the platform's size, centred in the bounds.
    const CGRect b = bounds();
    // Smaller bounds shrink the track, while larger ones leave it at kSize.
    const CGFloat w = std::min(kSize.width, b.size.width), h = std::min(kSize.height, b.size.height);
    const CGRect track{{b.origin.x + (b.size.width - w) / 2, b.origin.y + (b.size.height - h) / 2}, {w, h}};
    Ref<UIColor> fill =
        on_ ? (onTint_ ? onTint_
                       : UIColor::colorWithRed_green_blue_alpha(52 / 255.0, 199 / 255.0, 89 / 255.0, 1))
            : UIColor::colorWithRed_green_blue_alpha(233 / 255.0, 233 / 255.0, 234 / 255.0, 1);
    // Only the track fades when disabled; the thumb keeps its full colour.
    if (!isEnabled()) fill = fill->colorWithAlphaComponent(0.5);
    fill->setFill();
    UIBezierPath::bezierPathWithRoundedRect_cornerRadius(track, h / 2)->fill();

    // Leaves 2 points around the thumb. At 51 by 31 it is 27 across and sits 2 points from the
    // left when off, 22 when on.
    const CGFloat d = h - 4;
    const CGFloat x = on_ ? track.origin.x + w - 2 - d : track.origin.x + 2;
    const CGRect thumb{{x, track.origin.y + 2}, {d, d}};
    // A faint rim stands for the platform's shadow, so a white thumb shows on a light track.
    UIColor::colorWithWhite_alpha(0, 0.12)->setFill();
    // Half a point larger on each side and painted first, so that the thumb covers all but a thin
    // ring.
    UIBezierPath::bezierPathWithOvalInRect(
        CGRect{{thumb.origin.x - 0.5, thumb.origin.y - 0.5}, {d + 1, d + 1}})
        ->fill();
    (thumbTint_ ? thumbTint_ : UIColor::whiteColor())->setFill();
    UIBezierPath::bezierPathWithOvalInRect(thumb)->fill();
}
