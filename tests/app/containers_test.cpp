// The navigation and tab bar containers of a running app, driven by the
// program: opens that wait for the content, the show and hide events of the
// containers and their windows in order, pushes and pops, tabs added once,
// and a window of the wrong kind refused with an error the script sees.
#include "shell_fixture.h"

#include "app/PAVONavigationController.h"
#include "app/PAVOTabBarController.h"

#include <sstream>

namespace containers_test {
using namespace shell_test;

// The event `name` logged as "ev:<prefix>.<name>".
std::string logs(const std::string &prefix, const std::string &name) {
    return ".function " + name +
           " nparam=1 ntemp=3\n  LOADG r1, \"Console\"\n  LOADK r2, \"write\"\n  LOAD r1, r1, r2\n"
           "  LOADG r2, \"Console\"\n  LOADK r3, \"ev:" +
           prefix + "." + name + "\"\n  CALL r1, r1, 2\n  RET0\n.end\n";
}

std::string events(const std::string &cls, const std::string &prefix, const std::string &more = "") {
    std::string p = ".class " + cls + "\n";
    for (const char *e : {"Load", "WillShow", "DidShow", "WillHide", "DidHide"})
        p += logs(prefix, e);
    return p + more + ".end\n";
}

// receiver.method(args...) of globals (or null), in r1 to r4.
std::string call(const std::string &receiver, const std::string &method, std::vector<std::string> args) {
    std::ostringstream s;
    s << "  LOADG r1, \"" << receiver << "\"\n  LOADK r2, \"" << method
      << "\"\n  LOAD r1, r1, r2\n  LOADG r2, \"" << receiver << "\"\n";
    int r = 3;
    for (const std::string &a : args) {
        if (a == "null")
            s << "  LOADK r" << r << ", null\n";
        else
            s << "  LOADG r" << r << ", \"" << a << "\"\n";
        ++r;
    }
    s << "  CALL r1, r1, " << args.size() + 1 << "\n";
    return s.str();
}

// The window with its button (whose Action runs `action`), a second window,
// the navigation container 14 and the tab bar container 141; `opens` is
// what main does with them after making them.
std::string program(const std::string &opens, const std::string &action) {
    std::string p = events("MainWindow", "win",
                           ".function _init_container nparam=1 ntemp=6\n" +
                               create("Button1", kButtonID, "r0", "button1") + "  RET0\n.end\n");
    p += ".class Button1\n.function Action nparam=1 ntemp=5\n" + action + "  RET0\n.end\n.end\n";
    p += events("Second", "second") + events("Nav", "nav") + events("Tabs", "tabs");
    p += ".class App\n.end\n.function $moduleinit nparam=1\n  RET0\n.end\n";
    p += ".function main nparam=1 ntemp=6\n";
    p += create("App", 1, "null", "app") + create("Nav", 14, "null", "nav") +
         create("Tabs", 141, "null", "tabs");
    p += create("MainWindow", kWindowID, "null", "window") + create("Second", 110, "null", "second");
    return p + opens + "  RET0\n.end\n";
}

std::string description(const std::string &vmcode) {
    return R"({"name": "Containers", "vmcode": )" + vmcode + R"(, "objects": [
      {"id": 100, "name": "MainWindow", "type": "LOGICAL_WINDOW", "parent": "navigation",
       "children": [{"id": 120, "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}, "children": [
         {"id": 101, "name": "button1", "type": "UI_CONTROL",
          "properties": {"CLASS": "ShellButton", "title": "Tap", "GMT_RECT": "{{20, 100}, {120, 44}}"}}]}]},
      {"id": 110, "name": "Second", "type": "LOGICAL_WINDOW", "parent": "navigation",
       "children": [{"id": 112, "type": "WINDOW_VARIANT", "properties": {"PLATFORM": "*", "ORIENTATION": "*"}}]},
      {"id": 140, "name": "Tabs", "type": "LOGICAL_NAVIGATION", "parent": "containers",
       "children": [{"id": 141, "type": "NAVIGATION_VARIANT",
                     "properties": {"CLASS": "PAVOTabBarController", "PLATFORM": "*", "ORIENTATION": "*"}}]}]})";
}

class Containers : public ShellTest {
  protected:
    template <class T> T *global(const char *name) const { return dynamic_cast<T *>(native(name)); }
    void tapButton() {
        auto *button = dynamic_cast<ShellButton *>(native("button1"));
        ASSERT_TRUE(button);
        button->tap();
        idle();
    }
    // The events logged since the mark, joined by "|"; the mark moves on.
    std::string eventsSinceMark() {
        std::vector<std::string> all;
        std::stringstream in(events());
        for (std::string e; std::getline(in, e, '|');)
            all.push_back(e);
        std::string out;
        for (size_t i = mark; i < all.size(); ++i)
            out += (out.empty() ? "" : "|") + all[i];
        mark = all.size();
        return out;
    }
    size_t mark = 0;
    std::string alertText() const {
        std::string all;
        for (const auto &[title, message] : alerts())
            all += title + ": " + message + "\n";
        return all;
    }
};

// A window opened into the navigation container before it appears waits,
// then is its root; the container's events come only once it is built.
TEST_F(Containers, TheNavigationContainerBuildsFirstThenPushesAndPops) {
    run(description(
        vmcodeOf(program(call("nav", "openController", {"window", "null"}) + call("nav", "open", {"null"}),
                         call("nav", "openController", {"second", "null"})))));
    auto *nav = global<PAVONavigationController>("nav");
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->stack().size(), 1u);
    // Containers and windows without content of their own are loaded when made.
    EXPECT_EQ(eventsSinceMark(),
              "nav.Load|tabs.Load|second.Load|nav.WillShow|win.Load|win.WillShow|win.DidShow|nav.DidShow");
    tapButton();
    advance(1);
    EXPECT_EQ(nav->stack().size(), 2u);
    EXPECT_EQ(eventsSinceMark(), "second.WillShow|win.WillHide|second.DidShow|win.DidHide");
    // The window already on the stack is popped back to, not pushed again.
    nav->openController_closure(global<PAVOWindowController>("window"), nullptr);
    advance(1);
    EXPECT_EQ(nav->stack().size(), 1u);
    EXPECT_EQ(eventsSinceMark(), "win.WillShow|second.WillHide|win.DidShow|second.DidHide");
    EXPECT_EQ(nav->navigationBar()->topItem()->title()->utf8(), "MainWindow");
}

// Pushing a navigation container into one is the script's error, and the app goes on.
TEST_F(Containers, PushingANavigationContainerIsTheScriptsError) {
    run(description(
        vmcodeOf(program(call("nav", "openController", {"window", "null"}) + call("nav", "open", {"null"}),
                         call("nav", "openController", {"nav", "null"})))));
    auto *nav = global<PAVONavigationController>("nav");
    ASSERT_TRUE(nav);
    tapButton();
    EXPECT_NE(alertText().find("Pushing a navigation controller is not supported"), std::string::npos)
        << alertText();
    EXPECT_EQ(nav->stack().size(), 1u);
}

// Tabs are added once and selected; the container's title follows the
// selected window; "selectedIndex" changes are told.
TEST_F(Containers, TheTabBarAddsEachWindowOnceAndSelectsIt) {
    run(description(vmcodeOf(program(call("tabs", "openController", {"window", "null"}) +
                                         call("tabs", "openController", {"second", "null"}) +
                                         call("tabs", "open", {"null"}),
                                     call("tabs", "openController", {"window", "null"})))));
    auto *tabs = global<PAVOTabBarController>("tabs");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->viewControllers()->count(), 2u);
    EXPECT_EQ(tabs->selectedViewController(), global<UIViewController>("second"));
    EXPECT_EQ(eventsSinceMark(),
              "nav.Load|tabs.Load|second.Load|tabs.WillShow|second.WillShow|tabs.DidShow|second.DidShow");
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "Second");
    tabs->setSelectedIndex(0);
    EXPECT_EQ(eventsSinceMark(), "win.Load|win.WillShow|second.WillHide|win.DidShow|second.DidHide");
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "MainWindow");
    tabs->setSelectedIndex(1);
    tapButton(); // the hidden window's button: opens the window, already a tab
    EXPECT_EQ(tabs->viewControllers()->count(), 2u);
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    // A change of the selected window's title reaches the container; the other's no longer does.
    global<UIViewController>("window")->setTitle("Renamed"_ns);
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "Renamed");
    global<UIViewController>("second")->setTitle("Elsewhere"_ns);
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "Renamed");
}

// A tab bar opened into itself is the script's error, not a crash.
TEST_F(Containers, OpeningTheTabBarIntoItselfIsTheScriptsError) {
    run(description(
        vmcodeOf(program(call("tabs", "openController", {"window", "null"}) + call("tabs", "open", {"null"}),
                         call("tabs", "openController", {"tabs", "null"})))));
    auto *tabs = global<PAVOTabBarController>("tabs");
    ASSERT_TRUE(tabs);
    tapButton();
    EXPECT_NE(alertText().find("Runtime Error"), std::string::npos) << alertText();
    EXPECT_EQ(tabs->viewControllers()->count(), 1u);
    // Keys the project writes: a mask of 0 is portrait only; a custom title shows once it is not inherited.
    tabs->setValue_forKey(NSNumber::numberWithInt(0), "supportedInterfaceOrientations"_ns);
    EXPECT_EQ(tabs->supportedInterfaceOrientations(), 2u);
    tabs->setValue_forKey("Mine"_ns, "customTitle"_ns);
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "MainWindow");
    tabs->setValue_forKey(NSNumber::numberWithBool(NO), "inheritsTitle"_ns);
    EXPECT_EQ(tabs->navigationItem()->title()->utf8(), "Mine");
}

} // namespace containers_test
