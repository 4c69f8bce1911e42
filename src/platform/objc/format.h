// printf-style formatting into std::string, for the runtime's own messages.
#pragma once

#include <string>

namespace pavo::objc {
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace pavo::objc
