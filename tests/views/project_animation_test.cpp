// Project animations end to end below the script: groups and elements
// written through to the project, the keyframe editing operations, and a
// project animation played on a window's views, sampled on the virtual clock.
#include "../project/project_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProjectAnimation.h"
#include "views/PAVOAnimation.h"
#include "views/PAVOAnimationElement.h"
#include "views/PAVOAnimationGroup.h"

#include <cmath>

namespace project_animation_test {

using namespace project_test;

Ref<NSString> s(const char *t) {
    return NSString::fromUTF8(t);
}
Ref<NSArray> nums(std::initializer_list<double> list) {
    std::vector<Ref<NSObject>> v;
    for (double d : list)
        v.push_back(NSNumber::numberWithDouble(d));
    return NSArray::arrayWithVector(v);
}
// A null array gives an empty vector, as the loop tests the pointer before the count. The cast is
// unchecked, so the array must hold nothing but numbers.
std::vector<double> numbers(NSArray *a) {
    std::vector<double> out;
    for (NSUInteger i = 0; a && i < a->count(); ++i)
        out.push_back(static_cast<NSNumber *>(a->objectAtIndex(i))->doubleValue());
    return out;
}
Ref<NSArray> texts(std::initializer_list<const char *> list) {
    std::vector<Ref<NSObject>> v;
    for (const char *t : list)
        v.push_back(s(t));
    return NSArray::arrayWithVector(v);
}

// A fresh package, controller and pair of views for every test. Elements reach the animation
// through the project: addElement stores them there, and the PAVOAnimation finds them when it is
// asked for its groups or started.
class ProjectAnimation : public ::testing::Test {
  protected:
    void SetUp() override {
        // Switched on before anything is timed, so that positions can be sampled at exact moments
        // by calling advance.
        pavo::dispatch::useVirtualClock();
        pkg = makePackage(R"({"objects": [
          {"ref": "anim", "name": "Slide", "type": "ANIMATION", "parent": "containers"},
          {"ref": "box", "name": "Box", "type": "UI_CONTROL", "parent": "containers"},
          {"ref": "dot", "name": "Dot", "type": "UI_CONTROL", "parent": "containers"}
        ]})",
                          "animation");
        p = open(pkg.path);
        ASSERT_TRUE(p);
        controller = UIViewController::alloc();
        controller->init();
        controller->view()->setFrame({{0, 0}, {320, 480}});
        // The order fixes the indexes the tests use: views[0] is "box" and views[1] is "dot".
        for (const char *ref : {"box", "dot"}) {
            // A layer's position is its centre by default, so both views start at x = 10 + 40 / 2
            // = 30, the base of the positions expected below.
            Ref<UIView> v = UIView::alloc()->initWithFrame({{10, 20}, {40, 40}});
            // Groups name their controls by project ID and hold no views, so without this ID a
            // played group could not be matched to the view.
            pavo::bridge::setObjectIDOf(v, pkg.id(ref));
            controller->view()->addSubview(v);
            views.push_back(v);
        }
        animation = Ref<PAVOAnimation>(
            dynamic_cast<PAVOAnimation *>(p->animations()->instantiate_in(pkg.id("anim"), controller).get()));
        // The cast above yields null for any other type, so this also stops a test whose object
        // was not made as a PAVOAnimation.
        ASSERT_TRUE(animation);
    }
    // Also runs the main run loop up to the new time, so a completion that falls due within the
    // interval has happened when this returns.
    static void advance(double seconds) {
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
    }
    // A group animating the views with one element made from stored properties.
    Ref<PAVOAnimationElement> addElement(std::initializer_list<const char *> refs, const char *keyPath,
                                         std::initializer_list<const char *> values, double begin,
                                         double duration) {
        // Creating the group with the project and the animation is enough to register it. Each
        // call therefore adds one more group to the same animation, even for the same views.
        Ref<PAVOAnimationGroup> group = PAVOAnimationGroup::alloc()->initWithProject_animation(p, animation);
        std::vector<Ref<NSObject>> ids;
        for (const char *r : refs)
            ids.push_back(NSNumber::numberWithUnsignedInt(pkg.id(r)));
        group->setAnimatedControls(NSArray::arrayWithVector(ids));
        Ref<NSMutableDictionary> props = NSMutableDictionary::dictionary();
        props->setObject_forKey(s(keyPath), s("MKANIMATION_ANIMATED_PROPERTY"));
        props->setObject_forKey(texts(values), s("MKANIMATION_VALUES"));
        props->setObject_forKey(NSNumber::numberWithDouble(begin), s("MKANIMATION_BEGIN_TIME"));
        props->setObject_forKey(NSNumber::numberWithDouble(duration), s("MKANIMATION_DURATION"));
        std::vector<double> k;
        // Spreads the key times evenly over 0 to 1: three values give 0, 0.5, 1. A single value
        // gets 0, which avoids dividing by zero, and no values leave the list empty.
        for (size_t i = 0; i < values.size(); ++i)
            k.push_back(values.size() > 1 ? double(i) / double(values.size() - 1) : 0);
        props->setObject_forKey(NSArray::arrayWithArray(nums({})), s("MKANIMATION_KEY_TIMES"));
        Ref<NSMutableArray> kt = NSMutableArray::array();
        for (double v : k)
            kt->addObject(NSNumber::numberWithDouble(v));
        props->setObject_forKey(kt, s("MKANIMATION_KEY_TIMES"));
        // This initializer stores a new element from the dictionary. The one that takes an element
        // ID reads an element already stored.
        return PAVOAnimationElement::alloc()->initWithWithProject_animationGroup_properties(p, group, props);
    }
    // The presentation layer carries the animated value at the current clock time, while the layer
    // itself keeps the model value.
    double shownX(size_t view) { return views[view]->layer()->presentationLayer()->position().x; }
    // m41 is the x translation in a layer's transform matrix.
    double shownTX(size_t view) { return views[view]->layer()->presentationLayer()->transform().m41; }

    // Members are destroyed in reverse order, so the fixture lets go of the animation and the
    // views before the project and the package they came from.
    Package pkg;
    Ref<MKProject> p;
    Ref<UIViewController> controller;
    std::vector<Ref<UIView>> views;
    Ref<PAVOAnimation> animation;
};

// An element's stored form reads back into a new element object, and the
// group lists it and its controls from the project.
TEST_F(ProjectAnimation, ElementsAndGroupsAreWrittenThroughToTheProject) {
    Ref<PAVOAnimationElement> e = addElement({"box"}, "opacity", {"1.0", "0.0"}, 0.5, 2);
    ASSERT_NE(e->animationElementID(), 0xFFFFFFFFu);
    e->setRepeatCount(3);
    e->setCalculationMode(kCAAnimationCubic);
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 0);
    CGPathAddLineToPoint(path, nullptr, 10, 20);
    e->setPath(path);
    e->setTimingFunctions(
        NSArray::arrayWithVector({CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseIn)}));

    // Read through the animation instead of the objects at hand, so the group and the element must
    // have come from the project.
    Ref<NSArray> groups = animation->animationGroups();
    ASSERT_EQ(groups->count(), 1u);
    auto *group = static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(0));
    EXPECT_EQ(numbers(group->animatedControls()), std::vector<double>{double(pkg.id("box"))});
    Ref<NSArray> elements = group->animationElements();
    ASSERT_EQ(elements->count(), 1u);
    auto *back = static_cast<PAVOAnimationElement *>(elements->objectAtIndex(0));
    EXPECT_NE(back, e.get()) << "made anew on every read";
    EXPECT_EQ(back->keyPath()->utf8(), "opacity");
    EXPECT_EQ(back->beginTime(), 0.5);
    EXPECT_EQ(back->duration(), 2);
    EXPECT_EQ(back->repeatCount(), 3);
    EXPECT_EQ(back->calculationMode()->utf8(), "cubic");
    // Never set above, so this is the default.
    EXPECT_EQ(back->fillMode()->utf8(), "removed");
    // Compares the contents of the paths, since the element read back need not share the pointer.
    EXPECT_TRUE(back->path() && *back->path() == *path);
    ASSERT_EQ(back->countOf(PAVOAnimationElement::TimingFunctions), 1u);
    EXPECT_TRUE(back->objectIn_atIndex(PAVOAnimationElement::TimingFunctions, 0)
                    ->isEqual(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseIn)));
    // Begin 0.5 plus duration 2. The repeat count of 3 is left out; with it the sum would be 6.5.
    EXPECT_EQ(animation->animationDuration(), 2.5);

    // A null path removes the stored property instead of storing an empty one.
    e->setPath(nullptr);
    EXPECT_FALSE(p->property_of(s("MKANIMATION_PATH"), e->animationElementID()));
    group->setAnimatedControls(NSArray::array());
    EXPECT_EQ(group->animatedControls()->count(), 0u);
    e->setDuration(NAN);
    EXPECT_EQ(e->duration(), 2) << "NaN is refused";
}

// Key times are fractions of the duration, so keyframe i stands at B + k[i] * D. An edit takes
// absolute times, and begin, duration and fractions are then worked out again so that the
// untouched keyframes stay at their moments.
TEST_F(ProjectAnimation, KeyframeEditingKeepsAbsoluteTimes) {
    struct Row {
        const char *name;
        double B, D;
        std::vector<double> k;
        int op; // 0 add at t, 1 remove index, 2 move index to t
        // index is ignored when adding and t when removing. index is a double only in the table
        // and is cast where it is used.
        double index, t;
        double B2, D2;
        std::vector<double> k2;
    };
    // "add before": keyframes at 2 and 4 gain one at 1, so begin is 1, duration 3, and the old
    // first becomes (2 - 1) / 3. "move the first later": 2, 4, 6 become 4, 5, 6 once sorted, so
    // begin is 4 and duration 2. Where the remaining keyframes share one moment the duration is 0
    // and fractions cannot be computed; the two such rows expect 0 and 1.
    const Row rows[] = {
        {"add before", 2, 2, {0, 1}, 0, 0, 1, 1, 3, {0, 1.0 / 3, 1}},
        {"add after", 2, 2, {0, 1}, 0, 0, 6, 2, 4, {0, 0.5, 1}},
        {"add inside", 2, 2, {0, 1}, 0, 0, 3, 2, 2, {0, 0.5, 1}},
        {"add at the begin goes after the first", 2, 2, {0, 1}, 0, 0, 2, 2, 2, {0, 0, 1}},
        {"add before the only keyframe keeps it at its time", 2, 0, {0}, 0, 0, 1, 1, 1, {0, 1}},
        {"remove the first", 2, 4, {0, 0.25, 1}, 1, 0, 0, 3, 3, {0, 1}},
        {"remove the last", 0, 4, {0, 0.5, 1}, 1, 2, 0, 0, 2, {0, 1}},
        {"remove the first of keyframes at one time", 2, 4, {0, 1, 1}, 1, 0, 0, 6, 0, {0, 1}},
        {"remove the last after one at the start", 2, 4, {0, 0, 1}, 1, 2, 0, 2, 0, {0, 1}},
        {"move inside", 2, 4, {0, 0.5, 1}, 2, 1, 3, 2, 4, {0, 0.25, 1}},
        {"move the first later", 2, 4, {0, 0.5, 1}, 2, 0, 5, 4, 2, {0, 0.5, 1}},
    };
    for (const Row &r : rows) {
        // Made without values, because the row's own values and key times replace them just below.
        Ref<PAVOAnimationElement> e = addElement({"box"}, "opacity", {}, r.B, r.D);
        Ref<NSMutableArray> vals = NSMutableArray::array();
        // One value per key time, so that both lists have the same length before the edit.
        for (size_t i = 0; i < r.k.size(); ++i)
            vals->addObject(NSString::fromUTF8("v" + std::to_string(i)));
        e->setValues(vals);
        Ref<NSMutableArray> kt = NSMutableArray::array();
        for (double v : r.k)
            kt->addObject(NSNumber::numberWithDouble(v));
        e->setKeyTimes(kt);
        if (r.op == 0)
            e->addKeyframeAtTime(r.t);
        else if (r.op == 1)
            e->removeKeyframeAtIndex(NSUInteger(r.index));
        else
            e->moveKeyframeFromIndex_toTime(NSUInteger(r.index), r.t);
        // Read back from the project, so the writes are checked too.
        Ref<PAVOAnimationElement> back =
            PAVOAnimationElement::alloc()->initWithProject_animationGroup_animationElementID(
                p, e->animationGroup(), e->animationElementID());
        EXPECT_NEAR(back->beginTime(), r.B2, 1e-9) << r.name;
        EXPECT_NEAR(back->duration(), r.D2, 1e-9) << r.name;
        std::vector<double> k2 = numbers(back->keyTimes());
        ASSERT_EQ(k2.size(), r.k2.size()) << r.name;
        for (size_t i = 0; i < k2.size(); ++i)
            EXPECT_NEAR(k2[i], r.k2[i], 1e-9) << r.name << " key time " << i;
    }
    // Keyframes at 2, 4 and 6. Moving "a" from 2 to 5 puts it between "b" at 4 and "c" at 6, hence
    // index 1.
    Ref<PAVOAnimationElement> e = addElement({"box"}, "opacity", {"a", "b", "c"}, 2, 4);
    e->moveKeyframeFromIndex_toTime(0, 5);
    EXPECT_EQ(static_cast<NSString *>(e->values()->objectAtIndex(1))->utf8(), "a")
        << "the moved value went with it";
    // Opacity values mean nothing for a position, so one keyframe holding the view's current
    // position is left, and with a single keyframe the duration is 0.
    e->setAnimatedProperty(PAVOAnimationProperty::alloc()->initWithProperty(s("position")));
    EXPECT_EQ(e->countOf(PAVOAnimationElement::Values), 1u) << "another type starts the timeline again";
    EXPECT_EQ(static_cast<NSString *>(e->values()->objectAtIndex(0))->utf8(), "position.x#position.y");
    EXPECT_EQ(e->duration(), 0);
}

// A start moves every animated view from where it stands; the transaction
// completes when the animations end, and stop removes only its own.
TEST_F(ProjectAnimation, PlayingMovesTheViewsOnTheClock) {
    // Values are expressions on the view's own state, with x and y parted by "#". From x = 30 the
    // second one gives 130.
    addElement({"box", "dot"}, "position", {"position.x#position.y", "position.x + 100#position.y"}, 0, 2);
    animation->setApplyProperties(YES);
    animation->start();
    EXPECT_TRUE(animation->animationRunning());
    advance(1.01);
    EXPECT_NEAR(shownX(0), 30 + 50, 1e-6) << "half way: the base waits 0.01 s";
    EXPECT_NEAR(shownX(1), 30 + 50, 1e-6);
    EXPECT_EQ(views[0]->layer()->position().x, 130) << "the end value was applied to the model";
    // The clock is now at 2.11 s, past the end at 0.01 + 2.
    advance(1.1);
    EXPECT_FALSE(animation->animationRunning()) << "completed";

    // Stop leaves animations it did not add.
    Ref<CABasicAnimation> other = CABasicAnimation::animationWithKeyPath(s("opacity"));
    other->setToValue(NSNumber::numberWithDouble(0));
    // Long enough to be still running when the stop is checked.
    other->setDuration(10);
    views[0]->layer()->addAnimation_forKey(other, s("fade"));
    animation->start();
    advance(0.5);
    animation->stopAnimation();
    EXPECT_FALSE(animation->animationRunning());
    EXPECT_FALSE(views[0]->layer()->animationForKey(s("position")));
    EXPECT_TRUE(views[0]->layer()->animationForKey(s("fade"))) << "another's animation stays";
}

// 300 points in 3 s is 100 points a second, so each offset tells the time played. The 0.01 s wait
// before a run explains samples such as 1.01.
TEST_F(ProjectAnimation, StartAtTimePauseResumeAndReverse) {
    addElement({"box"}, "transform.translation.x", {"0", "300"}, 0, 3);
    animation->startAnimationAtTime(2);
    EXPECT_NEAR(shownTX(0), 199, 1e-6) << "1.99 s into its run at once";
    // 1.01 s of the run remain, so it still plays after 0.9 s and is over after 1.1 s.
    advance(0.9);
    EXPECT_TRUE(animation->animationRunning());
    advance(0.2);
    EXPECT_FALSE(animation->animationRunning()) << "about one second later it is done";

    animation->start();
    advance(1.01);
    animation->pauseAnimation();
    // A paused animation counts as not running, although its layer animation stays in place for
    // the resume.
    EXPECT_FALSE(animation->animationRunning());
    advance(5);
    EXPECT_NEAR(shownTX(0), 100, 1e-6) << "frozen";
    animation->resumeAnimation();
    advance(0.5);
    EXPECT_NEAR(shownTX(0), 150, 1e-6) << "goes on from where it was";
    animation->stopAnimation();

    // Starts playing by itself, with no call to start.
    animation->reverse();
    EXPECT_EQ(animation->speed(), -1);
    // One second played backwards from 300 leaves 200.
    advance(1.01);
    EXPECT_NEAR(shownTX(0), 200, 1e-6) << "runs from its end back";
    advance(2.1);
    EXPECT_FALSE(animation->animationRunning());
    animation->start();
    // Half a second back from 300, so this start too begins at the end.
    advance(0.51);
    EXPECT_NEAR(shownTX(0), 250, 1e-6) << "a later start keeps the reversed speed";
    animation->stopAnimation();

    animation->setSpeed(0);
    animation->start();
    advance(10);
    EXPECT_TRUE(animation->animationRunning()) << "a speed of 0 never ends by itself";
    animation->stopAnimation();
    EXPECT_FALSE(animation->animationRunning());
}

TEST_F(ProjectAnimation, AnAnimationWithNothingToPlayCompletesAtOnce) {
    animation->start();
    EXPECT_FALSE(animation->animationRunning());
    // The group has an element but an empty control list, so there is no layer to animate.
    addElement({}, "opacity", {"1", "0"}, 0, 1);
    animation->start();
    EXPECT_FALSE(animation->animationRunning()) << "a group whose controls are not in the window";
}

TEST_F(ProjectAnimation, MaskToBoundsActsOnTheLayer) {
    // The project's key is spelled "maskToBounds", the layer's property masksToBounds. Both
    // keyframes are 1, so the sample does not depend on its moment.
    addElement({"box"}, "maskToBounds", {"1", "1"}, 0, 1);
    animation->setApplyProperties(YES);
    animation->start();
    advance(0.5);
    EXPECT_TRUE(views[0]->layer()->presentationLayer()->masksToBounds());
    // The model is true as well because the end value was applied; a layer does not mask by
    // default.
    EXPECT_TRUE(views[0]->layer()->masksToBounds());
}

} // namespace project_animation_test
