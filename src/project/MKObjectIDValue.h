// Object IDs as controls receive them under their "..._ID" keys: the
// desktop tool and tools/make-project store them as text, scripts and the
// project's own rows as numbers, so both forms read the same way here.
#pragma once

#include "platform/objc/NSObject.h"

#include <cstdint>

namespace pavo::project {

// A number's unsigned 32-bit value, or the unsigned 32-bit value of a text
// that is a whole decimal number (spaces around it allowed) from -2^31 to
// 2^32 - 1, so "-1" and -1 both mean 0xFFFFFFFF; `fallback` for anything
// else (nil, an empty or non-numeric text, another kind of value).
uint32_t objectIDOf(NSObject *value, uint32_t fallback);

} // namespace pavo::project
