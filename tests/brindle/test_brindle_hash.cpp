/*
 * Tests the hash functions and the chained hash table built on them. Numbers are hashed as their
 * decimal text, which is checked against hashing that text directly. The table is then compared
 * with stated rules for growth, replacement, removal and iteration order, first in small cases and
 * then over long pseudo-random sequences. Two references run beside it there: a plain C++ model of
 * the chains, and a second table with other function pointers that does without the Int key index.
 * Both sequences use fixed seeds, so a failing step can be repeated.
 */
#include "brindle_test_util.h"

#include "brindle/brindle_hash.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

TEST(BrindleMurmur, PublishedVectors) {
    struct {
        // The length is given separately because a text may contain zero bytes, where strlen would
        // stop too early.
        const char *text;
        uint32_t len;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0, 0x00000000},
        {"", 0, 1, 0x514E28B7},
        {"", 0, 0xffffffff, 0x81F16F39},
        {"\0\0\0\0", 4, 0, 0x2362F9DE},
        {"a", 1, 0x9747b28c, 0x7FA09EA6},
        {"aa", 2, 0x9747b28c, 0x5D211726},
        {"aaa", 3, 0x9747b28c, 0x283E0130},
        {"aaaa", 4, 0x9747b28c, 0x5A97808A},
        {"Hello, world!", 13, 0x9747b28c, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747b28c, 0x2FA826CD},
    };
    for (auto &c : cases)
        EXPECT_EQ(brindle_hash_murmur3(c.text, c.len, c.seed), c.hash) << c.text;
    EXPECT_EQ(brindle_hash_compute_buffer("abc", 3), brindle_hash_murmur3("abc", 3, 5381));
    // An Int hashes like its printed form, so -42 equals the three bytes "-42" with the seed 5381.
    // The extremes give the longest texts, 20 characters for INT64_MIN.
    for (int64_t v : {int64_t(-42), int64_t(0), int64_t(7), int64_t(1234567890123), INT64_MAX, INT64_MIN}) {
        char text[32];
        int len = snprintf(text, sizeof(text), "%lld", static_cast<long long>(v));
        EXPECT_EQ(brindle_hash_compute_int(v), brindle_hash_murmur3(text, uint32_t(len), 5381)) << text;
    }
    EXPECT_EQ(brindle_hash_compute_float(1.5), brindle_hash_murmur3("1.500000", 8, 5381));
    // A double whose "%f" text is over 300 characters still hashes its whole text.
    char big[400];
    // 1e300 prints 301 digits, a point and 6 decimals, 308 characters in all, so it fits this
    // buffer with its terminator.
    int n = snprintf(big, sizeof(big), "%f", 1e300);
    EXPECT_EQ(brindle_hash_compute_float(1e300), brindle_hash_murmur3(big, uint32_t(n), 5381));
}

class BrindleHashTest : public BrindleVMTest {
  protected:
    brindle_value_t str(const char *s) { return brindle_string_to_value(vm, s, 0xFFFFFFFF); }
    // No free hook is set, so freeing such a table leaves its keys and values alone; the strings
    // belong to the machine.
    brindle_hash_t *table(uint32_t size) {
        return brindle_hash_create(size, brindle_hash_value_compute, brindle_hash_value_isequal, nullptr,
                                   nullptr);
    }
};

TEST_F(BrindleHashTest, CreateNeedsBothFunctionsAndHasAtLeast32Buckets) {
    EXPECT_EQ(brindle_hash_create(8, nullptr, brindle_hash_value_isequal, nullptr, nullptr), nullptr);
    EXPECT_EQ(brindle_hash_create(8, brindle_hash_value_compute, nullptr, nullptr, nullptr), nullptr);
    brindle_hash_t *t = table(0);
    EXPECT_EQ(t->size, 32u);
    brindle_hash_free(t);
}

TEST_F(BrindleHashTest, DoublesBeforeThe25thEntryAndKeepsEveryKey) {
    brindle_hash_t *t = table(0);
    // 32 buckets take 32 * 3 / 4 = 24 entries. The 25th new key finds the table at that limit and
    // doubles it to 64 before going in.
    for (int i = 0; i < 24; ++i)
        EXPECT_TRUE(brindle_hash_insert(t, brindle_value_from_int(i), brindle_value_from_int(i * 10)));
    EXPECT_EQ(t->size, 32u);
    EXPECT_TRUE(brindle_hash_insert(t, brindle_value_from_int(24), brindle_value_from_int(240)));
    EXPECT_EQ(t->size, 64u);
    EXPECT_EQ(t->nresize, 1u);
    // Keys 0 to 24 are already there and are only replaced, so the count ends at 1000 and not at
    // 1025.
    for (int i = 0; i < 1000; ++i)
        brindle_hash_insert(t, brindle_value_from_int(i), brindle_value_from_int(i * 10));
    EXPECT_EQ(brindle_hash_count(t), 1000u);
    for (int i = 0; i < 1000; ++i) {
        brindle_value_t *v = brindle_hash_lookup(t, brindle_value_from_int(i));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->n, i * 10);
    }
    EXPECT_GE(t->size * 3 / 4, t->count);
    brindle_hash_free(t);
}

TEST_F(BrindleHashTest, ReplacingAnExistingKeyAnswersFalseAndKeepsCount) {
    brindle_hash_t *t = table(0);
    EXPECT_TRUE(brindle_hash_insert(t, str("k"), brindle_value_from_int(1)));
    // False says that no entry was added, not that the value was refused: the lookups below find
    // the new value 2.
    EXPECT_FALSE(brindle_hash_insert(t, str("k"), brindle_value_from_int(2)));
    EXPECT_EQ(brindle_hash_count(t), 1u);
    EXPECT_EQ(brindle_hash_lookup(t, str("k"))->n, 2);
    EXPECT_EQ(brindle_hash_lookup_cstring(t, "k", 1)->n, 2);
    EXPECT_EQ(brindle_hash_lookup_cstring(t, "kk", 2), nullptr);
    brindle_hash_free(t);
}

TEST_F(BrindleHashTest, RefusesNewKeysAt2To30Entries) {
    brindle_hash_t *t = table(0);
    brindle_hash_insert(t, brindle_value_from_int(1), brindle_value_from_int(1));
    uint32_t real = t->count;
    t->count = BRINDLE_HASH_MAXENTRIES; // pretend: no need for 2^30 real nodes
    EXPECT_FALSE(brindle_hash_insert(t, brindle_value_from_int(2), brindle_value_from_int(2)));
    EXPECT_EQ(t->count, BRINDLE_HASH_MAXENTRIES);
    // The true count has to return before the table is used further. The lookup then shows that
    // the refused key left no node behind.
    t->count = real;
    EXPECT_EQ(brindle_hash_lookup(t, brindle_value_from_int(2)), nullptr);
    brindle_hash_free(t);
}

// The hook is a plain function pointer, so it counts in a static variable, which the test sets to
// 0 before use.
static int freed_entries;
static void count_free(brindle_hash_t *, brindle_value_t, brindle_value_t, void *) {
    ++freed_entries;
}

TEST_F(BrindleHashTest, RemoveAndFreeCallTheFreeHook) {
    freed_entries = 0;
    brindle_hash_t *t =
        brindle_hash_create(0, brindle_hash_value_compute, brindle_hash_value_isequal, count_free, nullptr);
    for (int i = 0; i < 5; ++i)
        brindle_hash_insert(t, brindle_value_from_int(i), brindle_value_from_null());
    EXPECT_TRUE(brindle_hash_remove(t, brindle_value_from_int(3)));
    // Removing an absent key must not reach the hook. One call comes from the successful removal
    // and four from freeing the table, 5 in total.
    EXPECT_FALSE(brindle_hash_remove(t, brindle_value_from_int(3)));
    EXPECT_EQ(freed_entries, 1);
    EXPECT_EQ(brindle_hash_count(t), 4u);
    brindle_hash_free(t);
    EXPECT_EQ(freed_entries, 5);
}

static bool equal_values(brindle_value_t a, brindle_value_t b, void *) {
    return brindle_value_equals(a, b);
}

TEST_F(BrindleHashTest, CompareIsOrderSensitive) {
    // Find two keys in the same bucket and two in different buckets.
    brindle_value_t a = str("a");
    brindle_value_t same = brindle_value_from_null(), other = brindle_value_from_null();
    char name[16];
    for (int i = 0; i < 1000 && (brindle_value_isnull(same) || brindle_value_isnull(other)); ++i) {
        snprintf(name, sizeof(name), "k%d", i);
        brindle_value_t k = str(name);
        // The modulus must match the 32 buckets of the tables made in pair_equal, or the keys
        // would not collide there.
        bool collide = brindle_value_hash(k) % 32 == brindle_value_hash(a) % 32;
        if (collide && brindle_value_isnull(same)) same = k;
        if (!collide && brindle_value_isnull(other)) other = k;
    }
    // Fills two tables with the same pairs in opposite order. Keys in different buckets each stand
    // alone in their chain, so the order leaves no trace. In a shared bucket new entries go to the
    // head, giving y, x in one table and x, y in the other, and the comparison fails although the
    // contents agree.
    auto pair_equal = [&](brindle_value_t x, brindle_value_t y) {
        brindle_hash_t *t1 = table(32), *t2 = table(32);
        brindle_hash_insert(t1, x, brindle_value_from_int(1));
        brindle_hash_insert(t1, y, brindle_value_from_int(2));
        brindle_hash_insert(t2, y, brindle_value_from_int(2));
        brindle_hash_insert(t2, x, brindle_value_from_int(1));
        bool eq = brindle_hash_compare(t1, t2, equal_values, nullptr);
        brindle_hash_free(t1);
        brindle_hash_free(t2);
        return eq;
    };
    EXPECT_TRUE(pair_equal(a, other));
    EXPECT_FALSE(pair_equal(a, same));
    brindle_hash_t *t = table(0);
    // Without a function to compare values the answer is false, even for a table held against
    // itself.
    EXPECT_FALSE(brindle_hash_compare(t, t, nullptr, nullptr));
    brindle_hash_free(t);
}

static void collect_order(brindle_hash_t *, brindle_value_t key, brindle_value_t, void *data) {
    static_cast<std::vector<int64_t> *>(data)->push_back(key.n);
}

TEST_F(BrindleHashTest, IteratesBucketOrderNewestFirst) {
    brindle_hash_t *t = table(32);
    std::vector<int64_t> keys;
    // 20 entries stay under the limit of 24, so no doubling rearranges the chains and the bucket
    // is still the hash modulo 32.
    for (int i = 0; i < 20; ++i)
        brindle_hash_insert(t, brindle_value_from_int(i), brindle_value_from_null());
    brindle_hash_iterate(t, collect_order, &keys);
    ASSERT_EQ(keys.size(), 20u);
    for (size_t i = 1; i < keys.size(); ++i) {
        uint32_t b0 = brindle_value_hash(brindle_value_from_int(keys[i - 1])) % 32;
        uint32_t b1 = brindle_value_hash(brindle_value_from_int(keys[i])) % 32;
        // Keys went in ascending, so within one bucket newest first means the larger key comes
        // first.
        EXPECT_TRUE(b0 < b1 || (b0 == b1 && keys[i - 1] > keys[i]));
    }
    brindle_hash_free(t);
}

// The chained table as the rules describe it: new keys at the head of their
// chain, doubling at load 0.75 with every entry inserted anew bucket by bucket.
struct ChainModel {
    explicit ChainModel(size_t size = 32) : buckets(size) {}
    std::vector<std::vector<int64_t>> buckets; // front = head
    size_t count = 0;
    static uint32_t hash(int64_t k) { return brindle_value_hash(brindle_value_from_int(k)); }
    // Follows the table's insert, with false for a key already present. That test comes before the
    // growth test, so replacing a key never enlarges the table.
    bool insert(int64_t k) {
        auto &chain = buckets[hash(k) % buckets.size()];
        if (std::find(chain.begin(), chain.end(), k) != chain.end()) return false;
        // The limit is rounded down: 32 buckets give 24 and 50 give 37, so the 38th new key takes
        // 50 buckets to 100.
        if (count >= buckets.size() * 3 / 4) {
            std::vector<std::vector<int64_t>> grown(buckets.size() * 2);
            for (auto &c : buckets)
                for (int64_t key : c) {
                    auto &to = grown[hash(key) % grown.size()];
                    // Old chains are read from the front but each key is put at the front of its
                    // new one, so keys that stay together change order: c, b, a becomes a, b, c.
                    to.insert(to.begin(), key);
                }
            buckets.swap(grown);
        }
        // The bucket is looked up anew because doubling changes the index, and after the swap the
        // earlier reference belongs to the discarded buckets.
        auto &to = buckets[hash(k) % buckets.size()];
        to.insert(to.begin(), k);
        ++count;
        return true;
    }
    bool remove(int64_t k) {
        auto &chain = buckets[hash(k) % buckets.size()];
        auto it = std::find(chain.begin(), chain.end(), k);
        if (it == chain.end()) return false;
        chain.erase(it);
        --count;
        return true;
    }
    std::vector<int64_t> order() const {
        std::vector<int64_t> out;
        for (auto &c : buckets)
            out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

TEST_F(BrindleHashTest, OrderFollowsTheChainRulesThroughRemovalsAndReuse) {
    // A bucket count that is no power of two takes the division path of every doubling.
    for (uint32_t size : {32u, 50u}) {
        SCOPED_TRACE(size);
        brindle_hash_t *t = table(size);
        ChainModel model(size);
        // Removed nodes are reused by later inserts; the order must not show it.
        uint64_t x = 12345;
        for (int step = 0; step < 5000; ++step) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            // Keys fall between -200 and 499. Such a small range makes hits, repeated inserts and
            // removals of present keys frequent over 5000 steps.
            int64_t key = int64_t((x >> 33) % 700) - 200;
            // About one step in three removes. The assertion evaluates each side once, so table
            // and model advance together and must give the same answer at each step.
            if ((x >> 20) % 3 == 0)
                ASSERT_EQ(brindle_hash_remove(t, brindle_value_from_int(key)), model.remove(key));
            else
                ASSERT_EQ(
                    brindle_hash_insert(t, brindle_value_from_int(key), brindle_value_from_int(key * 2)),
                    model.insert(key));
        }
        std::vector<int64_t> keys;
        brindle_hash_iterate(t, collect_order, &keys);
        // Equal order is a stronger check than equal contents, as it also shows where each key
        // stands in its chain.
        EXPECT_EQ(keys, model.order());
        EXPECT_EQ(t->size, model.buckets.size());
        for (int64_t k : keys) {
            brindle_value_t *v = brindle_hash_lookup(t, brindle_value_from_int(k));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->n, k * 2);
        }
        brindle_hash_free(t);
    }
}

TEST_F(BrindleHashTest, IntKeysHashTheirDecimalText) {
    std::vector<int64_t> keys = {0, -1, 123456789, INT64_MIN, INT64_MAX, 10203040, -90807060};
    // Every digit count and text length, with both signs, around each power of ten.
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (int64_t d : {-1, 0, 1})
            for (int64_t base : {p, 9 * p})
                keys.insert(keys.end(), {base + d, -(base + d)});
    for (int64_t n = -1100; n <= 1100; ++n)
        keys.push_back(n);
    // Below 10^8 the text is cut into blocks by digit count: a stride through every count.
    for (int64_t n = 0; n < 100000000; n += 9973)
        keys.push_back(n);
    for (int64_t n : keys) {
        std::string text = std::to_string(n);
        ASSERT_EQ(brindle_hash_compute_int(n), brindle_hash_murmur3(text.data(), uint32_t(text.size()), 5381))
            << text;
        // The general hash of an Int value has to agree with the direct function, since the table
        // reaches it through the value.
        ASSERT_EQ(brindle_value_hash(brindle_value_from_int(n)), brindle_hash_compute_int(n));
    }
}

// The same hashing and equality behind other function pointers: a table the
// Int key index leaves alone, to hold the indexed one against.
static uint32_t plain_compute(brindle_value_t key) {
    return brindle_hash_value_compute(key);
}
static bool plain_isequal(brindle_value_t a, brindle_value_t b) {
    return brindle_hash_value_isequal(a, b);
}
// Records key text and value together, in iteration order, so two tables can be compared even when
// their keys are of different kinds.
static void collect_entries(brindle_hash_t *, brindle_value_t key, brindle_value_t value, void *data) {
    auto *out = static_cast<std::vector<std::string> *>(data);
    char text[96];
    brindle_value_dump(key, text, sizeof(text));
    out->push_back(text + std::string("=") + std::to_string(value.n));
}

TEST_F(BrindleHashTest, IntKeyIndexChangesNoObservableBehaviour) {
    // Both tables get the same operations. The standard function pair lets the first use its
    // index, while the wrappers keep the second on the chains alone, so a difference points at the
    // index.
    brindle_hash_t *indexed = table(0);
    brindle_hash_t *plain = brindle_hash_create(0, plain_compute, plain_isequal, nullptr, nullptr);
    std::vector<brindle_value_t> strings;
    for (int i = 0; i < 8; ++i)
        strings.push_back(str(("k" + std::to_string(i)).c_str()));
    // Dense runs that grow the index, sparse and negative Int keys outside it
    // that later come into range, Floats equal in number to Ints, Strings,
    // and enough far-apart keys to grow the sparse index and shift its runs.
    uint64_t x = 99;
    for (int step = 0; step < 20000; ++step) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t r = x >> 24;
        brindle_value_t key;
        switch (r % 7) {
        case 0:
        // A window of eight keys that moves up by one every four steps, from 0 to 5006 at the end.
        // This is the dense run, and it gradually reaches keys that the next case has already
        // stored.
        case 1: key = brindle_value_from_int(int64_t(step / 4 + (r >> 8) % 8)); break;
        case 2: key = brindle_value_from_int(int64_t((r >> 8) % 5000) - 100); break;
        // Just three keys, 0, 2^40 and 2^41, far too distant to lie in one dense range.
        case 3: key = brindle_value_from_int(int64_t((r >> 8) % 3) << 40); break;
        case 4: key = brindle_value_from_float(double((r >> 8) % 300)); break;
        // Whole-numbered Floats from 0 to 299, which overlap the Int keys in number but must be
        // treated the same way by both tables.
        case 5: key = brindle_value_from_int(int64_t((r >> 8) % 1500) * 7919 - 3000000); break;
        // Steps of 7919 from -3,000,000 up to 8,870,581, spread over negative and positive
        // numbers.
        default: key = strings[(r >> 8) % strings.size()]; break;
        }
        // The step number serves as value, so a lookup shows which insert was the last to write
        // the key.
        brindle_value_t value = brindle_value_from_int(int64_t(step));
        if ((r >> 30) % 4 == 0) {
            ASSERT_EQ(brindle_hash_remove(indexed, key), brindle_hash_remove(plain, key)) << step;
        } else {
            ASSERT_EQ(brindle_hash_insert(indexed, key, value), brindle_hash_insert(plain, key, value))
                << step;
        }
        brindle_value_t *a = brindle_hash_lookup(indexed, key), *b = brindle_hash_lookup(plain, key);
        // The tables own separate nodes, so the pointers differ; what has to match is whether the
        // key was found and, if so, its value.
        ASSERT_EQ(a == nullptr, b == nullptr) << step;
        if (a) {
            ASSERT_EQ(a->n, b->n) << step;
        }
    }
    EXPECT_EQ(indexed->count, plain->count);
    EXPECT_EQ(indexed->size, plain->size);
    // Collisions and doublings are compared as well, because the index must leave the chains
    // underneath exactly as they would be without it.
    EXPECT_EQ(indexed->ncollisions, plain->ncollisions);
    EXPECT_EQ(indexed->nresize, plain->nresize);
    std::vector<std::string> order1, order2;
    brindle_hash_iterate(indexed, collect_entries, &order1);
    brindle_hash_iterate(plain, collect_entries, &order2);
    EXPECT_EQ(order1, order2);
    // The range goes past both ends of the dense and near keys, so absent keys are looked up along
    // with present ones.
    for (int64_t k = -200; k < 6000; ++k) {
        brindle_value_t *a = brindle_hash_lookup(indexed, brindle_value_from_int(k));
        brindle_value_t *b = brindle_hash_lookup(plain, brindle_value_from_int(k));
        ASSERT_EQ(a == nullptr, b == nullptr) << k;
    }
    // Goes through each key the far-apart case can produce, whether it was inserted, removed or
    // never drawn.
    for (int64_t i = 0; i < 1500; ++i) {
        brindle_value_t key = brindle_value_from_int(i * 7919 - 3000000);
        brindle_value_t *a = brindle_hash_lookup(indexed, key), *b = brindle_hash_lookup(plain, key);
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (a) {
            ASSERT_EQ(a->n, b->n) << i;
        }
    }
    // String keys found by equal bytes in another String, not only by the same one.
    for (int i = 0; i < 9; ++i) {
        brindle_value_t copy = str(("k" + std::to_string(i)).c_str());
        brindle_value_t *a = brindle_hash_lookup(indexed, copy), *b = brindle_hash_lookup(plain, copy);
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (a) {
            ASSERT_EQ(a->n, b->n) << i;
        }
    }
    brindle_hash_free(indexed);
    brindle_hash_free(plain);
}
