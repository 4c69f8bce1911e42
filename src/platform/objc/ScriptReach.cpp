/*
 * Keeps a process-wide set of marked classes under one mutex. Marking adds a class together with
 * its metaclass, and a query walks up the superclasses until it meets a marked one. Subclasses
 * therefore need no marks of their own, and an object is judged by its class.
 */
#include "platform/objc/ScriptReach.h"

#include "platform/objc/ClassRecord.h"

#include <mutex>
#include <unordered_set>

namespace pavo::objc {

namespace {
std::mutex &lock() {
    static std::mutex m;
    return m;
}
std::unordered_set<const ClassRecord *> &hidden() {
    static std::unordered_set<const ClassRecord *> set;
    return set;
}
} // namespace

void hideFromScripts(Class cls) {
    if (!cls) return;
    std::lock_guard<std::mutex> hold(lock());
    hidden().insert(cls->instanceClass());
    hidden().insert(cls->metaclass());
}

bool isHiddenFromScripts(Class cls) {
    std::lock_guard<std::mutex> hold(lock());
    // Skips the walk while nothing is marked.
    if (hidden().empty()) return false;
    for (Class c = cls; c; c = c->superclass())
        if (hidden().count(c)) return true;
    return false;
}

// A null object counts as not hidden.
bool isHiddenFromScripts(const NSObject *object) {
    return object && isHiddenFromScripts(object->getClass());
}

} // namespace pavo::objc
