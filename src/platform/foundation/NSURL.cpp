/*
 * Holds a URL as the text it was given, the parts parsed from that text, and the parts resolved
 * against an optional base. Most getters read the resolved parts; the relative ones and the
 * resource specifier read the URL's own. Methods that change the path do not edit the receiver:
 * they swap the path in a copy of the resolved parts, compose text from it and parse that again,
 * so such a result has no base. Equality and hashing use the original text and the base instead of
 * the resolved form.
 */
#include "platform/foundation/NSURL.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <filesystem>
#include <vector>

PAVO_OBJC_REGISTER(NSURL)

using namespace pavo::foundation;

namespace {
// When the text cannot be decoded the getter gives nil, not the raw text.
Ref<NSString> decoded(const std::string &text) {
    std::optional<std::string> d = percentDecode(text);
    return d ? NSString::fromUTF8(*d) : nullptr;
}
Ref<NSString> optionalText(const std::optional<std::string> &text) {
    return text ? NSString::fromUTF8(*text) : nullptr;
}
// Removes a single slash and leaves the root alone: "/a/" becomes "/a", "/" stays "/".
std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
// Empty pieces are dropped, so "/a//b/" gives "a" and "b". The leading slash leaves no trace here;
// pathComponents adds it back.
std::vector<std::string> segments(const std::string &path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        if (next > i) out.push_back(path.substr(i, next - i));
        i = next + 1;
    }
    return out;
}
} // namespace

// Fills the receiver for both the factories and the initializers. Empty text is valid only as a
// reference to a base. The members are set only after parsing succeeds, so a failed call leaves
// them unchanged.
bool NSURL::setUp(const std::string &text, NSURL *base) {
    if (text.empty() && !base) return false;
    std::optional<URLParts> parts = parseURL(text);
    if (!parts) return false;
    relative_ = text;
    own_ = *parts;
    // A reference with its own scheme stands alone; the base is kept for equality only.
    base_ = Ref<NSURL>(base);
    // The base's resolved parts already include its own base, so one step is enough for a chain of
    // any length.
    resolved_ = base ? resolveURL(base->resolved_, own_) : own_;
    return true;
}

Ref<NSURL> NSURL::URLWithString(NSString *text) {
    return URLWithString_relativeToURL(text, nullptr);
}
Ref<NSURL> NSURL::URLWithString_relativeToURL(NSString *text, NSURL *base) {
    if (!text) return nullptr;
    Ref<NSURL> u = alloc();
    // When setUp fails the new object is simply released and the caller gets nil.
    return u->setUp(text->utf8(), base) ? u : nullptr;
}
Ref<NSURL> NSURL::initWithString(NSString *text) {
    return initWithString_relativeToURL(text, nullptr);
}
Ref<NSURL> NSURL::initWithString_relativeToURL(NSString *text, NSURL *base) {
    if (!text || !setUp(text->utf8(), base)) return nullptr;
    return Ref<NSURL>(this);
}

Ref<NSURL> NSURL::fileURLWithPath_isDirectory(NSString *path, BOOL isDirectory) {
    if (!path)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSURL initFileURLWithPath:]: nil string parameter");
    std::string p = path->utf8();
    // A relative path is put under the current directory, or under "/" if that cannot be read. An
    // empty path takes this branch too, so p is not empty when its last character is read below.
    if (p.empty() || p[0] != '/') {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        p = (ec ? std::string("/") : cwd.string() + "/") + p;
    }
    if (isDirectory && p.back() != '/') p += '/';
    // The path is encoded before parsing, so characters such as "?" and "#" in a file name are not
    // taken for the start of a query or fragment.
    return URLWithString(NSString::fromUTF8("file://" + percentEncode(p, URLPart::Path)));
}
Ref<NSURL> NSURL::fileURLWithPath(NSString *path) {
    if (!path)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSURL initFileURLWithPath:]: nil string parameter");
    std::error_code ec;
    // A trailing slash settles the question without asking the file system. Otherwise the disk
    // decides, and a missing or unreadable path counts as a plain file because the error is put in
    // ec instead of being thrown.
    bool directory = path->utf8().ends_with("/") || std::filesystem::is_directory(path->utf8(), ec);
    return fileURLWithPath_isDirectory(path, directory);
}
// Takes over the text made by the factory, so both ways of making a file URL agree.
Ref<NSURL> NSURL::initFileURLWithPath(NSString *path) {
    Ref<NSURL> made = fileURLWithPath(path);
    if (!made || !setUp(made->relative_, nullptr)) return nullptr;
    return Ref<NSURL>(this);
}

Ref<NSString> NSURL::absoluteString() const {
    return NSString::fromUTF8(composeURL(resolved_));
}
Ref<NSString> NSURL::relativeString() const {
    return NSString::fromUTF8(relative_);
}
// Without a base the receiver is already absolute and is returned itself; otherwise the composed
// text is parsed into a new URL without a base.
Ref<NSURL> NSURL::absoluteURL() const {
    if (!base_) return Ref<NSURL>(const_cast<NSURL *>(this));
    return URLWithString(absoluteString());
}
Ref<NSString> NSURL::scheme() const {
    return optionalText(resolved_.scheme);
}
Ref<NSString> NSURL::host() const {
    if (!resolved_.hasAuthority) return nullptr;
    std::string h = resolved_.host;
    // An IPv6 address is written in brackets in a URL; they are taken off here, so "[::1]" reads
    // as "::1".
    if (h.size() >= 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
    return decoded(h);
}
Ref<NSNumber> NSURL::port() const {
    // A URL may have a colon after the host and no digits; that counts as no port.
    if (!resolved_.port || resolved_.port->empty()) return nullptr;
    return NSNumber::numberWithInteger(std::stol(*resolved_.port));
}
Ref<NSString> NSURL::user() const {
    return resolved_.user ? decoded(*resolved_.user) : nullptr;
}
Ref<NSString> NSURL::password() const {
    return resolved_.password ? decoded(*resolved_.password) : nullptr;
}
Ref<NSString> NSURL::path() const {
    // The slash is cut before decoding, so an encoded "%2F" at the end is kept as part of the
    // name. Because the real slash is lost here, hasDirectoryPath is the way to tell a directory.
    return decoded(withoutTrailingSlash(resolved_.path));
}
Ref<NSString> NSURL::relativePath() const {
    return decoded(withoutTrailingSlash(own_.path));
}
Ref<NSString> NSURL::query() const {
    // The query, like the fragment, is handed out still percent-encoded, unlike the path.
    return optionalText(resolved_.query);
}
Ref<NSString> NSURL::fragment() const {
    return optionalText(resolved_.fragment);
}
Ref<NSString> NSURL::resourceSpecifier() const {
    // Works on a copy of the URL's own parts, so with a base it describes the reference as
    // written, not the resolved URL.
    URLParts rest = own_;
    rest.scheme.reset();
    return NSString::fromUTF8(composeURL(rest));
}

// Splits first and decodes afterwards, so "a%2Fb" stays one component, "a/b". The path "/a/b%20c/"
// gives "/", "a" and "b c"; a segment that cannot be decoded is left out.
Ref<NSArray> NSURL::pathComponents() const {
    std::vector<Ref<NSObject>> out;
    const std::string &p = resolved_.path;
    if (p.starts_with("/")) out.push_back("/"_ns);
    for (const std::string &s : segments(p))
        if (Ref<NSString> d = decoded(s)) out.push_back(d);
    return NSArray::arrayWithVector(std::move(out));
}
Ref<NSString> NSURL::lastPathComponent() const {
    Ref<NSArray> parts = pathComponents();
    if (!parts->count()) return NSString::string();
    // The cast relies on pathComponents() putting only strings in the array. For the root path the
    // last component is "/".
    return Ref<NSString>(static_cast<NSString *>(parts->lastObject()));
}
Ref<NSString> NSURL::pathExtension() const {
    std::string last = lastPathComponent()->utf8();
    size_t dot = last.rfind('.');
    // A leading dot marks a hidden name and a final dot has nothing after it, so ".profile" and
    // "a." have no extension. "x.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return NSString::string();
    return NSString::fromUTF8(last.substr(dot + 1));
}
BOOL NSURL::isFileURL() const {
    if (!resolved_.scheme) return NO;
    std::string s = *resolved_.scheme;
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s == "file";
}
BOOL NSURL::hasDirectoryPath() const {
    return resolved_.path.ends_with("/");
}

// Expects a path that is already percent-encoded. The other resolved parts, query and fragment
// included, carry over to the new URL.
Ref<NSURL> NSURL::withPath(const std::string &encodedPath) const {
    URLParts p = resolved_;
    p.path = encodedPath;
    return URLWithString(NSString::fromUTF8(composeURL(p)));
}

Ref<NSURL> NSURL::URLByAppendingPathComponent_isDirectory(NSString *component, BOOL isDirectory) const {
    if (!component) return nullptr;
    std::string p = resolved_.path;
    if (!p.ends_with("/")) p += "/";
    std::string c = percentEncode(component->utf8(), URLPart::Path);
    // p ends with a slash here, so leading slashes of the component go to avoid doubling: "/a"
    // with "//b" gives "/a/b".
    while (c.starts_with("/") && p.ends_with("/"))
        c.erase(0, 1);
    p += c;
    // An empty component leaves the slash added above in place, and a second one is not added.
    if (isDirectory && !p.ends_with("/")) p += "/";
    return withPath(p);
}
Ref<NSURL> NSURL::URLByAppendingPathComponent(NSString *component) const {
    if (!component) return nullptr;
    return URLByAppendingPathComponent_isDirectory(component, component->utf8().ends_with("/"));
}
Ref<NSURL> NSURL::URLByDeletingLastPathComponent() const {
    std::string p = withoutTrailingSlash(resolved_.path);
    // At the root there is nothing to remove, so a step up is written out instead: "/../", or
    // "../" for an empty path.
    if (p.empty() || p == "/") return withPath(p.empty() ? "../" : "/../");
    size_t last = p.rfind('/');
    // Keeps the slash, so the result is a directory: "/a/b/" and "/a/b" both give "/a/". A single
    // name without a slash gives "./".
    return withPath(last == std::string::npos ? "./" : p.substr(0, last + 1));
}
Ref<NSURL> NSURL::URLByAppendingPathExtension(NSString *extension) const {
    if (!extension) return nullptr;
    std::string p = resolved_.path;
    // The trailing slash is set aside and put back afterwards, so the extension lands on the name:
    // "/a/b/" with "txt" gives "/a/b.txt/". The root and an empty path have no name to extend and
    // return the receiver.
    bool dir = p.size() > 1 && p.ends_with("/");
    p = withoutTrailingSlash(p);
    if (p.empty() || p == "/") return Ref<NSURL>(const_cast<NSURL *>(this));
    p += "." + percentEncode(extension->utf8(), URLPart::Path);
    return withPath(dir ? p + "/" : p);
}
Ref<NSURL> NSURL::URLByDeletingPathExtension() const {
    std::string p = resolved_.path;
    bool dir = p.size() > 1 && p.ends_with("/");
    p = withoutTrailingSlash(p);
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    // The dot must lie in the last component and not be its first character. "/a.b/c" and
    // "/a/.profile" come back as they are, while "/a/b.tar.gz" becomes "/a/b.tar".
    if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1))
        return Ref<NSURL>(const_cast<NSURL *>(this));
    p.erase(dot);
    return withPath(dir ? p + "/" : p);
}
Ref<NSURL> NSURL::standardizedURL() const {
    return withPath(removeDotSegments(resolved_.path));
}

// Follows the bases one by one, giving "text -- base text" for each level.
Ref<NSString> NSURL::description() const {
    if (!base_) return relativeString();
    return NSString::fromUTF8(relative_ + " -- " + base_->description()->utf8());
}
// Compares the text as given, so two URLs that resolve to the same place through different bases
// are not equal. The bases must both be absent, or both be present and equal in turn.
BOOL NSURL::isEqual(const NSObject *other) const {
    auto u = dynamic_cast<const NSURL *>(other);
    if (!u || u->relative_ != relative_) return NO;
    if (!base_ || !u->base_) return !base_ && !u->base_;
    return base_->isEqual(u->base_);
}
NSUInteger NSURL::hash() const {
    // Leaves the base out: equal URLs still hash alike, and URLs that differ only in their base
    // share a hash.
    return std::hash<std::string>()(relative_);
}

// The attribute strings follow the Objective-C runtime: C for a copied value, G for the getter's
// name, so the property fileURL is read through isFileURL.
void NSURL::registerClass(pavo::objc::ClassBuilder<NSURL> &b) {
    b.method("initWithString:", &NSURL::initWithString)
        .method("initWithString:relativeToURL:", &NSURL::initWithString_relativeToURL)
        .method("initFileURLWithPath:", &NSURL::initFileURLWithPath)
        .readonlyProperty("absoluteString", &NSURL::absoluteString, "C")
        .readonlyProperty("relativeString", &NSURL::relativeString, "C")
        .readonlyProperty("baseURL", &NSURL::baseURL, "C")
        .readonlyProperty("absoluteURL", &NSURL::absoluteURL, "C")
        .readonlyProperty("scheme", &NSURL::scheme, "C")
        .readonlyProperty("host", &NSURL::host, "C")
        .readonlyProperty("port", &NSURL::port, "C")
        .readonlyProperty("user", &NSURL::user, "C")
        .readonlyProperty("password", &NSURL::password, "C")
        .readonlyProperty("path", &NSURL::path, "C")
        .readonlyProperty("relativePath", &NSURL::relativePath, "C")
        .readonlyProperty("query", &NSURL::query, "C")
        .readonlyProperty("fragment", &NSURL::fragment, "C")
        .readonlyProperty("resourceSpecifier", &NSURL::resourceSpecifier, "C")
        .readonlyProperty("pathComponents", &NSURL::pathComponents, "C")
        .readonlyProperty("lastPathComponent", &NSURL::lastPathComponent, "C")
        .readonlyProperty("pathExtension", &NSURL::pathExtension, "C")
        .readonlyProperty("fileURL", &NSURL::isFileURL, "GisFileURL")
        .readonlyProperty("hasDirectoryPath", &NSURL::hasDirectoryPath)
        .readonlyProperty("standardizedURL", &NSURL::standardizedURL, "C")
        .readonlyProperty("URLByDeletingLastPathComponent", &NSURL::URLByDeletingLastPathComponent, "C")
        .readonlyProperty("URLByDeletingPathExtension", &NSURL::URLByDeletingPathExtension, "C")
        .readonlyProperty("URLByStandardizingPath", &NSURL::URLByStandardizingPath, "C")
        .method("URLByAppendingPathComponent:", &NSURL::URLByAppendingPathComponent)
        .method("URLByAppendingPathComponent:isDirectory:", &NSURL::URLByAppendingPathComponent_isDirectory)
        .method("URLByAppendingPathExtension:", &NSURL::URLByAppendingPathExtension)
        .classMethod("URLWithString:", &NSURL::URLWithString)
        .classMethod("URLWithString:relativeToURL:", &NSURL::URLWithString_relativeToURL)
        .classMethod("fileURLWithPath:", &NSURL::fileURLWithPath)
        .classMethod("fileURLWithPath:isDirectory:", &NSURL::fileURLWithPath_isDirectory);
}
