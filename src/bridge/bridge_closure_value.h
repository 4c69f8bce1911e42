// Script closures as parameters of native methods.
//
// A method that takes a brindle_closure_t * is encoded "^{brindle_closure_s=}",
// which the bridge turns into tag 40 (a script object reference): a script
// may pass a closure, or null. Tag 40 carries the address of whatever heap
// object the script passed, so the callee takes it through
// bridge_closure_or_null, which lets only closures through.
#pragma once

#include "brindle/brindle_value.h"
#include "platform/objc/Value.h"

#include <string>

namespace pavo::objc {
template <> struct ValueTraits<brindle_closure_s> {
    static std::string encoding() { return "{brindle_closure_s=}"; }
};
} // namespace pavo::objc

inline brindle_closure_t *bridge_closure_or_null(brindle_closure_t *closure) {
    return closure && closure->isa == brindle_class_closure ? closure : nullptr;
}
