// Script-visible members of the core classes beyond the operators the
// interpreter needs (those live in brindle_core*.cpp), and the optional
// classes Math and JSON.
//
// brindle_core_init calls brindle_core_bind_members once, after every core
// class (System included) exists; each area file binds its own members. All
// members are natives made without a machine, freed with their classes.
#pragma once

#include "brindle_core.h"
#include "brindle_core_internal.h"

void brindle_core_bind_members();

// One per area file (brindle_members_<area>.cpp).
void brindle_members_bind_object(); // Object, Class
void brindle_members_bind_number(); // Int, Float, Bool
void brindle_members_bind_string(); // String
void brindle_members_bind_list();   // List, Map, Range
void brindle_members_bind_func();   // Func, Closure, Fiber
void brindle_members_bind_system(); // System

// Optional class Math (brindle_math.cpp).
void brindle_math_register(brindle_vm *vm);
void brindle_math_free();
bool brindle_math_isclass(brindle_class_t *c);

// Shorthands for the natives of the member files.
#define BRINDLE_NATIVE(name)                                                                                 \
    static bool name([[maybe_unused]] brindle_vm *vm, [[maybe_unused]] brindle_value_t *args,                \
                     [[maybe_unused]] uint16_t nargs, [[maybe_unused]] uint32_t rindex)
#define BRINDLE_RETURN(v) return brindle_native_return(vm, (v), rindex)
#define BRINDLE_FAIL(...) return brindle_native_error(vm, rindex, __VA_ARGS__)
#define BRINDLE_ARG(i)    brindle_arg(args, nargs, (i))

// Runs closure with self and the given arguments from a native; false when
// the run failed (the error stays where the run left it). The result is in
// *out when given.
bool brindle_members_run(brindle_vm *vm, brindle_closure_t *closure, brindle_value_t self,
                         brindle_value_t *argv, uint16_t argc, brindle_value_t *out);
