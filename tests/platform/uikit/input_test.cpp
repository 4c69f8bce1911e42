/*
 * Feeds made-up touches, text, keys and shakes into the input layer and checks who receives them.
 * The recording views, controller and window append one string per callback to a shared log, so a
 * test can compare a whole sequence of deliveries, order included. The fixture gives each test a
 * virtual clock, cleared input state and a key window, and gathers the keyboard notifications in a
 * second list. Tests that depend on timing move the clock by hand between touches. Many
 * expectations build on the state left by the lines before them, so steps inside a test cannot be
 * reordered freely.
 */
#include "platform/dispatch/clock.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pavo::uikit::Key;
using pavo::uikit::TouchPhase;

namespace input_test {

// A view that writes down the touches and motions it gets.
class InputRecordingView : public UIView {
    PAVO_OBJC_CLASS(InputRecordingView, UIView)
  public:
    // Not owned: it points at the fixture's vector. While it is null the callbacks record nothing,
    // though touches still update the last touch and event.
    std::vector<std::string> *log = nullptr;
    std::string label;
    // The last touch and event seen, to read their fields.
    Ref<UITouch> lastTouch;
    Ref<UIEvent> lastEvent;

    // Writes "label:what#n/m", where n counts the touches handed to this call and m counts those
    // in the whole event. For example, "b:began#1/2" means b got one new touch while the event
    // held two.
    void note(const std::string &what, NSSet *touches, UIEvent *event) {
        // A set has no order, so with several touches this would keep an arbitrary one. The tests
        // send one finger at a time, which makes the choice certain.
        lastTouch = Ref<UITouch>(static_cast<UITouch *>(touches->anyObject()));
        lastEvent = Ref<UIEvent>(event);
        if (log)
            log->push_back(label + ":" + what + "#" + std::to_string(touches->count()) + "/" +
                           std::to_string(event->allTouches()->count()));
    }
    void touchesBegan_withEvent(NSSet *t, UIEvent *e) override { note("began", t, e); }
    void touchesMoved_withEvent(NSSet *t, UIEvent *e) override { note("moved", t, e); }
    void touchesEnded_withEvent(NSSet *t, UIEvent *e) override { note("ended", t, e); }
    void touchesCancelled_withEvent(NSSet *t, UIEvent *e) override { note("cancelled", t, e); }
    // Logs the argument and the event's own subtype side by side, so that a mismatch between them
    // would show, as in "plain:motionBegan1/1".
    void motionBegan_withEvent(UIEventSubtype m, UIEvent *e) override {
        if (log)
            log->push_back(label + ":motionBegan" + std::to_string(m) + "/" + std::to_string(e->subtype()));
    }
    // Logs the argument alone, so this entry has no slash part.
    void motionEnded_withEvent(UIEventSubtype m, UIEvent *) override {
        if (log) log->push_back(label + ":motionEnded" + std::to_string(m));
    }
};
PAVO_OBJC_REGISTER(InputRecordingView)

// A text responder that keeps what is typed and may refuse to resign.
class InputTextView : public InputRecordingView, public UIKeyInput {
    PAVO_OBJC_CLASS(InputTextView, InputRecordingView)
  public:
    std::string text;
    // Set it to make this view hold on to first responder status, and clear it again before
    // another view should take over.
    bool refuseResign = false;
    BOOL canBecomeFirstResponder() override { return YES; }
    BOOL canResignFirstResponder() override { return refuseResign ? NO : YES; }
    bool hasText() const override { return !text.empty(); }
    // Appends the UTF-8 bytes, so the size of the text counts bytes, not characters.
    void insertText(NSString *t) override { text += t->UTF8String(); }
    void deleteBackward() override {
        // The check is needed because pop_back on an empty string is undefined.
        if (!text.empty()) text.pop_back();
    }
};
PAVO_OBJC_REGISTER(InputTextView)

// A first responder that takes no text.
class InputPlainResponder : public InputRecordingView {
    PAVO_OBJC_CLASS(InputPlainResponder, InputRecordingView)
  public:
    BOOL canBecomeFirstResponder() override { return YES; }
};
PAVO_OBJC_REGISTER(InputPlainResponder)

class InputRecordingController : public UIViewController {
    PAVO_OBJC_CLASS(InputRecordingController, UIViewController)
  public:
    std::vector<std::string> *log = nullptr;
    // Does not call the base class, so a motion handled here is passed no further and leaves no
    // window entry in the log.
    void motionBegan_withEvent(UIEventSubtype m, UIEvent *) override {
        if (log) log->push_back("controller:motionBegan" + std::to_string(m));
    }
    void motionEnded_withEvent(UIEventSubtype m, UIEvent *) override {
        if (log) log->push_back("controller:motionEnded" + std::to_string(m));
    }
};
PAVO_OBJC_REGISTER(InputRecordingController)

class InputRecordingWindow : public UIWindow {
    PAVO_OBJC_CLASS(InputRecordingWindow, UIWindow)
  public:
    std::vector<std::string> *log = nullptr;
    // Only the end of a motion is overridden, so a shake that reaches the window leaves one entry
    // where a view or controller leaves two.
    void motionEnded_withEvent(UIEventSubtype m, UIEvent *) override {
        if (log) log->push_back("window:motionEnded" + std::to_string(m));
    }
};
PAVO_OBJC_REGISTER(InputRecordingWindow)

template <class V> Ref<V> view(std::vector<std::string> &log, std::string label, CGRect frame) {
    Ref<V> v = V::alloc();
    v->initWithFrame(frame);
    // The view keeps the address, so the log must outlive it.
    v->log = &log;
    v->label = std::move(label);
    return v;
}

void advanceSeconds(double s) {
    auto &clock = pavo::dispatch::useVirtualClock();
    clock.set(pavo::dispatch::now() + pavo::dispatch::fromSeconds(s));
}

class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        // Input state lives outside the fixture, so a finger left down or a first responder from
        // an earlier test would otherwise carry over into this one.
        pavo::uikit::resetInputState();
        window = InputRecordingWindow::alloc();
        window->initWithFrame({{0, 0}, {320, 480}});
        window->log = &log;
        window->makeKeyAndVisible();
        center = NSNotificationCenter::defaultCenter();
        for (const char *name : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                                 UIKeyboardWillHideNotification, UIKeyboardDidHideNotification}) {
            // Each block needs its own copy of the name, because it runs long after the loop has
            // moved on.
            std::string n = name;
            // The name loses its first 10 characters, "UIKeyboard", and its last 12,
            // "Notification". "UIKeyboardWillShowNotification" has 30 characters, so 30 - 10 - 12
            // = 8 remain: "WillShow".
            tokens.push_back(center->addObserverForName_object_queue_usingBlock(
                NSString::stringWithUTF8String(name), nullptr, nullptr,
                [this, n](NSNotification *) { keyboard.push_back(n.substr(10, n.size() - 10 - 12)); }));
        }
    }
    // The blocks capture this fixture and the default center outlives it, so they must be removed
    // before the fixture is destroyed.
    void TearDown() override {
        for (auto &t : tokens)
            center->removeObserver(t.get());
        pavo::uikit::resetInputState();
    }
    // Both phases are sent even if the first finds no view, and the result is true only if both
    // were delivered. No time passes between them.
    bool tap(CGPoint p, int finger = 1) {
        bool a = pavo::uikit::sendTouch(window.get(), finger, TouchPhase::began, p);
        bool b = pavo::uikit::sendTouch(window.get(), finger, TouchPhase::ended, p);
        return a && b;
    }

    // Declared before the window so that it is destroyed after it, since members go in reverse
    // order and the window holds the log's address.
    std::vector<std::string> log;
    std::vector<std::string> keyboard;
    Ref<InputRecordingWindow> window;
    NSNotificationCenter *center = nullptr;
    std::vector<Ref<NSObject>> tokens;
};

TEST_F(Input, ATouchStaysWithTheViewItBeganOn) {
    // Later phases go to the view hit at touch-down, even outside it.
    Ref<InputRecordingView> a = view<InputRecordingView>(log, "a", {{10, 10}, {100, 100}});
    Ref<InputRecordingView> b = view<InputRecordingView>(log, "b", {{150, 10}, {100, 100}});
    window->addSubview(a);
    window->addSubview(b);

    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {20, 30}));
    ASSERT_TRUE(a->lastTouch);
    EXPECT_EQ(a->lastTouch->view().get(), a.get());
    EXPECT_EQ(a->lastTouch->window().get(), window.get());
    // The view's origin is (10, 10), so the window point (20, 30) is (10, 20) inside it.
    EXPECT_EQ(a->lastTouch->locationInView(a.get()), CGPointMake(10, 20));
    EXPECT_EQ(a->lastEvent->type(), UIEventTypeTouches);
    EXPECT_TRUE(a->lastEvent->allTouches()->containsObject(a->lastTouch.get()));

    // This point lies inside b, which spans x from 150 to 250, yet the touch must still be
    // delivered to a.
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {200, 50}));
    EXPECT_EQ(a->lastTouch->phase(), UITouchPhaseMoved);
    // A null view asks for the location in window coordinates, so the sent point comes back
    // unchanged.
    EXPECT_EQ(a->lastTouch->locationInView(nullptr), CGPointMake(200, 50));
    EXPECT_EQ(a->lastTouch->previousLocationInView(nullptr), CGPointMake(20, 30));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {200, 50}));
    EXPECT_EQ(a->lastTouch->phase(), UITouchPhaseEnded);
    // No entry from b: passing over a view during a drag does not tell that view anything.
    EXPECT_EQ(log, (std::vector<std::string>{"a:began#1/1", "a:moved#1/1", "a:ended#1/1"}));

    // The finger is up: its later phases have nowhere to go.
    EXPECT_FALSE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {20, 30}));
    EXPECT_FALSE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {20, 30}));
}

TEST_F(Input, TwoFingersAreTwoTouchesOfOneEvent) {
    Ref<InputRecordingView> a = view<InputRecordingView>(log, "a", {{0, 0}, {100, 100}});
    Ref<InputRecordingView> b = view<InputRecordingView>(log, "b", {{150, 0}, {100, 100}});
    window->addSubview(a);
    window->addSubview(b);
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {10, 10}));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 2, TouchPhase::began, {160, 10}));
    // The event that b received also carries the first finger, which is still down on a.
    EXPECT_EQ(b->lastEvent->touchesForView(a.get())->count(), 1u);
    EXPECT_EQ(b->lastEvent->touchesForWindow(window.get())->count(), 2u);
    // The cancelled touch still counts in its own last event, hence "a:cancelled#1/2". It is gone
    // by the next one, hence "b:ended#1/1".
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::cancelled, {10, 10}));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 2, TouchPhase::ended, {160, 10}));
    // A began for a finger already down cancels its old touch first.
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 3, TouchPhase::began, {10, 10}));
    // The old touch leaves before the new one is added, so both entries read #1/1 and never #1/2.
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 3, TouchPhase::began, {160, 10}));
    EXPECT_EQ(log, (std::vector<std::string>{"a:began#1/1", "b:began#1/2", "a:cancelled#1/2", "b:ended#1/1",
                                             "a:began#1/1", "a:cancelled#1/1", "b:began#1/1"}));
}

TEST_F(Input, HitTestingSkipsViewsThatTakeNoTouches) {
    // A front view that is hidden, nearly transparent or not interactive lets
    // the touch through to the view behind; one that takes touches keeps it.
    struct Case {
        const char *name;
        void (*configure)(UIView *);
        // The label of the view that must log first. The two alpha cases mark the edge: 0 lets the
        // touch through, while 0.01 still takes it.
        const char *expected;
    } cases[] = {
        {"plain", [](UIView *) {}, "front"},
        {"hidden", [](UIView *v) { v->setHidden(YES); }, "back"},
        {"alpha0", [](UIView *v) { v->setAlpha(0); }, "back"},
        {"alpha0.01", [](UIView *v) { v->setAlpha(0.01); }, "front"},
        {"no interaction", [](UIView *v) { v->setUserInteractionEnabled(NO); }, "back"},
    };
    for (const Case &c : cases) {
        // The check below reads the first entry, so entries from the case before must go.
        log.clear();
        Ref<InputRecordingView> back = view<InputRecordingView>(log, "back", {{0, 0}, {200, 200}});
        Ref<InputRecordingView> front = view<InputRecordingView>(log, "front", {{50, 50}, {50, 50}});
        window->addSubview(back);
        window->addSubview(front);
        c.configure(front.get());
        // The point lies in both views: the front one covers 50 to 100 on each axis, the back one
        // 0 to 200.
        EXPECT_TRUE(tap({60, 60})) << c.name;
        // Stops the test here, because reading the first entry of an empty log is undefined.
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log.front(), std::string(c.expected) + ":began#1/1") << c.name;
        // Both views go, or they would lie beneath the next case's pair and could catch its
        // touches.
        back->removeFromSuperview();
        front->removeFromSuperview();
    }
    // Nothing under the finger outside the window.
    EXPECT_FALSE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {400, 10}));
    // A null window is refused with false.
    EXPECT_FALSE(pavo::uikit::sendTouch(nullptr, 1, TouchPhase::began, {10, 10}));
}

TEST_F(Input, QuickTapsAtOnePlaceCountUp) {
    Ref<InputRecordingView> a = view<InputRecordingView>(log, "a", {{0, 0}, {100, 100}});
    Ref<InputRecordingView> b = view<InputRecordingView>(log, "b", {{100, 0}, {100, 100}});
    window->addSubview(a);
    window->addSubview(b);
    // Waits, taps, then reads the count from the touch that the named view kept. If the tap went
    // to another view, this would read an old touch or none.
    auto countAfter = [&](double wait, CGPoint p, InputRecordingView *on) {
        advanceSeconds(wait);
        EXPECT_TRUE(tap(p));
        return on->lastTouch->tapCount();
    };
    EXPECT_EQ(countAfter(1, {10, 10}, a.get()), 1u);
    // About 5.4 points from the first tap, the root of 5² + 2², so it still counts as the same
    // place.
    EXPECT_EQ(countAfter(0.2, {15, 12}, a.get()), 2u) << "quick and near";
    EXPECT_EQ(countAfter(0.3, {10, 10}, a.get()), 3u);
    // The 0.3 second gap above kept the count going and this 0.5 second gap ends it, so the limit
    // lies between the two.
    EXPECT_EQ(countAfter(0.5, {10, 10}, a.get()), 1u) << "too late";
    EXPECT_EQ(countAfter(0.1, {60, 60}, a.get()), 1u) << "too far";
    // 39 points from (60, 60) is also too far. This tap is here to place the finger next to b's
    // edge for the next check.
    EXPECT_EQ(countAfter(0.1, {99, 60}, a.get()), 1u);
    // Just 2 points away, but x = 101 falls in b, which starts at 100.
    EXPECT_EQ(countAfter(0.1, {101, 60}, b.get()), 1u) << "near, but another view";

    // A drag is no tap: the next touch starts counting again.
    advanceSeconds(1);
    // The drag ends exactly where it began, so comparing start and end alone would take it for a
    // tap. The moves in between are what rule it out.
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {10, 10}));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {80, 80}));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::moved, {10, 10}));
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {10, 10}));
    // In time and place this would follow on from the last touch, so a count of 2 would mean the
    // drag was taken for a tap.
    EXPECT_EQ(countAfter(0.1, {10, 10}, a.get()), 1u);
}

TEST_F(Input, ATouchWhoseViewWentIsDropped) {
    Ref<InputRecordingView> a = view<InputRecordingView>(log, "a", {{0, 0}, {100, 100}});
    window->addSubview(a);
    EXPECT_TRUE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, {10, 10}));
    a->removeFromSuperview();
    // Gives up the test's own reference as well, so the touch cannot rely on the test to keep its
    // view alive.
    a = nullptr;
    EXPECT_FALSE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {10, 10}));
    // Asking again gives the same answer once the dropped touch has been dealt with.
    EXPECT_FALSE(pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, {10, 10}));
}

TEST_F(Input, TextRespondersShowAndHideTheKeyboard) {
    Ref<InputTextView> one = view<InputTextView>(log, "one", {{0, 0}, {100, 30}});
    Ref<InputTextView> two = view<InputTextView>(log, "two", {{0, 40}, {100, 30}});
    Ref<InputPlainResponder> plain = view<InputPlainResponder>(log, "plain", {{0, 80}, {100, 30}});
    Ref<InputRecordingView> inert = view<InputRecordingView>(log, "inert", {{0, 120}, {100, 30}});
    // The casts give the list one element type, which its deduction needs.
    for (UIView *v : {(UIView *)one.get(), (UIView *)two.get(), (UIView *)plain.get(), (UIView *)inert.get()})
        window->addSubview(v);

    EXPECT_FALSE(inert->becomeFirstResponder()) << "cannot become first";
    // A refused request leaves no first responder behind.
    EXPECT_EQ(pavo::uikit::currentFirstResponder(), nullptr);

    EXPECT_TRUE(one->becomeFirstResponder());
    EXPECT_TRUE(one->isFirstResponder());
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillShow", "DidShow"}));
    EXPECT_TRUE(one->becomeFirstResponder()) << "already first: nothing posted";
    EXPECT_EQ(keyboard.size(), 2u);

    // Another text responder takes over: the keyboard stays up.
    keyboard.clear();
    EXPECT_TRUE(two->becomeFirstResponder());
    EXPECT_FALSE(one->isFirstResponder());
    // The show pair is posted again for the new responder, with no hide pair before it.
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillShow", "DidShow"}));

    // One that refuses to resign keeps its place.
    two->refuseResign = true;
    keyboard.clear();
    // The request fails because the present first responder will not let go, not because of
    // anything in the view that asks.
    EXPECT_FALSE(one->becomeFirstResponder());
    EXPECT_FALSE(two->resignFirstResponder());
    EXPECT_TRUE(two->isFirstResponder());
    EXPECT_TRUE(keyboard.empty());
    two->refuseResign = false;

    // A responder without text input takes over: the keyboard goes.
    EXPECT_TRUE(plain->becomeFirstResponder());
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillHide", "DidHide"}));
    keyboard.clear();
    // The keyboard went when this view took over, so its resigning posts nothing.
    EXPECT_TRUE(plain->resignFirstResponder());
    EXPECT_EQ(pavo::uikit::currentFirstResponder(), nullptr);
    EXPECT_TRUE(keyboard.empty());

    // The last text responder resigns.
    EXPECT_TRUE(one->becomeFirstResponder());
    // Drops the show pair that the line above caused, leaving only what resigning posts.
    keyboard.clear();
    EXPECT_TRUE(one->resignFirstResponder());
    EXPECT_TRUE(one->resignFirstResponder()) << "resigning when not first is harmless";
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillHide", "DidHide"}));

    // A view outside any window cannot become first.
    Ref<InputTextView> loose = view<InputTextView>(log, "loose", {{0, 0}, {10, 10}});
    EXPECT_FALSE(loose->becomeFirstResponder());
}

TEST_F(Input, TheFirstResponderGoesWithItsWindow) {
    // Leaving the window, or the window going, clears it and hides the keyboard.
    Ref<InputTextView> field = view<InputTextView>(log, "field", {{0, 0}, {100, 30}});
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    keyboard.clear();
    field->removeFromSuperview();
    EXPECT_EQ(pavo::uikit::currentFirstResponder(), nullptr);
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillHide", "DidHide"}));

    // This window is never made key or visible; being inside a window is enough for the field to
    // become first responder.
    Ref<UIWindow> other = UIWindow::alloc();
    other->initWithFrame({{0, 0}, {100, 100}});
    other->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    keyboard.clear();
    // The test still holds the field, so the change comes from the window going and not from the
    // field being destroyed.
    other = nullptr;
    EXPECT_EQ(keyboard, (std::vector<std::string>{"WillHide", "DidHide"}));
    EXPECT_EQ(pavo::uikit::currentFirstResponder(), nullptr);
}

TEST_F(Input, TextAndKeysGoToTheFirstResponder) {
    EXPECT_FALSE(pavo::uikit::sendText("x")) << "no first responder";
    EXPECT_FALSE(pavo::uikit::sendKey(Key::returnKey));

    Ref<InputPlainResponder> plain = view<InputPlainResponder>(log, "plain", {{0, 80}, {100, 30}});
    window->addSubview(plain);
    ASSERT_TRUE(plain->becomeFirstResponder());
    EXPECT_FALSE(pavo::uikit::sendText("x")) << "it takes no text";

    Ref<InputTextView> field = view<InputTextView>(log, "field", {{0, 0}, {100, 30}});
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(pavo::uikit::sendText("héllo"));
    // Empty text reports false even though the first responder takes text.
    EXPECT_FALSE(pavo::uikit::sendText(""));
    // The text goes from "héllo" to "héll". Return then adds a newline and tab adds a tab
    // character, while escape is not handled and adds nothing.
    EXPECT_TRUE(pavo::uikit::sendKey(Key::backspace));
    EXPECT_TRUE(pavo::uikit::sendKey(Key::returnKey));
    EXPECT_TRUE(pavo::uikit::sendKey(Key::tab));
    EXPECT_FALSE(pavo::uikit::sendKey(Key::escape));
    EXPECT_EQ(field->text, "héll\n\t");
}

TEST_F(Input, AShakeGoesToTheFirstResponderElseTheRootElseTheWindow) {
    // With no first responder and no root controller yet, the window is the one left to receive
    // it.
    pavo::uikit::sendShake();
    EXPECT_EQ(log, (std::vector<std::string>{"window:motionEnded1"}));

    log.clear();
    Ref<InputRecordingController> root = InputRecordingController::alloc();
    root->log = &log;
    window->setRootViewController(root.get());
    pavo::uikit::sendShake();
    EXPECT_EQ(log, (std::vector<std::string>{"controller:motionBegan1", "controller:motionEnded1"}));

    log.clear();
    Ref<InputPlainResponder> plain = view<InputPlainResponder>(log, "plain", {{0, 0}, {10, 10}});
    // The view has to be in the window before it can become first responder, and the root
    // controller's view puts it there.
    root->view()->addSubview(plain);
    ASSERT_TRUE(plain->becomeFirstResponder());
    pavo::uikit::sendShake();
    // The controller is still the root but logs nothing, since the first responder comes before
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{"plain:motionBegan1/1", "plain:motionEnded1"}));
}

} // namespace input_test
