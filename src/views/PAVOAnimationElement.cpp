/*
 * Holds one element of an animation group as keyframes: a begin time, a duration, key times as
 * fractions of that duration, and the value texts and timing functions that run beside them. The
 * dictionary dict_ is the working copy. It is filled when the element is initialised, and the
 * setters here write each change both to it and to the project, as long as the project is alive
 * and the element has an ID. Keyframe edits work out a new begin time, duration and key times so
 * that untouched keyframes keep their absolute times, then write them back through those setters.
 * Building a layer animation starts from the working copy and converts the value texts anew for
 * the given layer.
 */
#include "views/PAVOAnimationElement.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAValueBoxes.h"
#include "project/MKProject.h"
#include "project/MKProjectAnimation.h"
#include "views/CGPathRefSerializer.h"
#include "views/PAVOAnimationGroup.h"
#include "views/PAVOKeyframeValue.h"

#include <cmath>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOAnimationElement)

namespace {
// Pairs the name an array has in dict_ with the property it is stored under in the project.
struct Key {
    const char *key;
    const char *property;
};
// Indexed directly by ArrayKey, so the rows must keep the order of that enum; a swapped row would
// make one array read and write another's data.
constexpr Key kArrays[] = {
    {"keyTimes", "MKANIMATION_KEY_TIMES"},
    {"timingFunctions", "MKANIMATION_TIMING_FUNCTIONS"},
    {"values", "MKANIMATION_VALUES"},
    {"biasValues", "MKANIMATION_BIAS_VALUES"},
    {"continuityValues", "MKANIMATION_CONTINUITY_VALUES"},
    {"tensionValues", "MKANIMATION_TENSION_VALUES"},
};
Ref<NSString> ns(const char *s) {
    return NSString::fromUTF8(s);
}
// Accepts a number or its text form, since stored properties may hold either. Null or any other
// type gives the fallback, so a missing entry reads as 0 here.
double numberOf(NSObject *o, double fallback = 0) {
    if (auto *n = dynamic_cast<NSNumber *>(o)) return n->doubleValue();
    if (auto *s = dynamic_cast<NSString *>(o)) return s->doubleValue();
    return fallback;
}
// Timing functions go to the project by name where they have one, so that
// every reader can take them back.
Ref<NSArray> storedTimingFunctions(NSArray *functions) {
    if (!functions) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSUInteger i = 0; i < functions->count(); ++i) {
        NSObject *o = functions->objectAtIndex(i);
        auto *f = dynamic_cast<CAMediaTimingFunction *>(o);
        // A function without a name, or an entry that is already a name, goes through as it is, so
        // each entry keeps its index.
        out->addObject(f && f->name() ? static_cast<NSObject *>(f->name().get()) : o);
    }
    return out;
}
// The indexed members of one array under its name ("KeyTimes"): registered,
// and listed for scripts.
template <PAVOAnimationElement::ArrayKey K>
void registerIndexed(pavo::objc::ClassBuilder<PAVOAnimationElement> &b, const std::string &name,
                     std::vector<pavo::objc::ExposedMember> &exposed) {
    using E = PAVOAnimationElement;
    // The order counts: the registrations below pick selectors by position, and selectors[2] gets
    // its own script name. For "KeyTimes" that one is "insertObject:inKeyTimesAtIndex:", listed
    // for scripts as insertObjectInKeyTimesAtIndex.
    const std::string selectors[] = {
        "countOf" + name, "objectIn" + name + "AtIndex:", "insertObject:in" + name + "AtIndex:",
        "removeObjectFrom" + name + "AtIndex:", "replaceObjectIn" + name + "AtIndex:withObject:"};
    b.method(SEL(selectors[0]), &E::countOfArray<K>)
        .method(SEL(selectors[1]), &E::objectInArrayAtIndex<K>)
        .method(SEL(selectors[2]), &E::insertObjectInArrayAtIndex<K>)
        .method(SEL(selectors[3]), &E::removeObjectFromArrayAtIndex<K>)
        .method(SEL(selectors[4]), &E::replaceObjectInArrayAtIndex<K>);
    // The six insertions share their first keyword, so scripts name them whole.
    for (const std::string &s : selectors)
        exposed.emplace_back(s, s == selectors[2] ? "insertObjectIn" + name + "AtIndex" : "");
}
} // namespace

// Registers the indexed array members first and collects their script names on the way, then the
// named members, and at the end joins both lists into one script interface called
// AnimationElement.
void PAVOAnimationElement::registerClass(pavo::objc::ClassBuilder<PAVOAnimationElement> &b) {
    std::vector<pavo::objc::ExposedMember> indexed;
    registerIndexed<KeyTimes>(b, "KeyTimes", indexed);
    registerIndexed<TimingFunctions>(b, "TimingFunctions", indexed);
    registerIndexed<Values>(b, "Values", indexed);
    registerIndexed<BiasValues>(b, "BiasValues", indexed);
    registerIndexed<ContinuityValues>(b, "ContinuityValues", indexed);
    registerIndexed<TensionValues>(b, "TensionValues", indexed);
    b.method("initWithProject:animationGroup:animationElementID:",
             &PAVOAnimationElement::initWithProject_animationGroup_animationElementID)
        .method("initWithWithProject:animationGroup:properties:",
                &PAVOAnimationElement::initWithWithProject_animationGroup_properties)
        .readonlyProperty("animationElementID", &PAVOAnimationElement::animationElementID)
        .readonlyProperty("keyframeAnimationElements", &PAVOAnimationElement::keyframeAnimationElements)
        .property("animatedProperty", &PAVOAnimationElement::animatedProperty,
                  &PAVOAnimationElement::setAnimatedProperty)
        .property("removedOnCompletion", &PAVOAnimationElement::removedOnCompletion,
                  &PAVOAnimationElement::setRemovedOnCompletion)
        .property("beginTime", &PAVOAnimationElement::beginTime, &PAVOAnimationElement::setBeginTime)
        .property("duration", &PAVOAnimationElement::duration, &PAVOAnimationElement::setDuration)
        .property("repeatCount", &PAVOAnimationElement::repeatCount, &PAVOAnimationElement::setRepeatCount)
        .property("repeatDuration", &PAVOAnimationElement::repeatDuration,
                  &PAVOAnimationElement::setRepeatDuration)
        .property("autoreverses", &PAVOAnimationElement::autoreverses, &PAVOAnimationElement::setAutoreverses)
        .property("calculationMode", &PAVOAnimationElement::calculationMode,
                  &PAVOAnimationElement::setCalculationMode)
        .property("rotationMode", &PAVOAnimationElement::rotationMode, &PAVOAnimationElement::setRotationMode)
        .property("fillMode", &PAVOAnimationElement::fillMode, &PAVOAnimationElement::setFillMode)
        .property("keyTimes", &PAVOAnimationElement::keyTimes, &PAVOAnimationElement::setKeyTimes)
        .property("timingFunctions", &PAVOAnimationElement::timingFunctions,
                  &PAVOAnimationElement::setTimingFunctions)
        .property("values", &PAVOAnimationElement::values, &PAVOAnimationElement::setValues)
        .property("biasValues", &PAVOAnimationElement::biasValues, &PAVOAnimationElement::setBiasValues)
        .property("continuityValues", &PAVOAnimationElement::continuityValues,
                  &PAVOAnimationElement::setContinuityValues)
        .property("tensionValues", &PAVOAnimationElement::tensionValues,
                  &PAVOAnimationElement::setTensionValues)
        .property("speed", &PAVOAnimationElement::speed, &PAVOAnimationElement::setSpeed)
        .property("beginTimeOffset", &PAVOAnimationElement::beginTimeOffset,
                  &PAVOAnimationElement::setBeginTimeOffset)
        .method("setValue:forKeyframeAtIndex:", &PAVOAnimationElement::setValue_forKeyframeAtIndex)
        .method("setTimingFunction:atIndex:", &PAVOAnimationElement::setTimingFunction_atIndex)
        .method("addKeyframeAtTime:", &PAVOAnimationElement::addKeyframeAtTime)
        .method("removeKeyframeAtIndex:", &PAVOAnimationElement::removeKeyframeAtIndex)
        .method("moveKeyframeFromIndex:toTime:", &PAVOAnimationElement::moveKeyframeFromIndex_toTime)
        .method("reset", &PAVOAnimationElement::reset)
        .method("remove", &PAVOAnimationElement::remove)
        .method("keyframeAnimationForLayer:", &PAVOAnimationElement::keyframeAnimationForLayer)
        .method("convertValue:forProperty:inLayer:", &PAVOAnimationElement::convertValue_forProperty_inLayer);
    // A member must be registered above and also be named here to be listed for scripts. The
    // initialisers, keyframeAnimationElements and the two building methods are registered but not
    // listed.
    std::vector<pavo::objc::ExposedMember> members = {"animationElementID",
                                                      "animatedProperty",
                                                      "removedOnCompletion",
                                                      "beginTime",
                                                      "duration",
                                                      "repeatCount",
                                                      "repeatDuration",
                                                      "autoreverses",
                                                      "calculationMode",
                                                      "rotationMode",
                                                      "fillMode",
                                                      "keyTimes",
                                                      "values",
                                                      "biasValues",
                                                      "continuityValues",
                                                      "tensionValues",
                                                      "setValue:forKeyframeAtIndex:",
                                                      "addKeyframeAtTime:",
                                                      "removeKeyframeAtIndex:",
                                                      "moveKeyframeFromIndex:toTime:",
                                                      "reset",
                                                      "remove",
                                                      "setTimingFunction:atIndex:",
                                                      "timingFunctions",
                                                      "beginTimeOffset",
                                                      "speed"};
    members.insert(members.end(), indexed.begin(), indexed.end());
    b.exposed("AnimationElement", std::move(members));
}

// Both longer initialisers call this before anything else, because loading and the setters write
// into dict_ and need it to exist.
Ref<NSObject> PAVOAnimationElement::init() {
    if (!NSObject::init()) return nullptr;
    dict_ = NSMutableDictionary::dictionary();
    return Ref<NSObject>(this);
}

// The project is held weakly, so this gives null once it is gone, and also when the object passed
// in was not an MKProject. Callers test the result and then work on dict_ alone.
MKProject *PAVOAnimationElement::project() const {
    Ref<NSObject> p = project_.lock();
    return dynamic_cast<MKProject *>(p.get());
}

// Opens an element that already exists in the project, reading each stored property into dict_.
// Without a usable project the element is still returned, with an empty dictionary.
Ref<PAVOAnimationElement>
PAVOAnimationElement::initWithProject_animationGroup_animationElementID(NSObject *project, NSObject *group,
                                                                        uint32_t elementID) {
    if (!init()) return nullptr;
    project_ = project;
    group_ = group;
    elementID_ = elementID;
    MKProject *p = this->project();
    if (!p) return Ref<PAVOAnimationElement>(this);
    // Writes to dict_ directly instead of through the setters, so that loading does not write the
    // same values back to the project. A property that is absent leaves its key out, and the
    // accessor then gives 0 or null.
    auto load = [&](const char *key, const char *property) {
        if (Ref<NSObject> v = p->property_of(ns(property), elementID_)) dict_->setObject_forKey(v, ns(key));
    };
    load("keyPath", "MKANIMATION_ANIMATED_PROPERTY");
    load("removedOnCompletion", "MKANIMATION_REMOVED_ON_COMPLETION");
    load("beginTime", "MKANIMATION_BEGIN_TIME");
    load("duration", "MKANIMATION_DURATION");
    load("repeatCount", "MKANIMATION_REPEAT_COUNT");
    load("repeatDuration", "MKANIMATION_REPEAT_DURATION");
    load("autoreverses", "MKANIMATION_AUTOREVERSES");
    // The project keeps the path as serialised data, while dict_ keeps it as a boxed CGPath. Data
    // that yields no path leaves the element without one.
    Ref<NSObject> pathData = p->property_of(ns("MKANIMATION_PATH"), elementID_);
    if (auto *data = dynamic_cast<NSData *>(pathData.get()))
        if (CGPathRef path = CGPathRefSerializer::pathFromData_error(data, nullptr))
            dict_->setObject_forKey(CGPathObject::objectWithPath(path), ns("path"));
    // The linear default goes into dict_ only, as in setCalculationMode, so the project still
    // shows that no mode was chosen.
    Ref<NSObject> mode = p->property_of(ns("MKANIMATION_CALCULATION_MODE"), elementID_);
    dict_->setObject_forKey(mode ? mode : Ref<NSObject>(kCAAnimationLinear), ns("calculationMode"));
    load("rotationMode", "MKANIMATION_ROTATION_MODE");
    load("keyTimes", "MKANIMATION_KEY_TIMES");
    // The reverse of storedTimingFunctions: names are turned back into function objects, because
    // the built animation needs objects. Entries that are already functions are taken as they are.
    Ref<NSObject> storedFunctions = p->property_of(ns("MKANIMATION_TIMING_FUNCTIONS"), elementID_);
    if (auto *stored = dynamic_cast<NSArray *>(storedFunctions.get())) {
        Ref<NSMutableArray> functions = NSMutableArray::array();
        for (NSUInteger i = 0; i < stored->count(); ++i) {
            NSObject *o = stored->objectAtIndex(i);
            if (auto *f = dynamic_cast<CAMediaTimingFunction *>(o))
                functions->addObject(f);
            else if (auto *name = dynamic_cast<NSString *>(o))
                if (Ref<CAMediaTimingFunction> f = CAMediaTimingFunction::functionWithName(name))
                    functions->addObject(f);
        }
        dict_->setObject_forKey(functions, ns("timingFunctions"));
    }
    load("values", "MKANIMATION_VALUES");
    load("biasValues", "MKANIMATION_BIAS_VALUES");
    load("continuityValues", "MKANIMATION_CONTINUITY_VALUES");
    load("tensionValues", "MKANIMATION_TENSION_VALUES");
    load("fillMode", "MKANIMATION_FILL_MODE");
    return Ref<PAVOAnimationElement>(this);
}

// Makes a new element in the project and fills it from a property dictionary, which may be null.
// The dictionary uses the project's property names as keys, not the shorter names of dict_.
Ref<PAVOAnimationElement>
PAVOAnimationElement::initWithWithProject_animationGroup_properties(NSObject *project, NSObject *group,
                                                                    NSDictionary *properties) {
    if (!init()) return nullptr;
    project_ = project;
    group_ = group;
    MKProject *p = this->project();
    auto *g = dynamic_cast<PAVOAnimationGroup *>(group);
    // The ID must be known before the setters run, since they write to the project only when there
    // is one. Without a project, a group or the animations store, the element lives in memory
    // alone.
    if (p && g && p->animations())
        elementID_ = p->animations()->addElementIntoGroup_atIndex(g->animationGroupID(), kMKNoObject);
    auto entry = [&](const char *k) -> NSObject * {
        return properties ? properties->objectForKey(ns(k)) : nullptr;
    };
    auto array = [&](const char *k) { return dynamic_cast<NSArray *>(entry(k)); };
    auto str = [&](const char *k) { return dynamic_cast<NSString *>(entry(k)); };
    // A missing array becomes an empty one, so the setter stores an empty array instead of
    // removing the property.
    auto mutableOr = [&](const char *k) {
        NSArray *a = array(k);
        return a ? NSMutableArray::arrayWithArray(a) : NSMutableArray::array();
    };
    if (NSString *keyPath = str("MKANIMATION_ANIMATED_PROPERTY"))
        setObject("keyPath", "MKANIMATION_ANIMATED_PROPERTY", keyPath);
    setRemovedOnCompletion(numberOf(entry("MKANIMATION_REMOVED_ON_COMPLETION")) != 0);
    auto *path = dynamic_cast<CGPathObject *>(entry("MKANIMATION_PATH"));
    setPath(path ? path->path() : nullptr);
    setCalculationMode(str("MKANIMATION_CALCULATION_MODE"));
    setRotationMode(str("MKANIMATION_ROTATION_MODE"));
    setKeyTimes(array("MKANIMATION_KEY_TIMES"));
    setTimingFunctions(array("MKANIMATION_TIMING_FUNCTIONS"));
    setValues(array("MKANIMATION_VALUES"));
    setBiasValues(mutableOr("MKANIMATION_BIAS_VALUES"));
    setContinuityValues(mutableOr("MKANIMATION_CONTINUITY_VALUES"));
    setTensionValues(mutableOr("MKANIMATION_TENSION_VALUES"));
    setBeginTime(numberOf(entry("MKANIMATION_BEGIN_TIME")));
    setDuration(numberOf(entry("MKANIMATION_DURATION")));
    setRepeatCount(float(numberOf(entry("MKANIMATION_REPEAT_COUNT"))));
    setRepeatDuration(numberOf(entry("MKANIMATION_REPEAT_DURATION")));
    setAutoreverses(numberOf(entry("MKANIMATION_AUTOREVERSES")) != 0);
    setFillMode(str("MKANIMATION_FILL_MODE"));
    // The setters above removed these properties where the dictionary had no entry. They are now
    // stored as empty arrays and as the "removed" fill mode, so that the new project object has
    // them.
    if (!keyTimes()) setKeyTimes(NSArray::array());
    if (!timingFunctions()) setTimingFunctions(NSArray::array());
    if (!values()) setValues(NSArray::array());
    if (!fillMode()) setFillMode(kCAFillModeRemoved);
    // In memory only: one keyframe to start from.
    auto zero = [] {
        return NSMutableArray::arrayWithArray(
            NSArray::arrayWithObjects({NSNumber::numberWithDouble(0).get()}));
    };
    // Written past setArray on purpose, so the project keeps its empty array for now. The first
    // insertion copies the array from dict_ and stores the whole copy, and this starting keyframe
    // reaches the project with it.
    if (countOf(KeyTimes) == 0) dict_->setObject_forKey(zero(), ns("keyTimes"));
    Ref<NSString> text = PAVOAnimationProperty::defaultStringValueForProperty(keyPath());
    // A property without a default text gets no starting value, so Values may stay empty while
    // KeyTimes has one entry.
    if (countOf(Values) == 0 && text->length() > 0)
        dict_->setObject_forKey(NSArray::arrayWithObjects({text.get()}), ns("values"));
    for (ArrayKey k : {BiasValues, ContinuityValues, TensionValues})
        if (countOf(k) == 0) dict_->setObject_forKey(zero(), ns(kArrays[k].key));
    return Ref<PAVOAnimationElement>(this);
}

// --- Accessors

double PAVOAnimationElement::number(const char *key) const {
    return numberOf(dict_->objectForKey(ns(key)));
}

// For values that are always present, such as numbers and flags. dict_ is updated even when there
// is no project or no element ID, so the element stays usable after remove().
void PAVOAnimationElement::setScalar(const char *key, const char *property, Ref<NSObject> value) {
    dict_->setObject_forKey(value, ns(key));
    if (MKProject *p = project(); p && elementID_ != kMKNoObject)
        p->setPropertyForObjectID_key_value(elementID_, ns(property), value);
}

// Like setScalar, but null is allowed and means removal, both from dict_ and from the project.
void PAVOAnimationElement::setObject(const char *key, const char *property, NSObject *value) {
    if (value)
        dict_->setObject_forKey(value, ns(key));
    else
        dict_->removeObjectForKey(ns(key));
    MKProject *p = project();
    if (!p || elementID_ == kMKNoObject) return;
    if (value)
        p->setPropertyForObjectID_key_value(elementID_, ns(property), value);
    else
        p->removeProperty_from(ns(property), elementID_);
}

Ref<NSString> PAVOAnimationElement::keyPath() const {
    return Ref<NSString>(dynamic_cast<NSString *>(dict_->objectForKey(ns("keyPath"))));
}

// Wraps the key path in a new property object on each call, so nothing has to be kept in step with
// keyPath.
Ref<PAVOAnimationProperty> PAVOAnimationElement::animatedProperty() const {
    return PAVOAnimationProperty::alloc()->initWithProperty(keyPath());
}

// Changes what is animated. Keyframes survive only if the new property has the same value type;
// otherwise the element falls back to one keyframe at its begin time, because the old value texts
// were written for another type.
void PAVOAnimationElement::setAnimatedProperty(PAVOAnimationProperty *property) {
    if (!property) return;
    // Must be read before the next line overwrites the key path, or the two types would compare
    // equal every time.
    const int32_t oldType = PAVOAnimationProperty::typeForProperty(keyPath());
    setObject("keyPath", "MKANIMATION_ANIMATED_PROPERTY", property->property());
    if (property->type() == oldType) return;
    auto one = [](NSObject *o) { return NSArray::arrayWithObjects({o}); };
    Ref<NSNumber> zero = NSNumber::numberWithDouble(0);
    setKeyTimes(one(zero));
    // Empty because a timing function belongs to the stretch between two keyframes, and one
    // keyframe has no such stretch.
    setTimingFunctions(NSArray::array());
    setValues(one(PAVOAnimationProperty::defaultStringValueForProperty(property->property())));
    setBiasValues(one(zero));
    setContinuityValues(one(zero));
    setTensionValues(one(zero));
    setDuration(0);
}

BOOL PAVOAnimationElement::removedOnCompletion() const {
    return number("removedOnCompletion") != 0;
}
void PAVOAnimationElement::setRemovedOnCompletion(BOOL v) {
    setScalar("removedOnCompletion", "MKANIMATION_REMOVED_ON_COMPLETION", NSNumber::numberWithBool(v));
}
double PAVOAnimationElement::beginTime() const {
    return number("beginTime");
}
// NaN and infinity are ignored and the old value stays, because the keyframe edits compute with
// this number and would spread it to the key times.
void PAVOAnimationElement::setBeginTime(double v) {
    if (!std::isfinite(v)) return;
    setScalar("beginTime", "MKANIMATION_BEGIN_TIME", NSNumber::numberWithDouble(v));
}
// A stored NaN reads as 0, which the keyframe edits treat as having no length and so do not divide
// by.
double PAVOAnimationElement::duration() const {
    const double d = number("duration");
    return std::isnan(d) ? 0 : d;
}
void PAVOAnimationElement::setDuration(double v) {
    if (!std::isfinite(v)) return;
    setScalar("duration", "MKANIMATION_DURATION", NSNumber::numberWithDouble(v));
}
float PAVOAnimationElement::repeatCount() const {
    return float(number("repeatCount"));
}
// Not checked for being finite, so an infinite count passes, which Core Animation takes as
// repeating without end.
void PAVOAnimationElement::setRepeatCount(float v) {
    setScalar("repeatCount", "MKANIMATION_REPEAT_COUNT", NSNumber::numberWithFloat(v));
}
double PAVOAnimationElement::repeatDuration() const {
    return number("repeatDuration");
}
void PAVOAnimationElement::setRepeatDuration(double v) {
    setScalar("repeatDuration", "MKANIMATION_REPEAT_DURATION", NSNumber::numberWithDouble(v));
}
BOOL PAVOAnimationElement::autoreverses() const {
    return number("autoreverses") != 0;
}
void PAVOAnimationElement::setAutoreverses(BOOL v) {
    setScalar("autoreverses", "MKANIMATION_AUTOREVERSES", NSNumber::numberWithBool(v));
}

CGPathRef PAVOAnimationElement::path() const {
    auto *p = dynamic_cast<CGPathObject *>(dict_->objectForKey(ns("path")));
    return p ? p->path() : nullptr;
}

// Cannot hand a path to setObject, which would put the same object in both places: dict_ needs the
// boxed path and the project needs serialised data. Removing a path has no such difference and
// does go through setObject.
void PAVOAnimationElement::setPath(CGPathRef path) {
    if (!path) {
        setObject("path", "MKANIMATION_PATH", nullptr);
        return;
    }
    dict_->setObject_forKey(CGPathObject::objectWithPath(path), ns("path"));
    if (MKProject *p = project(); p && elementID_ != kMKNoObject)
        p->setPropertyForObjectID_key_value(elementID_, ns("MKANIMATION_PATH"),
                                            CGPathRefSerializer::dataFromPath(path));
}

Ref<NSString> PAVOAnimationElement::calculationMode() const {
    return Ref<NSString>(dynamic_cast<NSString *>(dict_->objectForKey(ns("calculationMode"))));
}
void PAVOAnimationElement::setCalculationMode(NSString *mode) {
    setObject("calculationMode", "MKANIMATION_CALCULATION_MODE", mode);
    // Has to follow setObject, which has just removed the key. Readers then see linear, while the
    // project has no stored mode.
    if (!mode) dict_->setObject_forKey(kCAAnimationLinear, ns("calculationMode"));
}
Ref<NSString> PAVOAnimationElement::rotationMode() const {
    return Ref<NSString>(dynamic_cast<NSString *>(dict_->objectForKey(ns("rotationMode"))));
}
void PAVOAnimationElement::setRotationMode(NSString *mode) {
    setObject("rotationMode", "MKANIMATION_ROTATION_MODE", mode);
}
Ref<NSString> PAVOAnimationElement::fillMode() const {
    return Ref<NSString>(dynamic_cast<NSString *>(dict_->objectForKey(ns("fillMode"))));
}
void PAVOAnimationElement::setFillMode(NSString *mode) {
    setObject("fillMode", "MKANIMATION_FILL_MODE", mode);
}

// --- Arrays

Ref<NSArray> PAVOAnimationElement::array(ArrayKey key) const {
    return Ref<NSArray>(dynamic_cast<NSArray *>(dict_->objectForKey(ns(kArrays[key].key))));
}

// The one place where array changes are written to both sides. Every edit passes a complete new
// array, and null removes the property. dict_ gets its own copy, so a caller that later changes
// its mutable array does not change the element.
void PAVOAnimationElement::setArray(ArrayKey key, NSArray *value) {
    const Key &k = kArrays[key];
    if (value)
        dict_->setObject_forKey(NSArray::arrayWithArray(value), ns(k.key));
    else
        dict_->removeObjectForKey(ns(k.key));
    MKProject *p = project();
    if (!p || elementID_ == kMKNoObject) return;
    if (!value) {
        p->removeProperty_from(ns(k.property), elementID_);
        return;
    }
    // dict_ keeps the function objects for building, while the project gets names where there are
    // any.
    Ref<NSArray> stored = key == TimingFunctions ? storedTimingFunctions(value) : Ref<NSArray>(value);
    p->setPropertyForObjectID_key_value(elementID_, ns(k.property), stored);
}

NSUInteger PAVOAnimationElement::countOf(ArrayKey key) const {
    Ref<NSArray> a = array(key);
    return a ? a->count() : 0;
}

// An index past the end, or a missing array, gives null instead of reaching objectAtIndex.
Ref<NSObject> PAVOAnimationElement::objectIn_atIndex(ArrayKey key, NSUInteger index) const {
    Ref<NSArray> a = array(key);
    return a && index < a->count() ? Ref<NSObject>(a->objectAtIndex(index)) : nullptr;
}

// An index equal to the count appends; a larger index or a null object is ignored. A missing array
// counts as empty, so inserting at 0 creates it.
void PAVOAnimationElement::insertObject_in_atIndex(ArrayKey key, NSObject *object, NSUInteger index) {
    if (!object || index > countOf(key)) return;
    Ref<NSArray> a = array(key);
    Ref<NSMutableArray> copy = a ? NSMutableArray::arrayWithArray(a) : NSMutableArray::array();
    copy->insertObject_atIndex(object, index);
    setArray(key, copy);
}

void PAVOAnimationElement::removeObjectFrom_atIndex(ArrayKey key, NSUInteger index) {
    if (index >= countOf(key)) return;
    // Works on a copy and sets it as a whole, because changing the array inside dict_ would not
    // reach the project.
    Ref<NSMutableArray> copy = NSMutableArray::arrayWithArray(array(key));
    copy->removeObjectAtIndex(index);
    setArray(key, copy);
}

void PAVOAnimationElement::replaceObjectIn_atIndex_withObject(ArrayKey key, NSUInteger index,
                                                              NSObject *object) {
    if (!object || index >= countOf(key)) return;
    Ref<NSMutableArray> copy = NSMutableArray::arrayWithArray(array(key));
    copy->replaceObjectAtIndex_withObject(index, object);
    setArray(key, copy);
}

// Replaces an existing value and does not add one. A negative index is dropped before the cast
// would turn it into a huge unsigned number, and one past the end is dropped by the replacement
// itself.
void PAVOAnimationElement::setValue_forKeyframeAtIndex(NSString *value, NSInteger index) {
    if (index >= 0) replaceObjectIn_atIndex_withObject(Values, NSUInteger(index), value);
}

void PAVOAnimationElement::setTimingFunction_atIndex(NSObject *function, NSInteger index) {
    if (index >= 0) replaceObjectIn_atIndex_withObject(TimingFunctions, NSUInteger(index), function);
}

// --- Keyframe editing

std::vector<double> PAVOAnimationElement::keyTimeNumbers() const {
    // Returns a copy as plain numbers, index for index; an entry that is no number counts as 0.
    // Edits to it have no effect until writeKeyTimes.
    std::vector<double> k;
    Ref<NSArray> a = keyTimes();
    for (NSUInteger i = 0; a && i < a->count(); ++i)
        k.push_back(numberOf(a->objectAtIndex(i)));
    return k;
}

void PAVOAnimationElement::writeKeyTimes(const std::vector<double> &k) {
    Ref<NSMutableArray> a = NSMutableArray::array();
    // A value that is not finite becomes 0, so the stored array keeps its length and holds finite
    // numbers.
    for (double v : k)
        a->addObject(NSNumber::numberWithDouble(std::isfinite(v) ? v : 0));
    setKeyTimes(a);
}

// Each key time strictly between the first and the last becomes f(k); with
// no duration left they all meet at the start and the last stays 1.
void PAVOAnimationElement::rescaleBetween(std::vector<double> &k, const std::function<double(double)> &f,
                                          double newDuration) const {
    // Written as i + 1 < size because size() - 1 would wrap around for an empty vector.
    for (size_t i = 1; i + 1 < k.size(); ++i)
        k[i] = newDuration > 0 ? f(k[i]) : 0;
}

// Adds a keyframe with the property's default value and the default timing function at absolute
// time t. Before the start or after the end the element grows to reach t; inside it the duration
// stays as it is.
void PAVOAnimationElement::addKeyframeAtTime(double t) {
    if (!std::isfinite(t)) return;
    // Read once up front: the setters below change both, and the formulas need the old values.
    const double B = beginTime(), D = duration();
    Ref<NSObject> fn = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionDefault);
    Ref<NSString> text = PAVOAnimationProperty::defaultStringValueForProperty(keyPath());
    std::vector<double> k = keyTimeNumbers();
    const size_t n = k.size();
    if (t < B) {
        // Example: begin 2, duration 4, key times 0, 0.5, 1 and t = 0 give s = 2 and D2 = 6. The
        // key times become 0, 1/3, 2/3, 1, so the old keyframes stay at 2, 4 and 6.
        const double s = B - t, D2 = D + s;
        insertObject_in_atIndex(TimingFunctions, fn, 0);
        insertObject_in_atIndex(Values, text, 0);
        setDuration(D2);
        setBeginTime(t);
        // Every old keyframe keeps its absolute time (the old first one too,
        // which the bare rule would leave at 0 when it was the only one).
        k.insert(k.begin(), 0.0);
        for (size_t i = 1; i < k.size(); ++i)
            k[i] = D2 > 0 ? (D * k[i] + s) / D2 : 0;
        // Sets the last one to exactly 1, which the division may miss by rounding. With a single
        // old keyframe the computed value must stand, as it holds that keyframe's time.
        if (n >= 2) k.back() = 1;
        writeKeyTimes(k);
    } else if (t > B + D) {
        // Example: begin 2, duration 4, key times 0, 0.5, 1 and t = 10 give D2 = 8 and key times
        // 0, 0.25, 0.5, 1. The new 1 is appended before rescaling, so that the old last keyframe
        // counts as an inner one and is moved back to 0.5.
        const double D2 = t - B;
        insertObject_in_atIndex(TimingFunctions, fn, countOf(TimingFunctions));
        insertObject_in_atIndex(Values, text, countOf(Values));
        setDuration(D2);
        k.push_back(1.0);
        k[0] = 0;
        rescaleBetween(
            k, [&](double v) { return v * D / D2; }, D2);
        writeKeyTimes(k);
    } else {
        // With no duration, t can only equal the begin time here, so 0 is exact and the division
        // is avoided.
        const double r = D > 0 ? (t - B) / D : 0;
        size_t index = 0;
        // Finds the first key time greater than r, so a new keyframe at an occupied time goes
        // after those already there. With key times 0, 0.5, 1 and r = 0.25 the index is 1.
        while (index < n && !(k[index] > r))
            ++index;
        k.insert(k.begin() + std::ptrdiff_t(index), r);
        writeKeyTimes(k);
        // Clamped because there is normally one function fewer than there are keyframes: at the
        // very end, the index is one past the last place where a function can go.
        insertObject_in_atIndex(TimingFunctions, fn, std::min<NSUInteger>(index, countOf(TimingFunctions)));
        insertObject_in_atIndex(Values, text, std::min<NSUInteger>(index, countOf(Values)));
    }
}

// Removes a keyframe with its value and one timing function. Removing the first or last shortens
// the element to the keyframes that remain; removing an inner one leaves begin time and duration
// alone.
void PAVOAnimationElement::removeKeyframeAtIndex(NSUInteger i) {
    std::vector<double> k = keyTimeNumbers();
    const size_t n = k.size();
    if (i >= n) return;
    const double B = beginTime(), D = duration();
    if (i == 0) {
        // The second keyframe becomes the start. With begin 2, duration 4 and key times 0, 0.25,
        // 0.5, 1, s is 1, so begin and duration both become 3 and the key times 0, 1/3, 1. A lone
        // keyframe gives s = 0 and leaves both times unchanged.
        const double s = n >= 2 ? D * k[1] : 0, D2 = D - s, B2 = B + s;
        setDuration(D2);
        setBeginTime(B2);
        removeObjectFrom_atIndex(TimingFunctions, 0);
        removeObjectFrom_atIndex(Values, 0);
        k.erase(k.begin());
        if (!k.empty()) k[0] = 0;
        if (k.size() >= 2) {
            k.back() = 1;
            rescaleBetween(
                k, [&](double v) { return (B + D * v - B2) / D2; }, D2);
        }
        writeKeyTimes(k);
    } else if (i == n - 1) {
        // The keyframe before becomes the end. With duration 4 and key times 0, 0.25, 0.5, 1, D2
        // is 2 and the key times become 0, 0.5, 1; the begin time stays.
        const double D2 = D * k[i - 1];
        setDuration(D2);
        // Function i - 1 led into the removed keyframe, and there is none that leaves the last
        // one.
        removeObjectFrom_atIndex(TimingFunctions, i - 1);
        removeObjectFrom_atIndex(Values, i);
        k.erase(k.begin() + std::ptrdiff_t(i));
        for (size_t j = 1; j < k.size(); ++j)
            k[j] = D2 > 0 ? k[j] * D / D2 : (j + 1 == k.size() ? 1 : 0);
        writeKeyTimes(k);
    } else {
        k.erase(k.begin() + std::ptrdiff_t(i));
        writeKeyTimes(k);
        // Drops the function of the stretch leaving the removed keyframe; the one before it now
        // spans to the next keyframe.
        removeObjectFrom_atIndex(TimingFunctions, i);
        removeObjectFrom_atIndex(Values, i);
    }
}

// Moves a keyframe to absolute time t and carries its value along, reordering if it passes others.
// Timing functions stay in their places, since they belong to stretches and the number of
// stretches does not change.
void PAVOAnimationElement::moveKeyframeFromIndex_toTime(NSUInteger i, double t) {
    std::vector<double> k = keyTimeNumbers();
    if (k.empty() || !std::isfinite(t)) return;
    // A lone keyframe is the whole element, so moving it moves the begin time; the index is not
    // looked at.
    if (k.size() == 1) {
        setBeginTime(t);
        return;
    }
    if (i >= k.size()) return;
    const double B = beginTime(), D = duration();
    // Taken out first, so that front() and back() below describe the keyframes that stay, and the
    // insertion index is counted without the moved one.
    k.erase(k.begin() + std::ptrdiff_t(i));
    const size_t m = k.size();
    // The target index is counted after the removal, as in k. Clamping covers a Values array that
    // is shorter than the key times.
    auto moveValue = [&](NSUInteger to) {
        Ref<NSObject> v = objectIn_atIndex(Values, i);
        if (!v) return;
        removeObjectFrom_atIndex(Values, i);
        insertObject_in_atIndex(Values, v, std::min<NSUInteger>(to, countOf(Values)));
    };
    if (t < B) {
        // E is the end of the remaining keyframes, which is earlier if the last one is moved. With
        // begin 2, duration 4 and key times 0, 0.5, 1, moving index 2 to t = 0 gives E = 4, D2 = 4
        // and key times 0, 0.5, 1.
        const double E = B + D * k.back(), D2 = E - t;
        setBeginTime(t);
        setDuration(D2);
        k.insert(k.begin(), 0.0);
        for (size_t j = 1; j < k.size(); ++j)
            k[j] = D2 > 0 ? (B - t + D * k[j]) / D2 : 0;
        writeKeyTimes(k);
        moveValue(0);
    } else if (t > B + D) {
        // The remaining first keyframe sets the new start. With begin 2, duration 4 and key times
        // 0, 0.5, 1, moving index 0 to t = 10 gives B2 = 4, D2 = 6 and key times 0, 1/3, 1.
        const double B2 = B + D * k.front(), D2 = t - B2;
        setBeginTime(B2);
        setDuration(D2);
        for (size_t j = 0; j < m; ++j)
            k[j] = D2 > 0 ? (B + D * k[j] - B2) / D2 : 0;
        k.push_back(1.0);
        writeKeyTimes(k);
        // The count is taken before the value is removed, so it is one too high afterwards; the
        // clamp in moveValue turns it into an append.
        moveValue(countOf(Values));
    } else {
        const double r = D > 0 ? (t - B) / D : 0;
        size_t index = 0;
        while (index < m && !(k[index] > r))
            ++index;
        k.insert(k.begin() + std::ptrdiff_t(index), r);
        // Equals D while keyframes still sit at 0 and 1, as after moving an inner one. Otherwise
        // the first or last has moved inwards and the element must shrink to fit: with begin 2,
        // duration 4 and key times 0, 0.5, 1, moving index 0 to t = 3 gives begin 3, duration 3
        // and key times 0, 1/3, 1.
        const double D2 = D * (k.back() - k.front());
        if (D2 != D) {
            const double B2 = B + D * k.front();
            setBeginTime(B2);
            setDuration(D2);
            const std::vector<double> old = k;
            k.front() = 0;
            if (k.size() >= 2) k.back() = 1;
            for (size_t j = 1; j + 1 < k.size(); ++j)
                k[j] = D2 > 0 ? (B + D * old[j] - B2) / D2 : 0;
        }
        writeKeyTimes(k);
        moveValue(index);
    }
}

// Empties the six arrays in dict_ and in the project. Begin time, duration, modes and the other
// settings stay.
void PAVOAnimationElement::reset() {
    for (ArrayKey k : {KeyTimes, TimingFunctions, Values, BiasValues, ContinuityValues, TensionValues})
        setArray(k, NSArray::array());
}

// Deletes the project object and forgets its ID, so later setters change dict_ alone and a second
// call does nothing.
void PAVOAnimationElement::remove() {
    if (MKProject *p = project(); p && elementID_ != kMKNoObject) p->remove_recursive(elementID_, NO);
    elementID_ = kMKNoObject;
}

// --- Building

Ref<NSString> PAVOAnimationElement::layerKeyPathFor(NSString *keyPath) {
    // The project spells this property without the "s" that CALayer's own key path has; other key
    // paths pass unchanged.
    if (keyPath && keyPath->utf8() == "maskToBounds") return NSString::fromUTF8("masksToBounds");
    return keyPath ? Ref<NSString>(keyPath) : nullptr;
}

Ref<NSObject> PAVOAnimationElement::convertValue_forProperty_inLayer(NSString *value, NSString *keyPath,
                                                                     CALayer *layer) {
    return pavo::views::convertValueText(value, keyPath, layer, project());
}

// Builds a new animation on each call, because the value texts are converted against the given
// layer and may differ from one layer to the next.
Ref<CAKeyframeAnimation> PAVOAnimationElement::keyframeAnimationForLayer(CALayer *layer) {
    Ref<NSString> k = keyPath();
    Ref<NSMutableArray> converted = NSMutableArray::array();
    Ref<NSArray> texts = values();
    for (NSUInteger i = 0; texts && i < texts->count(); ++i) {
        auto *text = dynamic_cast<NSString *>(texts->objectAtIndex(i));
        Ref<NSObject> v = text ? convertValue_forProperty_inLayer(text, k, layer) : nullptr;
        // A value that cannot be converted leaves an NSNull in its place; skipping it would shift
        // the later values against their key times.
        converted->addObject(v ? v.get() : NSNull::null());
    }
    // Conversion above uses the key path as the project spells it; only the finished animation
    // gets the layer's spelling.
    Ref<CAKeyframeAnimation> a = CAKeyframeAnimation::animationWithKeyPath(layerKeyPathFor(k));
    a->setRemovedOnCompletion(removedOnCompletion());
    if (CGPathRef p = path()) a->setPath(p);
    a->setCalculationMode(calculationMode());
    a->setRotationMode(rotationMode());
    a->setKeyTimes(keyTimes());
    a->setTimingFunctions(timingFunctions());
    a->setValues(NSArray::arrayWithArray(converted));
    a->setBiasValues(biasValues());
    a->setContinuityValues(continuityValues());
    a->setTensionValues(tensionValues());
    a->setDuration(duration());
    a->setRepeatCount(repeatCount());
    a->setRepeatDuration(repeatDuration());
    a->setAutoreverses(autoreverses());
    a->setFillMode(fillMode());
    // Speed and begin time come from this object's own fields and not from dict_. The element's
    // beginTime is not applied here, so the offset and speed must be set before this call.
    a->setSpeed(speed_);
    a->setBeginTime(beginTimeOffset_);
    return a;
}
