// A scrolling, multi-line, editable text view: text (plain or attributed),
// font, colour and alignment, a selected range, edited through the keyboard
// (UIKeyInput) while it is the first responder.
//
// A tap that is no drag makes an editable view first responder, once its
// delegate agrees (textViewShouldBeginEditing:); editing ends when it
// resigns, once the delegate agrees (textViewShouldEndEditing:), and unasked
// when the view leaves its window. Typed text replaces the selection after
// textView:shouldChangeTextInRange:replacementText: agreed, posts
// UITextViewTextDidChangeNotification and tells textViewDidChange:; the
// return key inserts a line feed. The selection then sits after the insert
// and textViewDidChangeSelection: hears of it.
//
// The text is drawn by a content subview as tall as the laid-out text, inset
// by `textContainerInset` and the line fragment padding of 5 points; the
// content size follows it, so the scroll view's dragging scrolls the text.
// The delegate (weak) is also the scroll view's delegate.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITextInputTraits.h"

class UITextView;

inline constexpr const char *UITextViewTextDidBeginEditingNotification =
    "UITextViewTextDidBeginEditingNotification";
inline constexpr const char *UITextViewTextDidEndEditingNotification =
    "UITextViewTextDidEndEditingNotification";
inline constexpr const char *UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

// The editing delegate; every question defaults to YES. An object adopts it
// by deriving from it and registering `.protocol<UITextViewDelegate>()`.
class UITextViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UITextViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual BOOL textViewShouldBeginEditing(UITextView *) { return YES; }
    virtual void textViewDidBeginEditing(UITextView *) {}
    virtual BOOL textViewShouldEndEditing(UITextView *) { return YES; }
    virtual void textViewDidEndEditing(UITextView *) {}
    virtual BOOL textView_shouldChangeTextInRange_replacementText(UITextView *, NSRange, NSString *) {
        return YES;
    }
    virtual void textViewDidChange(UITextView *) {}
    virtual void textViewDidChangeSelection(UITextView *) {}
};

class UITextView : public UIScrollView, public UIKeyInput {
    PAVO_OBJC_CLASS(UITextView, UIScrollView)
  public:
    UITextView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITextView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // --- Content
    // Never nil: an unset text reads as "".
    Ref<NSString> text() const;
    virtual void setText(NSString *text);
    // Never nil once initialised.
    Ref<NSAttributedString> attributedText() const { return attributedText_; }
    virtual void setAttributedText(NSAttributedString *text);
    // The first character's font, else the font typing starts with: by
    // default the system font of 12 points; nil restores that. Setting it
    // restyles the whole text, as the other two do.
    Ref<UIFont> font() const;
    virtual void setFont(UIFont *font);
    // The first character's colour, else black or the colour set; nil restores black.
    Ref<UIColor> textColor() const;
    virtual void setTextColor(UIColor *color);
    NSTextAlignment textAlignment() const { return alignment_; }
    virtual void setTextAlignment(NSTextAlignment alignment);
    BOOL isEditable() const { return editable_; }
    void setEditable(BOOL editable);
    BOOL isSelectable() const { return selectable_; }
    void setSelectable(BOOL selectable) { selectable_ = selectable; }
    // Clamped to the text; a change tells the delegate.
    NSRange selectedRange() const { return selected_; }
    void setSelectedRange(NSRange range);
    UIEdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(UIEdgeInsets inset);
    Ref<UIView> inputView() const { return inputView_; }
    virtual void setInputView(UIView *view) { inputView_ = view; }
    Ref<UIView> inputAccessoryView() const { return inputAccessoryView_; }
    virtual void setInputAccessoryView(UIView *view) { inputAccessoryView_ = view; }

    // --- Text input traits (the keyboard ignores them)
    virtual Ref<UITextInputTraits> textInputTraits() const { return traits_; }
    virtual NSInteger keyboardType() const { return traits_->keyboardType(); }
    virtual void setKeyboardType(NSInteger type) { traits_->setKeyboardType(type); }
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
    BOOL isEditing() const { return editing_; }
    BOOL canBecomeFirstResponder() override { return editable_; }
    BOOL becomeFirstResponder() override;
    BOOL resignFirstResponder() override;
    BOOL isFirstResponder() const override;
    void willMoveToWindow(UIWindow *window) override;
    // UIKeyInput: text replaces the selection.
    bool hasText() const override;
    void insertText(NSString *text) override;
    void deleteBackward() override;
    void scrollRangeToVisible(NSRange range);

    // --- Geometry
    void setFrame(CGRect frame) override;
    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) override;
    // The laid-out text's height at the view's width, insets included.
    double textHeight() const;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    UITextViewDelegate *editingDelegate() const;

  private:
    Ref<NSDictionary> plainAttributes() const;
    void restyle(NSString *name, NSObject *value);
    bool replaceTyped(NSRange range, NSString *replacement);
    BOOL finishEditing(bool askDelegate);
    void textChanged();

    Ref<NSAttributedString> attributedText_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    BOOL editable_ = YES, selectable_ = YES, editing_ = NO;
    NSRange selected_{0, 0};
    UIEdgeInsets inset_{8, 0, 8, 0};
    Ref<UIView> content_; // draws the text; as tall as the text
    Ref<UIView> inputView_, inputAccessoryView_;
    Ref<UITextInputTraits> traits_ = UITextInputTraits::alloc(); // never null
    bool tapping_ = false;                                       // a touch went down and has not dragged yet
};
