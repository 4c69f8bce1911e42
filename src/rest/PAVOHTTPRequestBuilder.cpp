// How a request's properties become one HTTP request: the built path, the
// absolute URL, the headers, and the body of each method and body mode.
#include "rest/PAVOHTTPRequestBuilder.h"
#include "rest/PAVOHTTPConnection.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace pavo::rest {

namespace {
// Callers pass bytes as unsigned char because std::isalnum is undefined for negative values, which
// a plain char from UTF-8 text could be.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// strchr also matches the terminating NUL of its search string, so the extra test on c keeps a
// zero byte from counting as a delimiter.
bool isSubDelim(unsigned char c) {
    return std::strchr("!$&'()*+,;=", c) && c;
}
} // namespace

bool allowedIn(URLPart part, unsigned char c) {
    // Text is judged byte by byte, so the bytes of a multi-byte UTF-8 character are escaped one at
    // a time: "é" becomes "%C3%A9". It also keeps the locale-dependent isalnum to ASCII.
    if (c >= 0x80) return false;
    switch (part) {
    case URLPart::Path: return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
    case URLPart::Query:
    case URLPart::Fragment:
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    case URLPart::QueryParameter:
        return (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/') &&
               !std::strchr("&+=?", c);
    case URLPart::Host: return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']';
    case URLPart::User:
    case URLPart::Password: return isUnreserved(c) || isSubDelim(c);
    case URLPart::Form: return isUnreserved(c) || c == '/' || c == '?';
    }
    return false;
}

// Each byte outside the part's set becomes '%' and two uppercase digits, high half first: a space,
// 0x20, picks hex[2] and hex[0] and gives "%20". No part allows '%' itself, so encoding twice
// turns "%20" into "%2520". Callers whose text may already be escaped decode it first, as path()
// does.
std::string percentEncode(std::string_view text, URLPart part) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowedIn(part, c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// On false, out holds only what was decoded before the bad escape, so callers fall back to the
// original text. out is cleared first and therefore must not be the storage behind text. A '+' is
// copied as it is, not turned into a space.
bool percentDecode(std::string_view text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4"
        // has size 2 and fails.
        if (i + 2 >= text.size()) return false;
        auto hexval = [](char h) -> int {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
        };
        int a = hexval(text[i + 1]), b = hexval(text[i + 2]);
        if (a < 0 || b < 0) return false;
        out += char(a * 16 + b);
        i += 2;
    }
    return true;
}

std::string textOf(NSObject *value) {
    // Null and the empty string both come back as "", so a caller that must tell them apart tests
    // for null before calling, as formEncode does.
    if (!value || value == NSNull::null()) return {};
    if (auto *s = pavo::objc::cast<NSString>(value)) return s->utf8();
    if (auto *n = pavo::objc::cast<NSNumber>(value)) return n->stringValue()->utf8();
    Ref<NSString> d = value->description();
    return d ? d->utf8() : std::string();
}

namespace {
// Walks nested containers depth first and appends one pair for each leaf, carrying the name built
// so far. {"a": {"b": [1, 2]}} gives "a[b][]" twice, with 1 and then 2. An empty container adds no
// pair, while an NSNull is a leaf and is kept as a value.
void flattenInto(const std::string &name, NSObject *value, std::vector<FormPair> &out) {
    // Dictionaries and sets promise no order, so sorting by text makes the same parameters yield
    // the same output. The stable sort leaves items with equal text, such as the number 1 and the
    // string "1", in the order they were listed.
    auto sortedByDescription = [](std::vector<Ref<NSObject>> items) {
        std::stable_sort(items.begin(), items.end(), [](const Ref<NSObject> &a, const Ref<NSObject> &b) {
            return textOf(a.get()) < textOf(b.get());
        });
        return items;
    };
    if (auto *d = pavo::objc::cast<NSDictionary>(value)) {
        Ref<NSArray> keys = d->allKeys();
        std::vector<Ref<NSObject>> sorted(keys->begin(), keys->end());
        for (const Ref<NSObject> &key : sortedByDescription(sorted)) {
            std::string k = textOf(key.get());
            // Top-level keys stand bare because name is still empty there; deeper keys are wrapped
            // in brackets after the outer name.
            flattenInto(name.empty() ? k : name + "[" + k + "]", d->objectForKey(key.get()), out);
        }
    } else if (auto *a = pavo::objc::cast<NSArray>(value)) {
        for (const Ref<NSObject> &item : *a)
            flattenInto(name + "[]", item.get(), out);
    } else if (auto *s = pavo::objc::cast<NSSet>(value)) {
        for (const Ref<NSObject> &item : sortedByDescription(s->objects()))
            flattenInto(name, item.get(), out);
    } else {
        out.push_back({name, Ref<NSObject>(value)});
    }
}
} // namespace

std::vector<FormPair> flattenParameters(NSObject *parameters) {
    std::vector<FormPair> out;
    // Without this test a null argument would reach the leaf branch and add a pair with an empty
    // name.
    if (parameters) flattenInto("", parameters, out);
    return out;
}

// A null value is written as its name alone and an empty string keeps the equals sign: {"a": null,
// "b": ""} gives "a&b=". Names are encoded too, so the brackets added by flattening go out as
// "%5B" and "%5D".
std::string formEncode(NSObject *parameters) {
    std::string out;
    for (const FormPair &p : flattenParameters(parameters)) {
        if (!out.empty()) out += '&';
        out += percentEncode(p.name, URLPart::Form);
        if (p.value && p.value.get() != NSNull::null())
            out += "=" + percentEncode(textOf(p.value.get()), URLPart::Form);
    }
    return out;
}

std::string textBody(NSObject *parameters) {
    if (!parameters) return {};
    if (auto *s = pavo::objc::cast<NSString>(parameters)) return s->utf8();
    if (auto *d = pavo::objc::cast<NSDictionary>(parameters)) {
        std::string out;
        // A flag rather than out.empty() decides on the separator, because an empty first string
        // must still be followed by a newline: "" and "b" give "\nb".
        bool first = true;
        // Values that are not strings are skipped without leaving a blank line. The lines follow
        // the dictionary's own enumeration order; unlike in formEncode, the keys are not sorted.
        d->enumerateKeysAndObjectsUsingBlock([&](NSObject *, NSObject *value, BOOL *) {
            auto *s = pavo::objc::cast<NSString>(value);
            if (!s) return;
            if (!first) out += "\n";
            first = false;
            out += s->utf8();
        });
        return out;
    }
    return textOf(parameters);
}

namespace {
// Takes a copy so that it can be lowercased in place, which makes "PNG" and "png" match the same
// entry. An extension outside the table, or an empty one, is sent as plain bytes.
std::string mimeTypeForExtension(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const std::pair<const char *, const char *> table[] = {{"txt", "text/plain"},
                                                                  {"html", "text/html"},
                                                                  {"htm", "text/html"},
                                                                  {"css", "text/css"},
                                                                  {"csv", "text/csv"},
                                                                  {"json", "application/json"},
                                                                  {"xml", "application/xml"},
                                                                  {"pdf", "application/pdf"},
                                                                  {"zip", "application/zip"},
                                                                  {"png", "image/png"},
                                                                  {"jpg", "image/jpeg"},
                                                                  {"jpeg", "image/jpeg"},
                                                                  {"gif", "image/gif"},
                                                                  {"svg", "image/svg+xml"},
                                                                  {"mp3", "audio/mpeg"},
                                                                  {"mp4", "video/mp4"},
                                                                  {"plist", "application/x-plist"}};
    for (const auto &[e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}
// A file part's quoted name may not break out of its quotes or its header line.
std::string quoted(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}
} // namespace

// Splits a dictionary into ordinary fields and file URLs, both in ascending key order, then writes
// the fields first and the files after them. Each part is the delimiter line, its headers, a blank
// line and the content, joined by CRLF as the multipart format requires. The boundary must be the
// one announced in the Content-Type header.
std::string multipartBody(NSObject *parameters, const std::string &boundary, uint64_t maxFileBytes) {
    std::vector<FormPair> fields;
    std::vector<std::pair<std::string, Ref<NSURL>>> files;
    if (auto *d = pavo::objc::cast<NSDictionary>(parameters)) {
        Ref<NSArray> keys = d->allKeys();
        std::vector<Ref<NSObject>> sorted(keys->begin(), keys->end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const Ref<NSObject> &a, const Ref<NSObject> &b) {
            return textOf(a.get()) < textOf(b.get());
        });
        for (const Ref<NSObject> &key : sorted) {
            NSObject *value = d->objectForKey(key.get());
            // Only URLs that are direct values of the top dictionary become files. A URL inside a
            // nested array, dictionary or set is flattened like other leaves and sent as its text.
            if (auto *url = pavo::objc::cast<NSURL>(value))
                files.push_back({textOf(key.get()), Ref<NSURL>(url)});
            else
                flattenInto(textOf(key.get()), value, fields);
        }
    } else {
        fields = flattenParameters(parameters);
    }
    std::string out;
    for (const FormPair &f : fields) {
        std::string body;
        // NSData goes in as raw bytes, since textOf would send its description instead. A null
        // value still produces a part, with an empty body.
        if (auto *data = pavo::objc::cast<NSData>(f.value.get()))
            body.assign(data->view());
        else if (f.value && f.value.get() != NSNull::null())
            body = textOf(f.value.get());
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(f.name) +
               "\"\r\n\r\n" + body + "\r\n";
    }
    for (const auto &[name, url] : files) {
        // A URL that is not a file, has no path or cannot be opened drops its part, and the
        // remaining parts are still written. The caller gets no error for it.
        if (!url->isFileURL() || !url->path()) continue;
        std::ifstream in(url->path()->utf8(), std::ios::binary);
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() && !in.eof()) continue;
        std::string content = bytes.str();
        // The limit is compared with each file on its own, not with the sum of the parts. A file
        // above it is left out whole, never cut short.
        if (content.size() > maxFileBytes) continue;
        std::string file = url->lastPathComponent() ? url->lastPathComponent()->utf8() : std::string();
        std::string ext = url->pathExtension() ? url->pathExtension()->utf8() : std::string();
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) +
               "\"; filename=\"" + quoted(file) + "\"\r\nContent-Type: " + mimeTypeForExtension(ext) +
               "\r\n\r\n" + content + "\r\n";
    }
    // The delimiter with two more hyphens ends the body and is written even when there are no
    // parts.
    out += "--" + boundary + "--\r\n";
    return out;
}

// Lists the preferred languages in order with falling weights, for example "en-US;q=1, fr;q=0.9".
// With no languages the header falls back to English rather than being empty.
std::string acceptLanguageHeader() {
    Ref<NSArray> languages = NSLocale::preferredLanguages();
    std::string out;
    double q = 1.0;
    for (NSUInteger i = 0; languages && i < languages->count(); ++i) {
        char weight[32];
        // One significant digit prints 1.0 as "1" and 0.9 as "0.9", which hides the small rounding
        // error that repeated subtraction of 0.1 leaves in q.
        std::snprintf(weight, sizeof weight, "%0.1g", q);
        if (!out.empty()) out += ", ";
        out += textOf(languages->objectAtIndex(i)) + ";q=" + weight;
        if (q <= 0.5) break;
        q -= 0.1;
    }
    return out.empty() ? "en;q=1" : out;
}

// The initial values stand in when there is no device or screen object, or when the device lacks a
// model or version; with all of them the text is "pavo-player/1.0 (iPhone; iOS 14.0; Scale/2.00)".
// snprintf cuts the result at 255 characters.
std::string userAgentHeader() {
    std::string model = "iPhone", system = "14.0";
    double scale = 2.0;
    if (UIDevice *device = UIDevice::currentDevice()) {
        if (Ref<NSString> m = device->model()) model = m->utf8();
        if (Ref<NSString> v = device->systemVersion()) system = v->utf8();
    }
    if (UIScreen *screen = UIScreen::mainScreen()) scale = screen->scale();
    char text[256];
    std::snprintf(text, sizeof text, "%s/%s (%s; iOS %s; Scale/%0.2f)", "pavo-player", "1.0", model.c_str(),
                  system.c_str(), scale);
    return text;
}

// Sixteen random hexadecimal digits make it very unlikely that the delimiter also occurs inside a
// part, which would end that part early. A new one is drawn for each multipart body.
std::string newBoundary() {
    std::random_device rd;
    char text[64];
    std::snprintf(text, sizeof text, "Boundary+%08X%08X", rd(), rd());
    return text;
}

} // namespace pavo::rest

using namespace pavo::rest;

// This wrapper and those after it pass null through as null and differ only in the URL part whose
// character set applies. Here '/' stays as it is, so text of several segments keeps its
// separators.
Ref<NSString> PAVOHTTPConnection::percentEncodedPathComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::Path)) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::percentEncodedQueryComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::Query)) : nullptr;
}
// Escapes the characters that separate parameters: "a=b&c" becomes "a%3Db%26c", while
// percentEncodedQueryComponent leaves it unchanged.
Ref<NSString> PAVOHTTPConnection::percentEncodedQueryParameter(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::QueryParameter)) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::percentEncodedFragmentComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::Fragment)) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::percentEncodedHostComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::Host)) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::percentEncodedUserComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::User)) : nullptr;
}
Ref<NSString> PAVOHTTPConnection::percentEncodedPasswordComponent(NSString *t) {
    return t ? NSString::fromUTF8(percentEncode(t->utf8(), URLPart::Password)) : nullptr;
}

// An explicitly set path wins and is returned untouched, without the query parameters. Otherwise
// each name in the ordered components is replaced by its value: "/user/id/" with user = "users"
// and id = 42 gives "users/42/", to which the query is appended.
Ref<NSString> PAVOHTTPConnection::path() const {
    if (path_) return path_;
    // Names in the ordered components are keys into the path parameters.
    std::string ordered = ordered_ ? ordered_->utf8() : std::string();
    // Anything from a '?' on is dropped, as the query comes from query_ alone. With no '?' find
    // returns npos and substr keeps the whole string.
    ordered = ordered.substr(0, ordered.find('?'));
    std::string decoded;
    // Decoding before encoding brings escaped and plain input to the same form and avoids double
    // escaping. An escaped slash turns into a real one here and so splits components below.
    std::string text = percentEncode(percentDecode(ordered, decoded) ? decoded : ordered, URLPart::Path);
    std::string built;
    size_t from = 0;
    // After the last component from is set one past the end, which stops the loop. The test is <=
    // so that an empty text or a trailing slash gives one more, empty component, which is skipped.
    while (from <= text.size()) {
        size_t slash = text.find('/', from);
        std::string component =
            text.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        from = slash == std::string::npos ? text.size() + 1 : slash + 1;
        if (component.empty()) continue;
        std::string key = percentDecode(component, decoded) ? decoded : component;
        NSObject *value = pathParams_ ? pathParams_->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
        std::string valueText = value ? textOf(value) : std::string();
        // A name without a value, or with an empty one, is left out together with its slash, so
        // the path has no gap such as "a//b".
        if (valueText.empty()) continue;
        if (!built.empty()) built += '/';
        built += valueText;
    }
    if (!built.empty() && !text.empty() && text.back() == '/') built += '/';
    // Values get the same treatment: "a b" and "a%20b" both end as "a%20b", and "50%" does not
    // decode and becomes "50%25". A '?' in a value becomes "%3F", so it cannot start the query
    // early.
    built = percentEncode(percentDecode(built, decoded) ? decoded : built, URLPart::Path);
    std::string query;
    // Runs after the path was encoded, because that step would escape the '?' added below. Pairs
    // follow the dictionary's order, and an NSNull value gives "key=".
    if (query_)
        query_->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
            if (!query.empty()) query += '&';
            query += percentEncode(textOf(key), URLPart::QueryParameter);
            if (value) query += "=" + percentEncode(textOf(value), URLPart::QueryParameter);
        });
    if (!query.empty()) built += "?" + query;
    return NSString::fromUTF8(built);
}

// Resolves the path against the client's base URL, whereas buildRequest takes its base from
// manager_. Without a base the bare path is returned, or null when that is empty too.
Ref<NSString> PAVOHTTPConnection::URL() const {
    PAVOHTTPClient *c = client();
    Ref<NSURL> base = c ? c->baseUrl() : nullptr;
    std::string p = std::regex_replace(path() ? path()->utf8() : std::string(), std::regex("^/*"), "");
    if (!base) return p.empty() ? nullptr : NSString::fromUTF8(p);
    if (p.empty()) return base->absoluteString();
    Ref<NSURL> url = NSURL::URLWithString_relativeToURL(NSString::fromUTF8(p), base.get());
    return url ? url->absoluteString() : nullptr;
}

// Reports failure through error alone: the returned request is then empty or only partly filled
// and must not be sent. Success leaves *error as it was, so the caller should start with it null.
HTTPRequest PAVOHTTPConnection::buildRequest(Ref<NSError> *error) {
    HTTPRequest r;
    static const char *verbs[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
    // method_ indexes verbs further down, so it has to be within 0 to 5 before anything else is
    // done.
    if (method_ < 0 || method_ > 5) {
        if (error)
            *error = NSError::make("PAVOHTTPConnection"_ns.get(), -1,
                                   "Unknown request method " + std::to_string(method_));
        return r;
    }
    // GET, HEAD and DELETE carry no body: their body mode becomes the form's.
    if (method_ == PAVOHTTPGet || method_ == PAVOHTTPHead || method_ == PAVOHTTPDelete)
        bodyMode_ = PAVOHTTPBodyForm;
    if (bodyMode_ < 0 || bodyMode_ > 3) {
        if (error)
            *error = NSError::make("PAVOHTTPConnection"_ns.get(), -1,
                                   "Unknown body mode " + std::to_string(bodyMode_));
        return r;
    }
    r.method = verbs[method_];
    r.idleTimeout = timeout_;
    // Any other value follows.
    r.redirectMode = redirectMode_ >= 0 && redirectMode_ <= 3 ? int(redirectMode_) : 0;
    std::string p = std::regex_replace(path() ? path()->utf8() : std::string(), std::regex("^/*"), "");
    Ref<NSURL> base = manager_ ? manager_->baseURL() : nullptr;
    Ref<NSURL> url = p.empty() ? base : NSURL::URLWithString_relativeToURL(NSString::fromUTF8(p), base.get());
    // A relative path without a base has neither scheme nor host and ends here, as does an empty
    // path without a base.
    if (!url || !url->scheme() || !url->host()) {
        if (error) *error = urlError(kURLErrorBadURL, "bad URL");
        return r;
    }
    r.url = url->absoluteString()->utf8();
    r.headers.push_back({"Accept-Language", acceptLanguageHeader()});
    r.headers.push_back({"User-Agent", userAgentHeader()});
    bool withBody = method_ == PAVOHTTPPost || method_ == PAVOHTTPPut || method_ == PAVOHTTPPatch;
    NSInteger mode = bodyMode_;
    // Multipart is kept for POST; PUT and PATCH send the same parameters form-encoded. The change
    // is made to a local copy, so bodyMode_ keeps the caller's choice.
    if (mode == PAVOHTTPBodyMultipart && method_ != PAVOHTTPPost) mode = PAVOHTTPBodyForm;
    if (withBody) {
        // Set even if the body turns out empty, so a POST without parameters still counts as
        // having one. For the other methods body_ is ignored.
        r.hasBody = true;
        switch (mode) {
        case PAVOHTTPBodyText:
            r.headers.push_back({"Content-Type", "text/plain; charset=UTF-8"});
            r.body = textBody(body_.get());
            break;
        case PAVOHTTPBodyMultipart: {
            std::string boundary = newBoundary();
            r.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
            r.body = multipartBody(body_.get(), boundary, r.maxBodyBytes);
            break;
        }
        case PAVOHTTPBodyForm:
            r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
            r.body = formEncode(body_.get());
            break;
        case PAVOHTTPBodyJSON: {
            r.headers.push_back({"Content-Type", "application/json"});
            Ref<NSError> jsonError;
            // Allowing fragments lets a lone string or number be a valid body, so 42 is sent as
            // "42". With no body_ the request keeps its JSON content type and an empty body.
            Ref<NSData> data = body_ ? NSJSONSerialization::dataWithJSONObject_options_error(
                                           body_.get(), NSJSONWritingFragmentsAllowed, &jsonError)
                                     : nullptr;
            if (body_ && !data) {
                if (error)
                    *error = jsonError
                                 ? jsonError
                                 : NSError::make("PAVOHTTPConnection"_ns.get(), -1, "The body is not JSON");
                return r;
            }
            if (data) r.body.assign(data->view());
            break;
        }
        }
    }
    return r;
}
