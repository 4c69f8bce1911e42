#include "Session.h"

#include "DeviceInput.h"
#include "DeviceProfiles.h"
#include "EventRunner.h"
#include "FrameWriter.h"
#include "SdlPresenter.h"
#include "ShellAdapter.h"
#include "SystemLink.h"
#include "Timings.h"
#include "ViewNames.h"
#include "Watchdog.h"

#include "app/PAVOApplication.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVDeviceCommunicator.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pavo::player {

namespace {

// How long an app is left to settle once its scripted input is used up.
constexpr double kSettleSeconds = 1.0;
// Steps of the run's time: a frame's worth when the screen is recorded or
// shown, else coarser (the clock stops at every timer on the way regardless).
constexpr double kFrameSeconds = 1.0 / 30;
constexpr double kCoarseSeconds = 0.25;

void printError(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

class Session final : public RunHost {
  public:
    Session(const Options &options, bool headless, bool virtualClock)
        : options_(options), headless_(headless), virtualClock_(virtualClock),
          shell_({[this](const std::string &line) {
                      std::fprintf(stdout, "%s\n", line.c_str());
                      std::fflush(stdout);
                      logLines_.push_back(line);
                  },
                  [](const std::string &title, const std::string &message) {
                      printError(title.empty() ? message : title + ": " + message);
                  }}) {}

    int run();

    // RunHost
    UIWindow *window() override { return shell_.inputWindow(); }
    void turn() override;
    void pass(double seconds) override;
    bool awaitLine(const std::string &text, double seconds, std::string *error) override;
    bool running() override { return shell_.isRunning() && !windowClosed_ && !stopped(); }
    bool screenshot(const std::string &path, std::string *error) override;
    void rotate(bool landscape) override;
    void quit() override {
        takeExitScreenshot();
        shell_.close();
        RunLoop::main().runUntilIdle();
    }
    void closeApp() override {
        takeExitScreenshot();
        shell_.closeLikeGesture();
    }
    LifeCycle *lifeCycle() override { return &system_.lifeCycle(); }
    Ref<UIView> viewNamed(const std::string &name) override {
        return pavo::player::viewNamed(shell_.window(), shell_.project(), name);
    }
    void print(const std::string &line) override {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }

    // Asked while a script holds the main thread: true when the user closes
    // the app meanwhile (the window's input, or the script's next event).
    bool busyPoll();

  private:
    using RunLoop = pavo::dispatch::RunLoop;
    bool stopped() const {
        Watchdog *w = Watchdog::current();
        return w && w->stopRequested();
    }
    CGImageRef snapshot() { return shell_.screenImage(); }
    void refreshScreen();
    bool setUp(std::string *error);
    // The --screenshot, once, while the app still shows.
    void takeExitScreenshot();
    // The end of the run's own time, for --timings.
    void endRun() {
        if (!std::exchange(runEnded_, true)) endPhase("run");
    }

    const Options &options_;
    bool headless_;
    // Scripted and headless runs keep virtual time, so they are reproducible
    // and never wait; an interactive window follows the real clock.
    bool virtualClock_;
    ShellAdapter shell_;
    std::optional<FrameWriter> frames_;
    std::unique_ptr<SdlPresenter> sdl_;
    SystemLink system_;
    bool windowClosed_ = false;
    bool interactive_ = false; // a window whose script has ended
    bool frameFailed_ = false;
    bool exitShotTaken_ = false;
    bool exitShotFailed_ = false;
    bool runEnded_ = false;
    bool closePending_ = false; // a close seen while a script held the thread
    EventScript script_;
    EventRunner *runner_ = nullptr;
    std::chrono::steady_clock::time_point lastShown_{};
    std::vector<std::string> logLines_; // the app's log lines so far, for await
};

void Session::refreshScreen() {
    if (!frames_ && !sdl_) {
        shell_.layOutWindow();
        return;
    }
    if (sdl_) {
        // The screen is redrawn at most at the frame rate; input is taken every turn.
        auto now = std::chrono::steady_clock::now();
        if (!frames_ && now - lastShown_ < std::chrono::duration<double>(kFrameSeconds)) return;
        lastShown_ = now;
    }
    CGImageRef image = snapshot();
    if (!image) return;
    if (frames_ && !frameFailed_) {
        std::string why;
        frames_->offer(image, &why);
        if (!why.empty()) {
            printError("pavo-player: " + why);
            frameFailed_ = true;
        }
    }
    if (sdl_) sdl_->present(image);
}

void Session::turn() {
    countTurn();
    if (sdl_) {
        // An exception from the app's input handling ends no run: it is reported and the next event comes.
        try {
            if (!sdl_->pump(shell_.inputWindow())) windowClosed_ = true;
        } catch (const std::exception &e) {
            printError(std::string("pavo-player: the app raised an exception on input: ") + e.what());
        }
    }
    RunLoop::main().runUntilIdle();
    if (std::exchange(closePending_, false) && shell_.isRunning()) closeApp();
    refreshScreen();
}

bool Session::busyPoll() {
    PAVOApplication *app = PAVOApplication::shared();
    const uint64_t gesture = app ? app->closeAppGesture() : 0;
    if (sdl_) {
        switch (sdl_->scanWhileBusy(gesture)) {
        case SdlPresenter::BusyInput::close: closePending_ = true; return true;
        case SdlPresenter::BusyInput::quit: windowClosed_ = true; return true;
        case SdlPresenter::BusyInput::none: break;
        }
    }
    // The event that closes plays once the run has stopped.
    return !script_.events.empty() &&
           EventRunner::closeComesNext(script_, runner_ ? runner_->position() + 1 : 0, gesture) &&
           Watchdog::current() && Watchdog::current()->busyFor() >= Watchdog::kScriptCloseAfter;
}

void Session::pass(double seconds) {
    if (virtualClock_ && !interactive_) {
        const double step = frames_ || sdl_ ? kFrameSeconds : kCoarseSeconds;
        double left = seconds;
        while (left > 0 && running()) {
            const double d = std::min(step, left);
            // Samples on their way through device queues arrive within the step they were given in.
            pavo::dispatch::waitForSettlingQueues(std::chrono::seconds(2));
            RunLoop::main().advance(pavo::dispatch::fromSeconds(d));
            left -= d;
            turn();
        }
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto last = std::chrono::steady_clock::now();
    do {
        if (virtualClock_) {
            // A window left open after its script: virtual time follows the real one.
            const auto now = std::chrono::steady_clock::now();
            RunLoop::main().advance(
                pavo::dispatch::fromSeconds(std::chrono::duration<double>(now - last).count()));
            last = now;
        }
        turn();
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

bool Session::awaitLine(const std::string &text, double seconds, std::string *error) {
    auto seen = [&] {
        for (const std::string &line : logLines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        turn();
        if (seen()) return true;
        if (!running()) {
            *error = "the app closed before a log line held \"" + text + "\"";
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ostringstream why;
    why << "no log line held \"" << text << "\" within " << seconds << " seconds";
    *error = why.str();
    return false;
}

bool Session::screenshot(const std::string &path, std::string *error) {
    if (sdl_) {
        // In a window the screenshot is what the window shows, brought up to date first.
        if (CGImageRef image = snapshot()) sdl_->present(image);
        return sdl_->screenshot(path, error);
    }
    CGImageRef image = snapshot();
    if (!image) {
        *error = "there is no screen to take a screenshot of";
        return false;
    }
    return writePNG(image, path, error);
}

void Session::rotate(bool landscape) {
    uikit::DeviceProfile p = uikit::deviceProfile();
    const UIDeviceOrientation next =
        landscape ? UIDeviceOrientationLandscapeLeft : UIDeviceOrientationPortrait;
    if (p.orientation == next) return;
    p.orientation = next;
    uikit::setDeviceProfile(p);
    const CGSize portrait = p.screenSize;
    const CGSize size = landscape ? CGSize{portrait.height, portrait.width} : portrait;
    if (UIWindow *w = shell_.window()) w->setFrame({{0, 0}, size});
    if (sdl_) sdl_->resize(size);
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8("UIDeviceOrientationDidChangeNotification"), UIDevice::currentDevice());
}

void Session::takeExitScreenshot() {
    if (options_.screenshot.empty() || exitShotTaken_ || !shell_.window()) return;
    exitShotTaken_ = true;
    endRun();
    std::string error;
    if (!screenshot(options_.screenshot, &error)) {
        printError("pavo-player: " + error);
        exitShotFailed_ = true;
    }
    endPhase("exit screenshot");
}

bool Session::setUp(std::string *error) {
    const std::optional<uikit::DeviceProfile> profile = deviceProfileNamed(options_.device);
    if (!profile || !uikit::setDeviceProfile(*profile)) {
        *error = "unknown device profile '" + options_.device + "'";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(options_.dataDir, ec);
    if (!std::filesystem::is_directory(options_.dataDir, ec)) {
        *error = "cannot make the data folder " + options_.dataDir;
        return false;
    }
    NSFileManager::setDataFolderPath(options_.dataDir);
    if (!options_.framesDir.empty()) {
        frames_.emplace(options_.framesDir);
        if (!frames_->open(error)) return false;
    }
    if (!headless_) {
        sdl_ = std::make_unique<SdlPresenter>();
        if (!sdl_->open(profile->screenSize, profile->scale, "pavo-player", error)) return false;
        sdl_->setCloseKeyHandler([this] { closeApp(); });
    }
    return true;
}

int Session::run() {
    EventScript &script = script_;
    if (!options_.eventsFile.empty()) {
        script = readEventScript(options_.eventsFile);
        for (const ScriptError &e : script.errors)
            printError("pavo-player: " + describe(options_.eventsFile, e));
        if (!script.errors.empty()) return kExitUsage;
    }
    std::string error;
    endPhase("start to run");
    shell_.setMemoryLimit(int64_t(options_.memoryLimitMiB * 1048576));
    if (!setUp(&error) || !shell_.launch(&error)) {
        printError("pavo-player: " + error);
        return kExitRunFailed;
    }
    endPhase("launch");
    system_.start(options_.dataDir, sdl_.get(), options_.eventsFile.empty());
    // A run has no transfer channels; the delegate's refresh on coming back to
    // the foreground would open them.
    system_.lifeCycle().setAfterChange([] {
        PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
        communicator->setEnableOTATransfer(NO);
        communicator->setEnableUSBTransfer(NO);
    });
    if (!loadDeviceTraces(options_.deviceTraces, &error) || !shell_.run(options_.package, &error)) {
        system_.stop();
        // Asked to end while a trace was read: the app never opened, and nothing failed.
        if (stopped()) return kExitClean;
        printError("pavo-player: " + error);
        return kExitRunFailed;
    }
    endPhase("open project");
    turn();
    endPhase("first turn");

    bool ok = true;
    if (!options_.eventsFile.empty()) {
        EventRunner runner(*this, options_.eventsFile);
        runner_ = &runner;
        const bool played = runner.play(script, &error);
        if (!played) {
            printError("pavo-player: " + error);
            ok = false;
        }
        if (ok && running()) {
            if (headless_) {
                pass(kSettleSeconds);
            } else {
                interactive_ = true;
                while (running())
                    pass(kFrameSeconds);
            }
        }
        runner_ = nullptr;
    } else if (headless_) {
        pass(options_.timeout);
    } else {
        while (running())
            pass(kFrameSeconds);
    }

    endRun();
    if (shell_.isRunning()) quit();
    system_.stop();
    takeExitScreenshot();
    if (exitShotFailed_) ok = false;
    RunLoop::main().runUntilIdle();
    if (shell_.failed()) ok = false;
    return ok ? kExitClean : kExitRunFailed;
}

} // namespace

int runSession(const Options &options) {
    // A window only with a display; the clock is chosen before anything reads it.
    const bool headless = options.headless || !SdlPresenter::displayAvailable();
    const bool virtualClock = headless || !options.eventsFile.empty();
    if (virtualClock) pavo::dispatch::useVirtualClock();
    Session session(options, headless, virtualClock);
    // A single script run is never longer than the run may be in all.
    Watchdog watchdog;
    watchdog.setRunLimit(options.timeout);
    watchdog.setBusyPoll([&session] { return session.busyPoll(); });
    watchdog.installSignalHandlers();
    const int status = session.run();
    if (options.timings) {
        endPhase("close");
        std::fputs(timingsReport().c_str(), stderr);
    }
    return status;
}

} // namespace pavo::player
