/*
 * Holds a row of segments beside one selected index, draws the row, and turns a lifted touch into
 * a selection. Inserting and removing shift the index so that it stays on the same segment.
 * segmentRects divides the bounds, and both the touch handling and the drawing take their places
 * from it, so a touch picks the segment seen under it. setSelectedSegmentIndex serves code and
 * touches alike; the value changed action comes from the touch path alone. Drawing reads the
 * stored state afresh, so a change to it has to ask for a redraw.
 */
#include "platform/uikit/UISegmentedControl.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UISegmentedControl)

void UISegmentedControl::registerClass(pavo::objc::ClassBuilder<UISegmentedControl> &b) {
    using S = UISegmentedControl;
    // The selection setter is virtual, so binding it by member pointer still reaches a subclass's
    // override.
    b.readonlyProperty("numberOfSegments", &S::numberOfSegments)
        .method("insertSegmentWithTitle:atIndex:animated:", &S::insertSegmentWithTitle_atIndex_animated)
        .method("insertSegmentWithImage:atIndex:animated:", &S::insertSegmentWithImage_atIndex_animated)
        .method("removeSegmentAtIndex:animated:", &S::removeSegmentAtIndex_animated)
        .method("removeAllSegments", &S::removeAllSegments)
        .method("setTitle:forSegmentAtIndex:", &S::setTitle_forSegmentAtIndex)
        .method("titleForSegmentAtIndex:", &S::titleForSegmentAtIndex)
        .method("setImage:forSegmentAtIndex:", &S::setImage_forSegmentAtIndex)
        .method("imageForSegmentAtIndex:", &S::imageForSegmentAtIndex)
        .method("setWidth:forSegmentAtIndex:", &S::setWidth_forSegmentAtIndex)
        .method("widthForSegmentAtIndex:", &S::widthForSegmentAtIndex)
        .method("setEnabled:forSegmentAtIndex:", &S::setEnabled_forSegmentAtIndex)
        .method("isEnabledForSegmentAtIndex:", &S::isEnabledForSegmentAtIndex)
        .property("selectedSegmentIndex", &S::selectedSegmentIndex, &S::setSelectedSegmentIndex)
        .property("momentary", &S::isMomentary, &S::setMomentary, "GisMomentary")
        .method("setBackgroundImage:forState:barMetrics:", &S::setBackgroundImage_forState_barMetrics)
        .method("backgroundImageForState:barMetrics:", &S::backgroundImageForState_barMetrics)
        .exposed("", {"numberOfSegments", "insertSegmentWithTitle:atIndex:animated:",
                      "removeSegmentAtIndex:animated:", "removeAllSegments", "setTitle:forSegmentAtIndex:",
                      "titleForSegmentAtIndex:", "setWidth:forSegmentAtIndex:", "widthForSegmentAtIndex:",
                      "setEnabled:forSegmentAtIndex:", "isEnabledForSegmentAtIndex:", "selectedSegmentIndex",
                      "momentary", "insertSegmentWithImage:atIndex:animated:", "setImage:forSegmentAtIndex:",
                      "imageForSegmentAtIndex:", "setBackgroundImage:forState:barMetrics:",
                      "backgroundImageForState:barMetrics:"});
}

// Shared by the title and image inserts, which differ just in the segment they build.
void UISegmentedControl::insert(Segment segment, NSUInteger index) {
    // Clamping keeps the iterator below within the vector: index 9 in a row of three becomes 3,
    // the end.
    index = std::min(index, numberOfSegments());
    segments_.insert(segments_.begin() + std::ptrdiff_t(index), std::move(segment));
    // A segment put at or before the selected one pushes it right: with 1 selected, an insert at 1
    // makes it 2, while an insert at 2 leaves it at 1. The sign test comes first because the cast
    // would turn -1 into a huge index.
    if (selected_ >= 0 && NSUInteger(selected_) >= index) ++selected_;
    setNeedsDisplay();
}

// A nil title is stored as an empty string, so the segment reads back a title rather than nil. The
// animated flag is ignored here and in the other segment edits; the change shows at the next
// redraw.
void UISegmentedControl::insertSegmentWithTitle_atIndex_animated(NSString *title, NSUInteger index, BOOL) {
    insert(Segment{title ? Ref<NSString>(title) : NSString::stringWithUTF8String(""), nullptr}, index);
}

void UISegmentedControl::insertSegmentWithImage_atIndex_animated(UIImage *image, NSUInteger index, BOOL) {
    insert(Segment{nullptr, Ref<UIImage>(image)}, index);
}

void UISegmentedControl::removeSegmentAtIndex_animated(NSUInteger index, BOOL) {
    if (index >= numberOfSegments()) return;
    segments_.erase(segments_.begin() + std::ptrdiff_t(index));
    // Removing a segment before the selected one slides it left: with 2 selected, removing 0 gives
    // 1. Removing one after it changes nothing.
    if (selected_ == NSInteger(index))
        selected_ = UISegmentedControlNoSegment;
    else if (selected_ > NSInteger(index))
        --selected_;
    setNeedsDisplay();
}

void UISegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = UISegmentedControlNoSegment;
    setNeedsDisplay();
}

// A segment shows either a title or an image, so setting one drops the other. A nil title
// therefore leaves the segment blank, with no content width.
void UISegmentedControl::setTitle_forSegmentAtIndex(NSString *title, NSUInteger index) {
    if (index >= numberOfSegments()) return;
    segments_[index].title = title;
    segments_[index].image = nullptr;
    setNeedsDisplay();
}

Ref<NSString> UISegmentedControl::titleForSegmentAtIndex(NSUInteger index) const {
    return index < numberOfSegments() ? segments_[index].title : nullptr;
}

void UISegmentedControl::setImage_forSegmentAtIndex(UIImage *image, NSUInteger index) {
    if (index >= numberOfSegments()) return;
    segments_[index].image = image;
    segments_[index].title = nullptr;
    setNeedsDisplay();
}

Ref<UIImage> UISegmentedControl::imageForSegmentAtIndex(NSUInteger index) const {
    return index < numberOfSegments() ? segments_[index].image : nullptr;
}

void UISegmentedControl::setWidth_forSegmentAtIndex(CGFloat width, NSUInteger index) {
    if (index >= numberOfSegments()) return;
    // A negative, zero, infinite or NaN width is stored as 0, the mark for automatic sizing, so
    // the sums in sizeThatFits and segmentRects stay free of such values.
    segments_[index].width = std::isfinite(width) && width > 0 ? width : 0;
    setNeedsDisplay();
}

CGFloat UISegmentedControl::widthForSegmentAtIndex(NSUInteger index) const {
    return index < numberOfSegments() ? segments_[index].width : 0;
}

void UISegmentedControl::setEnabled_forSegmentAtIndex(BOOL enabled, NSUInteger index) {
    if (index >= numberOfSegments()) return;
    segments_[index].enabled = enabled;
    setNeedsDisplay();
}

BOOL UISegmentedControl::isEnabledForSegmentAtIndex(NSUInteger index) const {
    return index < numberOfSegments() ? segments_[index].enabled : NO;
}

void UISegmentedControl::setSelectedSegmentIndex(NSInteger index) {
    // The sign is tested before the cast to unsigned. Out of range indexes become the no-segment
    // value here, before the change is announced, so observers and readers get the same number.
    if (index < 0 || NSUInteger(index) >= numberOfSegments()) index = UISegmentedControlNoSegment;
    changeValue("selectedSegmentIndex", selected_, index);
    setNeedsDisplay();
}

void UISegmentedControl::setBackgroundImage_forState_barMetrics(UIImage *image, NSUInteger state,
                                                                NSInteger metrics) {
    // A nil image erases the entry, so the map holds no null images and a lookup of that pair
    // answers nil again.
    if (image)
        backgrounds_[{state, metrics}] = Ref<UIImage>(image);
    else
        backgrounds_.erase({state, metrics});
    setNeedsDisplay();
}

Ref<UIImage> UISegmentedControl::backgroundImageForState_barMetrics(NSUInteger state,
                                                                    NSInteger metrics) const {
    // The match is exact on both state and metrics, with no fall back to the normal state. Drawing
    // asks for the normal and selected states at metrics 0.
    auto it = backgrounds_.find({state, metrics});
    return it != backgrounds_.end() ? it->second : nullptr;
}

// An image wins over a title, as in drawRect. Text is rounded up to whole points so that a
// fractional width isn't cut short.
CGFloat UISegmentedControl::contentWidth(const Segment &s) const {
    if (s.image) return s.image->size().width;
    if (!s.title) return 0;
    Ref<UIFont> font = UIFont::systemFontOfSize(kFontSize);
    return std::ceil(NSString_UIKit::sizeWithFont(s.title.get(), font.get()).width);
}

CGSize UISegmentedControl::sizeThatFits(CGSize) {
    // Segments sized by content all take the widest one's width, as on the platform.
    CGFloat widest = 0, fixed = 0;
    size_t automatic = 0;
    // With one segment fixed at 50 and two automatic ones whose contents are 30 and 41 wide, the
    // widest is 41 + 24 = 65 and the total is 50 + 2 * 65 = 180.
    for (const Segment &s : segments_) {
        if (s.width > 0)
            fixed += s.width;
        else {
            ++automatic;
            widest = std::max(widest, contentWidth(s) + 2 * kPadding);
        }
    }
    return {fixed + widest * CGFloat(automatic), kHeight};
}

std::vector<CGRect> UISegmentedControl::segmentRects() const {
    const CGRect b = bounds();
    CGFloat fixed = 0;
    size_t automatic = 0;
    for (const Segment &s : segments_)
        s.width > 0 ? void(fixed += s.width) : void(++automatic);
    // Automatic segments split the remainder evenly, whatever their content: bounds 200 wide with
    // widths 50, 0 and 0 give a share of 75 and starts at 0, 50 and 125. If the fixed widths
    // overrun the bounds the share is 0. The test on the count avoids dividing by zero.
    const CGFloat share = automatic ? std::max(CGFloat(0), b.size.width - fixed) / CGFloat(automatic) : 0;
    std::vector<CGRect> rects;
    CGFloat x = b.origin.x;
    for (const Segment &s : segments_) {
        const CGFloat w = s.width > 0 ? s.width : share;
        rects.push_back({{x, b.origin.y}, {w, b.size.height}});
        x += w;
    }
    return rects;
}

void UISegmentedControl::tintColorDidChange() {
    UIControl::tintColorDidChange();
    setNeedsDisplay();
}

void UISegmentedControl::endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event) {
    UIControl::endTrackingWithTouch_withEvent(touch, event);
    if (!isTouchInside()) return;
    const CGPoint p = touch->locationInView(this);
    const std::vector<CGRect> rects = segmentRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        // The right edge is excluded, so a touch on a shared border belongs to the segment on its
        // right. Height isn't tested here, as isTouchInside has already answered for the control.
        if (p.x < rects[i].origin.x || p.x >= rects[i].origin.x + rects[i].size.width) continue;
        if (!segments_[i].enabled) return;
        // Lifting on the segment already selected is no change and sends nothing; a momentary
        // control sends for repeated presses.
        if (!momentary_ && selected_ == NSInteger(i)) return;
        // An action handler may drop the last outside reference to the control, and the momentary
        // reset below still uses it.
        Ref<UISegmentedControl> keep(this);
        setSelectedSegmentIndex(NSInteger(i));
        sendActionsForControlEvents(UIControlEventValueChanged);
        // The reset comes after the action, so that handlers can read which segment was pressed.
        if (momentary_) setSelectedSegmentIndex(UISegmentedControlNoSegment);
        return;
    }
}

void UISegmentedControl::drawRect(CGRect) {
    const CGRect b = bounds();
    Ref<UIColor> tint = tintColor();
    if (!isEnabled()) tint = tint->colorWithAlphaComponent(0.4);
    // The half point inset keeps the one point stroke, centred on its path, inside the bounds.
    const CGRect frame{{b.origin.x + 0.5, b.origin.y + 0.5}, {b.size.width - 1, b.size.height - 1}};
    Ref<UIBezierPath> outline = UIBezierPath::bezierPathWithRoundedRect_cornerRadius(frame, 4);
    if (Ref<UIImage> bg = backgroundImageForState_barMetrics(UIControlStateNormal, 0)) bg->drawInRect(b);
    const std::vector<CGRect> rects = segmentRects();
    Ref<UIFont> font = UIFont::systemFontOfSize(kFontSize);
    for (size_t i = 0; i < rects.size(); ++i) {
        const bool chosen = selected_ == NSInteger(i);
        const CGRect r = rects[i];
        if (chosen) {
            if (Ref<UIImage> bg = backgroundImageForState_barMetrics(UIControlStateSelected, 0))
                bg->drawInRect(r);
            else {
                // The fill keeps to the outline's rounding at the ends.
                auto ctx = UIGraphicsGetCurrentContext();
                CGContextSaveGState(ctx);
                outline->addClip();
                tint->setFill();
                UIBezierPath::bezierPathWithRect(r)->fill();
                CGContextRestoreGState(ctx);
            }
        }
        // Each divider straddles the border before its segment. It is drawn after the fills of
        // both neighbours, so neither covers it.
        if (i > 0) {
            tint->setFill();
            UIBezierPath::bezierPathWithRect(CGRect{{r.origin.x - 0.5, b.origin.y}, {1, b.size.height}})
                ->fill();
        }
        const Segment &s = segments_[i];
        Ref<UIColor> ink = chosen ? UIColor::whiteColor() : tint;
        if (!s.enabled) ink = ink->colorWithAlphaComponent(0.3);
        if (s.image) {
            // Content is drawn at its own size, centred: a title 30 wide in a segment 80 wide
            // starts 25 in. Wider content overhangs both sides equally.
            const CGSize z = s.image->size();
            s.image->drawInRect(
                {{r.origin.x + (r.size.width - z.width) / 2, r.origin.y + (r.size.height - z.height) / 2},
                 z});
        } else if (s.title) {
            Ref<NSMutableDictionary> attrs = NSMutableDictionary::dictionary();
            attrs->setObject_forKey(font.get(), NSFontAttributeName);
            attrs->setObject_forKey(ink.get(), NSForegroundColorAttributeName);
            const CGSize z = NSString_UIKit::sizeWithAttributes(s.title.get(), attrs.get());
            NSString_UIKit::drawAtPoint_withAttributes(
                s.title.get(),
                {r.origin.x + (r.size.width - z.width) / 2, r.origin.y + (r.size.height - z.height) / 2},
                attrs.get());
        }
    }
    // The outline is stroked last, over the fills and the divider ends.
    tint->setStroke();
    outline->setLineWidth(1);
    outline->stroke();
}
