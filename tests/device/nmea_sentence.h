// NMEA sentences with their checksums worked out, so trace cases stay readable.
#pragma once

#include <cstdio>
#include <string>

namespace pavo_test {

// "$BODY*XX\n", XX the exclusive-or of the body's bytes.
inline std::string nmea(const std::string &body) {
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail + "\n";
}

} // namespace pavo_test
