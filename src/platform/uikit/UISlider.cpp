/*
 * Maps a value in a range to a thumb's place along a track, and a drag of the thumb back to a
 * value. Setters keep minimum <= value <= maximum, and value changes from code or touch both pass
 * through setValue. trackRectForBounds and thumbRectForBounds_trackRect_value supply the geometry
 * for drawing and for the first touch, and continueTrackingWithTouch_withEvent inverts the same
 * mapping. A drag depends on the grab offset and starting value that
 * beginTrackingWithTouch_withEvent records. Actions are sent from the tracking methods, not from
 * the setters.
 */
#include "platform/uikit/UISlider.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UISlider)

void UISlider::registerClass(pavo::objc::ClassBuilder<UISlider> &b) {
    b.property("value", &UISlider::value, &UISlider::setValue)
        .method("setValue:animated:", &UISlider::setValue_animated)
        .property("minimumValue", &UISlider::minimumValue, &UISlider::setMinimumValue)
        .property("maximumValue", &UISlider::maximumValue, &UISlider::setMaximumValue)
        .property("continuous", &UISlider::isContinuous, &UISlider::setContinuous, "GisContinuous")
        .property("minimumTrackTintColor", &UISlider::minimumTrackTintColor,
                  &UISlider::setMinimumTrackTintColor, "&,N")
        .property("maximumTrackTintColor", &UISlider::maximumTrackTintColor,
                  &UISlider::setMaximumTrackTintColor, "&,N")
        .property("thumbTintColor", &UISlider::thumbTintColor, &UISlider::setThumbTintColor, "&,N")
        .property("minimumValueImage", &UISlider::minimumValueImage, &UISlider::setMinimumValueImage, "&,N")
        .property("maximumValueImage", &UISlider::maximumValueImage, &UISlider::setMaximumValueImage, "&,N")
        .method("setMinimumTrackImage:forState:", &UISlider::setMinimumTrackImage_forState)
        .method("minimumTrackImageForState:", &UISlider::minimumTrackImageForState)
        .method("setMaximumTrackImage:forState:", &UISlider::setMaximumTrackImage_forState)
        .method("maximumTrackImageForState:", &UISlider::maximumTrackImageForState)
        .method("setThumbImage:forState:", &UISlider::setThumbImage_forState)
        .method("thumbImageForState:", &UISlider::thumbImageForState)
        .exposed("", {"value", "setValue:animated:", "minimumValue", "maximumValue", "continuous",
                      "minimumTrackTintColor", "maximumTrackTintColor", "thumbTintColor", "minimumValueImage",
                      "maximumValueImage", "setMinimumTrackImage:forState:", "setMaximumTrackImage:forState:",
                      "setThumbImage:forState:", "minimumTrackImageForState:", "maximumTrackImageForState:",
                      "thumbImageForState:"});
}

void UISlider::setValue(float value) {
    // NaN would pass through the clamp, since its comparisons are all false, and would then spoil
    // the thumb's position.
    if (std::isnan(value)) return;
    // std::clamp requires the lower limit not to exceed the upper, which is why the limit setters
    // put the limits in order before calling here.
    value = std::clamp(value, minimum_, maximum_);
    if (value == value_) return;
    changeValue("value", value_, value);
    setNeedsDisplay();
}

void UISlider::setMinimumValue(float value) {
    if (std::isnan(value)) return;
    changeValue("minimumValue", minimum_, value);
    // The limit just set wins and drags the other along. With a range of 0 to 1 and a value of
    // 0.5, a minimum of 2 makes the maximum 2, and the value then clamps to 2.
    if (maximum_ < minimum_) changeValue("maximumValue", maximum_, minimum_);
    setValue(value_);
    // Needed even when the value stays put: setValue returns early then, yet the thumb moves
    // because its place depends on the range.
    setNeedsDisplay();
}

void UISlider::setMaximumValue(float value) {
    if (std::isnan(value)) return;
    changeValue("maximumValue", maximum_, value);
    // Mirrors setMinimumValue: with a range of 5 to 10, a maximum of 3 pulls the minimum down to
    // 3, and the value follows.
    if (minimum_ > maximum_) changeValue("minimumValue", minimum_, maximum_);
    setValue(value_);
    setNeedsDisplay();
}

// A nil colour brings back the default that drawRect picks: the control's tint here, a light grey
// for the maximum track, white for the thumb.
void UISlider::setMinimumTrackTintColor(UIColor *color) {
    changeValue("minimumTrackTintColor", minimumTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}
void UISlider::setMaximumTrackTintColor(UIColor *color) {
    changeValue("maximumTrackTintColor", maximumTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}
void UISlider::setThumbTintColor(UIColor *color) {
    changeValue("thumbTintColor", thumbTint_, Ref<UIColor>(color));
    setNeedsDisplay();
}
void UISlider::setMinimumValueImage(UIImage *image) {
    changeValue("minimumValueImage", minimumImage_, Ref<UIImage>(image));
    setNeedsDisplay();
}
void UISlider::setMaximumValueImage(UIImage *image) {
    changeValue("maximumValueImage", maximumImage_, Ref<UIImage>(image));
    setNeedsDisplay();
}

// Common path of the three per-state image setters, so that a changed track or thumb image also
// asks for a redraw.
void UISlider::setImage(UIControlStateImages &images, UIImage *image, NSUInteger state) {
    images.set(image, state);
    setNeedsDisplay();
}

void UISlider::setMinimumTrackImage_forState(UIImage *image, NSUInteger state) {
    setImage(minimumTrack_, image, state);
}
Ref<UIImage> UISlider::minimumTrackImageForState(NSUInteger state) const {
    return minimumTrack_.forState(state);
}
void UISlider::setMaximumTrackImage_forState(UIImage *image, NSUInteger state) {
    setImage(maximumTrack_, image, state);
}
Ref<UIImage> UISlider::maximumTrackImageForState(NSUInteger state) const {
    return maximumTrack_.forState(state);
}
void UISlider::setThumbImage_forState(UIImage *image, NSUInteger state) {
    setImage(thumbImages_, image, state);
}
Ref<UIImage> UISlider::thumbImageForState(NSUInteger state) const {
    return thumbImages_.forState(state);
}

CGSize UISlider::sizeThatFits(CGSize size) {
    return {std::max(size.width, CGFloat(kThumb * 2)), kHeight};
}

void UISlider::tintColorDidChange() {
    UIControl::tintColorDidChange();
    setNeedsDisplay();
}

CGRect UISlider::trackRectForBounds(CGRect b) const {
    // The value images take square places at the ends.
    CGFloat left = b.origin.x, right = b.origin.x + b.size.width;
    // An image takes its width plus a gap of 4. In bounds 200 wide with images 20 wide at both
    // ends, the track runs from 24 to 176. If the images leave no room, the width stops at 0.
    if (minimumImage_) left += minimumImage_->size().width + 4;
    if (maximumImage_) right -= maximumImage_->size().width + 4;
    return {{left, b.origin.y + (b.size.height - kTrack) / 2}, {std::max(CGFloat(0), right - left), kTrack}};
}

CGRect UISlider::thumbRectForBounds_trackRect_value(CGRect b, CGRect track, float value) const {
    const float span = maximum_ - minimum_;
    // An empty range puts the thumb at the left end instead of dividing by zero.
    const double f = span > 0 ? (value - minimum_) / span : 0;
    // The thumb's left edge travels the track less one thumb width, so the thumb stays within the
    // track at both ends. With a travel of 100 and a range of 0 to 10, a value of 2.5 sets it 25
    // along.
    const CGFloat travel = std::max(CGFloat(0), track.size.width - kThumb);
    const CGFloat x = track.origin.x + travel * std::clamp(f, 0.0, 1.0);
    return {{x, b.origin.y + (b.size.height - kThumb) / 2}, {kThumb, kThumb}};
}

BOOL UISlider::beginTrackingWithTouch_withEvent(UITouch *touch, UIEvent *) {
    const CGRect b = bounds();
    const CGRect thumb = thumbRectForBounds_trackRect_value(b, trackRectForBounds(b), value_);
    const CGPoint p = touch->locationInView(this);
    // The touch must land on the thumb or within kGrab of it. Answering NO elsewhere means a tap
    // on the bare track doesn't move the value.
    const bool onThumb = p.x >= thumb.origin.x - kGrab && p.x <= thumb.origin.x + thumb.size.width + kGrab &&
                         p.y >= thumb.origin.y - kGrab && p.y <= thumb.origin.y + thumb.size.height + kGrab;
    if (!onThumb) return NO;
    // Remembers how far from the thumb's centre the finger landed; subtracting it while dragging
    // keeps the thumb from jumping to the finger.
    grabOffset_ = p.x - (thumb.origin.x + kThumb / 2);
    valueAtDown_ = value_;
    return YES;
}

BOOL UISlider::continueTrackingWithTouch_withEvent(UITouch *touch, UIEvent *) {
    const CGRect track = trackRectForBounds(bounds());
    const CGFloat travel = track.size.width - kThumb;
    // Without room to travel there is nothing to divide by; the value stays and tracking goes on.
    if (travel <= 0) return YES;
    const CGFloat centre = touch->locationInView(this).x - grabOffset_;
    // The inverse of the thumb's placement: with a travel of 100, a centre 25 past its leftmost
    // place gives 0.25, or 2.5 in a range of 0 to 10. Dragging past an end holds at that end.
    const double f = std::clamp((centre - track.origin.x - kThumb / 2) / travel, 0.0, 1.0);
    const float before = value_;
    setValue(float(minimum_ + f * (maximum_ - minimum_)));
    // Comparing with the value before the move keeps a drag held against an end from sending
    // repeats. The value is stored first, so handlers read the new one.
    if (continuous_ && value_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
    return YES;
}

void UISlider::endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) {
    // Applies the lift position as a last move, which also sends the action for a continuous
    // slider.
    continueTrackingWithTouch_withEvent(touch, event);
    // Otherwise a single action is sent at the end, and none if the thumb came back to the value
    // it started from.
    if (!continuous_ && value_ != valueAtDown_) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::drawRect(CGRect) {
    const CGRect b = bounds();
    const CGRect track = trackRectForBounds(b);
    const CGRect thumb = thumbRectForBounds_trackRect_value(b, track, value_);
    // The two track parts meet under the thumb's centre, so the standard thumb hides their inner
    // rounded ends.
    const CGFloat split = thumb.origin.x + kThumb / 2;
    const CGFloat alpha = isEnabled() ? 1 : 0.5;
    if (minimumImage_)
        minimumImage_->drawInRect(
            {{b.origin.x, b.origin.y + (b.size.height - minimumImage_->size().height) / 2},
             minimumImage_->size()});
    if (maximumImage_)
        maximumImage_->drawInRect({{b.origin.x + b.size.width - maximumImage_->size().width,
                                    b.origin.y + (b.size.height - maximumImage_->size().height) / 2},
                                   maximumImage_->size()});
    const CGRect low{track.origin, {split - track.origin.x, track.size.height}};
    const CGRect high{{split, track.origin.y},
                      {track.origin.x + track.size.width - split, track.size.height}};
    if (Ref<UIImage> image = minimumTrackImageForState(state()))
        image->drawInRect(low);
    else {
        (minimumTint_ ? minimumTint_ : tintColor())->colorWithAlphaComponent(alpha)->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(low, kTrack / 2)->fill();
    }
    if (Ref<UIImage> image = maximumTrackImageForState(state()))
        image->drawInRect(high);
    else {
        (maximumTint_ ? maximumTint_ : UIColor::colorWithRed_green_blue_alpha(0.9, 0.9, 0.92, 1))
            ->colorWithAlphaComponent(alpha)
            ->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(high, kTrack / 2)->fill();
    }
    if (Ref<UIImage> image = thumbImageForState(state())) {
        const CGSize s = image->size();
        // A custom thumb is centred on the same split at its own size and replaces both the shadow
        // and the disc. Touches are still tested against kThumb.
        image->drawInRect({{split - s.width / 2, b.origin.y + (b.size.height - s.height) / 2}, s});
        return;
    }
    // The shadow is an oval one point larger, drawn first, so it shows half a point at the sides
    // and one point below.
    UIColor::colorWithWhite_alpha(0, 0.15)->setFill();
    UIBezierPath::bezierPathWithOvalInRect(
        CGRect{{thumb.origin.x - 0.5, thumb.origin.y}, {kThumb + 1, kThumb + 1}})
        ->fill();
    (thumbTint_ ? thumbTint_ : UIColor::whiteColor())->setFill();
    UIBezierPath::bezierPathWithOvalInRect(thumb)->fill();
}
