// libFuzzer target: any bytes handed to the keyed-archive reader (and the
// property-list reader under it) give an object or an error; neither may
// crash, leak or hang. Every hooked class is allowed so its decoder is reached.
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Ref<NSData> bytes = NSData::dataWithBytes_length(data, size);
    Ref<NSError> error;
    Ref<NSObject> root = NSKeyedUnarchiver::unarchivedObject(bytes, {"NSObject"}, &error);
    if (!root && !error) __builtin_trap(); // a refusal always says why
    error = nullptr;
    Ref<NSObject> plist =
        NSPropertyListSerialization::propertyListWithData_options_format_error(bytes, 2, nullptr, &error);
    if (!plist && !error) __builtin_trap();
    return 0;
}
