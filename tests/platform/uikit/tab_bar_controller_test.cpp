// The tab bar controller: selection by index, controller and tap with the
// delegate's say, the children's appearance calls, and the bar's items and badges.
#include "containers_support.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIToolbar.h"

namespace tab_bar_controller_test {
using namespace containers_support;

// Keeps the tab bar's questions, its notices and the toolbar's action in one list, each tab call
// with the controller's title, so one comparison checks both their order and their subject.
class TabDelegate : public NSObject {
    PAVO_OBJC_CLASS(TabDelegate, NSObject)
  public:
    Log said;
    // The answer to every shouldSelect question; a test sets it to NO to have a tap refused.
    BOOL allow = YES;
    static void registerClass(pavo::objc::ClassBuilder<TabDelegate> &b) {
        // Calls arrive by selector, so these strings must match what the senders use; the toolbar
        // test passes "tapped:" as its item's action.
        b.method("tabBarController:shouldSelectViewController:", &TabDelegate::should)
            .method("tabBarController:didSelectViewController:", &TabDelegate::did)
            .method("tapped:", &TabDelegate::tapped);
    }
    BOOL should(UITabBarController *, UIViewController *c) {
        // Logged before answering, so a refused tap still leaves its entry. The title is read
        // without a null check, so each controller offered here needs one.
        said.push_back("should:" + c->title()->utf8());
        return allow;
    }
    void did(UITabBarController *, UIViewController *c) { said.push_back("did:" + c->title()->utf8()); }
    void tapped(NSObject *) { said.push_back("tapped"); }
};
PAVO_OBJC_REGISTER(TabDelegate)

class Tabs : public ContainerTest {
  protected:
    Ref<UITabBarController> tabs;
    Ref<Page> one, two;
    Ref<TabDelegate> delegate;
    void SetUp() override {
        ContainerTest::SetUp();
        one = page("One", UIColor::redColor());
        two = page("Two", UIColor::greenColor());
        tabs = UITabBarController::alloc();
        tabs->init();
        tabs->setViewControllers(NSArray::arrayWithObjects({one.get(), two.get()}));
        delegate = TabDelegate::alloc();
        tabs->setDelegate(delegate);
        show(tabs);
    }
    // The item's rect is in the bar's own coordinates; converting to a null view gives window
    // coordinates, which the tap needs.
    CGPoint itemCentre(NSUInteger i) {
        CGRect r = tabs->tabBar()->rectForItemAtIndex(i);
        return tabs->tabBar()->convertPoint_toView(CGPoint{CGRectGetMidX(r), CGRectGetMidY(r)}, nullptr);
    }
};

// A tap on a tab asks the delegate, swaps the shown view and tells the delegate.
TEST_F(Tabs, ATapSelectsTheTabWithTheDelegatesSay) {
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    EXPECT_EQ(one->view()->superview(), tabs->view());
    tap(itemCentre(1));
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(delegate->said, (Log{"should:Two", "did:Two"}));
    // The two pages' calls interleave: the incoming page goes first in each pair, and both "will"
    // calls come before either "did" call.
    EXPECT_EQ(log, (Log{"Two:willAppear", "One:willDisappear", "Two:didAppear", "One:didDisappear"}));
    EXPECT_FALSE(one->view()->superview());
    delegate->allow = NO;
    tap(itemCentre(0));
    EXPECT_EQ(tabs->selectedIndex(), 1u) << "the delegate refused";
    tabs->setSelectedIndex(7);
    EXPECT_EQ(tabs->selectedIndex(), 1u) << "an index past the tabs is ignored";
    // This page was never among the tabs, so selecting it leaves the second tab chosen.
    tabs->setSelectedViewController(page("Stranger", nullptr));
    EXPECT_EQ(tabs->selectedIndex(), 1u);
}

// Replacing the tabs keeps the selected controller when it stays.
TEST_F(Tabs, ReplacingTheTabsKeepsTheSelectionThatStays) {
    tabs->setSelectedIndex(1);
    Ref<Page> three = page("Three", UIColor::blueColor());
    // The second page stays at index 1 in the new array, so controller and index both hold, while
    // the dropped first page loses its parent.
    tabs->setViewControllers(NSArray::arrayWithObjects({three.get(), two.get()}));
    EXPECT_EQ(tabs->selectedViewController(), two);
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_FALSE(one->parentViewController());
    // Now the selected page itself is gone, so the selection falls to the remaining one and its
    // view is put on screen.
    tabs->setViewControllers(NSArray::arrayWithObjects({three.get()}));
    EXPECT_EQ(tabs->selectedViewController(), three);
    EXPECT_EQ(three->view()->superview(), tabs->view());
}

// The bar draws the selected item in the tint, the other grey, and a badge in red with its text.
TEST_F(Tabs, TheBarDrawsItemsAndBadges) {
    two->tabBarItem()->setBadgeValue("3"_ns);
    CGImageRef shot = snapshot("tab-bar");
    UITabBar *bar = tabs->tabBar();
    const CGRect r0 = bar->rectForItemAtIndex(0), r1 = bar->rectForItemAtIndex(1);
    const CGFloat top = bar->frame().origin.y;
    // Samples every half point, four samples per square point, so more than 50 hits means over
    // about 12 square points of colour. Only y is shifted by the bar's origin; x is used as it is,
    // which relies on the bar starting at the left edge.
    auto count = [&](CGRect r, auto test) {
        int n = 0;
        for (CGFloat x = r.origin.x; x < CGRectGetMaxX(r); x += 0.5)
            for (CGFloat y = top + r.origin.y; y < top + CGRectGetMaxY(r); y += 0.5)
                n += test(pixel(shot, x, y));
        return n;
    };
    // Requiring low red as well as high blue keeps white and light grey from counting as tint.
    auto tinted = [](uint32_t p) { return blue(p) > 200 && red(p) < 60; };
    auto badgeRed = [](uint32_t p) { return red(p) > 230 && green(p) < 90 && blue(p) < 90; };
    EXPECT_GT(count(r0, tinted), 50) << "the selected item in the system blue";
    EXPECT_EQ(count(r1, tinted), 0) << "the other item is grey";
    EXPECT_GT(count(r1, badgeRed), 50) << "the badge";
    EXPECT_EQ(count(r0, badgeRed), 0);
    two->tabBarItem()->setBadgeValue(nullptr);
    CGImageRef after = snapshot("tab-bar-no-badge");
    int left = 0;
    // Scans the second tab's column for 49 points down from the bar's top, so a leftover badge
    // anywhere in that strip is counted.
    for (CGFloat x = r1.origin.x; x < CGRectGetMaxX(r1); x += 0.5)
        for (CGFloat y = top; y < top + 49; y += 0.5)
            left += badgeRed(pixel(after, x, y));
    EXPECT_EQ(left, 0) << "a removed badge is drawn no more";
}

// A toolbar lays flexible spaces between items and sends a tapped item's action.
TEST_F(Tabs, AToolbarSendsTheTappedItemsAction) {
    Ref<UIToolbar> bar = UIToolbar::alloc();
    // With its top at 100, the bar's local y of 22 is 122 in the page, the height tapped below.
    bar->initWithFrame(CGRect{{0, 100}, {window->bounds().size.width, 44}});
    Ref<UIBarButtonItem> space = UIBarButtonItem::alloc(), save = UIBarButtonItem::alloc();
    space->initWithBarButtonSystemItem_target_action(UIBarButtonSystemItemFlexibleSpace, nullptr, nullptr);
    save->initWithTitle_style_target_action("Save"_ns, UIBarButtonItemStylePlain, delegate, SEL("tapped:"));
    bar->setItems(NSArray::arrayWithObjects({space.get(), save.get()}));
    // The first page is the selected tab, so a bar inside its view is on screen and can be tapped.
    one->view()->addSubview(bar);
    const CGFloat w = window->bounds().size.width;
    // A flexible space is one of the bar's items, yet a point over it finds no item.
    EXPECT_EQ(bar->itemAtPoint(CGPoint{20, 22}), nullptr) << "the space before the item";
    EXPECT_EQ(bar->itemAtPoint(CGPoint{w - 30, 22}), save.get()) << "pushed to the right edge";
    tap(CGPoint{w - 30, 122});
    EXPECT_EQ(delegate->said, (Log{"tapped"}));
}

} // namespace tab_bar_controller_test
