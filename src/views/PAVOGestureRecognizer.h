// The script-facing gesture recognizers, one per platform recognizer (tap,
// pinch, rotation, swipe, pan, long press). Each is its own target and its
// own delegate: every action of the platform fires "Action" on its script
// instance, and the closures "ShouldBegin", "ShouldReceiveTouch" (with the
// touch) and "ShouldRecognizeSimultaneously" (with the other recognizer's
// script instance, or null) answer the delegate's questions when the script
// class has them. They are no views: the object factory attaches them to
// their view, and they take no frame.
//
// Keys: every platform key is set and read by key-value coding; setting a
// key the recognizer lacks is ignored, reading one raises the undefined-key
// error. The design tool's "AllowableMovement" finds the platform setter.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassRecord.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"

#include <mutex>

namespace pavo::views {

// The delegate answers and the action, shared by the six classes.
BOOL gestureShouldBegin(PAVORuntimeInstance *runtimeInstance, NSObject *sender);
BOOL gestureShouldReceiveTouch(PAVORuntimeInstance *runtimeInstance, NSObject *sender, UITouch *touch);
BOOL gestureShouldRecognizeSimultaneously(PAVORuntimeInstance *runtimeInstance, NSObject *sender,
                                          UIGestureRecognizer *other);
void gestureAction(PAVORuntimeInstance *runtimeInstance, NSObject *sender);

// What each of the six adds to its platform recognizer.
template <class Base>
class PAVOGestureRecognizerMixin : public Base,
                                   public UIGestureRecognizerDelegate,
                                   public PAVORuntimeInstanceProtocol,
                                   public PAVOIntrospection {
  public:
    // The platform recognizer without target, then itself as delegate and target.
    Ref<NSObject> init() override {
        if (!Base::initWithTarget_action(nullptr, SEL())) return nullptr;
        this->setDelegate(this);
        this->addTarget_action(this, SEL("_action:"));
        return Ref<NSObject>(this);
    }
    void action(NSObject *) { gestureAction(runtimeInstance().get(), this); }

    Ref<PAVORuntimeInstance> runtimeInstance() const override {
        std::lock_guard guard(runtimeLock_);
        return runtimeInstance_;
    }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override {
        std::lock_guard guard(runtimeLock_);
        runtimeInstance_ = runtimeInstance;
    }

    BOOL gestureRecognizerShouldBegin(UIGestureRecognizer *) override {
        return gestureShouldBegin(runtimeInstance().get(), this);
    }
    BOOL gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer *, UITouch *touch) override {
        return gestureShouldReceiveTouch(runtimeInstance().get(), this, touch);
    }
    BOOL gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(
        UIGestureRecognizer *, UIGestureRecognizer *other) override {
        return gestureShouldRecognizeSimultaneously(runtimeInstance().get(), this, other);
    }

    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

    // Registers what the six share, and shows them to scripts with `members`.
    template <class B> static void registerShared(B &b, std::initializer_list<const char *> members) {
        b.method("_action:", &PAVOGestureRecognizerMixin::action)
            .property("runtimeInstance", &PAVOGestureRecognizerMixin::runtimeInstance,
                      &PAVOGestureRecognizerMixin::setRuntimeInstance, "&")
            .template protocol<UIGestureRecognizerDelegate>()
            .template protocol<PAVORuntimeInstanceProtocol>()
            .template protocol<PAVOIntrospection>();
        std::vector<pavo::objc::ExposedMember> shown{"runtimeInstance"};
        shown.insert(shown.end(), members.begin(), members.end());
        b.exposed("", shown);
    }

  private:
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

} // namespace pavo::views

class PAVOTapGestureRecognizer : public pavo::views::PAVOGestureRecognizerMixin<UITapGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVOTapGestureRecognizer, UITapGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOTapGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
};

class PAVOPinchGestureRecognizer : public pavo::views::PAVOGestureRecognizerMixin<UIPinchGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVOPinchGestureRecognizer, UIPinchGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOPinchGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
};

class PAVORotationGestureRecognizer
    : public pavo::views::PAVOGestureRecognizerMixin<UIRotationGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVORotationGestureRecognizer, UIRotationGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVORotationGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
    double rotationDegrees() const;
    void setRotationDegrees(double degrees);
    double velocityDegrees() const;
};

class PAVOSwipeGestureRecognizer : public pavo::views::PAVOGestureRecognizerMixin<UISwipeGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVOSwipeGestureRecognizer, UISwipeGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOSwipeGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
};

class PAVOPanGestureRecognizer : public pavo::views::PAVOGestureRecognizerMixin<UIPanGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVOPanGestureRecognizer, UIPanGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOPanGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
    // In the view of the object: itself when it is a view, else its `view`
    // (a view controller's); the zero point, or nothing, without one.
    CGPoint pavoTranslationInView(NSObject *object) const;
    void setPavoTranslation_inView(CGPoint translation, NSObject *object);
    CGPoint pavoVelocityInView(NSObject *object) const;
};

class PAVOLongPressGestureRecognizer
    : public pavo::views::PAVOGestureRecognizerMixin<UILongPressGestureRecognizer> {
    PAVO_OBJC_CLASS(PAVOLongPressGestureRecognizer, UILongPressGestureRecognizer)
  public:
    static void registerClass(pavo::objc::ClassBuilder<PAVOLongPressGestureRecognizer> &b);
    static Ref<NSMutableDictionary> defaultProperties();
};
