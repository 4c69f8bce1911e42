// System members: the clock, plain output, process exit and the machine's
// settings as read-write properties of the class.
#include "brindle_core_members.h"
#include "brindle_memory.h"

#include <cstdio>

BRINDLE_NATIVE(system_nanotime) {
    BRINDLE_RETURN(brindle_value_from_int(int64_t(brindle_nanotime())));
}

static bool output(brindle_vm *vm, brindle_value_t *args, uint16_t nargs, uint32_t rindex, bool newline) {
    for (uint16_t i = 1; i < nargs; ++i) {
        brindle_value_t s = brindle_convert_to_string(vm, args[i]);
        if (!brindle_value_isstring(s)) {
            fflush(stdout);
            if (vm->aborted) return false;
            return brindle_native_error(vm, rindex, "Unable to convert object to String");
        }
        fwrite(BRINDLE_AS_STRING(s)->s, 1, BRINDLE_AS_STRING(s)->len, stdout);
    }
    if (newline) fputc('\n', stdout);
    fflush(stdout);
    return true;
}
BRINDLE_NATIVE(system_print) {
    return output(vm, args, nargs, rindex, true);
}
BRINDLE_NATIVE(system_put) {
    return output(vm, args, nargs, rindex, false);
}

BRINDLE_NATIVE(system_exit) {
    brindle_value_t status = BRINDLE_ARG(1);
    fflush(stdout);
    exit(brindle_value_isint(status) ? int(status.n) : 0);
}

// One getter and one setter serve every setting: the key arrives as argument 1.
BRINDLE_NATIVE(system_get) {
    brindle_value_t key = BRINDLE_ARG(1);
    if (!brindle_value_isstring(key)) BRINDLE_RETURN(brindle_value_from_null());
    brindle_value_t v = brindle_vm_get(vm, BRINDLE_AS_STRING(key)->s);
    // The call itself holds the collector paused once: the script sees the
    // counter as it stands outside the call.
    if (strcmp(BRINDLE_AS_STRING(key)->s, "gcEnabled") == 0 && brindle_value_isint(v)) v.n += 1;
    BRINDLE_RETURN(v);
}

BRINDLE_NATIVE(system_set) {
    brindle_value_t key = BRINDLE_ARG(1);
    if (!brindle_value_isstring(key)) return true;
    if (!brindle_vm_set(vm, BRINDLE_AS_STRING(key)->s, args[2]))
        BRINDLE_FAIL("Unable to apply System setting.");
    return true;
}

void brindle_members_bind_system() {
    brindle_class_t *meta = brindle_class_get_meta(brindle_class_system);
    brindle_core_bind_method(meta, "nanotime", system_nanotime);
    brindle_core_bind_method(meta, "print", system_print);
    brindle_core_bind_method(meta, "put", system_put);
    brindle_core_bind_method(meta, "exit", system_exit);
    // Separate property objects per key (same natives), so freeing the class
    // frees each exactly once.
    const char *settings[] = {"gcEnabled", "gcMinThreshold", "gcThreshold",      "gcRatio",
                              "maxCCalls", "maxBlock",       "maxRecursionDepth"};
    for (const char *key : settings)
        brindle_core_bind_property(meta, key, system_get, system_set);
}
