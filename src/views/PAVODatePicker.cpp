/*
 * Wraps the platform date picker for scripts. A turn of a wheel reaches `valueChanged` by target
 * and action, and from there the "Changed" event of the current runtime instance. Text dates pass
 * through a formatter built anew from the picker's locale and zone, while names for locale, zone
 * and calendar arrive as undefined keys and are turned into platform objects there. The runtime
 * instance sits behind a mutex and is handed out as a strong reference.
 */
#include "views/PAVODatePicker.h"

#include "bridge/PAVOPropertyHelper.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "views/PAVOControlSupport.h"

#include <cstdio>

PAVO_OBJC_REGISTER(PAVODatePicker)

void PAVODatePicker::registerClass(pavo::objc::ClassBuilder<PAVODatePicker> &b) {
    b.classMethod("defaultProperties", &PAVODatePicker::defaultProperties)
        .classMethod("initialLoadableProperties", &PAVODatePicker::initialLoadableProperties)
        .property("localDate", &PAVODatePicker::localDate, &PAVODatePicker::setLocalDate, "C,N")
        .property("runtimeInstance", &PAVODatePicker::runtimeInstance, &PAVODatePicker::setRuntimeInstance,
                  "&")
        .method("valueChanged:", &PAVODatePicker::valueChanged)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"date", "minimumDate", "maximumDate", "datePickerMode", "countDownDuration",
                      "minuteInterval", "localDate", "runtimeInstance", "setDate:animated:"});
}

namespace {
// The fixed POSIX locale keeps the user's regional settings out of the parse. The text must carry
// its offset: "1970-01-01 12:00:00 +0000" is the same instant in whatever zone the device is set
// to.
Ref<NSDate> parsed(const char *text) {
    Ref<NSDateFormatter> f = NSDateFormatter::alloc();
    f->setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"_ns));
    f->setDateFormat("yyyy-MM-dd HH:mm:ss Z"_ns);
    return f->dateFromString(NSString::fromUTF8(text));
}

// Built on each call, so a changed locale or time zone counts from the next read or write. With an
// English locale and a zone two hours ahead of UTC, noon UTC on 1 January 2020 becomes
// "2020-01-01T14:00:00+02:00".
Ref<NSDateFormatter> localFormatter(const PAVODatePicker *picker) {
    Ref<NSDateFormatter> f = NSDateFormatter::alloc();
    f->setLocale(picker->locale());
    f->setTimeZone(picker->timeZone());
    f->setDateFormat("yyyy-MM-dd'T'HH:mm:ssZZZZZ"_ns);
    return f;
}
} // namespace

Ref<NSObject> PAVODatePicker::init() {
    if (!initWithFrame(CGRectZero)) return nullptr;
    addTarget_action_forControlEvents(this, SEL("valueChanged:"), UIControlEventValueChanged);
    return Ref<NSObject>(this);
}

Ref<NSMutableDictionary> PAVODatePicker::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(375, 216), pavo::views::frameKey());
    d->setObject_forKey(parsed("1970-01-01 12:00:00 +0000"), "minimumDate"_ns);
    d->setObject_forKey(parsed("2037-12-31 12:00:00 +0000"), "maximumDate"_ns);
    d->setObject_forKey(NSString::string(), "localeIdentifier"_ns);
    return d;
}

// `setValue_forUndefinedKey` drops "dateAnimated" in countdown mode, so a date loaded ahead of the
// mode would be judged by the old mode.
Ref<NSArray> PAVODatePicker::initialLoadableProperties() {
    return NSArray::arrayWithObjects({"datePickerMode"_ns.get(), "dateAnimated"_ns.get()});
}

Ref<NSString> PAVODatePicker::localDate() const {
    return localFormatter(this)->stringFromDate(date());
}

// The offset in the text decides the instant, not the picker's zone: "2020-01-01T14:00:00+02:00"
// and "2020-01-01T12:00:00Z" set the same date. Null text is ignored.
void PAVODatePicker::setLocalDate(NSString *text) {
    if (Ref<NSDate> d = text ? localFormatter(this)->dateFromString(text) : nullptr) setDate_animated(d, NO);
}

// The returned reference lives until the call ends, so the runtime instance survives even if the
// handler replaces it on the picker.
void PAVODatePicker::valueChanged(NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "Changed", nullptr, 0);
}

Ref<PAVORuntimeInstance> PAVODatePicker::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

// The previous instance is read before the guard is taken, because the getter locks the same
// non-recursive mutex. Setting the current instance again changes nothing and binds nothing.
void PAVODatePicker::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Runs after the lock is released: binding gets the picker itself, and a call back to
    // `runtimeInstance()` under the lock would deadlock.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVODatePicker::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIDatePicker::willMoveToWindow(window);
}

// Reached for keys the platform's search does not find. A null key becomes empty text, matches no
// branch and goes on to the shared helper.
void PAVODatePicker::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "dateAnimated") {
        if (datePickerMode() != UIDatePickerModeCountDownTimer)
            setDate_animated(dynamic_cast<NSDate *>(value), YES);
        return;
    }
    if (k == "localeIdentifier") {
        // The value is kept as given because the locale object cannot tell whether it came from a
        // name or from the current-locale choice; reading the key returns this value.
        savedLocale_ = value;
        auto *text = dynamic_cast<NSString *>(value);
        if (!text) return setLocale(nullptr);
        return setLocale(text->length() ? NSLocale::localeWithLocaleIdentifier(text)
                                        : NSLocale::currentLocale());
    }
    if (k == "timeZoneName") {
        auto *text = dynamic_cast<NSString *>(value);
        // "Default" and non-text values clear the zone, and the getter answers "Default" when the
        // picker reports none. The calendar below follows the same pattern.
        if (!text || text->utf8() == "Default") return setTimeZone(nullptr);
        return setTimeZone(NSTimeZone::timeZoneWithName(text));
    }
    if (k == "calendarName") {
        auto *text = dynamic_cast<NSString *>(value);
        if (!text || text->utf8() == "Default") return setCalendar(nullptr);
        return setCalendar(NSCalendar::calendarWithIdentifier(text));
    }
    if (k == "textColor")
        return NSObject::setValue_forUndefinedKey(value, key); // the platform has no such key
    // A platform without "textColor" sends the inner set back to this method, where the branch
    // above lets NSObject raise. The exception ends here as a line on stderr, so loading a
    // template's colour does not fail.
    if (k == "textColorValue") {
        try {
            setValue_forKey(pavo::views::colorForValue(value), "textColor"_ns);
        } catch (const NSException &) {
            std::fprintf(stderr, "UIDatePicker textColor not supported\n");
        }
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// The reading side of the same keys. "dateAnimated" gives the current date in every mode, though
// writing it has no effect in countdown mode.
Ref<NSObject> PAVODatePicker::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "dateAnimated") return date();
    if (k == "localeIdentifier") return savedLocale_;
    if (k == "timeZoneName")
        return timeZone() ? Ref<NSObject>(timeZone()->name()) : Ref<NSObject>("Default"_ns);
    if (k == "calendarName")
        return calendar() ? Ref<NSObject>(calendar()->calendarIdentifier()) : Ref<NSObject>("Default"_ns);
    if (k == "textColor") return NSObject::valueForUndefinedKey(key);
    if (k == "textColorValue") {
        try {
            return valueForKey("textColor"_ns);
        } catch (const NSException &) {
            std::fprintf(stderr, "UIDatePicker textColor not supported\n");
            return nullptr;
        }
    }
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
