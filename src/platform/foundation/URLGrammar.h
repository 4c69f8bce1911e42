// The URL grammar of RFC 3986: splitting a URL text into its parts, checking
// them, putting parts back together, resolving a reference against a base
// (section 5.2) and the percent-encoding of each part's character class.
// NSURL and NSURLComponents are built on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavo::foundation {

// The parts of a URL text, each still percent-encoded. An absent part differs
// from an empty one ("http://a?" has an empty query, "http://a" none).
struct URLParts {
    std::optional<std::string> scheme;
    bool hasAuthority = false;
    std::optional<std::string> user, password;
    std::string host; // with brackets for an IP literal
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query, fragment;
};

// nil for text that is not a URL: characters outside the grammar, a "%" not
// followed by two hex digits, a bad scheme, host or port.
std::optional<URLParts> parseURL(std::string_view text);
std::string composeURL(const URLParts &parts);
// The target of `reference` against `base` (RFC 3986 5.2.2, strict).
URLParts resolveURL(const URLParts &base, const URLParts &reference);
// Resolves "." and ".." segments (RFC 3986 5.2.4).
std::string removeDotSegments(std::string_view path);

// Character classes of the parts: what may stand unencoded in each.
enum class URLPart { User, Password, Host, Path, Query, Fragment };
bool isAllowedIn(URLPart part, unsigned char c);
// Every byte of the UTF-8 text outside the class becomes %XX (upper-case hex).
std::string percentEncode(std::string_view text, URLPart part);
// The same with the bytes of `extraEncoded` encoded as well.
std::string percentEncode(std::string_view text, URLPart part, std::string_view extraEncoded);
// nil when a "%" is not followed by two hex digits or the result is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// Whether the text is already a valid encoded form of the part (only allowed
// characters and well-formed escapes).
bool isValidEncoded(std::string_view text, URLPart part);

} // namespace pavo::foundation
