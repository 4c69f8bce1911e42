#include "views/PAVOAnimation.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVOAnimation)

void PAVOAnimation::registerClass(pavo::objc::ClassBuilder<PAVOAnimation> &b) {
    b.method("initWithAnimationID:inProject:viewController:",
             &PAVOAnimation::initWithAnimationID_inProject_viewController)
        .readonlyProperty("animationID", &PAVOAnimation::animationID)
        .property("speed", &PAVOAnimation::speed, &PAVOAnimation::setSpeed)
        .readonlyProperty("running", &PAVOAnimation::isRunning, "GisRunning")
        .readonlyProperty("viewController", &PAVOAnimation::viewController);
}

Ref<PAVOAnimation> PAVOAnimation::initWithAnimationID_inProject_viewController(uint32_t animationID,
                                                                               NSObject *project,
                                                                               NSObject *viewController) {
    if (!init()) return nullptr;
    animationID_ = animationID;
    project_ = project;
    viewController_ = viewController;
    return Ref<PAVOAnimation>(this);
}

void PAVOAnimation::setValue_forUndefinedKey(NSObject *, NSString *) {}
