#include "project/MKProjectAssets.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectAssets)

void MKProjectAssets::registerClass(pavo::objc::ClassBuilder<MKProjectAssets> &b) {
    b.method("nodeID", &MKProjectAssets::nodeID)
        .method("removeFileForObjectWithID:", &MKProjectAssets::removeFileForObjectWithID);
}

MKObjectID MKProjectAssets::nodeID() const {
    Ref<MKProject> p = project();
    return p ? p->nodeAssetsID() : kMKNoObject;
}
