// The script-facing label. Its text is plain text, HTML or Markdown
// (`textType` 0, 1, 2); `rawText` is always the source, `text` what is shown.
// Every change of text, font, colour, alignment or type rebuilds the shown
// text: plain text at once, the rich modes one main-queue turn later (the
// source wrapped in a span carrying font, colour and alignment and read by
// the HTML importer), so until then the label shows the source. The label
// hands its touches to the script's touch closures.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UILabel.h"

#include <mutex>

class PAVOLabel : public UILabel,
                  public PAVORuntimeInstanceProtocol,
                  public PAVOIntrospection,
                  public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOLabel, UILabel)
  public:
    PAVOLabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOLabel> &b);

    // 100 x 44, not opaque, no background colour.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    double heightThatFits();
    // A value that is not a string is the empty string.
    void setTextValue(NSObject *text);
    void setText(NSString *text) override;
    Ref<NSString> rawText() const { return text_; }
    void setTextColor(UIColor *color) override;
    void setFont(UIFont *font) override;
    void setTextAlignment(NSTextAlignment alignment) override;
    NSUInteger textType() const { return textType_; }
    void setTextType(NSUInteger type);
    void rebuildLabel();

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    Ref<NSDictionary> pavoAttributedDict_;
    Ref<NSString> text_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    NSUInteger textType_ = 0;
    uint64_t rendering_ = 0; // counts rebuilds; a queued rendering shows only if it is the last
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
