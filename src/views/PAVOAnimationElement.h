// One keyframe animation element of a project animation: a keyframe
// animation of one layer key path with its key times, value texts, timing
// functions, spline parameters, optional motion path and timing settings.
//
// Its data is one dictionary (`keyframeAnimationElements`) mirrored in the
// properties of its design object (type 29, a child of the group): every
// setter and indexed change writes the property at once. The keyframe
// editing operations keep the absolute time (beginTime + duration × key
// time) of every keyframe they do not move or remove.
//
// Where a rescale would divide by a duration of 0 (the remaining keyframes
// all at one time), the key times between the first and the last become 0
// and the last 1; `setDuration:` refuses NaN and keeps the old duration. A
// keyframe added before the only one keeps the old one at its absolute time
// (its key time becomes the share of the new duration that lies before it).
//
// Building maps the stored key path "maskToBounds" to the layer's
// "masksToBounds", so such elements act on the layer.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"
#include "platform/quartz/CAKeyframeAnimation.h"
#include "views/PAVOAnimationProperty.h"

#include <functional>
#include <vector>

class MKProject;
class PAVOAnimationGroup;
class CALayer;

class PAVOAnimationElement : public NSObject {
    PAVO_OBJC_CLASS(PAVOAnimationElement, NSObject)
  public:
    PAVOAnimationElement() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnimationElement> &b);

    Ref<NSObject> init() override;
    Ref<PAVOAnimationElement>
    initWithProject_animationGroup_animationElementID(NSObject *project, NSObject *group, uint32_t elementID);
    // Makes the element's object in the project (after the group's other children) and fills it.
    Ref<PAVOAnimationElement> initWithWithProject_animationGroup_properties(NSObject *project,
                                                                            NSObject *group,
                                                                            NSDictionary *properties);

    Ref<NSMutableDictionary> keyframeAnimationElements() const { return dict_; }
    uint32_t animationElementID() const { return elementID_; }
    Ref<NSObject> animationGroup() const { return group_; }

    Ref<PAVOAnimationProperty> animatedProperty() const;
    void setAnimatedProperty(PAVOAnimationProperty *property);
    Ref<NSString> keyPath() const;
    BOOL removedOnCompletion() const;
    void setRemovedOnCompletion(BOOL v);
    double beginTime() const;
    void setBeginTime(double v);
    double duration() const;
    void setDuration(double v);
    float repeatCount() const;
    void setRepeatCount(float v);
    double repeatDuration() const;
    void setRepeatDuration(double v);
    BOOL autoreverses() const;
    void setAutoreverses(BOOL v);
    CGPathRef path() const;
    void setPath(CGPathRef path);
    Ref<NSString> calculationMode() const;
    void setCalculationMode(NSString *mode);
    Ref<NSString> rotationMode() const;
    void setRotationMode(NSString *mode);
    Ref<NSString> fillMode() const;
    void setFillMode(NSString *mode);

    // The six arrays, and their indexed access (a change past the end does nothing).
    enum ArrayKey { KeyTimes, TimingFunctions, Values, BiasValues, ContinuityValues, TensionValues };
    Ref<NSArray> array(ArrayKey key) const;
    void setArray(ArrayKey key, NSArray *value);
    NSUInteger countOf(ArrayKey key) const;
    Ref<NSObject> objectIn_atIndex(ArrayKey key, NSUInteger index) const;
    void insertObject_in_atIndex(ArrayKey key, NSObject *object, NSUInteger index);
    void removeObjectFrom_atIndex(ArrayKey key, NSUInteger index);
    void replaceObjectIn_atIndex_withObject(ArrayKey key, NSUInteger index, NSObject *object);
    // One array's five indexed members, as scripts call them (countOfKeyTimes…).
    template <ArrayKey K> NSUInteger countOfArray() const { return countOf(K); }
    template <ArrayKey K> Ref<NSObject> objectInArrayAtIndex(NSUInteger index) const {
        return objectIn_atIndex(K, index);
    }
    template <ArrayKey K> void insertObjectInArrayAtIndex(NSObject *object, NSUInteger index) {
        insertObject_in_atIndex(K, object, index);
    }
    template <ArrayKey K> void removeObjectFromArrayAtIndex(NSUInteger index) {
        removeObjectFrom_atIndex(K, index);
    }
    template <ArrayKey K> void replaceObjectInArrayAtIndex(NSUInteger index, NSObject *object) {
        replaceObjectIn_atIndex_withObject(K, index, object);
    }

    Ref<NSArray> keyTimes() const { return array(KeyTimes); }
    void setKeyTimes(NSArray *v) { setArray(KeyTimes, v); }
    Ref<NSArray> timingFunctions() const { return array(TimingFunctions); }
    void setTimingFunctions(NSArray *v) { setArray(TimingFunctions, v); }
    Ref<NSArray> values() const { return array(Values); }
    void setValues(NSArray *v) { setArray(Values, v); }
    Ref<NSArray> biasValues() const { return array(BiasValues); }
    void setBiasValues(NSArray *v) { setArray(BiasValues, v); }
    Ref<NSArray> continuityValues() const { return array(ContinuityValues); }
    void setContinuityValues(NSArray *v) { setArray(ContinuityValues, v); }
    Ref<NSArray> tensionValues() const { return array(TensionValues); }
    void setTensionValues(NSArray *v) { setArray(TensionValues, v); }
    void setValue_forKeyframeAtIndex(NSString *value, NSInteger index);
    void setTimingFunction_atIndex(NSObject *function, NSInteger index);

    float speed() const { return speed_; }
    void setSpeed(float s) { speed_ = s; }
    double beginTimeOffset() const { return beginTimeOffset_; }
    void setBeginTimeOffset(double t) { beginTimeOffset_ = t; }

    void addKeyframeAtTime(double t);
    void removeKeyframeAtIndex(NSUInteger index);
    void moveKeyframeFromIndex_toTime(NSUInteger index, double t);
    void reset();
    void remove();

    Ref<CAKeyframeAnimation> keyframeAnimationForLayer(CALayer *layer);
    Ref<NSObject> convertValue_forProperty_inLayer(NSString *value, NSString *keyPath, CALayer *layer);
    // The key path on the layer that a stored key path animates.
    static Ref<NSString> layerKeyPathFor(NSString *keyPath);

  private:
    MKProject *project() const;
    double number(const char *key) const;
    void setScalar(const char *key, const char *property, Ref<NSObject> value);
    void setObject(const char *key, const char *property, NSObject *value);
    void rescaleBetween(std::vector<double> &k, const std::function<double(double)> &f,
                        double newDuration) const;
    std::vector<double> keyTimeNumbers() const;
    void writeKeyTimes(const std::vector<double> &k);

    Weak<NSObject> project_; // the project outlives the element
    Ref<NSObject> group_;
    Ref<NSMutableDictionary> dict_;
    uint32_t elementID_ = 0xFFFFFFFF;
    float speed_ = 0;
    double beginTimeOffset_ = 0;
};
