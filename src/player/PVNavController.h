// The player's navigation controller: the platform's navigation controller
// with the player's look (a white view, an opaque blue bar with white items
// and title). It is the window's root while no app runs; a running app's
// first window is presented over it.
#pragma once

#include "platform/uikit/UINavigationController.h"

class PVNavController : public UINavigationController {
    PAVO_OBJC_CLASS(PVNavController, UINavigationController)
  public:
    PVNavController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVNavController> &b);
    void viewDidLoad() override;
    // What its top controller allows.
    NSUInteger supportedInterfaceOrientations() override;
};
