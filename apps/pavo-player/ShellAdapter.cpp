/*
 * Drives the application without its normal user: starts it, runs a package or an installed app in
 * it, closes it, and hands out its window, screen image and project. Calls go in order: launch
 * creates the application held in State, then run or openInstalledApp starts a project, then close
 * or closeLikeGesture ends it. While a project started by run plays, the virtual machine's log and
 * error callbacks find the adapter through current_adapter and pass their text to the Output
 * functions before the application's own callbacks get it. Closing and opening drain the main run
 * loop before returning, so work queued there has run by then.
 */
#include "ShellAdapter.h"

#include "player/PVAppsController.h"
#include "player/PVDeviceCommunicator.h"
#include "player/PVSpringboardApp.h"

#include "app/PAVOApplication.h"
#include "brindle/brindle_callstack.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGContext.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "player/PVPlayerHost.h"
#include "project/MKProject.h"

#include <filesystem>
#include <set>
#include <vector>

namespace pavo::player {

namespace {

// The adapter whose run the machine's callbacks report to: one run per
// process at a time, on the main thread.
ShellAdapter *current_adapter = nullptr;

// An unlisted type gets an empty title, which Session's error output takes as a sign to print the
// message alone.
const char *titleOf(brindle_error_type_t type) {
    switch (type) {
    case BRINDLE_ERROR_SYNTAX: return "Syntax Error";
    case BRINDLE_ERROR_SEMANTIC: return "Semantic Error";
    case BRINDLE_ERROR_RUNTIME: return "Runtime Error";
    case BRINDLE_ERROR_IO: return "I/O Error";
    case BRINDLE_WARNING: return "Warning";
    default: return "";
    }
}

// Prints, then hands on to the application's own callbacks so its alerts
// and the project log stay as they are with the player's record.
void on_log(brindle_vm *vm, const char *message, void *xdata) {
    if (current_adapter) current_adapter->reportLog(message ? message : "");
    app_log_callback(vm, message, xdata);
}

void on_error(brindle_vm *vm, brindle_error_type_t type, const char *message, brindle_error_desc_t position,
              void *xdata) {
    if (current_adapter) {
        std::string text = message ? message : "";
        if (position.lineno) text += " (line " + std::to_string(position.lineno) + ")";
        std::string stack;
        if (vm && vm_callstack_text(vm, stack) && !stack.empty()) {
            // Drops one trailing newline, since whoever prints the text ends the line itself.
            if (stack.back() == '\n') stack.pop_back();
            text += "\ncall stack:\n" + stack;
        }
        current_adapter->reportError(titleOf(type), text, type == BRINDLE_WARNING);
    }
    app_error_callback(vm, type, message, position, xdata);
}

// The classes the shipped bridge description names live in static libraries
// that nothing else here refers to; naming them keeps them linked in.
void linkDescribedClasses() {
    pavo::app::linkObjectClasses();
}

// The pointers serve only to tell alerts apart; the set keeps no alert alive, so they must not be
// dereferenced later.
std::set<UIAlertView *> shownAlerts() {
    std::set<UIAlertView *> shown;
    for (const Ref<UIAlertView> &a : UIAlertView::visibleAlerts())
        shown.insert(a.get());
    return shown;
}

} // namespace

struct ShellAdapter::State {
    Ref<PAVOApplication> application;
};

ShellAdapter::ShellAdapter(Output output) : output_(std::move(output)), state_(std::make_unique<State>()) {
    current_adapter = this;
}

// Takes the application down in steps: the running project first, then the window's content, then
// alerts, and last the shared application. The run loop is drained once while the application
// still exists, so queued work can still reach it, and again after the reference is dropped, for
// whatever that release queued.
ShellAdapter::~ShellAdapter() {
    close();
    if (state_->application) {
        if (Ref<UIWindow> w = state_->application->window()) {
            w->setRootViewController(nullptr);
            w->setHidden(YES);
        }
        // Alerts keep themselves alive until dismissed; none outlives the player.
        for (const Ref<UIAlertView> &alert : UIAlertView::visibleAlerts()) {
            // With the delegate gone first, the dismissal cannot call back into an application
            // that is being taken down.
            alert->setDelegate(nullptr);
            alert->dismissWithClickedButtonIndex_animated(0, NO);
        }
        pavo::dispatch::RunLoop::main().runUntilIdle();
        UIApplication::setSharedApplication(nullptr);
        state_->application = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    uikit::resetInputState();
    // A newer adapter may have registered itself meanwhile; its registration stays.
    if (current_adapter == this) current_adapter = nullptr;
}

bool ShellAdapter::launch(std::string *error, bool takesProjects) {
    linkDescribedClasses();
    // Set ahead of the launch, so the communicator already knows its state when the application
    // starts up.
    PVDeviceCommunicator::centralPoint()->setOffline(!takesProjects);
    state_->application = launchHeadless();
    if (!state_->application || !state_->application->window()) {
        *error = "the application could not be launched";
        return false;
    }
    // The limit is handed over here, so it has to be set before launch, as Session::run does.
    state_->application->setScriptMemoryLimit(memoryLimit_);
    return true;
}

// Succeeds only if the project is running when the call returns. Two checks decide that: a new
// "Run error" alert gives the most telling reason, and isRunning catches a start that failed
// without one.
bool ShellAdapter::run(const std::string &packagePath, std::string *error) {
    PAVOApplication *app = state_->application.get();
    if (!app) {
        *error = "the application is not launched";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(packagePath, ec)) {
        *error = "no project package at " + packagePath;
        return false;
    }
    brindle_delegate_t record{};
    record.xdata = app;
    record.log_callback = on_log;
    record.log_clear = app_log_clear_callback;
    record.error_callback = on_error;
    record.loadfile_callback = reinterpret_cast<void *>(&app_loadfile_callback);
    record.optional_classes = reinterpret_cast<void *>(&app_optional_classes_callback);

    // Taken before the start, so an alert left from earlier is not mistaken for this run's
    // failure.
    const std::set<UIAlertView *> before = shownAlerts();
    std::string path = std::filesystem::absolute(packagePath, ec).string();
    app->runProjectAt_withCompilerDelegate(NSURL::fileURLWithPath_isDirectory(NSString::fromUTF8(path), YES),
                                           &record);
    // The run's own failures ("Run error") are alerts that no callback sees.
    for (const Ref<UIAlertView> &alert : UIAlertView::visibleAlerts()) {
        if (before.count(alert.get())) continue;
        const std::string title = alert->title() ? alert->title()->utf8() : "";
        if (title != "Run error") continue;
        *error = title + ": " + (alert->message() ? alert->message()->utf8() : "");
        return false;
    }
    if (!app->isRunning()) {
        *error = "the project did not start";
        return false;
    }
    return true;
}

bool ShellAdapter::isRunning() const {
    return state_->application && state_->application->isRunning();
}

// Does nothing when no project runs, so a second call, such as the destructor's after
// Session::quit, is harmless.
void ShellAdapter::close() {
    PAVOApplication *app = state_->application.get();
    if (!app || !app->isRunning()) return;
    app->closeApp(nullptr);
    pavo::dispatch::RunLoop::main().runUntilIdle();
}

void ShellAdapter::closeLikeGesture() {
    PAVOApplication *app = state_->application.get();
    if (!app || !app->isRunning()) return;
    app->handleCloseGesture(nullptr);
    pavo::dispatch::RunLoop::main().runUntilIdle();
}

// Opens the app as a tap on its row would. True means the row was found and selected, not that the
// app has started; isLaunching and isRunning tell that. When two apps share a name, the one in the
// lower row number is opened.
bool ShellAdapter::openInstalledApp(const std::string &name, std::string *error) {
    PAVOApplication *app = state_->application.get();
    auto *list = app ? dynamic_cast<PVAppsController *>(app->appsController().get()) : nullptr;
    if (!list || !list->tableViewProjects()) {
        *error = "there is no apps list";
        return false;
    }
    if (app->isRunning()) {
        *error = "an app is running; close it first";
        return false;
    }
    // The list is walked without a count: the first row that has no app ends it.
    for (NSInteger row = 0;; ++row) {
        PVSpringboardApp *installed = list->appAtRow(row);
        if (!installed) break;
        if (!installed->name() || installed->name()->utf8() != name) continue;
        UITableView *table = list->tableViewProjects();
        Ref<NSIndexPath> path = NSIndexPath::indexPathForRow_inSection(row, 0);
        table->selectRowAtIndexPath_animated_scrollPosition(path, NO, UITableViewScrollPositionNone);
        // Selecting a row from code does not notify the table's delegate in UIKit, so the delegate
        // method is called by hand; without it the row would only be highlighted.
        list->tableView_didSelectRowAtIndexPath(table, path);
        pavo::dispatch::RunLoop::main().runUntilIdle();
        return true;
    }
    *error = "no installed app is named " + name;
    return false;
}

bool ShellAdapter::isLaunching() const {
    PAVOApplication *app = state_->application.get();
    auto *list = app ? dynamic_cast<PVAppsController *>(app->appsController().get()) : nullptr;
    return list && list->launchingProject();
}

UIWindow *ShellAdapter::window() const {
    return state_->application ? state_->application->window().get() : nullptr;
}

// Input goes to a visible key window other than the program's, such as an alert's, else to the
// program's window, which is null before launch. Ask again for each use, as the answer changes
// when an alert comes or goes.
UIWindow *ShellAdapter::inputWindow() const {
    UIWindow *program = window();
    Ref<UIWindow> key = UIWindow::keyWindow();
    // An alert's window lives as long as its alert shows.
    if (!key || key.get() == program || key->isHidden()) return program;
    return key.get();
}

CGImageRef ShellAdapter::screenImage() const {
    UIWindow *program = window();
    if (!program) return nullptr;
    std::vector<Ref<UIWindow>> shown;
    for (const Ref<UIWindow> &w : UIWindow::allWindows())
        if (w.get() == program || !w->isHidden()) shown.push_back(w);
    // With a single window there is nothing to compose, so its own snapshot will do.
    if (shown.size() == 1) return program->snapshotImage(0);
    // Windows over the program's (alerts): each drawn where it stands on the screen, lowest level first.
    const CGFloat scale = UIScreen::mainScreen()->scale();
    const CGRect screen = program->frame();
    CGContextRef context = pavo::graphics::createImageContext(screen.size, false, scale);
    if (!context) return nullptr;
    for (const Ref<UIWindow> &w : shown) {
        w->updateForRendering();
        const CGRect at = w->frame();
        CGContextSaveGState(context);
        // A layer draws from its own origin, so the context is shifted to the window's place: with
        // the program at (0, 0) and an alert at (20, 100), by 20 and 100. Saving and restoring the
        // state around it keeps one window's shift from adding to the next.
        CGContextTranslateCTM(context, at.origin.x - screen.origin.x, at.origin.y - screen.origin.y);
        w->layer()->renderInContext(context);
        CGContextRestoreGState(context);
    }
    return CGBitmapContextCreateImage(context);
}

void ShellAdapter::layOutWindow() const {
    if (UIWindow *w = window()) {
        // Layout can run code that lets go of the window; this reference keeps it alive until the
        // update returns.
        Ref<UIWindow> keep(w);
        w->updateForRendering();
    }
}

MKProject *ShellAdapter::project() const {
    return state_->application ? state_->application->project().get() : nullptr;
}

void ShellAdapter::reportLog(const std::string &line) {
    if (output_.log) output_.log(line);
}

// A warning is passed on without marking the run as failed. An error sets failed_, and nothing
// here clears it, so one error counts even if the project carries on.
void ShellAdapter::reportError(const std::string &title, const std::string &message, bool isWarning) {
    if (!isWarning) failed_ = true;
    if (output_.error) output_.error(title, message);
}

} // namespace pavo::player
