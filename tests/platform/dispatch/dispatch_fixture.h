// Every dispatch test runs on the virtual clock with an empty main queue and
// no pending timed work, and leaves it that way.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"

#include <gtest/gtest.h>

namespace pavo::dispatch::testing {

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useVirtualClock();
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        Scheduler::shared().cancelAll();
        RunLoop::main().runUntilIdle();
    }
    static void advance(double seconds) { RunLoop::main().advance(fromSeconds(seconds)); }
    static void runUntilIdle() { RunLoop::main().runUntilIdle(); }
    static dispatch_time_t in(double seconds) {
        return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
    }
};

} // namespace pavo::dispatch::testing
