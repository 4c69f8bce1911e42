// The page containers of a running app: the first page chosen by object ID,
// opens that append and turn, jumps that animate their last step only, page
// dots of their own, and the keys the project writes.
#include "app/PAVOPageContainers.h"
#include "app/PAVOSplitViewController.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIImage.h"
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

} // namespace page_containers_test
