/*
 * Small files are read whole under a size limit, and files are replaced in one step through a
 * temporary neighbour. Both functions report failure through their return value and a message, and
 * close their descriptor on every path.
 */
#include "platform/foundation/FileText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pavo::foundation {

namespace fs = std::filesystem;

std::optional<std::string> readFileText(const fs::path &path, size_t maxBytes, std::string *why) {
    auto fail = [&](const char *text) -> std::optional<std::string> {
        if (why) *why = text;
        return std::nullopt;
    };
    // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP, hence the
    // separate message.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(errno == ELOOP ? "not a plain file" : "cannot be read");
    // The check uses the open descriptor, so it describes the very file that will be read even if
    // the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a plain file");
    }
    if (size_t(st.st_size) > maxBytes) {
        ::close(fd);
        if (why) *why = "larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MB";
        return std::nullopt;
    }
    std::string text;
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (true) {
        if (got == text.size()) {
            // The file may have grown since fstat: read on, still under the cap.
            if (text.size() >= maxBytes + 1) break;
            text.resize(std::min(maxBytes + 1, text.size() + 4096));
        }
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail("cannot be read");
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > maxBytes) {
        if (why) *why = "larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MB";
        return std::nullopt;
    }
    // The buffer is usually longer than the data read, so the unused tail is cut off.
    text.resize(got);
    return text;
}

bool writeFileAtomically(const fs::path &path, std::string_view bytes, std::string &error, unsigned mode) {
    fs::path temp = path;
    // The suffix keeps the temporary file in the target's directory, and so normally on the same
    // filesystem, which rename needs. A leftover one is unlinked first because O_EXCL refuses an
    // existing name.
    temp += ".saving";
    auto fail = [&](int code) {
        error = "cannot write " + path.filename().string() + ": " + std::strerror(code);
        ::unlink(temp.c_str());
        return false;
    };
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(errno);
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close can change it; a write of zero bytes sets no errno, so
            // EIO stands in.
            int code = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(code);
        }
        p += n;
        left -= size_t(n);
    }
    // The data is flushed before the rename, so the final name is not switched to contents still
    // waiting to be written.
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0) return fail(errno);
    // rename swaps the new file in atomically: readers of path see the old contents or the new,
    // never a partial file.
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return true;
}

} // namespace pavo::foundation
