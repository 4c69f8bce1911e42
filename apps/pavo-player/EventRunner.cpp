/*
 * Plays parsed script events as touches, keys and life-cycle calls, and has the host take turns in
 * between so the app can react. play walks the script and gives each event to playOne, which sends
 * gestures through touch or twoFingers and system events through playLifeCycle. A step that fails
 * returns false with its reason, and play adds the script's path and line. position_ and quit_ are
 * members so they can be read from outside while or after an event plays.
 */
#include "EventRunner.h"

#include "ViewNames.h"

#include "platform/device/DeviceHub.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"

#include <cmath>
#include <numbers>
#include <tuple>

namespace pavo::player {

using uikit::TouchPhase;

// Plays one finger going down, moving in equal steps and lifting, with `hold` spread over the
// steps. Eight moves in 0.05 seconds pass 0.00625 seconds each.
bool EventRunner::touch(CGPoint from, CGPoint to, int moves, std::string *message, double hold) {
    UIWindow *window = host_.window();
    if (!window) {
        *message = "there is no window to touch";
        return false;
    }
    // Held for the whole gesture, because the turns below run the app's work, which may let go of
    // the window.
    Ref<UIWindow> keep(window);
    // A touch that lands on nothing is not an error: the app shows nothing there.
    if (!uikit::sendTouch(window, 1, TouchPhase::began, from)) return true;
    host_.turn();
    for (int i = 1; i <= moves; i++) {
        // Runs from 1/moves to exactly 1, so the last move lands on `to`, where the finger then
        // lifts.
        const double f = double(i) / moves;
        uikit::sendTouch(window, 1, TouchPhase::moved,
                         {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        host_.pass(hold / moves);
    }
    // Without moves the loop passes no time, so a tap or press waits out its hold here.
    if (moves == 0) host_.pass(hold);
    uikit::sendTouch(window, 1, TouchPhase::ended, to);
    host_.turn();
    return true;
}

bool EventRunner::twoFingers(const std::function<std::pair<CGPoint, CGPoint>(double)> &where,
                             std::string *message) {
    UIWindow *window = host_.window();
    if (!window) {
        *message = "there is no window to touch";
        return false;
    }
    Ref<UIWindow> keep(window);
    auto [a, b] = where(0);
    // Each finger remembers whether it landed, and one that did not gets no later phases. Both go
    // down before the turn, so the app meets them together.
    const bool first = uikit::sendTouch(window, 1, TouchPhase::began, a);
    const bool second = uikit::sendTouch(window, 2, TouchPhase::began, b);
    host_.turn();
    for (int i = 1; i <= kDragSteps; i++) {
        std::tie(a, b) = where(double(i) / kDragSteps);
        if (first) uikit::sendTouch(window, 1, TouchPhase::moved, a);
        if (second) uikit::sendTouch(window, 2, TouchPhase::moved, b);
        host_.pass(kTapHold / kDragSteps);
    }
    if (first) uikit::sendTouch(window, 1, TouchPhase::ended, a);
    if (second) uikit::sendTouch(window, 2, TouchPhase::ended, b);
    host_.turn();
    return true;
}

bool EventRunner::playOne(const ScriptEvent &e, std::string *message) {
    using Kind = ScriptEvent::Kind;
    switch (e.kind) {
    case Kind::tap: {
        CGPoint at = e.from;
        if (!e.target.empty()) {
            Ref<UIView> view = host_.viewNamed(e.target);
            UIWindow *window = host_.window();
            if (!view || !window) {
                *message = "no view is named \"" + e.target + "\"";
                return false;
            }
            // The middle is taken in the view's own coordinates, including a bounds origin that is
            // not zero, as in a scrolled view, and then converted to the window's.
            CGRect b = view->bounds();
            at = view->convertPoint_toView({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2},
                                           window);
        }
        return touch(at, at, 0, message);
    }
    case Kind::drag: return touch(e.from, e.to, kDragSteps, message);
    case Kind::press: return touch(e.from, e.from, 0, message, e.seconds);
    case Kind::pinch:
        return twoFingers(
            [&](double f) {
                // first and second are distances between the fingers, hence the half. From 200 to
                // 100, the midway step has f 0.5 and half 75, so the fingers are 150 apart.
                const CGFloat half = (e.first + (e.second - e.first) * f) / 2;
                return std::pair{CGPoint{e.from.x - half, e.from.y}, CGPoint{e.from.x + half, e.from.y}};
            },
            message);
    case Kind::twist:
        return twoFingers(
            [&](double f) {
                // first is the radius and second the whole turn in degrees: for 90, the midway
                // step stands at 45. The fingers start level, on either side of the point.
                const double angle = e.second * f * std::numbers::pi / 180;
                const CGFloat dx = e.first * std::cos(angle), dy = e.first * std::sin(angle);
                return std::pair{CGPoint{e.from.x - dx, e.from.y - dy},
                                 CGPoint{e.from.x + dx, e.from.y + dy}};
            },
            message);
    case Kind::text:
        if (!uikit::sendText(e.text)) {
            *message = "nothing takes text (no text field is being edited)";
            return false;
        }
        host_.turn();
        return true;
    case Kind::key: {
        const auto key =
            e.key == ScriptEvent::KeyName::returnKey ? uikit::Key::returnKey : uikit::Key::backspace;
        if (!uikit::sendKey(key)) {
            *message = "nothing takes keys (no text field is being edited)";
            return false;
        }
        host_.turn();
        return true;
    }
    case Kind::shake:
        uikit::sendShake();
        host_.turn();
        return true;
    case Kind::rotate:
        host_.rotate(e.landscape);
        host_.turn();
        return true;
    case Kind::wait: host_.pass(e.seconds); return true;
    case Kind::await: return host_.awaitLine(e.text, e.seconds, message);
    case Kind::screenshot: {
        // Takes a turn first so the picture shows the effect of the events before it.
        host_.turn();
        std::string why;
        if (!host_.screenshot(e.text, &why)) {
            *message = why;
            return false;
        }
        return true;
    }
    case Kind::dump:
        host_.turn();
        // A name without a view, or a view without text, is printed as such and does not fail the
        // script.
        for (const std::string &name : e.names) {
            Ref<UIView> view = host_.viewNamed(name);
            bool found = false;
            std::string text = textOf(view.get(), &found);
            if (!view)
                host_.print(name + ": (no such view)");
            else if (!found)
                host_.print(name + ": (no text)");
            else
                host_.print(name + ": " + text);
        }
        return true;
    case Kind::quit:
        quit_ = true;
        host_.quit();
        return true;
    case Kind::open: return host_.openApp(e.target, message);
    case Kind::close:
        host_.closeApp();
        host_.turn();
        return true;
    case Kind::resign:
    case Kind::activate:
    case Kind::background:
    case Kind::foreground:
    case Kind::memoryWarning:
    case Kind::openUrl: return playLifeCycle(e, message);
    case Kind::device:
        // A trace whose reading a signal stopped ends the run as the signal asks, not as a failure.
        if (!pavo::hub::deviceHub().command(e.text, *message))
            return !host_.running() && pavo::hub::loadStopRequested();
        host_.turn();
        return true;
    // Close gestures.
    case Kind::doubleTap:
        if (!touch(e.from, e.from, 0, message)) return false;
        host_.pass(kTapHold);
        // The first tap may already have closed the app; the event then counts as played and the
        // second tap is left out.
        return !host_.running() || touch(e.from, e.from, 0, message);
    case Kind::swipeRight: {
        CGPoint from = e.from;
        if (!e.at) {
            UIWindow *window = host_.window();
            const CGRect b = window ? window->bounds() : CGRect{};
            // A sixth of the width is the middle of the left third: 62.5 in a window 375 wide, so
            // the swipe ends at 182.5. Without a window the rectangle is zero and touch reports
            // the failure.
            from = {b.origin.x + b.size.width / 6, b.origin.y + b.size.height / 2};
        }
        return touch(from, {from.x + kSwipeDistance, from.y}, kDragSteps, message);
    }
    }
    return true;
}

bool EventRunner::playLifeCycle(const ScriptEvent &e, std::string *message) {
    using Kind = ScriptEvent::Kind;
    LifeCycle *life = host_.lifeCycle();
    if (!life) {
        *message = "this run does not tell the app about the system";
        return false;
    }
    switch (e.kind) {
    case Kind::resign: life->resignActive(); break;
    case Kind::activate: life->becomeActive(); break;
    case Kind::background: life->enterBackground(); break;
    case Kind::foreground: life->enterForeground(); break;
    case Kind::memoryWarning: life->memoryWarning(); break;
    case Kind::openUrl: {
        bool taken = false;
        if (!life->openURL(e.target, &taken, message)) return false;
        // A URL that is not taken is an outcome to print, not an error; only a false return from
        // openURL fails the event.
        host_.print(taken ? "open-url: taken" : "open-url: not taken");
        break;
    }
    default: break;
    }
    host_.turn();
    return true;
}

// Only waits are skipped; the first other event decides. With gesture 1, a wait followed by a
// pinch from 200 to 50 gives true, while a pinch outwards, or a tap before the pinch, gives false.
bool EventRunner::closeComesNext(const EventScript &script, size_t from, uint64_t gesture) {
    using Kind = ScriptEvent::Kind;
    for (size_t i = from; i < script.events.size(); i++) {
        const ScriptEvent &e = script.events[i];
        switch (e.kind) {
        case Kind::wait: continue;
        case Kind::close:
        case Kind::quit: return true;
        case Kind::pinch: return gesture == 1 && e.second < e.first;
        case Kind::doubleTap: return gesture == 2;
        case Kind::swipeRight: return gesture == 3;
        case Kind::press: return gesture == 4 && e.seconds >= 0.5;
        case Kind::shake: return gesture == 5;
        default: return false;
        }
    }
    return false;
}

bool EventRunner::play(const EventScript &script, std::string *error) {
    for (position_ = 0; position_ < script.events.size(); position_++) {
        const ScriptEvent &e = script.events[position_];
        // Asked before each event, so an app that closed during the last one ends the script as a
        // success, with the remaining events unplayed.
        if (!host_.running()) return true;
        std::string message;
        bool ok = false;
        try {
            ok = playOne(e, &message);
        } catch (const std::exception &ex) {
            // ok is still false here, so an exception is reported with the event's line like any
            // other failure.
            message = std::string("the app raised an exception: ") + ex.what();
        }
        if (!ok) {
            *error = describe(path_, {e.line, message});
            return false;
        }
        if (quit_) return true;
    }
    return true;
}

} // namespace pavo::player
