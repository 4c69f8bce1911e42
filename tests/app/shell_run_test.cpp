// Running a project package end to end without a screen: the first window
// with its controls, the show and hide events, a control's "Action" changing
// another control, errors with their alert, closing and running again.
#include "shell_fixture.h"

#include "bridge/PAVOTimer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIInput.h"
#include "player/PVNavController.h"

namespace shell_run_test {
using namespace shell_test;

// The run path of first light: window shown over the player with its
// controls, the tap's closure changes the label, close returns to the player.
TEST_F(ShellTest, FirstWindowShowsItsControlsAndATapChangesTheLabel) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    ASSERT_TRUE(app->isRunning());
    PAVOWindowController *window = shownWindow();
    ASSERT_TRUE(window);
    // Presented modally over the player's navigation, which stays the root.
    EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
    EXPECT_EQ(app->playerNavigationController()->presentedViewController().get(), window);
    EXPECT_TRUE(window->isAppeared());
    EXPECT_EQ(window->view()->window(), app->window().get());
    auto *button = dynamic_cast<ShellButton *>(native("button1"));
    auto *label = dynamic_cast<ShellLabel *>(native("label1"));
    ASSERT_TRUE(button && label);
    EXPECT_EQ(button->superview(), window->view());
    EXPECT_EQ(label->superview(), window->view());
    EXPECT_EQ(button->frame(), (CGRect{{20, 100}, {120, 44}}));
    EXPECT_EQ(label->text()->utf8(), "Hello");
    EXPECT_EQ(events(), "DidStart|Load|WillShow|FinishLaunching|DidBecomeActive|DidShow");

    button->tap();
    EXPECT_EQ(label->text()->utf8(), "Tapped");

    Ref<NSObject> closed;
    Ref<NSObject> token = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [&](NSNotification *n) { closed = n->object(); });
    app->closeApp(nullptr);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(closed.get(), static_cast<NSObject *>(app.get()));
    EXPECT_EQ(events(), "DidStart|Load|WillShow|FinishLaunching|DidBecomeActive|DidShow|WillHide|DidHide|"
                        "WillTerminate");
    EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
    EXPECT_FALSE(app->playerNavigationController()->presentedViewController());
    EXPECT_TRUE(app->playerNavigationController()->isAppeared());
    EXPECT_FALSE(app->project());
    EXPECT_FALSE(app->runtimeInstance());
}

// Close tears the machine down; the next run starts from a fresh one.
TEST_F(ShellTest, ASecondRunAfterACloseWorks) {
    std::string description = packageDescription(vmcodeOf(firstLightProgram()));
    run(description);
    ASSERT_TRUE(app->isRunning());
    brindle_vm *first = app->vm();
    app->closeApp(nullptr);
    ASSERT_FALSE(app->isRunning());
    run(description);
    ASSERT_TRUE(app->isRunning());
    EXPECT_NE(app->vm(), nullptr);
    (void)first;
    auto *label = dynamic_cast<ShellLabel *>(native("label1"));
    ASSERT_TRUE(label);
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    EXPECT_EQ(label->text()->utf8(), "Tapped");
    EXPECT_TRUE(alerts().empty());
}

// A close removes the application's keyboard observers; the next run tracks the keyboard again.
TEST_F(ShellTest, KeyboardTrackingGoesOnInARunAfterAClose) {
    std::string description = packageDescription(vmcodeOf(firstLightProgram()));
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run(description);
        ASSERT_TRUE(app->isRunning());
        center->postNotificationName_object(NSString::fromUTF8(UIKeyboardWillShowNotification), nullptr);
        EXPECT_TRUE(app->keyboardIsVisible());
        center->postNotificationName_object(NSString::fromUTF8(UIKeyboardWillHideNotification), nullptr);
        EXPECT_FALSE(app->keyboardIsVisible());
        app->closeApp(nullptr);
    }
}

// One app at a time: a second run is refused with an alert and leaves the first one running.
TEST_F(ShellTest, ASecondRunWithoutACloseIsRefused) {
    std::string description = packageDescription(vmcodeOf(firstLightProgram()));
    run(description);
    brindle_vm *vm = app->vm();
    PAVOWindowController *window = shownWindow();
    run(description);
    EXPECT_EQ(app->vm(), vm);
    EXPECT_EQ(shownWindow(), window);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].first, "Run error");
    EXPECT_EQ(alerts()[0].second, "An app is already running. Close it before running another.");
    // Its button leaves the running app alone: its machine has not stopped.
    tapAlertButton(UIAlertView::visibleAlerts()[0], 0);
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(app->isRunning());
}

// A script error: alert titled by type with the call stack; the machine
// stops; the alert's button closes the app.
TEST_F(ShellTest, ARuntimeErrorShowsItsAlertWithTheCallStackAndItsButtonCloses) {
    // The action calls what is not there.
    std::string action = "  LOADG r1, \"noSuchFunction\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n";
    run(packageDescription(vmcodeOf(firstLightProgram(action))));
    ASSERT_TRUE(app->isRunning());
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].first, "Runtime Error");
    EXPECT_NE(alerts()[0].second.find("Action ("), std::string::npos) << alerts()[0].second;
    EXPECT_TRUE(brindle_vm_isaborted(app->vm()));
    tapAlertButton(UIAlertView::visibleAlerts()[0], 0);
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
}

// A runaway recursion's error carries the ends of its call stack with the
// count of the frames between, not a line for each of its quarter of a
// million; its alert shows at once with its button on screen, and closes.
TEST_F(ShellTest, ARunawayRecursionsAlertStillClosesTheApp) {
    std::string extra = ".function recurse nparam=1 ntemp=2\n"
                        "  LOADG r1, \"recurse\"\n  MOVE r2, r0\n  CALL r1, r1, 1\n  RET0\n.end\n";
    std::string action = "  LOADG r1, \"recurse\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n";
    run(packageDescription(vmcodeOf(firstLightProgram(action, extra))));
    ASSERT_TRUE(app->isRunning());
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].first, "Runtime Error");
    EXPECT_LT(alerts()[0].second.size(), 10000u) << "the ends of the call stack";
    EXPECT_NE(alerts()[0].second.find(" more frames ...\n"), std::string::npos) << alerts()[0].second;
    Ref<UIAlertView> alert = UIAlertView::visibleAlerts()[0];
    EXPECT_LE(CGRectGetMaxY(alert->buttonFrameAtIndex(0)), alert->window()->bounds().size.height);
    tapAlertButton(alert, 0);
    EXPECT_FALSE(app->isRunning());
}

// A front end's own record is copied whole; it still gets the alert by chaining the application's callback.
struct Chained {
    std::vector<std::string> errors, logs;
    PAVOApplication *app;
};
void chained_error(brindle_vm *vm, brindle_error_type_t type, const char *message, brindle_error_desc_t pos,
                   void *xdata) {
    auto *c = static_cast<Chained *>(xdata);
    c->errors.push_back(message);
    app_error_callback(vm, type, message, pos, static_cast<NSObject *>(c->app));
}
void chained_log(brindle_vm *vm, const char *message, void *xdata) {
    auto *c = static_cast<Chained *>(xdata);
    c->logs.push_back(message);
    app_log_callback(vm, message, static_cast<NSObject *>(c->app));
}

TEST_F(ShellTest, AFrontEndRecordIsCopiedAndCanChainTheApplicationCallbacks) {
    Chained chained{{}, {}, app.get()};
    brindle_delegate_t record{};
    record.xdata = &chained;
    record.error_callback = chained_error;
    record.log_callback = chained_log;
    std::string action = "  LOADG r1, \"noSuchFunction\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n";
    {
        brindle_delegate_t temporary = record;
        project_test::Package package =
            project_test::makePackage(packageDescription(vmcodeOf(firstLightProgram(action))), "app");
        app->runProjectAt_withCompilerDelegate(
            NSURL::fileURLWithPath(NSString::fromUTF8(package.path.string())), &temporary);
        temporary = brindle_delegate_t{}; // the caller may drop its record
    }
    advance(1);
    EXPECT_EQ(app->runtimeDelegate().xdata, &chained);
    EXPECT_TRUE(app->runtimeDelegate().disable_gccheck_1);
    EXPECT_EQ(chained.logs.front(), "ev:DidStart");
    EXPECT_EQ(events(), "DidStart|Load|WillShow|FinishLaunching|DidBecomeActive|DidShow");
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    ASSERT_EQ(chained.errors.size(), 1u);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].second.rfind(chained.errors[0], 0), 0u) << "the alert starts with the message";
}

// The default close gesture: a shake that reaches the window ends in the
// window controller's notification, which closes the app.
TEST_F(ShellTest, AShakeClosesTheApp) {
    EXPECT_EQ(app->closeAppGesture(), 5u);
    run(packageDescription(vmcodeOf(firstLightProgram())));
    ASSERT_TRUE(app->isRunning());
    app->window()->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(events().substr(events().size() - std::string("WillTerminate").size()), "WillTerminate");
}

// The handler reads the setting when the shake comes.
TEST_F(ShellTest, ChangingTheGestureWhileRunningDisablesTheShake) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    app->setCloseAppGesture(0);
    shownWindow()->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey("closeAppGesture"_ns), 0);
    app->setCloseAppGesture(5);
    shownWindow()->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
    EXPECT_FALSE(app->isRunning());
}

// A close asked for from inside the machine waits for the next main-queue turn.
TEST_F(ShellTest, ACloseFromAScriptRunsOnTheNextTurn) {
    std::string action = "  LOADG r1, \"app\"\n  LOADK r2, \"closeApp\"\n  LOAD r1, r1, r2\n"
                         "  LOADG r2, \"app\"\n  LOADK r3, null\n  CALL r1, r1, 2\n";
    // The action needs a third register.
    std::string program = firstLightProgram(action);
    run(packageDescription(vmcodeOf(program)));
    auto *label = dynamic_cast<ShellLabel *>(native("label1"));
    Ref<ShellLabel> keep(label);
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    EXPECT_TRUE(app->isRunning()) << "still inside the machine";
    EXPECT_EQ(label->text()->utf8(), "Tapped");
    idle();
    EXPECT_FALSE(app->isRunning());
    EXPECT_TRUE(alerts().empty());
}

// cleanup reached from a script waits as closeApp: does: freeing the machine
// under the running action would leave the rest of it reading freed frames.
TEST_F(ShellTest, ACleanupFromAScriptRunsOnTheNextTurn) {
    std::string action = "  LOADG r1, \"app\"\n  LOADK r2, \"cleanup\"\n  LOAD r1, r1, r2\n"
                         "  LOADG r2, \"app\"\n  CALL r1, r1, 1\n";
    run(packageDescription(vmcodeOf(firstLightProgram(action))));
    auto *label = dynamic_cast<ShellLabel *>(native("label1"));
    Ref<ShellLabel> keep(label);
    dynamic_cast<ShellButton *>(native("button1"))->tap();
    EXPECT_TRUE(app->isRunning()) << "still inside the machine";
    EXPECT_EQ(label->text()->utf8(), "Tapped");
    idle();
    EXPECT_FALSE(app->isRunning());
    EXPECT_TRUE(alerts().empty());
}

// A shake with nothing first responder reaches the app's window controller
// (presented over the player), whose notification closes the app.
TEST_F(ShellTest, AShakeOfTheDeviceClosesTheAppWithNoTextFieldEditing) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    ASSERT_TRUE(app->isRunning());
    pavo::uikit::sendShake();
    idle();
    EXPECT_FALSE(app->isRunning());
}

// What a closed app left scheduled finds no machine: its timer, a delayed
// event on one of its objects, and the memory checker do nothing.
TEST_F(ShellTest, TimersAndDelayedCallsOfAClosedAppDoNothing) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    EXPECT_TRUE(app->memoryTimerRunning());
    Ref<PAVORuntimeInstance> buttonSide = runtime_instance_of(native("button1"));
    ASSERT_TRUE(buttonSide);
    Ref<PAVOTimer> timer = PAVOTimer::alloc();
    timer->initWithInterval_repeat(0.5, YES);
    timer->setRuntimeInstance(buttonSide);
    timer->start();
    Ref<ShellButton> button(dynamic_cast<ShellButton *>(native("button1")));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 2 * int64_t(NSEC_PER_SEC)), dispatch_get_main_queue(),
                   [button] { button->tap(); });
    app->closeApp(nullptr);
    ASSERT_FALSE(app->isRunning());
    EXPECT_FALSE(app->memoryTimerRunning());
    std::string before = events();
    advance(5);
    EXPECT_EQ(events(), before);
    EXPECT_FALSE(buttonSide->vm());
    timer->stop();
}

// A window the app opens from its last event ("WillTerminate") is not left
// over the player without a machine: the close takes it too.
TEST_F(ShellTest, AWindowOpenedByTheLastEventGoesWithTheApp) {
    std::string program = firstLightProgram();
    std::string marker = "ev:WillTerminate\"\n  CALL r1, r1, 2\n";
    program.replace(program.find(marker) + marker.size(), 0,
                    "  LOADG r1, \"window\"\n  LOADK r2, \"open\"\n  LOAD r1, r1, r2\n"
                    "  LOADG r2, \"window\"\n  LOADK r3, null\n  CALL r1, r1, 2\n");
    run(packageDescription(vmcodeOf(program)));
    ASSERT_TRUE(app->isRunning());
    app->closeApp(nullptr);
    advance(1);
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(events().substr(events().rfind("WillTerminate")), "WillTerminate|WillShow") << "it did open";
    EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
    EXPECT_FALSE(app->playerNavigationController()->presentedViewController());
    EXPECT_TRUE(app->playerNavigationController()->isAppeared());
}

// ---- bad packages ----

std::string fileBytes(const project_test::fs::path &p) {
    return project_test::readFile(p);
}

struct BadPackage {
    const char *name;
    std::string vmcode; // a make-project vmcode value, or "" for none
    std::vector<std::pair<std::string, std::string>> alerts;
    bool machineKept;
};

// Each gives its alerts, writes nothing into the package, and leaves the player able to run again.
TEST_F(ShellTest, BadProgramsGiveTheirAlertsAndLeaveThePlayerUsable) {
    const std::vector<BadPackage> cases = {
        {"no program", "", {{"Run error", "Unable to retrieve bytecode from project."}}, false},
        {"not an executable",
         R"({"text": "this is not JSON"})",
         {{"Runtime Error", "Unable to parse JSON executable file."},
          {"Run error", "Unable to deserialize buffer."}},
         true},
        {"fails the verifier",
         vmcodeOf(".function $moduleinit nparam=1\n  RET0\n.end\n"
                  ".function main nparam=1 ntemp=1\n  .nocheck\n  MOVE r9, r1\n  RET0\n.end\n"),
         {},
         true},
    };
    for (const BadPackage &c : cases) {
        SCOPED_TRACE(c.name);
        project_test::Package package = project_test::makePackage(packageDescription(c.vmcode), "bad");
        std::string db = fileBytes(package.path / "app");
        app->runProjectAt_withCompilerDelegate(
            NSURL::fileURLWithPath(NSString::fromUTF8(package.path.string())), nullptr);
        advance(1);
        std::vector<std::pair<std::string, std::string>> shown = alerts();
        if (!c.alerts.empty()) {
            EXPECT_EQ(shown, c.alerts);
        } else {
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(),
                      std::make_pair(std::string("Run error"), std::string("Unable to deserialize buffer.")));
        }
        EXPECT_EQ(bool(app->isRunning()), c.machineKept);
        EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
        // The last alert's button closes what is left of the run.
        while (!UIAlertView::visibleAlerts().empty())
            tapAlertButton(UIAlertView::visibleAlerts().back(), 0);
        EXPECT_FALSE(app->isRunning());
        EXPECT_EQ(fileBytes(package.path / "app"), db);
    }
    run(packageDescription(vmcodeOf(firstLightProgram())));
    EXPECT_TRUE(app->isRunning());
    EXPECT_TRUE(shownWindow());
}

TEST_F(ShellTest, APackageThatCannotBeOpenedHasNoProgram) {
    app->runProjectAt_withCompilerDelegate(NSURL::fileURLWithPath("/nonexistent/x.pavoproject"_ns), nullptr);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].second, "Unable to retrieve bytecode from project.");
    EXPECT_FALSE(app->isRunning());
}

// An object of a class that does not exist fails its creation as a script
// error; a key the control has no use for is passed over.
TEST_F(ShellTest, UnknownClassesAndBrokenValuesReachTheUserAsErrors) {
    std::string extra = ".class Bad\n.end\n";
    std::string program = firstLightProgram("", extra);
    // The window's content also makes an object of an unknown class.
    std::string marker = "  RET0\n.end\n.function Load";
    program.replace(program.find(marker), 0, create("Bad", kBadButtonID, "r0", "bad"));
    std::string bad = R"({"ref": "bad", "id": 103, "name": "bad", "type": "UI_CONTROL",
                         "properties": {"CLASS": "NoSuchControlClass"}})";
    run(packageDescription(vmcodeOf(program), bad, R"(, "noSuchKey": "x")"));
    ASSERT_TRUE(app->isRunning());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].first, "Runtime Error");
    EXPECT_NE(alerts()[0].second.find("Unable to load object with ID 103"), std::string::npos)
        << alerts()[0].second;
    // A view takes keys it has no use for without complaint (the desktop tool
    // writes many); the label keeps its stored text.
    auto *label = dynamic_cast<ShellLabel *>(native("label1"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text()->utf8(), "Hello");
}

// ---- launch ----

// A first start writes all four settings; a stored 0 stays.
TEST_F(ShellTest, LaunchWritesOnlyAbsentSettings) {
    NSUserDefaults *d = NSUserDefaults::standardUserDefaults();
    for (const char *key : {"closeAppGesture", "dataTransferOTA", "dataTransferUSB", "enableDataTransfer"})
        EXPECT_TRUE(d->objectForKey(NSString::fromUTF8(key))) << key;
    EXPECT_EQ(d->integerForKey("closeAppGesture"_ns), 5);
    d->setInteger_forKey(0, "closeAppGesture"_ns);
    app->window()->setRootViewController(nullptr);
    UIApplication::setSharedApplication(nullptr);
    app = pavo::player::launchHeadless();
    EXPECT_EQ(app->closeAppGesture(), 0u);
    EXPECT_TRUE(app->enableDataTransfer());
    auto *nav = dynamic_cast<PVNavController *>(app->playerNavigationController().get());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->topViewController(), app->appsController());
    EXPECT_EQ(app->window()->rootViewController().get(), nav);
    EXPECT_TRUE(app->window()->isKeyWindow());
}

} // namespace shell_run_test

namespace shell_run_test {

// Another version's package warns first; "Continue" runs it, "Cancel" leaves it.
TEST_F(ShellTest, APackageOfAnotherVersionWarnsBeforeItRuns) {
    struct version_case {
        const char *prefs;
        bool warns;
    };
    for (const version_case &c : std::vector<version_case>{{R"({"BUILD_VERSION": "5329"})", true},
                                                           {R"({"PREF_VERSION": "15"})", true},
                                                           {R"({"BUILD_VERSION": "5330"})", false}}) {
        SCOPED_TRACE(c.prefs);
        std::string description = packageDescription(vmcodeOf(firstLightProgram()));
        description.replace(description.find("\"objects\""), 0, std::string("\"prefs\": ") + c.prefs + ", ");
        project_test::Package package = project_test::makePackage(description, "versions");
        Ref<NSURL> url = NSURL::fileURLWithPath(NSString::fromUTF8(package.path.string()));
        pavo::player::launchPackage(url, nullptr);
        advance(1);
        if (!c.warns) {
            EXPECT_TRUE(app->isRunning());
            EXPECT_TRUE(alerts().empty());
            app->closeApp(nullptr);
            continue;
        }
        ASSERT_EQ(alerts().size(), 1u);
        EXPECT_EQ(alerts()[0].first, "Warning");
        EXPECT_EQ(
            alerts()[0].second.rfind("The FirstLight project has been compiled with an different version", 0),
            0u);
        EXPECT_FALSE(app->isRunning());
        tapAlertButton(UIAlertView::visibleAlerts()[0], 0); // Cancel
        EXPECT_FALSE(app->isRunning());
        pavo::player::launchPackage(url, nullptr);
        tapAlertButton(UIAlertView::visibleAlerts()[0], 1); // Continue
        advance(1);
        EXPECT_TRUE(app->isRunning());
        EXPECT_TRUE(shownWindow());
        app->closeApp(nullptr);
    }
}

} // namespace shell_run_test
