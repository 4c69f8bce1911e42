// A fresh folder per test under the build tree, and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pavo_test {

// tests/<area>/<suite>.<test>/<name>, emptied first.
inline std::filesystem::path scratchDir(const std::string &area, const std::string &name) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "adhoc";
    // Parameterized suites and tests have slashes in their names, which would turn into extra
    // folder levels: "Sizes/Grid.Draws/0" becomes "Sizes_Grid.Draws_0".
    for (char &c : test)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::path(PAVO_BINARY_DIR) / "tests" / area / test / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file.
inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace pavo_test
