// Keyframe animations: through a list of values at key times, or along a
// path. The calculation mode says how the time between keyframes is spent:
//
//   linear       straight between neighbours, on the key times
//   discrete     each value held until the next key time
//   paced        straight, with key times made from the distances, so the
//                change runs at an even rate (key times and timing
//                functions are ignored)
//   cubic        a Kochanek-Bartels spline through the values, shaped by
//                per-keyframe tension, continuity and bias (0 is
//                Catmull-Rom), on the key times
//   cubicPaced   the spline with key times made from the distances
//
// Key times are fractions of the duration, one per value (discrete also
// takes one more, the last segment's end); without a usable list the
// keyframes are spread evenly. A timing function per segment shapes the
// time within it. A path (for point key paths) gives the keyframes as its
// elements' end points and the motion between them along its lines and
// curves; `rotationMode` then turns the layer along the path's tangent.
#pragma once

#include "platform/quartz/CAAnimation.h"

extern NSString *const kCAAnimationLinear;
extern NSString *const kCAAnimationDiscrete;
extern NSString *const kCAAnimationPaced;
extern NSString *const kCAAnimationCubic;
extern NSString *const kCAAnimationCubicPaced;
extern NSString *const kCAAnimationRotateAuto;
extern NSString *const kCAAnimationRotateAutoReverse;

class CAKeyframeAnimation : public CAPropertyAnimation {
    PAVO_OBJC_CLASS(CAKeyframeAnimation, CAPropertyAnimation)
  public:
    CAKeyframeAnimation() = default;
    static void registerClass(pavo::objc::ClassBuilder<CAKeyframeAnimation> &b);
    static Ref<CAKeyframeAnimation> animationWithKeyPath(NSString *keyPath);

    Ref<NSArray> values() const { return values_; }
    void setValues(NSArray *v) { values_ = copyOf(v); }
    Ref<NSArray> keyTimes() const { return keyTimes_; }
    void setKeyTimes(NSArray *v) { keyTimes_ = copyOf(v); }
    Ref<NSArray> timingFunctions() const { return timingFunctions_; }
    void setTimingFunctions(NSArray *v) { timingFunctions_ = copyOf(v); }
    Ref<NSString> calculationMode() const { return calculationMode_; }
    // Nil is linear.
    void setCalculationMode(NSString *mode);
    Ref<NSString> rotationMode() const { return rotationMode_; }
    void setRotationMode(NSString *mode) { rotationMode_ = mode; }
    const CGPathRef &path() const { return path_; }
    void setPath(CGPathRef path) { path_ = std::move(path); }
    Ref<NSArray> tensionValues() const { return tensionValues_; }
    void setTensionValues(NSArray *v) { tensionValues_ = copyOf(v); }
    Ref<NSArray> continuityValues() const { return continuityValues_; }
    void setContinuityValues(NSArray *v) { continuityValues_ = copyOf(v); }
    Ref<NSArray> biasValues() const { return biasValues_; }
    void setBiasValues(NSArray *v) { biasValues_ = copyOf(v); }

    Ref<CAAnimation> makeCopy() const override;

  protected:
    bool valueAt(double f, const pavo::quartz::LayerValue &current,
                 pavo::quartz::LayerValue &out) const override;
    bool passChange(const pavo::quartz::LayerValue &current, pavo::quartz::LayerValue &out) const override;
    void write(CALayer &out, const CALayer &model, double f,
               const pavo::quartz::LayerValue &value) const override;

  private:
    static Ref<NSArray> copyOf(NSArray *v) { return v ? NSArray::arrayWithArray(v) : nullptr; }

    Ref<NSArray> values_, keyTimes_, timingFunctions_;
    Ref<NSString> calculationMode_;
    Ref<NSString> rotationMode_;
    CGPathRef path_;
    Ref<NSArray> tensionValues_, continuityValues_, biasValues_;
};

namespace pavo::quartz {
// Where the keyframe animation stands at fraction f: the point along a path
// and the tangent's angle (radians), for tests and the engine.
bool pointOnPath(const CGPathRef &path, NSString *calculationMode, NSArray *keyTimes,
                 NSArray *timingFunctions, double f, CGPoint &point, double &angle);
} // namespace pavo::quartz
