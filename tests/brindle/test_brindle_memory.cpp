#include "brindle_test_util.h"

#include "brindle/brindle_memory.h"

#include <cstring>

TEST(BrindleMemory, Numbers) {
    EXPECT_EQ(brindle_power_of2_ceil(300), 512u);
    EXPECT_EQ(brindle_power_of2_ceil(512), 512u);
    EXPECT_EQ(brindle_power_of2_ceil(1), 1u);
    EXPECT_EQ(brindle_power_of2_ceil(0), 0u);
    EXPECT_EQ(brindle_number_from_bin("101", 3), 5);
    EXPECT_EQ(brindle_number_from_bin("1", 65), 0);
    EXPECT_EQ(brindle_number_from_hex("0x1F", 4), 31);
    EXPECT_EQ(brindle_number_from_oct("17", 2), 15);
    EXPECT_EQ(brindle_number_from_hex("1111111111111111111111111", 25), 0);
}

TEST(BrindleMemory, ByteStrings) {
    size_t len = 0;
    char *r = brindle_string_replace("aaa", "aa", "b", &len);
    EXPECT_STREQ(r, "ba");
    EXPECT_EQ(len, 2u);
    free(r);
    std::string many(1000, 'x');
    r = brindle_string_replace(many.c_str(), "x", "yz", &len);
    EXPECT_EQ(len, 2000u);
    free(r);
    EXPECT_EQ(brindle_string_ncmp("abc", "abd", 2), 0);
    EXPECT_LT(brindle_string_ncmp("abc", "abd", 3), 0);
    EXPECT_EQ(brindle_string_ncmp("a", "b", 0), 0);
    EXPECT_EQ(brindle_string_cmp(nullptr, "a"), 1);
    const char *s = "hello world";
    EXPECT_EQ(brindle_string_strnstr(s, "world", 11), s + 6);
    EXPECT_EQ(brindle_string_strnstr(s, "world", 10), nullptr);
    EXPECT_EQ(brindle_string_strnstr(s, "", 3), s);
}

TEST(BrindleMemory, Utf8) {
    EXPECT_EQ(brindle_utf8_len("\xC3\xA9", 2), 1u);
    EXPECT_EQ(brindle_utf8_len("\xA9", 1), 0u);
    EXPECT_EQ(brindle_utf8_charbytes("\xF0\x9F\x98\x80", 0), 4u);
    EXPECT_EQ(brindle_utf8_charbytes("\xC0", 0), 0u);
    char text[] = "a\xC3\xA9z";
    EXPECT_TRUE(brindle_utf8_reverse(text));
    EXPECT_STREQ(text, "z\xC3\xA9"
                       "a");
    char cut[] = "a\xE2\x82";
    EXPECT_FALSE(brindle_utf8_reverse(cut));
}

class BrindleMemoryVM : public BrindleVMTest {};

TEST_F(BrindleMemoryVM, BlockLimitSetsTheFiberError) {
    ASSERT_TRUE(brindle_vm_set(vm, "maxBlock", brindle_value_from_int(1000)));
    EXPECT_EQ(brindle_mem_calloc(vm, 1, 2000), nullptr);
    EXPECT_STREQ(vm->fiber->error, "Maximum memory allocation block size reached (req: 2000, max: 1000).");
    void *p = brindle_mem_calloc(nullptr, 1, 2000);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(brindle_mem_realloc(vm, p, 5000), nullptr);
    EXPECT_STREQ(vm->fiber->error, "Maximum memory re-allocation block size reached (req: 5000, max: 1000).");
    free(p);
    // An overflowing count times size is refused, not wrapped.
    EXPECT_EQ(brindle_mem_calloc(vm, SIZE_MAX / 2, 4), nullptr);
}

TEST(BrindleMemory, Clock) {
    uint64_t a = brindle_nanotime(), b = brindle_nanotime();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
    EXPECT_DOUBLE_EQ(brindle_millitime(0, 2500000), 2.5);
}
