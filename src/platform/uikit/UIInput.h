// How input reaches the view model: a front end (the player's window, its
// scripted events) or a test calls these on the main thread, in window
// coordinates. The first responder is tracked here for the key window.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <string>

class UIResponder;
class UIWindow;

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
