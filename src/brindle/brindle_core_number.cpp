// Operators of Int, Float, Bool and Null: what the interpreter calls when its
// inline cases do not apply (mixed kinds, Bool arithmetic, null operands).
#include "brindle_core_internal.h"

#include <cmath>

// The parameter names matter: RIGHT, RETURN and FAIL below expand to code that uses vm, args,
// nargs and rindex by name.
#define NATIVE(name)                                                                                         \
    static bool name([[maybe_unused]] brindle_vm *vm, [[maybe_unused]] brindle_value_t *args,                \
                     [[maybe_unused]] uint16_t nargs, uint32_t rindex)
#define RIGHT     brindle_arg(args, nargs, 1)
#define RETURN(v) return brindle_native_return(vm, (v), rindex)
// Returns from the enclosing native, so nothing after a FAIL in the same branch runs.
#define FAIL(...) return brindle_native_error(vm, rindex, __VA_ARGS__)

// Converts the right operand to Int. On false, *out is left unset and no result has been returned,
// so the caller must raise the error itself. A missing operand arrives at the conversion as
// undefined.
static bool right_int(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, int64_t *out) {
    brindle_value_t v = brindle_convert_to_int(vm, RIGHT);
    if (!brindle_value_isint(v)) return false;
    *out = v.n;
    return true;
}

static bool right_float(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, double *out) {
    brindle_value_t v = brindle_convert_to_float(vm, RIGHT);
    if (!brindle_value_isfloat(v)) return false;
    *out = v.f;
    return true;
}

// Same contract as right_int, with the operand reduced to its truth value.
static bool right_bool(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, bool *out) {
    brindle_value_t v = brindle_convert_to_bool(vm, RIGHT);
    if (!brindle_value_isbool(v)) return false;
    *out = v.n != 0;
    return true;
}

static inline int64_t self_int(brindle_value_t v) {
    return v.n;
} // Int and Bool payloads

// MARK: - Int (also serves Bool arithmetic on the payload)

NATIVE(int_add) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    // The arithmetic goes through uint64_t because signed overflow is undefined in C++; this way
    // the largest Int plus 1 wraps to the smallest. Subtraction, multiplication and negation do
    // the same.
    RETURN(brindle_value_from_int(int64_t(uint64_t(self_int(args[0])) + uint64_t(r))));
}
NATIVE(int_sub) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    RETURN(brindle_value_from_int(int64_t(uint64_t(self_int(args[0])) - uint64_t(r))));
}
NATIVE(int_mul) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    RETURN(brindle_value_from_int(int64_t(uint64_t(self_int(args[0])) * uint64_t(r))));
}
NATIVE(int_div) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    if (r == 0) FAIL("Division by 0 error.");
    int64_t a = self_int(args[0]);
    // The smallest Int divided by -1 does not fit in 64 bits and can trap, so -1 is handled as a
    // wrapping negation. Other divisors truncate toward zero: -7 / 2 is -3.
    RETURN(brindle_value_from_int(r == -1 ? int64_t(0 - uint64_t(a)) : a / r));
}
NATIVE(int_rem) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    if (r == 0) FAIL("Reminder by 0 error.");
    // The remainder by -1 is 0 for every Int, and answering directly avoids the same overflow as
    // in int_div. Otherwise the sign follows the left operand: -7 % 3 is -1.
    RETURN(brindle_value_from_int(r == -1 ? 0 : self_int(args[0]) % r));
}
// Serves both Int and Float, which is why the left operand is converted too instead of its payload
// being read. The result is a Bool, not one of the operands.
NATIVE(number_and) {
    brindle_value_t a = brindle_convert_to_bool(vm, args[0]);
    bool r;
    if (!brindle_value_isbool(a) || !right_bool(vm, args, nargs, &r))
        FAIL("Unable to convert object to Bool");
    RETURN(brindle_value_from_bool(a.n && r));
}
NATIVE(number_or) {
    brindle_value_t a = brindle_convert_to_bool(vm, args[0]);
    bool r;
    if (!brindle_value_isbool(a) || !right_bool(vm, args, nargs, &r))
        FAIL("Unable to convert object to Bool");
    RETURN(brindle_value_from_bool(a.n || r));
}

// Gives 1, 0 or -1. When either side is NaN both tests fail, so the result is -1 whichever side it
// is on.
static int64_t float_cmp(double a, double b) {
    return a > b ? 1 : (a == b ? 0 : -1);
}

// Bound as "==" but returns an order, where 0 means equal.
NATIVE(int_cmp) {
    brindle_value_t right = RIGHT;
    // A Float on the right is compared as Float, since converting it to Int would drop the
    // fraction: 1 against 1.5 gives -1, not 0.
    if (brindle_value_isfloat(right))
        RETURN(brindle_value_from_int(float_cmp(double(self_int(args[0])), right.f)));
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    int64_t a = self_int(args[0]);
    // Compared directly rather than by the sign of a - r, which could overflow.
    RETURN(brindle_value_from_int(a > r ? 1 : (a == r ? 0 : -1)));
}
NATIVE(int_neg) {
    RETURN(brindle_value_from_int(int64_t(0 - uint64_t(self_int(args[0])))));
}
NATIVE(int_not) {
    RETURN(brindle_value_from_bool(self_int(args[0]) == 0));
}

// MARK: - Float

NATIVE(float_add) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    RETURN(brindle_value_from_float(args[0].f + r));
}
NATIVE(float_sub) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    RETURN(brindle_value_from_float(args[0].f - r));
}
NATIVE(float_mul) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    RETURN(brindle_value_from_float(args[0].f * r));
}
NATIVE(float_div) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    // Also catches -0.0, which compares equal to 0.0, so a zero divisor is an error as it is for
    // Int instead of giving infinity or NaN.
    if (r == 0.0) FAIL("Division by 0 error.");
    RETURN(brindle_value_from_float(args[0].f / r));
}
NATIVE(float_rem) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    // remainder rounds the quotient to the nearest integer, unlike the truncating % of int_rem:
    // 5.0 and 3.0 give -1.0, because 5 / 3 rounds to 2.
    RETURN(brindle_value_from_float(remainder(args[0].f, r)));
}
NATIVE(float_cmp_member) {
    double r;
    if (!right_float(vm, args, nargs, &r)) FAIL("Unable to convert object to Float");
    RETURN(brindle_value_from_int(float_cmp(args[0].f, r)));
}
NATIVE(float_neg) {
    RETURN(brindle_value_from_float(-args[0].f));
}
NATIVE(float_not) {
    RETURN(brindle_value_from_bool(args[0].f == 0.0));
}

// MARK: - Bool

NATIVE(bool_and) {
    brindle_value_t r = RIGHT;
    // An object on the right counts as true without being converted, so this native has no failure
    // path, unlike number_and.
    bool rt = brindle_value_isobject(r) || r.n != 0;
    RETURN(brindle_value_from_bool(args[0].n != 0 && rt));
}
NATIVE(bool_or) {
    brindle_value_t r = RIGHT;
    bool rt = brindle_value_isobject(r) || r.n != 0;
    RETURN(brindle_value_from_bool(args[0].n != 0 || rt));
}
// The right operand's payload for the bitwise operators; an object's is its
// address, which a script must never read, so an object counts as 1 (true).
static int64_t right_payload(brindle_value_t v) {
    return brindle_value_isobject(v) ? 1 : v.n;
}
NATIVE(bool_bor) {
    brindle_value_t v = brindle_value_from_bool(false);
    // The left payload is reduced to 0 or 1 first, then the operator works on bits: for two Bools,
    // true | false is 1 | 0 = 1.
    v.n = (args[0].n ? 1 : 0) | right_payload(RIGHT);
    RETURN(v);
}
NATIVE(bool_band) {
    brindle_value_t v = brindle_value_from_bool(false);
    v.n = (args[0].n ? 1 : 0) & right_payload(RIGHT);
    RETURN(v);
}
NATIVE(bool_bxor) {
    brindle_value_t v = brindle_value_from_bool(false);
    v.n = (args[0].n ? 1 : 0) ^ right_payload(RIGHT);
    RETURN(v);
}
// Yields an Int, not a Bool: true becomes -1 and false 0.
NATIVE(bool_neg) {
    RETURN(brindle_value_from_int(-(args[0].n ? 1 : 0)));
}

// MARK: - Null

NATIVE(null_add) {
    RETURN(RIGHT);
}
NATIVE(null_sub) {
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    // Null counts as 0, so null - 5 is -5; the unsigned subtraction wraps for the smallest Int.
    RETURN(brindle_value_from_int(int64_t(0 - uint64_t(r))));
}
// Shared by "/", "*" and "%". The right operand is never looked at, so null / 0 gives 0 without
// the error int_div raises.
NATIVE(null_zero) {
    RETURN(brindle_value_from_int(0));
}
NATIVE(null_and) {
    RETURN(brindle_value_from_bool(false));
}
// The left side is false, so the result is just the truth of the right operand.
NATIVE(null_or) {
    bool r;
    if (!right_bool(vm, args, nargs, &r)) FAIL("Unable to convert object to Bool");
    RETURN(brindle_value_from_bool(r));
}
NATIVE(null_cmp) {
    brindle_value_t right = RIGHT;
    // An undefined left side equals only undefined, and the answer is a Bool; from here on null is
    // ordered as the number 0, so null against 5 gives -1 and against 0 gives 0.
    if (brindle_value_isundefined(args[0])) RETURN(brindle_value_from_bool(brindle_value_isundefined(right)));
    if (brindle_value_isfloat(right)) RETURN(brindle_value_from_int(float_cmp(0.0, right.f)));
    int64_t r;
    if (!right_int(vm, args, nargs, &r)) FAIL("Unable to convert object to Int");
    RETURN(brindle_value_from_int(0 > r ? 1 : (0 == r ? 0 : -1)));
}
NATIVE(null_false) {
    RETURN(brindle_value_from_bool(false));
}
NATIVE(null_true) {
    RETURN(brindle_value_from_bool(true));
}

// exec, load and notfound of null: Null or Object members by name, else null
// (or the error when the host asks for null errors).
NATIVE(null_access) {
    brindle_value_t key = RIGHT;
    if (brindle_value_isstring(key)) {
        // A member found here is returned as it is, and this comes before the error setting is
        // consulted, so known names work even when null errors are reported.
        brindle_value_t *m = brindle_class_lookup(brindle_class_null, key);
        if (m) RETURN(*m);
    }
    if (vm->delegate->report_null_errors)
        FAIL("Unable to find %s into null object",
             brindle_value_isstring(key) ? BRINDLE_AS_STRING(key)->s : "N/A");
    RETURN(brindle_value_from_null());
}
// Without null error reporting the store succeeds and the value is simply dropped, so a script
// carries on after assigning to a member of null.
NATIVE(null_store) {
    brindle_value_t key = RIGHT;
    if (vm->delegate->report_null_errors)
        FAIL("Unable to find %s into null object",
             brindle_value_isstring(key) ? BRINDLE_AS_STRING(key)->s : "N/A");
    return true;
}

void brindle_core_bind_number() {
    struct entry {
        const char *key;
        brindle_c_internal fn;
    };
    const entry ints[] = {{"+", int_add},   {"-", int_sub},     {"*", int_mul},    {"/", int_div},
                          {"%", int_rem},   {"&&", number_and}, {"||", number_or}, {"==", int_cmp},
                          {"neg", int_neg}, {"!", int_not}};
    for (const entry &e : ints)
        brindle_core_bind_method(brindle_class_int, e.key, e.fn);
    const entry floats[] = {{"+", float_add},  {"-", float_sub},         {"*", float_mul},
                            {"/", float_div},  {"%", float_rem},         {"&&", number_and},
                            {"||", number_or}, {"==", float_cmp_member}, {"neg", float_neg},
                            {"!", float_not}};
    for (const entry &e : floats)
        brindle_core_bind_method(brindle_class_float, e.key, e.fn);
    // Bool reuses the Int natives for arithmetic and comparison because both keep their value in
    // the same payload: true + true runs int_add and gives the Int 2. The logical and bitwise
    // operators and "neg" have their own.
    const entry bools[] = {{"+", int_add},   {"-", int_sub},   {"*", int_mul},  {"/", int_div},
                           {"%", int_rem},   {"&&", bool_and}, {"||", bool_or}, {"|", bool_bor},
                           {"&", bool_band}, {"^", bool_bxor}, {"==", int_cmp}, {"neg", bool_neg},
                           {"!", int_not}};
    for (const entry &e : bools)
        brindle_core_bind_method(brindle_class_bool, e.key, e.fn);
    // One native may stand behind several keys here; null_false answers both "neg" and "iterate",
    // so iterating null yields false at once.
    const entry nulls[] = {{"+", null_add},           {"-", null_sub},       {"/", null_zero},
                           {"*", null_zero},          {"%", null_zero},      {"&&", null_and},
                           {"||", null_or},           {"==", null_cmp},      {"neg", null_false},
                           {"!", null_true},          {"exec", null_access}, {"load", null_access},
                           {"notfound", null_access}, {"store", null_store}, {"iterate", null_false}};
    for (const entry &e : nulls)
        brindle_core_bind_method(brindle_class_null, e.key, e.fn);
}
