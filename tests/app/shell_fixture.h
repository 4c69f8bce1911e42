// End-to-end runs of project packages without a screen: the player launched
// headless on the virtual clock, a fixture package written by make-project
// with a program assembled by brindle-asm, and the project's button (a tap
// fires "Action") and label.
//
// Script events are written with Console.write as "ev:<name>"; with the
// application's own callbacks they reach the project log and so the system
// log, where the fixture reads them back in order.
#pragma once

#include "../project/project_fixture.h"
#include "app/PAVOApplication.h"
#include "app/PAVOWindowController.h"
#include "brindle_asm.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVPlayerHost.h"
#include "project/SystemLog.h"
#include "views/PAVOButton.h"
#include "views/PAVOLabel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shell_test {

// The project's own button and label, under names of the fixture's: the
// script sees them as the classes they extend.
class ShellButton : public PAVOButton {
    PAVO_OBJC_CLASS(ShellButton, PAVOButton)
  public:
    ShellButton() = default;
    static void registerClass(pavo::objc::ClassBuilder<ShellButton> &) {}
    // What a touch-up inside calls.
    void tap() { actionEvent(this); }
};

class ShellLabel : public PAVOLabel {
    PAVO_OBJC_CLASS(ShellLabel, PAVOLabel)
  public:
    ShellLabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<ShellLabel> &) {}
};

// Object IDs the fixture programs name.
inline constexpr uint32_t kWindowID = 100, kButtonID = 101, kLabelID = 102, kBadButtonID = 103;

// One method that writes "ev:<name>" with Console.write.
std::string writer(const std::string &name);
// Runtime.create(<cls>, id, <cls>(), <container register or null>) into the global `into`.
std::string create(const std::string &cls, uint32_t id, const std::string &container,
                   const std::string &into);
// The first-light program: main makes the application's script side and the
// main window and opens it; the window's content makes the label and the
// button; the button's "Action" sets the label's text to "Tapped" and calls
// `action` (assembly lines with r1 to r3 free), if given. `extra` adds
// top-level classes and functions, `appMembers` and `windowMembers` members
// of the application's and the window's script classes.
std::string firstLightProgram(const std::string &action = "", const std::string &extra = "",
                              const std::string &appMembers = "", const std::string &windowMembers = "");
// The package description of a window with the button and the label, and
// any further objects (JSON text after a comma); vmcode as given (a JSON value).
std::string packageDescription(const std::string &vmcode, const std::string &moreObjects = "",
                               const std::string &labelProperties = "");
// The assembled program as a make-project vmcode value ({"text": ...}).
std::string vmcodeOf(const std::string &assembly);

class ShellTest : public ::testing::Test {
  protected:
    Ref<PAVOApplication> app;
    std::unique_ptr<pavo::project::SystemLogCapture> capture;
    std::string previousBundle, previousData;
    project_test::fs::path data;

    void SetUp() override;
    void TearDown() override;

    static void advance(double seconds);
    static void idle();
    // Writes and runs a package; answers its folder.
    project_test::fs::path run(const std::string &description, const brindle_delegate_t *record = nullptr);
    // The "ev:" lines logged so far, without the prefix, joined by "|".
    std::string events() const;
    std::vector<std::string> logLines() const { return capture->lines(); }
    // Titles and messages of the shown alerts, oldest first.
    std::vector<std::pair<std::string, std::string>> alerts() const;
    // Taps the alert's button through its view's touch handling.
    void tapAlertButton(UIAlertView *alert, NSInteger index);
    // The running app's window controller, control and label, found by the
    // script globals the program keeps.
    PAVOWindowController *shownWindow() const;
    NSObject *native(const char *global) const;
};

} // namespace shell_test
