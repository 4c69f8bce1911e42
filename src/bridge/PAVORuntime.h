// The per-run runtime over one machine, and the script classes "Runtime" and
// "Console".
//
// Both classes are plain script classes with no instance variables; their
// methods are natives bound on the metaclass, so scripts call them on the
// class itself. Each class's native pointer holds the runtime delegate
// (retained), where the methods find it; the machine's user data holds it too
// (as the NSObject), where the wrapping operation and the bridge find it.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "brindle/brindle_vm.h"
#include "platform/objc/NSObject.h"

#include <cstdint>

class PAVORuntime : public NSObject {
    PAVO_OBJC_CLASS(PAVORuntime, NSObject)
  public:
    PAVORuntime() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORuntime> &b);

    // Stores both, makes the delegate the machine's user data and registers
    // "Runtime" and "Console" with the collector paused. The delegate should
    // conform to PAVORuntimeDelegate; without one the methods that need it
    // fail with "Delegate not set.".
    Ref<PAVORuntime> initWithVM_delegate(brindle_vm *vm, NSObject *delegate);

    brindle_vm *vm() const { return vm_; }
    NSObject *delegate() const { return delegate_.get(); }

    void runtimeRegister();
    void consoleRegister();

  private:
    brindle_vm *vm_ = nullptr; // borrowed; the application owns it
    Ref<NSObject> delegate_;
};

// The runtime delegate kept in the machine's user data, or nil.
PAVORuntimeDelegate *runtime_vm_delegate(brindle_vm *vm);

// Wraps a native object into a script instance: the class is the global of
// the object's exposed class name (exposed on demand); an existing instance is
// reused with its class relinked under that class. The instance takes the
// object (retained), the object gets a new runtime instance (and a non-zero
// object ID) and "Load" fires unless the class waits for its container. The
// instance goes to register rindex unless it is 0xFFFFFFFF. False with the
// fiber's error set ("Unable to find class %s") when no class can be had.
bool runtime_wrap_native_object(brindle_vm *vm, NSObject *object, uint32_t objectID,
                                brindle_instance_t *existing, uint32_t rindex);
// The same, answering the instance (none on failure) instead of a register.
brindle_instance_t *runtime_wrap_native_object_instance(brindle_vm *vm, NSObject *object, uint32_t objectID,
                                                        brindle_instance_t *existing);
