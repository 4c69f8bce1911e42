// Small registered classes the runtime tests exercise.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

class GadgetDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(GadgetDelegate)
  public:
    virtual void gadgetDidChange(NSObject *gadget) = 0;
};

class GadgetObserverProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(GadgetObserverProtocol)
  public:
    // Registration declares no methods for this protocol; what it asks for comes from
    // GadgetDelegate, adopted here.
    static void registerProtocol(pavo::objc::ProtocolBuilder &b) { b.adopts<GadgetDelegate>(); }
};

class Gadget : public NSObject {
    PAVO_OBJC_CLASS(Gadget, NSObject)
  public:
    Gadget() = default;
    static void registerClass(pavo::objc::ClassBuilder<Gadget> &b);

    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { title_ = title; }
    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL on) { enabled_ = on; }
    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame) { frame_ = frame; }
    // A constant with no field or setter behind it, so every instance answers 7.
    NSInteger identifier() const { return 7; }

    // Fills the object it is called on and returns a Ref to that same object. Callers go by the
    // result, because an init may also return null, as initFailing does.
    Ref<Gadget> initWithTitle_count(NSString *title, NSInteger count) {
        title_ = title;
        count_ = count;
        return Ref<Gadget>(this);
    }
    Ref<Gadget> initFailing() { return nullptr; }
    template <class T> T echo(T value) { return value; }
    // The whole sum belongs to the branch for a non-null a: "ab" and 3 leave "ab3" in last_, while
    // a null a leaves "nil" and drops b.
    void combine_with(NSString *a, NSInteger b) { last_ = a ? a->utf8() + std::to_string(b) : "nil"; }
    // Only the title is set; enabled_, frame_ and count_ keep their initial values.
    static Ref<Gadget> gadgetNamed(NSString *name) {
        Ref<Gadget> g = alloc();
        g->setTitle(name);
        return g;
    }

    Ref<NSString> title_;
    BOOL enabled_ = NO;
    CGRect frame_{};
    NSInteger count_ = 0;
    double ratio_ = 0;
    std::string last_;
};

class Widget : public Gadget, public GadgetDelegate {
    PAVO_OBJC_CLASS(Widget, Gadget)
  public:
    Widget() = default;
    static void registerClass(pavo::objc::ClassBuilder<Widget> &b);
    void gadgetDidChange(NSObject *) override { ++changes; }
    // Answers for a selector it has no method for, as a class may choose to.
    BOOL respondsToSelector(SEL selector) const override {
        // Other selectors fall through to Gadget, so the added answer takes nothing away from what
        // the superclass reports.
        return selector == SEL("virtualAnswer") || Gadget::respondsToSelector(selector);
    }
    int changes = 0;
};

// A class that registers nothing of its own.
class PlainThing : public NSObject {
    PAVO_OBJC_CLASS(PlainThing, NSObject)
  public:
    PlainThing() = default;
};
