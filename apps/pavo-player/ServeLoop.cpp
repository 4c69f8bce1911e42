#include "ServeLoop.h"

#include "DeviceInput.h"
#include "DeviceProfiles.h"
#include "EventRunner.h"
#include "FrameWriter.h"
#include "PrintableText.h"
#include "SdlPresenter.h"
#include "ShellAdapter.h"
#include "SystemLink.h"
#include "ViewNames.h"
#include "Watchdog.h"
#include "app/PAVOApplication.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVAppsController.h"
#include "player/PVDeviceCommunicator.h"
#include "player/PVSpringboardManager.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

namespace pavo::player {

namespace {

// Set on the main thread when serving should end (timeout, scripted quit).
bool serveEnded = false;

bool ending() {
    Watchdog *w = Watchdog::current();
    return serveEnded || (w && w->stopRequested());
}

void printLine(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printListing(PVSpringboardManager *store) {
    NSMutableArray *apps = store->projectsListed();
    printLine("Installed apps: " + std::to_string(apps->count()));
    for (NSUInteger i = 0; i < apps->count(); i++) {
        auto *app = static_cast<PVSpringboardApp *>(apps->objectAtIndex(i));
        printLine("  " + printableText(app->name() ? app->name()->utf8() : "") + " [" +
                  printableText(app->fileName()->utf8()) + "] " + printableText(app->version()->utf8()));
    }
}

PVAppsController *appsList() {
    PAVOApplication *app = PAVOApplication::shared();
    return app ? dynamic_cast<PVAppsController *>(app->appsController().get()) : nullptr;
}

} // namespace

// Prints what the apps list does with transfers: the channels as they start
// and stop, and each arrival installed or refused. The list is the
// communicator's delegate and installs; an archive that comes while an app
// runs waits there until it has closed.
class ServeObserver final : public PVAppsControllerObserver {
  public:
    ServeObserver(PVDeviceCommunicator *communicator, PVSpringboardManager *store)
        : communicator_(communicator), store_(store) {}

    void appsControllerListeningStateChanged() override {
        if (PVLocalNetworkChannel *ota = communicator_->otaChannel(); ota && ota->port() != otaPort_) {
            otaPort_ = ota->port();
            printLine("Local network: resources on port " + std::to_string(otaPort_));
        }
        if (PVLocalNetworkChannel *ota = communicator_->otaChannel();
            ota && ota->isAdvertising() && !advertised_) {
            advertised_ = true;
            printLine("Local network: advertised as " + printableText(ota->advertisedName()));
        }
        if (!communicator_->otaChannel() && otaPort_) {
            otaPort_ = 0;
            advertised_ = false;
            printLine("Local network: stopped");
        }
        const int32_t port = communicator_->listeningPort();
        if (port == usbPort_) {
            // Wanted, tried and not listening: said once; at start it ends the serve.
            if (communicator_->enableUSBTransfer() && !port && !usbFailed_) {
                usbFailed_ = true;
                std::fprintf(stderr, "pavo-player: cannot listen on 127.0.0.1:%d\n", communicator_->port());
                if (!started) {
                    listenFailed = true;
                    serveEnded = true;
                    pavo::dispatch::RunLoop::main().stop();
                }
            }
            return;
        }
        if (usbPort_) printLine("Stopped listening on 127.0.0.1:" + std::to_string(usbPort_));
        usbPort_ = port;
        if (port) usbFailed_ = false, printLine("Listening on 127.0.0.1:" + std::to_string(port));
    }

    void appsControllerDidRemoveApps() override { printListing(store_); }

    void appsControllerDidReceive(PVSpringboardApp *app, const std::string &reason) override {
        if (app)
            printListing(store_);
        else
            printLine("Not installed: " + printableText(reason));
    }

    // Set once the settings were applied at start.
    bool started = false;
    bool listenFailed = false;

  private:
    PVDeviceCommunicator *communicator_;
    PVSpringboardManager *store_;
    int32_t usbPort_ = 0;
    bool usbFailed_ = false, advertised_ = false;
    uint16_t otaPort_ = 0;
};

namespace {

// The serve loop as a host of scripted input: time is the real clock's, the
// screen goes to the frames folder and the window, and the run goes on
// after an app closes (back to the list) until serving ends.
class ServeHost final : public RunHost {
  public:
    ServeHost(const Options &options, ShellAdapter &shell) : options_(options), shell_(shell) {}

    bool open(bool headless, std::string *error) {
        if (!options_.framesDir.empty()) {
            frames_.emplace(options_.framesDir);
            if (!frames_->open(error)) return false;
        }
        if (!headless) {
            const auto profile = deviceProfileNamed(options_.device);
            sdl_ = std::make_unique<SdlPresenter>();
            if (!sdl_->open(profile->screenSize, profile->scale, "pavo-player", error)) return false;
            sdl_->setCloseKeyHandler([this] { closeApp(); });
        }
        return true;
    }

    UIWindow *window() override { return shell_.inputWindow(); }
    void turn() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        poll();
    }
    // The window's input and the screen; runs no blocks, so a timer block may call it.
    void poll() {
        if (sdl_ && !sdl_->pump(shell_.inputWindow())) {
            serveEnded = true;
            pavo::dispatch::RunLoop::main().stop();
        }
        if (std::exchange(closePending_, false)) closeApp();
        refreshScreen();
    }
    // Asked while an app's script holds the main thread: true when the user
    // closes the app (or the window) meanwhile.
    bool busyPoll() {
        PAVOApplication *app = PAVOApplication::shared();
        const uint64_t gesture = app ? app->closeAppGesture() : 0;
        if (sdl_) {
            switch (sdl_->scanWhileBusy(gesture)) {
            case SdlPresenter::BusyInput::close: closePending_ = true; return true;
            case SdlPresenter::BusyInput::quit: serveEnded = true; return true;
            case SdlPresenter::BusyInput::none: break;
            }
        }
        return script_ &&
               EventRunner::closeComesNext(*script_, runner_ ? runner_->position() + 1 : 0, gesture) &&
               Watchdog::current() && Watchdog::current()->busyFor() >= Watchdog::kScriptCloseAfter;
    }
    void setScript(const EventScript *script, EventRunner *runner) {
        script_ = script;
        runner_ = runner;
    }
    void pass(double seconds) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        pavo::dispatch::RunLoop::main().runUntil(
            [&] { return ending() || std::chrono::steady_clock::now() >= end; });
        turn();
    }
    bool running() override { return !ending(); }
    bool screenshot(const std::string &path, std::string *error) override {
        CGImageRef image = shell_.screenImage();
        if (!image) {
            *error = "there is no screen to take a screenshot of";
            return false;
        }
        return writePNG(image, path, error);
    }
    void rotate(bool) override {}
    void quit() override {
        shell_.close();
        serveEnded = true;
        pavo::dispatch::RunLoop::main().stop();
    }
    bool openApp(const std::string &name, std::string *error) override {
        if (!shell_.openInstalledApp(name, error)) return false;
        // The launch image shows for 0.4 s before the run; a version warning
        // would wait for an answer that a script cannot give.
        pass(0.6);
        if (PAVOApplication *app = PAVOApplication::shared(); app && app->isRunning()) {
            running_ = name;
            printLine("Running: " + printableText(name));
            return true;
        }
        std::string why = "the app did not start";
        for (const Ref<UIAlertView> &alert : UIAlertView::visibleAlerts()) {
            why += std::string(": ") + (alert->title() ? alert->title()->utf8() : "") + " " +
                   (alert->message() ? alert->message()->utf8() : "");
            alert->dismissWithClickedButtonIndex_animated(alert->cancelButtonIndex(), NO);
        }
        *error = why;
        return false;
    }
    void closeApp() override { shell_.closeLikeGesture(); }
    LifeCycle *lifeCycle() override { return &system_.lifeCycle(); }
    SystemLink &system() { return system_; }
    SdlPresenter *presenter() { return sdl_.get(); }
    Ref<UIView> viewNamed(const std::string &name) override {
        return pavo::player::viewNamed(shell_.window(), shell_.project(), name);
    }
    void print(const std::string &line) override { printLine(line); }

    // After a close: the name of the app that ran (empty when none did).
    std::string takeRunningName() { return std::exchange(running_, std::string()); }

    void refreshScreen() {
        if (!frames_ && !sdl_) {
            shell_.layOutWindow();
            return;
        }
        CGImageRef image = shell_.screenImage();
        if (!image) return;
        if (frames_ && !frameFailed_) {
            std::string why;
            frames_->offer(image, &why);
            if (!why.empty()) {
                std::fprintf(stderr, "pavo-player: %s\n", why.c_str());
                frameFailed_ = true;
            }
        }
        if (sdl_) sdl_->present(image);
    }

  private:
    const Options &options_;
    ShellAdapter &shell_;
    std::optional<FrameWriter> frames_;
    std::unique_ptr<SdlPresenter> sdl_;
    SystemLink system_;
    bool frameFailed_ = false;
    bool closePending_ = false;
    const EventScript *script_ = nullptr;
    EventRunner *runner_ = nullptr;
    std::string running_;
};

// Signals only set a flag; the main loop looks at it (and takes the
// window's input and draws the screen) a few times a second.
void watch(ServeHost *host) {
    if (ending()) {
        pavo::dispatch::RunLoop::main().stop();
        return;
    }
    host->poll();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50'000'000), dispatch_get_main_queue(),
                   [host] { watch(host); });
}

} // namespace

int runServe(const Options &options) {
    const auto profile = deviceProfileNamed(options.device);
    if (!profile || !uikit::setDeviceProfile(*profile)) {
        std::fprintf(stderr, "pavo-player: unknown device profile '%s'\n", options.device.c_str());
        return kExitUsage;
    }
    EventScript script;
    if (!options.eventsFile.empty()) {
        script = readEventScript(options.eventsFile);
        for (const ScriptError &e : script.errors)
            std::fprintf(stderr, "pavo-player: %s\n", describe(options.eventsFile, e).c_str());
        if (!script.errors.empty()) return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.dataDir, ec);
    if (!std::filesystem::is_directory(options.dataDir, ec)) {
        std::fprintf(stderr, "pavo-player: cannot make the data folder %s\n", options.dataDir.c_str());
        return kExitRunFailed;
    }
    NSFileManager::setDataFolderPath(options.dataDir);

    PVSpringboardManager *store = PVSpringboardManager::springboard();
    store->setErrorHandler([](const std::string &message) {
        std::fprintf(stderr, "pavo-player: %s\n", printableText(message).c_str());
    });
    ShellAdapter shell({[](const std::string &line) { printLine(line); },
                        [](const std::string &title, const std::string &message) {
                            std::fprintf(stderr, "%s\n",
                                         (title.empty() ? message : title + ": " + message).c_str());
                        }});
    std::string error;
    const bool headless = options.headless || !SdlPresenter::displayAvailable();
    ServeHost host(options, shell);
    shell.setMemoryLimit(int64_t(options.memoryLimitMiB * 1048576));
    // Before the list's own observer, which installs what waited: the close is printed first.
    Ref<NSObject> closed = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [h = &host](NSNotification *) {
            const std::string name = h->takeRunningName();
            if (!name.empty()) printLine("Closed: " + printableText(name));
        });
    // The apps list switches the channels from the settings as it appears.
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    communicator->setPort(options.port);
    communicator->setOTAListenAddress(options.localNetwork);
    // Before the traces, so a signal while a large one is read ends serving at once.
    Watchdog watchdog;
    watchdog.setBusyPoll([&host] { return host.busyPoll(); });
    watchdog.installSignalHandlers();
    if (!loadDeviceTraces(options.deviceTraces, &error) || !shell.launch(&error, true) ||
        !host.open(headless, &error)) {
        communicator->shutDown();
        NSNotificationCenter::defaultCenter()->removeObserver(closed.get());
        if (watchdog.stopRequested()) return kExitClean;
        std::fprintf(stderr, "pavo-player: %s\n", error.c_str());
        return kExitRunFailed;
    }
    ServeObserver observer(communicator, store);
    PVAppsController *list = appsList();
    if (list) list->setObserver(&observer);

    printListing(store);
    host.system().start(options.dataDir, host.presenter(), options.eventsFile.empty());
    // What the channels did while the list appeared, and what the settings asked for.
    observer.appsControllerListeningStateChanged();
    observer.started = true;
    printLine(std::string("Transfers: USB ") + (communicator->enableUSBTransfer() ? "on" : "off") +
              ", local network " +
              (communicator->enableOTATransfer() && !options.localNetwork.empty() ? "on" : "off"));
    if (options.serveTimeout > 0) {
        watchdog.setDeadline(std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.serveTimeout)));
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(options.serveTimeout * 1e9)),
                       dispatch_get_main_queue(), [] {
                           serveEnded = true;
                           pavo::dispatch::RunLoop::main().stop();
                       });
    }
    host.turn();
    watch(&host);
    bool ok = true;
    if (!script.events.empty()) {
        EventRunner runner(host, options.eventsFile);
        host.setScript(&script, &runner);
        const bool played = runner.play(script, &error);
        host.setScript(nullptr, nullptr);
        if (!played) {
            std::fprintf(stderr, "pavo-player: %s\n", error.c_str());
            ok = false;
            serveEnded = true; // a script that went wrong ends the serve with status 1
        }
    }
    if (!ending()) pavo::dispatch::RunLoop::main().run();
    // For the blocks that still run as the shell goes: the watchdog, which
    // knew of a signal, ends before them.
    serveEnded = true;

    if (list) list->setObserver(nullptr);
    // First, while the avahi connection is there; tearing the shell down
    // below (the list appearing again) then switches no channel.
    communicator->shutDown();
    NSNotificationCenter::defaultCenter()->removeObserver(closed.get());
    host.system().stop();
    shell.close();
    store->saveProjectsList();
    return observer.listenFailed || !ok ? kExitRunFailed : kExitClean;
}

} // namespace pavo::player
