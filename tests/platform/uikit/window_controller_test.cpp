/*
 * Checks the order of life-cycle calls for view controllers, how windows drive them, and how
 * windows are listed, made key and drawn into snapshots. LifeController appends each hook it
 * receives to a log owned by the test, and the tests compare that log with the exact expected
 * sequence, clearing it between steps so that each comparison covers one action. Controllers made
 * with the same log share it, so the order between a parent and its children, or an old root and a
 * new one, is visible too.
 */
#include "platform/graphics/CGImage.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A controller that writes down its life-cycle calls.
class LifeController : public UIViewController {
    PAVO_OBJC_CLASS(LifeController, UIViewController)
  public:
    // Not owned: the vector has to outlive the controller, since hooks may still write to it late.
    // The tests declare the log before their controllers, so it is destroyed after them. Null
    // turns recording off.
    std::vector<std::string> *log = nullptr;
    std::string label;
    bool customView = false;
    void note(const std::string &what) {
        if (log) log->push_back(label + ":" + what);
    }
    // Runs on the first use of the view, so customView must be set before that. The 1 by 1 frame
    // cannot be mistaken for the screen-sized default view.
    void loadView() override {
        note("loadView");
        if (customView)
            setView(UIView::alloc()->initWithFrame({{0, 0}, {1, 1}}));
        else
            UIViewController::loadView();
    }
    void viewDidLoad() override { note("viewDidLoad"); }
    void viewWillAppear(BOOL) override { note("viewWillAppear"); }
    void viewDidAppear(BOOL) override { note("viewDidAppear"); }
    void viewWillDisappear(BOOL) override { note("viewWillDisappear"); }
    void viewDidDisappear(BOOL) override { note("viewDidDisappear"); }
    // The log keeps apart a move to a parent and a move to none, because removal is reported
    // through the same hook with a null parent.
    void willMoveToParentViewController(UIViewController *p) override {
        note(p ? "willMoveToParent" : "willMoveToParent(nil)");
    }
    void didMoveToParentViewController(UIViewController *p) override {
        note(p ? "didMoveToParent" : "didMoveToParent(nil)");
    }
};
PAVO_OBJC_REGISTER(LifeController)

Ref<LifeController> controller(std::vector<std::string> &log, std::string label) {
    Ref<LifeController> c = LifeController::alloc();
    c->log = &log;
    c->label = std::move(label);
    return c;
}

Ref<UIWindow> window(CGRect frame) {
    Ref<UIWindow> w = UIWindow::alloc();
    w->initWithFrame(frame);
    return w;
}

TEST(ViewController, TheViewLoadsOnFirstUseOnce) {
    std::vector<std::string> log;
    Ref<LifeController> c = controller(log, "c");
    // These two must be asked before view(), which loads the view as a side effect; they report
    // the state without causing a load.
    EXPECT_FALSE(c->isViewLoaded());
    EXPECT_EQ(c->viewIfLoaded(), nullptr);
    UIView *v = c->view();
    ASSERT_TRUE(v);
    EXPECT_TRUE(c->isViewLoaded());
    EXPECT_EQ(c->view(), v);
    EXPECT_EQ(log, (std::vector<std::string>{"c:loadView", "c:viewDidLoad"}));
    EXPECT_EQ(v->frame(), UIScreen::mainScreen()->bounds()) << "the default view fills the screen";
    EXPECT_EQ(v->owningViewController().get(), c.get());

    log.clear();
    Ref<LifeController> custom = controller(log, "custom");
    custom->customView = true;
    EXPECT_EQ(custom->view()->frame(), CGRectMake(0, 0, 1, 1));

    // A new view replaces the old one's link to the controller.
    Ref<UIView> replacement = UIView::alloc()->initWithFrame(CGRectZero);
    // Holds the old view so that it can still be examined after setView() has let go of it.
    Ref<UIView> old(custom->view());
    custom->setView(replacement);
    EXPECT_EQ(old->owningViewController().get(), nullptr);
    EXPECT_EQ(replacement->nextResponder().get(), custom.get());

    c->setTitle("Settings"_ns);
    EXPECT_EQ(c->title()->UTF8String(), std::string("Settings"));
}

TEST(ViewController, ContainmentCallsTheParentHooksAndKeepsTheList) {
    std::vector<std::string> log;
    Ref<LifeController> parent = controller(log, "parent"), child = controller(log, "child"),
                        other = controller(log, "other");
    parent->addChildViewController(child);
    EXPECT_EQ(log, (std::vector<std::string>{"child:willMoveToParent"})) << "did is the caller's to send";
    EXPECT_EQ(child->parentViewController().get(), parent.get());
    ASSERT_EQ(parent->childViewControllers()->count(), 1u);
    EXPECT_EQ(parent->childViewControllers()->objectAtIndex(0), child.get());

    // Moving a child straight to another parent detaches it first. The detaching sends the nil
    // form of didMove but no willMove, and the new parent again sends only willMove.
    log.clear();
    other->addChildViewController(child);
    EXPECT_EQ(log, (std::vector<std::string>{"child:didMoveToParent(nil)", "child:willMoveToParent"}))
        << "taken from the old parent first";
    EXPECT_TRUE(parent->childList().empty());

    log.clear();
    child->removeFromParentViewController();
    EXPECT_EQ(log, (std::vector<std::string>{"child:didMoveToParent(nil)"}));
    EXPECT_EQ(child->parentViewController().get(), nullptr);
    child->removeFromParentViewController(); // no parent: nothing
    EXPECT_EQ(log.size(), 1u);

    parent->addChildViewController(child);
    // The child is already below the parent, so this would close a loop; adding a controller to
    // itself is the shortest such loop. Both throw before any link is made, which is why the
    // parent still has no parent afterwards.
    EXPECT_THROW(child->addChildViewController(parent), NSException);
    EXPECT_THROW(parent->addChildViewController(parent), NSException);
    EXPECT_EQ(parent->parentViewController().get(), nullptr);

    // A child outlives its parent without a dangling link.
    {
        // Its last reference goes at the end of this block, while the outer scope still holds the
        // child. The child's link must then read as null.
        Ref<LifeController> shortLived = controller(log, "short");
        shortLived->addChildViewController(other);
    }
    EXPECT_EQ(other->parentViewController().get(), nullptr);
}

TEST(Window, TheRootControllersViewFillsTheWindowAndAppearsWithIt) {
    std::vector<std::string> log;
    Ref<UIWindow> w = window({{0, 0}, {320, 480}});
    EXPECT_TRUE(w->isHidden()) << "windows start hidden";
    Ref<LifeController> root = controller(log, "root");
    // Setting the root loads its view at once and sizes it to the window, even though the window
    // is hidden. The appearance calls wait for the window to be shown.
    w->setRootViewController(root);
    EXPECT_EQ(log, (std::vector<std::string>{"root:loadView", "root:viewDidLoad"}))
        << "no appearance while hidden";
    EXPECT_EQ(root->view()->superview(), w.get());
    EXPECT_EQ(root->view()->frame(), CGRectMake(0, 0, 320, 480));

    log.clear();
    w->makeKeyAndVisible();
    EXPECT_EQ(log, (std::vector<std::string>{"root:viewWillAppear", "root:viewDidAppear"}));
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_TRUE(root->isAppeared());

    // The root view follows the window's size.
    w->setFrame({{0, 0}, {480, 320}});
    EXPECT_EQ(root->view()->frame(), CGRectMake(0, 0, 480, 320));

    // Replacing the root on a visible window.
    log.clear();
    Ref<LifeController> next = controller(log, "next");
    w->setRootViewController(next);
    // The old root finishes disappearing before the new root's view is even loaded, so the two
    // never count as shown together.
    EXPECT_EQ(log,
              (std::vector<std::string>{"root:viewWillDisappear", "root:viewDidDisappear", "next:loadView",
                                        "next:viewDidLoad", "next:viewWillAppear", "next:viewDidAppear"}));
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(w->subviewList().size(), 1u);

    log.clear();
    w->setHidden(YES);
    EXPECT_EQ(log, (std::vector<std::string>{"next:viewWillDisappear", "next:viewDidDisappear"}));
    w->setHidden(YES);
    EXPECT_EQ(log.size(), 2u) << "hiding twice says it once";
}

TEST(Window, AppearanceReachesChildrenWhoseViewsAreShown) {
    std::vector<std::string> log;
    Ref<UIWindow> w = window({{0, 0}, {100, 100}});
    Ref<LifeController> root = controller(log, "root"), shown = controller(log, "shown"),
                        offscreen = controller(log, "offscreen");
    // Both are children of the root, but only this one has its view placed under the root's view.
    // The other shows that containment alone brings no appearance calls.
    root->addChildViewController(shown);
    root->view()->addSubview(shown->view());
    shown->didMoveToParentViewController(root);
    root->addChildViewController(offscreen);
    w->setRootViewController(root);
    // Drops the loading and containment entries made so far, leaving the appearance calls to be
    // compared.
    log.clear();
    w->makeKeyAndVisible();
    // Each phase passes through the whole tree, parent first, before the next begins: both
    // controllers get willAppear before either gets didAppear.
    EXPECT_EQ(log, (std::vector<std::string>{"root:viewWillAppear", "shown:viewWillAppear",
                                             "root:viewDidAppear", "shown:viewDidAppear"}));
}

TEST(Window, TheApplicationListsWindowsByLevelAndKnowsTheKeyWindow) {
    Ref<UIApplication> app = UIApplication::alloc();
    // Created before the normal window and never shown, so the expected order cannot come from
    // creation order, and a hidden window has to be listed as well.
    Ref<UIWindow> alert = window({{0, 0}, {10, 10}});
    alert->setWindowLevel(UIWindowLevelAlert);
    Ref<UIWindow> main = window({{0, 0}, {10, 10}});
    main->makeKeyAndVisible();

    Ref<NSArray> windows = app->windows();
    std::vector<NSObject *> mine;
    // The list may hold windows other than these two, so just these are picked out, keeping their
    // relative order.
    for (NSUInteger i = 0; i < windows->count(); ++i) {
        NSObject *o = windows->objectAtIndex(i);
        if (o == alert.get() || o == main.get()) mine.push_back(o);
    }
    EXPECT_EQ(mine, (std::vector<NSObject *>{main.get(), alert.get()})) << "normal level before alerts";
    EXPECT_EQ(app->keyWindow().get(), main.get());
    EXPECT_EQ(main->nextResponder().get(), UIApplication::sharedApplication());

    alert->makeKeyWindow();
    EXPECT_FALSE(main->isKeyWindow());
    EXPECT_EQ(UIWindow::keyWindow().get(), alert.get());

    // Kept as a bare address for comparison and never dereferenced, since the window is gone by
    // the time it is used.
    const void *gone = alert.get();
    // The array holds a reference to the alert window, so it has to be dropped as well before the
    // window can go away. The key window then becomes null; it does not fall back to the other
    // window.
    windows = nullptr;
    alert = nullptr;
    EXPECT_EQ(app->keyWindow().get(), nullptr) << "the key window went away";
    windows = app->windows();
    for (NSUInteger i = 0; i < windows->count(); ++i)
        EXPECT_NE(windows->objectAtIndex(i), gone);
}

// Snapshots share the pixels the window renders into: one still held keeps
// its picture when the window is drawn again, and a context used again is
// cleared where nothing covers it any more.
TEST(Window, SnapshotsKeepTheirPicturesWhileHeld) {
    Ref<UIWindow> w = window({{0, 0}, {40, 20}});
    Ref<UIView> box = UIView::alloc()->initWithFrame({{0, 0}, {40, 20}});
    box->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    w->addSubview(box);
    w->makeKeyAndVisible();
    using pavo::graphics::pixelAt;
    CGImageRef held = w->snapshotImage(1);
    ASSERT_TRUE(held);
    box->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    CGImageRef next = w->snapshotImage(1);
    ASSERT_TRUE(next);
    // Pixel values read as alpha, red, green, blue: 0xFFFF0000 is opaque red and 0xFF0000FF opaque
    // blue.
    EXPECT_EQ(pixelAt(held, 30, 10), 0xFFFF0000u) << "the held picture stays as it was";
    EXPECT_EQ(pixelAt(next, 30, 10), 0xFF0000FFu);
    // Releasing both pictures lets the next snapshots draw into pixels used before, which is the
    // case the loop is about.
    held = nullptr;
    next = nullptr;
    for (int round = 0; round < 2; ++round) {
        // The box now covers x from 0 to 19, so x = 10 is still blue and x = 30 must be empty.
        // Widening it again below paints x = 30 blue, which leaves old colour for the second round
        // to clear.
        box->setFrame({{0, 0}, {20, 20}});
        CGImageRef again = w->snapshotImage(1);
        ASSERT_TRUE(again);
        EXPECT_EQ(pixelAt(again, 10, 10), 0xFF0000FFu) << round;
        EXPECT_EQ(pixelAt(again, 30, 10), 0u) << "uncovered pixels are cleared, round " << round;
        box->setFrame({{0, 0}, {40, 20}});
        // The previous snapshot is still held here until the round ends, so this one is drawn
        // while another picture is in use.
        EXPECT_EQ(pixelAt(w->snapshotImage(1), 30, 10), 0xFF0000FFu) << round;
    }
}

} // namespace
