#include "player/PVArchiveExtractor.h"

#include <unzip.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace pavo::player {

namespace {

// Entry names that stay below the destination: relative, '/'-separated, with
// no empty, "." or ".." component. A trailing '/' marks a folder.
bool safeEntryPath(const std::string &name, bool *isFolder) {
    if (name.empty() || name.size() > 1024 || name[0] == '/') return false;
    *isFolder = name.back() == '/';
    const std::string body = *isFolder ? name.substr(0, name.size() - 1) : name;
    if (body.empty()) return false;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('/', start);
        if (end == std::string::npos) end = body.size();
        const std::string part = body.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    for (char c : body)
        if (c == '\\' || c == '\0' || c == ':') return false;
    return true;
}

// Zip entries made on a Unix system carry the file mode in the top half of
// the external attributes; anything but a plain file or folder is refused.
bool plainEntryKind(const unz_file_info64 &info) {
    const unsigned madeBy = (info.version >> 8) & 0xFF;
    if (madeBy != 3) return true;
    const unsigned mode = (info.external_fa >> 16) & 0xFFFF;
    const unsigned kind = mode & S_IFMT;
    return kind == 0 || kind == S_IFREG || kind == S_IFDIR;
}

struct ZipCloser {
    void operator()(void *z) const { unzClose(z); }
};
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

} // namespace

bool isSafeFolderName(const std::string &name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

bool extractArchive(const std::string &archivePath, const std::string &destination,
                    const ArchiveLimits &limits, std::string *error) {
    std::unique_ptr<void, ZipCloser> zip(unzOpen64(archivePath.c_str()));
    if (!zip) {
        *error = "the archive is not a zip file";
        return false;
    }
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        *error = "cannot make the folder " + destination;
        return false;
    }
    const fs::path root(destination);
    uint64_t entries = 0, total = 0;
    std::vector<char> buffer(64 * 1024);
    for (int r = unzGoToFirstFile(zip.get()); r != UNZ_END_OF_LIST_OF_FILE; r = unzGoToNextFile(zip.get())) {
        if (r != UNZ_OK) {
            *error = "the archive's directory is damaged";
            return false;
        }
        if (++entries > limits.maxEntries) {
            *error = "the archive has more than " + std::to_string(limits.maxEntries) + " entries";
            return false;
        }
        unz_file_info64 info{};
        char name[1025] = {};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            info.size_filename >= sizeof name) {
            *error = "an entry of the archive cannot be read";
            return false;
        }
        const std::string entryName(name, info.size_filename);
        bool isFolder = false;
        if (entryName.size() != std::string(name).size() || !safeEntryPath(entryName, &isFolder)) {
            *error = "the archive holds an entry outside its folder: " + entryName;
            return false;
        }
        if (!plainEntryKind(info)) {
            *error = "the archive holds a link or a special file: " + entryName;
            return false;
        }
        const fs::path target = root / entryName;
        if (isFolder) {
            fs::create_directories(target, ec);
            if (ec) {
                *error = "cannot make the folder " + entryName;
                return false;
            }
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec || unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            *error = "cannot unpack " + entryName;
            return false;
        }
        std::unique_ptr<FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
        bool ok = out != nullptr;
        while (ok) {
            const int n = unzReadCurrentFile(zip.get(), buffer.data(), unsigned(buffer.size()));
            if (n == 0) break;
            if (n < 0) {
                *error = "the archive is damaged at " + entryName;
                ok = false;
                break;
            }
            total += uint64_t(n);
            if (total > limits.maxTotalBytes) {
                *error =
                    "the archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes";
                ok = false;
                break;
            }
            if (std::fwrite(buffer.data(), 1, size_t(n), out.get()) != size_t(n)) {
                *error = "cannot write " + entryName;
                ok = false;
            }
        }
        // A closing check that fails means the entry's checksum did not match.
        const int closed = unzCloseCurrentFile(zip.get());
        if (!out && ok) *error = "cannot write " + entryName;
        if (!out || !ok) return false;
        if (closed != UNZ_OK) {
            *error = "the archive is damaged at " + entryName;
            return false;
        }
        if (std::fclose(out.release()) != 0) {
            *error = "cannot write " + entryName;
            return false;
        }
    }
    return true;
}

} // namespace pavo::player
