/*
 * Picks the engine behind a web view and converts between file paths and file URLs. makeEngine
 * uses the factory last given to setEngineFactory, or the WebKitGTK engine when that is empty; the
 * factory is shared by the process and guarded by a mutex. fileURLPathInside tests whether a file
 * URL stays under a folder, decoding it with percentDecoded before it compares paths.
 */
#include "platform/webkit/WebEngine.h"

#include "platform/dispatch/dispatch.h"

#include <cctype>
#include <filesystem>
#include <mutex>

namespace pavo::webkit {

namespace {
std::mutex factoryMutex;
EngineFactory &factorySlot() {
    static EngineFactory factory;
    return factory;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

void WebEngine::takeSnapshot(SnapshotCompletion completion) {
    if (!completion) return;
    // Queued even though the answer is already known, so the completion does not run inside the
    // call that asked.
    dispatch_async(dispatch_get_main_queue(),
                   [completion] { completion(nullptr, 1, "This web engine draws no pages"); });
}

void setEngineFactory(EngineFactory factory) {
    std::lock_guard lock(factoryMutex);
    factorySlot() = std::move(factory);
}

std::unique_ptr<WebEngine> makeEngine(const EngineSettings &settings, EngineClient *client) {
    // Copied under the lock but called outside it: a factory that itself called setEngineFactory
    // would otherwise deadlock on the non-recursive mutex.
    EngineFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = factorySlot();
    }
    return factory ? factory(settings, client) : makeWebKitGTKEngine(settings, client);
}

std::optional<std::string> percentDecoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // For %2F, hi is 2 and lo is 15, giving 47, a slash. An escape cut short by the end of the
        // text leaves a -1 and fails the whole decoding.
        int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = char(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

std::string fileURLPathInside(const std::string &url, const std::string &folder) {
    namespace fs = std::filesystem;
    const std::string scheme = "file://";
    if (folder.empty() || url.size() < scheme.size()) return "";
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return "";
    std::string rest = url.substr(scheme.size());
    // Only this host's files: an empty host or "localhost".
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/') return "";
    // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::optional<std::string> path = percentDecoded(rest);
    if (!path) return "";
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return "";
    // weakly_canonical accepts a path whose last parts do not exist, so a missing file is still
    // judged by where it would lie.
    const fs::path target = fs::weakly_canonical(fs::path(*path), ec);
    if (ec) return "";
    // Compared by whole components, not as text: with folder /a/b, the path /a/b/c passes but
    // /a/bc does not, since bc differs from b.
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty() && std::next(r) == root.end()) break; // a trailing separator
        if (t == target.end() || *r != *t) return "";
    }
    return target.string();
}

std::string fileURLForPath(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so that bytes from 0x80 up give valid indexes into hex: 0xC3 becomes %C3.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace pavo::webkit
