// The player's home screen: the list of installed apps (one row each, 80
// points high), a progress row while a project arrives, and the launch of
// the app picked: its versions checked (the "Warning" alert otherwise), the
// desktop tool's editor-only rows removed, its launch image shown, and 0.4 s
// later the project run through the application with a delegate record
// whose log and error callbacks keep the app's console lines.
//
// It is the device communicator's delegate from the moment its view loads:
// the progress row, the transfer alerts and the installs come from there.
// Each time it appears it switches the channels as the settings say
// (`refreshDeviceCommunicator:`), and it switches both off when it
// disappears (an app runs); a transfer already under way comes in whole
// first and is installed once that app has closed, never over it. The
// player's own settings page over it counts as the list still shown, since
// the transfers are switched there. Focus changes switch nothing.
#pragma once

#include "brindle/brindle_vm.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIClockAnimation.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"
#include "player/PVDeviceCommunicator.h"
#include "player/PVLaunchImageViewController.h"
#include "player/PVProgressView.h"
#include "player/PVSpringboardApp.h"
#include "project/MKProject.h"

#include <deque>
#include <string>

class NSURL;
class PAVOApplication;

// A host without a screen to show them on hears what the list does with
// transfers (pavo-player serve prints it). Called on the main queue.
class PVAppsControllerObserver {
  public:
    virtual ~PVAppsControllerObserver() = default;
    // An arrival was installed as `app`, or refused (`app` nil) for `reason`.
    virtual void appsControllerDidReceive(PVSpringboardApp * /*app*/, const std::string & /*reason*/) {}
    // A channel of the communicator started or stopped listening.
    virtual void appsControllerListeningStateChanged() {}
    // Apps were removed (the row's "Delete", the settings' "Delete All Apps").
    virtual void appsControllerDidRemoveApps() {}
};

class PVAppsController : public UIViewController,
                         public UITableViewDataSource,
                         public UITableViewDelegate,
                         public PVDeviceCommunicatorProtocol {
    PAVO_OBJC_CLASS(PVAppsController, UIViewController)
  public:
    PVAppsController() = default;
    ~PVAppsController() override;
    static void registerClass(pavo::objc::ClassBuilder<PVAppsController> &b);
    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void viewWillDisappear(BOOL animated) override;
    NSUInteger supportedInterfaceOrientations() override;
    // From appearing until it disappears for something other than the settings page.
    BOOL isShown() const { return shown_; }

    UITableView *tableViewProjects() const { return tableViewProjects_.get(); }
    UIView *waitingForProjectsView() const { return waitingForProjectsView_.get(); }
    PVProgressView *progressView() const { return progressView_.get(); }
    UILabel *progressLabel() const { return progressLabel_.get(); }
    UILabel *progressDetailLabel() const { return progressDetailLabel_.get(); }
    BOOL isReceivingData() const { return isReceivingData_; }
    Ref<MKProject> launchingProject() const { return launchingProject_; }
    PVLaunchImageViewController *launchImageViewController() const {
        return launchImageViewController_.get();
    }
    Ref<PVSpringboardApp> runningApp() const { return runningApp_.lock(); }
    void setRunningApp(PVSpringboardApp *app) { runningApp_ = Weak<PVSpringboardApp>(app); }
    Ref<PVSpringboardApp> newApp() const { return newApp_; }
    void setNeedsToReload() { needsToReload_ = YES; }
    // The listed app of a row, or nil (the progress row, a row past the list).
    PVSpringboardApp *appAtRow(NSInteger row) const;

    // ---- launch
    // Runs the package when it was made for this player (BUILD_VERSION at
    // least 5330 and PREF_VERSION 16); otherwise the "Warning" alert first,
    // whose "Continue" runs it and "Cancel" leaves it. A given record is
    // copied and used instead of the list's own.
    void launchProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate);
    static BOOL isSupportedProject(MKProject *project);
    void runProject_app(MKProject *project, PVSpringboardApp *app);
    void projectVersionWarning_app(MKProject *project, PVSpringboardApp *app);
    void launchProject_simulateLaunchImage(MKProject *project, BOOL simulate);
    void run();
    // The launch image's zoom out of the picked row, on the run loop's clock.
    static constexpr double kZoomDuration = 0.2;
    void alertView_clickedButtonAtIndex(UIAlertView *alert, NSInteger index);
    // The record the list gives runs: its own callbacks, the application's loaders.
    static brindle_delegate_t runRecord(PAVOApplication *app);

    // The settings page, presented in its own navigation.
    void openSettings(NSObject *sender);
    UIViewController *settingsNavC() const { return settingsNavC_.get(); }

    // ---- rows
    void blinkCellAtIndex(NSIndexPath *indexPath);
    void unblinkCellAtIndex(NSIndexPath *indexPath);
    // The progress row's fraction (0..1) and the sender's name, as the
    // transfer reports them.
    void showProgress_from(double fraction, NSString *peer);

    // ---- table
    NSInteger tableView_numberOfRowsInSection(UITableView *tableView, NSInteger section) override;
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                         NSIndexPath *indexPath) override;
    CGFloat tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath *) override { return 80; }
    BOOL tableView_shouldHighlightRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    Ref<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView *tableView, NSIndexPath *indexPath) override;
    BOOL tableView_canEditRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    Ref<NSArray> tableView_editActionsForRowAtIndexPath(UITableView *tableView,
                                                        NSIndexPath *indexPath) override;

    // ---- communicator
    // Switches the transfers off (the application resigns active).
    void suspendDeviceCommunicator();
    // The transfers as the settings say, first switched off when restarting;
    // while the list is not shown (an app runs) they stay off.
    void refreshDeviceCommunicator(BOOL restart);
    // Inverts "enableDataTransfer" and restarts the transfers.
    void toggleDataTransferButton(NSObject *sender);
    // The transfer button's image and enabled state from the settings and the channels.
    void updateStatus();
    UIBarButtonItem *dataTransferButton() const { return dataTransferButton_.get(); }
    void communicatorListeningStateChanged() override;
    void communicatorErrorDidOccurred(NSError *error) override;
    void communicatorDidReceivedProjectData_name_url_error(NSData *data, NSString *name, NSURL *url,
                                                           NSError *error) override;
    // Called once per transfer as it starts (the progress row appears, and
    // follows the progress's "fractionCompleted") and with state 0 when the
    // connection goes (the row goes).
    void communicatorReceivingProjectDataFrom_progress(NSString *peer, NSProgress *progress) override;
    void communicatorConnectionWithIDEStateChange(NSInteger state) override;
    // Installs what arrived while an app ran; after the close.
    void installPending();
    // Not owned; nil for none.
    void setObserver(PVAppsControllerObserver *observer) { observer_ = observer; }

  private:
    void reloadApps();
    void updatePlaceholder(NSInteger rows);
    Ref<PVSpringboardApp> install(NSData *data, NSString *name, NSURL *url);
    PVAppsControllerObserver *observer_ = nullptr;

    Ref<UITableView> tableViewProjects_;
    Ref<UIView> waitingForProjectsView_;
    Ref<PVProgressView> progressView_; // made on first use, moved between progress cells
    Ref<UILabel> progressLabel_, progressDetailLabel_;
    Ref<NSIndexPath> progressIndexPath_, newRowIndexPath_;
    Ref<NSProgress> observedProgress_; // the transfer's progress the row follows
    Ref<PVSpringboardApp> newApp_;
    BOOL needsToReload_ = NO;
    BOOL isReceivingData_ = NO;
    BOOL shown_ = NO;
    Ref<MKProject> launchingProject_;
    Ref<PVLaunchImageViewController> launchImageViewController_;
    std::shared_ptr<pavo::uikit::ClockAnimation> zoom_;
    void zoomIn(UIViewController *presenter);
    Weak<PVSpringboardApp> runningApp_;

    // The launch waiting for the version warning's answer.
    Ref<MKProject> pending_;
    Weak<PVSpringboardApp> pendingApp_;
    Ref<UIAlertView> warning_;
    brindle_delegate_t callerRecord_{};
    bool hasCallerRecord_ = false;

    // Archives that arrived while an app ran.
    struct Arrival {
        Ref<NSData> data;
        Ref<NSString> name;
        Ref<NSURL> url;
    };
    std::deque<Arrival> arrivals_;
    Ref<NSObject> closeObserver_, deleteAllObserver_;
    Ref<UIViewController> settingsNavC_;
    Ref<UIBarButtonItem> dataTransferButton_;
};
