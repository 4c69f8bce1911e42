// Instruction encoding and the checks the loader's verifier relies on.
#include "brindle/brindle_opcodes.h"
#include "brindle_asm_parse.h"

#include <algorithm>

namespace brindle_asm {

namespace {

// Operand shapes of the opcodes.
enum form_t {
    // A form selects the case in encode_function that sets the operand count, the accepted ranges
    // and the bit layout, so opcodes with the same shape share one case.
    F_NONE,
    F_A,
    F_AB,
    F_ABC,
    // The third operand may be either a register or a constant number, told apart when it is
    // parsed.
    F_KEY,
    F_CALL,
    F_K,
    // Differs from F_K in that the constant must be a string and the special LOADK names are not
    // recognised.
    F_G,
    F_I,
    F_U,
    F_MOVE,
    F_JUMP,
    F_JUMPF,
    F_N,
    F_RANGE,
    F_SETLIST,
    F_CLOSURE
};

struct opinfo {
    const char *name;
    form_t form;
};

// The position in this table is the opcode number that gets encoded, so entries must stay in
// opcode order and reserved slots must be kept. An entry too many fails to compile, but one too
// few leaves a null name at the end that the name search would compare against.
const opinfo ops[BRINDLE_OPCODE_COUNT] = {
    {"RET0", F_NONE},       {"HALT", F_NONE},       {"NOP", F_NONE},       {"RET", F_A},
    {"CALL", F_CALL},       {"LOAD", F_KEY},        {"LOADS", F_KEY},      {"LOADAT", F_KEY},
    {"LOADK", F_K},         {"LOADG", F_G},         {"LOADI", F_I},        {"LOADU", F_U},
    {"MOVE", F_MOVE},       {"STORE", F_KEY},       {"STOREAT", F_KEY},    {"STOREG", F_G},
    {"STOREU", F_U},        {"JUMP", F_JUMP},       {"JUMPF", F_JUMPF},    {"SWITCH", F_NONE},
    {"ADD", F_ABC},         {"SUB", F_ABC},         {"DIV", F_ABC},        {"MUL", F_ABC},
    {"REM", F_ABC},         {"AND", F_ABC},         {"OR", F_ABC},         {"LT", F_ABC},
    {"GT", F_ABC},          {"EQ", F_ABC},          {"LEQ", F_ABC},        {"GEQ", F_ABC},
    {"NEQ", F_ABC},         {"EQQ", F_ABC},         {"NEQQ", F_ABC},       {"IS", F_ABC},
    {"MATCH", F_ABC},       {"NEG", F_AB},          {"NOT", F_AB},         {"LSHIFT", F_ABC},
    {"RSHIFT", F_ABC},      {"BAND", F_ABC},        {"BOR", F_ABC},        {"BXOR", F_ABC},
    {"BNOT", F_AB},         {"MAPNEW", F_N},        {"LISTNEW", F_N},      {"RANGENEW", F_RANGE},
    {"SETLIST", F_SETLIST}, {"CLOSURE", F_CLOSURE}, {"CLOSE", F_A},        {"CHECK", F_A},
    {"RESERVED2", F_NONE},  {"RESERVED3", F_NONE},  {"RESERVED4", F_NONE}, {"RESERVED5", F_NONE},
    {"RESERVED6", F_NONE},
};

// These names put a fixed value in the operand field and add nothing to the pool. They are matched
// only against word tokens, so a token of another kind with the same text is treated as an
// ordinary constant.
const std::pair<const char *, uint32_t> loadk_specials[] = {
    {"SUPER", CPOOL_VALUE_SUPER},         {"NULL", CPOOL_VALUE_NULL}, {"UNDEFINED", CPOOL_VALUE_UNDEFINED},
    {"ARGUMENTS", CPOOL_VALUE_ARGUMENTS}, {"TRUE", CPOOL_VALUE_TRUE}, {"FALSE", CPOOL_VALUE_FALSE},
    {"_FUNC", CPOOL_VALUE_FUNC},
};

} // namespace

// Turns the parsed instructions of one block into code words and line entries, adding literals to
// the pool on the way. Labels must already be resolved to instruction indices. Errors are recorded
// and encoding goes on with zero fields, so one run can report many mistakes. With .nocheck the
// frame, upvalue, capture and ending checks are skipped, but malformed operands are still errors.
void encode_function(diagnostics &d, block &b) {
    struct restore_line {
        // The & binds only to line, so saved is a plain copy. The loop moves d.line to each
        // instruction, and the destructor puts the old line back however the function is left.
        int &line, saved;
        ~restore_line() { line = saved; }
    } restore{d.line, d.line};
    object &f = *b.obj;
    if (f.tag != 0 && !b.insts.empty()) d.error(b.line, "only tag-0 functions carry code");
    // Valid registers are those below this sum: with nparam 2, nlocal 1 and ntemp 3 the window is
    // 6 and r0 to r5 are allowed.
    const uint32_t window = uint32_t(f.nparam + f.nlocal + f.ntemp);
    const bool check = !b.nocheck;
    // Marks which words are captures of a CLOSURE, for the jump check in the second pass.
    std::vector<bool> is_capture(b.insts.size(), false);
    // Counts the capture words still owed to the latest CLOSURE. While it is above zero, a MOVE is
    // read as a capture and not as a register copy.
    int captures_left = 0;
    const instruction *closure_inst = nullptr;
    int closure_nup = 0;

    for (size_t idx = 0; idx < b.insts.size(); idx++) {
        const instruction &in = b.insts[idx];
        d.line = in.line;
        const std::vector<token> &a = in.args;
        uint32_t word = 0;
        // Parses operand i as a register. A missing or malformed one is reported and yields 0; one
        // outside the window is reported but still returned.
        auto reg = [&](size_t i, const char *what) -> uint32_t {
            std::optional<int> r = i < a.size() ? parse_reg(a[i]) : std::nullopt;
            if (!r) {
                d.error(in.op + ": operand " + std::to_string(i + 1) + " must be a register (" + what + ")");
                return 0;
            }
            if (check && uint32_t(*r) >= window)
                d.error(in.op + ": register r" + std::to_string(*r) + " is outside the frame window of " +
                        std::to_string(window) + " (nparam+nlocal+ntemp)");
            return uint32_t(*r);
        };
        // Both bounds are inclusive, and a value out of range yields 0 after the error, so callers
        // can cast the result without a further check.
        auto integer = [&](size_t i, int64_t lo, int64_t hi) -> int64_t {
            std::optional<int64_t> v =
                i < a.size() && a[i].kind == token::word ? parse_int(a[i].text) : std::nullopt;
            if (!v || *v < lo || *v > hi) {
                d.error(in.op + ": operand " + std::to_string(i + 1) + " must be an integer " +
                        std::to_string(lo) + ".." + std::to_string(hi));
                return 0;
            }
            return *v;
        };
        // Resolves a jump target, given either as a label or as #N for a raw instruction index.
        // The limit is exclusive and comes from the width of the target field, so a raw number
        // that does not fit is refused even under .nocheck.
        auto target = [&](size_t i, uint32_t limit) -> uint32_t {
            if (i >= a.size() || a[i].kind != token::word) {
                d.error(in.op + ": missing jump target");
                return 0;
            }
            const std::string &n = a[i].text;
            int64_t t = 0;
            if (n[0] == '#') {
                auto v = parse_int(n.substr(1));
                if (!v || *v < 0 || *v >= limit) {
                    d.error(in.op + ": raw target out of the field");
                    return 0;
                }
                t = *v;
            } else if (auto it = b.labels.find(n); it != b.labels.end()) {
                t = int64_t(it->second);
            } else {
                d.error(in.op + ": unknown label " + n);
                return 0;
            }
            // A label after the last instruction resolves to the instruction count and is refused
            // here: with 5 instructions, only targets 0 to 4 are accepted.
            if (check && (t >= int64_t(b.insts.size()) || uint64_t(t) >= limit))
                d.error(in.op + ": jump target " + std::to_string(t) + " is outside the function (" +
                        std::to_string(b.insts.size()) + " instructions)");
            return uint32_t(t);
        };
        // A constant operand: pool index of a literal, or #N raw.
        auto pool_operand = [&](size_t i, bool need_string) -> uint32_t {
            // A raw index is bounded only by the 18-bit field, not by the pool's size, so it can
            // name an entry that does not exist.
            if (i < a.size() && a[i].kind == token::word && a[i].text[0] == '#') {
                auto v = parse_int(a[i].text.substr(1));
                if (!v || *v < 0 || *v > 0x3FFFF) d.error(in.op + ": raw index out of the field");
                return v ? uint32_t(*v) & 0x3FFFF : 0;
            }
            size_t j = i;
            // A literal may span several tokens, so the parser gets its own copy of the position
            // to advance.
            auto c = parse_constant(d, b, a, j, true);
            if (!c) return 0;
            if (need_string && c->kind != constant::string_k) d.error(in.op + ": the name must be a string");
            uint32_t k = add_pool(f, *c);
            if (k > 0xFFFF) d.error(in.op + ": constant pool is full (65,536 entries)");
            return k;
        };
        // Only reports a wrong count and does not stop the encoding; that is why the operand
        // helpers test the index against a.size() themselves.
        auto arity = [&](size_t lo, size_t hi) {
            if (a.size() < lo || a.size() > hi) d.error(in.op + ": wrong number of operands");
        };

        // CAPTURE is a capture word anywhere, MOVE only while some are owed. After a CLOSURE of a
        // function with nup 2, the next two MOVEs are captures and a third is an ordinary copy.
        bool capture_word = in.op == "CAPTURE" || (captures_left > 0 && in.op == "MOVE");
        // Another instruction arrived too early. With nup 3 and one CAPTURE followed by ADD, the
        // message says 3 needed and 1 found, on the CLOSURE's line. Clearing the count keeps the
        // same shortage from being reported again on later instructions.
        if (captures_left > 0 && !capture_word) {
            if (check)
                d.error(closure_inst->line, "CLOSURE needs " + std::to_string(closure_nup) +
                                                " capture words (nup of the function), found " +
                                                std::to_string(closure_nup - captures_left));
            captures_left = 0;
        }
        if (capture_word) {
            if (captures_left == 0) {
                if (check)
                    d.error(
                        "CAPTURE without a CLOSURE that expects it (captures must match the function's nup)");
            } else {
                captures_left--;
            }
            is_capture[idx] = true;
            // The comparison counts as 1 for CAPTURE, so CAPTURE accepts one or two operands while
            // MOVE needs exactly two.
            arity(2 - (in.op == "CAPTURE"), 2);
            if (in.op == "CAPTURE" && !a.empty()) {
                const std::string &n = a[0].text;
                // CAPTURE u0 copies this function's own upvalue and encodes N as 0; CAPTURE r3
                // captures a register and encodes N as 1. A bare "u" has no number and falls
                // through to the register case.
                if (n.size() > 1 && (n[0] == 'u' || n[0] == 'U')) {
                    auto v = parse_int(n.substr(1));
                    if (!v || *v < 0 || *v > 255)
                        d.error("CAPTURE: bad upvalue " + n);
                    else if (check && *v >= f.nup)
                        d.error("CAPTURE: upvalue " + n + " is not below this function's nup " +
                                std::to_string(f.nup));
                    word = brindle_encode_an(MOVE, uint32_t(v.value_or(0)), 0);
                } else {
                    word = brindle_encode_an(MOVE, reg(0, "captured"), 1);
                }
            } else if (in.op == "MOVE") {
                // A MOVE in capture position: N nonzero captures register A,
                // N zero copies upvalue A of this closure.
                auto n = a.size() == 2 ? parse_reg(a[1]) : std::nullopt;
                std::optional<int> r = a.empty() ? std::nullopt : parse_reg(a[0]);
                if (!n || !r)
                    d.error("MOVE: operands must be registers");
                else if (check && *n != 0 && uint32_t(*r) >= window)
                    d.error("MOVE: captured register outside the window");
                else if (check && *n == 0 && *r >= f.nup)
                    d.error("MOVE: copied upvalue is not below nup");
                word = brindle_encode_an(MOVE, uint32_t(r.value_or(0)), uint32_t(n.value_or(0)));
            }
        } else if (in.op == ".word") {
            // The value is stored without looking at its opcode, but the checks after the loop
            // read the finished words, so one that decodes as a jump or a return is treated as
            // such there.
            auto v = parse_int(a[0].text);
            if (!v || *v < 0 || *v > 0xFFFFFFFFll) d.error(".word needs a 32-bit value");
            word = uint32_t(v.value_or(0));
        } else {
            // When the search succeeds, op is left at the matching index, which is the opcode used
            // by all the cases below.
            const opinfo *info = nullptr;
            uint32_t op = 0;
            for (; op < BRINDLE_OPCODE_COUNT; op++)
                if (in.op == ops[op].name) {
                    info = &ops[op];
                    break;
                }
            if (!info) {
                d.error("unknown instruction " + in.op);
                continue;
            }
            switch (info->form) {
            case F_NONE:
                arity(0, 0);
                // The opcode sits in the top 6 bits; the other 26 stay zero as there are no
                // operands.
                word = op << 26;
                break;
            case F_A:
                arity(1, 1);
                word = brindle_encode_abc(op, reg(0, "A"), 0, 0);
                break;
            case F_AB:
                arity(2, 2);
                word = brindle_encode_abc(op, reg(0, "A"), reg(1, "B"), 0);
                break;
            case F_ABC:
                arity(3, 3);
                word = brindle_encode_abc(op, reg(0, "A"), reg(1, "B"), reg(2, "C"));
                break;
            case F_KEY: {
                arity(3, 3);
                uint32_t ra = reg(0, "A"), rb = reg(1, "B"), c = 0;
                // A register is tried first. Otherwise the operand must be a number from 0 to 767,
                // offset by BRINDLE_KEY_CONSTANT so that the field tells the two apart. The number
                // is used as given: unlike in LOADK, no literal is added to the pool.
                if (a.size() > 2 && parse_reg(a[2]))
                    c = reg(2, "key");
                else
                    c = BRINDLE_KEY_CONSTANT + uint32_t(integer(2, 0, 767));
                word = brindle_encode_abc(op, ra, rb, c);
                break;
            }
            case F_CALL: {
                arity(3, 3);
                uint32_t ra = reg(0, "result"), rb = reg(1, "callee");
                uint32_t n = uint32_t(integer(2, 0, 1023));
                // The callee and its n arguments occupy consecutive registers, so the last one is
                // rb + n. In a window of 6, callee r3 with 2 arguments ends at r5 and passes; with
                // 3 it would need r6 and is refused.
                if (check && rb + n >= window)
                    d.error("CALL: argument window r" + std::to_string(rb) + "..r" + std::to_string(rb + n) +
                            " is outside the frame window of " + std::to_string(window));
                word = brindle_encode_abc(op, ra, rb, n);
                break;
            }
            case F_K: {
                arity(2, 2);
                uint32_t ra = reg(0, "A"), n = 0;
                bool special = false;
                if (a.size() > 1 && a[1].kind == token::word)
                    for (auto &[name, v] : loadk_specials)
                        if (a[1].text == name) {
                            n = v;
                            special = true;
                        }
                // The pool is touched only when no special name matched, so LOADK with NULL or
                // TRUE leaves it unchanged.
                if (!special) n = pool_operand(1, false);
                word = brindle_encode_an(op, ra, n);
                break;
            }
            case F_G:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), pool_operand(1, true));
                break;
            case F_I:
                arity(2, 2);
                // The bounds are those of a signed 18-bit field; larger integers have to come from
                // the pool through LOADK.
                word = brindle_encode_asn(op, reg(0, "A"), int32_t(integer(1, -131072, 131071)));
                break;
            case F_U: {
                arity(2, 2);
                uint32_t ra = reg(0, "A");
                // A copy is taken because the instruction's tokens are const and the optional u
                // prefix is stripped, making u2 and 2 the same operand.
                token u = a.size() > 1 ? a[1] : token{token::word, "", {}};
                if (!u.text.empty() && (u.text[0] == 'u' || u.text[0] == 'U')) u.text.erase(0, 1);
                // Text that is not a number becomes -1 and so shares the range error; the clamp to
                // 0 below keeps that -1 out of the encoded field.
                int64_t n = parse_int(u.text).value_or(-1);
                if (n < 0 || n > 0x3FFFF)
                    d.error(in.op + ": bad upvalue operand");
                else if (check && n >= f.nup)
                    d.error(in.op + ": upvalue " + std::to_string(n) + " is not below nup " +
                            std::to_string(f.nup));
                word = brindle_encode_an(op, ra, uint32_t(std::max<int64_t>(n, 0)));
                break;
            }
            case F_MOVE:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), reg(1, "source"));
                break;
            case F_JUMP:
                arity(1, 1);
                word = brindle_encode_jump(target(0, 1u << 26));
                break;
            case F_JUMPF: {
                arity(2, 3);
                bool flag = a.size() == 3 && a[2].text == "bool";
                if (a.size() == 3 && !flag) d.error("JUMPF: the third operand can only be bool");
                uint32_t ra = reg(0, "tested");
                // One bit goes to the bool flag, which leaves 17 bits for the target, so JUMPF
                // reaches at most instruction 131071 while JUMP has 26 bits.
                word = brindle_encode_jumpf(ra, flag, target(1, 1u << 17));
                break;
            }
            case F_N:
                arity(2, 2);
                word = brindle_encode_an(op, reg(0, "A"), uint32_t(integer(1, 0, 0x3FFFF)));
                break;
            case F_RANGE: {
                arity(3, 4);
                bool exclusive = a.size() == 4 && a[3].text == "exclusive";
                if (a.size() == 4 && !exclusive)
                    d.error("RANGENEW: the fourth operand can only be exclusive");
                // The encoder's last argument means inclusive, hence the negation: a range without
                // the fourth operand includes its end.
                word = brindle_encode_range(reg(0, "A"), reg(1, "from"), reg(2, "to"), !exclusive);
                break;
            }
            case F_SETLIST: {
                arity(2, 3);
                uint32_t ra = reg(0, "target");
                uint32_t n = uint32_t(integer(1, 0, 255)), c = 0;
                // The count selects between two uses: zero means the items come from a constant in
                // the pool, anything else means they are in the n registers after ra.
                if (n == 0) {
                    if (a.size() != 3)
                        d.error("SETLIST with 0 items needs a constant list or map");
                    else
                        c = pool_operand(2, false);
                    // The constant shares the word with two other operands and has only 10 bits,
                    // so it must be among the first 1,024 pool entries. Literals get their index
                    // at first use, so placing this one early helps.
                    if (c > 0x3FF) d.error("SETLIST: constant index above 1023 does not fit");
                } else if (a.size() != 2) {
                    d.error("SETLIST with items takes no constant");
                }
                // Items start one past the target. In a window of 6, target r2 with 3 items uses
                // r3 to r5 and passes; 4 items would need r6.
                if (check && ra + n >= window)
                    d.error("SETLIST: items r" + std::to_string(ra + 1) + "..r" + std::to_string(ra + n) +
                            " are outside the frame window of " + std::to_string(window));
                word = brindle_encode_abc(op, ra, n, c);
                break;
            }
            case F_CLOSURE: {
                arity(2, 2);
                uint32_t ra = reg(0, "A"), n = 0;
                n = pool_operand(1, false);
                const object *fn = nullptr;
                // The function is looked up again by name because the pool index alone does not
                // give its nup, which sets how many capture words must follow.
                if (a.size() > 1 && a[1].text[0] == '@') fn = lookup(b, a[1].text.substr(1));
                // A raw #N index skips this test and leaves fn null, so no captures are expected
                // and any CAPTURE after it is an error unless .nocheck is set.
                if (a.size() > 1 && a[1].text[0] != '#' && (!fn || fn->kind != object::function_k)) {
                    d.error("CLOSURE: the constant must be a nested function (@name)");
                    fn = nullptr;
                }
                if (fn && fn->nup > 0) {
                    captures_left = fn->nup;
                    closure_nup = fn->nup;
                    // The pointer outlives this iteration because it refers to an element of
                    // b.insts, which must not be resized during the loop.
                    closure_inst = &in;
                }
                word = brindle_encode_an(op, ra, n);
                break;
            }
            }
        }
        f.code.push_back(word);
        // One line entry goes with each code word, so the two tables keep the same length. The
        // value is srcline, which is separate from the line used in error messages.
        f.lineno.push_back(in.srcline);
    }
    // The check inside the loop fires only when another instruction follows, so a function that
    // ends while captures are still owed is caught here.
    if (check && captures_left > 0)
        d.error(closure_inst->line, "CLOSURE needs " + std::to_string(closure_nup) +
                                        " capture words (nup of the function), found " +
                                        std::to_string(closure_nup - captures_left));
    if (check) {
        // This needs a second pass because a forward jump can target a capture word that was not
        // yet marked when the jump was encoded. Jumping there would run the capture as an ordinary
        // MOVE.
        for (size_t idx = 0; idx < f.code.size(); idx++) {
            // UINT32_MAX stands for no target and fails the bounds test below, so words that are
            // not jumps drop out without a separate case.
            uint32_t w = f.code[idx], op = brindle_op(w), t = UINT32_MAX;
            if (is_capture[idx]) continue;
            if (op == JUMP) t = brindle_jump_target(w);
            if (op == JUMPF) t = brindle_jumpf_target(w);
            if (t < is_capture.size() && is_capture[t])
                d.error(b.insts[idx].line,
                        "jump target " + std::to_string(t) + " is a capture word of a CLOSURE");
        }
        if (!f.code.empty()) {
            // The finished word is examined, not the instruction text, so a .word that encodes RET
            // also passes. A function with no code is exempt, but a final JUMP is refused even if
            // it goes backwards.
            uint32_t last = brindle_op(f.code.back());
            if (last != RET0 && last != RET && last != HALT)
                d.error(b.insts.back().line,
                        "the code of " + f.identifier + " does not end in RET, RET0 or HALT");
        }
    }
    // This one is not tied to check, so unused nested objects are reported under .nocheck as well,
    // on the line of the object itself.
    for (auto &[name, o] : b.named)
        if (!o->used)
            d.error(o->line, "nested object " + name + " is never used (reference it or list it in .pool)");
}

} // namespace brindle_asm
