// `pavo-player install-url-handler`: makes the player the desktop's handler
// of the URL schemes the installed apps come back on (their REST clients'
// sign-in callback and redirect URLs) and of schemes named on the command
// line. It writes a desktop entry, APPLICATIONS/pavo-player-url-handler.desktop
// under $XDG_DATA_HOME (else ~/.local/share) whose command is
// `pavo-player open-url URL`, and makes it the default of each scheme with
// `xdg-mime default`.
#pragma once

#include <string>
#include <vector>

namespace pavo::player {

inline constexpr char kUrlHandlerDesktopFile[] = "pavo-player-url-handler.desktop";

// The scheme in lower case when `scheme` is one (RFC 3986: a letter, then
// letters, digits, '+', '-', '.') that an app may claim; empty for the web's
// and the system's own (http, https, file, mailto, ...), which the player
// never takes over.
std::string claimableScheme(const std::string &scheme);

// The claimable schemes of the sign-in URLs of every installed app in the
// data folder, sorted, each once.
std::vector<std::string> declaredURLSchemes(const std::string &dataDir);

// The desktop entry's text for these schemes, `program` run with `open-url`
// (and `--data-dir` when `dataDir` is not empty).
std::string desktopEntry(const std::string &program, const std::string &dataDir,
                         const std::vector<std::string> &schemes);

// Writes the entry and registers it; answers the exit status (0, or 1 with
// the reason in *error), with what was done in *report. The entry names
// `entryDataDir` when it is not empty (a data folder given on the command line).
int installURLHandler(const std::string &dataDir, const std::vector<std::string> &extraSchemes,
                      const std::string &entryDataDir, std::string *report, std::string *error);

} // namespace pavo::player
