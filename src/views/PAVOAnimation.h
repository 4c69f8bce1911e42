// The running form of an animation stored in the project: which animation,
// in which project and for which view controller, with its speed and whether
// it runs. Playing it arrives with the animation classes; so far it keeps
// what the project gives it and accepts the animation's stored keys.
#pragma once

#include "platform/objc/NSObject.h"

class PAVOAnimation : public NSObject {
    PAVO_OBJC_CLASS(PAVOAnimation, NSObject)
  public:
    PAVOAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnimation> &b);

    // Speed 1, not running.
    Ref<PAVOAnimation> initWithAnimationID_inProject_viewController(uint32_t animationID, NSObject *project,
                                                                    NSObject *viewController);
    uint32_t animationID() const { return animationID_; }
    double speed() const { return speed_; }
    void setSpeed(double speed) { speed_ = speed; }
    BOOL isRunning() const { return running_; }
    Ref<NSObject> viewController() const { return viewController_.lock(); }
    // Stored keys an animation has no property for are accepted and ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    uint32_t animationID_ = 0xFFFFFFFF;
    double speed_ = 1;
    BOOL running_ = NO;
    Weak<NSObject> project_;
    Weak<NSObject> viewController_;
};
