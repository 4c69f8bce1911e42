/*
 * Registers the traits class with the Objective-C runtime layer and publishes its accessors as
 * properties, so that each trait can be reached by name.
 */
#include "platform/uikit/UITextInputTraits.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UITextInputTraits)

void UITextInputTraits::registerClass(pavo::objc::ClassBuilder<UITextInputTraits> &b) {
    using T = UITextInputTraits;
    // N marks a property as nonatomic, and G names its getter: the key secureTextEntry is read
    // through isSecureTextEntry.
    b.property("keyboardType", &T::keyboardType, &T::setKeyboardType, "N")
        .property("keyboardAppearance", &T::keyboardAppearance, &T::setKeyboardAppearance, "N")
        .property("returnKeyType", &T::returnKeyType, &T::setReturnKeyType, "N")
        .property("autocapitalizationType", &T::autocapitalizationType, &T::setAutocapitalizationType, "N")
        .property("autocorrectionType", &T::autocorrectionType, &T::setAutocorrectionType, "N")
        .property("spellCheckingType", &T::spellCheckingType, &T::setSpellCheckingType, "N")
        .property("secureTextEntry", &T::isSecureTextEntry, &T::setSecureTextEntry, "N,GisSecureTextEntry");
}
