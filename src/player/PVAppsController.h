// The list of installed apps. For now an empty screen titled "Apps" that
// launches a package with the player's version check: the installed-apps
// store and its rows arrive with the player shell.
#pragma once

#include "brindle/brindle_vm.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProject.h"

class NSURL;

class PVAppsController : public UIViewController {
    PAVO_OBJC_CLASS(PVAppsController, UIViewController)
  public:
    PVAppsController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVAppsController> &b);
    void viewDidLoad() override;

    // Runs the package when it was made for this player (BUILD_VERSION at
    // least 5330 and PREF_VERSION 16); otherwise the "Warning" alert first,
    // whose "Continue" runs it and "Cancel" leaves it. The record is copied.
    void launchProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate);
    static BOOL isSupportedProject(MKProject *project);
    void alertView_clickedButtonAtIndex(UIAlertView *alert, NSInteger index);

  private:
    void run();

    Ref<MKProject> pending_; // waits for the version warning's answer
    Ref<UIAlertView> warning_;
    brindle_delegate_t record_{};
    bool hasRecord_ = false;
};
