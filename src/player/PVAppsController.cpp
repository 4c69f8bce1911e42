/*
 * Shows the installed projects in a table, starts the one that is picked, and takes in new ones
 * sent from the desktop tool. A picked row passes a version check, possibly a warning alert, and
 * an optional launch image before run() hands the project to PAVOApplication; launchingProject_
 * and warning_ hold off a second launch meanwhile. The communicator's callbacks put a progress row
 * after the projects, then install what arrived, or queue it in arrivals_ while an app is running.
 * The queue is emptied when the application announces that an app has closed. Transfers are on
 * only while the list, or the settings page over it, is showing.
 */
#include "player/PVAppsController.h"

#include "app/PAVOApplication.h"
#include "brindle/brindle_callstack.h"
#include "brindle/brindle_vm.h"
#include "kit/DMObserver.h"
#include "kit/UIDevice_PAVOKit.h"
#include "kit/UIImage_PAVOKit.h"
#include "kit/main_queue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVAppsTableViewCell.h"
#include "player/PVBarImages.h"
#include "player/PVNavController.h"
#include "player/PVSettingsController.h"
#include "player/PVSpringboardManager.h"
#include "project/MKProject.h"
#include "project/MKProjectLaunchImage.h"

#include <cmath>

PAVO_OBJC_REGISTER(PVAppsController)

namespace {

// Components are fractions of 255, so 0x85 (133) becomes about 0.52. Shared by the version label
// and the progress bar.
Ref<UIColor> accentBlue() {
    return UIColor::colorWithRed_green_blue_alpha(0x20 / 255.0, 0x85 / 255.0, 0xF4 / 255.0, 1);
}

// Made once and shared: long date style, no time.
NSDateFormatter *sharedDateFormatter() {
    // The static Ref keeps the formatter alive, so the bare pointer returned below stays valid
    // between calls and callers do not release it.
    static Ref<NSDateFormatter> formatter = [] {
        Ref<NSDateFormatter> f = NSDateFormatter::alloc();
        f->setDateStyle(NSDateFormatterLongStyle);
        f->setTimeStyle(NSDateFormatterNoStyle);
        return f;
    }();
    return formatter.get();
}

// dispatch_time counts in nanoseconds: 0.2 seconds becomes a delta of 200,000,000.
dispatch_time_t after(double seconds) {
    return dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * 1e9));
}

// The pointer must be read back as NSObject *, the type runRecord() stored it as, before the cast
// down to the application. Gives null when xdata is not a PAVOApplication or its controller is of
// another class.
PVAppsController *listOf(void *xdata) {
    auto *app = dynamic_cast<PAVOApplication *>(static_cast<NSObject *>(xdata));
    return app ? dynamic_cast<PVAppsController *>(app->appsController().get()) : nullptr;
}

// Appends "date time - text" to the running app's console.
void appendConsoleLine(void *xdata, const std::string &text) {
    PVAppsController *list = listOf(xdata);
    Ref<PVSpringboardApp> running = list ? list->runningApp() : nullptr;
    // With no record set there is no console to write to, so the line is dropped here; the callers
    // still pass the message on to the application.
    if (!running) return;
    Ref<NSString> stamp = NSDateFormatter::localizedStringFromDate_dateStyle_timeStyle(
        NSDate::date(), NSDateFormatterMediumStyle, NSDateFormatterMediumStyle);
    // The lines are copied into a new array and set as a whole, so an array someone already got
    // from logs() does not change under them.
    Ref<NSMutableArray> lines = NSMutableArray::arrayWithArray(running->logs());
    lines->addObject(NSString::fromUTF8(stamp->utf8() + " - " + text));
    running->setLogs(lines);
}

// A null message gives an empty console line, while the application's own callback gets the
// pointer as it came.
void pv_log_callback(brindle_vm *vm, const char *message, void *xdata) {
    appendConsoleLine(xdata, message ? message : "");
    app_log_callback(vm, message, xdata);
}

// Builds one text for both the console and the alert: the message followed by the call stack. The
// console line also carries the title in brackets, for example "[Runtime Error] ..." for type 3.
void pv_error_callback(brindle_vm *vm, brindle_error_type_t type, const char *message, brindle_error_desc_t,
                       void *xdata) {
    static const char *const titles[] = {"N/A",           "Syntax Error", "Semantic Error",
                                         "Runtime Error", "I/O Error",    "Warning"};
    // The unsigned cast turns a negative type into a large number, so one comparison covers both
    // ends of the table: 5 gives "Warning", 6 or -1 gives an empty title.
    const char *title = unsigned(type) < 6 ? titles[type] : "";
    std::string text = message ? message : "";
    std::string stack;
    // The stack is added only when there is a machine to ask and it produced one; an error without
    // a machine keeps its bare message.
    if (vm && vm_callstack_text(vm, stack)) text += stack;
    appendConsoleLine(xdata, std::string("[") + title + "] " + text);
    // Every type gets its alert, a warning included; the application's button
    // closes a run whose machine stopped.
    app_error_alert(vm, static_cast<NSObject *>(xdata), title, text);
}

} // namespace

// The selector strings are what callers use at run time. The bar buttons made in viewDidLoad()
// name openSettings: and toggleDataTransferButton:, so a change to either string has to be made in
// both places.
void PVAppsController::registerClass(pavo::objc::ClassBuilder<PVAppsController> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.protocol<UITableViewDataSource>()
        .protocol<UITableViewDelegate>()
        .method("alertView:clickedButtonAtIndex:", &PVAppsController::alertView_clickedButtonAtIndex)
        .method("setNeedsToReload", &PVAppsController::setNeedsToReload)
        .method("runProject:app:", &PVAppsController::runProject_app)
        .method("projectVersionWarning:app:", &PVAppsController::projectVersionWarning_app)
        .method("launchProject:simulateLaunchImage:", &PVAppsController::launchProject_simulateLaunchImage)
        .method("run", &PVAppsController::run)
        .method("openSettings:", &PVAppsController::openSettings)
        .method("suspendDeviceCommunicator", &PVAppsController::suspendDeviceCommunicator)
        .method("refreshDeviceCommunicator:", &PVAppsController::refreshDeviceCommunicator)
        .method("toggleDataTransferButton:", &PVAppsController::toggleDataTransferButton)
        .method("blinkCellAtIndex:", &PVAppsController::blinkCellAtIndex)
        .method("unblinkCellAtIndex:", &PVAppsController::unblinkCellAtIndex)
        .property("runningApp", &PVAppsController::runningApp, &PVAppsController::setRunningApp, "W,N");
}

// The notification centre holds the two blocks until their tokens are removed. The tokens are null
// if the view was never loaded, hence the checks.
PVAppsController::~PVAppsController() {
    if (closeObserver_) NSNotificationCenter::defaultCenter()->removeObserver(closeObserver_.get());
    if (deleteAllObserver_) NSNotificationCenter::defaultCenter()->removeObserver(deleteAllObserver_.get());
}

// Builds the bar buttons, the table and the placeholder, then subscribes to the notifications. The
// communicator's delegate is set near the end, once the table its callbacks work on exists.
void PVAppsController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("PAVO"_ns);
    Ref<UIBarButtonItem> settings = UIBarButtonItem::alloc()->initWithImage_style_target_action(
        PVBarImageNamed("Settings").get(), UIBarButtonItemStylePlain, this, SEL("openSettings:"));
    navigationItem()->setRightBarButtonItem(settings.get());
    dataTransferButton_ = UIBarButtonItem::alloc()->initWithImage_style_target_action(
        PVBarImageNamed("ConnectionON").get(), UIBarButtonItemStylePlain, this,
        SEL("toggleDataTransferButton:"));
    navigationItem()->setLeftBarButtonItems(NSArray::arrayWithObjects({dataTransferButton_}));
    UIView *root = view();
    root->setBackgroundColor(UIColor::whiteColor());
    tableViewProjects_ = UITableView::alloc()->initWithFrame_style(root->bounds(), UITableViewStylePlain);
    tableViewProjects_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                            UIViewAutoresizingFlexibleHeight);
    tableViewProjects_->setRowHeight(80);
    tableViewProjects_->setDataSource(this);
    tableViewProjects_->setDelegate(this);
    tableViewProjects_->setBackgroundColor(UIColor::clearColor());
    root->addSubview(tableViewProjects_);

    // Only built here, not added to the view: updatePlaceholder() attaches it when the table
    // counts no rows.
    waitingForProjectsView_ = UIView::alloc()->initWithFrame(root->bounds());
    waitingForProjectsView_->setBackgroundColor(UIColor::whiteColor());
    Ref<UILabel> waiting = UILabel::alloc();
    waiting->initWithFrame(CGRectMake(0, 0, root->bounds().size.width, root->bounds().size.height));
    waiting->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    waiting->setTextAlignment(NSTextAlignmentCenter);
    waiting->setTextColor(UIColor::grayColor());
    // Zero lifts the one-line limit, which the line break in the text needs.
    waiting->setNumberOfLines(0);
    waiting->setText("Waiting for projects\nSend a project from the desktop tool"_ns);
    waitingForProjectsView_->addSubview(waiting);

    // The blocks live in the notification centre; a strong reference there would keep the
    // controller alive and its destructor, which removes them, would not run.
    Weak<PVAppsController> weak(this);
    // Projects that arrived during a run are installed from here, as the close is the first moment
    // the list may change again.
    closeObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [weak](NSNotification *) {
            if (Ref<PVAppsController> self = weak.lock()) self->installPending();
        });
    deleteAllObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        "NOTIFICATION_DELETEALLAPPS"_ns, nullptr, dispatch_get_main_queue(), [weak](NSNotification *) {
            if (Ref<PVAppsController> self = weak.lock()) {
                self->setNeedsToReload();
                self->reloadApps();
                if (self->observer_) self->observer_->appsControllerDidRemoveApps();
            }
        });
    PVDeviceCommunicator::centralPoint()->setDelegate(this);
    tableViewProjects_->reloadData();
}

// The settings page in the player's navigation, made on first use and kept.
void PVAppsController::openSettings(NSObject *) {
    if (!settingsNavC_) {
        Ref<PVSettingsController> settings = PVSettingsController::alloc();
        settings->init();
        Ref<PVNavController> nav = PVNavController::alloc();
        nav->init();
        nav->setViewControllers(NSArray::arrayWithObjects({settings}));
        nav->setModalTransitionStyle(UIModalTransitionStyleFlipHorizontal);
        settingsNavC_ = nav;
    }
    // viewWillDisappear() recognises this same controller to leave the transfers on.
    presentViewController_animated_completion(settingsNavC_, YES, nullptr);
}

void PVAppsController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    // Must come before refreshDeviceCommunicator() below, which switches no transfer on while
    // shown_ is NO.
    shown_ = YES;
    if (Ref<NSIndexPath> selected = tableViewProjects_->indexPathForSelectedRow())
        tableViewProjects_->deselectRowAtIndexPath_animated(selected, YES);
    refreshDeviceCommunicator(NO);
    // The receiving flag is read again from the communicator before the reload, because the row
    // count depends on it.
    if (needsToReload_) {
        needsToReload_ = NO;
        isReceivingData_ = PVDeviceCommunicator::centralPoint()->isReceivingData();
    }
    reloadApps();
}

// Covered by the launch image or an app's screens, or gone with the window's
// root: both transfers off (one under way finishes first). The settings page
// is where the transfers are switched, so they stay as they are under it.
void PVAppsController::viewWillDisappear(BOOL animated) {
    UIViewController::viewWillDisappear(animated);
    // The navigation controller, when there is one, is asked for the presented page, since a page
    // shown from a child can be held by its parent.
    UIViewController *top = parentViewController() ? parentViewController().get() : this;
    // Returning early also leaves shown_ at YES, so a refresh asked for while the settings page is
    // up still switches the transfers.
    if (settingsNavC_ && top->presentedViewController().get() == settingsNavC_.get()) return;
    shown_ = NO;
    suspendDeviceCommunicator();
}

// Takes the launch image controller's set, so the list and the image that covers it agree on how
// they may turn.
NSUInteger PVAppsController::supportedInterfaceOrientations() {
    return PVLaunchImageViewController::playerOrientations();
}

void PVAppsController::reloadApps() {
    // Callers may come before the view is loaded, when there is no table yet.
    if (tableViewProjects_) tableViewProjects_->reloadData();
}

// Maps a row to its record, or null for a row without one. With three projects, rows 0 to 2 are
// records and row 3 is the progress row; the table methods below rely on that null to tell them
// apart.
PVSpringboardApp *PVAppsController::appAtRow(NSInteger row) const {
    NSMutableArray *apps = PVSpringboardManager::springboard()->projectsListed();
    // The negative check comes first, as the cast would turn -1 into a huge index.
    if (row < 0 || NSUInteger(row) >= apps->count()) return nullptr;
    return dynamic_cast<PVSpringboardApp *>(apps->objectAtIndex(NSUInteger(row)));
}

// ---- rows

void PVAppsController::updatePlaceholder(NSInteger rows) {
    // Runs each time the table counts its rows, so the placeholder follows the list without
    // separate calls after an install or a delete.
    if (!waitingForProjectsView_) return;
    if (rows == 0) {
        waitingForProjectsView_->setFrame(view()->bounds());
        // Added only when not already there, since this can run many times with an empty list.
        if (waitingForProjectsView_->superview() != view()) view()->addSubview(waitingForProjectsView_);
    } else {
        waitingForProjectsView_->removeFromSuperview();
    }
}

NSInteger PVAppsController::tableView_numberOfRowsInSection(UITableView *, NSInteger) {
    // The progress row counts as a row: no projects and a transfer under way give 1, which also
    // takes the placeholder away.
    const NSInteger rows = NSInteger(PVSpringboardManager::springboard()->projectsListed()->count()) +
                           (isReceivingData_ ? 1 : 0);
    updatePlaceholder(rows);
    return rows;
}

// Fills one of two kinds of cell: a project, or the progress row when appAtRow() gives null. Cells
// are reused, so each field is set again on every pass, including to null.
Ref<UITableViewCell> PVAppsController::tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                                       NSIndexPath *indexPath) {
    PVSpringboardApp *app = appAtRow(indexPath->row());
    Ref<UITableViewCell> cell;
    if (app) {
        cell = tableView->dequeueReusableCellWithIdentifier("APP"_ns);
        if (!cell)
            cell = PVAppsTableViewCell::alloc()->initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle,
                                                                               "APP"_ns);
        // The static cast holds because cells under the "APP" identifier are created just above as
        // PVAppsTableViewCell; the progress row must keep its own identifier.
        auto *row = static_cast<PVAppsTableViewCell *>(cell.get());
        Ref<UIImage> icon = app->icon();
        if (icon) icon = UIImage_PAVOKit::resizedImageWithSize(icon, CGSizeMake(50, 50));
        row->imageView()->setImage(icon);
        // The radius is a fixed share of the 50-point icon, about 8.8; it has to follow if the
        // icon size changes. The clipping below makes it visible on the image.
        row->imageView()->layer()->setCornerRadius(50 / 5.7);
        row->imageView()->setClipsToBounds(YES);
        row->textLabel()->setText(app->name());
        row->detailTextLabel()->setText(NSString::fromUTF8(app->packageSize()->utf8() + " on disk"));
        row->bottomDetailTextLabel()->setText(
            app->creationDate() ? sharedDateFormatter()->stringFromDate(app->creationDate()) : nullptr);
        row->rightDetailTextLabel()->setText(app->version());
        row->rightDetailTextLabel()->setTextColor(accentBlue());
        // Compared by file name rather than by pointer, so the match holds even if the list has
        // another record object for the same package.
        if (newApp_ && app->fileName() && newApp_->fileName() &&
            app->fileName()->isEqual(newApp_->fileName())) {
            Weak<PVAppsController> weak(this);
            Ref<NSIndexPath> path(indexPath);
            // Put off to a later turn of the main queue, because the table is still building this
            // cell and its selection should not change in the middle of that.
            dispatch_async(dispatch_get_main_queue(), [weak, path] {
                if (Ref<PVAppsController> self = weak.lock()) self->blinkCellAtIndex(path);
            });
            // Forgotten at once, so scrolling the row out and back does not blink it again.
            newApp_ = nullptr;
        }
    } else {
        cell = tableView->dequeueReusableCellWithIdentifier("PROGRESS"_ns);
        if (!cell)
            cell = UITableViewCell::alloc()->initWithStyle_reuseIdentifier(UITableViewCellStyleSubtitle,
                                                                           "PROGRESS"_ns);
        // One progress view serves whichever cell shows the progress row. It is taken out of its
        // former cell and starts from 0; the next progress report fills it again.
        if (progressView_) {
            progressView_->removeFromSuperview();
            progressView_->setProgress(0);
        } else {
            progressView_ = PVProgressView::alloc();
            progressView_->initWithFrame(CGRectZero);
        }
        progressView_->setTrackTintColor(UIColor::whiteColor());
        progressView_->setProgressTintColor(accentBlue());
        progressView_->setFrame(cell->contentView()->bounds());
        progressView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                           UIViewAutoresizingFlexibleHeight);
        // Index 0 puts the bar behind the labels, so the text stays readable as the bar fills.
        cell->contentView()->insertSubview_atIndex(progressView_, 0);
        // The labels are remembered so that showProgress_from() can change the text in place,
        // without reloading the row for each step.
        progressLabel_ = cell->textLabel();
        progressDetailLabel_ = cell->detailTextLabel();
        progressIndexPath_ = indexPath;
    }
    cell->textLabel()->setTextColor(UIColor::blackColor());
    cell->detailTextLabel()->setTextColor(UIColor::grayColor());
    cell->setBackgroundColor(UIColor::clearColor());
    return cell;
}

BOOL PVAppsController::tableView_shouldHighlightRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    return appAtRow(indexPath->row()) != nullptr;
}

Ref<NSIndexPath> PVAppsController::tableView_willSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    // Null refuses the selection, so a tap on the progress row does not reach the launch code.
    return appAtRow(indexPath->row()) ? Ref<NSIndexPath>(indexPath) : nullptr;
}

// Shows a newly installed row by selecting it and letting go 0.2 seconds later. The path is held
// by the block, the controller only weakly.
void PVAppsController::blinkCellAtIndex(NSIndexPath *indexPath) {
    tableViewProjects_->selectRowAtIndexPath_animated_scrollPosition(indexPath, YES,
                                                                     UITableViewScrollPositionNone);
    Weak<PVAppsController> weak(this);
    Ref<NSIndexPath> path(indexPath);
    dispatch_after(after(0.2), dispatch_get_main_queue(), [weak, path] {
        if (Ref<PVAppsController> self = weak.lock()) self->unblinkCellAtIndex(path);
    });
}

void PVAppsController::unblinkCellAtIndex(NSIndexPath *indexPath) {
    tableViewProjects_->deselectRowAtIndexPath_animated(indexPath, YES);
}

BOOL PVAppsController::tableView_canEditRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    return appAtRow(indexPath->row()) != nullptr;
}

Ref<NSArray> PVAppsController::tableView_editActionsForRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    // Held weakly because the row's buttons can stay up while the list changes; if the record is
    // gone by the time Delete is pressed, the handler does nothing.
    Weak<PVSpringboardApp> app(appAtRow(indexPath->row()));
    Weak<PVAppsController> weak(this);
    return NSArray::arrayWithObjects({UITableViewRowAction::rowActionWithStyle_title_handler(
        UITableViewRowActionStyleDefault, "Delete"_ns, [weak, app](UITableViewRowAction *, NSIndexPath *) {
            Ref<PVAppsController> self = weak.lock();
            Ref<PVSpringboardApp> target = app.lock();
            if (!self || !target) return;
            const BOOL removed = PVSpringboardManager::springboard()->removeApp(target);
            // The list is reloaded even when the removal failed, so it shows what the store really
            // holds; the observer hears of a success only.
            self->reloadApps();
            if (removed && self->observer_) self->observer_->appsControllerDidRemoveApps();
        })});
}

// ---- launch

BOOL PVAppsController::isSupportedProject(MKProject *project) {
    // Both tests must pass, the build number first: 5329 is refused without asking
    // checkPrefVersion(), 5330 goes on to it.
    return project && project->getBuildVersion() >= 5330 && project->checkPrefVersion();
}

void PVAppsController::tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
    Ref<PVSpringboardApp> app(appAtRow(indexPath->row()));
    // A tap is ignored while a launch waits behind its launch image or the version warning is up;
    // either would otherwise have its pending project replaced.
    if (!app || launchingProject_ || warning_) return;
    // The record forgets its project (closing its connection); the launch
    // takes one of its own over the same package.
    app->close();
    Ref<NSURL> package = app->packageURL();
    Ref<MKProject> project = package ? MKProject::alloc()->initWithURL(package) : nullptr;
    // A warning cancelled after launchProjectAt_withCompilerDelegate() leaves this flag set;
    // without the reset a picked row would run with that caller's record.
    hasCallerRecord_ = false;
    if (!project) {
        // A package that cannot be opened has no versions to check: the run reports it.
        setRunningApp(app);
        launchProject_simulateLaunchImage(nullptr, NO);
        return;
    }
    if (isSupportedProject(project))
        runProject_app(project, app);
    else
        projectVersionWarning_app(project, app);
}

// Launches from a URL, without a list record and without a launch image. A URL that gives no
// project still goes to run(), which passes null on to the application.
void PVAppsController::launchProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate) {
    if (!PAVOApplication::shared() || warning_ || launchingProject_) return;
    hasCallerRecord_ = delegate != nullptr;
    // Copied by value, since the launch may wait for an answer to the warning long after the
    // caller's own struct is gone.
    callerRecord_ = delegate ? *delegate : brindle_delegate_t{};
    Ref<MKProject> project = url ? MKProject::alloc()->initWithURL(url) : nullptr;
    if (!project || isSupportedProject(project)) {
        launchingProject_ = project;
        run();
        return;
    }
    // The null record makes "Continue" start the project directly instead of through
    // runProject_app().
    projectVersionWarning_app(project, nullptr);
}

void PVAppsController::projectVersionWarning_app(MKProject *project, PVSpringboardApp *app) {
    // The project is held strongly until the alert is answered, the list record only weakly, as it
    // may be deleted meanwhile.
    pending_ = project;
    pendingApp_ = Weak<PVSpringboardApp>(app);
    Ref<NSString> name = project ? project->name() : nullptr;
    Ref<NSString> message = NSString::stringWithFormat(
        "The %s project has been compiled with an different version of Pavo, this version mismatch can lead "
        "to unexpected behaviors.\n\nPlease consider re-sending the project from an updated version of Pavo "
        "and "
        "make sure to have the latest PavoPlayer build.",
        name ? name->UTF8String() : "");
    // Besides holding the alert, a non-null warning_ is the sign that one is up, which blocks
    // further launches until the answer clears it.
    warning_ = UIAlertView::alloc();
    warning_->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "Warning"_ns, message, this, "Cancel"_ns, {"Continue"_ns});
    warning_->show();
}

void PVAppsController::alertView_clickedButtonAtIndex(UIAlertView *alert, NSInteger index) {
    if (alert != warning_.get()) return;
    warning_ = nullptr;
    // Moved out of the member, so on Cancel the controller's hold on the project ends with this
    // call.
    Ref<MKProject> project = std::move(pending_);
    Ref<PVSpringboardApp> app = pendingApp_.lock();
    if (index == alert->cancelButtonIndex()) {
        if (Ref<NSIndexPath> selected =
                tableViewProjects_ ? tableViewProjects_->indexPathForSelectedRow() : nullptr)
            tableViewProjects_->deselectRowAtIndexPath_animated(selected, YES);
        return;
    }
    // The record is null for a launch by URL, or when it went away while the alert was up; the
    // project then starts without a launch image.
    if (app)
        runProject_app(project, app);
    else
        launchProject_simulateLaunchImage(project, NO);
}

// The desktop tool's editor-only rows go from the stored database for good.
void PVAppsController::runProject_app(MKProject *project, PVSpringboardApp *app) {
    // These deletes change the installed package itself, and a repeated launch finds nothing left
    // to remove. A null project skips them.
    if (project) {
        project->sqlExecute("DELETE FROM CoreProperties WHERE prop_key='THUMB-DATA';"_ns);
        project->sqlExecute("DELETE FROM CoreProperties WHERE prop_key LIKE 'IDE_%';"_ns);
        project->sqlExecute("DELETE FROM CoreInternals WHERE pref_key LIKE 'IDE_%';"_ns);
    }
    // Set before the launch, because the log and error callbacks look up the running record to
    // find their console.
    setRunningApp(app);
    launchProject_simulateLaunchImage(project, YES);
}

void PVAppsController::launchProject_simulateLaunchImage(MKProject *project, BOOL simulate) {
    // A second call during the wait before run() is dropped; run() empties the member and so opens
    // the way again.
    if (launchingProject_) return;
    launchingProject_ = project;
    Ref<UIImage> image;
    if (simulate && project && project->launchImage()) {
        UIApplication *shared = UIApplication::sharedApplication();
        // Falls back to 1, portrait, when there is no application object to ask.
        const NSInteger orientation = shared ? NSInteger(shared->statusBarOrientation()) : 1;
        image = project->launchImage()->launchImageForDeviceType_orientation(
            NSInteger(UIDevice_PAVOKit::deviceType(UIDevice::currentDevice())), orientation);
    }
    // No image wanted or none found: the run starts within this call, with no delay.
    if (!image) {
        run();
        return;
    }
    launchImageViewController_ = PVLaunchImageViewController::alloc();
    launchImageViewController_->init();
    launchImageViewController_->setImage(image);
    // The presented controller stays up until the run replaces the screen;
    // the close dismisses what the player's navigation still presents.
    UIViewController *presenter = parentViewController() ? parentViewController().get() : this;
    zoomIn(presenter);
    Weak<PVAppsController> weak(this);
    // The run starts on this timer, not on the end of the zoom, so changing one duration does not
    // move the other. If the controller is gone by then, the launch is dropped.
    dispatch_after(after(0.4), dispatch_get_main_queue(), [weak] {
        if (Ref<PVAppsController> self = weak.lock()) self->run();
    });
}

// The launch image grows out of the picked row over a snapshot of the list,
// which grows away from it, a frame each clock step: presented in place
// without the platform's own animation, then moved by the clock.
void PVAppsController::zoomIn(UIViewController *presenter) {
    UIView *from = presenter->view();
    Ref<UIWindow> window = from->window();
    Ref<UIImageView> snapshot;
    if (window) {
        // Taken before the launch image is presented, or it would show the image instead of the
        // list.
        CGImageRef shot = window->snapshotImage(0);
        if (shot)
            snapshot = UIImageView::alloc()->initWithImage(
                UIImage::imageWithCGImage_scale_orientation(shot, UIScreen::mainScreen()->scale(),
                                                            UIImageOrientationUp)
                    .get());
    }
    presenter->presentViewController_animated_completion(launchImageViewController_, NO, nullptr);
    UIView *to = launchImageViewController_->view();
    UIView *container = to->superview();
    // Without a container there is nothing to animate in; the image has been presented and simply
    // stays in place.
    if (!container) return;
    const CGRect bounds = from->bounds();
    const CGFloat W = bounds.size.width, H = bounds.size.height;
    CGPoint centre{W / 2, H / 2};
    if (Ref<NSIndexPath> picked =
            tableViewProjects_ ? tableViewProjects_->indexPathForSelectedRow() : nullptr) {
        // Converted from the table's scrolled coordinates to those of the presenting view, in
        // which the frames below are worked out.
        const CGRect row = tableViewProjects_->convertRect_toView(
            tableViewProjects_->rectForRowAtIndexPath(picked.get()), from);
        centre = {row.origin.x + row.size.width / 2, row.origin.y + row.size.height / 2};
    }
    // A tenth of the screen at the left edge, level with the row. For a 400 by 800 screen and a
    // row centred at y 200 this is x 0, y 160, 40 wide and 80 high.
    const CGRect toStart{{0, centre.y - H / 20}, {W / 10, H / 10}};
    // The doubled snapshot is shifted to bring the row to mid-screen: with H 800 and a row at y
    // 300, the origin is 400 - 600 = -200, and the row lands at 600 - 200 = 400. The clamp to
    // between -H and 0 keeps the screen covered: a row at y 100 would give 200 and gets 0.
    const CGRect shotEnd{{std::max(std::min(W / 2 - 2 * centre.x, CGFloat(0)), -W),
                          std::max(std::min(H / 2 - 2 * centre.y, CGFloat(0)), -H)},
                         {2 * W, 2 * H}};
    if (snapshot) {
        snapshot->setFrame(bounds);
        container->insertSubview_belowSubview(snapshot, to);
    }
    // Straight-line blend of two frames: t 0 gives a, t 1 gives b.
    auto mix = [](CGRect a, CGRect b, double t) {
        auto m = [t](CGFloat x, CGFloat y) { return CGFloat(x + (y - x) * t); };
        return CGRect{{m(a.origin.x, b.origin.x), m(a.origin.y, b.origin.y)},
                      {m(a.size.width, b.size.width), m(a.size.height, b.size.height)}};
    };
    // Weak, as either view may be taken down before the clock has finished; each step then skips
    // the missing one.
    Weak<UIView> toView(to), shotView(snapshot.get());
    zoom_ = pavo::uikit::ClockAnimation::start(
        kZoomDuration,
        [=](double t) {
            if (Ref<UIView> v = toView.lock()) {
                v->setFrame(mix(toStart, bounds, t));
                v->setAlpha(CGFloat(0.8 + 0.2 * t));
            }
            if (Ref<UIView> v = shotView.lock()) v->setFrame(mix(bounds, shotEnd, t));
        },
        [shotView](bool) {
            // Removed whatever the flag says, so the snapshot does not stay behind the image after
            // the animation ends.
            if (Ref<UIView> v = shotView.lock()) v->removeFromSuperview();
        });
}

brindle_delegate_t PVAppsController::runRecord(PAVOApplication *app) {
    brindle_delegate_t record{};
    // The cast to NSObject * before void * matters: listOf() reads it back as that type, and a
    // pointer to another base could differ.
    record.xdata = static_cast<void *>(static_cast<NSObject *>(app));
    record.log_callback = pv_log_callback;
    record.error_callback = pv_error_callback;
    // The application takes a given record as it is: the loaders it would
    // have installed come along.
    record.log_clear = app_log_clear_callback;
    record.loadfile_callback = reinterpret_cast<void *>(&app_loadfile_callback);
    record.optional_classes = reinterpret_cast<void *>(&app_optional_classes_callback);
    return record;
}

void PVAppsController::run() {
    // Holds the controller through the call into the application, since a member is still touched
    // after it.
    Ref<PVAppsController> keep(this);
    // Taken out before the application is called, so the member no longer blocks launches while
    // the project runs.
    Ref<MKProject> project = std::move(launchingProject_);
    launchingProject_ = nullptr;
    PAVOApplication *app = PAVOApplication::shared();
    if (!app) return;
    brindle_delegate_t record = hasCallerRecord_ ? callerRecord_ : runRecord(app);
    // A caller's record serves one run; the next launch gets the default unless it brings its own.
    hasCallerRecord_ = false;
    app->runProject_withCompilerDelegate(project, &record);
    // When no run came about, the launch image's controller is let go here.
    if (!app->isRunning()) launchImageViewController_ = nullptr;
}

// ---- communicator

void PVAppsController::suspendDeviceCommunicator() {
    // Switches the channels themselves and leaves the application's settings alone, so
    // refreshDeviceCommunicator() can bring back what the user chose.
    PVDeviceCommunicator::centralPoint()->setEnableOTATransfer(NO);
    PVDeviceCommunicator::centralPoint()->setEnableUSBTransfer(NO);
}

// Brings both channels in line with the application's settings. With restart set they are switched
// off first, so one that was already on is started afresh.
void PVAppsController::refreshDeviceCommunicator(BOOL restart) {
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    PAVOApplication *app = PAVOApplication::shared();
    if (!app) return;
    // While the list is covered by a run the transfers stay off; only the button is brought up to
    // date.
    if (!shown_) {
        updateStatus();
        return;
    }
    if (restart) {
        communicator->setEnableOTATransfer(NO);
        communicator->setEnableUSBTransfer(NO);
    }
    // A channel needs both the main switch and its own: main on, OTA off and USB on leaves just
    // USB running.
    communicator->setEnableOTATransfer(app->enableDataTransfer() && app->dataTransferOTA());
    communicator->setEnableUSBTransfer(app->enableDataTransfer() && app->dataTransferUSB());
    updateStatus();
}

// The local network counts as missing when its channel is wanted and could not
// start (there is no Wi-Fi monitor and no "en0" here); the button stays
// usable while the loopback channel is on.
void PVAppsController::updateStatus() {
    PAVOApplication *app = PAVOApplication::shared();
    if (!dataTransferButton_ || !app) return;
    PVDeviceCommunicator *communicator = PVDeviceCommunicator::centralPoint();
    const bool on = app->enableDataTransfer();
    const bool otaWanted = on && app->dataTransferOTA();
    // With the main switch off nothing counts as missing, so the button stays enabled as long as
    // one channel is chosen, and can switch the transfers back on.
    const bool otaMissing = otaWanted && !communicator->isListeningOnOTA();
    const bool usbUp = on && app->dataTransferUSB() && communicator->isListeningOnUSB();
    // Example: both channels wanted and the network one not listening. With USB listening the
    // button is enabled and shows ON; with USB down as well it is disabled and shows OFF.
    dataTransferButton_->setEnabled((app->dataTransferOTA() || app->dataTransferUSB()) &&
                                    !(otaMissing && !usbUp));
    dataTransferButton_->setImage(
        PVBarImageNamed(on && !(otaMissing && !usbUp) ? "ConnectionON" : "ConnectionOFF").get());
}

void PVAppsController::toggleDataTransferButton(NSObject *) {
    PAVOApplication *app = PAVOApplication::shared();
    if (!app) return;
    app->setEnableDataTransfer(!app->enableDataTransfer());
    // The restart makes each channel begin anew after a toggle instead of keeping an earlier
    // state.
    refreshDeviceCommunicator(YES);
}

void PVAppsController::communicatorListeningStateChanged() {
    updateStatus();
    if (observer_) observer_->appsControllerListeningStateChanged();
}

void PVAppsController::communicatorErrorDidOccurred(NSError *error) {
    Ref<NSString> text = error ? error->localizedDescription() : nullptr;
    if (PAVOApplication *app = PAVOApplication::shared())
        app->displayAlertWithTitle_message("A communication error did occurred"_ns, text ? text : ""_ns);
}

void PVAppsController::communicatorReceivingProjectDataFrom_progress(NSString *peer, NSProgress *progress) {
    // The former transfer's observation ends before the member is replaced, as the old object is
    // needed to stop it.
    if (observedProgress_) DMObserver::stopObservingKeypathsChangeFrom(this, observedProgress_.get());
    observedProgress_ = progress;
    // Set before the insert below, because the table counts its rows again and the extra row is
    // counted only with this flag.
    isReceivingData_ = YES;
    const NSInteger row = NSInteger(PVSpringboardManager::springboard()->projectsListed()->count());
    // A non-null path means the row is already in the table, so repeated calls for one transfer do
    // not insert it twice.
    if (tableViewProjects_ && !newRowIndexPath_) {
        newRowIndexPath_ = NSIndexPath::indexPathForRow_inSection(row, 0);
        tableViewProjects_->insertRowsAtIndexPaths_withRowAnimation(
            NSArray::arrayWithObjects({newRowIndexPath_}), UITableViewRowAnimationLeft);
    }
    // Shown once right away; the observation below reports later changes only.
    showProgress_from(progress ? progress->fractionCompleted() : 0, peer);
    if (!progress) return;
    Weak<PVAppsController> weak(this);
    // Weak, so that the block does not keep alive the very object it observes.
    Weak<NSProgress> changed(progress);
    Ref<NSString> from(peer);
    DMObserver::onKeypathChange_options_from_do(
        this, "fractionCompleted"_ns, NSKeyValueObservingOptionNew, progress,
        [weak, from, changed](DMObservationItem *, NSDictionary *) {
            // The fraction may change on another thread, while the views may be touched on the
            // main one only.
            dispatch_main_async_safe([weak, from, changed] {
                Ref<PVAppsController> self = weak.lock();
                Ref<NSProgress> p = changed.lock();
                // A block queued for an earlier transfer can still arrive after a new one has
                // begun; comparing with the current progress drops it.
                if (self && p && p == self->observedProgress_)
                    self->showProgress_from(p->fractionCompleted(), from);
            });
        });
}

void PVAppsController::showProgress_from(double fraction, NSString *peer) {
    // Both exist once the progress row's cell has been built; reports before that have nothing to
    // draw on.
    if (!progressView_ || !progressLabel_) return;
    if (progressView_->superview()) progressView_->setFrame(progressView_->superview()->bounds());
    progressView_->setProgress(float(fraction));
    // Only exactly 1.0 counts as done. 0.424 reads "42%", and 0.999 rounds to "100%" but is still
    // shown as receiving.
    if (fraction != 1.0) {
        progressLabel_->setText(NSString::stringWithFormat("Receiving project... %0.0f%%", fraction * 100));
    } else {
        progressLabel_->setText("Completed"_ns);
        // The bar leaves the cell when finished; building the next progress row puts it back.
        progressView_->removeFromSuperview();
        progressView_->setProgress(0);
    }
    progressDetailLabel_->setText(NSString::fromUTF8("From " + (peer ? peer->utf8() : std::string())));
}

void PVAppsController::communicatorConnectionWithIDEStateChange(NSInteger state) {
    // Only state 0 clears the progress row; other states change nothing here.
    if (state != 0) return;
    if (progressView_) {
        progressView_->setProgress(0);
        progressView_->removeFromSuperview();
    }
    if (newRowIndexPath_ && tableViewProjects_) {
        // Cleared before the delete, so that the row count the table asks for is already one less.
        isReceivingData_ = NO;
        Ref<NSIndexPath> row = std::move(newRowIndexPath_);
        tableViewProjects_->deleteRowsAtIndexPaths_withRowAnimation(NSArray::arrayWithObjects({row}),
                                                                    UITableViewRowAnimationAutomatic);
    }
    // Also covers the case without a table, where the branch above was skipped.
    newRowIndexPath_ = nullptr;
}

// Data wins over a URL when both are given, and the name is used with the URL only. An installed
// project is replaced; null means nothing was given or the store refused.
Ref<PVSpringboardApp> PVAppsController::install(NSData *data, NSString *name, NSURL *url) {
    PVSpringboardManager *store = PVSpringboardManager::springboard();
    if (data) return store->addProjectWithData_replace(data, YES);
    if (url) return store->addProjectAtURL_name_replace(url, name, YES);
    return nullptr;
}

void PVAppsController::communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *name,
                                                                         NSURL *url, NSError *error) {
    newApp_ = nullptr;
    // The row is no longer tracked, so a later state 0 does not try to delete a row that the
    // reload has already removed.
    newRowIndexPath_ = nullptr;
    PAVOApplication *app = PAVOApplication::shared();
    // Only a good arrival is put off; an error goes on to the alert even while an app is running.
    if (!error && (data || url) && app && app->isRunning()) {
        // Never over a running app: installed once it has closed.
        arrivals_.push_back({Ref<NSData>(data), Ref<NSString>(name), Ref<NSURL>(url)});
        isReceivingData_ = NO;
        return;
    }
    // Set before the reload, where tableView_cellForRowAtIndexPath() looks for this record to
    // blink its row.
    if (!error) newApp_ = install(data, name, url);
    // The reload below blinks the new row and forgets it.
    Ref<PVSpringboardApp> installed = newApp_;
    if (!newApp_ && app)
        app->displayAlertWithTitle_message("Communication Error"_ns,
                                           "An error occurred while receiving a Pavo app."_ns);
    // Must precede the reload, or the table would still count a progress row.
    isReceivingData_ = NO;
    reloadApps();
    if (observer_) {
        // Empty on success; otherwise the transfer's error text, the store's last error, or
        // "nothing arrived" when neither data nor URL came.
        std::string reason;
        if (error)
            reason = error->localizedDescription()->utf8();
        else if (!installed)
            reason = data || url ? PVSpringboardManager::springboard()->lastError() : "nothing arrived";
        observer_->appsControllerDidReceive(installed.get(), reason);
    }
}

void PVAppsController::installPending() {
    PAVOApplication *app = PAVOApplication::shared();
    // If another run has already begun by the time the notification is handled, the queue waits
    // for the next close.
    if (app && app->isRunning()) return;
    while (!arrivals_.empty()) {
        Arrival next = std::move(arrivals_.front());
        // Taken off the queue before the install, so if the observer leads back here the same
        // arrival is not installed twice.
        arrivals_.pop_front();
        Ref<PVSpringboardApp> installed = install(next.data, next.name, next.url);
        // Each arrival overwrites the one before, so after several the blink goes to the last, or
        // to none if that one failed.
        newApp_ = installed;
        if (observer_)
            observer_->appsControllerDidReceive(installed.get(),
                                                installed ? std::string()
                                                          : PVSpringboardManager::springboard()->lastError());
    }
    // One reload after the whole queue, which also drops a progress row left from a transfer that
    // ended during the run.
    reloadApps();
}
