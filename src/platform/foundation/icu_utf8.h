// Text between our UTF-8 strings and ICU's UTF-16 ones, and the moment
// conversions, for the classes built on ICU.
#pragma once

#include "platform/foundation/NSString.h"

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <string>
#include <string_view>

namespace pavo::foundation {
inline icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}
inline std::string toUTF8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}
// ICU never produces invalid UTF-8 from a valid UnicodeString, so this is not nil.
inline Ref<NSString> toNSString(const icu::UnicodeString &text) {
    Ref<NSString> s = NSString::fromUTF8(toUTF8(text));
    return s ? s : NSString::string();
}
// ICU's milliseconds since 1970 from seconds since the reference date, and back.
inline UDate toUDate(double sinceReference) {
    return (sinceReference + 978307200.0) * 1000.0;
}
inline double fromUDate(UDate date) {
    return date / 1000.0 - 978307200.0;
}
} // namespace pavo::foundation
