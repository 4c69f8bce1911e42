#include "brindle_hash.h"

#include "brindle_memory.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#if defined(__linux__)
#include <sys/mman.h>
#endif

static inline uint32_t rotl32(uint32_t x, int r) {
    return (x << r) | (x >> (32 - r));
}

static inline uint32_t load_le32(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t k;
    memcpy(&k, p, 4);
    return k;
#else
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
}

static inline uint32_t murmur3_mix(uint32_t k1) {
    k1 *= 0xcc9e2d51;
    k1 = rotl32(k1, 15);
    return k1 * 0x1b873593;
}

static inline uint32_t murmur3_block(uint32_t h1, uint32_t k1) {
    h1 ^= murmur3_mix(k1);
    return rotl32(h1, 13) * 5 + 0xe6546b64;
}

static inline uint32_t murmur3_final(uint32_t h1, uint32_t len) {
    h1 ^= len;
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}

static inline uint32_t murmur3(const char *bytes, uint32_t length, uint32_t seed) {
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes);
    const uint32_t nblocks = length / 4;
    uint32_t h1 = seed;
    for (uint32_t i = 0; i < nblocks; ++i)
        h1 = murmur3_block(h1, load_le32(data + i * 4));
    const uint8_t *tail = data + nblocks * 4;
    uint32_t k1 = 0;
    switch (length & 3) {
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= tail[0]; h1 ^= murmur3_mix(k1);
    }
    return murmur3_final(h1, length);
}

uint32_t brindle_hash_murmur3(const char *bytes, uint32_t length, uint32_t seed) {
    return murmur3(bytes, length, seed);
}

uint32_t brindle_hash_compute_buffer(const char *bytes, uint32_t length) {
    return murmur3(bytes, length, BRINDLE_HASH_SEED);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The eight decimal digits of u < 10^8, leading zeros included, as ASCII
// bytes in text order (first digit in the lowest byte): each step splits
// every lane in two with a multiply-shift division.
static inline uint64_t eight_digits(uint32_t u) {
    uint64_t v = uint64_t(u / 10000) | (uint64_t(u % 10000) << 32);
    uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Full; // lane / 100 for lanes below 10^4
    v = hundreds | ((v - hundreds * 100) << 16);
    uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Full; // lane / 10 for lanes below 100
    v = tens | ((v - tens * 10) << 8);
    return v + 0x3030303030303030ull;
}

// MurmurHash3 of a text of len <= 9 bytes given as its first eight bytes
// (lo, little-endian, zero past len) and its ninth (hi).
static inline uint32_t murmur3_short(uint64_t lo, uint32_t hi, uint32_t len) {
    const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    uint32_t h1 = BRINDLE_HASH_SEED;
    uint32_t blocks = len / 4;
    auto mix = [&](uint32_t k1) {
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        return k1;
    };
    if (blocks >= 1) {
        h1 ^= mix(uint32_t(lo));
        h1 = rotl32(h1, 13) * 5 + 0xe6546b64;
    }
    if (blocks >= 2) {
        h1 ^= mix(uint32_t(lo >> 32));
        h1 = rotl32(h1, 13) * 5 + 0xe6546b64;
    }
    if (uint32_t rest = len & 3) {
        uint32_t word = blocks == 0 ? uint32_t(lo) : blocks == 1 ? uint32_t(lo >> 32) : hi;
        h1 ^= mix(word & ((1u << (rest * 8)) - 1));
    }
    h1 ^= len;
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}
#endif

// Pairs "00" to "99" as two ASCII bytes, first digit in the low byte.
static constexpr std::array<uint16_t, 100> DIGIT_PAIRS = [] {
    std::array<uint16_t, 100> t{};
    for (uint32_t i = 0; i < 100; ++i)
        t[i] = uint16_t(('0' + i / 10) | (('0' + i % 10) << 8));
    return t;
}();

// The four digits of q < 10^4, leading zeros included, in text order.
static inline uint32_t four_digits(uint32_t q) {
    return uint32_t(DIGIT_PAIRS[q / 100]) | (uint32_t(DIGIT_PAIRS[q % 100]) << 16);
}

// MurmurHash3 of the text of u, which has exactly L digits (1 to 8). The
// blocks are cut from u by constant divisions, each block's digits come from
// the pair table: a much shorter chain of dependent steps than making the
// text first, which is what a hash table insert or lookup waits on.
template <uint32_t L> static inline uint32_t hash_digits(uint32_t u) {
    uint32_t h1 = BRINDLE_HASH_SEED;
    if constexpr (L < 4) {
        // All tail: the digits are the top L bytes of the zero-padded four.
        h1 ^= murmur3_mix(four_digits(u) >> (8 * (4 - L)));
    } else {
        constexpr uint32_t D = L == 4 ? 1 : L == 5 ? 10 : L == 6 ? 100 : L == 7 ? 1000 : 10000;
        h1 = murmur3_block(h1, four_digits(u / D));
        if constexpr (L == 8)
            h1 = murmur3_block(h1, four_digits(u % D));
        else if constexpr (L > 4)
            h1 ^= murmur3_mix(four_digits(u % D) >> (8 * (8 - L)));
    }
    return murmur3_final(h1, L);
}

static inline __attribute__((always_inline)) uint32_t int_hash(int64_t n) {
    if (uint64_t(n) < 100000000u) {
        uint32_t u = uint32_t(n);
        uint32_t digits = 1 + (u >= 10) + (u >= 100) + (u >= 1000) + (u >= 10000) + (u >= 100000) +
                          (u >= 1000000) + (u >= 10000000);
        switch (digits) {
        case 1: return hash_digits<1>(u);
        case 2: return hash_digits<2>(u);
        case 3: return hash_digits<3>(u);
        case 4: return hash_digits<4>(u);
        case 5: return hash_digits<5>(u);
        case 6: return hash_digits<6>(u);
        case 7: return hash_digits<7>(u);
        default: return hash_digits<8>(u);
        }
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Negative keys whose text fits nine bytes: made and hashed in registers.
    uint64_t u = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    if (u < 100000000u) {
        uint64_t d = eight_digits(uint32_t(u));
        // Leading zero digits are the low bytes still equal to '0'; the last digit always stays.
        uint32_t skip = uint32_t(__builtin_ctzll((d - 0x3030303030303030ull) | (1ull << 56))) / 8;
        uint32_t len = 8 - skip;
        d >>= skip * 8;
        return murmur3_short('-' | (d << 8), uint32_t(d >> 56), len + 1);
    }
#endif
    char buf[24];
    char *p = brindle_format_int_before(buf + sizeof(buf), n);
    return murmur3(p, uint32_t(buf + sizeof(buf) - p), BRINDLE_HASH_SEED);
}

uint32_t brindle_hash_compute_int(int64_t n) {
    return int_hash(n);
}

uint32_t brindle_hash_compute_float(double d) {
    // "%f" of a huge double needs over 300 characters.
    char buf[512];
    int len = snprintf(buf, sizeof(buf), "%f", d);
    if (len < 0) len = 0;
    if (len >= int(sizeof(buf))) len = int(sizeof(buf)) - 1;
    return brindle_hash_compute_buffer(buf, uint32_t(len));
}

std::atomic<uint64_t> brindle_member_epoch{1};

// Value-keyed tables (Maps, members, globals) answer Int and String keys
// without the callbacks: the same hash and equality, computed in line.
static inline uint32_t key_hash(const brindle_hash_t *t, brindle_value_t key) {
    if (t->compute_fn == brindle_hash_value_compute) {
        if (key.isa == brindle_class_string && key.p) return BRINDLE_AS_STRING(key)->hash;
        if (key.isa == brindle_class_int) return int_hash(key.n);
    }
    return t->compute_fn(key);
}

static inline bool key_equal(const brindle_hash_t *t, brindle_value_t key, brindle_value_t other) {
    if (t->isequal_fn == brindle_hash_value_isequal) {
        if (key.isa != other.isa) return false;
        if (key.isa == brindle_class_int) return key.n == other.n;
        if (key.isa == brindle_class_string && key.p && other.p) {
            brindle_string_t *a = BRINDLE_AS_STRING(key), *b = BRINDLE_AS_STRING(other);
            return a == b || (a->len == b->len && memcmp(a->s, b->s, a->len) == 0);
        }
    }
    return t->isequal_fn(key, other);
}

// Bucket of a hash: a mask for the usual power-of-two sizes spares a division.
static inline uint32_t bucket_of(const brindle_hash_t *t, uint32_t h) {
    uint32_t size = t->size;
    return (size & (size - 1)) == 0 ? h & (size - 1) : h % size;
}

brindle_hash_t *brindle_hash_create(uint32_t size, brindle_hash_compute_fn compute,
                                    brindle_hash_isequal_fn isequal, brindle_hash_iterate_fn free_fn,
                                    void *data) {
    if (!compute || !isequal) return nullptr;
    if (size < BRINDLE_HASH_MINSIZE) size = BRINDLE_HASH_MINSIZE;
    brindle_hash_t *t = static_cast<brindle_hash_t *>(calloc(1, sizeof(brindle_hash_t)));
    if (!t) return nullptr;
    t->nodes = static_cast<brindle_hash_node_t **>(calloc(size, sizeof(brindle_hash_node_t *)));
    if (!t->nodes) {
        free(t);
        return nullptr;
    }
    t->size = size;
    t->compute_fn = compute;
    t->isequal_fn = isequal;
    t->free_fn = free_fn;
    t->data = data;
    return t;
}

// Large tables are touched at random: on Linux their arrays ask for huge
// pages, which spares most of the address-translation misses.
static void advise_huge(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = 2u << 20;
    if (p && bytes >= 2 * huge) {
        uintptr_t from = (uintptr_t(p) + huge - 1) & ~(huge - 1);
        uintptr_t to = (uintptr_t(p) + bytes) & ~(huge - 1);
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

static void *table_array(size_t count, size_t size, bool zero) {
    size_t bytes = count * size;
    void *p = zero ? calloc(count, size) : malloc(bytes);
    advise_huge(p, bytes);
    return p;
}

struct brindle_hash_block_t {
    brindle_hash_block_t *next;
    uint32_t capacity;
};

static inline brindle_hash_node_t *block_nodes(brindle_hash_block_t *b) {
    return reinterpret_cast<brindle_hash_node_t *>(reinterpret_cast<char *>(b) +
                                                   sizeof(brindle_hash_block_t));
}

// A node for a new entry: a removed one, the next of the newest block, or one
// of a new block that grows with the table (none when memory runs out).
__attribute__((noinline)) static bool node_block(brindle_hash_t *t);

static inline brindle_hash_node_t *node_take(brindle_hash_t *t) {
    if (brindle_hash_node_t *n = t->spare) {
        t->spare = n->next;
        return n;
    }
    if (!t->fresh && !node_block(t)) return nullptr;
    return block_nodes(t->blocks) + (t->blocks->capacity - t->fresh--);
}

// A new block of nodes that grows with the table (false when memory runs out).
static bool node_block(brindle_hash_t *t) {
    uint32_t cap = t->count < 16 ? 16 : t->count > 262144 ? 262144 : t->count;
    brindle_hash_block_t *b = static_cast<brindle_hash_block_t *>(
        table_array(1, sizeof(brindle_hash_block_t) + sizeof(brindle_hash_node_t) * size_t(cap), false));
    if (!b) return false;
    b->next = t->blocks;
    b->capacity = cap;
    t->blocks = b;
    t->fresh = cap;
    return true;
}

static inline void node_give(brindle_hash_t *t, brindle_hash_node_t *n) {
    n->next = t->spare;
    t->spare = n;
}

void brindle_hash_free(brindle_hash_t *t) {
    if (t && t->members) brindle_member_epoch_bump();
    if (!t) return;
    if (t->free_fn) {
        for (uint32_t i = 0; i < t->size; ++i) {
            brindle_hash_node_t *n = t->nodes[i];
            while (n) {
                brindle_hash_node_t *next = n->next;
                t->free_fn(t, n->key, n->value, t->data);
                n = next;
            }
        }
    }
    for (brindle_hash_block_t *b = t->blocks; b;) {
        brindle_hash_block_t *next = b->next;
        free(b);
        b = next;
    }
    free(t->ints);
    free(t->sparse);
    free(t->nodes);
    free(t);
}

// Doubles the bucket array; on allocation failure the table stays as it was.
// Kept out of line: the insert path stays small.
//
// An entry of bucket i moves to bucket i or i + size (h mod 2s is one of
// h mod s and h mod s + s, for any s), so the array grows in place and each
// chain splits in two: walked in chain order, each entry pushed on the head
// of its new chain, which reverses them as inserting anew would. Every slot
// of the new half is written, so none needs clearing first.
__attribute__((noinline)) static bool hash_resize(brindle_hash_t *t) {
    if (t->size >= 0x80000000u) return false;
    uint32_t old = t->size, size = old * 2;
    brindle_hash_node_t **nodes =
        static_cast<brindle_hash_node_t **>(realloc(t->nodes, sizeof(brindle_hash_node_t *) * size_t(size)));
    if (!nodes) return false;
    advise_huge(nodes, sizeof(brindle_hash_node_t *) * size_t(size));
    const bool pow2 = (size & (size - 1)) == 0;
    for (uint32_t i = 0; i < old; ++i) {
        // Chains are short: fetching the heads a few buckets ahead hides most misses.
        if (i + 32 < old) __builtin_prefetch(nodes[i + 32]);
        brindle_hash_node_t *n = nodes[i], *low = nullptr, *high = nullptr;
        while (n) {
            brindle_hash_node_t *next = n->next;
            uint32_t b = pow2 ? n->hash & (size - 1) : n->hash % size;
            brindle_hash_node_t *&head = b == i ? low : high;
            n->next = head;
            head = n;
            n = next;
        }
        nodes[i] = low;
        nodes[i + old] = high;
    }
    t->nodes = nodes;
    t->size = size;
    t->nresize++;
    return true;
}

// MARK: - Int key index

static inline bool int_indexed(const brindle_hash_t *t) {
    return t->compute_fn == brindle_hash_value_compute && t->isequal_fn == brindle_hash_value_isequal;
}

// MARK: - Sparse Int key index

static inline uint32_t sparse_slot(int64_t k, uint32_t mask) {
    return uint32_t((uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The node of Int key k outside the dense range, or none.
static inline brindle_hash_node_t *sparse_find(const brindle_hash_t *t, int64_t k) {
    if (!t->nsparse) return nullptr;
    uint32_t mask = t->nsparse - 1;
    for (uint32_t i = sparse_slot(k, mask);; i = (i + 1) & mask) {
        brindle_hash_node_t *n = t->sparse[i];
        if (!n || n->key.n == k) return n;
    }
}

// The same, and where the probe stopped: the key's slot or the free one it may take.
static inline brindle_hash_node_t *sparse_probe(const brindle_hash_t *t, int64_t k, uint32_t &slot) {
    uint32_t mask = t->nsparse - 1;
    for (uint32_t i = sparse_slot(k, mask);; i = (i + 1) & mask) {
        brindle_hash_node_t *n = t->sparse[i];
        if (!n || n->key.n == k) {
            slot = i;
            return n;
        }
    }
}

static inline void sparse_put(brindle_hash_node_t **slots, uint32_t mask, brindle_hash_node_t *node) {
    uint32_t i = sparse_slot(node->key.n, mask);
    while (slots[i])
        i = (i + 1) & mask;
    slots[i] = node;
}

// Room for one more key outside the dense range (false when memory runs out).
static bool sparse_reserve(brindle_hash_t *t) {
    if ((uint64_t(t->intsout) + 1) * 2 <= t->nsparse) return true;
    uint64_t cap = t->nsparse ? uint64_t(t->nsparse) * 2 : 16;
    while ((uint64_t(t->intsout) + 1) * 2 > cap)
        cap *= 2;
    if (cap > 0x80000000u) return false;
    brindle_hash_node_t **slots =
        static_cast<brindle_hash_node_t **>(calloc(size_t(cap), sizeof(brindle_hash_node_t *)));
    if (!slots) return false;
    for (uint32_t i = 0; i < t->nsparse; ++i)
        if (t->sparse[i]) sparse_put(slots, uint32_t(cap - 1), t->sparse[i]);
    free(t->sparse);
    t->sparse = slots;
    t->nsparse = uint32_t(cap);
    return true;
}

// Takes key k out; the keys after it in its run shift back over the hole,
// so no lookup stops short of them.
static void sparse_remove(brindle_hash_t *t, int64_t k) {
    if (!t->nsparse) return;
    uint32_t mask = t->nsparse - 1, i = sparse_slot(k, mask);
    while (t->sparse[i] && t->sparse[i]->key.n != k)
        i = (i + 1) & mask;
    if (!t->sparse[i]) return;
    for (uint32_t j = (i + 1) & mask; t->sparse[j]; j = (j + 1) & mask) {
        // The entry at j may fill the hole at i unless its home lies in (i, j].
        uint32_t home = sparse_slot(t->sparse[j]->key.n, mask);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            t->sparse[i] = t->sparse[j];
            i = j;
        }
    }
    t->sparse[i] = nullptr;
}

// Past this the index would cost more than it spares.
static constexpr uint64_t INTS_LIMIT = uint64_t(1) << 28;

// Widens the index to take key k when it stays at least half full (counting
// the Int keys outside it, which may come into range); the Int keys that do
// come into range are then moved in from the chains. False when it stays.
__attribute__((noinline)) static bool ints_grow(brindle_hash_t *t, int64_t k) {
    if (k < 0 || uint64_t(k) >= INTS_LIMIT) return false;
    uint64_t cap = t->nints ? t->nints : 8;
    while (cap <= uint64_t(k))
        cap *= 2;
    if (cap > 8 && uint64_t(t->intsin) + t->intsout + 1 <= cap / 2) return false;
    brindle_hash_node_t **ints =
        static_cast<brindle_hash_node_t **>(realloc(t->ints, sizeof(brindle_hash_node_t *) * size_t(cap)));
    if (!ints) return false;
    memset(ints + t->nints, 0, sizeof(brindle_hash_node_t *) * size_t(cap - t->nints));
    uint32_t from = t->nints;
    t->ints = ints;
    t->nints = uint32_t(cap);
    if (t->intsout) {
        for (uint32_t i = 0; i < t->size; ++i)
            for (brindle_hash_node_t *n = t->nodes[i]; n; n = n->next)
                if (n->key.isa == brindle_class_int && n->key.n >= int64_t(from) && n->key.n < int64_t(cap)) {
                    ints[n->key.n] = n;
                    sparse_remove(t, n->key.n);
                    t->intsin++;
                    t->intsout--;
                }
    }
    return true;
}

// Adds a key known to be absent at the head of its bucket b (of hash h),
// doubling first when due. None when memory runs out (table unchanged).
static inline brindle_hash_node_t *link_new(brindle_hash_t *t, brindle_value_t key, brindle_value_t value,
                                            uint32_t h, uint32_t b) {
    brindle_hash_node_t *node = node_take(t);
    if (!node) return nullptr;
    if (t->members) brindle_member_epoch_bump();
    if (t->count >= uint64_t(t->size) * 3 / 4) {
        if (!hash_resize(t)) {
            node_give(t, node);
            return nullptr;
        }
        b = bucket_of(t, h);
    }
    node->hash = h;
    node->key = key;
    node->value = value;
    node->next = t->nodes[b];
    t->nodes[b] = node;
    t->count++;
    return node;
}

// Out of line, so the Int path of brindle_hash_insert pays no register saves for it.
__attribute__((noinline)) static bool insert_chained(brindle_hash_t *t, brindle_value_t key,
                                                     brindle_value_t value);

// Insert of an Int key into a value-keyed table.
static bool insert_int(brindle_hash_t *t, brindle_value_t key, brindle_value_t value) {
    int64_t k = key.n;
    // Keys the index could not take whatever its size (negative, or past twice
    // the Int keys there are) are refused here, without the call.
    if (uint64_t(k) >= t->nints &&
        (k < 0 || (k >= 8 && uint64_t(t->intsin) + t->intsout + 1 <= (uint64_t(k) + 1) / 2) ||
         !ints_grow(t, k))) {
        // What insert_chained does for an Int key, with the sparse index
        // instead of the walk: a key there is in its bucket, which counts a
        // collision; a new one needs its hash only to be linked.
        uint32_t slot = 0;
        if (brindle_hash_node_t *n = t->nsparse ? sparse_probe(t, k, slot) : nullptr) {
            t->ncollisions++;
            n->value = value;
            return false;
        }
        // Growing the array moves the free slot the probe found.
        bool grow = (uint64_t(t->intsout) + 1) * 2 > t->nsparse;
        if (grow && !sparse_reserve(t)) return false;
        uint32_t h = int_hash(k);
        uint32_t b = bucket_of(t, h);
        t->ncollisions += t->nodes[b] != nullptr; // no branch: empty or not is a coin toss
        brindle_hash_node_t *node = link_new(t, key, value, h, b);
        if (!node) return false;
        if (grow)
            sparse_put(t->sparse, t->nsparse - 1, node);
        else
            t->sparse[slot] = node;
        t->intsout++;
        return true;
    }
    if (brindle_hash_node_t *n = t->ints[k]) {
        // Its bucket holds it, so the chained insert would count a collision too.
        t->ncollisions++;
        n->value = value;
        return false;
    }
    // Not in the table: its bucket needs no walk.
    uint32_t h = int_hash(k);
    uint32_t b = bucket_of(t, h);
    t->ncollisions += t->nodes[b] != nullptr; // no branch: empty or not is a coin toss
    brindle_hash_node_t *node = link_new(t, key, value, h, b);
    if (!node) return false;
    t->ints[k] = node;
    t->intsin++;
    return true;
}

bool brindle_hash_insert(brindle_hash_t *t, brindle_value_t key, brindle_value_t value) {
    if (!t || t->count >= BRINDLE_HASH_MAXENTRIES) return false;
    if (key.isa == brindle_class_int && int_indexed(t)) return insert_int(t, key, value);
    return insert_chained(t, key, value);
}

static bool insert_chained(brindle_hash_t *t, brindle_value_t key, brindle_value_t value) {
    uint32_t h = key_hash(t, key);
    uint32_t b = bucket_of(t, h);
    if (t->nodes[b]) {
        t->ncollisions++;
        for (brindle_hash_node_t *n = t->nodes[b]; n; n = n->next) {
            if (n->hash == h && key_equal(t, key, n->key)) {
                n->value = value;
                return false;
            }
        }
    }
    return link_new(t, key, value, h, b) != nullptr;
}

__attribute__((noinline)) static brindle_value_t *lookup_chained(brindle_hash_t *t, brindle_value_t key) {
    uint32_t h = key_hash(t, key);
    for (brindle_hash_node_t *n = t->nodes[bucket_of(t, h)]; n; n = n->next)
        if (n->hash == h && key_equal(t, key, n->key)) return &n->value;
    return nullptr;
}

// A String key of a value-keyed table. Out of line, as is lookup_chained:
// the Int paths of brindle_hash_lookup then save no registers.
__attribute__((noinline)) static brindle_value_t *lookup_string_key(brindle_hash_t *t, brindle_string_t *s) {
    // key_equal's String case: the same object, or the same bytes.
    uint32_t h = s->hash;
    for (brindle_hash_node_t *n = t->nodes[bucket_of(t, h)]; n; n = n->next) {
        if (n->hash != h || n->key.isa != brindle_class_string || !n->key.p) continue;
        brindle_string_t *o = BRINDLE_AS_STRING(n->key);
        if (o == s || (o->len == s->len && memcmp(o->s, s->s, s->len) == 0)) return &n->value;
    }
    return nullptr;
}

brindle_value_t *brindle_hash_lookup(brindle_hash_t *t, brindle_value_t key) {
    if (!t) return nullptr;
    if (key.isa == brindle_class_int) {
        // Only value-keyed tables have an index (nints stays 0 otherwise).
        if (uint64_t(key.n) < t->nints) {
            brindle_hash_node_t *n = t->ints[key.n];
            return n ? &n->value : nullptr;
        }
        // An Int key of a value-keyed table outside the dense range.
        if (int_indexed(t)) {
            brindle_hash_node_t *n = sparse_find(t, key.n);
            return n ? &n->value : nullptr;
        }
    } else if (key.isa == brindle_class_string && key.p && int_indexed(t)) {
        return lookup_string_key(t, BRINDLE_AS_STRING(key));
    }
    return lookup_chained(t, key);
}

brindle_value_t *brindle_hash_lookup_cstring(brindle_hash_t *t, const char *key, uint32_t length) {
    if (!t || !key) return nullptr;
    return brindle_hash_lookup_cstring_hashed(t, key, length, brindle_hash_compute_buffer(key, length));
}

brindle_value_t *brindle_hash_lookup_cstring_hashed(brindle_hash_t *t, const char *key, uint32_t length,
                                                    uint32_t h) {
    if (!t || !key) return nullptr;
    for (brindle_hash_node_t *n = t->nodes[bucket_of(t, h)]; n; n = n->next) {
        if (n->hash != h || !brindle_value_isstring(n->key)) continue;
        brindle_string_t *s = BRINDLE_AS_STRING(n->key);
        if (s->len == length && memcmp(s->s, key, length) == 0) return &n->value;
    }
    return nullptr;
}

brindle_value_t *brindle_hash_lookup_string(brindle_hash_t *t, brindle_string_t *key) {
    if (!t || !key) return nullptr;
    uint32_t h = key->hash;
    for (brindle_hash_node_t *n = t->nodes[bucket_of(t, h)]; n; n = n->next) {
        if (n->hash != h || n->key.isa != brindle_class_string) continue;
        brindle_string_t *s = BRINDLE_AS_STRING(n->key);
        if (s == key) return &n->value;
        if (s->len != key->len) continue;
        // Names are short: a byte loop beats a library call here.
        uint32_t i = 0;
        while (i < key->len && s->s[i] == key->s[i])
            ++i;
        if (i == key->len) return &n->value;
    }
    return nullptr;
}

brindle_value_t *brindle_hash_lookup_string_adopt(brindle_hash_t *t, brindle_string_t *key) {
    if (!t || !key) return nullptr;
    uint32_t h = key->hash;
    for (brindle_hash_node_t *n = t->nodes[bucket_of(t, h)]; n; n = n->next) {
        if (n->hash != h || n->key.isa != brindle_class_string) continue;
        brindle_string_t *s = BRINDLE_AS_STRING(n->key);
        if (s == key) return &n->value;
        if (s->len != key->len) continue;
        // Names are short: a byte loop beats a library call here.
        uint32_t i = 0;
        while (i < key->len && s->s[i] == key->s[i])
            ++i;
        if (i == key->len) {
            n->key.p = key;
            return &n->value;
        }
    }
    return nullptr;
}

bool brindle_hash_remove(brindle_hash_t *t, brindle_value_t key) {
    if (!t) return false;
    bool indexed_int = key.isa == brindle_class_int && int_indexed(t);
    if (indexed_int && !(uint64_t(key.n) < t->nints ? t->ints[key.n] : sparse_find(t, key.n))) return false;
    uint32_t h = key_hash(t, key);
    uint32_t b = bucket_of(t, h);
    brindle_hash_node_t *prev = nullptr;
    for (brindle_hash_node_t *n = t->nodes[b]; n; prev = n, n = n->next) {
        if (n->hash == h && key_equal(t, key, n->key)) {
            if (t->members) brindle_member_epoch_bump();
            if (t->free_fn) t->free_fn(t, n->key, n->value, t->data);
            if (prev)
                prev->next = n->next;
            else
                t->nodes[b] = n->next;
            node_give(t, n);
            t->count--;
            t->removals++;
            if (indexed_int) {
                if (uint64_t(key.n) < t->nints) {
                    t->ints[key.n] = nullptr;
                    t->intsin--;
                } else {
                    sparse_remove(t, key.n);
                    t->intsout--;
                }
            }
            return true;
        }
    }
    return false;
}

uint32_t brindle_hash_count(const brindle_hash_t *t) {
    return t ? t->count : 0;
}

uint32_t brindle_hash_memsize(const brindle_hash_t *t) {
    if (!t) return 0;
    return uint32_t(sizeof(brindle_hash_t)) + t->size * BRINDLE_HASH_BUCKET_COST;
}

void brindle_hash_iterate(brindle_hash_t *t, brindle_hash_iterate_fn fn, void *data) {
    if (!t || !fn) return;
    for (uint32_t i = 0; i < t->size; ++i)
        for (brindle_hash_node_t *n = t->nodes[i]; n;) {
            brindle_hash_node_t *next = n->next;
            fn(t, n->key, n->value, data);
            n = next;
        }
}

void brindle_hash_iterate2(brindle_hash_t *t, brindle_hash_iterate2_fn fn, void *data1, void *data2) {
    if (!t || !fn) return;
    for (uint32_t i = 0; i < t->size; ++i)
        for (brindle_hash_node_t *n = t->nodes[i]; n;) {
            brindle_hash_node_t *next = n->next;
            fn(t, n->key, n->value, data1, data2);
            n = next;
        }
}

void brindle_hash_iterate3(brindle_hash_t *t, brindle_hash_iterate3_fn fn, void *data1, void *data2,
                           void *data3) {
    if (!t || !fn) return;
    for (uint32_t i = 0; i < t->size; ++i)
        for (brindle_hash_node_t *n = t->nodes[i]; n;) {
            brindle_hash_node_t *next = n->next;
            fn(t, n->key, n->value, data1, data2, data3);
            n = next;
        }
}

void brindle_hash_append(brindle_hash_t *target, brindle_hash_t *source) {
    if (!target || !source || target == source) return;
    for (uint32_t i = 0; i < source->size; ++i)
        for (brindle_hash_node_t *n = source->nodes[i]; n; n = n->next)
            brindle_hash_insert(target, n->key, n->value);
}

bool brindle_hash_compare(brindle_hash_t *t1, brindle_hash_t *t2, brindle_hash_value_equal_fn equal,
                          void *data) {
    if (!equal || !t1 || !t2) return false;
    if (t1->count != t2->count) return false;
    // Entries compared by position in iteration order.
    uint32_t b1 = 0, b2 = 0;
    brindle_hash_node_t *n1 = nullptr, *n2 = nullptr;
    for (uint32_t k = 0; k < t1->count; ++k) {
        while (!n1)
            n1 = t1->nodes[b1++];
        while (!n2)
            n2 = t2->nodes[b2++];
        if (!equal(n1->key, n2->key, data) || !equal(n1->value, n2->value, data)) return false;
        n1 = n1->next;
        n2 = n2->next;
    }
    return true;
}

uint32_t brindle_hash_value_compute(brindle_value_t key) {
    return brindle_value_hash(key);
}
bool brindle_hash_value_isequal(brindle_value_t a, brindle_value_t b) {
    return brindle_value_equals(a, b);
}

void brindle_hash_keyfree(brindle_hash_t *, brindle_value_t key, brindle_value_t, void *) {
    brindle_value_free(nullptr, key);
}
