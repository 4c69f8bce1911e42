/*
 * Plays an animation stored in the project on the live views of a view controller. The object
 * keeps little more than the animation's ID: groups, elements and views are looked up afresh for
 * each operation, going from animationGroups through controlViewsInGroup to the layers. play
 * builds the keyframe animations inside a transaction that its caller has to commit, and starting_
 * and completedEarly_ keep "Completed" from arriving before "DidStart". Moving, pausing and
 * resuming work on the layers' own clocks, while stopping finds the animations by the owner tag
 * that play put on them.
 */
#include "views/PAVOAnimation.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CATransaction.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProject.h"
#include "project/MKProjectAnimation.h"
#include "views/PAVOAnimationElement.h"
#include "views/PAVOAnimationGroup.h"
#include "views/UIView_PAVOViews.h"

#include <cmath>

PAVO_OBJC_REGISTER(PAVOAnimation)

namespace {
// The tag each built animation carries: the project animation that added it.
NSString *ownerKey() {
    static NSString *key = "PAVOAnimationOwner"_ns.leak();
    return key;
}
} // namespace

void PAVOAnimation::registerClass(pavo::objc::ClassBuilder<PAVOAnimation> &b) {
    // The short and long names for pausing, resuming and stopping lead to the same methods, so a
    // change to one of those changes both script names.
    b.method("initWithAnimationID:inProject:viewController:",
             &PAVOAnimation::initWithAnimationID_inProject_viewController)
        .method("initWithProject:animation:viewController:",
                &PAVOAnimation::initWithProject_animation_viewController)
        .readonlyProperty("animationID", &PAVOAnimation::animationID)
        .property("viewController", &PAVOAnimation::viewController, &PAVOAnimation::setViewController)
        .property("animationRunning", &PAVOAnimation::animationRunning, &PAVOAnimation::setAnimationRunning)
        .property("applyProperties", &PAVOAnimation::applyProperties, &PAVOAnimation::setApplyProperties)
        .property("speed", &PAVOAnimation::speed, &PAVOAnimation::setSpeed)
        .property("animationProgress", &PAVOAnimation::animationProgress,
                  &PAVOAnimation::setAnimationProgress)
        .property("animationName", &PAVOAnimation::animationName, &PAVOAnimation::setAnimationName, "C")
        .readonlyProperty("animationDuration", &PAVOAnimation::animationDuration)
        .readonlyProperty("animationGroups", &PAVOAnimation::animationGroups)
        .readonlyProperty("project", &PAVOAnimation::project)
        .property("runtimeInstance", &PAVOAnimation::runtimeInstance, &PAVOAnimation::setRuntimeInstance, "&")
        .method("start", &PAVOAnimation::start)
        .method("startAnimationAtTime:", &PAVOAnimation::startAnimationAtTime)
        .method("reverse", &PAVOAnimation::reverse)
        .method("moveAnimationAtTime:", &PAVOAnimation::moveAnimationAtTime)
        .method("pause", &PAVOAnimation::pauseAnimation)
        .method("pauseAnimation", &PAVOAnimation::pauseAnimation)
        .method("resume", &PAVOAnimation::resumeAnimation)
        .method("resumeAnimation", &PAVOAnimation::resumeAnimation)
        .method("stop", &PAVOAnimation::stopAnimation)
        .method("stopAnimation", &PAVOAnimation::stopAnimation)
        .method("controlViewsInGroup:", &PAVOAnimation::controlViewsInGroup)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("Animation",
                 {"animationID", "animationName", "animationRunning", "applyProperties", "speed",
                  "animationProgress", "animationDuration", "animationGroups", "start",
                  "startAnimationAtTime:", "reverse", "moveAnimationAtTime:", "pause", "resume", "stop",
                  "controlViewsInGroup:", "pauseAnimation", "resumeAnimation", "stopAnimation"});
}

// The ID is taken as given, without checking that the project has such an animation, and name_ is
// not filled in from the project.
Ref<PAVOAnimation> PAVOAnimation::initWithAnimationID_inProject_viewController(uint32_t animationID,
                                                                               NSObject *project,
                                                                               NSObject *viewController) {
    if (!init()) return nullptr;
    animationID_ = animationID;
    project_ = project;
    viewController_ = viewController;
    return Ref<PAVOAnimation>(this);
}

Ref<PAVOAnimation> PAVOAnimation::initWithProject_animation_viewController(NSObject *project, NSString *name,
                                                                           NSObject *viewController) {
    if (!init()) return nullptr;
    project_ = project;
    viewController_ = viewController;
    name_ = name;
    MKProject *p = projectModel();
    // This value goes to the lookup as the container when there is no view controller or its
    // "objectID" is not a number.
    uint32_t container = 0xFFFFFFFF;
    if (viewController) {
        Ref<NSObject> id = viewController->valueForKey("objectID"_ns);
        if (auto *n = dynamic_cast<NSNumber *>(id.get())) container = n->unsignedIntValue();
    }
    if (p && name) {
        // The name is searched for recursively within the container first; a new animation is made
        // only when none is found. Without a project or a name, animationID_ keeps its initial
        // value.
        animationID_ = p->IDObjectWithKey_value_in_recursive("NAME"_ns, name, container, YES);
        if (animationID_ == kMKNoObject && p->animations())
            animationID_ = p->animations()->newAnimation_in(name, container);
    }
    return Ref<PAVOAnimation>(this);
}

// The reference taken here ends on return, so the raw pointer is good only while something else
// holds the project. It is null when the project is gone or is of another class.
MKProject *PAVOAnimation::projectModel() const {
    Ref<NSObject> p = project_.lock();
    return dynamic_cast<MKProject *>(p.get());
}

void PAVOAnimation::setSpeed(float speed) {
    // NaN would spread into the transaction's duration and the elements' speed, so the previous
    // speed stays. Zero and negative speeds are accepted, and a new speed takes effect at the next
    // play.
    if (std::isnan(speed)) return;
    speed_ = speed;
}

void PAVOAnimation::setAnimationName(NSString *name) {
    // An unchanged name returns early and spares the project a rename. A null name clears name_
    // but leaves the project's own name as it was.
    if (name_ && name && name_->isEqualToString(name)) return;
    name_ = name;
    MKProject *p = projectModel();
    if (p && name && animationID_ != kMKNoObject) p->rename_to(animationID_, name);
}

void PAVOAnimation::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // Keys other than "NAME" are ignored without an error. A value that is not a string arrives as
    // null and so clears the name.
    if (key && key->utf8() == "NAME") setAnimationName(dynamic_cast<NSString *>(value));
}

Ref<PAVORuntimeInstance> PAVOAnimation::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOAnimation::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}

void PAVOAnimation::fire(const char *event) {
    // An event handler may release this animation, so it is held until the event has been
    // delivered.
    Ref<PAVOAnimation> keep(this);
    runtime_fire_event(runtimeInstance(), this, event, nullptr, 0);
}

Ref<NSArray> PAVOAnimation::animationGroups() {
    Ref<NSMutableArray> out = NSMutableArray::array();
    // This holds the project for the whole loop, since projectModel returns a bare pointer.
    Ref<NSObject> holder = project_.lock();
    MKProject *p = projectModel();
    if (!p || !p->animations() || animationID_ == kMKNoObject) return out;
    Ref<NSMutableArray> ids = p->animations()->groupsIn(animationID_);
    for (NSUInteger i = 0; ids && i < ids->count(); ++i)
        if (auto *n = dynamic_cast<NSNumber *>(ids->objectAtIndex(i)))
            out->addObject(PAVOAnimationGroup::alloc()->initWithProject_animation_animationGroupID(
                p, this, n->unsignedIntValue()));
    return out;
}

Ref<NSArray> PAVOAnimation::controlViewsInGroup(PAVOAnimationGroup *group) {
    auto *vc = dynamic_cast<UIViewController *>(viewController_.get());
    if (!group || !vc) return NSArray::array();
    // The search answers borrowed view pointers; the views themselves go back.
    Ref<NSArray> found =
        UIView_PAVOViews::instancesWithIDs_recursive(vc->view(), group->animatedControls(), YES);
    Ref<NSMutableArray> views = NSMutableArray::array();
    // The search may answer with views or with pointers wrapped in NSValue, and both are accepted.
    // Putting them in the array retains them, so the caller can work on them even if the hierarchy
    // changes meanwhile.
    for (NSUInteger i = 0; found && i < found->count(); ++i) {
        NSObject *o = found->objectAtIndex(i);
        if (auto *view = dynamic_cast<UIView *>(o))
            views->addObject(view);
        else if (auto *v = dynamic_cast<NSValue *>(o))
            if (auto *view = static_cast<UIView *>(v->pointerValue())) views->addObject(view);
    }
    return views;
}

double PAVOAnimation::animationDuration() {
    double longest = 0;
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g) {
        auto *group = static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g));
        Ref<NSArray> elements = group->animationElements();
        for (NSUInteger e = 0; e < elements->count(); ++e) {
            auto *element = static_cast<PAVOAnimationElement *>(elements->objectAtIndex(e));
            // The duration is the latest end, not the sum: an element beginning at 0.5 and lasting
            // 1 next to one beginning at 0 and lasting 1.2 gives 1.5. Speed is left out here and
            // applied in play. Without elements the result is 0.
            longest = std::max(longest, element->beginTime() + element->duration());
        }
    }
    return longest;
}

namespace {
// Calls f with the layer of each view the group controls. The views are searched for again on
// every call, so a loop over elements repeats the search for each of them.
template <class F> void eachView(PAVOAnimation *self, PAVOAnimationGroup *group, F f) {
    Ref<NSArray> views = self->controlViewsInGroup(group);
    for (NSUInteger v = 0; v < views->count(); ++v)
        if (auto *view = dynamic_cast<UIView *>(views->objectAtIndex(v))) f(view->layer());
}
} // namespace

// Opens a transaction and leaves it open, so that startAnimationAtTime can set running_ before the
// commit. Each caller must commit exactly once. Without events it neither reports completion nor
// writes final values, which is what moveAnimationAtTime needs.
void PAVOAnimation::play(double t, bool withEvents) {
    const double total = animationDuration();
    CATransaction::begin();
    const double rate = std::fabs(double(speed_));
    // The sign of the speed gives the direction and only its size changes the length: a total of 3
    // at speed -2 takes 1.5 seconds. Speed 0 would divide by zero and gives 0 instead.
    CATransaction::setAnimationDuration(rate > 0 ? total / rate : 0);
    if (withEvents) {
        Weak<PAVOAnimation> weak(this);
        // The block has to be set before animations are added, as Core Animation has it wait for
        // those added afterwards. It holds the object weakly, so a running animation doesn't keep
        // it alive. If it runs while a start is still in progress, it only leaves a note for
        // startAnimationAtTime.
        CATransaction::setCompletionBlock([weak] {
            Ref<PAVOAnimation> self = weak.lock();
            if (!self) return;
            if (self->starting_ > 0) {
                self->completedEarly_ = true;
                return;
            }
            self->running_ = NO;
            self->fire("Completed");
        });
    }
    // One base time serves all elements, so their offsets to each other stay exact however long
    // the loop takes. An element beginning at 0.5 is set to 0.51 seconds from now.
    const double base = CACurrentMediaTime() + 0.01;
    Ref<NSNumber> owner = NSNumber::numberWithUnsignedInt(animationID_);
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g) {
        auto *group = static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g));
        Ref<NSArray> elements = group->animationElements();
        for (NSUInteger e = 0; e < elements->count(); ++e) {
            auto *element = static_cast<PAVOAnimationElement *>(elements->objectAtIndex(e));
            element->setSpeed(speed_);
            if (element->beginTime() >= 0) element->setBeginTimeOffset(base + element->beginTime());
            Ref<NSString> layerKey = PAVOAnimationElement::layerKeyPathFor(element->keyPath());
            eachView(this, group, [&](CALayer *layer) {
                // This also undoes an earlier pause or move, which leaves the layer at speed 0.
                // With speed 1 and begin time 0 the layer's clock runs t seconds ahead, so
                // starting at t = 2 puts an element that begins at 0.5 about 1.49 seconds into its
                // course.
                layer->setTimeOffset(t);
                layer->setBeginTime(0);
                layer->setSpeed(1);
                Ref<CAKeyframeAnimation> a = element->keyframeAnimationForLayer(layer);
                // Core Animation stores a copy when the animation is added, so the tag must be on
                // it before that. stopAnimation relies on it, because the layer key names the
                // property and not the owner.
                a->setValue_forUndefinedKey(owner, ownerKey());
                layer->addAnimation_forKey(a, layerKey);
                // The end value is written to the layer itself so that it remains once the
                // animation is gone. This is done only for elements with exactly two values, where
                // index 1 is the last; with three values the layer keeps its own. The return
                // leaves just this layer's callback.
                if (!withEvents || !applyProperties_ || element->countOf(PAVOAnimationElement::Values) != 2 ||
                    !layerKey)
                    return;
                Ref<NSObject> last = element->objectIn_atIndex(PAVOAnimationElement::Values, 1);
                Ref<NSObject> v = element->convertValue_forProperty_inLayer(
                    dynamic_cast<NSString *>(last.get()), element->keyPath(), layer);
                pavo::quartz::LayerValue value;
                const auto kind = pavo::quartz::kindOfKeyPath(layerKey->utf8());
                if (pavo::quartz::valueFromObject(v.get(), kind, value))
                    pavo::quartz::writeLayerValue(*layer, layerKey->utf8(), value);
            });
        }
    }
}

void PAVOAnimation::startAnimationAtTime(double t) {
    Ref<PAVOAnimation> keep(this);
    if (!std::isfinite(t)) t = 0;
    // "WillStart" comes before play reads anything, so a handler can still change the speed or
    // applyProperties for this run.
    fire("WillStart");
    ++starting_;
    completedEarly_ = false;
    play(t, true);
    // Set before the commit and before "DidStart", so a handler of that event already reads the
    // animation as running.
    running_ = YES;
    CATransaction::commit();
    --starting_;
    fire("DidStart");
    // If the block ran during the commit, as it does when no view matched and nothing was added,
    // its work is made up for here. Scripts then still see "WillStart", "DidStart" and "Completed"
    // in that order.
    if (completedEarly_ && starting_ == 0) {
        completedEarly_ = false;
        running_ = NO;
        fire("Completed");
    }
}

void PAVOAnimation::reverse() {
    // The speed stays at -1 afterwards: an earlier speed of 2 is lost, and a later start also runs
    // backwards until setSpeed is called.
    speed_ = -1.0f;
    startAnimationAtTime(0);
}

// Shows the animation frozen at t: it is added as for a start but without events, and then the
// layers are stopped. running_ is left as it was.
void PAVOAnimation::moveAnimationAtTime(double t) {
    Ref<PAVOAnimation> keep(this);
    if (!std::isfinite(t)) t = 0;
    play(t, false);
    CATransaction::commit();
    const double now = CACurrentMediaTime();
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g)
        eachView(this, static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g)), [&](CALayer *layer) {
            // The layer's time must be read before its speed becomes 0, since from then on its
            // clock shows nothing but the time offset. For the same reason a layer that belongs to
            // two groups comes out unchanged the second time.
            const double local = layer->convertTime_fromLayer(now, nullptr);
            layer->setSpeed(0);
            layer->setTimeOffset(local);
        });
}

void PAVOAnimation::pauseAnimation() {
    running_ = NO;
    const double now = CACurrentMediaTime();
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g)
        eachView(this, static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g)), [&](CALayer *layer) {
            const double local = layer->convertTime_fromLayer(now, nullptr);
            // A layer whose time can't be expressed as a finite number is left running, so that no
            // infinite or NaN offset is stored in it.
            if (!std::isfinite(local)) return;
            layer->setSpeed(0);
            layer->setTimeOffset(local);
        });
}

void PAVOAnimation::resumeAnimation() {
    running_ = YES;
    const double now = CACurrentMediaTime();
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g) {
        auto *group = static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g));
        Ref<NSArray> elements = group->animationElements();
        for (NSUInteger e = 0; e < elements->count(); ++e) {
            const double begin = static_cast<PAVOAnimationElement *>(elements->objectAtIndex(e))->beginTime();
            eachView(this, group, [&](CALayer *layer) {
                // The time offset still holds the moment of the pause and is not cleared, so a
                // layer visited for several elements yields the same value each time.
                const double paused = layer->timeOffset();
                layer->setSpeed(1);
                layer->setBeginTime(0);
                // Speed 1 and begin time 0 must be in place before this conversion; at speed 0 it
                // would return the offset alone and the difference would be 0. Paused at 50 with
                // the clock at 80, the conversion gives 130 and elapsed is 80. For an element
                // beginning at 0 the begin time becomes 80, and the layer goes on from 50.
                const double elapsed = layer->convertTime_fromLayer(now, nullptr) - paused;
                layer->setBeginTime(elapsed + begin);
            });
        }
    }
}

// running_ is not touched here. Core Animation also calls the completion block when animations are
// removed, and that block clears running_ and fires "Completed".
void PAVOAnimation::stopAnimation() {
    Ref<PAVOAnimation> keep(this);
    Ref<NSArray> groups = animationGroups();
    for (NSUInteger g = 0; g < groups->count(); ++g)
        eachView(this, static_cast<PAVOAnimationGroup *>(groups->objectAtIndex(g)), [&](CALayer *layer) {
            Ref<NSArray> keys = layer->animationKeys();
            for (NSUInteger k = 0; keys && k < keys->count(); ++k) {
                auto *key = static_cast<NSString *>(keys->objectAtIndex(k));
                Ref<CAAnimation> a = layer->animationForKey(key);
                Ref<NSObject> owner = a ? a->valueForUndefinedKey(ownerKey()) : nullptr;
                auto *tag = dynamic_cast<NSNumber *>(owner.get());
                // Animations without a tag or with another owner's ID stay on the layer, so
                // stopping one project animation doesn't disturb others that share the view.
                if (tag && tag->unsignedIntValue() == animationID_) layer->removeAnimationForKey(key);
            }
        });
}
