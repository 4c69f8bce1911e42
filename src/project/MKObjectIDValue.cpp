/*
 * Turns a loosely typed value into an unsigned 32-bit object ID: numbers convert directly, texts
 * are parsed strictly, and the rest gives the caller's fallback.
 */
#include "project/MKObjectIDValue.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pavo::project {

uint32_t objectIDOf(NSObject *value, uint32_t fallback) {
    if (auto *number = dynamic_cast<NSNumber *>(value)) return number->unsignedIntValue();
    auto *text = dynamic_cast<NSString *>(value);
    if (!text) return fallback;
    const std::string s = text->utf8();
    const char *begin = s.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (!*begin) return fallback;
    char *end = nullptr;
    // strtoll reports overflow only through errno, so a stale ERANGE must be cleared first or a
    // good text would be refused.
    errno = 0;
    long long n = std::strtoll(begin, &end, 10);
    if (errno == ERANGE || end == begin) return fallback;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end || n < INT32_MIN || n > int64_t(UINT32_MAX)) return fallback;
    return uint32_t(n);
}

} // namespace pavo::project
