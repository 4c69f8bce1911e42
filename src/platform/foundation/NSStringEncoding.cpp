// NSString byte encodings over ICU converters. Decoding is strict: bytes that
// are not valid in the encoding give nil. Encoding is strict unless lossy,
// which writes '?' for what the encoding cannot hold. UTF-16 and UTF-32 in
// the unmarked forms write a byte-order mark and little-endian units (this
// host's order) and read a mark when there is one, big-endian otherwise.
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace {
// Maps an encoding to the name ICU knows its converter by, or null for one that cannot be
// converted here. UTF-8 and the two unmarked forms have no entry because callers deal with them
// first: UTF-8 skips ICU, and an unmarked form is rewritten to a fixed byte order before the
// lookup.
const char *converterName(NSStringEncoding e) {
    switch (e) {
    case NSASCIIStringEncoding: return "US-ASCII";
    case 3: return "EUC-JP";
    case NSISOLatin1StringEncoding: return "ISO-8859-1";
    case 8: return "Shift_JIS";
    case 9: return "ISO-8859-2";
    case 11: return "windows-1251";
    case NSWindowsCP1252StringEncoding: return "windows-1252";
    case 13: return "windows-1253";
    case 14: return "windows-1254";
    case 15: return "windows-1250";
    case 21: return "ISO-2022-JP";
    case NSMacOSRomanStringEncoding: return "macintosh";
    case NSUTF16BigEndianStringEncoding: return "UTF-16BE";
    case NSUTF16LittleEndianStringEncoding: return "UTF-16LE";
    case NSUTF32BigEndianStringEncoding: return "UTF-32BE";
    case NSUTF32LittleEndianStringEncoding: return "UTF-32LE";
    default: return nullptr;
    }
}

// Lets unique_ptr close the converter on every return path. unique_ptr calls a deleter only for a
// non-null pointer, so a failed open never reaches ucnv_close.
struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Returns an empty Converter when ICU cannot open the name, so callers test the pointer and need
// no status. U_FAILURE ignores ICU warnings, which still come with a usable converter.
Converter open(const char *name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_FAILURE(status)) return nullptr;
    return c;
}

// Yields UTF-16 units, or nullopt for an unknown encoding or bad bytes. An unmarked encoding
// settles its byte order and calls itself once with the fixed-order form, so the recursion goes
// one level deep.
std::optional<std::u16string> decode(std::string_view bytes, NSStringEncoding encoding) {
    if (encoding == NSUnicodeStringEncoding || encoding == NSUTF32StringEncoding) {
        bool wide = encoding == NSUTF32StringEncoding;
        // The UTF-32 marks contain zero bytes, so their lengths are given; built from the literal
        // alone, this view would stop at the first zero and be empty.
        std::string_view be =
            wide ? std::string_view("\x00\x00\xFE\xFF", 4) : std::string_view("\xFE\xFF", 2);
        std::string_view le =
            wide ? std::string_view("\xFF\xFE\x00\x00", 4) : std::string_view("\xFF\xFE", 2);
        // The mark is stripped and picks the order: FF FE 41 00 leaves 41 00, read little-endian
        // as "A". Without a mark, 00 41 falls through to the big-endian call and gives "A" too.
        if (bytes.starts_with(le))
            return decode(bytes.substr(le.size()),
                          wide ? NSUTF32LittleEndianStringEncoding : NSUTF16LittleEndianStringEncoding);
        if (bytes.starts_with(be)) bytes.remove_prefix(be.size());
        return decode(bytes, wide ? NSUTF32BigEndianStringEncoding : NSUTF16BigEndianStringEncoding);
    }
    const char *name = converterName(encoding);
    if (!name) return std::nullopt;
    Converter c = open(name);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default callback puts a replacement character in place of bad bytes, so the stop
    // callback is what makes decoding strict. ICU calls do nothing once status holds a failure, so
    // the single check after the conversion covers this call too.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // Two units per input byte is more than these encodings produce, and the extra two keep the
    // buffer non-empty for empty input.
    std::u16string out(bytes.size() * 2 + 2, u'\0');
    int32_t n =
        ucnv_toUChars(c.get(), out.data(), int32_t(out.size()), bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // ICU returns the count of units written without a terminator, so this drops the unused end of
    // the buffer.
    out.resize(size_t(n));
    // Units decoded from UTF-16 may hold lone surrogates, which no string can.
    for (size_t i = 0; i < out.size(); ++i) {
        // The extra step jumps over the trail half of a good pair, which the next pass would
        // otherwise take for a lone surrogate. D83D DE00 passes, while DE00 on its own gives
        // nullopt.
        if (U16_IS_LEAD(out[i]) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1]))
            ++i;
        else if (U16_IS_SURROGATE(out[i]))
            return std::nullopt;
    }
    return out;
}
} // namespace

Ref<NSString> NSString::stringWithBytes_encoding(std::string_view bytes, NSStringEncoding encoding) {
    if (encoding == NSUTF8StringEncoding) return fromUTF8(bytes);
    std::optional<std::u16string> units = decode(bytes, encoding);
    return units ? fromUTF16(*units) : nullptr;
}

Ref<NSString> NSString::initWithBytes_length_encoding(const void *bytes, NSUInteger length,
                                                      NSStringEncoding encoding) {
    // A null pointer is accepted only with length 0, where it stands for empty input.
    if (!bytes && length) return nullptr;
    Ref<NSString> s = stringWithBytes_encoding(
        std::string_view(static_cast<const char *>(bytes), bytes ? length : 0), encoding);
    if (!s) return nullptr;
    // The decoding is done in a temporary string whose UTF-8 text is then taken over. On failure
    // the method has already returned, so this object's text is unchanged.
    utf8_ = s->utf8_;
    return Ref<NSString>(this);
}

Ref<NSString> NSString::initWithData_encoding(NSData *data, NSStringEncoding encoding) {
    // Nil data is read as empty input, not as an error, so the result is nil only when the
    // encoding itself cannot be used.
    if (!data) return initWithBytes_length_encoding("", 0, encoding);
    return initWithBytes_length_encoding(data->bytes(), data->length(), encoding);
}

// The one place where text becomes bytes; the data, length and can-convert methods below all go
// through it. UTF-8 is the stored form and is returned as it is, whatever lossy says.
std::optional<std::string> NSString::bytesUsingEncoding(NSStringEncoding encoding, bool lossy) const {
    if (encoding == NSUTF8StringEncoding) return utf8_;
    std::string prefix;
    // The fixed-order converters write no mark, so it is kept aside and put in front at the end.
    // "A" becomes FF FE 41 00, and an empty string still gives the two mark bytes.
    if (encoding == NSUnicodeStringEncoding) {
        prefix = "\xFF\xFE";
        encoding = NSUTF16LittleEndianStringEncoding;
    } else if (encoding == NSUTF32StringEncoding) {
        // The explicit length keeps the two zero bytes of the mark, which a plain literal would
        // lose.
        prefix = std::string("\xFF\xFE\x00\x00", 4);
        encoding = NSUTF32LittleEndianStringEncoding;
    }
    const char *name = converterName(encoding);
    if (!name) return std::nullopt;
    Converter c = open(name);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (lossy) {
        ucnv_setSubstChars(c.get(), "?", 1, &status);
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    } else {
        // Substitution is ICU's default in this direction as well, so strict encoding has to ask
        // for the stop callback.
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    std::u16string u = utf16();
    // UTF-32 needs the most room of the Unicode forms, four bytes for a unit; a surrogate pair is
    // two units but still one four-byte code.
    std::string out(u.size() * 4 + 16, '\0');
    int32_t n =
        ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()), u.data(), int32_t(u.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(size_t(n));
    return prefix + out;
}

Ref<NSData> NSString::dataUsingEncoding(NSStringEncoding encoding) const {
    return dataUsingEncoding_allowLossyConversion(encoding, NO);
}

Ref<NSData> NSString::dataUsingEncoding_allowLossyConversion(NSStringEncoding encoding, BOOL lossy) const {
    std::optional<std::string> bytes = bytesUsingEncoding(encoding, lossy);
    return bytes ? NSData::fromBytes(*bytes) : nullptr;
}

// Runs the whole strict conversion and drops the bytes, so it costs as much as converting. Callers
// that need the bytes anyway can test the data result for nil.
BOOL NSString::canBeConvertedToEncoding(NSStringEncoding encoding) const {
    return bytesUsingEncoding(encoding).has_value();
}

// 0 when the text cannot be converted, as the platform answers.
NSUInteger NSString::lengthOfBytesUsingEncoding(NSStringEncoding encoding) const {
    // The stored size answers for UTF-8 without copying the text. The other encodings are
    // converted in full and count any mark, so "A" in NSUnicodeStringEncoding is 4 bytes.
    if (encoding == NSUTF8StringEncoding) return utf8_.size();
    std::optional<std::string> bytes = bytesUsingEncoding(encoding);
    return bytes ? bytes->size() : 0;
}

// An upper bound from the unit count alone, with no conversion. In UTF-8 a unit takes at most
// three bytes, and a surrogate pair takes four for its two units, within the six allowed. The
// added 2 and 4 leave room for a byte-order mark, though the fixed-order forms write none.
NSUInteger NSString::maximumLengthOfBytesUsingEncoding(NSStringEncoding encoding) const {
    NSUInteger units = length();
    switch (encoding) {
    case NSUTF8StringEncoding: return units * 3;
    case NSUnicodeStringEncoding:
    case NSUTF16BigEndianStringEncoding:
    case NSUTF16LittleEndianStringEncoding: return units * 2 + 2;
    case NSUTF32StringEncoding:
    case NSUTF32BigEndianStringEncoding:
    case NSUTF32LittleEndianStringEncoding: return units * 4 + 4;
    default: return units * 4;
    }
}
