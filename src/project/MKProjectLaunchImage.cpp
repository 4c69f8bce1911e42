#include "project/MKProjectLaunchImage.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectLaunchImage)

void MKProjectLaunchImage::registerClass(pavo::objc::ClassBuilder<MKProjectLaunchImage> &b) {
    (void)b;
}
