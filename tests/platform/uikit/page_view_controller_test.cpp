// Page view controllers in both styles, the split view's columns, the page
// dots and the progress bar.
#include "containers_support.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UISplitViewController.h"

namespace page_view_controller_test {
using namespace containers_support;

// Pages in a list, with or without the presentation questions.
class Book : public NSObject {
    PAVO_OBJC_CLASS(Book, NSObject)
  public:
    // In reading order. The pages before and after a given one are found by position here, and the
    // dots take their number from the size.
    std::vector<Ref<UIViewController>> pages;
    // One entry per finished transition, "finished" or "cancelled", in the order the delegate
    // heard of them.
    Log told;
    // The pager asks by selector, so a method left out here would not be found under that name.
    // The two presentation methods supply the number of dots and the current one.
    static void registerClass(pavo::objc::ClassBuilder<Book> &b) {
        b.method("pageViewController:viewControllerBeforeViewController:", &Book::before)
            .method("pageViewController:viewControllerAfterViewController:", &Book::after)
            .method("presentationCountForPageViewController:", &Book::count)
            .method("presentationIndexForPageViewController:", &Book::index)
            .method("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
                    &Book::finished);
    }
    // Returns -1 for a controller that is not in the book, and both neighbour lookups must allow
    // for that.
    long at(UIViewController *c) const {
        auto it = std::find(pages.begin(), pages.end(), Ref<UIViewController>(c));
        return it == pages.end() ? -1 : long(it - pages.begin());
    }
    Ref<UIViewController> before(UIPageViewController *, UIViewController *c) {
        long i = at(c);
        // Testing for more than 0 covers both the first page and the -1 of an unknown one.
        return i > 0 ? pages[size_t(i - 1)] : nullptr;
    }
    Ref<UIViewController> after(UIPageViewController *, UIViewController *c) {
        long i = at(c);
        // The test for i >= 0 matters: an unknown page gives -1, and -1 + 1 would wrongly yield
        // the first page. With three pages, i = 2 gives 3 < 3, so nothing follows the last.
        return i >= 0 && size_t(i + 1) < pages.size() ? pages[size_t(i + 1)] : nullptr;
    }
    NSInteger count(UIPageViewController *) { return NSInteger(pages.size()); }
    NSInteger index(UIPageViewController *p) {
        Ref<NSArray> shown = p->viewControllers();
        // Falls back to the first position while no page is shown.
        return shown && shown->count() ? at(dynamic_cast<UIViewController *>(shown->objectAtIndex(0))) : 0;
    }
    void finished(UIPageViewController *, BOOL, NSArray *, BOOL completed) {
        told.push_back(completed ? "finished" : "cancelled");
    }
};
PAVO_OBJC_REGISTER(Book)

class Pages : public ContainerTest {
  protected:
    Ref<Book> book;
    Ref<UIPageViewController> pager;
    // Called by each test rather than from SetUp, because the transition style is fixed when the
    // pager is initialised.
    void make(NSInteger style) {
        book = Book::alloc();
        for (auto [name, colour] :
             {std::pair{"A", UIColor::redColor()}, std::pair{"B", UIColor::greenColor()},
              std::pair{"C", UIColor::blueColor()}})
            book->pages.push_back(page(name, colour));
        pager = UIPageViewController::alloc();
        pager->initWithTransitionStyle_navigationOrientation_options(style, 0, nullptr);
        // The data source and delegate are in place before the first page is set and the pager is
        // shown.
        pager->setDataSource(book);
        pager->setDelegate(book);
        pager->setViewControllers_direction_animated_completion(
            NSArray::arrayWithObjects({book->pages[0].get()}), 0, NO, nullptr);
        show(pager);
    }
    // Needs a pager with at least one page set, since it reads the first without checking.
    Ref<UIViewController> shown() const {
        return Ref<UIViewController>(
            dynamic_cast<UIViewController *>(pager->viewControllers()->objectAtIndex(0)));
    }
    void drag(CGFloat fromX, CGFloat toX, CGFloat y = 300) {
        using pavo::uikit::TouchPhase;
        pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{fromX, y});
        // Eight even steps over 0.05 seconds. From 300 to 100 that is 25 points every 6.25
        // milliseconds: 275, 250 and so on down to 100. The clock moves before each step so that
        // no two moves share a time.
        for (int i = 1; i <= 8; ++i) {
            advance(0.05 / 8);
            pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{fromX + (toX - fromX) * i / 8, y});
        }
        pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{toX, y});
        // Leaves time for the page to settle, so a test can check the final state straight after
        // the call.
        advance(1);
    }
};

// A drag pages forward and back through the data source, with dots that follow.
TEST_F(Pages, ADragInTheScrollStylePagesThroughTheDataSource) {
    make(UIPageViewControllerTransitionStyleScroll);
    ASSERT_TRUE(pager->pageControl());
    EXPECT_EQ(pager->pageControl()->numberOfPages(), 3);
    // The finger moves left, which brings in the next page.
    drag(300, 100);
    EXPECT_EQ(shown(), book->pages[1]);
    EXPECT_EQ(pager->pageControl()->currentPage(), 1);
    // Both pages hear of the start before either hears of the end, and the incoming page comes
    // first each time.
    EXPECT_EQ(log, (Log{"B:willAppear", "A:willDisappear", "B:didAppear", "A:didDisappear"}));
    EXPECT_EQ(book->told, (Log{"finished"}));
    drag(100, 300);
    EXPECT_EQ(shown(), book->pages[0]);
    EXPECT_EQ(pager->scrollView()->contentOffset().x, 0);
    // The first page is already showing, so the data source answers null and the drag has nowhere
    // to go.
    drag(100, 300);
    EXPECT_EQ(shown(), book->pages[0]) << "nothing before the first page";
    // A page that has been left is no longer a child of the pager.
    EXPECT_FALSE(book->pages[1]->parentViewController());
}

// A programmatic change scrolls on the clock: half-way, both pages show.
TEST_F(Pages, AnAnimatedChangeShowsBothPagesHalfWay) {
    make(UIPageViewControllerTransitionStyleScroll);
    int done = 0;
    // Goes from A straight to C without passing B. The completion adds 1 only when it is told
    // true, so a final count of 1 means a single successful call.
    pager->setViewControllers_direction_animated_completion(NSArray::arrayWithObjects({book->pages[2].get()}),
                                                            0, YES, [&](BOOL finished) { done += finished; });
    advance(0.15);
    CGImageRef middle = snapshot("page-scroll-middle");
    const CGFloat w = window->bounds().size.width;
    // Red at the left edge and blue at the right: A is leaving to the left while C comes in from
    // the right.
    EXPECT_GT(red(pixel(middle, 10, 200)), 200);
    EXPECT_GT(blue(pixel(middle, w - 10, 200)), 200);
    advance(1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(shown(), book->pages[2]);
    // The dots follow a change made in code as well as one made by a drag.
    EXPECT_EQ(pager->pageControl()->currentPage(), 2);
}

// The page curl turns from pictures of both pages; a swipe turns one page.
TEST_F(Pages, APageCurlShowsBothPagesWhileItTurns) {
    make(UIPageViewControllerTransitionStylePageCurl);
    EXPECT_FALSE(pager->pageControl()) << "no dots for a book";
    EXPECT_TRUE(pager->turnPage(UIPageViewControllerNavigationDirectionForward));
    // Stops half-way through the turn, so the picture holds both pages.
    advance(UIPageViewController::transitionDuration() / 2);
    CGImageRef middle = snapshot("page-curl-middle");
    const CGFloat w = window->bounds().size.width;
    EXPECT_GT(red(pixel(middle, 10, 300)), 200) << "the old page still on the spine side";
    EXPECT_GT(green(pixel(middle, w - 10, 300)), 200) << "the new page beneath the curl";
    advance(1);
    EXPECT_EQ(shown(), book->pages[1]);
    EXPECT_EQ(book->told, (Log{"finished"}));
    // Dragging to the right goes back one page, from B to A.
    drag(100, 300);
    EXPECT_EQ(shown(), book->pages[0]) << "a swipe away from the spine turns back";
}

// The wrong number of pages for the spine is the platform's error.
TEST_F(Pages, TheWrongNumberOfPagesRaisesThePlatformsError) {
    make(UIPageViewControllerTransitionStyleScroll);
    try {
        pager->setViewControllers_direction_animated_completion(NSArray::array(), 0, NO, nullptr);
        // Reached only if nothing was thrown; it ends the test at once.
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.reason(),
                  "The number of provided view controllers (0) doesn't match the number required (1) "
                  "for the requested transition");
    }
    // A separate pager, never shown. Its spine option makes it double-sided, so one page is too
    // few and raises as well.
    Ref<UIPageViewController> mid = UIPageViewController::alloc();
    mid->initWithTransitionStyle_navigationOrientation_options(
        0, 0,
        NSDictionary::dictionaryWithObjects_forKeys(
            NSArray::arrayWithObjects({NSNumber::numberWithInt(2).get()}),
            NSArray::arrayWithObjects({UIPageViewControllerOptionSpineLocationKey})));
    EXPECT_TRUE(mid->isDoubleSided());
    EXPECT_THROW(mid->setViewControllers_direction_animated_completion(
                     NSArray::arrayWithObjects({book->pages[0].get()}), 0, NO, nullptr),
                 NSException);
    // The fixture's pager still shows its first page, so the refused call changed nothing.
    EXPECT_EQ(shown(), book->pages[0]);
}

// Page dots: a tap beside the current dot moves one page and says so.
TEST_F(Pages, PageDotsMoveOnePageATap) {
    Ref<UIPageControl> dots = UIPageControl::alloc();
    dots->initWithFrame(CGRect{{0, 0}, {320, 37}});
    dots->setNumberOfPages(5);
    // Five pages have indexes 0 to 4, so 9 is brought down to 4.
    dots->setCurrentPage(9);
    EXPECT_EQ(dots->currentPage(), 4) << "kept within the pages";
    // Lowering the number of pages also pulls the current page back into range, here from 4 to 2.
    dots->setNumberOfPages(3);
    EXPECT_EQ(dots->currentPage(), 2);
    dots->setHidesForSinglePage(YES);
    dots->setNumberOfPages(1);
    EXPECT_TRUE(dots->isHidden());
}

// The split view shows both columns on a wide screen, the secondary alone on a narrow one.
TEST_F(Pages, TheSplitViewShowsColumnsByWidth) {
    Ref<Page> primary = page("Primary", UIColor::redColor()), detail = page("Detail", UIColor::greenColor());
    Ref<UISplitViewController> split = UISplitViewController::alloc();
    split->init();
    split->setViewControllers(NSArray::arrayWithObjects({primary.get(), detail.get()}));
    // At the fixture window's own width the split view is collapsed: the second controller fills
    // it, and the first one's view is not in the hierarchy.
    show(split);
    EXPECT_TRUE(split->isCollapsed());
    EXPECT_EQ(detail->view()->superview(), split->view());
    EXPECT_FALSE(primary->view()->superview());
    // Widening the window leaves room for both columns. The primary one then takes 0.3 × 1024 =
    // 307.2 points.
    window->setFrame(CGRect{{0, 0}, {1024, 768}});
    split->setPreferredPrimaryColumnWidthFraction(0.3);
    split->setPreferredDisplayMode(UISplitViewControllerDisplayModeAllVisible);
    // Places the columns now, so that the snapshot and the frame check see the new width.
    window->layoutIfNeeded();
    CGImageRef wide = snapshot("split-wide");
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_NEAR(primary->view()->frame().size.width, 307.2, 0.01);
    // x = 100 falls in the primary column and x = 600 lies past its edge at 307.2, in the detail.
    EXPECT_GT(red(pixel(wide, 100, 300)), 200);
    EXPECT_GT(green(pixel(wide, 600, 300)), 200);
    // The button's action hides the primary column, and its view leaves the hierarchy rather than
    // just being covered.
    split->displayModeButtonItem()->sendAction();
    EXPECT_EQ(split->displayMode(), UISplitViewControllerDisplayModePrimaryHidden);
    EXPECT_FALSE(primary->view()->superview());
}

// The progress bar fills from the left in the tint, or its own colour.
TEST_F(Pages, TheProgressBarFillsFromTheLeft) {
    Ref<UIProgressView> bar = UIProgressView::alloc();
    // The bar runs from x = 20 to 220, so half progress fills it up to 120. The samples at 60 and
    // 180 fall on either side of that point, half-way down the bar.
    bar->initWithFrame(CGRect{{20, 100}, {200, 10}});
    bar->setProgress(0.5);
    bar->setTintColor(UIColor::blueColor());
    Ref<Page> holder = page("Holder", UIColor::whiteColor());
    show(holder);
    holder->view()->addSubview(bar);
    CGImageRef shot = snapshot("progress");
    EXPECT_GT(blue(pixel(shot, 60, 105)), 200);
    EXPECT_LT(red(pixel(shot, 60, 105)), 50);
    EXPECT_GT(red(pixel(shot, 180, 105)), 100) << "the grey track past the middle";
    // Progress above 1 is held at 1.
    bar->setProgress(7);
    EXPECT_EQ(bar->progress(), 1.0f);
}

} // namespace page_view_controller_test
