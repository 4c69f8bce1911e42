/*
 * Plays scripted finger touches into a window on a virtual clock and checks which actions the
 * gesture recognizers send and in which states. The fixture puts one touch-logging view in a
 * window. Recognizers are attached to it with a shared log as target, and a script then feeds in
 * touches and lets time pass. Most checks compare the log, joined into one string, with the
 * expected actions; others compare the touches the view itself saw. Recognizers have to be
 * attached and configured before the script is played.
 */
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace gesture_test {

// The table is indexed by the state's numeric value, so its order has to match the enum's. A value
// outside 0 to 5 gives "?" instead of reading past the array.
const char *stateName(UIGestureRecognizerState s) {
    static const char *names[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
    return s >= 0 && s <= 5 ? names[s] : "?";
}

// The target of every recognizer here: writes down "label:state" per action.
class GestureLog : public NSObject {
    PAVO_OBJC_CLASS(GestureLog, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<GestureLog> &b) {
        // The selector string has to be the same one that the tests pass to initWithTarget_action,
        // as the action is looked up by it.
        b.method("handle:", &GestureLog::handle);
    }
    std::vector<std::string> entries;
    // Called after the entry is written, while the action is still being delivered, so a test can
    // sample the recognizer's values at that very moment. It may be left empty.
    std::function<void(UIGestureRecognizer *)> onAction;
    void handle(NSObject *sender) {
        // The cast is unchecked, so this action may be wired to gesture recognizers and to no
        // other kind of sender.
        auto *r = static_cast<UIGestureRecognizer *>(sender);
        // Testing with count first keeps an unlabelled recognizer from being inserted into the map
        // with an empty label; it is logged as "?".
        std::string label = labels.count(r) ? labels[r] : std::string("?");
        // The state is turned into text now, because the recognizer moves on and is possible again
        // once the gesture is done.
        entries.push_back(label + ":" + stateName(r->state()));
        if (onAction) onAction(r);
    }
    // Keyed by address alone: an entry does not keep its recognizer alive.
    std::map<const UIGestureRecognizer *, std::string> labels;
    // A space goes before each entry but the first, so two entries read "pan:began pan:ended". An
    // empty log gives "", which is how the cases spell that no action was sent.
    std::string joined() const {
        std::string s;
        for (const std::string &e : entries)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }
};
PAVO_OBJC_REGISTER(GestureLog)

// A view that writes down its own touches, to see them cancelled.
class TouchLogView : public UIView {
    PAVO_OBJC_CLASS(TouchLogView, UIView)
  public:
    // One entry per callback, not per touch: the set of touches and the event are ignored.
    std::vector<std::string> seen;
    void touchesBegan_withEvent(NSSet *, UIEvent *) override { seen.push_back("began"); }
    void touchesMoved_withEvent(NSSet *, UIEvent *) override { seen.push_back("moved"); }
    void touchesEnded_withEvent(NSSet *, UIEvent *) override { seen.push_back("ended"); }
    void touchesCancelled_withEvent(NSSet *, UIEvent *) override { seen.push_back("cancelled"); }
};
PAVO_OBJC_REGISTER(TouchLogView)

// A delegate with settable answers.
class GestureDelegate : public NSObject, public UIGestureRecognizerDelegate {
    PAVO_OBJC_CLASS(GestureDelegate, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<GestureDelegate> &b) {
        b.protocol<UIGestureRecognizerDelegate>();
    }
    // The defaults let a gesture begin and receive its touches but not run alongside another, so a
    // test changes just the answer it is about.
    bool begin = true, receive = true, together = false;
    BOOL gestureRecognizerShouldBegin(UIGestureRecognizer *) override { return begin; }
    BOOL gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer *, UITouch *) override { return receive; }
    BOOL
    gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer *,
                                                                         UIGestureRecognizer *) override {
        return together;
    }
};
PAVO_OBJC_REGISTER(GestureDelegate)

class Gestures : public ::testing::Test {
  public:
    // Builds everything anew, because some tests call it again by hand to start over with an empty
    // log and view. The virtual clock comes first, so waits in a script take no real time. The
    // view covers the whole 320 by 480 window, so a touch anywhere inside lands on it.
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
        view = TouchLogView::alloc();
        view->initWithFrame({{0, 0}, {320, 480}});
        window->addSubview(view.get());
        log = GestureLog::alloc();
    }
    // Some scripts stop with fingers still down; clearing the input state keeps them out of the
    // next test.
    void TearDown() override { pavo::uikit::resetInputState(); }

    // Creates a recognizer that reports to the log and attaches it to the view. The label is
    // stored before any touch can arrive, so its actions are not logged as "?". The returned
    // reference lets the caller configure it further before playing.
    template <class R> Ref<R> add(const std::string &label) {
        Ref<R> r = R::alloc();
        r->initWithTarget_action(log.get(), SEL("handle:"));
        log->labels[r.get()] = label;
        view->addGestureRecognizer(r.get());
        return r;
    }

    // Plays a touch script: "d F X Y" down, "m F X Y" move, "u F X Y" up,
    // "c F" cancel, "w S" let S seconds pass on the clock.
    void play(const std::string &script) {
        std::istringstream in(script);
        std::string op;
        // Reads one operation per turn and ends with the script. A finger that is down stays down
        // across calls, so a test can play a gesture in several pieces and check values between
        // them.
        while (in >> op) {
            if (op == "w") {
                double s;
                in >> s;
                // Advancing the main run loop is what lets time-based steps happen with no touch
                // event, such as a long press beginning during "w 0.6".
                pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s));
                continue;
            }
            int finger;
            double x = 0, y = 0;
            in >> finger;
            // A cancel has no coordinates. Trying to read them would take the next operation's
            // letter for a number, fail the stream and end the script early.
            if (op != "c") in >> x >> y;
            const TouchPhase phase = op == "d"   ? TouchPhase::began
                                     : op == "m" ? TouchPhase::moved
                                     : op == "u" ? TouchPhase::ended
                                                 : TouchPhase::cancelled;
            // The finger number ties the steps of one touch together, and the coordinates are in
            // the window.
            pavo::uikit::sendTouch(window.get(), finger, phase, {x, y});
            // Each input step is a moment apart, as real touches are.
            pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(0.01));
        }
    }

    Ref<UIWindow> window;
    Ref<TouchLogView> view;
    Ref<GestureLog> log;
};

// One row of the state machine table: what to attach, which touches to play, and the exact log
// expected afterwards.
struct Case {
    const char *name;
    // Receives the freshly built fixture, so it needs no captures and can be stored in a static
    // table.
    std::function<void(Gestures &)> setup;
    const char *script;
    // The whole log, in order; an empty string means that no action may be sent.
    const char *actions;
};

// The table is built on the first call and shared after that, so a setup function must not rely on
// state left by an earlier case.
const std::vector<Case> &cases() {
    // The scripts stay on either side of the limits. A pan sends nothing at 5 points and begins at
    // 30. Rotation ignores a rise of 1 over 100 points, about 0.6 degrees, and begins at 45
    // degrees. In the double tap case the 0.5 s wait discards the first tap, the second and third
    // taps make the pair, and the fourth starts a new count that stays unfinished, so a single
    // action is logged.
    static const std::vector<Case> list = {
        {"TapIsRecognizedOnLiftOff", [](Gestures &g) { g.add<UITapGestureRecognizer>("tap"); },
         "d 1 100 100 u 1 102 101", "tap:ended"},
        {"TapFailsWhenTheFingerStrays", [](Gestures &g) { g.add<UITapGestureRecognizer>("tap"); },
         "d 1 100 100 m 1 140 100 u 1 140 100", ""},
        {"TapWithTwoFingersFailsASingleFingerTap", [](Gestures &g) { g.add<UITapGestureRecognizer>("tap"); },
         "d 1 100 100 d 2 120 100 u 1 100 100 u 2 120 100", ""},
        {"TwoFingerTapNeedsBoth",
         [](Gestures &g) { g.add<UITapGestureRecognizer>("tap")->setNumberOfTouchesRequired(2); },
         "d 1 100 100 u 1 100 100 d 1 100 100 d 2 130 100 u 1 100 100 u 2 130 100", "tap:ended"},
        {"DoubleTapNeedsTheSecondTapInTime",
         [](Gestures &g) { g.add<UITapGestureRecognizer>("double")->setNumberOfTapsRequired(2); },
         "d 1 100 100 u 1 100 100 w 0.5 d 1 100 100 u 1 100 100 w 0.1 d 1 100 100 u 1 100 100 d 1 100 100 u "
         "1 "
         "100 100",
         "double:ended"},
        {"TapCancelledTouchFails", [](Gestures &g) { g.add<UITapGestureRecognizer>("tap"); },
         "d 1 100 100 c 1", ""},
        {"LongPressBeginsOnTheClockThenChangesAndEnds",
         [](Gestures &g) { g.add<UILongPressGestureRecognizer>("press"); },
         "d 1 100 100 w 0.6 m 1 130 100 u 1 130 100", "press:began press:changed press:ended"},
        {"LongPressLiftedEarlyFails", [](Gestures &g) { g.add<UILongPressGestureRecognizer>("press"); },
         "d 1 100 100 w 0.3 u 1 100 100 w 1", ""},
        {"LongPressMovedEarlyFails", [](Gestures &g) { g.add<UILongPressGestureRecognizer>("press"); },
         "d 1 100 100 m 1 115 100 w 1 u 1 115 100", ""},
        {"PanBeginsPastTheSlopAndEnds", [](Gestures &g) { g.add<UIPanGestureRecognizer>("pan"); },
         "d 1 100 100 m 1 105 100 m 1 130 100 m 1 160 100 u 1 160 100", "pan:began pan:changed pan:ended"},
        {"PanCancelledTouchCancels", [](Gestures &g) { g.add<UIPanGestureRecognizer>("pan"); },
         "d 1 100 100 m 1 130 100 c 1", "pan:began pan:cancelled"},
        {"PanWithTooFewFingersNeverBegins",
         [](Gestures &g) { g.add<UIPanGestureRecognizer>("pan")->setMinimumNumberOfTouches(2); },
         "d 1 100 100 m 1 160 100 u 1 160 100", ""},
        {"PinchNeedsTwoFingers", [](Gestures &g) { g.add<UIPinchGestureRecognizer>("pinch"); },
         "d 1 100 100 m 1 200 100 u 1 200 100", ""},
        {"PinchBeginsChangesAndEnds", [](Gestures &g) { g.add<UIPinchGestureRecognizer>("pinch"); },
         "d 1 100 100 d 2 200 100 m 2 250 100 m 2 300 100 u 2 300 100 u 1 100 100",
         "pinch:began pinch:changed pinch:ended"},
        {"RotationBeginsPastItsSlop", [](Gestures &g) { g.add<UIRotationGestureRecognizer>("rot"); },
         "d 1 100 100 d 2 200 100 m 2 200 101 m 2 200 200 u 2 200 200 u 1 100 100", "rot:began rot:ended"},
        {"SwipeRightIsRecognized", [](Gestures &g) { g.add<UISwipeGestureRecognizer>("swipe"); },
         "d 1 50 100 m 1 80 102 m 1 120 105 u 1 120 105", "swipe:ended"},
        {"SwipeTheWrongWayFails", [](Gestures &g) { g.add<UISwipeGestureRecognizer>("swipe"); },
         "d 1 150 100 m 1 90 100 u 1 90 100", ""},
        {"SwipeTooSlantedFails", [](Gestures &g) { g.add<UISwipeGestureRecognizer>("swipe"); },
         "d 1 50 100 m 1 110 160 u 1 110 160", ""},
        {"SwipeTooSlowFails", [](Gestures &g) { g.add<UISwipeGestureRecognizer>("swipe"); },
         "d 1 50 100 w 0.6 m 1 120 100 u 1 120 100", ""},
        {"SwipeUpWhenAllowed",
         [](Gestures &g) {
             // The finger goes from y 200 to y 120, which is upward because y grows downward.
             g.add<UISwipeGestureRecognizer>("swipe")->setDirection(UISwipeGestureRecognizerDirectionUp);
         },
         "d 1 100 200 m 1 100 120 u 1 100 120", "swipe:ended"},
        // Between recognizers.
        {"ASingleTapWaitsForTheDoubleTapToFail",
         [](Gestures &g) {
             auto single = g.add<UITapGestureRecognizer>("single");
             auto twice = g.add<UITapGestureRecognizer>("double");
             twice->setNumberOfTapsRequired(2);
             // The single tap is complete at lift-off but held back until the double tap has
             // failed. The 0.5 s without a second touch brings that failure about, and the held
             // action is then sent.
             single->requireGestureRecognizerToFail(twice.get());
         },
         "d 1 100 100 u 1 100 100 w 0.5", "single:ended"},
        {"ADoubleTapThatSucceedsFailsTheWaitingSingleTap",
         [](Gestures &g) {
             auto single = g.add<UITapGestureRecognizer>("single");
             auto twice = g.add<UITapGestureRecognizer>("double");
             twice->setNumberOfTapsRequired(2);
             // Here the second tap comes after 0.1 s, so the double tap succeeds and the single
             // tap, which depended on its failure, sends nothing.
             single->requireGestureRecognizerToFail(twice.get());
         },
         "d 1 100 100 u 1 100 100 w 0.1 d 1 100 100 u 1 100 100 w 0.5", "double:ended"},
        {"TheFirstToBeginExcludesTheOther",
         [](Gestures &g) {
             // The pan begins at the first move of 20 points, before the swipe has travelled far
             // enough. From then on the swipe is shut out, although the full 70 points would have
             // satisfied it.
             g.add<UIPanGestureRecognizer>("pan");
             g.add<UISwipeGestureRecognizer>("swipe");
         },
         "d 1 50 100 m 1 70 100 m 1 120 100 u 1 120 100", "pan:began pan:changed pan:ended"},
        {"TogetherWhenTheDelegateAllows",
         [](Gestures &g) {
             // The static reference keeps the delegate alive after this function returns, which
             // matters because the script is played later.
             static Ref<GestureDelegate> d;
             d = GestureDelegate::alloc();
             d->together = true;
             // The swipe has no delegate of its own: one yes from either side is enough for both
             // to be recognized. With the same touches as the case above, the swipe now ends while
             // the pan is running.
             g.add<UIPanGestureRecognizer>("pan")->setDelegate(d.get());
             g.add<UISwipeGestureRecognizer>("swipe");
         },
         "d 1 50 100 m 1 70 100 m 1 120 100 u 1 120 100", "pan:began pan:changed swipe:ended pan:ended"},
        {"ShouldBeginNoFails",
         [](Gestures &g) {
             static Ref<GestureDelegate> d;
             d = GestureDelegate::alloc();
             // The touch still reaches the recognizer; the refusal comes when the tap is about to
             // be recognized, and turns it into a failure without an action.
             d->begin = false;
             g.add<UITapGestureRecognizer>("tap")->setDelegate(d.get());
         },
         "d 1 100 100 u 1 100 100", ""},
        {"ShouldReceiveNoKeepsTheTouchAway",
         [](Gestures &g) {
             static Ref<GestureDelegate> d;
             d = GestureDelegate::alloc();
             // Refused one step earlier than above: the touch is not handed to the recognizer at
             // all.
             d->receive = false;
             g.add<UITapGestureRecognizer>("tap")->setDelegate(d.get());
         },
         "d 1 100 100 u 1 100 100", ""},
        {"ADisabledRecognizerSeesNothing",
         [](Gestures &g) { g.add<UITapGestureRecognizer>("tap")->setEnabled(NO); }, "d 1 100 100 u 1 100 100",
         ""},
    };
    return list;
}

// Each recognizer's state machine on touch sequences: the actions sent, in
// order, with the state at each; every recognizer is possible again after.
TEST_F(Gestures, EachRecognizerFollowsItsStateMachine) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // All cases run inside one test, so the fixture is rebuilt by hand for each; otherwise
        // recognizers and log entries of earlier cases would still be there.
        TearDown();
        SetUp();
        c.setup(*this);
        play(c.script);
        EXPECT_EQ(log->joined(), c.actions);
        // This also covers the cases that expect no action: a recognizer stuck in the failed state
        // would leave the log right but be caught here.
        for (const Ref<UIGestureRecognizer> &r : view->gestureRecognizerList())
            EXPECT_EQ(r->state(), UIGestureRecognizerStatePossible) << "reset once done";
    }
}

// A recognized gesture cancels the view's own touch; without
// cancelsTouchesInView the view keeps it.
TEST_F(Gestures, RecognitionCancelsTheViewsTouchUnlessToldNot) {
    add<UIPanGestureRecognizer>("pan");
    play("d 1 100 100 m 1 105 100 m 1 150 100 m 1 160 100 u 1 160 100");
    // The move of 5 points is within the slop and reaches the view. The move to 150 begins the
    // pan, so the view gets a cancel in its place and sees neither the later move nor the lift.
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began", "moved", "cancelled"}));

    // A new view and log are needed, as the first half has already filled both.
    TearDown();
    SetUp();
    add<UIPanGestureRecognizer>("pan")->setCancelsTouchesInView(NO);
    play("d 1 100 100 m 1 150 100 u 1 150 100");
    // The pan is recognized just as before, yet the view receives its touch through to the end.
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began", "moved", "ended"}));
    // The only move is the one that begins the pan, so there is no changed action before the end.
    EXPECT_EQ(log->joined(), "pan:began pan:ended");
}

// A long press that begins on the clock cancels the touch the view holds.
TEST_F(Gestures, ALongPressCancelsTheViewsTouchWhenItBegins) {
    add<UILongPressGestureRecognizer>("press");
    // No touch event comes during the wait, so the cancel has to be sent from the clock.
    play("d 1 100 100 w 0.6");
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began", "cancelled"}));
    play("u 1 100 100");
    EXPECT_EQ(log->joined(), "press:began press:ended");
    // The lift ends the press but does not reach the view, whose touch was already cancelled.
    EXPECT_EQ(view->seen.size(), 2u);
}

// Recognizers of the superview see touches that go down on a subview.
TEST_F(Gestures, AncestorsRecognizersSeeTheTouch) {
    // Set up by hand, because add() would attach it to the view and this one belongs on the
    // window.
    Ref<UITapGestureRecognizer> tap = UITapGestureRecognizer::alloc();
    tap->initWithTarget_action(log.get(), SEL("handle:"));
    log->labels[tap.get()] = "window";
    window->addGestureRecognizer(tap.get());
    play("d 1 10 10 u 1 10 10");
    EXPECT_EQ(log->joined(), "window:ended");
    // The touch went down on the subview, but the recognizer's view is still the one it was added
    // to.
    EXPECT_EQ(tap->view().get(), static_cast<UIView *>(window.get()));
    view->addGestureRecognizer(tap.get());
    // A recognizer belongs to one view at a time, so adding it elsewhere takes it off the window.
    // With none left the window answers null, not an empty array.
    EXPECT_EQ(window->gestureRecognizers(), nullptr) << "moved to the other view";
}

TEST_F(Gestures, PanTranslationAndVelocityFollowTheFingers) {
    Ref<UIPanGestureRecognizer> pan = add<UIPanGestureRecognizer>("pan");
    std::vector<CGPoint> translations;
    // Samples the translation at each action, so the list has one point per began or changed. The
    // captures are references to this test's locals.
    log->onAction = [&](UIGestureRecognizer *) {
        translations.push_back(pan->translationInView(view.get()));
    };
    play("d 1 100 100 m 1 100 130 m 1 120 150");
    ASSERT_EQ(translations.size(), 2u);
    // Translation counts from where the finger went down, not from where the slop was passed: 130
    // - 100 gives the full 30 at the very first action.
    EXPECT_EQ(translations[0].y, 30);
    EXPECT_EQ(translations[1].x, 20);
    EXPECT_EQ(translations[1].y, 50);
    // 20 points right and 20 down over the 0.01 s between the moves.
    EXPECT_NEAR(pan->velocityInView(view.get()).x, 2000, 1);
    // Zeroing makes the current position the new origin, so the move from x 120 to 125 reads as 5
    // and not as 25.
    pan->setTranslation_inView(CGPointZero, view.get());
    play("m 1 125 150");
    EXPECT_EQ(translations.back().x, 5);
    EXPECT_EQ(translations.back().y, 0);
    // A second finger does not make the translation jump.
    play("d 2 225 150 m 2 226 150");
    // Translation follows the middle of the fingers: moving one of two by 1 point moves the middle
    // by 0.5, which gives 5 + 0.5. The jump of the middle when the second finger landed is left
    // out.
    EXPECT_NEAR(translations.back().x, 5.5, 1e-9);
}

TEST_F(Gestures, PinchScaleAndRotationAngleFollowTheFingers) {
    Ref<UIPinchGestureRecognizer> pinch = add<UIPinchGestureRecognizer>("pinch");
    Ref<UIRotationGestureRecognizer> rotation = add<UIRotationGestureRecognizer>("rot");
    Ref<GestureDelegate> d = GestureDelegate::alloc();
    // Both recognizers watch the same two fingers; without this the first to begin would shut out
    // the other and its value would not follow.
    d->together = true;
    pinch->setDelegate(d.get());
    play("d 1 100 100 d 2 200 100 m 2 300 100");
    // The scale is relative to the distance at touch down: 200 / 100 = 2.
    EXPECT_DOUBLE_EQ(pinch->scale(), 2);
    // Turn the line a quarter clockwise, keeping the distance of 200.
    play("m 2 100 300");
    EXPECT_DOUBLE_EQ(pinch->scale(), 2);
    // The line from finger 1 to finger 2 turns from pointing right to pointing down. With y
    // downward that is clockwise on screen and counts as positive.
    EXPECT_NEAR(rotation->rotation(), std::numbers::pi / 2, 1e-9);
    // Setting the scale makes the current distance of 200 the new base, so stretching to 300 gives
    // 300 / 200 = 1.5 rather than 3.
    pinch->setScale(1);
    play("m 2 100 400");
    EXPECT_DOUBLE_EQ(pinch->scale(), 1.5);
}

} // namespace gesture_test
