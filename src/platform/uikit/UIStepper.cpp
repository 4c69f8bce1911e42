/*
 * Keeps a number between two bounds, steps it as a touch goes down and draws the two halves. The
 * setters keep minimum_ below maximum_ and value_ within both, which the clamp in setValue and the
 * end tests in halfState rely on. A touch going down notes its half in pressed_, works out the
 * next value and passes it through setValue; the end or cancel of the touch only clears pressed_.
 * Drawing asks halfState how each half stands and picks its images or drawn shapes by the answer.
 */
#include "platform/uikit/UIStepper.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIStepper)

void UIStepper::registerClass(pavo::objc::ClassBuilder<UIStepper> &b) {
    // In "GisContinuous" the G follows Objective-C's property attribute encoding, where it names a
    // getter that differs from the property's own name.
    b.property("value", &UIStepper::value, &UIStepper::setValue)
        .property("minimumValue", &UIStepper::minimumValue, &UIStepper::setMinimumValue)
        .property("maximumValue", &UIStepper::maximumValue, &UIStepper::setMaximumValue)
        .property("stepValue", &UIStepper::stepValue, &UIStepper::setStepValue)
        .property("wraps", &UIStepper::wraps, &UIStepper::setWraps)
        .property("continuous", &UIStepper::isContinuous, &UIStepper::setContinuous, "GisContinuous")
        .property("autorepeat", &UIStepper::autorepeat, &UIStepper::setAutorepeat)
        .method("setBackgroundImage:forState:", &UIStepper::setBackgroundImage_forState)
        .method("backgroundImageForState:", &UIStepper::backgroundImageForState)
        .method("setIncrementImage:forState:", &UIStepper::setIncrementImage_forState)
        .method("incrementImageForState:", &UIStepper::incrementImageForState)
        .method("setDecrementImage:forState:", &UIStepper::setDecrementImage_forState)
        .method("decrementImageForState:", &UIStepper::decrementImageForState)
        .method("setDividerImage:forLeftSegmentState:rightSegmentState:",
                &UIStepper::setDividerImage_forLeftSegmentState_rightSegmentState)
        .method("dividerImageForLeftSegmentState:rightSegmentState:",
                &UIStepper::dividerImageForLeftSegmentState_rightSegmentState)
        .exposed("", {"value", "minimumValue", "maximumValue", "stepValue", "wraps", "continuous",
                      "autorepeat", "setBackgroundImage:forState:", "backgroundImageForState:",
                      "setIncrementImage:forState:", "incrementImageForState:", "setDecrementImage:forState:",
                      "decrementImageForState:", "setDividerImage:forLeftSegmentState:rightSegmentState:",
                      "dividerImageForLeftSegmentState:rightSegmentState:"});
}

void UIStepper::setValue(double value) {
    // NaN has to go before the clamp: its comparisons are all false, so std::clamp would hand it
    // back and the equality test below would let it through to be stored.
    if (std::isnan(value)) return;
    value = std::clamp(value, minimum_, maximum_);
    // Compared after clamping, so asking for 150 when the value is already at a maximum of 100
    // neither notifies nor redraws.
    if (value == value_) return;
    changeValue("value", value_, value);
    setNeedsDisplay();
}

void UIStepper::setMinimumValue(double value) {
    // Written as a negated comparison so that NaN is refused too, since NaN < maximum_ is false.
    // Equal bounds are refused as well.
    if (!(value < maximum_))
        throw NSException(NSInvalidArgumentException,
                          "-[UIStepper setMinimumValue:]: minimum must be less than maximum");
    // The new bound is stored first, as setValue clamps against it. With a value of 5, raising the
    // minimum from 0 to 10 moves the value to 10.
    changeValue("minimumValue", minimum_, value);
    setValue(value_);
    setNeedsDisplay();
}

void UIStepper::setMaximumValue(double value) {
    if (!(value > minimum_))
        throw NSException(NSInvalidArgumentException,
                          "-[UIStepper setMaximumValue:]: maximum must be greater than minimum");
    changeValue("maximumValue", maximum_, value);
    // Pulls the value down when the new maximum lies below it; a value still in range comes back
    // unchanged and setValue returns early. The redraw below is still needed, because a half may
    // have reached or left its end.
    setValue(value_);
    setNeedsDisplay();
}

void UIStepper::setStepValue(double value) {
    // A step above zero keeps plus going up and minus going down; NaN fails this test as well. No
    // redraw follows, because the step isn't drawn.
    if (!(value > 0))
        throw NSException(NSInvalidArgumentException,
                          "-[UIStepper setStepValue:]: step must be greater than zero");
    changeValue("stepValue", step_, value);
}

void UIStepper::setImage(UIControlStateImages &images, UIImage *image, NSUInteger state) {
    images.set(image, state);
    setNeedsDisplay();
}

void UIStepper::setBackgroundImage_forState(UIImage *image, NSUInteger state) {
    setImage(background_, image, state);
}
Ref<UIImage> UIStepper::backgroundImageForState(NSUInteger state) const {
    return background_.forState(state);
}
void UIStepper::setIncrementImage_forState(UIImage *image, NSUInteger state) {
    setImage(increment_, image, state);
}
Ref<UIImage> UIStepper::incrementImageForState(NSUInteger state) const {
    return increment_.forState(state);
}
void UIStepper::setDecrementImage_forState(UIImage *image, NSUInteger state) {
    setImage(decrement_, image, state);
}
Ref<UIImage> UIStepper::decrementImageForState(NSUInteger state) const {
    return decrement_.forState(state);
}

void UIStepper::setDividerImage_forLeftSegmentState_rightSegmentState(UIImage *image, NSUInteger left,
                                                                      NSUInteger right) {
    // nil removes the entry rather than storing an empty one, which the lookup would find and
    // return instead of falling back to the divider for normal and normal.
    if (image)
        dividers_[{left, right}] = Ref<UIImage>(image);
    else
        dividers_.erase({left, right});
    setNeedsDisplay();
}

Ref<UIImage> UIStepper::dividerImageForLeftSegmentState_rightSegmentState(NSUInteger left,
                                                                          NSUInteger right) const {
    // Tries the exact pair of states, then the normal pair, and returns nil when neither is set,
    // which makes drawRect paint its own line.
    auto it = dividers_.find({left, right});
    if (it == dividers_.end()) it = dividers_.find({UIControlStateNormal, UIControlStateNormal});
    return it != dividers_.end() ? it->second : nullptr;
}

CGSize UIStepper::sizeThatFits(CGSize) {
    return kSize;
}

BOOL UIStepper::beginTrackingWithTouch_withEvent(UITouch *touch, UIEvent *) {
    // The middle itself counts as plus: at a width of 94 from origin 0, x = 47 steps up and 46.9
    // steps down. The height of the touch plays no part.
    const bool plus = touch->locationInView(this).x >= bounds().origin.x + bounds().size.width / 2;
    pressed_ = plus ? 1 : -1;
    double next = value_ + (plus ? step_ : -step_);
    // Passing an end lands exactly on a bound and the excess is dropped. With bounds 0 and 100, a
    // value of 99 and a step of 5, 104 becomes 0 when wrapping and 100 when not.
    if (next > maximum_) next = wraps_ ? minimum_ : maximum_;
    if (next < minimum_) next = wraps_ ? maximum_ : minimum_;
    const double before = value_;
    setValue(next);
    // Compares the stored value, so a press at an end without wrapping sends no action.
    if (value_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
    // Needed even when the value stayed the same, because pressed_ changed. Returning YES keeps
    // the touch tracked, so that its end or cancel can clear pressed_.
    setNeedsDisplay();
    return YES;
}

// The step was taken when the touch went down, so lifting only removes the pressed look, wherever
// the finger is.
void UIStepper::endTrackingWithTouch_withEvent(UITouch *, UIEvent *) {
    pressed_ = 0;
    setNeedsDisplay();
}

void UIStepper::cancelTrackingWithEvent(UIEvent *) {
    pressed_ = 0;
    setNeedsDisplay();
}

NSUInteger UIStepper::halfState(bool plus) const {
    if (!isEnabled()) return UIControlStateDisabled;
    // Being at an end outranks being pressed: a press that takes 99 to a maximum of 100 turns the
    // plus half disabled while the finger is still down. With wrapping on, neither end disables
    // its half.
    if (!wraps_ && (plus ? value_ >= maximum_ : value_ <= minimum_)) return UIControlStateDisabled;
    return pressed_ == (plus ? 1 : -1) ? UIControlStateHighlighted : UIControlStateNormal;
}

void UIStepper::drawRect(CGRect) {
    const CGRect b = bounds();
    const CGFloat half = b.size.width / 2;
    const CGRect left{b.origin, {half, b.size.height}},
        right{{b.origin.x + half, b.origin.y}, {half, b.size.height}};
    const NSUInteger ls = halfState(false), rs = halfState(true);
    // The image for the normal state decides between images and the drawn background. Once it is
    // there, each half uses the image for its own state, or this one if it has none.
    if (Ref<UIImage> bg = backgroundImageForState(UIControlStateNormal)) {
        (background_.forState(ls) ? background_.forState(ls) : bg)->drawInRect(left);
        (background_.forState(rs) ? background_.forState(rs) : bg)->drawInRect(right);
    } else {
        UIColor::colorWithRed_green_blue_alpha(0.93, 0.93, 0.94, 1)->setFill();
        UIBezierPath::bezierPathWithRoundedRect_cornerRadius(b, 8)->fill();
        // The pressed half darkens.
        if (pressed_) {
            // Goes by pressed_ and not by the half's state, so a half that the press has just
            // brought to its end still darkens.
            UIColor::colorWithWhite_alpha(0, 0.08)->setFill();
            UIBezierPath::bezierPathWithRoundedRect_cornerRadius(pressed_ > 0 ? right : left, 8)->fill();
        }
    }
    // Chosen by the states of both halves, then centred on the middle at its own width and
    // stretched to the full height.
    if (Ref<UIImage> divider = dividerImageForLeftSegmentState_rightSegmentState(ls, rs)) {
        const CGSize s = divider->size();
        divider->drawInRect({{b.origin.x + half - s.width / 2, b.origin.y}, {s.width, b.size.height}});
    } else {
        UIColor::colorWithWhite_alpha(0.75, 1)->setFill();
        UIBezierPath::bezierPathWithRect(
            CGRect{{b.origin.x + half - 0.5, b.origin.y + 6}, {1, b.size.height - 12}})
            ->fill();
    }
    // Draws one half's sign centred in its rectangle: the image for the state at its natural size,
    // or else a bar of 14 by 2 points, crossed by an upright one for plus.
    auto glyph = [&](CGRect r, bool plus, NSUInteger state) {
        Ref<UIImage> image = plus ? incrementImageForState(state) : decrementImageForState(state);
        const CGPoint c{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
        if (image) {
            const CGSize s = image->size();
            image->drawInRect({{c.x - s.width / 2, c.y - s.height / 2}, s});
            return;
        }
        UIColor::colorWithWhite_alpha(0, state == UIControlStateDisabled ? 0.25 : 1)->setFill();
        UIBezierPath::bezierPathWithRect(CGRect{{c.x - 7, c.y - 1}, {14, 2}})->fill();
        if (plus) UIBezierPath::bezierPathWithRect(CGRect{{c.x - 1, c.y - 7}, {2, 14}})->fill();
    };
    glyph(left, false, ls);
    glyph(right, true, rs);
}
