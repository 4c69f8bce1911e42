// Sign-in before a request goes out: OAuth 1 (request token, the browser,
// the verifier, the access token) and OAuth 2 (a stored credential, a
// refresh, or the authorization code through the browser), each ending in a
// new connect or in a failure of the request.
#include "rest/PAVOHTTPConnection.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSUUID.h"
#include "rest/PAVOHTTPRequestBuilder.h"
#include "rest/PAVOOAuth.h"

#include <strings.h>

#include <utility>

using namespace pavo::rest;

namespace {

// The value meant for the player when it is set, else the other key's.
std::string setting(NSDictionary *details, const char *player, const char *other) {
    // Without details the result is empty, so a client that has none reads as one with no settings
    // configured. The player value counts only if it is a non-empty string, while the other key's
    // value may be another kind of object, which textOf turns into text.
    if (!details) return {};
    if (player) {
        auto *s = pavo::objc::cast<NSString>(details->objectForKey(NSString::fromUTF8(player).get()));
        if (s && s->length()) return s->utf8();
    }
    NSObject *v = other ? details->objectForKey(NSString::fromUTF8(other).get()) : nullptr;
    return v ? textOf(v) : std::string();
}

// The reason goes under NSLocalizedFailureReason, and the code borrows HTTP numbers for endings
// that had no HTTP response: 408 for a wait that ran out, 401 for a redirect that brought no code.
Ref<NSError> connectionError(NSInteger code, const std::string &reason) {
    Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
    info->setObject_forKey(NSString::fromUTF8(reason), "NSLocalizedFailureReason"_ns);
    return NSError::errorWithDomain_code_userInfo("PAVOHTTPConnection"_ns.get(), code, info.get());
}

// Merges new items with the query the URL already has. For "a?x=1" and the item t=2, ownAfter
// false gives "a?x=1&t=2" and ownAfter true gives "a?t=2&x=1". The new items are percent-encoded
// here, while the URL's own query is copied as it stands.
std::string withQueryItems(const std::string &url,
                           const std::vector<std::pair<std::string, std::string>> &first, bool ownAfter) {
    size_t q = url.find('?');
    std::string base = url.substr(0, q), own = q == std::string::npos ? std::string() : url.substr(q + 1);
    std::string query;
    if (!ownAfter && !own.empty()) query = own;
    for (const auto &[name, value] : first)
        query += (query.empty() ? "" : "&") + percentEncode(name, URLPart::QueryParameter) + "=" +
                 percentEncode(value, URLPart::QueryParameter);
    if (ownAfter && !own.empty()) query += (query.empty() ? "" : "&") + own;
    // With no items and no query of its own the URL comes back without a trailing "?".
    return query.empty() ? base : base + "?" + query;
}

} // namespace

// Made on first use and then kept, so the value sent to the browser is the one the redirect is
// compared with.
Ref<NSString> PAVOHTTPConnection::requestStateString() {
    if (!state_) state_ = NSUUID::UUID()->UUIDString();
    return state_;
}

// Takes the URL as an NSURL or as a string. Anything else, or a URL without "?", gives an empty
// dictionary rather than null, so handlers can look up keys without a check.
Ref<NSDictionary> PAVOHTTPConnection::responseParamsFromNotification(NSNotification *note) {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    Ref<NSDictionary> info = note ? note->userInfo() : nullptr;
    NSObject *raw = info ? info->objectForKey(NSString::fromUTF8(kAppLaunchedWithURLKey).get()) : nullptr;
    std::string text;
    if (auto *url = pavo::objc::cast<NSURL>(raw))
        text = url->absoluteString()->utf8();
    else if (auto *s = pavo::objc::cast<NSString>(raw))
        text = s->utf8();
    size_t q = text.find('?');
    if (q == std::string::npos) return out;
    std::string query = text.substr(q + 1);
    // The fragment is cut off first, or it would end up in the last value: "code=a&state=b#f" must
    // give b for state, not "b#f".
    query = query.substr(0, query.find('#'));
    for (auto &[name, value] : parseForm(query))
        out->setObject_forKey(NSString::fromUTF8(value), NSString::fromUTF8(name));
    return out;
}

// Ends the wait, and does no harm when there is none. Raising the generation disarms a time-out
// block that is already scheduled, since dispatch_after blocks are not cancelled here.
void PAVOHTTPConnection::stopObservingForRedirectURI() {
    ++timerGeneration_;
    if (observer_) NSNotificationCenter::defaultCenter()->removeObserver(observer_.get());
    observer_ = nullptr;
    waiting_ = false;
    oauth1PendingSecret_.clear();
}

void PAVOHTTPConnection::waitForRedirect(const Completion &done, double interval,
                                         std::function<void(NSDictionary *)> onRedirect) {
    // A second call during a wait changes nothing: the first handler, completion and time-out stay
    // in force. Code that wants a new wait has to call stopObservingForRedirectURI first.
    if (waiting_) return;
    waiting_ = true;
    Weak<PAVOHTTPConnection> weak(this);
    observer_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(kAppLaunchedWithURLNotification).get(), nullptr, dispatch_get_main_queue(),
        [weak, onRedirect](NSNotification *note) {
            Ref<PAVOHTTPConnection> self = weak.lock();
            if (!self || !self->waiting_) return;
            // The observer stays registered after the handler returns. A broadcast of an unrelated
            // URL is thus simply ignored, and it is up to the handler to end the wait once the
            // sign-in is settled.
            onRedirect(responseParamsFromNotification(note).get());
        });
    // The first wait gets generation 1, stopping it makes 2, and the next wait gets 3. The first
    // timer then finds 3 instead of its own 1 and returns, so it cannot time out the later wait.
    uint64_t generation = ++timerGeneration_;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(interval * double(NSEC_PER_SEC))),
                   dispatch_get_main_queue(), [weak, generation, done] {
                       Ref<PAVOHTTPConnection> self = weak.lock();
                       if (!self || !self->waiting_ || self->timerGeneration_ != generation) return;
                       // The wait is ended before the completion runs, so a completion that starts
                       // a new sign-in does not meet waiting_ still set.
                       self->stopObservingForRedirectURI();
                       self->completeValueHandler_value_error(
                           done, nullptr, connectionError(408, "The authentication session timed out"));
                   });
}

// Connects again on a later turn of the main queue, not inside the token callback. No token is
// passed along: the new attempt relies on what the sign-in left in the session manager or the
// credential store.
void PAVOHTTPConnection::reconnect(const Completion &done) {
    Weak<PAVOHTTPConnection> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, done] {
        if (Ref<PAVOHTTPConnection> self = weak.lock()) self->connectWithCompletionHandler(done);
    });
}

// YES means the manager is already authorized and the request can go on. NO means a sign-in has
// begun, and its outcome arrives later, either as a reconnect or through the completion with an
// error.
BOOL PAVOHTTPConnection::oAuth1Flow(const Completion &done) {
    PAVOHTTPClient *c = client();
    Ref<NSDictionary> details = c->authDetails();
    std::string key = setting(details.get(), "consumerKeySimulator", "consumerKey");
    std::string secret = setting(details.get(), "consumerSecretSimulator", "consumerSecret");
    std::string callback = setting(details.get(), "callbackUrlSimulator", "callbackUrl");
    std::string requestTokenURL = setting(details.get(), nullptr, "requestTokenUrl");
    std::string authorizationURL = setting(details.get(), nullptr, "authorizationUrl");
    std::string accessTokenURL = setting(details.get(), nullptr, "accessTokenUrl");

    // The present manager is reused only if it is an OAuth 1 one and the client does not ask for a
    // new one. Otherwise a new one is made below, which keeps the old manager's base URL when
    // there was a manager.
    auto *current =
        pavo::objc::cast<PAVOOAuth1SessionManager>(c->invalidateSessionManager() ? nullptr : manager_.get());
    Ref<PAVOOAuth1SessionManager> o1(current);
    if (!o1) {
        o1 = PAVOOAuth1SessionManager::make(manager_ ? manager_->baseURL().get() : c->baseUrl().get(),
                                            c->configuration().get(), c->oauthCredentialService().get(),
                                            c->host() ? c->host().get() : ""_ns.get(),
                                            NSString::fromUTF8(key).get(), NSString::fromUTF8(secret).get());
        // Request and client must share the same manager, because the access token obtained
        // through it is what isAuthorized reports on the next attempt.
        manager_ = o1;
        c->setSessionManager(o1.get());
    }
    if (o1->isAuthorized()) return YES;

    Weak<PAVOHTTPConnection> weak(this);
    // The wait starts before the request token is fetched, because the fetch's callback gives up
    // when waiting_ is not set. The time-out therefore covers the whole sign-in, not just the time
    // in the browser.
    waitForRedirect(
        done, c->timeoutIntervalForRequest(), [weak, o1, accessTokenURL, done](NSDictionary *params) {
            Ref<PAVOHTTPConnection> self = weak.lock();
            if (!self) return;
            auto *token = pavo::objc::cast<NSString>(params->objectForKey("oauth_token"_ns.get()));
            auto *verifier = pavo::objc::cast<NSString>(params->objectForKey("oauth_verifier"_ns.get()));
            // Only the redirect of this request's own pending token goes on.
            if (!token || !verifier || !self->oauth1Pending_ || !token->isEqual(self->oauth1Pending_.get()))
                return;
            // The pending token and secret are taken out before the access token is fetched. If
            // the same redirect is broadcast twice, the second finds no pending token and stops at
            // the check above.
            PAVOOAuth1SessionManager::RequestToken requestToken{
                self->oauth1Pending_->utf8(), std::exchange(self->oauth1PendingSecret_, {})};
            self->oauth1Pending_ = nullptr;
            o1->fetchAccessToken(accessTokenURL, requestToken, verifier->utf8(),
                                 [weak, done](bool ok, Ref<NSError> error) {
                                     Ref<PAVOHTTPConnection> s = weak.lock();
                                     if (!s) return;
                                     // This has to come before the reconnect: a flow that needs
                                     // another sign-in would otherwise return early from
                                     // waitForRedirect and keep the old handler.
                                     s->stopObservingForRedirectURI();
                                     if (ok)
                                         s->reconnect(done);
                                     else
                                         s->completeValueHandler_value_error(done, nullptr, error);
                                 });
        });
    // Leftovers of an earlier attempt are dropped, so a redirect that arrives before the new
    // request token matches nothing.
    oauth1Pending_ = nullptr;
    oauth1PendingSecret_.clear();
    o1->fetchRequestToken(
        requestTokenURL, callback,
        [weak, authorizationURL, done](PAVOOAuth1SessionManager::RequestToken token, Ref<NSError> error) {
            Ref<PAVOHTTPConnection> self = weak.lock();
            // If the wait timed out or was stopped during the fetch, the browser is not opened and
            // the completion is not called from here.
            if (!self || !self->waiting_) return;
            if (error) {
                self->stopObservingForRedirectURI();
                self->completeValueHandler_value_error(done, nullptr, error);
                return;
            }
            // Stored before the browser opens, since the redirect handler accepts only a token
            // equal to this one.
            self->oauth1Pending_ = NSString::fromUTF8(token.key);
            self->oauth1PendingSecret_ = token.secret;
            // openURL answers an empty string on success and otherwise the reason, which becomes
            // the error text.
            const std::string why = BrowserHandOff::current().openURL(
                withQueryItems(authorizationURL, {{"oauth_token", token.key}}, false));
            if (!why.empty()) {
                self->stopObservingForRedirectURI();
                self->completeValueHandler_value_error(
                    done, nullptr, NSError::make("PAVOOAuth1ErrorDomain"_ns.get(), -1, why));
            }
        });
    return NO;
}

// YES only when a stored credential has not expired. Otherwise an expired one is refreshed if it
// has a refresh token, and failing that the browser is used. After NO the result comes through a
// reconnect or the completion.
BOOL PAVOHTTPConnection::oAuth2Flow(const Completion &done) {
    PAVOHTTPClient *c = client();
    Ref<NSString> service = c->oauthCredentialService();
    Ref<NSString> identifier = c->host() ? c->host() : ""_ns;
    std::shared_ptr<OAuth2Credential> stored = OAuth2Credential::retrieve(identifier.get(), service.get());
    if (stored && !stored->expired()) {
        // The type is compared without regard to case, so a provider's "bearer" matches too, while
        // the header value is written with "Bearer".
        if (strcasecmp(stored->tokenType.c_str(), "Bearer") == 0) bearer_ = "Bearer " + stored->accessToken;
        return YES;
    }
    Ref<NSDictionary> details = c->authDetails();
    std::string responseType = setting(details.get(), nullptr, "responseType");
    if (responseType.empty()) responseType = "code";
    std::string clientID = setting(details.get(), "clientIDSimulator", "clientID");
    std::string clientSecret = setting(details.get(), "clientSecretSimulator", "clientSecret");
    std::string redirectURI = setting(details.get(), "redirectURISimulator", "redirectUri");
    std::string authorizationURL = setting(details.get(), nullptr, "authorizationUrl");
    std::string tokenURL = setting(details.get(), nullptr, "accessTokenUrl");
    std::string scope = setting(details.get(), nullptr, "scope");
    bool hadCredential = stored != nullptr;

    Weak<PAVOHTTPConnection> weak(this);
    // Client ID and secret go in the body (no basic authentication of the client).
    auto tokenRequest = [weak, tokenURL, clientID, clientSecret, identifier, service, hadCredential,
                         done](std::vector<std::pair<std::string, std::string>> grant,
                               std::string previousRefresh) {
        Ref<PAVOHTTPConnection> self = weak.lock();
        if (!self) return;
        grant.push_back({"client_id", clientID});
        grant.push_back({"client_secret", clientSecret});
        HTTPRequest r;
        r.method = "POST";
        r.url = tokenURL;
        r.hasBody = true;
        r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        r.headers.push_back({"Accept", "application/json"});
        // A refresh gives "grant_type=refresh_token&refresh_token=R&client_id=C&client_secret=S".
        // Names and values are encoded so that an "&" or "=" inside a secret cannot split the
        // form.
        for (const auto &[name, value] : grant)
            r.body += (r.body.empty() ? "" : "&") + percentEncode(name, URLPart::QueryParameter) + "=" +
                      percentEncode(value, URLPart::QueryParameter);
        self->taskID_ = 0;
        // The callback captures the task, so it must exist before start is called. It carries the
        // identifier 0 until start returns the real one.
        Ref<NSURLSessionDataTask> task = NSURLSessionDataTask::taskWithRequest(0, r);
        self->authTask_ = task;
        uint64_t id = self->manager_->start(
            std::move(r), [weak, identifier, service, hadCredential, previousRefresh, done,
                           task](const HTTPResponse &response, Ref<NSError> error) {
                // Done before the check on the request, so whoever holds the task sees its
                // response even if the request was released meanwhile.
                task->complete(response);
                Ref<PAVOHTTPConnection> s = weak.lock();
                if (!s) return;
                s->authResponse_ = response;
                s->haveAuthResponse_ = response.status != 0;
                std::unique_ptr<OAuth2Credential> fresh;
                if (!error && response.status >= 200 && response.status <= 299)
                    fresh = OAuth2Credential::fromTokenResponse(response.body, previousRefresh);
                // A transport error is kept as it is. A 2xx answer whose body yields no credential
                // counts as refused as well, and the error code is then the HTTP status, or -1
                // when the status is 0.
                if (!error && !fresh) {
                    // The provider's error code says why; its description may echo what was sent, so it stays
                    // out.
                    std::string reason =
                        "The token request was refused (" + std::to_string(response.status) + ").";
                    error = NSError::make("PAVOOAuth2ErrorDomain"_ns.get(),
                                          response.status ? response.status : -1, reason);
                }
                // A failed store fails the request, because the reconnect finds the new token only
                // through the store and would otherwise start another sign-in.
                if (fresh && !fresh->store(identifier.get(), service.get()))
                    error = NSError::make("PAVOOAuth2ErrorDomain"_ns.get(), -1,
                                          "The credential could not be stored.");
                if (error) {
                    // The expired credential this flow began with is dropped, so the next run goes
                    // to the browser instead of repeating the refresh.
                    if (hadCredential) OAuth2Credential::remove(identifier.get(), service.get());
                    s->stopObservingForRedirectURI();
                    s->completeValueHandler_value_error(done, nullptr, error);
                    return;
                }
                s->stopObservingForRedirectURI();
                s->reconnect(done);
            });
        task->setIdentifier(id);
    };

    // Checked before the browser opens, since a code from the redirect could not be exchanged
    // without a token URL.
    if (tokenURL.empty() || !NSURL::URLWithString(NSString::fromUTF8(tokenURL))) {
        completeValueHandler_value_error(
            done, nullptr,
            NSError::make("PAVOOAuth2ErrorDomain"_ns.get(), -1, "The token URL is not valid."));
        return NO;
    }
    if (stored && !stored->refreshToken.empty()) {
        tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", stored->refreshToken}},
                     stored->refreshToken);
        return NO;
    }

    Ref<NSString> state = requestStateString();
    // The user has a fixed 120 seconds, unlike OAuth 1, which takes the client's request time-out.
    // The wait goes on during the code exchange and ends in the token callback.
    waitForRedirect(done, 120.0, [weak, state, redirectURI, tokenRequest, done](NSDictionary *params) {
        Ref<PAVOHTTPConnection> self = weak.lock();
        if (!self) return;
        auto *got = pavo::objc::cast<NSString>(params->objectForKey("state"_ns.get()));
        // A redirect without this request's state is someone else's, or forged.
        if (!got || !got->isEqual(state.get())) return;
        auto *code = pavo::objc::cast<NSString>(params->objectForKey("code"_ns.get()));
        // A redirect with the right state but no code is the provider's refusal. With
        // "error=access_denied" the request fails with 401 and that text as the reason.
        if (!code) {
            auto *reason = pavo::objc::cast<NSString>(params->objectForKey("error"_ns.get()));
            self->stopObservingForRedirectURI();
            self->completeValueHandler_value_error(done, nullptr,
                                                   connectionError(401, reason ? reason->utf8() : ""));
            return;
        }
        std::vector<std::pair<std::string, std::string>> grant = {{"grant_type", "authorization_code"},
                                                                  {"code", code->utf8()}};
        // OAuth 2 requires the same redirect URI here as in the authorization request, so both are
        // built from the one setting.
        if (!redirectURI.empty()) grant.push_back({"redirect_uri", redirectURI});
        tokenRequest(grant, "");
    });
    std::vector<std::pair<std::string, std::string>> items = {{"client_id", clientID},
                                                              {"response_type", responseType}};
    if (!scope.empty()) items.push_back({"scope", scope});
    if (!redirectURI.empty()) items.push_back({"redirect_uri", redirectURI});
    items.push_back({"state", state->utf8()});
    const std::string why = BrowserHandOff::current().openURL(withQueryItems(authorizationURL, items, true));
    if (!why.empty()) {
        // Stopping first disarms the time-out, which would otherwise complete the request a second
        // time.
        stopObservingForRedirectURI();
        // Completed on the next turn, as every other ending of the flow is, after connect has returned.
        Weak<PAVOHTTPConnection> late(this);
        dispatch_async(dispatch_get_main_queue(), [late, done, why] {
            if (Ref<PAVOHTTPConnection> self = late.lock())
                self->completeValueHandler_value_error(
                    done, nullptr, NSError::make("PAVOOAuth2ErrorDomain"_ns.get(), -1, why));
        });
    }
    return NO;
}
