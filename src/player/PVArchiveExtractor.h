// Unpacks a received project archive (a zip file) into a folder, treating
// every byte of it as hostile: an entry lands only strictly inside the
// destination, by a plain relative path (no "..", no absolute path, no drive
// or backslash forms), and only as a folder or a regular file: links, devices
// and other special entries refuse the whole archive. The sizes the
// directory declares are summed first, and an archive that declares more
// than the limit is refused before anything is written; then the bytes are
// counted as they come out, and an entry that gives more than it declared is
// refused at once, so no archive writes more than the limit.
//
// On failure the destination may hold part of the archive; callers unpack
// into a scratch folder of their own and delete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pavo::player {

struct ArchiveLimits {
    uint64_t maxEntries = 20000;
    uint64_t maxTotalBytes = uint64_t(1) << 30; // unpacked bytes of all entries
};

// True when every entry was written below `destination` (made when missing).
// Otherwise false with the reason in `error`.
bool extractArchive(const std::string &archivePath, const std::string &destination,
                    const ArchiveLimits &limits, std::string *error);
// The same for an archive that is already in memory (it is read in place).
bool extractArchive(const uint8_t *bytes, size_t size, const std::string &destination,
                    const ArchiveLimits &limits, std::string *error);

// Whether `name` may be used as one folder name in the projects folder: a
// single component of letters, digits, '-', '_' and '.', not starting with a
// dot, at most 128 characters.
bool isSafeFolderName(const std::string &name);

} // namespace pavo::player
