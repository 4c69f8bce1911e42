// The alert controller: presenting it, its buttons' layout in both styles,
// pressing an action, the popover anchor on a tablet, and how it looks.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace alert_controller_test {

using Log = std::vector<std::string>;

// Gives each test a visible 320 by 480 window with a root controller to present from. Time moves
// only when a test calls advance, so the moments during a dismissal can be checked without
// waiting.
class AlertController : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        // Touch state is shared by the whole process, so it is cleared before and after each test
        // to keep one test's touches out of the next.
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 480}});
        window->setBackgroundColor(UIColor::whiteColor());
        root = UIViewController::alloc();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The window is emptied and hidden first, and then the run loop is drained, so that work
        // still queued runs while the window and controller exist.
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        idle();
        pavo::uikit::resetInputState();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    // A press and release with the same touch number at one point. The point is in window
    // coordinates, and button frames can be used as they are because an alert's view fills the
    // window.
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    static CGPoint middle(CGRect r) { return {CGRectGetMidX(r), CGRectGetMidY(r)}; }
    // The handler writes to the fixture's log, so the log shows which actions ran and in what
    // order. It captures the fixture by pointer and must not run after the fixture is gone.
    Ref<UIAlertAction> action(const char *title, UIAlertActionStyle style = UIAlertActionStyleDefault) {
        return UIAlertAction::actionWithTitle_style_handler(
            NSString::fromUTF8(title), style,
            [this](UIAlertAction *a) { log.push_back("handler:" + a->title()->utf8()); });
    }
    // Actions are added in the order given, and that position is the index used to ask for a
    // button's frame, wherever the button is drawn.
    Ref<UIAlertController> make(UIAlertControllerStyle style,
                                std::initializer_list<Ref<UIAlertAction>> actions,
                                const char *title = "Title", const char *message = "A message") {
        Ref<UIAlertController> c = UIAlertController::alertControllerWithTitle_message_preferredStyle(
            NSString::fromUTF8(title), NSString::fromUTF8(message), style);
        for (const Ref<UIAlertAction> &a : actions)
            c->addAction(a);
        return c;
    }
    // Set PAVO_WRITE_CONTROL_PNGS to a folder to look at what the tests see.
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        // A stream that cannot be opened drops the data without throwing, so a folder that does
        // not exist yields no picture but fails no test.
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    Ref<UIWindow> window;
    Ref<UIViewController> root;
    Log log;
};

// Presented over its presenter, which stays shown; a tap on a button
// dismisses the alert and the action's handler runs once it has gone.
TEST_F(AlertController, ATappedButtonDismissesAndThenRunsItsHandler) {
    Ref<UIAlertController> c = make(UIAlertControllerStyleAlert, {action("One"), action("Two")});
    // Presented without animation, so the state can be checked at once, with no time advanced.
    root->presentViewController_animated_completion(c, NO, nullptr);
    ASSERT_EQ(root->presentedViewController(), c);
    EXPECT_TRUE(root->isAppeared()) << "the presenter stays under the dimming";
    EXPECT_EQ(c->view()->frame(), window->bounds());
    tap(middle(c->actionFrameAtIndex(1)));
    // The first tap has already begun the dismissal. This one must neither run a second handler
    // nor replace the first.
    tap(middle(c->actionFrameAtIndex(0))); // while it goes: nothing
    EXPECT_TRUE(log.empty()) << "not before the dismissal ends";
    advance(1);
    // The whole log is compared, so this also proves that the handler ran once and that \"One\"
    // never ran.
    EXPECT_EQ(log, (Log{"handler:Two"}));
    EXPECT_FALSE(root->presentedViewController());
    // The alert's view must leave the window as well, or it would go on covering the root.
    EXPECT_FALSE(c->view()->superview());
}

// Two buttons share a row with the cancel one on the left; more stand one a
// row with the cancel one last; the action list keeps the order they were added.
TEST_F(AlertController, AlertButtonsShareARowOrStandWithCancelApart) {
    Ref<UIAlertController> two =
        make(UIAlertControllerStyleAlert, {action("Go"), action("Cancel", UIAlertActionStyleCancel)});
    root->presentViewController_animated_completion(two, NO, nullptr);
    // Index 0 is the first action added, although the cancel button is drawn to its left.
    CGRect go = two->actionFrameAtIndex(0), cancel = two->actionFrameAtIndex(1), box = two->boxFrame();
    EXPECT_EQ(go.origin.y, cancel.origin.y);
    EXPECT_LT(cancel.origin.x, go.origin.x);
    // The two widths add up to the box's width, so the buttons leave no gap between them or at the
    // sides.
    EXPECT_EQ(go.size.width + cancel.size.width, box.size.width);
    EXPECT_EQ(CGRectGetMaxY(go), CGRectGetMaxY(box));
    // 160 is the middle of the 320-point window.
    EXPECT_EQ(CGRectGetMidX(box), 160);
    EXPECT_EQ(two->actions()->count(), 2u);
    // Clears the way for the next alert. No button was pressed, so no handler may run, and the log
    // compared at the end confirms it.
    root->dismissViewControllerAnimated_completion(NO, nullptr);

    // Cancel is added first here, so its place at the bottom comes from its style and not from its
    // position in the list.
    Ref<UIAlertController> three = make(
        UIAlertControllerStyleAlert, {action("Cancel", UIAlertActionStyleCancel), action("A"), action("B")});
    root->presentViewController_animated_completion(three, NO, nullptr);
    EXPECT_LT(three->actionFrameAtIndex(1).origin.y, three->actionFrameAtIndex(2).origin.y);
    EXPECT_LT(three->actionFrameAtIndex(2).origin.y, three->actionFrameAtIndex(0).origin.y);
    // An index past the last action gives an empty rectangle.
    EXPECT_EQ(three->actionFrameAtIndex(5), CGRect{});
    tap(middle(three->actionFrameAtIndex(0)));
    advance(1);
    EXPECT_EQ(log, (Log{"handler:Cancel"}));
}

// A disabled action's button takes no tap; a long message is cut so the
// buttons stay on screen.
TEST_F(AlertController, DisabledButtonsAndLongMessages) {
    std::string longText;
    // Thousands of lines are far more than 480 points can show, so the message has to give way to
    // the buttons.
    for (int i = 0; i < 3000; ++i)
        longText += "frame " + std::to_string(i) + "\n";
    Ref<UIAlertAction> off = action("Off");
    off->setEnabled(NO);
    Ref<UIAlertController> c =
        make(UIAlertControllerStyleAlert, {off, action("On")}, "Error", longText.c_str());
    root->presentViewController_animated_completion(c, NO, nullptr);
    EXPECT_GE(c->boxFrame().origin.y, 0);
    EXPECT_LE(CGRectGetMaxY(c->actionFrameAtIndex(1)), 480);
    tap(middle(c->actionFrameAtIndex(0)));
    // A second is enough for a dismissal to finish, as the other tests show, so an empty log and a
    // controller still presented mean that the tap was ignored and not merely delayed.
    advance(1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(root->presentedViewController(), c);
    tap(middle(c->actionFrameAtIndex(1)));
    advance(1);
    EXPECT_EQ(log, (Log{"handler:On"}));
}

// A phone's sheet sits at the bottom, the cancel button in a group of its own
// below the others; a tablet's popover sits under its anchor.
TEST_F(AlertController, SheetsSitAtTheBottomOrUnderTheirAnchor) {
    Ref<UIAlertController> sheet = make(UIAlertControllerStyleActionSheet,
                                        {action("Cancel", UIAlertActionStyleCancel),
                                         action("Delete", UIAlertActionStyleDestructive), action("Keep")});
    EXPECT_FALSE(sheet->popoverPresentationController()) << "not a popover on a phone";
    root->presentViewController_animated_completion(sheet, NO, nullptr);
    CGRect cancel = sheet->actionFrameAtIndex(0), keepRow = sheet->actionFrameAtIndex(2);
    // The sheet keeps a margin of 8 points from the bottom of the 480-point window.
    EXPECT_EQ(CGRectGetMaxY(cancel), 480 - 8);
    // The box frame covers only the main group: the cancel button lies wholly below it, and the
    // last ordinary action ends exactly at its bottom edge.
    EXPECT_GT(cancel.origin.y, CGRectGetMaxY(sheet->boxFrame()));
    EXPECT_EQ(CGRectGetMaxY(keepRow), CGRectGetMaxY(sheet->boxFrame()));
    EXPECT_LT(sheet->actionFrameAtIndex(1).origin.y, keepRow.origin.y);
    root->dismissViewControllerAnimated_completion(NO, nullptr);

    Ref<UIView> anchor = UIView::alloc()->initWithFrame({{100, 40}, {60, 30}});
    root->view()->addSubview(anchor);
    Ref<UIAlertController> pop = make(UIAlertControllerStyleActionSheet, {action("A")});
    // The style is set first because a sheet on a phone has no popover controller, and the calls
    // below need one.
    pop->setModalPresentationStyle(UIModalPresentationPopover);
    pop->popoverPresentationController()->setSourceView(anchor);
    // The rectangle is in the source view's own coordinates, so its bounds mean the whole anchor.
    pop->popoverPresentationController()->setSourceRect(anchor->bounds());
    root->presentViewController_animated_completion(pop, NO, nullptr);
    CGRect box = pop->boxFrame();
    // The anchor covers 40 to 70 vertically, so the box must start below it but within 30 points.
    // Sideways it must stay 8 points from both window edges.
    EXPECT_GT(box.origin.y, 70);
    EXPECT_LT(box.origin.y, 100);
    EXPECT_GE(box.origin.x, 8);
    EXPECT_LE(CGRectGetMaxX(box), 320 - 8) << "kept on screen";
}

// The alert view still shows in its own window beside controllers.
TEST_F(AlertController, TheAlertViewStillShows) {
    Ref<UIAlertView> old = UIAlertView::alloc();
    old->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        NSString::fromUTF8("T"), nullptr, nullptr, NSString::fromUTF8("OK"), {});
    old->show();
    // Neither check advances the clock: showing takes effect at once, and so does an unanimated
    // dismissal.
    EXPECT_TRUE(old->isVisible());
    old->dismissWithClickedButtonIndex_animated(0, NO);
    EXPECT_FALSE(old->isVisible());
}

struct RGB {
    int r, g, b;
};
// Reads the pixel as alpha, red, green and blue from the top byte down and drops alpha. Fractional
// coordinates are cut down to whole pixels, and callers turn points into pixels before calling.
RGB rgbAt(const CGImageRef &image, double x, double y) {
    uint32_t p = pavo::graphics::pixelAt(image, size_t(x), size_t(y));
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}
// Each channel may differ by the tolerance on its own. The differences are not added up.
bool near(RGB a, RGB b, int tolerance = 12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The screen is dimmed around a light box; the sheet's destructive button is red.
TEST_F(AlertController, AlertsAndSheetsLookAsExpected) {
    Ref<UIAlertController> c =
        make(UIAlertControllerStyleAlert, {action("Cancel", UIAlertActionStyleCancel), action("OK")});
    root->presentViewController_animated_completion(c, NO, nullptr);
    CGImageRef shot = window->snapshotImage(2);
    keep(shot, "alert-controller");
    CGRect box = c->boxFrame();
    // Point (10, 10) is outside the box. White under a black layer of 40 percent gives 255 * 0.6 =
    // 153.
    EXPECT_TRUE(near(rgbAt(shot, 2 * 10, 2 * 10), {153, 153, 153})) << "dimmed";
    // Probes 6 points in from the box's left edge at half its height.
    EXPECT_TRUE(near(rgbAt(shot, 2 * (box.origin.x + 6), 2 * CGRectGetMidY(box)), {247, 247, 247}))
        << "the box";
    root->dismissViewControllerAnimated_completion(NO, nullptr);

    Ref<UIAlertController> sheet =
        make(UIAlertControllerStyleActionSheet,
             {action("DELETE", UIAlertActionStyleDestructive), action("Cancel", UIAlertActionStyleCancel)});
    root->presentViewController_animated_completion(sheet, NO, nullptr);
    CGImageRef sheetShot = window->snapshotImage(2);
    keep(sheetShot, "action-sheet");
    CGRect del = sheet->actionFrameAtIndex(0);
    int reddish = 0;
    // Half a point is one pixel in this double-size snapshot, so the loops step through the button
    // pixel by pixel.
    for (double x = del.origin.x; x < CGRectGetMaxX(del); x += 0.5)
        for (double y = del.origin.y; y < CGRectGetMaxY(del); y += 0.5) {
            RGB p = rgbAt(sheetShot, 2 * x, 2 * y);
            // The comparison adds 1 for each pixel that is clearly red and 0 otherwise. A count is
            // used because the exact shape of the letters depends on the font.
            reddish += p.r > 200 && p.g < 120 && p.b < 120;
        }
    EXPECT_GT(reddish, 20) << "the destructive title is drawn red";
}

} // namespace alert_controller_test
