// Sign-in against the Python provider: OAuth 2 (first sign-in through a fake
// browser, a stored token, a refresh, a refused refresh, a wrong or missing
// state, denied access, the time-out, a 401 that clears the token) and
// OAuth 1 (request token, verifier and access token, signatures checked by
// oauthlib).
#include "device/security/KeychainStore.h"
#include "rest/PAVOHTTPClient.h"
#include "rest/PAVOHTTPConnection.h"
#include "rest/PAVOKeychain.h"
#include "rest/PAVOOAuth.h"
#include "rest_peer.h"

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace oauth_test {

using namespace rest_test;
using namespace pavo::rest;
namespace fs = std::filesystem;

// Follows the authorize page without a person: asks the provider, takes its
// redirect and hands it to the app as the shell would; or only remembers.
class FakeBrowser : public BrowserHandOff {
  public:
    std::vector<std::string> opened;
    bool follow = true;
    std::function<std::string(std::string)> rewrite; // changes the redirect before delivery
    Ref<PAVOHTTPSessionManager> session =
        PAVOHTTPSessionManager::managerWithBaseURL_configuration(nullptr, nullptr);

    std::string openURL(const std::string &url) override {
        opened.push_back(url);
        if (!follow) return {};
        HTTPRequest r;
        r.url = url;
        r.redirectMode = 1;
        auto rw = rewrite;
        session->start(r, [rw](const HTTPResponse &response, Ref<NSError>) {
            std::string location = response.header("Location");
            if (rw) location = rw(location);
            deliver(location);
        });
        return {};
    }
    static void deliver(const std::string &url) {
        Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
        info->setObject_forKey(NSURL::URLWithString(NSString::fromUTF8(url)).get(),
                               NSString::fromUTF8(kAppLaunchedWithURLKey));
        NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
            NSString::fromUTF8(kAppLaunchedWithURLNotification), nullptr, info.get());
    }
};

class OAuthTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pavo::dispatch::useVirtualClock();
        // One folder per process: the shards of this suite run at once, and
        // each empties its folder first.
        fs::path data = fs::path(PAVO_BINARY_DIR) / "tests" / ("rest-oauth-data-" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        NSFileManager::setDataFolderPath(data.string());
        // The file backend always, so a test never writes to a person's keyring.
        pavo::device::setKeychainStore(pavo::device::makeFileKeychainStore((data / "keychain").string()));
        peer = new PythonPeer();
    }
    static void TearDownTestSuite() {
        BrowserHandOff::setCurrent(nullptr);
        delete peer;
        peer = nullptr;
    }
    static PythonPeer *peer;

    FakeBrowser browser;
    Ref<PAVOHTTPClient> client;
    void SetUp() override {
        ASSERT_NE(peer->port(), 0);
        BrowserHandOff::setCurrent(&browser);
        client = PAVOHTTPClient::alloc();
        client->init();
        client->setHost(NSString::fromUTF8(peer->host()));
    }
    void TearDown() override { client->deleteAccessToken(); }

    void useOAuth2(const std::string &authorizeQuery = "") {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(""_ns, "clientIDSimulator"_ns);
        d->setObject_forKey("client-id"_ns, "clientID"_ns);
        d->setObject_forKey("client-secret"_ns, "clientSecret"_ns);
        d->setObject_forKey("pavo://oauth"_ns, "redirectUri"_ns);
        d->setObject_forKey(NSString::fromUTF8(peer->url("/oauth2/authorize" + authorizeQuery)),
                            "authorizationUrl"_ns);
        d->setObject_forKey(NSString::fromUTF8(peer->url("/oauth2/token")), "accessTokenUrl"_ns);
        d->setObject_forKey("read write"_ns, "scope"_ns);
        client->setAuthType(PAVOHTTPAuthOAuth2);
        client->setOAuth2Auth(d.get());
    }
    Ref<PAVOHTTPConnection> request(const std::string &path) {
        Ref<PAVOHTTPConnection> r = PAVOHTTPConnection::alloc();
        r->init();
        r->setParent(client.get());
        r->setPath(NSString::fromUTF8(path));
        r->setResponseSerializerType(PAVOHTTPResponseJSON);
        return r;
    }
    static void runToEnd(PAVOHTTPConnection *r) {
        r->run();
        pavo::dispatch::RunLoop::main().runUntil([&] { return !r->isRunning(); });
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    std::unique_ptr<OAuth2Credential> stored() {
        return OAuth2Credential::retrieve(client->host().get(), client->oauthCredentialService().get());
    }
};
PythonPeer *OAuthTest::peer = nullptr;

// First sign-in goes through the browser; the next run reuses the stored token.
TEST_F(OAuthTest, OAuth2FirstSignInThenStoredToken) {
    useOAuth2();
    Ref<PAVOHTTPConnection> r = request("/oauth2/resource");
    runToEnd(r.get());
    EXPECT_FALSE(r->error()) << (r->error() ? r->error()->description()->utf8() : "");
    EXPECT_EQ(jsonText(r->value().get()), R"({"bearer":true})");
    ASSERT_EQ(browser.opened.size(), 1u);
    // The token request's task; what it shows of itself carries no secret.
    ASSERT_TRUE(r->authRequestTask());
    EXPECT_EQ(r->authRequestTask()->state(), NSURLSessionDataTask::Completed);
    EXPECT_EQ(jsonText(r->authRequestTask()->response()->objectForKey("statusCode"_ns.get())), "200");
    EXPECT_EQ(jsonText(r->authRequestTask()->originalRequest()->objectForKey("HTTPMethod"_ns.get())),
              R"("POST")");
    EXPECT_EQ(jsonText(r->task()->response()->objectForKey("statusCode"_ns.get())), "200");
    EXPECT_EQ(jsonText(r->task()->originalRequest()).find("Bearer"), std::string::npos);
    std::string page = browser.opened[0];
    EXPECT_NE(
        page.find(
            "client_id=client-id&response_type=code&scope=read%20write&redirect_uri=pavo://oauth&state="),
        std::string::npos)
        << page;
    ASSERT_TRUE(stored());
    // The keychain file is the player's user's alone.
    struct stat st {};
    ASSERT_EQ(stat(pavo::device::keychainStore().location().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Ref<PAVOHTTPConnection> again = request("/oauth2/resource");
    runToEnd(again.get());
    EXPECT_FALSE(again->error());
    EXPECT_FALSE(again->authRequestTask()); // the stored token needed none
    EXPECT_EQ(browser.opened.size(), 1u);
}

// An expired token is refreshed without the browser; a refused refresh deletes it.
TEST_F(OAuthTest, OAuth2RefreshAndRefusedRefresh) {
    useOAuth2();
    runToEnd(request("/oauth2/resource").get()); // signs in
    std::unique_ptr<OAuth2Credential> c = stored();
    ASSERT_TRUE(c);
    c->expiration = double(std::time(nullptr) - 10);
    ASSERT_TRUE(c->store(client->host().get(), client->oauthCredentialService().get()));
    size_t pages = browser.opened.size();
    Ref<PAVOHTTPConnection> refreshed = request("/oauth2/resource");
    runToEnd(refreshed.get());
    EXPECT_FALSE(refreshed->error());
    EXPECT_EQ(browser.opened.size(), pages);
    ASSERT_TRUE(stored());
    EXPECT_NE(stored()->refreshToken, c->refreshToken);

    c->refreshToken = "unknown-refresh";
    ASSERT_TRUE(c->store(client->host().get(), client->oauthCredentialService().get()));
    Ref<PAVOHTTPConnection> refused = request("/oauth2/resource");
    runToEnd(refused.get());
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->statusCode(), 400);
    EXPECT_FALSE(stored());
    EXPECT_EQ(browser.opened.size(), pages);
}

// Redirects with another state or none are ignored; the right one goes on.
TEST_F(OAuthTest, OAuth2WrongOrMissingStateIsIgnored) {
    useOAuth2();
    browser.follow = false;
    Ref<PAVOHTTPConnection> r = request("/oauth2/resource");
    r->run();
    pavo::dispatch::RunLoop::main().runUntilIdle();
    ASSERT_EQ(browser.opened.size(), 1u);
    FakeBrowser::deliver("pavo://oauth?code=forged&state=other");
    FakeBrowser::deliver("pavo://oauth?code=forged");
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(r->isWaitingForRedirect());
    EXPECT_TRUE(r->isRunning());
    browser.follow = true;
    std::string page = browser.opened[0];
    browser.openURL(page);
    pavo::dispatch::RunLoop::main().runUntil([&] { return !r->isRunning(); });
    EXPECT_FALSE(r->error());
}

// Denied access fails with 401 and the provider's reason; no redirect fails with 408 once.
TEST_F(OAuthTest, OAuth2DeniedAndTimedOut) {
    useOAuth2("?deny=1");
    Ref<PAVOHTTPConnection> denied = request("/oauth2/resource");
    runToEnd(denied.get());
    ASSERT_TRUE(denied->error());
    EXPECT_EQ(denied->error()->code(), 401);
    EXPECT_EQ(
        denied->error()->userInfo()->objectForKey("NSLocalizedFailureReason"_ns.get())->description()->utf8(),
        "access_denied");

    useOAuth2();
    browser.follow = false;
    Ref<PAVOHTTPConnection> waiting = request("/oauth2/resource");
    waiting->run();
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(119));
    EXPECT_TRUE(waiting->isRunning());
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(2));
    ASSERT_TRUE(waiting->error());
    EXPECT_EQ(waiting->error()->code(), 408);
    EXPECT_FALSE(waiting->isWaitingForRedirect());

    // Stopped while waiting: nothing fires later.
    Ref<PAVOHTTPConnection> stopped = request("/oauth2/resource");
    stopped->run();
    stopped->stop();
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(200));
    EXPECT_FALSE(stopped->error());
}

// A 401 from the resource deletes the stored token.
TEST_F(OAuthTest, OAuth2UnauthorizedClearsTheToken) {
    useOAuth2();
    OAuth2Credential planted;
    planted.accessToken = "revoked";
    planted.tokenType = "bearer";
    ASSERT_TRUE(planted.store(client->host().get(), client->oauthCredentialService().get()));
    Ref<PAVOHTTPConnection> r = request("/oauth2/resource");
    runToEnd(r.get());
    EXPECT_EQ(r->statusCode(), 401);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(browser.opened.empty());
}

void useOAuth1(PAVOHTTPClient *client, PythonPeer *peer) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey("consumer-key"_ns, "consumerKey"_ns);
    d->setObject_forKey("consumer-secret"_ns, "consumerSecret"_ns);
    d->setObject_forKey("pavo://oauth1"_ns, "callbackUrl"_ns);
    d->setObject_forKey(NSString::fromUTF8(peer->url("/oauth1/request_token")), "requestTokenUrl"_ns);
    d->setObject_forKey(NSString::fromUTF8(peer->url("/oauth1/authorize")), "authorizationUrl"_ns);
    d->setObject_forKey(NSString::fromUTF8(peer->url("/oauth1/access_token")), "accessTokenUrl"_ns);
    client->setAuthType(PAVOHTTPAuthOAuth1);
    client->setOAuth1Auth(d.get());
}

// OAuth 1: request token, authorization, verifier, access token, then a signed request oauthlib accepts.
TEST_F(OAuthTest, OAuth1SignsInAndSigns) {
    useOAuth1(client.get(), peer);
    // A redirect for another token is ignored; the fake browser then brings the right one.
    browser.rewrite = [](std::string location) {
        FakeBrowser::deliver("pavo://oauth1?oauth_token=other&oauth_verifier=v");
        return location;
    };
    Ref<PAVOHTTPConnection> r = request("/oauth1/resource?x=a%20b");
    r->setMethod(PAVOHTTPPost);
    r->setBodyParameters(NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"v w"_ns.get()}), NSArray::arrayWithObjects({"k"_ns.get()})));
    runToEnd(r.get());
    EXPECT_FALSE(r->error()) << (r->error() ? r->error()->description()->utf8() : "");
    EXPECT_EQ(jsonText(r->value().get()), R"({"signed":true})");
    ASSERT_EQ(browser.opened.size(), 1u);
    Ref<PAVOHTTPConnection> again = request("/oauth1/resource");
    runToEnd(again.get());
    EXPECT_FALSE(again->error());
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_TRUE(client->deleteAccessToken());
}

// Two requests of one client signing in at once each keep their own request
// token: the pages are answered in the other order and both go through.
TEST_F(OAuthTest, OAuth1SignInsAtOnceKeepTheirOwnRequestTokens) {
    useOAuth1(client.get(), peer);
    browser.follow = false;
    Ref<PAVOHTTPConnection> first = request("/oauth1/resource");
    Ref<PAVOHTTPConnection> second = request("/oauth1/resource");
    first->run();
    second->run();
    pavo::dispatch::RunLoop::main().runUntil([&] { return browser.opened.size() == 2; });
    ASSERT_TRUE(first->oAuth1RequestIdentifier() && second->oAuth1RequestIdentifier());
    EXPECT_FALSE(first->oAuth1RequestIdentifier()->isEqual(second->oAuth1RequestIdentifier().get()));
    browser.follow = true;
    const std::vector<std::string> pages = browser.opened;
    browser.openURL(pages[1]);
    browser.openURL(pages[0]);
    pavo::dispatch::RunLoop::main().runUntil([&] { return !first->isRunning() && !second->isRunning(); });
    for (PAVOHTTPConnection *r : {first.get(), second.get()}) {
        EXPECT_FALSE(r->error()) << (r->error() ? r->error()->description()->utf8() : "");
        EXPECT_EQ(jsonText(r->value().get()), R"({"signed":true})");
    }
}

// A form body goes into the signature whatever the method and however it
// came to be a form (a multipart body of a PUT is sent as one); the
// provider checks each signature with oauthlib's own computation.
TEST_F(OAuthTest, OAuth1SignsFormBodiesOfEveryMethod) {
    useOAuth1(client.get(), peer);
    runToEnd(request("/oauth1/resource").get()); // signs in
    struct Case {
        NSInteger method, bodyMode;
        const char *contentType; // a header parameter, or none
    };
    const Case cases[] = {
        {PAVOHTTPPost, PAVOHTTPBodyForm, nullptr},
        {PAVOHTTPPut, PAVOHTTPBodyForm, nullptr},
        {PAVOHTTPPatch, PAVOHTTPBodyForm, nullptr},
        {PAVOHTTPPut, PAVOHTTPBodyMultipart, nullptr},
        {PAVOHTTPPatch, PAVOHTTPBodyText, "application/x-www-form-urlencoded; charset=UTF-8"},
        {PAVOHTTPPost, PAVOHTTPBodyJSON, nullptr},
        {PAVOHTTPDelete, PAVOHTTPBodyForm, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", body mode " + std::to_string(c.bodyMode));
        Ref<PAVOHTTPConnection> r = request("/oauth1/resource?q=1");
        r->setMethod(c.method);
        r->setBodyMode(c.bodyMode);
        if (c.bodyMode == PAVOHTTPBodyText)
            r->setBodyParameters("k=v%20w&n=%2B1"_ns.get());
        else
            r->setBodyParameters(NSDictionary::dictionaryWithObjects_forKeys(
                NSArray::arrayWithObjects({"v w"_ns.get(), "+1&2"_ns.get()}),
                NSArray::arrayWithObjects({"k"_ns.get(), "n"_ns.get()})));
        if (c.contentType)
            r->setHeaderParameters(NSDictionary::dictionaryWithObjects_forKeys(
                NSArray::arrayWithObjects({NSString::fromUTF8(c.contentType).get()}),
                NSArray::arrayWithObjects({"Content-Type"_ns.get()})));
        runToEnd(r.get());
        EXPECT_FALSE(r->error()) << (r->error() ? r->error()->description()->utf8() : "");
        EXPECT_EQ(jsonText(r->value().get()), R"({"signed":true})");
    }
}

// Which bodies take part: those sent as a form, by the last Content-Type and
// whatever its case and parameters.
TEST(OAuthSignedBody, FollowsTheContentTypeSent) {
    const std::pair<std::vector<const char *>, bool> cases[] = {
        {{"application/x-www-form-urlencoded"}, true},
        {{"Application/X-WWW-Form-Urlencoded ; charset=utf-8"}, true},
        {{"application/json", "application/x-www-form-urlencoded"}, true},
        {{"application/x-www-form-urlencoded", "text/plain"}, false},
        {{"multipart/form-data; boundary=x"}, false},
        {{}, false},
    };
    for (const auto &[types, signedBody] : cases) {
        HTTPRequest r;
        r.method = "PUT";
        r.hasBody = true;
        r.body = "a=1&b=x%20y";
        for (const char *t : types)
            r.headers.push_back({"content-type", t});
        auto pairs = signedBodyPairs(r);
        EXPECT_EQ(!pairs.empty(), signedBody) << (types.empty() ? "none" : types.back());
        if (signedBody)
            EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "x y"}}));
    }
    HTTPRequest bodiless;
    bodiless.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    bodiless.body = "a=1";
    EXPECT_TRUE(signedBodyPairs(bodiless).empty());
}

} // namespace oauth_test
