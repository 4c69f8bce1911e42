// The host's own classes (the player's screens, its store, its communicator)
// are marked here, and no script reaches them, nor their subclasses: the
// bridge neither exposes such a class by name nor hands an object of one to
// a script.
#pragma once

#include "platform/objc/NSObject.h"

namespace pavo::objc {

// Called from the class's registration.
void hideFromScripts(Class cls);
// The class or one of its superclasses was marked.
bool isHiddenFromScripts(Class cls);
bool isHiddenFromScripts(const NSObject *object);

} // namespace pavo::objc
