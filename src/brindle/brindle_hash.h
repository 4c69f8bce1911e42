// The machine's one associative container.
//
// Globals, class members, Maps and Modules are all chained hash tables keyed
// by script values. The owner supplies hashing and equality, so the same
// table serves String keys and arbitrary value keys. Each node keeps the full
// hash so chains are compared by number before the equality function runs.
// Tables double at a load factor of 0.75, never shrink, and refuse new keys
// at 2^30 entries. Iteration is bucket order, newest first within a bucket;
// it changes when the table doubles.
#pragma once

#include "brindle_value.h"

#include <atomic>

typedef uint32_t (*brindle_hash_compute_fn)(brindle_value_t key);
typedef bool (*brindle_hash_isequal_fn)(brindle_value_t a, brindle_value_t b);
typedef void (*brindle_hash_iterate_fn)(brindle_hash_t *table, brindle_value_t key, brindle_value_t value,
                                        void *data);
typedef void (*brindle_hash_iterate2_fn)(brindle_hash_t *table, brindle_value_t key, brindle_value_t value,
                                         void *data1, void *data2);
typedef void (*brindle_hash_iterate3_fn)(brindle_hash_t *table, brindle_value_t key, brindle_value_t value,
                                         void *data1, void *data2, void *data3);
typedef bool (*brindle_hash_value_equal_fn)(brindle_value_t a, brindle_value_t b, void *data);

inline constexpr uint32_t BRINDLE_HASH_MINSIZE = 32;
inline constexpr uint32_t BRINDLE_HASH_MAXENTRIES = 1u << 30;
inline constexpr uint32_t BRINDLE_HASH_SEED = 5381;
// What brindle_hash_memsize counts per bucket.
inline constexpr uint32_t BRINDLE_HASH_BUCKET_COST = 48;

struct brindle_hash_node_t {
    uint32_t hash; // full hash of key
    brindle_value_t key;
    brindle_value_t value;
    brindle_hash_node_t *next;
};

// Nodes come from blocks owned by their table; a block never moves, so a
// value reference answered by a lookup stays valid until its entry goes.
struct brindle_hash_block_t;

struct brindle_hash_t {
    uint32_t size;  // bucket count, at least 32
    uint32_t count; // entries
    brindle_hash_node_t **nodes;
    brindle_hash_compute_fn compute_fn;
    brindle_hash_isequal_fn isequal_fn;
    brindle_hash_iterate_fn free_fn; // called for each entry removed or freed
    void *data;                      // passed to free_fn
    uint32_t ncollisions;
    uint32_t nresize;
    bool members;                 // a class's member table: gaining or losing keys moves brindle_member_epoch
    brindle_hash_block_t *blocks; // node blocks, newest first
    brindle_hash_node_t *spare;   // removed nodes, linked by next
    uint32_t fresh;               // nodes of the newest block not handed out yet
    uint64_t removals;            // entries removed so far: a value reference taken while it stays holds
    // Value-keyed tables index their Int keys 0 .. nints - 1 by number: the
    // node of key k is ints[k] (none: not in the table), so dense Int keys are
    // found without hashing or walking a chain. The chains still hold every
    // entry and decide the order. intsout counts Int keys outside the range.
    brindle_hash_node_t **ints;
    uint32_t nints; // 0 or a power of two
    uint32_t intsin;
    uint32_t intsout;
    // The intsout keys outside that range are indexed too: their nodes in an
    // open-addressed array of nsparse slots (0 or a power of two, at most
    // half full) placed by a multiplicative hash of the number, so a lookup
    // of such a key neither computes the key's text hash nor walks a chain.
    brindle_hash_node_t **sparse;
    uint32_t nsparse;
};

// Member lookup caches keyed by (class, key String) hold only while this count
// stays the same. It moves when a member table gains or loses a key or is
// freed, when a superclass changes and when a String is freed (its address
// may come back as another key). Process-wide, like the core classes.
extern std::atomic<uint64_t> brindle_member_epoch;
inline void brindle_member_epoch_bump() {
    brindle_member_epoch.fetch_add(1, std::memory_order_relaxed);
}

brindle_hash_t *brindle_hash_create(uint32_t size, brindle_hash_compute_fn compute,
                                    brindle_hash_isequal_fn isequal, brindle_hash_iterate_fn free_fn,
                                    void *data);
void brindle_hash_free(brindle_hash_t *table);
// True when a new key was added; false when the key existed (value replaced) or on refusal.
bool brindle_hash_insert(brindle_hash_t *table, brindle_value_t key, brindle_value_t value);
brindle_value_t *brindle_hash_lookup(brindle_hash_t *table, brindle_value_t key);
// Lookup of a String key by its bytes, without making a String value.
brindle_value_t *brindle_hash_lookup_cstring(brindle_hash_t *table, const char *key, uint32_t length);
// The same with the hash of the bytes already computed (brindle_hash_compute_buffer).
brindle_value_t *brindle_hash_lookup_cstring_hashed(brindle_hash_t *table, const char *key, uint32_t length,
                                                    uint32_t hash);
// Lookup of a String key object: identity first, then hash, length and bytes.
brindle_value_t *brindle_hash_lookup_string(brindle_hash_t *table, brindle_string_t *key);
// The same, and a node found by its bytes takes key as its key object, so the
// next lookup with that same String is an identity hit. For tables whose key
// objects are all collectable (the globals).
brindle_value_t *brindle_hash_lookup_string_adopt(brindle_hash_t *table, brindle_string_t *key);
bool brindle_hash_remove(brindle_hash_t *table, brindle_value_t key);
uint32_t brindle_hash_count(const brindle_hash_t *table);
uint32_t brindle_hash_memsize(const brindle_hash_t *table);
void brindle_hash_iterate(brindle_hash_t *table, brindle_hash_iterate_fn fn, void *data);
void brindle_hash_iterate2(brindle_hash_t *table, brindle_hash_iterate2_fn fn, void *data1, void *data2);
void brindle_hash_iterate3(brindle_hash_t *table, brindle_hash_iterate3_fn fn, void *data1, void *data2,
                           void *data3);
void brindle_hash_append(brindle_hash_t *target, brindle_hash_t *source);
bool brindle_hash_compare(brindle_hash_t *t1, brindle_hash_t *t2, brindle_hash_value_equal_fn equal,
                          void *data);

// MurmurHash3 x86-32; the machine always uses seed 5381.
uint32_t brindle_hash_murmur3(const char *bytes, uint32_t length, uint32_t seed);
uint32_t brindle_hash_compute_buffer(const char *bytes, uint32_t length);
uint32_t brindle_hash_compute_int(int64_t n);
uint32_t brindle_hash_compute_float(double d);

// Key functions for tables keyed by values (value hashing and value equality).
uint32_t brindle_hash_value_compute(brindle_value_t key);
bool brindle_hash_value_isequal(brindle_value_t a, brindle_value_t b);
// free_fn for tables that own their String keys (class members): frees the key only.
void brindle_hash_keyfree(brindle_hash_t *table, brindle_value_t key, brindle_value_t value, void *data);
