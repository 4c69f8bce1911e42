// The base of objects that take part in event handling: the application,
// windows, views and view controllers.
#pragma once

#include "platform/objc/NSObject.h"

class NSSet;
class UIEvent;

enum UIEventSubtype : NSInteger {
    UIEventSubtypeNone = 0,
    UIEventSubtypeMotionShake = 1,
};

class UIResponder : public NSObject {
    PAVO_OBJC_CLASS(UIResponder, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UIResponder> &b);

    // The next object of the responder chain; nil ends it.
    virtual Ref<UIResponder> nextResponder() const { return nullptr; }

    // Touches: `touches` holds UITouch objects. The defaults pass the call on
    // to the next responder.
    virtual void touchesBegan_withEvent(NSSet *touches, UIEvent *event);
    virtual void touchesMoved_withEvent(NSSet *touches, UIEvent *event);
    virtual void touchesEnded_withEvent(NSSet *touches, UIEvent *event);
    virtual void touchesCancelled_withEvent(NSSet *touches, UIEvent *event);

    // Motion (shake) events go to the first responder and up the chain.
    virtual void motionBegan_withEvent(UIEventSubtype motion, UIEvent *event);
    virtual void motionEnded_withEvent(UIEventSubtype motion, UIEvent *event);
    virtual void motionCancelled_withEvent(UIEventSubtype motion, UIEvent *event);

    // First responder: one per window at most (the key window's takes text).
    virtual BOOL canBecomeFirstResponder() { return NO; }
    virtual BOOL canResignFirstResponder() { return YES; }
    virtual BOOL becomeFirstResponder();
    virtual BOOL resignFirstResponder();
    virtual BOOL isFirstResponder() const;
};
