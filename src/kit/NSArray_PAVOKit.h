// What the kit adds to the platform's arrays: a copy without an object.
//
// The operation is a C++ function taking the receiver first, also added to
// NSArray's class record under its selector, as a category would.
// `installArrayExtensions` adds it (once); it also runs at start-up whenever
// this file is linked in.
#pragma once

#include "platform/foundation/NSArray.h"

namespace pavo::kit {
void installArrayExtensions();
} // namespace pavo::kit

struct NSArray_PAVOKit {
    // The receiver itself when no element is equal (isEqual:) to the object,
    // else an immutable copy without every such element.
    static Ref<NSArray> arrayByRemovingObject(const NSArray *self, NSObject *object);
};
