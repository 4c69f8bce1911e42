// How input reaches the view model: a front end (the player's window, its
// scripted events) or a test calls these on the main thread, in window
// coordinates; off the main thread they do nothing. The fingers down, the
// last tap and the first responder are process-wide state kept here (one
// first responder per process), all main-thread only.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <string>

class NSString;
class UIResponder;
class UIWindow;

// A responder that takes typed text (a text field, a text view) adopts this.
// The return key arrives as insertText("\n"); a one-line field treats it as
// return instead of inserting it.
class UIKeyInput {
  public:
    virtual ~UIKeyInput() = default;
    virtual bool hasText() const = 0;
    virtual void insertText(NSString *text) = 0;
    virtual void deleteBackward() = 0;
};

// Posted (object nil) when a UIKeyInput responder becomes first responder and
// when the last one resigns, as the platform's keyboard does.
inline constexpr const char *UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char *UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char *UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char *UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";

namespace pavo::uikit {

enum class TouchPhase { began, moved, ended, cancelled };

// Taps count as one multiple tap (tapCount 2, 3, ...) while each touch-down
// follows the last tap's lift-off within this many seconds, within this many
// points of it and on the same view. A touch that strays further from where it
// went down is no tap.
inline constexpr double multiTapInterval = 0.35;
inline constexpr CGFloat multiTapDistance = 20;

// One finger (`finger` tells concurrent touches apart) at `point` of the
// window. Began hit-tests the window and sends the touch to the view hit;
// later phases go to that same view, while it lives, wherever the finger is.
// A began for a finger already down cancels its old touch first. Answers
// false when nothing took it (no view hit, a finger that is not down).
bool sendTouch(UIWindow *window, int finger, TouchPhase phase, CGPoint point);

// Text typed on the keyboard, inserted into the first responder when it
// adopts UIKeyInput; false when there is none or the text is empty.
bool sendText(const std::string &utf8);
// Return inserts "\n", tab "\t", backspace deletes backward; the other keys
// have no text meaning yet and answer false.
enum class Key { returnKey, backspace, tab, escape, left, right };
bool sendKey(Key key);

// The device was shaken: motionBegan and motionEnded with
// UIEventSubtypeMotionShake to the first responder, else the key window's
// root view controller, else the key window; each passes it up its chain.
void sendShake();

// First responder bookkeeping used by UIResponder. Making a responder first
// asks the current one to resign (its resignFirstResponder, which may
// refuse); a view must be in a window. The first responder is cleared when
// its window goes or the view leaves that window. A UIKeyInput responder
// that becomes first posts UIKeyboardWillShowNotification and DidShow; the
// Will/DidHide pair follows when the last one resigns (not when another
// UIKeyInput responder takes over).
bool makeFirstResponder(UIResponder *responder);
bool resignFirstResponder(UIResponder *responder);
UIResponder *currentFirstResponder();

// Forgets the fingers down, the last tap and the first responder without
// calling anyone (between runs of the player, and between tests).
void resetInputState();

} // namespace pavo::uikit
