// Script closures and other script heap objects as parameters of native methods.
//
// A method that takes a brindle_closure_t * is encoded "^{brindle_closure_s=}",
// which the bridge turns into tag 40 (a script object reference): a script
// may pass a closure, or null. Tag 40 carries the address of whatever heap
// object the script passed, so the callee takes it through
// bridge_closure_or_null, which lets only closures through. A method that
// takes any script object (a List, a Map, a String...) takes a
// brindle_object_t *, encoded "^{brindle_object_t=}", tag 40 as well; it gets
// null for null and for values that live in no heap object (numbers, Bools).
#pragma once

#include "brindle/brindle_value.h"
#include "platform/objc/Value.h"

#include <string>

namespace pavo::objc {
template <> struct ValueTraits<brindle_closure_s> {
    static std::string encoding() { return "{brindle_closure_s=}"; }
};
template <> struct ValueTraits<brindle_object_t> {
    static std::string encoding() { return "{brindle_object_t=}"; }
};
} // namespace pavo::objc

inline brindle_closure_t *bridge_closure_or_null(brindle_closure_t *closure) {
    return closure && closure->isa == brindle_class_closure ? closure : nullptr;
}
