// The one place the front end calls into the application shell: launching
// the application object, running a package on a fresh machine, closing it
// and tearing the machine down. Everything else in the front end talks to
// this class, so the shell's interface lands in ShellAdapter.cpp alone.
#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <memory>
#include <string>

class MKProject;
class UIWindow;

namespace pavo::player {

class ShellAdapter {
  public:
    struct Output {
        // A script log line.
        std::function<void(const std::string &line)> log;
        // An error: its kind ("Runtime Error", "Run error", ...) and its text,
        // the script call stack included when there is one.
        std::function<void(const std::string &title, const std::string &message)> error;
    };

    explicit ShellAdapter(Output output);
    ~ShellAdapter();
    ShellAdapter(const ShellAdapter &) = delete;
    ShellAdapter &operator=(const ShellAdapter &) = delete;

    // Makes and launches the application object (its window shown, key).
    // Only a host that takes projects (serve) lets the apps list switch the
    // transfer channels on; a run of one package opens no port.
    bool launch(std::string *error, bool takesProjects = false);
    // Bytes a script's machine may hold (0: the machine's default); set before launch.
    void setMemoryLimit(int64_t bytes) { memoryLimit_ = bytes; }
    // Opens the package and runs its program; false with the reason when the
    // run could not start.
    bool run(const std::string &packagePath, std::string *error);
    // True from a started run until the app closes (by itself or by close()).
    bool isRunning() const;
    // Closes the running app: its screens go, the machine is torn down.
    void close();
    // Closes the running app through the path the close gestures take.
    void closeLikeGesture();
    // Picks the installed app of that name in the apps list, as a tap on its
    // row does; false with the reason when there is none of that name.
    bool openInstalledApp(const std::string &name, std::string *error);
    // True while the apps list waits for a launch to hand over (the launch
    // image is up, or the version warning waits for an answer).
    bool isLaunching() const;

    // The program's window; the running project (nil when none runs).
    UIWindow *window() const;
    // Where input goes: the key window (an alert's while one shows), else the program's.
    UIWindow *inputWindow() const;
    // What the screen shows: every visible window, in window-level order (the
    // program's, then alerts above), at the screen's scale; nil without a window.
    CGImageRef screenImage() const;
    MKProject *project() const;
    // Lays the window out and displays what needs it, as the display cycle
    // does every turn, for turns that draw nothing: taps then find the views
    // where they would be drawn, and what a view builds when it displays (a
    // chart's bars, which then animate) starts on time, not at the next shot.
    void layOutWindow() const;

    // True once an error (not a warning) was reported.
    bool failed() const { return failed_; }

    // Called from the delegate record's callbacks (ShellAdapter.cpp).
    void reportLog(const std::string &line);
    void reportError(const std::string &title, const std::string &message, bool isWarning);

  private:
    struct State;
    Output output_;
    bool failed_ = false;
    int64_t memoryLimit_ = 0;
    std::unique_ptr<State> state_;
};

} // namespace pavo::player
