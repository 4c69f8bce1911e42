// A font file fontconfig does not know: a copy of an installed DejaVu face
// whose family and PostScript names are replaced in its 'name' table by names
// of the same length, so no offset in the file moves. Written into a fresh
// directory of its own, since each test runs in a process of its own and
// registers its fonts itself.
#pragma once

#include "support/scratch_dir.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pavo::test {

inline uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Replaces every occurrence of `from` by `to` (same length) in [begin, end),
// both as ASCII (Macintosh name records) and as UTF-16BE (Windows records).
inline int replaceNames(std::vector<uint8_t> &b, size_t begin, size_t end, const std::string &from,
                        const std::string &to) {
    int count = 0;
    auto replace = [&](const std::vector<uint8_t> &f, const std::vector<uint8_t> &t) {
        for (size_t i = begin; i + f.size() <= end; ++i)
            if (std::equal(f.begin(), f.end(), b.begin() + long(i))) {
                std::copy(t.begin(), t.end(), b.begin() + long(i));
                ++count;
            }
    };
    std::vector<uint8_t> f8(from.begin(), from.end()), t8(to.begin(), to.end()), f16, t16;
    for (char c : from)
        f16.insert(f16.end(), {0, uint8_t(c)});
    for (char c : to)
        t16.insert(t16.end(), {0, uint8_t(c)});
    replace(f8, t8);
    replace(f16, t16);
    return count;
}

// The path of the renamed copy; empty when the source cannot be read or its
// names were not found.
inline std::string renamedFontFile(const std::string &source, const std::string &family,
                                   const std::string &newFamily, const std::string &postscript,
                                   const std::string &newPostscript) {
    if (family.size() != newFamily.size() || postscript.size() != newPostscript.size()) return {};
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12) return {};
    size_t tables = size_t(b[4]) << 8 | b[5];
    size_t nameAt = 0, nameLength = 0;
    for (size_t i = 0; i < tables && 12 + i * 16 + 16 <= b.size(); ++i) {
        size_t entry = 12 + i * 16;
        if (std::string(b.begin() + long(entry), b.begin() + long(entry) + 4) == "name") {
            nameAt = be32(b, entry + 8);
            nameLength = be32(b, entry + 12);
        }
    }
    if (!nameAt || nameAt + nameLength > b.size()) return {};
    int n = replaceNames(b, nameAt, nameAt + nameLength, family, newFamily);
    n += replaceNames(b, nameAt, nameAt + nameLength, postscript, newPostscript);
    if (n == 0) return {};
    std::string path =
        (pavo_test::scratchDir("uikit", "font-" + newPostscript) / (newPostscript + ".ttf")).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return out ? path : std::string();
}

} // namespace pavo::test
