// The script-facing multi-line text view. It keeps the raw text the script
// or the project gave it apart from what it shows, and shows the raw text
// rebuilt with its font, colour and alignment as plain text, as HTML, or as
// Markdown made HTML (the rich forms one main-queue turn later). It is its
// own delegate and reports editing ("DidBeginEditing", "DidEndEditing", the
// text rebuilt after it), typed changes ("Changed"), selection
// ("DidChangeSelection") and scrolling ("DidScroll", "DidEndDragging" with
// whether it decelerates, "DidEndDecelerating") to its script instance.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UITextView.h"
#include "views/PAVOTextInputTraits.h"

#include <mutex>

class PAVOTextView : public UITextView,
                     public UITextViewDelegate,
                     public PAVORuntimeInstanceProtocol,
                     public PAVOIntrospection,
                     public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOTextView, UITextView)
  public:
    PAVOTextView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTextView> &b);

    // 240 x 240 whatever is asked, its own delegate, a clear background.
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;
    // A new dictionary each time.
    static Ref<NSMutableDictionary> defaultProperties();

    void setText(NSString *text) override;
    // The shown text followed by `text` becomes the raw text.
    void appendText(NSString *text);
    Ref<NSString> rawText() const { return rawText_; }
    void setFont(UIFont *font) override;
    void setTextColor(UIColor *color) override;
    void setTextAlignment(NSTextAlignment alignment) override;
    NSUInteger textType() const { return textType_; }
    void setTextType(NSUInteger type);
    void rebuildText();

    void setKeyboardType(NSInteger type) override;
    // Read through the traits object, with 0, 1, 0 and 1 when it cannot be read.
    NSInteger keyboardType() const override;
    NSInteger autocorrectionType() const override;
    NSInteger autocapitalizationType() const override;
    NSInteger spellCheckingType() const override;
    NSInteger getTextInputTraitsProperty_notFoundValue(NSString *key, NSInteger notFoundValue) const {
        return pavo::views::textInputTrait(this, key, notFoundValue);
    }
    void setInputAccessoryView(UIView *view) override;
    void setInputView(UIView *view) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    // Its own editing delegate.
    void textViewDidBeginEditing(UITextView *view) override;
    void textViewDidEndEditing(UITextView *view) override;
    void textViewDidChange(UITextView *view) override;
    void textViewDidChangeSelection(UITextView *view) override;
    // Its own scroll delegate (by selector).
    void scrollViewDidScroll(NSObject *scrollView);
    void scrollViewDidEndDragging_willDecelerate(NSObject *scrollView, BOOL decelerate);
    void scrollViewDidEndDecelerating(NSObject *scrollView);

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void fire(const char *name, brindle_value_t *args = nullptr, uint16_t nargs = 0);

    Ref<NSDictionary> pavoAttributedDict_;
    Ref<NSString> rawText_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    NSUInteger textType_ = 0;
    // Counts rebuilds and typed changes; a queued rendering shows only if it is the last.
    uint64_t rendering_ = 0;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
