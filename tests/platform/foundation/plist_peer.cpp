/*
 * Gives the tests a scratch folder, whole-file binary reads and writes, and a way to run a Python
 * script through the shell and collect its output and exit status.
 */
#include "plist_peer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace pavo::test {

ScratchDir::ScratchDir(const std::string &tag) {
    // The process id keeps test processes running at the same time out of each other's folders.
    path_ = std::filesystem::temp_directory_path() / ("pavo-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The overload taking an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string runPlistPeer(const std::string &arguments, int &status) {
    std::string command = std::string(PAVO_PYTHON " ") + PAVO_SOURCE_DIR +
                          "/tests/platform/foundation/peers/plist_peer.py " + arguments + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return "";
    }
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int raw = ::pclose(pipe);
    // A peer killed by a signal has no exit code and is reported as -1, like a failed popen.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace pavo::test
