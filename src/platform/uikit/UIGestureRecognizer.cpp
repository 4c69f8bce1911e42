/*
 * Runs the state machine that gesture recognizers share and settles which of them may act on a
 * touch sequence. `handleTouch` tracks fingers and calls the touch hooks; a wanted state goes to
 * `setState`, which may refuse it, hold it in `pending_` or pass it to `apply`. `apply` commits
 * the state, fails competing recognizers, sends actions and wakes those that were waiting. The
 * shared active list is what recognizers consult about each other, and `reset` takes them off it.
 */
#include "platform/uikit/UIGestureRecognizer.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

#include <algorithm>

PAVO_OBJC_REGISTER_PROTOCOL(UIGestureRecognizerDelegate)
PAVO_OBJC_REGISTER(UIGestureRecognizer)

namespace {

// The recognizers taking part in the current touch sequence (main thread only).
std::vector<Ref<UIGestureRecognizer>> &activeList() {
    // Holds strong references, so a recognizer lives on while it takes part. `handleTouch` adds it
    // at its first touch and `reset` removes it.
    static std::vector<Ref<UIGestureRecognizer>> list;
    return list;
}

// A delegate object that does not implement the protocol class counts as no delegate.
UIGestureRecognizerDelegate *delegateOf(const UIGestureRecognizer *r) {
    Ref<NSObject> d = r->delegate();
    return d ? dynamic_cast<UIGestureRecognizerDelegate *>(d.get()) : nullptr;
}

// Ended is left out on purpose: where a finished gesture matters too, callers test for it
// separately.
bool running(UIGestureRecognizerState s) {
    return s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged;
}

} // namespace

void UIGestureRecognizerDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("gestureRecognizerShouldBegin:", "B@:@", false)
        .method("gestureRecognizer:shouldReceiveTouch:", "B@:@@", false)
        .method("gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:", "B@:@@", false);
}

void UIGestureRecognizer::registerClass(pavo::objc::ClassBuilder<UIGestureRecognizer> &b) {
    b.method("initWithTarget:action:", &UIGestureRecognizer::initWithTarget_action)
        .method("addTarget:action:", &UIGestureRecognizer::addTarget_action)
        .method("removeTarget:action:", &UIGestureRecognizer::removeTarget_action)
        .property("state", &UIGestureRecognizer::state, &UIGestureRecognizer::setState)
        .property("delegate", &UIGestureRecognizer::delegate, &UIGestureRecognizer::setDelegate, "W,N")
        .property("enabled", &UIGestureRecognizer::isEnabled, &UIGestureRecognizer::setEnabled, "GisEnabled")
        .property("cancelsTouchesInView", &UIGestureRecognizer::cancelsTouchesInView,
                  &UIGestureRecognizer::setCancelsTouchesInView)
        .readonlyProperty("view", &UIGestureRecognizer::view)
        .readonlyProperty("numberOfTouches", &UIGestureRecognizer::numberOfTouches)
        .method("requireGestureRecognizerToFail:", &UIGestureRecognizer::requireGestureRecognizerToFail)
        .method("locationInView:", &UIGestureRecognizer::locationInView)
        .method("locationOfTouch:inView:", &UIGestureRecognizer::locationOfTouch_inView)
        .method("reset", &UIGestureRecognizer::reset)
        .exposed("", {"state", "enabled", "cancelsTouchesInView", "view", "numberOfTouches",
                      "requireGestureRecognizerToFail:", "locationInView:", "locationOfTouch:inView:"});
}

UIGestureRecognizer::~UIGestureRecognizer() = default;

// A null target or action is accepted and leaves the recognizer without an action.
Ref<UIGestureRecognizer> UIGestureRecognizer::initWithTarget_action(NSObject *target, SEL action) {
    if (!NSObject::init()) return nullptr;
    addTarget_action(target, action);
    return Ref<UIGestureRecognizer>(this);
}

// Adding the same pair twice has no effect, so an action is not sent twice. Targets are held
// weakly and are not kept alive by the recognizer.
void UIGestureRecognizer::addTarget_action(NSObject *target, SEL action) {
    if (!target || !action) return;
    for (const Action &a : actions_)
        if (a.target.lock().get() == target && a.action == action) return;
    actions_.push_back({Weak<NSObject>(target), action});
}

// Null acts as a wildcard: a null action removes every action of the target, and two nulls clear
// the list.
void UIGestureRecognizer::removeTarget_action(NSObject *target, SEL action) {
    std::erase_if(actions_, [&](const Action &a) {
        return (!target || a.target.lock().get() == target) && (!action || a.action == action);
    });
}

Ref<UIView> UIGestureRecognizer::view() const {
    return view_.lock();
}

void UIGestureRecognizer::detachFromView() {
    // Cancelled before the view is cleared, so that targets told of the cancellation can still ask
    // for `view`.
    if (running(state_)) setState(UIGestureRecognizerStateCancelled);
    view_ = nullptr;
    reset();
}

void UIGestureRecognizer::setEnabled(BOOL enabled) {
    if (enabled == enabled_) return;
    // Set before the state changes, so `acceptsTouch` already refuses new touches while actions
    // run.
    enabled_ = enabled;
    if (enabled) return;
    // A gesture under way is cancelled, which its targets hear about. An undecided one fails
    // silently, which releases recognizers waiting for it.
    if (running(state_))
        setState(UIGestureRecognizerStateCancelled);
    else if (state_ == UIGestureRecognizerStatePossible && active_)
        setState(UIGestureRecognizerStateFailed);
    // `apply` resets only when no finger is held, so this covers fingers still down.
    reset();
}

void UIGestureRecognizer::requireGestureRecognizerToFail(UIGestureRecognizer *other) {
    // Waiting for itself would never end, because it stays possible for as long as it waits.
    if (!other || other == this) return;
    required_.push_back(Weak<UIGestureRecognizer>(other));
}

// --- Locations

CGPoint UIGestureRecognizer::toView(CGPoint windowPoint, UIView *view) {
    // Without a view, or with a view outside a window, the point stays in window coordinates.
    if (!view) return windowPoint;
    UIWindow *window = view->window();
    return window ? view->convertPoint_fromView(windowPoint, window) : windowPoint;
}

CGPoint UIGestureRecognizer::windowCentroid() const {
    // Once no finger is held, the last known position answers. Otherwise it is the mean: touches
    // at (10, 20) and (30, 40) give (20, 30).
    if (touches_.empty()) return lastCentroid_;
    CGPoint sum{};
    for (const Ref<UITouch> &t : touches_) {
        sum.x += t->windowLocation().x;
        sum.y += t->windowLocation().y;
    }
    const double n = double(touches_.size());
    return {sum.x / n, sum.y / n};
}

CGPoint UIGestureRecognizer::locationInView(UIView *view) const {
    return toView(windowCentroid(), view);
}

CGPoint UIGestureRecognizer::locationOfTouch_inView(NSUInteger index, UIView *view) const {
    // An index past the held touches gives the zero point.
    if (index >= touches_.size()) return CGPoint{};
    return toView(touches_[index]->windowLocation(), view);
}

double UIGestureRecognizer::now() {
    return pavo::dispatch::toSeconds(pavo::dispatch::now());
}

void UIGestureRecognizer::startTimer(double seconds, void (*fire)(UIGestureRecognizer *)) {
    // A scheduled block is not withdrawn; it does nothing if the number has moved on. Starting
    // another timer, finishing or resetting all raise it, so at most the latest timer fires. The
    // weak reference keeps a waiting block from prolonging the recognizer's life.
    const uint64_t generation = ++timerGeneration_;
    Weak<UIGestureRecognizer> weak(this);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * 1e9)), dispatch_get_main_queue(),
                   [weak, generation, fire] {
                       Ref<UIGestureRecognizer> r = weak.lock();
                       if (r && r->timerGeneration_ == generation) fire(r.get());
                   });
}

bool UIGestureRecognizer::isDone() const {
    return state_ == UIGestureRecognizerStateEnded || state_ == UIGestureRecognizerStateCancelled ||
           state_ == UIGestureRecognizerStateFailed;
}

// --- Touches

bool UIGestureRecognizer::acceptsTouch(UITouch *touch) {
    // A finished recognizer takes no new finger until it has been reset. The delegate is asked
    // last, after these checks pass.
    if (!enabled_ || !view_.lock() || isDone()) return false;
    if (UIGestureRecognizerDelegate *d = delegateOf(this)) {
        Ref<UIGestureRecognizer> keep(this);
        if (!d->gestureRecognizer_shouldReceiveTouch(this, touch)) return false;
    }
    return true;
}

// A touch must begin here before its later phases count; moves and ends of touches not held are
// ignored.
void UIGestureRecognizer::handleTouch(UITouchPhase phase, UITouch *touch, UIEvent *event) {
    // Actions and delegate calls may release the recognizer, so this reference keeps it alive to
    // the end of the call.
    Ref<UIGestureRecognizer> keep(this);
    auto held = std::find_if(touches_.begin(), touches_.end(),
                             [&](const Ref<UITouch> &t) { return t.get() == touch; });
    if (phase == UITouchPhaseBegan) {
        if (held != touches_.end() || isDone()) return;
        touches_.push_back(Ref<UITouch>(touch));
        // Joins the active list before the hook runs, so a state set inside the hook is already
        // weighed against the others.
        if (!active_) {
            active_ = true;
            activeList().push_back(Ref<UIGestureRecognizer>(this));
        }
        touchBegan(touch, event);
        return;
    }
    if (held == touches_.end()) return;
    // A finished recognizer gets no more hooks but goes on tracking its fingers until they lift.
    if (!isDone()) {
        switch (phase) {
        case UITouchPhaseMoved: touchMoved(touch, event); break;
        case UITouchPhaseEnded: touchEnded(touch, event); break;
        default: touchCancelled(touch, event); break;
        }
    }
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) {
        lastCentroid_ = windowCentroid();
        std::erase_if(touches_, [&](const Ref<UITouch> &t) { return t.get() == touch; });
        // Keeps `locationInView` answering with the spot where the last finger left.
        if (touches_.empty()) lastCentroid_ = touch->windowLocation();
    }
    // With two fingers down, a recognizer that ended stays ended when the first lifts and resets
    // when the second does, so the remaining finger cannot start it again.
    resetIfDone();
}

// A gesture that had begun is cancelled and tells its targets; one still undecided fails without
// an action.
void UIGestureRecognizer::touchCancelled(UITouch *, UIEvent *) {
    if (running(state_))
        setState(UIGestureRecognizerStateCancelled);
    else if (state_ == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::reset() {
    // Makes timers already scheduled do nothing.
    ++timerGeneration_;
    touches_.clear();
    // Assigned directly and not through `setState`, so a reset sends no action and wakes no
    // waiting recognizer.
    state_ = pending_ = UIGestureRecognizerStatePossible;
    if (active_) {
        active_ = false;
        std::erase_if(activeList(), [&](const Ref<UIGestureRecognizer> &r) { return r.get() == this; });
    }
}

void UIGestureRecognizer::resetIfDone() {
    if (isDone() && touches_.empty()) reset();
}

// --- States

bool UIGestureRecognizer::together(UIGestureRecognizer *a, UIGestureRecognizer *b) {
    UIGestureRecognizerDelegate *da = delegateOf(a);
    if (da && da->gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(a, b)) return true;
    UIGestureRecognizerDelegate *db = delegateOf(b);
    return db && db->gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(b, a);
}

bool UIGestureRecognizer::othersAllowBegin() {
    // Works on a copy because delegate code called in the loop may change the active list. A
    // recognizer that has ended still blocks others until it is reset.
    const std::vector<Ref<UIGestureRecognizer>> others = activeList();
    for (const Ref<UIGestureRecognizer> &o : others)
        if (o.get() != this && (running(o->state_) || o->state_ == UIGestureRecognizerStateEnded) &&
            !together(this, o.get()))
            return false;
    return true;
}

// Only requirements that are in the current sequence and undecided hold this one back; a released
// or inactive one does not.
bool UIGestureRecognizer::waitingForOthers() const {
    for (const Weak<UIGestureRecognizer> &w : required_)
        if (Ref<UIGestureRecognizer> r = w.lock();
            r && r->active_ && r->state_ == UIGestureRecognizerStatePossible)
            return true;
    return false;
}

// A requirement that succeeded rules this recognizer out: a single tap that requires a double tap
// to fail must fail once the double tap is recognized.
bool UIGestureRecognizer::anyRequiredRecognized() const {
    for (const Weak<UIGestureRecognizer> &w : required_)
        if (Ref<UIGestureRecognizer> r = w.lock();
            r && r->active_ && (running(r->state_) || r->state_ == UIGestureRecognizerStateEnded))
            return true;
    return false;
}

// Decides whether a wanted state takes effect now, waits or turns into failure. State changes that
// should respect the other recognizers go through here, not through `apply`.
void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    Ref<UIGestureRecognizer> keep(this);
    // Changed may repeat, since each further movement has to reach the targets; other repeats are
    // dropped.
    if (state == state_ && state != UIGestureRecognizerStateChanged) return;
    const bool starting = state_ == UIGestureRecognizerStatePossible &&
                          (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateEnded);
    if (starting) {
        if (pending_ != UIGestureRecognizerStatePossible) {
            // Already waiting: a later step of the same gesture replaces what waits.
            pending_ = state;
            return;
        }
        // Conflicts are checked before the delegate is asked, so it hears only of starts that
        // could go ahead. A start that has to wait comes through here again when resolved, so the
        // delegate may be asked twice.
        bool allowed = !anyRequiredRecognized() && othersAllowBegin();
        if (allowed)
            if (UIGestureRecognizerDelegate *d = delegateOf(this))
                allowed = d->gestureRecognizerShouldBegin(this);
        if (!allowed) {
            apply(UIGestureRecognizerStateFailed);
            return;
        }
        // `state_` stays possible while the wanted state waits in `pending_`, and targets hear
        // nothing yet.
        if (waitingForOthers()) {
            pending_ = state;
            return;
        }
    } else if (state_ == UIGestureRecognizerStatePossible && pending_ != UIGestureRecognizerStatePossible &&
               state != UIGestureRecognizerStateFailed) {
        // Changed or ended while still waiting: keep the furthest step.
        if (state == UIGestureRecognizerStateCancelled)
            pending_ = UIGestureRecognizerStateFailed;
        else
            pending_ = state;
        // A change stops here and waits. A cancellation carries on as a failure, so targets get no
        // cancel for a gesture they never saw begin.
        if (pending_ != UIGestureRecognizerStateFailed) return;
        state = UIGestureRecognizerStateFailed;
    }
    apply(state);
}

void UIGestureRecognizer::apply(UIGestureRecognizerState state) {
    // Has to be worked out before `state_` is overwritten in the next step.
    const bool starting = state_ == UIGestureRecognizerStatePossible &&
                          (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateEnded);
    state_ = state;
    pending_ = UIGestureRecognizerStatePossible;
    // A copy, because failing or resetting a recognizer below removes it from the active list.
    const std::vector<Ref<UIGestureRecognizer>> others = activeList();
    if (starting) {
        // The others still undecided lose this touch sequence, unless they may run together.
        for (const Ref<UIGestureRecognizer> &o : others)
            if (o.get() != this && o->state_ == UIGestureRecognizerStatePossible && !together(this, o.get()))
                o->apply(UIGestureRecognizerStateFailed);
        // Views lose their touches before the actions run, so a target acts after the views have
        // been told.
        if (cancelsTouchesInView_) pavo::uikit::cancelViewTouches(this);
    }
    if (state != UIGestureRecognizerStateFailed) sendActions();
    // Runs after `state_` is set to failed, so that `waitingForOthers` no longer counts this one:
    // when a double tap fails, the waiting single tap can go ahead.
    if (state == UIGestureRecognizerStateFailed)
        for (const Ref<UIGestureRecognizer> &o : others)
            if (o.get() != this && o->pending_ != UIGestureRecognizerStatePossible) o->resolvePending();
    if (isDone()) ++timerGeneration_;
    // With fingers still down this does nothing, and `handleTouch` resets later. A state set by a
    // timer after the fingers have lifted is reset here.
    resetIfDone();
}

void UIGestureRecognizer::resolvePending() {
    // Several requirements may be open; the state goes on waiting until the last of them is
    // settled.
    if (pending_ == UIGestureRecognizerStatePossible || waitingForOthers()) return;
    const UIGestureRecognizerState wanted = pending_;
    // Cleared first, or `setState` would take the recognizer for one still waiting and just store
    // the state again.
    pending_ = UIGestureRecognizerStatePossible;
    if (wanted == UIGestureRecognizerStateChanged) {
        // It began and moved while waiting: it begins now and reports the change next.
        setState(UIGestureRecognizerStateBegan);
        // Checked because the start may have been refused, in which case there is no change to
        // report.
        if (state_ == UIGestureRecognizerStateBegan) setState(UIGestureRecognizerStateChanged);
        return;
    }
    setState(wanted);
}

void UIGestureRecognizer::sendActions() {
    // An action may add or remove targets, so the loop runs over a copy.
    const std::vector<Action> actions = actions_;
    for (const Action &a : actions) {
        Ref<NSObject> target = a.target.lock();
        // Skips targets that no longer exist, and below that, ones that have no method for the
        // selector.
        if (!target) continue;
        Ref<NSMethodSignature> signature = target->methodSignatureForSelector(a.action);
        if (!signature) continue;
        // The receiver and the selector count as arguments, so 2 means a method such as "tapped",
        // while "tapped:" has 3 and receives the recognizer.
        if (signature->numberOfArguments() == 2)
            pavo::objc::send(target, a.action);
        else
            pavo::objc::send(target, a.action, static_cast<NSObject *>(this));
    }
}

// --- Engine

namespace pavo::uikit {

// Walks from the hit view up through its superviews, so recognizers of the innermost view come
// first. `acceptsTouch` may call delegates here.
std::vector<Ref<UIGestureRecognizer>> recognizersForTouch(UIView *hit, UITouch *touch) {
    std::vector<Ref<UIGestureRecognizer>> found;
    for (UIView *v = hit; v; v = v->superview())
        for (const Ref<UIGestureRecognizer> &r : v->gestureRecognizerList())
            if (r->acceptsTouch(touch)) found.push_back(r);
    return found;
}

// Abandons the current sequence without sending actions. The loop needs its own copy because each
// `reset` removes an entry from the active list.
void resetGestureState() {
    const std::vector<Ref<UIGestureRecognizer>> list = activeList();
    for (const Ref<UIGestureRecognizer> &r : list)
        r->reset();
    activeList().clear();
}

} // namespace pavo::uikit
