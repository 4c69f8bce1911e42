// End-to-end runs of project packages without a screen: the player launched
// headless on the virtual clock, a fixture package written by make-project
// with a program assembled by brindle-asm, and two small script-facing
// controls (a button whose tap fires "Action", a label with a text).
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

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shell_test {

// A tap fires "Action" on its script side.
class ShellButton : public UIView, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(ShellButton, UIView)
  public:
    ShellButton() = default;
    static void registerClass(pavo::objc::ClassBuilder<ShellButton> &b);
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }
    void tap() { runtime_fire_event(runtimeInstance_, this, "Action", nullptr, 0); }
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }

  private:
    Ref<NSString> title_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

class ShellLabel : public UIView, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(ShellLabel, UIView)
  public:
    ShellLabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<ShellLabel> &b);
    Ref<NSString> text() const { return text_; }
    void setText(NSString *t) { text_ = t; }
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }

  private:
    Ref<NSString> text_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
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
// `action` (assembly lines with r1 and r2 free), if given.
std::string firstLightProgram(const std::string &action = "", const std::string &extra = "");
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
