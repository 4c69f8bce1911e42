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
// The maxBlock check of brindle_mem_calloc alone: false (with the fiber's
// error set) when a block of size bytes would be refused.
bool brindle_mem_allowed(brindle_vm *vm, size_t size);

// Small blocks for object records. Sizes up to BRINDLE_POOL_MAX bytes fall in
// classes of 16 bytes; each class recycles its blocks through a free list, and
// new blocks are carved from 64 KiB chunks, so a record costs a few
// instructions instead of a general-purpose allocation. Chunks are never given
// back: a block may be freed on another thread than the one that made it.
inline constexpr uint32_t BRINDLE_POOL_MAX = 256;
inline constexpr uint32_t BRINDLE_POOL_CLASSES = BRINDLE_POOL_MAX / 16;
struct brindle_pool_t {
    void *free[BRINDLE_POOL_CLASSES + 1]; // per class, linked through each block's first word
    char *bump;                           // unused rest of the newest chunk
    char *end;
    void *chunks; // every chunk, linked through its first word
};
// Class of a block of size bytes, 1 to BRINDLE_POOL_CLASSES; 0 when too large.
inline uint8_t brindle_pool_class(size_t size) {
    return size == 0 ? 1 : size <= BRINDLE_POOL_MAX ? uint8_t((size + 15) / 16) : 0;
}
void *brindle_pool_take(brindle_pool_t *pool, uint8_t cls); // zero-filled, none when out of memory
void brindle_pool_give(brindle_pool_t *pool, void *block, uint8_t cls);
void brindle_pool_release(brindle_pool_t *pool); // frees every chunk; all its blocks become invalid

// Zero-filled record of size bytes from the calling thread's pool (a
// per-thread singleton). *cls receives what brindle_mem_small_free needs: the
// class, or 0 for a block too large for the pool (then plain calloc). Builds
// with AddressSanitizer take every block from malloc, so that the sanitizer
// keeps seeing each record's lifetime.
void *brindle_mem_small_alloc(size_t size, uint8_t *cls);
void brindle_mem_small_free(void *block, uint8_t cls);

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
// Writes n as "%lld" does, NUL-terminated, into out (at least 21 bytes); answers the length.
uint32_t brindle_format_int(char *out, int64_t n);
// The same text ending just before end (at least 20 bytes before it are
// writable, no NUL); answers where it starts.
char *brindle_format_int_before(char *end, int64_t n);
