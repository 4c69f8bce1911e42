// The pieces of key-value coding that other parts of the runtime (observing,
// the bridge) reuse: the accessor search and the boxing rules.
#pragma once

#include "platform/objc/Value.h"

#include <string>
#include <string_view>

namespace pavo::objc {
// The platform's getter search (get<Key>, <key>, is<Key>, _<key>, then the
// variables _<key>, _is<Key>, <key>, is<Key>); false when nothing answers.
bool getValueForKey(NSObject *object, std::string_view key, Value &out);
// Scalars and structs as NSNumber/NSValue, C strings and selectors as strings.
Ref<NSObject> box(const Value &value);
// An object as a value of `type`, through the number and struct accessor
// messages; raises NSInvalidArgumentException when it cannot be one.
Value unbox(NSObject *value, std::string_view type, const std::string &what);
bool isScalarType(std::string_view type);
} // namespace pavo::objc
