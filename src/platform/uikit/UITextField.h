// A one-line text field: text (plain or attributed), placeholder, font,
// colour, alignment, border style, secure entry, a clear button and side
// views, edited through the keyboard (UIKeyInput) while it is the first
// responder.
//
// A tap makes the field first responder, once its delegate agrees
// (textFieldShouldBeginEditing:); editing ends when it resigns, once the
// delegate agrees (textFieldShouldEndEditing:), and unasked when the field
// leaves its window. Every typed change is first
// offered to textField:shouldChangeCharactersInRange:replacementString:; an
// accepted change replaces the characters, posts
// UITextFieldTextDidChangeNotification (object the field) and sends the
// editing-changed event. The return key asks textFieldShouldReturn: and
// sends editing-did-end-on-exit; the clear button asks textFieldShouldClear:.
// The delegate is held weakly.
//
// The field keeps its own editing state and tells the window's first-
// responder bookkeeping of it; it refuses to begin only when that
// bookkeeping names another responder as first.
//
// Drawing: the border of the style, or instead the background image (the
// disabled one while disabled) for any style but the rounded rectangle, which
// ignores it; the text (secure text as one bullet per character) or the
// placeholder in grey, vertically centred in the text rect, and the clear
// button; no caret.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UITextInputTraits.h"

class UITextField;

inline constexpr const char *UITextFieldTextDidBeginEditingNotification =
    "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char *UITextFieldTextDidEndEditingNotification =
    "UITextFieldTextDidEndEditingNotification";
inline constexpr const char *UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

enum UITextBorderStyle : NSInteger {
    UITextBorderStyleNone = 0,
    UITextBorderStyleLine = 1,
    UITextBorderStyleBezel = 2,
    UITextBorderStyleRoundedRect = 3,
};

enum UITextFieldViewMode : NSInteger {
    UITextFieldViewModeNever = 0,
    UITextFieldViewModeWhileEditing = 1,
    UITextFieldViewModeUnlessEditing = 2,
    UITextFieldViewModeAlways = 3,
};

// The editing delegate; every answer defaults to YES. An object adopts it by
// deriving from it and registering `.protocol<UITextFieldDelegate>()`.
class UITextFieldDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UITextFieldDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual BOOL textFieldShouldBeginEditing(UITextField *) { return YES; }
    virtual void textFieldDidBeginEditing(UITextField *) {}
    virtual BOOL textFieldShouldEndEditing(UITextField *) { return YES; }
    virtual void textFieldDidEndEditing(UITextField *) {}
    virtual BOOL textField_shouldChangeCharactersInRange_replacementString(UITextField *, NSRange,
                                                                           NSString *) {
        return YES;
    }
    virtual BOOL textFieldShouldClear(UITextField *) { return YES; }
    virtual BOOL textFieldShouldReturn(UITextField *) { return YES; }
};

class UITextField : public UIControl, public UIKeyInput {
    PAVO_OBJC_CLASS(UITextField, UIControl)
  public:
    UITextField() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITextField> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // --- Content
    // Never nil: an unset text reads as "".
    Ref<NSString> text() const;
    virtual void setText(NSString *text);
    Ref<NSAttributedString> attributedText() const { return attributedText_; }
    virtual void setAttributedText(NSAttributedString *text);
    Ref<NSString> placeholder() const;
    void setPlaceholder(NSString *placeholder);
    Ref<NSAttributedString> attributedPlaceholder() const { return attributedPlaceholder_; }
    void setAttributedPlaceholder(NSAttributedString *placeholder);
    // Default the system font of 17 points; nil restores it.
    Ref<UIFont> font() const { return font_; }
    virtual void setFont(UIFont *font);
    // Default black; nil restores it.
    Ref<UIColor> textColor() const { return textColor_; }
    virtual void setTextColor(UIColor *color);
    NSTextAlignment textAlignment() const { return alignment_; }
    virtual void setTextAlignment(NSTextAlignment alignment);

    // --- Appearance
    UITextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(UITextBorderStyle style);
    Ref<UIImage> background() const { return background_; }
    void setBackground(UIImage *image);
    Ref<UIImage> disabledBackground() const { return disabledBackground_; }
    void setDisabledBackground(UIImage *image);
    BOOL isSecureTextEntry() const { return traits_->isSecureTextEntry(); }
    void setSecureTextEntry(BOOL secure);
    UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(UITextFieldViewMode mode);
    BOOL clearsOnBeginEditing() const { return clearsOnBegin_; }
    void setClearsOnBeginEditing(BOOL clears) { clearsOnBegin_ = clears; }
    Ref<UIView> leftView() const { return leftView_; }
    virtual void setLeftView(UIView *view);
    UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(UITextFieldViewMode mode);
    Ref<UIView> rightView() const { return rightView_; }
    virtual void setRightView(UIView *view);
    UITextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(UITextFieldViewMode mode);
    Ref<UIView> inputView() const { return inputView_; }
    virtual void setInputView(UIView *view) { inputView_ = view; }
    Ref<UIView> inputAccessoryView() const { return inputAccessoryView_; }
    virtual void setInputAccessoryView(UIView *view) { inputAccessoryView_ = view; }

    // --- Text input traits, kept in the field's traits object (the keyboard ignores them)
    virtual Ref<UITextInputTraits> textInputTraits() const { return traits_; }
    virtual NSInteger keyboardType() const { return traits_->keyboardType(); }
    virtual void setKeyboardType(NSInteger type) { traits_->setKeyboardType(type); }
    NSInteger keyboardAppearance() const { return traits_->keyboardAppearance(); }
    void setKeyboardAppearance(NSInteger appearance) { traits_->setKeyboardAppearance(appearance); }
    virtual NSInteger autocorrectionType() const { return traits_->autocorrectionType(); }
    void setAutocorrectionType(NSInteger type) { traits_->setAutocorrectionType(type); }
    virtual NSInteger autocapitalizationType() const { return traits_->autocapitalizationType(); }
    void setAutocapitalizationType(NSInteger type) { traits_->setAutocapitalizationType(type); }
    virtual NSInteger spellCheckingType() const { return traits_->spellCheckingType(); }
    void setSpellCheckingType(NSInteger type) { traits_->setSpellCheckingType(type); }
    NSInteger returnKeyType() const { return traits_->returnKeyType(); }
    void setReturnKeyType(NSInteger type) { traits_->setReturnKeyType(type); }
    void reloadInputViews() {}

    // --- Editing
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = Weak<NSObject>(delegate); }
    BOOL isEditing() const { return editing_; }
    BOOL canBecomeFirstResponder() override { return isEnabled(); }
    BOOL becomeFirstResponder() override;
    BOOL resignFirstResponder() override;
    BOOL isFirstResponder() const override;
    // Resigns when the field is editing; `force` skips the delegate's consent
    // (the delegate still hears that editing ended).
    BOOL endEditing(BOOL force);
    void willMoveToWindow(UIWindow *window) override;

    // UIKeyInput: text goes in at the end of the text.
    bool hasText() const override;
    void insertText(NSString *text) override;
    void deleteBackward() override;

    // --- Geometry and drawing
    virtual CGRect borderRectForBounds(CGRect bounds);
    virtual CGRect textRectForBounds(CGRect bounds);
    virtual CGRect placeholderRectForBounds(CGRect bounds);
    virtual CGRect editingRectForBounds(CGRect bounds);
    virtual CGRect clearButtonRectForBounds(CGRect bounds);
    virtual CGRect leftViewRectForBounds(CGRect bounds);
    virtual CGRect rightViewRectForBounds(CGRect bounds);
    // Whether the clear button shows now (its mode, the editing state, a text).
    bool clearButtonShown() const;
    CGSize sizeThatFits(CGSize size) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    // The delegate as the editing protocol, or null.
    UITextFieldDelegate *editingDelegate() const;
    // Replaces a range of the text as typing does (asking the delegate first).
    bool replaceTyped(NSRange range, NSString *replacement);

  private:
    // Ends editing, asking the delegate's consent first when told to.
    BOOL finishEditing(bool askDelegate);
    Ref<NSDictionary> plainAttributes() const;
    void placeSideViews();
    bool modeShows(UITextFieldViewMode mode) const;

    Ref<NSAttributedString> attributedText_;
    Ref<NSAttributedString> attributedPlaceholder_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    UITextBorderStyle borderStyle_ = UITextBorderStyleNone;
    Ref<UIImage> background_, disabledBackground_;
    BOOL clearsOnBegin_ = NO;
    UITextFieldViewMode clearButtonMode_ = UITextFieldViewModeNever;
    Ref<UIView> leftView_, rightView_, inputView_, inputAccessoryView_;
    UITextFieldViewMode leftViewMode_ = UITextFieldViewModeNever;
    UITextFieldViewMode rightViewMode_ = UITextFieldViewModeNever;
    Ref<UITextInputTraits> traits_ = UITextInputTraits::alloc(); // never null
    Weak<NSObject> delegate_;
    BOOL editing_ = NO;
};
