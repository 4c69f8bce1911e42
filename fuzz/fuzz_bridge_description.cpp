// libFuzzer target: any bytes given to the bridge description loader load
// what they describe, or stop with a report; neither may crash, leak or hang.
// Each input gets a fresh machine with the bridge installed; after the load a
// collection frees whatever the globals no longer hold, and freeing the
// machine frees the rest (the loaded classes and their member records).
#include "app/PAVOApplication.h"
#include "brindle/brindle_gc.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"
#include "project/SystemLog.h"

namespace {
void quiet(brindle_vm *, brindle_error_type_t, const char *, brindle_error_desc_t, void *) {}

PAVOApplication *application() {
    static PAVOApplication *app = [] {
        Ref<PAVOApplication> a = PAVOApplication::alloc();
        UIApplication::setSharedApplication(a);
        return a.get();
    }();
    return app;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PAVOApplication *app = application();
    // Reports and log lines are dropped with the capture at the end of the input.
    pavo::project::SystemLogCapture capture;
    brindle_delegate_t delegate{};
    delegate.error_callback = quiet;
    brindle_vm *vm = brindle_vm_new(&delegate);
    if (!vm) return 0;
    bridge_register_objc_class(vm);
    app->setVm(vm);
    app->bridgeLoadDescriptionData(NSData::dataWithBytes_length(data, size));
    // The tables answer for whatever was loaded.
    app->classExposedNameByRealName(NSString::fromUTF8("NSMutableString"));
    app->classByTag(100);
    brindle_gc_collect(vm);
    app->setVm(nullptr);
    brindle_vm_free(vm);
    return 0;
}
