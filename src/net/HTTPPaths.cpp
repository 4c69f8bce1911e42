// Request paths to files, listings and digests.
#include "net/HTTPServerCore.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace pavo::net {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isInside(const fs::path &root, const fs::path &path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}
} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    size_t first = text.find_first_of(std::string_view("%\0", 2));
    if (first == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, first));
    out.reserve(text.size());
    for (size_t i = first; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> requestPath(std::string_view uri) {
    std::string_view path = uri;
    // An absolute URI (a Destination header) keeps only its path.
    if (size_t scheme = path.find("://"); scheme != std::string_view::npos && scheme < path.find('/')) {
        size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    return percentDecode(path.substr(0, path.find_first_of("?#")));
}

std::optional<std::string> resolvePath(const std::string &root, const std::string &uri,
                                       bool allowDirectories) {
    return resolvePath(root, uri, allowDirectories, nullptr);
}

namespace {
// The real path of `path` lies inside `realRoot`.
bool resolvesInside(const fs::path &realRoot, const fs::path &path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return !ec && isInside(realRoot, real);
}
} // namespace

std::optional<std::string> resolvePath(const std::string &root, const std::string &uri, bool allowDirectories,
                                       struct stat *found) {
    struct stat st {};
    if (found) *found = st;
    if (root.empty()) return std::nullopt;
    std::optional<std::string> decoded = requestPath(uri);
    if (!decoded) return std::nullopt;
    std::error_code ec;
    // The root is the app's own folder; each thread keeps the last one's
    // normal form and real path (an absolute root does not depend on the
    // working folder).
    thread_local std::string lastRoot;
    thread_local std::string lastRootPath;
    thread_local fs::path lastRealRoot;
    if (root[0] != '/' || lastRoot != root) {
        fs::path normal = fs::absolute(fs::path(root), ec).lexically_normal();
        if (ec) return std::nullopt;
        fs::path real = fs::weakly_canonical(normal, ec);
        if (ec) return std::nullopt;
        lastRoot = root[0] == '/' ? root : std::string();
        lastRootPath = normal.native();
        while (lastRootPath.size() > 1 && lastRootPath.back() == '/')
            lastRootPath.pop_back();
        lastRealRoot = real;
    }
    const std::string &rootPath = lastRootPath;
    const fs::path &realRoot = lastRealRoot;
    // Lexically first: ".." that would climb above the root is refused, not clamped.
    std::string full = rootPath;
    const size_t rootLength = full.size();
    std::string_view rest(*decoded);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (full.size() == rootLength) return std::nullopt;
            full.resize(std::max(full.rfind('/'), rootLength));
            continue;
        }
        if (full.back() != '/') full += '/';
        full += part;
    }
    // Then through the file system: a link inside must not lead outside.
    // The components below the root are looked at one by one without
    // following links: with no link among them the path cannot leave the
    // root, and the last look is the result's status. A link, or a component
    // that cannot be looked at, takes the full resolution.
    bool exists = false, slow = false;
    if (full.size() == rootLength) {
        exists = ::stat(full.c_str(), &st) == 0;
    } else {
        for (size_t at = rootLength; at < full.size();) {
            if (full[at] == '/') ++at;
            size_t end = std::min(full.find('/', at), full.size());
            // The path up to this component, cut in place.
            const char saved = full[end];
            full[end] = '\0';
            const bool looked = ::lstat(full.c_str(), &st) == 0;
            const int error = errno;
            full[end] = saved;
            at = end;
            if (!looked) {
                // Nothing there: nothing further down either, and nothing to follow.
                if (error != ENOENT && error != ENOTDIR) slow = true;
                exists = false;
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                slow = true;
                break;
            }
            exists = true;
        }
    }
    if (slow) {
        if (!resolvesInside(realRoot, full)) return std::nullopt;
        exists = ::stat(full.c_str(), &st) == 0;
    }
    if (!exists) st = {};
    if (!allowDirectories && exists && S_ISDIR(st.st_mode)) {
        for (const char *index : {"index.html", "index.htm"}) {
            std::string candidate = full + (full.back() == '/' ? "" : "/") + index;
            struct stat ist {};
            if (::lstat(candidate.c_str(), &ist) != 0) continue;
            if (S_ISLNK(ist.st_mode) &&
                (!resolvesInside(realRoot, candidate) || ::stat(candidate.c_str(), &ist) != 0))
                continue;
            if (found) *found = ist;
            return candidate;
        }
        return std::nullopt;
    }
    if (found) *found = st;
    return full;
}

std::string htmlEscape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

namespace {
// Escapes for a path segment inside a link: what is not unreserved or "/".
std::string linkEscape(const std::string &text) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}
} // namespace

std::string directoryListing(const std::string &uri, const std::string &dir) {
    std::string path = uri.substr(0, uri.find_first_of("?#"));
    std::string base = path == "/" ? std::string() : path;
    if (!base.empty() && base.back() != '/') base += "/";
    std::string title = percentDecode(base).value_or(base);
    std::string page = "<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\"><HTML><HEAD><TITLE>Index of " +
                       htmlEscape(title) + "</TITLE></HEAD><BODY><P>Index of " + htmlEscape(title) +
                       "</P><ul>";
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        page += "<li><a href=\"" + htmlEscape(base) + htmlEscape(linkEscape(name)) + "\">" +
                htmlEscape(name) + "</a></li>";
    }
    page += "</ul></BODY></HTML>";
    return page;
}

std::string md5Hex(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

} // namespace pavo::net
