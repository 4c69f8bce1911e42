/*
 * Keeps the application's active, inactive or background state and sends the matching event for
 * each step between them. Each method checks the state first, so a repeated request sends nothing,
 * and steps that were skipped are made by calling the other methods.
 */
#include "LifeCycle.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIApplication.h"

namespace pavo::player {

void LifeCycle::launched() {
    if (state_ == State::active) return;
    state_ = State::active;
    uikit::sendApplicationEvent("applicationDidBecomeActive:");
}

void LifeCycle::resignActive() {
    if (state_ != State::active) return;
    // The state changes before the event is sent, so a state() call made during the event already
    // sees the new value.
    state_ = State::inactive;
    uikit::sendApplicationEvent("applicationWillResignActive:");
    changed();
}

void LifeCycle::becomeActive() {
    // enterForeground itself ends in becomeActive, so the state is active on return and the next
    // check prevents a second applicationDidBecomeActive:.
    if (state_ == State::background) enterForeground();
    if (state_ == State::active) return;
    state_ = State::active;
    uikit::sendApplicationEvent("applicationDidBecomeActive:");
    changed();
}

void LifeCycle::enterBackground() {
    resignActive();
    if (state_ == State::background) return;
    state_ = State::background;
    uikit::sendApplicationEvent("applicationDidEnterBackground:");
    changed();
}

void LifeCycle::enterForeground() {
    if (state_ != State::background) return;
    state_ = State::inactive;
    uikit::sendApplicationEvent("applicationWillEnterForeground:");
    changed();
    becomeActive();
}

void LifeCycle::memoryWarning() {
    uikit::sendMemoryWarning();
}

bool LifeCycle::openURL(const std::string &text, bool *taken, std::string *error) {
    Ref<NSURL> url = text.empty() ? nullptr : NSURL::URLWithString(NSString::fromUTF8(text));
    if (!url || !url->scheme()) {
        *error = "not a URL: " + text;
        return false;
    }
    // Repeats the first half of enterForeground rather than calling it, since that would make the
    // app active before it receives the URL.
    if (state_ == State::background) {
        state_ = State::inactive;
        uikit::sendApplicationEvent("applicationWillEnterForeground:");
        changed();
    }
    *taken = uikit::sendOpenURL(url.get(), NSDictionary::dictionary().get()) == YES;
    becomeActive();
    return true;
}

} // namespace pavo::player
