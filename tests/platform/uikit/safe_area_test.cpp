// The safe area: a window takes the device profile's, views what their
// superview's leaves of them, and the layout pass (run when a window is
// snapshotted) tells views and controllers when theirs changed.
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace safe_area_test {

std::vector<std::string> *callLog = nullptr;
void note(const std::string &what) {
    if (callLog) callLog->push_back(what);
}

class NotedView : public UIView {
    PAVO_OBJC_CLASS(NotedView, UIView)
  public:
    std::string label;
    void layoutSubviews() override { note(label + ":layout"); }
    void safeAreaInsetsDidChange() override { note(label + ":safeArea"); }
};
PAVO_OBJC_REGISTER(NotedView)

class NotedController : public UIViewController {
    PAVO_OBJC_CLASS(NotedController, UIViewController)
  public:
    void loadView() override {
        Ref<NotedView> v = NotedView::alloc();
        v->initWithFrame(CGRectZero);
        v->label = "root";
        setView(v);
    }
    void viewSafeAreaInsetsDidChange() override { note("controller:safeArea"); }
    void viewWillLayoutSubviews() override { note("controller:will"); }
    void viewDidLayoutSubviews() override { note("controller:did"); }
};
PAVO_OBJC_REGISTER(NotedController)

Ref<NotedView> noted(const char *label, CGRect frame) {
    Ref<NotedView> v = NotedView::alloc();
    v->initWithFrame(frame);
    v->label = label;
    return v;
}

pavo::uikit::DeviceProfile phoneWithInsets() {
    pavo::uikit::DeviceProfile p;
    p.safeAreaInsets = {20, 0, 34, 0};
    return p;
}

struct SafeArea : ::testing::Test {
    pavo::uikit::ScopedDeviceProfile profile{phoneWithInsets()};
    std::vector<std::string> log;
    Ref<UIWindow> window;
    Ref<NotedController> controller;
    void SetUp() override {
        callLog = &log;
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {375, 667}});
        controller = NotedController::alloc();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        callLog = nullptr;
        window->setRootViewController(nullptr);
        window->setHidden(YES);
    }
};

// What each view's bounds keep clear of the screen's covered edges.
TEST_F(SafeArea, ViewsTakeWhatTheirSuperviewsSafeAreaLeavesThem) {
    UIView *root = controller->view();
    Ref<UIView> top = noted("top", {{0, 0}, {375, 100}});
    Ref<UIView> middle = noted("middle", {{10, 100}, {100, 100}});
    Ref<UIView> bottom = noted("bottom", {{0, 600}, {375, 67}});
    Ref<UIView> inner = noted("inner", {{0, 0}, {50, 50}});
    Ref<UIView> loose = noted("loose", {{0, 0}, {375, 667}});
    for (UIView *v : {top.get(), middle.get(), bottom.get()})
        root->addSubview(v);
    top->addSubview(inner);
    struct Case {
        const char *what;
        UIView *view;
        UIEdgeInsets insets;
    } cases[] = {
        {"window", window.get(), {20, 0, 34, 0}},
        {"root view", root, {20, 0, 34, 0}},
        {"under the top edge", top.get(), {20, 0, 0, 0}},
        {"clear of both", middle.get(), {0, 0, 0, 0}},
        {"over the bottom edge", bottom.get(), {0, 0, 34, 0}},
        {"inside a covered view", inner.get(), {20, 0, 0, 0}},
        {"in no window", loose.get(), {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.view->safeAreaInsets(), c.insets);
    }
    bottom->setFrame({{0, 640}, {375, 27}});
    EXPECT_EQ(bottom->safeAreaInsets(), (UIEdgeInsets{0, 0, 27, 0})) << "wholly covered, not beyond its size";
}

// The pass before a snapshot: a changed safe area is told before the
// controller's layout calls, once, and a view moved under a covered edge hears
// of it in the pass that moved it.
TEST_F(SafeArea, TheLayoutPassToldOfChangesBeforeLayingOut) {
    Ref<NotedView> child = noted("child", {{0, 200}, {100, 100}});
    controller->view()->addSubview(child);
    window->snapshotImage(1);
    EXPECT_EQ(log, (std::vector<std::string>{"root:safeArea", "controller:safeArea", "controller:will",
                                             "root:layout", "controller:did", "child:layout"}));

    log.clear();
    window->snapshotImage(1);
    EXPECT_TRUE(log.empty()) << "nothing pending, nothing changed";

    // The root lays its child out under the top edge: the child hears of its new safe area.
    child->setCenter({50, 10});
    controller->view()->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"controller:will", "root:layout", "controller:did",
                                             "child:safeArea", "child:layout"}));
}

} // namespace safe_area_test
