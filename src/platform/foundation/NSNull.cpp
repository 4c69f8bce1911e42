/*
 * Creates the one NSNull on the first call to null(), keeps it for good, and gives the runtime the
 * same object through a class method.
 */
#include "platform/foundation/NSNull.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSNull)

NSNull *NSNull::null() {
    static NSNull *shared = alloc().leak();
    return shared;
}

Ref<NSString> NSNull::description() const {
    return "<null>"_ns;
}

namespace {
NSNull *sharedNull() {
    return NSNull::null();
}
} // namespace

void NSNull::registerClass(pavo::objc::ClassBuilder<NSNull> &b) {
    b.classMethod("null", &sharedNull);
}
