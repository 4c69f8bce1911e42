/*
 * Passes events up the responder chain and leaves first-responder changes to shared functions.
 * Each touch or motion default calls the same method on nextResponder(), so an event climbs until
 * an override keeps it or the chain ends, where it is dropped. No first-responder state is stored
 * in the object itself.
 */
#include "platform/uikit/UIResponder.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"

PAVO_OBJC_REGISTER(UIResponder)

void UIResponder::registerClass(pavo::objc::ClassBuilder<UIResponder> &b) {
    b.method("nextResponder", &UIResponder::nextResponder)
        .method("canBecomeFirstResponder", &UIResponder::canBecomeFirstResponder)
        .method("becomeFirstResponder", &UIResponder::becomeFirstResponder)
        .method("resignFirstResponder", &UIResponder::resignFirstResponder)
        .method("isFirstResponder", &UIResponder::isFirstResponder);
}

void UIResponder::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    // The Ref in next keeps that responder alive while it handles the event, even if the handler
    // takes it out of the chain.
    if (auto next = nextResponder()) next->touchesBegan_withEvent(touches, event);
}
void UIResponder::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (auto next = nextResponder()) next->touchesMoved_withEvent(touches, event);
}
void UIResponder::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (auto next = nextResponder()) next->touchesEnded_withEvent(touches, event);
}
void UIResponder::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (auto next = nextResponder()) next->touchesCancelled_withEvent(touches, event);
}
void UIResponder::motionBegan_withEvent(UIEventSubtype motion, UIEvent *event) {
    if (auto next = nextResponder()) next->motionBegan_withEvent(motion, event);
}
void UIResponder::motionEnded_withEvent(UIEventSubtype motion, UIEvent *event) {
    if (auto next = nextResponder()) next->motionEnded_withEvent(motion, event);
}
void UIResponder::motionCancelled_withEvent(UIEventSubtype motion, UIEvent *event) {
    if (auto next = nextResponder()) next->motionCancelled_withEvent(motion, event);
}

BOOL UIResponder::becomeFirstResponder() {
    // The answer is whatever makeFirstResponder reports; canBecomeFirstResponder is not asked at
    // this level.
    return pavo::uikit::makeFirstResponder(this) ? YES : NO;
}
BOOL UIResponder::resignFirstResponder() {
    return pavo::uikit::resignFirstResponder(this) ? YES : NO;
}
BOOL UIResponder::isFirstResponder() const {
    // Compares identity with the current first responder, so there is no flag here that could go
    // stale when another object takes over.
    return pavo::uikit::currentFirstResponder() == this ? YES : NO;
}
