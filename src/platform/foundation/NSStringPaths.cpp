// NSString path operations. Paths are '/'-separated; repeated separators
// collapse and a trailing one is dropped, except for the root "/".
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"

#include <vector>

namespace {
// The path with repeated '/' collapsed and a trailing '/' removed.
std::string tidy(const std::string &path) {
    // Comparing with the last byte written, not the last one read, collapses a run of any length:
    // "a//b/" leaves the loop as "a/b/" and ends as "a/b".
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    // The size test keeps "/" from being emptied, so callers can recognise the root by comparing
    // with "/" however many slashes it was written with.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Only non-empty pieces are returned, so "/a//b" and "a/b" both give "a" and "b"; a caller that
// cares about a leading slash must test for it separately.
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one step past the last byte so that the final piece, which no separator ends,
    // is pushed too.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Where the extension's dot is in the last component, or npos; a leading dot
// (a hidden file) does not start an extension.
size_t extensionDot(const std::string &tidied) {
    size_t slash = tidied.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = tidied.rfind('.');
    // The dot must come after the first character of the last component and have text behind it:
    // "a.b/c", ".profile" and "name." all give npos, while "x.tar.gz" gives its second dot.
    if (dot == std::string::npos || dot <= base || dot + 1 == tidied.size()) return std::string::npos;
    return dot;
}
} // namespace

Ref<NSArray> NSString::pathComponents() const {
    std::vector<Ref<NSObject>> parts;
    if (!utf8_.empty() && utf8_[0] == '/') parts.push_back(fromUTF8("/"));
    for (auto &p : split(utf8_))
        parts.push_back(fromUTF8(p));
    // A trailing separator is reported as a last "/" component, so "/a/" gives "/", "a", "/". The
    // size test stops a lone "/" from being listed twice.
    if (utf8_.size() > 1 && utf8_.back() == '/') parts.push_back(fromUTF8("/"));
    return NSArray::arrayWithVector(std::move(parts));
}

Ref<NSString> NSString::pathWithComponents(NSArray *components) {
    std::string path;
    if (components) {
        for (auto &c : *components) {
            auto *s = dynamic_cast<NSString *>(c.get());
            // Null entries, objects that are not strings and empty strings are passed over without
            // adding a separator.
            if (!s || s->utf8().empty()) continue;
            // A first component of "/" already ends in a separator, so "/" and "usr" join as
            // "/usr".
            if (!path.empty() && path.back() != '/') path += '/';
            path += s->utf8();
        }
    }
    return fromUTF8(tidy(path));
}

Ref<NSString> NSString::lastPathComponent() const {
    std::string t = tidy(utf8_);
    if (t == "/") return fromUTF8(t);
    size_t slash = t.rfind('/');
    return fromUTF8(slash == std::string::npos ? t : t.substr(slash + 1));
}

Ref<NSString> NSString::pathExtension() const {
    std::string t = tidy(utf8_);
    size_t dot = extensionDot(t);
    return fromUTF8(dot == std::string::npos ? std::string() : t.substr(dot + 1));
}

Ref<NSString> NSString::stringByDeletingLastPathComponent() const {
    std::string t = tidy(utf8_);
    if (t == "/") return fromUTF8(t);
    size_t slash = t.rfind('/');
    if (slash == std::string::npos) return fromUTF8("");
    // For "/tmp" the only slash is the root itself and has to stay; cutting at it would leave an
    // empty, relative path.
    if (slash == 0) return fromUTF8("/");
    return fromUTF8(t.substr(0, slash));
}

Ref<NSString> NSString::stringByDeletingPathExtension() const {
    std::string t = tidy(utf8_);
    size_t dot = extensionDot(t);
    return fromUTF8(dot == std::string::npos ? t : t.substr(0, dot));
}

Ref<NSString> NSString::stringByAppendingPathComponent(NSString *component) const {
    if (!component)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSString stringByAppendingPathComponent:]: nil argument");
    // Joining with an empty receiver would put "/" in front and turn a relative component into an
    // absolute path.
    if (utf8_.empty()) return fromUTF8(tidy(component->utf8()));
    if (component->utf8().empty()) return fromUTF8(tidy(utf8_));
    return fromUTF8(tidy(utf8_ + "/" + component->utf8()));
}

Ref<NSString> NSString::stringByAppendingPathExtension(NSString *extension) const {
    if (!extension)
        NSException::raise(NSInvalidArgumentException,
                           "-[NSString stringByAppendingPathExtension:]: nil argument");
    std::string t = tidy(utf8_);
    // Returns null, not an exception, when there is no file name to extend or the extension would
    // add a component.
    if (t.empty() || t == "/" || extension->utf8().find('/') != std::string::npos) return nullptr;
    return fromUTF8(t + "." + extension->utf8());
}

// Lexical: "." components go, ".." removes the one before it (never above the
// root), and a leading "~" becomes $HOME when that is set.
Ref<NSString> NSString::stringByStandardizingPath() const {
    std::string path = utf8_;
    // Only a lone "~" or "~/..." is expanded; "~name" passes through as an ordinary component.
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home && *home) path = std::string(home) + path.substr(1);
    }
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> out;
    for (auto &p : split(path)) {
        if (p == ".") continue;
        // A ".." cancels the kept component before it but never another "..", so the relative path
        // "a/../../b" becomes "../b".
        if (p == ".." && !out.empty() && out.back() != "..") {
            out.pop_back();
            continue;
        }
        // Above the root ".." has nothing to remove, so "/../a" becomes "/a".
        if (p == ".." && absolute) continue;
        out.push_back(p);
    }
    std::string joined = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i)
        joined += (i ? "/" : "") + out[i];
    return fromUTF8(joined);
}

BOOL NSString::isAbsolutePath() const {
    return !utf8_.empty() && (utf8_[0] == '/' || utf8_[0] == '~');
}
