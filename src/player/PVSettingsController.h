// The player's settings: the transfer switches, the gesture that closes a
// running app (page 1 lists them), "Delete All Apps", the version and IP
// address rows and the way to the console. Settings live in the standard
// user defaults through the application object and take effect on the
// device communicator at once.
//
// The switches are the platform's switches in the rows' accessory place: a
// tap flips one and its value-changed action stores the setting and
// switches the channel at once.
#pragma once

#include "net/NetworkReachability.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIViewController.h"
#include "player/PVSpringboardApp.h"

#include <memory>

class PVSettingsController : public UIViewController,
                             public UITableViewDataSource,
                             public UITableViewDelegate {
    PAVO_OBJC_CLASS(PVSettingsController, UIViewController)
  public:
    PVSettingsController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVSettingsController> &b);

    Ref<NSObject> init() override;
    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void viewWillDisappear(BOOL animated) override;

    uint64_t settingPage() const { return settingPage_; }
    void setSettingPage(uint64_t page);
    UITableView *settingsTableView() const { return settingsTableView_.get(); }
    UISwitch *dataTransferS() const { return dataTransferS_.get(); }
    UISwitch *otaTransferS() const { return otaTransferS_.get(); }
    UISwitch *usbTransferS() const { return usbTransferS_.get(); }
    static Ref<NSString> gestureName(uint64_t gesture); // nil outside 0 to 5

    // The "WiFi" switch turns red while the network is not reached over Wi-Fi.
    void updateStatus();
    UIBarButtonItem *backButton() const { return backButton_.get(); }
    // The "Delete All Apps" sheet while it shows.
    UIAlertController *deleteSheet() const { return sheet_.get(); }
    void actionDataTransfer(NSObject *sender);
    void actionUsbTransfer(NSObject *sender);
    void actionOtaTransfer(NSObject *sender);
    void returnToApps(NSObject *sender);
    // What "Delete All Apps" of the sheet does.
    void deleteAllApps();

    NSInteger numberOfSectionsInTableView(UITableView *) override;
    NSInteger tableView_numberOfRowsInSection(UITableView *, NSInteger section) override;
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                         NSIndexPath *indexPath) override;
    BOOL tableView_shouldHighlightRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    Ref<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView *tableView, NSIndexPath *indexPath) override;

  private:
    bool selectable(NSIndexPath *indexPath) const;
    void push(UIViewController *controller);

    Ref<UITableView> settingsTableView_;
    Ref<UISwitch> dataTransferS_, otaTransferS_, usbTransferS_;
    Ref<UILabel> ipAddress_;
    Ref<UIBarButtonItem> backButton_; // "Done", made once
    Ref<NSIndexPath> closeAppGestureIndexPath_, deleteAllAppsIndexPath_, consoleIndexPath_;
    Ref<UIAlertController> sheet_;
    uint64_t settingPage_ = 0;
    // While the page shows.
    std::unique_ptr<pavo::net::ReachabilityWatcher> reachability_;
    bool reachedOverWiFi_ = true;
};

// The installed apps that have console lines; each row opens its log.
class ConsoleViewController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate {
    PAVO_OBJC_CLASS(ConsoleViewController, UIViewController)
  public:
    ConsoleViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<ConsoleViewController> &b);
    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void reloadLoggingApplications();
    NSArray *loggingApplications() const { return loggingApplications_.get(); }
    UITableView *tableView() const { return tableView_.get(); }

    NSInteger tableView_numberOfRowsInSection(UITableView *, NSInteger) override;
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                         NSIndexPath *indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView *tableView, NSIndexPath *indexPath) override;
    Ref<NSArray> tableView_editActionsForRowAtIndexPath(UITableView *tableView,
                                                        NSIndexPath *indexPath) override;

  private:
    Ref<UITableView> tableView_;
    Ref<NSArray> loggingApplications_;
};

// One app's console lines, in a fixed-pitch font, in a text view that can be
// selected (and copied from) but not edited.
class LogViewController : public UIViewController {
    PAVO_OBJC_CLASS(LogViewController, UIViewController)
  public:
    LogViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<LogViewController> &b);
    void viewDidLoad() override;
    void viewWillAppear(BOOL animated) override;
    void setSpringboardApp(PVSpringboardApp *app) { springboardApp_ = Weak<PVSpringboardApp>(app); }
    void reloadData();
    // Every line followed by "\r\n".
    static Ref<NSString> textOfLogs(NSArray *logs);
    UITextView *logTextView() const { return logTextView_.get(); }

  private:
    Weak<PVSpringboardApp> springboardApp_;
    Ref<UITextView> logTextView_;
};
