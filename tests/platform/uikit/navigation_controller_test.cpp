// The navigation controller: pushes and pops on the clock with the
// children's appearance calls, the bar's back button and items, what it
// refuses, and how the bar draws.
#include "containers_support.h"

#include "platform/objc/NSException.h"
#include "platform/uikit/UINavigationController.h"

namespace navigation_controller_test {
using namespace containers_support;

class Target : public NSObject {
    PAVO_OBJC_CLASS(Target, NSObject)
  public:
    int taps = 0;
    BOOL allowPop = YES;
    int asked = 0;
    static void registerClass(pavo::objc::ClassBuilder<Target> &b) {
        b.method("tapped:", &Target::tapped).method("navigationBar:shouldPopItem:", &Target::shouldPop);
    }
    void tapped(NSObject *) { ++taps; }
    BOOL shouldPop(UINavigationBar *, UINavigationItem *) {
        ++asked;
        return allowPop;
    }
};
PAVO_OBJC_REGISTER(Target)

class Navigation : public ContainerTest {
  protected:
    Ref<UINavigationController> nav;
    Ref<Page> first, second;
    void SetUp() override {
        ContainerTest::SetUp();
        first = page("First", UIColor::redColor());
        second = page("Second", UIColor::greenColor());
        nav = UINavigationController::alloc();
        nav->initWithRootViewController(first);
        show(nav);
    }
};

// An animated push slides the new view in on the clock; half-way both views
// show, and the appearance calls bracket the transition.
TEST_F(Navigation, APushSlidesOnTheClockWithBothViewsShownHalfWay) {
    nav->pushViewController_animated(second, YES);
    EXPECT_EQ(log, (Log{"Second:willAppear", "First:willDisappear"}));
    EXPECT_EQ(nav->topViewController(), second);
    advance(UINavigationController::transitionDuration() / 2);
    CGImageRef middle = snapshot("navigation-push-middle");
    const CGFloat w = window->bounds().size.width, y = 400;
    EXPECT_GT(red(pixel(middle, 20, y)), 150) << "the first view, moved part of the way left";
    EXPECT_GT(green(pixel(middle, w - 20, y)), 150) << "the second view, coming in from the right";
    EXPECT_LT(green(pixel(middle, 20, y)), 100);
    advance(UINavigationController::transitionDuration());
    EXPECT_EQ(log,
              (Log{"Second:willAppear", "First:willDisappear", "Second:didAppear", "First:didDisappear"}));
    EXPECT_FALSE(first->view()->superview()) << "the covered view leaves the hierarchy";
    EXPECT_EQ(second->view()->frame().origin.x, 0);
    EXPECT_EQ(nav->navigationBar()->backButtonTitle()->utf8(), "First");
    EXPECT_EQ(second->parentViewController(), nav);
}

// The back button pops, after asking; a pop ends with the covered view back and the popped one gone.
TEST_F(Navigation, TheBackButtonPopsAfterAskingTheBar) {
    nav->pushViewController_animated(second, NO);
    log.clear();
    CGRect back = nav->navigationBar()->backButtonRect();
    ASSERT_GT(back.size.width, 0);
    CGPoint p = nav->navigationBar()->convertPoint_toView(
        CGPoint{back.origin.x + back.size.width / 2, back.origin.y + back.size.height / 2}, nullptr);
    tap(p);
    advance(1);
    EXPECT_EQ(nav->topViewController(), first);
    EXPECT_EQ(log,
              (Log{"First:willAppear", "Second:willDisappear", "First:didAppear", "Second:didDisappear"}));
    EXPECT_FALSE(second->parentViewController());
    EXPECT_FALSE(second->view()->superview());
    EXPECT_FALSE(nav->navigationBar()->backButtonTitle()) << "no back button on the root";
    EXPECT_FALSE(nav->popViewControllerAnimated(YES)) << "the root stays";
}

// Bar button items send their action; a new push ends a transition in flight first.
TEST_F(Navigation, BarItemsSendTheirActionAndTransitionsNeverOverlap) {
    Ref<Target> target = Target::alloc();
    Ref<UIBarButtonItem> done = UIBarButtonItem::alloc();
    done->initWithBarButtonSystemItem_target_action(UIBarButtonSystemItemDone, target, SEL("tapped:"));
    first->navigationItem()->setRightBarButtonItem(done);
    idle();
    window->layoutIfNeeded();
    UINavigationBar *bar = nav->navigationBar();
    CGPoint inBar{bar->bounds().size.width - 30, bar->contentTop() + 22};
    ASSERT_EQ(bar->itemAtPoint(inBar), done.get());
    tap(bar->convertPoint_toView(inBar, nullptr));
    EXPECT_EQ(target->taps, 1);

    Ref<Page> third = page("Third", UIColor::blueColor());
    nav->pushViewController_animated(second, YES);
    nav->pushViewController_animated(third, YES);
    EXPECT_FALSE(first->view()->superview()) << "the first push ended at once";
    advance(1);
    EXPECT_EQ(nav->stack().size(), 3u);
    EXPECT_FALSE(second->view()->superview());
    Ref<NSArray> popped = nav->popToRootViewControllerAnimated(NO);
    EXPECT_EQ(popped->count(), 2u);
    EXPECT_EQ(nav->topViewController(), first);
}

// What a stack cannot hold raises, and leaves the stack as it was.
TEST_F(Navigation, PushingANavigationControllerOrTheSameControllerTwiceRaises) {
    Ref<UINavigationController> other = UINavigationController::alloc();
    other->init();
    EXPECT_THROW(nav->pushViewController_animated(other, YES), NSException);
    EXPECT_THROW(nav->pushViewController_animated(first, YES), NSException);
    EXPECT_EQ(nav->stack().size(), 1u);
    Ref<Target> delegate = Target::alloc();
    delegate->allowPop = NO;
    nav->pushViewController_animated(second, NO);
    nav->navigationBar()->setDelegate(delegate);
    nav->setDelegate(nullptr);
    EXPECT_TRUE(nav->navigationBar_shouldPopItem(nav->navigationBar(), second->navigationItem()));
}

// The bar draws its background, the title in the middle and the back button in the tint.
TEST_F(Navigation, TheBarDrawsTitleAndBackButton) {
    nav->pushViewController_animated(second, NO);
    UINavigationBar *bar = nav->navigationBar();
    bar->setBarTintColor(UIColor::whiteColor());
    bar->setTranslucent(NO);
    CGImageRef shot = snapshot("navigation-bar");
    const CGRect back = bar->backButtonRect();
    const CGFloat mid = bar->contentTop() + 22, w = bar->bounds().size.width;
    // Somewhere along the middle row of the title, dark text pixels.
    int dark = 0, blueish = 0;
    for (CGFloat x = w / 2 - 40; x < w / 2 + 40; x += 0.5)
        for (CGFloat y = mid - 6; y < mid + 6; y += 0.5)
            dark += red(pixel(shot, x, y)) < 80 && blue(pixel(shot, x, y)) < 80;
    for (CGFloat x = back.origin.x; x < back.origin.x + back.size.width; x += 0.5)
        for (CGFloat y = mid - 8; y < mid + 8; y += 0.5)
            blueish += blue(pixel(shot, x, y)) > 200 && red(pixel(shot, x, y)) < 60;
    EXPECT_GT(dark, 20) << "the title";
    EXPECT_GT(blueish, 20) << "the chevron and the back title in the system blue";
    EXPECT_EQ(pixel(shot, w - 4, 4), pixels::kWhite) << "the bar's own colour";
    EXPECT_GT(green(pixel(shot, 20, 300)), 200) << "the content below, unchanged";
}

// Each layout of the controller sets the bar's content top again; only a
// change marks the bar for drawing, so a settled screen draws nothing more.
TEST_F(Navigation, ALayoutThatChangesNothingLeavesTheBarDrawn) {
    UINavigationBar *bar = nav->navigationBar();
    snapshot("navigation-settled");
    ASSERT_FALSE(bar->layer()->needsDisplay());
    nav->view()->setNeedsLayout();
    nav->view()->layoutIfNeeded();
    EXPECT_FALSE(bar->layer()->needsDisplay());
    bar->setContentTop(bar->contentTop() + 10);
    EXPECT_TRUE(bar->layer()->needsDisplay()) << "a new content top moves the title";
}

} // namespace navigation_controller_test
