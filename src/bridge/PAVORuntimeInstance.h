// The script side of a native object, and the event glue.
//
// A script-facing native object holds one PAVORuntimeInstance (strong, in its
// runtimeInstance property); the runtime instance borrows the script instance
// (owned by the machine's collector) and the machine (owned by the
// application). Native code never calls script code directly: it fires an
// event by name, and the closure of that name in the script instance's class
// chain runs with the instance as self. Nothing runs once the machine is gone
// or has stopped on a runtime error.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "platform/foundation/NSArray.h"
#include "platform/objc/NSObject.h"

#include <cstdint>

// Event names fired by the runtime and recognised by the usage hook. The hook
// compares names by address, so firing code passes these constants (inline
// variables: one address in the whole program), not equal literals.
inline constexpr char RUNTIME_EVENT_LOAD[] = "Load";
inline constexpr char RUNTIME_EVENT_UNLOAD[] = "Unload";
inline constexpr char RUNTIME_EVENT_INIT_CONTAINER[] = "_init_container";
inline constexpr char RUNTIME_EVENT_FREE_CONTAINER[] = "_free_container";
inline constexpr char RUNTIME_EVENT_INIT_OBJECT[] = "_init_object";
inline constexpr char RUNTIME_EVENT_DID_BECOME_ACTIVE[] = "DidBecomeActive";
inline constexpr char RUNTIME_EVENT_DID_ENTER_BACKGROUND[] = "DidEnterBackground";
inline constexpr char RUNTIME_EVENT_DID_SHOW[] = "DidShow";

class PAVORuntimeInstance : public NSObject {
    PAVO_OBJC_CLASS(PAVORuntimeInstance, NSObject)
  public:
    PAVORuntimeInstance() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORuntimeInstance> &b);

    // containerInited starts NO; the pointers never change afterwards.
    Ref<PAVORuntimeInstance> initWithInstance_vm(brindle_instance_t *instance, brindle_vm *vm);
    static Ref<PAVORuntimeInstance> runtimeInstanceWith(brindle_instance_t *instance, brindle_vm *vm);

    brindle_instance_t *instance() const { return instance_; }
    brindle_vm *vm() const { return vm_; }
    BOOL containerInited() const { return containerInited_; }
    void setContainerInited(BOOL inited) { containerInited_ = inited; }

    // Attached to its object: fires "Load" unless the class chain has
    // "_init_container" (the object then waits for its container).
    void loaded();
    // Being replaced or detached: fires "Unload".
    void unloaded();
    // The object entered its container: marks the object's runtime instance
    // inited, then runs "_init_container" and fires "Load" when the class has
    // "_init_container".
    void initContainer(NSObject *object);
    // Runs "_free_container" of the object's script instance, if any.
    void freeContainer(NSObject *object);
    // The script instance is being freed: both pointers are cleared, so that
    // a holder that outlives the pairing fires nothing.
    void invalidate();

  private:
    brindle_instance_t *instance_ = nullptr; // borrowed; the collector owns it
    brindle_vm *vm_ = nullptr;               // borrowed; the application owns it
    BOOL containerInited_ = NO;
};

// The event closure `name` of an instance's class chain: the first member of
// that name that is a closure of code or a native (a property of that name
// does not stop the search), or none.
brindle_closure_t *runtime_lookup_event(brindle_instance_t *instance, const char *name);

// Fires `name` on the runtime instance: runs the closure of that name with the
// script instance as self and the nargs values of args; without one only the
// usage hook hears of it. Nothing at all for a nil runtime instance.
void runtime_fire_event(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
                        brindle_value_t *args, uint16_t nargs);
// Runs a closure that a script handed over, with the runtime instance's script
// instance as self; the result is then in brindle_vm_result. Nothing for a nil
// runtime instance or closure, or an absent or aborted machine.
void runtime_run_closure(PAVORuntimeInstance *runtimeInstance, NSObject *sender, brindle_closure_t *closure,
                         const char *name, brindle_value_t *args, uint16_t nargs);
// The usage hook: feeds the usage-events facility, which reports nothing.
void runtime_analytics_hook(NSObject *sender, const char *name, brindle_closure_t *closure);
// The navigation path the hook reports for a window controller's "DidShow":
// its objectName, then for each navigation controller above it the names of
// the controllers below the current child in its stack (nearest first) and
// its own name.
Ref<NSArray> runtime_navigation_path(NSObject *controller);

// An object's runtime instance (by key-value coding), or nil.
Ref<PAVORuntimeInstance> runtime_instance_of(NSObject *object);
// The script instance an object is paired with through its runtime instance, or none.
brindle_instance_t *bridge_paired_instance(NSObject *object);
// Drops the object's runtime instance when it pairs the object with this
// script instance, clearing its pointers first, without running script code
// (the script instance is being freed or takes another object).
void runtime_forget_pairing(NSObject *object, brindle_instance_t *instance);
