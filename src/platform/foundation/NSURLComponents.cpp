/*
 * Edits a URL as separate parts, all kept percent-encoded in the one `parts_` value. Plain setters
 * encode on the way in and plain getters decode on the way out, while the percentEncoded pairs
 * pass stored text through and check it in setEncoded. The user, password, host and port setters
 * also share `hasAuthority`, which records that the URL has a "//" section even if its host is
 * empty. Nothing checks that the parts fit together until string() asks composable(), so they can
 * be set in any order; URL() then has NSURL parse the composed text again.
 */
#include "platform/foundation/NSURLComponents.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <vector>

PAVO_OBJC_REGISTER(NSURLComponents)

using namespace pavo::foundation;

namespace {
// An absent part gives nil, but a present, empty one gives "". Text that percentDecode cannot
// decode also comes back as nil, so callers that need a string supply their own fallback.
Ref<NSString> decodedOrNil(const std::optional<std::string> &text) {
    if (!text) return nullptr;
    std::optional<std::string> d = percentDecode(*text);
    return d ? NSString::fromUTF8(*d) : nullptr;
}
Ref<NSString> textOrNil(const std::optional<std::string> &text) {
    return text ? NSString::fromUTF8(*text) : nullptr;
}
std::optional<std::string> optionalOf(NSString *text) {
    if (!text) return std::nullopt;
    return text->utf8();
}
// A letter first, then letters, digits, "+", "-" or ".": "svn+ssh" passes, "3d" and "" do not. The
// characters go through unsigned char because the ctype functions are undefined for negative
// values.
bool validScheme(const std::string &s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}
} // namespace

Ref<NSURLComponents> NSURLComponents::componentsWithString(NSString *text) {
    return alloc()->initWithString(text);
}
Ref<NSURLComponents> NSURLComponents::componentsWithURL_resolvingAgainstBaseURL(NSURL *url, BOOL resolve) {
    return alloc()->initWithURL_resolvingAgainstBaseURL(url, resolve);
}
Ref<NSURLComponents> NSURLComponents::initWithString(NSString *text) {
    if (!text) return nullptr;
    // Parsed into a local first, so text that is refused leaves `parts_` untouched.
    std::optional<URLParts> parts = parseURL(text->utf8());
    if (!parts) return nullptr;
    parts_ = *parts;
    return Ref<NSURLComponents>(this);
}
Ref<NSURLComponents> NSURLComponents::initWithURL_resolvingAgainstBaseURL(NSURL *url, BOOL resolve) {
    if (!url) return nullptr;
    // Only text is carried over, never the base itself. Without resolving, a relative URL yields
    // just its relative parts, and the caller has to give the base again through URLRelativeToURL.
    return initWithString(resolve ? url->absoluteString() : url->relativeString());
}

// Shared by the percentEncoded setters. The check runs before the assignment, so rejected text
// leaves `slot` as it was; nil skips the check and clears the slot. `what` completes the setter's
// name in the message, so "User" reads setPercentEncodedUser.
void NSURLComponents::setEncoded(std::optional<std::string> &slot, NSString *text, URLPart part,
                                 const char *what) {
    if (text && !isValidEncoded(text->utf8(), part))
        NSException::raise(NSInvalidArgumentException,
                           std::string("*** -[NSURLComponents setPercentEncoded") + what +
                               ":]: invalid characters");
    slot = optionalOf(text);
}

Ref<NSString> NSURLComponents::scheme() const {
    return textOrNil(parts_.scheme);
}
void NSURLComponents::setScheme(NSString *scheme) {
    if (scheme && !validScheme(scheme->utf8()))
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSURLComponents setScheme:]: invalid characters");
    parts_.scheme = optionalOf(scheme);
}

Ref<NSString> NSURLComponents::user() const {
    return decodedOrNil(parts_.user);
}
void NSURLComponents::setUser(NSString *user) {
    parts_.user = user ? std::optional(percentEncode(user->utf8(), URLPart::User)) : std::nullopt;
    // A user can only be written inside an authority, so setting one creates it. Clearing the user
    // leaves the flag alone, since a host may still need it.
    if (user) parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::password() const {
    return decodedOrNil(parts_.password);
}
void NSURLComponents::setPassword(NSString *password) {
    parts_.password =
        password ? std::optional(percentEncode(password->utf8(), URLPart::Password)) : std::nullopt;
    if (password) parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::host() const {
    // The host is a plain string with no absent state, so the flag is what separates no host (nil)
    // from an empty one ("").
    if (!parts_.hasAuthority) return nullptr;
    std::string h = parts_.host;
    // Brackets belong to the URL syntax, not to the address: "[::1]" is answered as "::1", the
    // form setHost takes.
    if (h.size() >= 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
    return decodedOrNil(h);
}
void NSURLComponents::setHost(NSString *host) {
    if (!host) {
        parts_.host.clear();
        // The authority outlives its host while a user, password or port is present; these are
        // tested for presence, not for content.
        parts_.hasAuthority = parts_.user || parts_.password || parts_.port;
        return;
    }
    std::string h = host->utf8();
    // An IPv6 address goes in brackets; anything else is encoded as a name.
    bool literal = h.find(':') != std::string::npos;
    // The brackets keep an address's colons from being read as the start of a port: "::1" is
    // stored as "[::1]". The last argument names further characters to encode beyond the part's
    // own class.
    parts_.host =
        literal ? "[" + percentEncode(h, URLPart::Host, "[]") + "]" : percentEncode(h, URLPart::Host, ":[]");
    parts_.hasAuthority = true;
}
Ref<NSNumber> NSURLComponents::port() const {
    if (!parts_.port || parts_.port->empty()) return nullptr;
    return NSNumber::numberWithInteger(std::stol(*parts_.port));
}
void NSURLComponents::setPort(NSNumber *port) {
    if (!port) {
        parts_.port.reset();
        return;
    }
    if (port->integerValue() < 0)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSURLComponents setPort:]: port number must be non-negative");
    parts_.port = std::to_string(port->integerValue());
    parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::path() const {
    Ref<NSString> p = decodedOrNil(parts_.path);
    // The path is never nil, so a path that cannot be decoded is answered as "" too.
    return p ? p : NSString::string();
}
// A missing leading "/" is accepted here even when there is a host; composable() judges it later.
void NSURLComponents::setPath(NSString *path) {
    parts_.path = path ? percentEncode(path->utf8(), URLPart::Path) : "";
}
Ref<NSString> NSURLComponents::query() const {
    return decodedOrNil(parts_.query);
}
void NSURLComponents::setQuery(NSString *query) {
    parts_.query = query ? std::optional(percentEncode(query->utf8(), URLPart::Query)) : std::nullopt;
}
Ref<NSString> NSURLComponents::fragment() const {
    return decodedOrNil(parts_.fragment);
}
void NSURLComponents::setFragment(NSString *fragment) {
    parts_.fragment =
        fragment ? std::optional(percentEncode(fragment->utf8(), URLPart::Fragment)) : std::nullopt;
}

Ref<NSString> NSURLComponents::percentEncodedUser() const {
    return textOrNil(parts_.user);
}
void NSURLComponents::setPercentEncodedUser(NSString *text) {
    setEncoded(parts_.user, text, URLPart::User, "User");
    // Reached only after setEncoded has accepted the text, so a rejected user does not create an
    // authority.
    if (text) parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::percentEncodedPassword() const {
    return textOrNil(parts_.password);
}
void NSURLComponents::setPercentEncodedPassword(NSString *text) {
    setEncoded(parts_.password, text, URLPart::Password, "Password");
    if (text) parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::percentEncodedHost() const {
    return parts_.hasAuthority ? NSString::fromUTF8(parts_.host) : nullptr;
}
void NSURLComponents::setPercentEncodedHost(NSString *text) {
    // setEncoded works on an optional and the host is a plain string, hence the local. The text is
    // stored as given, so an IPv6 address must arrive with its brackets. nil goes through setHost,
    // which also decides whether the authority remains.
    std::optional<std::string> h;
    setEncoded(h, text, URLPart::Host, "Host");
    if (!h) return setHost(nullptr);
    parts_.host = *h;
    parts_.hasAuthority = true;
}
Ref<NSString> NSURLComponents::percentEncodedPath() const {
    return NSString::fromUTF8(parts_.path);
}
void NSURLComponents::setPercentEncodedPath(NSString *text) {
    std::optional<std::string> p;
    setEncoded(p, text, URLPart::Path, "Path");
    parts_.path = p.value_or("");
}
Ref<NSString> NSURLComponents::percentEncodedQuery() const {
    return textOrNil(parts_.query);
}
void NSURLComponents::setPercentEncodedQuery(NSString *text) {
    setEncoded(parts_.query, text, URLPart::Query, "Query");
}
Ref<NSString> NSURLComponents::percentEncodedFragment() const {
    return textOrNil(parts_.fragment);
}
void NSURLComponents::setPercentEncodedFragment(NSString *text) {
    setEncoded(parts_.fragment, text, URLPart::Fragment, "Fragment");
}

// Splits the encoded text first and decodes each piece afterwards, so an escaped separator stays
// data: "a=1&b&c=%26" gives a with "1", b with nil and c with "&".
Ref<NSArray> NSURLComponents::queryItems() const {
    if (!parts_.query) return nullptr;
    std::vector<Ref<NSObject>> items;
    const std::string &q = *parts_.query;
    size_t start = 0;
    // The bound is inclusive so that a trailing "&" yields a last, empty item: for "a&" the second
    // pass starts at 2, the size, and takes "". The step past `end` then ends the loop.
    while (start <= q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::string item = q.substr(start, end - start);
        size_t eq = item.find('=');
        Ref<NSString> name = decodedOrNil(item.substr(0, eq));
        // "a=" gives the value "", while "a" gives nil.
        Ref<NSString> value = eq == std::string::npos ? nullptr : decodedOrNil(item.substr(eq + 1));
        if (!name) name = NSString::fromUTF8(item.substr(0, eq)); // an undecodable name stays as written
        // An empty query still makes one pass; skipping the push makes the result an empty array,
        // distinct from the nil of no query.
        if (!q.empty()) items.push_back(NSURLQueryItem::queryItemWithName_value(name, value));
        start = end + 1;
    }
    return NSArray::arrayWithVector(std::move(items));
}

void NSURLComponents::setQueryItems(NSArray *items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    // Built in a local, so a wrong element raises before the stored query changes. An empty array
    // stores an empty query rather than removing it.
    std::string q;
    bool first = true;
    for (NSObject *o : items->objects()) {
        auto *item = pavo::objc::cast<NSURLQueryItem>(o);
        if (!item)
            NSException::raise(NSInvalidArgumentException,
                               "*** -[NSURLComponents setQueryItems:]: elements must be NSURLQueryItem");
        // A flag is used because `q` can still be empty after the first item: a nameless item
        // without a value, then "b", must give "&b".
        if (!first) q += '&';
        first = false;
        // A name's "=" must be escaped, or queryItems would split there. A value may keep its own,
        // since only the first one splits: k with "x=y" reads back intact from "k=x=y".
        q += percentEncode(item->name()->utf8(), URLPart::Query, "&=#");
        if (item->value()) q += "=" + percentEncode(item->value()->utf8(), URLPart::Query, "&#");
    }
    parts_.query = q;
}

bool NSURLComponents::composable() const {
    // RFC 3986 3.3: after an authority the path is empty or absolute; without one
    // it cannot start with "//".
    if (parts_.hasAuthority) return parts_.path.empty() || parts_.path[0] == '/';
    // Otherwise "//x/y" would be read back with "x" as the host instead of as part of the path.
    return !parts_.path.starts_with("//");
}

Ref<NSString> NSURLComponents::string() const {
    if (!composable()) return nullptr;
    return NSString::fromUTF8(composeURL(parts_));
}
Ref<NSURL> NSURLComponents::URL() const {
    return URLRelativeToURL(nullptr);
}
Ref<NSURL> NSURLComponents::URLRelativeToURL(NSURL *base) const {
    Ref<NSString> text = string();
    // nil also when NSURL refuses the composed text.
    return text ? NSURL::URLWithString_relativeToURL(text, base) : nullptr;
}

Ref<NSString> NSURLComponents::description() const {
    // Composes without asking composable(), so parts for which string() is nil can still be
    // printed.
    return NSString::fromUTF8("<NSURLComponents> " + composeURL(parts_));
}
// These objects are editable, so a copy needs its own parts; NSURL, being immutable, can return
// itself.
Ref<NSObject> NSURLComponents::copy() const {
    Ref<NSURLComponents> c = alloc();
    c->parts_ = parts_;
    return c;
}

void NSURLComponents::registerClass(pavo::objc::ClassBuilder<NSURLComponents> &b) {
    using C = NSURLComponents;
    b.method("initWithString:", &C::initWithString)
        .method("initWithURL:resolvingAgainstBaseURL:", &C::initWithURL_resolvingAgainstBaseURL)
        .property("scheme", &C::scheme, &C::setScheme, "C")
        .property("user", &C::user, &C::setUser, "C")
        .property("password", &C::password, &C::setPassword, "C")
        .property("host", &C::host, &C::setHost, "C")
        .property("port", &C::port, &C::setPort, "C")
        .property("path", &C::path, &C::setPath, "C")
        .property("query", &C::query, &C::setQuery, "C")
        .property("fragment", &C::fragment, &C::setFragment, "C")
        .property("percentEncodedUser", &C::percentEncodedUser, &C::setPercentEncodedUser, "C")
        .property("percentEncodedPassword", &C::percentEncodedPassword, &C::setPercentEncodedPassword, "C")
        .property("percentEncodedHost", &C::percentEncodedHost, &C::setPercentEncodedHost, "C")
        .property("percentEncodedPath", &C::percentEncodedPath, &C::setPercentEncodedPath, "C")
        .property("percentEncodedQuery", &C::percentEncodedQuery, &C::setPercentEncodedQuery, "C")
        .property("percentEncodedFragment", &C::percentEncodedFragment, &C::setPercentEncodedFragment, "C")
        .property("queryItems", &C::queryItems, &C::setQueryItems, "C")
        .readonlyProperty("URL", &C::URL, "C")
        .readonlyProperty("string", &C::string, "C")
        .method("URLRelativeToURL:", &C::URLRelativeToURL)
        .classMethod("componentsWithString:", &C::componentsWithString)
        .classMethod("componentsWithURL:resolvingAgainstBaseURL:",
                     &C::componentsWithURL_resolvingAgainstBaseURL);
}
