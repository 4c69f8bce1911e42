/*
 * Runs the settings page, its gesture page and the console with its log view, each as a table or
 * text view filled from shared state. Switch actions write to the application and then drive the
 * communicator's channels, while the rows read both back. One settings class serves two pages,
 * chosen by settingPage_, and the gesture page is a second instance pushed on the navigation. The
 * console lists the store's apps that have logs, and picking one pushes a log view that holds its
 * app weakly. Views are built in viewDidLoad and refreshed in viewWillAppear, which relies on
 * them.
 */
#include "player/PVSettingsController.h"

#include "app/PAVOApplication.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "player/PVDeviceCommunicator.h"
#include "player/PVNavController.h"
#include "player/PVSpringboardManager.h"

PAVO_OBJC_REGISTER(PVSettingsController)
PAVO_OBJC_REGISTER(ConsoleViewController)
PAVO_OBJC_REGISTER(LogViewController)

namespace {

PAVOApplication *application() {
    return PAVOApplication::shared();
}

PVDeviceCommunicator *communicator() {
    return PVDeviceCommunicator::centralPoint();
}

// Goes through description(), so a value that is not a string still gives text; an absent key
// gives an empty string.
std::string infoText(const char *key) {
    Ref<NSObject> v = NSBundle::mainBundle()->objectForInfoDictionaryKey(NSString::fromUTF8(key));
    return v ? v->description()->utf8() : std::string();
}

} // namespace

// ---- settings

void PVSettingsController::registerClass(pavo::objc::ClassBuilder<PVSettingsController> &b) {
    pavo::objc::hideFromScripts(b.record());
    // The action names registered here must match the selectors used in init and setSettingPage,
    // since the switches and the Done button reach their methods by name.
    b.protocol<UITableViewDataSource>()
        .protocol<UITableViewDelegate>()
        .property("settingPage", &PVSettingsController::settingPage, &PVSettingsController::setSettingPage)
        .method("updateStatus", &PVSettingsController::updateStatus)
        .method("actionDataTransfer:", &PVSettingsController::actionDataTransfer)
        .method("actionUsbTransfer:", &PVSettingsController::actionUsbTransfer)
        .method("actionOtaTransfer:", &PVSettingsController::actionOtaTransfer)
        .method("returnToApps:", &PVSettingsController::returnToApps);
}

Ref<NSObject> PVSettingsController::init() {
    if (!UIViewController::init()) return nullptr;
    // The table pairs each switch member with its action, so one loop can build all three. They
    // are made here, before any view loads, because viewWillAppear and the cells use them without
    // a check.
    const struct {
        Ref<UISwitch> *control;
        const char *action;
    } switches[] = {{&dataTransferS_, "actionDataTransfer:"},
                    {&otaTransferS_, "actionOtaTransfer:"},
                    {&usbTransferS_, "actionUsbTransfer:"}};
    for (const auto &s : switches) {
        *s.control = UISwitch::alloc();
        (*s.control)->initWithFrame(CGRectMake(0, 0, 51, 31));
        (*s.control)->addTarget_action_forControlEvents(this, SEL(s.action), UIControlEventValueChanged);
    }
    // Sets the title and the Done button for the main page; the table does not exist yet, which is
    // why setSettingPage checks for it before reloading.
    setSettingPage(0);
    return Ref<NSObject>(this);
}

// Page 0 is the settings list; other values show the gesture list. A change after the view has
// loaded reloads the table, because the section count, row count and cell contents all depend on
// the page.
void PVSettingsController::setSettingPage(uint64_t page) {
    settingPage_ = page;
    setTitle(page == 0 ? "Settings"_ns : "Gesture"_ns);
    if (page == 0) {
        // Made once and kept, so returning to page 0 reuses the same button.
        if (!backButton_)
            backButton_ = UIBarButtonItem::alloc()->initWithBarButtonSystemItem_target_action(
                UIBarButtonSystemItemDone, this, SEL("returnToApps:"));
        navigationItem()->setLeftBarButtonItems(NSArray::arrayWithObjects({backButton_}));
    } else {
        navigationItem()->setLeftBarButtonItems(nullptr); // the navigation's back button
    }
    if (settingsTableView_) settingsTableView_->reloadData();
}

// The index is the stored gesture number and also the row on the gesture page: 2 gives "Double
// Tap". Numbers from 6 up give null, and a negative row cast to unsigned lands there too.
Ref<NSString> PVSettingsController::gestureName(uint64_t gesture) {
    static const char *const names[] = {"None", "Pinch", "Double Tap", "Right Swipe", "Long Press", "Shake"};
    return gesture < 6 ? NSString::fromUTF8(names[gesture]) : nullptr;
}

void PVSettingsController::viewDidLoad() {
    UIViewController::viewDidLoad();
    settingsTableView_ = UITableView::alloc()->initWithFrame_style(view()->bounds(), UITableViewStyleGrouped);
    settingsTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                            UIViewAutoresizingFlexibleHeight);
    // The controller answers both as data source and as delegate, so the table's rows and its taps
    // come back to the methods below.
    settingsTableView_->setDataSource(this);
    settingsTableView_->setDelegate(this);
    view()->addSubview(settingsTableView_);
}

void PVSettingsController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    // A row still selected from before, such as the gesture row after its page was popped, fades
    // back to normal as the page returns.
    if (Ref<NSIndexPath> selected = settingsTableView_->indexPathForSelectedRow())
        settingsTableView_->deselectRowAtIndexPath_animated(selected, YES);
    // Brings the switches in line with the stored settings. The two channel switches are usable
    // only while the main setting is on, but keep showing their own values when it is off.
    if (PAVOApplication *app = application()) {
        otaTransferS_->setOn(app->dataTransferOTA());
        usbTransferS_->setOn(app->dataTransferUSB());
        dataTransferS_->setOn(app->enableDataTransfer());
        otaTransferS_->setEnabled(app->enableDataTransfer());
        usbTransferS_->setEnabled(app->enableDataTransfer());
    }
    settingsTableView_->reloadData();
    // The reachability of the network, now and at each change while the page shows.
    reachedOverWiFi_ = pavo::net::reachabilityNow("") == pavo::net::ReachabilityStatus::viaWiFi;
    // The watcher belongs to this controller, so its callback holds the controller weakly; a
    // strong reference would form a cycle and keep both alive.
    Weak<PVSettingsController> weak(this);
    reachability_ =
        std::make_unique<pavo::net::ReachabilityWatcher>("", [weak](pavo::net::ReachabilityStatus status) {
            // Locking keeps the controller alive for the length of the callback, and a controller
            // already gone is skipped.
            Ref<PVSettingsController> self = weak.lock();
            if (!self) return;
            self->reachedOverWiFi_ = status == pavo::net::ReachabilityStatus::viaWiFi;
            self->updateStatus();
        });
    // Applies the first reading right away, without waiting for the watcher to report a change.
    updateStatus();
}

void PVSettingsController::viewWillDisappear(BOOL animated) {
    UIViewController::viewWillDisappear(animated);
    // Ends the watch started in viewWillAppear; the next appearance takes a fresh reading and
    // makes a new watcher.
    reachability_.reset();
}

// Shows the network state on controls that already exist: the WiFi switch turns red while WiFi is
// not the way out, and a null tint gives it back its default colour. The address label is known
// only after its row has been built, hence the check.
void PVSettingsController::updateStatus() {
    if (otaTransferS_) otaTransferS_->setOnTintColor(reachedOverWiFi_ ? nullptr : UIColor::redColor().get());
    if (ipAddress_) ipAddress_->setText(PVDeviceCommunicator::localIPAddress());
}

// Each switch stores its setting and switches its channel at once; the
// main switch holds both channels off without touching their own settings.
void PVSettingsController::actionDataTransfer(NSObject *sender) {
    // A sender that is not a switch, or a missing application, leaves both settings and channels
    // as they were.
    auto *s = dynamic_cast<UISwitch *>(sender);
    PAVOApplication *app = application();
    if (!s || !app) return;
    const BOOL on = s->isOn();
    app->setEnableDataTransfer(on);
    otaTransferS_->setEnabled(on);
    usbTransferS_->setEnabled(on);
    // A channel runs when the main switch and its own setting are both on. With WiFi stored on and
    // USB stored off, turning the main switch on starts WiFi alone; turning it off stops both, and
    // the stored choices survive for the next time.
    communicator()->setEnableOTATransfer(on && app->dataTransferOTA());
    communicator()->setEnableUSBTransfer(on && app->dataTransferUSB());
    updateStatus();
}

void PVSettingsController::actionUsbTransfer(NSObject *sender) {
    auto *s = dynamic_cast<UISwitch *>(sender);
    PAVOApplication *app = application();
    if (!s || !app) return;
    app->setDataTransferUSB(s->isOn());
    // The choice is stored even if the main setting is off, but the channel then stays off until
    // actionDataTransfer combines the two again.
    communicator()->setEnableUSBTransfer(s->isOn() && app->enableDataTransfer());
    updateStatus();
}

void PVSettingsController::actionOtaTransfer(NSObject *sender) {
    auto *s = dynamic_cast<UISwitch *>(sender);
    PAVOApplication *app = application();
    if (!s || !app) return;
    app->setDataTransferOTA(s->isOn());
    // Same rule as for USB: the stored choice counts for the channel only while data transfer as a
    // whole is enabled.
    communicator()->setEnableOTATransfer(s->isOn() && app->enableDataTransfer());
    updateStatus();
}

void PVSettingsController::returnToApps(NSObject *) {
    // The dismissal goes to the parent, normally the navigation controller the page sits in, so
    // the whole stack leaves; without a parent the page dismisses itself.
    UIViewController *root = parentViewController() ? parentViewController().get() : this;
    root->dismissViewControllerAnimated_completion(YES, nullptr);
}

NSInteger PVSettingsController::numberOfSectionsInTableView(UITableView *) {
    return settingPage_ == 0 ? 5 : 1;
}

NSInteger PVSettingsController::tableView_numberOfRowsInSection(UITableView *, NSInteger section) {
    // Six rows, one for each name gestureName knows; the two must change together.
    if (settingPage_ != 0) return 6;
    // Rows per section on the main page: transfers, gesture, delete, version and address, console.
    // The sections and rows here must agree with the cases in tableView_cellForRowAtIndexPath and
    // with selectable.
    static const NSInteger rows[] = {3, 1, 1, 2, 1};
    return section >= 0 && section < 5 ? rows[section] : 0;
}

Ref<UITableViewCell> PVSettingsController::tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                                           NSIndexPath *indexPath) {
    Ref<UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("settingsTableView"_ns);
    if (!cell)
        cell = UITableViewCell::alloc()->initWithStyle_reuseIdentifier(UITableViewCellStyleValue1,
                                                                       "settingsTableView"_ns);
    // All rows share one reuse identifier, so a cell may arrive with another row's switch, indent,
    // red text or greyed labels. Everything a case below may change is reset first.
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    cell->setIndentationLevel(0);
    cell->textLabel()->setTextColor(UIColor::blackColor());
    cell->textLabel()->setEnabled(YES);
    cell->detailTextLabel()->setEnabled(YES);
    cell->detailTextLabel()->setText(nullptr);
    PAVOApplication *app = application();
    // Without an application the gesture falls back to 5, "Shake".
    const uint64_t gesture = app ? app->closeAppGesture() : 5;
    if (settingPage_ != 0) {
        cell->textLabel()->setText(gestureName(uint64_t(indexPath->row())));
        // The row number is the gesture number, so the checkmark falls on the row equal to the
        // stored value.
        if (uint64_t(indexPath->row()) == gesture) cell->setAccessoryType(UITableViewCellAccessoryCheckmark);
        return cell;
    }
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    // Taken from the communicator's channels, not from the stored settings: true when at least one
    // of them is enabled. It sets the main switch and greys the address row.
    const bool transfers = communicator->enableUSBTransfer() || communicator->enableOTATransfer();
    // Section and row are folded into one number, so section 3, row 1 is case 31. This stays
    // unambiguous while a section has fewer than ten rows; the longest has three.
    switch (indexPath->section() * 10 + indexPath->row()) {
    case 0:
        cell->textLabel()->setText("Enable Data Transfer"_ns);
        dataTransferS_->setOn(transfers);
        cell->setAccessoryView(dataTransferS_);
        break;
    case 1:
        cell->textLabel()->setText("WiFi"_ns);
        otaTransferS_->setOn(communicator->enableOTATransfer());
        cell->setAccessoryView(otaTransferS_);
        cell->setIndentationLevel(2);
        break;
    case 2:
        cell->textLabel()->setText("USB"_ns);
        usbTransferS_->setOn(communicator->enableUSBTransfer());
        cell->setAccessoryView(usbTransferS_);
        cell->setIndentationLevel(2);
        break;
    case 10:
        cell->textLabel()->setText("Close App with Gesture"_ns);
        cell->detailTextLabel()->setText(gestureName(gesture));
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        closeAppGestureIndexPath_ = indexPath;
        break;
    case 20:
        cell->textLabel()->setText("Delete All Apps"_ns);
        cell->textLabel()->setTextColor(UIColor::redColor());
        // Remembered so the row can be deselected once the sheet is answered, by either of its
        // buttons.
        deleteAllAppsIndexPath_ = indexPath;
        break;
    case 30:
        cell->textLabel()->setText("Version"_ns);
        // A short version of "1.2" and a bundle version of "34" read "1.2 Build 34".
        cell->detailTextLabel()->setText(NSString::fromUTF8(infoText("CFBundleShortVersionString") +
                                                            " Build " + infoText("CFBundleVersion")));
        break;
    case 31:
        cell->textLabel()->setText("IP Address"_ns);
        cell->detailTextLabel()->setText(PVDeviceCommunicator::localIPAddress());
        cell->textLabel()->setEnabled(transfers);
        cell->detailTextLabel()->setEnabled(transfers);
        // Kept so updateStatus can refresh the address in place when the network changes, without
        // reloading the table.
        ipAddress_ = cell->detailTextLabel();
        break;
    case 40:
        cell->textLabel()->setText("Console"_ns);
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        consoleIndexPath_ = indexPath;
        break;
    default: break;
    }
    return cell;
}

// On the main page the rows that lead somewhere are the first ones of sections 1, 2 and 4:
// gesture, delete and console. Switch rows and information rows are left out; on the gesture page
// any row may be picked.
bool PVSettingsController::selectable(NSIndexPath *indexPath) const {
    if (settingPage_ != 0) return true;
    const NSInteger s = indexPath->section();
    return indexPath->row() == 0 && (s == 1 || s == 2 || s == 4);
}

BOOL PVSettingsController::tableView_shouldHighlightRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    return selectable(indexPath);
}

Ref<NSIndexPath> PVSettingsController::tableView_willSelectRowAtIndexPath(UITableView *,
                                                                          NSIndexPath *indexPath) {
    // Returning null refuses the selection, so tableView_didSelectRowAtIndexPath is not reached
    // for rows that merely show something.
    return selectable(indexPath) ? Ref<NSIndexPath>(indexPath) : nullptr;
}

void PVSettingsController::push(UIViewController *controller) {
    // Does nothing unless the parent is the player's own navigation controller.
    if (auto *nav = dynamic_cast<PVNavController *>(parentViewController().get()))
        nav->pushViewController_animated(controller, YES);
}

void PVSettingsController::deleteAllApps() {
    PVSpringboardManager *store = PVSpringboardManager::springboard();
    // Works on a copy, because removing apps may change the store's list while the loop is still
    // counting through it by index.
    Ref<NSArray> apps = NSArray::arrayWithArray(store->projectsListed());
    for (NSUInteger i = 0; i < apps->count(); ++i)
        store->removeApp(static_cast<PVSpringboardApp *>(apps->objectAtIndex(i)));
    // Posted once, after the last removal, so observers see the finished result rather than each
    // step.
    NSNotificationCenter::defaultCenter()->postNotificationName_object("NOTIFICATION_DELETEALLAPPS"_ns,
                                                                       store);
    if (deleteAllAppsIndexPath_)
        settingsTableView_->deselectRowAtIndexPath_animated(deleteAllAppsIndexPath_, YES);
}

void PVSettingsController::tableView_didSelectRowAtIndexPath(UITableView *tableView, NSIndexPath *indexPath) {
    if (settingPage_ != 0) {
        // Stores the row number itself as the gesture; the reload that follows moves the checkmark
        // to it.
        if (PAVOApplication *app = application()) app->setCloseAppGesture(uint64_t(indexPath->row()));
        tableView->reloadData();
        return;
    }
    switch (indexPath->section()) {
    case 1: {
        Ref<PVSettingsController> page = PVSettingsController::alloc();
        // init sets up page 0 with its Done button; setSettingPage(1) must come after it to change
        // the title and clear that button, leaving room for the navigation's back button.
        page->init();
        page->setSettingPage(1);
        push(page);
        break;
    }
    case 2: {
        // A sheet without title or message: "Delete All Apps", then "Cancel";
        // on a tablet a popover at the row.
        Weak<PVSettingsController> weak(this);
        // The controller keeps the sheet and the sheet keeps its handlers, so the handlers hold
        // the controller weakly. Both handlers clear sheet_ and so drop the controller's reference
        // when the sheet is answered.
        sheet_ = UIAlertController::alertControllerWithTitle_message_preferredStyle(
            nullptr, nullptr, UIAlertControllerStyleActionSheet);
        sheet_->addAction(UIAlertAction::actionWithTitle_style_handler(
            "Delete All Apps"_ns, UIAlertActionStyleDestructive, [weak](UIAlertAction *) {
                if (Ref<PVSettingsController> self = weak.lock()) {
                    self->sheet_ = nullptr;
                    self->deleteAllApps();
                }
            }));
        sheet_->addAction(UIAlertAction::actionWithTitle_style_handler(
            "Cancel"_ns, UIAlertActionStyleCancel, [weak](UIAlertAction *) {
                Ref<PVSettingsController> self = weak.lock();
                if (!self) return;
                self->sheet_ = nullptr;
                if (self->deleteAllAppsIndexPath_)
                    self->settingsTableView_->deselectRowAtIndexPath_animated(self->deleteAllAppsIndexPath_,
                                                                              YES);
            }));
        if (Ref<UIPopoverPresentationController> popover = sheet_->popoverPresentationController()) {
            // The table may have no cell for the row if it is not on screen, and then the popover
            // gets no anchor here.
            if (Ref<UITableViewCell> cell = tableView->cellForRowAtIndexPath(indexPath)) {
                popover->setSourceView(cell.get());
                popover->setSourceRect(cell->bounds());
            }
        }
        presentViewController_animated_completion(sheet_, YES, nullptr);
        break;
    }
    case 4: {
        // A new console for each visit; its list is read when it appears.
        Ref<ConsoleViewController> console = ConsoleViewController::alloc();
        console->init();
        push(console);
        break;
    }
    default: break;
    }
}

// ---- console

void ConsoleViewController::registerClass(pavo::objc::ClassBuilder<ConsoleViewController> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.protocol<UITableViewDataSource>().protocol<UITableViewDelegate>().method(
        "reloadLoggingApplications", &ConsoleViewController::reloadLoggingApplications);
}

void ConsoleViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("Console"_ns);
    tableView_ = UITableView::alloc()->initWithFrame_style(view()->bounds(), UITableViewStylePlain);
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    view()->addSubview(tableView_);
}

void ConsoleViewController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    if (Ref<NSIndexPath> selected = tableView_->indexPathForSelectedRow())
        tableView_->deselectRowAtIndexPath_animated(selected, NO);
    // The list is rebuilt on each appearance, before the table reloads, so logs that came or went
    // while a log view was open are reflected.
    reloadLoggingApplications();
    tableView_->reloadData();
}

// Takes a filtered snapshot of the store's list, in the store's order, with just the apps that
// have at least one log entry. Row numbers index this snapshot and not the store, so a table
// reload or row deletion must follow any change to it. The cast relies on the store listing
// PVSpringboardApp objects.
void ConsoleViewController::reloadLoggingApplications() {
    std::vector<Ref<NSObject>> apps;
    NSMutableArray *listed = PVSpringboardManager::springboard()->projectsListed();
    for (NSUInteger i = 0; i < listed->count(); ++i) {
        auto *app = static_cast<PVSpringboardApp *>(listed->objectAtIndex(i));
        if (app->logs()->count() > 0) apps.emplace_back(app);
    }
    loggingApplications_ = NSArray::arrayWithVector(std::move(apps));
}

NSInteger ConsoleViewController::tableView_numberOfRowsInSection(UITableView *, NSInteger) {
    // No snapshot yet counts as no rows.
    return loggingApplications_ ? NSInteger(loggingApplications_->count()) : 0;
}

Ref<UITableViewCell> ConsoleViewController::tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                                            NSIndexPath *indexPath) {
    Ref<UITableViewCell> cell = tableView->dequeueReusableCellWithIdentifier("CellIdentifier"_ns);
    if (!cell)
        cell = UITableViewCell::alloc()->initWithStyle_reuseIdentifier(UITableViewCellStyleDefault,
                                                                       "CellIdentifier"_ns);
    // The row indexes the snapshot directly, which holds as long as the table's row count came
    // from the same snapshot.
    auto *app =
        static_cast<PVSpringboardApp *>(loggingApplications_->objectAtIndex(NSUInteger(indexPath->row())));
    cell->textLabel()->setText(app->name());
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
}

void ConsoleViewController::tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    auto *app =
        static_cast<PVSpringboardApp *>(loggingApplications_->objectAtIndex(NSUInteger(indexPath->row())));
    Ref<LogViewController> log = LogViewController::alloc();
    log->init();
    // Set before the push, so the log view has its app when viewWillAppear fills in the text.
    log->setSpringboardApp(app);
    // As on the settings page, the push happens only inside the player's navigation controller.
    if (auto *nav = dynamic_cast<PVNavController *>(parentViewController().get()))
        nav->pushViewController_animated(log, YES);
}

Ref<NSArray> ConsoleViewController::tableView_editActionsForRowAtIndexPath(UITableView *,
                                                                           NSIndexPath *indexPath) {
    // The action can run well after this call, so it refers to the app and not to a row number,
    // which could by then mean another app. Both references are weak, so a pending action keeps
    // neither alive.
    Weak<PVSpringboardApp> app(
        static_cast<PVSpringboardApp *>(loggingApplications_->objectAtIndex(NSUInteger(indexPath->row()))));
    Weak<ConsoleViewController> weak(this);
    return NSArray::arrayWithObjects({UITableViewRowAction::rowActionWithStyle_title_handler(
        UITableViewRowActionStyleDefault, "Delete"_ns,
        [weak, app](UITableViewRowAction *, NSIndexPath *path) {
            Ref<ConsoleViewController> self = weak.lock();
            Ref<PVSpringboardApp> target = app.lock();
            if (!self || !target) return;
            target->setLogs(nullptr);
            // The snapshot is renewed before the table removes the row, because the table expects
            // the data source's row count to match the deletion already.
            self->reloadLoggingApplications();
            self->tableView()->deleteRowsAtIndexPaths_withRowAnimation(
                NSArray::arrayWithObjects({Ref<NSIndexPath>(path)}), UITableViewRowAnimationAutomatic);
        })});
}

// ---- log view

void LogViewController::registerClass(pavo::objc::ClassBuilder<LogViewController> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.method("reloadData", &LogViewController::reloadData);
}

void LogViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    logTextView_ = UITextView::alloc();
    logTextView_->initWithFrame(view()->bounds());
    logTextView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Read-only, but still selectable so that log text can be copied.
    logTextView_->setEditable(NO);
    logTextView_->setSelectable(YES);
    // A fixed-width font keeps columns in the log aligned.
    logTextView_->setFont(UIFont::fontWithName_size("Courier New"_ns, UIFont::systemFontSize()));
    view()->addSubview(logTextView_);
}

void LogViewController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    reloadData();
}

// Ends each entry with CR LF, the last one included: "a" and "b" become "a\r\nb\r\n". A null entry
// gives an empty line, and a null or empty array gives an empty string.
Ref<NSString> LogViewController::textOfLogs(NSArray *logs) {
    std::string text;
    for (NSUInteger i = 0; logs && i < logs->count(); ++i) {
        NSObject *line = logs->objectAtIndex(i);
        text += (line ? line->description()->utf8() : std::string()) + "\r\n";
    }
    return NSString::fromUTF8(text);
}

void LogViewController::reloadData() {
    // The app is held weakly and locked for the length of the refresh. Once it is gone, the title
    // and text already shown stay as they are.
    Ref<PVSpringboardApp> app = springboardApp_.lock();
    if (!app) return;
    // An app without a name still gets a title, " Log" with nothing before it.
    setTitle(NSString::fromUTF8((app->name() ? app->name()->utf8() : std::string()) + " Log"));
    // The text view exists only after viewDidLoad, while reloadData can also be called by its
    // registered name before that; then just the title changes.
    if (logTextView_) logTextView_->setText(textOfLogs(app->logs()));
}
