/*
 * Turns a tagged value into an NSNumber for callers that convert by tag: numeric tags pass the
 * value through, text goes to the shared formatter, and an unknown tag gives nil. The conversion
 * becomes a class method of NSNumber once the install function has run.
 */
#include "bridge/NSNumber_PAVORuntime.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSNumberFormatter.h"

#include <mutex>

namespace {
// Made on first use and kept for the process; the formatter locks itself.
NSNumberFormatter *sharedFormatter() {
    static NSNumberFormatter *formatter = [] {
        Ref<NSNumberFormatter> f = NSNumberFormatter::alloc();
        // The locale is fixed so that the device's region settings cannot change which character
        // is the decimal point.
        f->setLocale(NSLocale::localeWithLocaleIdentifier(NSString::fromUTF8("en_US_POSIX").get()).get());
        f->setNumberStyle(NSNumberFormatterDecimalStyle);
        return f.leak();
    }();
    return formatter;
}
} // namespace

Ref<NSObject> NSNumber_PAVORuntime::convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                            NSObject *) {
    if ((type >= 2 && type <= 13) || (type >= 20 && type <= 22)) return Ref<NSObject>(value);
    if (type != 23) return nullptr;
    auto *text = dynamic_cast<NSString *>(value);
    // A tag 23 value that is no string, nil included, ends here as 0 too.
    if (!text || text->length() == 0) return NSNumber::numberWithInt(0);
    Ref<NSNumber> n = sharedFormatter()->numberFromString(text);
    return n ? Ref<NSObject>(n) : Ref<NSObject>(NSNumber::numberWithInt(0));
}

void pavo::bridge::installNumberRuntimeExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        pavo::kit::addClassMethod(NSNumber::class_(), "convertValue:fromType:destinationObject:",
                                  &NSNumber_PAVORuntime::convertValue_fromType_destinationObject);
    });
}
