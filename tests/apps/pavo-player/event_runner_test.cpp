/*
 * Plays event scripts against a fake host and a real window, and checks what reaches views,
 * gesture recognizers, the device hub and the host. A script is parsed first, then an EventRunner
 * walks its events, sending touches to the host's window and asking the host for time, turns,
 * screenshots and named views. The fakes write down what they receive, and the tests compare those
 * records. Input state, the clock and the device hub are shared by the whole process, so tests
 * reset what they use before playing.
 */
#include "EventRunner.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numbers>

namespace event_runner_test {

using pavo::player::EventRunner;
using pavo::player::parseEventScript;

// A view that writes down touches (with their window points) and takes text.
class ScriptedView : public UIView, public UIKeyInput {
    PAVO_OBJC_CLASS(ScriptedView, UIView)
  public:
    // Borrowed from the fixture, and null until set. It must be set before the first touch, since
    // note uses it unchecked.
    std::vector<std::string> *log = nullptr;
    std::string text;
    // Writes one line for one touch of the set, so it suits single-finger events. A null view asks
    // for window coordinates, and the cast to int drops fractions: 45.5 is written as 45.
    void note(const char *what, NSSet *touches) {
        auto *t = static_cast<UITouch *>(touches->anyObject());
        CGPoint p = t->locationInView(nullptr);
        log->push_back(std::string(what) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void touchesBegan_withEvent(NSSet *t, UIEvent *) override { note("began", t); }
    void touchesMoved_withEvent(NSSet *t, UIEvent *) override { note("moved", t); }
    // Taking the focus when the touch ends is what lets a script type after a tap: the text events
    // need a first responder.
    void touchesEnded_withEvent(NSSet *t, UIEvent *) override {
        note("ended", t);
        becomeFirstResponder();
    }
    BOOL canBecomeFirstResponder() override { return YES; }
    bool hasText() const override { return !text.empty(); }
    void insertText(NSString *s) override { text += s->utf8(); }
    void deleteBackward() override {
        // pop_back on an empty string is undefined, so a backspace with nothing typed does
        // nothing.
        if (!text.empty()) text.pop_back();
    }
    // Gives out the typed text under the key "text" and leaves other keys to UIView. The dump of
    // this view is expected to print the same string.
    Ref<NSObject> valueForKey(NSString *key) override {
        if (key->utf8() == "text") return NSString::fromUTF8(text);
        return UIView::valueForKey(key);
    }
};
PAVO_OBJC_REGISTER(ScriptedView)

// A host that keeps the time that passed and what was asked of it.
class FakeHost : public pavo::player::RunHost {
  public:
    Ref<UIWindow> win;
    std::map<std::string, Ref<UIView>> names;
    std::vector<std::string> calls;
    std::vector<std::string> printed;
    double passed = 0;
    bool open = true;
    // Closes the app after this many turns (-1: never).
    int closeAfterTurns = -1;

    UIWindow *window() override { return win.get(); }
    // Counts down only from a positive number: 1 closes the app in the first turn, 2 in the
    // second. Both 0 and -1 leave it open.
    void turn() override {
        if (closeAfterTurns > 0 && --closeAfterTurns == 0) open = false;
    }
    // Only adds up the seconds. No clock moves, so a scripted wait costs no real time, but nothing
    // that depends on a timer happens either.
    void pass(double s) override { passed += s; }
    bool running() override { return open; }
    bool screenshot(const std::string &path, std::string *error) override {
        calls.push_back("screenshot " + path);
        // The one path that fails, with the error filled in before false is returned, so that a
        // test can see the host's message come out of the runner.
        if (path == "bad.png") {
            *error = "cannot write bad.png";
            return false;
        }
        return true;
    }
    void rotate(bool landscape) override { calls.push_back(landscape ? "landscape" : "portrait"); }
    // Also ends running(), so a test that plays again on the same host must set open back to true.
    void quit() override {
        calls.push_back("quit");
        open = false;
    }
    // An unknown name gives null, which a tap turns into an error and a dump into a printed line.
    Ref<UIView> viewNamed(const std::string &n) override {
        auto it = names.find(n);
        return it == names.end() ? nullptr : it->second;
    }
    void print(const std::string &line) override { printed.push_back(line); }
};

class EventRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock and the input state outlive a test, so they are set up before any window or
        // view exists.
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        host.win = UIWindow::alloc();
        host.win->initWithFrame({{0, 0}, {320, 480}});
        host.win->makeKeyAndVisible();
        field = ScriptedView::alloc();
        // The frame spans x 20 to 220 and y 100 to 140, which puts its middle at 120,120. The
        // expected touch points rest on these numbers.
        field->initWithFrame({{20, 100}, {200, 40}});
        field->log = &log;
        host.win->addSubview(field);
        host.names["Field"] = field;
    }
    void TearDown() override { pavo::uikit::resetInputState(); }
    // Makes a new runner for each script while the host and its records stay. The name "ev.txt" is
    // only the prefix of error messages; no such file is read. A script that does not parse fails
    // the test here, so the errors returned come from playing.
    bool play(const std::string &script, std::string *error) {
        EventRunner runner(host, "ev.txt");
        auto parsed = parseEventScript(script);
        EXPECT_TRUE(parsed.errors.empty());
        return runner.play(parsed, error);
    }

    FakeHost host;
    Ref<ScriptedView> field;
    std::vector<std::string> log;
};

TEST_F(EventRunnerTest, TapsDragsAndTypingReachTheApp) {
    std::string error;
    // The order matters: the first tap gives the field the focus that typing needs. "hi!" loses
    // its last letter to the backspace, and return adds a line break, leaving "hi" and a newline.
    // The drag starts inside the field, so the field hears all of it, while the tap at 5,5 lies
    // outside and leaves no line in the log.
    ASSERT_TRUE(play("tap Field\n"
                     "text \"hi!\"\n"
                     "backspace\n"
                     "return\n"
                     "drag 30 110 60 130\n"
                     "tap 5 5\n"
                     "wait 2\n"
                     "dump Field Nobody\n"
                     "rotate landscape\n"
                     "screenshot s.png\n",
                     &error))
        << error;
    // A tap by name lands in the middle of the view; a drag moves in even steps.
    std::vector<std::string> expected = {"began 120,120", "ended 120,120", "began 30,110"};
    // Multiplying before the integer division rounds down just as note does. The last step gives
    // 30 + 30 = 60 and 110 + 20 = 130, so the final move already stands where the touch ends.
    for (int i = 1; i <= EventRunner::kDragSteps; i++)
        expected.push_back("moved " + std::to_string(30 + 30 * i / EventRunner::kDragSteps) + "," +
                           std::to_string(110 + 20 * i / EventRunner::kDragSteps));
    expected.push_back("ended 60,130");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(field->text, "hi\n");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"Field: hi\n", "Nobody: (no such view)"}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"landscape", "screenshot s.png"}));
    // Three touches held (the last one on the window itself) and the wait.
    EXPECT_NEAR(host.passed, 2 + 3 * EventRunner::kTapHold, 1e-9);
}

// Writes down the state of each recognizer action.
class GestureTarget : public NSObject {
    PAVO_OBJC_CLASS(GestureTarget, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<GestureTarget> &b) {
        // The name given here must match the SEL("act:") the recognizers are set up with.
        b.method("act:", &GestureTarget::act);
    }
    std::vector<std::string> states;
    // Read at the last action, before the recognizer resets.
    std::function<double()> read;
    double last = 0;
    // The state is used directly as an index, so the names must stay in the order of the
    // recognizer's state values. The value is read again at each action, and so the last action's
    // reading is the one that remains.
    void act(NSObject *sender) {
        static const char *names[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
        states.push_back(names[static_cast<UIGestureRecognizer *>(sender)->state()]);
        if (read) last = read();
    }
};
PAVO_OBJC_REGISTER(GestureTarget)

// A host whose time passes on the run loop's clock, so timed recognition happens.
class ClockHost : public FakeHost {
  public:
    // Keeps the sum as well, then moves the virtual clock. Without that step a held press would
    // never grow old enough to be recognized.
    void pass(double s) override {
        FakeHost::pass(s);
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s));
    }
};

// Two-finger pinches and twists and a held press drive the recognizers.
TEST(EventRunnerGestures, PinchTwistAndPressReachTheRecognizers) {
    pavo::dispatch::useVirtualClock();
    pavo::uikit::resetInputState();
    ClockHost host;
    host.win = UIWindow::alloc();
    host.win->initWithFrame({{0, 0}, {320, 480}});
    host.win->makeKeyAndVisible();
    Ref<GestureTarget> pinched = GestureTarget::alloc(), turned = GestureTarget::alloc(),
                       pressed = GestureTarget::alloc();
    Ref<UIPinchGestureRecognizer> pinch = UIPinchGestureRecognizer::alloc();
    pinch->initWithTarget_action(pinched.get(), SEL("act:"));
    Ref<UIRotationGestureRecognizer> rotation = UIRotationGestureRecognizer::alloc();
    rotation->initWithTarget_action(turned.get(), SEL("act:"));
    Ref<UILongPressGestureRecognizer> press = UILongPressGestureRecognizer::alloc();
    press->initWithTarget_action(pressed.get(), SEL("act:"));
    // The list's type is spelled out because the three pointers have different classes and no
    // common type could be deduced.
    for (UIGestureRecognizer *r :
         std::initializer_list<UIGestureRecognizer *>{pinch.get(), rotation.get(), press.get()})
        host.win->addGestureRecognizer(r);
    // The scale is taken during the action, as it may be gone once play returns. The lambda refers
    // to the local recognizer, so it must not run after this test ends.
    pinched->read = [&] { return pinch->scale(); };
    turned->read = [&] { return rotation->rotation(); };
    EventRunner runner(host, "ev.txt");
    std::string error;
    auto parsed = parseEventScript("pinch 120 120 40 120\ntwist 120 120 30 90\npress 120 120 0.8\n");
    ASSERT_TRUE(parsed.errors.empty());
    ASSERT_TRUE(runner.play(parsed, &error)) << error;
    EXPECT_EQ(pinched->states.front(), "began");
    EXPECT_EQ(pinched->states.back(), "ended");
    EXPECT_EQ(turned->states.front(), "began");
    EXPECT_EQ(turned->states.back(), "ended");
    // The fingers go from 40 to 120 points apart, and 120 / 40 = 3. This is read after the twist
    // has played too, so the twist must not leave a later pinch action with another scale.
    EXPECT_DOUBLE_EQ(pinched->last, 3) << "40 points apart to 120";
    // The script gives the angle in degrees and the recognizer in radians: 90 degrees is pi / 2.
    // The small tolerance allows for rounding over the steps.
    EXPECT_NEAR(turned->last, std::numbers::pi / 2, 1e-9);
    // The whole list is compared here, so the two-finger events before it must not set off the
    // press recognizer.
    EXPECT_EQ(pressed->states, (std::vector<std::string>{"began", "ended"}));
    pavo::uikit::resetInputState();
}

TEST_F(EventRunnerTest, AnEventThatCannotBePlayedStopsTheScriptAtItsLine) {
    struct Case {
        const char *script;
        const char *error;
    } cases[] = {
        {"wait 1\ntap Missing\nquit\n", "ev.txt:2: no view is named \"Missing\""},
        {"text \"x\"\n", "ev.txt:1: nothing takes text (no text field is being edited)"},
        {"shake\nreturn\n", "ev.txt:2: nothing takes keys (no text field is being edited)"},
        {"screenshot bad.png\nquit\n", "ev.txt:1: cannot write bad.png"},
        {"device sensor gyroscope maybe\nquit\n",
         "ev.txt:1: expected: device sensor NAME on, or device sensor NAME off"},
        {"device trace /no/such.gpx\nquit\n", "ev.txt:1: Cannot read the device trace \"/no/such.gpx\" (No such file or directory)."},
    };
    // No case taps the field, so nothing has the focus and the text and return events must fail.
    // The line number counts from 1: in the second line of "shake, return" the error says 2, as
    // the shake plays without complaint. The bad sensor word passes the parser and is refused only
    // when its line is played.
    for (const Case &c : cases) {
        pavo::uikit::resetInputState();
        host.calls.clear();
        std::string error;
        EXPECT_FALSE(play(c.script, &error)) << c.script;
        EXPECT_EQ(error, c.error);
        for (auto &call : host.calls)
            EXPECT_NE(call, "quit") << "nothing after the failing line runs";
    }
}

TEST_F(EventRunnerTest, DeviceLinesReachTheDeviceHub) {
    // One hub serves the whole process. It is reset before the script so that old answers cannot
    // satisfy the checks, and again afterwards so that the denied camera does not reach other
    // tests.
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    hub.reset();
    std::string error;
    ASSERT_TRUE(play("device permission camera deny\ndevice sensor magnetometer off\n"
                     "device sample heading trueHeading=12.5\n",
                     &error))
        << error;
    EXPECT_EQ(hub.permissionAnswer("camera"), "deny");
    EXPECT_FALSE(hub.isAvailable("magnetometer"));
    // Stops the test when no sample arrived, since the next line follows the result as a pointer.
    ASSERT_TRUE(hub.latest("heading"));
    EXPECT_EQ(hub.latest("heading")->number("trueHeading"), 12.5);
    hub.reset();
}

TEST_F(EventRunnerTest, TheScriptEndsAtQuitOrWhenTheAppCloses) {
    std::string error;
    EventRunner runner(host, "ev.txt");
    // The second line would fail if it were played, so a true result shows that the script stopped
    // at quit.
    EXPECT_TRUE(runner.play(parseEventScript("quit\ntap Missing\n"), &error));
    EXPECT_TRUE(runner.quitSeen());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"quit"}));

    // The app closed by itself during the first tap: the rest is skipped, no error.
    host.open = true;
    // The records and the open flag still carry the first script's quit. The runner is replaced as
    // well, because the old one has already seen a quit.
    host.calls.clear();
    // The first turn closes the app, so the script's own quit is never reached: quitSeen stays
    // false and the host is asked for nothing.
    host.closeAfterTurns = 1;
    EventRunner second(host, "ev.txt");
    EXPECT_TRUE(second.play(parseEventScript("tap Field\ntap Missing\nquit\n"), &error));
    EXPECT_FALSE(second.quitSeen());
    EXPECT_TRUE(host.calls.empty());
}

TEST(EventRunnerGestures, DoubleTapAndSwipeRightAreTheCloseGesturesRecognizersSee) {
    pavo::dispatch::useVirtualClock();
    pavo::uikit::resetInputState();
    ClockHost host;
    host.win = UIWindow::alloc();
    host.win->initWithFrame({{0, 0}, {320, 480}});
    host.win->makeKeyAndVisible();
    Ref<GestureTarget> tapped = GestureTarget::alloc(), swiped = GestureTarget::alloc();
    Ref<UITapGestureRecognizer> twice = UITapGestureRecognizer::alloc();
    twice->initWithTarget_action(tapped.get(), SEL("act:"));
    twice->setNumberOfTapsRequired(2);
    // No direction is set, so the recognizer keeps UIKit's default, a swipe to the right. That is
    // why the drag from x 200 to 80 must not count.
    Ref<UISwipeGestureRecognizer> swipe = UISwipeGestureRecognizer::alloc();
    swipe->initWithTarget_action(swiped.get(), SEL("act:"));
    host.win->addGestureRecognizer(twice.get());
    host.win->addGestureRecognizer(swipe.get());
    EventRunner runner(host, "ev.txt");
    std::string error;
    // A single tap and a left swipe are not the gestures.
    auto parsed = parseEventScript("tap 100 100\nwait 1\ndrag 200 100 80 100\nwait 1\n"
                                   "double-tap 100 100\nswipe-right\nswipe-right 10 300\n");
    // The message is built only when the check fails, so errors[0] is not touched while the list
    // is empty.
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0].message;
    ASSERT_TRUE(runner.play(parsed, &error)) << error;
    // One entry for three taps in all: the wait after the single tap keeps it from pairing with
    // the double tap that comes later.
    EXPECT_EQ(tapped->states, (std::vector<std::string>{"ended"}));
    // Two entries, one for the swipe without a starting point and one for the swipe from 10,300.
    EXPECT_EQ(swiped->states, (std::vector<std::string>{"ended", "ended"}));
    pavo::uikit::resetInputState();
}

TEST(EventRunnerGestures, CloseComesNextNamesTheEventsThatCloseForEachSetting) {
    // Nothing is played here: closeComesNext is static and needs only the parsed script, an index
    // and the gesture setting. For example, index 0 with gesture 1 is true, because the wait is
    // looked past and the pinch from 100 to 40 follows.
    const auto script = parseEventScript("wait 1\npinch 1 1 100 40\npinch 1 1 40 100\ndouble-tap 1 1\n"
                                         "swipe-right\npress 1 1 0.8\npress 1 1 0.2\nshake\nclose\n"
                                         "quit\ntap 1 1\n");
    ASSERT_TRUE(script.errors.empty());
    // Rows: the event's index; columns: gestures 0 to 5.
    const bool expected[][6] = {
        {false, true, false, false, false, false},  // a wait, then the pinch in
        {false, true, false, false, false, false},  // pinch in
        {false, false, false, false, false, false}, // pinch out never closes
        {false, false, true, false, false, false},  // double tap
        {false, false, false, true, false, false},  // swipe right
        {false, false, false, false, true, false},  // long enough a press
        {false, false, false, false, false, false}, // too short a press
        {false, false, false, false, false, true},  // shake
        {true, true, true, true, true, true},       // close
        {true, true, true, true, true, true},       // quit
        {false, false, false, false, false, false}, // anything else
    };
    // Rows and events are matched by position alone, so an event added to the script needs its row
    // in the same place.
    for (size_t i = 0; i < std::size(expected); i++)
        for (uint64_t g = 0; g <= 5; g++)
            EXPECT_EQ(EventRunner::closeComesNext(script, i, g), expected[i][g])
                << "event " << i << ", gesture " << g;
    // An index just past the last event is allowed and answers false.
    EXPECT_FALSE(EventRunner::closeComesNext(script, script.events.size(), 5));
}

} // namespace event_runner_test
