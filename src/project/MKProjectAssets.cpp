#include "project/MKProjectAssets.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectAssets)

void MKProjectAssets::registerClass(pavo::objc::ClassBuilder<MKProjectAssets> &b) {
    b.method("nodeID", &MKProjectAssets::nodeID)
        .method("assetWithName:", &MKProjectAssets::assetWithName)
        .method("resVariantsFor:of:", &MKProjectAssets::resVariantsFor_of)
        .method("objectWithID:runtime:", &MKProjectAssets::objectWithID_runtime)
        .method("instanceOfAsset:runtime:", &MKProjectAssets::instanceOfAsset_runtime)
        .method("removeFileForObjectWithID:", &MKProjectAssets::removeFileForObjectWithID);
}

Ref<MKProjectComponent> MKProjectAssets::initWithProject(MKProject *project) {
    if (!MKProjectComponent::initWithProject(project)) return nullptr;
    nodeID_ = kMKNoObject;
    return Ref<MKProjectComponent>(this);
}

MKObjectID MKProjectAssets::nodeID() const {
    Ref<MKProject> p = project();
    if (nodeID_ == kMKNoObject && p) nodeID_ = p->objectOfType(ROOT_ASSETS);
    return nodeID_;
}

MKObjectID MKProjectAssets::assetWithName(NSString *) const {
    return kMKNoObject;
}
Ref<NSMutableDictionary> MKProjectAssets::resVariantsFor_of(uint32_t, MKObjectID) const {
    return nullptr;
}
Ref<NSObject> MKProjectAssets::objectWithID_runtime(MKObjectID, NSObject *) {
    return nullptr;
}
Ref<NSObject> MKProjectAssets::instanceOfAsset_runtime(MKObjectID, NSObject *) {
    return nullptr;
}
void MKProjectAssets::updateFileForObjectID_fromProject(MKObjectID, MKProject *) {}
