/*
 * Signs requests with OAuth 1, runs the OAuth 1 token exchange, keeps OAuth 2 credentials and
 * hands sign-in pages to a browser. For a signature, the OAuth fields, the form body's pairs and
 * the URL's query meet in one base string, whose HMAC goes into the Authorization header. The
 * exchange calls fetchRequestToken first and fetchAccessToken second, with the caller carrying the
 * request token and the verifier between them. The second step writes the access token to the
 * keychain, and sign and isAuthorized read it back from there on each call.
 */
#include "rest/PAVOOAuth.h"

#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "rest/PAVOHTTPRequestBuilder.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

extern char **environ;

PAVO_OBJC_REGISTER(PAVOOAuth1SessionManager)

namespace pavo::rest {

namespace {
// The player's hand-off: the desktop's browser through xdg-open, or the one
// program $PAVO_BROWSER names (given the URL as its argument, no shell), not
// waited for.
class XdgOpen final : public BrowserHandOff {
  public:
    // Answers an empty string once the program has started, or else a message for the user. Its
    // exit status is not looked at, so an empty answer does not prove that a page was shown.
    std::string openURL(const std::string &url) override {
        // Requiring a web scheme also keeps a text that starts with a dash from reaching the
        // program as an option.
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return "The sign-in page is not a web address.";
        const char *chosen = std::getenv("PAVO_BROWSER");
        // An empty variable counts as unset. The copy in program must live until the spawn,
        // because argv points into it.
        const std::string program = chosen && *chosen ? chosen : "xdg-open";
        const char *argv[] = {program.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        const int failed =
            posix_spawnp(&pid, program.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ);
        // posix_spawnp returns the error number itself and does not report through errno, so
        // strerror gets that value.
        if (failed)
            return "The sign-in page could not be opened: " + program + ": " + std::strerror(failed) + ".";
        // The browser hands the page on and ends quickly; reap it off the main thread.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return {};
    }
};
XdgOpen &xdgOpen() {
    static XdgOpen open;
    return open;
}
// Null means that the xdg-open hand-off is in use. The pointer is not owned: whoever installs a
// hand-off keeps it alive until another one, or null, replaces it.
std::atomic<BrowserHandOff *> currentHandOff{nullptr};
} // namespace

BrowserHandOff &BrowserHandOff::current() {
    BrowserHandOff *h = currentHandOff.load();
    return h ? *h : xdgOpen();
}
void BrowserHandOff::setCurrent(BrowserHandOff *handOff) {
    currentHandOff = handOff;
}

// Percent-encodes everything but letters, digits and the four marks "-._~", byte by byte, so a
// UTF-8 character becomes several escapes. A space gives "%20", not "+", and the hex digits are
// upper case: the provider builds the same text for its signature, and one differing byte makes
// the two disagree.
std::string oauthEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Splits a form into decoded pairs, keeping their order and any duplicates. Empty items are
// skipped and a name without "=" gets an empty value: "a=1&&b" gives (a, 1) and (b, "").
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t amp = text.find('&', from);
        std::string_view item =
            text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
        // One past the end stops the loop after the last item; the end itself would still pass the
        // loop's test.
        from = amp == std::string_view::npos ? text.size() + 1 : amp + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        auto decode = [](std::string_view s) {
            std::string plus(s);
            // Plus signs turn into spaces before the escapes are decoded, so an escaped plus
            // survives: "a+b%2Bc" becomes "a b+c". If the escapes cannot be decoded, the text is
            // kept with just the plus signs replaced.
            std::replace(plus.begin(), plus.end(), '+', ' ');
            std::string out;
            return percentDecode(plus, out) ? out : plus;
        };
        out.emplace_back(decode(item.substr(0, eq)),
                         eq == std::string_view::npos ? "" : decode(item.substr(eq + 1)));
    }
    return out;
}

// Picks the body parameters that belong in an OAuth 1 signature. Only a form body has them; for
// any other type, JSON for instance, the list is empty and the body stays outside the signature.
std::vector<std::pair<std::string, std::string>> signedBodyPairs(const HTTPRequest &request) {
    if (!request.hasBody) return {};
    // The last Content-Type is the one sent; its parameters (a charset) do not matter.
    std::string type;
    for (const auto &[name, value] : request.headers)
        if (strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.erase(0, 1);
    if (strcasecmp(type.c_str(), "application/x-www-form-urlencoded") != 0) return {};
    return parseForm(request.body);
}

// A SHA-1 digest has 20 bytes, so the result is 28 base64 characters. The digest may contain zero
// bytes, which is why the view is made with its length.
std::string OAuth1Signer::hmacSHA1Base64(const std::string &key, const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(text.data()),
         text.size(), digest, &length);
    return pavo::foundation::base64Encode(std::string_view(reinterpret_cast<const char *>(digest), length));
}

std::string OAuth1Signer::baseString(const std::string &method, const std::string &url,
                                     std::vector<std::pair<std::string, std::string>> params) {
    // The base string URI: scheme and host in lower case, default ports dropped, no query or fragment.
    std::string uri = url.substr(0, url.find_first_of("?#"));
    size_t scheme = uri.find("://");
    if (scheme != std::string::npos) {
        size_t hostEnd = uri.find('/', scheme + 3);
        std::string head = uri.substr(0, hostEnd);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (head.rfind("http://", 0) == 0 && head.size() > 3 && head.substr(head.size() - 3) == ":80")
            head.resize(head.size() - 3);
        if (head.rfind("https://", 0) == 0 && head.size() > 4 && head.substr(head.size() - 4) == ":443")
            head.resize(head.size() - 4);
        uri = head + (hostEnd == std::string::npos ? "/" : uri.substr(hostEnd));
    }
    size_t q = url.find('?');
    if (q != std::string::npos) {
        std::string query = url.substr(
            q + 1, url.find('#', q) == std::string::npos ? std::string::npos : url.find('#', q) - q - 1);
        // The query was cut from the address above, so its pairs must join the other parameters
        // here or they would go unsigned.
        for (auto &p : parseForm(query))
            params.push_back(p);
    }
    std::vector<std::pair<std::string, std::string>> encoded;
    for (auto &[k, v] : params)
        encoded.emplace_back(oauthEncode(k), oauthEncode(v));
    // Sorting comes after encoding, because the order is defined on the encoded bytes. Pairs
    // compare by name and then by value, which gives repeated names a fixed order too.
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (auto &[k, v] : encoded)
        normalized += (normalized.empty() ? "" : "&") + k + "=" + v;
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    // The parameters are encoded a second time here, as one string: a space in a value is "%20" in
    // the list and "%2520" in the result.
    return upper + "&" + oauthEncode(uri) + "&" + oauthEncode(normalized);
}

std::string
OAuth1Signer::authorization(const std::string &method, const std::string &url,
                            const std::vector<std::pair<std::string, std::string>> &bodyPairs) const {
    // A preset nonce or timestamp is used as it stands, which makes the signature repeatable.
    // Otherwise 16 random bytes give a nonce of 32 hex digits, and a timestamp of 0 stands for the
    // current time.
    std::string n = nonce;
    if (n.empty()) {
        unsigned char bytes[16];
        RAND_bytes(bytes, sizeof bytes);
        static const char hex[] = "0123456789abcdef";
        for (unsigned char b : bytes) {
            n += hex[b >> 4];
            n += hex[b & 15];
        }
    }
    // Signatures carry the wall time: providers compare it with their own.
    long long ts = timestamp ? timestamp : (long long)std::time(nullptr);
    std::vector<std::pair<std::string, std::string>> oauth = {{"oauth_consumer_key", consumerKey},
                                                              {"oauth_nonce", n},
                                                              {"oauth_signature_method", "HMAC-SHA1"},
                                                              {"oauth_timestamp", std::to_string(ts)},
                                                              {"oauth_version", "1.0"}};
    // Without a token the field is left out altogether, as in the first step of the exchange, when
    // none exists yet.
    if (!token.empty()) oauth.push_back({"oauth_token", token});
    for (const auto &e : extra)
        oauth.push_back(e);
    std::vector<std::pair<std::string, std::string>> all = oauth;
    // Body pairs are signed but stay out of the header, which is built from the oauth list alone;
    // they already travel in the body.
    all.insert(all.end(), bodyPairs.begin(), bodyPairs.end());
    // The key keeps its "&" even when the token secret is empty. The signature is computed before
    // it joins the list, because it cannot cover itself.
    std::string signature = hmacSHA1Base64(oauthEncode(consumerSecret) + "&" + oauthEncode(tokenSecret),
                                           baseString(method, url, all));
    oauth.push_back({"oauth_signature", signature});
    std::string header = "OAuth ";
    for (size_t i = 0; i < oauth.size(); ++i)
        header += (i ? ", " : "") + oauthEncode(oauth[i].first) + "=\"" + oauthEncode(oauth[i].second) + "\"";
    return header;
}

// ---- OAuth 2 credential ----

bool OAuth2Credential::expired() const {
    // An expiration of 0 or less means that the credential does not expire. Otherwise it is in
    // seconds since 1970, and the credential counts as expired from that very second.
    return expiration > 0 && double(std::time(nullptr)) >= expiration;
}

namespace {
std::string stringIn(NSDictionary *d, const char *key) {
    NSObject *v = d ? d->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
    return v ? textOf(v) : std::string();
}
} // namespace

// Reads what store wrote. The identifier serves as the keychain account, hence the swapped
// arguments. Missing data, JSON that is not a dictionary and an absent access token all give null,
// so a returned credential has a token.
std::unique_ptr<OAuth2Credential> OAuth2Credential::retrieve(NSString *identifier, NSString *service) {
    Ref<NSData> data = Keychain::shared().find(service, identifier);
    if (!data) return nullptr;
    Ref<NSObject> json = NSJSONSerialization::JSONObjectWithData_options_error(data.get(), 0, nullptr);
    auto *d = pavo::objc::cast<NSDictionary>(json.get());
    if (!d || stringIn(d, "access_token").empty()) return nullptr;
    auto c = std::make_unique<OAuth2Credential>();
    c->accessToken = stringIn(d, "access_token");
    c->tokenType = stringIn(d, "token_type");
    c->refreshToken = stringIn(d, "refresh_token");
    if (auto *n = pavo::objc::cast<NSNumber>(d->objectForKey("expiration"_ns.get())))
        c->expiration = n->doubleValue();
    return c;
}

// The keys must match those that retrieve reads. The expiration is written as an absolute time, so
// it still holds after a restart.
bool OAuth2Credential::store(NSString *identifier, NSString *service) const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSString::fromUTF8(accessToken), "access_token"_ns);
    d->setObject_forKey(NSString::fromUTF8(tokenType), "token_type"_ns);
    d->setObject_forKey(NSString::fromUTF8(refreshToken), "refresh_token"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(expiration), "expiration"_ns);
    Ref<NSData> data = NSJSONSerialization::dataWithJSONObject_options_error(d.get(), 0, nullptr);
    return data && Keychain::shared().store(service, identifier, data.get());
}

bool OAuth2Credential::remove(NSString *identifier, NSString *service) {
    return Keychain::shared().remove(service, identifier);
}

std::unique_ptr<OAuth2Credential> OAuth2Credential::fromTokenResponse(std::string_view json,
                                                                      const std::string &previousRefresh) {
    Ref<NSObject> parsed =
        NSJSONSerialization::JSONObjectWithData_options_error(NSData::fromBytes(json).get(), 0, nullptr);
    auto *d = pavo::objc::cast<NSDictionary>(parsed.get());
    if (!d || stringIn(d, "access_token").empty()) return nullptr;
    auto c = std::make_unique<OAuth2Credential>();
    c->accessToken = stringIn(d, "access_token");
    c->tokenType = stringIn(d, "token_type");
    c->refreshToken = stringIn(d, "refresh_token");
    // A provider may leave the refresh token out of a refresh answer, meaning that the old one
    // stays valid. Without this line the next refresh would have no token to send.
    if (c->refreshToken.empty()) c->refreshToken = previousRefresh;
    if (auto *n = pavo::objc::cast<NSNumber>(d->objectForKey("expires_in"_ns.get())))
        c->expiration = double(std::time(nullptr)) + n->doubleValue();
    return c;
}

} // namespace pavo::rest

using namespace pavo::rest;

// ---- OAuth 1 session manager ----

void PAVOOAuth1SessionManager::registerClass(pavo::objc::ClassBuilder<PAVOOAuth1SessionManager> &b) {
    b.method("isAuthorized", &PAVOOAuth1SessionManager::isAuthorized)
        .method("removeAccessToken", &PAVOOAuth1SessionManager::removeAccessToken);
}

Ref<PAVOOAuth1SessionManager>
PAVOOAuth1SessionManager::make(NSURL *baseURL, NSURLSessionConfiguration *configuration, NSString *service,
                               NSString *account, NSString *consumerKey, NSString *consumerSecret) {
    Ref<PAVOHTTPSessionManager> base =
        PAVOHTTPSessionManager::managerWithBaseURL_configuration(baseURL, configuration);
    // The engine and base URL come from the plain manager; this class adds the signing state.
    Ref<PAVOOAuth1SessionManager> m = PAVOOAuth1SessionManager::alloc();
    m->init();
    m->adopt(*base);
    // Null names are replaced here because Keychain turns them down, and then no token could be
    // stored or found.
    m->service_ = service ? Ref<NSString>(service) : ""_ns;
    m->account_ = account ? Ref<NSString>(account) : ""_ns;
    m->consumerKey_ = consumerKey ? consumerKey->utf8() : std::string();
    m->consumerSecret_ = consumerSecret ? consumerSecret->utf8() : std::string();
    return m;
}

namespace {
// The stored access token: "oauth_token" and "oauth_token_secret" as a form.
bool storedToken(NSString *service, NSString *account, std::string &token, std::string &secret) {
    Ref<NSData> data = Keychain::shared().find(service, account);
    if (!data) return false;
    token.clear();
    secret.clear();
    for (auto &[k, v] : parseForm(data->view())) {
        if (k == "oauth_token") token = v;
        if (k == "oauth_token_secret") secret = v;
    }
    return !token.empty();
}
} // namespace

// Tells only that a token is stored; the provider is not asked whether it still accepts it.
BOOL PAVOOAuth1SessionManager::isAuthorized() {
    std::string token, secret;
    return storedToken(service_.get(), account_.get(), token, secret) ? YES : NO;
}

BOOL PAVOOAuth1SessionManager::removeAccessToken() {
    return Keychain::shared().remove(service_.get(), account_.get()) ? YES : NO;
}

// The method, URL and form body must be final before this call, since a later change would no
// longer match the signature. The header is appended, and as the last one of a name wins, it
// replaces an earlier Authorization.
void PAVOOAuth1SessionManager::sign(HTTPRequest &request,
                                    const std::vector<std::pair<std::string, std::string>> &bodyPairs) {
    OAuth1Signer signer;
    signer.consumerKey = consumerKey_;
    signer.consumerSecret = consumerSecret_;
    // The result may be ignored: with nothing stored the token stays empty, and the request is
    // signed for the consumer alone.
    storedToken(service_.get(), account_.get(), signer.token, signer.tokenSecret);
    request.headers.push_back(
        {"Authorization", signer.authorization(request.method, request.url, bodyPairs)});
}

// Both steps of the exchange go through here. Callers set only the token and the extra fields; the
// consumer's key and secret are filled in on this function's own copy of the signer. The body is
// empty, so there are no body pairs to sign.
void PAVOOAuth1SessionManager::tokenRequest(const std::string &url, OAuth1Signer signer,
                                            std::function<void(const HTTPResponse &, Ref<NSError>)> done) {
    HTTPRequest r;
    r.method = "POST";
    r.url = url;
    r.hasBody = true;
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    signer.consumerKey = consumerKey_;
    signer.consumerSecret = consumerSecret_;
    r.headers.push_back({"Authorization", signer.authorization("POST", url, {})});
    start(std::move(r), [done](const HTTPResponse &response, Ref<NSError> error) {
        // A finished transfer can still be a refusal, so a status outside 200 to 299 becomes an
        // error with the status as its code. A transfer error is passed on unchanged.
        if (!error && (response.status < 200 || response.status > 299))
            error = NSError::make("PAVOOAuth1ErrorDomain"_ns.get(), response.status,
                                  "The provider refused the token request (" +
                                      std::to_string(response.status) + ").");
        done(response, error);
    });
}

void PAVOOAuth1SessionManager::fetchRequestToken(const std::string &url, const std::string &callbackURL,
                                                 RequestTokenCallback done) {
    OAuth1Signer signer;
    // "oob" tells the provider that there is no address to return to, so the user gets the
    // verifier to enter by hand.
    signer.extra.push_back({"oauth_callback", callbackURL.empty() ? "oob" : callbackURL});
    tokenRequest(url, signer, [done](const HTTPResponse &response, Ref<NSError> error) {
        RequestToken token;
        if (!error) {
            for (auto &[k, v] : parseForm(response.body)) {
                if (k == "oauth_token") token.key = v;
                if (k == "oauth_token_secret") token.secret = v;
            }
            if (token.key.empty())
                error = NSError::make("PAVOOAuth1ErrorDomain"_ns.get(), -1,
                                      "The provider sent no request token.");
        }
        // With an error the caller gets an empty token, never a half-filled one. The token is not
        // kept here and must be passed to fetchAccessToken.
        done(error ? RequestToken() : std::move(token), error);
    });
}

void PAVOOAuth1SessionManager::fetchAccessToken(const std::string &url, const RequestToken &requestToken,
                                                const std::string &verifier, TokenCallback done) {
    OAuth1Signer signer;
    // The request token's secret signs the access step (RFC 5849 2.3).
    signer.token = requestToken.key;
    signer.tokenSecret = requestToken.secret;
    signer.extra.push_back({"oauth_verifier", verifier});
    // The completion runs after this function has returned and needs the keychain names, so it
    // holds a reference to the manager until then.
    Ref<PAVOOAuth1SessionManager> self(this);
    tokenRequest(url, signer, [self, done](const HTTPResponse &response, Ref<NSError> error) {
        if (!error) {
            std::string token, secret;
            for (auto &[k, v] : parseForm(response.body)) {
                if (k == "oauth_token") token = v;
                if (k == "oauth_token_secret") secret = v;
            }
            if (token.empty()) {
                error =
                    NSError::make("PAVOOAuth1ErrorDomain"_ns.get(), -1, "The provider sent no access token.");
            } else {
                // Stored as the form that storedToken parses. Encoding keeps "&", "=" and "+"
                // inside a token from being read as form syntax: "a+b" is stored as "a%2Bb" and
                // comes back as "a+b".
                std::string stored =
                    "oauth_token=" + oauthEncode(token) + "&oauth_token_secret=" + oauthEncode(secret);
                if (!Keychain::shared().store(self->service_.get(), self->account_.get(),
                                              NSData::fromBytes(stored).get()))
                    error = NSError::make("PAVOOAuth1ErrorDomain"_ns.get(), -1,
                                          "The access token could not be stored.");
            }
        }
        // Success is reported only once the token is in the keychain, so isAuthorized can find it
        // when the callback runs.
        done(!error, error);
    });
}
