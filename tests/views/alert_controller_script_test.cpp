// The script-facing alert and action sheet: what a program hears of a press
// (its closure, then "Action") and of showing and hiding, the "OK" button of
// an alert shown without buttons, and where a tablet's sheet points.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSArray.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOAlertController.h"

#include <string>

using pavo::uikit::TouchPhase;

namespace alert_controller_script_test {

// Each event appends its name (and for "Action" and the closure, the index
// and title) to the global "log".
const char *kProgram =
    ".class Watcher\n"
    ".function Action nparam=3 ntemp=2\n"
    "  LOADG r3, \"log\"\n  LOADK r4, \"A\"\n  ADD r3, r3, r4\n  ADD r3, r3, r1\n"
    "  LOADK r4, \":\"\n  ADD r3, r3, r4\n  ADD r3, r3, r2\n"
    "  LOADK r4, \"|\"\n  ADD r3, r3, r4\n  STOREG r3, \"log\"\n  RET0\n.end\n"
    ".function WillShow nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"WillShow|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".function DidShow nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"DidShow|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".function WillHide nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"WillHide|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".function DidHide nparam=1 ntemp=2\n"
    "  LOADG r1, \"log\"\n  LOADK r2, \"DidHide|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n"
    ".end\n"
    ".function pressed nparam=3 ntemp=2\n"
    "  LOADG r3, \"log\"\n  LOADK r4, \"C\"\n  ADD r3, r3, r4\n  ADD r3, r3, r1\n"
    "  LOADK r4, \":\"\n  ADD r3, r3, r4\n  ADD r3, r3, r2\n"
    "  LOADK r4, \"|\"\n  ADD r3, r3, r4\n  STOREG r3, \"log\"\n  RET0\n.end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
    "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";

class AlertScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    Ref<UIViewController> root;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        root = UIViewController::alloc();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        window = nullptr;
        root = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    void press(UIAlertController *c, NSInteger index) {
        CGRect r = c->actionFrameAtIndex(index);
        tap({CGRectGetMidX(r), CGRectGetMidY(r)});
        advance(1);
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    static Ref<NSArray> titles(std::initializer_list<const char *> list) {
        std::vector<Ref<NSObject>> v;
        for (const char *t : list)
            v.push_back(NSString::fromUTF8(t));
        return NSArray::arrayWithVector(v);
    }
};

// Two buttons from the list; pressing the second runs the closure with (1,
// its title), then "Action" with the same; showing and hiding fire their events.
TEST_F(AlertScript, APressRunsTheClosureThenAction) {
    Ref<PAVOAlertController> c = PAVOAlertController::alloc()->initWithTitle_message_buttons_closure(
        "Save?"_ns, "Changes are lost otherwise"_ns, titles({"No", "Yes"}),
        BRINDLE_AS_CLOSURE(global("pressed")));
    c->setRuntimeInstance(instance());
    ASSERT_EQ(c->bcount(), 2u);
    // The closure is a root of the machine while the controller holds it.
    brindle_gc_collect(vm);
    c->show();
    ASSERT_EQ(root->presentedViewController(), c);
    advance(1);
    press(c, 1);
    EXPECT_EQ(log(), "WillShow|DidShow|WillHide|DidHide|C1:Yes|A1:Yes|");
    EXPECT_FALSE(root->presentedViewController());
}

// Shown without buttons an alert gets "OK"; a sheet made with buttons keeps
// exactly those. Empty texts count as none, except through the class operation.
TEST_F(AlertScript, ButtonsAndTitles) {
    Ref<PAVOAlertController> bare = PAVOAlertController::alloc()->initWithTitle_message(""_ns, ""_ns);
    EXPECT_FALSE(bare->title());
    EXPECT_FALSE(bare->message());
    EXPECT_EQ(bare->preferredStyle(), UIAlertControllerStyleAlert);
    bare->setRuntimeInstance(instance());
    bare->show();
    ASSERT_EQ(bare->actionList().size(), 1u);
    EXPECT_EQ(bare->actionList()[0]->title()->utf8(), "OK");
    press(bare, 0);
    EXPECT_EQ(log(), "WillShow|DidShow|WillHide|DidHide|A0:OK|");

    Ref<PAVOAlertController> sheet = PAVOActionSheetController::alloc()->initWithTitle_message_buttons(
        "Share"_ns, ""_ns, titles({"Mail", "Copy"}));
    EXPECT_EQ(sheet->preferredStyle(), UIAlertControllerStyleActionSheet);
    sheet->show();
    EXPECT_EQ(sheet->actionList().size(), 2u) << "no added OK";
    EXPECT_EQ(sheet->modalPresentationStyle(), UIModalPresentationOverFullScreen)
        << "a phone shows no popover";
    root->dismissViewControllerAnimated_completion(NO, nullptr);

    Ref<PAVOAlertController> kept =
        PAVOActionSheetController::alertControllerWithTitle_message(""_ns, "m"_ns);
    ASSERT_TRUE(kept->title());
    EXPECT_EQ(kept->title()->utf8(), "");
    EXPECT_EQ(kept->preferredStyle(), UIAlertControllerStyleAlert) << "whichever class it is called on";
    EXPECT_EQ(kept->getClass(), PAVOAlertController::class_());
}

// On a tablet a sheet is a popover at the view it is shown from, pointing at
// the view's bounds when the rectangle is zero; without a machine a press runs nothing.
TEST_F(AlertScript, ATabletSheetPointsAtItsView) {
    pavo::uikit::DeviceProfile pad = pavo::uikit::deviceProfile();
    pad.idiom = UIUserInterfaceIdiomPad;
    pavo::uikit::ScopedDeviceProfile scope(pad);
    Ref<UIView> anchor = UIView::alloc()->initWithFrame({{20, 30}, {50, 40}});
    root->view()->addSubview(anchor);
    Ref<PAVOActionSheetController> sheet = PAVOActionSheetController::alloc();
    sheet->initWithTitle_message_buttons("T"_ns, nullptr, titles({"One"}));
    sheet->showFromView_rect(anchor, CGRect{});
    EXPECT_EQ(sheet->modalPresentationStyle(), UIModalPresentationPopover);
    ASSERT_TRUE(sheet->popoverPresentationController());
    EXPECT_EQ(sheet->popoverPresentationController()->sourceView(), anchor);
    EXPECT_EQ(sheet->popoverPresentationController()->sourceRect(), anchor->bounds());
    press(sheet, 0);
    EXPECT_EQ(log(), "") << "no runtime instance: nothing runs";
    EXPECT_FALSE(root->presentedViewController());
}

} // namespace alert_controller_script_test
