// The device as a script-facing object: UIDevice adopts PAVOIntrospection
// and PAVORuntimeInstanceProtocol, carrying its runtime instance as a
// retained associated value under the property "runtimeInstance". The kit
// adds the device codes (kit/UIDevice_PAVOKit.h); the protocols live here
// because the kit does not reach the bridge.
#pragma once

#include "platform/uikit/UIDevice.h"

namespace pavo::bridge {
// Adds the property and the protocol records (once); the NSObject runtime
// extensions install it.
void installDeviceRuntimeExtensions();
} // namespace pavo::bridge

struct UIDevice_PAVORuntime {
    // Borrowed from the association, which holds its own count.
    static NSObject *runtimeInstance(const UIDevice *self);
    static void setRuntimeInstance(UIDevice *self, NSObject *instance);
};
