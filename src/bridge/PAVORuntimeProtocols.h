// The protocols through which the system talks about script-facing objects.
//
// Each is an abstract class plus a runtime record, so both C++ casts and
// conformsToProtocol: answer. The runtime itself reaches adopters by selector
// and key-value coding (a class registers the members it implements with its
// ClassBuilder), and casts only where the protocol's C++ shape is required:
// the runtime delegate is always called through PAVORuntimeDelegate.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/Protocol.h"

#include <cstdint>

struct brindle_vm;
class PAVORuntimeInstance;

// Objects that carry a runtime instance. An adopter registers the pair as a
// property, so that key-value coding reaches it:
//   b.property("runtimeInstance", &X::runtimeInstance, &X::setRuntimeInstance, "&,N")
//    .protocol<PAVORuntimeInstanceProtocol>();
// Optional, by selector only: instanceForChildID: (uint32_t) -> NSObject, for
// objects that build their own children.
class PAVORuntimeInstanceProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVORuntimeInstanceProtocol)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);

    virtual Ref<PAVORuntimeInstance> runtimeInstance() const = 0;
    // nil detaches; bindings and timers stop their work then.
    virtual void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) = 0;
};

// Optional hooks of script-facing classes; every member is optional and is
// found by selector:
//   instance  objectDidInitialized
//   instance  dynamicPropertyForKey: (NSString) -> NSDictionary {"NAME", "TYPE"} or nil
//   class     defaultProperties -> NSMutableDictionary
//   class     classInitSelector -> SEL
//   class     classInitIsStatic -> BOOL
//   class     classInitArgsProperties -> NSArray of keys ("@runtime", "OBJECT_ID")
//   class     initialLoadableProperties -> NSArray of keys
//   class     convertValue:fromType:destinationObject: (NSObject, uint32_t tag, NSObject) -> NSObject
//   class     convertValue:toType:destinationObject: (NSObject, uint32_t tag, NSObject) -> NSObject
class PAVOIntrospection : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVOIntrospection)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
};

// What the runtime asks of the application object. The runtime keeps the
// delegate as an object (NSObject) and casts it to this class to call it.
class PAVORuntimeDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVORuntimeDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);

    // The live object for a project object ID through the project's cache;
    // nil with a message in *error (when given) on failure; NSNull for an
    // asset that nothing can represent.
    virtual Ref<NSObject> createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                             Ref<NSString> *error) = 0;
    virtual Ref<NSObject> createObjectWithID_container_error_useCache(uint32_t objectID, NSObject *container,
                                                                      Ref<NSString> *error,
                                                                      BOOL useCache) = 0;
    // A new object of a class without a project object, or nil.
    virtual Ref<NSObject> createObjectWithClass(Class cls) = 0;
    virtual Ref<NSObject> instanceObjectByID_container(uint32_t objectID, NSObject *container) = 0;
    virtual void freeInstanceWithID(uint32_t objectID) = 0;
    virtual Class classByTag(uint32_t tag) = 0;
    // A newly allocated, uninitialised instance.
    virtual Ref<NSObject> allocByClass(Class cls) = 0;
    // The script-side class name of a native class name.
    virtual Ref<NSString> classExposedNameByRealName(NSString *name) = 0;
    virtual void reportError_title_message(brindle_vm *vm, NSString *title, NSString *message) = 0;
    virtual void reportWarning_message(brindle_vm *vm, NSString *message) = 0;
};

// Marker adopted by script-facing controls.
class PAVOIDEProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVOIDEProtocol)
};

// The runtime delegate held by an object (nil when it does not conform).
PAVORuntimeDelegate *runtime_delegate_of(NSObject *object);
