/*
 * Reads one text-input trait through key-value coding and gives the caller's fallback for anything
 * short of a number. The enum form only picks a key and its fallback and then goes through the
 * string form, so both fail the same way.
 */
#include "views/PAVOTextInputTraits.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSException.h"

namespace pavo::views {

NSInteger textInputTrait(const NSObject *control, NSString *key, NSInteger fallback) {
    try {
        // The cast lets the controls' const getters come here, since valueForKey is not const.
        Ref<NSObject> traits = const_cast<NSObject *>(control)->valueForKey("textInputTraits"_ns);
        if (!traits || !key) return fallback;
        Ref<NSObject> value = traits->valueForKey(key);
        auto *number = dynamic_cast<NSNumber *>(value.get());
        return number ? number->integerValue() : fallback;
    } catch (const NSException &) {
        return fallback;
    }
}

NSInteger textInputTrait(const NSObject *control, TextTrait trait) {
    switch (trait) {
    case TextTrait::keyboardType: return textInputTrait(control, "keyboardType"_ns, 0);
    case TextTrait::autocorrectionType: return textInputTrait(control, "autocorrectionType"_ns, 1);
    case TextTrait::autocapitalizationType: return textInputTrait(control, "autocapitalizationType"_ns, 0);
    case TextTrait::spellCheckingType: return textInputTrait(control, "spellCheckingType"_ns, 1);
    }
    return 0;
}

} // namespace pavo::views
