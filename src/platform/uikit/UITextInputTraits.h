// The text-input traits of a text field: what the keyboard would be asked
// for (type, appearance, return key), how typed text is corrected
// (autocapitalization, autocorrection, spell checking) and whether the entry
// is secure. The field keeps its traits in one of these and reaches it by
// key-value coding under "textInputTraits"; the field's own trait accessors
// read and write through it. The keyboard of this model ignores them.
#pragma once

#include "platform/objc/NSObject.h"

class UITextInputTraits : public NSObject {
    PAVO_OBJC_CLASS(UITextInputTraits, NSObject)
  public:
    UITextInputTraits() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITextInputTraits> &b);

    NSInteger keyboardType() const { return keyboardType_; }
    void setKeyboardType(NSInteger type) { keyboardType_ = type; }
    NSInteger keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(NSInteger appearance) { keyboardAppearance_ = appearance; }
    NSInteger returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(NSInteger type) { returnKeyType_ = type; }
    NSInteger autocapitalizationType() const { return autocapitalizationType_; }
    void setAutocapitalizationType(NSInteger type) { autocapitalizationType_ = type; }
    NSInteger autocorrectionType() const { return autocorrectionType_; }
    void setAutocorrectionType(NSInteger type) { autocorrectionType_ = type; }
    NSInteger spellCheckingType() const { return spellCheckingType_; }
    void setSpellCheckingType(NSInteger type) { spellCheckingType_ = type; }
    BOOL isSecureTextEntry() const { return secureTextEntry_; }
    void setSecureTextEntry(BOOL secure) { secureTextEntry_ = secure; }

  private:
    NSInteger keyboardType_ = 0;           // default keyboard
    NSInteger keyboardAppearance_ = 0;     // default appearance
    NSInteger returnKeyType_ = 0;          // "return"
    NSInteger autocapitalizationType_ = 2; // sentences
    NSInteger autocorrectionType_ = 0;     // the keyboard's default
    NSInteger spellCheckingType_ = 0;      // the keyboard's default
    BOOL secureTextEntry_ = NO;
};
