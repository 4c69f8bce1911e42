// The kernel's memory-pressure watch: quiet where no trigger can be set, and
// a watch that starts also stops at once.
#include "MemoryPressure.h"

#include "platform/dispatch/run_loop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace memory_pressure_test {

using pavo::player::MemoryPressure;

TEST(MemoryPressure, QuietWithoutATriggerAndStopsAtOnce) {
    int fired = 0;
    MemoryPressure missing;
    EXPECT_FALSE(missing.start([&] { fired++; }, "/nonexistent/pressure/memory"));
    EXPECT_FALSE(missing.watching());

    // A file that takes the trigger's text but is no trigger ends its watch by itself.
    const std::string plain =
        (std::filesystem::path(PAVO_BINARY_DIR) / "tests" / ("not-psi-" + std::to_string(getpid()))).string();
    std::ofstream(plain).put('\n');
    MemoryPressure notATrigger;
    if (notATrigger.start([&] { fired++; }, plain)) notATrigger.stop();
    std::filesystem::remove(plain);

    // The kernel's own, where this machine lets the test set one.
    MemoryPressure kernel;
    if (kernel.start([&] { fired++; })) {
        EXPECT_TRUE(kernel.watching());
        kernel.stop();
        EXPECT_FALSE(kernel.watching());
    }
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(fired, 0);
}

} // namespace memory_pressure_test
