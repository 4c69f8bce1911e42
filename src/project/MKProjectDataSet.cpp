#include "project/MKProjectDataSet.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectDataSet)

void MKProjectDataSet::registerClass(pavo::objc::ClassBuilder<MKProjectDataSet> &b) {
    (void)b;
}
