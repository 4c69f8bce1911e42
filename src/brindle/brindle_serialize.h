// Writing script values and compiled program objects as JSON, in the format
// the program loader reads, so a loaded program written back loads again to
// the same program. Functions, classes, maps, ranges and instances are
// written as typed objects; lists as arrays.
#pragma once

#include "brindle_json.h"

// Writes value under label (used only inside an object). Fails (false) only
// when a Map has a key that is not a String: such a map has no JSON form. A
// Map or List that contains itself is written with null in place of the
// inner reference.
bool brindle_value_serialize(const char *label, brindle_value_t value, json_t *json);
bool brindle_function_serialize(brindle_function_t *f, json_t *json);
bool brindle_class_serialize(brindle_class_t *c, json_t *json);
bool brindle_instance_serialize(brindle_instance_t *instance, json_t *json);
void brindle_range_serialize(brindle_range_t *r, json_t *json);
bool brindle_map_serialize_iterator(brindle_map_t *m, json_t *json);
bool brindle_hash_serialize(brindle_hash_t *table, json_t *json);
bool brindle_function_array_serialize(const char *key, brindle_value_r *values, json_t *json);

// A whole program: every global function and class of the machine (the core
// and optional classes excepted) plus the module init closure when given, as
// one JSON object. Answers a malloc'ed text (caller frees) and its length, or
// none when something has no JSON form.
char *brindle_program_serialize(brindle_vm *vm, brindle_closure_t *moduleinit, size_t *length);
