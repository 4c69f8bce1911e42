/*
 * Checks the 32-bit instruction format from three sides: packing and unpacking fields, reading
 * words from hex text, and printing words as a listing. The encoders build the input for the
 * listing tests, so a fault in the field layout can show up there as well. Expected values sit
 * mostly at the edges of a field, where a wrong shift or mask would spill into its neighbour.
 */
#include "brindle_test_util.h"

#include <cstring>
#include <string>

TEST(BrindleOpcodes, NamesCoverEveryOpcode) {
    EXPECT_STREQ(brindle_opcode_name(RET0), "RET0");
    EXPECT_STREQ(brindle_opcode_name(SWITCH), "SWITCH");
    EXPECT_STREQ(brindle_opcode_name(NEQQ), "NEQQ");
    EXPECT_STREQ(brindle_opcode_name(CHECK), "CHECK");
    EXPECT_STREQ(brindle_opcode_name(RESERVED6), "RESERVED6");
    // 57 lies above the defined set and has an empty name, whereas the loop requires a non-empty
    // one for all numbers below BRINDLE_OPCODE_COUNT.
    EXPECT_STREQ(brindle_opcode_name(57), "");
    for (uint32_t op = 0; op < BRINDLE_OPCODE_COUNT; ++op)
        EXPECT_GT(strlen(brindle_opcode_name(op)), 0u) << op;
}

// An opcode takes the top 6 bits, A the next 8, B 8 and C 10. The N form joins B and C into 18
// bits, and a plain jump uses all 26 bits below the opcode.
TEST(BrindleOpcodes, EncodeDecodeEveryForm) {
    // 255 and 1023 fill their fields completely and 128 sets just the top bit of B, so a field
    // that is one bit too narrow or misplaced changes a value.
    uint32_t w = brindle_encode_abc(ADD, 255, 128, 1023);
    EXPECT_EQ(brindle_op(w), uint32_t(ADD));
    EXPECT_EQ(brindle_a(w), 255u);
    EXPECT_EQ(brindle_b(w), 128u);
    EXPECT_EQ(brindle_c(w), 1023u);

    w = brindle_encode_an(LOADK, 7, 0x3FFFF);
    EXPECT_EQ(brindle_a(w), 7u);
    EXPECT_EQ(brindle_n(w), 0x3FFFFu);

    struct {
        int32_t value;
        // Negative values are 18-bit two's complement, so the range is -131072 to 131071. -1 fills
        // the field with ones, and decoding has to extend the sign bit again.
        uint32_t field;
    } signed_cases[] = {{-1, 0x3FFFF}, {131071, 0x1FFFF}, {-131072, 0x20000}, {0, 0}, {5, 5}};
    for (auto &c : signed_cases) {
        w = brindle_encode_asn(LOADI, 1, c.value);
        EXPECT_EQ(brindle_n(w), c.field);
        EXPECT_EQ(brindle_sn(w), c.value);
    }

    w = brindle_encode_jump(0x3FFFFFF);
    EXPECT_EQ(brindle_op(w), uint32_t(JUMP));
    EXPECT_EQ(brindle_jump_target(w), 0x3FFFFFFu);

    // The flag takes one bit of the N field and leaves 17 for the target, so 0x1FFFF is the
    // largest target and must not disturb the flag.
    w = brindle_encode_jumpf(9, true, 0x1FFFF);
    EXPECT_EQ(brindle_a(w), 9u);
    EXPECT_TRUE(brindle_jumpf_flag(w));
    EXPECT_EQ(brindle_jumpf_target(w), 0x1FFFFu);
    EXPECT_FALSE(brindle_jumpf_flag(brindle_encode_jumpf(9, false, 3)));

    // The third operand shares its field with the inclusive flag, so the register has to be read
    // with brindle_range_reg().
    w = brindle_encode_range(1, 2, 200, false);
    EXPECT_EQ(brindle_b(w), 2u);
    EXPECT_EQ(brindle_range_reg(w), 200u);
    EXPECT_FALSE(brindle_range_inclusive(w));
    EXPECT_TRUE(brindle_range_inclusive(brindle_encode_range(1, 2, 3, true)));
}

// Eight upper-case hex digits make one word. In the 18-digit case the last two digits do not fill
// a word and are dropped. Fewer than eight digits, a non-hex character or a lower-case digit gives
// null.
TEST(BrindleOpcodes, HexDecoding) {
    struct {
        const char *text;
        bool ok;
        std::vector<uint32_t> words;
    } cases[] = {
        {"04000000", true, {0x04000000}}, {"04000000FFFFFFFF12", true, {0x04000000, 0xFFFFFFFF}},
        {"0000000", false, {}},           {"0000000G", false, {}},
        {"0400000a", false, {}},          {"", false, {}},
    };
    for (auto &c : cases) {
        // Starts nonzero so that the check for 0 on failure proves the count was written.
        uint32_t n = 99;
        uint32_t *words = brindle_bytecode_from_hex(c.text, uint32_t(strlen(c.text)), &n);
        EXPECT_EQ(words != nullptr, c.ok) << c.text;
        if (words) {
            EXPECT_EQ(std::vector<uint32_t>(words, words + n), c.words) << c.text;
        } else {
            EXPECT_EQ(n, 0u);
        }
        // Runs for failed cases too, since free() accepts null.
        free(words);
    }
}

class BrindleListingTest : public BrindleVMTest {
  protected:
    std::string listing(std::vector<uint32_t> code, brindle_function_t *f = nullptr) {
        char *text = brindle_disassemble(vm, f, code.data(), uint32_t(code.size()), false);
        std::string s = text ? text : "<none>";
        free(text);
        return s;
    }
};

// Shows which operands each form prints: NEG, BNOT and SETLIST leave out the third field even when
// it is set. LOADK prints 12 as a plain index, names the special values at 4097 and 4103, and
// calls the indexes on either side of that range invalid. JUMPF prints its field undivided: the
// flag bit 131072 plus target 5 gives 131077.
TEST_F(BrindleListingTest, EveryOpcodeForm) {
    struct {
        uint32_t word;
        const char *text;
    } cases[] = {
        {brindle_encode_abc(RET0, 0, 0, 0), "RET0"},
        {brindle_encode_abc(HALT, 0, 0, 0), "HALT"},
        {brindle_encode_abc(NOP, 0, 0, 0), "NOP"},
        {brindle_encode_an(RET, 3, 0), "RET 3"},
        {brindle_encode_an(CLOSE, 4, 0), "CLOSE 4"},
        {brindle_encode_an(CHECK, 5, 0), "CHECK 5"},
        {brindle_encode_abc(CALL, 1, 2, 3), "CALL 1 2 3"},
        {brindle_encode_abc(LOAD, 1, 2, 300), "LOAD 1 2 300"},
        {brindle_encode_abc(STOREAT, 1, 2, 3), "STOREAT 1 2 3"},
        {brindle_encode_abc(ADD, 1, 2, 3), "ADD 1 2 3"},
        {brindle_encode_abc(NEQQ, 1, 2, 3), "NEQQ 1 2 3"},
        {brindle_encode_abc(BXOR, 1, 2, 3), "BXOR 1 2 3"},
        {brindle_encode_range(1, 2, 3, false), "RANGENEW 1 2 13"},
        {brindle_encode_an(LOADK, 1, 4097), "LOADK 1 SUPER"},
        {brindle_encode_an(LOADK, 1, 4103), "LOADK 1 _FUNC"},
        {brindle_encode_an(LOADK, 1, 4096), "LOADK 1 Invalid index in LOADK opcode"},
        {brindle_encode_an(LOADK, 1, 4104), "LOADK 1 Invalid index in LOADK opcode"},
        {brindle_encode_an(LOADK, 1, 12), "LOADK 1 12"},
        {brindle_encode_an(LOADG, 1, 2), "LOADG 1 2"},
        {brindle_encode_an(MOVE, 1, 0), "MOVE 1 0"},
        {brindle_encode_jumpf(1, true, 5), "JUMPF 1 131077"},
        {brindle_encode_an(CLOSURE, 1, 2), "CLOSURE 1 2"},
        {brindle_encode_asn(LOADI, 1, -1), "LOADI 1 -1"},
        {brindle_encode_jump(77), "JUMP 77"},
        {brindle_encode_abc(NEG, 1, 2, 3), "NEG 1 2"},
        {brindle_encode_abc(BNOT, 1, 2, 3), "BNOT 1 2"},
        {brindle_encode_abc(SETLIST, 1, 2, 3), "SETLIST 1 2"},
        {brindle_encode_abc(SWITCH, 0, 0, 0), "SWITCH instruction not yet implemented"},
        {brindle_encode_abc(RESERVED4, 0, 0, 0), "RESERVED"},
    };
    for (auto &c : cases)
        EXPECT_EQ(listing({c.word}), std::string("000000\t") + c.text + "\n") << c.text;
    // Undefined opcodes produce no line; numbering follows the word index.
    EXPECT_EQ(listing({0xFC000000u, brindle_encode_an(MOVE, 1, 0)}), "000001\tMOVE 1 0\n");
}

// When a function is given, LOADK lines end with the constant they refer to. The 5000-character
// String tests that such a constant is cut short and the next instruction still gets its own
// complete line.
TEST_F(BrindleListingTest, ConstantsFollowWithoutOverflowingTheLine) {
    brindle_function_t *f = brindle_function_new(vm, "f", 1, 0, 0, nullptr, 0);
    std::string longtext(5000, 'q');
    brindle_function_cpool_add(vm, f, brindle_value_from_int(42));
    brindle_function_cpool_add(vm, f,
                               brindle_string_to_value(nullptr, longtext.c_str(), uint32_t(longtext.size())));
    EXPECT_EQ(listing({brindle_encode_an(LOADK, 2, 0)}, f), "000000\tLOADK 2 0\t\t;(INT) 42\n");
    std::string text = listing({brindle_encode_an(LOADK, 2, 1), brindle_encode_abc(RET0, 0, 0, 0)}, f);
    // "000001\tRET0\n" is 12 characters long, so this checks that the listing ends with exactly
    // that line.
    EXPECT_EQ(text.rfind("000001\tRET0\n"), text.size() - 12);
    EXPECT_LT(text.size(), 2100u); // the constant text is capped
}

TEST_F(BrindleListingTest, HexInput) {
    // In 30040000 the top 6 bits are 12, which is MOVE, and bit 18 sets A to 1. 04000000 has 1 in
    // the opcode bits, which is HALT.
    const char *hex = "30040000"
                      "04000000";
    char *text = brindle_disassemble(vm, nullptr, hex, uint32_t(strlen(hex)), true);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "000000\tMOVE 1 0\n000001\tHALT\n");
    free(text);
    // Text that cannot be decoded gives null and not an empty listing.
    EXPECT_EQ(brindle_disassemble(vm, nullptr, "0000000G", 8, true), nullptr);
}
