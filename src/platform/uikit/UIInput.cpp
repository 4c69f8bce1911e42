/*
 * Routes touches, text, keys and shakes to views, gesture recognizers and the first responder, and
 * keeps the record of the fingers that are down and of who is first responder. A touch is
 * hit-tested once, in beginTouch; its later phases follow the finger's number to the same view,
 * passing the recognizers first. Text and keys go to the first responder, whose record is checked
 * for staleness whenever it is read. Handlers can call back into these functions and change the
 * shared state, so entries are looked up again after calling out and objects in use are held by
 * strong references.
 */
#include "platform/uikit/UIInput.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace pavo::uikit {

namespace {

// One finger that is down, from beginTouch until it ends or is cancelled. continueTouch works on a
// copy, so a change that must last has to be written to the map's entry as well.
struct Finger {
    Ref<UITouch> touch;
    Weak<UIView> view;   // the view hit at touch-down
    CGPoint downPoint{}; // where it went down, to tell a tap from a drag
    // Once false it stays false for this touch: a drag that returns to its starting point is no
    // tap.
    bool stillTap = true;
    // The recognizers that took the touch at touch-down; they see each phase
    // before the view, which sees no more once one of them cancelled it.
    std::vector<Ref<UIGestureRecognizer>> recognizers;
    bool viewCancelled = false;
};

// Holds the responder and its window weakly, so being first responder keeps neither alive.
struct FirstResponder {
    Weak<UIResponder> responder;
    bool takesKeys = false; // adopts UIKeyInput
    Weak<UIWindow> window;  // the window it was first in; none for non-views
    // An address for comparison only, never followed. It still identifies the window while that is
    // being destroyed.
    const NSObject *windowId = nullptr;
    uint64_t hook = 0; // dealloc hook on that window
};

// The process's input state (main thread only).
struct InputState {
    std::map<int, Finger> fingers;
    // Minus infinity makes the time since the last tap infinite, so the next touch cannot count as
    // a repeated tap.
    double lastTapEnd = -std::numeric_limits<double>::infinity();
    CGPoint lastTapPoint{};
    Weak<UIView> lastTapView;
    NSUInteger lastTapCount = 0;
    FirstResponder first;
    // Set while a new responder asks the old one to resign, so a switch
    // between two text responders keeps the keyboard up.
    bool switchingToKeys = false;
};

InputState &state() {
    static InputState s;
    return s;
}

double nowSeconds() {
    return dispatch::toSeconds(dispatch::now());
}

CGFloat distance(CGPoint a, CGPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Observers run before this returns and may ask for the first responder, so callers update the
// record before calling.
void postKeyboard(const char *first, const char *second) {
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->postNotificationName_object(NSString::stringWithUTF8String(first), nullptr);
    center->postNotificationName_object(NSString::stringWithUTF8String(second), nullptr);
}

// Drops the record (and its window hook); answers whether it took keys.
bool forgetFirst() {
    FirstResponder &f = state().first;
    // Read before the record is cleared below.
    const bool keys = f.takesKeys && f.responder.lock() != nullptr;
    // Without this, each change of responder within a window would leave another hook on it.
    if (Ref<UIWindow> w = f.window.lock()) w->removeDeallocHook(f.hook);
    state().first = FirstResponder{};
    return keys;
}

// Clears a first responder whose window went or that left its window.
void clearIfStale() {
    FirstResponder &f = state().first;
    // Without a window there is nothing to have left, so only the responder's own life counts.
    if (!f.windowId) {
        if (!f.responder.lock()) state().first = FirstResponder{};
        return;
    }
    Ref<UIResponder> r = f.responder.lock();
    Ref<UIWindow> w = f.window.lock();
    auto *view = dynamic_cast<UIView *>(r.get());
    // A view that moved to another window is stale too. A controller only needs itself and the
    // recorded window to be alive.
    if (r && w && (!view || view->window() == w.get())) return;
    if (forgetFirst()) postKeyboard(UIKeyboardWillHideNotification, UIKeyboardDidHideNotification);
}

// The window a responder lives in: a view's, a controller's view's, or none.
UIWindow *windowOf(UIResponder *r) {
    if (auto *view = dynamic_cast<UIView *>(r)) return view->window();
    // The loaded check comes first so that asking for the window does not load a controller's
    // view.
    if (auto *vc = dynamic_cast<UIViewController *>(r))
        return vc->isViewLoaded() ? vc->viewIfLoaded()->window() : nullptr;
    return nullptr;
}

// Lists the touches of all fingers down, not just the one that changed, so a handler can see the
// whole gesture.
Ref<UIEvent> touchEvent(double timestamp) {
    Ref<UIEvent> event = UIEvent::alloc();
    event->setType(UIEventTypeTouches);
    event->setTimestamp(timestamp);
    std::vector<Ref<UITouch>> touches;
    for (auto &[id, f] : state().fingers)
        touches.push_back(f.touch);
    event->setTouches(std::move(touches));
    return event;
}

void deliver(UIView *view, UITouchPhase phase, UITouch *touch, UIEvent *event) {
    // The set holds only the touch that changed; the others are reached through the event.
    Ref<NSSet> set = NSSet::setWithObjects({touch});
    switch (phase) {
    case UITouchPhaseBegan: view->touchesBegan_withEvent(set.get(), event); break;
    case UITouchPhaseMoved: view->touchesMoved_withEvent(set.get(), event); break;
    case UITouchPhaseEnded: view->touchesEnded_withEvent(set.get(), event); break;
    default: view->touchesCancelled_withEvent(set.get(), event); break;
    }
}

// Hands the finger's phase to its recognizers; answers whether the view's
// touch has been cancelled (by them now, or earlier).
bool feedRecognizers(int finger, UITouchPhase phase, UIEvent *event) {
    auto it = state().fingers.find(finger);
    if (it == state().fingers.end()) return true;
    // A copy, because a recognizer's handler can cancel or restart touches and so change the map
    // during the loop.
    const std::vector<Ref<UIGestureRecognizer>> recognizers = it->second.recognizers;
    Ref<UITouch> touch = it->second.touch;
    for (const Ref<UIGestureRecognizer> &r : recognizers)
        r->handleTouch(phase, touch.get(), event);
    // Looked up again after the handlers ran. A finger that is gone, or that now carries a
    // different touch under the same number, also counts as cancelled for the view.
    it = state().fingers.find(finger);
    return it == state().fingers.end() || it->second.touch != touch || it->second.viewCancelled;
}

bool beginTouch(UIWindow *window, int finger, CGPoint point) {
    InputState &s = state();
    // A finger that begins again without having ended has its old touch cancelled first, so that
    // the old view is not left waiting for an end.
    if (s.fingers.count(finger)) sendTouch(window, finger, TouchPhase::cancelled, point);
    const double t = nowSeconds();
    // Hit testing needs an event before the new touch exists, so this one lists only the fingers
    // already down.
    Ref<UIEvent> probe = touchEvent(t);
    Ref<UIView> hit = window->hitTest_withEvent(point, probe.get());
    // Nothing is recorded, so later phases of this finger find no entry and answer false.
    if (!hit) return false;

    NSUInteger taps = 1;
    // A repeated tap must be close in time and place and hit the same view. Time runs from the
    // last lift to this touch-down, so a third quick tap gets count 3.
    if (t - s.lastTapEnd <= multiTapInterval && distance(point, s.lastTapPoint) <= multiTapDistance &&
        s.lastTapView.lock() == hit)
        taps = s.lastTapCount + 1;

    Ref<UITouch> touch = UITouch::alloc();
    touch->setPhase(UITouchPhaseBegan);
    touch->setTapCount(taps);
    touch->setTimestamp(t);
    touch->setView(hit.get());
    touch->setWindow(window);
    touch->setWindowLocation(point);
    // Stored before the event is built and delivered: touchEvent and feedRecognizers both read the
    // map. The touch is already filled in when the recognizers are chosen.
    s.fingers[finger] =
        Finger{touch, Weak<UIView>(hit.get()), point, true, recognizersForTouch(hit.get(), touch.get())};
    Ref<UIEvent> event = touchEvent(t);
    if (!feedRecognizers(finger, UITouchPhaseBegan, event.get()))
        deliver(hit.get(), UITouchPhaseBegan, touch.get(), event.get());
    return true;
}

bool continueTouch(int finger, TouchPhase phase, CGPoint point) {
    InputState &s = state();
    auto it = s.fingers.find(finger);
    if (it == s.fingers.end()) return false;
    // The copy and the strong view reference keep both usable after a handler removes the entry.
    Finger f = it->second;
    Ref<UIView> view = f.view.lock();
    const bool ending = phase == TouchPhase::ended || phase == TouchPhase::cancelled;
    // With the view gone the finger is forgotten, and its further phases answer false until it
    // begins again.
    if (!view) {
        s.fingers.erase(it);
        return false;
    }
    const double t = nowSeconds();
    const UITouchPhase p = phase == TouchPhase::moved   ? UITouchPhaseMoved
                           : phase == TouchPhase::ended ? UITouchPhaseEnded
                                                        : UITouchPhaseCancelled;
    f.touch->setPhase(p);
    f.touch->setTimestamp(t);
    f.touch->setWindowLocation(point);
    // Measured from touch-down, not from the previous position, so many small moves add up to a
    // drag.
    if (distance(point, f.downPoint) > multiTapDistance) it->second.stillTap = f.stillTap = false;
    // The ending touch still belongs to this event, then it leaves the fingers down.
    Ref<UIEvent> event = touchEvent(t);
    const bool cancelledForView = feedRecognizers(finger, p, event.get());
    it = s.fingers.find(finger);
    // A recognizer's handler ended this touch or began another under the same number. The newer
    // entry must not be erased, nor the old view told again.
    if (it == s.fingers.end() || it->second.touch != f.touch) return true;
    if (ending) {
        // Erased before the view hears of the end, so a handler that starts a touch with the same
        // number does not find the old one.
        s.fingers.erase(it);
        if (p == UITouchPhaseEnded && f.stillTap) {
            s.lastTapEnd = t;
            s.lastTapPoint = point;
            s.lastTapView = view.get();
            s.lastTapCount = f.touch->tapCount();
        } else {
            // A drag or a cancelled touch breaks the series: the next tap counts as 1.
            s.lastTapCount = 0;
            s.lastTapEnd = -std::numeric_limits<double>::infinity();
        }
    }
    if (!cancelledForView) deliver(view.get(), p, f.touch.get(), event.get());
    return true;
}

// Null when there is no first responder or when it does not take keys.
UIKeyInput *keyInput() {
    return dynamic_cast<UIKeyInput *>(currentFirstResponder());
}

} // namespace

bool sendTouch(UIWindow *window, int finger, TouchPhase phase, CGPoint point) {
    if (!dispatch::isMainThread()) return false;
    // The window matters only at touch-down; later phases go to the view hit then, even when the
    // point has left it.
    if (phase == TouchPhase::began) return window && beginTouch(window, finger, point);
    return continueTouch(finger, phase, point);
}

bool sendText(const std::string &utf8) {
    if (!dispatch::isMainThread() || utf8.empty()) return false;
    UIKeyInput *input = keyInput();
    if (!input) return false;
    // Inserting text can make the responder resign or be released by its own handlers, so it is
    // held until the call returns.
    Ref<UIResponder> keep(currentFirstResponder());
    input->insertText(NSString::fromUTF8(utf8).get());
    return true;
}

bool sendKey(Key key) {
    if (!dispatch::isMainThread()) return false;
    UIKeyInput *input = keyInput();
    if (!input) return false;
    Ref<UIResponder> keep(currentFirstResponder());
    switch (key) {
    case Key::returnKey: input->insertText(NSString::stringWithUTF8String("\n").get()); return true;
    case Key::tab: input->insertText(NSString::stringWithUTF8String("\t").get()); return true;
    case Key::backspace: input->deleteBackward(); return true;
    // A key without a case is reported as not handled.
    default: return false;
    }
}

namespace {
// With nothing first responder a shake goes to the screen in front: the top
// presented controller, down through containers to the child whose view is
// shown (a container's own controller does not pass motion to its children).
Ref<UIResponder> shakeTarget(UIWindow *key) {
    Ref<UIViewController> c = key->topViewController();
    while (c) {
        Ref<UIViewController> shown;
        Ref<NSArray> children = c->childViewControllers();
        // Goes from the last child to the first and takes the first whose view is in a window and
        // not hidden: of A and B with B hidden, A is chosen. Counting from count down to 1 keeps
        // the unsigned index from wrapping below 0.
        for (NSUInteger i = children ? children->count() : 0; i > 0 && !shown; --i) {
            auto *child = dynamic_cast<UIViewController *>(children->objectAtIndex(i - 1));
            UIView *v = child ? child->viewIfLoaded() : nullptr;
            if (v && v->window() && !v->isHidden()) shown = Ref<UIViewController>(child);
        }
        if (!shown) break;
        c = shown;
    }
    // Without any controller the window itself gets the shake.
    return c ? Ref<UIResponder>(c) : Ref<UIResponder>(key);
}
} // namespace

void sendShake() {
    if (!dispatch::isMainThread()) return;
    Ref<UIResponder> target(currentFirstResponder());
    if (!target) {
        Ref<UIWindow> key = UIWindow::keyWindow();
        if (key) target = shakeTarget(key.get());
    }
    if (!target) return;
    Ref<UIEvent> event = UIEvent::alloc();
    event->setType(UIEventTypeMotion);
    event->setSubtype(UIEventSubtypeMotionShake);
    event->setTimestamp(nowSeconds());
    // Began and ended follow each other at once on the same event object, with only its timestamp
    // renewed.
    target->motionBegan_withEvent(UIEventSubtypeMotionShake, event.get());
    event->setTimestamp(nowSeconds());
    target->motionEnded_withEvent(UIEventSubtypeMotionShake, event.get());
}

bool makeFirstResponder(UIResponder *responder) {
    if (!responder || !dispatch::isMainThread()) return false;
    InputState &s = state();
    Ref<UIResponder> current(currentFirstResponder());
    if (current.get() == responder) return true;
    if (!responder->canBecomeFirstResponder()) return false;
    UIWindow *window = windowOf(responder);
    // A view needs a window to become first responder; a controller or another responder may do
    // without one.
    if (dynamic_cast<UIView *>(responder) && !window) return false;
    Ref<UIResponder> keep(responder);
    const bool keys = dynamic_cast<UIKeyInput *>(responder) != nullptr;
    if (current) {
        // Tells resignFirstResponder below not to announce a hidden keyboard when the new
        // responder takes keys too. Going from one text field to another then posts only the show
        // pair. Reset right after the call, or a later plain resignation would be silent.
        s.switchingToKeys = keys;
        const BOOL resigned = current->resignFirstResponder();
        s.switchingToKeys = false;
        // The old responder refused, so it stays first and nothing has changed.
        if (!resigned) return false;
        // An override that answered YES without the bookkeeping resigns all the same.
        if (s.first.responder.lock() == current) forgetFirst();
    }
    FirstResponder f;
    f.responder = responder;
    f.takesKeys = keys;
    if (window) {
        f.window = window;
        f.windowId = window;
        // Runs while the window is being destroyed and compares addresses, so the hook of an
        // earlier window cannot clear a newer record.
        f.hook = window->addDeallocHook([](NSObject *dying) {
            FirstResponder &now = state().first;
            if (now.windowId != dying) return;
            const bool hadKeys = now.takesKeys && now.responder.lock() != nullptr;
            state().first = FirstResponder{};
            if (hadKeys) postKeyboard(UIKeyboardWillHideNotification, UIKeyboardDidHideNotification);
        });
    }
    // Stored before the notifications, so observers already find the new responder.
    s.first = f;
    if (keys) postKeyboard(UIKeyboardWillShowNotification, UIKeyboardDidShowNotification);
    return true;
}

bool resignFirstResponder(UIResponder *responder) {
    if (!responder || !dispatch::isMainThread()) return false;
    // A responder that is not first has nothing to give up, which counts as success.
    if (currentFirstResponder() != responder) return true;
    if (!responder->canResignFirstResponder()) return false;
    Ref<UIResponder> keep(responder);
    const bool keys = forgetFirst();
    if (keys && !state().switchingToKeys)
        postKeyboard(UIKeyboardWillHideNotification, UIKeyboardDidHideNotification);
    return true;
}

UIResponder *currentFirstResponder() {
    if (!dispatch::isMainThread()) return nullptr;
    // Asking can itself post the keyboard's hide notifications, when the recorded responder has
    // left its window.
    clearIfStale();
    // The result is a plain pointer and holds nothing; a caller that goes on to call out takes its
    // own reference.
    return state().first.responder.lock().get();
}

void cancelViewTouches(UIGestureRecognizer *recognizer) {
    InputState &s = state();
    // The numbers are collected first because delivering runs view code that can change the map
    // while it is being walked.
    std::vector<int> ids;
    for (auto &[id, f] : s.fingers)
        if (!f.viewCancelled &&
            std::any_of(f.recognizers.begin(), f.recognizers.end(),
                        [&](const Ref<UIGestureRecognizer> &r) { return r.get() == recognizer; }))
            ids.push_back(id);
    for (int id : ids) {
        auto it = s.fingers.find(id);
        if (it == s.fingers.end()) continue;
        // Marked before delivering, so a nested call does not cancel the same touch twice.
        it->second.viewCancelled = true;
        Ref<UITouch> touch = it->second.touch;
        Ref<UIView> view = it->second.view.lock();
        if (!view) continue;
        const UITouchPhase was = touch->phase();
        touch->setPhase(UITouchPhaseCancelled);
        Ref<UIEvent> event = touchEvent(nowSeconds());
        deliver(view.get(), UITouchPhaseCancelled, touch.get(), event.get());
        // The touch reads as cancelled only while the view is told; the recognizers go on
        // following it in its real phase.
        touch->setPhase(was);
    }
}

void resetInputState() {
    if (!dispatch::isMainThread()) return;
    resetGestureState();
    // Takes the hook off the window while the record still names it. Views and observers are told
    // nothing: fingers, taps and first responder are simply dropped.
    forgetFirst();
    state() = InputState{};
}

} // namespace pavo::uikit
