// Placeholder: touch delivery, text input and first responder arrive with
// the controls.
#include "platform/uikit/UIInput.h"

namespace pavo::uikit {

bool sendTouch(UIWindow *, int, TouchPhase, CGPoint) { return false; }
bool sendText(const std::string &) { return false; }
bool sendKey(Key) { return false; }
void sendShake() {}
bool makeFirstResponder(UIResponder *) { return false; }
bool resignFirstResponder(UIResponder *) { return false; }
UIResponder *currentFirstResponder() { return nullptr; }

} // namespace pavo::uikit
