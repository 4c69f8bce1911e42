// The script-facing one-line text field. It is its own editing delegate and
// turns each editing step into a script event: "ShouldBeginEditing",
// "ShouldEndEditing" and "ShouldChangeText" are questions (the step happens
// unless the closure answers false; a closure that answers nothing refuses),
// "DidBeginEditing", "DidEndEditing", "DidTapReturn" and "Changed" report.
// Its text, like the label's, is plain text, HTML or Markdown, rendered
// again when editing ends; while the user types the stored text follows the
// field's.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UITextField.h"
#include "views/PAVOTextInputTraits.h"

#include <mutex>

class PAVOTextField : public UITextField,
                      public UITextFieldDelegate,
                      public PAVORuntimeInstanceProtocol,
                      public PAVOIntrospection,
                      public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOTextField, UITextField)
  public:
    PAVOTextField() = default;
    ~PAVOTextField() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTextField> &b);

    // 100 x 30, its own delegate, clipping, listening to its own changes.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    void setText(NSString *text) override;
    Ref<NSString> rawText() const { return text_; }
    void setTextColor(UIColor *color) override;
    void setFont(UIFont *font) override;
    void setTextAlignment(NSTextAlignment alignment) override;
    NSUInteger textType() const { return textType_; }
    void setTextType(NSUInteger type);
    void rebuildText();
    void setKeyboardType(NSInteger type) override;
    // The traits below are read through the platform field's traits object,
    // with 0, 1, 0 and 1 when it cannot be read.
    NSInteger keyboardType() const override;
    NSInteger autocorrectionType() const override;
    NSInteger autocapitalizationType() const override;
    NSInteger spellCheckingType() const override;
    // `key` of the field's "textInputTraits" by key-value coding, as an
    // integer; `notFoundValue` when there are no traits, the key gives no
    // number, or reading raises.
    NSInteger getTextInputTraitsProperty_notFoundValue(NSString *key, NSInteger notFoundValue) const {
        return pavo::views::textInputTrait(this, key, notFoundValue);
    }
    void setInputAccessoryView(UIView *view) override;
    void setInputView(UIView *view) override;
    void setLeftView(UIView *view) override;
    void setRightView(UIView *view) override;
    Ref<PAVOTextField> nextField() const { return nextField_.lock(); }
    void setNextField(PAVOTextField *field) { nextField_ = Weak<PAVOTextField>(field); }
    BOOL endEditingOnReturn() const { return endEditingOnReturn_; }
    void setEndEditingOnReturn(BOOL ends) { endEditingOnReturn_ = ends; }
    void didChangeNotification(NSNotification *notification);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    // The editing delegate (itself).
    BOOL textFieldShouldBeginEditing(UITextField *field) override;
    void textFieldDidBeginEditing(UITextField *field) override;
    BOOL textFieldShouldEndEditing(UITextField *field) override;
    void textFieldDidEndEditing(UITextField *field) override;
    BOOL textField_shouldChangeCharactersInRange_replacementString(UITextField *field, NSRange range,
                                                                   NSString *replacement) override;
    BOOL textFieldShouldReturn(UITextField *field) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void initContainerOf(UIView *view);
    void fire(const char *name);

    Ref<NSDictionary> pavoAttributedDict_, pavoPlaceholderAttributedDict_;
    Ref<NSString> text_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    BOOL endEditingOnReturn_ = NO;
    Weak<PAVOTextField> nextField_;
    NSUInteger textType_ = 0;
    // Counts rebuilds and typed changes; a queued rendering shows only if it is the last.
    uint64_t rendering_ = 0;
    Ref<NSObject> changeObserver_;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
