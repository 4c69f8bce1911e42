// Fixtures of the player shell tests: project packages written by
// tools/make-project as the zip archives the desktop tool sends, hand-made
// zip archives for the hostile cases, and a snapshot of a folder tree that
// shows whether anything under it changed.
#pragma once

#include <zip.h>

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace player_test {

namespace fs = std::filesystem;

inline fs::path scratchDir(const std::string &name) {
    return pavo_test::scratchDir("player", name);
}
using pavo_test::readFile;

// A project package zipped as the desktop tool sends it; `description` is
// make-project's JSON.
inline std::string projectArchive(const std::string &description, const std::string &name = "app") {
    fs::path dir = scratchDir("make-" + name);
    std::ofstream(dir / "desc.json") << description;
    const fs::path zip = dir / (name + ".zip");
    const std::string cmd =
        PAVO_PYTHON " '" PAVO_SOURCE_DIR "/tools/make-project/make-project' '" + (dir / "desc.json").string() +
        "' -o '" + (dir / (name + ".pavoproject")).string() + "' --zip '" + zip.string() + "' --force";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(zip);
}

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0; // Unix mode for the external attributes; 0: none
    int method = Z_DEFLATED; // or 0: stored as is
};

inline std::string zipArchive(const std::vector<ZipEntry> &entries) {
    const fs::path path = scratchDir("zip") / "a.zip";
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(z, nullptr);
    for (const ZipEntry &e : entries) {
        zip_fileinfo info{};
        info.external_fa = uLong(e.mode) << 16;
        const uLong madeBy = e.mode ? (3u << 8) | 20u : 20u;
        zipOpenNewFileInZip4(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method, 6, 0,
                             -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0);
        zipWriteInFileInZip(z, e.content.data(), unsigned(e.content.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    return readFile(path);
}

// Every path under `root` with its content (folders as "/").
inline std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        out[rel] = it->is_directory() ? "/" : readFile(it->path());
    }
    return out;
}

} // namespace player_test
