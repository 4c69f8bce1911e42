/*
 * Turns touches into control event bits and calls the actions registered for them. A touch method
 * that follows its touch updates the flags and highlight, runs the matching tracking hook, then
 * ends in sendActionsForControlEvents, which walks a copy of the entries and hands each match to
 * sendAction_to_forEvent. touchTaken_ ties these methods together: touchesBegan sets it, and
 * moves, ends and cancels without it send nothing. currentEvent_ holds the event just while a
 * touch method runs.
 */
#include "platform/uikit/UIControl.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UIControl)

void UIControl::registerClass(pavo::objc::ClassBuilder<UIControl> &b) {
    // The G attribute names the getter, so "enabled" is read through isEnabled.
    b.property("enabled", &UIControl::isEnabled, &UIControl::setEnabled, "GisEnabled")
        .property("selected", &UIControl::isSelected, &UIControl::setSelected, "GisSelected")
        .property("highlighted", &UIControl::isHighlighted, &UIControl::setHighlighted, "GisHighlighted")
        .readonlyProperty("state", &UIControl::state)
        .readonlyProperty("tracking", &UIControl::isTracking, "GisTracking")
        .readonlyProperty("touchInside", &UIControl::isTouchInside, "GisTouchInside")
        .property("contentHorizontalAlignment", &UIControl::contentHorizontalAlignment,
                  &UIControl::setContentHorizontalAlignment)
        .property("contentVerticalAlignment", &UIControl::contentVerticalAlignment,
                  &UIControl::setContentVerticalAlignment)
        .method("addTarget:action:forControlEvents:", &UIControl::addTarget_action_forControlEvents)
        .method("removeTarget:action:forControlEvents:", &UIControl::removeTarget_action_forControlEvents)
        .method("allTargets", &UIControl::allTargets)
        .method("allControlEvents", &UIControl::allControlEvents)
        .method("actionsForTarget:forControlEvent:", &UIControl::actionsForTarget_forControlEvent)
        .method("sendActionsForControlEvents:", &UIControl::sendActionsForControlEvents)
        .method("sendAction:to:forEvent:", &UIControl::sendAction_to_forEvent)
        .exposed("", {"enabled", "selected", "highlighted", "state", "tracking", "touchInside",
                      "contentHorizontalAlignment", "contentVerticalAlignment"});
}

// --- State

NSUInteger UIControl::state() const {
    // Normal is zero, the absence of the other flags. A disabled and selected control gives 2 | 4
    // = 6.
    NSUInteger s = UIControlStateNormal;
    if (highlighted_) s |= UIControlStateHighlighted;
    if (!enabled_) s |= UIControlStateDisabled;
    if (selected_) s |= UIControlStateSelected;
    return s;
}

void UIControl::setEnabled(BOOL enabled) {
    if (enabled == enabled_) return;
    changeValue("enabled", enabled_, enabled);
    if (!enabled) {
        // Stored directly rather than through setHighlighted, so that stateDidChange runs once,
        // after both flags have changed.
        if (highlighted_) changeValue("highlighted", highlighted_, NO);
        // The touch in progress is dropped; enabling again does not take it back.
        tracking_ = NO;
        // From here on the rest of this touch is ignored, its cancel included, so disabling sends
        // no touch cancel event.
        touchTaken_ = NO;
        touchInside_ = NO;
    }
    stateDidChange();
}

void UIControl::setSelected(BOOL selected) {
    if (selected == selected_) return;
    changeValue("selected", selected_, selected);
    stateDidChange();
}

void UIControl::setHighlighted(BOOL highlighted) {
    // Every followed move calls this; the check limits redraws to the moments the finger crosses
    // the bounds.
    if (highlighted == highlighted_) return;
    changeValue("highlighted", highlighted_, highlighted);
    stateDidChange();
}

void UIControl::setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) {
    changeValue("contentHorizontalAlignment", horizontal_, a);
    setNeedsDisplay();
}

void UIControl::setContentVerticalAlignment(UIControlContentVerticalAlignment a) {
    changeValue("contentVerticalAlignment", vertical_, a);
    setNeedsDisplay();
}

// --- Target-action

void UIControl::addTarget_action_forControlEvents(NSObject *target, SEL action, NSUInteger events) {
    if (!action || events == 0) return;
    for (Entry &e : entries_) {
        // A dead weak target locks to null just as a nil target does, so nilTarget tells the two
        // apart. Adding touch down (1) and later touch up inside (64) for one pair leaves a single
        // entry with 65, in its first place in the sending order.
        if (e.action == action && e.nilTarget == !target && (!target || e.target.lock().get() == target)) {
            e.events |= events;
            return;
        }
    }
    entries_.push_back({Weak<NSObject>(target), !target, action, events});
}

void UIControl::removeTarget_action_forControlEvents(NSObject *target, SEL action, NSUInteger events) {
    for (Entry &e : entries_) {
        // An entry whose target has died matches no given target; a nil target clears it along
        // with the rest.
        bool targetMatches = !target || (!e.nilTarget && e.target.lock().get() == target);
        // Only the given bits go: 65 without 64 leaves 1, and the entry stays. Erasing waits until
        // the loop is over, since it would move the entries being walked.
        if (targetMatches && (!action || e.action == action)) e.events &= ~events;
    }
    std::erase_if(entries_, [](const Entry &e) { return e.events == 0; });
}

Ref<NSSet> UIControl::allTargets() const {
    Ref<NSMutableArray> found = NSMutableArray::array();
    for (const Entry &e : entries_) {
        Ref<NSObject> t = e.nilTarget ? Ref<NSObject>(NSNull::null()) : e.target.lock();
        if (t && !found->containsObject(t)) found->addObject(t);
    }
    return NSSet::setWithArray(found);
}

NSUInteger UIControl::allControlEvents() const {
    NSUInteger all = 0;
    for (const Entry &e : entries_)
        all |= e.events;
    return all;
}

Ref<NSArray> UIControl::actionsForTarget_forControlEvent(NSObject *target, NSUInteger event) const {
    Ref<NSMutableArray> names = NSMutableArray::array();
    for (const Entry &e : entries_) {
        // A null target here means the nil-target entries alone, unlike in removal, where it
        // matches every entry.
        bool same = target ? (!e.nilTarget && e.target.lock().get() == target) : e.nilTarget;
        if (same && (e.events & event)) names->addObject(NSString::fromUTF8(e.action.name()));
    }
    return names->count() ? Ref<NSArray>(names) : nullptr;
}

NSObject *UIControl::resolveTarget(SEL action) const {
    for (Ref<UIResponder> r = Ref<UIResponder>(const_cast<UIControl *>(this)); r; r = r->nextResponder())
        if (r->respondsToSelector(action)) return r.get();
    return nullptr;
}

void UIControl::sendActionsForControlEvents(NSUInteger events) {
    // An action may drop the last reference to the control; this one keeps it alive until the loop
    // ends.
    Ref<UIControl> keep(this);
    // A snapshot: an action may add or remove targets.
    std::vector<Entry> entries = entries_;
    for (const Entry &e : entries) {
        // One entry is sent once even if several of its bits match.
        if (!(e.events & events)) continue;
        Ref<NSObject> target = e.target.lock();
        // Passed on as null, a dead target would be taken for a nil one and its action sent up the
        // responder chain.
        if (!e.nilTarget && !target) continue;
        sendAction_to_forEvent(e.action, target, currentEvent_);
    }
}

void UIControl::sendAction_to_forEvent(SEL action, NSObject *target, UIEvent *event) {
    // Holds the receiver for the length of the call, whether it was given or found on the chain.
    Ref<NSObject> to(target ? target : resolveTarget(action));
    if (!to) return;
    Ref<NSMethodSignature> signature = to->methodSignatureForSelector(action);
    if (!signature) return;
    // The count includes the receiver and the selector, so 2 means no argument, 3 the sender, and
    // 4 the sender and the event.
    switch (signature->numberOfArguments()) {
    case 2: pavo::objc::send(to, action); break;
    case 3: pavo::objc::send(to, action, static_cast<NSObject *>(this)); break;
    case 4: pavo::objc::send(to, action, static_cast<NSObject *>(this), event); break;
    default:
        throw NSException(
            NSInvalidArgumentException,
            "-[UIControl sendAction:to:forEvent:]: an action takes at most the sender and the event");
    }
}

// --- Tracking

BOOL UIControl::beginTrackingWithTouch_withEvent(UITouch *, UIEvent *) {
    // NO keeps the continue, end and cancel hooks from running, but the control events still go
    // out, as they depend on touchTaken_.
    return YES;
}

BOOL UIControl::continueTrackingWithTouch_withEvent(UITouch *, UIEvent *) {
    return YES;
}

// Runs before the touch up event is sent, with isTouchInside already telling where the touch
// ended.
void UIControl::endTrackingWithTouch_withEvent(UITouch *, UIEvent *) {}

void UIControl::cancelTrackingWithEvent(UIEvent *) {}

bool UIControl::touchIsInside(UITouch *touch) const {
    CGPoint p = touch->locationInView(const_cast<UIControl *>(this));
    return const_cast<UIControl *>(this)->pointInside_withEvent(p, nullptr);
}

namespace {
// The event for the length of a send, so actions that take it receive it.
struct EventScope {
    UIEvent *&slot;
    UIEvent *saved;
    // Keeps the previous event, so a nested touch call gives the outer one its event back. The
    // destructor restores it when an action throws, too.
    EventScope(UIEvent *&s, UIEvent *event) : slot(s), saved(s) { slot = event; }
    ~EventScope() { slot = saved; }
};
} // namespace

void UIControl::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    if (!touch || !enabled_) return;
    Ref<UIControl> keep(this);
    // Declared after keep and so destroyed before it: the field is written back while the control
    // is still alive.
    EventScope scope(currentEvent_, event);
    touchTaken_ = YES;
    touchInside_ = YES;
    tracking_ = beginTrackingWithTouch_withEvent(touch, event);
    setHighlighted(YES);
    NSUInteger events = UIControlEventTouchDown;
    // A second tap sends 1 | 2 = 3 in one pass, touch down and repeat together.
    if (touch->tapCount() > 1) events |= UIControlEventTouchDownRepeat;
    sendActionsForControlEvents(events);
}

void UIControl::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    if (!touch || !enabled_ || !touchTaken_) return;
    Ref<UIControl> keep(this);
    EventScope scope(currentEvent_, event);
    // The old flag is read before it is overwritten, because the pair picks the event: outside
    // then inside is drag enter, inside twice is drag inside.
    const bool was = touchInside_, inside = touchIsInside(touch);
    touchInside_ = inside;
    if (tracking_) tracking_ = continueTrackingWithTouch_withEvent(touch, event);
    setHighlighted(inside);
    NSUInteger events;
    if (inside)
        events = was ? UIControlEventTouchDragInside : UIControlEventTouchDragEnter;
    else
        events = was ? UIControlEventTouchDragExit : UIControlEventTouchDragOutside;
    sendActionsForControlEvents(events);
}

void UIControl::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    if (!touch || !enabled_ || !touchTaken_) {
        // Subclasses read where the touch ended; one not followed ended nowhere.
        touchInside_ = NO;
        return;
    }
    Ref<UIControl> keep(this);
    EventScope scope(currentEvent_, event);
    const bool inside = touchIsInside(touch);
    touchInside_ = inside;
    if (tracking_) endTrackingWithTouch_withEvent(touch, event);
    // Cleared before the send, so an action sees a control no longer tracking, while touchInside_
    // keeps the final position.
    tracking_ = NO;
    touchTaken_ = NO;
    setHighlighted(NO);
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled_withEvent(NSSet *, UIEvent *event) {
    // No check of enabled_ is needed, since disabling has already cleared touchTaken_.
    if (!touchTaken_) return;
    Ref<UIControl> keep(this);
    EventScope scope(currentEvent_, event);
    if (tracking_) cancelTrackingWithEvent(event);
    tracking_ = NO;
    touchTaken_ = NO;
    touchInside_ = NO;
    setHighlighted(NO);
    sendActionsForControlEvents(UIControlEventTouchCancel);
}
