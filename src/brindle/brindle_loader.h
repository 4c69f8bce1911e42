// Compiled-program loader.
//
// A compiled program is one JSON object whose members are top-level functions
// and classes. Loading reads every member into machine objects, verifies the
// code of every function it holds, publishes top-level functions (and
// classes) as globals, resolves superclasses by name, and answers the
// "$moduleinit" closure. Programs arrive from outside, so the verifier is the
// fence the interpreter relies on: a program that fails it is refused before
// anything of it runs, and nothing of it is published.
#pragma once

#include "brindle_vm.h"

#include <json-parser/json.h>

// The "$moduleinit" closure, or none (also when the program has no module
// init). Every failure is reported through the delegate as a runtime error.
brindle_closure_t *brindle_vm_loadbuffer(brindle_vm *vm, const char *text, size_t length);

// One object from a parsed JSON object; none on failure. Objects are handed to
// the machine as they are made.
brindle_object_t *brindle_object_deserialize(brindle_vm *vm, json_value *json);
brindle_function_t *brindle_function_deserialize(brindle_vm *vm, json_value *json);
brindle_class_t *brindle_class_deserialize(brindle_vm *vm, json_value *json);
brindle_map_t *brindle_map_deserialize(brindle_vm *vm, json_value *json);
brindle_range_t *brindle_range_deserialize(brindle_vm *vm, json_value *json);

// Checks the code of f and of every function it holds (pool constants,
// getters and setters) against the rules the interpreter relies on. On
// failure reports "Invalid bytecode in function %s at %u: %s" and answers false.
bool brindle_verify_function(brindle_vm *vm, brindle_function_t *f);
// The same for every member, meta member and nested class of c.
bool brindle_verify_class(brindle_vm *vm, brindle_class_t *c);
