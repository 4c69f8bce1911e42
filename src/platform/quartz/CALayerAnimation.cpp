// CALayer's time and animations: the layer's media timing, the animations it
// carries, their removal when they end, and the presentation copy.
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CAAnimationClock.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CATransaction.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {
// Ends closer than this to the clock count as reached, so that rounding in
// the time conversions never leaves an animation one step short of its end.
constexpr double kTimeSlack = 1e-9;

// Walks up to the root, then reverses the list so the outermost layer comes first. Media time
// passes through each ancestor's timing before it reaches the layer's own.
std::vector<const CALayer *> chainFromRoot(const CALayer *layer) {
    std::vector<const CALayer *> chain;
    for (const CALayer *l = layer; l; l = l->superlayer())
        chain.push_back(l);
    return {chain.rbegin(), chain.rend()};
}
// Applies localTime from the root down to and including the layer itself. toMedia undoes this by
// applying parentTime in the opposite order, so the two orders must stay mirrored. A null layer
// leaves the time as it is.
double fromMedia(const CALayer *layer, double t) {
    for (const CALayer *l : chainFromRoot(layer))
        t = l->timing().localTime(t);
    return t;
}
double toMedia(const CALayer *layer, double t) {
    for (const CALayer *l = layer; l; l = l->superlayer())
        t = l->timing().parentTime(t);
    return t;
}
// One observer per thread, held as a plain pointer: nothing here keeps it alive, so whoever sets
// it must clear or replace it before it goes away.
thread_local pavo::quartz::LayerChangeObserver *changeObserver = nullptr;
} // namespace

pavo::quartz::LayerChangeObserver *pavo::quartz::layerChangeObserver() {
    return changeObserver;
}

// Hands back the previous observer so a caller can put it back afterwards, which lets observers
// nest.
pavo::quartz::LayerChangeObserver *
pavo::quartz::setLayerChangeObserver(pavo::quartz::LayerChangeObserver *observer) {
    return std::exchange(changeObserver, observer);
}

// Walks the whole subtree with an explicit stack instead of recursion, so a deep tree costs heap
// and not call stack. Only layers that carry animations are reported to the clock.
void CALayer::timingChanged() {
    // A change of this layer's time moves the ends of every animation below it.
    std::vector<CALayer *> todo{this};
    while (!todo.empty()) {
        CALayer *l = todo.back();
        todo.pop_back();
        if (l->hasAnimations()) pavo::quartz::AnimationClock::shared().layerChanged(l);
        for (auto &s : l->sublayers_)
            todo.push_back(s.get());
    }
}

void CALayer::setBeginTime(double t) {
    // A NaN or infinite time is dropped before anything changes, as it would spread through each
    // conversion of this layer and its sublayers.
    if (!std::isfinite(t)) return;
    timing_.beginTime = t;
    timingChanged();
}

void CALayer::setSpeed(float s) {
    if (!std::isfinite(s)) return;
    timing_.speed = s;
    timingChanged();
}

void CALayer::setTimeOffset(double t) {
    if (!std::isfinite(t)) return;
    timing_.timeOffset = t;
    timingChanged();
}

// Goes through media time, the time outside the root layer. A null layer means that t is media
// time already, so only the downward half runs.
double CALayer::convertTime_fromLayer(double t, const CALayer *layer) const {
    return fromMedia(this, layer ? toMedia(layer, t) : t);
}

double CALayer::convertTime_toLayer(double t, const CALayer *layer) const {
    const double media = toMedia(this, t);
    return layer ? fromMedia(layer, media) : media;
}

// Attaches a private copy, so the caller's object is not the one given a duration and begin time
// here. A missing duration comes from the current transaction, or 0.25 if that is unusable too.
void CALayer::addAnimation_forKey(CAAnimation *animation, NSString *key) {
    if (!animation) return;
    // Delegate calls below run outside code that may drop the last reference to this layer.
    Ref<CALayer> keep(this);
    Ref<CAAnimation> copy = animation->makeCopy();
    // Written as a negation so that NaN, which fails every comparison, counts as missing along
    // with zero and negative values.
    if (!(copy->duration() > 0)) {
        const double d = CATransaction::animationDuration();
        copy->setDuration(std::isfinite(d) && d > 0 ? d : 0.25);
    }
    copy->settleDurations();
    // A begin time of zero means now. It is stamped in this layer's local time, the same scale
    // finishAnimations later tests against.
    if (copy->beginTime() == 0) {
        const double now = localTime();
        if (std::isfinite(now)) copy->setBeginTime(now);
    }
    // The old holder of the key goes first, so a key names at most one animation. Its delegate
    // hears of a stop with NO before the new one starts.
    if (key) removeAnimationForKey(key);
    AttachedAnimation attached;
    attached.key = key ? NSString::fromUTF8(key->utf8()) : nullptr;
    attached.animation = copy;
    // Each open transaction group counts this animation as pending. stopAnimation or
    // releaseAnimationsAtDeath must give back each count exactly once.
    attached.waiting = pavo::quartz::openTransactionGroups();
    for (auto &g : attached.waiting)
        ++g->pending;
    animations_.push_back(std::move(attached));
    copy->tellDelegateStarted();
    pavo::quartz::AnimationClock::shared().layerChanged(this);
}

// Expects an entry already taken out of animations_, because the delegate and the group
// completions may change that list. An entry marked finished has had its delegate told, so only
// its groups are released.
void CALayer::stopAnimation(AttachedAnimation &attached, BOOL finished) {
    if (!attached.finished) attached.animation->tellDelegateStopped(finished);
    for (auto &g : attached.waiting)
        g->release();
    attached.waiting.clear();
}

void CALayer::removeAnimationForKey(NSString *key) {
    if (!key) return;
    for (auto it = animations_.begin(); it != animations_.end(); ++it)
        if (it->key && it->key->isEqualToString(key)) {
            // The entry is moved out and erased before any callback runs. The iterator is dead
            // after that, hence the return straight after stopAnimation.
            Ref<CALayer> keep(this);
            AttachedAnimation gone = std::move(*it);
            animations_.erase(it);
            if (animations_.empty()) pavo::quartz::AnimationClock::shared().forget(this);
            stopAnimation(gone, NO);
            return;
        }
}

void CALayer::removeAllAnimations() {
    if (animations_.empty()) return;
    Ref<CALayer> keep(this);
    // Callbacks see an empty list and may add new animations without disturbing this loop.
    std::vector<AttachedAnimation> gone = std::move(animations_);
    animations_.clear();
    pavo::quartz::AnimationClock::shared().forget(this);
    for (auto &a : gone)
        stopAnimation(a, NO);
}

// Delegates are not told here; only the transaction groups are let go. The block holds them by
// shared pointer, so it needs nothing from the dying layer.
void CALayer::releaseAnimationsAtDeath() {
    pavo::quartz::AnimationClock::shared().forget(this);
    // Completions may reach anything; they run on the next turn, not inside
    // the destructor.
    std::vector<std::shared_ptr<pavo::quartz::TransactionGroup>> groups;
    for (auto &a : animations_)
        for (auto &g : a.waiting)
            groups.push_back(g);
    animations_.clear();
    if (!groups.empty())
        dispatch_async(dispatch_get_main_queue(), [groups = std::move(groups)] {
            for (auto &g : groups)
                g->release();
        });
}

Ref<CAAnimation> CALayer::animationForKey(NSString *key) const {
    if (!key) return nullptr;
    for (auto &a : animations_)
        if (a.key && a.key->isEqualToString(key)) return a.animation;
    return nullptr;
}

// Animations added without a key are skipped, and the result is null, not an empty array, when no
// key is left.
Ref<NSArray> CALayer::animationKeys() const {
    Ref<NSMutableArray> keys = NSMutableArray::array();
    for (auto &a : animations_)
        if (a.key) keys->addObject(a.key);
    if (keys->count() == 0) return nullptr;
    return keys;
}

// Works in two passes: first sort the ended animations out of the list, then tell their delegates.
// No callback runs while the iterator is live.
void CALayer::finishAnimations(double mediaTime) {
    if (animations_.empty()) return;
    Ref<CALayer> keep(this);
    const double local = convertTime_fromLayer(mediaTime + kTimeSlack, nullptr);
    std::vector<AttachedAnimation> ended;
    std::vector<CAAnimation *> kept;
    for (auto it = animations_.begin(); it != animations_.end();) {
        const CAAnimation &a = *it->animation;
        const auto s = pavo::quartz::timingState(a.timing(), a.effectiveDuration(), local);
        if (it->finished || !s.finished) {
            ++it;
            continue;
        }
        if (a.isRemovedOnCompletion()) {
            ended.push_back(std::move(*it));
            it = animations_.erase(it);
        } else {
            // Kept, as it ends: told once, and no longer holding transactions.
            AttachedAnimation told;
            // A stand-alone record for the second pass. The groups move into it, while the marked
            // entry stays in the list and is skipped from now on.
            told.animation = it->animation;
            told.waiting = std::move(it->waiting);
            it->waiting.clear();
            it->finished = true;
            ended.push_back(std::move(told));
            ++it;
        }
    }
    if (animations_.empty()) pavo::quartz::AnimationClock::shared().forget(this);
    for (auto &a : ended)
        stopAnimation(a, YES);
}

// Gives the earliest end still ahead in media time, mediaTime itself if one is already due, or NaN
// if there is nothing to wait for.
double CALayer::nextAnimationEnd(double mediaTime) const {
    double next = std::numeric_limits<double>::quiet_NaN();
    for (auto &a : animations_) {
        if (a.finished) continue;
        const CAAnimation &anim = *a.animation;
        const double end =
            toMedia(this, pavo::quartz::endInParentTime(anim.timing(), anim.effectiveDuration()));
        // An end already behind the clock is one that time running back or
        // standing still never reaches.
        if (!std::isfinite(end) || end <= mediaTime + kTimeSlack) {
            const double local = convertTime_fromLayer(mediaTime + kTimeSlack, nullptr);
            if (pavo::quartz::timingState(anim.timing(), anim.effectiveDuration(), local).finished)
                return mediaTime;
            continue;
        }
        // The negated test lets the first end replace the initial NaN. With ends 5, 3 and 7, next
        // goes from NaN to 5, to 3, and stays 3.
        if (!(next <= end)) next = end;
    }
    return next;
}

// Builds a new layer from the model values, then applies the animations in the order they were
// added, so later ones work on what earlier ones left. All share one local time, and the model
// layer itself is not written.
Ref<CALayer> CALayer::presentationLayer() const {
    Ref<CALayer> p = CALayer::alloc();
    copyModelValuesTo(*p);
    if (animations_.empty()) return p;
    const double local = localTime();
    for (auto &a : animations_)
        a.animation->apply(*p, *this, local);
    return p;
}

// Assigns members directly, without the setters. A new visual property must be added here too, or
// presentation copies will show its default. Sublayers and animations are not carried over.
void CALayer::copyModelValuesTo(CALayer &to) const {
    to.bounds_ = bounds_;
    to.position_ = position_;
    to.anchorPoint_ = anchorPoint_;
    to.zPosition_ = zPosition_;
    to.transform_ = transform_;
    to.sublayerTransform_ = sublayerTransform_;
    to.geometryFlipped_ = geometryFlipped_;
    to.name_ = name_;
    to.backgroundColor_ = backgroundColor_;
    to.borderColor_ = borderColor_;
    to.borderWidth_ = borderWidth_;
    to.cornerRadius_ = cornerRadius_;
    to.maskedCorners_ = maskedCorners_;
    to.shadowColor_ = shadowColor_;
    to.shadowOpacity_ = shadowOpacity_;
    to.shadowOffset_ = shadowOffset_;
    to.shadowRadius_ = shadowRadius_;
    to.shadowPath_ = shadowPath_;
    to.opacity_ = opacity_;
    to.hidden_ = hidden_;
    to.masksToBounds_ = masksToBounds_;
    to.doubleSided_ = doubleSided_;
    to.opaque_ = opaque_;
    to.contents_ = contents_;
    to.contentsGravity_ = contentsGravity_;
    to.contentsScale_ = contentsScale_;
    to.contentsRect_ = contentsRect_;
    to.timing_ = timing_;
}
