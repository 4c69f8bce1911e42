/*
 * Checks the low-level helpers against hand-computed values: number parsing and formatting, byte
 * and UTF-8 strings, the clock, and memory allocation. The plain tests call the functions without
 * a VM; the block limit needs one, because the limit is a VM setting and its error is stored on
 * the fiber. Pool blocks belong to a size class, and a block must go back with the same class
 * number it was taken with.
 */
#include "brindle_test_util.h"

#include "brindle/brindle_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// An exact power of two is kept, so 512 stays 512 while 300 goes up to it. The second argument of
// the parsers is the text length, with any sign and prefix included: "-0x10" is 5.
TEST(BrindleMemory, Numbers) {
    EXPECT_EQ(brindle_power_of2_ceil(300), 512u);
    EXPECT_EQ(brindle_power_of2_ceil(512), 512u);
    EXPECT_EQ(brindle_power_of2_ceil(1), 1u);
    EXPECT_EQ(brindle_power_of2_ceil(0), 0u);
    EXPECT_EQ(brindle_number_from_bin("101", 3), 5);
    EXPECT_EQ(brindle_number_from_bin("1", 65), 0);
    EXPECT_EQ(brindle_number_from_hex("0x1F", 4), 31);
    EXPECT_EQ(brindle_number_from_oct("17", 2), 15);
    // Text that is too long gives 0, unlike the saturating cases below, whose length is accepted
    // but whose value is out of range.
    EXPECT_EQ(brindle_number_from_hex("1111111111111111111111111", 25), 0);
    // Signed conversion: past the Int range the value saturates.
    EXPECT_EQ(brindle_number_from_hex("0x7FFFFFFFFFFFFFFF", 18), INT64_MAX);
    EXPECT_EQ(brindle_number_from_hex("0xFFFFFFFFFFFFFFFF", 18), INT64_MAX);
    EXPECT_EQ(brindle_number_from_hex("-0xFFFFFFFFFFFFFFFF", 19), INT64_MIN);
    EXPECT_EQ(brindle_number_from_hex("-0x10", 5), -16);
    EXPECT_EQ(brindle_number_from_oct("1777777777777777777777", 22), INT64_MAX);
    // Parsing stops at the first character that is not a digit of the base, so "17x7" counts as
    // octal 17, which is 1 * 8 + 7 = 15.
    EXPECT_EQ(brindle_number_from_oct("17x7", 4), 15);
}

TEST(BrindleMemory, ByteStrings) {
    size_t len = 0;
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // last "a" is left over. The returned buffer belongs to the caller.
    char *r = brindle_string_replace("aaa", "aa", "b", &len);
    EXPECT_STREQ(r, "ba");
    EXPECT_EQ(len, 2u);
    free(r);
    // Doubles the text from 1000 to 2000 bytes, so the result must have room to grow well past the
    // input.
    std::string many(1000, 'x');
    r = brindle_string_replace(many.c_str(), "x", "yz", &len);
    EXPECT_EQ(len, 2000u);
    free(r);
    EXPECT_EQ(brindle_string_ncmp("abc", "abd", 2), 0);
    EXPECT_LT(brindle_string_ncmp("abc", "abd", 3), 0);
    EXPECT_EQ(brindle_string_ncmp("a", "b", 0), 0);
    EXPECT_EQ(brindle_string_cmp(nullptr, "a"), 1);
    const char *s = "hello world";
    // "world" starts at 6 and ends exactly at 11. With a limit of 10 its last byte is out of reach
    // and there is no match.
    EXPECT_EQ(brindle_string_strnstr(s, "world", 11), s + 6);
    EXPECT_EQ(brindle_string_strnstr(s, "world", 10), nullptr);
    EXPECT_EQ(brindle_string_strnstr(s, "", 3), s);
}

TEST(BrindleMemory, Utf8) {
    EXPECT_EQ(brindle_utf8_len("\xC3\xA9", 2), 1u);
    EXPECT_EQ(brindle_utf8_len("\xA9", 1), 0u);
    EXPECT_EQ(brindle_utf8_charbytes("\xF0\x9F\x98\x80", 0), 4u);
    EXPECT_EQ(brindle_utf8_charbytes("\xC0", 0), 0u);
    // An array and not a pointer to a literal, because the reversal writes in place. The two bytes
    // of the middle character must keep their order.
    char text[] = "a\xC3\xA9z";
    EXPECT_TRUE(brindle_utf8_reverse(text));
    // The literal is split because a hex escape takes in all the hex digits that follow, and "a"
    // is one.
    EXPECT_STREQ(text, "z\xC3\xA9"
                       "a");
    // E2 starts a three-byte character but only two bytes are present, so the reversal is refused.
    char cut[] = "a\xE2\x82";
    EXPECT_FALSE(brindle_utf8_reverse(cut));
}

class BrindleMemoryVM : public BrindleVMTest {};

TEST_F(BrindleMemoryVM, BlockLimitSetsTheFiberError) {
    ASSERT_TRUE(brindle_vm_set(vm, "maxBlock", brindle_value_from_int(1000)));
    EXPECT_EQ(brindle_mem_calloc(vm, 1, 2000), nullptr);
    EXPECT_STREQ(vm->fiber->error, "Maximum memory allocation block size reached (req: 2000, max: 1000).");
    // Without a VM no limit applies, which provides a block for the realloc check.
    void *p = brindle_mem_calloc(nullptr, 1, 2000);
    EXPECT_NE(p, nullptr);
    // A refused realloc leaves the old block alone, so p is still valid and has to be freed below.
    EXPECT_EQ(brindle_mem_realloc(vm, p, 5000), nullptr);
    EXPECT_STREQ(vm->fiber->error, "Maximum memory re-allocation block size reached (req: 5000, max: 1000).");
    free(p);
    // An overflowing count times size is refused, not wrapped.
    EXPECT_EQ(brindle_mem_calloc(vm, SIZE_MAX / 2, 4), nullptr);
}

TEST(BrindleMemory, Clock) {
    uint64_t a = brindle_nanotime(), b = brindle_nanotime();
    EXPECT_GT(a, 0u);
    // Two readings may fall on the same tick, so equal values are accepted.
    EXPECT_GE(b, a);
    EXPECT_DOUBLE_EQ(brindle_millitime(0, 2500000), 2.5);
}

TEST(BrindleMemory, IntTextMatchesPrintf) {
    const int64_t cases[] = {0, 7, -7, 10, 99, 100, -100, 4294967295LL, 4294967296LL, INT64_MAX, INT64_MIN};
    for (int64_t n : cases) {
        // The longest text, INT64_MIN, has 20 characters, so 24 bytes leave room for the
        // terminator.
        char want[32], got[24], tail[24];
        snprintf(want, sizeof(want), "%lld", (long long)n);
        EXPECT_EQ(brindle_format_int(got, n), strlen(want)) << want;
        EXPECT_STREQ(got, want);
        // Writes backwards from the given end and returns the start. No terminator is written, so
        // the string is built from the pointer range.
        char *p = brindle_format_int_before(tail + sizeof(tail), n);
        EXPECT_EQ(std::string(p, tail + sizeof(tail)), want);
    }
}

TEST(BrindleMemory, PoolRecyclesZeroedBlocksPerClass) {
    // Classes go up in steps of 16 bytes, so 16 is still class 1 and 17 is class 2. Class 0 marks
    // a size the pool does not serve.
    EXPECT_EQ(brindle_pool_class(1), 1);
    EXPECT_EQ(brindle_pool_class(16), 1);
    EXPECT_EQ(brindle_pool_class(17), 2);
    EXPECT_EQ(brindle_pool_class(BRINDLE_POOL_MAX), BRINDLE_POOL_CLASSES);
    EXPECT_EQ(brindle_pool_class(BRINDLE_POOL_MAX + 1), 0);

    brindle_pool_t pool = {};
    // Enough blocks to need several chunks; each is 16-byte aligned and apart from the others.
    std::vector<char *> blocks;
    for (int i = 0; i < 5000; ++i) {
        char *b = static_cast<char *>(brindle_pool_take(&pool, 6));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        // Fills the whole 96-byte block of class 6 with a nonzero pattern, so the zero check
        // further down proves that a recycled block was cleared.
        memset(b, 0xAB, 96);
        blocks.push_back(b);
    }
    std::sort(blocks.begin(), blocks.end());
    // After sorting by address, a gap below 96 between neighbours would mean two blocks overlap.
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_GE(blocks[i] - blocks[i - 1], 96);
    char *given = blocks[10];
    brindle_pool_give(&pool, given, 6);
    EXPECT_NE(brindle_pool_take(&pool, 5), given); // another class does not get it
    char *again = static_cast<char *>(brindle_pool_take(&pool, 6));
    EXPECT_EQ(again, given);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(again[i], 0) << i;
    // The other blocks were never given back; releasing the pool frees its chunks with everything
    // in them.
    brindle_pool_release(&pool);
    EXPECT_EQ(pool.chunks, nullptr);
}

TEST(BrindleMemory, SmallBlocksFallBackToTheHeapWhenLarge) {
    // Starts at a value that is not a valid class, so the checks prove the allocator wrote it. 40
    // bytes fall in class 3, which covers 33 to 48.
    uint8_t cls = 99;
    void *small = brindle_mem_small_alloc(40, &cls);
    EXPECT_EQ(cls, 3);
    EXPECT_EQ(memcmp(small, std::string(40, '\0').data(), 40), 0);
    brindle_mem_small_free(small, cls);
    void *large = brindle_mem_small_alloc(4096, &cls);
    // Class 0 tells the matching free call that the block came from the heap, so it must be passed
    // on unchanged.
    EXPECT_EQ(cls, 0);
    brindle_mem_small_free(large, cls);
}
