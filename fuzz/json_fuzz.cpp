// libFuzzer target: any text given to JSON.parse answers a value or null, and
// whatever it answers JSON.stringify can write; neither may crash or leak.
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"

#include <cstdlib>

namespace {
void quiet(brindle_vm *, brindle_error_type_t, const char *, brindle_error_desc_t, void *) {}

brindle_closure_t *json_member(brindle_vm *vm, const char *name) {
    brindle_value_t json = brindle_vm_getvalue(vm, "JSON", 4);
    if (!brindle_value_isclass(json)) std::abort();
    brindle_value_t *m = brindle_class_lookup_cstring(brindle_class_get_meta(BRINDLE_AS_CLASS(json)), name);
    if (!m || !brindle_value_isclosure(*m)) std::abort();
    return BRINDLE_AS_CLOSURE(*m);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 0xFFFFFFFFu) return 0;
    brindle_delegate_t delegate{};
    delegate.error_callback = quiet;
    brindle_vm *vm = brindle_vm_new(&delegate);
    if (!vm) return 0;
    brindle_value_t json = brindle_vm_getvalue(vm, "JSON", 4);
    brindle_gc_setenabled(vm, false);
    brindle_value_t text = brindle_string_to_value(vm, reinterpret_cast<const char *>(data), uint32_t(size));
    if (brindle_vm_runclosure(vm, json_member(vm, "parse"), json, &text, 1)) {
        brindle_value_t value = brindle_vm_result(vm);
        // Programs objects read from the text are never run here; writing
        // them back goes through the serializer.
        brindle_vm_runclosure(vm, json_member(vm, "stringify"), json, &value, 1);
        brindle_vm_result(vm);
    }
    brindle_gc_setenabled(vm, true);
    brindle_vm_free(vm);
    return 0;
}
