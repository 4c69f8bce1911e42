#include "project/MKProjectLaunchImage.h"

#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectLaunchImage)

void MKProjectLaunchImage::registerClass(pavo::objc::ClassBuilder<MKProjectLaunchImage> &b) {
    b.classMethod("imageExtension", &MKProjectLaunchImage::imageExtension)
        .method("urlForFileName:", &MKProjectLaunchImage::urlForFileName);
}

Ref<NSString> MKProjectLaunchImage::imageExtension() {
    return "png"_ns;
}

Ref<NSURL> MKProjectLaunchImage::urlForFileName(NSString *fileName) const {
    Ref<MKProject> p = project();
    Ref<NSURL> folder = p ? p->documentURL() : nullptr;
    if (!folder || !fileName) return nullptr;
    return folder->URLByAppendingPathComponent(fileName);
}

Ref<NSObject> MKProjectLaunchImage::launchImageForDeviceType_orientation(NSInteger deviceType,
                                                                         NSInteger orientation) const {
    Ref<NSString> text = orientation == 1 || orientation == 2 ? "Portrait"_ns : "Landscape"_ns;
    return launchImageForDeviceType_orientationString(deviceType, text.get());
}

Ref<NSObject> MKProjectLaunchImage::launchImageForDeviceType_orientationString(NSInteger deviceType,
                                                                               NSString *orientation) const {
    (void)deviceType, (void)orientation;
    return nullptr;
}
