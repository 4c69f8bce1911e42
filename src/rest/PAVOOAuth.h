// Sign-in for REST requests: the OAuth 1 session manager (HMAC-SHA1
// signatures, request and access tokens) and the OAuth 2 credential (access
// and refresh token, expiry), both kept in the keychain stand-in under the
// client's service name; and the hand-off to the browser, which shows the
// provider's authorization page and whose redirect comes back as an
// open-URL request.
//
// Tokens and secrets never reach a log line or an error text.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "rest/PAVOHTTPSessionManager.h"
#include "rest/PAVOKeychain.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pavo::rest {

// Opens authorization pages. The player's opens them with `xdg-open`, or with
// the program $PAVO_BROWSER names; tests install a fake browser that follows
// the page and delivers the redirect.
class BrowserHandOff {
  public:
    virtual ~BrowserHandOff() = default;
    // Empty when the page is on its way to a browser, else why it is not.
    virtual std::string openURL(const std::string &url) = 0;
    static BrowserHandOff &current();
    // Installs another hand-off (nullptr restores the player's); not owned.
    static void setCurrent(BrowserHandOff *handOff);
};

// RFC 3986 unreserved characters stay, all else is %XX (RFC 5849 3.6).
std::string oauthEncode(std::string_view text);
// "name=value&..." pairs, '+' as space, decoded; pairs without "=" have empty values.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view text);

// The body pairs that take part in a request's signature (RFC 5849
// 3.4.1.3.1): those of a body sent as application/x-www-form-urlencoded, by
// whatever method and whichever body mode made it; none otherwise.
std::vector<std::pair<std::string, std::string>> signedBodyPairs(const HTTPRequest &request);

// The parts of the signature base string (RFC 5849 3.4.1), the
// signature and the Authorization header value for one request.
struct OAuth1Signer {
    std::string consumerKey, consumerSecret, token, tokenSecret;
    std::vector<std::pair<std::string, std::string>> extra; // oauth_callback, oauth_verifier
    // Override for tests; otherwise random and the wall clock.
    std::string nonce;
    long long timestamp = 0;
    // Form pairs of an application/x-www-form-urlencoded body take part in the signature.
    std::string authorization(const std::string &method, const std::string &url,
                              const std::vector<std::pair<std::string, std::string>> &bodyPairs) const;
    static std::string baseString(const std::string &method, const std::string &url,
                                  std::vector<std::pair<std::string, std::string>> params);
    static std::string hmacSHA1Base64(const std::string &key, const std::string &text);
};

// OAuth 2 credential (RFC 6749 5.1), stored as JSON.
struct OAuth2Credential {
    std::string accessToken, tokenType, refreshToken;
    double expiration = 0; // seconds since 1970 on the wall clock; 0: never
    bool expired() const;
    static std::unique_ptr<OAuth2Credential> retrieve(NSString *identifier, NSString *service);
    bool store(NSString *identifier, NSString *service) const;
    static bool remove(NSString *identifier, NSString *service);
    // From a token endpoint's JSON answer; nullptr without "access_token". An
    // answer without a refresh token keeps `previousRefresh`.
    static std::unique_ptr<OAuth2Credential> fromTokenResponse(std::string_view json,
                                                               const std::string &previousRefresh);
};

} // namespace pavo::rest

// The session manager of an OAuth 1 client: signs every request with the
// stored access token; fetches request and access tokens.
class PAVOOAuth1SessionManager : public PAVOHTTPSessionManager {
    PAVO_OBJC_CLASS(PAVOOAuth1SessionManager, PAVOHTTPSessionManager)
  public:
    PAVOOAuth1SessionManager() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOOAuth1SessionManager> &b);
    static Ref<PAVOOAuth1SessionManager> make(NSURL *baseURL, NSURLSessionConfiguration *configuration,
                                              NSString *service, NSString *account, NSString *consumerKey,
                                              NSString *consumerSecret);

    BOOL isAuthorized();
    BOOL removeAccessToken();
    // Adds the Authorization header for the stored access token.
    void sign(pavo::rest::HTTPRequest &request,
              const std::vector<std::pair<std::string, std::string>> &bodyPairs);

    // A request token: its key and secret. Each sign-in keeps its own, so
    // requests signing in at once never take each other's.
    struct RequestToken {
        std::string key, secret;
    };
    using RequestTokenCallback = std::function<void(RequestToken token, Ref<NSError> error)>;
    void fetchRequestToken(const std::string &url, const std::string &callbackURL, RequestTokenCallback done);
    // Access token for that request token and the redirect's verifier; stored on success.
    using TokenCallback = std::function<void(bool ok, Ref<NSError> error)>;
    void fetchAccessToken(const std::string &url, const RequestToken &requestToken,
                          const std::string &verifier, TokenCallback done);

  private:
    void tokenRequest(const std::string &url, pavo::rest::OAuth1Signer signer,
                      std::function<void(const pavo::rest::HTTPResponse &, Ref<NSError>)> done);

    Ref<NSString> service_, account_;
    std::string consumerKey_, consumerSecret_;
};
