/*
 * Unpacks a zip, from a path or from memory, through one shared routine. Both entry points open
 * the archive with the unzip library, the memory one through a table of callbacks over the
 * caller's bytes, and pass the handle to extractOpened. That walks the entries twice: first to add
 * up the declared sizes, then to check each name and kind and write the files. The first failure
 * stops the work, leaves its reason in the error string and keeps what was already written.
 */
#include "player/PVArchiveExtractor.h"

#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pavo::player {

namespace {

// Entry names that stay below the destination: relative, '/'-separated, with
// no empty, "." or ".." component. A trailing '/' marks a folder.
bool safeEntryPath(const std::string &name, bool *isFolder) {
    // The folder flag is set only once this line passes, so callers may read it only after a true
    // result.
    if (name.empty() || name.size() > 1024 || name[0] == '/') return false;
    *isFolder = name.back() == '/';
    const std::string body = *isFolder ? name.substr(0, name.size() - 1) : name;
    if (body.empty()) return false;
    size_t start = 0;
    // The bound is inclusive so that an empty last part is seen too: "a//" loses one slash and
    // becomes "a/", whose second part starts at 2, the body's size, and is refused. "a/b/" gives
    // "a" and "b" and passes.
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
    // The high byte of the version field names the system that made the entry, and 3 is Unix. For
    // other systems the upper attribute bits are not read as a mode, so the entry passes here.
    const unsigned madeBy = (info.version >> 8) & 0xFF;
    if (madeBy != 3) return true;
    const unsigned mode = (info.external_fa >> 16) & 0xFFFF;
    const unsigned kind = mode & S_IFMT;
    // Zero means the archiver stored no file type, which is accepted. For example, mode 0100644
    // has the regular file type and passes, while 0120777 is a symbolic link and is refused.
    return kind == 0 || kind == S_IFREG || kind == S_IFDIR;
}

// Lets a unique_ptr own the zip handle, so each early return in extractArchive closes it. A null
// handle is never passed here.
struct ZipCloser {
    void operator()(void *z) const { unzClose(z); }
};

} // namespace

bool isSafeFolderName(const std::string &name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    // The unsigned type matters: isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

namespace {

// The received bytes read by the unpacker as if they were a file, so an
// archive that came whole into memory is never written out to be read back.
struct MemoryArchive {
    const uint8_t *data;
    uint64_t size;
    uint64_t at;
};

// The opaque pointer set in extractArchive doubles as the stream, so the file name is ignored and
// nothing is allocated.
voidpf ZCALLBACK memoryOpen(voidpf opaque, const void *, int) {
    static_cast<MemoryArchive *>(opaque)->at = 0;
    return opaque;
}
// Near the end it returns fewer bytes than asked, and 0 once the end is reached.
uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void *buffer, uLong size) {
    auto *m = static_cast<MemoryArchive *>(stream);
    const uint64_t n = std::min<uint64_t>(size, m->size - m->at);
    std::memcpy(buffer, m->data + m->at, size_t(n));
    m->at += n;
    return uLong(n);
}
uLong ZCALLBACK memoryWrite(voidpf, voidpf, const void *, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) {
    return static_cast<MemoryArchive *>(stream)->at;
}
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *m = static_cast<MemoryArchive *>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = m->at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = m->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Comparing with the space left avoids overflow in base + offset. With 100 bytes, a seek to
    // 100 from the start is allowed and one to 101 fails without moving the position.
    if (offset > m->size - base) return -1;
    m->at = base + offset;
    return 0;
}
// There is nothing to release: the struct lives on extractArchive's stack and the bytes belong to
// its caller.
int ZCALLBACK memoryClose(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK memoryError(voidpf, voidpf) {
    return 0;
}

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// A single write may take only part of the piece, so it continues from where the last one stopped.
// An interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Large pieces: each unpack call and each write has a cost of its own, and
// the checksum is checked by the unpacker as the bytes come out, so no
// entry is read twice.
constexpr size_t kPiece = 512 * 1024;

bool extractOpened(unzFile zip, const std::string &destination, const ArchiveLimits &limits,
                   std::string *error) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        *error = "cannot make the folder " + destination;
        return false;
    }
    const fs::path root(destination);
    // First the directory alone: an archive whose entries declare more than
    // the limits is refused before a byte is written.
    uint64_t entries = 0, total = 0;
    for (int r = unzGoToFirstFile(zip); r != UNZ_END_OF_LIST_OF_FILE; r = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (r != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            *error = "the archive's directory is damaged";
            return false;
        }
        if (++entries > limits.maxEntries) {
            *error = "the archive has more than " + std::to_string(limits.maxEntries) + " entries";
            return false;
        }
        // Written as a subtraction so the sum cannot wrap around; the total never exceeds the
        // limit here. With a limit of 100 and 70 counted, an entry of 40 is refused because only
        // 30 remain.
        if (info.uncompressed_size > limits.maxTotalBytes - total) {
            *error = "the archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes";
            return false;
        }
        total += info.uncompressed_size;
    }
    // The second walk counts afresh, this time the bytes that really come out rather than the
    // declared sizes.
    entries = 0;
    total = 0;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (int r = unzGoToFirstFile(zip); r != UNZ_END_OF_LIST_OF_FILE; r = unzGoToNextFile(zip)) {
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
        // One byte of the buffer stays zero as the terminator. The reported length is the full
        // one, so a name cut to fit shows itself: 1024 characters pass, 1025 are refused.
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof name) {
            *error = "an entry of the archive cannot be read";
            return false;
        }
        const std::string entryName(name, info.size_filename);
        bool isFolder = false;
        // The length comparison catches a zero byte inside the name: "a", zero, "b" has length 3
        // but reads as 1 when taken as a C string.
        if (entryName.size() != std::string(name).size() || !safeEntryPath(entryName, &isFolder)) {
            *error = "the archive holds an entry outside its folder: " + entryName;
            return false;
        }
        if (!plainEntryKind(info)) {
            *error = "the archive holds a link or a special file: " + entryName;
            return false;
        }
        // Joining relies on the name check above: with an absolute right-hand path, the join would
        // drop the root altogether.
        const fs::path target = root / entryName;
        if (isFolder) {
            fs::create_directories(target, ec);
            if (ec) {
                *error = "cannot make the folder " + entryName;
                return false;
            }
            continue;
        }
        // An archive need not list its folders, so the parents are made here. An existing folder
        // is no error.
        fs::create_directories(target.parent_path(), ec);
        if (ec || unzOpenCurrentFile(zip) != UNZ_OK) {
            *error = "cannot unpack " + entryName;
            return false;
        }
        // Never through a link: the folders below the destination are all our own making.
        FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
        bool ok = out.fd >= 0;
        if (!ok) *error = "cannot write " + entryName;
        uint64_t written = 0;
        while (ok) {
            const int n = unzReadCurrentFile(zip, buffer.get(), unsigned(kPiece));
            if (n == 0) break;
            if (n < 0) {
                *error = "the archive is damaged at " + entryName;
                ok = false;
                break;
            }
            // Both counts rise before the write, so a piece that crosses either limit never
            // reaches the disk.
            total += uint64_t(n);
            written += uint64_t(n);
            // More than the entry declares is a lie the checksum may not catch in time.
            if (written > info.uncompressed_size) {
                *error = "the archive's entry " + entryName + " unpacks to more than it declares";
                ok = false;
                break;
            }
            if (total > limits.maxTotalBytes) {
                *error =
                    "the archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes";
                ok = false;
                break;
            }
            if (!writeAll(out.fd, buffer.get(), size_t(n))) {
                *error = "cannot write " + entryName;
                ok = false;
            }
        }
        // A closing check that fails means the entry's checksum did not match.
        const int closed = unzCloseCurrentFile(zip);
        // The loop has already set the more exact reason, so this return comes before the closing
        // result is looked at.
        if (!ok) return false;
        if (closed != UNZ_OK) {
            *error = "the archive is damaged at " + entryName;
            return false;
        }
        const int fd = out.fd;
        // Ownership is given up before closing, so the destructor cannot close the same number
        // twice. The explicit close is there because a delayed write error may only show at that
        // point.
        out.fd = -1;
        if (::close(fd) != 0) {
            *error = "cannot write " + entryName;
            return false;
        }
    }
    return true;
}

} // namespace

bool extractArchive(const std::string &archivePath, const std::string &destination,
                    const ArchiveLimits &limits, std::string *error) {
    std::unique_ptr<void, ZipCloser> zip(unzOpen64(archivePath.c_str()));
    if (!zip) {
        *error = "the archive is not a zip file";
        return false;
    }
    return extractOpened(zip.get(), destination, limits, error);
}

bool extractArchive(const uint8_t *bytes, size_t size, const std::string &destination,
                    const ArchiveLimits &limits, std::string *error) {
    MemoryArchive archive{bytes, size, 0};
    zlib_filefunc64_def io{};
    io.zopen64_file = memoryOpen;
    io.zread_file = memoryRead;
    io.zwrite_file = memoryWrite;
    io.ztell64_file = memoryTell;
    io.zseek64_file = memorySeek;
    io.zclose_file = memoryClose;
    io.zerror_file = memoryError;
    io.opaque = &archive;
    // Declared after the archive struct and the callbacks, so the handle is closed while they
    // still exist. Null bytes skip the open and are reported as not a zip file.
    std::unique_ptr<void, ZipCloser> zip(bytes ? unzOpen2_64("", &io) : nullptr);
    if (!zip) {
        *error = "the archive is not a zip file";
        return false;
    }
    return extractOpened(zip.get(), destination, limits, error);
}

} // namespace pavo::player
