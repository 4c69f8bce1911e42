#include "ServeLoop.h"

#include "DeviceProfiles.h"
#include "app/PAVOApplication.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/objc/ClassBuilder.h"
#include "player/PVDeviceCommunicator.h"
#include "player/PVSpringboardManager.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>

namespace pavo::player {

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) {
    stopRequested = true;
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
        if (!communicator->enableUSBTransfer()) return;
        if (communicator->isListeningOnUSB()) {
            printLine("Listening on 127.0.0.1:" + std::to_string(communicator->listeningPort()));
            return;
        }
        std::fprintf(stderr, "pavo-player: cannot listen on 127.0.0.1:%d\n", communicator->port());
        listenFailed = true;
        pavo::dispatch::RunLoop::main().stop();
    }

    void communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *, NSURL *,
                                                           NSError *) override {
        if (!data) return;
        pending_.emplace_back(data);
        installPending();
    }

    void installPending() {
        PAVOApplication *app = PAVOApplication::shared();
        if (app && app->isRunning()) return; // never over a running app
        while (!pending_.empty()) {
            Ref<NSData> data = std::move(pending_.front());
            pending_.pop_front();
            if (store->addProjectWithData_replace(data.get(), YES))
                printListing(store);
            else
                printLine("Not installed: " + store->lastError());
        }
    }

  private:
    std::deque<Ref<NSData>> pending_;
};

PAVO_OBJC_REGISTER(ServeReceiver)

namespace {

// Signals only set a flag; the main loop looks at it a few times a second.
void watchForStop() {
    if (stopRequested) {
        pavo::dispatch::RunLoop::main().stop();
        return;
    }
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100'000'000), dispatch_get_main_queue(),
                   [] { watchForStop(); });
}

} // namespace

int runServe(const Options &options) {
    if (const auto profile = deviceProfileNamed(options.device)) uikit::setDeviceProfile(*profile);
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
    Ref<ServeReceiver> receiver = ServeReceiver::alloc();
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    receiver->communicator = communicator;
    receiver->store = store;
    Ref<NSObject> closed = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [r = receiver.get()](NSNotification *) { r->installPending(); });

    printListing(store);
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    communicator->setPort(options.port);
    communicator->setDelegate(receiver.get());
    communicator->setEnableUSBTransfer(YES);
    watchForStop();
    if (options.serveTimeout > 0)
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(options.serveTimeout * 1e9)),
                       dispatch_get_main_queue(), [] { pavo::dispatch::RunLoop::main().stop(); });
    pavo::dispatch::RunLoop::main().run();

    communicator->setEnableUSBTransfer(NO);
    communicator->setDelegate(nullptr);
    NSNotificationCenter::defaultCenter()->removeObserver(closed.get());
    store->saveProjectsList();
    return receiver->listenFailed ? kExitRunFailed : kExitClean;
}

} // namespace pavo::player
