// Registered classes shared by the key-value coding and observing tests.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

// Covers the kinds of storage that coding must box and unbox: objects, an integer, a double, a
// BOOL and a struct. The setters store without announcing anything, except setNickname, so an
// observer hears of a direct C++ call to the others only if something else announces it.
class KVCPerson : public NSObject {
    PAVO_OBJC_CLASS(KVCPerson, NSObject)
  public:
    KVCPerson() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVCPerson> &b);

    Ref<NSString> name() const { return name_; }
    void setName(NSString *name) { name_ = name; }
    NSInteger age() const { return age_; }
    void setAge(NSInteger age) { age_ = age; }
    double height() const { return height_; }
    void setHeight(double h) { height_ = h; }
    BOOL isMarried() const { return married_; }
    void setMarried(BOOL m) { married_ = m; }
    CGRect frame() const { return frame_; }
    void setFrame(CGRect f) { frame_ = f; }
    Ref<KVCPerson> partner() const { return partner_; }
    void setPartner(KVCPerson *p) { partner_ = p; }
    // A setter that announces its own change, as a hand-written one may.
    void setNickname(NSString *n) { changeValue("nickname", nickname_, Ref<NSString>(n)); }
    Ref<NSString> nickname() const { return nickname_; }

    Ref<NSString> name_;
    // The fields are public so that a test can prepare or inspect state without passing through a
    // setter. Writing p->age_ = 5 notifies nobody.
    NSInteger age_ = 0;
    double height_ = 0;
    BOOL married_ = NO;
    CGRect frame_{};
    Ref<KVCPerson> partner_;
    Ref<NSString> nickname_;
    int score_ = 0; // reachable only as an instance variable
    int setCalls = 0;
};

// Members named so that each step of the search order has a rival further down.
class KVCSearch : public NSObject {
    PAVO_OBJC_CLASS(KVCSearch, NSObject)
  public:
    KVCSearch() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVCSearch> &b);

    // Each accessor returns the name it is registered under, so the value a lookup yields tells
    // which candidate was chosen.
    Ref<NSString> getAlpha() const { return "getAlpha"_ns; }
    Ref<NSString> alpha() const { return "alpha"_ns; }
    Ref<NSString> isBeta() const { return "isBeta"_ns; }
    Ref<NSString> underscoreBeta() const { return "_beta"_ns; }
    Ref<NSString> underscoreGamma() const { return "_gamma"_ns; }
    // The setters log their own selector and the value, for example "setAlpha:a". They dereference
    // v, so nil must not be passed.
    void setAlpha(NSString *v) { log.push_back("setAlpha:" + v->utf8()); }
    void underscoreSetAlpha(NSString *v) { log.push_back("_setAlpha:" + v->utf8()); }
    void underscoreSetOmega(NSString *v) { log.push_back("_setOmega:" + v->utf8()); }

    // Each variable starts with its registered name as its value. A read thus identifies the
    // variable found, and after a write the untouched rival still holds its own name.
    Ref<NSString> ivarUnderscoreDelta = "_delta"_ns, ivarDelta = "delta"_ns;
    Ref<NSString> ivarUnderscoreIsEpsilon = "_isEpsilon"_ns, ivarEpsilon = "epsilon"_ns;
    Ref<NSString> ivarIsZeta = "isZeta"_ns;
    std::vector<std::string> log;
};

// Refuses direct access to its instance variables.
class KVCSealed : public NSObject {
    PAVO_OBJC_CLASS(KVCSealed, NSObject)
  public:
    KVCSealed() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVCSealed> &b);
    // Static rather than virtual: it takes effect through its registration as a class method, not
    // through C++ overriding.
    static BOOL accessInstanceVariablesDirectly() { return NO; }
    int hidden_ = 5;
};

// Overrides the undefined-key hooks.
class KVCForgiving : public NSObject {
    PAVO_OBJC_CLASS(KVCForgiving, NSObject)
  public:
    KVCForgiving() = default;
    // Records the key and answers a fixed value instead of raising, so a test can see both that
    // the hook ran and that its result reached the caller.
    Ref<NSObject> valueForUndefinedKey(NSString *key) override {
        asked.push_back(key->utf8());
        return "fallback"_ns;
    }
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override {
        // The value is wrapped in a Ref so the record holds a reference of its own rather than the
        // caller's raw pointer.
        stored.emplace_back(key->utf8(), Ref<NSObject>(value));
    }
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, Ref<NSObject>>> stored;
};
