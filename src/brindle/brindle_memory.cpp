/*
 * Hands out and recycles heap blocks, then works on byte strings, UTF-8 and digits in plain C
 * memory. Calls given a machine compare the request with its maxblock before touching the heap.
 * Small records take their blocks from per-class free lists or the newest chunk of a per-thread
 * pool, and the class number reported at allocation must come back with the block so that it
 * returns to the right place. String copies come straight from malloc without a limit and belong
 * to the caller.
 */
#include "brindle_memory.h"

#include "brindle_vm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

void *brindle_mem_calloc(brindle_vm *vm, size_t count, size_t size) {
    if (vm) {
        // Overflowing products are refused like any block above the limit.
        size_t total = 0;
        // The overflow test runs first, so a wrapped product is never compared: with 64-bit sizes,
        // 2^61 items of 16 bytes would wrap to 0 and pass. The limit is exclusive, so a total
        // equal to maxblock is refused.
        if (__builtin_mul_overflow(count, size, &total) || total >= vm->maxblock) {
            brindle_vm_seterror(vm, "Maximum memory allocation block size reached (req: %d, max: %lld).",
                                int(uint32_t(count * size)), (long long)vm->maxblock);
            return nullptr;
        }
    }
    // calloc may answer null for zero bytes, which callers would take for failure, so an empty
    // request gets one byte.
    if (count == 0 || size == 0) return calloc(1, 1);
    return calloc(count, size);
}

// On refusal or failure the old block is untouched and still the caller's, so its pointer must be
// kept until the result is checked. Bytes gained by growing are not zeroed.
void *brindle_mem_realloc(brindle_vm *vm, void *block, size_t size) {
    if (vm && size >= vm->maxblock) {
        brindle_vm_seterror(vm, "Maximum memory re-allocation block size reached (req: %d, max: %lld).",
                            int(uint32_t(size)), (long long)vm->maxblock);
        return nullptr;
    }
    // Size 0 could free the block and answer null; asking for one byte keeps a live block.
    return realloc(block, size ? size : 1);
}

void brindle_mem_free(void *block) {
    free(block);
}

bool brindle_mem_allowed(brindle_vm *vm, size_t size) {
    if (!vm || size < vm->maxblock) return true;
    brindle_vm_seterror(vm, "Maximum memory allocation block size reached (req: %d, max: %lld).",
                        int(uint32_t(size)), (long long)vm->maxblock);
    return false;
}

// MARK: - Pool

#if defined(__SANITIZE_ADDRESS__)
#define BRINDLE_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLE_POOL_ASAN 1
#endif
#endif

#ifdef BRINDLE_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n)   ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n)   ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// After the head, 65520 bytes remain: 4095 blocks of class 1, or 255 of class 16 with 240 bytes
// left over.
static constexpr size_t POOL_CHUNK = 65536;
static constexpr size_t POOL_CHUNK_HEAD = 16; // the chunk link, keeping blocks 16-byte aligned

// Expects a class from 1 to BRINDLE_POOL_CLASSES. A recycled block is preferred and must be wiped;
// a fresh one is still zero from the chunk's calloc.
void *brindle_pool_take(brindle_pool_t *pool, uint8_t cls) {
    size_t size = size_t(cls) * 16;
    void *block = pool->free[cls];
    if (block) {
        POOL_UNPOISON(block, size);
        // The next link lies inside the block, so it is read before the memset erases it.
        pool->free[cls] = *static_cast<void **>(block);
        memset(block, 0, size);
        return block;
    }
    // A zeroed pool has both pointers null, so its first call lands here too. The old chunk's
    // tail, too short for this request, is not used again.
    if (size_t(pool->end - pool->bump) < size) {
        char *chunk = static_cast<char *>(calloc(1, POOL_CHUNK));
        if (!chunk) return nullptr;
        *reinterpret_cast<void **>(chunk) = pool->chunks;
        pool->chunks = chunk;
        pool->bump = chunk + POOL_CHUNK_HEAD;
        pool->end = chunk + POOL_CHUNK;
    }
    block = pool->bump;
    pool->bump += size;
    return block;
}

// Pushes the block on its class list, so the last one given is the next one taken. cls must be the
// class it was taken with: a larger one would later hand out more bytes than the block has.
void brindle_pool_give(brindle_pool_t *pool, void *block, uint8_t cls) {
    if (!block) return;
    *static_cast<void **>(block) = pool->free[cls];
    pool->free[cls] = block;
    // The link stays readable; the rest of a free block is off limits.
    POOL_POISON(static_cast<char *>(block) + sizeof(void *), size_t(cls) * 16 - sizeof(void *));
}

// Free blocks are unpoisoned before their chunks go back to the heap. The final memset leaves an
// empty pool that can be used again.
void brindle_pool_release(brindle_pool_t *pool) {
    for (uint32_t i = 0; i <= BRINDLE_POOL_CLASSES; ++i)
        for (void *b = pool->free[i]; b; b = *static_cast<void **>(b))
            POOL_UNPOISON(b, size_t(i) * 16);
    void *chunk = pool->chunks;
    while (chunk) {
        void *next = *static_cast<void **>(chunk);
        free(chunk);
        chunk = next;
    }
    memset(pool, 0, sizeof(*pool));
}

#ifndef BRINDLE_POOL_ASAN
// Zero-initialised, so the access needs no guard.
static thread_local brindle_pool_t thread_pool;
#endif

// Size 40 gives class 3 and 48 bytes; size 300 gives class 0 and its own calloc. *cls is written
// even when the allocation fails.
void *brindle_mem_small_alloc(size_t size, uint8_t *cls) {
    uint8_t c = brindle_pool_class(size);
    *cls = c;
#ifdef BRINDLE_POOL_ASAN
    return calloc(1, c ? size_t(c) * 16 : size);
#else
    return c ? brindle_pool_take(&thread_pool, c) : calloc(1, size);
#endif
}

void brindle_mem_small_free(void *block, uint8_t cls) {
#ifdef BRINDLE_POOL_ASAN
    (void)cls;
    free(block);
#else
    if (cls)
        brindle_pool_give(&thread_pool, block, cls);
    else
        free(block);
#endif
}

uint64_t brindle_nanotime() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// end must not be before start, since the unsigned difference would wrap to a huge value. 1500000
// ns gives 1.5.
double brindle_millitime(uint64_t start, uint64_t end) {
    return double(end - start) / 1000000.0;
}

// Bytes compare as unsigned, so UTF-8 lead bytes sort after ASCII. A shared NUL ends the loop
// before anything past it is read.
int brindle_string_ncmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
        if (ca != cb) return int(ca) - int(cb);
        if (ca == 0) break;
    }
    return 0;
}

// A null sorts after any string, and two nulls give 1, not 0.
int brindle_string_cmp(const char *a, const char *b) {
    if (!a) return 1;
    if (!b) return -1;
    return strcmp(a, b);
}

// Copies exactly n bytes without stopping at a NUL, so all n must be readable.
char *brindle_string_ndup(const char *s, size_t n) {
    if (!s) return nullptr;
    char *d = static_cast<char *>(malloc(n + 1));
    if (!d) return nullptr;
    memcpy(d, s, n);
    d[n] = 0;
    return d;
}

char *brindle_string_dup(const char *s) {
    return s ? brindle_string_ndup(s, strlen(s)) : nullptr;
}

size_t brindle_string_size(const char *s) {
    return s ? strlen(s) : 0;
}

// Works on bytes, so a multi-byte character comes out with its lead byte last;
// brindle_utf8_reverse repairs that.
void brindle_string_reverse(char *s) {
    if (!s) return;
    size_t n = strlen(s);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
}

// A match must lie wholly within the first n bytes: "bc" in "abc" with n = 2 gives null. An empty
// find matches at s.
const char *brindle_string_strnstr(const char *s, const char *find, size_t n) {
    if (!s || !find) return nullptr;
    size_t flen = strlen(find);
    if (flen == 0) return s;
    size_t slen = strnlen(s, n);
    if (flen > slen) return nullptr;
    for (size_t i = 0; i + flen <= slen; ++i)
        if (memcmp(s + i, find, flen) == 0) return s + i;
    return nullptr;
}

// Finds matches first, so the output is allocated once at its exact size. Matches run left to
// right without overlapping: "aaa" with "aa" replaced by "b" gives "ba". *outlen is left alone on
// failure.
char *brindle_string_replace(const char *s, const char *find, const char *with, size_t *outlen) {
    if (!s) return nullptr;
    size_t slen = strlen(s), flen = find ? strlen(find) : 0, wlen = with ? strlen(with) : 0;
    if (flen == 0) {
        if (outlen) *outlen = slen;
        return brindle_string_ndup(s, slen);
    }
    // Occurrence positions; the array grows by 16 first, each later step three
    // times the previous one, at most 1,048,576 entries per step.
    size_t *pos = nullptr, npos = 0, cap = 0, step = 16;
    for (size_t i = 0; i + flen <= slen;) {
        if (memcmp(s + i, find, flen) == 0) {
            if (npos == cap) {
                size_t *p = static_cast<size_t *>(realloc(pos, (cap + step) * sizeof(size_t)));
                if (!p) {
                    free(pos);
                    return nullptr;
                }
                pos = p;
                cap += step;
                step = step * 3 > 1048576 ? 1048576 : step * 3;
            }
            pos[npos++] = i;
            i += flen;
        } else {
            ++i;
        }
    }
    // "a-b-c" with "-" replaced by "::" gives 5 - 2 + 4 = 7. Subtracting first cannot go below
    // zero, as matches do not overlap.
    size_t len = slen - npos * flen + npos * wlen;
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) {
        free(pos);
        return nullptr;
    }
    size_t from = 0, o = 0;
    for (size_t k = 0; k < npos; ++k) {
        memcpy(out + o, s + from, pos[k] - from);
        o += pos[k] - from;
        memcpy(out + o, with, wlen);
        o += wlen;
        from = pos[k] + flen;
    }
    memcpy(out + o, s + from, slen - from);
    out[len] = 0;
    free(pos);
    if (outlen) *outlen = len;
    return out;
}

// Judges by the lead byte alone; following bytes are not checked. 0 means a NUL or a byte that
// cannot start a character.
uint32_t brindle_utf8_charbytes(const char *s, uint32_t i) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x01 && c <= 0x7F) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// n = 0 means measure up to the NUL. One bad lead byte makes the whole result 0, the same as for
// an empty string.
uint32_t brindle_utf8_len(const char *s, uint32_t n) {
    if (!s) return 0;
    if (n == 0) n = uint32_t(strlen(s));
    uint32_t len = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t b = brindle_utf8_charbytes(s, i);
        if (b == 0) return 0;
        i += b;
        ++len;
    }
    return len;
}

// Reverses all bytes, then each sequence: 61 C3 A9 becomes A9 C3 61, then C3 A9 61.
bool brindle_utf8_reverse(char *s) {
    if (!s) return false;
    size_t n = strlen(s);
    // Check first, so a string cut short is left as it was.
    for (size_t i = 0; i < n;) {
        uint32_t b = brindle_utf8_charbytes(s, uint32_t(i));
        if (b == 0) b = 1;
        if (i + b > n) return false;
        i += b;
    }
    brindle_string_reverse(s);
    // Put every multi-byte sequence (now lead byte last) back in order.
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && ((unsigned char)s[j] & 0xC0) == 0x80)
            ++j;
        // A run of continuation bytes that reaches the end has no lead byte and stays as it is.
        if (j < n && j > i) {
            for (size_t a = i, z = j; a < z; ++a, --z) {
                char t = s[a];
                s[a] = s[z];
                s[z] = t;
            }
        }
        i = j + 1;
    }
    return true;
}

// Copies the highest set bit into every lower one, then adds 1: 17 becomes 16, 31, 32. The first
// decrement keeps exact powers, so 16 stays 16. 0 and values above 2^31 wrap to 0.
uint32_t brindle_power_of2_ceil(uint32_t n) {
    n--;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    n++;
    return n;
}

// The copy supplies the NUL strtoll needs, as digits may continue into other text. More than 24
// digits give 0 instead of saturating.
static int64_t number_from_base(const char *digits, uint32_t length, int base) {
    if (length > 24) return 0;
    char buf[32];
    memcpy(buf, digits, length);
    buf[length] = 0;
    // The signed conversion: past the Int range it saturates.
    return int64_t(strtoll(buf, nullptr, base));
}

int64_t brindle_number_from_hex(const char *digits, uint32_t length) {
    return number_from_base(digits, length, 16);
}
int64_t brindle_number_from_oct(const char *digits, uint32_t length) {
    return number_from_base(digits, length, 8);
}

static const char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Fills leftwards from p, two digits per division: 1234 writes 34, then 12. Zero still yields one
// digit.
template <typename U> static inline char *digits_before(char *p, U u) {
    while (u >= 100) {
        uint32_t d = uint32_t(u % 100) * 2;
        u /= 100;
        *--p = digit_pairs[d + 1];
        *--p = digit_pairs[d];
    }
    if (u >= 10) {
        uint32_t d = uint32_t(u) * 2;
        *--p = digit_pairs[d + 1];
        *--p = digit_pairs[d];
    } else {
        *--p = char('0' + u);
    }
    return p;
}

char *brindle_format_int_before(char *end, int64_t n) {
    // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit
    // the signed type.
    uint64_t u = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    char *p = u <= 0xFFFFFFFFu ? digits_before(end, uint32_t(u)) : digits_before(end, u);
    if (n < 0) *--p = '-';
    return p;
}

uint32_t brindle_format_int(char *out, int64_t n) {
    char buf[24];
    char *p = brindle_format_int_before(buf + sizeof(buf), n);
    uint32_t len = uint32_t(buf + sizeof(buf) - p);
    memcpy(out, p, len);
    out[len] = 0;
    return len;
}

// Digits must be '0' or '1', as they are not checked. All 64 bits are usable, so 64 ones give -1,
// where the hex and octal readers saturate.
int64_t brindle_number_from_bin(const char *digits, uint32_t length) {
    if (length < 1 || length > 64) return 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i)
        v = v * 2 + uint64_t(int64_t(digits[i] - '0'));
    return int64_t(v);
}
