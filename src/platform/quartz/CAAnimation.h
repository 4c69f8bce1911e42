// Animations: timed changes of a layer's presentation, never of its model.
//
// An animation is added to a layer under a key (`CALayer::addAnimation_forKey`
// adds a copy, so later changes to the caller's object change nothing); the
// layer's presentation values are computed from its model values and its
// animations at the clock's current time, in the order they were added. An
// animation whose active span ends is removed when `removedOnCompletion`
// (the default); its delegate hears `animationDidStop:finished:` with YES,
// and with NO when it is removed or replaced first.
//
// CAAnimation holds the timing (CAMediaTiming) and the timing function;
// CAPropertyAnimation names the key path; CABasicAnimation goes from one
// value to another; CAKeyframeAnimation (its own header) through a list of
// values or along a path; CAAnimationGroup runs animations on its own time.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Protocol.h"
#include "platform/quartz/CALayerKeyPaths.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CAMediaTimingFunction.h"

#include <cmath>
#include <functional>

class CAAnimation;
class CALayer;

// What an animation tells its delegate (held strongly, as on the platform).
class CAAnimationDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(CAAnimationDelegate)
  public:
    virtual void animationDidStart(CAAnimation *) {}
    virtual void animationDidStop_finished(CAAnimation *, BOOL) {}
};

class CAAnimation : public NSObject {
    PAVO_OBJC_CLASS(CAAnimation, NSObject)
  public:
    CAAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<CAAnimation> &b);
    static Ref<CAAnimation> animation();

    // --- Media timing
    double beginTime() const { return timing_.beginTime; }
    void setBeginTime(double t) { timing_.beginTime = t; }
    double duration() const { return timing_.duration; }
    // Negative and NaN durations are refused.
    void setDuration(double d);
    float speed() const { return timing_.speed; }
    // NaN is refused.
    void setSpeed(float s);
    double timeOffset() const { return timing_.timeOffset; }
    void setTimeOffset(double t) { timing_.timeOffset = t; }
    float repeatCount() const { return timing_.repeatCount; }
    void setRepeatCount(float c) { timing_.repeatCount = std::isnan(c) || c < 0 ? 0 : c; }
    double repeatDuration() const { return timing_.repeatDuration; }
    void setRepeatDuration(double d) { timing_.repeatDuration = std::isnan(d) || d < 0 ? 0 : d; }
    BOOL autoreverses() const { return timing_.autoreverses; }
    void setAutoreverses(BOOL a) { timing_.autoreverses = a; }
    Ref<NSString> fillMode() const { return Ref<NSString>(pavo::quartz::fillModeName(timing_)); }
    void setFillMode(NSString *mode) { pavo::quartz::setFillMode(timing_, mode); }
    const pavo::quartz::MediaTiming &timing() const { return timing_; }

    Ref<CAMediaTimingFunction> timingFunction() const { return timingFunction_; }
    void setTimingFunction(CAMediaTimingFunction *f) { timingFunction_ = f; }
    BOOL isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(BOOL r) { removedOnCompletion_ = r; }
    Ref<NSObject> delegate() const { return delegate_; }
    void setDelegate(NSObject *d) { delegate_ = d; }
    // Native hooks beside the delegate, copied with the animation.
    std::function<void(CAAnimation *, BOOL finished)> onStop;

    // Values kept under keys the class does not declare, as the platform's
    // animations keep them (tags that tell whose an animation is).
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    Ref<NSObject> copy() const override { return makeCopy(); }
    virtual Ref<CAAnimation> makeCopy() const;

    // --- Engine
    // Applies the animation, at `parentTime` of its parent (the layer's
    // local time, or a group's), to the presentation copy `out`, reading
    // from and from-less values off `model`. `duration` of 0 takes
    // `defaultDuration`.
    virtual void apply(CALayer &out, const CALayer &model, double parentTime) const;
    // Its own duration, or the default when it has none.
    double effectiveDuration() const { return timing_.duration > 0 ? timing_.duration : 0.25; }
    // Gives members of groups without a duration their group's (at add).
    virtual void settleDurations() {}
    void tellDelegateStarted();
    void tellDelegateStopped(BOOL finished);

  protected:
    void copyInto(CAAnimation &to) const;
    // The fraction shown at `parentTime`, or false when nothing shows.
    bool progress(double parentTime, double &fraction, double &iteration) const;

    pavo::quartz::MediaTiming timing_;
    Ref<CAMediaTimingFunction> timingFunction_;
    BOOL removedOnCompletion_ = YES;
    Ref<NSObject> delegate_;
    Ref<NSObject> attributes_; // NSMutableDictionary of undefined keys, made on first use
};

class CAPropertyAnimation : public CAAnimation {
    PAVO_OBJC_CLASS(CAPropertyAnimation, CAAnimation)
  public:
    CAPropertyAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<CAPropertyAnimation> &b);
    static Ref<CAPropertyAnimation> animationWithKeyPath(NSString *keyPath);

    Ref<NSString> keyPath() const { return keyPath_; }
    void setKeyPath(NSString *k) { keyPath_ = k ? NSString::fromUTF8(k->utf8()) : nullptr; }
    BOOL isAdditive() const { return additive_; }
    void setAdditive(BOOL a) { additive_ = a; }
    BOOL isCumulative() const { return cumulative_; }
    void setCumulative(BOOL c) { cumulative_ = c; }

    Ref<CAAnimation> makeCopy() const override;
    void apply(CALayer &out, const CALayer &model, double parentTime) const override;

  protected:
    void copyInto(CAPropertyAnimation &to) const;
    // The value at fraction f of one pass, and the change over a whole pass
    // (for cumulative animations); false when it has none.
    virtual bool valueAt(double f, const pavo::quartz::LayerValue &current,
                         pavo::quartz::LayerValue &out) const;
    virtual bool passChange(const pavo::quartz::LayerValue &current, pavo::quartz::LayerValue &out) const;
    // Writes the value computed at `f`; keyframe paths also turn the layer.
    virtual void write(CALayer &out, const CALayer &model, double f,
                       const pavo::quartz::LayerValue &value) const;

    Ref<NSString> keyPath_;
    BOOL additive_ = NO;
    BOOL cumulative_ = NO;
};

class CABasicAnimation : public CAPropertyAnimation {
    PAVO_OBJC_CLASS(CABasicAnimation, CAPropertyAnimation)
  public:
    CABasicAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<CABasicAnimation> &b);
    static Ref<CABasicAnimation> animationWithKeyPath(NSString *keyPath);

    Ref<NSObject> fromValue() const { return fromValue_; }
    void setFromValue(NSObject *v) { fromValue_ = v; }
    Ref<NSObject> toValue() const { return toValue_; }
    void setToValue(NSObject *v) { toValue_ = v; }
    Ref<NSObject> byValue() const { return byValue_; }
    void setByValue(NSObject *v) { byValue_ = v; }

    Ref<CAAnimation> makeCopy() const override;

  protected:
    bool valueAt(double f, const pavo::quartz::LayerValue &current,
                 pavo::quartz::LayerValue &out) const override;
    bool passChange(const pavo::quartz::LayerValue &current, pavo::quartz::LayerValue &out) const override;

  private:
    bool ends(const pavo::quartz::LayerValue &current, pavo::quartz::LayerValue &from,
              pavo::quartz::LayerValue &to) const;
    Ref<NSObject> fromValue_, toValue_, byValue_;
};

// Runs its animations with its own local time as their parent time; what
// lies outside its duration is cut off.
class CAAnimationGroup : public CAAnimation {
    PAVO_OBJC_CLASS(CAAnimationGroup, CAAnimation)
  public:
    CAAnimationGroup() = default;
    static void registerClass(pavo::objc::ClassBuilder<CAAnimationGroup> &b);
    static Ref<CAAnimationGroup> animation();

    Ref<NSArray> animations() const { return animations_; }
    // Elements that are not animations are skipped when it runs.
    void setAnimations(NSArray *animations);

    Ref<CAAnimation> makeCopy() const override;
    void apply(CALayer &out, const CALayer &model, double parentTime) const override;
    void settleDurations() override;

  private:
    Ref<NSArray> animations_;
};

namespace pavo::quartz {
// The kind of value an animation of this key path computes with.
inline ValueKind animationKind(NSString *keyPath) {
    return keyPath ? kindOfKeyPath(keyPath->utf8()) : ValueKind::None;
}
} // namespace pavo::quartz
