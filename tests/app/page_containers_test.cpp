// The page containers of a running app: the first page chosen by object ID,
// opens that append and turn, jumps that animate their last step only, page
// dots of their own, and the keys the project writes.
#include "app/PAVONavigationController.h"
#include "app/PAVOPageContainers.h"
#include "app/PAVOSplitViewController.h"
#include "app/PAVOTabBarController.h"
#include "app/PAVOWindowController.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "kit/DMObserver.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

namespace page_containers_test {

class Pages : public ::testing::Test {
  protected:
    Ref<UIWindow> window;
    std::vector<Ref<UIViewController>> windows;
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        window = UIWindow::alloc();
        window->initWithFrame(UIScreen::mainScreen()->bounds());
        window->makeKeyAndVisible();
        const Ref<UIColor> colours[] = {UIColor::redColor(), UIColor::greenColor(), UIColor::blueColor(),
                                        UIColor::yellowColor(), UIColor::cyanColor()};
        for (uint32_t i = 0; i < 5; ++i) {
            Ref<UIViewController> w = UIViewController::alloc();
            w->init();
            w->view()->setBackgroundColor(colours[i]);
            w->setTitle(NSString::fromUTF8("Page " + std::to_string(i)));
            pavo::bridge::setObjectIDOf(w, 200 + i);
            windows.push_back(w);
        }
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        idle();
    }
    Ref<NSArray> first(size_t n) {
        return NSArray::arrayWithVector(
            std::vector<Ref<NSObject>>(windows.begin(), windows.begin() + long(n)));
    }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
};

// "selectedItemObjectID" written before the windows picks the first page shown; no match shows the first.
TEST_F(Pages, TheFirstPageIsChosenByObjectID) {
    Ref<PAVOPageCurlViewController> book = PAVOPageCurlViewController::alloc();
    book->initWithNavigationOrientationNumber_options(NSNumber::numberWithInt(0), nullptr);
    book->setValue_forKey(NSNumber::numberWithUnsignedInt(202), "selectedItemObjectID"_ns);
    book->setWindows(first(4));
    EXPECT_EQ(book->selectedIndex(), 2u);
    EXPECT_EQ(book->navigationItem()->title()->utf8(), "Page 2") << "the shown page's title";
    book->setValue_forKey(NSNumber::numberWithUnsignedInt(999), "selectedItemObjectID"_ns);
    EXPECT_EQ(book->selectedIndex(), 0u);
    book->setValue_forKey(NSNumber::numberWithInt(1), "navigationOrientation"_ns);
    EXPECT_EQ(book->navigationOrientation(), 1) << "a vertical book";
    Ref<PAVOPageCurlViewController> empty = PAVOPageCurlViewController::alloc();
    empty->init();
    empty->setWindows(NSArray::array());
    EXPECT_EQ(empty->selectedIndex(), NSUInteger(NSNotFound)) << "a blank page";
    EXPECT_TRUE(empty->selectedViewController()) << "the blank page, which turns nowhere";
    EXPECT_FALSE(
        empty->pageViewController_viewControllerAfterViewController(empty, empty->selectedViewController()));
}

// Opening a window that is no page appends it and turns to it; the dots follow.
TEST_F(Pages, OpeningAWindowAppendsItAndTurnsToIt) {
    Ref<PAVOPageScrollViewController> pager = PAVOPageScrollViewController::alloc();
    pager->init();
    pager->setWindows(first(3));
    window->setRootViewController(pager);
    idle();
    ASSERT_TRUE(pager->pageDots());
    EXPECT_EQ(pager->pageDots()->numberOfPages(), 3);
    pager->openController_closure(windows[4], nullptr);
    EXPECT_EQ(pager->windows()->count(), 4u);
    EXPECT_EQ(pager->selectedViewController(), windows[4]);
    EXPECT_EQ(pager->pageDots()->numberOfPages(), 4);
    EXPECT_EQ(pager->pageDots()->currentPage(), 3);
    EXPECT_THROW(pager->openController_closure(pager, nullptr), NSException) << "itself is no page";
    pager->setPageControlHidden(YES);
    EXPECT_FALSE(pager->pageDots());
    pager->setPageControlHidden(NO);
    ASSERT_TRUE(pager->pageDots());
    EXPECT_EQ(pager->pageDots()->currentPage(), 3);
}

// An animated jump over several pages shows the neighbour at once and animates the last step.
TEST_F(Pages, AJumpAnimatesOnlyItsLastStep) {
    Ref<PAVOPageScrollViewController> pager = PAVOPageScrollViewController::alloc();
    pager->init();
    pager->setWindows(first(5));
    window->setRootViewController(pager);
    idle();
    pager->setSelectedIndex_animated_closure(4, YES, nullptr);
    advance(0.2);
    CGImageRef middle = window->snapshotImage(0);
    const CGFloat s = UIScreen::mainScreen()->scale(), w = window->bounds().size.width;
    const uint32_t left = pavo::graphics::pixelAt(middle, size_t(10 * s), size_t(300 * s));
    const uint32_t right = pavo::graphics::pixelAt(middle, size_t((w - 10) * s), size_t(300 * s));
    EXPECT_EQ(left, 0xFFFFFF00u) << "page 3 (yellow), shown at once, moving out";
    EXPECT_EQ(right, 0xFF00FFFFu) << "page 4 (cyan) coming in";
    advance(1);
    EXPECT_EQ(pager->selectedIndex(), 4u);
    EXPECT_EQ(pager->pageDots()->currentPage(), 4);
}

// The dots' look comes from the project's keys, each applied to the dots shown.
TEST_F(Pages, TheDotsTakeTheProjectsColoursAndSizes) {
    Ref<PAVOPageScrollViewController> pager = PAVOPageScrollViewController::alloc();
    pager->init();
    pager->setWindows(first(3));
    window->setRootViewController(pager);
    idle();
    pager->setValue_forKey("FF0000"_ns, "pageControlOnColorValue"_ns);
    pager->setValue_forKey(NSNumber::numberWithDouble(9.5), "pageControlIndicatorDiameter"_ns);
    EXPECT_EQ(pager->valueForKey("pageControlOnColorValue"_ns)->description()->utf8(), "FF0000FF");
    EXPECT_EQ(pager->pageDots()->indicatorDiameter(), 10) << "rounded half away from zero";
    // Five dots of 7 points 12 apart in 320 points: the row is 127 wide from 97 (96.5 away from zero).
    Ref<DMPageControl> row = DMPageControl::alloc();
    row->initWithFrame(CGRect{{0, 0}, {320, 44}});
    row->setNumberOfPages(5);
    EXPECT_EQ(row->sizeForNumberOfPages(5).width, 127);
    EXPECT_EQ(row->sizeForNumberOfPages(0).width, 32);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(row->dotRect(i).origin.x, 119 + 19 * i);
    row->setNumberOfPages(0);
    EXPECT_EQ(row->currentPage(), -1);
    // Per-page images: an entry that is not a dictionary is skipped, one
    // without an image ID gives its page none, and they hold after a reload.
    Ref<UIImage> mark = UIImage::imageWithCGImage(window->snapshotImage(1));
    pager->pageDots()->setImage_forPageIndex(mark, 0);
    pager->pageDots()->setImage_forPageIndex(mark, 1);
    pager->setPageControlIndicatorImages(
        NSArray::arrayWithObjects({"not a dictionary"_ns.get(), NSDictionary::dictionary().get()}));
    EXPECT_EQ(pager->pageDots()->imageForPageIndex(0).get(), mark.get());
    EXPECT_FALSE(pager->pageDots()->imageForPageIndex(1));
    pager->pageDots()->setImage_forPageIndex(mark, 1);
    pager->setPageControlHidden(NO); // the dots are reset, and the images applied again
    EXPECT_FALSE(pager->pageDots()->imageForPageIndex(1));
}

// Settings the project makes before the view loads (the dots do not exist
// yet) are kept, read back, and given to the dots when they are made.
TEST_F(Pages, DotSettingsMadeBeforeTheDotsExistAreKept) {
    Ref<PAVOPageScrollViewController> pager = PAVOPageScrollViewController::alloc();
    pager->init();
    pager->setValue_forKey("00FF00"_ns, "pageControlOnColorValue"_ns);
    pager->setValue_forKey("0000FF"_ns, "pageControlOffColorValue"_ns);
    pager->setValue_forKey(NSNumber::numberWithDouble(11), "pageControlIndicatorDiameter"_ns);
    pager->setValue_forKey(NSNumber::numberWithDouble(20), "pageControlIndicatorSpace"_ns);
    ASSERT_FALSE(pager->pageDots());
    EXPECT_EQ(pager->valueForKey("pageControlOnColorValue"_ns)->description()->utf8(), "00FF00FF");
    EXPECT_EQ(pavo::objc::cast<NSNumber>(pager->valueForKey("pageControlIndicatorSpace"_ns))->doubleValue(),
              20);
    pager->setWindows(first(3));
    window->setRootViewController(pager);
    idle();
    ASSERT_TRUE(pager->pageDots());
    EXPECT_EQ(pager->valueForKey("pageControlOffColorValue"_ns)->description()->utf8(), "0000FFFF");
    EXPECT_EQ(pager->pageDots()->indicatorDiameter(), 11);
    EXPECT_EQ(pager->pageDots()->indicatorSpace(), 20);
    EXPECT_EQ(UIColor_PAVOKit::hexString(pager->pageDots()->onColor().get(), YES)->utf8(), "00FF00FF");
}

// A page container never hands the status bar to its pages.
TEST_F(Pages, ThePageCurlContainerKeepsTheStatusBar) {
    Ref<PAVOPageCurlViewController> curl = PAVOPageCurlViewController::alloc();
    curl->init();
    curl->setValue_forKey(NSNumber::numberWithBool(YES), "statusBarManagedByWindows"_ns);
    EXPECT_EQ(curl->valueForKey("statusBarManagedByWindows"_ns)->description()->utf8(), "0");
}

// The split container: the primary window, one detail window, the detail
// row with two windows, the window after the index with three.
TEST_F(Pages, TheSplitContainerShowsOneDetailWindowAtATime) {
    Ref<PAVOSplitViewController> split = PAVOSplitViewController::alloc();
    split->init();
    split->setWindows(first(2));
    EXPECT_EQ(split->viewControllers()->count(), 2u) << "both columns";
    EXPECT_EQ(split->selectedViewController(), windows[1]);
    Ref<NSArray> left = windows[1]->navigationItem()->leftBarButtonItems();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->objectAtIndex(0), split->displayModeButtonItem().get()) << "the display-mode button";
    split->openDetailWindowAtIndex(2);
    EXPECT_EQ(split->currentDetailRow(), 2u);
    EXPECT_EQ(split->selectedViewController(), windows[1]);
    split->setWindows(first(3));
    split->openDetailWindowAtIndex(1);
    EXPECT_EQ(split->selectedViewController(), windows[2]);
    EXPECT_EQ(split->currentDetailRow(), NSUInteger(-1));
    split->openController_closure(windows[0], nullptr);
    EXPECT_EQ(split->viewControllers()->count(), 1u) << "the primary column alone";
    split->setValue_forKey(NSNumber::numberWithInt(30), "primaryWidthPercentage"_ns);
    auto percentage = [&] {
        return dynamic_cast<NSNumber *>(split->valueForKey("primaryWidthPercentage"_ns).get())->doubleValue();
    };
    EXPECT_DOUBLE_EQ(percentage(), 30);
    split->setValue_forKey(NSNumber::numberWithInt(-1), "primaryWidthPercentage"_ns);
    EXPECT_DOUBLE_EQ(percentage(), -1);
    split->setValue_forKey(NSNumber::numberWithBool(YES), "statusBarManagedByWindows"_ns);
    EXPECT_EQ(split->valueForKey("statusBarManagedByWindows"_ns)->description()->utf8(), "0");
}

// The split view's delegate calls put the mode button on the detail
// column's top window and leave the columns to the platform.
TEST_F(Pages, TheSplitContainersDelegateCallsPlaceTheModeButton) {
    Ref<PAVOSplitViewController> split = PAVOSplitViewController::alloc();
    split->init();
    split->setWindows(first(2));
    Ref<UINavigationController> master = split->defaultMasterNavigationController(),
                                detail = split->defaultDetailNavigationController();
    split->openController_closure(windows[2], nullptr);
    EXPECT_EQ(detail->topViewController(), windows[2]);
    windows[3]->navigationItem()->setLeftBarButtonItems(nullptr);
    detail->setViewControllers(NSArray::arrayWithObjects({windows[3].get()}));
    EXPECT_FALSE(
        split->splitViewController_separateSecondaryViewControllerFromPrimaryViewController(split, master));
    Ref<NSArray> left = windows[3]->navigationItem()->leftBarButtonItems();
    ASSERT_TRUE(left && left->count());
    EXPECT_EQ(left->objectAtIndex(0), split->displayModeButtonItem().get());
    windows[4]->navigationItem()->setLeftBarButtonItems(nullptr);
    detail->setViewControllers(NSArray::arrayWithObjects({windows[4].get()}));
    EXPECT_FALSE(split->splitViewController_showDetailViewController_sender(split, detail, nullptr))
        << "the platform shows it";
    left = windows[4]->navigationItem()->leftBarButtonItems();
    ASSERT_TRUE(left && left->count());
    EXPECT_EQ(left->objectAtIndex(0), split->displayModeButtonItem().get());
    EXPECT_EQ(split->targetDisplayModeForActionInSplitViewController(split), 0);
}

// Selecting no window is passed on to the platform (and told), selecting a
// window that is not a tab is not.
TEST_F(Pages, TheTabBarPassesAnAbsentWindowOn) {
    Ref<PAVOTabBarController> tabs = PAVOTabBarController::alloc();
    tabs->init();
    tabs->setViewControllers_animated(first(2), NO);
    tabs->setSelectedIndex(1);
    int told = 0;
    Ref<NSObject> watcher = NSObject::alloc();
    DMObserver::onKeypathChange_options_from_do(watcher, "selectedIndex"_ns, NSKeyValueObservingOptions(0),
                                                tabs, [&](DMObservationItem *, NSDictionary *) { ++told; });
    tabs->setSelectedViewController(windows[4]);
    EXPECT_EQ(told, 0) << "not a tab";
    tabs->setSelectedViewController(nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(tabs->selectedViewController(), windows[1]) << "the platform keeps its selection";
    DMObserver::stopObservingKeypathsChangeFrom(watcher, tabs);
}

// The bar's colour gives the bar a standard look in that colour; the large
// title (scroll-edge) look takes it only with "useBarColorForLargeTitle", and
// without it the large-title bar shows the content through.
TEST_F(Pages, TheNavigationBarsLargeTitleLookFollowsUseBarColorForLargeTitle) {
    Ref<PAVONavigationController> nav = PAVONavigationController::alloc();
    nav->init();
    nav->setValue_forKey("FF0000FF"_ns, "barTintColorValue"_ns);
    UINavigationBar *bar = nav->navigationBar();
    ASSERT_TRUE(bar->standardAppearance());
    EXPECT_EQ(UIColor_PAVOKit::hexString(bar->standardAppearance()->backgroundColor(), YES)->utf8(),
              "FF0000FF");
    EXPECT_FALSE(bar->scrollEdgeAppearance());
    EXPECT_FALSE(bar->compactAppearance());
    nav->setValue_forKey(NSNumber::numberWithBool(YES), "useBarColorForLargeTitle"_ns);
    ASSERT_TRUE(bar->scrollEdgeAppearance());
    EXPECT_EQ(UIColor_PAVOKit::hexString(bar->scrollEdgeAppearance()->backgroundColor(), YES)->utf8(),
              "FF0000FF");
    EXPECT_TRUE(bar->compactAppearance());
    nav->setValue_forKey(NSNumber::numberWithBool(NO), "useBarColorForLargeTitle"_ns);
    EXPECT_FALSE(bar->scrollEdgeAppearance()) << "cleared again";
}

// Every container's frame, bounds and centre are its root view's; the
// window's conversions are its view's, to and from a view or a window.
TEST_F(Pages, ContainersAndWindowsAnswerTheirViewsGeometry) {
    std::vector<Ref<UIViewController>> all;
    Ref<PAVONavigationController> nav = PAVONavigationController::alloc();
    nav->init();
    Ref<PAVOTabBarController> tabs = PAVOTabBarController::alloc();
    tabs->init();
    Ref<PAVOSplitViewController> split = PAVOSplitViewController::alloc();
    split->init();
    Ref<PAVOPageCurlViewController> curl = PAVOPageCurlViewController::alloc();
    curl->init();
    Ref<PAVOPageScrollViewController> scroll = PAVOPageScrollViewController::alloc();
    scroll->init();
    Ref<PAVOWindowController> plain = PAVOWindowController::alloc();
    plain->init();
    for (UIViewController *c :
         std::initializer_list<UIViewController *>{nav, tabs, split, curl, scroll, plain}) {
        SCOPED_TRACE(c->getClass()->name());
        c->setValue_forKey(NSValue::valueWithCGRect({{10, 20}, {100, 200}}), "frame"_ns);
        c->setValue_forKey(NSValue::valueWithCGPoint({70, 90}), "center"_ns);
        EXPECT_EQ(c->view()->frame().origin.x, 20);
        EXPECT_EQ(c->view()->frame().origin.y, -10);
        Ref<NSObject> centerValue = c->valueForKey("center"_ns), boundsValue = c->valueForKey("bounds"_ns);
        auto *center = dynamic_cast<NSValue *>(centerValue.get());
        ASSERT_TRUE(center);
        EXPECT_EQ(center->CGPointValue().x, 70);
        auto *bounds = dynamic_cast<NSValue *>(boundsValue.get());
        ASSERT_TRUE(bounds);
        EXPECT_EQ(bounds->CGRectValue().size.height, 200);
    }
    window->setRootViewController(plain);
    idle();
    Ref<UIView> inner = UIView::alloc()->initWithFrame({{5, 6}, {10, 10}});
    plain->view()->addSubview(inner);
    const CGRect there = plain->convertRect_toView({{1, 1}, {2, 2}}, inner);
    EXPECT_EQ(there.origin.x, 1 - 5);
    EXPECT_EQ(plain->convertRect_fromView({{1, 1}, {2, 2}}, inner).origin.y, 1 + 6);
    EXPECT_EQ(plain->convertRect_toView({{0, 0}, {1, 1}}, plain).origin.x, 0)
        << "a window stands for its view";
    plain->setAutomaticallyAdjustsScrollViewInsets(NO);
    EXPECT_FALSE(plain->automaticallyAdjustsScrollViewInsets());
}

} // namespace page_containers_test
