// Test support for the property-list and archive tests: a scratch folder and
// the Python peer (peers/plist_peer.py, on plistlib).
#pragma once

#include <filesystem>
#include <string>

namespace pavo::test {

class ScratchDir {
  public:
    explicit ScratchDir(const std::string &tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Runs the peer with `arguments`; answers its standard output (trailing
// newline removed) and stores its exit status.
std::string runPlistPeer(const std::string &arguments, int &status);
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

} // namespace pavo::test
