// A script sends a project's request with its two closures: the success
// closure hears the request's script instance and the decoded value, the
// failure closure the error's text, and a send without closures is a plain
// send.
#include "../data/data_script_fixture.h"
#include "rest_peer.h"

#include "kit/PAVOKit.h"
#include "kit/main_queue.h"
#include "rest/PAVOHTTPConnection.h"

// The recording application of the app tests, registered in this executable too.
PAVO_OBJC_REGISTER(RecordingApp)

namespace rest_script_test {

class RestScripts : public data_test::DataScript {
  protected:
    static void SetUpTestSuite() { peer = new rest_test::PythonPeer(); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    static rest_test::PythonPeer *peer;

    // A client object of the project with one request under it; a script
    // binds both to script instances and sends the request with closures.
    void start(const std::string &path, bool withClosures, const std::string &after = "") {
        ASSERT_NE(peer->port(), 0);
        (void)PAVOHTTPConnection::class_();
        openProject(R"({"objects": [
          {"ref": "api", "name": "Api", "type": "GENERIC_OBJECT", "parent": "globals",
           "properties": {"CLASS": "PAVOHTTPClient", "host": "127.0.0.1:)" +
                    std::to_string(peer->port()) + R"("},
           "children": [
             {"ref": "items", "name": "Items", "type": "GENERIC_CHILD",
              "properties": {"CLASS": "PAVOHTTPConnection", "path": ")" +
                    path + R"(", "responseSerializerType": 2}}]}]})");
        std::string closures =
            "  .function ok nparam=3 ntemp=4\n"
            "    STOREG r1, \"sender\"\n    STOREG r2, \"value\"\n"
            "    LOADG r3, \"log\"\n    LOADK r4, \"ok;\"\n    ADD r3, r3, r4\n    STOREG r3, \"log\"\n    "
            "RET0\n"
            "  .end\n"
            "  .function failed nparam=3 ntemp=4\n"
            "    STOREG r2, \"failure\"\n"
            "    LOADG r3, \"log\"\n    LOADK r4, \"failed;\"\n    ADD r3, r3, r4\n    STOREG r3, \"log\"\n"
            "    RET0\n"
            "  .end\n";
        std::string send = "  LOADG r1, \"req\"\n  LOADK r2, \"sendWithSuccessClosure\"\n  LOAD r2, r1, r2\n"
                           "  MOVE r3, r1\n" +
                           std::string(withClosures ? "  CLOSURE r4, @ok\n  CLOSURE r5, @failed\n"
                                                    : "  LOADK r4, null\n  LOADK r5, null\n") +
                           "  CALL r2, r2, 3\n  STOREG r2, \"sent\"\n" + after +
                           (withClosures ? closures : std::string());
        ASSERT_TRUE(
            run(data_test::program(".class Api\n.end\n.class Items\n.end\n",
                                   data_test::createInto(package.id("api"), "Api", "api") +
                                       data_test::createInto(package.id("items"), "Items", "req") + send)))
            << last_error();
        Ref<PAVOHTTPConnection> r = native<PAVOHTTPConnection>("req");
        ASSERT_TRUE(r);
        // The closures run on the main queue once the transfer thread is done.
        pavo::dispatch::RunLoop::main().runUntil(
            [&] { return withClosures ? !log().empty() : !r->isRunning() && (r->value() || r->error()); });
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    std::string text(const char *name) { return brindle_test_text(global(name)); }
};
rest_test::PythonPeer *RestScripts::peer = nullptr;

TEST_F(RestScripts, TheSuccessClosureHearsTheInstanceAndTheValue) {
    start("/json", true);
    EXPECT_EQ(describe(global("sent")), "Bool:false"); // the closure form answers at once
    EXPECT_EQ(log(), "ok;");
    ASSERT_TRUE(brindle_value_isinstance(global("sender")));
    EXPECT_EQ(BRINDLE_AS_INSTANCE(global("sender")), BRINDLE_AS_INSTANCE(global("req")));
    EXPECT_EQ(describe(global("value")), "Map:[items:[[name:a,n:1],[name:b,n:2]]]");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(RestScripts, TheFailureClosureHearsTheError) {
    start("/status/404", true);
    EXPECT_EQ(log(), "failed;");
    EXPECT_EQ(describe(global("failure")), "String:Request failed: not found (404)");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(RestScripts, WithoutClosuresTheSendRunsAsAPlainSend) {
    start("/json", false);
    EXPECT_EQ(log(), "");
    Ref<PAVOHTTPConnection> r = native<PAVOHTTPConnection>("req");
    EXPECT_FALSE(r->error()) << r->error()->description()->utf8();
    EXPECT_TRUE(r->value());
}

// After a plain send the script reads the task's members from the request and from its task.
TEST_F(RestScripts, TheTaskMembersReadFromAScript) {
    auto read = [](const char *from, const char *member, const char *into) {
        return std::string("  LOADG r1, \"") + from + "\"\n  LOADK r2, \"" + member +
               "\"\n  LOAD r2, r1, r2\n" + "  STOREG r2, \"" + into + "\"\n";
    };
    start("/json", false,
          read("req", "state", "state") + read("req", "countOfBytesReceived", "received") +
              read("req", "task", "task") + read("task", "countOfBytesExpectedToReceive", "expected") +
              read("req", "originalRequest", "original") + read("original", "HTTPMethod", "method") +
              read("req", "response", "response") + read("response", "statusCode", "status"));
    EXPECT_EQ(describe(global("state")), "Int:3");
    EXPECT_EQ(describe(global("received")), "Int:57");
    EXPECT_EQ(describe(global("expected")), "Int:57");
    EXPECT_EQ(describe(global("method")), "String:GET");
    EXPECT_EQ(describe(global("status")), "Int:200");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace rest_script_test
