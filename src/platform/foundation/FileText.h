#pragma once
// Whole-file reads and writes for the small stores kept in the data folder
// (address book, calendars, keychain): a read follows no link and stops at a
// size cap; a write goes to a temporary file beside the target that is synced
// and renamed over it, so a failed write never leaves half a file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavo::foundation {

// The file's bytes, or nothing with `why` saying so (a link or no plain
// file, larger than maxBytes, unreadable).
std::optional<std::string> readFileText(const std::filesystem::path &path, size_t maxBytes,
                                        std::string *why = nullptr);

// Replaces the file with `bytes`, made with `mode` (before the umask); on
// failure the old file stays and `error` names the file and the cause.
bool writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, std::string &error,
                         unsigned mode = 0644);

} // namespace pavo::foundation
