// What every object answers for the runtime, the factories and the bridge:
// allocation with a runtime, an object ID and an object name attached to any
// object, the open project, a screenshot of the object's view, creation
// through any initializer with arguments from a list, and questions about
// declared properties.
//
// The operations are added to NSObject's class record under their selectors,
// as a category would (`installRuntimeExtensions`, once; it also runs at
// start-up whenever this file's object is linked in). A class that keeps its
// object ID in a field of its own registers `objectID` / `setObjectID:` and so
// overrides the attached value; code that wants the override to count goes
// through the helpers in pavo::bridge, which send by selector.
//
// The runtime argument is carried but never kept: `runtime` answers nil for
// every object. The project is reached only through the shared application
// object's `project`, by selector, so this layer includes no project header.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSMethodSignature.h"

#include <cstdint>

namespace pavo::bridge {
// Adds the operations below to NSObject (and its metaclass).
void installRuntimeExtensions();

// The object ID of no object.
inline constexpr uint32_t kNoObjectID = 0xFFFFFFFF;

// By selector, so that classes with their own object ID field are honoured.
uint32_t objectIDOf(NSObject *object);
void setObjectIDOf(NSObject *object, uint32_t objectID);
Ref<NSString> objectNameOf(NSObject *object);
void setObjectNameOf(NSObject *object, NSString *name);
// The open project (`project` of the shared application object), or nil.
Ref<NSObject> currentProject();
// Key-value coding for keys that come from project data: a key the object's
// class declares as a property (or in property style) goes through
// setValue:forKey:, any other only to setValue:forUndefinedKey:, so such keys
// reach no other setter or instance variable. A key path walks to the last
// object by valueForKey: and applies the same rule there.
void setDeclaredValueForKeyPath(NSObject *object, NSString *keyPath, NSObject *value);
// The project's name for an object ID ("App" for 1), or nil without a project.
Ref<NSString> projectNameForObjectID(uint32_t objectID);
} // namespace pavo::bridge

// The implementations behind the selectors; each takes the receiver first.
struct NSObject_PAVORuntime {
    // Class method "allocWithRuntime:": a new, uninitialised instance of cls,
    // then sent setRuntime: with the runtime.
    static Ref<NSObject> allocWithRuntime(Class cls, NSObject *runtime);
    static Ref<NSObject> runtime(const NSObject *self) { return (void)self, nullptr; }
    static void setRuntime(NSObject *self, NSObject *runtime) { (void)self, (void)runtime; }
    static Ref<NSObject> project(const NSObject *self);

    // The attached value: kNoObjectID when none is set.
    static uint32_t objectID(const NSObject *self);
    static void setObjectID(NSObject *self, uint32_t objectID);
    // The name set with setObjectName:, else the project's name for a set
    // object ID other than 0, else the empty text.
    static Ref<NSString> objectName(NSObject *self);
    static void setObjectName(NSObject *self, NSString *name);

    // Writes a PNG of the object's view (the object itself when it is a view,
    // else its `view`) at the main screen's scale into the user's documents
    // folder as "PavoShot_<seconds since 1970>.png"; YES when the file was
    // written. The time is the dispatch clock's while the virtual clock runs
    // (tests), else the wall clock's.
    static BOOL screenshot(NSObject *self);

    // Class method "createInstanceWithClass:runtime:initSignature:sel:argValues:isClassMethod:".
    // Every entry of args is passed as an object (NSNull as nil) at position
    // i + 2; raises NSInvalidArgumentException for a missing signature or
    // selector, and for more entries than the signature has arguments.
    static Ref<NSObject> createInstanceWithClass(Class cls, NSObject *runtime, NSMethodSignature *signature,
                                                 SEL selector, NSArray *args, BOOL isClassMethod);

    // YES when cls or a superclass declares a property of exactly that name.
    static BOOL hasPropertyNamed(Class cls, NSString *name);
    // hasPropertyNamed: for the key or for its property style (first unit lower-cased).
    static BOOL hasPropertyForKVCKey(Class cls, NSString *key);
};
