/*
 * Formats in two passes, one to measure and one to write, so the string is sized to fit; an empty
 * or failed result gives an empty string.
 */
#include "platform/objc/format.h"

#include <cstdarg>
#include <cstdio>

namespace pavo::objc {
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}
} // namespace pavo::objc
