// The page view controller that pages by itself: three slots in a paging
// scroll view, neighbours asked of the data source, changes asked before the
// view appears, the count rule of the spine, the dots and a new size.
#include "app/UICustomPageViewController.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace custom_page_test {

using Log = std::vector<std::string>;

// A page that writes its appearance calls into a shared log as "name:call", for example
// "B:willAppear", so a test can compare the order of calls across several pages.
class Leaf : public UIViewController {
    PAVO_OBJC_CLASS(Leaf, UIViewController)
  public:
    // Borrowed, not owned: it points at the fixture's log, which must outlive the page. While it
    // is null the page records nothing.
    Log *log = nullptr;
    std::string name;
    static void registerClass(pavo::objc::ClassBuilder<Leaf> &) {}
    void note(const char *what) {
        if (log) log->push_back(name + ":" + what);
    }
    void viewWillAppear(BOOL) override { note("willAppear"); }
    void viewDidAppear(BOOL) override { note("didAppear"); }
    void viewWillDisappear(BOOL) override { note("willDisappear"); }
    void viewDidDisappear(BOOL) override { note("didDisappear"); }
};
PAVO_OBJC_REGISTER(Leaf)

// Pages in a list; the presentation questions only when `dots`.
class Leaves : public NSObject {
    // Serves as both data source and delegate. It derives from plain NSObject, so the pager can
    // reach these methods only by the selector names registered below; renaming a selector would
    // cut the link without a compile error.
    PAVO_OBJC_CLASS(Leaves, NSObject)
  public:
    std::vector<Ref<UIViewController>> pages;
    Log finished;
    static void registerClass(pavo::objc::ClassBuilder<Leaves> &b) {
        b.method("pageViewController:viewControllerBeforeViewController:", &Leaves::before)
            .method("pageViewController:viewControllerAfterViewController:", &Leaves::after)
            .method("pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
                    &Leaves::done);
    }
    // Gives the position of a page by identity, or -1 for a page not in the list; before() and
    // after() both have to allow for that -1.
    long at(UIViewController *c) const {
        auto it = std::find(pages.begin(), pages.end(), Ref<UIViewController>(c));
        return it == pages.end() ? -1 : long(it - pages.begin());
    }
    Ref<UIViewController> before(UIPageViewController *, UIViewController *c) {
        long i = at(c);
        // The test i > 0 turns away both the first page and an unknown one.
        return i > 0 ? pages[size_t(i - 1)] : nullptr;
    }
    Ref<UIViewController> after(UIPageViewController *, UIViewController *c) {
        long i = at(c);
        // Without i >= 0, an unknown page at -1 would pass the size check as 0 and be answered
        // with the first page.
        return i >= 0 && size_t(i + 1) < pages.size() ? pages[size_t(i + 1)] : nullptr;
    }
    void done(UIPageViewController *, BOOL finishedFlag, NSArray *, BOOL) {
        finished.push_back(finishedFlag ? "finished" : "unfinished");
    }
};
PAVO_OBJC_REGISTER(Leaves)

class DottedLeaves : public Leaves {
    // Adds the two presentation selectors and inherits the rest. The difference between this class
    // and its base is what makes the dots appear in the tests.
    PAVO_OBJC_CLASS(DottedLeaves, Leaves)
  public:
    static void registerClass(pavo::objc::ClassBuilder<DottedLeaves> &b) {
        b.method("presentationCountForPageViewController:", &DottedLeaves::count)
            .method("presentationIndexForPageViewController:", &DottedLeaves::index);
    }
    NSInteger count(UIPageViewController *) { return NSInteger(pages.size()); }
    // Answers with the position of the first page shown, or 0 while none is shown. With B showing
    // out of A, B and C the answer is 1.
    NSInteger index(UIPageViewController *p) {
        Ref<NSArray> shown = p->valueForKey("viewControllers"_ns.get())
                                 ? pavo::objc::cast<NSArray>(p->valueForKey("viewControllers"_ns.get()))
                                 : nullptr;
        return shown && shown->count() ? at(dynamic_cast<UIViewController *>(shown->objectAtIndex(0))) : 0;
    }
};
PAVO_OBJC_REGISTER(DottedLeaves)

class CustomPages : public ::testing::Test {
  protected:
    // Declared before the pages' owners, so it is destroyed after them and the pointers held by
    // the pages stay valid to the end.
    Log log;
    Ref<UIWindow> window;
    Ref<Leaves> leaves;
    Ref<UICustomPageViewController> pager;

    void SetUp() override {
        // With a virtual clock, time passes as the tests advance it, so animations give the same
        // result on a slow machine.
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame(UIScreen::mainScreen()->bounds());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Taking the pager off the window may still queue work and log calls; idle() runs that
        // work while the fixture's members are alive.
        window->setRootViewController(nullptr);
        window->setHidden(YES);
        idle();
        pavo::uikit::resetInputState();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }

    // Builds the pages A, B, C and so on, and a pager that is not yet in a window. Call start() to
    // show a page, or set the window's root by hand to test what happens before that.
    void make(size_t count, bool dots = false) {
        leaves = dots ? Ref<Leaves>(DottedLeaves::alloc()) : Leaves::alloc();
        for (size_t i = 0; i < count; i++) {
            Ref<Leaf> p = Leaf::alloc();
            p->log = &log;
            p->name = std::string(1, char('A' + i));
            leaves->pages.push_back(p);
        }
        pager = UICustomPageViewController::alloc();
        pager->init();
        pager->setDataSource(leaves);
        pager->setDelegate(leaves);
    }
    // The change is asked for before the pager has appeared, so it waits until the window takes
    // the pager as its root and idle() lets it run. The log is cleared last, leaving only what the
    // test itself causes. The index must be within the pages made.
    void start(size_t index = 0) {
        pager->setViewControllers_direction_animated_completion(
            NSArray::arrayWithObjects({leaves->pages[index].get()}), 0, NO, nullptr);
        window->setRootViewController(pager);
        idle();
        log.clear();
    }
    UIViewController *shown() const {
        Ref<NSArray> list = pager->currentViewControllers();
        return list->count() ? dynamic_cast<UIViewController *>(list->objectAtIndex(0)) : nullptr;
    }
    // Finds the slot holding the page's view, or -1 if it is in none. viewIfLoaded is used so that
    // asking does not itself load a view.
    int slotOf(UIViewController *page) const {
        for (int i = 0; i < 3; i++)
            if (page->viewIfLoaded() && page->viewIfLoaded()->superview() == pager->slot(size_t(i))) return i;
        return -1;
    }
    CGFloat offset() const { return pager->queuingScrollView()->contentOffset().x; }
    CGFloat width() const { return window->bounds().size.width; }
    // Plays one finger: eight even moves over 0.05 s of virtual time, then a lift. From 300 to 50
    // each move is 31.25 points. The second advanced afterwards gives the scroll view time to
    // settle on a page before anything is checked.
    void drag(CGFloat fromX, CGFloat toX, CGFloat y = 300) {
        using pavo::uikit::TouchPhase;
        pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{fromX, y});
        for (int i = 1; i <= 8; ++i) {
            advance(0.05 / 8);
            pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{fromX + (toX - fromX) * i / 8, y});
        }
        pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{toX, y});
        advance(1);
        idle();
    }
};

// Three pages from the first: a drag to the left brings the second, with the
// appearance calls by hand; a drag back brings the first, with the second
// cached after it in slot 1 and the offset in slot 0.
TEST_F(CustomPages, DragsPageThroughTheSlots) {
    make(3);
    start();
    ASSERT_EQ(shown(), leaves->pages[0].get());
    EXPECT_EQ(slotOf(shown()), 1) << "a change the program asked for looks up no neighbours";
    EXPECT_FALSE(pager->showingFirstViewController());
    drag(300, 50);
    EXPECT_EQ(shown(), leaves->pages[1].get());
    EXPECT_EQ(leaves->finished, (Log{"finished"}));
    // The order matters: both "will" calls come before both "did" calls, and the arriving page
    // goes first in each pair.
    EXPECT_EQ(log, (Log{"B:willAppear", "A:willDisappear", "B:didAppear", "A:didDisappear"}));
    // B has a neighbour on either side, so it rests in the middle slot, one width along.
    EXPECT_EQ(slotOf(shown()), 1);
    EXPECT_EQ(offset(), width());
    EXPECT_EQ(shown()->parentViewController().get(), pager.get());
    // The page left behind is no longer a child of the pager, though the list still owns it.
    EXPECT_FALSE(leaves->pages[0]->parentViewController());
    drag(50, 300);
    EXPECT_EQ(shown(), leaves->pages[0].get());
    // Nothing comes before A, so it rests in the first slot and the offset is 0, not one width.
    EXPECT_EQ(offset(), 0);
    EXPECT_EQ(slotOf(leaves->pages[1].get()), 1);
    EXPECT_EQ(pager->cachedAfter(), leaves->pages[1].get());
}

// One page: once a drag begins it moves to slot 2 (both neighbours missing)
// and no drag changes it.
TEST_F(CustomPages, ASinglePageNeverChanges) {
    make(1);
    start();
    drag(300, 50);
    EXPECT_EQ(shown(), leaves->pages[0].get());
    EXPECT_TRUE(pager->showingFirstViewController());
    EXPECT_TRUE(pager->showingLastViewController());
    EXPECT_EQ(slotOf(shown()), 2);
    drag(50, 300);
    EXPECT_EQ(shown(), leaves->pages[0].get());
    // The delegate heard nothing at all, not even an "unfinished".
    EXPECT_EQ(leaves->finished, Log{});
}

// Before the view appears only the last change asked for is kept, and it
// runs when the view appears; an animated change takes 0.4 s on the clock
// and drops a change asked for meanwhile.
TEST_F(CustomPages, ChangesWaitForTheViewAndForEachOther) {
    make(3);
    // Each completion adds its own amount, so the sum tells which ones ran: 1 means only the
    // second, 101 would mean both early ones.
    int calls = 0;
    pager->setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({leaves->pages[2].get()}), 0, NO, [&](BOOL) { calls += 100; });
    pager->setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({leaves->pages[1].get()}), 0, NO, [&](BOOL) { calls += 1; });
    // Asking for pages alone shows nothing while the pager is outside a window.
    EXPECT_EQ(shown(), nullptr);
    window->setRootViewController(pager);
    idle();
    EXPECT_EQ(shown(), leaves->pages[1].get());
    EXPECT_EQ(calls, 1);

    bool done = false;
    pager->setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({leaves->pages[2].get()}), 0, YES, [&](BOOL finished) { done = finished; });
    EXPECT_TRUE(pager->isAnimating());
    // Asked for while the move to C is under way, so neither its page nor its completion may show
    // up afterwards.
    pager->setViewControllers_direction_animated_completion(
        NSArray::arrayWithObjects({leaves->pages[0].get()}), 1, NO, [&](BOOL) { calls += 10; });
    // A little longer than the 0.4 s the animation takes.
    advance(0.5);
    idle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(pager->isAnimating());
    EXPECT_EQ(shown(), leaves->pages[2].get());
    EXPECT_EQ(calls, 1) << "a change during an animated one is dropped";
    // The page just left stays cached as the neighbour before C.
    EXPECT_EQ(pager->cachedBefore(), leaves->pages[1].get());
}

// The same spine option is given to both transition styles: the curl style keeps it and then
// requires two pages, while the scroll style ignores it.
TEST_F(CustomPages, CountsAndFlagsAtCreation) {
    Ref<UICustomPageViewController> curl = UICustomPageViewController::alloc();
    curl->initWithTransitionStyle_navigationOrientation_options(
        0, 0,
        NSDictionary::dictionaryWithPairs(
            {{"UIPageViewControllerOptionSpineLocationKey"_ns, NSNumber::numberWithInt(2)}}));
    EXPECT_EQ(curl->customSpineLocation(), 2);
    EXPECT_TRUE(curl->customDoubleSided());
    curl->clearDoubleSided(YES);
    EXPECT_FALSE(curl->customDoubleSided());
    Ref<UIViewController> one = UIViewController::alloc();
    one->init();
    // Caught by hand, not with EXPECT_THROW, because the wording of the reason is checked as well.
    try {
        curl->setViewControllers_direction_animated_completion(NSArray::arrayWithObjects({one.get()}), 0, NO,
                                                               nullptr);
        ADD_FAILURE() << "one page for the middle spine";
    } catch (const NSException &e) {
        EXPECT_EQ(e.reason(),
                  "The number of provided view controllers (1) doesn't match the number required (2) for the "
                  "requested spine location (UIPageViewControllerSpineLocationMid)");
    }
    Ref<UICustomPageViewController> scroll = UICustomPageViewController::alloc();
    scroll->initWithTransitionStyle_navigationOrientation_options(
        1, 0,
        NSDictionary::dictionaryWithPairs(
            {{"UIPageViewControllerOptionSpineLocationKey"_ns, NSNumber::numberWithInt(2)}}));
    EXPECT_EQ(scroll->customSpineLocation(), 0) << "always 0 for the scroll style";
    // The scroll style also checks the count: an empty array is refused.
    EXPECT_THROW(scroll->setViewControllers_direction_animated_completion(NSArray::array(), 0, NO, nullptr),
                 NSException);
    EXPECT_TRUE(scroll->wantsFullScreenLayout());
}

// Dots while the data source answers the presentation questions; a tap past
// the current dot pages forward; a new window size keeps the page in its slot.
TEST_F(CustomPages, DotsAndANewSize) {
    make(3, true);
    start(1);
    ASSERT_TRUE(pager->pageControl());
    EXPECT_EQ(pager->pageControl()->numberOfPages(), 3);
    EXPECT_EQ(pager->pageControl()->currentPage(), 1);
    // Setting the page in code does not send the control's change event, so the handler is called
    // by hand on the next line, after the control has its new value as it would after a tap.
    pager->pageControl()->setCurrentPage(2);
    pager->pageControlValueHasChanged(pager->pageControl());
    advance(0.5);
    idle();
    EXPECT_EQ(shown(), leaves->pages[2].get());
    EXPECT_EQ(pager->pageControl()->currentPage(), 2);

    pager->view()->setFrame({{0, 0}, {500, 400}});
    // Forces the layout now, so the slots are measured at the new size.
    pager->view()->layoutIfNeeded();
    // Three slots of 500 make 1500, and the third begins at 2 x 500 = 1000. The offset must follow
    // too, or the pager would come to rest between two pages.
    EXPECT_EQ(pager->queuingScrollView()->contentSize().width, 1500);
    EXPECT_EQ(pager->slot(2)->frame().origin.x, 1000);
    EXPECT_EQ(offset(), 500 * slotOf(shown()));

    pager->setDataSource(Leaves::alloc());
    EXPECT_FALSE(pager->pageControl()) << "no presentation questions, no dots";
}

} // namespace custom_page_test
