// The web view on the real engine (WebKitGTK, on the display Xvfb gives the
// test): a page of the project's assets folder loads, posts to a method the
// project marked and to one it did not, and answers JavaScript.
#include "../brindle/brindle_test_util.h"
#include "../support/scratch_dir.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "project/MKProject.h"
#include "views/PAVOWebView.h"

#include <fstream>
#include <string>

// Application that answers `project` with whatever the fixture stored in project_. SetUp makes it
// the shared application, so code that asks the shared application for its project gets the
// scratch one.
class WebKitTestApplication : public UIApplication {
    PAVO_OBJC_CLASS(WebKitTestApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<WebKitTestApplication> &b) {
        b.method("project", &WebKitTestApplication::project);
    }
    Ref<MKProject> project() const { return project_; }
    Ref<MKProject> project_;
};
PAVO_OBJC_REGISTER(WebKitTestApplication)

namespace webkit_engine_test {

// allowed(body) and other(body) append "<name>:<body>|" to the global "log";
// DidFinish and DidFail too; title(text) keeps the JavaScript answer.
const char *kProgram =
    ".class Page\n"
    ".function allowed nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"allowed:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function other nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"other|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".function DidFinish nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"DidFinish|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".function DidFail nparam=2 ntemp=2\n"
    "  LOADG r2, \"log\"\n  LOADK r3, \"DidFail:\"\n  ADD r2, r2, r3\n  LOADK r3, \"\"\n  ADD r3, r3, r1\n"
    "  ADD r2, r2, r3\n  LOADK r3, \"|\"\n  ADD r2, r2, r3\n  STOREG r2, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".function title nparam=2 ntemp=1\n  STOREG r1, \"title\"\n  RET0\n.end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"Page\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

// Posts to both names; the unmarked one has no handler in the page at all.
const char *kPage =
    "<html><head><title>Local page</title></head><body style=\"margin:0;background:#2040C0\"><p>hello</p>"
    "<script>\n"
    "const h = window.webkit.messageHandlers;\n"
    "h.allowed.postMessage('first');\n"
    "try { h.other.postMessage('second'); } catch (e) { h.allowed.postMessage('no other'); }\n"
    "</script></body></html>\n";

class WebKitEngine : public BrindleProgramTest {
  protected:
    // This Ref keeps the application alive for the whole test, since SetUp hands over a plain
    // pointer and TearDown takes it back before the fixture is destroyed.
    Ref<WebKitTestApplication> app = WebKitTestApplication::alloc();
    std::filesystem::path assets;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        const std::filesystem::path package = pavo_test::scratchDir("webview", "Local.pavoproject");
        assets = package / "assets";
        std::filesystem::create_directories(assets / "site");
        // The unnamed stream is closed at the end of the statement, so the page is on disk in full
        // before a view asks for it.
        std::ofstream(assets / "site" / "page.html") << kPage;
        app->project_ = MKProject::alloc()->initWithPath(NSString::fromUTF8(package.string()));
        UIApplication::setSharedApplication(app.get());
        // main leaves an empty "log" and a Page instance in "it", which the tests read back with
        // global(). A failure here keeps the test body from running.
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        UIApplication::setSharedApplication(nullptr);
        // Work still queued is run while the script state exists, before the base class takes it
        // down, and after the shared application is cleared.
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    // Answers "" for a global that is unset or not a string, so a wait can poll a global before
    // the script has stored it.
    std::string text(const char *name) {
        brindle_value_t g = global(name);
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "";
    }
    // Searches anywhere in the log, so the order of entries does not matter. The closing "|" in a
    // searched part makes it match a finished entry.
    bool logHas(const std::string &part) { return text("log").find(part) != std::string::npos; }
};

// With `allowed` alone marked, `h.other` is undefined in the page, so calling postMessage on it
// throws and the catch block posts "no other" through the marked method. That second post proves
// the page reached the unmarked name.
TEST_F(WebKitEngine, ALocalPagePostsOnlyToTheMarkedMethod) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    Ref<PAVOWebView> view = pavo::objc::cast<PAVOWebView>(PAVOWebView::alloc()->init());
    // Set before the URL, because the page's script posts while it loads and needs the handler by
    // then.
    view->setValue_forKey("allowed"_ns, "messageHandlers"_ns);
    view->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm));
    view->setUrlString("site/page.html"_ns);
    auto &loop = pavo::dispatch::RunLoop::main();
    // Either outcome ends this wait. A failed load shows up in the DidFail check further down.
    loop.runUntil([&] { return logHas("DidFinish|") || logHas("DidFail:"); });
    // Waited for separately, as the test does not rely on posts being delivered before DidFinish.
    loop.runUntil([&] { return logHas("allowed:no other|"); });
    // The unmarked method never ran: no entry of its own in the log.
    EXPECT_EQ(text("log").find("|other|"), std::string::npos) << text("log");
    // The first entry has no "|" before it, so it needs its own check at position 0. A plain
    // search for "other|" would hit "allowed:no other|".
    EXPECT_NE(text("log").rfind("other|", 0), 0u) << text("log");
    EXPECT_NE(text("log").find("allowed:first|"), std::string::npos) << text("log");
    EXPECT_EQ(text("log").find("DidFail"), std::string::npos) << text("log");
    // The relative URL must have become a file URL under the assets folder; canonical() makes the
    // expected path absolute and free of symbolic links.
    EXPECT_EQ(
        pavo::objc::describe(view->urlString().get()),
        pavo::webkit::fileURLForPath(std::filesystem::canonical(assets / "site" / "page.html").string()));

    // JavaScript answers through the success closure.
    view->runJavaScript_onSuccessClosure_onFailureClosure("document.title"_ns,
                                                          BRINDLE_AS_CLOSURE(global("title")), nullptr);
    // "title" stays unset until the closure stores the answer, and text() reads that as empty.
    loop.runUntil([&] { return !text("title").empty(); });
    EXPECT_EQ(text("title"), "Local page");
}

// The view draws the page: the finished page's picture is there when
// "DidFinish" is heard, at the screen's scale, and a snapshot answers one too.
TEST_F(WebKitEngine, ThePageIsDrawnAndSnapshotsAnswerItsPicture) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    Ref<PAVOWebView> view = pavo::objc::cast<PAVOWebView>(PAVOWebView::alloc()->init());
    view->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm));
    // The size is set before the load, and the picture is expected to match it: at scale 2, 240 by
    // 160 pixels.
    view->setFrame({{0, 0}, {120, 80}});
    view->setUrlString("site/page.html"_ns);
    auto &loop = pavo::dispatch::RunLoop::main();
    loop.runUntil([&] { return logHas("DidFinish|") || logHas("DidFail:"); });
    // Ends the test here on a failed load, since the picture checks below mean nothing without a
    // finished page.
    ASSERT_TRUE(logHas("DidFinish|")) << text("log");
    const CGImageRef &picture = view->pagePicture();
    ASSERT_TRUE(picture);
    const double scale = UIScreen::mainScreen()->scale();
    EXPECT_EQ(CGImageGetWidth(picture), size_t(120 * scale));
    EXPECT_EQ(CGImageGetHeight(picture), size_t(80 * scale));
    // The page's blue background, below its paragraph.
    EXPECT_EQ(pavo::graphics::pixelAt(picture, size_t(100 * scale), size_t(70 * scale)), 0xFF2040C0u);

    Ref<UIImage> shot;
    // Kept apart from the image, so an answer without a picture still ends the wait and then fails
    // the check on `shot`.
    bool answered = false;
    view->takeSnapshotWithConfiguration_completionHandler(nullptr,
                                                          [&](Ref<UIImage> image, Ref<NSError> error) {
                                                              answered = true;
                                                              shot = image;
                                                              EXPECT_FALSE(error);
                                                          });
    loop.runUntil([&] { return answered; });
    ASSERT_TRUE(shot);
    // An image's size is in points, so it equals the frame at any screen scale.
    EXPECT_EQ(shot->size().width, 120);
    EXPECT_EQ(shot->size().height, 80);
    EXPECT_EQ(pavo::graphics::pixelAt(shot->CGImage(), 10, size_t(70 * scale)), 0xFF2040C0u);
}

} // namespace webkit_engine_test
