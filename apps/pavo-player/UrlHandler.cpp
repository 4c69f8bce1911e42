/*
 * Collects URL schemes, writes a desktop entry that claims them and has xdg-mime make that entry
 * their default handler. installURLHandler() drives the rest: names from the command line and
 * callback URLs found in the apps' projects both pass through claimableScheme(), then meet in one
 * sorted set without duplicates. That set feeds the entry's MimeType line, the xdg-mime arguments
 * and the report alike. Problems found before the entry is in place return early; once it is
 * written, a failed registration still leaves it on disk.
 */
#include "UrlHandler.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "player/PVSpringboardApp.h"
#include "player/PVSpringboardManager.h"
#include "project/MKProject.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

extern char **environ;

namespace pavo::player {

namespace url_handler_file {

namespace fs = std::filesystem;

// Schemes of the web and of the system, which stay with their own handlers.
const std::set<std::string> &reservedSchemes() {
    static const std::set<std::string> reserved = {"about", "blob",  "data",       "file",   "ftp",  "ftps",
                                                   "http",  "https", "javascript", "mailto", "sftp", "sms",
                                                   "ssh",   "tel",   "ws",         "wss"};
    return reserved;
}

// One argument of a desktop entry's Exec key, quoted and escaped as the
// desktop entry format wants it (and then escaped once more as a string value).
std::string execArgument(const std::string &arg) {
    // Two escapings follow in order: first the one for quoted arguments, then the doubling of
    // every backslash for the string value. So a$b becomes "a\$b" and ends as "a\\$b". A percent
    // sign is doubled because Exec reads a single one as the start of a field code such as %u. An
    // empty argument is quoted too, or it would vanish from the command.
    const bool quote = arg.empty() || arg.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string inner;
    for (char c : arg) {
        if (c == '%')
            inner += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            inner += std::string("\\") + c;
        else
            inner += c;
    }
    if (quote) inner = "\"" + inner + "\"";
    std::string out;
    for (char c : inner)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

std::string thisProgram() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. When the
    // link can't be read, the bare name is left for the desktop to look up on its PATH.
    return n > 0 ? std::string(path, size_t(n)) : std::string("pavo-player");
}

std::string applicationsFolder() {
    // A variable that is set but empty counts as unset, so the entry never lands in /applications
    // at the root.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/applications";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/applications";
    return {};
}

void addSchemeOf(NSObject *value, std::set<std::string> &into) {
    auto *text = dynamic_cast<NSString *>(value);
    if (!text) return;
    const std::string url = text->utf8();
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return;
    if (std::string s = claimableScheme(url.substr(0, colon)); !s.empty()) into.insert(s);
}

} // namespace url_handler_file
using namespace url_handler_file;

std::string claimableScheme(const std::string &scheme) {
    // The cast matters: isalpha and its relatives are undefined for negative char values, which
    // bytes above 127 can be.
    if (scheme.empty() || scheme.size() > 64 || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return {};
    std::string lower;
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        lower += char(std::tolower(u));
    }
    // The lookup uses the lower-case form, so HTTPS is refused just as https is. Refused and
    // malformed names give the same empty answer.
    return reservedSchemes().count(lower) ? std::string() : lower;
}

std::vector<std::string> declaredURLSchemes(const std::string &dataDir) {
    NSFileManager::setDataFolderPath(dataDir);
    PVSpringboardManager *store = PVSpringboardManager::springboard();
    // Store errors are swallowed, since an app whose project can't be had is simply skipped below.
    // The empty handler stays installed after this function returns.
    store->setErrorHandler([](const std::string &) {});
    std::set<std::string> schemes;
    NSMutableArray *apps = store->projectsListed();
    for (NSUInteger i = 0; apps && i < apps->count(); i++) {
        auto *app = dynamic_cast<PVSpringboardApp *>(apps->objectAtIndex(i));
        MKProject *project = app ? app->project() : nullptr;
        if (!project) continue;
        Ref<NSMutableArray> objects = project->allObjects();
        for (NSUInteger j = 0; objects && j < objects->count(); j++) {
            // Each row is expected to be an array with the object's number first; rows of another
            // shape are passed over.
            auto *row = dynamic_cast<NSArray *>(objects->objectAtIndex(j));
            auto *id = row && row->count() ? dynamic_cast<NSNumber *>(row->objectAtIndex(0)) : nullptr;
            if (!id) continue;
            Ref<NSObject> cls = project->property_of("CLASS"_ns, id->unsignedIntValue());
            auto *name = dynamic_cast<NSString *>(cls.get());
            if (!name || name->utf8() != "PAVOHTTPClient") continue;
            for (const char *settings : {"OAuth1Auth", "OAuth2Auth", "authDetails"}) {
                Ref<NSObject> stored =
                    project->property_of(NSString::fromUTF8(settings), id->unsignedIntValue());
                auto *d = dynamic_cast<NSDictionary *>(stored.get());
                if (!d) continue;
                // Simulator and device URLs are both gathered, and the set merges them when they
                // share a scheme.
                for (const char *key :
                     {"callbackUrlSimulator", "callbackUrl", "redirectURISimulator", "redirectUri"})
                    addSchemeOf(d->objectForKey(NSString::fromUTF8(key).get()), schemes);
            }
        }
        app->close();
    }
    return {schemes.begin(), schemes.end()};
}

std::string desktopEntry(const std::string &program, const std::string &dataDir,
                         const std::vector<std::string> &schemes) {
    std::string exec = execArgument(program) + " open-url";
    if (!dataDir.empty()) exec += " --data-dir " + execArgument(dataDir);
    // %u is appended after the quoting, because execArgument() would double its percent sign and
    // the URL would no longer be filled in.
    exec += " %u";
    std::string mime;
    for (const std::string &s : schemes)
        mime += "x-scheme-handler/" + s + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=pavo-player\n"
           "Comment=Hands URLs to the running player's app\n"
           "Exec=" +
           exec +
           "\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=" +
           mime + "\n";
}

int installURLHandler(const std::string &dataDir, const std::vector<std::string> &extraSchemes,
                      const std::string &entryDataDir, std::string *report, std::string *error) {
    std::set<std::string> schemes;
    // One unacceptable name fails the whole call before anything is written, instead of being
    // dropped silently.
    for (const std::string &s : extraSchemes) {
        const std::string claimed = claimableScheme(s);
        if (claimed.empty()) {
            *error = "'" + s + "' is not a URL scheme the player may take over";
            return 1;
        }
        schemes.insert(claimed);
    }
    for (const std::string &s : declaredURLSchemes(dataDir))
        schemes.insert(s);
    if (schemes.empty()) {
        *error = "no installed app declares a URL scheme; name one: pavo-player install-url-handler SCHEME";
        return 1;
    }
    const std::string folder = applicationsFolder();
    if (folder.empty()) {
        *error = "no folder for the desktop entry: set XDG_DATA_HOME or HOME";
        return 1;
    }
    const std::string program = thisProgram();
    // Entries are read line by line, so a line break in either path would cut the Exec line short
    // and turn the remainder into a line of its own.
    if (program.find_first_of("\n\r") != std::string::npos ||
        entryDataDir.find_first_of("\n\r") != std::string::npos) {
        *error = "the program's or the data folder's path holds a line break";
        return 1;
    }
    std::error_code ec;
    // The result isn't checked here: if the folder can't be made, opening the scratch file fails
    // and is reported below.
    fs::create_directories(folder, ec);
    const std::string path = folder + "/" + kUrlHandlerDesktopFile;
    // The text goes to a neighbouring file that is then renamed over the entry, so readers see the
    // old entry or the complete new one. Sharing the folder keeps the rename within one file
    // system.
    const std::string scratch = path + ".new";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << desktopEntry(program, entryDataDir, {schemes.begin(), schemes.end()});
        // Flushing before the test brings out write errors still hidden in the buffer, such as a
        // full disk. The enclosing block closes the stream before the rename.
        if (!out.flush()) {
            *error = "cannot write " + scratch;
            return 1;
        }
    }
    ::chmod(scratch.c_str(), 0644);
    fs::rename(scratch, path, ec);
    if (ec) {
        *error = "cannot write " + path + ": " + ec.message();
        fs::remove(scratch, ec);
        return 1;
    }
    std::string list;
    for (const std::string &s : schemes)
        list += (list.empty() ? "" : ", ") + s;
    *report = "Wrote " + path + " for " + list + "\n";

    std::vector<std::string> args = {"xdg-mime", "default", kUrlHandlerDesktopFile};
    for (const std::string &s : schemes)
        args.push_back("x-scheme-handler/" + s);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn has
    // returned.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno, hence the comparison
    // with ENOENT below. From here on a failure leaves both *report and *error filled.
    const int spawned = posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        *error = spawned == ENOENT ? "xdg-mime was not found (Debian package xdg-utils): " + path +
                                         " is written but not registered as the schemes' handler"
                                   : std::string("cannot run xdg-mime: ") + std::strerror(spawned);
        return 1;
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry, status would be read before the child
    // had set it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is shown the way shells do, as 128 plus its number: signal 15 gives 143.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "xdg-mime default failed (status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                 "): " + path + " is written but not registered";
        return 1;
    }
    *report += "Registered as the default handler of x-scheme-handler/" + list + "\n";
    return 0;
}

} // namespace pavo::player
