// The script-facing web view's own rules, on an engine of the test's: how an
// address becomes a load (remote, a file of the assets folder, an asset, or
// "https://" put before it), the refusal of files outside the assets folder,
// the page template and the one load per drawing pass of HTML text, page
// messages reaching only marked script methods, and the JavaScript closures.
#include "../brindle/brindle_test_util.h"
#include "../support/scratch_dir.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "project/MKProject.h"
#include "views/PAVOWebView.h"

#include <fstream>
#include <string>
#include <vector>

// The running project for the scope: an application answering `project`.
class WebViewTestApplication : public UIApplication {
    PAVO_OBJC_CLASS(WebViewTestApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<WebViewTestApplication> &b) {
        b.method("project", &WebViewTestApplication::project);
    }
    Ref<MKProject> project() const { return project_; }
    Ref<MKProject> project_;
};

PAVO_OBJC_REGISTER(WebViewTestApplication)

namespace web_view_test {

// What the views under test asked of their engine, and a way to answer.
struct Recorder {
    std::vector<std::string> calls;
    pavo::webkit::EngineClient *client = nullptr;
    std::vector<std::string> handlers;
    pavo::webkit::ScriptCompletion pendingScript;
};
Recorder *recorder = nullptr;

class RecordingEngine : public pavo::webkit::WebEngine {
  public:
    explicit RecordingEngine(pavo::webkit::EngineClient *client) { recorder->client = client; }
    void loadURL(const std::string &url) override { recorder->calls.push_back("url " + url); }
    void loadFileURL(const std::string &url, const std::string &folder) override {
        recorder->calls.push_back("file " + url + " in " + folder);
    }
    void loadHTML(const std::string &html, const std::string &base) override {
        recorder->calls.push_back("html " + html + (base.empty() ? "" : " at " + base));
    }
    void reload() override { recorder->calls.push_back("reload"); }
    std::string currentURL() const override { return ""; }
    void evaluateJavaScript(const std::string &script, pavo::webkit::ScriptCompletion done) override {
        recorder->calls.push_back("js " + script);
        recorder->pendingScript = std::move(done);
    }
    void addMessageHandler(const std::string &name) override { recorder->handlers.push_back(name); }
    void resize(double, double) override {}
};

// Each event appends "<name>:<argument>|" to the global "log".
const char *kProgram =
    ".class Page\n"
    ".function allowed nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"allowed:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function other nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"other|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function DidFail nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"DidFail:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function DidFinish nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"DidFinish|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".function ok nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"ok:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function bad nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"bad:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"Page\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

class WebView : public BrindleProgramTest {
  protected:
    Recorder rec;
    std::filesystem::path package, assets;
    Ref<WebViewTestApplication> app = WebViewTestApplication::alloc();

    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        recorder = &rec;
        pavo::webkit::setEngineFactory(
            [](const pavo::webkit::EngineSettings &, pavo::webkit::EngineClient *c) {
                return std::unique_ptr<pavo::webkit::WebEngine>(new RecordingEngine(c));
            });
        package = pavo_test::scratchDir("views", "Web.pavoproject");
        assets = package / "assets";
        std::filesystem::create_directories(assets / "docs" / "deep");
        std::ofstream(assets / "index.html") << "<p>home</p>";
        std::ofstream(assets / "docs" / "deep" / "page.html") << "<p>deep</p>";
        std::ofstream(package / "secret.txt") << "not for pages";
        app->project_ = MKProject::alloc()->initWithPath(NSString::fromUTF8(package.string()));
        UIApplication::setSharedApplication(app.get());
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        UIApplication::setSharedApplication(nullptr);
        pavo::webkit::setEngineFactory(nullptr);
        pavo::dispatch::RunLoop::main().runUntilIdle();
        recorder = nullptr;
        BrindleProgramTest::TearDown();
    }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    Ref<PAVOWebView> made() {
        return PAVOWebView::alloc()->initWithConfigurationParameters(static_cast<NSDictionary *>(
            PAVOWebView::defaultProperties()->objectForKey("configurationDictionary"_ns)));
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    std::string lastCall() { return rec.calls.empty() ? "" : rec.calls.back(); }
    std::string canonicalAssets() { return std::filesystem::canonical(assets).string(); }
    std::string fileURL(const std::filesystem::path &p) {
        return pavo::webkit::fileURLForPath(std::filesystem::canonical(p).string());
    }
};

// Each address text and the load it becomes.
TEST_F(WebView, AddressesBecomeLoads) {
    Ref<PAVOWebView> view = made();
    const std::string root = canonicalAssets();
    struct Case {
        const char *address;
        std::string load;
    } cases[] = {
        {"https://example.org/a", "url https://example.org/a"},
        {"http://example.org/", "url http://example.org/"},
        {"index.html", "file " + fileURL(assets / "index.html") + " in " + root},
        // A file in a subfolder reads only its own folder.
        {"docs/deep/page.html",
         "file " + fileURL(assets / "docs/deep/page.html") + " in " + root + "/docs/deep"},
        // Neither a file nor an asset: "https://" goes before it.
        {"example.org/page", "url https://example.org/page"},
        {"mailto:x@example.org", "url mailto:x@example.org"},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        view->setUrlString(NSString::fromUTF8(c.address));
        EXPECT_EQ(lastCall(), c.load) << c.address;
    }
    rec.calls.clear();
    view->setUrlString(""_ns);
    EXPECT_TRUE(rec.calls.empty()) << "an empty address does nothing";

    // With "htmlBaseUrl" the page reads that folder of the assets.
    view->setValue_forKey("docs"_ns, "htmlBaseUrl"_ns);
    view->setUrlString("docs/deep/page.html"_ns);
    EXPECT_EQ(lastCall(), "file " + fileURL(assets / "docs/deep/page.html") + " in " + root + "/docs");
}

// Files outside the assets folder are refused however the address spells
// them, and the script hears why.
TEST_F(WebView, FilesOutsideTheAssetsAreRefused) {
    Ref<PAVOWebView> view = made();
    view->setRuntimeInstance(instance());
    std::filesystem::create_symlink(package / "secret.txt", assets / "link.txt");
    const std::string secret = std::filesystem::canonical(package / "secret.txt").string();
    for (std::string address :
         {std::string("../secret.txt"), std::string("docs/../../secret.txt"), std::string("link.txt"),
          "file://" + secret, fileURL(assets) + "/..%2Fsecret.txt", fileURL(assets) + "/%2e%2e/secret.txt",
          std::string("file:///etc/passwd")}) {
        rec.calls.clear();
        view->setUrlString(NSString::fromUTF8(address));
        EXPECT_TRUE(rec.calls.empty()) << address << " loaded: " << lastCall();
    }
    EXPECT_NE(log().find("DidFail:Refused \"../secret.txt\": it leads outside the project's assets folder|"),
              std::string::npos)
        << log();
    // A base folder that leaves the assets does not widen what a page reads.
    view->setValue_forKey("../"_ns, "htmlBaseUrl"_ns);
    view->setUrlString("docs/deep/page.html"_ns);
    EXPECT_EQ(lastCall(),
              "file " + fileURL(assets / "docs/deep/page.html") + " in " + canonicalAssets() + "/docs/deep");
    // The path checks themselves.
    EXPECT_EQ(pavo::webkit::fileURLPathInside("file://" + secret, canonicalAssets()), "");
    EXPECT_EQ(pavo::webkit::fileURLPathInside(fileURL(assets / "index.html"), canonicalAssets()),
              canonicalAssets() + "/index.html");
    EXPECT_EQ(pavo::webkit::fileURLPathInside(fileURL(assets) + "/bad%zz", canonicalAssets()), "");
    EXPECT_EQ(pavo::webkit::fileURLPathInside(fileURL(assets) + "/a%00b", canonicalAssets()), "");
    EXPECT_EQ(pavo::webkit::fileURLPathInside("file://host" + secret, "/"), "");
}

// HTML text loads at the next drawing pass, once for several changes, inside
// the page template unless it has an html element; white space loads nothing.
TEST_F(WebView, HtmlTextLoadsOncePerDrawingPass) {
    Ref<PAVOWebView> view = made();
    const std::string head =
        "<html><head><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"></head><body>";
    view->setValue_forKey("# Title"_ns, "htmlString"_ns);
    view->setValue_forKey(NSNumber::numberWithBool(YES), "htmlMarkdown"_ns);
    view->setValue_forKey("docs"_ns, "htmlBaseUrl"_ns);
    EXPECT_TRUE(rec.calls.empty()) << "nothing before the drawing pass";
    view->updateForRendering();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], "html " + head + "<h1>Title</h1>\n</body></html> at docs");

    rec.calls.clear();
    view->setValue_forKey(NSNumber::numberWithBool(NO), "htmlMarkdown"_ns);
    view->setValue_forKey("<HTML lang=en><p>as is</p></HTML>"_ns, "htmlString"_ns);
    view->setValue_forKey(nullptr, "htmlBaseUrl"_ns);
    view->updateForRendering();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"html <HTML lang=en><p>as is</p></HTML>"});

    rec.calls.clear();
    view->setValue_forKey(" \n\t "_ns, "htmlString"_ns);
    view->updateForRendering();
    EXPECT_TRUE(rec.calls.empty()) << "white space loads nothing";

    // Set from a script, the text goes unwrapped and not as Markdown.
    view->setHtml("plain"_ns);
    view->updateForRendering();
    EXPECT_EQ(lastCall(), "html plain");
    EXPECT_EQ(pavo::objc::describe(view->valueForKey("htmlFix"_ns).get()), "0");
    // A reload while HTML shows loads the HTML again.
    rec.calls.clear();
    view->setNeedsToReload();
    view->updateForRendering();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"html plain"});
}

// Every method the script class defines is a message handler, as projects of
// the desktop tool expect; a project that lists names narrows them to those.
// What arrives for any other name is dropped.
TEST_F(WebView, PageMessagesReachTheScriptClassMethods) {
    Ref<PAVOWebView> view = made();
    view->setValue_forKey("allowed, missing DidFinish"_ns, "messageHandlers"_ns);
    view->setRuntimeInstance(instance());
    EXPECT_EQ(view->registeredHandlers(), (std::set<std::string>{"DidFinish", "allowed"}));
    EXPECT_EQ(rec.handlers, (std::vector<std::string>{"DidFinish", "allowed"}));
    rec.client->engineDidReceiveScriptMessage("allowed", "hello"_ns);
    rec.client->engineDidReceiveScriptMessage("other", "sneaky"_ns);
    rec.client->engineDidReceiveScriptMessage("DidFail", "fake"_ns);
    EXPECT_EQ(log(), "allowed:hello|");

    // Without a list, every method of the class, each once.
    recorder->handlers.clear();
    Ref<PAVOWebView> plain = made();
    plain->setRuntimeInstance(instance());
    const std::set<std::string> all{"DidFail", "DidFinish", "allowed", "other"};
    EXPECT_EQ(plain->registeredHandlers(), all);
    EXPECT_EQ(std::set<std::string>(rec.handlers.begin(), rec.handlers.end()), all);
    EXPECT_EQ(rec.handlers.size(), all.size());
    brindle_vm_setvalue(vm, "log", bridge_objc2brindle_gcsafe(vm, ""_ns.get(), 23));
    rec.client->engineDidReceiveScriptMessage("other", "now"_ns);
    rec.client->engineDidReceiveScriptMessage("main", "never"_ns);
    EXPECT_EQ(log(), "other|");
}

// Navigation events and failures reach the script; the failure's text or null.
TEST_F(WebView, NavigationEventsReachTheScript) {
    Ref<PAVOWebView> view = made();
    view->setRuntimeInstance(instance());
    rec.client->engineDidFinishNavigation();
    rec.client->engineDidFailNavigation(true, std::string("offline"));
    rec.client->engineDidFailNavigation(false, std::nullopt);
    EXPECT_EQ(log(), "DidFinish|DidFail:offline|DidFail:The operation couldn\xE2\x80\x99t be completed. "
                     "(WKErrorDomain error 2.)|");
}

// The success closure hears a value, the failure closure an error; a result
// of undefined runs neither. Both are let go afterwards.
TEST_F(WebView, JavaScriptClosuresHearTheResult) {
    Ref<PAVOWebView> view = made();
    view->setRuntimeInstance(instance());
    brindle_closure_t *ok = BRINDLE_AS_CLOSURE(global("ok")), *bad = BRINDLE_AS_CLOSURE(global("bad"));
    struct Case {
        Ref<NSObject> result;
        std::optional<std::string> error;
        const char *log;
    } cases[] = {
        {NSNumber::numberWithInt(42), std::nullopt, "ok:42|"},
        {nullptr, std::string("ReferenceError: nope"), "bad:ReferenceError: nope|"},
        {nullptr, std::nullopt, ""},
    };
    for (Case &c : cases) {
        brindle_vm_setvalue(vm, "log", bridge_objc2brindle_gcsafe(vm, ""_ns.get(), 23));
        view->runJavaScript_onSuccessClosure_onFailureClosure("1"_ns, ok, bad);
        EXPECT_EQ(ok->refcount, 1u);
        EXPECT_EQ(lastCall(), "js 1");
        rec.pendingScript(c.result, c.error);
        rec.pendingScript = nullptr;
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(ok->refcount, 0u);
        EXPECT_EQ(bad->refcount, 0u);
    }
}

// The configuration is fixed at creation: setting the dictionary later is ignored.
TEST_F(WebView, TheConfigurationIsFixedAtCreation) {
    Ref<NSMutableDictionary> conf = NSMutableDictionary::dictionary();
    conf->setObject_forKey(NSNumber::numberWithBool(NO), "javaScriptEnabled"_ns);
    conf->setObject_forKey(NSNumber::numberWithBool(NO), "persistentDataStore"_ns);
    Ref<PAVOWebView> view = PAVOWebView::alloc()->initWithConfigurationParameters(conf.get());
    EXPECT_FALSE(view->configuration()->preferences()->javaScriptEnabled());
    EXPECT_FALSE(view->configuration()->websiteDataStore()->isPersistent());
    EXPECT_EQ(view->frame().size.width, 240);
    view->setValue_forKey(NSDictionary::dictionary().get(), "configurationDictionary"_ns);
    EXPECT_EQ(view->valueForKey("configurationDictionary"_ns), conf);
    EXPECT_FALSE(view->configuration()->preferences()->javaScriptEnabled());
}

} // namespace web_view_test
