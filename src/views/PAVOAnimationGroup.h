// The live handle of one animation group (type 28, a child of the
// animation): its elements and the controls it animates, read from and
// written to the project on every call. The handle keeps only its ID.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/objc/NSObject.h"

class MKProject;

class PAVOAnimationGroup : public NSObject {
    PAVO_OBJC_CLASS(PAVOAnimationGroup, NSObject)
  public:
    PAVOAnimationGroup() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnimationGroup> &b);

    // A new, empty group at the end of the animation, in the project at once.
    Ref<PAVOAnimationGroup> initWithProject_animation(NSObject *project, NSObject *animation);
    Ref<PAVOAnimationGroup> initWithProject_animation_animationGroupID(NSObject *project, NSObject *animation,
                                                                       uint32_t groupID);
    Ref<NSObject> project() const { return project_.lock(); }
    Ref<NSObject> animation() const { return animation_.lock(); }
    uint32_t animationGroupID() const { return groupID_; }

    // New element objects on every read, in stored order.
    Ref<NSArray> animationElements();
    // The IDs (numbers) of the named controls it animates; empty when none.
    Ref<NSArray> animatedControls() const;
    void setAnimatedControls(NSArray *controls);
    void remove();

  private:
    MKProject *projectModel() const;
    Weak<NSObject> project_;
    Weak<NSObject> animation_;
    uint32_t groupID_ = 0xFFFFFFFF;
};
