// String operators the interpreter needs: concatenation and comparison.
#include "brindle_core_internal.h"
#include "brindle_memory.h"

// Builds a new String from the receiver's text and the right operand's, leaving both operands as
// they were. For "abc" + 42 the digits end at the end of number, so text is number + 30, n is 2,
// and the result has length 5 in a block of 6.
static bool string_add(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_string_t *a = BRINDLE_AS_STRING(args[0]);
    brindle_value_t right = brindle_arg(args, nargs, 1);
    // Numbers are written straight into the result, without a String of their own.
    char number[32];
    const char *text;
    uint32_t n;
    if (right.isa == brindle_class_int) {
        text = brindle_format_int_before(number + sizeof(number), right.n);
        n = uint32_t(number + sizeof(number) - text);
    } else {
        brindle_value_t r = brindle_convert_to_string(vm, right);
        if (!brindle_value_isstring(r)) {
            // A conversion that aborted the machine or left a fiber error has already reported
            // itself; a second error here would cover the first.
            if (vm->aborted || vm->fiber->error) return false;
            return brindle_native_error(vm, rindex, "Unable to convert object to String");
        }
        text = BRINDLE_AS_STRING(r)->s;
        n = BRINDLE_AS_STRING(r)->len;
    }
    // Summed in 64 bits so that two long texts cannot wrap. The limit below leaves room for the
    // extra byte, so len + 1 still fits in 32 bits.
    uint64_t len = uint64_t(a->len) + n;
    brindle_string_t *s = nullptr;
    if (len < 0xFFFFFFFFu && brindle_mem_allowed(vm, size_t(len) + 1))
        s = brindle_string_make(uint32_t(len), uint32_t(len) + 1);
    if (!s) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return false;
    }
    // Both copies go by length, so neither source needs a terminator here.
    memcpy(s->s, a->s, a->len);
    memcpy(s->s + a->len, text, n);
    brindle_string_seal(vm, s);
    return brindle_native_return(vm, brindle_value_from_object(s), rindex);
}

static bool string_cmp(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_string_t *a = BRINDLE_AS_STRING(args[0]);
    brindle_value_t r = brindle_convert_to_string(vm, brindle_arg(args, nargs, 1));
    if (!brindle_value_isstring(r)) {
        if (vm->aborted || vm->fiber->error) return false;
        return brindle_native_error(vm, rindex, "Unable to convert object to String");
    }
    // The answer is an Int, not a Bool: 0 for equal texts, otherwise negative or positive by
    // strcmp's order.
    return brindle_native_return(vm, brindle_value_from_int(strcmp(a->s, BRINDLE_AS_STRING(r)->s)), rindex);
}

void brindle_core_bind_string() {
    brindle_core_bind_method(brindle_class_string, "+", string_add);
    brindle_core_bind_method(brindle_class_string, "==", string_cmp);
}
