#include "project/MKProjectControls.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectControls)

void MKProjectControls::registerClass(pavo::objc::ClassBuilder<MKProjectControls> &b) {
    b.method("cleanObjectsFoControl:", &MKProjectControls::cleanObjectsFoControl);
}
