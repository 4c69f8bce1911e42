#include "ServeLoop.h"

#include "DeviceProfiles.h"
#include "EventRunner.h"
#include "FrameWriter.h"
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
        printLine("  " + std::string(app->name() ? app->name()->utf8() : "") + " [" +
                  app->fileName()->utf8() + "] " + app->version()->utf8());
    }
}

PVAppsController *appsList() {
    PAVOApplication *app = PAVOApplication::shared();
    return app ? dynamic_cast<PVAppsController *>(app->appsController().get()) : nullptr;
}

} // namespace

// Receives the communicator's callbacks (on the main queue) and installs what
// arrives; an archive that comes while an app runs waits until it has closed.
class ServeReceiver : public NSObject, public PVDeviceCommunicatorProtocol {
    PAVO_OBJC_CLASS(ServeReceiver, NSObject)
  public:
    ServeReceiver() = default;
    static void registerClass(pavo::objc::ClassBuilder<ServeReceiver> &) {}

    PVDeviceCommunicator *communicator = nullptr;
    PVSpringboardManager *store = nullptr;
    bool listenFailed = false;

    void communicatorListeningStateChanged() override {
        if (PVLocalNetworkChannel *ota = communicator->otaChannel(); ota && ota->port() != otaPort) {
            otaPort = ota->port();
            printLine("Local network: resources on port " + std::to_string(otaPort));
        }
        if (PVLocalNetworkChannel *ota = communicator->otaChannel();
            ota && ota->isAdvertising() && !advertised) {
            advertised = true;
            printLine("Local network: advertised as " + ota->advertisedName());
        }
        if (!communicator->enableUSBTransfer() || usbReported) return;
        usbReported = true;
        if (communicator->isListeningOnUSB()) {
            printLine("Listening on 127.0.0.1:" + std::to_string(communicator->listeningPort()));
            return;
        }
        std::fprintf(stderr, "pavo-player: cannot listen on 127.0.0.1:%d\n", communicator->port());
        listenFailed = true;
        serveEnded = true;
        pavo::dispatch::RunLoop::main().stop();
    }

    void communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *name, NSURL *url,
                                                           NSError *error) override {
        if (error) return printLine("Not installed: " + error->localizedDescription()->utf8());
        if (!data && !url) return;
        pending_.push_back({Ref<NSData>(data), Ref<NSString>(name), Ref<NSURL>(url)});
        installPending();
    }

    void installPending() {
        PAVOApplication *app = PAVOApplication::shared();
        if (app && app->isRunning()) return; // never over a running app
        bool changed = false;
        while (!pending_.empty()) {
            Arrival next = std::move(pending_.front());
            pending_.pop_front();
            if (next.data ? store->addProjectWithData_replace(next.data.get(), YES)
                          : store->addProjectAtURL_name_replace(next.url.get(), next.name.get(), YES)) {
                printListing(store);
                changed = true;
            } else {
                printLine("Not installed: " + store->lastError());
            }
        }
        if (changed)
            if (PVAppsController *list = appsList())
                list->setNeedsToReload(), list->tableViewProjects()->reloadData();
    }

    bool usbReported = false, advertised = false;
    uint16_t otaPort = 0;

  private:
    // Bytes over the loopback channel; a named file over the local network.
    struct Arrival {
        Ref<NSData> data;
        Ref<NSString> name;
        Ref<NSURL> url;
    };
    std::deque<Arrival> pending_;
};

PAVO_OBJC_REGISTER(ServeReceiver)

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

    UIWindow *window() override { return shell_.window(); }
    void turn() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        poll();
    }
    // The window's input and the screen; runs no blocks, so a timer block may call it.
    void poll() {
        if (sdl_ && !sdl_->pump(shell_.window())) {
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
               EventRunner::closeComesNext(*script_, runner_ ? runner_->position() + 1 : 0, gesture);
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
        UIWindow *w = shell_.window();
        CGImageRef image = w ? w->snapshotImage(0) : nullptr;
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
            printLine("Running: " + name);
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
        UIWindow *w = shell_.window();
        CGImageRef image = w ? w->snapshotImage(0) : nullptr;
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
    store->setErrorHandler(
        [](const std::string &message) { std::fprintf(stderr, "pavo-player: %s\n", message.c_str()); });
    ShellAdapter shell({[](const std::string &line) { printLine(line); },
                        [](const std::string &title, const std::string &message) {
                            std::fprintf(stderr, "%s\n",
                                         (title.empty() ? message : title + ": " + message).c_str());
                        }});
    std::string error;
    const bool headless = options.headless || !SdlPresenter::displayAvailable();
    ServeHost host(options, shell);
    shell.setMemoryLimit(int64_t(options.memoryLimitMiB * 1048576));
    if (!shell.launch(&error) || !host.open(headless, &error)) {
        std::fprintf(stderr, "pavo-player: %s\n", error.c_str());
        return kExitRunFailed;
    }

    Ref<ServeReceiver> receiver = ServeReceiver::alloc();
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    receiver->communicator = communicator;
    receiver->store = store;
    Ref<NSObject> closed = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [r = receiver.get(), h = &host](NSNotification *) {
            const std::string name = h->takeRunningName();
            if (!name.empty()) printLine("Closed: " + name);
            r->installPending();
        });

    printListing(store);
    host.system().start(options.dataDir, host.presenter(), options.eventsFile.empty());
    Watchdog watchdog;
    watchdog.setBusyPoll([&host] { return host.busyPoll(); });
    watchdog.installSignalHandlers();
    communicator->setPort(options.port);
    communicator->setDelegate(receiver.get());
    communicator->setEnableUSBTransfer(YES);
    if (!options.localNetwork.empty()) {
        communicator->setOTAListenAddress(options.localNetwork);
        communicator->setEnableOTATransfer(YES);
    }
    // The channels stay as the command line asked whatever the life cycle: the
    // desktop tool is used from another window, which takes the player's focus.
    host.system().lifeCycle().setAfterChange([communicator, ota = !options.localNetwork.empty()] {
        communicator->setEnableUSBTransfer(YES);
        communicator->setEnableOTATransfer(ota ? YES : NO);
    });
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

    communicator->setEnableUSBTransfer(NO);
    communicator->setEnableOTATransfer(NO);
    communicator->setDelegate(nullptr);
    NSNotificationCenter::defaultCenter()->removeObserver(closed.get());
    host.system().stop();
    shell.close();
    store->saveProjectsList();
    return receiver->listenFailed || !ok ? kExitRunFailed : kExitClean;
}

} // namespace pavo::player
