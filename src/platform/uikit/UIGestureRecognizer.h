// Gesture recognizers: objects attached to a view that watch the touches
// going down on it (or on a view inside it) and turn them into gestures.
//
// The window's touch delivery (UIInput.cpp) hands each touch to the
// recognizers of the view hit and of its ancestors, nearest first, before the
// view sees it. A recognizer moves through the platform's states: from
// possible it either fails, is recognized at once (a discrete gesture: tap,
// swipe), or begins and then changes until it ends or is cancelled (a
// continuous one: long press, pan, pinch, rotation). Every state but possible
// and failed sends the actions to the targets. Once a recognizer is done and
// holds no touch it resets to possible for the next gesture.
//
// Between recognizers of one touch sequence: a recognizer that begins makes
// the others still possible fail, and cannot begin while another one runs,
// unless either delegate allows the pair together; one that must wait for
// another to fail (requireGestureRecognizerToFail) holds its recognition
// until that one fails, and fails when that one is recognized. With
// cancelsTouchesInView (the default) the view's own touches are cancelled
// when the gesture is recognized or begins. Timed recognition (a long press,
// the wait for a further tap) runs on the main queue, so on the process clock.
//
// Targets are held weakly and the delegate too, as on the platform; the view
// owns its recognizers and the recognizer observes its view.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"
#include "platform/objc/Protocol.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"

#include <vector>

class UIEvent;
class UIGestureRecognizer;

enum UIGestureRecognizerState : NSInteger {
    UIGestureRecognizerStatePossible = 0,
    UIGestureRecognizerStateBegan = 1,
    UIGestureRecognizerStateChanged = 2,
    UIGestureRecognizerStateEnded = 3,
    UIGestureRecognizerStateCancelled = 4,
    UIGestureRecognizerStateFailed = 5,
    UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

// Every answer defaults to the platform's: begin yes, receive yes, together no.
class UIGestureRecognizerDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIGestureRecognizerDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual BOOL gestureRecognizerShouldBegin(UIGestureRecognizer *) { return YES; }
    virtual BOOL gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer *, UITouch *) { return YES; }
    virtual BOOL gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer *,
                                                                                      UIGestureRecognizer *) {
        return NO;
    }
};

class UIGestureRecognizer : public NSObject {
    PAVO_OBJC_CLASS(UIGestureRecognizer, NSObject)
  public:
    UIGestureRecognizer() = default;
    ~UIGestureRecognizer() override;
    static void registerClass(pavo::objc::ClassBuilder<UIGestureRecognizer> &b);

    // A null target or action adds no action.
    Ref<UIGestureRecognizer> initWithTarget_action(NSObject *target, SEL action);
    void addTarget_action(NSObject *target, SEL action);
    // A nil target matches every target, a null action every action.
    void removeTarget_action(NSObject *target, SEL action);

    UIGestureRecognizerState state() const { return state_; }
    // What a subclass (or a test) calls to move the gesture on; the checks
    // against the delegate and the other recognizers happen here.
    void setState(UIGestureRecognizerState state);

    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }
    BOOL isEnabled() const { return enabled_; }
    // Disabling a running gesture cancels it, a possible one fails.
    void setEnabled(BOOL enabled);
    BOOL cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(BOOL cancels) { cancelsTouchesInView_ = cancels; }
    Ref<UIView> view() const;

    void requireGestureRecognizerToFail(UIGestureRecognizer *other);

    // The centroid of the touches held (the last one once they are lifted).
    CGPoint locationInView(UIView *view) const;
    NSUInteger numberOfTouches() const { return NSUInteger(touches_.size()); }
    // The location of the touch at that index; the zero point past the end.
    CGPoint locationOfTouch_inView(NSUInteger index, UIView *view) const;

    // --- Engine (the view and the touch delivery call these)
    void attachToView(UIView *view) { view_ = view; }
    void detachFromView();
    // Whether the recognizer takes this touch going down: enabled, not done
    // with its gesture, and the delegate agrees.
    bool acceptsTouch(UITouch *touch);
    // One phase of one of its touches.
    void handleTouch(UITouchPhase phase, UITouch *touch, UIEvent *event);
    // Back to possible with no touches; subclasses clear their own state too.
    virtual void reset();

    // Whether two recognizers may run together, by either one's delegate.
    static bool together(UIGestureRecognizer *a, UIGestureRecognizer *b);

  protected:
    // The subclasses' touch steps; the touch is among touches() during each.
    virtual void touchBegan(UITouch *, UIEvent *) {}
    virtual void touchMoved(UITouch *, UIEvent *) {}
    virtual void touchEnded(UITouch *, UIEvent *) {}
    virtual void touchCancelled(UITouch *, UIEvent *);
    const std::vector<Ref<UITouch>> &touches() const { return touches_; }
    // The centroid of the touches held, in window points.
    CGPoint windowCentroid() const;
    // Converts a window point into a view's coordinates (nil: the window).
    static CGPoint toView(CGPoint windowPoint, UIView *view);
    static double now();
    // A call on the main queue after `seconds`, dropped once the gesture
    // resets or another timer is started.
    void startTimer(double seconds, void (*fire)(UIGestureRecognizer *));
    void stopTimer() { ++timerGeneration_; }
    bool isDone() const;

  private:
    struct Action {
        Weak<NSObject> target;
        SEL action;
    };
    void apply(UIGestureRecognizerState state);
    void sendActions();
    bool othersAllowBegin();
    // Whether a recognizer this one waits for is still undecided.
    bool waitingForOthers() const;
    bool anyRequiredRecognized() const;
    void resolvePending();
    void resetIfDone();

    std::vector<Action> actions_;
    Weak<NSObject> delegate_;
    Weak<UIView> view_;
    std::vector<Weak<UIGestureRecognizer>> required_; // must fail before this recognizes
    std::vector<Ref<UITouch>> touches_;               // held from touch-down to lift-off
    CGPoint lastCentroid_{};                          // window points, kept after lift-off
    UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
    UIGestureRecognizerState pending_ = UIGestureRecognizerStatePossible; // held while waiting
    BOOL enabled_ = YES;
    BOOL cancelsTouchesInView_ = YES;
    bool active_ = false; // in the engine's list of this touch sequence
    uint64_t timerGeneration_ = 0;
};

namespace pavo::uikit {
// The recognizers a touch going down on `hit` goes to: those of the view and
// its ancestors, nearest first, that accept it.
std::vector<Ref<UIGestureRecognizer>> recognizersForTouch(UIView *hit, UITouch *touch);
// Cancels the view's own touches that this recognizer holds (UIInput.cpp).
void cancelViewTouches(UIGestureRecognizer *recognizer);
// Forgets the recognizers of the touch sequence (between tests and runs).
void resetGestureState();
} // namespace pavo::uikit
