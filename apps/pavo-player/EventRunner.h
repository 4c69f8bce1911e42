// Plays an event script against a running app, through a host that knows
// how time passes and how the screen is kept (headless or in a window).
#pragma once

#include "EventScript.h"
#include "LifeCycle.h"

#include "platform/uikit/UIView.h"

#include <functional>
#include <string>
#include <utility>

class UIWindow;

namespace pavo::player {

class RunHost {
  public:
    virtual ~RunHost() = default;
    // The window input goes to; nil when there is none.
    virtual UIWindow *window() = 0;
    // Runs the work that is ready and brings the screen up to date.
    virtual void turn() = 0;
    // Lets `seconds` of the run's time pass, taking turns on the way.
    virtual void pass(double seconds) = 0;
    // Takes turns until the app has printed a log line holding `text`, for at
    // most `seconds` of real time; false (the reason in *error) without one.
    virtual bool awaitLine(const std::string &text, double seconds, std::string *error) {
        (void)text;
        (void)seconds;
        *error = "await is for pavo-player run";
        return false;
    }
    // False once the app closed.
    virtual bool running() = 0;
    virtual bool screenshot(const std::string &path, std::string *error) = 0;
    virtual void rotate(bool landscape) = 0;
    // Closes the app.
    virtual void quit() = 0;
    // Runs the installed app of that name from the apps list; false with
    // the reason when there is no list or no such app.
    virtual bool openApp(const std::string &, std::string *error) {
        *error = "there is no apps list in this run (open is for pavo-player serve)";
        return false;
    }
    // Closes the running app through the close gesture's path.
    virtual void closeApp() { quit(); }
    // What tells the app about the system (focus, minimising, memory, URLs); nil: none.
    virtual LifeCycle *lifeCycle() { return nullptr; }
    virtual Ref<UIView> viewNamed(const std::string &name) = 0;
    // A line of the run's own output (dump).
    virtual void print(const std::string &line) = 0;
};

class EventRunner {
  public:
    EventRunner(RunHost &host, std::string scriptPath) : host_(host), path_(std::move(scriptPath)) {}

    // Plays the events in order; stops at quit, when the app closes, or at
    // the first event that cannot be played (false, the reason in *error as
    // "FILE:LINE: message").
    bool play(const EventScript &script, std::string *error);
    bool quitSeen() const { return quit_; }
    // The index of the event playing (the next one before play starts).
    size_t position() const { return position_; }

    // Whether the first event at or after `from` (waits skipped) closes the
    // app: close, quit, or the close gesture `gesture` (the closeAppGesture
    // values). Asked while a script holds the main thread, so the close can
    // be seen before the event can play.
    static bool closeComesNext(const EventScript &script, size_t from, uint64_t gesture);

    // A swipe moves this far, within the swipe's time.
    static constexpr double kSwipeDistance = 120;

    // Touch timing: a tap holds this long, and a drag moves in this many steps.
    static constexpr double kTapHold = 0.05;
    static constexpr int kDragSteps = 8;

  private:
    bool playOne(const ScriptEvent &e, std::string *message);
    bool playLifeCycle(const ScriptEvent &e, std::string *message);
    bool touch(CGPoint from, CGPoint to, int moves, std::string *message, double hold = kTapHold);
    // Two fingers down at where(0), moved through where(step / kDragSteps), lifted.
    bool twoFingers(const std::function<std::pair<CGPoint, CGPoint>(double)> &where, std::string *message);

    RunHost &host_;
    std::string path_;
    bool quit_ = false;
    size_t position_ = 0;
};

} // namespace pavo::player
