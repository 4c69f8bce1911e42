// REST requests against the Python peer: each value kind, failures,
// redirect modes, time-outs on the virtual clock, cancellation, cookies, and
// the bytes of built requests as Python's parsers read them.
#include "rest/PAVOHTTPClient.h"
#include "rest/PAVOHTTPConnection.h"
#include "rest/PAVOHTTPResponseDecoder.h"
#include "rest_peer.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIImage.h"

#include <filesystem>
#include <fstream>

namespace rest_request_test {

using namespace rest_test;
namespace fs = std::filesystem;

// Counts the native listeners' calls.
class Listener : public NSObject {
    PAVO_OBJC_CLASS(Listener, NSObject)
  public:
    // The selector names registered here have to match the SEL strings that request() passes as
    // actions, since that is how the end of a run reaches the two counters.
    static void registerClass(pavo::objc::ClassBuilder<Listener> &b) {
        b.method("finished:value:", &Listener::finished_value)
            .method("failed:value:", &Listener::failed_value);
    }
    void finished_value(NSObject *, NSObject *) { ++finished; }
    void failed_value(NSObject *, NSObject *) { ++failed; }
    // One listener serves the requests that request() makes within a test, so these are totals for
    // the test and not for a single request. SetUp makes a new listener, which puts both back to
    // zero.
    int finished = 0, failed = 0;
};
PAVO_OBJC_REGISTER(Listener)

class RestRequestTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Time-outs are tested by moving this clock with advance(), so waits of several seconds
        // cost no real time. It is switched on before the peer starts and before any request
        // exists.
        pavo::dispatch::useVirtualClock();
        // The constructor blocks until the script has printed its port, so the tests can connect
        // at once. One process serves the whole suite, which means that state kept by the peer
        // carries over from test to test.
        peer = new PythonPeer();
    }
    static void TearDownTestSuite() {
        // The destructor closes the script's standard input and then waits for the process without
        // a limit, so a peer script has to end by itself when its input closes.
        delete peer;
        peer = nullptr;
    }
    static PythonPeer *peer;

    Ref<PAVOHTTPClient> client;
    Ref<Listener> listener;
    void SetUp() override {
        // The port is 0 when the pipes could not be made or the script ended without printing a
        // line. A fatal failure in SetUp keeps the test body from running, so no request goes to
        // port 0.
        ASSERT_NE(peer->port(), 0);
        // A new client for each test keeps host changes, authentication settings and cookies from
        // reaching the next one. Several tests below change the client and never put it back.
        client = PAVOHTTPClient::alloc();
        client->init();
        client->setHost(NSString::fromUTF8(peer->host()));
        listener = Listener::alloc();
        listener->init();
    }
    // Builds a request that has not been run yet, so a test can still change its method, body,
    // hooks or parent. Both outcomes are wired to the shared listener, so a request made here
    // counts in the test's totals.
    Ref<PAVOHTTPConnection> request(const std::string &path, NSInteger type = PAVOHTTPResponseData) {
        Ref<PAVOHTTPConnection> r = PAVOHTTPConnection::alloc();
        r->init();
        r->setParent(client.get());
        r->setPath(NSString::fromUTF8(path));
        r->setResponseSerializerType(type);
        r->addTarget_action_forEvent(listener.get(), SEL("finished:value:"), PAVODataSetEventRunFinished);
        r->addTarget_action_forEvent(listener.get(), SEL("failed:value:"), PAVODataSetEventRunFailed);
        return r;
    }
    static void runToEnd(PAVOHTTPConnection *r) {
        // The pointer is not owned here, so the caller has to keep the request alive until this
        // returns. A temporary Ref in the argument is enough, because it lives to the end of the
        // full call expression.
        r->run();
        pavo::dispatch::RunLoop::main().runUntil([&] { return !r->isRunning(); });
        // isRunning() may turn false while work is still queued on the loop. Draining the queue
        // lets late listener calls land before a test reads the counters.
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    // The echo of a request, as the peer parsed it.
    Ref<NSDictionary> echo(PAVOHTTPConnection *r) {
        // Replaces whatever type request() was given, so callers can leave the default. The peer's
        // answer is JSON that describes the request it got.
        r->setResponseSerializerType(PAVOHTTPResponseJSON);
        runToEnd(r);
        EXPECT_FALSE(r->error()) << (r->error() ? r->error()->description()->utf8() : "");
        // The result is null when the value is not a dictionary, for instance after a failed
        // request. The failed expectation above does not stop the test, so a caller that reads
        // keys straight away relies on the request having succeeded.
        return Ref<NSDictionary>(pavo::objc::cast<NSDictionary>(r->value().get()));
    }
    static std::string text(NSObject *o) {
        // A missing key and a value that is not a string both read as "<nil>". A test can
        // therefore expect "<nil>" to show that a header was not sent.
        auto *s = pavo::objc::cast<NSString>(o);
        return s ? s->utf8() : "<nil>";
    }
};
PythonPeer *RestRequestTest::peer = nullptr;

// Each response type decodes the body it was made for.
TEST_F(RestRequestTest, ValueKindsDecodeByResponseType) {
    struct Case {
        const char *path;
        NSInteger type;
        const char *json; // the value as JSON text, or "" when checked below
    } cases[] = {
        {"/json", PAVOHTTPResponseJSON, R"({"items":[{"n":1,"name":"a"},{"n":2,"name":"b"}]})"},
        {"/plist", PAVOHTTPResponsePropertyList, R"({"list":[1,2],"name":"plist"})"},
        // Local names; "text" even when only line breaks came before the root's end.
        {"/xml", PAVOHTTPResponseXML,
         R"({"root":{"item":[{"id":"1","text":"one"},{"id":"2","text":"two"}],"text":""}})"},
        {"/latin1", PAVOHTTPResponseText, "\"caf\xC3\xA9 cr\xC3\xA8me\""},
    };
    for (const Case &c : cases) {
        Ref<PAVOHTTPConnection> r = request(c.path, c.type);
        runToEnd(r.get());
        EXPECT_FALSE(r->error()) << c.path;
        // jsonText writes keys in sorted order and without spaces, so the expected texts in the
        // table must be written that way too: "list" before "name", and no blank after a colon.
        EXPECT_EQ(jsonText(r->value().get()), c.json) << c.path;
        EXPECT_EQ(r->statusCode(), 200) << c.path;
    }
    // Images and raw data have no JSON form to compare, so these two kinds are checked through
    // their own classes instead of the table.
    Ref<PAVOHTTPConnection> image = request("/image", PAVOHTTPResponseImage);
    runToEnd(image.get());
    auto *picture = pavo::objc::cast<UIImage>(image->value().get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size().width, 2);
    Ref<PAVOHTTPConnection> data = request("/data", PAVOHTTPResponseData);
    runToEnd(data.get());
    auto *bytes = pavo::objc::cast<NSData>(data->value().get());
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->length(), 256u);
    // The last of the 256 bytes is 255, a value that never occurs in UTF-8 text, so the body
    // cannot have passed through a text decoding on its way.
    EXPECT_EQ(bytes->bytes()[255], 255);
    EXPECT_EQ(text(data->MIMEType().get()), "application/octet-stream");
    // Tree-shaped: lists read rows by key path.
    Ref<PAVOHTTPConnection> rows = request("/json", PAVOHTTPResponseJSON);
    runToEnd(rows.get());
    EXPECT_EQ(rows->rowsForBaseKeyPath("items"_ns.get()), 2);
    // Rows count from zero: row 1 is the second item, whose name is "b".
    EXPECT_EQ(text(rows->valueForBaseKeyPath_row_keyPath("items"_ns.get(), 1, "name"_ns.get()).get()), "b");
    // Four requests from the table, then the image, the data and the rows, make seven runs, and
    // each reports its end once.
    EXPECT_EQ(listener->finished, 7);
    EXPECT_EQ(listener->failed, 0);
}

// A failing status keeps the body as text for the script and fails once.
TEST_F(RestRequestTest, StatusOutsideSuccessFailsWithTheBody) {
    Ref<PAVOHTTPConnection> r = request("/status/404", PAVOHTTPResponseJSON);
    runToEnd(r.get());
    ASSERT_TRUE(r->error());
    // The body is valid JSON and the request asked for JSON, yet the value stays empty: a failing
    // status keeps the body out of value() and leaves it to the error.
    EXPECT_FALSE(r->value());
    EXPECT_EQ(r->statusCode(), 404);
    EXPECT_EQ(text(r->localizedStatusCodeString().get()), "not found");
    // This is the body as the peer wrote it, with the blank after the colon. serverError() holds
    // the same body parsed, so jsonText prints it below without the blank.
    EXPECT_EQ(text(r->error()->userInfo()->objectForKey("decodedErrorData"_ns.get())),
              R"({"error": "status 404"})");
    EXPECT_EQ(jsonText(r->serverError().get()), R"({"error":"status 404"})");
    EXPECT_EQ(listener->failed, 1);
    EXPECT_EQ(listener->finished, 0);
}

// Undecodable bodies, dropped connections and closed ports are failures with an error.
TEST_F(RestRequestTest, TransportAndDecodingFailures) {
    Ref<PAVOHTTPConnection> bad = request("/bad-json", PAVOHTTPResponseJSON);
    runToEnd(bad.get());
    EXPECT_TRUE(bad->error());
    EXPECT_FALSE(bad->value());
    Ref<PAVOHTTPConnection> dropped = request("/fail", PAVOHTTPResponseJSON);
    runToEnd(dropped.get());
    ASSERT_TRUE(dropped->error());
    EXPECT_EQ(dropped->error()->code(), pavo::rest::kURLErrorNetworkConnectionLost);
    // A port nothing listens on (the peer's own, once closed, would race; port 9 is discard, usually closed).
    client->setHost("127.0.0.1:9"_ns);
    // The same path succeeds on the peer, so the failure can come from nothing but the host. The
    // request is made with the client whose host was just changed.
    Ref<PAVOHTTPConnection> refused = request("/json");
    runToEnd(refused.get());
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->code(), pavo::rest::kURLErrorCannotConnectToHost);
    // One failure each for the undecodable body, the dropped connection and the refused one.
    EXPECT_EQ(listener->failed, 3);
}

// Follow, stop at the redirect, or cancel the request.
TEST_F(RestRequestTest, RedirectModes) {
    Ref<PAVOHTTPConnection> follow = request("/redirect", PAVOHTTPResponseJSON);
    runToEnd(follow.get());
    EXPECT_FALSE(follow->error());
    // After a followed redirect the response URL is that of the last request, not the one the test
    // asked for.
    EXPECT_EQ(text(follow->responseURL().get()), peer->url("/json"));
    Ref<PAVOHTTPConnection> stay = request("/redirect", PAVOHTTPResponseData);
    stay->setRedirectMode(1);
    runToEnd(stay.get());
    EXPECT_EQ(stay->statusCode(), 302);
    // In mode 1 the redirect response itself is the result, and its Location is still the relative
    // text the peer sent, not resolved against the host.
    EXPECT_EQ(text(stay->allHeaderFields()->objectForKey("Location"_ns.get())), "/json");
    Ref<PAVOHTTPConnection> cancel = request("/redirect", PAVOHTTPResponseData);
    cancel->setRedirectMode(2);
    runToEnd(cancel.get());
    ASSERT_TRUE(cancel->error());
    EXPECT_EQ(cancel->error()->code(), pavo::rest::kURLErrorCancelled);
}

// Mode 3 asks the hook at each redirect: it may rewrite the next request, take the
// redirect response as the result, or be absent (follow); any mode above 3 follows.
TEST_F(RestRequestTest, RedirectModeThreeAsksTheHook) {
    // None leaves the hook unset, which is a different case from Refuse, a hook that is called and
    // returns null. Follow returns the proposed request unchanged.
    enum Hook { None, Rewrite, Refuse, Follow };
    struct Case {
        NSInteger mode;
        Hook hook;
        NSInteger method;
        const char *path;
        long status;      // of the last response
        NSInteger error;  // 0: none
        // Compared with the whole URL of the current request, so a query belongs in it: the
        // Rewrite row ends at "/echo?from=hook" though the peer redirected to "/json".
        const char *ends; // the current request's path at the end
        int calls;        // the hook's
        // Set just for the rows that end at the echo page. Null skips the checks of method, body
        // and header, which have nothing to read in the other answers.
        const char *echoedMethod;
    } cases[] = {
        {3, None, PAVOHTTPGet, "/redirect", 200, 0, "/json", 0, nullptr},
        {7, Refuse, PAVOHTTPGet, "/redirect", 200, 0, "/json", 0, nullptr},
        {3, Rewrite, PAVOHTTPGet, "/redirect", 200, 0, "/echo?from=hook", 1, "GET"},
        // The redirect response is the result; outside 200-299 it fails as any status does.
        {3, Refuse, PAVOHTTPGet, "/redirect", 302, pavo::rest::kURLErrorBadServerResponse, "/redirect", 1,
         nullptr},
        // A 302 after a POST goes on as a GET without the body; a 307 keeps both.
        {3, Follow, PAVOHTTPPost, "/redirect?code=302&to=/echo", 200, 0, "/echo", 1, "GET"},
        {3, Follow, PAVOHTTPPost, "/redirect?code=307&to=/echo", 200, 0, "/echo", 1, "POST"},
        {3, Follow, PAVOHTTPGet, "/loop", 302, pavo::rest::kURLErrorTooManyRedirects, "/loop", 16, nullptr},
    };
    // In the mode 7 row a hook is set but must stay unasked, which is why its count is 0. In the
    // "/loop" row the hook agrees 16 times before the request fails with too many redirects, and
    // the status left is the 302 of the last answer.
    for (const Case &c : cases) {
        std::string label =
            c.path + std::string(" mode ") + std::to_string(c.mode) + " hook " + std::to_string(int(c.hook));
        Ref<PAVOHTTPConnection> r = request(c.path, PAVOHTTPResponseJSON);
        r->setRedirectMode(c.mode);
        r->setMethod(c.method);
        if (c.method == PAVOHTTPPost)
            r->setBodyParameters(NSDictionary::dictionaryWithObjects_forKeys(
                NSArray::arrayWithObjects({"2"_ns.get()}), NSArray::arrayWithObjects({"b"_ns.get()})));
        // The hook captures this counter by reference, so it has to live until the run is over.
        // runToEnd finishes the request within the same pass of the loop.
        int calls = 0;
        std::string proposedMethod;
        if (c.hook != None)
            r->connectionWillPerformHTTPRedirection =
                [&, hook = c.hook](
                    PAVOHTTPConnection *self, const pavo::rest::HTTPResponse &redirect,
                    const pavo::rest::HTTPRequest &proposed) -> std::shared_ptr<pavo::rest::HTTPRequest> {
                ++calls;
                EXPECT_EQ(self, r.get());
                EXPECT_GE(redirect.status, 300);
                EXPECT_FALSE(redirect.header("Location").empty());
                // A null answer declines the redirect. The 302 then stands as the final response,
                // and since it lies outside 200-299 the run ends with an error.
                if (hook == Refuse) return nullptr;
                // The proposal is const, so a hook that wants changes copies it first. The copy
                // already carries the method and body chosen for the redirect: GET without a body
                // after the 302, POST with its body after the 307.
                auto next = std::make_shared<pavo::rest::HTTPRequest>(proposed);
                if (hook == Rewrite) {
                    next->url = peer->url("/echo?from=hook");
                    // The echo page returns the headers it received, so this one proves that the
                    // request built by the hook was sent and not the original proposal.
                    next->headers.push_back({"X-Hook", "rewritten"});
                }
                return next;
            };
        runToEnd(r.get());
        EXPECT_EQ(r->statusCode(), c.status) << label;
        EXPECT_EQ(r->error() ? r->error()->code() : 0, c.error) << label;
        EXPECT_EQ(calls, c.calls) << label;
        EXPECT_EQ(text(r->currentRequest()->objectForKey("URL"_ns.get())), peer->url(c.ends)) << label;
        // The original request keeps the URL first asked for, whatever redirects follow. The
        // current request, checked just above, moves with them.
        EXPECT_EQ(text(r->originalRequest()->objectForKey("URL"_ns.get())), peer->url(c.path)) << label;
        // Completed means that the task is over, not that it succeeded: the rows that end in an
        // error reach it too.
        EXPECT_EQ(r->state(), NSURLSessionDataTask::Completed) << label;
        auto *echoed = pavo::objc::cast<NSDictionary>(r->value().get());
        if (!c.echoedMethod) continue;
        ASSERT_TRUE(echoed) << label;
        EXPECT_EQ(text(echoed->objectForKey("method"_ns.get())), c.echoedMethod) << label;
        EXPECT_EQ(text(echoed->objectForKey("body"_ns.get())),
                  std::string(c.echoedMethod) == "POST" ? "Yj0y" : "")
            << label; // "b=2"
        auto *headers = pavo::objc::cast<NSDictionary>(echoed->objectForKey("headers"_ns.get()));
        EXPECT_EQ(text(headers->objectForKey("X-Hook"_ns.get())), c.hook == Rewrite ? "rewritten" : "<nil>")
            << label;
    }

    // Stopped while its hook decides: the answer is dropped and the request fails as cancelled.
    Ref<PAVOHTTPConnection> stopped = request("/loop", PAVOHTTPResponseJSON);
    stopped->setRedirectMode(3);
    int asked = 0;
    stopped->connectionWillPerformHTTPRedirection = [&](PAVOHTTPConnection *self,
                                                        const pavo::rest::HTTPResponse &,
                                                        const pavo::rest::HTTPRequest &proposed) {
        ++asked;
        self->stop();
        // stop() called inside the hook takes effect at once as Canceling. Completed comes later,
        // when the cancelled transfer has ended on the loop.
        EXPECT_EQ(self->state(), NSURLSessionDataTask::Canceling);
        // A usable answer is returned on purpose. If it were taken, "/loop" would redirect again
        // and the hook would be asked a second time.
        return std::make_shared<pavo::rest::HTTPRequest>(proposed);
    };
    stopped->run();
    // Waiting for the error itself makes sure that the check below has an object to read the code
    // from.
    pavo::dispatch::RunLoop::main().runUntil([&] { return stopped->error() != nullptr; });
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(stopped->error()->code(), pavo::rest::kURLErrorCancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stopped->state(), NSURLSessionDataTask::Completed);
}

// A 401 asks the challenge hook: the credential it gives is tried (again, with the
// failure count, when it is wrong), cancelling fails the request, and without a
// hook or a credential the 401 is the result.
TEST_F(RestRequestTest, AuthenticationChallengeAsksTheHook) {
    // UseNone says that a credential should be used but never fills one in, so it takes the
    // default branch of the switch.
    enum Answer { NoHook, Right, Wrong, Cancel, Reject, UseNone };
    struct Case {
        Answer answer;
        // A 0 stands for a status that the row does not check.
        long status;
        NSInteger error; // 0: none
        int calls;
    } cases[] = {
        {NoHook, 401, pavo::rest::kURLErrorBadServerResponse, 0},
        {Right, 200, 0, 1},
        // Wrong first, then the hook gives up with the default handling: the 401 stands.
        {Wrong, 401, pavo::rest::kURLErrorBadServerResponse, 2},
        {Cancel, 0, pavo::rest::kURLErrorCancelled, 1},
        {Reject, 401, pavo::rest::kURLErrorBadServerResponse, 1},
        {UseNone, 401, pavo::rest::kURLErrorBadServerResponse, 1},
    };
    for (const Case &c : cases) {
        std::string label = "answer " + std::to_string(int(c.answer));
        Ref<PAVOHTTPConnection> r = request("/auth/basic", PAVOHTTPResponseJSON);
        int calls = 0;
        if (c.answer != NoHook)
            r->connectionDidReceiveAuthenticationChallenge =
                [&, answer = c.answer](PAVOHTTPConnection *self,
                                       const pavo::rest::AuthenticationChallenge &challenge,
                                       pavo::rest::Credential &credential) -> NSInteger {
                EXPECT_EQ(self, r.get());
                EXPECT_EQ(challenge.realm, "pavo tests");
                EXPECT_EQ(challenge.authenticationMethod, "NSURLAuthenticationMethodHTTPBasic");
                EXPECT_EQ(challenge.host, "127.0.0.1");
                EXPECT_EQ(challenge.protocol, "http");
                EXPECT_EQ(challenge.port, long(peer->port()));
                // Compared before calls is raised, so the first challenge must report 0 failures.
                // In the Wrong case the second must report 1, because the credential given first
                // was turned down.
                EXPECT_EQ(challenge.previousFailureCount, calls);
                // The 401 that caused the challenge comes along even the first time, when no
                // credential has failed yet.
                EXPECT_TRUE(challenge.failureResponse && challenge.failureResponse->status == 401);
                ++calls;
                switch (answer) {
                case Right: credential = {"reader", "s3cret"}; return pavo::rest::kChallengeUseCredential;
                case Wrong:
                    // The first call gives a bad password and the second gives up. Without this
                    // limit the hook would offer the same wrong password at each new challenge.
                    if (calls > 1) return pavo::rest::kChallengePerformDefaultHandling;
                    credential = {"reader", "wrong"};
                    return pavo::rest::kChallengeUseCredential;
                case Cancel: return pavo::rest::kChallengeCancel;
                case Reject: return pavo::rest::kChallengeRejectProtectionSpace;
                default: return pavo::rest::kChallengeUseCredential;
                }
            };
        runToEnd(r.get());
        // For a row with status 0 the value is compared with itself, which leaves the status open.
        // For the others it is compared with the table.
        EXPECT_EQ(r->statusCode(), c.status == 0 ? r->statusCode() : c.status) << label;
        EXPECT_EQ(r->error() ? r->error()->code() : 0, c.error) << label;
        EXPECT_EQ(calls, c.calls) << label;
        if (c.answer == Right) {
            auto *value = pavo::objc::cast<NSDictionary>(r->value().get());
            ASSERT_TRUE(value) << label;
            EXPECT_EQ(text(value->objectForKey("user"_ns.get())), "reader");
            // The password went through the transfer's own authentication, not the recorded request.
            EXPECT_EQ(r->currentRequest()->description()->utf8().find("s3cret"), std::string::npos);
        }
    }
}

// The task's figures and requests after a GET and a POST with a body; a request
// shows no Authorization value, and the data hook hears every byte.
TEST_F(RestRequestTest, TaskMembersAfterGetAndPost) {
    Ref<PAVOHTTPConnection> get = request("/json", PAVOHTTPResponseJSON);
    EXPECT_FALSE(get->task());
    EXPECT_FALSE(get->originalRequest());
    // Before the first run there is no task, and the state and the byte counts answer 0 instead of
    // failing.
    EXPECT_EQ(get->state(), 0);
    EXPECT_EQ(get->countOfBytesReceived(), 0);
    std::string heard;
    get->connectionDidReceiveData = [&](PAVOHTTPConnection *self, NSData *piece) {
        EXPECT_EQ(self, get.get());
        // The body may arrive in several pieces, so they are joined here. The length is passed
        // along because the bytes are not a terminated string.
        heard.append(reinterpret_cast<const char *>(piece->bytes()), piece->length());
    };
    runToEnd(get.get());
    ASSERT_TRUE(get->task());
    EXPECT_EQ(get->state(), NSURLSessionDataTask::Completed);
    // The peer writes blanks after colons and commas: 10 bytes for the opening up to the list, 1
    // for the bracket, 21 for each of the two items, 2 for the separator between them and 2 to
    // close, which makes 57.
    EXPECT_EQ(get->countOfBytesReceived(), 57);
    EXPECT_EQ(get->countOfBytesExpectedToReceive(), 57);
    EXPECT_EQ(get->countOfBytesSent(), 0);
    EXPECT_EQ(get->countOfBytesExpectedToSend(), 0);
    EXPECT_EQ(heard.size(), 57u);
    EXPECT_EQ(heard.substr(0, 10), R"({"items": )");
    EXPECT_EQ(text(get->originalRequest()->objectForKey("HTTPMethod"_ns.get())), "GET");
    EXPECT_EQ(text(get->originalRequest()->objectForKey("URL"_ns.get())), peer->url("/json"));
    EXPECT_EQ(jsonText(get->response()->objectForKey("statusCode"_ns.get())), "200");
    EXPECT_EQ(text(get->response()->objectForKey("URL"_ns.get())), peer->url("/json"));
    EXPECT_FALSE(get->authRequestTask());

    // Set on the client after the GET, so it applies to the POST that follows.
    client->setAuthType(PAVOHTTPAuthBasic);
    client->setBasicAuth(NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"user"_ns.get(), "secret"_ns.get()}),
        NSArray::arrayWithObjects({"username"_ns.get(), "password"_ns.get()})));
    Ref<PAVOHTTPConnection> post = request("/echo", PAVOHTTPResponseJSON);
    post->setMethod(PAVOHTTPPost);
    post->setBodyParameters(
        NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithObjects({"2"_ns.get(), "x y"_ns.get()}),
                                                    NSArray::arrayWithObjects({"b"_ns.get(), "a"_ns.get()})));
    runToEnd(post.get());
    ASSERT_FALSE(post->error());
    // Escaping comes before counting: "a=x%20y" is 7 bytes, "&" is 1 and "b=2" is 3, so the blank
    // in the value counts as three.
    EXPECT_EQ(post->countOfBytesExpectedToSend(), 11); // a=x%20y&b=2
    EXPECT_EQ(post->countOfBytesSent(), 11);
    // The size of an echo depends on the headers that were sent, so the two counts are compared
    // with each other and not with a fixed number.
    EXPECT_EQ(post->countOfBytesReceived(), post->countOfBytesExpectedToReceive());
    EXPECT_GT(post->countOfBytesReceived(), 0);
    Ref<NSDictionary> sent = post->originalRequest();
    EXPECT_EQ(text(sent->objectForKey("HTTPMethod"_ns.get())), "POST");
    auto *headers = pavo::objc::cast<NSDictionary>(sent->objectForKey("allHTTPHeaderFields"_ns.get()));
    ASSERT_TRUE(headers);
    // The first 33 characters are exactly the form type, so a charset parameter after it does not
    // matter.
    EXPECT_EQ(text(headers->objectForKey("Content-Type"_ns.get())).substr(0, 33),
              "application/x-www-form-urlencoded");
    // The header is left out of what the request shows of itself, although it was sent: the echo
    // below reports the user and password that the peer decoded.
    EXPECT_FALSE(headers->objectForKey("Authorization"_ns.get()));
    // No redirect happened, so the current request is still the original one.
    EXPECT_EQ(jsonText(post->currentRequest().get()), jsonText(sent.get()));
    auto *echoed = pavo::objc::cast<NSDictionary>(post->value().get());
    EXPECT_EQ(text(echoed->objectForKey("basic"_ns.get())), "user:secret");
    // The previous run's task is replaced by the next run's.
    Ref<NSURLSessionDataTask> first = post->task();
    runToEnd(post.get());
    EXPECT_NE(post->task().get(), first.get());
}

// The idle time-out runs on the clock; stop cancels; both fail once.
TEST_F(RestRequestTest, TimeoutAndStopOnTheClock) {
    Ref<PAVOHTTPConnection> slow = request("/slow", PAVOHTTPResponseJSON);
    slow->setTimeoutInterval(5);
    slow->run();
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(4));
    EXPECT_TRUE(slow->isRunning());
    // 4 and 2 seconds make 6, past the limit of 5. The check in between shows that the request
    // does not give up early.
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(2));
    pavo::dispatch::RunLoop::main().runUntil([&] { return !slow->isRunning(); });
    ASSERT_TRUE(slow->error());
    EXPECT_EQ(slow->error()->code(), pavo::rest::kURLErrorTimedOut);

    Ref<PAVOHTTPConnection> stopped = request("/slow", PAVOHTTPResponseJSON);
    stopped->run();
    stopped->run(); // a second run while running sends nothing more
    stopped->stop();
    pavo::dispatch::RunLoop::main().runUntil([&] { return stopped->error() != nullptr; });
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(stopped->error()->code(), pavo::rest::kURLErrorCancelled);
    // One failure from the time-out and one from the stop. The repeated run() added none.
    EXPECT_EQ(listener->failed, 2);
    // The peer holds "/slow" back until a "/release" arrives, so this frees whatever is still
    // waiting there before the next test uses the same peer.
    Ref<PAVOHTTPConnection> release = request("/release");
    runToEnd(release.get());
}

// A suspended request moves no bytes and does not time out while another
// request of its session runs to the end; resumed, it finishes. Suspending a
// suspended task and resuming a running one do nothing.
TEST_F(RestRequestTest, SuspendedRequestsWaitForResume) {
    Ref<PAVOHTTPConnection> held = request("/slow", PAVOHTTPResponseJSON);
    held->setTimeoutInterval(5);
    held->resume(); // no task yet
    held->run();
    ASSERT_TRUE(held->task());
    held->resume(); // running: nothing
    EXPECT_EQ(held->task()->state(), NSURLSessionDataTask::Running);
    held->suspend();
    held->suspend();
    EXPECT_EQ(held->task()->state(), NSURLSessionDataTask::Suspended);
    // The peer answers the held one once this one has come; only this one is read.
    runToEnd(request("/release").get());
    // The one finished run is that of "/release". The suspended request has reported nothing,
    // although its answer may already be on the way.
    EXPECT_EQ(listener->finished, 1);
    // 12 seconds are more than twice the limit of 5, so a time-out that kept counting during the
    // suspension would show up in the two checks below.
    pavo::dispatch::RunLoop::main().advance(std::chrono::seconds(12)); // past the idle time-out
    EXPECT_TRUE(held->isRunning());
    EXPECT_FALSE(held->error());
    held->resume();
    EXPECT_EQ(held->task()->state(), NSURLSessionDataTask::Running);
    pavo::dispatch::RunLoop::main().runUntil([&] { return !held->isRunning(); });
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(held->error()) << (held->error() ? held->error()->description()->utf8() : "");
    EXPECT_TRUE(held->value());
    EXPECT_EQ(held->task()->state(), NSURLSessionDataTask::Completed);
    EXPECT_EQ(listener->finished, 2);
}

// A session keeps the cookies it was given; another session does not see them.
TEST_F(RestRequestTest, CookiesStayWithTheirSession) {
    runToEnd(request("/cookie/set").get());
    Ref<NSDictionary> same = echo(request("/echo").get());
    ASSERT_TRUE(same);
    auto *headers = pavo::objc::cast<NSDictionary>(same->objectForKey("headers"_ns.get()));
    EXPECT_EQ(text(headers->objectForKey("Cookie"_ns.get())), "session=abc123");
    // The second client has the same host, so the session is what differs and a cookie shared by
    // host would be noticed.
    Ref<PAVOHTTPClient> other = PAVOHTTPClient::alloc();
    other->init();
    other->setHost(NSString::fromUTF8(peer->host()));
    Ref<PAVOHTTPConnection> r = request("/echo");
    // request() ties the request to the fixture's client. The parent has to be replaced before the
    // run, because the session comes from it.
    r->setParent(other.get());
    Ref<NSDictionary> fresh = echo(r.get());
    auto *freshHeaders = pavo::objc::cast<NSDictionary>(fresh->objectForKey("headers"_ns.get()));
    EXPECT_FALSE(freshHeaders->objectForKey("Cookie"_ns.get()));
}

// Query values with "&", "=", "+" and spaces arrive as one parameter each.
TEST_F(RestRequestTest, BuiltQueryArrivesAsPythonReadsIt) {
    Ref<PAVOHTTPConnection> r = request("");
    // With no fixed path, path() is put together from the components, the path parameters and the
    // query parameters set below.
    r->setPath(nullptr);
    // Each component names a path parameter: "e" gives "echo" and "id" gives 42, so this becomes
    // "echo/42/" with the closing slash kept.
    r->setOrderedPathComponents("e/id/"_ns);
    r->setPathParameters(NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"echo"_ns.get(), NSNumber::numberWithInt(42).get()}),
        NSArray::arrayWithObjects({"e"_ns.get(), "id"_ns.get()})));
    r->setQueryParameters(NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"a&b=c d+e"_ns.get(), "x"_ns.get()}),
        NSArray::arrayWithObjects({"q"_ns.get(), "k y"_ns.get()})));
    // The plus sign has to be escaped as %2B, since a bare one is read as a blank in a query. The
    // parameters stay in the order given, "q" before "k y", whereas the form body in the next test
    // comes out sorted by name.
    EXPECT_EQ(text(r->path().get()), "echo/42/?q=a%26b%3Dc%20d%2Be&k%20y=x");
    Ref<NSDictionary> got = echo(r.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(text(got->objectForKey("path"_ns.get())), "/echo/42/");
    EXPECT_EQ(jsonText(got->objectForKey("queryItems"_ns.get())), R"([["q","a&b=c d+e"],["k y","x"]])");
}

// Form, text, JSON and multipart bodies, and basic authentication, as Python parses them.
TEST_F(RestRequestTest, BodiesArriveAsPythonParsesThem) {
    // Takes the objects first and the keys second, matched by position, so both lists need the
    // same length.
    auto dict = [](std::initializer_list<NSObject *> objects, std::initializer_list<NSObject *> keys) {
        return NSDictionary::dictionaryWithObjects_forKeys(NSArray::arrayWithObjects(objects),
                                                           NSArray::arrayWithObjects(keys));
    };
    Ref<PAVOHTTPConnection> form = request("/echo");
    form->setMethod(PAVOHTTPPost);
    // The inner dictionary is flattened into a bracketed name, so c inside a is sent as "a[c]=1".
    // The "&" and "=" in the last value are escaped and do not split it.
    form->setBodyParameters(
        dict({NSNumber::numberWithInt(2).get(),
              dict({NSNumber::numberWithInt(1).get()}, {"c"_ns.get()}).get(), "x&y=z"_ns.get()},
             {"b"_ns.get(), "a"_ns.get(), "s p"_ns.get()}));
    Ref<NSDictionary> got = echo(form.get());
    EXPECT_EQ(jsonText(got->objectForKey("form"_ns.get())), R"([["a[c]","1"],["b","2"],["s p","x&y=z"]])");

    Ref<PAVOHTTPConnection> plain = request("/echo");
    plain->setMethod(PAVOHTTPPost);
    plain->setBodyMode(PAVOHTTPBodyText);
    // Given a dictionary, text mode sends the string in it as the body. The number beside it is
    // not sent.
    plain->setBodyParameters(
        dict({"only text"_ns.get(), NSNumber::numberWithInt(3).get()}, {"t"_ns.get(), "n"_ns.get()}));
    got = echo(plain.get());
    auto *headers = pavo::objc::cast<NSDictionary>(got->objectForKey("headers"_ns.get()));
    EXPECT_EQ(text(headers->objectForKey("Content-Type"_ns.get())), "text/plain; charset=UTF-8");
    EXPECT_EQ(text(got->objectForKey("body"_ns.get())), "b25seSB0ZXh0"); // "only text"

    Ref<PAVOHTTPConnection> json = request("/echo");
    json->setMethod(PAVOHTTPPut);
    json->setBodyMode(PAVOHTTPBodyJSON);
    json->setBodyParameters(dict({NSNumber::numberWithInt(1).get()}, {"k"_ns.get()}));
    got = echo(json.get());
    EXPECT_EQ(text(got->objectForKey("method"_ns.get())), "PUT");
    EXPECT_EQ(text(got->objectForKey("body"_ns.get())), "eyJrIjoxfQ=="); // {"k":1}

    // DELETE sends no body and its body mode becomes the form's.
    Ref<PAVOHTTPConnection> del = request("/echo");
    del->setMethod(PAVOHTTPDelete);
    del->setBodyMode(PAVOHTTPBodyJSON);
    del->setBodyParameters(dict({NSNumber::numberWithInt(1).get()}, {"k"_ns.get()}));
    got = echo(del.get());
    EXPECT_EQ(text(got->objectForKey("body"_ns.get())), "");
    EXPECT_EQ(del->bodyMode(), PAVOHTTPBodyForm);

    fs::path file = fs::path(PAVO_BINARY_DIR) / "tests" / "rest-upload.txt";
    fs::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the upload reads it.
    std::ofstream(file) << "file bytes";
    Ref<PAVOHTTPConnection> multi = request("/echo");
    multi->setMethod(PAVOHTTPPost);
    multi->setBodyMode(PAVOHTTPBodyMultipart);
    // A string becomes a plain part without a file name, and a file URL a part with the file's
    // name and contents. The file that does not exist is left out, and the request still succeeds.
    multi->setBodyParameters(
        dict({"v"_ns.get(), NSURL::fileURLWithPath(NSString::fromUTF8(file.string())).get(),
              NSURL::fileURLWithPath("/no/such/file.txt"_ns).get()},
             {"field"_ns.get(), "upload"_ns.get(), "missing"_ns.get()}));
    got = echo(multi.get());
    EXPECT_EQ(jsonText(got->objectForKey("parts"_ns.get())),
              R"([{"body":"v","filename":null,"name":"field","type":"text\/plain"},)"
              R"({"body":"file bytes","filename":"rest-upload.txt","name":"upload","type":"text\/plain"}])");

    client->setAuthType(PAVOHTTPAuthBasic);
    // The peer has to split at the first colon for this password to survive, as basic
    // authentication allows colons in the password but not in the user name. The "ö" checks that
    // the pair is encoded as UTF-8.
    client->setBasicAuth(
        dict({"user"_ns.get(), "p:ss w\xC3\xB6rd"_ns.get()}, {"username"_ns.get(), "password"_ns.get()}));
    got = echo(request("/echo").get());
    EXPECT_EQ(text(got->objectForKey("basic"_ns.get())), "user:p:ss w\xC3\xB6rd");
    Ref<PAVOHTTPConnection> without = request("/echo");
    // The client still has basic authentication set, so this shows that a single request can opt
    // out of it.
    without->setUseAuthentication(NO);
    got = echo(without.get());
    EXPECT_FALSE(got->objectForKey("basic"_ns.get()));
}

// The base URL, the host forms and a request made from a whole URL.
TEST_F(RestRequestTest, ClientBaseURLAndRequestFromURL) {
    Ref<PAVOHTTPClient> c = PAVOHTTPClient::alloc();
    c->init();
    // A scheme in the host text is recognised in any letter case, taken off and turned into
    // protocol 1, and the trailing slashes are dropped.
    c->setHost("HTTPS://api.example.com///"_ns);
    EXPECT_EQ(c->protocol(), 1);
    EXPECT_EQ(text(c->baseUrl()->absoluteString().get()), "https://api.example.com");
    c->setHost("name:8080"_ns);
    // This host names no scheme, so the protocol is chosen separately. The port remains part of
    // the host.
    c->setProtocol(0);
    EXPECT_EQ(text(c->baseUrl()->absoluteString().get()), "http://name:8080");
    EXPECT_FALSE(c->deleteAccessToken());
    Ref<PAVOHTTPConnection> r = PAVOHTTPConnection::alloc();
    // A request made from a whole URL gets a client of its own as parent, which takes the scheme
    // and the host with its port. URL() puts the parts together again with escapes, query and
    // fragment unchanged. Nothing is sent.
    r->initWithPath("https://example.org:8443/a%20b/c?x=1#top"_ns);
    auto *own = pavo::objc::cast<PAVOHTTPClient>(r->parent().get());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->protocol(), 1);
    EXPECT_EQ(text(own->host().get()), "example.org:8443");
    EXPECT_EQ(text(r->URL().get()), "https://example.org:8443/a%20b/c?x=1#top");
    // A setting that shapes the session makes the next request take a new one.
    Ref<PAVOHTTPSessionManager> first = c->sessionManager();
    EXPECT_EQ(c->sessionManager().get(), first.get());
    c->setTimeoutIntervalForRequest(7);
    EXPECT_TRUE(c->invalidateSessionManager());
    EXPECT_NE(c->sessionManager().get(), first.get());
}

// Parameter names read and write as properties; a nil value stores "".
TEST_F(RestRequestTest, ParameterNamesAsProperties) {
    Ref<PAVOHTTPConnection> r = request("");
    r->setPath(nullptr);
    r->setQueryParameters(NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({"1"_ns.get()}), NSArray::arrayWithObjects({"page"_ns.get()})));
    // A name counts as a property just while a parameter of that name exists, so "other" is
    // refused.
    EXPECT_TRUE(r->dynamicPropertyForKey("page"_ns.get()));
    EXPECT_FALSE(r->dynamicPropertyForKey("other"_ns.get()));
    EXPECT_EQ(text(r->valueForKey("page"_ns.get()).get()), "1");
    // Writing the property changes the query parameter itself, which is why the built path shows
    // the new value right away.
    r->setValue_forKey("2"_ns.get(), "page"_ns.get());
    EXPECT_EQ(text(r->path().get()), "?page=2");
    r->setValue_forKey(nullptr, "page"_ns.get());
    // The key stays in the dictionary with an empty string, so the parameter is emptied and not
    // removed.
    EXPECT_EQ(text(r->queryParameters()->objectForKey("page"_ns.get())), "");
}

// A synchronous send answers YES on failure.
TEST_F(RestRequestTest, SendAnswersWhetherItFailed) {
    // The answer reads the other way round from what one might expect: false here means that the
    // request succeeded.
    EXPECT_FALSE(request("/json", PAVOHTTPResponseJSON)->send());
    EXPECT_TRUE(request("/status/500", PAVOHTTPResponseJSON)->send());
    // send() has returned by now, but calls to the listener may still be queued, so the loop is
    // drained before the counters are read.
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(listener->finished, 1);
    EXPECT_EQ(listener->failed, 1);
}

} // namespace rest_request_test
