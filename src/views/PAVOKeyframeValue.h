// Value text to platform values: the conversion of one keyframe value of an
// animation element for the layer it is built for.
//
// Value text is components joined by "#"; each is an arithmetic expression
// read by an evaluator of our own, which knows decimal numbers, "0x"
// hexadecimal integers, + - * / and ** (power) with parentheses and unary
// signs, the directive names of the animated key path (any case, as whole
// names: "shadowOpacity" is never read as "shadow" and "opacity"), the
// bound names "min" and "max" where the key path has those bounds, for
// colour key paths runs of eight hexadecimal digits (RRGGBBAA), and calls
// FUNCTION($layer, 'accessor') naming one of the directives' accessors.
// Anything else (another name, a comparison, a division by zero, a text
// over 4 KiB or nested deeper than 64) makes the component 0.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

#include <string_view>

class CALayer;
class MKProject;

namespace pavo::views {

// The component's number, or false when it evaluates to nothing.
bool evaluateValueComponent(std::string_view text, std::string_view keyPath, const CALayer *layer,
                            double &out);

// The platform value the text stands for on the layer, or NSNull (after the
// diagnostic "Conversion error from value %@ to %@" in the system log when
// the number of components is wrong). Rotation key paths take degrees.
Ref<NSObject> convertValueText(NSString *text, NSString *keyPath, const CALayer *layer, MKProject *project);

} // namespace pavo::views
