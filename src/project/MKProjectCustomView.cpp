#include "project/MKProjectCustomView.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectCustomView)

void MKProjectCustomView::registerClass(pavo::objc::ClassBuilder<MKProjectCustomView> &b) {
    (void)b;
}
