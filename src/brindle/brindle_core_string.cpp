// String operators the interpreter needs: concatenation and comparison.
#include "brindle_core_internal.h"
#include "brindle_memory.h"

static bool string_add(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_string_t *a = BRINDLE_AS_STRING(args[0]);
    brindle_value_t r = brindle_convert_to_string(vm, brindle_arg(args, nargs, 1));
    if (!brindle_value_isstring(r)) {
        if (vm->aborted || vm->fiber->error) return false;
        return brindle_native_error(vm, rindex, "Unable to convert object to String");
    }
    brindle_string_t *b = BRINDLE_AS_STRING(r);
    uint64_t len = uint64_t(a->len) + b->len;
    char *buf = len < 0xFFFFFFFFu ? static_cast<char *>(brindle_mem_calloc(vm, size_t(len) + 1, 1)) : nullptr;
    if (!buf) {
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return false;
    }
    memcpy(buf, a->s, a->len);
    memcpy(buf + a->len, b->s, b->len);
    brindle_string_t *s = brindle_string_new(vm, buf, uint32_t(len), uint32_t(len) + 1);
    if (!s) {
        free(buf);
        brindle_vm_setslot(vm, brindle_value_from_null(), rindex);
        return false;
    }
    return brindle_native_return(vm, brindle_value_from_object(s), rindex);
}

static bool string_cmp(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex) {
    brindle_string_t *a = BRINDLE_AS_STRING(args[0]);
    brindle_value_t r = brindle_convert_to_string(vm, brindle_arg(args, nargs, 1));
    if (!brindle_value_isstring(r)) {
        if (vm->aborted || vm->fiber->error) return false;
        return brindle_native_error(vm, rindex, "Unable to convert object to String");
    }
    return brindle_native_return(vm, brindle_value_from_int(strcmp(a->s, BRINDLE_AS_STRING(r)->s)), rindex);
}

void brindle_core_bind_string() {
    brindle_core_bind_method(brindle_class_string, "+", string_add);
    brindle_core_bind_method(brindle_class_string, "==", string_cmp);
}
