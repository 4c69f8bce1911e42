// A fixture for the stores kept in the data folder: the virtual clock, a
// fresh device hub, and a data folder of the test's own; plus running a
// Python peer on a file.
#pragma once

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSArray.h" // the file manager's header uses it without including it
#include "platform/foundation/NSFileManager.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace pavo_test {

class DeviceDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::hub::deviceHub().reset();
        data = scratchDir("device", "data");
        NSFileManager::setDataFolderPath(data.string());
    }
    void TearDown() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        pavo::hub::deviceHub().reset();
        std::filesystem::remove_all(data);
    }
    std::filesystem::path data;
};

inline void writeFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Output and errors of `/usr/bin/python3 <script> <mode> <file>`, the script
// given from the source tree.
inline std::string runPeer(const std::string &script, const std::string &mode, const std::filesystem::path &file) {
    std::filesystem::path path = std::filesystem::path(PAVO_SOURCE_DIR) / script;
    std::string command = "/usr/bin/python3 '" + path.string() + "' " + mode + " '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

} // namespace pavo_test
