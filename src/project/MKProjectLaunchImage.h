// The launch images of the package: "Info.plist" in the package folder lists
// them under "UILaunchImages" by orientation and screen size in points; the
// files ("<name><suffix>.png") lie in the package folder itself.
#pragma once

#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"
#include "project/MKProjectComponent.h"

class MKProjectLaunchImage : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectLaunchImage, MKProjectComponent)
  public:
    MKProjectLaunchImage() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectLaunchImage> &b);

    static Ref<NSString> imageExtension();
    // The package folder URL with the file name appended; nil without a package.
    Ref<NSURL> urlForFileName(NSString *fileName) const;
    // Orientations 1 and 2 look for "Portrait", every other number for "Landscape".
    Ref<UIImage> launchImageForDeviceType_orientation(NSInteger deviceType, NSInteger orientation) const;
    Ref<UIImage> launchImageForDeviceType_orientationString(NSInteger deviceType,
                                                            NSString *orientation) const;
};
