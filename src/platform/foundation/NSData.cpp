/*
 * Holds a byte vector and moves it between memory, Base64 text and files. The factories fill a new
 * object's vector, and the readers either hand out views of it or copy checked ranges. Base64 work
 * goes through two free functions that know nothing of NSData, and file failures go through
 * fileError, which turns an errno value into a Cocoa error. Because a later system call can
 * overwrite errno, the file methods save it before they clean up.
 */
#include "platform/foundation/NSData.h"

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PAVO_OBJC_REGISTER(NSData)

namespace pavo::foundation {

namespace {
// The index of a character is its 6-bit value. base64Digit is the inverse of this table, so the
// two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, including '=', which the decoder handles before it
// calls this.
int base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for digits that have no
// input byte behind them. The single byte 77 gives n = 77 << 16, digits 19 and 16, and so "TQ==".
std::string base64Encode(std::string_view bytes, NSUInteger options) {
    std::string plain;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    plain.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed, and a negative value would
        // spread ones over the upper bits.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        plain += kAlphabet[(n >> 18) & 63];
        plain += kAlphabet[(n >> 12) & 63];
        plain += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        plain += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    // The 64 character length wins when both flags are set. With neither, the line ending flags
    // have no effect.
    size_t line = (options & NSDataBase64Encoding64CharacterLineLength)   ? 64
                  : (options & NSDataBase64Encoding76CharacterLineLength) ? 76
                                                                          : 0;
    if (!line) return plain;
    std::string ending;
    if (options & NSDataBase64EncodingEndLineWithCarriageReturn) ending += '\r';
    if (options & NSDataBase64EncodingEndLineWithLineFeed) ending += '\n';
    if (ending.empty()) ending = "\r\n";
    std::string out;
    for (size_t i = 0; i < plain.size(); i += line) {
        // Endings go between lines only, so the text never finishes with one: 100 characters
        // become 64, an ending and 36.
        if (i) out += ending;
        out.append(plain, i, line);
    }
    return out;
}

// Collects 6 bits per digit and emits a byte as soon as 8 are there. "TQ" gives acc = 19 * 64 + 16
// = 1232 with 12 bits; 1232 >> 4 is the byte 77, and 4 bits remain. On failure the output may
// already hold the bytes decoded so far, so callers must go by the result.
bool base64Decode(std::string_view text, bool ignoreUnknown, std::vector<uint8_t> &out) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0, padding = 0;
    size_t digits = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int d = base64Digit(c);
        if (d < 0) {
            // Line breaks are accepted even in strict mode, so text wrapped by base64Encode can be
            // read back without the ignore flag.
            if (ignoreUnknown || c == '\r' || c == '\n') continue;
            return false;
        }
        if (padding) return false; // digits after padding
        acc = (acc << 6) | uint32_t(d);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            // Keeps just the bits not yet emitted, so the accumulator stays small however long the
            // text is.
            acc &= (1u << bits) - 1;
        }
    }
    // One digit left over carries 6 bits, too few for a byte. Two or three are accepted even
    // without padding, so "TQ" decodes like "TQ==".
    if (digits % 4 == 1) return false;
    // Padding may be absent, but if present it must complete the group: "TQ=" has 2 + 1 characters
    // and fails.
    if (padding && (digits + padding) % 4 != 0) return false;
    // Needed besides the group test, which "====" would pass with 0 + 4.
    if (padding > 2) return false;
    return true;
}

// Starts from the general read or write code and replaces it where errno says something more
// exact. The original errno stays available as the underlying POSIX error.
Ref<NSError> fileError(int err, bool writing, const std::string &path) {
    NSInteger code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError;
    if (err == ENOENT) code = writing ? NSFileWriteUnknownError : NSFileNoSuchFileError;
    if (err == EACCES || err == EPERM)
        code = writing ? NSFileWriteNoPermissionError : NSFileReadNoPermissionError;
    if (err == EEXIST) code = NSFileWriteFileExistsError;
    std::string text = writing
                           ? "The file \xE2\x80\x9C" + path + "\xE2\x80\x9D couldn\xE2\x80\x99t be saved: "
                           : "The file \xE2\x80\x9C" + path + "\xE2\x80\x9D couldn\xE2\x80\x99t be opened: ";
    text += std::strerror(err);
    text += ".";
    Ref<NSString> description = NSString::fromUTF8(text);
    Ref<NSString> where = NSString::fromUTF8(path);
    // The fallback texts keep null out of the dictionary when no string could be made from the
    // path.
    auto info = NSDictionary::dictionaryWithPairs(
        {{NSLocalizedDescriptionKey, description ? description.get() : "(unreadable path)"_ns.get()},
         {NSFilePathErrorKey, where ? where.get() : "(unreadable path)"_ns.get()},
         {NSUnderlyingErrorKey,
          NSError::errorWithDomain_code_userInfo(NSPOSIXErrorDomain, err, nullptr).get()}});
    return NSError::errorWithDomain_code_userInfo(NSCocoaErrorDomain, code, info);
}

} // namespace pavo::foundation

using pavo::foundation::setError;

void NSData::registerClass(pavo::objc::ClassBuilder<NSData> &b) {
    b.readonlyProperty("length", &NSData::length)
        .method("subdataWithRange:", &NSData::subdataWithRange)
        .method("isEqualToData:", &NSData::isEqualToData)
        .method("base64EncodedStringWithOptions:", &NSData::base64EncodedStringWithOptions)
        .method("writeToFile:atomically:", &NSData::writeToFile_atomically)
        .method("initWithBase64EncodedString:options:", &NSData::initWithBase64EncodedString_options)
        .classMethod("data", &NSData::data)
        .classMethod("dataWithData:", &NSData::dataWithData)
        .classMethod("dataWithContentsOfFile:", &NSData::dataWithContentsOfFile);
}

Ref<NSData> NSData::data() {
    return alloc();
}

// A null pointer or a zero length gives empty data; otherwise the bytes are copied and the caller
// keeps its buffer.
Ref<NSData> NSData::dataWithBytes_length(const void *bytes, NSUInteger length) {
    Ref<NSData> d = alloc();
    if (bytes && length)
        d->bytes_.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
    return d;
}

Ref<NSData> NSData::dataWithData(NSData *other) {
    Ref<NSData> d = alloc();
    if (other) d->bytes_ = other->bytes_;
    return d;
}

Ref<NSData> NSData::fromBytes(std::string_view bytes) {
    return dataWithBytes_length(bytes.data(), bytes.size());
}

// Takes the vector by value and moves it in, so a caller that passes an rvalue avoids copying the
// bytes.
Ref<NSData> NSData::fromVector(std::vector<uint8_t> bytes) {
    Ref<NSData> d = alloc();
    d->bytes_ = std::move(bytes);
    return d;
}

Ref<NSData> NSData::dataWithContentsOfFile(NSString *path) {
    return dataWithContentsOfFile_error(path, nullptr);
}

// Reads until end of file instead of relying on the reported size, so files whose size is reported
// as 0 or changes during the read also work. Every exit after a successful open closes the
// descriptor.
Ref<NSData> NSData::dataWithContentsOfFile_error(NSString *path, Ref<NSError> *error) {
    if (!path) {
        setError(error, pavo::foundation::fileError(ENOENT, false, ""));
        return nullptr;
    }
    int fd = ::open(path->UTF8String(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, pavo::foundation::fileError(errno, false, path->utf8()));
        return nullptr;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it has to be turned away here with EISDIR. The
    // zeroed st makes S_ISDIR false when fstat itself fails, and errno is used then.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        setError(error, pavo::foundation::fileError(err, false, path->utf8()));
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    // Room for the whole file at once: growing by doubling copies it and holds two buffers at a time.
    if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(size_t(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data was read is not a failure; the read is simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may set errno itself.
            int err = errno;
            ::close(fd);
            setError(error, pavo::foundation::fileError(err, false, path->utf8()));
            return nullptr;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return fromVector(std::move(bytes));
}

Ref<NSData> NSData::dataWithBase64EncodedString(NSString *text, NSUInteger options) {
    return alloc()->initWithBase64EncodedString_options(text, options);
}

// Decodes straight into this object's bytes, replacing what they held. After a nil result the
// object should be dropped, since it may hold part of the output.
Ref<NSData> NSData::initWithBase64EncodedString_options(NSString *text, NSUInteger options) {
    if (!text) return nullptr;
    if (!pavo::foundation::base64Decode(text->utf8(), options & NSDataBase64DecodingIgnoreUnknownCharacters,
                                        bytes_))
        return nullptr;
    return Ref<NSData>(this);
}

// Compares the length with what is left after the location, because location + length could wrap
// around. With 10 bytes {8, 2} passes, {8, 3} raises as 3 > 2, and {10, 0} is a valid empty range.
void NSData::checkRange(NSRange range, const char *method) const {
    if (range.location > bytes_.size() || range.length > bytes_.size() - range.location)
        NSException::raise(NSRangeException,
                           pavo::objc::format("*** -[%s]: range {%lu, %lu} exceeds data length %zu", method,
                                              range.location, range.length, bytes_.size()));
}

Ref<NSData> NSData::subdataWithRange(NSRange range) const {
    checkRange(range, "NSData subdataWithRange:");
    return dataWithBytes_length(bytes_.data() + range.location, range.length);
}

// The buffer must have room for range.length bytes. An empty range skips memcpy, so a null buffer
// is fine in that case.
void NSData::getBytes_range(void *buffer, NSRange range) const {
    checkRange(range, "NSData getBytes:range:");
    if (range.length) std::memcpy(buffer, bytes_.data() + range.location, range.length);
}

BOOL NSData::isEqualToData(const NSData *other) const {
    return other && other->bytes_ == bytes_;
}

Ref<NSString> NSData::base64EncodedStringWithOptions(NSUInteger options) const {
    return NSString::fromUTF8(pavo::foundation::base64Encode(view(), options));
}

// Reports only success or failure; callers that need the reason use writeToFile_options_error.
BOOL NSData::writeToFile_atomically(NSString *path, BOOL atomically) const {
    return writeToFile_options_error(path, atomically ? NSUInteger(NSDataWritingAtomic) : 0, nullptr);
}

namespace {
// A write may take fewer bytes than asked, so this advances and repeats until nothing is left. On
// false, errno still describes the failed write.
bool writeAll(int fd, const uint8_t *p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
} // namespace

// Writes to a temporary file or to the target itself, then goes through sync, close and rename,
// each tried only while it still matters. The first failure decides the error that is reported.
BOOL NSData::writeToFile_options_error(NSString *path, NSUInteger options, Ref<NSError> *error) const {
    if (!path || path->length() == 0) {
        setError(error, pavo::foundation::fileError(ENOENT, true, ""));
        return NO;
    }
    const std::string target = path->utf8();
    const bool atomic = options & NSDataWritingAtomic;
    const bool exclusive = options & NSDataWritingWithoutOverwriting;
    if (exclusive && ::access(target.c_str(), F_OK) == 0) {
        setError(error, pavo::foundation::fileError(EEXIST, true, target));
        return NO;
    }
    std::string written = target;
    int fd;
    if (atomic) {
        // The temporary file sits beside the target because rename cannot cross file systems.
        // mkstemp replaces the X characters in this string, so afterwards it holds the real name.
        written = target + ".XXXXXX";
        fd = ::mkstemp(written.data());
        // mkstemp creates files that only the owner can access, so the mode is set to the one the
        // direct write asks for.
        if (fd >= 0) ::fchmod(fd, 0644);
    } else {
        fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0644);
    }
    if (fd < 0) {
        setError(error, pavo::foundation::fileError(errno, true, target));
        return NO;
    }
    bool ok = writeAll(fd, bytes_.data(), bytes_.size());
    int err = errno;
    // Flushes the data before the rename, so that the new name does not come to stand for contents
    // that have not reached the disk.
    if (ok && atomic && ::fsync(fd) != 0) ok = false, err = errno;
    // Always closes, but a close error counts only if nothing failed earlier, which keeps the
    // first cause in err.
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && atomic && ::rename(written.c_str(), target.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        // Removes just the temporary file; a target that was written in place is left as it is.
        if (atomic) ::unlink(written.c_str());
        setError(error, pavo::foundation::fileError(err, true, target));
        return NO;
    }
    return YES;
}

Ref<NSString> NSData::description() const {
    static const char digits[] = "0123456789abcdef";
    std::string text = "<";
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // The space goes before every fourth byte except the first, so there is none at the end,
        // and empty data prints as "<>".
        if (i && i % 4 == 0) text += ' ';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 15];
    }
    text += '>';
    return NSString::fromUTF8(text);
}

// The cast gives null for an object of another class, and isEqualToData answers NO to that.
BOOL NSData::isEqual(const NSObject *other) const {
    return isEqualToData(dynamic_cast<const NSData *>(other));
}

// Equal data has equal hashes, as isEqual requires. Mixing in the size separates blobs that differ
// only in length; those that agree in length and in the first 80 bytes collide and are told apart
// by isEqual.
NSUInteger NSData::hash() const {
    // FNV-1a over at most the first 80 bytes, so hashing large blobs stays cheap.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes_.size() && i < 80; ++i)
        h = (h ^ bytes_[i]) * 1099511628211ull;
    return NSUInteger(h ^ bytes_.size());
}

// Only an object whose class is exactly NSData returns itself. A subclass instance may be mutable,
// so its bytes are copied into a plain NSData.
Ref<NSObject> NSData::copy() const {
    if (getClass() == NSData::class_()) return Ref<NSObject>(const_cast<NSData *>(this));
    return dataWithData(const_cast<NSData *>(this));
}

Ref<NSObject> NSData::mutableCopy() const {
    return NSMutableData::dataWithData(const_cast<NSData *>(this));
}
