// The optional class Math: elementary functions, rounding, extremes, common
// factors, interpolation, random numbers and constants, all on the meta class.
// Misused arguments answer undefined rather than failing.
#include "brindle_core_members.h"
#include "brindle_memory.h"

#include <cmath>
#include <cstdio>

// Process-wide (documented singletons): the class with its registration count,
// and the generator state shared by all machines.
static brindle_class_t *math_class;
static uint32_t math_users;
// brindle_math_free leaves this flag and the five state words alone, so a Math class registered
// again later goes on with the same sequence instead of seeding anew.
static bool random_seeded;
static uint64_t z1, z2, z3, z4, z5;

// The caller must have checked that v is a number, because whatever is not an Int is read through
// the float field. An Int beyond 2^53 may be rounded on the way to double.
static double number(brindle_value_t v) {
    return brindle_value_isint(v) ? double(v.n) : v.f;
}

// Ends the native at once, which is why the argument checks below need no else branch.
#define UNDEFINED() BRINDLE_RETURN(brindle_value_from_undefined())

// Shared body of the one-argument functions. Null answers Int 0 without calling fn, so cos(null)
// is 0 although cos(0) is 1. An Int argument is widened first and the answer is a Float, so
// floor(3) gives 3.0.
static bool one_number(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex,
                       double (*fn)(double)) {
    brindle_value_t x = brindle_arg(args, nargs, 1);
    if (brindle_value_isnull(x)) return brindle_native_return(vm, brindle_value_from_int(0), rindex);
    if (!brindle_value_isnumber(x)) return brindle_native_return(vm, brindle_value_from_undefined(), rindex);
    return brindle_native_return(vm, brindle_value_from_float(fn(number(x))), rindex);
}

// The divisor is the natural logarithm of 10, the same number as LN10 in the constants table. The
// last digit may differ from the C library's log10, so the answer for 1000 can fall just under 3.
static double log10_by_ln(double x) {
    return log(x) / 2.302585092994046;
}

#define ONE(name, fn)                                                                                        \
    BRINDLE_NATIVE(math_##name) {                                                                            \
        return one_number(vm, args, nargs, rindex, fn);                                                      \
    }
// The leading :: names the C library function, and the double(double) parameter of one_number
// picks the overload where there are several.
ONE(acos, ::acos)
ONE(asin, ::asin)
ONE(atan, ::atan)
ONE(cbrt, ::cbrt)
ONE(cos, ::cos)
ONE(exp, ::exp)
ONE(log, ::log)
ONE(sin, ::sin)
ONE(sqrt, ::sqrt)
ONE(tan, ::tan)
ONE(ceil, ::ceil)
ONE(floor, ::floor)
ONE(log10, log10_by_ln)

BRINDLE_NATIVE(math_abs) {
    brindle_value_t x = BRINDLE_ARG(1);
    if (brindle_value_isnull(x)) BRINDLE_RETURN(brindle_value_from_int(0));
    // The answer keeps the type of its argument. The negation runs on unsigned values because
    // negating the smallest Int would overflow a signed one; that single value wraps back to
    // itself.
    if (brindle_value_isint(x))
        BRINDLE_RETURN(brindle_value_from_int(x.n < 0 ? int64_t(0 - uint64_t(x.n)) : x.n));
    if (brindle_value_isfloat(x)) BRINDLE_RETURN(brindle_value_from_float(fabs(x.f)));
    UNDEFINED();
}

// The arguments come in the C order, y before x. A null y is answered with 0 before x is looked
// at, so even an x that is not a number gives 0 then.
BRINDLE_NATIVE(math_atan2) {
    if (nargs != 3) UNDEFINED();
    brindle_value_t y = args[1], x = args[2];
    if (brindle_value_isnull(y)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isnumber(x) || !brindle_value_isnumber(y)) UNDEFINED();
    BRINDLE_RETURN(brindle_value_from_float(atan2(number(y), number(x))));
}

// nargs counts the receiver in slot 0, so 3 means two arguments. Two Ints still give a Float:
// pow(2, 10) is 1024.0.
BRINDLE_NATIVE(math_pow) {
    if (nargs != 3) UNDEFINED();
    brindle_value_t base = args[1], e = args[2];
    if (brindle_value_isnull(base)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isnumber(base) || !brindle_value_isnumber(e)) UNDEFINED();
    BRINDLE_RETURN(brindle_value_from_float(pow(number(base), number(e))));
}

// Takes the root first and the number second: xrt(2, 9) is 9 to the power 1/2, which is 3.
BRINDLE_NATIVE(math_xrt) {
    if (nargs != 3) UNDEFINED();
    brindle_value_t root = args[1], x = args[2];
    if (brindle_value_isnull(x) || brindle_value_isnull(root)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isnumber(root) || !brindle_value_isnumber(x)) UNDEFINED();
    BRINDLE_RETURN(brindle_value_from_float(pow(number(x), 1.0 / number(root))));
}

// Change of base through natural logarithms, base first: logx(2, 8) is ln 8 / ln 2, about 3.
BRINDLE_NATIVE(math_logx) {
    brindle_value_t base = BRINDLE_ARG(1), x = BRINDLE_ARG(2);
    if (brindle_value_isnull(x)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (!brindle_value_isnumber(base) || !brindle_value_isnumber(x)) UNDEFINED();
    BRINDLE_RETURN(brindle_value_from_float(log(number(x)) / log(number(base))));
}

// t is not clamped: from 10 to 20, 0.25 gives 12.5 and 1.5 gives 25. Extra arguments are ignored.
BRINDLE_NATIVE(math_lerp) {
    if (nargs < 4 || !brindle_value_isnumber(args[1]) || !brindle_value_isnumber(args[2]) || !brindle_value_isnumber(args[3])) UNDEFINED();
    double a = number(args[1]), b = number(args[2]), t = number(args[3]);
    BRINDLE_RETURN(brindle_value_from_float(a + (b - a) * t));
}

// Serves max and min. Arguments that are not numbers are skipped, and null is the answer when no
// number is found. The comparison runs in double, but the original value is kept, so an Int stays
// an Int. The test is strict, so the first of equal values wins: max(3, 3.0) is the Int 3.
static bool extreme(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex, bool largest) {
    brindle_value_t best = brindle_value_from_null();
    bool found = false;
    for (uint16_t i = 1; i < nargs; ++i) {
        if (!brindle_value_isnumber(args[i])) continue;
        double v = number(args[i]);
        if (!found || (largest ? v > number(best) : v < number(best))) {
            best = args[i];
            found = true;
        }
    }
    return brindle_native_return(vm, best, rindex);
}
BRINDLE_NATIVE(math_max) {
    return extreme(vm, args, nargs, rindex, true);
}
BRINDLE_NATIVE(math_min) {
    return extreme(vm, args, nargs, rindex, false);
}

// Magnitude of a number taken as signed 32-bit.
static uint64_t magnitude32(int64_t n) {
    // Only the low 32 bits count, so 4294967295 is read as -1 and has magnitude 1. Widening to 64
    // bits before negating lets -2147483648 become 2147483648 without overflow.
    int64_t v = int32_t(uint32_t(uint64_t(n)));
    return v < 0 ? uint64_t(-v) : uint64_t(v);
}

// Euclid on magnitudes: always ends, never negative, gcd(0, b) = b.
static uint64_t gcd(uint64_t x, uint64_t y) {
    // For 12 and 18 the pairs run (12, 18), (18, 12), (12, 6), (6, 0), which gives 6. The
    // remainder is smaller than y each round, so y reaches 0.
    while (y) {
        uint64_t t = x % y;
        x = y;
        y = t;
    }
    return x;
}

// Starts at 1 because slot 0 holds the receiver.
static bool all_ints(brindle_value_t *args, uint16_t nargs) {
    for (uint16_t i = 1; i < nargs; ++i)
        if (!brindle_value_isint(args[i])) return false;
    return true;
}

// Folds the arguments from left to right, since the common factor of several numbers is that of
// the first two taken with the next: 12, 18 and 8 go to 6 and then to 2.
BRINDLE_NATIVE(math_gcf) {
    if (nargs < 3 || !all_ints(args, nargs)) UNDEFINED();
    uint64_t g = magnitude32(args[1].n);
    for (uint16_t i = 2; i < nargs; ++i)
        g = gcd(g, magnitude32(args[i].n));
    BRINDLE_RETURN(brindle_value_from_int(int64_t(g)));
}

BRINDLE_NATIVE(math_lcm) {
    // Too few arguments are a runtime error here, whereas math_gcf answers undefined for them.
    if (nargs < 3) BRINDLE_FAIL("2 or more arguments expected");
    if (!all_ints(args, nargs)) UNDEFINED();
    // In 64 bits on magnitudes: the least common multiple is never negative.
    uint64_t m = magnitude32(args[1].n);
    for (uint16_t i = 2; i < nargs; ++i) {
        uint64_t b = magnitude32(args[i].n), g = gcd(m, b);
        // g is 0 only when both values are 0, and the test avoids dividing by it. Dividing before
        // multiplying keeps the intermediate value small: 4 and 6 have g = 2, so 4 / 2 * 6 = 12.
        m = g == 0 ? 0 : (m / g) * b;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(m)));
}

// L'Ecuyer's combined LFSR generator with five 64-bit components.
static double random_next() {
    if (!random_seeded) {
        uint64_t seed = brindle_nanotime();
        // A state of zero would stay zero for ever, because shifts and exclusive-ors of zero give
        // zero again.
        if (seed == 0) seed = 123456789123456789ull;
        z1 = z2 = z3 = z4 = z5 = seed;
        random_seeded = true;
    }
    uint64_t b;
    // The feedback bits must be taken from the old word before the next line shifts it. The four
    // pairs below follow the same order with their own shifts and masks.
    b = ((z1 << 1) ^ z1) >> 53;
    z1 = ((z1 & 18446744073709551614ull) << 10) ^ b;
    b = ((z2 << 24) ^ z2) >> 50;
    z2 = ((z2 & 18446744073709551104ull) << 5) ^ b;
    b = ((z3 << 3) ^ z3) >> 23;
    z3 = ((z3 & 18446744073709547520ull) << 29) ^ b;
    b = ((z4 << 5) ^ z4) >> 24;
    z4 = ((z4 & 18446744073709420544ull) << 23) ^ b;
    b = ((z5 << 3) ^ z5) >> 33;
    z5 = ((z5 & 18446744073701163008ull) << 8) ^ b;
    // Scales the 64-bit mix to the range from 0 to 1. Values near the top round up in double, so
    // exactly 1.0 can come out; math_random deals with that.
    return double(z1 ^ z2 ^ z3 ^ z4 ^ z5) * 5.421010862427522e-20;
}

// Maps r, which must be below 1, to an Int from lo to hi with both ends included. For lo = -3 and
// hi = 0 the span is 4, the offset is 0 to 3, and the answer is -3 to 0.
static brindle_value_t random_int(double r, int64_t lo, int64_t hi) {
    int64_t v = int64_t(r * 9223372036854775808.0);
    if (v < 0) v = 0;
    // Computed unsigned because hi - lo may not fit a signed Int. The full Int range wraps the
    // span to 0, and the test below then skips the modulo, which would divide by zero.
    uint64_t span = uint64_t(hi) - uint64_t(lo) + 1;
    uint64_t offset = span ? uint64_t(v) % span : uint64_t(v);
    return brindle_value_from_int(int64_t(uint64_t(lo) + offset));
}

// With one number the range lies between 0 and that number, on either side of zero. With two
// numbers of the same type it lies between them, in either order. Other arguments, a mixed Int and
// Float included, give the plain fraction. A number is drawn before the arguments are examined, so
// each call advances the shared generator.
BRINDLE_NATIVE(math_random) {
    double r = random_next();
    // Keeps r below 1, so that random_int's product with 2^63 still fits a signed 64-bit value.
    if (r >= 1.0) r = 0.9999999999999999;
    brindle_value_t a = BRINDLE_ARG(1), b = BRINDLE_ARG(2);
    if (nargs == 2) {
        if (brindle_value_isint(a)) {
            if (a.n == 0) BRINDLE_RETURN(brindle_value_from_int(0));
            BRINDLE_RETURN(random_int(r, a.n < 0 ? a.n : 0, a.n < 0 ? 0 : a.n));
        }
        if (brindle_value_isfloat(a)) {
            if (a.f == 0.0) BRINDLE_RETURN(brindle_value_from_float(0.0));
            // A negative bound becomes the low end: for -2.0 and r = 0.25 the answer is -2 + 0.25
            // * 2 = -1.5.
            double lo = fmin(0.0, a.f), hi = fmax(0.0, a.f);
            BRINDLE_RETURN(brindle_value_from_float(lo + r * (hi - lo)));
        }
    } else if (nargs == 3 && a.isa == b.isa) {
        if (brindle_value_isint(a)) {
            if (a.n == b.n) BRINDLE_RETURN(a);
            BRINDLE_RETURN(random_int(r, a.n < b.n ? a.n : b.n, a.n < b.n ? b.n : a.n));
        }
        if (brindle_value_isfloat(a)) {
            if (a.f == b.f) BRINDLE_RETURN(a);
            double lo = fmin(a.f, b.f), hi = fmax(a.f, b.f);
            BRINDLE_RETURN(brindle_value_from_float(lo + r * (hi - lo)));
        }
    }
    BRINDLE_RETURN(brindle_value_from_float(r));
}

// Answers a Float for an Int as well. Halves go away from zero, as C's round does, so -2.5 becomes
// -3.
BRINDLE_NATIVE(math_round) {
    brindle_value_t x = BRINDLE_ARG(1);
    if (brindle_value_isnull(x)) BRINDLE_RETURN(brindle_value_from_int(0));
    if (brindle_value_isint(x)) BRINDLE_RETURN(brindle_value_from_float(round(double(x.n))));
    if (!brindle_value_isfloat(x)) UNDEFINED();
    brindle_value_t d = BRINDLE_ARG(2), s = BRINDLE_ARG(3);
    // The digit count is forced into 0 to 16, and one that is not an Int counts as 0.
    int64_t digits = brindle_value_isint(d) ? (d.n < 0 ? 0 : d.n > 16 ? 16 : d.n) : 0;
    bool as_string = brindle_value_isbool(s) && s.n;
    if (digits == 0) BRINDLE_RETURN(brindle_value_from_float(round(x.f)));
    double p = pow(10.0, double(digits));
    // The largest double has 309 digits before the point, so its %f text fits.
    char text[512];
    snprintf(text, sizeof(text), "%f", round(x.f * p) / p);
    // Infinities and not-a-number have no "." in their text: kept whole.
    char *dot = strchr(text, '.');
    // For 3.14159 and 2 digits the text is "3.140000", and the cut leaves "3.14". The length test
    // keeps the new terminator inside the text when fewer decimals were written than asked for.
    if (dot && strlen(dot + 1) > size_t(digits)) dot[1 + digits] = 0;
    if (as_string) BRINDLE_RETURN(brindle_string_to_value(vm, text, 0xFFFFFFFF));
    // Without a point in the text there is nothing to parse back, so the argument itself is the
    // answer.
    BRINDLE_RETURN(brindle_value_from_float(dot ? strtod(text, nullptr) : x.f));
}

// Used twice: math_create binds one property per row, and math_constant finds the value by the
// same name. A new constant therefore needs just a new row.
static const struct {
    const char *name;
    double value;
} math_constants[] = {
    {"PI", 3.141592653589793},     {"E", 2.718281828459045},        {"LN2", 0.6931471805599453},
    {"LN10", 2.302585092994046},   {"LOG2E", 1.4426950408889634},   {"LOG10E", 0.4342944819032518},
    {"SQRT2", 1.4142135623730951}, {"SQRT1_2", 0.7071067811865476},
};

// One getter serves every constant: the key arrives as argument 1.
BRINDLE_NATIVE(math_constant) {
    brindle_value_t key = BRINDLE_ARG(1);
    if (brindle_value_isstring(key))
        for (const auto &c : math_constants)
            if (strcmp(c.name, BRINDLE_AS_STRING(key)->s) == 0)
                BRINDLE_RETURN(brindle_value_from_float(c.value));
    UNDEFINED();
}

static void math_create() {
    // Made without a machine because the one class serves all of them; brindle_math_free likewise
    // releases it with none.
    math_class = brindle_class_new_pair(nullptr, "Math", nullptr, 0, 0);
    brindle_class_t *meta = math_class->metaclass;
    meta->is_inited = true;
    const struct {
        const char *key;
        brindle_c_internal fn;
    } functions[] = {
        {"abs", math_abs},     {"acos", math_acos},   {"asin", math_asin},   {"atan", math_atan},
        {"cbrt", math_cbrt},   {"cos", math_cos},     {"exp", math_exp},     {"log", math_log},
        {"sin", math_sin},     {"sqrt", math_sqrt},   {"tan", math_tan},     {"log10", math_log10},
        {"ceil", math_ceil},   {"floor", math_floor}, {"atan2", math_atan2}, {"pow", math_pow},
        {"xrt", math_xrt},     {"logx", math_logx},   {"lerp", math_lerp},   {"max", math_max},
        {"min", math_min},     {"gcf", math_gcf},     {"lcm", math_lcm},     {"random", math_random},
        {"round", math_round},
    };
    for (const auto &f : functions)
        brindle_core_bind_method(meta, f.key, f.fn);
    // No setter is given, and the shared getter tells the constants apart by key.
    for (const auto &c : math_constants)
        brindle_core_bind_property(meta, c.name, math_constant, nullptr);
}

// The first call builds the class and later ones reuse it. Each call is counted, even without a
// machine or with a mini one, where no global is set, so each needs its own brindle_math_free.
void brindle_math_register(brindle_vm *vm) {
    if (!math_class) math_create();
    math_users++;
    if (vm && !brindle_vm_ismini(vm)) brindle_vm_setvalue(vm, "Math", brindle_value_from_object(math_class));
}

void brindle_math_free() {
    // Only the last registration to go releases the class. Clearing the pointer afterwards lets a
    // later register build it again.
    if (!math_class || (math_users && --math_users > 0)) return;
    // The meta class goes first, because it is reached through the class freed on the next line.
    brindle_class_free(nullptr, math_class->metaclass);
    brindle_class_free(nullptr, math_class);
    math_class = nullptr;
}

// Matches the class and its meta class by identity, and answers false while Math is not
// registered.
bool brindle_math_isclass(brindle_class_t *c) {
    return c && math_class && (c == math_class || c == math_class->metaclass);
}
