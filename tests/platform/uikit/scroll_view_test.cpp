// The scroll view's coasting, bounce and refresh control on the virtual
// clock, and the order in which its delegate hears of them.
#include "containers_support.h"

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/UIRefreshControl.h"
#include "platform/uikit/UIScrollView.h"

#include <cmath>

namespace scroll_view_test {
using namespace containers_support;

class Listener : public NSObject {
    PAVO_OBJC_CLASS(Listener, NSObject)
  public:
    Log told;
    int scrolls = 0;
    static void registerClass(pavo::objc::ClassBuilder<Listener> &b) {
        b.method("scrollViewDidScroll:", &Listener::didScroll)
            .method("scrollViewWillBeginDragging:", &Listener::willBeginDragging)
            .method("scrollViewDidEndDragging:willDecelerate:", &Listener::didEndDragging)
            .method("scrollViewWillBeginDecelerating:", &Listener::willBeginDecelerating)
            .method("scrollViewDidEndDecelerating:", &Listener::didEndDecelerating)
            .method("refreshed", &Listener::refreshed);
    }
    // Runs of didScroll fold into one entry, so the order reads plainly.
    void didScroll(UIScrollView *) {
        ++scrolls;
        if (told.empty() || told.back() != "scroll") told.push_back("scroll");
    }
    void willBeginDragging(UIScrollView *) { told.push_back("willBeginDragging"); }
    void didEndDragging(UIScrollView *, BOOL decelerate) {
        told.push_back(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
    }
    void willBeginDecelerating(UIScrollView *) { told.push_back("willBeginDecelerating"); }
    void didEndDecelerating(UIScrollView *) { told.push_back("didEndDecelerating"); }
    void refreshed() { told.push_back("refresh"); }
};
PAVO_OBJC_REGISTER(Listener)

class Scrolling : public ContainerTest {
  protected:
    Ref<UIScrollView> scroll;
    Ref<Listener> listener;
    void SetUp() override {
        ContainerTest::SetUp();
        scroll = UIScrollView::alloc();
        scroll->initWithFrame(CGRectMake(0, 0, 320, 400));
        scroll->setContentSize(CGSizeMake(320, 4000));
        listener = Listener::alloc();
        scroll->setDelegate(listener);
        window->addSubview(scroll);
    }
    void TearDown() override {
        scroll->removeFromSuperview();
        ContainerTest::TearDown();
    }
    // A vertical drag of `dy` points in `steps` moves of a 60th of a second each.
    void drag(CGFloat fromY, CGFloat dy, int steps = 6) {
        using pavo::uikit::TouchPhase;
        pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{100, fromY});
        for (int i = 1; i <= steps; ++i) {
            advance(1.0 / 60);
            pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{100, fromY + dy * i / steps});
        }
        pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{100, fromY + dy});
    }
    CGFloat y() const { return scroll->contentOffset().y; }
};

// After a flick the content keeps moving, ever slower, and the delegate hears
// the drag's end, the coast's start, every move and the coast's end in that order.
TEST_F(Scrolling, AFlickCoastsWithFallingSpeedInThePlatformsOrder) {
    drag(300, -120); // 120 points in 0.1 s: 1200 points a second upwards
    const CGFloat lifted = y();
    EXPECT_NEAR(lifted, 120, 0.5);
    EXPECT_TRUE(scroll->isDecelerating());
    std::vector<CGFloat> at;
    for (int i = 0; i < 30; ++i) {
        advance(1.0 / 60);
        at.push_back(y());
    }
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GT(at[i], at[i - 1]) << "frame " << i;
    EXPECT_LT(at[29] - at[28], at[1] - at[0]);
    advance(5);
    EXPECT_FALSE(scroll->isDecelerating());
    // Speed v falling by the rate every millisecond runs v / (1000 ln(1 / rate)) in all.
    const double expected = 1200 / (1000 * std::log(1 / UIScrollViewDecelerationRateNormal));
    EXPECT_NEAR(y() - lifted, expected, expected * 0.1);
    EXPECT_EQ(listener->told, (Log{"willBeginDragging", "scroll", "didEndDragging(decelerate)",
                                   "willBeginDecelerating", "scroll", "didEndDecelerating"}));
}

// The fast rate stops sooner than the normal one; a finger on coasting content stops it there.
TEST_F(Scrolling, TheRateSetsHowFarItCoastsAndAFingerStopsIt) {
    struct Case {
        CGFloat rate;
        double lo, hi;
    };
    for (Case c : {Case{UIScrollViewDecelerationRateNormal, 500, 700},
                   Case{UIScrollViewDecelerationRateFast, 100, 150}}) {
        scroll->setContentOffset(CGPointMake(0, 0));
        scroll->setDecelerationRate(c.rate);
        drag(300, -120);
        advance(5);
        EXPECT_GT(y() - 120, c.lo) << c.rate;
        EXPECT_LT(y() - 120, c.hi) << c.rate;
    }
    scroll->setContentOffset(CGPointMake(0, 0));
    scroll->setDecelerationRate(UIScrollViewDecelerationRateNormal);
    drag(300, -120);
    advance(0.1);
    const CGFloat caught = y();
    pavo::uikit::sendTouch(window, 1, pavo::uikit::TouchPhase::began, CGPoint{100, 200});
    EXPECT_FALSE(scroll->isDecelerating());
    advance(1);
    EXPECT_EQ(y(), caught);
    pavo::uikit::sendTouch(window, 1, pavo::uikit::TouchPhase::ended, CGPoint{100, 200});
}

// Coasting into the end runs past it and springs back to rest exactly at the
// end; without bouncing it stops at the end and never passes it.
TEST_F(Scrolling, ContentThatRunsPastTheEndBouncesBack) {
    const CGFloat end = 4000 - 400;
    for (BOOL bounces : {YES, NO}) {
        scroll->setBounces(bounces);
        scroll->setContentOffset(CGPointMake(0, end - 150));
        listener->told.clear();
        drag(300, -120);
        CGFloat furthest = 0;
        for (int i = 0; i < 180; ++i) {
            advance(1.0 / 60);
            furthest = std::max(furthest, y());
        }
        if (bounces)
            EXPECT_GT(furthest, end + 5);
        else
            EXPECT_EQ(furthest, end);
        EXPECT_EQ(y(), end) << int(bounces);
        EXPECT_EQ(listener->told.back(), "didEndDecelerating");
    }
}

// Pulled down past the top and let go without speed, the content springs back
// to the top over a few frames rather than at once.
TEST_F(Scrolling, APullPastTheTopSpringsBack) {
    using pavo::uikit::TouchPhase;
    pavo::uikit::sendTouch(window, 1, TouchPhase::began, CGPoint{100, 100});
    for (int i = 1; i <= 10; ++i) {
        advance(1.0 / 60);
        pavo::uikit::sendTouch(window, 1, TouchPhase::moved, CGPoint{100, 100 + 12.0 * i});
    }
    EXPECT_NEAR(y(), -60, 0.5); // half of the finger's 120 points past the edge
    advance(0.2);
    pavo::uikit::sendTouch(window, 1, TouchPhase::ended, CGPoint{100, 220});
    advance(1.0 / 60);
    EXPECT_LT(y(), -30);
    advance(2);
    EXPECT_EQ(y(), 0);
    EXPECT_EQ(listener->told.back(), "didEndDecelerating");
}

// A pull past the refresh control sends value changed once; the content rests
// below the control while it refreshes and goes back up when it ends. Begun
// from code it sends nothing.
TEST_F(Scrolling, ThePullToRefreshControl) {
    Ref<UIRefreshControl> refresh = UIRefreshControl::make();
    refresh->addTarget_action_forControlEvents(listener, SEL("refreshed"), UIControlEventValueChanged);
    scroll->setRefreshControl(refresh);
    EXPECT_EQ(refresh->superview(), scroll.get());
    drag(100, 250, 10);
    EXPECT_TRUE(refresh->isRefreshing());
    EXPECT_EQ(std::count(listener->told.begin(), listener->told.end(), "refresh"), 1);
    advance(2);
    EXPECT_EQ(y(), -UIRefreshControl::height());
    EXPECT_EQ(refresh->frame().origin.y, -UIRefreshControl::height());
    refresh->endRefreshing();
    advance(1);
    EXPECT_EQ(y(), 0);
    listener->told.clear();
    refresh->beginRefreshing();
    advance(1);
    EXPECT_TRUE(refresh->isRefreshing());
    EXPECT_EQ(y(), -UIRefreshControl::height());
    EXPECT_EQ(std::count(listener->told.begin(), listener->told.end(), "refresh"), 0);
    refresh->endRefreshing();
    advance(1);
    scroll->setRefreshControl(nullptr);
    EXPECT_EQ(refresh->superview(), nullptr);
}

} // namespace scroll_view_test
