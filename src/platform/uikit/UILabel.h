// A label: read-only text, plain or attributed, drawn with the string
// drawing of NSStringDrawing.
//
// The plain properties (text, font, colour, alignment, line break) and the
// attributed text are two views of one value, as on the platform: setting
// the text replaces the attributed text with the text in the plain
// attributes; setting attributed text makes `text` its characters, and its
// runs keep their own attributes while the plain ones fill what a run lacks
// (font, colour, paragraph style). Setting a plain attribute afterwards
// applies it to the whole attributed text.
//
// The text is centred vertically in the bounds and limited to
// `numberOfLines` lines (0: as many as fit); the last line that fits is
// broken by the line-break mode. A label takes no touches unless told to.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIView.h"

class UILabel : public UIView {
    PAVO_OBJC_CLASS(UILabel, UIView)
  public:
    UILabel() = default;
    static void registerClass(pavo::objc::ClassBuilder<UILabel> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // nil text reads back as nil.
    Ref<NSString> text() const;
    virtual void setText(NSString *text);
    Ref<NSAttributedString> attributedText() const { return attributedText_; }
    virtual void setAttributedText(NSAttributedString *text);
    // Default the system font of 17 points; nil restores it.
    Ref<UIFont> font() const { return font_; }
    virtual void setFont(UIFont *font);
    // Default black; nil restores it.
    Ref<UIColor> textColor() const { return textColor_; }
    virtual void setTextColor(UIColor *color);
    NSTextAlignment textAlignment() const { return alignment_; }
    virtual void setTextAlignment(NSTextAlignment alignment);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode);
    // 1 unless set; 0 for no limit. Negative counts read as 0.
    NSInteger numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(NSInteger lines);
    BOOL isEnabled() const { return enabled_; }
    void setEnabled(BOOL enabled);

    // The text as drawn: the attributed text with the plain attributes filled in.
    Ref<NSAttributedString> displayedText() const;
    // The text's size within the width of `size` (and its height, when not
    // 0), for the number of lines.
    CGSize sizeThatFits(CGSize size) override;
    // The text's size on its lines.
    CGSize intrinsicContentSize() override { return sizeThatFits(CGSize{0, 0}); }
    // The rect the text is drawn in, within `bounds`.
    virtual CGRect textRectForBounds_limitedToNumberOfLines(CGRect bounds, NSInteger lines);
    void drawRect(CGRect rect) override;

  private:
    Ref<NSDictionary> plainAttributes() const;
    // Puts a plain attribute over the whole attributed text.
    void applyToWhole(NSString *name, NSObject *value);
    double heightForLines(NSInteger lines) const;

    Ref<NSAttributedString> attributedText_;
    Ref<UIFont> font_;
    Ref<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    NSLineBreakMode lineBreakMode_ = NSLineBreakByTruncatingTail;
    NSInteger numberOfLines_ = 1;
    BOOL enabled_ = YES;
};
