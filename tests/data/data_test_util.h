// Helpers of the data-set tests: values written as JSON, values read back as
// compact JSON (nil as "nil"), and the main queue drained on the virtual clock.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

#include <string>

namespace data_test {

// Mutable containers, so tests can use them as data sets' values.
inline Ref<NSObject> json(const std::string &text) {
    Ref<NSData> bytes = NSString::fromUTF8(text)->dataUsingEncoding(NSUTF8StringEncoding);
    Ref<NSObject> v = NSJSONSerialization::JSONObjectWithData_options_error(
        bytes, NSJSONReadingMutableContainers | NSJSONReadingFragmentsAllowed, nullptr);
    EXPECT_TRUE(v) << text;
    return v;
}

inline std::string jsonText(NSObject *value) {
    if (!value) return "nil";
    Ref<NSData> bytes = NSJSONSerialization::dataWithJSONObject_options_error(
        value, NSJSONWritingFragmentsAllowed | NSJSONWritingSortedKeys, nullptr);
    if (!bytes) return "<" + value->description()->utf8() + ">";
    return std::string(reinterpret_cast<const char *>(bytes->bytes()), bytes->length());
}
template <class T> std::string jsonText(const Ref<T> &value) {
    return jsonText(static_cast<NSObject *>(value.get()));
}

inline void drainMainQueue() {
    pavo::dispatch::RunLoop::main().runUntilIdle();
}

} // namespace data_test
