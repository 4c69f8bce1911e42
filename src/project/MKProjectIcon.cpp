#include "project/MKProjectIcon.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectIcon)

void MKProjectIcon::registerClass(pavo::objc::ClassBuilder<MKProjectIcon> &b) {
    (void)b;
}
