// JSON writer and the optional script class JSON.
//
// json_t is a small streaming writer: values are appended to one growing
// buffer, with a stack of nesting levels (top, object, array) deciding where
// keys and commas go. The program serializer (brindle_serialize.h) writes
// compiled programs and script values with it; JSON.stringify and JSON.parse
// are the script side. The writer has no soft failures: running out of memory
// or ending a level that was never begun stops the process.
#pragma once

#include "brindle_vm.h"

#include <cstddef>
#include <cstdint>

// Option bits.
inline constexpr uint32_t JSON_OPTION_SEPARATOR = 1; // the writer's own: a value was written at this level
inline constexpr uint32_t JSON_OPTION_NOMAPTYPE = 4; // Maps without their "type" member
inline constexpr uint32_t JSON_OPTION_UNDEFNULL = 8; // undefined written as null

enum json_level_t : uint32_t { JSON_LEVEL_TOP = 0, JSON_LEVEL_OBJECT = 1, JSON_LEVEL_ARRAY = 2 };

struct json_t {
    char *buffer;      // owned; never zero-terminated by the writer
    uint64_t size;     // capacity of buffer
    uint64_t used;     // bytes written
    const char *label; // label for the next value inside an object, or none
    uint32_t options;
    uint32_t *levels; // level stack, levels[0] is the top level
    uint32_t nlevels;
    uint32_t levelcap;
};

json_t *json_new();
void json_free(json_t *json);
void json_write_raw(json_t *json, const char *bytes, uint64_t length, bool quoted);
void json_begin_object(json_t *json, const char *key);
void json_end_object(json_t *json);
void json_begin_array(json_t *json, const char *key);
void json_end_array(json_t *json);
void json_add_cstring(json_t *json, const char *key, const char *text, uint64_t length);
void json_add_string(json_t *json, const char *key, const char *text);
void json_add_null(json_t *json, const char *key);
void json_add_int(json_t *json, const char *key, int64_t value);
// "%f" when that text reads back to the same number, else the shortest text
// that does; not-a-number and infinities (no JSON form) are written as null.
void json_add_double(json_t *json, const char *key, double value);
void json_add_bool(json_t *json, const char *key, bool value);
void json_set_label(json_t *json, const char *label);
const char *json_get_label(json_t *json, const char *key);
const char *json_buffer(json_t *json, uint64_t *length);
void json_set_option(json_t *json, uint32_t bits);
bool json_option_isset(json_t *json, uint32_t bits);

// The number text json_add_double writes (buffer of at least 64 bytes);
// false for values without a JSON form.
bool json_double_text(double value, char *buffer, size_t size);

struct _json_value;
// The tree JSON.parse converts: json-parser's reading of text that passes
// brindle_json_validate, or none for text that is not JSON. The caller frees
// it with json_value_free.
_json_value *brindle_json_read(const char *text, size_t length);

// The script class JSON (stringify, parse on its meta class).
void brindle_json_register(brindle_vm *vm);
void brindle_json_free();
bool brindle_json_isclass(brindle_class_t *c);
