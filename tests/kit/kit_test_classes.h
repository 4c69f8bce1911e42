// Small registered classes the kit tests observe, bind and rate-limit.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <atomic>
#include <mutex>
#include <vector>

class KitObservable : public NSObject {
    PAVO_OBJC_CLASS(KitObservable, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitObservable> &b) {
        b.ivarProperty("count", &KitObservable::count_)
            .ivarProperty("title", &KitObservable::title_, "C")
            .ivarProperty("any", &KitObservable::any_)
            .property("ticks", &KitObservable::ticks, &KitObservable::setTicks);
    }
    // Goes through setValue_forKey instead of assigning count_, so that observers and bindings of
    // "count" see the change. Tests read count_ directly to check what was stored.
    void setCount(NSInteger v) { setValue_forKey(NSNumber::numberWithLong(v), "count"_ns); }
    void setTitle(const char *t) { setValue_forKey(t ? NSString::fromUTF8(t).get() : nullptr, "title"_ns); }
    // Shared between threads by the threading tests, so its storage is atomic.
    NSInteger ticks() const { return ticks_.load(); }
    // Stores the value and nothing more; tick() is the way in that goes through the "ticks" key.
    void setTicks(NSInteger v) { ticks_.store(v); }
    void tick(NSInteger v) { setValue_forKey(NSNumber::numberWithLong(v), "ticks"_ns); }
    std::atomic<NSInteger> ticks_{0};
    NSInteger count_ = 0;
    Ref<NSString> title_;
    Ref<NSObject> any_;
};

class KitRateTarget : public NSObject {
    PAVO_OBJC_CLASS(KitRateTarget, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitRateTarget> &b) {
        b.method("hit:", &KitRateTarget::hit);
    }
    // Records the time in seconds and the argument's description, or "nil" for a null argument.
    // Calls may overlap, so the lock covers the append; reading hits while calls can still arrive
    // needs m as well.
    void hit(NSObject *arg) {
        std::lock_guard lk(m);
        hits.push_back(
            {pavo::dispatch::toSeconds(pavo::dispatch::now()), arg ? arg->description()->utf8() : "nil"});
    }
    std::mutex m;
    std::vector<std::pair<double, std::string>> hits;
};

class KitUppercase : public NSObject {
    PAVO_OBJC_CLASS(KitUppercase, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitUppercase> &b) {
        b.method("transformedValue:", &KitUppercase::transformedValue);
    }
    // Returns an upper-case copy of a string, so "abc" gives "ABC"; a value that is not a string
    // comes back unchanged.
    Ref<NSObject> transformedValue(NSObject *value) {
        auto *s = pavo::objc::cast<NSString>(value);
        if (!s) return value;
        std::string t = s->utf8();
        // The cast to unsigned char matters: std::toupper is undefined for negative values other
        // than EOF, and non-ASCII UTF-8 bytes are negative where char is signed.
        for (char &c : t)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return NSString::fromUTF8(t);
    }
};
