// The device as a script-facing object: it adopts the runtime's protocols
// and keeps a runtime instance that key-value coding reaches.
#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/UIDevice_PAVORuntime.h"

#include "platform/objc/ClassRecord.h"

#include <gtest/gtest.h>

namespace {
TEST(DeviceRuntime, AdoptsTheProtocolsAndKeepsItsRuntimeInstance) {
    pavo::bridge::installRuntimeExtensions();
    UIDevice *device = UIDevice::currentDevice();
    EXPECT_TRUE(device->conformsToProtocol(PAVOIntrospection::protocol_()));
    EXPECT_TRUE(device->conformsToProtocol(PAVORuntimeInstanceProtocol::protocol_()));
    EXPECT_TRUE(UIDevice::class_()->lookupProperty("runtimeInstance"));

    Ref<NSObject> instance = NSObject::alloc();
    device->setValue_forKey(instance.get(), "runtimeInstance"_ns.get());
    EXPECT_EQ(device->valueForKey("runtimeInstance"_ns.get()).get(), instance.get());
    EXPECT_GT(instance->retainCount(), 1u);
    device->setValue_forKey(nullptr, "runtimeInstance"_ns.get());
    EXPECT_FALSE(device->valueForKey("runtimeInstance"_ns.get()));
    EXPECT_EQ(instance->retainCount(), 1u);

    // The kit's codes come with it.
    EXPECT_TRUE(device->respondsToSelector(SEL("deviceType")));
}
} // namespace
