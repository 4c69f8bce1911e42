/*
 * Builds small script programs and project packages as text, runs them in a headless player and
 * reads back what happened. A test joins the pieces in order: firstLightProgram gives assembly,
 * vmcodeOf turns it into JSON, packageDescription embeds that, and run() launches the package.
 * Scripts report by writing "ev:" lines to the console, which events() gathers from the captured
 * log, while native() reaches the objects behind script globals. Time is virtual, so delayed work
 * happens only when the fixture advances the clock.
 */
#include "shell_fixture.h"

#include "platform/foundation/NSSet.h"
#include "platform/uikit/UITouch.h"
#include "player/PVDeviceCommunicator.h"

#include <cstdio>
#include <sstream>

namespace shell_test {

PAVO_OBJC_REGISTER(ShellButton)
PAVO_OBJC_REGISTER(ShellLabel)

std::string writer(const std::string &name) {
    // The name serves both as the function's name and as the text after "ev:", the prefix events()
    // filters on.
    return ".function " + name +
           " nparam=1 ntemp=3\n"
           "  LOADG r1, \"Console\"\n  LOADK r2, \"write\"\n  LOAD r1, r1, r2\n  LOADG r2, \"Console\"\n"
           "  LOADK r3, \"ev:" +
           name + "\"\n  CALL r1, r1, 2\n  RET0\n.end\n";
}

std::string create(const std::string &cls, uint32_t id, const std::string &container,
                   const std::string &into) {
    // Emits Runtime.create(id, instance, container) with Runtime itself as first argument, hence
    // four arguments in r2 to r5. The instance comes from calling the class with itself, which
    // uses r5 as scratch before the container goes there. A container register must therefore lie
    // outside r1 to r5, as r0 does, and the enclosing function must reserve those temporaries.
    std::ostringstream s;
    s << "  LOADG r1, \"Runtime\"\n  LOADK r2, \"create\"\n  LOAD r1, r1, r2\n  LOADG r2, \"Runtime\"\n"
      << "  LOADK r3, " << id << "\n  LOADG r4, \"" << cls << "\"\n  MOVE r5, r4\n  CALL r4, r4, 1\n";
    if (container == "null")
        s << "  LOADK r5, null\n";
    else
        s << "  MOVE r5, " << container << "\n";
    s << "  CALL r1, r1, 4\n  STOREG r1, \"" << into << "\"\n";
    return s.str();
}

std::string firstLightProgram(const std::string &action, const std::string &extra,
                              const std::string &appMembers, const std::string &windowMembers) {
    // windowMembers and appMembers are whole functions placed inside their class bodies, and extra
    // goes at top level. action is bare instructions run after the label's text is set; it shares
    // Action's three temporaries.
    std::string p;
    p += ".class MainWindow\n.function _init_container nparam=1 ntemp=6\n";
    p += create("Label1", kLabelID, "r0", "label1");
    p += create("Button1", kButtonID, "r0", "button1");
    p += "  RET0\n.end\n";
    for (const char *e : {"Load", "WillShow", "DidShow", "WillHide", "DidHide"})
        p += writer(e);
    p += windowMembers;
    p += ".end\n.class Label1\n.end\n";
    p += ".class Button1\n.function Action nparam=1 ntemp=3\n"
         "  LOADG r1, \"label1\"\n  LOADK r2, \"text\"\n  LOADK r3, \"Tapped\"\n  STORE r3, r1, r2\n" +
         action + "  RET0\n.end\n.end\n";
    p += ".class App\n";
    for (const char *e : {"DidStart", "FinishLaunching", "DidBecomeActive", "WillTerminate"})
        p += writer(e);
    p += appMembers;
    p += ".end\n";
    p += extra;
    p += ".function $moduleinit nparam=1\n  RET0\n.end\n";
    p += ".function main nparam=1 ntemp=6\n";
    // The globals "app" and "window" are set here; the open call below and shownWindow() rely on
    // the second.
    p += create("App", 1, "null", "app");
    p += create("MainWindow", kWindowID, "null", "window");
    p += "  LOADG r1, \"window\"\n  LOADK r2, \"open\"\n  LOAD r1, r1, r2\n  LOADG r2, \"window\"\n"
         "  LOADK r3, null\n  CALL r1, r1, 2\n  RET0\n.end\n";
    return p;
}

std::string vmcodeOf(const std::string &assembly) {
    brindle_asm::result r = brindle_asm::assemble(assembly);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; a failed assembly
    // is recorded and the text is still returned.
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors.front().message) << "\n" << assembly;
    std::string out = "{\"text\": \"";
    for (char c : r.json) {
        // The assembled JSON becomes a string inside another JSON object, so {"a":1} is written as
        // {\"a\":1} and a line break as a backslash and an n.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"}";
}

// labelProperties follows the label's last property directly, so it must bring its own leading
// comma. moreObjects gets its comma here and lands beside the button and label in the window
// variant's children. Empty vmcode leaves the key out altogether.
std::string packageDescription(const std::string &vmcode, const std::string &moreObjects,
                               const std::string &labelProperties) {
    std::ostringstream s;
    s << R"({"name": "FirstLight", )";
    if (!vmcode.empty()) s << "\"vmcode\": " << vmcode << ", ";
    s << R"("objects": [
      {"ref": "main", "id": 100, "name": "MainWindow", "type": "LOGICAL_WINDOW", "parent": "navigation",
       "children": [{"id": 120, "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}, "children": [
         {"ref": "button1", "id": 101, "name": "button1", "type": "UI_CONTROL",
          "properties": {"CLASS": "ShellButton", "title": "Tap", "GMT_RECT": "{{20, 100}, {120, 44}}"}},
         {"ref": "label1", "id": 102, "name": "label1", "type": "UI_CONTROL",
          "properties": {"CLASS": "ShellLabel", "text": "Hello", "GMT_RECT": "{{20, 160}, {280, 30}}")"
      << labelProperties << R"(}})";
    if (!moreObjects.empty()) s << ", " << moreObjects;
    s << "]}]}]}";
    return s.str();
}

void ShellTest::SetUp() {
    pavo::dispatch::useVirtualClock();
    data = project_test::scratchDir("data");
    // The old folder is saved before it is replaced, so TearDown can put it back.
    previousData = NSFileManager::dataFolderPath();
    NSFileManager::setDataFolderPath(data.string());
    NSUserDefaults::resetStandardUserDefaults();
    previousBundle = NSBundle::mainBundle()->bundlePath()->utf8();
    NSBundle::setMainBundlePath(PAVO_SOURCE_DIR "/resources");
    capture = std::make_unique<pavo::project::SystemLogCapture>();
    // The apps list switches the transfer on as it appears: a free loopback port, not the player's.
    PVDeviceCommunicator::centralPoint()->setPort(0);
    // Launched last, so that the scratch folder, bundle path, log capture and port are already in
    // place when the app starts.
    app = pavo::player::launchHeadless();
    idle();
}

void ShellTest::TearDown() {
    // A failed run is read from what it logged.
    if (HasFailure())
        for (const std::string &line : capture->lines())
            std::fprintf(stderr, "  log: %s\n", line.c_str());
    for (const Ref<UIAlertView> &alert : UIAlertView::visibleAlerts()) {
        // Without its delegate, the alert's dismissal cannot call back into the app being taken
        // down.
        alert->setDelegate(nullptr);
        alert->dismissWithClickedButtonIndex_animated(0, NO);
    }
    if (app->isRunning()) app->closeApp(nullptr);
    idle();
    advance(1);
    app->window()->setRootViewController(nullptr);
    app->window()->setHidden(YES);
    UIApplication::setSharedApplication(nullptr);
    app = nullptr;
    idle();
    // Dropped only after the last idle(), so log lines from the shutdown are still captured.
    capture.reset();
    NSBundle::setMainBundlePath(previousBundle);
    NSFileManager::setDataFolderPath(previousData);
    NSUserDefaults::resetStandardUserDefaults();
}

void ShellTest::advance(double seconds) {
    pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
}

void ShellTest::idle() {
    pavo::dispatch::RunLoop::main().runUntilIdle();
}

project_test::fs::path ShellTest::run(const std::string &description, const brindle_delegate_t *record) {
    project_test::Package package = project_test::makePackage(description, "app");
    app->runProjectAt_withCompilerDelegate(NSURL::fileURLWithPath(NSString::fromUTF8(package.path.string())),
                                           record);
    // One virtual second lets work the launch has put off run before the test looks at the result.
    advance(1);
    return package.path;
}

std::string ShellTest::events() const {
    std::string out;
    // Lines "ev:Load" and "ev:WillShow" give "Load|WillShow"; other log lines are skipped.
    for (const std::string &line : capture->lines())
        if (line.rfind("ev:", 0) == 0) out += (out.empty() ? "" : "|") + line.substr(3);
    return out;
}

std::vector<std::pair<std::string, std::string>> ShellTest::alerts() const {
    std::vector<std::pair<std::string, std::string>> out;
    // A missing title or message becomes an empty string, so pairs can be compared directly.
    for (const Ref<UIAlertView> &a : UIAlertView::visibleAlerts())
        out.emplace_back(a->title() ? a->title()->utf8() : "", a->message() ? a->message()->utf8() : "");
    return out;
}

void ShellTest::tapAlertButton(UIAlertView *alert, NSInteger index) {
    Ref<UIWindow> window = alert->window();
    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for the
    // failure.
    ASSERT_TRUE(window);
    CGRect frame = alert->buttonFrameAtIndex(index);
    // The middle of the button, used unconverted as a window point: a frame at (10, 20) sized 100
    // by 40 gives (60, 40). Hit testing then picks the receiver, so a view covering the button
    // would get the touch instead.
    CGPoint point{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    Ref<UIView> hit = window->hitTest_withEvent(point, nullptr);
    ASSERT_TRUE(hit);
    Ref<UITouch> touch = UITouch::alloc();
    touch->setWindow(window);
    touch->setView(hit);
    touch->setWindowLocation(point);
    touch->setPhase(UITouchPhaseEnded);
    Ref<NSSet> touches = NSSet::setWithObjects({touch.get()});
    hit->touchesBegan_withEvent(touches, nullptr);
    hit->touchesEnded_withEvent(touches, nullptr);
}

NSObject *ShellTest::native(const char *global) const {
    brindle_vm *vm = app->vm();
    // Gives nullptr when there is no VM or the global is not an instance. The pointer is not
    // retained for the caller.
    if (!vm) return nullptr;
    brindle_value_t v = brindle_vm_getvalue(vm, global, uint32_t(strlen(global)));
    return brindle_value_isinstance(v) ? static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata) : nullptr;
}

PAVOWindowController *ShellTest::shownWindow() const {
    // The cast also turns a null or an object of another class into nullptr.
    return dynamic_cast<PAVOWindowController *>(native("window"));
}

} // namespace shell_test
