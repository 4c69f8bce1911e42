// The carousel view: every arrangement type as a function from offset to
// transform (a table), the projection that draws it in 2D, the fade, and the
// view itself: visible items only with their views reused, wrapping and
// placeholders, a tap that selects and centres, a drag that settles on an
// item on the clock, and how a cover flow draws.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/CarouselView.h"
#include "platform/uikit/ReflectionView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace carousel_test {

using pavo::uikit::CarouselType;

std::string rectText(CGRect r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%g,%g %gx%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

// Item width 100, spacing 1, tilt 0.9, eight items on a full turn.
TEST(CarouselArrangement, EveryTypeAsATable) {
    struct Case {
        CarouselType type;
        bool vertical;
        CGFloat offset;
        CGFloat x, y, z, m11;
    };
    const CGFloat r = 50 / std::tan(M_PI / 8); // ring radius: neighbours 100 apart
    const CGFloat w = 100 * 8 / (2 * M_PI);    // wheel radius: 100 along the rim
    const CGFloat s45 = std::sqrt(0.5), turn = 0.9 * M_PI / 2;
    const Case cases[] = {
        {CarouselType::linear, false, 0, 0, 0, 0, 1},
        {CarouselType::linear, false, 1, 100, 0, 0, 1},
        {CarouselType::linear, false, -0.5, -50, 0, 0, 1},
        {CarouselType::linear, true, 1, 0, 100, 0, 1},
        {CarouselType::rotary, false, 1, r * s45, 0, r * s45 - r, 1},
        {CarouselType::invertedRotary, false, 1, -r * s45, 0, r - r * s45, 1},
        {CarouselType::cylinder, false, 1, r * s45, 0, r * s45 - r, s45},
        {CarouselType::cylinder, false, 4, 0, 0, -2 * r, -1},
        {CarouselType::invertedCylinder, false, 1, -r * s45, 0, r - r * s45, s45},
        {CarouselType::wheel, false, 1, w * s45, w - w * s45, 0, s45},
        {CarouselType::invertedWheel, false, 1, -w * s45, w * s45 - w, 0, s45},
        {CarouselType::coverFlow, false, 0, 0, 0, 0, 1},
        {CarouselType::coverFlow, false, 1, 50, 0, -50, std::cos(turn)},
        {CarouselType::coverFlow, false, 2, 75, 0, -50, std::cos(turn)},
        {CarouselType::coverFlow, false, -1, -50, 0, -50, std::cos(turn)},
        {CarouselType::coverFlow2, false, 0.25, 25, 0, -25, std::cos(turn / 2)},
        {CarouselType::coverFlow2, false, 0.5, 50, 0, -50, std::cos(turn)},
        {CarouselType::timeMachine, false, 1, 0, -45, -100, 1},
        {CarouselType::invertedTimeMachine, false, 1, 0, 45, -100, 1},
        {CarouselType::timeMachine, true, 1, -45, 0, -100, 1},
        {CarouselType::custom, false, 3, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        pavo::uikit::CarouselGeometry g;
        g.type = c.type;
        g.vertical = c.vertical;
        const CATransform3D t = pavo::uikit::carouselTransform(g, c.offset, 8);
        const std::string name =
            std::to_string(int(c.type)) + (c.vertical ? "v" : "") + " at " + std::to_string(c.offset);
        EXPECT_NEAR(t.m41, c.x, 1e-6) << name;
        EXPECT_NEAR(t.m42, c.y, 1e-6) << name;
        EXPECT_NEAR(t.m43, c.z, 1e-6) << name;
        EXPECT_NEAR(c.vertical ? t.m22 : t.m11, c.m11, 1e-6) << name;
    }
}

// A given radius or count wins over the derived ones, and inverted types negate it.
TEST(CarouselArrangement, RadiusAndCountOptions) {
    pavo::uikit::CarouselGeometry g;
    g.type = CarouselType::rotary;
    EXPECT_NEAR(pavo::uikit::carouselRadius(g, 4), 50 / std::tan(M_PI / 4), 1e-9);
    EXPECT_NEAR(pavo::uikit::carouselRadius(g, 1), 50, 1e-9);
    g.count = 6;
    EXPECT_EQ(pavo::uikit::carouselRingCount(g, 100), 6);
    g.radius = 300;
    EXPECT_EQ(pavo::uikit::carouselRadius(g, 100), 300);
    g.type = CarouselType::invertedCylinder;
    EXPECT_EQ(pavo::uikit::carouselRadius(g, 100), -300);
    // Nonsense does not reach the transform as NaN.
    g.itemWidth = NAN;
    const CATransform3D t = pavo::uikit::carouselTransform(g, INFINITY, 0);
    EXPECT_TRUE(std::isfinite(t.m41) && std::isfinite(t.m43));
}

// The eye 500 / perspective in front: depth shrinks an item towards the
// centre; without perspective only the plane position counts.
TEST(CarouselArrangement, Projection) {
    CATransform3D far = CATransform3DMakeTranslation(100, 0, -500);
    auto p = pavo::uikit::carouselProjection(far, 1, {100, 100});
    EXPECT_NEAR(p.transform.a, 0.5, 1e-9);
    EXPECT_NEAR(p.transform.d, 0.5, 1e-9);
    EXPECT_NEAR(p.transform.tx, 50, 1e-9);
    EXPECT_EQ(p.depth, -500);
    EXPECT_FALSE(p.backFacing);
    p = pavo::uikit::carouselProjection(far, 0, {100, 100});
    EXPECT_EQ(p.transform.a, 1);
    EXPECT_EQ(p.transform.tx, 100);
    pavo::uikit::CarouselGeometry g;
    g.type = CarouselType::cylinder;
    EXPECT_TRUE(
        pavo::uikit::carouselProjection(pavo::uikit::carouselTransform(g, 4, 8), 1, {100, 100}).backFacing);
    // A point behind the eye stays finite.
    p = pavo::uikit::carouselProjection(CATransform3DMakeTranslation(0, 0, 5000), 1, {100, 100});
    EXPECT_TRUE(std::isfinite(p.transform.a));
}

TEST(CarouselArrangement, FadeAlpha) {
    struct Case {
        CGFloat offset, min, max, range, minAlpha, want;
    };
    const Case cases[] = {
        {0, -5, 5, 1, 0, 1},     {5, -5, 5, 1, 0, 1},
        {5.5, -5, 5, 1, 0, 0.5}, {7, -5, 5, 1, 0, 0},
        {-6, -5, 5, 2, 0, 0.5},  {6, -5, 5, 1, 0.2, 0.2},
        {6, -5, 5, 0, 0.3, 0.3}, {0, -INFINITY, INFINITY, 1, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(pavo::uikit::carouselFadeAlpha(c.offset, c.min, c.max, c.range, c.minAlpha), c.want, 1e-9)
            << c.offset;
}

// ---- the view

class CSource : public NSObject, public CarouselViewDataSource, public CarouselViewDelegate {
    PAVO_OBJC_CLASS(CSource, NSObject)
  public:
    CSource() = default;
    static void registerClass(pavo::objc::ClassBuilder<CSource> &b) {
        b.protocol<CarouselViewDataSource>().protocol<CarouselViewDelegate>();
    }
    NSInteger items = 10, placeholders = 0;
    CGFloat visible = 5, wrap = 0, tilt = -1; // tilt: the default unless set
    std::vector<std::string> log;
    int made = 0;
    bool logViews = true;

    NSInteger numberOfItemsInCarousel(CarouselView *) override { return items; }
    NSInteger numberOfPlaceholdersInCarousel(CarouselView *) override { return placeholders; }
    Ref<UIView> carousel_viewForItemAtIndex_reusingView(CarouselView *, NSInteger i, UIView *reuse) override {
        if (logViews) log.push_back("view " + std::to_string(i));
        Ref<UIView> v(reuse);
        if (!v) {
            ++made;
            v = UIView::alloc()->initWithFrame({{0, 0}, {80, 120}});
        }
        v->setBackgroundColor(
            UIColor::colorWithHue_saturation_brightness_alpha(CGFloat(i % 10) / 10, 0.8, 0.9, 1));
        return v;
    }
    Ref<UIView> carousel_placeholderViewAtIndex_reusingView(CarouselView *, NSInteger i,
                                                            UIView *reuse) override {
        log.push_back("placeholder " + std::to_string(i));
        Ref<UIView> v(reuse);
        if (!v) v = UIView::alloc()->initWithFrame({{0, 0}, {80, 120}});
        v->setBackgroundColor(UIColor::lightGrayColor());
        return v;
    }
    CGFloat carousel_valueForOption_withDefault(CarouselView *, NSInteger option, CGFloat value) override {
        if (option == pavo::uikit::CarouselOptionWrap) return wrap;
        if (option == pavo::uikit::CarouselOptionVisibleItems) return visible;
        if (option == pavo::uikit::CarouselOptionTilt && tilt >= 0) return tilt;
        return value;
    }
    BOOL carousel_shouldSelectItemAtIndex(CarouselView *, NSInteger i) override {
        log.push_back("should " + std::to_string(i));
        return YES;
    }
    void carousel_didSelectItemAtIndex(CarouselView *, NSInteger i) override {
        log.push_back("select " + std::to_string(i));
    }
    void carouselWillBeginDragging(CarouselView *) override { log.push_back("beginDrag"); }
    void carouselDidEndDragging_willDecelerate(CarouselView *, BOOL) override { log.push_back("endDrag"); }
    void carouselDidEndScrollingAnimation(CarouselView *) override { log.push_back("endScroll"); }
    void carouselCurrentItemIndexDidChange(CarouselView *c) override {
        log.push_back("current " + std::to_string(c->currentItemIndex()));
    }
};
PAVO_OBJC_REGISTER(CSource)

struct Fixture {
    Ref<UIWindow> window = UIWindow::alloc();
    Ref<CarouselView> carousel = CarouselView::alloc();
    Ref<CSource> source = CSource::alloc();
    Fixture() {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window->initWithFrame({{0, 0}, {400, 200}});
        carousel->initWithFrame({{0, 0}, {400, 200}});
        carousel->setDataSource(source);
        carousel->setDelegate(source);
        window->addSubview(carousel);
        window->makeKeyAndVisible();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    std::vector<NSInteger> shown() const {
        std::vector<NSInteger> out;
        Ref<NSArray> views = carousel->visibleItemViews();
        for (NSUInteger i = 0; i < views->count(); ++i)
            out.push_back(carousel->indexOfItemView(pavo::objc::cast<UIView>(views->objectAtIndex(i))));
        return out;
    }
};

// Views for the visible count around the current item, nearest first; a
// scroll hands the views that left to the items that came.
TEST(CarouselView, VisibleItemsNearestFirstAndReused) {
    Fixture f;
    f.carousel->reloadData();
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"view 0", "view 1", "view 2"}));
    EXPECT_EQ(f.shown(), (std::vector<NSInteger>{0, 1, 2}));
    EXPECT_EQ(f.carousel->itemWidth(), 80);
    f.carousel->setScrollOffset(5);
    EXPECT_EQ(f.shown(), (std::vector<NSInteger>{3, 4, 5, 6, 7}));
    EXPECT_EQ(f.source->made, 5);
    EXPECT_EQ(f.carousel->currentItemIndex(), 5);
    // Item 6 sits one item width to the right of the centre.
    const CGRect frame = f.carousel->itemViewAtIndex(6)->superview()->frame();
    EXPECT_NEAR(frame.origin.x + frame.size.width / 2, 200 + 80, 1e-6);
    // Without wrapping the offset stays within the items.
    f.carousel->setScrollOffset(40);
    EXPECT_EQ(f.carousel->scrollOffset(), 9);
}

// Wrapping: the offset runs round, items are placed the shortest way, and
// the ends show items of the other end.
TEST(CarouselView, WrapsRound) {
    Fixture f;
    f.source->wrap = 1;
    f.carousel->reloadData();
    EXPECT_EQ(f.shown(), (std::vector<NSInteger>{0, 1, 2, 8, 9}));
    EXPECT_EQ(f.carousel->offsetForItemAtIndex(9), -1);
    f.carousel->setScrollOffset(-1.5);
    EXPECT_EQ(f.carousel->scrollOffset(), 8.5);
    // The shortest way from 8.5 to 1 is forward, through 0.
    f.source->log.clear();
    f.carousel->scrollToItemAtIndex_animated(1, NO);
    EXPECT_EQ(f.carousel->scrollOffset(), 1);
    EXPECT_EQ(f.carousel->currentItemIndex(), 1);
}

// Without wrapping the ends show placeholders: half before, half after.
TEST(CarouselView, Placeholders) {
    Fixture f;
    f.source->items = 2;
    f.source->placeholders = 4;
    f.source->visible = 9;
    f.carousel->reloadData();
    std::vector<std::string> placeholders;
    for (const std::string &line : f.source->log)
        if (line.rfind("placeholder", 0) == 0) placeholders.push_back(line);
    EXPECT_EQ(placeholders,
              (std::vector<std::string>{"placeholder 1", "placeholder 2", "placeholder 0", "placeholder 3"}));
    // No items: only placeholders.
    f.source->items = 0;
    f.carousel->reloadData();
    EXPECT_TRUE(f.shown().empty());
    EXPECT_EQ(f.carousel->currentItemIndex(), 0);
}

// A tap on a side item asks, selects and centres it on the clock.
TEST(CarouselView, TapSelectsAndCentres) {
    Fixture f;
    f.carousel->reloadData();
    f.source->log.clear();
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {280, 100});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::ended, {280, 100});
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"should 1", "select 1"}));
    EXPECT_TRUE(f.carousel->isScrolling());
    Fixture::advance(1);
    EXPECT_EQ(f.carousel->scrollOffset(), 1);
    EXPECT_EQ(f.source->log.back(), "endScroll");
    EXPECT_NE(std::find(f.source->log.begin(), f.source->log.end(), "current 1"), f.source->log.end());
}

// A drag moves the items with the finger and, lifted, settles on an item.
TEST(CarouselView, DragSettlesOnAnItem) {
    Fixture f;
    f.source->logViews = false;
    f.carousel->reloadData();
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::began, {300, 100});
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {290, 100});
    Fixture::advance(0.5);
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::moved, {150, 100});
    EXPECT_TRUE(f.carousel->isDragging());
    EXPECT_NEAR(f.carousel->scrollOffset(), 140.0 / 80, 1e-9);
    Fixture::advance(0.5);
    pavo::uikit::sendTouch(f.window, 0, pavo::uikit::TouchPhase::ended, {150, 100});
    Fixture::advance(1);
    EXPECT_EQ(f.carousel->scrollOffset(), 2);
    EXPECT_EQ(f.source->log, (std::vector<std::string>{"beginDrag", "current 2", "endDrag", "endScroll"}));
}

// A cover flow of ten coloured items around the fifth, turned by a tilt of 0.6.
TEST(CarouselView, CoverFlowDraws) {
    Fixture f;
    f.source->visible = 9;
    f.source->tilt = 0.6;
    f.carousel->setBackgroundColor(UIColor::whiteColor());
    f.carousel->setType(int(CarouselType::coverFlow));
    f.carousel->reloadData();
    f.carousel->setScrollOffset(4);
    CGImageRef image = pavo::test::renderView(f.carousel.get(), 1);
    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "carousel_cover_flow"));
}

// The mirror sits the gap below the view at the scaled height, the
// content's bottom edge first, fading from the reflection's alpha to clear.
TEST(ReflectionView, MirrorsTheContentBelow) {
    Ref<ReflectionView> reflection = ReflectionView::alloc();
    reflection->initWithFrame({{0, 0}, {100, 100}});
    Ref<UIView> content = UIView::alloc()->initWithFrame({{0, 0}, {100, 100}});
    content->setBackgroundColor(UIColor::redColor());
    Ref<UIView> bottom = UIView::alloc()->initWithFrame({{0, 50}, {100, 50}});
    bottom->setBackgroundColor(UIColor::blueColor());
    content->addSubview(bottom);
    reflection->addSubview(content);
    reflection->setReflectionGap(4);
    reflection->setReflectionAlpha(0.5);
    reflection->setReflectionScale(0.5);
    reflection->layoutIfNeeded();
    UIImageView *mirror = reflection->reflectionView();
    ASSERT_TRUE(mirror && mirror->image());
    EXPECT_EQ(rectText(mirror->frame()), "0,104 100x50");
    const CGImageRef image = mirror->image()->CGImage();
    const CGFloat scale = mirror->image()->scale();
    const auto top = pavo::test::pixel(image, 50, size_t(1 * scale));
    EXPECT_EQ(top.b, 255);
    EXPECT_EQ(top.r, 0);
    EXPECT_NEAR(top.a, 0.5 * 255 * (1 - 1.0 / 50), 4);
    const auto low = pavo::test::pixel(image, 50, size_t(40 * scale));
    EXPECT_EQ(low.r, 255);
    EXPECT_NEAR(low.a, 0.5 * 255 * (1 - 40.0 / 50), 4);
    // No content, or no room: no mirror.
    reflection->setReflectionScale(0);
    reflection->layoutIfNeeded();
    EXPECT_TRUE(mirror->isHidden());
}

} // namespace carousel_test
