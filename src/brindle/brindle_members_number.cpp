// Int, Float and Bool members beyond the operators: casts, counted loops,
// rounding, angle conversions, limits and Int's random numbers.
#include "brindle_core_members.h"
#include "brindle_memory.h"

#include <cfloat>
#include <cmath>
#include <ctime>

// Supplies native bodies for Int, Float and Bool members; the binder at the end attaches them to
// their classes. Each native finds its receiver in args[0] and its script arguments from args[1],
// so nargs is one more than the script passed. Instance members go on the class itself, while
// casts, limits and random go on its metaclass and are reached through the class name. The three
// casts share one helper and differ only in converter and messages. The seeding flag is the one
// piece of state kept between calls.
static constexpr double PI_VALUE = 3.141592653589793;

// Process-wide: Int.random seeds the standard generator once.
static bool int_random_seeded;

// Shared body of the three casts. nargs must be exactly 2, the receiver plus one value. An error
// value from the converter becomes the failed message, unless the machine has aborted: then false
// is returned at once, so the cast's own message does not replace what stopped it.
static bool cast(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex,
                 brindle_value_t (*convert)(brindle_vm *, brindle_value_t), const char *single,
                 const char *failed) {
    if (nargs != 2) return brindle_native_error(vm, rindex, "%s", single);
    brindle_value_t v = convert(vm, args[1]);
    if (brindle_value_iserror(v)) {
        if (vm->aborted) return false;
        return brindle_native_error(vm, rindex, "%s", failed);
    }
    return brindle_native_return(vm, v, rindex);
}

BRINDLE_NATIVE(int_exec) {
    return cast(vm, args, nargs, rindex, brindle_convert_to_int,
                "A single argument is expected in Int casting.", "Unable to convert object to Int.");
}
BRINDLE_NATIVE(float_exec) {
    return cast(vm, args, nargs, rindex, brindle_convert_to_float,
                "A single argument is expected in Float casting.", "Unable to convert object to Float.");
}
BRINDLE_NATIVE(bool_exec) {
    return cast(vm, args, nargs, rindex, brindle_convert_to_bool,
                "A single argument is expected in Bool casting.", "Unable to convert object to Bool.");
}

// Calls the closure with 0 to n-1 and returns the elapsed nanoseconds, not a closure result. A
// zero or negative receiver makes no calls. When a call fails, the loop ends at once with false
// and sets no result of its own.
BRINDLE_NATIVE(int_loop) {
    if (nargs < 2) BRINDLE_FAIL("Incorrect number of arguments.");
    if (!brindle_value_isclosure(args[1])) BRINDLE_FAIL("Argument must be a Closure.");
    brindle_closure_t *closure = BRINDLE_AS_CLOSURE(args[1]);
    brindle_value_t self = args[0];
    int64_t n = self.n;
    uint64_t start = brindle_nanotime();
    for (int64_t i = 0; i < n; ++i) {
        brindle_value_t arg = brindle_value_from_int(i);
        if (!brindle_members_run(vm, closure, self, &arg, 1, nullptr)) return false;
    }
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime() - start)));
}

// Converts to double before multiplying, so the integer itself cannot overflow: 180 gives 180 * pi
// / 180, about 3.14159.
BRINDLE_NATIVE(int_radians) {
    BRINDLE_RETURN(brindle_value_from_float(double(args[0].n) * PI_VALUE / 180.0));
}
BRINDLE_NATIVE(int_degrees) {
    // The product is formed in unsigned arithmetic because signed overflow is undefined in C++; a
    // large receiver wraps instead. For 2 the product is 360, and 360 / pi is about 114.59.
    int64_t scaled = int64_t(uint64_t(args[0].n) * 180u);
    BRINDLE_RETURN(brindle_value_from_float(double(scaled) / PI_VALUE));
}
BRINDLE_NATIVE(int_min) {
    BRINDLE_RETURN(brindle_value_from_int(INT64_MIN));
}
BRINDLE_NATIVE(int_max) {
    BRINDLE_RETURN(brindle_value_from_int(INT64_MAX));
}

// Takes its two bounds in either order and counts both as possible results. Equal bounds return
// that value.
BRINDLE_NATIVE(int_random) {
    if (nargs != 3) BRINDLE_FAIL("Int.random() expects 2 integer arguments");
    if (!brindle_value_isint(args[1]) || !brindle_value_isint(args[2]))
        BRINDLE_FAIL("Int.random() arguments must be integers");
    // Seeding on every call would restart the sequence, and calls within the same second would
    // repeat the same number.
    if (!int_random_seeded) {
        srand(unsigned(time(nullptr)));
        int_random_seeded = true;
    }
    int64_t a = args[1].n, b = args[2].n;
    // The remainder picks an offset from the lower bound, and the + 1 makes the upper bound
    // reachable. With bounds 1 and 6 and r = 10, the span is 6, 10 % 6 is 4, and the result is 5.
    uint64_t r = uint64_t(rand());
    int64_t result;
    // Span arithmetic in unsigned so extreme bounds cannot overflow.
    if (a < b)
        result = int64_t(uint64_t(a) + r % (uint64_t(b) - uint64_t(a) + 1));
    else if (a > b)
        result = int64_t(uint64_t(b) + r % (uint64_t(a) - uint64_t(b) + 1));
    else
        result = a;
    BRINDLE_RETURN(brindle_value_from_int(int64_t(int32_t(uint32_t(uint64_t(result))))));
}

// Halves go away from zero: 2.5 gives 3.0 and -2.5 gives -3.0. The result stays a Float, as it
// does for floor and ceil.
BRINDLE_NATIVE(float_round) {
    BRINDLE_RETURN(brindle_value_from_float(round(args[0].f)));
}
BRINDLE_NATIVE(float_floor) {
    BRINDLE_RETURN(brindle_value_from_float(floor(args[0].f)));
}
BRINDLE_NATIVE(float_ceil) {
    BRINDLE_RETURN(brindle_value_from_float(ceil(args[0].f)));
}
BRINDLE_NATIVE(float_radians) {
    BRINDLE_RETURN(brindle_value_from_float(args[0].f * PI_VALUE / 180.0));
}
BRINDLE_NATIVE(float_degrees) {
    BRINDLE_RETURN(brindle_value_from_float(args[0].f * 180.0 / PI_VALUE));
}
// DBL_MIN is the smallest positive normal double, not the most negative one; Int's min, by
// contrast, is the most negative integer.
BRINDLE_NATIVE(float_min) {
    BRINDLE_RETURN(brindle_value_from_float(DBL_MIN));
}
BRINDLE_NATIVE(float_max) {
    BRINDLE_RETURN(brindle_value_from_float(DBL_MAX));
}

// Compares with a relative and an absolute tolerance and accepts when the difference is within the
// larger. Without an argument the answer is true.
BRINDLE_NATIVE(float_isclose) {
    if (nargs < 2) BRINDLE_RETURN(brindle_value_from_bool(true));
    brindle_value_t right = brindle_convert_to_float(vm, args[1]);
    if (!brindle_value_isfloat(right)) {
        if (vm->aborted) return false;
        BRINDLE_FAIL("Unable to convert object to Float");
    }
    brindle_value_t rel = BRINDLE_ARG(2), abs_v = BRINDLE_ARG(3);
    // A tolerance counts only if it is a Float; an Int passed here is ignored and the default
    // applies.
    double rel_tol = brindle_value_isfloat(rel) ? rel.f : 1e-9;
    double abs_tol = brindle_value_isfloat(abs_v) ? abs_v.f : 0.0;
    double a = args[0].f, b = right.f;
    // Scaling by the larger magnitude makes the test symmetric. For 100.0 and 100.00000005 the
    // tolerance is about 1e-7 and the difference 5e-8, so they are close. Near zero the relative
    // part shrinks away: 0.0 and 1e-12 are close only if an absolute tolerance is given.
    double tol = fmax(rel_tol * fmax(fabs(a), fabs(b)), abs_tol);
    BRINDLE_RETURN(brindle_value_from_bool(fabs(a - b) <= tol));
}

// Needs the core classes to exist already, since it reads their globals and metaclasses.
// Properties are bound with a null last argument, as none of them has a setter.
void brindle_members_bind_number() {
    brindle_class_t *i = brindle_class_int, *f = brindle_class_float;
    brindle_class_t *imeta = brindle_class_get_meta(i), *fmeta = brindle_class_get_meta(f);
    brindle_core_bind_method(i, "loop", int_loop);
    brindle_core_bind_property(i, "radians", int_radians, nullptr);
    brindle_core_bind_property(i, "degrees", int_degrees, nullptr);
    brindle_core_bind_method(imeta, "random", int_random);
    brindle_core_bind_method(imeta, "exec", int_exec);
    brindle_core_bind_property(imeta, "min", int_min, nullptr);
    brindle_core_bind_property(imeta, "max", int_max, nullptr);

    brindle_core_bind_method(f, "round", float_round);
    brindle_core_bind_method(f, "floor", float_floor);
    brindle_core_bind_method(f, "ceil", float_ceil);
    brindle_core_bind_method(f, "isClose", float_isclose);
    brindle_core_bind_property(f, "radians", float_radians, nullptr);
    brindle_core_bind_property(f, "degrees", float_degrees, nullptr);
    brindle_core_bind_method(fmeta, "exec", float_exec);
    brindle_core_bind_property(fmeta, "min", float_min, nullptr);
    brindle_core_bind_property(fmeta, "max", float_max, nullptr);

    brindle_core_bind_method(brindle_class_get_meta(brindle_class_bool), "exec", bool_exec);
}
