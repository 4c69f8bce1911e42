#include "project/MKProjectPalette.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectPalette)

void MKProjectPalette::registerClass(pavo::objc::ClassBuilder<MKProjectPalette> &b) {
    (void)b;
}
