// Paragraph attributes of text: alignment, line breaking and spacing. The
// immutable class is a value: `copy` answers itself, `mutableCopy` a new
// NSMutableParagraphStyle; equality compares every field, whichever of the two
// classes either side is. Both are archived by keyed archives under the
// platform's class names.
//
// Text drawing honours alignment, lineBreakMode, lineSpacing,
// firstLineHeadIndent and lineHeightMultiple; the other fields are kept and
// archived.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

enum NSTextAlignment : NSInteger {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

enum NSLineBreakMode : NSInteger {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping = 1,
    NSLineBreakByClipping = 2,
    NSLineBreakByTruncatingHead = 3,
    NSLineBreakByTruncatingTail = 4,
    NSLineBreakByTruncatingMiddle = 5,
};

class NSParagraphStyle : public NSObject {
    PAVO_OBJC_CLASS(NSParagraphStyle, NSObject)
  public:
    NSParagraphStyle() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSParagraphStyle> &b);

    // Natural alignment, word wrapping, no spacing or indents, multiple 0
    // (the font's own line height). One shared instance.
    static Ref<NSParagraphStyle> defaultParagraphStyle();

    NSTextAlignment alignment() const { return fields_.alignment; }
    NSLineBreakMode lineBreakMode() const { return fields_.lineBreakMode; }
    CGFloat lineSpacing() const { return fields_.lineSpacing; }
    CGFloat paragraphSpacing() const { return fields_.paragraphSpacing; }
    CGFloat paragraphSpacingBefore() const { return fields_.paragraphSpacingBefore; }
    CGFloat firstLineHeadIndent() const { return fields_.firstLineHeadIndent; }
    CGFloat headIndent() const { return fields_.headIndent; }
    CGFloat tailIndent() const { return fields_.tailIndent; }
    CGFloat minimumLineHeight() const { return fields_.minimumLineHeight; }
    CGFloat maximumLineHeight() const { return fields_.maximumLineHeight; }
    CGFloat lineHeightMultiple() const { return fields_.lineHeightMultiple; }

    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSString> description() const override;
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

    struct Fields {
        NSTextAlignment alignment = NSTextAlignmentNatural;
        NSLineBreakMode lineBreakMode = NSLineBreakByWordWrapping;
        CGFloat lineSpacing = 0, paragraphSpacing = 0, paragraphSpacingBefore = 0;
        CGFloat firstLineHeadIndent = 0, headIndent = 0, tailIndent = 0;
        CGFloat minimumLineHeight = 0, maximumLineHeight = 0, lineHeightMultiple = 0;
        friend bool operator==(const Fields &, const Fields &) = default;
    };
    const Fields &fields() const { return fields_; }
    static Ref<NSParagraphStyle> withFields(const Fields &fields);

  protected:
    Fields fields_;
};

class NSMutableParagraphStyle : public NSParagraphStyle {
    PAVO_OBJC_CLASS(NSMutableParagraphStyle, NSParagraphStyle)
  public:
    NSMutableParagraphStyle() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableParagraphStyle> &b);
    static Ref<NSMutableParagraphStyle> withFields(const Fields &fields);

    // Unknown alignment or line-break numbers are kept as given, as the
    // platform's setters do; drawing treats them as natural / word wrapping.
    void setAlignment(NSTextAlignment v) { fields_.alignment = v; }
    void setLineBreakMode(NSLineBreakMode v) { fields_.lineBreakMode = v; }
    void setLineSpacing(CGFloat v) { fields_.lineSpacing = v; }
    void setParagraphSpacing(CGFloat v) { fields_.paragraphSpacing = v; }
    void setParagraphSpacingBefore(CGFloat v) { fields_.paragraphSpacingBefore = v; }
    void setFirstLineHeadIndent(CGFloat v) { fields_.firstLineHeadIndent = v; }
    void setHeadIndent(CGFloat v) { fields_.headIndent = v; }
    void setTailIndent(CGFloat v) { fields_.tailIndent = v; }
    void setMinimumLineHeight(CGFloat v) { fields_.minimumLineHeight = v; }
    void setMaximumLineHeight(CGFloat v) { fields_.maximumLineHeight = v; }
    void setLineHeightMultiple(CGFloat v) { fields_.lineHeightMultiple = v; }
    void setParagraphStyle(NSParagraphStyle *other) {
        if (other) fields_ = other->fields();
    }

    Ref<NSObject> copy() const override;
};
