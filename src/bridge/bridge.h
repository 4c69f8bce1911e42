// The native bridge: exposes native classes to scripts, fills the machine's
// bridge slots, and converts values between script and native form by type
// tag.
//
// Every bridged member carries one of two records as the bridge data of its
// function; the kind byte comes first in both, so a holder can tell them
// apart. Records, and the closures and functions that carry them, are made
// without a machine: the collector never tracks them, and they live until the
// class that binds them is freed (bridge_free).
#pragma once

#include "brindle/brindle_value.h"
#include "brindle/brindle_vm.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Selector.h"

#include <cstdint>

class NSInvocation;
class NSMutableArray;

// ---- type tags ----

using bridge_type_tag = uint32_t;
// Not a tag: what a description file that named none gives.
inline constexpr bridge_type_tag BRIDGE_TAG_NONE = 0xFFFFFFFF;
// The first tag of the bridged classes of a running app.
inline constexpr bridge_type_tag BRIDGE_TAG_CLASSES = 100;

// Encoding text of a property type, a result or a parameter -> tag; unknown gives 0.
bridge_type_tag bridge_type_tag_from_encoding(const char *encoding);
// The native class standing for a tag (16 and 17 resolved through value), or nil.
Class bridge_type2class(bridge_type_tag tag, NSObject *value);
// The tag of an object; unknown classes give 0 and a log line.
bridge_type_tag bridge_id2type(NSObject *value);

// ---- records ----

// The register that leaves an initializer's result object in the machine's user data.
inline constexpr uint32_t BRINDLE_DATA_REGISTER = 0xFFFFFFFF;

struct objc_bridge_func {
    uint8_t kind;             // 0
    SEL selector;             // what to send
    NSInvocation *invocation; // owned (retained), built on the first call
    char *name;               // owned script-visible name, or none
    bridge_type_tag rettag;   // result
    uint64_t retlength;       // result bytes, set with the invocation
    uint16_t nargs;           // parameters after receiver and selector
    bridge_type_tag *argtags; // owned, nargs entries, or none when nargs is 0
    NSObject **defaults;      // owned, nargs retained entries or none; none until the first default
};

struct objc_bridge_property {
    uint8_t kind;        // 1
    bridge_type_tag tag; // value conversions
    char *key;           // owned native key when it differs from the script name, or none
};

// The setter side of a property: the machine runs getter and setter closures
// alike through bridge_execute with the same argument count, so the setter is
// a closure of its own whose bridge data points at the getter's record.
struct objc_bridge_setter {
    uint8_t kind;                   // 2
    objc_bridge_property *property; // owned by the getter's function
};

objc_bridge_func *bridge_method_record_new(SEL selector, const char *name, uint16_t nargs,
                                           bridge_type_tag rettag);
const char *bridge_method_record_name(const objc_bridge_func *record);
void bridge_method_set_return_type(objc_bridge_func *record, bridge_type_tag tag);
void objc_bridge_func_set_argtype(objc_bridge_func *record, bridge_type_tag tag, uint16_t index);
void objc_bridge_func_set_argvalue(objc_bridge_func *record, NSObject *value, uint16_t index);
void bridge_method_record_free(objc_bridge_func *record);

objc_bridge_property *bridge_property_record_new(bridge_type_tag tag, const char *key);
void bridge_property_set_type(objc_bridge_property *record, bridge_type_tag tag);
void bridge_property_record_free(objc_bridge_property *record);

// ---- exposing classes ----

// The script class of a native class (and its superclasses below NSObject),
// made on first use; none with the fiber's error set.
brindle_class_t *bridge_expose_class(brindle_vm *vm, const char *name);
void bridge_bind_class_members(Class native, brindle_class_t *script);
// Binds one property or one method (used by exposure and by description files).
void bridge_bind_property(brindle_class_t *c, const char *name, objc_bridge_property *record, bool readonly);
void bridge_bind_method(brindle_class_t *c, const char *name, objc_bridge_func *record);
void bridge_free_closure(brindle_closure_t *closure, bool is_property, bool free_objects);

objc_bridge_property *bridge_property_lookup(brindle_class_t *c, const char *key);
bridge_type_tag bridge_property_type(brindle_class_t *c, const char *key);
const char *bridge_property_name(brindle_class_t *c, const char *key);

// ---- callbacks ----

// Fills the bridge slots of the machine's delegate record.
void bridge_register_objc_class(brindle_vm *vm);

bool bridge_initinstance(brindle_vm *vm, void *xdata, brindle_value_t caller, brindle_instance_t *instance,
                         brindle_value_t *args, int16_t nargs);
bool bridge_getvalue(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key, uint32_t rindex);
bool bridge_setvalue(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                     brindle_value_t value);
bool bridge_getundef(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key, uint32_t rindex);
bool bridge_setundef(brindle_vm *vm, void *xdata, brindle_value_t target, const char *key,
                     brindle_value_t value);
bool bridge_execute(brindle_vm *vm, void *xdata, brindle_value_t self, brindle_value_t *args, int16_t nargs,
                    uint32_t rindex);
void bridge_blacken(brindle_vm *vm, void *xdata);
const char *bridge_string(brindle_vm *vm, void *xdata, uint32_t *len);
bool bridge_equals(brindle_vm *vm, void *obj1, void *obj2);
void *bridge_clone(brindle_vm *vm, void *xdata);
void bridge_free(brindle_vm *vm, brindle_object_t *obj, bool is_collecting);
// Gives an object that answers runtimeInstance a new runtime instance, or
// detaches it. With deferLoad the new runtime instance's "Load" waits (see
// bridge_flush_pending_loads).
void bridge_attach_runtime_instance(brindle_vm *vm, NSObject *object, brindle_instance_t *instance,
                                    bool deferLoad = false);

// "Load" of a script subclass of a native class, heard once. Constructing
// such an instance makes an object of the native class for it at once, and
// scripts often hand the new instance straight on to Runtime.create or a
// native initializer, which pair it with the object it is meant for. So the
// constructed object's "Load" waits, main thread only, in one process-wide
// queue: the next bridged read, write or call, or the main queue's next
// turn, fires it; pairing the instance with another object first drops it,
// and that object's "Load" is the one the instance hears.
void bridge_flush_pending_loads();
void bridge_cancel_pending_load(brindle_instance_t *instance);

// ---- conversions ----

brindle_value_t bridge_objc2brindle_gcsafe(brindle_vm *vm, NSObject *object, bridge_type_tag tag);
brindle_value_t bridge_objc2brindle(brindle_vm *vm, NSObject *object, bridge_type_tag tag, bool takes_over);
brindle_value_t bridge_object_to_value_untyped(brindle_vm *vm, NSObject *object);
brindle_value_t bridge_object_to_instance(brindle_vm *vm, NSObject *object, bridge_type_tag tag,
                                          bool takes_over);
brindle_value_t bridge_number_to_value(brindle_vm *vm, NSObject *number);
brindle_value_t bridge_nsvalue_to_struct(brindle_vm *vm, NSObject *value, bridge_type_tag tag);
brindle_value_t bridge_array_to_list(brindle_vm *vm, NSObject *array);
brindle_value_t bridge_dictionary_to_map(brindle_vm *vm, NSObject *dictionary);
brindle_value_t bridge_wrap_object_in_class(brindle_vm *vm, NSObject *object, const char *name, uint32_t len);

Ref<NSObject> brindle2obj_gcsafe(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag);
Ref<NSObject> brindle2obj(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag);
Ref<NSObject> bridge_value_to_object(brindle_vm *vm, brindle_value_t value);
Ref<NSObject> bridge_value_to_typed_object(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag);
Ref<NSMutableArray> bridge_list_to_array(brindle_vm *vm, brindle_value_t value);

// Diagnostics of the bridge go to the system log (stderr), never to scripts.
void bridge_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// While set, bridge_log's lines go to the sink instead of standard error (tests).
void bridge_set_log_sink(void (*sink)(const char *line));
