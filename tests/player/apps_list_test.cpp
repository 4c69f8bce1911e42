// The apps list: its rows from the installed-apps store, the placeholder,
// the progress row of a transfer, the blink of a new app, the "Delete" swipe
// action, the launch (version gate, editor-only rows removed, launch image
// then the run 0.4 s later, a second pick ignored meanwhile), the console
// lines its run record keeps, and arrivals held back while an app runs.
#include "app/PAVOApplication.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVAppsController.h"
#include "player/PVAppsTableViewCell.h"
#include "player/PVPlayerHost.h"
#include "player/PVSettingsController.h"
#include "player/PVSpringboardManager.h"
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <thread>
#include <unistd.h>

namespace apps_list_test {

using namespace player_test;

std::string archive(const std::string &name, const std::string &uuid, const std::string &prefs = "",
                    const std::string &extra = "") {
    return projectArchive("{\"name\": \"" + name + "\", \"prefs\": {\"UUID\": \"" + uuid + "\"" + prefs +
                              "}" + extra + "}",
                          uuid);
}

class AppsList : public ::testing::Test {
  protected:
    Ref<PAVOApplication> app;
    PVAppsController *list = nullptr;
    PVSpringboardManager *store = nullptr;
    std::string previousData, previousBundle;

    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        // One data folder for the whole run, since the shared store is made
        // once; one per process, since the shards of this run at once.
        const fs::path data =
            fs::path(PAVO_BINARY_DIR) / "tests" / "player" / ("apps-list-data-" + std::to_string(getpid()));
        fs::create_directories(data);
        previousData = NSFileManager::dataFolderPath();
        NSFileManager::setDataFolderPath(data.string());
        NSUserDefaults::resetStandardUserDefaults();
        previousBundle = NSBundle::mainBundle()->bundlePath()->utf8();
        NSBundle::setMainBundlePath(PAVO_SOURCE_DIR "/resources");
        store = PVSpringboardManager::springboard();
        store->setErrorHandler([](const std::string &) {});
        Ref<NSArray> apps = NSArray::arrayWithArray(store->projectsListed());
        for (NSUInteger i = 0; i < apps->count(); ++i)
            store->removeApp(static_cast<PVSpringboardApp *>(apps->objectAtIndex(i)));
        // The list switches the channels on as it appears: a free loopback
        // port, and no local network (no address named).
        PVDeviceCommunicator::centralPoint()->setPort(0);
        PVDeviceCommunicator::centralPoint()->setOTAListenAddress("");
        app = pavo::player::launchHeadless();
        list = dynamic_cast<PVAppsController *>(app->appsController().get());
        ASSERT_TRUE(list);
        idle();
    }
    void TearDown() override {
        for (const Ref<UIAlertView> &alert : UIAlertView::visibleAlerts()) {
            alert->setDelegate(nullptr);
            alert->dismissWithClickedButtonIndex_animated(0, NO);
        }
        if (app->isRunning()) app->closeApp(nullptr);
        advance(1);
        app->window()->setRootViewController(nullptr);
        app->window()->setHidden(YES);
        UIApplication::setSharedApplication(nullptr);
        app = nullptr;
        idle();
        NSBundle::setMainBundlePath(previousBundle);
        NSFileManager::setDataFolderPath(previousData);
        NSUserDefaults::resetStandardUserDefaults();
    }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    static void advance(double seconds) {
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds));
    }
    void receive(const std::string &bytes) {
        list->communicatorDidReceivedProjectData_name_url_error(NSData::fromBytes(bytes).get(), nullptr,
                                                                nullptr, nullptr);
        idle();
    }
    UITableView *table() const { return list->tableViewProjects(); }
    NSInteger rows() const { return table()->numberOfRowsInSection(0); }
    Ref<NSIndexPath> row(NSInteger r) const { return NSIndexPath::indexPathForRow_inSection(r, 0); }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> out;
        for (const Ref<UIAlertView> &a : UIAlertView::visibleAlerts())
            out.push_back(a->title()->utf8());
        return out;
    }
    void pick(NSInteger r) {
        table()->selectRowAtIndexPath_animated_scrollPosition(row(r), NO, UITableViewScrollPositionNone);
        list->tableView_didSelectRowAtIndexPath(table(), row(r));
    }
    // Gives the app in row r a portrait launch image for the default phone
    // profile (device type 6: 375 x 667 at "@2x").
    bool installLaunchImage(NSInteger r, UIImage *image) {
        const fs::path package = list->appAtRow(r)->packageURL()->path()->utf8();
        std::ofstream(package / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>UILaunchImages</key><array><dict>
<key>UILaunchImageOrientation</key><string>Portrait</string>
<key>UILaunchImageSize</key><string>{375, 667}</string>
<key>UILaunchImageName</key><string>Launch</string>
</dict></array></dict></plist>)";
        Ref<NSData> png = UIImagePNGRepresentation(image);
        if (!png) return false;
        std::ofstream(package / "Launch@2x.png", std::ios::binary) << png->view();
        return true;
    }
};

// Rows follow the store; with none, the placeholder covers the list. A row
// shows the name, the size on disk, the version on the right and the date below.
TEST_F(AppsList, RowsShowTheInstalledApps) {
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(list->waitingForProjectsView()->superview(), list->view());
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001", "",
                    R"(, "app": {"properties": {"appVersion": "1.5"}})"));
    receive(archive("Beta", "B2B2B2B2-0000-4000-8000-000000000002"));
    ASSERT_EQ(rows(), 2);
    EXPECT_FALSE(list->waitingForProjectsView()->superview());
    auto *cell = dynamic_cast<PVAppsTableViewCell *>(table()->cellForRowAtIndexPath(row(0)).get());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier()->utf8(), "APP");
    EXPECT_EQ(cell->textLabel()->text()->utf8(), "Alpha");
    const std::string detail = cell->detailTextLabel()->text()->utf8();
    EXPECT_EQ(detail.substr(detail.size() - 8), " on disk") << detail;
    EXPECT_EQ(cell->rightDetailTextLabel()->text()->utf8(), "1.5");
    EXPECT_TRUE(cell->bottomDetailTextLabel()->text());
    EXPECT_EQ(table()->rectForRowAtIndexPath(row(1)).size.height, 80);
    auto *second = dynamic_cast<PVAppsTableViewCell *>(table()->cellForRowAtIndexPath(row(1)).get());
    EXPECT_EQ(second->rightDetailTextLabel()->text()->utf8(), "N/A");
}

// The bar: the settings button opens the settings, the transfer button
// inverts the setting and shows the transfer state.
TEST_F(AppsList, BarButtonsOpenSettingsAndToggleTheTransfer) {
    auto *settings = dynamic_cast<UIBarButtonItem *>(list->navigationItem()->rightBarButtonItem().get());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->image());
    UIBarButtonItem *transfer = list->dataTransferButton();
    ASSERT_TRUE(transfer);
    EXPECT_EQ(list->navigationItem()->leftBarButtonItems()->objectAtIndex(0), transfer);

    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    communicator->setPort(0);
    communicator->setOTAListenAddress("127.0.0.1");
    const BOOL ota = app->dataTransferOTA();
    app->setDataTransferOTA(NO);
    list->refreshDeviceCommunicator(YES);
    Ref<UIImage> on = transfer->image();
    EXPECT_TRUE(transfer->isEnabled());
    transfer->sendAction();
    EXPECT_FALSE(app->enableDataTransfer());
    EXPECT_FALSE(communicator->isListeningOnUSB());
    EXPECT_TRUE(transfer->isEnabled());
    EXPECT_FALSE(
        UIImagePNGRepresentation(transfer->image().get())->isEqual(UIImagePNGRepresentation(on.get()).get()));
    transfer->sendAction();
    EXPECT_TRUE(app->enableDataTransfer());
    EXPECT_TRUE(
        UIImagePNGRepresentation(transfer->image().get())->isEqual(UIImagePNGRepresentation(on.get()).get()));
    if (const char *out = std::getenv("PAVO_BAR_SNAPSHOT")) {
        Ref<UIImage> shot = UIImage::imageWithCGImage(app->window()->snapshotImage(2));
        Ref<NSData> png = UIImagePNGRepresentation(shot.get());
        std::ofstream(out, std::ios::binary) << png->view();
    }
    list->suspendDeviceCommunicator();
    app->setDataTransferOTA(ota);

    settings->sendAction();
    EXPECT_TRUE(list->settingsNavC());
    EXPECT_TRUE(list->settingsNavC()->presentingViewController());
}

// The app just installed blinks once: selected, then deselected 0.2 s later.
TEST_F(AppsList, ANewAppBlinksOnce) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    EXPECT_EQ(table()->indexPathForSelectedRow().get() ? table()->indexPathForSelectedRow()->row() : -1, 0);
    advance(0.25);
    EXPECT_FALSE(table()->indexPathForSelectedRow());
    EXPECT_FALSE(list->newApp());
}

// The progress row comes after the apps while a project arrives, follows
// the transfer's progress object, and goes with the connection.
TEST_F(AppsList, TheProgressRowFollowsATransfer) {
    Ref<NSProgress> progress = NSProgress::progressWithTotalUnitCount(200);
    list->communicatorReceivingProjectDataFrom_progress("Designer's Mac"_ns, progress.get());
    ASSERT_EQ(rows(), 1);
    EXPECT_FALSE(list->waitingForProjectsView()->superview());
    UITableViewCell *cell = table()->cellForRowAtIndexPath(row(0)).get();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier()->utf8(), "PROGRESS");
    EXPECT_FALSE(list->tableView_shouldHighlightRowAtIndexPath(table(), row(0)));
    EXPECT_EQ(list->progressLabel()->text()->utf8(), "Receiving project... 0%");
    // Counts set off the main thread reach the row through the main queue.
    std::thread([progress] { progress->setCompletedUnitCount(100); }).join();
    advance(0);
    EXPECT_EQ(list->progressLabel()->text()->utf8(), "Receiving project... 50%");
    EXPECT_EQ(list->progressDetailLabel()->text()->utf8(), "From Designer's Mac");
    EXPECT_FLOAT_EQ(list->progressView()->progress(), 0.5f);
    EXPECT_EQ(list->progressView()->superview(), cell->contentView());
    progress->setCompletedUnitCount(200);
    advance(0);
    EXPECT_EQ(list->progressLabel()->text()->utf8(), "Completed");
    EXPECT_FALSE(list->progressView()->superview());
    list->communicatorConnectionWithIDEStateChange(0);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(list->isReceivingData());
}

// A transfer that ends without an app shows "Communication Error"; the list stays.
TEST_F(AppsList, AFailedTransferAlertsAndKeepsTheList) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    receive("not a zip archive");
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Communication Error"});
    EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message()->utf8(),
              "An error occurred while receiving a Pavo app.");
    EXPECT_EQ(rows(), 1);
}

// "Delete" is each app row's one swipe action and removes the app.
TEST_F(AppsList, DeleteSwipeActionRemovesTheApp) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    receive(archive("Beta", "B2B2B2B2-0000-4000-8000-000000000002"));
    Ref<NSArray> actions = table()->editActionsForRowAtIndexPath(row(0));
    ASSERT_EQ(actions->count(), 1u);
    EXPECT_EQ(static_cast<UITableViewRowAction *>(actions->objectAtIndex(0))->title()->utf8(), "Delete");
    EXPECT_TRUE(table()->performEditActionAtIndex_forRowAtIndexPath(0, row(0)));
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(list->appAtRow(0)->name()->utf8(), "Beta");
    EXPECT_FALSE(fs::exists(fs::path(store->projectsDirectory()->path()->utf8()) /
                            "A1A1A1A1-0000-4000-8000-000000000001"));
}

// Another version's project warns; "Cancel" deselects and runs nothing,
// "Continue" runs it. A current one runs at once, and its editor-only rows
// are gone from the stored database.
TEST_F(AppsList, PickingAnAppChecksItsVersions) {
    struct Case {
        const char *prefs;
        bool warns;
    };
    for (const Case &c : {Case{R"(, "BUILD_VERSION": "5329")", true}, Case{R"(, "PREF_VERSION": "15")", true},
                          Case{R"(, "BUILD_VERSION": "5330", "PREF_VERSION": "16")", false}}) {
        SCOPED_TRACE(c.prefs);
        receive(archive(
            "Gamma", "C3C3C3C3-0000-4000-8000-000000000003", c.prefs,
            R"J(, "sql": ["INSERT INTO CoreProperties (obj_id, prop_key, prop_value) VALUES (1, 'IDE_X', 'x')"])J"));
        advance(1);
        pick(0);
        if (c.warns) {
            ASSERT_EQ(alertTitles(), std::vector<std::string>{"Warning"});
            EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message()->utf8().rfind(
                          "The Gamma project has been compiled with an different version of Pavo", 0),
                      0u)
                << UIAlertView::visibleAlerts()[0]->message()->utf8();
            UIAlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex_animated(0, NO); // Cancel
            EXPECT_FALSE(table()->indexPathForSelectedRow());
            EXPECT_TRUE(alertTitles().empty());
            pick(0);
            UIAlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex_animated(1, NO); // Continue
        }
        idle();
        // The package has no program: the run itself reports it, which shows it was asked for.
        ASSERT_EQ(alertTitles(), std::vector<std::string>{"Run error"});
        UIAlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex_animated(0, NO);
        idle();
        EXPECT_EQ(list->runningApp().get(), list->appAtRow(0));
        sqlite3 *db = nullptr;
        const fs::path package = list->appAtRow(0)->packageURL()->path()->utf8();
        const fs::path file = package / "app";
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM CoreProperties WHERE prop_key LIKE 'IDE_%'", -1, &st,
                           nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 0) << file;
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

// With a launch image the image shows first and the run follows 0.4 s
// later; a pick in between does nothing.
TEST_F(AppsList, TheLaunchImageShowsBeforeTheRun) {
    receive(archive("Delta", "D4D4D4D4-0000-4000-8000-000000000004", R"(, "BUILD_VERSION": "5330")"));
    advance(1);
    UIGraphicsBeginImageContextWithOptions({10, 10}, YES, 1);
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(installLaunchImage(0, image.get()));
    pick(0);
    ASSERT_TRUE(list->launchImageViewController());
    EXPECT_TRUE(list->launchImageViewController()->image());
    EXPECT_TRUE(list->launchingProject());
    EXPECT_TRUE(alertTitles().empty());
    pick(0);
    advance(0.3);
    EXPECT_TRUE(alertTitles().empty());
    advance(0.2);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Run error"});
    EXPECT_FALSE(list->launchingProject());
}

// The launch image zooms out of the picked row on the clock: half-way it
// covers the middle of its path over the list's snapshot, then the screen.
TEST_F(AppsList, TheLaunchImageZoomsOutOfThePickedRow) {
    receive(archive("Echo", "E5E5E5E5-0000-4000-8000-000000000005", R"(, "BUILD_VERSION": "5330")"));
    advance(1);
    UIGraphicsBeginImageContextWithOptions({10, 10}, YES, 1);
    CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 1, 0, 0, 1);
    CGContextFillRect(UIGraphicsGetCurrentContext(), {{0, 0}, {10, 10}});
    Ref<UIImage> red = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(installLaunchImage(0, red.get()));
    pick(0);
    UIView *launch = list->launchImageViewController()->view();
    const CGRect bounds = app->window()->bounds();
    const CGRect cell =
        table()->convertRect_toView(table()->rectForRowAtIndexPath(row(0).get()), app->window().get());
    const CGFloat y = cell.origin.y + cell.size.height / 2;
    // It starts a tenth of the screen, level with the row, at 0.8 alpha.
    EXPECT_EQ(launch->frame().size.width, bounds.size.width / 10);
    EXPECT_FLOAT_EQ(launch->frame().origin.y, y - bounds.size.height / 20);
    EXPECT_FLOAT_EQ(launch->alpha(), 0.8f);

    advance(PVAppsController::kZoomDuration / 2);
    CGImageRef mid = app->window()->snapshotImage(1);
    ASSERT_TRUE(mid);
    const fs::path shot = fs::path(PAVO_BINARY_DIR) / "tests" / "player" / "launch-zoom-mid.png";
    std::ofstream(shot, std::ios::binary) << UIImagePNGRepresentation(UIImage::imageWithCGImage(mid))->view();
    // Half-way along the eased path: x from 0, height half-way from H/10 to H.
    const CGRect half = launch->frame();
    EXPECT_NEAR(half.size.height, (bounds.size.height / 10 + bounds.size.height) / 2, 1);
    EXPECT_NEAR(half.origin.y, (y - bounds.size.height / 20) / 2, 1);
    auto isRed = [](uint32_t argb) { return (argb >> 16 & 0xFF) > 200 && (argb >> 8 & 0xFF) < 80; };
    using pavo::graphics::pixelAt;
    EXPECT_TRUE(
        isRed(pixelAt(mid, size_t(half.size.width / 2), size_t(half.origin.y + half.size.height / 2))));
    EXPECT_FALSE(isRed(pixelAt(mid, size_t(bounds.size.width - 10), size_t(bounds.size.height - 10))));

    advance(PVAppsController::kZoomDuration);
    EXPECT_TRUE(CGRectEqualToRect(launch->frame(), bounds));
    EXPECT_FLOAT_EQ(launch->alpha(), 1);
    CGImageRef end = app->window()->snapshotImage(1);
    EXPECT_TRUE(isRed(pixelAt(end, size_t(bounds.size.width - 10), size_t(bounds.size.height - 10))));
    // The list's snapshot is gone from the window.
    Ref<NSArray> shown = launch->superview()->subviews();
    for (NSUInteger i = 0; i < shown->count(); ++i)
        EXPECT_FALSE(dynamic_cast<UIImageView *>(shown->objectAtIndex(i)));
    // The run follows as before (this package has no program).
    advance(0.2);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Run error"});
}

// The list's run record keeps the running app's log and error lines.
TEST_F(AppsList, TheRunRecordKeepsConsoleLines) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    brindle_delegate_t record = PVAppsController::runRecord(app);
    record.log_callback(nullptr, "before", record.xdata); // no running app: no line
    EXPECT_EQ(list->appAtRow(0)->logs()->count(), 0u);
    list->setRunningApp(list->appAtRow(0));
    record.log_callback(nullptr, "hello", record.xdata);
    record.error_callback(nullptr, BRINDLE_ERROR_RUNTIME, "bad thing", brindle_error_desc_t{}, record.xdata);
    NSMutableArray *logs = list->appAtRow(0)->logs();
    ASSERT_EQ(logs->count(), 2u);
    const std::string first = static_cast<NSString *>(logs->objectAtIndex(0))->utf8();
    const std::string second = static_cast<NSString *>(logs->objectAtIndex(1))->utf8();
    EXPECT_EQ(first.substr(first.size() - 8), " - hello") << first;
    EXPECT_NE(second.find(" - [Runtime Error] bad thing"), std::string::npos) << second;
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Runtime Error"});
}

// The player's record titles every error type, and every type gets its
// alert: a warning (type 5) too, and type 0 is "N/A".
TEST_F(AppsList, TheRunRecordTitlesEveryErrorType) {
    brindle_delegate_t record = PVAppsController::runRecord(app);
    const std::pair<int, const char *> cases[] = {{0, "N/A"},
                                                  {1, "Syntax Error"},
                                                  {2, "Semantic Error"},
                                                  {3, "Runtime Error"},
                                                  {4, "I/O Error"},
                                                  {5, "Warning"},
                                                  {9, ""}};
    std::vector<std::string> wanted;
    for (const auto &[type, title] : cases) {
        record.error_callback(nullptr, brindle_error_type_t(type), "text", brindle_error_desc_t{},
                              record.xdata);
        wanted.push_back(title);
    }
    EXPECT_EQ(alertTitles(), wanted);
}

// The settings page: its sections, which rows highlight, the gesture page's
// checkmark and choice, and "Enable Data Transfer" greying the other switches.
TEST_F(AppsList, SettingsPagesFollowTheSettings) {
    list->openSettings(nullptr);
    idle();
    Ref<PVSettingsController> page = PVSettingsController::alloc();
    page->init();
    (void)page->view();
    page->viewWillAppear(NO);
    UITableView *t = page->settingsTableView();
    ASSERT_EQ(t->numberOfSections(), 5);
    EXPECT_EQ(t->numberOfRowsInSection(0), 3);
    EXPECT_EQ(t->numberOfRowsInSection(3), 2);
    app->setCloseAppGesture(5);
    t->reloadData();
    Ref<NSIndexPath> gestureRow = NSIndexPath::indexPathForRow_inSection(0, 1);
    Ref<UITableViewCell> cell = page->tableView_cellForRowAtIndexPath(t, gestureRow);
    EXPECT_EQ(cell->textLabel()->text()->utf8(), "Close App with Gesture");
    EXPECT_EQ(cell->detailTextLabel()->text()->utf8(), "Shake");
    for (NSInteger s = 0; s < 5; ++s)
        for (NSInteger r = 0; r < t->numberOfRowsInSection(s); ++r)
            EXPECT_EQ(page->tableView_shouldHighlightRowAtIndexPath(
                          t, NSIndexPath::indexPathForRow_inSection(r, s)),
                      r == 0 && (s == 1 || s == 2 || s == 4))
                << s << "." << r;

    Ref<PVSettingsController> gestures = PVSettingsController::alloc();
    gestures->init();
    gestures->setSettingPage(1);
    (void)gestures->view();
    gestures->viewWillAppear(NO);
    UITableView *g = gestures->settingsTableView();
    EXPECT_EQ(gestures->title()->utf8(), "Gesture");
    ASSERT_EQ(g->numberOfRowsInSection(0), 6);
    EXPECT_EQ(gestures->tableView_cellForRowAtIndexPath(g, row(5))->accessoryType(),
              UITableViewCellAccessoryCheckmark);
    gestures->tableView_didSelectRowAtIndexPath(g, row(1));
    EXPECT_EQ(app->closeAppGesture(), 1u);
    EXPECT_EQ(gestures->tableView_cellForRowAtIndexPath(g, row(1))->accessoryType(),
              UITableViewCellAccessoryCheckmark);
    EXPECT_EQ(gestures->tableView_cellForRowAtIndexPath(g, row(5))->accessoryType(),
              UITableViewCellAccessoryNone);

    // The list's transfer button inverts the setting and restarts the channel.
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    communicator->setPort(0);
    // Only loopback here, even on a machine whose avahi daemon reaches a network.
    communicator->setOTAListenAddress("127.0.0.1");
    const BOOL ota = app->dataTransferOTA();
    app->setDataTransferOTA(NO);
    list->refreshDeviceCommunicator(YES);
    EXPECT_TRUE(communicator->enableUSBTransfer());
    list->toggleDataTransferButton(nullptr);
    EXPECT_FALSE(app->enableDataTransfer());
    EXPECT_FALSE(communicator->enableUSBTransfer());
    list->toggleDataTransferButton(nullptr);
    list->suspendDeviceCommunicator();
    EXPECT_FALSE(communicator->enableUSBTransfer());
    EXPECT_FALSE(communicator->enableOTATransfer());
    app->setDataTransferOTA(ota);

    page->dataTransferS()->setOn(NO);
    page->actionDataTransfer(page->dataTransferS());
    EXPECT_FALSE(app->enableDataTransfer());
    EXPECT_FALSE(page->usbTransferS()->isEnabled());
    EXPECT_FALSE(page->otaTransferS()->isEnabled());
    page->dataTransferS()->setOn(YES);
    page->actionDataTransfer(page->dataTransferS());
    EXPECT_TRUE(page->usbTransferS()->isEnabled());
    PVDeviceCommunicator::centralPoint()->setEnableUSBTransfer(NO);
}

// The settings page's switches, flipped as a tap flips them: each one stores
// its setting and switches its channel at once; the main switch holds both
// channels off and restores each from its own setting. The version row and
// the device information carry the bundle's versions.
TEST_F(AppsList, SettingsSwitchesSwitchTheChannelsAtOnce) {
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    communicator->setOTAListenAddress("127.0.0.1");
    Ref<PVSettingsController> page = PVSettingsController::alloc();
    page->init();
    (void)page->view();
    page->viewWillAppear(NO);
    auto flip = [&](UISwitch *s) {
        s->setOn(!s->isOn());
        s->sendActionsForControlEvents(UIControlEventValueChanged);
        idle();
    };
    struct Step {
        UISwitch *control;
        BOOL enable, usb, listening;
    };
    const Step steps[] = {
        {page->dataTransferS(), NO, YES, NO}, {page->dataTransferS(), YES, YES, YES},
        {page->usbTransferS(), YES, NO, NO},  {page->dataTransferS(), NO, NO, NO},
        {page->dataTransferS(), YES, NO, NO}, {page->usbTransferS(), YES, YES, YES},
    };
    ASSERT_TRUE(communicator->isListeningOnUSB());
    int n = 0;
    for (const Step &step : steps) {
        flip(step.control);
        NSUserDefaults *d = NSUserDefaults::standardUserDefaults();
        EXPECT_EQ(d->boolForKey("enableDataTransfer"_ns), step.enable) << n;
        EXPECT_EQ(d->boolForKey("dataTransferUSB"_ns), step.usb) << n;
        EXPECT_EQ(communicator->isListeningOnUSB(), step.listening) << n;
        EXPECT_EQ(page->usbTransferS()->isEnabled(), step.enable) << n;
        ++n;
    }
    // The local network: wanted, so tried (whether a daemon answers or not), and dropped with the main
    // switch.
    flip(page->otaTransferS());
    EXPECT_FALSE(app->dataTransferOTA());
    EXPECT_FALSE(communicator->enableOTATransfer());
    flip(page->otaTransferS());
    EXPECT_TRUE(communicator->enableOTATransfer());
    flip(page->dataTransferS());
    EXPECT_FALSE(communicator->enableOTATransfer());
    EXPECT_FALSE(communicator->isListeningOnOTA());
    flip(page->dataTransferS());

    UITableView *t = page->settingsTableView();
    Ref<UITableViewCell> version =
        page->tableView_cellForRowAtIndexPath(t, NSIndexPath::indexPathForRow_inSection(0, 3));
    EXPECT_EQ(version->detailTextLabel()->text()->utf8(), "1.0 Build 1");
    Ref<NSDictionary> info = communicator->deviceUserInfoDict();
    EXPECT_EQ(pavo::objc::cast<NSString>(info->objectForKey("pavoplayer-versionstring"_ns))->utf8(), "1.0");
    EXPECT_EQ(pavo::objc::cast<NSString>(info->objectForKey("pavoplayer-version"_ns))->utf8(), "1");
    communicator->setEnableOTATransfer(NO);
    communicator->setOTAListenAddress("");
}

// Removing an app removes what it stored in its preferences, and only that.
TEST_F(AppsList, RemovingAnAppResetsItsPreferences) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    receive(archive("Beta", "B2B2B2B2-0000-4000-8000-000000000002"));
    Ref<NSUserDefaults> alpha =
        NSUserDefaults::alloc()->initWithSuiteName("pavo-player.A1A1A1A1-0000-4000-8000-000000000001"_ns);
    Ref<NSUserDefaults> beta =
        NSUserDefaults::alloc()->initWithSuiteName("pavo-player.B2B2B2B2-0000-4000-8000-000000000002"_ns);
    alpha->setInteger_forKey(7, "volume"_ns);
    beta->setInteger_forKey(3, "volume"_ns);
    NSUserDefaults::standardUserDefaults()->setInteger_forKey(2, "closeAppGesture"_ns);
    ASSERT_TRUE(table()->performEditActionAtIndex_forRowAtIndexPath(0, row(0)));
    idle();
    ASSERT_EQ(rows(), 1);
    EXPECT_FALSE(alpha->objectForKey("volume"_ns));
    EXPECT_FALSE(
        std::filesystem::exists(NSFileManager::pathForDirectory(NSLibraryDirectory) +
                                "/Preferences/pavo-player.A1A1A1A1-0000-4000-8000-000000000001.plist"));
    EXPECT_EQ(beta->integerForKey("volume"_ns), 3);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey("closeAppGesture"_ns), 2);
}

// The console lists only apps with lines; clearing an app's lines removes its
// row; the log view writes each line followed by CR LF; "Delete All Apps"
// empties the list, which reloads.
TEST_F(AppsList, ConsoleLogViewAndDeleteAll) {
    receive(archive("Alpha", "A1A1A1A1-0000-4000-8000-000000000001"));
    receive(archive("Beta", "B2B2B2B2-0000-4000-8000-000000000002"));
    list->appAtRow(1)->setLogs(NSMutableArray::arrayWithArray(NSArray::arrayWithObjects({"A"_ns, "B"_ns})));
    Ref<ConsoleViewController> console = ConsoleViewController::alloc();
    console->init();
    (void)console->view();
    console->viewWillAppear(NO);
    ASSERT_EQ(console->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(
        console->tableView_cellForRowAtIndexPath(console->tableView(), row(0))->textLabel()->text()->utf8(),
        "Beta");
    EXPECT_EQ(LogViewController::textOfLogs(list->appAtRow(1)->logs())->utf8(), "A\r\nB\r\n");
    Ref<LogViewController> log = LogViewController::alloc();
    log->init();
    log->setSpringboardApp(list->appAtRow(1));
    (void)log->view();
    log->viewWillAppear(NO);
    EXPECT_EQ(log->title()->utf8(), "Beta Log");
    // A text view that can be selected (and copied from) but not edited.
    EXPECT_EQ(log->logTextView()->text()->utf8(), "A\r\nB\r\n");
    EXPECT_FALSE(log->logTextView()->isEditable());
    EXPECT_TRUE(log->logTextView()->isSelectable());
    EXPECT_TRUE(console->tableView()->performEditActionAtIndex_forRowAtIndexPath(0, row(0)));
    EXPECT_EQ(console->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_EQ(list->appAtRow(1)->logs()->count(), 0u);

    // "Delete All Apps" on the settings page: a sheet of "Delete All Apps", then "Cancel".
    list->openSettings(nullptr);
    advance(1);
    auto *nav = dynamic_cast<UINavigationController *>(list->settingsNavC());
    ASSERT_TRUE(nav);
    auto *page = dynamic_cast<PVSettingsController *>(nav->topViewController().get());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->backButton());
    EXPECT_EQ(page->navigationItem()->leftBarButtonItems()->objectAtIndex(0), page->backButton());
    const Ref<NSIndexPath> deleteRow = NSIndexPath::indexPathForRow_inSection(0, 2);
    page->settingsTableView()->selectRowAtIndexPath_animated_scrollPosition(deleteRow, NO,
                                                                            UITableViewScrollPositionNone);
    page->tableView_didSelectRowAtIndexPath(page->settingsTableView(), deleteRow);
    advance(1);
    Ref<UIAlertController> sheet(page->deleteSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->preferredStyle(), UIAlertControllerStyleActionSheet);
    EXPECT_FALSE(sheet->title());
    ASSERT_EQ(sheet->actionList().size(), 2u);
    EXPECT_EQ(sheet->actionList()[0]->title()->utf8(), "Delete All Apps");
    EXPECT_EQ(sheet->actionList()[0]->style(), UIAlertActionStyleDestructive);
    EXPECT_EQ(sheet->actionList()[1]->title()->utf8(), "Cancel");
    EXPECT_EQ(sheet->actionList()[1]->style(), UIAlertActionStyleCancel);
    sheet->pressAction(sheet->actionList()[0].get());
    advance(1);
    EXPECT_FALSE(page->deleteSheet());
    EXPECT_EQ(store->projectsListed()->count(), 0u);
    EXPECT_EQ(rows(), 0);
}

} // namespace apps_list_test
