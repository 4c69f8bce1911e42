// The interpreter loop: one dispatch over the opcode with computed jumps,
// registers addressed from the frame's base, Int/Float/Bool fast paths
// inline, and everything else resolved by a method of the left operand's
// class (the special keys), called through the same entry as CALL.
//
// Locals (fiber, frame, base, func, ip, constants) are reloaded only after
// calls and returns. Every function's code ends in a RET0 word past its
// instructions, so dispatch never tests for the end of the code. ip is stored back into the frame before
// every call and error, so error lines point at the instruction being executed.
#include "brindle_core.h"
#include "brindle_fuse.h"
#include "brindle_gc.h"
#include "brindle_memory.h"
#include "brindle_opcodes.h"
#include "brindle_vm_internal.h"

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Growth limits: past these a runaway recursion is reported instead of
// exhausting the process.
static constexpr size_t MAX_STACK = size_t(1) << 24;
// Frame storage starts at 32 entries and doubles, so 1 << 18 is itself a size the growth reaches.
// The doubling after it, to 1 << 19, is the one that is refused.
static constexpr uint32_t MAX_FRAMES = 1u << 18;
// Bounds the chain in which a native answers with a closure to run instead, and that closure is
// again such a native. Sixteen handovers in a row run; the seventeenth raises an error, so a
// native that hands back itself cannot spin here forever.
static constexpr uint32_t MAX_HANDOVERS = 16;

// Shared by both growth functions, for a limit that was passed and for a realloc that failed
// alike.
static const char *const LOOP_ERROR = "Infinite loop detected. Current execution must be aborted.";

// Makes the slots from window to window + nregs - 1 usable and raises stacktop over them. window
// is an index from the start of the stack, because the stack may move here: after a true answer
// the caller must recompute every pointer into it, which the loop does with RELOAD_BASE. On false
// the error has been reported and the old stack is still in place.
bool brindle_fiber_ensure(brindle_vm *vm, brindle_fiber_t *fiber, size_t window, uint32_t nregs) {
    size_t end = window + nregs;
    size_t top = size_t(fiber->stacktop - fiber->stack);
    // stacktop is not lowered here, even when the new window ends below it. Callers that want it
    // back keep an offset from before the call and restore it themselves.
    if (end <= top) return true;
    if (end > fiber->stackalloc) {
        size_t used = end < 256 ? 256 : end;
        // Adding the present allocation to the need makes growth geometric. With 256 slots
        // allocated, window 300 and nregs 20, end is 320 and want is 576, which is then rounded up
        // to a power of two.
        size_t want = used + fiber->stackalloc;
        // The rounding takes a 32-bit number, and 0x80000000 is the largest power of two that fits
        // in one. Anything above becomes size 0, which skips the realloc and ends in the error
        // below.
        size_t size = want > 0x80000000u ? 0 : brindle_power_of2_ceil(uint32_t(want));
        brindle_value_t *stack = nullptr;
        if (size && size >= want && size <= MAX_STACK)
            stack = static_cast<brindle_value_t *>(realloc(fiber->stack, size * sizeof(brindle_value_t)));
        // A failed realloc leaves the old block alone, and fiber->stack has not been touched yet,
        // so the fiber still owns a valid stack when the error is reported.
        if (!stack) {
            brindle_vm_report_error(vm, "%s", LOOP_ERROR);
            return false;
        }
        // realloc leaves the added part uninitialised. Only that tail is cleared; the slots before
        // it were carried over and may be live.
        memset(stack + fiber->stackalloc, 0, (size - fiber->stackalloc) * sizeof(brindle_value_t));
        // Frames and the fiber's upvalues hold raw addresses into the stack, so when the block
        // moves each is rebased by its distance from the old start. A new structure that keeps
        // such an address has to be added here too.
        if (stack != fiber->stack) {
            brindle_value_t *old = fiber->stack;
            for (uint32_t i = 0; i < fiber->nframes; ++i)
                fiber->frames[i].stackstart = stack + (fiber->frames[i].stackstart - old);
            for (brindle_upvalue_t *u = fiber->upvalues; u; u = u->next)
                u->value = stack + (u->value - old);
            fiber->stack = stack;
        }
        fiber->stackalloc = uint32_t(size);
    }
    fiber->stacktop = fiber->stack + end;
    return true;
}

// Pushes a frame for closure and returns it, or reports an error and returns null with nframes
// unchanged. The array may move while growing, so frame pointers taken before the call are stale
// after it, and the returned one is good only until the next growth. The flags and args start
// cleared; a caller that needs them sets them afterwards.
brindle_callframe_t *brindle_fiber_pushframe(brindle_vm *vm, brindle_fiber_t *fiber,
                                             brindle_closure_t *closure, brindle_value_t *stackstart,
                                             uint32_t dest, uint16_t nargs) {
    if (fiber->nframes == fiber->framesalloc) {
        // The sizes run 32, 64, 128 and on by doubling, so the limit test below sees n before
        // anything is allocated.
        uint32_t n = fiber->framesalloc ? fiber->framesalloc * 2 : 32;
        brindle_callframe_t *frames = nullptr;
        if (n <= MAX_FRAMES)
            frames =
                static_cast<brindle_callframe_t *>(realloc(fiber->frames, sizeof(brindle_callframe_t) * n));
        if (!frames) {
            brindle_vm_report_error(vm, "%s", LOOP_ERROR);
            return nullptr;
        }
        // Stored only once the realloc has succeeded, so a failure leaves the old array and its
        // count matching.
        fiber->frames = frames;
        fiber->framesalloc = n;
    }
    brindle_callframe_t *frame = &fiber->frames[fiber->nframes++];
    brindle_function_t *f = closure->f;
    // Only bytecode functions get an instruction pointer. A null one makes exec_loop end at once
    // when it is the top frame at entry, and makes LOAD_FRAME substitute no_code when it is met
    // later.
    frame->ip = f->tag == EXEC_TYPE_NATIVE ? f->code : nullptr;
    frame->dest = dest;
    frame->nargs = nargs;
    frame->outloop = false;
    frame->convert = false;
    frame->args = nullptr;
    frame->closure = closure;
    frame->stackstart = stackstart;
    return frame;
}

// Fast paths of the two above, for the interpreter's calls.
static inline __attribute__((always_inline)) bool ensure_fast(brindle_vm *vm, brindle_fiber_t *fiber,
                                                              size_t window, uint32_t nregs) {
    if (fiber->stack + window + nregs <= fiber->stacktop) return true;
    // The slots are allocated already, so only the top moves and pointers into the stack stay
    // good. Callers still reload base after this function, since the last line may move the stack.
    if (window + nregs <= fiber->stackalloc) {
        fiber->stacktop = fiber->stack + window + nregs;
        return true;
    }
    return brindle_fiber_ensure(vm, fiber, window, nregs);
}

// Sets ip to the code without looking at the function's tag, so it must be used for bytecode
// functions only. Its one call sits in the EXEC_TYPE_NATIVE case of enter.
static inline __attribute__((always_inline)) brindle_callframe_t *
pushframe_fast(brindle_vm *vm, brindle_fiber_t *fiber, brindle_closure_t *closure,
               brindle_value_t *stackstart, uint32_t dest, uint16_t nargs) {
    // A full array goes to the growing version, which may move the frames; the loop's frame
    // variable has to be reloaded after either path.
    if (__builtin_expect(fiber->nframes == fiber->framesalloc, 0))
        return brindle_fiber_pushframe(vm, fiber, closure, stackstart, dest, nargs);
    brindle_callframe_t *frame = &fiber->frames[fiber->nframes++];
    frame->ip = closure->f->code;
    frame->dest = dest;
    frame->nargs = nargs;
    frame->outloop = false;
    frame->convert = false;
    frame->args = nullptr;
    frame->closure = closure;
    frame->stackstart = stackstart;
    return frame;
}

// MARK: - Slow paths

static brindle_upvalue_t *capture_upvalue(brindle_vm *vm, brindle_fiber_t *fiber, brindle_value_t *slot) {
    // The fiber's list is kept in falling order of slot address with one entry per slot, so
    // closures that capture the same register share one upvalue. With slots 9, 5 and 2 listed,
    // capturing 5 passes 9 and returns the existing entry, while capturing 7 links a new one
    // between 9 and 5. do_return relies on this order when it tests only the head.
    brindle_upvalue_t **link = &fiber->upvalues;
    while (*link && (*link)->value > slot)
        link = &(*link)->next;
    if (*link && (*link)->value == slot) return *link;
    brindle_upvalue_t *u = brindle_upvalue_new(vm, slot);
    // Nothing has been linked yet, so a failed creation leaves the list as it was; CLOSURE turns
    // the null into an error.
    if (!u) return nullptr;
    u->next = *link;
    *link = u;
    return u;
}

// For error messages only: a key may also be an Int or some other value, which has no text to
// print.
static const char *key_text(brindle_value_t key) {
    return brindle_value_isstring(key) ? BRINDLE_AS_STRING(key)->s : "N/A";
}

static inline double as_double(brindle_value_t v) {
    return v.isa == brindle_class_int ? double(v.n) : v.f;
}
// Matches Int 0, Float 0.0 and -0.0, and a value of the null class whose n is 0. DIV and REM ask
// before looking at the left operand, so a zero divisor is an error even when the left operand's
// class has its own method.
static inline bool is_zero_divisor(brindle_value_t v) {
    return (v.isa == brindle_class_int && v.n == 0) || (v.isa == brindle_class_float && v.f == 0.0) ||
           (v.isa == brindle_class_null && v.n == 0);
}

// n stands for the order of left against right: negative, zero or positive. An answer of -1 makes
// LEQ true and GEQ false. The default case serves NEQ. COMPARE passes a constant opcode, so the
// switch folds away there, while convert_result passes the opcode it read back from the code.
static inline __attribute__((always_inline)) bool compare_result(uint32_t op, int64_t n) {
    switch (op) {
    case LT: return n < 0;
    case GT: return n > 0;
    case EQ: return n == 0;
    case LEQ: return n <= 0;
    case GEQ: return n >= 0;
    default: return n != 0;
    }
}

// Dividing the smallest int64_t by -1 overflows and traps on x86, so -1 is handled as a negation
// in unsigned arithmetic, which wraps that value to itself. b must not be 0; op_DIV has ruled that
// out.
static inline int64_t int_div(int64_t a, int64_t b) {
    return b == -1 ? int64_t(0 - uint64_t(a)) : a / b;
}
// The smallest int64_t taken modulo -1 traps on x86 just as the division does, and a remainder by
// -1 is 0 for every a. As above, b must not be 0.
static inline int64_t int_rem(int64_t a, int64_t b) {
    return b == -1 ? 0 : a % b;
}

// Falsiness of JUMPF without the Bool-only flag; 1 jump, 0 no jump, -1 ask the class.
static inline int falsy(brindle_value_t v) {
    brindle_class_t *isa = v.isa;
    if (isa == brindle_class_bool) return v.n == 0;
    if (isa == brindle_class_int) return v.n == 0;
    if (isa == brindle_class_null) return 1;
    // -0.0 equals 0.0 and counts as false; NaN equals nothing and counts as true.
    if (isa == brindle_class_float) return v.f == 0.0;
    if (isa == brindle_class_string) return v.p ? BRINDLE_AS_STRING(v)->len == 0 : 1;
    // Values of other classes are decided by their own method, which takes a full call, so
    // op_JUMPF sets that up instead of this helper.
    return -1;
}

// LOAD cache: entry of an instruction, and what tells receivers apart (the
// class of an instance; a class value itself, tagged so it never equals one;
// the core class of any other value).
static inline uint32_t load_cache_index(const uint32_t *ip, uintptr_t owner) {
    // One candidate slot per pair, picked by mixing the two addresses without their low bits; the
    // mask needs a power-of-two table. Different pairs may share a slot and simply replace each
    // other, so a reader must compare the stored ip and owner in full. A class value and an
    // instance of that class do share one, as the tag bit is shifted out.
    return uint32_t((uintptr_t(ip) >> 2) ^ (owner >> 4)) & (BRINDLE_LOAD_CACHE_SIZE - 1);
}
// An instance is dereferenced here, so obj.p must not be null. op_LOAD uses owner 0 for a null p,
// and load_any stores entries only for receivers with p set.
static inline uintptr_t load_owner(brindle_value_t obj) {
    if (obj.isa == brindle_class_instance) return uintptr_t(BRINDLE_AS_INSTANCE(obj)->instance_class);
    if (obj.isa == brindle_class_class) return uintptr_t(obj.p) | 1;
    return uintptr_t(obj.isa);
}

// Neither started from outside nor converting its result: both flags in one test.
static_assert(offsetof(brindle_callframe_t, convert) == offsetof(brindle_callframe_t, outloop) + 1);
// A frame with outloop set must end this run of the loop when it returns, and one with convert set
// must pass its value through convert_result. The short path of op_RET does neither, so it has to
// see both flags clear. The two bytes are read as one 16-bit word by memcpy, which the assert on
// their offsets makes valid.
static inline bool plain_frame(const brindle_callframe_t *frame) {
    uint16_t flags;
    memcpy(&flags, &frame->outloop, sizeof(flags));
    return flags == 0;
}

// Sets w[c .. fill - 1] to undefined where the callee may read them: its
// parameters (below np) always, the slots past them only beyond the caller's
// frame (from caller_end), as below it they may be the caller's live registers.
static inline __attribute__((always_inline)) void
pad_window(brindle_value_t *w, uint32_t c, uint32_t np, uint32_t fill, const brindle_value_t *caller_end) {
    // Take c = 1, np = 2 and fill = 3. w[1] is a parameter and is always cleared. If the caller's
    // frame reaches to w + 10, w[2] may be one of its registers and is left alone; if the frame
    // ends at w + 2, w[2] lies beyond it and is cleared.
    uint32_t params = np < fill ? np : fill, i = c;
    for (; i < params; ++i)
        w[i] = brindle_value_from_undefined();
    if (caller_end > w + i) {
        size_t room = size_t(caller_end - w);
        i = room < fill ? uint32_t(room) : fill;
    }
    for (; i < fill; ++i)
        w[i] = brindle_value_from_undefined();
}

// MARK: - The loop

// What a frame without code runs: return null at once.
static const uint32_t no_code[1] = {0};

// Looked up anew on each use because the frames array may have moved; nframes must not be 0.
#define TOPFRAME() (&fiber->frames[fiber->nframes - 1])
// For a change of frame: it also takes func and ip from the frame, so the ip must have been saved
// before that frame was left. A frame without ip runs no_code, whose single word 0 decodes to
// opcode 0, RET0, and returns null.
#define LOAD_FRAME()                                                                                         \
    do {                                                                                                     \
        frame = TOPFRAME();                                                                                  \
        base = frame->stackstart;                                                                            \
        func = frame->closure->f;                                                                            \
        ip = frame->ip;                                                                                      \
        if (__builtin_expect(!ip, 0)) ip = const_cast<uint32_t *>(no_code);                                  \
    } while (0)
// For staying in the same frame after something that may have moved the stack or the frames array.
// ip and func are left as they are, since neither lives in those blocks.
#define RELOAD_BASE()                                                                                        \
    do {                                                                                                     \
        frame = TOPFRAME();                                                                                  \
        base = frame->stackstart;                                                                            \
    } while (0)
// DISPATCH has already stepped ip past the current word, so the saved value is both the place to
// resume after a call and one past the instruction being run.
#define SAVE_IP() (frame->ip = ip)
// The interrupt word, looked at on backward jumps and on entering bytecode.
#define INTERRUPTED() __builtin_expect(vm->interrupt.load(std::memory_order_relaxed) != 0, 0)
// The target is worked out before ip changes, so the argument may itself read *ip, as COMPARE's
// does. ip is set before the interrupt test, so a run that goes on after the interrupt continues
// at the target. A jump to the very next word counts as backward too, which costs just one more
// test. The macro does not dispatch; the code after it does.
#define JUMP_TO(target)                                                                                      \
    do {                                                                                                     \
        uint32_t *to_ = func->code + (target);                                                               \
        const bool back_ = to_ <= ip;                                                                        \
        ip = to_;                                                                                            \
        if (back_ && INTERRUPTED()) goto interrupted;                                                        \
    } while (0)
// The top six bits select the handler, so the index lies between 0 and 63 and the 64-entry table
// needs no range check. inst keeps the current word until the next dispatch, while ip points at
// the word after it.
#define DISPATCH()                                                                                           \
    do {                                                                                                     \
        inst = *ip;                                                                                          \
        ++ip;                                                                                                \
        goto *dispatch_table[inst >> 26];                                                                    \
    } while (0)
// Leaves exec_loop with false. It writes through frame, so after a call that may have moved the
// frames array RELOAD_BASE must come first. It also does no cleanup: a paused collector or an open
// native section has to be ended before it.
#define RUNTIME_ERROR(...)                                                                                   \
    do {                                                                                                     \
        SAVE_IP();                                                                                           \
        brindle_vm_report_error(vm, __VA_ARGS__);                                                            \
        return false;                                                                                        \
    } while (0)

#define OPA brindle_a(inst)
#define OPB brindle_b(inst)
#define OPC brindle_c(inst)
#define OPN brindle_n(inst)
// Registers by byte offset: each field shifted straight to its place times
// the 16-byte value size, which spares the extract-then-scale of OPA and co.
static_assert(sizeof(brindle_value_t) == 16, "register offsets assume 16-byte values");
// The address is formed from base on each use. After anything that may move the stack, base must
// be reloaded before a register macro is used again.
#define REG_AT(off) (*reinterpret_cast<brindle_value_t *>(reinterpret_cast<char *>(base) + (off)))
// The opcode is in bits 26 to 31, A in 18 to 25, B in 10 to 17 and C in 0 to 9; N covers bits 0 to
// 17, so it overlaps B and C. For A = 3 the word holds 3 << 18, and shifting right by 14 leaves 3
// << 4 = 48, the byte offset of register 3.
#define RA          REG_AT((inst >> 14) & 0xFF0u)
#define RB          REG_AT((inst >> 6) & 0xFF0u)
#define RC          REG_AT((inst << 4) & 0x3FF0u)
#define RN          REG_AT((inst << 4) & 0x3FFFF0u)
// C does double duty: below the limit it names a register, from there on it carries the Int C -
// 256 itself. A C of 600 taken that way is the Int 344.
#define KEYC        (OPC < BRINDLE_KEY_CONSTANT ? base[OPC] : brindle_value_from_int(int64_t(OPC) - 256))
#define OPNAME      brindle_opcode_name(inst >> 26)

// Calls method keyidx of the first operand with nops operands, result to dest.
#define METHOD(keyidx, nops_, nargs_, dest_, convert_)                                                       \
    do {                                                                                                     \
        mclosure =                                                                                           \
            brindle_vm_lookup_closure(vm, brindle_value_getclass(opv[0]), brindle_vm_keyindex(keyidx));      \
        nops = (nops_);                                                                                      \
        cnargs = (nargs_);                                                                                   \
        cdest = (dest_);                                                                                     \
        cconvert = (convert_);                                                                               \
        goto method_call;                                                                                    \
    } while (0)

// GCC otherwise merges every handler's dispatch into one shared indirect
// jump, which defeats branch prediction of the opcode sequence.
#if defined(__GNUC__) && !defined(__clang__)
#define BRINDLE_DISPATCH_OPTS __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define BRINDLE_DISPATCH_OPTS
#endif

// Runs the current fiber until its work is done. True means it ended normally: HALT, the return of
// a frame started from outside, the last frame gone, or nothing to run. False means an error, an
// abort or a refused interrupt. Bytecode calling bytecode only pushes a frame and stays in this
// one C++ call. CALL and the operator methods fill the shared call state and meet at enter, and
// natives that answer false are sorted out in internal_false and native_false.
BRINDLE_DISPATCH_OPTS static bool exec_loop(brindle_vm *vm) {
    // 52 to 62 are the fused forms (brindle_fuse.h); the program's own 52 to 63 all run as 63.
    static void *const dispatch_table[64] = {
        &&op_RET0,     &&op_HALT,   &&op_NOP,    &&op_RET,    &&op_CALL,    &&op_LOAD,     &&op_LOADS,
        &&op_LOADAT,   &&op_LOADK,  &&op_LOADG,  &&op_LOADI,  &&op_LOADU,   &&op_MOVE,     &&op_STORE,
        &&op_STOREAT,  &&op_STOREG, &&op_STOREU, &&op_JUMP,   &&op_JUMPF,   &&op_SWITCH,   &&op_ADD,
        &&op_SUB,      &&op_DIV,    &&op_MUL,    &&op_REM,    &&op_AND,     &&op_OR,       &&op_LT,
        &&op_GT,       &&op_EQ,     &&op_LEQ,    &&op_GEQ,    &&op_NEQ,     &&op_EQQ,      &&op_EQQ,
        &&op_IS,       &&op_MATCH,  &&op_NEG,    &&op_NOT,    &&op_LSHIFT,  &&op_RSHIFT,   &&op_BITS,
        &&op_BITS,     &&op_BITS,   &&op_BNOT,   &&op_MAPNEW, &&op_LISTNEW, &&op_RANGENEW, &&op_SETLIST,
        &&op_CLOSURE,  &&op_CLOSE,  &&op_CHECK,  &&op_ADDI,   &&op_SUBI,    &&op_LTI,      &&op_LEQI,
        &&op_GTI,      &&op_GEQI,   &&op_ADDIJ,  &&op_MOVE2,  &&op_LOADGM,  &&op_LOADKL,   &&op_LOADGC,
        &&op_RESERVED,
    };
    // The table is indexed by position, so renumbering the fused opcodes without moving their
    // entries would run the wrong handlers. This ties both ends of the fused range to their
    // places.
    static_assert(uint32_t(FUSED_ADDI) == uint32_t(RESERVED2) && FUSED_LOADGC == 62 && FUSED_RESERVED == 63);

    // The flag is tested again after each native call, so once it is set, nested runs return false
    // and the outer ones stop in turn.
    if (vm->aborted) return false;
    brindle_fiber_t *fiber = vm->fiber;
    if (!fiber || fiber->nframes == 0) return true;
    brindle_callframe_t *frame = TOPFRAME();
    // A top frame that has nothing to execute is not an error when the run starts. Frames met
    // later in that state go through no_code instead.
    if (!frame->ip || !frame->closure || !frame->closure->f || !frame->closure->f->code ||
        frame->closure->f->ninsts == 0)
        return true;

    brindle_value_t *base;
    brindle_function_t *func;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    // Asks for the instruction pointer in a callee-saved register: GCC
    // otherwise keeps it on the stack, a load and a store per dispatch.
    register uint32_t *ip asm("rbx");
    uint32_t inst = 0;
#else
    uint32_t *ip, inst = 0;
#endif
    // The constant pool is read through func: held in locals of its own it
    // only costs stack traffic on every call and return.
#define k      (func->cpool.items)
#define kcount (func->cpool.count)
    LOAD_FRAME();
    // Kind tests compare against the globals directly: held in locals they
    // only take stack slots, as the loop has no registers to spare for them.
#define c_int       brindle_class_int
#define c_float     brindle_class_float
#define c_bool      brindle_class_bool
// These number macros evaluate their argument more than once, so pass a plain local, as the
// handlers do.
#define IS_NUM(v)   ((v).isa == c_int || (v).isa == c_float)
#define AS_DBL(v)   ((v).isa == c_int ? double((v).n) : (v).f)
#define MK_INT(x)   (brindle_value_t{c_int, {.n = int64_t(x)}})
#define MK_FLOAT(x) (brindle_value_t{c_float, {.f = double(x)}})
// Stores exactly 1 or 0. Bools are compared by n and combined bit by bit elsewhere in the loop,
// which would go wrong if true could be some other number.
#define MK_BOOL(x)  (brindle_value_t{c_bool, {.n = (x) ? 1 : 0}})

    // Call state shared by CALL, operator methods and natives that hand back a closure.
    brindle_closure_t *mclosure = nullptr, *callee = nullptr;
    // Operands are copied here before a method call, because making room for the callee's window
    // may move the stack they were read from. These variables are declared ahead of the labels
    // since C++ does not let a goto pass an initialised declaration in the same scope; handlers
    // keep their own locals in braces for that reason.
    brindle_value_t opv[3];
    // nops counts the operands placed in the window, which can exceed the argument count in
    // cnargs. cdest is a register of the calling frame, or BRINDLE_FIBER_REGISTER for
    // fiber->result.
    uint32_t nops = 0, cdest = 0, handovers = 0;
    uint16_t cnargs = 0;
    // cconvert sends the result through convert_result instead of leaving it as returned.
    // from_call separates CALL from operator methods: only CALL fills in default values and counts
    // recursion. call_class is set when the called value was a class, which picks the delegate's
    // init callback for a bridged function.
    bool cconvert = false, from_call = false, call_class = false;
    // Both are offsets from the start of the stack, so they stay right when the stack moves.
    // savedtop is where stacktop stood before the callee's window was added.
    size_t window = 0, savedtop = 0;
    // retval is what a returning frame yields, cvalue is the input of convert_result, and nsaved
    // is what the result slot held before a native ran, which internal_false compares with what it
    // holds afterwards.
    brindle_value_t retval, cvalue, nsaved;

    DISPATCH();

op_NOP:
    DISPATCH();

// Reached from jumps and from entering a function, in both cases with frame and ip already at the
// place to go on from. If the interrupt lets the run continue, it does so there as if nothing had
// happened.
interrupted:
    SAVE_IP();
    if (!brindle_vm_take_interrupt(vm)) return false;
    DISPATCH();

// The frame stays pushed, and its saved ip is the word after the HALT.
op_HALT:
    SAVE_IP();
    return true;

op_MOVE:
    RA = RN;
    DISPATCH();

// Shifting left by 14 moves the top bit of N, bit 17, into the sign bit, and the signed shift back
// spreads it. An N of 0x3FFFF gives -1, and 0x1FFFF gives 131071.
op_LOADI:
    // The signed 18-bit N by shifts: what brindle_sn answers, in two instructions.
    RA = MK_INT(int32_t(inst << 14) >> 14);
    DISPATCH();

    // Fused forms: each handler runs its whole sequence for the common
    // operand kinds; otherwise it does what its own word does (the LOADI,
    // LOADG or LOADK) and the next word runs as usual. Words after the first
    // are the program's, read here by the same fields their handlers read.
#define W_A(w)       REG_AT(((w) >> 14) & 0xFF0u)
#define W_B(w)       REG_AT(((w) >> 6) & 0xFF0u)
#define W_N(w)       REG_AT(((w) << 4) & 0x3FFFF0u)
// The same sign extension as in LOADI, widened to 64 bits so the handlers can use it directly
// against an Int's n.
#define FUSED_IMM(w) int64_t(int32_t((w) << 14) >> 14)

// The register is written first, as the LOADI alone would do, and the left operand is read after
// that. So when the ADD names the loaded register as its left operand too, it sees the new value:
// loading 7 and adding the register to itself gives 14. If the left operand is no Int, ip still
// points at the ADD, which then runs as usual.
op_ADDI : {
    int64_t imm = FUSED_IMM(inst);
    RA = MK_INT(imm);
    uint32_t w = *ip;
    brindle_value_t b = W_B(w);
    if (__builtin_expect(b.isa == c_int, 1)) {
        // Added as unsigned numbers, so an overflow wraps around instead of being undefined: the
        // largest Int plus 1 is the smallest.
        W_A(w) = MK_INT(int64_t(uint64_t(b.n) + uint64_t(imm)));
        ++ip;
    }
    DISPATCH();
}

// Covers three words: the LOADI, the ADD at *ip and the JUMP at ip[1]. With an Int operand the ADD
// and the JUMP are done here as well; otherwise both are dispatched separately after this.
op_ADDIJ : {
    int64_t imm = FUSED_IMM(inst);
    RA = MK_INT(imm);
    uint32_t w = *ip;
    brindle_value_t b = W_B(w);
    if (__builtin_expect(b.isa == c_int, 1)) {
        W_A(w) = MK_INT(int64_t(uint64_t(b.n) + uint64_t(imm)));
        // A counted loop's back edge: the interrupt word is read without a direction test.
        ip = func->code + brindle_jump_target(ip[1]);
        if (INTERRUPTED()) goto interrupted;
    }
    DISPATCH();
}

// The immediate is the right operand: with 10 in the register and 3 loaded, the result is 7.
op_SUBI : {
    int64_t imm = FUSED_IMM(inst);
    RA = MK_INT(imm);
    uint32_t w = *ip;
    brindle_value_t b = W_B(w);
    if (__builtin_expect(b.isa == c_int, 1)) {
        W_A(w) = MK_INT(int64_t(uint64_t(b.n) - uint64_t(imm)));
        ++ip;
    }
    DISPATCH();
}

// As COMPARE below for an Int left operand, JUMPF after it included.
#define COMPARE_IMM(label, CMP)                                                                              \
    label : {                                                                                                \
        int64_t imm = FUSED_IMM(inst);                                                                       \
        RA = MK_INT(imm);                                                                                    \
        uint32_t w = *ip;                                                                                    \
        brindle_value_t b = W_B(w);                                                                          \
        if (__builtin_expect(b.isa == c_int, 1)) {                                                           \
            bool res = b.n CMP imm;                                                                          \
            W_A(w) = MK_BOOL(res);                                                                           \
            uint32_t j = *++ip;                                                                              \
            if (brindle_op(j) == JUMPF) {                                                                    \
                if (!res)                                                                                    \
                    JUMP_TO(brindle_jumpf_target(j));                                                        \
                else if (brindle_a(j) == brindle_a(w))                                                       \
                    ++ip;                                                                                    \
            }                                                                                                \
        }                                                                                                    \
        DISPATCH();                                                                                          \
    }

    // Handles the LOADI, the comparison and a JUMPF testing its result in one dispatch. For i < 10
    // with i = 10 the result is false, so the JUMPF's target is taken; with i = 9 it is true and
    // the JUMPF is stepped over. The Bool is stored either way, as later code may read it. With an
    // operand that is no Int, the comparison word runs as usual.
    COMPARE_IMM(op_LTI, <)
    COMPARE_IMM(op_LEQI, <=)
    COMPARE_IMM(op_GTI, >)
    COMPARE_IMM(op_GEQI, >=)

op_MOVE2 : {
    // The first move is complete before the second reads its source, so a pair in which the second
    // copies the first one's target behaves as two separate moves would.
    RA = RN;
    uint32_t w = *ip++;
    W_A(w) = W_N(w);
    DISPATCH();
}

// Uses a slot kept in the function, indexed by the name's place in the constant pool. The entry
// counts only while it belongs to the globals table in use and neither that table's removal count
// nor the member epoch has changed. It holds the address of the value, so the value is read afresh
// on each run.
op_LOADGC : {
    const brindle_global_slot_t &e = func->gslots[OPN];
    const brindle_hash_t *globals = vm->context;
    if (__builtin_expect(e.context == globals && e.removals == globals->removals &&
                             e.epoch == brindle_member_epoch.load(std::memory_order_relaxed),
                         1)) {
        RA = *e.slot;
        DISPATCH();
    }
    goto loadg_fill;
}

// On a hit the MOVE in the next word is carried out too. On a miss ip has not been advanced, so
// the fill loads the global and the MOVE is dispatched by itself.
op_LOADGM : {
    const brindle_global_slot_t &e = func->gslots[OPN];
    const brindle_hash_t *globals = vm->context;
    if (__builtin_expect(e.context == globals && e.removals == globals->removals &&
                             e.epoch == brindle_member_epoch.load(std::memory_order_relaxed),
                         1)) {
        RA = *e.slot;
        uint32_t w = *ip++;
        W_A(w) = W_N(w);
        DISPATCH();
    }
    goto loadg_fill;
}

loadg_fill : {
    // The name is a String of the pool (checked when fused); a MOVE after it runs as usual.
    uint32_t n = OPN;
    brindle_value_t *v = brindle_hash_lookup_string_adopt(vm->context, BRINDLE_AS_STRING(k[n]));
    if (!v) RUNTIME_ERROR("Unable to find object %s", key_text(k[n]));
    // The entry records the table, its removal count and the epoch as they stand now, the same
    // three that the two handlers above compare. A name that was not found never gets this far, so
    // misses are not remembered.
    func->gslots[n] = {vm->context, v, vm->context->removals,
                       brindle_member_epoch.load(std::memory_order_relaxed)};
    RA = *v;
    DISPATCH();
}

// The LOAD is entered by goto, so inst and ip are first set just as DISPATCH would have set them:
// op_LOAD decodes its operands from inst and uses ip to find its cache entry.
op_LOADKL : {
    uint32_t n = OPN;
    if (__builtin_expect(n < kcount, 1)) {
        RA = k[n];
        inst = *ip++;
        goto op_LOAD;
    }
    // An index past the pool stands for one of the special constants, which LOADK works out; the
    // LOAD then runs from the next word.
    goto op_LOADK;
}

op_LOADK : {
    uint32_t n = OPN;
    if (__builtin_expect(n < kcount, 1)) {
        RA = k[n];
        DISPATCH();
    }
    // Indices past the pool name built-in values. The pool is tried first, so these codes work
    // only as long as they are not below the pool's count.
    switch (n) {
    // Register 0 holds the receiver, so this is the superclass of the receiver's value, or null
    // when it has none.
    case CPOOL_VALUE_SUPER: {
        brindle_class_t *s = brindle_value_getsuper(base[0]);
        RA = s ? brindle_value_from_object(s) : brindle_value_from_null();
        break;
    }
    case CPOOL_VALUE_NULL: RA = brindle_value_from_null(); break;
    case CPOOL_VALUE_UNDEFINED: RA = brindle_value_from_undefined(); break;
    // The List exists only for functions that asked for it: enter builds it when useargs is set.
    // Elsewhere the answer is null.
    case CPOOL_VALUE_ARGUMENTS:
        RA = frame->args ? brindle_value_from_object(frame->args) : brindle_value_from_null();
        break;
    case CPOOL_VALUE_TRUE: RA = MK_BOOL(true); break;
    case CPOOL_VALUE_FALSE: RA = MK_BOOL(false); break;
    // The running closure itself, so a function can refer to itself without a name.
    case CPOOL_VALUE_FUNC: RA = brindle_value_from_object(frame->closure); break;
    default: RUNTIME_ERROR("Unknown LOADK index");
    }
    DISPATCH();
}

op_LOADG : {
    uint32_t n = OPN;
    // One table for the whole VM, indexed by instruction address, with a single candidate per
    // address; the mask needs a power-of-two size. Instructions that share a slot replace each
    // other's entry.
    brindle_global_cache_t &e = vm->gcache[(uintptr_t(ip) >> 2) & (BRINDLE_GLOBAL_CACHE_SIZE - 1)];
    // The address of the name object is compared besides the instruction address. As with the
    // fused form, a changed removal count or epoch voids the remembered slot.
    if (__builtin_expect(e.ip == ip && n < kcount && e.key == k[n].p && k[n].isa == brindle_class_string &&
                             e.removals == vm->context->removals &&
                             e.epoch == brindle_member_epoch.load(std::memory_order_relaxed),
                         1)) {
        RA = *e.slot;
        DISPATCH();
    }
    brindle_value_t *v = n < kcount && brindle_value_isstring(k[n])
                             ? brindle_hash_lookup_string_adopt(vm->context, BRINDLE_AS_STRING(k[n]))
                             : nullptr;
    if (!v) RUNTIME_ERROR("Unable to find object %s", n < kcount ? key_text(k[n]) : "N/A");
    // ip has already moved past this word. The test above uses the same stepped value, so lookup
    // and fill agree on the index and on e.ip.
    e = {ip, static_cast<brindle_object_t *>(k[n].p), v, vm->context->removals,
         brindle_member_epoch.load(std::memory_order_relaxed)};
    RA = *v;
    DISPATCH();
}

op_STOREG : {
    uint32_t n = OPN;
    if (n < kcount) brindle_hash_insert(vm->context, k[n], RA);
    DISPATCH();
}

op_LOADU : {
    // Closures made outside CLOSURE (by natives) may carry empty upvalue slots.
    brindle_upvalue_t *u = frame->closure->upvalue[OPN];
    RA = u ? *u->value : brindle_value_from_null();
    DISPATCH();
}

// The write goes through u->value, so it reaches every closure that shares this upvalue, and the
// register itself while the upvalue still points into the stack.
op_STOREU : {
    brindle_upvalue_t *u = frame->closure->upvalue[OPN];
    if (u) *u->value = RA;
    DISPATCH();
}

op_JUMP:
    // Loops close with a JUMP: one load and test here is cheaper than a direction test first.
    ip = func->code + brindle_jump_target(inst);
    if (INTERRUPTED()) goto interrupted;
    DISPATCH();

op_JUMPF : {
    brindle_value_t v = RA;
    // With the flag set only a Bool false jumps. Any other value, null and 0 included, falls
    // through without its class being asked.
    if (brindle_jumpf_flag(inst)) {
        if (v.isa == c_bool && v.n == 0) JUMP_TO(brindle_jumpf_target(inst));
        DISPATCH();
    }
    int f = falsy(v);
    if (f == 1) JUMP_TO(brindle_jumpf_target(inst));
    if (f >= 0) DISPATCH();
    brindle_closure_t *bc =
        brindle_vm_lookup_closure(vm, brindle_value_getclass(v), brindle_vm_keyindex(BRINDLE_BOOL_INDEX));
    // A class without this method counts as true, so there is no jump.
    if (!bc || !bc->f) DISPATCH();
    opv[0] = v;
    mclosure = bc;
    nops = 1;
    cnargs = 1;
    // The answer goes to fiber->result so that no register is overwritten. convert_result then
    // finds this JUMPF at ip[-1] and takes the jump if the answer's n is 0.
    cdest = BRINDLE_FIBER_REGISTER;
    cconvert = true;
    goto method_call;
}

op_SWITCH:
    RUNTIME_ERROR("To be implemented");

op_RESERVED:
    RUNTIME_ERROR("Opcode not implemented in this VM version.");

// The cases run from the most to the least usual: two Ints, mixed numbers as doubles, a null right
// operand as zero, a String on the right as an error. What remains calls the left operand's
// method. A String on the left does not meet the error, as that test applies to numeric left
// operands only.
op_ADD : {
    brindle_value_t b = RB, c = RC;
    if (__builtin_expect(b.isa == c_int && c.isa == c_int, 1)) {
        RA = MK_INT(int64_t(uint64_t(b.n) + uint64_t(c.n)));
        DISPATCH();
    }
    if (IS_NUM(b)) {
        if (IS_NUM(c)) {
            // One Float is enough to make the result a Float: Int 1 plus 0.5 gives 1.5. Two Ints
            // never get here, so Ints are not rounded to double unless a Float is involved.
            RA = MK_FLOAT(AS_DBL(b) + AS_DBL(c));
            DISPATCH();
        }
        if (brindle_value_isnull(c)) {
            // Adding 0.0 is not idle: it turns -0.0 into 0.0, as adding a real zero does. An Int
            // is returned unchanged.
            RA = b.isa == c_float ? MK_FLOAT(b.f + 0.0) : b;
            DISPATCH();
        }
        if (c.isa == brindle_class_string)
            RUNTIME_ERROR("Right operand must be a number (use the number() method).");
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_ADD_INDEX, 2, 2, OPA, false);
}

// Follows ADD case by case. Against null the sign of a zero is kept, because -0.0 minus 0.0 is
// -0.0.
op_SUB : {
    brindle_value_t b = RB, c = RC;
    if (__builtin_expect(b.isa == c_int && c.isa == c_int, 1)) {
        RA = MK_INT(int64_t(uint64_t(b.n) - uint64_t(c.n)));
        DISPATCH();
    }
    if (IS_NUM(b)) {
        if (IS_NUM(c)) {
            RA = MK_FLOAT(AS_DBL(b) - AS_DBL(c));
            DISPATCH();
        }
        if (brindle_value_isnull(c)) {
            RA = b.isa == c_float ? MK_FLOAT(b.f - 0.0) : b;
            DISPATCH();
        }
        if (c.isa == brindle_class_string)
            RUNTIME_ERROR("Right operand must be a number (use the number() method).");
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_SUB_INDEX, 2, 2, OPA, false);
}

op_MUL : {
    brindle_value_t b = RB, c = RC;
    if (__builtin_expect(b.isa == c_int && c.isa == c_int, 1)) {
        RA = MK_INT(int64_t(uint64_t(b.n) * uint64_t(c.n)));
        DISPATCH();
    }
    if (IS_NUM(b)) {
        if (IS_NUM(c)) {
            RA = MK_FLOAT(AS_DBL(b) * AS_DBL(c));
            DISPATCH();
        }
        if (brindle_value_isnull(c)) {
            // Multiplied rather than set to 0.0, so infinity and NaN give NaN and a negative
            // number gives -0.0, as with a real zero factor. An Int gives Int 0.
            RA = b.isa == c_float ? MK_FLOAT(b.f * 0.0) : MK_INT(0);
            DISPATCH();
        }
        if (c.isa == brindle_class_string)
            RUNTIME_ERROR("Right operand must be a number (use the number() method).");
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_MUL_INDEX, 2, 2, OPA, false);
}

op_DIV : {
    brindle_value_t b = RB, c = RC;
    // Checked before the operand kinds, so int_div below cannot see a zero. It also catches the
    // null that ADD, SUB and MUL treat as zero, which is why no such case follows.
    if (is_zero_divisor(c)) RUNTIME_ERROR("Division by 0 error.");
    if (b.isa == c_int && c.isa == c_int) {
        // Two Ints divide to an Int, cut towards zero: 7 / 2 is 3 and -7 / 2 is -3. With a Float
        // on either side the next case gives 3.5 for 7 / 2.0.
        RA = MK_INT(int_div(b.n, c.n));
        DISPATCH();
    }
    if (IS_NUM(b)) {
        if (IS_NUM(c)) {
            RA = MK_FLOAT(AS_DBL(b) / AS_DBL(c));
            DISPATCH();
        }
        if (c.isa == brindle_class_string)
            RUNTIME_ERROR("Right operand must be a number (use the number() method).");
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_DIV_INDEX, 2, 2, OPA, false);
}

op_REM : {
    brindle_value_t b = RB, c = RC;
    if (is_zero_divisor(c)) RUNTIME_ERROR("Division by 0 error.");
    // Only two Ints are handled in line, and the result takes the sign of the left operand: -7 by
    // 3 gives -1. Floats go to the class's method.
    if (b.isa == c_int && c.isa == c_int) {
        RA = MK_INT(int_rem(b.n, c.n));
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_REM_INDEX, 2, 2, OPA, false);
}

op_AND : {
    brindle_value_t b = RB, c = RC;
    // Both operands are already in registers, so nothing is short-circuited here; code that must
    // skip the right side needs a jump before it.
    if (b.isa == c_bool && c.isa == c_bool) {
        RA = MK_BOOL(b.n != 0 && c.n != 0);
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_AND_INDEX, 2, 2, OPA, false);
}

op_OR : {
    brindle_value_t b = RB, c = RC;
    if (b.isa == c_bool && c.isa == c_bool) {
        RA = MK_BOOL(b.n != 0 || c.n != 0);
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_OR_INDEX, 2, 2, OPA, false);
}

// Comparisons: one handler per opcode so the test folds into the handler.
#define COMPARE(label, OPCODE, CMP)                                                                          \
    label : {                                                                                                \
        brindle_value_t b = RB, c = RC;                                                                      \
        bool res;                                                                                            \
        if (__builtin_expect(b.isa == c_int && c.isa == c_int, 1)) {                                         \
            res = b.n CMP c.n;                                                                               \
        } else if (IS_NUM(b) && IS_NUM(c)) {                                                                 \
            /* What the core Int and Float "==" answer (core classes cannot be rebound). */                  \
            double x = AS_DBL(b), y = AS_DBL(c);                                                             \
            res = compare_result(OPCODE, x > y ? 1 : (x == y ? 0 : -1));                                     \
        } else if ((b.isa == c_bool && c.isa == c_bool) || brindle_value_isundefined(b) ||                   \
                   brindle_value_isundefined(c)) {                                                           \
            bool same = b.isa == c.isa && b.n == c.n;                                                        \
            res = OPCODE == EQ ? same : !same;                                                               \
        } else {                                                                                             \
            opv[0] = b;                                                                                      \
            opv[1] = c;                                                                                      \
            METHOD(BRINDLE_CMP_INDEX, 2, 2, OPA, true);                                                      \
        }                                                                                                    \
        RA = MK_BOOL(res);                                                                                   \
        /* A JUMPF on the result: false jumps, true (never a jump) skips it. */                              \
        if (brindle_op(*ip) == JUMPF) {                                                                      \
            if (!res)                                                                                        \
                JUMP_TO(brindle_jumpf_target(*ip));                                                          \
            else if (brindle_a(*ip) == OPA)                                                                  \
                ++ip;                                                                                        \
        }                                                                                                    \
        DISPATCH();                                                                                          \
    }

    // Two Ints are compared exactly; with a Float on either side both become doubles. If one is
    // NaN, x > y and x == y are both false and the order becomes -1, so LT, LEQ and NEQ answer
    // true and EQ false. Other classes answer through their comparison method, whose number
    // convert_result turns into the Bool. That branch leaves by goto, so res is set wherever it is
    // stored.
    COMPARE(op_LT, LT, <)
    COMPARE(op_GT, GT, >)
    COMPARE(op_EQ, EQ, ==)
    COMPARE(op_LEQ, LEQ, <=)
    COMPARE(op_GEQ, GEQ, >=)
    COMPARE(op_NEQ, NEQ, !=)

op_EQQ:
    // Serves EQQ and NEQQ, both of which have this handler in the table. The same method is called
    // for both; convert_result reads the opcode back from the code and negates the answer for
    // NEQQ.
    opv[0] = RB;
    opv[1] = RC;
    METHOD(BRINDLE_EQQ_INDEX, 2, 2, OPA, true);

// Unlike EQQ above, IS and MATCH keep the method's value as it was returned, without turning it
// into a Bool.
op_IS:
    opv[0] = RB;
    opv[1] = RC;
    METHOD(BRINDLE_IS_INDEX, 2, 2, OPA, false);

op_MATCH:
    opv[0] = RB;
    opv[1] = RC;
    METHOD(BRINDLE_MATCH_INDEX, 2, 2, OPA, false);

op_NEG : {
    brindle_value_t b = RB;
    if (b.isa == c_int) {
        // Subtracted from zero as unsigned, so the smallest Int, which has no positive
        // counterpart, stays as it is instead of overflowing.
        RA = MK_INT(int64_t(0 - uint64_t(b.n)));
        DISPATCH();
    }
    if (b.isa == c_float) {
        // Flips the sign bit, so 0.0 becomes -0.0, which 0.0 - b.f would not give.
        RA = MK_FLOAT(-b.f);
        DISPATCH();
    }
    opv[0] = b;
    METHOD(BRINDLE_NEG_INDEX, 1, 1, OPA, false);
}

op_NOT : {
    brindle_value_t b = RB;
    if (b.isa == c_bool) {
        RA = MK_BOOL(b.n == 0);
        DISPATCH();
    }
    opv[0] = b;
    METHOD(BRINDLE_NOT_INDEX, 1, 1, OPA, false);
}

op_BNOT : {
    brindle_value_t b = RB;
    if (b.isa == c_int) {
        RA = MK_INT(~b.n);
        DISPATCH();
    }
    opv[0] = b;
    METHOD(BRINDLE_BNOT_INDEX, 1, 1, OPA, false);
}

// The value is shifted as unsigned because a signed left shift may overflow. By the mask, a count
// of 65 shifts by 1 and a count of -1 by 63.
op_LSHIFT : {
    brindle_value_t b = RB, c = RC;
    if (b.isa == c_int && c.isa == c_int) {
        // Count taken mod 64 as an unsigned mask, so every count is defined.
        RA = MK_INT(int64_t(uint64_t(b.n) << (uint64_t(c.n) & 63)));
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_LSHIFT_INDEX, 2, 2, OPA, false);
}

op_RSHIFT : {
    brindle_value_t b = RB, c = RC;
    if (b.isa == c_int && c.isa == c_int) {
        // The value stays signed, so GCC and Clang fill with copies of the sign bit: -8 >> 1 is
        // -4.
        RA = MK_INT(b.n >> (uint64_t(c.n) & 63));
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(BRINDLE_RSHIFT_INDEX, 2, 2, OPA, false);
}

// One handler for BAND, BOR and BXOR, told apart by the opcode in inst. Both operands must be of
// the same kind, so an Int with a Bool goes to the method. The result starts as a copy of b to
// keep its class: two Bools give a Bool.
op_BITS : {
    brindle_value_t b = RB, c = RC;
    uint32_t op = inst >> 26;
    if ((b.isa == c_int || b.isa == c_bool) && b.isa == c.isa) {
        int64_t r = op == BAND ? (b.n & c.n) : op == BOR ? (b.n | c.n) : (b.n ^ c.n);
        brindle_value_t v = b;
        v.n = r;
        RA = v;
        DISPATCH();
    }
    opv[0] = b;
    opv[1] = c;
    METHOD(op == BAND  ? BRINDLE_BAND_INDEX
           : op == BOR ? BRINDLE_BOR_INDEX
                       : BRINDLE_BXOR_INDEX,
           2, 2, OPA, false);
}

op_MAPNEW : {
    brindle_map_t *m = brindle_map_new(vm, OPN);
    // When no object could be made, the register gets null and execution goes on.
    RA = m ? brindle_value_from_object(m) : brindle_value_from_null();
    DISPATCH();
}

op_LISTNEW : {
    brindle_list_t *l = brindle_list_new(vm, OPN);
    RA = l ? brindle_value_from_object(l) : brindle_value_from_null();
    DISPATCH();
}

op_RANGENEW : {
    brindle_value_t from = RB, to = base[brindle_range_reg(inst)];
    if (from.isa != c_int || to.isa != c_int) RUNTIME_ERROR("Unable to build Range from a non Int value");
    brindle_range_t *r = brindle_range_new(vm, from.n, to.n, brindle_range_inclusive(inst));
    RA = r ? brindle_value_from_object(r) : brindle_value_from_null();
    DISPATCH();
}

// Fills the container in A. For a List, A = 4 and n = 3 take registers 5, 6 and 7. For a Map the
// same n means pairs, key first: 5 and 6, 7 and 8, 9 and 10. With n = 0 the contents come from a
// List or Map in the constant pool instead.
op_SETLIST : {
    brindle_value_t target = RA;
    uint32_t n = OPB;
    if (n == 0) {
        uint32_t c = OPC;
        // An index outside the pool becomes null, which matches neither container kind and so ends
        // in the error below.
        brindle_value_t src = c < kcount ? k[c] : brindle_value_from_null();
        if (brindle_value_ismap(target) && brindle_value_ismap(src))
            brindle_map_append_map(BRINDLE_AS_MAP(target), BRINDLE_AS_MAP(src));
        else if (brindle_value_islist(target) && brindle_value_islist(src))
            brindle_list_append_list(BRINDLE_AS_LIST(target), BRINDLE_AS_LIST(src));
        else
            RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
        DISPATCH();
    }
    brindle_value_t *items = &RA + 1;
    if (brindle_value_ismap(target)) {
        // The verifier bounds A+B; pairs reach A+2B, which must stay in the window too.
        if (uint64_t(OPA) + 2 * uint64_t(n) >= brindle_frame_size(func, frame->nargs))
            RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
        brindle_map_t *m = BRINDLE_AS_MAP(target);
        for (uint32_t i = 0; i < n; ++i) {
            if (!brindle_value_isstring(items[2 * i]))
                RUNTIME_ERROR("Unable to build Map from a non String key");
            brindle_map_insert(m, items[2 * i], items[2 * i + 1]);
        }
    } else if (brindle_value_islist(target)) {
        brindle_list_t *l = BRINDLE_AS_LIST(target);
        // Summed in 64 bits so that the count plus n cannot wrap below the limit. The test comes
        // before the first push, so a refused List is left unchanged.
        if (uint64_t(l->array.count) + n > BRINDLE_MAX_LIST)
            RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
        for (uint32_t i = 0; i < n; ++i)
            brindle_array_push(l->array, items[i]);
    } else {
        RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
    }
    DISPATCH();
}

op_CLOSURE : {
    uint32_t n = OPN;
    if (n >= kcount || !brindle_value_isfunction(k[n]))
        RUNTIME_ERROR("Unable to create a closure from a non function object.");
    brindle_function_t *f = BRINDLE_AS_FUNCTION(k[n]);
    // The new closure is held only by a C++ local until it is stored in A, so collection must
    // wait. Every way out from here has to resume it, and RUNTIME_ERROR returns at once, so the
    // resume goes in front of it.
    brindle_gc_pause(vm);
    brindle_closure_t *closure = brindle_closure_new(vm, f);
    // Remembers the receiver when the closure is made inside a method. A later CALL puts this
    // context into slot 0 of the callee's window, in place of whatever was passed there.
    if (brindle_value_isclass(base[0]) || brindle_value_isinstance(base[0])) closure->context = base[0].p;
    // The instruction is followed by one MOVE word per upvalue, used as data. A non-zero N
    // captures register A of this frame; a zero N shares upvalue A of the running closure. ip
    // steps over each word as it is read, so dispatch resumes after the last one.
    for (uint32_t i = 0; i < f->nupvalues; ++i) {
        if (brindle_op(*ip) != MOVE) {
            brindle_gc_resume(vm);
            RUNTIME_ERROR("Wrong OPCODE in CLOSURE statement");
        }
        uint32_t w = *ip++;
        brindle_upvalue_t *u;
        if (brindle_n(w)) {
            u = capture_upvalue(vm, fiber, base + brindle_a(w));
        } else {
            brindle_closure_t *cur = frame->closure;
            uint32_t idx = brindle_a(w);
            u = (idx < cur->f->nupvalues) ? cur->upvalue[idx] : nullptr;
        }
        // Covers a failed capture, an index the running closure does not have and an upvalue slot
        // it left empty.
        if (!u) {
            brindle_gc_resume(vm);
            RUNTIME_ERROR("Wrong OPCODE in CLOSURE statement");
        }
        closure->upvalue[i] = u;
    }
    // Stored before the collector resumes, so the closure is reachable from the stack by then.
    RA = brindle_value_from_object(closure);
    brindle_gc_resume(vm);
    DISPATCH();
}

// Register A and those above it are about to be reused, so upvalues that still point at them must
// be closed first. The test saves the call in the common case of no upvalue at all.
op_CLOSE:
    if (fiber->upvalues) brindle_fiber_close_upvalues(fiber, base + OPA);
    DISPATCH();

// Gives struct instances value semantics: the register gets a copy of its own, so later changes do
// not show through the other holder. Other values pass through, and if no copy could be made the
// original stays.
op_CHECK : {
    brindle_value_t v = RA;
    if (brindle_value_isinstance(v) && brindle_instance_isstruct(BRINDLE_AS_INSTANCE(v))) {
        brindle_instance_t *copy = brindle_instance_clone(vm, BRINDLE_AS_INSTANCE(v));
        if (copy) RA = brindle_value_from_object(copy);
    }
    DISPATCH();
}

// Looks up the superclass by name, starting from the class of the receiver in register 0, and
// loads the member as stored. A property is not run here, and an immediate Int key is accepted as
// a key like any other.
op_LOADS : {
    brindle_value_t name = RB, key = KEYC;
    if (!brindle_value_isstring(name)) RUNTIME_ERROR("Unable to find superclass %s in self object", "N/A");
    brindle_class_t *c =
        brindle_class_lookup_super(brindle_value_getclass(base[0]), BRINDLE_AS_STRING(name)->s);
    if (!c) RUNTIME_ERROR("Unable to find superclass %s in self object", BRINDLE_AS_STRING(name)->s);
    brindle_value_t *member = brindle_class_lookup(c, key);
    if (!member)
        RUNTIME_ERROR("Unable to find %s in superclass %s", key_text(key),
                      c->identifier ? c->identifier : "N/A");
    RA = *member;
    DISPATCH();
}

op_LOAD : {
    // What this instruction found last time, for the same receiver class and key.
    uint32_t kc = OPC;
    if (kc < BRINDLE_KEY_CONSTANT) {
        brindle_value_t obj = RB, key = base[kc];
        uintptr_t owner = obj.p ? load_owner(obj) : 0;
        const brindle_load_cache_t &e = vm->lcache[load_cache_index(ip, owner)];
        // Address and stamp of the key must both match, and the epoch must not have moved. The
        // last test reads the slot of the class's load method: the remembered member is valid only
        // while that class still answers LOAD with the default method.
        if (e.ip == ip && e.owner == owner && e.key == key.p && key.isa == brindle_class_string &&
            e.stamp == brindle_key_stamp(BRINDLE_AS_STRING(key)) &&
            e.epoch == brindle_member_epoch.load(std::memory_order_relaxed) &&
            e.loadslot->p == brindle_core_object_load) {
            // The member is read again through its slot and checked again, since its content may
            // have become a property since the entry was made. Properties must run their getter,
            // so they take the full path.
            brindle_value_t m = *e.slot;
            if (!brindle_value_isclosure(m) ||
                (BRINDLE_AS_CLOSURE(m)->f && BRINDLE_AS_CLOSURE(m)->f->tag != EXEC_TYPE_SPECIAL)) {
                RA = m;
                DISPATCH();
            }
        }
    }
    goto load_any;
}

op_LOADAT : {
    // Keyed access of the core List and Map, in line while their classes
    // still answer "loadat" with the core natives.
    brindle_value_t obj = RB;
    if (obj.isa == brindle_class_list && obj.p) {
        brindle_value_t key = KEYC;
        if (key.isa == c_int && brindle_vm_core_native(vm, BRINDLE_CORE_LIST_LOADAT)) {
            brindle_list_t *l = BRINDLE_AS_LIST(obj);
            int32_t index = int32_t(key.n);
            // A negative index counts from the end. With 5 items, -1 becomes 4, while -6 becomes
            // -1, which is huge as an unsigned number and fails the one bounds test below. An
            // index out of range goes to the method.
            int64_t i = index < 0 ? int64_t(l->array.count) + index : index;
            if (__builtin_expect(uint64_t(i) < l->array.count, 1)) {
                RA = l->array.items[i];
                DISPATCH();
            }
        }
    } else if (obj.isa == brindle_class_map && obj.p) {
        brindle_value_t key = KEYC;
        if (key.isa && brindle_vm_core_native(vm, BRINDLE_CORE_MAP_LOADAT)) {
            brindle_value_t *v = brindle_hash_lookup(BRINDLE_AS_MAP(obj)->hash, key);
            // A missing key answers null and is not an error.
            RA = v ? *v : brindle_value_from_null();
            DISPATCH();
        }
    }
    goto load_any;
}

// The full path for LOAD and LOADAT. It decodes the operands again and tells the two apart by
// inst, so inst must still hold that instruction's word. It tries the default access in line
// first, then calls a delegate, a getter or the class's own method.
load_any : {
    brindle_value_t obj = RB, key = KEYC;
    bool at = (inst >> 26) == LOADAT;
    brindle_class_t *oclass = brindle_value_getclass(obj);
    // The slot is looked up rather than the closure alone, because the cache entry keeps its
    // address in order to notice a replaced load method.
    brindle_value_t *mslot = brindle_vm_lookup_member(
        vm, oclass, brindle_vm_keyindex(at ? BRINDLE_LOADAT_INDEX : BRINDLE_LOAD_INDEX));
    brindle_closure_t *mc = mslot && brindle_value_isclosure(*mslot) ? BRINDLE_AS_CLOSURE(*mslot) : nullptr;
    if (!mc || !mc->f) RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
    // Instance variables by index through the default member access.
    if (!at && mc == brindle_core_object_load && obj.isa == brindle_class_instance && key.isa == c_int) {
        brindle_instance_t *i = BRINDLE_AS_INSTANCE(obj);
        // Cast to unsigned, a negative index fails as well. The index must be within both the
        // instance's own count and its class's; otherwise the load method decides.
        if (uint64_t(key.n) < i->nivars && uint64_t(key.n) < i->instance_class->nivars) {
            RA = i->ivars[key.n];
            DISPATCH();
        }
    }
    // A method or plain member of the receiver's class (a class value's only
    // once its static initializer has run), as the default access answers it;
    // properties and misses take the full path.
    if (!at && mc == brindle_core_object_load && obj.p && key.isa == brindle_class_string && key.p &&
        (obj.isa != brindle_class_class || (oclass && oclass->is_inited))) {
        brindle_value_t *member = brindle_vm_lookup_member(vm, oclass, key);
        if (member &&
            (!brindle_value_isclosure(*member) ||
             (BRINDLE_AS_CLOSURE(*member)->f && BRINDLE_AS_CLOSURE(*member)->f->tag != EXEC_TYPE_SPECIAL))) {
            RA = *member;
            // The index uses the stepped ip and the owner, exactly as op_LOAD does, so the next
            // run of this instruction finds the entry. What was in that slot before is
            // overwritten.
            if (OPC < BRINDLE_KEY_CONSTANT)
                vm->lcache[load_cache_index(ip, load_owner(obj))] = {
                    ip,
                    load_owner(obj),
                    key.p,
                    brindle_key_stamp(BRINDLE_AS_STRING(key)),
                    member,
                    mslot,
                    brindle_member_epoch.load(std::memory_order_relaxed)};
            DISPATCH();
        }
    }
    brindle_function_t *f = mc->f;
    if (f->tag == EXEC_TYPE_BRIDGED) {
        if (!vm->delegate->bridge_getvalue) RUNTIME_ERROR("bridge_getvalue delegate callback is mandatory");
        if (!brindle_value_isstring(key)) RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
        SAVE_IP();
        savedtop = size_t(fiber->stacktop - fiber->stack);
        // Clears an earlier error, so that what is found after the call was set by the call.
        brindle_fiber_clear_error(fiber);
        brindle_gc_native_enter(vm);
        // The callback gets the number of the result register and stores the value itself, so
        // nothing is copied afterwards.
        bool ok = vm->delegate->bridge_getvalue(vm, f->xdata, obj, BRINDLE_AS_STRING(key)->s, OPA);
        brindle_gc_native_leave(vm);
        goto bridge_done_ok_check;
    bridge_done_ok_check:
        // The callback may have run code that moved the stack or the frames, so this precedes the
        // error check, which writes through frame.
        RELOAD_BASE();
        if (fiber->stacktop > fiber->stack + savedtop && vm->fiber == fiber)
            fiber->stacktop = fiber->stack + savedtop;
        if (vm->aborted) return false;
        // A false answer without an error set is not a failure; execution goes on.
        if (!ok && fiber->error) RUNTIME_ERROR("%s", fiber->error);
        DISPATCH();
    }
    if (f->tag == EXEC_TYPE_SPECIAL) {
        // For a property the looked-up function is just a holder: special[0] is the getter and
        // special[1] the setter. The getter is called as an ordinary method with receiver and key,
        // and its result lands in A.
        mc = f->special[0];
        if (!mc || !mc->f) RUNTIME_ERROR("Missing special getter function for property %s", key_text(key));
    }
    opv[0] = obj;
    opv[1] = key;
    mclosure = mc;
    nops = 2;
    cnargs = 2;
    cdest = OPA;
    cconvert = false;
    goto method_call;
}

op_STOREAT : {
    // Replacing a List item and any Map insert, in line as for LOADAT;
    // growing a List takes the native.
    brindle_value_t obj = RB;
    if (obj.isa == brindle_class_list && obj.p) {
        brindle_value_t key = KEYC;
        if (key.isa == c_int && brindle_vm_core_native(vm, BRINDLE_CORE_LIST_STOREAT)) {
            brindle_list_t *l = BRINDLE_AS_LIST(obj);
            int32_t index = int32_t(key.n);
            int64_t i = index < 0 ? int64_t(l->array.count) + index : index;
            // Only existing items are replaced here. An index equal to the count fails this test,
            // and the native behind store_any handles it.
            if (uint64_t(i) < l->array.count) {
                l->array.items[i] = RA;
                DISPATCH();
            }
        }
    } else if (obj.isa == brindle_class_map && obj.p &&
               brindle_vm_core_native(vm, BRINDLE_CORE_MAP_STOREAT)) {
        brindle_vm_map_insert(vm, BRINDLE_AS_MAP(obj), KEYC, RA);
        DISPATCH();
    }
    goto store_any;
}

op_STORE:
// The counterpart of load_any for STORE and STOREAT, again told apart by inst. The value to store
// is in A.
store_any : {
    brindle_value_t obj = RB, key = KEYC, value = RA;
    bool at = (inst >> 26) == STOREAT;
    brindle_closure_t *mc =
        brindle_vm_lookup_closure(vm, brindle_value_getclass(obj),
                                  brindle_vm_keyindex(at ? BRINDLE_STOREAT_INDEX : BRINDLE_STORE_INDEX));
    if (!mc || !mc->f) RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
    // A struct instance as the value is left to the store method instead of being put into the
    // variable directly.
    if (!at && mc == brindle_core_object_store && obj.isa == brindle_class_instance && key.isa == c_int &&
        !(value.isa == brindle_class_instance && brindle_instance_isstruct(BRINDLE_AS_INSTANCE(value)))) {
        brindle_instance_t *i = BRINDLE_AS_INSTANCE(obj);
        if (uint64_t(key.n) < i->nivars && uint64_t(key.n) < i->instance_class->nivars) {
            i->ivars[key.n] = value;
            DISPATCH();
        }
    }
    brindle_function_t *f = mc->f;
    if (f->tag == EXEC_TYPE_BRIDGED) {
        if (!vm->delegate->bridge_setvalue) RUNTIME_ERROR("bridge_setvalue delegate callback is mandatory");
        if (!brindle_value_isstring(key)) RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
        SAVE_IP();
        savedtop = size_t(fiber->stacktop - fiber->stack);
        brindle_fiber_clear_error(fiber);
        brindle_gc_native_enter(vm);
        bool ok = vm->delegate->bridge_setvalue(vm, f->xdata, obj, BRINDLE_AS_STRING(key)->s, value);
        brindle_gc_native_leave(vm);
        RELOAD_BASE();
        if (fiber->stacktop > fiber->stack + savedtop && vm->fiber == fiber)
            fiber->stacktop = fiber->stack + savedtop;
        if (vm->aborted) return false;
        if (!ok && fiber->error) RUNTIME_ERROR("%s", fiber->error);
        DISPATCH();
    }
    if (f->tag == EXEC_TYPE_SPECIAL) {
        mc = f->special[1];
        if (!mc || !mc->f) RUNTIME_ERROR("Missing special setter function for property %s", key_text(key));
    }
    opv[0] = obj;
    opv[1] = key;
    opv[2] = value;
    mclosure = mc;
    // Three operands are placed in the window while the callee is told of two arguments; the value
    // is the third slot. internal_false relies on nops to keep that slot when the native hands
    // over to a closure.
    nops = 3;
    cnargs = 2;
    cdest = OPA;
    cconvert = false;
    goto method_call;
}

// The callee is in register B, its C arguments follow from B + 1 with the receiver first, and the
// result goes to A. The callee's window starts right at B + 1, so the arguments become its first
// registers without being copied.
op_CALL : {
    uint32_t c = OPC;
    brindle_closure_t *closure;
    // Bytecode closure without defaults, argument List or recursion limit,
    // whose window and frame fit what is allocated: push and enter inline.
    // The callee register is read in place here and copied only for the
    // paths below, which keeps the copy out of this one's registers.
    if (RB.isa == brindle_class_closure && RB.p) {
        brindle_closure_t *cl = BRINDLE_AS_CLOSURE(RB);
        brindle_function_t *f = cl->f;
        uint32_t nf = fiber->nframes;
        if (f && f->fastcall && !vm->maxrecursion && nf < fiber->framesalloc) {
            brindle_value_t *w = base + OPB + 1;
            uint32_t np = f->nparams;
            // With one argument, three parameters and nregs = 5, nargs is 3, the window spans 8
            // slots, and w[1] and w[2] are set to undefined. Surplus arguments widen the window
            // instead.
            uint32_t nargs = np > c ? np : c;
            brindle_value_t *end = w + nargs + f->nregs;
            if (__builtin_expect(end <= fiber->stack + fiber->stackalloc, 1)) {
                if (end > fiber->stacktop) fiber->stacktop = end;
                if (__builtin_expect(c < np, 0))
                    for (uint32_t i = c; i < np; ++i)
                        w[i] = brindle_value_from_undefined();
                // The closure's own context takes the place of the receiver that was passed.
                if (cl->context) w[0] = brindle_value_from_object(cl->context);
                // Must come before frame is changed: it stores the return address in the caller's
                // frame, from where op_RET takes it.
                SAVE_IP();
                // The new frame is filled as its values come, so few stay live across.
                frame = fiber->frames + nf;
                fiber->nframes = nf + 1;
                frame->closure = cl;
                frame->stackstart = w;
                frame->dest = OPA;
                frame->nargs = uint16_t(nargs);
                frame->outloop = false;
                frame->convert = false;
                frame->args = nullptr;
                ip = f->code;
                frame->ip = ip;
                base = w;
                func = f;
                // The new frame is complete by now, its ip included, as the interrupt path saves
                // and resumes through it.
                if (INTERRUPTED()) goto interrupted;
                DISPATCH();
            }
        }
    }
    brindle_value_t called = RB;
    // A native of the host called with the window in reach: called in place,
    // its usual answer (true) handled here; any other goes the general way.
    if (called.isa == brindle_class_closure && called.p) {
        closure = BRINDLE_AS_CLOSURE(called);
        brindle_function_t *f = closure->f;
        if (f && f->tag == EXEC_TYPE_INTERNAL) {
            // List push with room left: the native's whole work, without the call.
            if (f->internal == brindle_core_list_push && c >= 2 && !closure->context) {
                brindle_value_t *w = base + OPB + 1;
                if (w[0].isa == brindle_class_list && w[0].p) {
                    brindle_list_t *l = BRINDLE_AS_LIST(w[0]);
                    // There must be spare capacity; otherwise the native is called and grows the
                    // List.
                    if (__builtin_expect(l->array.count < l->array.capacity, 1)) {
                        brindle_fiber_clear_error(fiber);
                        l->array.items[l->array.count++] = w[1];
                        // Like the native, it answers the new item count.
                        RA = MK_INT(l->array.count);
                        DISPATCH();
                    }
                }
            }
            uint32_t np = f->nparams;
            uint32_t need = brindle_frame_size(f, c);
            if (need < 3) need = 3;
            size_t win = size_t(base - fiber->stack) + OPB + 1;
            if (__builtin_expect(win + need <= fiber->stackalloc, 1)) {
                SAVE_IP();
                savedtop = size_t(fiber->stacktop - fiber->stack);
                // Raised over the window for the duration of the call and put back from savedtop
                // afterwards.
                if (fiber->stack + win + need > fiber->stacktop) fiber->stacktop = fiber->stack + win + need;
                brindle_value_t *w = fiber->stack + win;
                // As below: padding past the arguments spares the caller's live registers.
                uint32_t fill = np < 3 ? 3 : np;
                brindle_value_t *caller_end = base + brindle_frame_size(func, frame->nargs);
                pad_window(w, c, np, fill, caller_end);
                // The native is told of at least its declared number of parameters; the missing
                // ones have just been set to undefined.
                uint16_t n = uint16_t(c < np ? np : c);
                if (closure->context) w[0] = brindle_value_from_object(closure->context);
                uint32_t dest = OPA;
                // Kept so that internal_false can tell a closure the native put into the register
                // from one that was there already.
                nsaved = base[dest];
                brindle_fiber_clear_error(fiber);
                brindle_gc_native_enter(vm);
                bool ok = brindle_native_call(vm, f, w, n, dest);
                brindle_gc_native_leave(vm);
                if (vm->aborted) return false;
                if (__builtin_expect(ok, 1)) {
                    RELOAD_BASE();
                    if (fiber->stacktop > fiber->stack + savedtop) fiber->stacktop = fiber->stack + savedtop;
                    DISPATCH();
                }
                // Hands the call over to the general path: internal_false and enter read this
                // shared state, which the quick path has not set up until now. nops can stay as it
                // is, since it is read only when from_call is false.
                window = win;
                cnargs = n;
                callee = closure;
                cdest = dest;
                cconvert = false;
                from_call = true;
                call_class = false;
                handovers = 0;
                goto internal_false;
            }
        }
    } else {
        // A value that is not a closure is called through its class's exec method; calling a class
        // takes this way too.
        closure = brindle_vm_lookup_closure(vm, brindle_value_getclass(called),
                                            brindle_vm_keyindex(BRINDLE_EXEC_INDEX));
    }
    if (!closure || !closure->f)
        RUNTIME_ERROR("Unable to call object (in function %s)", func->identifier ? func->identifier : "anon");
    brindle_function_t *f = closure->f;
    if (f->tag == EXEC_TYPE_SPECIAL) RUNTIME_ERROR("Unable to handle a special function in current context");
    SAVE_IP();
    savedtop = size_t(fiber->stacktop - fiber->stack);
    window = size_t(base - fiber->stack) + OPB + 1;
    // Natives may read their first three slots whatever the count says.
    uint32_t need = brindle_frame_size(f, c);
    if (f->tag != EXEC_TYPE_NATIVE && need < 3) need = 3;
    if (!ensure_fast(vm, fiber, window, need)) return false;
    // The stack may have moved while growing, so base comes first and the window pointer is then
    // formed from its offset.
    RELOAD_BASE();
    brindle_value_t *w = fiber->stack + window;
    cnargs = uint16_t(c);
    // Padding slots of a native past its arguments may be live registers of the
    // caller (R[B+1+C] onward): only slots beyond the caller's frame are padded.
    uint32_t fill = f->tag != EXEC_TYPE_NATIVE && f->nparams < 3 ? 3 : f->nparams;
    brindle_value_t *caller_end = base + brindle_frame_size(func, frame->nargs);
    pad_window(w, c, f->nparams, fill, caller_end);
    if (c < f->nparams) cnargs = f->nparams;
    if (closure->context) w[0] = brindle_value_from_object(closure->context);
    callee = closure;
    cdest = OPA;
    cconvert = false;
    from_call = true;
    // Looks at the value that was called, not at the closure found for it.
    call_class = called.isa == brindle_class_class;
    handovers = 0;
    goto enter;
}

// Calls mclosure for an operator. The operands are scattered registers, so unlike CALL the window
// is placed past the whole of the caller's frame and the operands are copied into it.
method_call : {
    if (!mclosure || !mclosure->f) RUNTIME_ERROR("Unable to perform operator %s on object", OPNAME);
    brindle_function_t *f = mclosure->f;
    if (f->tag == EXEC_TYPE_SPECIAL) RUNTIME_ERROR("Unable to handle a special function in current context");
    SAVE_IP();
    savedtop = size_t(fiber->stacktop - fiber->stack);
    window = size_t(base - fiber->stack) + brindle_frame_size(func, frame->nargs);
    uint32_t need = brindle_frame_size(f, nops);
    if (f->tag != EXEC_TYPE_NATIVE && need < 3) need = 3;
    if (!ensure_fast(vm, fiber, window, need)) return false;
    RELOAD_BASE();
    if (vm->aborted) return false;
    brindle_value_t *w = fiber->stack + window;
    for (uint32_t i = 0; i < nops; ++i)
        w[i] = opv[i];
    uint32_t fill = f->tag != EXEC_TYPE_NATIVE && f->nparams < 3 ? 3 : f->nparams;
    // Nothing of the caller lies this far up, so the padding needs none of the care that
    // pad_window takes.
    for (uint32_t i = nops; i < fill; ++i)
        w[i] = brindle_value_from_undefined();
    callee = mclosure;
    from_call = false;
    call_class = false;
    handovers = 0;
    goto enter;
}

// The common entry for CALL, operator methods and closures a native hands over to. By now the
// caller's ip must be saved, the window allocated, and its arguments in place and padded.
enter : {
    brindle_function_t *f = callee->f;
    brindle_value_t *w = fiber->stack + window;
    switch (f->tag) {
    case EXEC_TYPE_NATIVE: {
        if (from_call) {
            if (f->pvalue.count && f->nparams >= 2) {
                // Slot 0 is the receiver, so parameter i takes default i - 1. With defaults 10 and
                // 20 and only w[1] passed, w[2] becomes 20. An argument explicitly passed as
                // undefined gets the default as well.
                for (uint32_t i = 1; i < f->nparams && i - 1 < f->pvalue.count; ++i)
                    if (brindle_value_isundefined(w[i])) w[i] = f->pvalue.items[i - 1];
            }
            if (vm->maxrecursion) {
                // Counts a function calling itself directly. A call to a different function sets
                // the count back to 0, so mutual recursion does not add up. With a limit of 3, the
                // third such call in a row is the error.
                if (f == func) {
                    if (uint64_t(++vm->recursion) >= vm->maxrecursion)
                        RUNTIME_ERROR("Max recursion depth exceeded for func %s (limit is set to %d)",
                                      f->identifier ? f->identifier : "anon", int(vm->maxrecursion));
                } else {
                    vm->recursion = 0;
                }
            }
        }
        brindle_callframe_t *nf = pushframe_fast(vm, fiber, callee, w, cdest, cnargs);
        if (!nf) return false;
        // Set after the push because pushing clears it.
        nf->convert = cconvert;
        if (f->useargs) {
            // The receiver in slot 0 is left out, so a call with three arguments gives a List of
            // two. Defaults and padding are already in place and are included.
            brindle_list_t *args = brindle_list_from_array(vm, cnargs ? cnargs - 1u : 0u, w + 1);
            // The frame is looked up again, as nf would be stale if the frames array had moved
            // while the List was made.
            TOPFRAME()->args = args;
        }
        LOAD_FRAME();
        if (INTERRUPTED()) goto interrupted;
        DISPATCH();
    }
    case EXEC_TYPE_INTERNAL: {
        // Valid only up to the call, as the native may move the stack. After it the slot is worked
        // out again from cdest.
        brindle_value_t *rslot = cdest == BRINDLE_FIBER_REGISTER ? &fiber->result : &base[cdest];
        nsaved = *rslot;
        brindle_fiber_clear_error(fiber);
        brindle_gc_native_enter(vm);
        bool ok = brindle_native_call(vm, f, w, cnargs, cdest);
        brindle_gc_native_leave(vm);
        if (vm->aborted) return false;
        if (ok) {
            RELOAD_BASE();
            if (fiber->stacktop > fiber->stack + savedtop) fiber->stacktop = fiber->stack + savedtop;
            if (cconvert) {
                if (cdest == BRINDLE_FIBER_REGISTER) {
                    cvalue = fiber->result;
                    // Cleared once the value is taken, so the method's answer is not left behind
                    // as the fiber's result.
                    fiber->result = brindle_value_from_null();
                } else {
                    cvalue = base[cdest];
                }
                goto convert_result;
            }
            DISPATCH();
        }
        goto internal_false;
    }
    case EXEC_TYPE_BRIDGED: goto enter_bridged;
    default: RUNTIME_ERROR("Unable to handle a special function in current context");
    }
}

// A native's false can mean three things: run the closure in the result slot, switch to another
// fiber, or an error. This part deals with the closure and leaves the other two to native_false.
// If the fiber has changed, the result slot belongs to the old one and is not looked at.
internal_false : {
    brindle_value_t saved = nsaved, *w;
    if (vm->fiber == fiber) {
        RELOAD_BASE();
        brindle_value_t *rslot = cdest == BRINDLE_FIBER_REGISTER ? &fiber->result : &base[cdest];
        // Run-this-closure answer, looked for before the error: the native
        // hands over to a closure. With an error set, only a closure the
        // native put there counts (the register may have held one before,
        // as the called closure itself often does).
        if (brindle_value_isclosure(*rslot) &&
            (!fiber->error || rslot->p != saved.p || saved.isa != brindle_class_closure)) {
            brindle_closure_t *next = BRINDLE_AS_CLOSURE(*rslot);
            *rslot = saved;
            brindle_fiber_clear_error(fiber);
            if (!next->f || ++handovers > MAX_HANDOVERS)
                RUNTIME_ERROR("Unable to call object (in function %s)",
                              func->identifier ? func->identifier : "anon");
            // Operator calls count fewer arguments than they pass (STORE's value
            // is the third slot of two): padding starts past every operand.
            uint32_t live = !from_call && nops > cnargs ? nops : cnargs;
            // The new closure may need a larger window than the native did. The same window start
            // and arguments are used again.
            if (!brindle_fiber_ensure(vm, fiber, window, brindle_frame_size(next->f, live))) return false;
            RELOAD_BASE();
            w = fiber->stack + window;
            for (uint32_t i = live; i < next->f->nparams; ++i)
                w[i] = brindle_value_from_undefined();
            if (next->f->nparams > cnargs) cnargs = next->f->nparams;
            if (next->f->tag == EXEC_TYPE_SPECIAL)
                RUNTIME_ERROR("Unable to handle a special function in current context");
            callee = next;
            goto enter;
        }
    }
    goto native_false;
}

enter_bridged : {
    {
        brindle_function_t *f = callee->f;
        brindle_value_t *w = fiber->stack + window;
        bool ok;
        brindle_fiber_clear_error(fiber);
        brindle_gc_native_enter(vm);
        // For a class call, slot 0 holds the instance if one has been made already; otherwise the
        // callback gets null. The finished object is expected in slot 0 of the window and is
        // copied to the result register after the call. In the other branch the callback gets the
        // register number and stores its own result.
        if (call_class) {
            if (!vm->delegate->bridge_initinstance) {
                // The native section has been entered already and RUNTIME_ERROR returns, so the
                // section must be left first.
                brindle_gc_native_leave(vm);
                RUNTIME_ERROR("bridge_initinstance delegate callback is mandatory");
            }
            brindle_instance_t *inst0 = brindle_value_isinstance(w[0]) ? BRINDLE_AS_INSTANCE(w[0]) : nullptr;
            ok = vm->delegate->bridge_initinstance(vm, f->xdata, base[0], inst0, w, int16_t(cnargs));
            RELOAD_BASE();
            if (ok && vm->fiber == fiber && cdest != BRINDLE_FIBER_REGISTER)
                base[cdest] = fiber->stack[window];
        } else {
            if (!vm->delegate->bridge_execute) {
                brindle_gc_native_leave(vm);
                RUNTIME_ERROR("bridge_execute delegate callback is mandatory");
            }
            ok = vm->delegate->bridge_execute(vm, f->xdata, base[0], w, int16_t(cnargs), cdest);
        }
        brindle_gc_native_leave(vm);
        if (vm->aborted) return false;
        RELOAD_BASE();
        if (vm->fiber == fiber && fiber->stacktop > fiber->stack + savedtop)
            fiber->stacktop = fiber->stack + savedtop;
        if (ok) {
            if (cconvert) {
                cvalue = cdest == BRINDLE_FIBER_REGISTER ? fiber->result : base[cdest];
                goto convert_result;
            }
            DISPATCH();
        }
        if (vm->fiber == fiber && fiber->error) RUNTIME_ERROR("%s", fiber->error);
        goto native_false;
    }
}

native_false : {
    // Fiber switch, or an error stored in the (now) current fiber.
    brindle_fiber_t *now = vm->fiber;
    // No current fiber is left, so the run ends normally.
    if (!now) return true;
    if (now != fiber) {
        // The fiber being left gets its top back now, as it will later be resumed through its
        // frame without passing here.
        if (fiber->stacktop > fiber->stack + savedtop) fiber->stacktop = fiber->stack + savedtop;
        // In a nested run the C++ caller is waiting for a result from this fiber, so a switch is
        // undone: the link is cut, the old fiber becomes current again and the error is raised
        // there.
        if (vm->execdepth > 1) {
            // The outer fiber's frames belong to an outer interpreter run.
            if (now->caller == fiber) now->caller = nullptr;
            vm->fiber = fiber;
            RUNTIME_ERROR("Unable to switch fiber inside a closure run by native code.");
        }
        // The new fiber was left with an error. It is made current before the report, so the error
        // belongs to it.
        if (now->error) {
            vm->fiber = now;
            fiber = now;
            if (fiber->nframes) RELOAD_BASE();
            brindle_vm_report_error(vm, "%s", fiber->error);
            return false;
        }
        // A resumed fiber finishing later delivers its value to the call's result register.
        if (now->caller == fiber && now->nframes) now->frames[0].dest = cdest;
        fiber = now;
        // Walks back through the callers until one has a frame to run, cutting each link on the
        // way. When none is left the run is over.
        while (fiber->nframes == 0) {
            // Nothing left to run here: hand back to the caller, if any.
            brindle_fiber_t *caller = fiber->caller;
            fiber->caller = nullptr;
            if (!caller || caller->nframes == 0) return true;
            vm->fiber = caller;
            fiber = caller;
        }
        LOAD_FRAME();
        DISPATCH();
    }
    // Same fiber and no closure: either an error was set, or the false answer is treated like an
    // ordinary return.
    if (fiber->error) RUNTIME_ERROR("%s", fiber->error);
    RELOAD_BASE();
    if (fiber->stacktop > fiber->stack + savedtop) fiber->stacktop = fiber->stack + savedtop;
    DISPATCH();
}

// Turns a method's raw answer into what the operator needs. It serves natives, which arrive at
// once, and bytecode methods, which arrive when their frame returns. In both cases the operator's
// word is at ip[-1], as ip was saved just past it.
convert_result : {
    uint32_t prev = ip[-1];
    uint32_t op = brindle_op(prev);
    if (op == JUMPF) {
        if (cvalue.n == 0) JUMP_TO(brindle_jumpf_target(prev));
        DISPATCH();
    }
    // EQQ and NEQQ take the answer as a truth value, with NEQQ negating it. The comparisons take
    // it as an order: an answer of -1 makes LT true and GT false.
    bool res;
    if (op == EQQ)
        res = cvalue.n != 0;
    else if (op == NEQQ)
        res = cvalue.n == 0;
    else
        res = compare_result(op, cvalue.n);
    // A is taken from prev and not through OPA, because after a bytecode method inst holds that
    // method's return instruction.
    base[brindle_a(prev)] = MK_BOOL(res);
    // A false comparison takes the following JUMPF straight away. When it is true, or for EQQ and
    // NEQQ, the JUMPF is dispatched and tests the register itself. The range test relies on the
    // comparison opcodes from LT to NEQ being consecutive.
    if (op >= LT && op <= NEQ && !res && brindle_op(*ip) == JUMPF) JUMP_TO(brindle_jumpf_target(*ip));
    DISPATCH();
}

op_RET0:
    retval = brindle_value_from_null();
    goto do_return;
op_RET : {
    // Back into a bytecode caller of the same fiber with no upvalue open and
    // nothing to convert: the value goes straight to its register.
    brindle_value_t v = RA;
    if (__builtin_expect(!fiber->upvalues && fiber->nframes > 1 && plain_frame(frame), 1)) {
        uint32_t dest = frame->dest;
        // The value was copied out of the callee's register before this point, since base changes
        // next. The caller's frame is the one just below in the same array.
        fiber->nframes--;
        --frame;
        base = frame->stackstart;
        func = frame->closure->f;
        ip = frame->ip;
        // The caller runs code, so its function went through brindle_function_fuse.
        // The larger count without a branch: the two are equal in most calls, which GCC laid out of line.
        uint32_t np = func->nparams, na = frame->nargs;
        // With np = 2 and na = 5 the mask is all ones, and 2 ^ (2 ^ 5) is 5. With na = 1 the mask
        // is 0 and np stays 2.
        np ^= (np ^ na) & (0u - uint32_t(na > np));
        fiber->stacktop = base + np + func->nregs;
        if (dest != BRINDLE_FIBER_REGISTER) base[dest] = v;
        DISPATCH();
    }
    retval = v;
    goto do_return;
}

// The general return: it closes upvalues, converts results, ends runs started from outside and
// switches back from a finished fiber.
do_return : {
    if (__builtin_expect(fiber->nframes == 0, 0)) RUNTIME_ERROR("Number of active frames cannot be 0.");
    // The loop's frame is always the fiber's top frame.
    brindle_callframe_t *rf = frame;
    // The list is ordered with the highest slot first, so if the head lies below this frame, none
    // of the others can point into it.
    if (fiber->upvalues && fiber->upvalues->value >= rf->stackstart)
        brindle_fiber_close_upvalues(fiber, rf->stackstart);
    // Back into a bytecode caller of the same fiber: the common case.
    if (__builtin_expect(!rf->outloop && fiber->nframes > 1, 1)) {
        fiber->nframes--;
        uint32_t dest = rf->dest;
        bool convert = rf->convert;
        frame = rf - 1;
        base = frame->stackstart;
        func = frame->closure->f;
        ip = frame->ip;
        // The caller's top is worked out from its own frame size, so it comes out right however
        // far the callee had raised it.
        fiber->stacktop = base + brindle_frame_size(func, frame->nargs);
        if (convert) {
            cvalue = retval;
            goto convert_result;
        }
        if (dest != BRINDLE_FIBER_REGISTER) base[dest] = retval;
        DISPATCH();
    }
    SAVE_IP();
    fiber->nframes--;
    // This frame was started from outside the loop, so the value is left in fiber->result and
    // control goes back to the C++ code that started the run.
    if (rf->outloop) {
        fiber->result = retval;
        return true;
    }
    uint32_t dest = rf->dest;
    bool convert = rf->convert;
    // The fiber's last frame has returned. Without a caller the value is the run's result;
    // otherwise the caller fiber becomes current again and receives it.
    if (fiber->nframes == 0) {
        brindle_fiber_t *caller = fiber->caller;
        if (!caller) {
            fiber->result = retval;
            return true;
        }
        fiber->caller = nullptr;
        vm->fiber = caller;
        fiber = caller;
        if (fiber->nframes == 0) {
            fiber->result = retval;
            return true;
        }
        // dest comes from the finished fiber's first frame, where native_false put the result
        // register of the call that resumed it. It is therefore a register of the caller's top
        // frame.
        if (dest == BRINDLE_FIBER_REGISTER)
            fiber->result = retval;
        else
            TOPFRAME()->stackstart[dest] = retval;
        if (vm->aborted) return false;
        LOAD_FRAME();
        DISPATCH();
    }
    LOAD_FRAME();
    fiber->stacktop = base + brindle_frame_size(func, frame->nargs);
    if (convert) {
        cvalue = retval;
        goto convert_result;
    }
    if (dest != BRINDLE_FIBER_REGISTER) base[dest] = retval;
    DISPATCH();
}
}

#undef c_int
#undef c_float
#undef c_bool
#undef k
#undef kcount

// Runs the loop and keeps count of nested runs, which occur when a native called from the loop
// runs code itself. exec_loop reads execdepth to refuse fiber switches in such a run.
bool brindle_vm_exec(brindle_vm *vm) {
    if (!vm) return false;
    // Only the outermost run advances the serial, once on the way in and once on the way out, so
    // it grows by two per complete run. The test here sees the depth before the increment and the
    // one below sees it after the decrement, so both fire for the same run.
    if (vm->execdepth++ == 0) vm->runserial.fetch_add(1, std::memory_order_release);
    bool ok = exec_loop(vm);
    if (--vm->execdepth == 0) vm->runserial.fetch_add(1, std::memory_order_release);
    return ok;
}
