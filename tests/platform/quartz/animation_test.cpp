// Animations on layers, sampled on the virtual clock: presentation values at
// chosen times, removal at the end, layer time, transactions and rendering.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CAKeyframeAnimation.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CATransaction.h"
#include "platform/quartz/CAValueBoxes.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace animation_test {

// Time on the virtual clock moves when advance() is called, so expected values can be worked out
// by hand: a test adds an animation, advances and reads the layer. x and opacity ask for the
// presentation layer at each call, which samples the animation at the current time.
class Animations : public ::testing::Test {
  protected:
    void SetUp() override { pavo::dispatch::useVirtualClock(); }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static Ref<NSNumber> num(double v) { return NSNumber::numberWithDouble(v); }
    static Ref<NSArray> nums(std::initializer_list<double> list) {
        std::vector<Ref<NSObject>> v;
        for (double d : list)
            v.push_back(num(d));
        return NSArray::arrayWithVector(v);
    }
    static Ref<NSValue> pt(double x, double y) { return NSValue::valueWithCGPoint({x, y}); }
    static double x(CALayer *l) { return l->presentationLayer()->position().x; }
    static float opacity(CALayer *l) { return l->presentationLayer()->opacity(); }
};

TEST_F(Animations, BasicAnimationMovesThePresentationAndIsRemovedAtItsEnd) {
    Ref<CALayer> layer = CALayer::layer();
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("position"));
    a->setFromValue(pt(0, 0));
    a->setToValue(pt(100, 50));
    a->setDuration(2);
    std::vector<BOOL> stops;
    a->onStop = [&](CAAnimation *, BOOL finished) { stops.push_back(finished); };
    layer->addAnimation_forKey(a, NSString::fromUTF8("move"));
    a->setDuration(10); // the layer holds a copy

    advance(0.5);
    EXPECT_NEAR(x(layer), 25, 1e-6);
    EXPECT_NEAR(layer->presentationLayer()->position().y, 12.5, 1e-6);
    EXPECT_EQ(layer->position().x, 0) << "the model never moves";
    advance(1.0);
    EXPECT_NEAR(x(layer), 75, 1e-6);
    advance(0.5);
    EXPECT_FALSE(layer->animationForKey(NSString::fromUTF8("move"))) << "removed on completion";
    // Nothing is left to move the presentation, so it shows the model's 0 again, not the
    // animation's final 100.
    EXPECT_EQ(x(layer), 0);
    EXPECT_EQ(stops, std::vector<BOOL>{YES});
}

TEST_F(Animations, FromLessToLessAndByValuesStartFromTheModel) {
    Ref<CALayer> layer = CALayer::layer();
    layer->setOpacity(0.5f);
    struct Row {
        const char *name;
        Ref<NSObject> from, to, by;
        float atHalf;
    };
    // The missing ends come from the model's 0.5. To only runs 0.5 to 1, from only 0 to 0.5, by
    // only 0.5 to 0, from and by 0.2 to 0.6; by and to starts at to minus by, 1 - 0.5, and ends at
    // 1. Half of the one-second duration gives the middle of each pair.
    const Row rows[] = {
        {"to only", nullptr, num(1), nullptr, 0.75f},    {"from only", num(0), nullptr, nullptr, 0.25f},
        {"by only", nullptr, nullptr, num(-0.5), 0.25f}, {"from and by", num(0.2), nullptr, num(0.4), 0.4f},
        {"by and to", nullptr, num(1), num(0.5), 0.75f},
    };
    for (const Row &r : rows) {
        Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("opacity"));
        a->setFromValue(r.from);
        a->setToValue(r.to);
        a->setByValue(r.by);
        a->setDuration(1);
        layer->addAnimation_forKey(a, NSString::fromUTF8("fade"));
        advance(0.5);
        EXPECT_NEAR(opacity(layer), r.atHalf, 1e-6) << r.name;
        layer->removeAllAnimations();
    }
}

TEST_F(Animations, KeyframeCalculationModesAtChosenTimes) {
    Ref<CALayer> layer = CALayer::layer();
    struct Row {
        const char *name;
        NSString *mode;
        Ref<NSArray> values, keyTimes;
        double at, expected;
    };
    // Three values without key times stand at 0, 0.5 and 1, so 0.75 lies half-way from 10 to 30:
    // 20. With a key time of 0.8 the time 0.4 is half-way to 10. Discrete values share the
    // duration in equal parts, so 0.6 falls in the second third; with four key times the third
    // value holds from 0.2 on. Pacing goes by distance and passes over the key times: half of 30
    // is 15, and a third is 10.
    const Row rows[] = {
        {"linear, even", kCAAnimationLinear, nums({0, 10, 30}), nullptr, 0.75, 20},
        {"linear, key times", kCAAnimationLinear, nums({0, 10, 30}), nums({0, 0.8, 1}), 0.4, 5},
        {"linear, key times of the wrong count are even", kCAAnimationLinear, nums({0, 10, 30}), nums({0, 1}),
         0.25, 5},
        {"discrete holds", kCAAnimationDiscrete, nums({0, 10, 30}), nullptr, 0.6, 10},
        {"discrete with one more key time", kCAAnimationDiscrete, nums({0, 10, 30}), nums({0, 0.1, 0.2, 1}),
         0.5, 30},
        {"paced by distance", kCAAnimationPaced, nums({0, 10, 30}), nums({0, 0.9, 1}), 0.5, 15},
        {"cubic through Catmull-Rom", kCAAnimationCubic, nums({0, 10, 0, 10}), nullptr, 1.0 / 6, 5.625},
        {"cubic paced passes its values", kCAAnimationCubicPaced, nums({0, 10, 30}), nullptr, 1.0 / 3, 10},
    };
    for (const Row &r : rows) {
        Ref<CAKeyframeAnimation> a =
            CAKeyframeAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
        a->setValues(r.values);
        a->setKeyTimes(r.keyTimes);
        a->setCalculationMode(r.mode);
        a->setDuration(1);
        layer->addAnimation_forKey(a, NSString::fromUTF8("k"));
        advance(r.at);
        // For the cubic row, half-way through the first segment the curve is 5 + (m0 - m1) / 8
        // with tangents m0 and m1. At the first value the tangent is half the chord, 5, and at the
        // second the mean of the chords +10 and -10, 0, which gives 5.625.
        EXPECT_NEAR(x(layer), r.expected, 1e-6) << r.name;
        layer->removeAllAnimations();
    }
}

TEST_F(Animations, TensionContinuityAndBiasShapeTheSpline) {
    Ref<CALayer> layer = CALayer::layer();
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
    a->setValues(nums({0, 10, 0, 10}));
    a->setCalculationMode(kCAAnimationCubic);
    a->setTensionValues(nums({1, 1, 1, 1}));
    a->setDuration(1);
    layer->addAnimation_forKey(a, NSString::fromUTF8("k"));
    advance(1.0 / 6);
    EXPECT_NEAR(x(layer), 5, 1e-6) << "full tension leaves no tangent: a plain ease";
    layer->removeAllAnimations();
    a->setTensionValues(nullptr);
    a->setBiasValues(nums({0, 1, 0, 0}));
    // Changing a does not reach the layer's copy, so the animation is added again, and its time
    // starts from 0 once more.
    layer->addAnimation_forKey(a, NSString::fromUTF8("k"));
    advance(0.25); // three quarters into the first segment
    // Bias 1 at keyframe 1 takes its tangent from the chord before it (+10)
    // alone, instead of the mean of both chords (0): the curve arrives
    // still rising and stands lower here (8.671875 without bias).
    EXPECT_NEAR(x(layer), 7.265625, 1e-6);
}

TEST_F(Animations, TimingFunctionsShapeEachSegment) {
    Ref<CALayer> layer = CALayer::layer();
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(NSString::fromUTF8("opacity"));
    a->setValues(nums({0, 1, 0}));
    // One function for each segment: the three values make two segments of a second each, so 0.5 s
    // is half of the first and 1.5 s is half of the second.
    a->setTimingFunctions(
        NSArray::arrayWithVector({CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseIn),
                                  CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear)}));
    a->setDuration(2);
    layer->addAnimation_forKey(a, NSString::fromUTF8("k"));
    advance(0.5);
    EXPECT_NEAR(opacity(layer), 0.3154, 1e-3) << "ease in over the first segment";
    advance(1.0);
    EXPECT_NEAR(opacity(layer), 0.5, 1e-6) << "linear over the second";
}

TEST_F(Animations, MotionPathWithRotation) {
    Ref<CALayer> layer = CALayer::layer();
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 0);
    CGPathAddLineToPoint(path, nullptr, 100, 0);
    CGPathAddLineToPoint(path, nullptr, 100, 300);
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(NSString::fromUTF8("position"));
    a->setPath(path);
    a->setRotationMode(kCAAnimationRotateAuto);
    a->setDuration(1);
    layer->addAnimation_forKey(a, NSString::fromUTF8("p"));
    // Without pacing each of the two segments takes half the time, whatever its length: 100 points
    // in the first 0.5 s, 300 in the second.
    advance(0.25);
    Ref<CALayer> p = layer->presentationLayer();
    EXPECT_NEAR(p->position().x, 50, 1e-6) << "half the first segment";
    // m12 is the sine of the turn about z: 0 along +x and 1 after a quarter turn; the reversed
    // mode adds half a turn, which makes it -1.
    EXPECT_NEAR(p->transform().m12, 0, 1e-9) << "heading along +x";
    advance(0.5);
    p = layer->presentationLayer();
    EXPECT_NEAR(p->position().x, 100, 1e-6);
    EXPECT_NEAR(p->position().y, 150, 1e-6);
    EXPECT_NEAR(p->transform().m12, 1, 1e-9) << "turned a quarter towards +y";
    layer->removeAllAnimations();

    // Pacing spreads the time by length, so half the time is 200 points: the first 100 along x and
    // 100 more along y.
    a->setCalculationMode(kCAAnimationPaced);
    a->setRotationMode(kCAAnimationRotateAutoReverse);
    layer->addAnimation_forKey(a, NSString::fromUTF8("p"));
    advance(0.5);
    p = layer->presentationLayer();
    EXPECT_NEAR(p->position().y, 100, 1e-6) << "paced: 200 of 400 points along";
    EXPECT_NEAR(p->transform().m12, -1, 1e-9) << "reversed heading";
}

TEST_F(Animations, RepeatAutoreverseFillAndKeptAnimations) {
    Ref<CALayer> layer = CALayer::layer();
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
    a->setFromValue(num(0));
    a->setToValue(num(100));
    a->setDuration(1);
    a->setAutoreverses(YES);
    a->setRepeatCount(2);
    a->setRemovedOnCompletion(NO);
    a->setFillMode(kCAFillModeForwards);
    std::vector<BOOL> stops;
    a->onStop = [&](CAAnimation *, BOOL finished) { stops.push_back(finished); };
    layer->addAnimation_forKey(a, NSString::fromUTF8("bounce"));
    // One pass is 1 s out and 1 s back, and two passes end at 4 s. So 1.5 s is half-way back, 2.75
    // s is three quarters out again, and 4.75 s lies past the end.
    advance(1.5);
    EXPECT_NEAR(x(layer), 50, 1e-6) << "on the way back";
    advance(1.25);
    EXPECT_NEAR(x(layer), 75, 1e-6) << "second pass out";
    advance(2);
    EXPECT_TRUE(layer->animationForKey(NSString::fromUTF8("bounce"))) << "kept";
    EXPECT_NEAR(x(layer), 0, 1e-6) << "filled at its end, back where it began";
    EXPECT_EQ(stops, std::vector<BOOL>{YES}) << "told once";
}

TEST_F(Animations, LayerTimeScalesPausesAndConverts) {
    Ref<CALayer> parent = CALayer::layer();
    Ref<CALayer> layer = CALayer::layer();
    parent->addSublayer(layer);
    // Layer time runs at twice the clock's rate under this parent, so 0.5 s is 1 s of the 2 s
    // animation.
    parent->setSpeed(2);
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
    a->setFromValue(num(0));
    a->setToValue(num(100));
    a->setDuration(2);
    layer->addAnimation_forKey(a, NSString::fromUTF8("m"));
    advance(0.5);
    EXPECT_NEAR(x(layer), 50, 1e-6) << "the superlayer's speed reaches it";

    // Pause the way the platform does it: speed 0, offset at the time now.
    const double paused = layer->convertTime_fromLayer(CACurrentMediaTime(), nullptr);
    layer->setSpeed(0);
    layer->setTimeOffset(paused);
    advance(5);
    EXPECT_NEAR(x(layer), 50, 1e-6) << "frozen";
    EXPECT_TRUE(layer->animationForKey(NSString::fromUTF8("m")));
    layer->setSpeed(1);
    layer->setTimeOffset(0);
    // Speed and offset go back to normal first, because the conversion uses them. The difference
    // is how long the layer stood still in its parent's time: 5 s on the clock are 10 s at speed
    // 2. Beginning that much later lets the layer go on from paused.
    layer->setBeginTime(layer->convertTime_fromLayer(CACurrentMediaTime(), nullptr) - paused);
    // 0.25 s on the clock is 0.5 s of layer time, so the animation stands at 1.5 of its 2 s; the
    // 0.3 s after that bring it to 2.1 s, past its end.
    advance(0.25);
    EXPECT_NEAR(x(layer), 75, 1e-6) << "resumed where it stood";
    advance(0.3);
    EXPECT_FALSE(layer->animationForKey(NSString::fromUTF8("m")));

    const double t = parent->convertTime_fromLayer(10, nullptr);
    EXPECT_NEAR(parent->convertTime_toLayer(t, nullptr), 10, 1e-9);
    // At speed 0 every outer time gives the same layer time, so there is no single one to return,
    // and NaN says so.
    layer->setSpeed(0);
    EXPECT_TRUE(std::isnan(layer->convertTime_toLayer(1, nullptr)))
        << "a stopped layer's time cannot go back";
}

TEST_F(Animations, TransactionCompletesWhenItsAnimationsEndOrAreRemoved) {
    Ref<CALayer> a = CALayer::layer(), b = CALayer::layer();
    std::vector<std::string> ran;
    CATransaction::begin();
    CATransaction::setAnimationDuration(1.5);
    CATransaction::setCompletionBlock([&] { ran.push_back("done"); });
    Ref<CABasicAnimation> fade = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("opacity"));
    fade->setToValue(num(0));
    a->addAnimation_forKey(fade, NSString::fromUTF8("f")); // takes the transaction's 1.5 s
    // The layer a holds its own copy, so this changes only what b is given: a runs for 1.5 s and b
    // for 3 s.
    fade->setDuration(3);
    b->addAnimation_forKey(fade, NSString::fromUTF8("f"));
    CATransaction::commit();
    EXPECT_TRUE(ran.empty());
    advance(1.6);
    EXPECT_TRUE(ran.empty()) << "one still runs";
    b->removeAnimationForKey(NSString::fromUTF8("f"));
    EXPECT_EQ(ran, std::vector<std::string>{"done"}) << "a removal ends the wait";

    ran.clear();
    CATransaction::begin();
    CATransaction::setCompletionBlock([&] { ran.push_back("replaced"); });
    a->addAnimation_forKey(fade, NSString::fromUTF8("f"));
    CATransaction::commit();
    // Adding under a key in use removes the animation there, and that one was all the second
    // transaction waited for. The new one is added after the commit, so it does not hold the block
    // back.
    a->addAnimation_forKey(fade, NSString::fromUTF8("f")); // outside: replaces it
    EXPECT_EQ(ran, std::vector<std::string>{"replaced"});
}

TEST_F(Animations, GroupRunsItsMembersOnItsOwnTime) {
    Ref<CALayer> layer = CALayer::layer();
    Ref<CABasicAnimation> move = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
    move->setFromValue(num(0));
    move->setToValue(num(100));
    Ref<CABasicAnimation> fade = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("opacity"));
    fade->setFromValue(num(1));
    fade->setToValue(num(0));
    fade->setBeginTime(1);
    fade->setDuration(1);
    Ref<CAAnimationGroup> group = CAAnimationGroup::animation();
    group->setAnimations(NSArray::arrayWithVector({move, fade}));
    group->setDuration(2);
    group->setSpeed(2);
    layer->addAnimation_forKey(group, NSString::fromUTF8("g"));
    // At speed 2 the group stands at 0.5 s after 0.25 s: a quarter of move, with fade still
    // waiting for 1 s. At 0.75 s it stands at 1.5 s: three quarters of move and half of fade. The
    // last step brings it to 2.1 s, past its 2 s.
    advance(0.25);
    EXPECT_NEAR(x(layer), 25, 1e-6) << "a member without a duration takes the group's";
    EXPECT_NEAR(opacity(layer), 1, 1e-6) << "not begun";
    advance(0.5);
    EXPECT_NEAR(x(layer), 75, 1e-6);
    EXPECT_NEAR(opacity(layer), 0.5, 1e-6);
    advance(0.3);
    EXPECT_FALSE(layer->animationForKey(NSString::fromUTF8("g")));
}

TEST_F(Animations, TransformPartsAndColoursInterpolate) {
    Ref<CALayer> layer = CALayer::layer();
    // The animation sets the rotation part alone, so half-way, at a turn of pi / 2, the matrix has
    // m11 = 2 x cos = 0 and m12 = 2 x sin = 2. A scale lost on the way would give 1.
    layer->setTransform(CATransform3DMakeScale(2, 2, 1));
    Ref<CABasicAnimation> spin =
        CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("transform.rotation.z"));
    spin->setFromValue(num(0));
    spin->setToValue(num(M_PI));
    spin->setDuration(1);
    layer->addAnimation_forKey(spin, NSString::fromUTF8("spin"));
    Ref<CABasicAnimation> tint =
        CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("backgroundColor"));
    tint->setFromValue(CGColorObject::colorWithComponents(CGColorMakeRGB(1, 0, 0, 1)));
    tint->setToValue(CGColorObject::colorWithComponents(CGColorMakeRGB(0, 0, 1, 1)));
    tint->setDuration(1);
    layer->addAnimation_forKey(tint, NSString::fromUTF8("tint"));
    advance(0.5);
    Ref<CALayer> p = layer->presentationLayer();
    EXPECT_NEAR(p->transform().m12, 2, 1e-9) << "a quarter turn that keeps the scale";
    EXPECT_NEAR(p->transform().m11, 0, 1e-9);
    ASSERT_TRUE(p->backgroundColor());
    auto rgba = pavo::graphics::toRGBA(*p->backgroundColor());
    EXPECT_NEAR(rgba.r, 0.5, 1e-9);
    EXPECT_NEAR(rgba.b, 0.5, 1e-9);
}

TEST_F(Animations, RenderingDrawsThePresentation) {
    Ref<CALayer> root = CALayer::layer();
    root->setBounds({{0, 0}, {40, 10}});
    root->setBackgroundColor(CGColorMakeRGB(1, 1, 1, 1));
    Ref<CALayer> box = CALayer::layer();
    box->setBounds({{0, 0}, {10, 10}});
    box->setPosition({5, 5});
    box->setBackgroundColor(CGColorMakeRGB(1, 0, 0, 1));
    root->addSublayer(box);
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("position.x"));
    // The box goes from the model's x of 5 to 35, so half-way its centre is at 20 and its 10
    // points cover 15 to 25. Pixel 2 lies in the model's place, 0 to 10.
    a->setToValue(num(35));
    a->setDuration(1);
    box->addAnimation_forKey(a, NSString::fromUTF8("m"));
    advance(0.5);
    CGImageRef image = pavo::test::renderLayer(root);
    ASSERT_TRUE(image);
    const pavo::test::RGBA8 red{255, 0, 0, 255}, white{255, 255, 255, 255};
    EXPECT_TRUE(pavo::test::pixelNear(image, 2, 5, white)) << "the model's place is empty";
    EXPECT_TRUE(pavo::test::pixelNear(image, 20, 5, red)) << "the box stands at x 15..25 half way";
    EXPECT_TRUE(pavo::test::pixelNear(image, 30, 5, white));
}

// Draws its left half red and its right half blue, in its own bounds.
class Halves : public NSObject, public CALayerDelegate {
    PAVO_OBJC_CLASS(Halves, NSObject)
  public:
    // Works from the layer's bounds, not from the context's size: at 40 wide, red covers 0 to 20
    // and blue 20 to 40, and showing that 30 wide moves the border to 15.
    void drawLayer_inContext(CALayer *layer, const CGContextRef &context) override {
        const CGRect b = layer->bounds();
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextFillRect(context, {b.origin, {b.size.width / 2, b.size.height}});
        CGContextSetRGBFillColor(context, 0, 0, 1, 1);
        CGContextFillRect(context,
                          {{b.origin.x + b.size.width / 2, b.origin.y}, {b.size.width / 2, b.size.height}});
    }
};
PAVO_OBJC_REGISTER(Halves)

// A layer's own drawing (drawn directly, and drawn because it has no
// contents yet) is made at its model bounds and shown in its presented
// bounds; a flipped superlayer whose bounds animate places its sublayers by
// its presented bounds.
TEST_F(Animations, RenderingCarriesOwnDrawingAndSublayersIntoThePresentedBounds) {
    const pavo::test::RGBA8 red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
    Ref<Halves> halves = Halves::alloc();
    for (BOOL direct : {YES, NO}) {
        Ref<CALayer> root = CALayer::layer();
        root->setBounds({{0, 0}, {40, 10}});
        Ref<CALayer> drawn = CALayer::layer();
        // An anchor at the corner keeps the left edge at 0 while the width changes; about the
        // default centre both edges would move.
        drawn->setAnchorPoint({0, 0});
        drawn->setPosition({0, 0});
        drawn->setBounds({{0, 0}, {40, 10}});
        drawn->setDelegate(halves);
        drawn->setDrawsDirectly(direct);
        root->addSublayer(drawn);
        Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("bounds"));
        a->setFromValue(NSValue::valueWithCGRect({{0, 0}, {20, 10}}));
        a->setDuration(1);
        drawn->addAnimation_forKey(a, NSString::fromUTF8("grow"));
        advance(0.5);
        CGImageRef image = pavo::test::renderLayer(root);
        ASSERT_TRUE(image);
        // 30 wide half-way: red to 15, blue to 30, nothing beyond.
        EXPECT_TRUE(pavo::test::pixelNear(image, 13, 5, red)) << direct;
        EXPECT_TRUE(pavo::test::pixelNear(image, 17, 5, blue)) << direct;
        EXPECT_TRUE(pavo::test::pixelNear(image, 28, 5, blue)) << direct;
        EXPECT_TRUE(pavo::test::pixelNear(image, 32, 5, clear)) << direct;
        advance(0.5);
    }

    // Content y up: a bar on the flipped layer's bottom edge stays there
    // while the layer's bounds grow taller.
    Ref<CALayer> root = CALayer::layer();
    root->setBounds({{0, 0}, {10, 40}});
    Ref<CALayer> flipped = CALayer::layer();
    flipped->setAnchorPoint({0, 0});
    flipped->setPosition({0, 0});
    flipped->setBounds({{0, 0}, {10, 40}});
    flipped->setGeometryFlipped(YES);
    root->addSublayer(flipped);
    Ref<CALayer> bar = CALayer::layer();
    // In the flipped layer y counts up from the bottom edge, so this frame covers the lowest 5
    // rows.
    bar->setFrame({{0, 0}, {10, 5}});
    bar->setBackgroundColor(CGColorMakeRGB(1, 0, 0, 1));
    flipped->addSublayer(bar);
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("bounds"));
    a->setFromValue(NSValue::valueWithCGRect({{0, 0}, {10, 20}}));
    a->setDuration(1);
    flipped->addAnimation_forKey(a, NSString::fromUTF8("grow"));
    advance(0.5);
    CGImageRef image = pavo::test::renderLayer(root);
    ASSERT_TRUE(image);
    // 30 tall half-way: the bar fills y 25..30 from the top.
    EXPECT_TRUE(pavo::test::pixelNear(image, 5, 27, red));
    EXPECT_TRUE(pavo::test::pixelNear(image, 5, 23, clear));
    EXPECT_TRUE(pavo::test::pixelNear(image, 5, 32, clear));
}

} // namespace animation_test
