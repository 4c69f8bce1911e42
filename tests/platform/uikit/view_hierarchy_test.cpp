/*
 * Pins down how a view tree behaves: geometry that lives on the layer, subview order mirrored by
 * sublayers, move and tint hooks, the responder chain, coordinate conversion and hit testing. The
 * tests build their trees from scratch and mostly go on changing them, so an expectation describes
 * the state left by the lines above it, and reordering steps changes the answers. Small subclasses
 * make hidden steps visible: one writes its hooks into a vector shared by several views, others
 * choose a layer class through the runtime. Order is compared as lists of raw pointers, so
 * identity counts and not just equal contents.
 */
#include "platform/graphics/CGAffineTransform.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A view that writes down the hooks it receives.
class HookView : public UIView {
    PAVO_OBJC_CLASS(HookView, UIView)
  public:
    // Borrowed from the test and shared by several views, so their hooks interleave in one
    // sequence. While it is null, hooks are dropped, which keeps calls made before the test
    // attaches it out of the record.
    std::vector<std::string> *log = nullptr;
    std::string label;
    void note(const std::string &what) {
        if (log) log->push_back(label + ":" + what);
    }
    void willMoveToSuperview(UIView *v) override {
        note(v ? "willMoveToSuperview" : "willMoveToSuperview(nil)");
    }
    void didMoveToSuperview() override { note("didMoveToSuperview"); }
    void willMoveToWindow(UIWindow *w) override { note(w ? "willMoveToWindow" : "willMoveToWindow(nil)"); }
    // The hook carries no argument, so entering and leaving a window are logged with the same
    // text; only the willMoveToWindow entry before it tells which one it was.
    void didMoveToWindow() override { note("didMoveToWindow"); }
    // Logged under the label of the superview that gains the view, not of the view that was added.
    void didAddSubview(UIView *) override { note("didAddSubview"); }
    void willRemoveSubview(UIView *) override { note("willRemoveSubview"); }
    void tintColorDidChange() override { note("tintColorDidChange"); }
};
PAVO_OBJC_REGISTER(HookView)

// A view class with a layer class of its own, and a subclass that inherits it.
class TintLayer : public CALayer {
    PAVO_OBJC_CLASS(TintLayer, CALayer)
};
PAVO_OBJC_REGISTER(TintLayer)
class TintView : public UIView {
    PAVO_OBJC_CLASS(TintView, UIView)
  public:
    static Class layerClass() { return TintLayer::class_(); }
    // A C++ static function cannot be overridden, so the override is entered in the runtime class
    // as the class method "layerClass". A subclass such as PlainTintView registers nothing and
    // still finds it by inheritance.
    static void registerClass(pavo::objc::ClassBuilder<TintView> &b) {
        b.classMethod("layerClass", &TintView::layerClass);
    }
};
PAVO_OBJC_REGISTER(TintView)
class PlainTintView : public TintView {
    PAVO_OBJC_CLASS(PlainTintView, TintView)
};
PAVO_OBJC_REGISTER(PlainTintView)

Ref<UIView> view(CGRect frame) {
    return UIView::alloc()->initWithFrame(frame);
}

// Gives the subviews back to front as borrowed pointers, so a whole ordering can be compared in
// one EXPECT_EQ. The caller must keep the views alive while it uses the result.
std::vector<UIView *> subviewsOf(UIView *v) {
    std::vector<UIView *> out;
    for (auto &s : v->subviewList())
        out.push_back(s.get());
    return out;
}

// The same for the layers. This lists layers without a view too, so it can be longer than
// subviewsOf for the same view.
std::vector<CALayer *> sublayersOf(UIView *v) {
    std::vector<CALayer *> out;
    for (auto &s : v->layer()->sublayerList())
        out.push_back(s.get());
    return out;
}

TEST(ViewGeometry, FrameBoundsCenterAndTransformLiveOnTheLayer) {
    Ref<UIView> v = view({{10, 20}, {100, 50}});
    EXPECT_EQ(v->bounds(), CGRectMake(0, 0, 100, 50));
    // The centre is the frame's origin plus half its size: 10 + 100/2 = 60 and 20 + 50/2 = 45. The
    // layer's position must give the same point.
    EXPECT_EQ(v->center(), CGPointMake(60, 45));
    EXPECT_EQ(v->layer()->position(), CGPointMake(60, 45));
    EXPECT_EQ(v->layer()->delegate().get(), v.get()) << "the view is its layer's delegate";

    // The frame is derived from centre, bounds and transform. Centred on 0, a 100 x 50 view starts
    // at (-50, -25); scaled by 2 about that centre it covers 200 x 100 from (-100, -50), while the
    // bounds stay as they were.
    v->setCenter({0, 0});
    EXPECT_EQ(v->frame(), CGRectMake(-50, -25, 100, 50));
    v->setTransform(CGAffineTransformMakeScale(2, 2));
    EXPECT_EQ(v->frame(), CGRectMake(-100, -50, 200, 100));
    EXPECT_EQ(v->bounds().size, CGSizeMake(100, 50)) << "bounds ignore the transform";

    v->setAlpha(0.25);
    EXPECT_FLOAT_EQ(v->layer()->opacity(), 0.25f);
    v->setAlpha(3);
    EXPECT_EQ(v->alpha(), 1) << "alpha is held to [0, 1]";
    v->setBackgroundColor(UIColor::redColor());
    ASSERT_TRUE(v->layer()->backgroundColor());
    EXPECT_EQ(*v->layer()->backgroundColor(), UIColor::redColor()->CGColor());
    // A null colour has to clear the layer's colour, not leave the red from the step before.
    v->setBackgroundColor(nullptr);
    EXPECT_FALSE(v->layer()->backgroundColor());
    v->setClipsToBounds(YES);
    EXPECT_TRUE(v->layer()->masksToBounds());
    v->setContentMode(UIViewContentModeScaleAspectFit);
    EXPECT_EQ(v->layer()->contentsGravity()->UTF8String(), std::string("resizeAspect"));

    // Plain init is initWithFrame: with the zero rectangle.
    Ref<UIView> plain = pavo::objc::cast<UIView>(UIView::alloc()->init());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->frame(), CGRectZero);
}

TEST(ViewGeometry, AViewsLayerIsOfItsClasssLayerClass) {
    // The reference is kept from alloc and the result of initWithFrame is dropped, so the variable
    // keeps the subclass type.
    Ref<TintView> tinted = TintView::alloc();
    tinted->initWithFrame(CGRectZero);
    EXPECT_TRUE(dynamic_cast<TintLayer *>(tinted->layer()));
    Ref<PlainTintView> inherited = PlainTintView::alloc();
    inherited->initWithFrame(CGRectZero);
    EXPECT_TRUE(dynamic_cast<TintLayer *>(inherited->layer())) << "inherited from the superclass";
    EXPECT_FALSE(dynamic_cast<TintLayer *>(view(CGRectZero)->layer()));
}

TEST(ViewHierarchy, SubviewOperationsKeepViewsAndLayersInStep) {
    Ref<UIView> root = view({{0, 0}, {100, 100}});
    Ref<UIView> a = view(CGRectZero), b = view(CGRectZero), c = view(CGRectZero), d = view(CGRectZero);
    root->addSubview(a);
    root->addSubview(b);
    // Indices count from the back, so index 1 puts c between a and b. The lists that follow read
    // from back to front.
    root->insertSubview_atIndex(c, 1);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{a, c, b}));
    EXPECT_EQ(sublayersOf(root), (std::vector<CALayer *>{a->layer(), c->layer(), b->layer()}));
    root->insertSubview_belowSubview(d, a);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{d, a, c, b}));
    root->bringSubviewToFront(d);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{a, c, b, d}));
    root->sendSubviewToBack(b);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{b, a, c, d}));
    root->exchangeSubviewAtIndex_withSubviewAtIndex(0, 3);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{d, a, c, b}));
    EXPECT_EQ(sublayersOf(root), (std::vector<CALayer *>{d->layer(), a->layer(), c->layer(), b->layer()}))
        << "layers follow every reordering";
    // Index 9 is past the end of four subviews: the call must neither throw nor change the order.
    // The next expectation depends on that, since it starts from d, a, c, b.
    root->exchangeSubviewAtIndex_withSubviewAtIndex(0, 9);
    // Here a is already a subview, so it is moved and not added twice: it leaves its place after d
    // and lands just above b, giving d, c, b, a.
    root->insertSubview_aboveSubview(a, b);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{d, c, b, a}));
    c->removeFromSuperview();
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{d, b, a}));
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(c->layer()->superlayer(), nullptr);

    // A layer of the root's own keeps its place among the views' layers.
    Ref<CALayer> decoration = CALayer::layer();
    // From here view indices and layer indices differ by one. Inserting c at view index 0 must put
    // its layer just below d's layer, above the decoration, and not at layer index 0.
    root->layer()->insertSublayer_atIndex(decoration, 0);
    root->insertSubview_atIndex(c, 0);
    EXPECT_EQ(sublayersOf(root),
              (std::vector<CALayer *>{decoration, c->layer(), d->layer(), b->layer(), a->layer()}));

    // Moving to another superview takes the view out of the first.
    Ref<UIView> other = view(CGRectZero);
    // No removeFromSuperview comes first: adding b elsewhere must take it out of root by itself,
    // leaving c, d, a there.
    other->addSubview(b);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{c, d, a}));
    EXPECT_EQ(b->superview(), other.get());
    EXPECT_TRUE(b->isDescendantOfView(other));
    EXPECT_TRUE(b->isDescendantOfView(b));
    EXPECT_FALSE(b->isDescendantOfView(root));

    Ref<NSArray> list = root->subviews();
    EXPECT_EQ(list->count(), 3u);
}

TEST(ViewHierarchy, CyclesAndForeignSiblingsAreRefused) {
    Ref<UIView> root = view(CGRectZero), child = view(CGRectZero), stranger = view(CGRectZero);
    root->addSubview(child);
    // A view may not become its own descendant, whether directly or through a child. A refused
    // call must leave the tree untouched, which the checks after the throws confirm.
    EXPECT_THROW(root->addSubview(root), NSException);
    EXPECT_THROW(child->addSubview(root), NSException);
    // The sibling named here is a fresh view that is not in root, so there is no position to
    // insert at and stranger must stay without a superview.
    EXPECT_THROW(root->insertSubview_aboveSubview(stranger, view(CGRectZero)), NSException);
    EXPECT_EQ(subviewsOf(root), (std::vector<UIView *>{child.get()}));
    EXPECT_EQ(stranger->superview(), nullptr);
    // Unlike the calls above, a null view is ignored without an exception, and the count stays at
    // 1.
    root->addSubview(nullptr);
    root->bringSubviewToFront(stranger); // not a subview: nothing happens
    EXPECT_EQ(root->subviewList().size(), 1u);
}

TEST(ViewHierarchy, MoveHooksArriveInThePlatformsOrder) {
    // Declared before the window and the views, so it is destroyed after them and a hook that runs
    // during their teardown still has a live vector to write to.
    std::vector<std::string> log;
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame({{0, 0}, {100, 100}});
    Ref<HookView> parent = HookView::alloc(), child = HookView::alloc();
    parent->initWithFrame(CGRectZero);
    child->initWithFrame(CGRectZero);
    parent->log = child->log = &log;
    parent->label = "parent";
    child->label = "child";

    parent->addSubview(child);
    EXPECT_EQ(log, (std::vector<std::string>{"child:willMoveToSuperview", "child:didMoveToSuperview",
                                             "parent:didAddSubview"}))
        << "no window yet: no window hooks";
    log.clear();

    // Gives the window a tint that differs from the default, so that entering and leaving it
    // changes what the views inherit. Without this no change of tint would be due. The log is
    // cleared so that only the move itself is recorded.
    window->setTintColor(UIColor::redColor());
    log.clear();
    // The will hooks reach the whole subtree, parent first, before any did hook does. The
    // superview hooks enclose the window hooks, and the tint hooks follow once the move is done.
    // The window is no HookView, so no didAddSubview entry appears.
    window->addSubview(parent);
    EXPECT_EQ(log, (std::vector<std::string>{"parent:willMoveToSuperview", "parent:willMoveToWindow",
                                             "child:willMoveToWindow", "parent:didMoveToWindow",
                                             "child:didMoveToWindow", "parent:didMoveToSuperview",
                                             "parent:tintColorDidChange", "child:tintColorDidChange"}))
        << "the tint they inherit changed";
    EXPECT_EQ(child->window(), window.get());
    log.clear();

    parent->addSubview(child); // already there: moved to the front, no hooks
    EXPECT_TRUE(log.empty());

    // Leaving mirrors entering, with nil as the target. The tint hooks come again because the
    // views fall back from the window's red to the default.
    parent->removeFromSuperview();
    EXPECT_EQ(log,
              (std::vector<std::string>{"parent:willMoveToSuperview(nil)", "parent:willMoveToWindow(nil)",
                                        "child:willMoveToWindow(nil)", "parent:didMoveToWindow",
                                        "child:didMoveToWindow", "parent:didMoveToSuperview",
                                        "parent:tintColorDidChange", "child:tintColorDidChange"}));
    EXPECT_EQ(child->window(), nullptr);
}

TEST(ViewHierarchy, TintIsInheritedUntilSet) {
    Ref<UIView> root = view(CGRectZero), child = view(CGRectZero);
    root->addSubview(child);
    CGFloat r, g, b, a;
    ASSERT_TRUE(child->tintColor()->getRed_green_blue_alpha(&r, &g, &b, &a));
    EXPECT_NEAR(g, 122.0 / 255, 1e-9) << "the system blue at the top";
    // Nothing is set on the child, so its answer must follow the parent's new value at once. After
    // its own colour is set, the parent's no longer matters.
    root->setTintColor(UIColor::redColor());
    EXPECT_TRUE(child->tintColor()->isEqual(UIColor::redColor()));
    child->setTintColor(UIColor::greenColor());
    EXPECT_TRUE(child->tintColor()->isEqual(UIColor::greenColor()));
}

TEST(ViewHierarchy, TagsAreFoundDepthFirstFromTheViewItself) {
    Ref<UIView> root = view(CGRectZero), a = view(CGRectZero), b = view(CGRectZero), deep = view(CGRectZero);
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(deep);
    // Both deep and b carry tag 7. Although b is nearer to root, deep is found first because a was
    // added before b and its whole subtree is searched before b.
    deep->setTag(7);
    b->setTag(7);
    EXPECT_EQ(root->viewWithTag(7), deep.get()) << "the first subtree is searched first";
    // Tag 0 is the default, so root, a and several others would match; the search starts at the
    // receiver, hence root.
    EXPECT_EQ(root->viewWithTag(0), root.get()) << "the view itself comes first";
    EXPECT_EQ(root->viewWithTag(99), nullptr);
}

TEST(ViewResponders, TheChainRunsThroughControllersSuperviewsAndTheWindow) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame({{0, 0}, {100, 100}});
    Ref<UIViewController> controller = UIViewController::alloc();
    window->setRootViewController(controller);
    Ref<UIView> leaf = view(CGRectZero);
    // Asking for the controller's view puts a real tree under the window: leaf, the controller's
    // view, then the window. The checks climb it one link at a time.
    controller->view()->addSubview(leaf);

    EXPECT_EQ(leaf->nextResponder().get(), controller->view());
    EXPECT_EQ(controller->view()->nextResponder().get(), controller.get())
        << "a controller's view answers it";
    EXPECT_EQ(controller->nextResponder().get(), window.get()) << "then the view's superview";
    EXPECT_EQ(view(CGRectZero)->nextResponder().get(), nullptr) << "a lone view ends the chain";
}

TEST(ViewCoordinates, ConversionsFollowFramesTransformsAndBoundsOrigins) {
    Ref<UIWindow> window = UIWindow::alloc();
    window->initWithFrame({{0, 0}, {320, 480}});
    Ref<UIView> a = view({{10, 20}, {200, 200}});
    Ref<UIView> b = view({{30, 40}, {50, 50}});
    window->addSubview(a);
    a->addSubview(b);

    // Each step up adds the frame origin: (0, 0) in b is (30, 40) in a, and a's own (10, 20) makes
    // it (40, 60) in the window. The fromView calls run the same sums backwards.
    EXPECT_EQ(b->convertPoint_toView({0, 0}, nullptr), CGPointMake(40, 60)) << "nil is the window";
    EXPECT_EQ(b->convertPoint_toView({0, 0}, a), CGPointMake(30, 40));
    EXPECT_EQ(a->convertPoint_fromView({0, 0}, b), CGPointMake(30, 40));
    EXPECT_EQ(b->convertPoint_fromView({40, 60}, nullptr), CGPointMake(0, 0));
    EXPECT_EQ(b->convertRect_toView({{0, 0}, {10, 10}}, window), CGRectMake(40, 60, 10, 10));

    // Scrolling the superview's bounds moves what it shows.
    a->setBounds({{0, 25}, {200, 200}});
    // The bounds origin is subtracted on the way up: y is 40 - 25 + 20 = 35, while x stays 40. The
    // bounds are put back afterwards because the next check needs the origin at zero.
    EXPECT_EQ(b->convertPoint_toView({0, 0}, window), CGPointMake(40, 35));
    a->setBounds({{0, 0}, {200, 200}});

    // A doubled view doubles distances.
    b->setTransform(CGAffineTransformMakeScale(2, 2));
    // The scale works about b's centre in a, which is (55, 65). Its 50 x 50 bounds become 100 x
    // 100, so the origin moves to (5, 15).
    CGRect r = b->convertRect_toView(b->bounds(), a);
    EXPECT_EQ(r, CGRectMake(5, 15, 100, 100));

    // Without a window nil is the top of the tree.
    Ref<UIView> top = view({{100, 100}, {10, 10}}), inner = view({{1, 2}, {3, 3}});
    top->addSubview(inner);
    // The result leaves out top's own frame origin of (100, 100): the coordinates are those inside
    // the topmost view, not those of a superview it does not have.
    EXPECT_EQ(inner->convertPoint_toView({0, 0}, nullptr), CGPointMake(1, 2));
}

TEST(ViewHitTesting, TheDeepestInteractiveViewUnderThePointAnswers) {
    Ref<UIView> root = view({{0, 0}, {100, 100}});
    Ref<UIView> back = view({{0, 0}, {60, 60}});
    // In root's coordinates front covers 40 to 100 and overlaps back from 40 to 60. Its children
    // are placed in front's coordinates, so inner covers 50 to 70 and overhang begins at 90.
    Ref<UIView> front = view({{40, 40}, {60, 60}});
    Ref<UIView> inner = view({{10, 10}, {20, 20}});
    Ref<UIView> overhang = view({{50, 50}, {40, 40}});
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);
    front->addSubview(overhang);

    struct Case {
        const char *what;
        // Given in root's coordinates, since the test is always sent to root and travels down from
        // there.
        CGPoint point;
        UIView *want;
    };
    auto check = [&](std::initializer_list<Case> cases) {
        for (const auto &c : cases)
            EXPECT_EQ(root->hitTest_withEvent(c.point, nullptr).get(), c.want) << c.what;
    };
    check({{"front wins where they overlap", {45, 45}, front},
           {"nested view", {55, 55}, inner},
           {"back alone", {5, 5}, back},
           {"root alone", {95, 5}, root},
           {"outside the root", {150, 150}, nullptr},
           {"an overhang outside its superview is not hit", {99, 99}, overhang}});
    EXPECT_EQ(root->hitTest_withEvent({120, 120}, nullptr).get(), nullptr);

    // The point (55, 55) is (15, 15) inside front, which lies in inner. With inner out of play the
    // search falls back to front itself, not to back behind it.
    inner->setHidden(YES);
    check({{"hidden", {55, 55}, front}});
    inner->setHidden(NO);
    // The pair 0.005 and 0.01 brackets the limit: below 0.01 a view is skipped, while 0.01 itself
    // still takes touches.
    inner->setAlpha(0.005);
    check({{"nearly transparent", {55, 55}, front}});
    inner->setAlpha(0.01);
    check({{"alpha 0.01 still counts", {55, 55}, inner}});
    // Disabling interaction on front also silences inner, although inner's own flag is still on,
    // so the point goes through to back, which reaches to 60.
    front->setUserInteractionEnabled(NO);
    check({{"no interaction: the whole subtree", {55, 55}, back}});
    front->setUserInteractionEnabled(YES);
    // Halved about its centre (70, 70), front no longer contains (45, 45). The point (58, 80) maps
    // to (6, 50) inside front, left of both its children, so front itself answers.
    front->setTransform(CGAffineTransformMakeScale(0.5, 0.5)); // now 55..85
    check({{"transformed away", {45, 45}, back}, {"transformed in", {58, 80}, front}});
}

} // namespace
