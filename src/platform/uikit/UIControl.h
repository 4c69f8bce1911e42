// Controls: views with a state (normal, highlighted, disabled, selected) that
// turn touches into control events and send each event's actions to their
// targets.
//
// A control tracks one touch from touch-down to lift-off: touch down (and
// touch down repeat for a second tap), drag inside, drag outside, drag enter
// and drag exit as the finger crosses the bounds, then touch up inside or
// outside, or touch cancel. The control stays highlighted while the finger
// is inside. A touch that went down while the control was disabled, or one
// in progress when it was disabled, is not followed. Subclasses send value
// changed, primary action and the editing events themselves.
//
// Targets are held weakly, as on the platform; a nil target sends the action
// to the first object of the responder chain, from the control up, that
// answers the selector. An action takes no argument, the sender, or the
// sender and the event. A target gone by the time of an event is skipped.
#pragma once

#include "platform/uikit/UIView.h"

#include <vector>

class UITouch;

enum UIControlState : NSUInteger {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1 << 0,
    UIControlStateDisabled = 1 << 1,
    UIControlStateSelected = 1 << 2,
};

enum UIControlEvents : NSUInteger {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchDownRepeat = 1 << 1,
    UIControlEventTouchDragInside = 1 << 2,
    UIControlEventTouchDragOutside = 1 << 3,
    UIControlEventTouchDragEnter = 1 << 4,
    UIControlEventTouchDragExit = 1 << 5,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventTouchUpOutside = 1 << 7,
    UIControlEventTouchCancel = 1 << 8,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventPrimaryActionTriggered = 1 << 13,
    UIControlEventEditingDidBegin = 1 << 16,
    UIControlEventEditingChanged = 1 << 17,
    UIControlEventEditingDidEnd = 1 << 18,
    UIControlEventEditingDidEndOnExit = 1 << 19,
    UIControlEventAllTouchEvents = 0x00000FFF,
    UIControlEventAllEditingEvents = 0x000F0000,
    UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlContentHorizontalAlignment : NSInteger {
    UIControlContentHorizontalAlignmentCenter = 0,
    UIControlContentHorizontalAlignmentLeft = 1,
    UIControlContentHorizontalAlignmentRight = 2,
    UIControlContentHorizontalAlignmentFill = 3,
};

enum UIControlContentVerticalAlignment : NSInteger {
    UIControlContentVerticalAlignmentCenter = 0,
    UIControlContentVerticalAlignmentTop = 1,
    UIControlContentVerticalAlignmentBottom = 2,
    UIControlContentVerticalAlignmentFill = 3,
};

class UIControl : public UIView {
    PAVO_OBJC_CLASS(UIControl, UIView)
  public:
    UIControl() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIControl> &b);

    // --- State
    BOOL isEnabled() const { return enabled_; }
    virtual void setEnabled(BOOL enabled);
    BOOL isSelected() const { return selected_; }
    virtual void setSelected(BOOL selected);
    BOOL isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(BOOL highlighted);
    // The flags as one UIControlState value.
    NSUInteger state() const;
    BOOL isTracking() const { return tracking_; }
    // Whether the tracked touch is inside the bounds now.
    BOOL isTouchInside() const { return touchInside_; }
    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontal_; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a);
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return vertical_; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment a);

    // --- Target-action
    // The same target, action and events twice is kept once; a null action is ignored.
    void addTarget_action_forControlEvents(NSObject *target, SEL action, NSUInteger events);
    // Removes the events from matching entries (a nil target matches every
    // target, a null action every action); entries left without events go.
    void removeTarget_action_forControlEvents(NSObject *target, SEL action, NSUInteger events);
    // The live targets (NSNull standing for the nil target), each once.
    Ref<NSSet> allTargets() const;
    NSUInteger allControlEvents() const;
    // Selector names of the target's actions for one event; nil when none.
    Ref<NSArray> actionsForTarget_forControlEvent(NSObject *target, NSUInteger event) const;
    // Sends the actions of every entry that has one of the events, in the
    // order the entries were added.
    void sendActionsForControlEvents(NSUInteger events);
    virtual void sendAction_to_forEvent(SEL action, NSObject *target, UIEvent *event);

    // --- Tracking (overridable steps of the touch methods)
    virtual BOOL beginTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event);
    virtual BOOL continueTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event);
    virtual void endTrackingWithTouch_withEvent(UITouch *touch, UIEvent *event);
    virtual void cancelTrackingWithEvent(UIEvent *event);

    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    // After any change of the state flags; the default redraws.
    virtual void stateDidChange() { setNeedsDisplay(); }
    // The events and event of the action being sent, for the duration of the send.
    UIEvent *currentEvent() const { return currentEvent_; }

  private:
    struct Entry {
        Weak<NSObject> target;
        bool nilTarget = false;
        SEL action;
        NSUInteger events = 0;
    };
    bool touchIsInside(UITouch *touch) const;
    NSObject *resolveTarget(SEL action) const;

    std::vector<Entry> entries_;
    BOOL enabled_ = YES;
    BOOL selected_ = NO;
    BOOL highlighted_ = NO;
    BOOL tracking_ = NO;
    BOOL touchTaken_ = NO; // a touch went down on the enabled control and has not ended
    BOOL touchInside_ = NO;
    UIControlContentHorizontalAlignment horizontal_ = UIControlContentHorizontalAlignmentCenter;
    UIControlContentVerticalAlignment vertical_ = UIControlContentVerticalAlignmentCenter;
    UIEvent *currentEvent_ = nullptr;
};
