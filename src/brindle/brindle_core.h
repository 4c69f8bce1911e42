// The core class set and the value conversions.
//
// The core classes are created once per process (brindle_core_init) and
// shared by every machine; brindle_core_register counts a user and publishes
// them as globals of a machine, brindle_core_free drops a user and frees
// everything with the last. Their members are natives made without a machine
// and are never collected. Members beyond the minimum the interpreter needs
// are bound from separate files through brindle_core_bind_* hooks.
#pragma once

#include "brindle_vm.h"

// Object's default member access closures; the interpreter reads instance
// variables inline when a receiver's access method is one of these.
extern brindle_closure_t *brindle_core_object_load, *brindle_core_object_store;
// List's "push" native; CALL appends in line when the callee is this native
// and the List has room, which is what the native would do.
extern const brindle_c_internal brindle_core_list_push;

void brindle_core_init();
void brindle_core_register(brindle_vm *vm);
void brindle_core_free();
bool brindle_iscore_class(brindle_class_t *c);

// Optional classes (Math, JSON).
void brindle_opt_register(brindle_vm *vm);
void brindle_opt_free();
bool brindle_opt_isclass(brindle_class_t *c);

// Computed properties: a closure over a special function whose getter and
// setter are closures over natives (setter none: read-only).
brindle_closure_t *computed_property_new(brindle_vm *vm, brindle_function_t *getter,
                                         brindle_function_t *setter);
void computed_property_free(brindle_class_t *c, const char *key, bool remove);

// Conversions: the converted value, or the failure value (no class).
brindle_value_t brindle_convert_to_int(brindle_vm *vm, brindle_value_t v);
brindle_value_t brindle_convert_to_float(brindle_vm *vm, brindle_value_t v);
brindle_value_t brindle_convert_to_bool(brindle_vm *vm, brindle_value_t v);
brindle_value_t brindle_convert_to_string(brindle_vm *vm, brindle_value_t v);
// mode 0: Int or Float from the text, 1: Int, 2: Float.
brindle_value_t brindle_convert_string_to_number(brindle_string_t *s, int mode);

// Binds a native method (a closure over an internal function, no machine).
void brindle_core_bind_method(brindle_class_t *c, const char *key, brindle_c_internal native);
// Binds a computed property made from getter/setter natives (setter may be none).
void brindle_core_bind_property(brindle_class_t *c, const char *key, brindle_c_internal getter,
                                brindle_c_internal setter);
