// Shows a project's launch image full screen while the project starts.
#pragma once

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"

class PVLaunchImageViewController : public UIViewController {
    PAVO_OBJC_CLASS(PVLaunchImageViewController, UIViewController)
  public:
    PVLaunchImageViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVLaunchImageViewController> &b);

    // The image fills the view and follows its size.
    void setImage(UIImage *image);
    Ref<UIImage> image() const;
    NSUInteger supportedInterfaceOrientations() override;
    // Every orientation but upside down on a tablet or a 736-point phone,
    // portrait elsewhere (the apps list allows the same).
    static NSUInteger playerOrientations();
};
