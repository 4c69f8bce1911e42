// The list of installed apps. For now an empty screen titled "Apps": the
// installed-apps store and its rows arrive with the player shell.
#pragma once

#include "platform/uikit/UIViewController.h"

class PVAppsController : public UIViewController {
    PAVO_OBJC_CLASS(PVAppsController, UIViewController)
  public:
    PVAppsController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVAppsController> &b);
    void viewDidLoad() override;
};
