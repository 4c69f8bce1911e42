// How input reaches the view model: a front end (the player's window, its
// scripted events) or a test calls these on the main thread, in window
// coordinates. The first responder is tracked here for the key window.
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

// One finger (`finger` tells concurrent touches apart) at `point` of the
// window. Began hit-tests the window and sends the touch to the view hit;
// later phases go to that same view. Answers false when nothing took it.
bool sendTouch(UIWindow *window, int finger, TouchPhase phase, CGPoint point);

// Text typed on the keyboard, inserted into the first responder.
bool sendText(const std::string &utf8);
enum class Key { returnKey, backspace, tab, escape, left, right };
bool sendKey(Key key);

// The device was shaken: a shake motion to the key window's first responder.
void sendShake();

// First responder bookkeeping used by UIResponder.
bool makeFirstResponder(UIResponder *responder);
bool resignFirstResponder(UIResponder *responder);
UIResponder *currentFirstResponder();

} // namespace pavo::uikit
