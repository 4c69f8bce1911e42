// JSON to objects and back. Reading is simdjson's, which takes JSON text and
// nothing else (one value, strict numbers, strings and escapes, UTF-8); valid
// text with a number past 64-bit integers or doubles is read by json-parser
// once simdjson has passed its structure. Nesting is limited so hostile input
// cannot exhaust the stack. Writing is our own and refuses what JSON cannot
// hold (NaN, infinities, non-string keys).
#pragma once

#include "platform/objc/NSObject.h"

class NSData;
class NSError;

enum NSJSONReadingOptions : NSUInteger {
    NSJSONReadingMutableContainers = 1 << 0,
    NSJSONReadingMutableLeaves = 1 << 1,
    NSJSONReadingFragmentsAllowed = 1 << 2,
};
enum NSJSONWritingOptions : NSUInteger {
    NSJSONWritingPrettyPrinted = 1 << 0,
    NSJSONWritingSortedKeys = 1 << 1,
    NSJSONWritingFragmentsAllowed = 1 << 2,
    NSJSONWritingWithoutEscapingSlashes = 1 << 3,
};

class NSJSONSerialization : public NSObject {
    PAVO_OBJC_CLASS(NSJSONSerialization, NSObject)
  public:
    NSJSONSerialization() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSJSONSerialization> &b);

    // Deepest nesting of arrays and objects either way.
    static constexpr int kMaxDepth = 512;

    // nil with an error (NSCocoaErrorDomain 3840) for text that is not JSON.
    static Ref<NSObject> JSONObjectWithData_options_error(NSData *data, NSUInteger options,
                                                          Ref<NSError> *error);
    static Ref<NSObject> JSONObjectWithData_options(NSData *data, NSUInteger options) {
        return JSONObjectWithData_options_error(data, options, nullptr);
    }
    // nil with an error (NSCocoaErrorDomain 3852) for an object JSON cannot hold.
    static Ref<NSData> dataWithJSONObject_options_error(NSObject *object, NSUInteger options,
                                                        Ref<NSError> *error);
    static Ref<NSData> dataWithJSONObject_options(NSObject *object, NSUInteger options) {
        return dataWithJSONObject_options_error(object, options, nullptr);
    }
    static BOOL isValidJSONObject(NSObject *object);
};
