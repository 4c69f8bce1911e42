// The text-input traits the script-facing text controls (field, text view,
// search bar) read back by key-value coding through their "textInputTraits"
// object, so a platform view whose traits cannot be read still answers.
#pragma once

#include "platform/foundation/NSString.h"

namespace pavo::views {

// The number under `key` of the control's traits object, else `fallback`
// (no traits object, no number under the key, or the read raised).
NSInteger textInputTrait(const NSObject *control, NSString *key, NSInteger fallback);

// The four traits the text controls answer that way, each with its fixed
// fallback: 0 (default keyboard), 1 (no correction), 0 (no capitals), 1 (no
// spell checking).
enum class TextTrait { keyboardType, autocorrectionType, autocapitalizationType, spellCheckingType };
NSInteger textInputTrait(const NSObject *control, TextTrait trait);

} // namespace pavo::views
