// The running form of one project animation inside one window: scripts get
// it like any project object and start, move, pause, resume, reverse and
// stop it, and hear "WillStart", "DidStart" and "Completed".
//
// Playing builds, inside one transaction, one keyframe animation per
// element of every group for every animated control of the group found in
// the window's view tree, and adds it to the control's layer under the
// element's key path. Groups, elements and views are read anew on every
// call; nothing is cached.
//
// Rules where the stored form leaves gaps:
// - "Completed" never precedes "DidStart": a transaction that completes
//   while the start is still running (nothing was added) is heard after it.
// - Stop removes only the animations this animation added (each carries its
//   animation's ID), not those of other animations or of the view itself.
// - Speed: NaN is refused; the transaction waits animationDuration / |speed|;
//   a speed of 0 holds every element where the start put it, and the
//   animation completes only when stopped. A negative speed plays each
//   element from its end back to its start.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSArray.h"
#include "platform/objc/NSObject.h"

#include <mutex>

class MKProject;
class PAVOAnimationGroup;
class UIViewController;

class PAVOAnimation : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOAnimation, NSObject)
  public:
    PAVOAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnimation> &b);

    // Speed 1, progress 0, not running.
    Ref<PAVOAnimation> initWithAnimationID_inProject_viewController(uint32_t animationID, NSObject *project,
                                                                    NSObject *viewController);
    // Finds the animation by name inside the window's object, or makes one there.
    Ref<PAVOAnimation> initWithProject_animation_viewController(NSObject *project, NSString *name,
                                                                NSObject *viewController);

    uint32_t animationID() const { return animationID_; }
    Ref<NSObject> viewController() const { return viewController_; }
    void setViewController(NSObject *viewController) { viewController_ = viewController; }
    BOOL animationRunning() const { return running_; }
    void setAnimationRunning(BOOL running) { running_ = running; }
    BOOL applyProperties() const { return applyProperties_; }
    void setApplyProperties(BOOL apply) { applyProperties_ = apply; }
    float speed() const { return speed_; }
    void setSpeed(float speed);
    float animationProgress() const { return progress_; }
    void setAnimationProgress(float progress) { progress_ = progress; }
    Ref<NSString> animationName() const { return name_; }
    // A new name renames the project object.
    void setAnimationName(NSString *name);
    Ref<NSObject> project() const { return project_.lock(); }
    double animationDuration();
    Ref<NSArray> animationGroups();
    Ref<NSArray> controlViewsInGroup(PAVOAnimationGroup *group);

    void start() { startAnimationAtTime(0); }
    void startAnimationAtTime(double t);
    void reverse();
    void moveAnimationAtTime(double t);
    void pauseAnimation();
    void resumeAnimation();
    void stopAnimation();

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    // "NAME" sets the name; other keys the class lacks are ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    MKProject *projectModel() const;
    // Steps 2 to 4 of a start: one transaction holding the built animations.
    void play(double t, bool withEvents);
    void fire(const char *event);

    uint32_t animationID_ = 0xFFFFFFFF;
    Ref<NSObject> viewController_;
    BOOL running_ = NO;
    BOOL applyProperties_ = NO;
    float speed_ = 1;
    float progress_ = 0;
    Ref<NSString> name_;
    Weak<NSObject> project_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
    int starting_ = 0;            // inside a start: a completion waits for DidStart
    bool completedEarly_ = false; // the start's transaction completed inside it
};
