// Where windows open, the presentation extensions every controller gets, and
// the application's events and services while an app runs.
#include "shell_fixture.h"

#include "app/UIViewController_PAVOKit.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "views/PAVOSafeView.h"

#include <algorithm>

namespace shell_navigation_test {
using namespace shell_test;

// A controller that opens what it is asked to open inside itself, as a container does.
class Container : public UIViewController {
    PAVO_OBJC_CLASS(Container, UIViewController)
  public:
    Container() = default;
    static void registerClass(pavo::objc::ClassBuilder<Container> &b) {
        // Binding the method to the selector "openController:closure:" lets the object runtime
        // find it on an instance. A controller made by plain() adds no such method, which is the
        // difference the walk test relies on.
        b.method("openController:closure:", &Container::openController_closure);
    }
    // Raw pointers keep nothing alive, so an entry is good only while the caller still holds its
    // controller.
    std::vector<UIViewController *> opened;
    void openController_closure(UIViewController *c, brindle_closure_t *) { opened.push_back(c); }
};
PAVO_OBJC_REGISTER(Container)

Ref<UIViewController> plain() {
    Ref<UIViewController> c = UIViewController::alloc();
    // Called for its effect: a UIKit controller loads its view on first access, and the tests read
    // the view, its layer or its superview later on.
    c->view();
    return c;
}

// The walk from the root: the top-most presented screen, else the nearest
// container that opens controllers, else the top of the containment tree.
TEST_F(ShellTest, WindowsOpenOnTheTopScreenOrInTheNearestContainer) {
    Ref<UIViewController> nav = app->playerNavigationController();
    Ref<UIViewController> opening = plain();
    EXPECT_EQ(app->defaultViewControllerToOpenViewController(opening), nav) << "the player's screens";
    Ref<UIViewController> modal = plain();
    // Without animation the presentation is complete when the call returns, so the next line can
    // ask for the top screen without advancing the virtual clock.
    nav->presentViewController_animated_completion(modal, NO, nullptr);
    EXPECT_EQ(app->defaultViewControllerToOpenViewController(opening), modal);
    nav->dismissViewControllerAnimated_completion(NO, nullptr);

    Ref<Container> container = Container::alloc();
    Ref<UIViewController> inner = plain();
    // Both halves of containment are set up by hand: the child link between the controllers, and
    // the inner view inside the container's view.
    container->addChildViewController(inner);
    container->view()->addSubview(inner->view());
    app->window()->setRootViewController(container);
    // The inner controller cannot open anything inside itself, so the answer is its parent and not
    // the deepest child.
    EXPECT_EQ(app->defaultViewControllerToOpenViewController(opening).get(), container.get())
        << "found by climbing from the selected child";
}

// With no root the window opened becomes it; its close returns to the player.
TEST_F(ShellTest, AFirstWindowWithNoRootBecomesTheRoot) {
    // Must come before run(), because the root is what a first window would otherwise be presented
    // on.
    app->window()->setRootViewController(nullptr);
    run(packageDescription(vmcodeOf(firstLightProgram())));
    PAVOWindowController *window = shownWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(app->window()->rootViewController().get(), window);
    // As the root, the window has appeared before launching ends, so DidShow precedes
    // FinishLaunching. A window presented over the player gets its DidShow last, after
    // DidBecomeActive, as the open-closure test below expects.
    EXPECT_EQ(events(), "DidStart|Load|WillShow|DidShow|FinishLaunching|DidBecomeActive");
    // A shake is the user's way out of a running app, so this closes it through the window's event
    // handling and not through closeApp.
    app->window()->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(app->window()->rootViewController(), app->playerNavigationController());
    // The window is hidden before the script hears WillTerminate, so its hide closures still run
    // in a live program.
    EXPECT_EQ(events(), "DidStart|Load|WillShow|DidShow|FinishLaunching|DidBecomeActive|WillHide|DidHide|"
                        "WillTerminate");
}

// Closing while the app presents further screens dismisses them all.
TEST_F(ShellTest, ClosingDismissesEveryScreenOfTheApp) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    PAVOWindowController *window = shownWindow();
    ASSERT_TRUE(window);
    Ref<UIViewController> second = plain();
    // Two levels now stand above the player: the app's window, and on it a controller the script
    // knows nothing about. Closing has to unwind both.
    window->presentViewController_animated_completion(second, NO, nullptr);
    app->closeApp(nullptr);
    EXPECT_FALSE(second->presentingViewController());
    EXPECT_FALSE(second->view()->superview());
    EXPECT_FALSE(app->playerNavigationController()->presentedViewController());
    // A view of either screen left behind in the window would raise this count, even with the
    // controller links already cleared.
    EXPECT_EQ(app->window()->subviewList().size(), 1u);
}

// Opening into a window whose content is not built waits for its first appearance.
TEST_F(ShellTest, OpensIntoAWindowWaitUntilItsContentIsBuilt) {
    Ref<PAVOWindowController> host = PAVOWindowController::alloc();
    host->init();
    // With null for both arguments the host has neither script nor description behind it, so the
    // test sees the queueing of opens alone.
    host->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(nullptr, nullptr));
    Ref<UIViewController> guest = plain();
    // The host has not appeared yet, so the request is counted as deferred and the guest stays
    // unpresented.
    host->openController_closure(guest, nullptr);
    EXPECT_EQ(host->deferredOpenCount(), 1u);
    EXPECT_FALSE(guest->presentingViewController());
    // Presenting the host makes it appear for the first time, which builds its content and then
    // carries out the waiting open. The count falls from 1 to 0 and the guest ends up on the host,
    // not on the player.
    app->playerNavigationController()->presentViewController_animated_completion(host, NO, nullptr);
    EXPECT_TRUE(host->contentBuilt());
    EXPECT_EQ(host->deferredOpenCount(), 0u);
    EXPECT_EQ(guest->presentingViewController(), host);
    // A request whose controller went away does nothing.
    Ref<PAVOWindowController> later = PAVOWindowController::alloc();
    later->init();
    later->setRuntimeInstance(PAVORuntimeInstance::runtimeInstanceWith(nullptr, nullptr));
    {
        // The inner block ends the test's only reference to this controller before the window
        // appears. A queue that kept its controllers alive would still present it, and the last
        // check would fail.
        Ref<UIViewController> gone = plain();
        later->openController_closure(gone, nullptr);
    }
    // The chain is now player, host, guest, later. The first appearance of the last one works off
    // its queue and finds nothing left to present.
    guest->presentViewController_animated_completion(later, NO, nullptr);
    EXPECT_FALSE(later->presentedViewController());
}

// ---- presentation extensions ----

// Presenting an ancestor of the presentation chain goes back to it; presenting itself does nothing.
TEST_F(ShellTest, PresentingAnAncestorDismissesBackToIt) {
    Ref<UIViewController> nav = app->playerNavigationController();
    Ref<UIViewController> a = plain(), b = plain();
    nav->presentViewController_animated_completion(a, NO, nullptr);
    a->presentViewController_animated_completion(b, NO, nullptr);
    int done = 0;
    // The controller is already on screen, so the request is dropped whole: the completion is not
    // called either, and b stays on a.
    b->presentViewController_animated_completion(b, NO, [&] { ++done; });
    EXPECT_EQ(done, 0);
    EXPECT_EQ(a->presentedViewController(), b);
    // The chain is player, a, b. Asking b to present a takes b down instead of stacking a a second
    // time, and here the completion does run, taking the count from 0 to 1.
    b->presentViewController_animated_completion(a, NO, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(a->presentedViewController());
    EXPECT_EQ(nav->presentedViewController(), a);
}

// The project's setting holds for every controller without its own.
TEST_F(ShellTest, TheStatusBarFollowsTheProjectUnlessAWindowDecides) {
    // Created before the project runs and never shown, so the later checks prove that the setting
    // is looked up when asked for and not copied at creation.
    Ref<UIViewController> c = plain();
    EXPECT_FALSE(c->prefersStatusBarHidden()) << "no project: the platform's default";
    std::string description = packageDescription(vmcodeOf(firstLightProgram()));
    // A replace of length 0 is an insertion: the "app" entry goes in just before the "objects"
    // key, and the comma at its end keeps the JSON valid.
    description.replace(description.find("\"objects\""), 0,
                        R"("app": {"properties": {"statusBarVisibility": 2, "statusBarStyle": 1}}, )");
    run(description);
    ASSERT_TRUE(app->isRunning());
    EXPECT_TRUE(c->prefersStatusBarHidden());
    EXPECT_EQ(c->preferredStatusBarStyle(), 1);
    PAVOWindowController *window = shownWindow();
    EXPECT_TRUE(window->prefersStatusBarHidden());
    // The window's own values now win over the project's: visibility 1 shows the bar although the
    // project's 2 hides it.
    window->setStatusBarVisibility(1);
    // Style 10 is answered as the platform's default style, not passed through as a number and not
    // replaced by the project's 1.
    window->setStatusBarStyle(10);
    EXPECT_FALSE(window->prefersStatusBarHidden());
    EXPECT_EQ(window->preferredStatusBarStyle(), UIStatusBarStyleDefault);
    // Each of the two setters asks for one refresh of the status bar, hence 2.
    EXPECT_EQ(window->statusBarUpdateCount(), 2u);
}

// Styles choose the animation: 1 none, 2 to 5 the platform's, 6 and up a reversible animator.
TEST_F(ShellTest, TransitionStylesChooseHowAWindowOpensAndCloses) {
    Ref<UIViewController> c = plain();
    UIViewController_PAVOKit::openModal_closure(c, 1, nullptr);
    EXPECT_TRUE(c->isAppeared()) << "style 1 presents without animation";
    EXPECT_EQ(c->presentingViewController(), app->playerNavigationController());
    UIViewController_PAVOKit::close(c, NO);
    EXPECT_FALSE(c->presentingViewController());

    // Style 4 is one of the platform's own, so it only sets the modal style and leaves no
    // transition manager behind.
    UIViewController_PAVOKit::setTransitionStyle(c, 4);
    EXPECT_EQ(c->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
    EXPECT_FALSE(UIViewController_PAVOKit::transitionManager(c));
    UIViewController_PAVOKit::setTransitionStyle(c, 13);
    auto presenting = dynamic_cast<PAVOTransitionAnimator *>(
        UIViewController_PAVOKit::
            animationControllerForPresentedController_presentingController_sourceController(c, c, nullptr,
                                                                                            nullptr)
                .get());
    ASSERT_TRUE(presenting);
    EXPECT_EQ(presenting->style(), 13);
    EXPECT_FALSE(presenting->reverse());
    // Setting a reversible style makes the controller its own transitioning delegate, which is how
    // the platform comes to ask it for the animators.
    EXPECT_EQ(c->transitioningDelegate().get(), c.get());
    auto dismissing = dynamic_cast<PAVOTransitionAnimator *>(
        UIViewController_PAVOKit::animationControllerForDismissedController(c, c).get());
    ASSERT_TRUE(dismissing);
    EXPECT_TRUE(dismissing->reverse()) << "the swing plays backwards";
    // Style 8 first puts a reversible animator in place, so that the change to 0 has something to
    // remove. Closing then gets no custom animator.
    UIViewController_PAVOKit::setTransitionStyle(c, 8);
    UIViewController_PAVOKit::setTransitionStyle(c, 0);
    EXPECT_FALSE(UIViewController_PAVOKit::animationControllerForDismissedController(c, c));
    // Scripts reach the same through the runtime.
    EXPECT_EQ(pavo::objc::send<NSInteger>(c.get(), SEL("transitionStyle")), 0);
}

// Styles 6 to 14 run their animation while the window opens and play it
// backwards while it closes; the views' own values never change, and a
// transition cut short takes its animations off.
TEST_F(ShellTest, ReversibleTransitionsPlayForwardsAndBackwards) {
    const double D = UIViewController::transitionDuration();
    Ref<UIViewController> c = plain();
    UIViewController *below = app->playerNavigationController();
    CALayer *front = c->view()->layer();
    CALayer *back = below->view()->layer();
    // The presentation layer holds the values as animated at the current virtual time, while the
    // layer itself keeps its set values. Reading the layer directly would show no progress at all.
    auto shown = [](CALayer *l) { return l->presentationLayer(); };

    UIViewController_PAVOKit::openModal_closure(c, 12, nullptr);
    EXPECT_EQ(shown(front)->opacity(), 0) << "cross-fade: nothing of the new window yet";
    advance(D / 2);
    EXPECT_NEAR(shown(front)->opacity(), 0.5, 0.02);
    EXPECT_EQ(shown(back)->opacity(), 1) << "the new window fades in over the old";
    // The fade lives in the animation only: half-way through, the view's own alpha is still 1, so
    // nothing has to be restored if the transition is cut short.
    EXPECT_EQ(c->view()->alpha(), 1);
    EXPECT_FALSE(c->isAppeared());
    advance(D / 2);
    // Appearance and the removal of the animations are checked only after the full duration has
    // passed and the pending work has been run.
    idle();
    EXPECT_TRUE(c->isAppeared());
    EXPECT_FALSE(front->hasAnimations());
    EXPECT_FALSE(back->hasAnimations());
    EXPECT_EQ(shown(front)->opacity(), 1);

    UIViewController_PAVOKit::close(c, YES);
    // Samples the closing at a quarter and, after the next step, at three quarters. The opacity
    // falls from 1 to 0, so the first must lie above 0.5 and the second between 0 and 0.5; bounds
    // in place of exact values leave the timing curve open.
    advance(D / 4);
    const double early = shown(front)->opacity();
    advance(D / 2);
    const double late = shown(front)->opacity();
    EXPECT_GT(early, 0.5);
    EXPECT_LT(late, 0.5);
    EXPECT_GT(late, 0);
    // The last quarter: D/4 + D/2 + D/4 makes up the whole duration.
    advance(D / 4);
    idle();
    EXPECT_FALSE(c->presentingViewController());
    EXPECT_FALSE(back->hasAnimations());

    // Cube half-way: the new face covers the right half, the old one the left.
    UIViewController_PAVOKit::openModal_closure(c, 14, nullptr);
    advance(D / 2);
    // The layer frames below are those of the turned faces. With a width of 375, each face would
    // measure about 187.5 across, the new one starting at 187.5 and the old one at 0, within 2
    // points.
    const CGFloat W = c->view()->bounds().size.width;
    EXPECT_NEAR(shown(front)->frame().origin.x, W / 2, 2);
    EXPECT_NEAR(shown(front)->frame().size.width, W / 2, 2);
    EXPECT_NEAR(shown(back)->frame().size.width, W / 2, 2);
    EXPECT_NEAR(shown(back)->frame().origin.x, 0, 2);
    // Closing now ends the opening first, taking its animations off.
    UIViewController_PAVOKit::close(c, YES);
    EXPECT_TRUE(c->isBeingDismissed());
    // One duration is enough although the opening was only half done, because the closing does not
    // wait for the other half.
    advance(D);
    idle();
    EXPECT_FALSE(c->presentingViewController());
    EXPECT_FALSE(front->hasAnimations());
    EXPECT_FALSE(back->hasAnimations());
}

// A controller answers with its view and a view with itself; any other object, here a string, and
// null give no view, so callers have to check the result.
TEST_F(ShellTest, TheViewOfAnObject) {
    Ref<UIViewController> c = plain();
    EXPECT_EQ(view_for_object(c).get(), c->view());
    Ref<UIView> v = UIView::alloc()->initWithFrame({});
    EXPECT_EQ(view_for_object(v), v);
    EXPECT_FALSE(view_for_object("text"_ns));
    EXPECT_FALSE(view_for_object(nullptr));
}

// A control that asks for the safe area sits in a safe view that the
// window's layout keeps to its view's safe area.
TEST_F(ShellTest, SafeViewsKeepToTheWindowsSafeArea) {
    pavo::uikit::DeviceProfile covered;
    covered.safeAreaInsets = {20, 0, 34, 0};
    pavo::uikit::ScopedDeviceProfile scope(covered);
    // The third argument adds to the label's properties, so only the label asks for the safe area.
    run(packageDescription(vmcodeOf(firstLightProgram()), "", R"(, "safeArea": true)"));
    PAVOWindowController *window = shownWindow();
    auto *label = dynamic_cast<UIView *>(native("label1"));
    ASSERT_TRUE(window && label);
    // The safe view is put between the two: the label's parent is the safe view, and that view's
    // parent is the window's view.
    UIView *safe = label->superview();
    ASSERT_TRUE(dynamic_cast<PAVOSafeView *>(safe));
    EXPECT_EQ(safe->superview(), window->view());
    // The image is not used. Drawing forces the pending layout, after which the frame is the
    // screen less the insets: 667 - 20 - 34 = 613 high, starting at 20.
    app->window()->snapshotImage(0);
    EXPECT_EQ(safe->frame(), CGRectMake(0, 20, 375, 613)) << "laid out before the frame is drawn";

    // A new safe area reaches it at the next layout of the window's view.
    covered.safeAreaInsets = {44, 0, 0, 0};
    pavo::uikit::ScopedDeviceProfile taller(covered);
    // The test marks the view itself, so that the next drawing lays it out again with the new
    // insets: 667 - 44 - 0 = 623 high, starting at 44.
    window->view()->setNeedsLayout();
    app->window()->snapshotImage(0);
    EXPECT_EQ(safe->frame(), CGRectMake(0, 44, 375, 623));
}

// ---- events and services ----

std::string openUrlReturning(const char *value) {
    // Three parameters take r0 to r2, so r3 is the one temporary. The value is pasted in as
    // assembly text: "1" becomes LOADK r3, 1, a number and not a Bool.
    return std::string(".function OpenUrl nparam=3 ntemp=1\n  LOADK r3, ") + value + "\n  RET r3\n.end\n";
}

// Only a true Bool answers YES; the notification is posted whatever runs.
TEST_F(ShellTest, OpenURLRequestsAskTheScript) {
    int posted = 0;
    // The block captures the counter by reference, so the token is kept to remove the observer
    // before the counter goes out of scope.
    Ref<NSObject> token = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVONotificationAppLaunchedWithURL), nullptr, dispatch_get_main_queue(),
        [&](NSNotification *n) {
            auto *url = dynamic_cast<NSURL *>(
                n->userInfo()->objectForKey(NSString::fromUTF8(PAVONotificationAppLaunchedWithURLKey)));
            if (url && url->absoluteString()->utf8() == "pavo://x") ++posted;
        });
    Ref<NSURL> url = NSURL::URLWithString("pavo://x"_ns);
    // The answer is NO without a script to ask, yet the notification is posted all the same and
    // counts as the first of four.
    EXPECT_FALSE(pavo::uikit::sendOpenURL(url, nullptr)) << "no running app";
    for (auto [value, answer] :
         std::vector<std::pair<const char *, BOOL>>{{"true", YES}, {"1", NO}, {"false", NO}}) {
        SCOPED_TRACE(value);
        // The handler is passed as a member of the application's script class, not of the
        // window's.
        run(packageDescription(vmcodeOf(firstLightProgram("", "", openUrlReturning(value)))));
        EXPECT_EQ(pavo::uikit::sendOpenURL(url, nullptr), answer);
        // Closing here lets the next round start a fresh app with its own handler.
        app->closeApp(nullptr);
    }
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    // One request without an app plus three with one make 4; the answers NO to 1 and false did not
    // hold the notification back.
    EXPECT_EQ(posted, 4);
}

TEST_F(ShellTest, SystemEventsBecomeScriptEvents) {
    run(packageDescription(vmcodeOf(firstLightProgram(
        "", "",
        writer("DidReceiveMemoryWarning") + writer("WillResignActive") + writer("DidEnterBackground")))));
    // Taken after the launch, so the comparison below covers just the three events sent by hand
    // and their order.
    std::string before = events();
    pavo::uikit::sendMemoryWarning();
    pavo::uikit::sendApplicationEvent("applicationWillResignActive:");
    pavo::uikit::sendApplicationEvent("applicationDidEnterBackground:");
    EXPECT_EQ(events(), before + "|DidReceiveMemoryWarning|WillResignActive|DidEnterBackground");
    // Each activation counts, a run's own start does not.
    int64_t count = app->count();
    pavo::uikit::sendApplicationEvent("applicationDidBecomeActive:");
    pavo::uikit::sendApplicationEvent("applicationDidBecomeActive:");
    EXPECT_EQ(app->count(), count + 2);
}

// Levels 0 to 2 have thresholds of 0.2, 0.1 and 0.3; level 3 lies beyond them and gets the same
// 0.2 as level 0.
TEST_F(ShellTest, MemoryCheckerIntervalsAndThresholds) {
    for (auto [level, threshold] :
         std::vector<std::pair<uint64_t, double>>{{0, 0.2}, {1, 0.1}, {2, 0.3}, {3, 0.2}})
        EXPECT_EQ(PAVOApplication::memoryThresholdForLevel(level), threshold) << level;
    run(packageDescription(vmcodeOf(firstLightProgram())));
    EXPECT_EQ(app->memoryChecker(), 0.5);
    EXPECT_TRUE(app->memoryTimerRunning());
    app->setMemoryChecker(0.05);
    EXPECT_EQ(app->memoryChecker(), 0.1) << "raised to the least interval";
    advance(1); // checks run on the main queue and find the machine
    // Zero is not raised to the least interval as 0.05 was: it stops the timer.
    app->setMemoryChecker(0);
    EXPECT_FALSE(app->memoryTimerRunning());
    app->setMemoryChecker(1);
    EXPECT_FALSE(app->memoryTimerRunning()) << "a change starts no timer that was not running";
}

// The visible chain, top first; the player's navigation is no project object.
TEST_F(ShellTest, TheVisibleChainNamesTheShownWindowsTopFirst) {
    run(packageDescription(vmcodeOf(firstLightProgram())));
    Ref<NSArray> ids = app->uiHierarchy();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->count(), 2u);
    EXPECT_EQ(dynamic_cast<NSNumber *>(ids->objectAtIndex(0))->unsignedIntValue(), kWindowID);
    // The player's navigation controller has no object ID, so its place is filled with the largest
    // 32-bit value, and with "N/A" in the list of names. Both lists therefore keep the same
    // positions.
    EXPECT_EQ(dynamic_cast<NSNumber *>(ids->objectAtIndex(1))->unsignedIntValue(), 0xFFFFFFFFu);
    Ref<NSArray> names = app->namedUIHierarchy();
    EXPECT_EQ(dynamic_cast<NSString *>(names->objectAtIndex(0))->utf8(), "MainWindow");
    EXPECT_EQ(dynamic_cast<NSString *>(names->objectAtIndex(1))->utf8(), "N/A");
    EXPECT_EQ(app->version(), nullptr);
    EXPECT_EQ(app->platform()->utf8(), "com.apple.iphone");
    EXPECT_EQ(app->currentOrientationIdentifier()->utf8(), "portrait");
    // Text that does not form a URL is refused with NO.
    EXPECT_FALSE(app->openPath("not a url with spaces"_ns));
}

} // namespace shell_navigation_test

namespace shell_navigation_test {

// The keyboard's notifications reach a shown window's closures with the keyboard's figures.
TEST_F(ShellTest, KeyboardNotificationsBecomeWindowEvents) {
    // Looks up "animationDuration" in the argument in r1 and passes the result to Console.write.
    // The call takes its function in r3, the receiver in r4 and the value in r5; the 2 counts
    // receiver and value.
    std::string willShow = ".function KeyboardWillShow nparam=2 ntemp=4\n"
                           "  LOADK r3, \"animationDuration\"\n  LOADAT r2, r1, r3\n"
                           "  LOADG r3, \"Console\"\n  LOADK r4, \"write\"\n  LOAD r3, r3, r4\n"
                           "  LOADG r4, \"Console\"\n  MOVE r5, r2\n  CALL r3, r3, 2\n  RET0\n.end\n";
    run(packageDescription(vmcodeOf(firstLightProgram("", "", "", willShow + writer("KeyboardDidHide")))));
    // The notification uses the platform's long key, while the closure reads the short one, so the
    // window has to translate the figures on the way.
    Ref<NSDictionary> info = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({NSNumber::numberWithDouble(0.25)}),
        NSArray::arrayWithObjects({"UIKeyboardAnimationDurationUserInfoKey"_ns}));
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->postNotificationName_object_userInfo(NSString::fromUTF8(UIKeyboardWillShowNotification), nullptr,
                                                 info);
    center->postNotificationName_object(NSString::fromUTF8(UIKeyboardDidShowNotification),
                                        nullptr); // no closure
    center->postNotificationName_object(NSString::fromUTF8(UIKeyboardDidHideNotification), nullptr);
    std::vector<std::string> lines = logLines();
    // The closure writes the bare number without the "ev:" prefix, so it is looked for in the raw
    // log and not in events().
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0.25"), lines.end());
    EXPECT_EQ(events().substr(events().rfind('|') + 1), "KeyboardDidHide");
    // The application tracks the keyboard from launch.
    EXPECT_TRUE(app->keyboardIsVisible());
    // The keyboard still counted as visible after the did-hide notification above; it is the
    // will-hide one that clears the state.
    center->postNotificationName_object(NSString::fromUTF8(UIKeyboardWillHideNotification), nullptr);
    EXPECT_FALSE(app->keyboardIsVisible());
}

} // namespace shell_navigation_test

namespace shell_navigation_test {

// A window with no runtime instance and no running app, for tests of the controller's own state.
Ref<PAVOWindowController> windowController() {
    Ref<PAVOWindowController> w = PAVOWindowController::alloc();
    w->init();
    return w;
}

TEST_F(ShellTest, SuccessiveWindowsAlternateTheirTabBarImages) {
    Ref<PAVOWindowController> a = windowController(), b = windowController(), c = windowController();
    // The names are compared only with one another: the first and third match and the second
    // differs, whichever image the first one happens to get.
    EXPECT_NE(a->tabBarItem()->imageName()->utf8(), b->tabBarItem()->imageName()->utf8());
    EXPECT_EQ(a->tabBarItem()->imageName()->utf8(), c->tabBarItem()->imageName()->utf8());
}

// A back-button or tab-bar title set apart from the title survives a new title.
TEST_F(ShellTest, ANewTitleKeepsTitlesCustomisedApart) {
    Ref<PAVOWindowController> w = windowController();
    w->setTitle("Old"_ns);
    EXPECT_EQ(w->navigationItem()->title()->utf8(), "Old");
    EXPECT_EQ(w->tabBarItem()->title()->utf8(), "Old");
    // The back-button title now differs from the title "Old", which marks it as customised. The
    // tab-bar title still equals the title, so it follows to "New".
    w->navigationItem()->setBackButtonTitle("Back"_ns);
    w->setTitle("New"_ns);
    EXPECT_EQ(w->navigationItem()->title()->utf8(), "New");
    EXPECT_EQ(w->navigationItem()->backButtonTitle()->utf8(), "Back");
    EXPECT_EQ(w->tabBarItem()->title()->utf8(), "New");
    // From here the tab-bar title differs as well, and the change to "Newer" passes it by.
    w->tabBarItem()->setTitle("Tab"_ns);
    w->setTitle("Newer"_ns);
    EXPECT_EQ(w->tabBarItem()->title()->utf8(), "Tab");
    EXPECT_TRUE(dynamic_cast<PAVONavigationItem *>(w->navigationItem().get()));

    // An item from outside keeps its own title; anything else resets the window's own.
    Ref<UINavigationItem> given = UINavigationItem::alloc()->initWithTitle("Given"_ns);
    w->setNavigationItem(given);
    w->setTitle("Latest"_ns);
    EXPECT_EQ(w->navigationItem(), given);
    EXPECT_EQ(given->title()->utf8(), "Given");
    // Null brings back the window's own item. It carries "Latest", so a title set while the
    // outside item was in place is not lost.
    w->setNavigationItem(nullptr);
    EXPECT_FALSE(w->hasCustomNavigationItem());
    EXPECT_EQ(w->navigationItem()->title()->utf8(), "Latest");
    auto *back = dynamic_cast<NSDictionary *>(w->valueForKey("backButton"_ns).get());
    ASSERT_TRUE(back);
    // With no system item chosen the value is -1; 0 could not serve for that, since it is the Done
    // item in UIKit.
    EXPECT_EQ(dynamic_cast<NSNumber *>(back->objectForKey("buttonSystemItem"_ns))->intValue(), -1);
}

// A window with both variants shows the one for the orientation inside itself.
TEST_F(ShellTest, AWindowShowsTheVariantForItsOrientation) {
    Ref<PAVOWindowController> w = windowController(), tall = windowController(), wide = windowController();
    w->setPortrait(tall);
    EXPECT_FALSE(w->orientationSpecialization()) << "one variant alone switches nothing";
    // With the second variant set the window switches at once, without waiting for a rotation.
    w->setLandscape(wide);
    EXPECT_EQ(w->orientationSpecialization(), tall) << "the status bar is portrait";
    EXPECT_EQ(tall->view()->superview(), w->view());
    // While a variant is shown, the window hands out the variant's tab-bar item as its own.
    EXPECT_EQ(w->tabBarItem(), tall->tabBarItem());
    // YES means that the shown variant changed: the portrait view is taken out and the landscape
    // view fills the window's bounds.
    EXPECT_TRUE(w->switchToOrientation_duration(UIInterfaceOrientationLandscapeLeft, 0));
    EXPECT_EQ(w->orientationSpecialization(), wide);
    EXPECT_FALSE(tall->view()->superview());
    EXPECT_EQ(wide->view()->frame(), w->view()->bounds());
    // Both landscape orientations share one variant, so going from left to right changes nothing
    // and the answer is NO.
    EXPECT_FALSE(w->switchToOrientation_duration(UIInterfaceOrientationLandscapeRight, 0)) << "already shown";
}

} // namespace shell_navigation_test

namespace shell_navigation_test {

// Rotation closures get the orientation and the duration.
TEST_F(ShellTest, RotationEventsCarryTheOrientation) {
    // The parameters are self in r0, the orientation in r1 and the duration in r2, so the
    // temporaries begin at r3. Only the orientation is written out.
    std::string willRotate = ".function WillRotate nparam=3 ntemp=3\n"
                             "  LOADG r3, \"Console\"\n  LOADK r4, \"write\"\n  LOAD r3, r3, r4\n"
                             "  LOADG r4, \"Console\"\n  MOVE r5, r1\n  CALL r3, r3, 2\n  RET0\n.end\n";
    run(packageDescription(vmcodeOf(firstLightProgram("", "", "", willRotate))));
    shownWindow()->willRotateToInterfaceOrientation_duration(UIInterfaceOrientationLandscapeLeft, 0.3);
    shownWindow()->didRotateFromInterfaceOrientation(UIInterfaceOrientationPortrait); // no closure
    std::vector<std::string> lines = logLines();
    // The orientation reaches the script as its number: landscape left is 4 in UIKit.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "4"), lines.end());
}

} // namespace shell_navigation_test

namespace shell_navigation_test {

// A script's open closure runs once, as the window is about to appear, with
// the window's script instance as self and as its argument.
TEST_F(ShellTest, TheOpenClosureRunsOnceWithTheWindowAsSelfAndArgument) {
    std::string program = firstLightProgram();
    const std::string plainOpen = "  LOADK r3, null\n  CALL r1, r1, 2\n  RET0\n.end\n";
    // The search runs from the end, since the same lines could occur earlier in the program; the
    // last match is the call that opens the window with a null closure.
    size_t at = program.rfind(plainOpen);
    ASSERT_NE(at, std::string::npos);
    // Only the third register changes, from null to a closure over onOpen; the call and its count
    // stay. This has to happen before the insertion further down, which would shift the position
    // found above.
    program.replace(at, plainOpen.size(), "  CLOSURE r3, @onOpen\n  CALL r1, r1, 2\n  RET0\n.end\n");
    // onOpen writes "Open" and then "Self" when its receiver is its argument.
    std::string onOpen = ".function onOpen nparam=2 ntemp=4\n"
                         "  LOADG r2, \"Console\"\n  LOADK r3, \"write\"\n  LOAD r2, r2, r3\n"
                         "  LOADG r3, \"Console\"\n  LOADK r4, \"ev:Open\"\n  CALL r2, r2, 2\n"
                         "  EQ r2, r0, r1\n  JUMPF r2, done\n"
                         "  LOADG r2, \"Console\"\n  LOADK r3, \"write\"\n  LOAD r2, r2, r3\n"
                         "  LOADG r3, \"Console\"\n  LOADK r4, \"ev:Self\"\n  CALL r2, r2, 2\n"
                         "done:\n  RET0\n.end\n";
    std::string mainHead = ".function main nparam=1 ntemp=6\n";
    // onOpen goes inside main, right after its head line, so it is nested in the function whose
    // CLOSURE instruction names it.
    program.replace(program.find(mainHead), mainHead.size(), mainHead + onOpen);
    run(packageDescription(vmcodeOf(program)));
    EXPECT_EQ(events(), "DidStart|Load|WillShow|Open|Self|FinishLaunching|DidBecomeActive|DidShow");
    // The closure is dropped once it has run, which is what keeps a later appearance from running
    // it again.
    EXPECT_FALSE(shownWindow()->openClosure());
    // What is not a closure is never taken for one.
    brindle_value_t self = brindle_vm_getvalue(app->vm(), "window", 6);
    shownWindow()->setOpenClosure(reinterpret_cast<brindle_closure_t *>(self.p));
    EXPECT_FALSE(shownWindow()->openClosure());
    // Appearing again runs nothing more.
    Ref<UIViewController> over = plain();
    // Covering the window and uncovering it makes it disappear and appear again, which adds the
    // four hide and show events but no second Open.
    shownWindow()->presentViewController_animated_completion(over, NO, nullptr);
    over->dismissViewControllerAnimated_completion(NO, nullptr);
    EXPECT_EQ(events(), "DidStart|Load|WillShow|Open|Self|FinishLaunching|DidBecomeActive|DidShow|WillHide|"
                        "DidHide|WillShow|DidShow");
}

} // namespace shell_navigation_test
