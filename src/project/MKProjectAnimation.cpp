#include "project/MKProjectAnimation.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectAnimation)

void MKProjectAnimation::registerClass(pavo::objc::ClassBuilder<MKProjectAnimation> &b) {
    b.method("cleanAnimationObjectsForGroup:", &MKProjectAnimation::cleanAnimationObjectsForGroup);
}

void MKProjectAnimation::cleanAnimationObjectsForGroup(MKObjectID group) {
    if (Ref<MKProject> p = project())
        p->sqlExecute("DELETE FROM CoreAnimationObjects WHERE animation_group_id = ?", {int64_t(group)});
}
