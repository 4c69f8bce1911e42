// Binding of the core classes' members, one function per area file
// (brindle_core_<area>.cpp). brindle_core_init calls each once, after every
// class exists.
#pragma once

#include "brindle_core.h"

void brindle_core_bind_object(); // Object, Class (brindle_core.cpp)
void brindle_core_bind_number(); // Int, Float, Bool, Null (brindle_core_number.cpp)
void brindle_core_bind_string(); // String (brindle_core_string.cpp)
void brindle_core_bind_list();   // List, Map, Range (brindle_core_list.cpp)
// Members beyond the interpreter's minimum and the optional classes, bound once
// System exists (brindle_members*.cpp).
void brindle_core_bind_members();

// Registers the native of Object's conversion method X so conversions can
// tell an override from the default (brindle_convert.cpp).
bool brindle_convert_is_default(brindle_closure_t *closure, uint32_t keyindex);
bool brindle_object_int(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);
bool brindle_object_float(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);
bool brindle_object_bool(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);
bool brindle_object_string(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex);

// Argument i of a native call, or undefined when not passed.
inline brindle_value_t brindle_arg(brindle_value_t *args, uint16_t nargs, uint16_t i) {
    return i < nargs ? args[i] : brindle_value_from_undefined();
}
