// Immutable bytes. Base64 follows RFC 4648 (the "=" padded alphabet); files
// are read whole and written either in place or through a temporary file that
// is renamed over the target, so a failed atomic write leaves the old file.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NSError;

enum NSDataBase64EncodingOptions : NSUInteger {
    NSDataBase64Encoding64CharacterLineLength = 1 << 0,
    NSDataBase64Encoding76CharacterLineLength = 1 << 1,
    NSDataBase64EncodingEndLineWithCarriageReturn = 1 << 4,
    NSDataBase64EncodingEndLineWithLineFeed = 1 << 5,
};
enum NSDataBase64DecodingOptions : NSUInteger {
    NSDataBase64DecodingIgnoreUnknownCharacters = 1 << 0,
};
enum NSDataWritingOptions : NSUInteger {
    NSDataWritingAtomic = 1 << 0,
    NSDataWritingWithoutOverwriting = 1 << 1,
};

class NSData : public NSObject {
    PAVO_OBJC_CLASS(NSData, NSObject)
  public:
    NSData() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSData> &b);

    static Ref<NSData> data();
    static Ref<NSData> dataWithBytes_length(const void *bytes, NSUInteger length);
    static Ref<NSData> dataWithData(NSData *other);
    // C++ convenience: the bytes of a view or a vector.
    static Ref<NSData> fromBytes(std::string_view bytes);
    static Ref<NSData> fromVector(std::vector<uint8_t> bytes);
    // nil when the file cannot be read; the error says why.
    static Ref<NSData> dataWithContentsOfFile(NSString *path);
    static Ref<NSData> dataWithContentsOfFile_error(NSString *path, Ref<NSError> *error);
    // nil for text that is not Base64 (unless unknown characters are ignored).
    static Ref<NSData> dataWithBase64EncodedString(NSString *text, NSUInteger options = 0);
    Ref<NSData> initWithBase64EncodedString_options(NSString *text, NSUInteger options);

    NSUInteger length() const { return bytes_.size(); }
    const uint8_t *bytes() const { return bytes_.data(); }
    const std::vector<uint8_t> &storage() const { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char *>(bytes_.data()), bytes_.size()}; }
    // Raises NSRangeException for a range outside the data.
    Ref<NSData> subdataWithRange(NSRange range) const;
    void getBytes_range(void *buffer, NSRange range) const;
    BOOL isEqualToData(const NSData *other) const;
    Ref<NSString> base64EncodedStringWithOptions(NSUInteger options) const;

    BOOL writeToFile_atomically(NSString *path, BOOL atomically) const;
    BOOL writeToFile_options_error(NSString *path, NSUInteger options, Ref<NSError> *error) const;

    // "<0a0b0c0d 0e>": hexadecimal in groups of four bytes.
    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    void checkRange(NSRange range, const char *method) const;
    std::vector<uint8_t> bytes_;
};

namespace pavo::foundation {
std::string base64Encode(std::string_view bytes, NSUInteger options = 0);
// false for malformed text; `ignoreUnknown` skips characters outside the alphabet.
bool base64Decode(std::string_view text, bool ignoreUnknown, std::vector<uint8_t> &out);
// An error of the Cocoa domain for a failed file operation, from errno.
Ref<NSError> fileError(int err, bool writing, const std::string &path);
} // namespace pavo::foundation
