// Presenting and dismissing view controllers on the process clock, motion
// that reaches a window, the application's delivery of system events, and
// the alert view.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewAnimation.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presentation_test {

using Log = std::vector<std::string>;

// Writes each appearance, memory and shake callback as "name:what" into a log that the screens of
// a test share, so a test can check the order of calls between controllers and not just within
// one. The overrides only take notes and do not call the base class.
class Screen : public UIViewController {
    PAVO_OBJC_CLASS(Screen, UIViewController)
  public:
    // Borrowed from the fixture, which outlives the test body. It is null until screen() sets it,
    // and note() drops whatever arrives before then.
    Log *log = nullptr;
    std::string name;
    void note(const char *what) {
        if (log) log->push_back(name + ":" + what);
    }
    void viewWillAppear(BOOL) override { note("willAppear"); }
    void viewDidAppear(BOOL) override { note("didAppear"); }
    void viewWillDisappear(BOOL) override { note("willDisappear"); }
    void viewDidDisappear(BOOL) override { note("didDisappear"); }
    void didReceiveMemoryWarning() override { note("memoryWarning"); }
    void motionEnded_withEvent(UIEventSubtype, UIEvent *) override { note("shake"); }
};
PAVO_OBJC_REGISTER(Screen)

// Takes the application's delegate operations.
class Delegate : public NSObject {
    PAVO_OBJC_CLASS(Delegate, NSObject)
  public:
    Log log;
    // The operations are bound by selector name and no protocol is declared. The strings must
    // match what the application and the alert view send; a selector left out here, such as
    // applicationDidEnterBackground:, counts as one the delegate does not answer.
    static void registerClass(pavo::objc::ClassBuilder<Delegate> &b) {
        b.method("applicationDidReceiveMemoryWarning:", &Delegate::memoryWarning)
            .method("applicationWillResignActive:", &Delegate::resign)
            .method("application:openURL:options:", &Delegate::openURL)
            .method("alertView:clickedButtonAtIndex:", &Delegate::clicked);
    }
    void memoryWarning(NSObject *) { log.push_back("delegate:memoryWarning"); }
    void resign(NSObject *) { log.push_back("delegate:resign"); }
    // The YES returned here is what sendOpenURL is expected to report back to its caller.
    BOOL openURL(NSObject *, NSURL *url, NSDictionary *) {
        log.push_back("open:" + url->absoluteString()->utf8());
        return YES;
    }
    void clicked(UIAlertView *, NSInteger index) { log.push_back("clicked:" + std::to_string(index)); }
};
PAVO_OBJC_REGISTER(Delegate)

class Presentation : public ::testing::Test {
  protected:
    Log log;
    Ref<UIWindow> window;
    Ref<Screen> root;
    // The virtual clock comes first, so that transitions started later move only when a test
    // advances the loop. The log is cleared last because showing the window can make the root note
    // its own appearance, and the tests compare the whole log.
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 480}});
        root = screen("root");
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        log.clear();
    }
    // The main run loop is shared between tests, so work still scheduled is run out here, while
    // the fixture's log that the screens point to still exists, and not in the middle of the next
    // test.
    void TearDown() override {
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        idle();
    }
    // Screens must be made through this helper to be heard: one allocated directly has no log and
    // no name.
    Ref<Screen> screen(const char *name) {
        Ref<Screen> s = Screen::alloc();
        s->log = &log;
        s->name = name;
        return s;
    }
    // Moves the main run loop on by s seconds of virtual time, running what falls due on the way;
    // no real waiting takes place.
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
};

// An animated presentation ends after the transition's duration, then the completion runs.
TEST_F(Presentation, AnimatedPresentationEndsOnTheClockAndThenCompletes) {
    Ref<Screen> modal = screen("modal");
    // The completion writes to the same log as the callbacks, so the comparison below also proves
    // that it runs after both "did" calls.
    root->presentViewController_animated_completion(modal, YES, [&] { log.push_back("done"); });
    // The "will" calls are made inside the request itself, before any time has passed; the "did"
    // calls wait for the clock.
    EXPECT_EQ(log, (Log{"modal:willAppear", "root:willDisappear"}));
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_TRUE(modal->isBeingPresented());
    // The last view in the subview list is the frontmost one.
    EXPECT_EQ(window->subviewList().back().get(), modal->view()) << "on top of the window, filling it";
    EXPECT_EQ(modal->view()->frame(), window->bounds());
    // Half a duration must add nothing to the two entries. The second step brings the total to one
    // and a half durations, safely past the end.
    advance(UIViewController::transitionDuration() / 2);
    EXPECT_EQ(log.size(), 2u);
    advance(UIViewController::transitionDuration());
    EXPECT_EQ(
        log, (Log{"modal:willAppear", "root:willDisappear", "modal:didAppear", "root:didDisappear", "done"}));
    EXPECT_FALSE(modal->isBeingPresented());
}

// Without animation both transitions end at once; a sheet leaves its presenter shown.
TEST_F(Presentation, UnanimatedTransitionsEndAtOnce) {
    Ref<Screen> sheet = screen("sheet");
    // A page sheet does not cover its presenter, so the root gets neither a disappear call now nor
    // an appear call on dismissal. That is why only the sheet's entries are expected in both logs.
    sheet->setModalPresentationStyle(UIModalPresentationPageSheet);
    root->presentViewController_animated_completion(sheet, NO, [&] { log.push_back("shown"); });
    EXPECT_EQ(log, (Log{"sheet:willAppear", "sheet:didAppear", "shown"}));
    log.clear();
    sheet->dismissViewControllerAnimated_completion(NO, [&] { log.push_back("gone"); });
    EXPECT_EQ(log, (Log{"sheet:willDisappear", "sheet:didDisappear", "gone"}));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(sheet->presentingViewController());
    EXPECT_FALSE(sheet->view()->superview());
}

// Dismissing from the bottom takes everything above with it, the top one first.
TEST_F(Presentation, DismissingAChainRemovesEverythingAboveTopFirst) {
    // The chain is root, then a, then b on top. Both are presented without animation, so no
    // transition is in flight when the log is cleared.
    Ref<Screen> a = screen("a"), b = screen("b");
    root->presentViewController_animated_completion(a, NO, nullptr);
    a->presentViewController_animated_completion(b, NO, nullptr);
    log.clear();
    // Asked of the root, the dismissal takes off what the root presented. Although it is animated,
    // b goes at once with both of its calls; only the step that uncovers the root runs on the
    // clock, so root:didAppear and the completion come later.
    root->dismissViewControllerAnimated_completion(YES, [&] { log.push_back("done"); });
    EXPECT_EQ(log, (Log{"b:willDisappear", "b:didDisappear", "root:willAppear"}));
    EXPECT_FALSE(b->view()->superview());
    EXPECT_EQ(root->presentedViewController(), a) << "until the transition ends";
    advance(1);
    // `a` went when `b` covered it, so it hears nothing more.
    EXPECT_EQ(log, (Log{"b:willDisappear", "b:didDisappear", "root:willAppear", "root:didAppear", "done"}));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(a->presentedViewController());
    EXPECT_EQ(window->subviewList().size(), 1u);
}

// A request while a transition is in flight ends that transition first.
TEST_F(Presentation, ADismissDuringAnAnimatedPresentationFinishesItFirst) {
    Ref<Screen> modal = screen("modal");
    int completions = 0;
    // No time passes between the two requests. The dismissal first ends the presentation, which
    // runs its completion, and then ends itself at once and runs its own, making two.
    root->presentViewController_animated_completion(modal, YES, [&] { ++completions; });
    root->dismissViewControllerAnimated_completion(NO, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(root->presentedViewController());
    advance(1);
    EXPECT_EQ(completions, 2) << "the scheduled end finds nothing left to do";
}

// Each modal transition style animates the layers half-way, and a request
// that cuts it short takes off its animations and whatever it put into the
// window (the flip's black, the curl's picture of the page).
TEST_F(Presentation, ModalStylesAnimateAndACutShortOneLeavesNothingBehind) {
    const UIModalTransitionStyle styles[] = {
        UIModalTransitionStyleCoverVertical, UIModalTransitionStyleFlipHorizontal,
        UIModalTransitionStyleCrossDissolve, UIModalTransitionStylePartialCurl};
    // Counts the animations on a view's layer. The key list may be null when there are none, which
    // counts as zero.
    auto animations = [](UIView *v) {
        Ref<NSArray> keys = v->layer()->animationKeys();
        return keys ? keys->count() : 0u;
    };
    for (UIModalTransitionStyle style : styles) {
        SCOPED_TRACE(int(style));
        // Each style is tried in both directions, eight rounds in all. The flag doubles as the
        // "animated" argument: on YES the presentation itself is animated, on NO the modal is put
        // up at once and its dismissal is what animates.
        for (BOOL presenting : {YES, NO}) {
            Ref<Screen> modal = screen("modal");
            modal->setModalTransitionStyle(style);
            root->presentViewController_animated_completion(modal, presenting, nullptr);
            if (!presenting) modal->dismissViewControllerAnimated_completion(YES, nullptr);
            // Stopping exactly half-way lets one set of expected values serve both directions. A
            // cover sliding over the 480 point high window is 240 points off whether it comes or
            // goes, and a dissolve is at 0.5 either way.
            advance(UIViewController::transitionDuration() / 2);
            size_t animated = 0;
            for (const Ref<UIView> &v : window->subviewList())
                if (animations(v) > 0) ++animated;
            // Read from the presentation layer, which holds the values at this moment of the
            // animation; the model layer holds the values that were set.
            const double ty = modal->view()->layer()->presentationLayer()->affineTransform().ty;
            const double opacity = modal->view()->layer()->presentationLayer()->opacity();
            switch (style) {
            case UIModalTransitionStyleCoverVertical: EXPECT_NEAR(ty, 240, 1); break;
            case UIModalTransitionStyleCrossDissolve: EXPECT_NEAR(opacity, 0.5, 0.01); break;
            case UIModalTransitionStyleFlipHorizontal: EXPECT_EQ(animated, 2u) << "both faces turn"; break;
            // The remaining style is the partial curl. The two controllers' views account for two
            // subviews, so more than two means that something extra lies in the window.
            default: EXPECT_GT(window->subviewList().size(), 2u) << "the curl lies over both"; break;
            }
            // Cuts short whichever transition is in flight, the presentation or the dismissal. The
            // root must be left presenting nothing, or the next round's presentation would be
            // refused.
            root->dismissViewControllerAnimated_completion(NO, nullptr);
            EXPECT_EQ(animations(modal->view()), 0u);
            EXPECT_EQ(animations(root->view()), 0u);
            EXPECT_EQ(window->subviewList().size(), 1u);
            EXPECT_FALSE(root->presentedViewController());
            // Lets the end that was scheduled for the cut transition come due now, so that it
            // cannot fall into the next round.
            advance(1);
        }
    }
}

// Refusals: nothing, not even the completion.
TEST_F(Presentation, PresentationsThatCannotBeMadeDoNothing) {
    int completions = 0;
    auto count = [&] { ++completions; };
    Ref<Screen> a = screen("a"), b = screen("b");
    // Of these five requests only the fourth can be made: the others have no controller, present
    // the root on itself, start from a view outside any window, or come from a root that is
    // already presenting. Hence one completion. The refused attempt from the offscreen controller
    // also leaves a free to be presented afterwards.
    root->presentViewController_animated_completion(nullptr, NO, count);
    root->presentViewController_animated_completion(root, NO, count);
    Ref<Screen> offscreen = screen("offscreen");
    offscreen->presentViewController_animated_completion(a, NO, count); // its view is in no window
    root->presentViewController_animated_completion(a, NO, count);
    root->presentViewController_animated_completion(b, NO, count); // already presenting
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), a);
    EXPECT_FALSE(b->presentingViewController());
    // With nothing to dismiss the completion runs at once.
    b->dismissViewControllerAnimated_completion(NO, count);
    // The second count comes from the dismissal on b, which was never presented. Unlike a refused
    // presentation, a dismissal with nothing to do still runs its completion.
    EXPECT_EQ(completions, 2);
}

// A child presents from the top of its containment tree.
TEST_F(Presentation, AChildPresentsFromItsTopAncestor) {
    Ref<Screen> child = screen("child");
    root->addChildViewController(child);
    root->view()->addSubview(child->view());
    child->didMoveToParentViewController(root);
    Ref<Screen> modal = screen("modal");
    // The request is made on the child, but the link is recorded on the root at both ends, so code
    // looking for the modal must ask the root and not the child.
    child->presentViewController_animated_completion(modal, NO, nullptr);
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_FALSE(child->presentedViewController());
}

// Replacing the root takes its presentations out of the window.
TEST_F(Presentation, ReplacingTheRootDismissesItsPresentations) {
    Ref<Screen> modal = screen("modal");
    root->presentViewController_animated_completion(modal, NO, nullptr);
    Ref<Screen> next = screen("next");
    // Setting the new root clears the old one's presentation within the call; the clock is not
    // advanced. The single subview left is the new root's view.
    window->setRootViewController(next);
    EXPECT_FALSE(modal->view()->superview());
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(window->subviewList().size(), 1u);
}

// A motion no first responder took goes to the top controller, once.
TEST_F(Presentation, TheWindowHandsAMotionToItsTopController) {
    Ref<Screen> modal = screen("modal");
    root->presentViewController_animated_completion(modal, NO, nullptr);
    log.clear();
    window->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
    EXPECT_EQ(log, (Log{"modal:shake"}));
    // A controller that passes it on does not bring it back to the window forever.
    Ref<UIViewController> plain = UIViewController::alloc();
    // Replacing the root also takes away the modal, so the motion now goes to a controller that
    // does not handle it. The check is simply that the call returns: an endless loop between
    // window and controller would never get past this line.
    window->setRootViewController(plain);
    window->motionEnded_withEvent(UIEventSubtypeMotionShake, nullptr);
}

// The system's events reach the delegate (and, for memory, every controller shown).
TEST_F(Presentation, SystemEventsReachTheDelegateAndTheControllers) {
    Ref<UIApplication> app = UIApplication::alloc();
    // The send functions below are given no application, so the shared one has to be set first. It
    // is global state and is reset at the end of the test, so that later tests do not find this
    // application.
    UIApplication::setSharedApplication(app);
    Ref<Delegate> delegate = Delegate::alloc();
    app->setDelegate(delegate);
    Ref<Screen> modal = screen("modal");
    root->presentViewController_animated_completion(modal, NO, nullptr);
    log.clear();
    int posted = 0;
    // The block captures the local counter by reference, so the observer must be removed before
    // the test returns. The count is checked without advancing the loop: the notification has to
    // arrive during the send.
    Ref<NSObject> token = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(UIApplicationDidReceiveMemoryWarningNotification), nullptr,
        dispatch_get_main_queue(), [&](NSNotification *) { ++posted; });
    pavo::uikit::sendMemoryWarning();
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(delegate->log, (Log{"delegate:memoryWarning"}));
    // The root is warned even though the modal covers it, and the presenter comes before what it
    // presents.
    EXPECT_EQ(log, (Log{"root:memoryWarning", "modal:memoryWarning"}));
    EXPECT_EQ(posted, 1);
    pavo::uikit::sendApplicationEvent("applicationWillResignActive:");
    pavo::uikit::sendApplicationEvent("applicationDidEnterBackground:"); // not answered: nothing
    EXPECT_TRUE(pavo::uikit::sendOpenURL(NSURL::URLWithString("pavo://open"_ns), nullptr));
    EXPECT_EQ(delegate->log, (Log{"delegate:memoryWarning", "delegate:resign", "open:pavo://open"}));
    // With no delegate there is nobody to take the URL, so the same call now reports NO.
    app->setDelegate(nullptr);
    EXPECT_FALSE(pavo::uikit::sendOpenURL(NSURL::URLWithString("pavo://open"_ns), nullptr));
    UIApplication::setSharedApplication(nullptr);
}

// The view's own alpha takes its final value inside the animation call, while the completion waits
// for the full 0.2 seconds: nothing after the first 0.1, then one call with YES after the second.
TEST_F(Presentation, BlockAnimationsSetAtOnceAndCompleteOnTheClock) {
    Ref<UIView> v = UIView::alloc()->initWithFrame({{0, 0}, {10, 10}});
    std::vector<BOOL> finished;
    pavo::uikit::animateWithDuration_animations_completion(
        0.2, [&] { v->setAlpha(0); }, [&](BOOL f) { finished.push_back(f); });
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_TRUE(finished.empty());
    advance(0.1);
    EXPECT_TRUE(finished.empty());
    advance(0.1);
    EXPECT_EQ(finished, (std::vector<BOOL>{YES}));
}

// ---- the alert view ----

void tap(UIAlertView *alert, NSInteger index) {
    // Taps through the window's hit test at the button's centre instead of calling the alert
    // directly, so a button that lies off screen or under another view would fail the test. An
    // ASSERT here leaves only this helper; the calling test carries on.
    CGRect f = alert->buttonFrameAtIndex(index);
    CGPoint p{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    Ref<UIView> hit = alert->window()->hitTest_withEvent(p, nullptr);
    ASSERT_TRUE(hit);
    // The touch is filled in by hand because it goes straight to the hit view, with no event
    // dispatch to set its window, view and location.
    Ref<UITouch> touch = UITouch::alloc();
    touch->setWindow(alert->window());
    touch->setView(hit);
    touch->setWindowLocation(p);
    Ref<NSSet> touches = NSSet::setWithObjects({touch.get()});
    hit->touchesBegan_withEvent(touches, nullptr);
    hit->touchesEnded_withEvent(touches, nullptr);
}

// Shown over everything as the key window; a tap on a button dismisses it
// and tells the delegate which one, and the old key window is key again.
TEST_F(Presentation, AnAlertsButtonDismissesItAndTellsTheDelegate) {
    Ref<Delegate> delegate = Delegate::alloc();
    Ref<UIAlertView> alert = UIAlertView::alloc();
    // The cancel button takes index 0 and the others follow in order, so "Continue" is index 1,
    // the number the delegate is told below.
    alert->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "Warning"_ns, "Run anyway?"_ns, delegate, "Cancel"_ns, {"Continue"_ns});
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    alert->show();
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->window()->windowLevel(), UIWindowLevelAlert);
    EXPECT_TRUE(alert->window()->isKeyWindow());
    EXPECT_EQ(UIAlertView::visibleAlerts().size(), 1u);
    // Touches off the buttons stay with the alert.
    Ref<UITouch> stray = UITouch::alloc();
    // This point near the window's corner is outside the alert's box. The view found there must
    // take the touch without dismissing anything.
    stray->setWindowLocation({5, 5});
    Ref<UIView> dim = alert->window()->hitTest_withEvent({5, 5}, nullptr);
    ASSERT_TRUE(dim);
    dim->touchesEnded_withEvent(NSSet::setWithObjects({stray.get()}), nullptr);
    EXPECT_TRUE(alert->isVisible());
    tap(alert, 1);
    EXPECT_EQ(delegate->log, (Log{"clicked:1"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
    EXPECT_TRUE(window->isKeyWindow());
}

// Alerts over alerts hand the key window back down the stack, in whatever
// order they go: the window under them is key again once the last one goes.
TEST_F(Presentation, StackedAlertsGiveTheKeyWindowBackInAnyOrder) {
    // Closing the older alert first is the harder case: the newer one stays key, and when it
    // closes it must skip the alert that has already gone and hand the key back to the fixture's
    // window.
    for (bool olderFirst : {false, true}) {
        SCOPED_TRACE(olderFirst);
        Ref<UIAlertView> older = UIAlertView::alloc(), newer = UIAlertView::alloc();
        older->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("A"_ns, nullptr, nullptr,
                                                                                  nullptr, {"OK"_ns});
        newer->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("B"_ns, nullptr, nullptr,
                                                                                  nullptr, {"OK"_ns});
        older->show();
        newer->show();
        EXPECT_TRUE(newer->window()->isKeyWindow());
        UIAlertView *first = olderFirst ? older.get() : newer.get();
        UIAlertView *second = olderFirst ? newer.get() : older.get();
        first->dismissWithClickedButtonIndex_animated(0, NO);
        EXPECT_TRUE(second->window()->isKeyWindow());
        second->dismissWithClickedButtonIndex_animated(0, NO);
        EXPECT_TRUE(window->isKeyWindow());
    }
}

// One button stands across the box; its frame lies under the message.
TEST_F(Presentation, AnAlertLaysItsButtonsOutUnderTheText) {
    Ref<UIAlertView> one = UIAlertView::alloc();
    one->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "Run error"_ns, "Unable to deserialize buffer."_ns, nullptr, nullptr, {"OK"_ns});
    std::vector<CGRect> rects = one->buttonRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].size.width, one->boxSize().width);
    // Strictly greater, so the button starts some way below the text and does not touch it.
    EXPECT_GT(rects[0].origin.y, one->titleHeight() + one->messageHeight());
    EXPECT_GT(one->titleHeight(), 0);
    Ref<UIAlertView> three = UIAlertView::alloc();
    three->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(nullptr, nullptr, nullptr,
                                                                              "a"_ns, {"b"_ns, "c"_ns});
    rects = three->buttonRects();
    ASSERT_EQ(rects.size(), 3u);
    // Each row starts exactly where the one above ends. The cancel button "a" is index 0, which
    // puts "c" at index 2; index 3 is past the end and gives null.
    EXPECT_EQ(rects[1].origin.y, CGRectGetMaxY(rects[0])) << "more than two stand one per row";
    EXPECT_EQ(three->buttonTitleAtIndex(2)->utf8(), "c");
    EXPECT_FALSE(three->buttonTitleAtIndex(3));
}

// A message taller than the screen (an error's call stack of many frames)
// is cut so that the box fits the screen and its button can still be tapped;
// of a message of megabytes only what a screen could show is laid out.
TEST_F(Presentation, ALongMessageLeavesTheButtonsOnScreen) {
    // The two sizes test different limits. 400 frames make about 7,500 bytes, already under the
    // 20,000 checked below, so that round is about fitting the box to the screen. 300,000 frames
    // make about 6.5 million bytes, and only there must the shown text be cut to pass.
    for (int frames : {400, 300000}) {
        SCOPED_TRACE(frames);
        std::string text = "Stack overflow\n";
        for (int i = 0; i < frames; ++i)
            text += "recurse (line " + std::to_string(i) + ")\n";
        Ref<Delegate> delegate = Delegate::alloc();
        Ref<UIAlertView> alert = UIAlertView::alloc();
        alert->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            "Runtime Error"_ns, NSString::fromUTF8(text), delegate, nullptr, {"OK"_ns});
        // The alert keeps the whole message for whoever asks for it; only the separate shown text
        // is shortened.
        EXPECT_EQ(alert->message()->utf8(), text);
        EXPECT_LT(alert->shownMessage()->utf8().size(), 20000u);
        alert->show();
        CGRect screen = alert->window()->bounds();
        CGRect button = alert->buttonFrameAtIndex(0);
        EXPECT_LE(alert->boxSize().height, screen.size.height);
        // Guards against a box that fits merely because the message was squeezed to almost
        // nothing.
        EXPECT_GT(alert->messageHeight(), screen.size.height / 2) << "the message keeps the room there is";
        EXPECT_GE(button.origin.y, 0);
        EXPECT_LE(CGRectGetMaxY(button), screen.size.height);
        tap(alert, 0);
        EXPECT_EQ(delegate->log, (Log{"clicked:0"}));
        EXPECT_FALSE(alert->isVisible());
    }
}

} // namespace presentation_test
