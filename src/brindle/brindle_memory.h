// Allocation, clock, byte-string, UTF-8 and digit helpers shared by the whole
// machine.
//
// Every heap block of the machine comes from brindle_mem_calloc/realloc and
// goes back through brindle_mem_free. When a machine is passed, a single block
// at or above its maxBlock setting is refused and the refusal is stored as the
// current fiber's error, so a script asking for a huge String or List fails
// with a message instead of exhausting the process. Constructors, hash tables
// and stack growth pass no machine and have no limit.
#pragma once

#include <cstddef>
#include <cstdint>

struct brindle_vm;

void *brindle_mem_calloc(brindle_vm *vm, size_t count, size_t size);
void *brindle_mem_realloc(brindle_vm *vm, void *block, size_t size);
void brindle_mem_free(void *block);

// Monotonic clock in nanoseconds; 0 when the clock cannot be read.
uint64_t brindle_nanotime();
double brindle_millitime(uint64_t start, uint64_t end);

// Byte strings (NUL-terminated).
int brindle_string_ncmp(const char *a, const char *b, size_t n);
int brindle_string_cmp(const char *a, const char *b);
char *brindle_string_dup(const char *s);
char *brindle_string_ndup(const char *s, size_t n);
size_t brindle_string_size(const char *s);
void brindle_string_reverse(char *s);
const char *brindle_string_strnstr(const char *s, const char *find, size_t n);
char *brindle_string_replace(const char *s, const char *find, const char *with, size_t *outlen);

// UTF-8.
uint32_t brindle_utf8_charbytes(const char *s, uint32_t i);
uint32_t brindle_utf8_len(const char *s, uint32_t n);
bool brindle_utf8_reverse(char *s);

// Numbers.
uint32_t brindle_power_of2_ceil(uint32_t n);
int64_t brindle_number_from_hex(const char *digits, uint32_t length);
int64_t brindle_number_from_oct(const char *digits, uint32_t length);
int64_t brindle_number_from_bin(const char *digits, uint32_t length);
