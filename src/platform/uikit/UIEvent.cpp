/*
 * Publishes events to Objective-C and builds touch sets from the `touches_` vector that
 * `setTouches` fills. Each query makes a new set, so a set handed out earlier does not follow
 * later changes to the event.
 */
#include "platform/uikit/UIEvent.h"

#include "platform/foundation/NSMutableSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

PAVO_OBJC_REGISTER(UIEvent)

void UIEvent::registerClass(pavo::objc::ClassBuilder<UIEvent> &b) {
    b.readonlyProperty("type", &UIEvent::type)
        .readonlyProperty("subtype", &UIEvent::subtype)
        .readonlyProperty("timestamp", &UIEvent::timestamp)
        .readonlyProperty("allTouches", &UIEvent::allTouches)
        .method("touchesForView:", &UIEvent::touchesForView)
        .method("touchesForWindow:", &UIEvent::touchesForWindow);
}

Ref<NSSet> UIEvent::allTouches() const {
    Ref<NSMutableSet> set = NSMutableSet::set();
    for (auto &t : touches_)
        set->addObject(t.get());
    return set;
}

// A null view gives an empty set. Without that check, a touch that has no view would compare equal
// to null and be included.
Ref<NSSet> UIEvent::touchesForView(UIView *view) const {
    Ref<NSMutableSet> set = NSMutableSet::set();
    for (auto &t : touches_)
        if (view && t->view().get() == view) set->addObject(t.get());
    return set;
}

Ref<NSSet> UIEvent::touchesForWindow(UIWindow *window) const {
    Ref<NSMutableSet> set = NSMutableSet::set();
    for (auto &t : touches_)
        if (window && t->window().get() == window) set->addObject(t.get());
    return set;
}
