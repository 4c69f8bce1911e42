/*
 * Gives scripts sequential access to one regular file through a POSIX descriptor. Initialisation
 * resolves the reference through the file manager, and openAt then opens the file itself for
 * reading or prepares a copy beside it for writing. Reads, writes and seeks all move the one
 * offset the system keeps for the descriptor. close, which the destructor also runs, decides
 * whether the copy takes the target's place and sets fd_ to -1, the value later calls check first.
 */
#include "data/PAVOFile.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/objc/ClassBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

PAVO_OBJC_REGISTER(PAVOFile)

void PAVOFile::registerClass(pavo::objc::ClassBuilder<PAVOFile> &b) {
    // The cast below picks the two-argument initialiser; the name is overloaded, so its bare
    // address would be ambiguous.
    b.classMethod("open:mode:", &PAVOFile::open_mode)
        .method("initWithURLObject:mode:", static_cast<Ref<PAVOFile> (PAVOFile::*)(NSObject *, NSInteger)>(
                                               &PAVOFile::initWithURLObject_mode))
        .readonlyProperty("url", &PAVOFile::url)
        .readonlyProperty("path", &PAVOFile::path)
        .readonlyProperty("name", &PAVOFile::name)
        .readonlyProperty("extension", &PAVOFile::extension)
        .readonlyProperty("error", &PAVOFile::error)
        .readonlyProperty("offset", &PAVOFile::offset)
        .property("runtimeInstance", &PAVOFile::runtimeInstance, &PAVOFile::setRuntimeInstance, "&")
        .method("close", &PAVOFile::close)
        .method("seekToEnd", &PAVOFile::seekToEnd)
        .method("seekTo:", &PAVOFile::seekTo)
        .method("readData", &PAVOFile::readData)
        .method("readDataOfLength:", &PAVOFile::readDataOfLength)
        .method("readString", &PAVOFile::readString)
        .method("readStringOfLength:", &PAVOFile::readStringOfLength)
        .method("writeData:", &PAVOFile::writeData)
        .method("writeString:", &PAVOFile::writeString)
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"+open:mode:", "initWithURLObject:mode:", "url", "path", "name", "extension", "error",
                      "offset", "close", "seekToEnd", "seekTo:", "readData", "readDataOfLength:",
                      "readString", "readStringOfLength:", "writeData:", "writeString:"});
}

// An object released without an explicit close still publishes its writes here.
PAVOFile::~PAVOFile() {
    close();
}

Ref<PAVOFile> PAVOFile::open_mode(NSObject *reference, NSInteger mode) {
    return PAVOFile::alloc()->initWithURLObject_mode(reference, mode);
}

Ref<PAVOFile> PAVOFile::initWithURLObject_mode(NSObject *reference, NSInteger mode) {
    return initWithURLObject_mode(reference, mode, pavo::bridge::currentProject().get());
}

Ref<PAVOFile> PAVOFile::initWithURLObject_mode(NSObject *reference, NSInteger mode, NSObject *project) {
    if (!init()) return nullptr;
    url_ = PAVOFileManager::URLFromObjectInProject(reference, project);
    if (!url_) return nullptr;
    // The mode is checked before openAt touches the disk, so an unknown mode such as 3 creates
    // neither a target nor a copy.
    if (mode < PAVOFileModeRead || mode > PAVOFileModeUpdate) {
        Ref<NSDictionary> info =
            NSDictionary::dictionaryWithPairs({{"description"_ns.get(), "Mode not specified"_ns.get()}});
        error_ = NSError::errorWithDomain_code_userInfo("NSPOSIXErrorDomain"_ns.get(), -1, info.get());
        return nullptr;
    }
    Ref<NSString> p = url_->path();
    if (!p || !openAt(p->utf8(), mode)) return nullptr;
    return Ref<PAVOFile>(this);
}

namespace {
// Opens without following a FIFO into a blocking wait; only regular files pass.
int openRegular(const std::string &path, int flags) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The flag
    // is taken off again before the descriptor is handed out.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // The check looks at the descriptor, not the path, so it judges the very file that was opened
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Copies from the current offset of one descriptor to that of the other until the source ends. On
// false the destination may hold a part, which openAt discards.
bool copyBytes(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A write may take fewer bytes than offered: of 65536 read, if 40000 go out, the next
        // round offers the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}
} // namespace

// Reading uses the file itself. The two writing modes leave fd_ on a private copy that starts with
// the old content at offset 0, so writing "XY" over "abcdef" gives "XYcdef"; nothing is truncated.
bool PAVOFile::openAt(const std::string &path, NSInteger mode) {
    if (mode == PAVOFileModeRead) {
        fd_ = openRegular(path, O_RDONLY);
        readable_ = fd_ >= 0;
        return fd_ >= 0;
    }
    // A missing file is created empty, as opening for writing does.
    int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes the creation fail for an existing file and leaves its bytes alone; the open
    // that follows decides whether the file can be used.
    if (made >= 0) ::close(made);
    int original = openRegular(path, O_RDONLY);
    if (original < 0) return false;
    std::string name = fs::path(path).filename().string();
    // The copy lies in the target's own directory because rename cannot replace a file across file
    // systems. For "notes.txt" the template is ".notes.txt.pavo-XXXXXX".
    std::string templ = (fs::path(path).parent_path() / ("." + name + ".pavo-XXXXXX")).string();
    // mkostemp writes the chosen name back into its argument, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    int copy = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (copy < 0) {
        ::close(original);
        return false;
    }
    struct stat st {};
    // The copy gets the original's permission bits, since mkostemp creates files for the owner
    // alone and the rename would pass that on to the target. The final seek undoes the move to the
    // end that copying caused.
    bool ok = ::fstat(original, &st) == 0 && copyBytes(original, copy) &&
              ::fchmod(copy, st.st_mode & 07777) == 0 && ::lseek(copy, 0, SEEK_SET) == 0;
    ::close(original);
    if (!ok) {
        ::close(copy);
        ::unlink(buffer.data());
        return false;
    }
    fd_ = copy;
    target_ = path;
    copy_ = buffer.data();
    readable_ = mode == PAVOFileModeUpdate;
    writable_ = true;
    return true;
}

Ref<NSString> PAVOFile::path() const {
    return url_ ? url_->path() : nullptr;
}

Ref<NSString> PAVOFile::name() const {
    return url_ ? url_->lastPathComponent() : nullptr;
}

Ref<NSString> PAVOFile::extension() const {
    if (!url_) return nullptr;
    Ref<NSString> ext = url_->pathExtension();
    return ext ? ext : ""_ns;
}

Ref<NSString> PAVOFile::error() const {
    return error_ ? error_->localizedDescription() : nullptr;
}

uint64_t PAVOFile::offset() const {
    if (fd_ < 0) return 0;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : uint64_t(at);
}

// A second call returns at once, so the destructor may follow an explicit close. When nothing was
// written, the copy is removed and the target is not touched.
void PAVOFile::close() {
    if (fd_ < 0) return;
    if (!copy_.empty()) {
        // The copy replaces the target only when it holds every write.
        bool publish = dirty_ && ::fsync(fd_) == 0;
        ::close(fd_);
        // The sync comes before the rename, so the target's name does not move to bytes that have
        // not reached the disk. If either step fails, the copy is removed and the target keeps its
        // old content.
        if (!publish || ::rename(copy_.c_str(), target_.c_str()) != 0) ::unlink(copy_.c_str());
    } else {
        ::close(fd_);
    }
    fd_ = -1;
    copy_.clear();
    readable_ = writable_ = dirty_ = false;
}

uint64_t PAVOFile::seekToEnd() {
    if (fd_ < 0) return 0;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : uint64_t(end);
}

void PAVOFile::seekTo(uint64_t offset) {
    // A larger offset would turn negative as off_t, so it is ignored and the position stays.
    if (fd_ < 0 || offset > uint64_t(INT64_MAX)) return;
    ::lseek(fd_, off_t(offset), SEEK_SET);
}

Ref<NSData> PAVOFile::readDataOfLength(uint64_t length) {
    if (fd_ < 0 || !readable_ || length == 0) return nullptr;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return nullptr;
    uint64_t at = offset();
    uint64_t left = uint64_t(st.st_size) > at ? uint64_t(st.st_size) - at : 0;
    // The length is cut to what is left before the size cap applies, so a huge length is fine on a
    // small file: at offset 90 of 100 bytes, asking for 50 reads 10. At the end this gives empty
    // data, whereas a length of 0 gives nil.
    uint64_t want = std::min(length, left);
    if (want > kMaxReadBytes) return nullptr;
    std::vector<uint8_t> bytes(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd_, bytes.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        // The file may have shrunk since fstat; the bytes read so far are then the answer.
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    return NSData::fromVector(std::move(bytes));
}

Ref<NSData> PAVOFile::readData() {
    if (fd_ < 0 || !readable_) return nullptr;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return nullptr;
    uint64_t at = offset();
    // The end is answered here because readDataOfLength gives nil for a length of 0.
    if (uint64_t(st.st_size) <= at) return NSData::data();
    return readDataOfLength(uint64_t(st.st_size) - at);
}

namespace {
// Empty data gives nil, so reading text at the end of the file gives nil too. With stopAtZero the
// bytes "ab", zero, "cd" give "ab"; without a zero byte, find returns npos and substr keeps the
// whole.
Ref<NSString> utf8Text(NSData *data, bool stopAtZero) {
    if (!data || data->length() == 0) return nullptr;
    std::string_view bytes = data->view();
    if (stopAtZero) bytes = bytes.substr(0, bytes.find('\0'));
    return NSString::stringWithBytes_encoding(bytes, NSUTF8StringEncoding);
}
} // namespace

Ref<NSString> PAVOFile::readString() {
    return utf8Text(readData().get(), true);
}

Ref<NSString> PAVOFile::readStringOfLength(uint64_t length) {
    return utf8Text(readDataOfLength(length).get(), false);
}

BOOL PAVOFile::writeData(NSData *data) {
    if (fd_ < 0) return YES; // a closed file stores nothing and answers YES
    if (!writable_ || !data) return NO;
    const uint8_t *bytes = data->bytes();
    size_t left = data->length();
    while (left) {
        ssize_t n = ::write(fd_, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return NO;
        bytes += n;
        left -= size_t(n);
        dirty_ = true;
    }
    return YES;
}

BOOL PAVOFile::writeString(NSString *text) {
    // The nil is passed on so that writeData decides: YES on a closed file, NO on an open one.
    if (!text) return writeData(nullptr);
    return writeData(NSData::fromBytes(text->utf8()).get());
}

Ref<PAVORuntimeInstance> PAVOFile::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOFile::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}
