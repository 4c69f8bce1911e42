/*
 * Splits a URL text into parts that stay percent-encoded, checks each against its character class,
 * joins parts again, resolves references and converts escapes. isAllowedIn holds the classes:
 * isValidEncoded accepts text by them and percentEncode escapes by them. parseURL cuts off
 * fragment and query, then scheme, then authority, leaves the rest as the path, and gives up at
 * the first part that fails. resolveURL takes parts already split and cleans paths with
 * removeDotSegments, and composeURL turns the result back into text. No state is kept between
 * calls.
 */
#include "platform/foundation/URLGrammar.h"

#include "platform/foundation/NSString.h"

#include <cctype>

namespace pavo::foundation {
namespace {

// Plain ASCII ranges keep the locale out of it, and bytes from 0x80 up, which belong to UTF-8
// sequences, fail.
bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
    return std::string_view("!$&'()*+,;=").find(char(c)) != std::string_view::npos;
}

// The empty test must come before s[0] is read. The first character has a rule of its own: "a1"
// passes, "1a" does not.
bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (unsigned char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// IPv6 and future IP literals: hex digits, ':' and '.', or "v" forms.
bool validIPLiteral(std::string_view s) {
    // The size test comes first because a lone "[" would otherwise let s.size() - 2 wrap round in
    // the substr below.
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.empty()) return false;
    for (unsigned char c : inner)
        if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V' && !isUnreserved(c) && !isSubDelim(c))
            return false;
    // "[::1]" passes by its colon and "[v1.a]" by its leading v, while "[12]" has neither and
    // fails.
    return inner.find(':') != std::string_view::npos || inner[0] == 'v' || inner[0] == 'V';
}

} // namespace

// '%' is in no class, so text that may hold escapes has to go through isValidEncoded and not be
// tested here byte by byte.
bool isAllowedIn(URLPart part, unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (part) {
    case URLPart::User:
    case URLPart::Password: return isSubDelim(c) && c != ':' && c != '@';
    // Colon and brackets are admitted for IP literals; parseURL turns them away in an ordinary
    // host name.
    case URLPart::Host: return isSubDelim(c) || c == ':' || c == '[' || c == ']';
    case URLPart::Path: return isSubDelim(c) || c == ':' || c == '@' || c == '/';
    case URLPart::Query:
    case URLPart::Fragment: return isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    }
    return false;
}

bool isValidEncoded(std::string_view text, URLPart part) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, "%41" has
            // size 3 and goes on.
            if (i + 2 >= text.size()) return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            // Steps over the two digits; the loop's own ++i steps over the '%'.
            i += 2;
        } else if (!isAllowedIn(part, c)) {
            return false;
        }
    }
    return true;
}

// Expects raw text. Since '%' is itself escaped, encoding twice changes the meaning: "a%20"
// becomes "a%2520". extraEncoded can only add to what is escaped, so it may name unreserved
// characters too.
std::string percentEncode(std::string_view text, URLPart part, std::string_view extraEncoded) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isAllowedIn(part, c) && extraEncoded.find(char(c)) == std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            // High four bits first: a space, 0x20, gives "%20". The unsigned loop variable keeps
            // both indexes within 0 to 15.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentEncode(std::string_view text, URLPart part) {
    return percentEncode(text, part, {});
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        // The isHex checks above guarantee a result from 0 to 15, and tolower lets both cases
        // share one formula: "%C3" is 12 * 16 + 3 = 195.
        auto value = [](char h) { return isDigit(h) ? h - '0' : (std::tolower(h) - 'a' + 10); };
        out += char(value(text[i + 1]) * 16 + value(text[i + 2]));
        i += 2;
    }
    // Checked on the whole result, because one character can span several escapes: "%C3%A9" is
    // valid only once both bytes are together.
    if (!pavo::objc::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::optional<URLParts> parseURL(std::string_view text) {
    URLParts p;
    std::string_view rest = text;
    // Fragment and query first: '#' and '?' end everything before them.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        // Cutting at '#' before looking for '?' keeps a later '?' in the fragment: "a#b?c" has the
        // fragment "b?c" and no query. A second '#' is outside the class and fails.
        p.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
        if (!isValidEncoded(*p.fragment, URLPart::Fragment)) return std::nullopt;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
        if (!isValidEncoded(*p.query, URLPart::Query)) return std::nullopt;
    }
    // A scheme is letters before a ':' that comes before any '/'.
    if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
        size_t slash = rest.find('/');
        if ((slash == std::string_view::npos || colon < slash) && validScheme(rest.substr(0, colon))) {
            p.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        p.hasAuthority = true;
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        // The slash stays with the path, so after an authority the path is either empty or begins
        // with '/'. composeURL depends on this to keep host and path apart.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            size_t colon = info.find(':');
            p.user = std::string(info.substr(0, colon));
            if (colon != std::string_view::npos) p.password = std::string(info.substr(colon + 1));
            if (!isValidEncoded(*p.user, URLPart::User)) return std::nullopt;
            if (p.password && !isValidEncoded(*p.password, URLPart::Password)) return std::nullopt;
        }
        std::string_view host = authority;
        size_t portColon = authority.rfind(':');
        // A ']' after the last colon means the colon belongs to an IP literal: "[::1]" has no
        // port, "[::1]:80" has port 80.
        if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            host = authority.substr(0, portColon);
            std::string_view port = authority.substr(portColon + 1);
            for (unsigned char c : port)
                if (!isDigit(c)) return std::nullopt;
            if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
                return std::nullopt;
            p.port = std::string(port);
        }
        if (host.starts_with("[")) {
            if (!validIPLiteral(host)) return std::nullopt;
        } else {
            // The Host class allows these three for literals, so a plain name needs its own test:
            // "a:b:80" leaves the host "a:b" and is refused.
            for (unsigned char c : host)
                if (c == '[' || c == ']' || c == ':') return std::nullopt;
            if (!isValidEncoded(host, URLPart::Host)) return std::nullopt;
        }
        p.host = std::string(host);
    }
    if (!isValidEncoded(rest, URLPart::Path)) return std::nullopt;
    p.path = std::string(rest);
    return p;
}

// Separators follow whether a part is present, not whether it has text, so an empty query still
// gets its "?". Nothing is checked or encoded here: parts must arrive encoded, and a password
// without a user is dropped.
std::string composeURL(const URLParts &p) {
    std::string out;
    if (p.scheme) out += *p.scheme + ":";
    if (p.hasAuthority) {
        out += "//";
        if (p.user) {
            out += *p.user;
            if (p.password) out += ":" + *p.password;
            out += "@";
        }
        out += p.host;
        if (p.port) out += ":" + *p.port;
    }
    out += p.path;
    if (p.query) out += "?" + *p.query;
    if (p.fragment) out += "#" + *p.fragment;
    return out;
}

// Moves segments from `in` to `out`, and each pass shortens `in`, so the loop ends. For
// "/a/b/../c", `out` grows to "/a/b", the ".." cuts it back to "/a", and "/c" is added to give
// "/a/c".
std::string removeDotSegments(std::string_view input) {
    std::string in(input), out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            // Drops the last segment together with its slash. With no slash left `out` is emptied,
            // so surplus ".." segments stop at the root: "/../a" gives "/a".
            size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // The search starts after a leading slash. From 0 it would find that same slash, move
            // nothing and loop forever.
            size_t start = in[0] == '/' ? 1 : 0;
            size_t next = in.find('/', start);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

URLParts resolveURL(const URLParts &base, const URLParts &r) {
    URLParts t;
    auto takeAuthority = [&t](const URLParts &from) {
        t.hasAuthority = from.hasAuthority;
        t.user = from.user;
        t.password = from.password;
        t.host = from.host;
        t.port = from.port;
    };
    // A reference with its own scheme owes nothing to the base; only its dot segments are
    // resolved.
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            takeAuthority(r);
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = base.path;
                // An empty path means the same document path, taken over as it stands. A query
                // that is present replaces the base's even when empty.
                t.query = r.query ? r.query : base.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (base.hasAuthority && base.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        // The reference replaces everything after the base's last slash: "/b/c"
                        // with "d" gives "/b/d".
                        size_t last = base.path.rfind('/');
                        merged = (last == std::string::npos ? "" : base.path.substr(0, last + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            takeAuthority(base);
        }
        t.scheme = base.scheme;
    }
    // The base's fragment is never inherited, even when the reference is empty.
    t.fragment = r.fragment;
    return t;
}

} // namespace pavo::foundation
