// The short road for script reads and writes of native properties.
//
// Key-value coding finds an accessor by building and interning up to four
// selector names, parses the accessor's signature and builds an invocation on
// every access, and boxes scalars into numbers that the bridge then unboxes
// again. For a (class, key) pair whose accessor key-value coding would reach
// as a registered method, this cache remembers that method with a prepared
// invocation, so a read or write is one call of the method, and scalars go
// between the script value and the invocation slot directly.
//
// What takes the general road: classes that answer keys themselves
// (collections), keys with no registered accessor (instance variables,
// undefined keys), object parameters, script values of another kind than the
// parameter, tags that disagree with the accessor's own encoding, and writes
// to objects with observers (their change announcements belong to key-value
// coding). An entry is resolved again once any class gains or replaces a
// method (pavo::objc::methodEpoch). Main thread only, as every bridge callback.
//
// Method calls keep one invocation per method record in the same spirit (see
// bridge_invocation_lease).
#pragma once

#include "bridge/bridge.h"
#include "platform/objc/Value.h"

#include <vector>

enum class bridge_accessor_answer {
    none,   // not taken: use key-value coding
    scalar, // the script value is in the out parameter
    object, // the getter's object (possibly nil) is in the out parameter
};

// Reads key of object through its getter. NSExceptions of the getter pass through.
bridge_accessor_answer bridge_accessor_read(NSObject *object, const char *key, bridge_type_tag tag,
                                            brindle_value_t &scalar, Ref<NSObject> &result);
// Writes a scalar script value through the setter; false when not taken.
// NSExceptions of the setter pass through.
bool bridge_accessor_write(NSObject *object, const char *key, bridge_type_tag tag, brindle_value_t value);

// An invocation slot's integer, of whatever width it holds; false for a slot
// of another kind.
bool bridge_value_integral(const pavo::objc::Value &v, long long &out);

// Hands a method record's cached invocation back when a call ends, on every
// path: no target (the mark of a free invocation) and no objects kept alive
// in its argument or result slots. Argument objects only ever arrive through
// `keep` (the call's array of converted objects), so a call that converted
// none has no argument slot to clear.
class bridge_invocation_lease {
  public:
    bridge_invocation_lease(NSInvocation *inv, const std::vector<Ref<NSObject>> &keep)
        : inv_(inv), keep_(keep) {}
    bridge_invocation_lease(const bridge_invocation_lease &) = delete;
    bridge_invocation_lease &operator=(const bridge_invocation_lease &) = delete;
    ~bridge_invocation_lease();

  private:
    NSInvocation *inv_;
    const std::vector<Ref<NSObject>> &keep_;
};
