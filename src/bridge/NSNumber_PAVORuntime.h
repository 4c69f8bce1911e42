// NSNumber's conversion hook of PAVOIntrospection: the typed conversion asks
// the wanted class to make itself from a value of another tag, and numbers
// come from numbers as they are and from text through one POSIX decimal
// formatter, so "1,234.5" reaches native code as 1234.5.
#pragma once

#include "platform/foundation/NSNumber.h"

#include <cstdint>

namespace pavo::bridge {
// Adds the hook to NSNumber's metaclass (once); the NSObject runtime
// extensions install it.
void installNumberRuntimeExtensions();
} // namespace pavo::bridge

struct NSNumber_PAVORuntime {
    // Number tags (2 to 13, 20 to 22): the value itself. Tag 23: the text read
    // by the shared formatter, 0 for an empty or unreadable text. nil otherwise.
    static Ref<NSObject> convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                 NSObject *destination);
};
