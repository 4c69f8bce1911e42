// What a person does to the player's window, told to the application the
// way the device's system tells an app: focus lost and regained (resign and
// become active), minimised and restored (background and foreground), the
// system short of memory, and URLs handed over by other programs.
//
// The states follow the device's order: an app goes to the background only
// through being inactive, and comes back through the foreground into being
// active, so a request that skips a step sends it too, and one that changes
// nothing sends nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace pavo::player {

class LifeCycle {
  public:
    enum class State { active, inactive, background };

    State state() const { return state_; }

    // The program has been launched and is on screen: it becomes active,
    // which counts a launch. Call once, after the application is launched.
    void launched();
    void resignActive();
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void memoryWarning();
    // Another program asks the player to open a URL: an app in the
    // background comes to the foreground first, and becomes active after it.
    // Answers what the application answers (YES: the running app took it);
    // false with the reason when the text is no URL.
    bool openURL(const std::string &text, bool *taken, std::string *error);

    // Called after each change of state has reached the application, for
    // what the front end keeps as it wants it whatever the app's delegate did
    // (the transfer channels, which the delegate suspends and refreshes).
    void setAfterChange(std::function<void()> afterChange) { afterChange_ = std::move(afterChange); }

  private:
    void changed() {
        if (afterChange_) afterChange_();
    }

    State state_ = State::inactive;
    std::function<void()> afterChange_;
};

} // namespace pavo::player
