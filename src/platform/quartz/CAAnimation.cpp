/*
 * Turns a moment in time into changes on a layer: an animation maps its parent's time to a
 * fraction and an iteration, and from these works out a value and writes it to the layer. Property
 * animations read the layer's current value at a key path, ask the subclass for the animated value
 * and store the result, so animations applied to the same layer one after another build on each
 * other. Groups hand their own local time down to their children as the parent time. Copies are
 * made through a chain in which each level adds its own fields, and durations in a group must be
 * settled before its children can rely on them.
 */
#include "platform/quartz/CAAnimation.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"

PAVO_OBJC_REGISTER(CAAnimation)
PAVO_OBJC_REGISTER(CAPropertyAnimation)
PAVO_OBJC_REGISTER(CABasicAnimation)
PAVO_OBJC_REGISTER(CAAnimationGroup)
PAVO_OBJC_REGISTER_PROTOCOL(CAAnimationDelegate)

using pavo::quartz::LayerValue;
using pavo::quartz::ValueKind;

void CAAnimation::registerClass(pavo::objc::ClassBuilder<CAAnimation> &b) {
    // The trailing strings follow the Objective-C property attribute codes: "C" marks a copied
    // property and "G" is followed by the getter's name.
    b.classMethod("animation", &CAAnimation::animation)
        .property("beginTime", &CAAnimation::beginTime, &CAAnimation::setBeginTime)
        .property("duration", &CAAnimation::duration, &CAAnimation::setDuration)
        .property("speed", &CAAnimation::speed, &CAAnimation::setSpeed)
        .property("timeOffset", &CAAnimation::timeOffset, &CAAnimation::setTimeOffset)
        .property("repeatCount", &CAAnimation::repeatCount, &CAAnimation::setRepeatCount)
        .property("repeatDuration", &CAAnimation::repeatDuration, &CAAnimation::setRepeatDuration)
        .property("autoreverses", &CAAnimation::autoreverses, &CAAnimation::setAutoreverses)
        .property("fillMode", &CAAnimation::fillMode, &CAAnimation::setFillMode, "C")
        .property("timingFunction", &CAAnimation::timingFunction, &CAAnimation::setTimingFunction)
        .property("removedOnCompletion", &CAAnimation::isRemovedOnCompletion,
                  &CAAnimation::setRemovedOnCompletion, "GisRemovedOnCompletion")
        .property("delegate", &CAAnimation::delegate, &CAAnimation::setDelegate);
}

Ref<CAAnimation> CAAnimation::animation() {
    return alloc();
}

void CAAnimation::setDuration(double d) {
    // A NaN or negative duration is ignored and the old one stays. Zero is accepted, and a group
    // later reads it as "no duration set".
    if (std::isnan(d) || d < 0) return;
    timing_.duration = d;
}

void CAAnimation::setSpeed(float s) {
    // Only NaN is refused; zero and negative speeds are stored as given.
    if (std::isnan(s)) return;
    timing_.speed = s;
}

// Keys that are no declared property land in a dictionary made on the first set, so before that
// every lookup answers null.
Ref<NSObject> CAAnimation::valueForUndefinedKey(NSString *key) {
    auto *d = static_cast<NSMutableDictionary *>(attributes_.get());
    return d && key ? d->objectForKey(key) : nullptr;
}

void CAAnimation::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    if (!key) return;
    if (!attributes_) attributes_ = NSMutableDictionary::dictionary();
    auto *d = static_cast<NSMutableDictionary *>(attributes_.get());
    // Setting null removes the key, since a dictionary cannot hold a null value.
    if (value)
        d->setObject_forKey(value, key);
    else
        d->removeObjectForKey(key);
}

// Subclasses call this from their own makeCopy and then add their fields; a field left out here or
// there silently keeps its default in the copy. The delegate is shared with the copy, not
// duplicated.
void CAAnimation::copyInto(CAAnimation &to) const {
    to.timing_ = timing_;
    to.timingFunction_ = timingFunction_;
    to.removedOnCompletion_ = removedOnCompletion_;
    to.delegate_ = delegate_;
    to.onStop = onStop;
    // The copy gets a dictionary of its own, so keys set on it later do not show up in the
    // original.
    if (attributes_) to.attributes_ = static_cast<NSMutableDictionary *>(attributes_.get())->mutableCopy();
}

Ref<CAAnimation> CAAnimation::makeCopy() const {
    Ref<CAAnimation> c = CAAnimation::alloc();
    copyInto(*c);
    return c;
}

// Answers false, leaving both outputs untouched, when the animation shows nothing at this time.
// The timing function bends only the fraction within a pass; the iteration is passed on as it is.
bool CAAnimation::progress(double parentTime, double &fraction, double &iteration) const {
    const auto s = pavo::quartz::timingState(timing_, effectiveDuration(), parentTime);
    if (!s.shows) return false;
    fraction = timingFunction_ ? timingFunction_->solve(s.fraction) : s.fraction;
    iteration = s.iteration;
    return true;
}

void CAAnimation::apply(CALayer &, const CALayer &, double) const {}

void CAAnimation::tellDelegateStarted() {
    // The local reference keeps the delegate alive through the call, even if the callback replaces
    // it on this animation.
    Ref<NSObject> d = delegate_;
    if (auto *p = dynamic_cast<CAAnimationDelegate *>(d.get())) p->animationDidStart(this);
}

void CAAnimation::tellDelegateStopped(BOOL finished) {
    // The delegate may drop the last outside reference to this animation, and onStop is still read
    // afterwards, so the animation holds itself until both calls are done.
    Ref<CAAnimation> keep(this);
    Ref<NSObject> d = delegate_;
    if (auto *p = dynamic_cast<CAAnimationDelegate *>(d.get())) p->animationDidStop_finished(this, finished);
    if (onStop) onStop(this, finished);
}

// --- CAPropertyAnimation

void CAPropertyAnimation::registerClass(pavo::objc::ClassBuilder<CAPropertyAnimation> &b) {
    b.classMethod("animationWithKeyPath:", &CAPropertyAnimation::animationWithKeyPath)
        .property("keyPath", &CAPropertyAnimation::keyPath, &CAPropertyAnimation::setKeyPath, "C")
        .property("additive", &CAPropertyAnimation::isAdditive, &CAPropertyAnimation::setAdditive,
                  "GisAdditive")
        .property("cumulative", &CAPropertyAnimation::isCumulative, &CAPropertyAnimation::setCumulative,
                  "GisCumulative");
}

Ref<CAPropertyAnimation> CAPropertyAnimation::animationWithKeyPath(NSString *keyPath) {
    Ref<CAPropertyAnimation> a = alloc();
    a->setKeyPath(keyPath);
    return a;
}

void CAPropertyAnimation::copyInto(CAPropertyAnimation &to) const {
    CAAnimation::copyInto(to);
    to.keyPath_ = keyPath_;
    to.additive_ = additive_;
    to.cumulative_ = cumulative_;
}

Ref<CAAnimation> CAPropertyAnimation::makeCopy() const {
    Ref<CAPropertyAnimation> c = CAPropertyAnimation::alloc();
    copyInto(*c);
    return c;
}

// Answering false makes apply leave the layer alone, so a property animation without a subclass's
// values changes nothing.
bool CAPropertyAnimation::valueAt(double, const LayerValue &, LayerValue &) const {
    return false;
}

bool CAPropertyAnimation::passChange(const LayerValue &, LayerValue &) const {
    return false;
}

// Needs a key path; apply checks for it before calling.
void CAPropertyAnimation::write(CALayer &out, const CALayer &, double, const LayerValue &value) const {
    pavo::quartz::writeLayerValue(out, keyPath_->utf8(), value);
}

void CAPropertyAnimation::apply(CALayer &out, const CALayer &model, double parentTime) const {
    if (!keyPath_) return;
    double f = 0, iteration = 0;
    if (!progress(parentTime, f, iteration)) return;
    // What the layer shows so far (earlier animations included) is the
    // base of from-less values and of additive ones.
    LayerValue current;
    if (!pavo::quartz::readLayerValue(out, keyPath_->utf8(), current)) return;
    LayerValue value;
    if (!valueAt(f, current, value)) return;
    // Each finished pass adds its whole change. From 0 to 10 at iteration 2 and fraction 0.5, the
    // value is 5 + 2 × 10 = 25; if additive as well, on a layer showing 100, it becomes 125.
    if (cumulative_ && iteration > 0) {
        LayerValue change;
        if (passChange(current, change))
            value = pavo::quartz::addValues(value, pavo::quartz::scaleValue(change, iteration));
    }
    if (additive_) value = pavo::quartz::addValues(current, value);
    write(out, model, f, value);
}

// --- CABasicAnimation

void CABasicAnimation::registerClass(pavo::objc::ClassBuilder<CABasicAnimation> &b) {
    b.classMethod("animationWithKeyPath:", &CABasicAnimation::animationWithKeyPath)
        .property("fromValue", &CABasicAnimation::fromValue, &CABasicAnimation::setFromValue)
        .property("toValue", &CABasicAnimation::toValue, &CABasicAnimation::setToValue)
        .property("byValue", &CABasicAnimation::byValue, &CABasicAnimation::setByValue);
}

// Hides the base class's method of the same name, which would allocate a plain
// CAPropertyAnimation.
Ref<CABasicAnimation> CABasicAnimation::animationWithKeyPath(NSString *keyPath) {
    Ref<CABasicAnimation> a = alloc();
    a->setKeyPath(keyPath);
    return a;
}

Ref<CAAnimation> CABasicAnimation::makeCopy() const {
    Ref<CABasicAnimation> c = CABasicAnimation::alloc();
    copyInto(*c);
    c->fromValue_ = fromValue_;
    c->toValue_ = toValue_;
    c->byValue_ = byValue_;
    return c;
}

// The platform's rules: from and to; from and from + by; to − by and to;
// from and the current value; the current value and to; the current value
// and current + by.
bool CABasicAnimation::ends(const LayerValue &current, LayerValue &from, LayerValue &to) const {
    // The layer's current value decides the kind the objects are converted to; one that does not
    // convert counts as not set.
    const ValueKind kind = current.kind;
    LayerValue f, t, b;
    const bool hasFrom = fromValue_ && pavo::quartz::valueFromObject(fromValue_.get(), kind, f);
    const bool hasTo = toValue_ && pavo::quartz::valueFromObject(toValue_.get(), kind, t);
    const bool hasBy = byValue_ && pavo::quartz::valueFromObject(byValue_.get(), kind, b);
    // The order of the cases matters: with all three values set, by is ignored. With by 30 and to
    // 100, the start is 100 − 30 = 70.
    if (hasFrom && hasTo)
        from = f, to = t;
    else if (hasFrom && hasBy)
        from = f, to = pavo::quartz::addValues(f, b);
    else if (hasBy && hasTo)
        from = pavo::quartz::addValues(t, pavo::quartz::scaleValue(b, -1)), to = t;
    else if (hasFrom)
        from = f, to = current;
    else if (hasTo)
        from = current, to = t;
    else if (hasBy)
        from = current, to = pavo::quartz::addValues(current, b);
    else
        return false;
    return true;
}

bool CABasicAnimation::valueAt(double f, const LayerValue &current, LayerValue &out) const {
    LayerValue from, to;
    if (!ends(current, from, to)) return false;
    out = pavo::quartz::interpolate(from, to, f);
    return true;
}

// The change over one pass is to − from, whichever values were given: from 20 with by 5 gives 25 −
// 20 = 5.
bool CABasicAnimation::passChange(const LayerValue &current, LayerValue &out) const {
    LayerValue from, to;
    if (!ends(current, from, to)) return false;
    out = pavo::quartz::addValues(to, pavo::quartz::scaleValue(from, -1));
    return true;
}

// --- CAAnimationGroup

void CAAnimationGroup::registerClass(pavo::objc::ClassBuilder<CAAnimationGroup> &b) {
    b.classMethod("animation", &CAAnimationGroup::animation)
        .property("animations", &CAAnimationGroup::animations, &CAAnimationGroup::setAnimations, "C");
}

Ref<CAAnimationGroup> CAAnimationGroup::animation() {
    return alloc();
}

void CAAnimationGroup::setAnimations(NSArray *animations) {
    // A new array shields the group from later changes to the caller's array, but the animations
    // in it stay shared.
    animations_ = animations ? NSArray::arrayWithArray(animations) : nullptr;
}

Ref<CAAnimation> CAAnimationGroup::makeCopy() const {
    Ref<CAAnimationGroup> c = CAAnimationGroup::alloc();
    copyInto(*c);
    if (animations_) {
        Ref<NSMutableArray> copies = NSMutableArray::array();
        for (NSUInteger i = 0; i < animations_->count(); ++i)
            if (auto *a = pavo::objc::cast<CAAnimation>(animations_->objectAtIndex(i))) {
                // Children are copied too, each by its own makeCopy, so settling durations in the
                // copy does not alter the original's children. Entries that are no animations are
                // dropped.
                copies->addObject(a->makeCopy());
            }
        c->animations_ = copies;
    }
    return c;
}

void CAAnimationGroup::settleDurations() {
    if (!animations_) return;
    for (NSUInteger i = 0; i < animations_->count(); ++i)
        if (auto *a = pavo::objc::cast<CAAnimation>(animations_->objectAtIndex(i))) {
            // A child without a duration takes the group's.
            if (!(a->duration() > 0)) a->setDuration(effectiveDuration());
            // Recursing after the child's duration is set lets a nested group without one pass on
            // the duration it has just received.
            a->settleDurations();
        }
}

void CAAnimationGroup::apply(CALayer &out, const CALayer &model, double parentTime) const {
    if (!animations_) return;
    double f = 0, iteration = 0;
    if (!progress(parentTime, f, iteration)) return;
    // The fraction already includes the group's timing function, so easing on the group bends its
    // children's time as well. A fraction of 0.25 over 2 seconds gives the children 0.5 as their
    // parent time. The group's iteration is not passed on, so each pass runs them through the same
    // local time again.
    const double local = f * effectiveDuration();
    for (NSUInteger i = 0; i < animations_->count(); ++i)
        if (auto *a = pavo::objc::cast<CAAnimation>(animations_->objectAtIndex(i)))
            a->apply(out, model, local);
}
