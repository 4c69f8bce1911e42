// libFuzzer target: any bytes handed to the loader either load or are
// refused with an error; neither may crash, leak or leave the collector off.
#include "brindle/brindle_loader.h"
#include "brindle/brindle_vm.h"

#include <cstdlib>

namespace {
void quiet(brindle_vm *, brindle_error_type_t, const char *, brindle_error_desc_t, void *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    brindle_delegate_t delegate{};
    delegate.error_callback = quiet;
    brindle_vm *vm = brindle_vm_new(&delegate);
    if (!vm) return 0;
    int32_t enabled = vm->gcenabled;
    brindle_vm_loadbuffer(vm, reinterpret_cast<const char *>(data), size);
    if (vm->gcenabled != enabled) std::abort();
    // The core classes stay for the whole run (they are process-wide), so
    // only what the load made is checked for leaks.
    brindle_vm_free(vm);
    return 0;
}
