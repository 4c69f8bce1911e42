/*
 * Keeps a label's content as one attributed string and lays it out for drawing. Both text setters
 * replace that string, while font, colour, alignment and break mode live in fields of their own
 * and are also stamped over the string when set. Measuring and drawing both start from
 * displayedText, which lays the fields under each run's own attributes, so the two agree on what
 * is shown.
 */
#include "platform/uikit/UILabel.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UILabel)

void UILabel::registerClass(pavo::objc::ClassBuilder<UILabel> &b) {
    // The strings are Objective-C property attributes: C copies, & retains, N is nonatomic, and G
    // names the getter, so "enabled" is read through isEnabled.
    b.property("text", &UILabel::text, &UILabel::setText, "C,N")
        .property("attributedText", &UILabel::attributedText, &UILabel::setAttributedText, "C,N")
        .property("font", &UILabel::font, &UILabel::setFont, "&,N")
        .property("textColor", &UILabel::textColor, &UILabel::setTextColor, "&,N")
        .property("textAlignment", &UILabel::textAlignment, &UILabel::setTextAlignment, "N")
        .property("lineBreakMode", &UILabel::lineBreakMode, &UILabel::setLineBreakMode, "N")
        .property("numberOfLines", &UILabel::numberOfLines, &UILabel::setNumberOfLines, "N")
        .property("enabled", &UILabel::isEnabled, &UILabel::setEnabled, "N,GisEnabled")
        .method("textRectForBounds:limitedToNumberOfLines:",
                &UILabel::textRectForBounds_limitedToNumberOfLines);
}

Ref<UIView> UILabel::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    font_ = UIFont::systemFontOfSize(UIFont::labelFontSize());
    textColor_ = UIColor::blackColor();
    setUserInteractionEnabled(NO);
    // A change of bounds must draw again, since stretching the old picture would distort the
    // glyphs.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

Ref<NSString> UILabel::text() const {
    return attributedText_ ? Ref<NSString>(attributedText_->string()) : nullptr;
}

// Font, colour and paragraph style are present even while the fields are still null, as in a label
// that skipped initWithFrame.
Ref<NSDictionary> UILabel::plainAttributes() const {
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
    a->setObject_forKey(font_ ? font_ : UIFont::systemFontOfSize(UIFont::labelFontSize()),
                        NSFontAttributeName);
    a->setObject_forKey(textColor_ ? textColor_ : UIColor::blackColor(), NSForegroundColorAttributeName);
    NSParagraphStyle::Fields fields;
    fields.alignment = alignment_;
    fields.lineBreakMode = lineBreakMode_;
    a->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    return a;
}

void UILabel::setText(NSString *text) {
    willChange("text");
    // The new string takes the current fields throughout, so runs from an earlier attributed text
    // are lost. Nil is stored as nil, not as an empty string.
    attributedText_ =
        text ? NSAttributedString::alloc()->initWithString_attributes(text, plainAttributes()) : nullptr;
    didChange("text");
    setNeedsDisplay();
}

void UILabel::setAttributedText(NSAttributedString *text) {
    willChange("attributedText");
    // The copy keeps later edits to a caller's mutable string out of the label. The plain fields
    // stay as they were.
    attributedText_ = text ? pavo::objc::cast<NSAttributedString>(text->copy()) : nullptr;
    didChange("attributedText");
    setNeedsDisplay();
}

// With no characters there is nothing to stamp, but the caller has already stored its field, which
// the next setText picks up. The edit is made on a mutable copy that then replaces the old string,
// so a string handed out earlier by attributedText() does not change.
void UILabel::applyToWhole(NSString *name, NSObject *value) {
    if (!attributedText_ || attributedText_->length() == 0) return;
    Ref<NSMutableAttributedString> m =
        pavo::objc::cast<NSMutableAttributedString>(attributedText_->mutableCopy());
    m->addAttribute_value_range(name, value, NSRange{0, m->length()});
    attributedText_ = pavo::objc::cast<NSAttributedString>(m->copy());
}

void UILabel::setFont(UIFont *font) {
    // The field must be set first, because applyToWhole is given font_ and not the argument, which
    // may be nil.
    changeValue("font", font_, font ? Ref<UIFont>(font) : UIFont::systemFontOfSize(UIFont::labelFontSize()));
    applyToWhole(NSFontAttributeName, font_);
    setNeedsDisplay();
}

void UILabel::setTextColor(UIColor *color) {
    changeValue("textColor", textColor_, color ? Ref<UIColor>(color) : UIColor::blackColor());
    applyToWhole(NSForegroundColorAttributeName, textColor_);
    setNeedsDisplay();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
    changeValue("textAlignment", alignment_, alignment);
    // Alignment and break mode share one paragraph style, so it is rebuilt from both fields and
    // replaces the style of each run.
    applyToWhole(NSParagraphStyleAttributeName,
                 plainAttributes()->objectForKey(NSParagraphStyleAttributeName));
    setNeedsDisplay();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode) {
    changeValue("lineBreakMode", lineBreakMode_, mode);
    applyToWhole(NSParagraphStyleAttributeName,
                 plainAttributes()->objectForKey(NSParagraphStyleAttributeName));
    setNeedsDisplay();
}

void UILabel::setNumberOfLines(NSInteger lines) {
    changeValue("numberOfLines", numberOfLines_, std::max<NSInteger>(lines, 0));
    setNeedsDisplay();
}

void UILabel::setEnabled(BOOL enabled) {
    changeValue("enabled", enabled_, enabled);
    setNeedsDisplay();
}

Ref<NSAttributedString> UILabel::displayedText() const {
    if (!attributedText_) return NSAttributedString::alloc()->initWithString(NSString::string());
    Ref<NSDictionary> plain = plainAttributes();
    Ref<NSMutableAttributedString> m =
        pavo::objc::cast<NSMutableAttributedString>(attributedText_->mutableCopy());
    NSUInteger length = m->length();
    if (length == 0) return m;
    // Walks the stored string while writing to the copy, so the enumeration is not disturbed. Only
    // attributes change, so the ranges fit both.
    attributedText_->enumerateAttributesInRange_options_usingBlock(
        NSRange{0, length}, 0, [&](NSDictionary *attributes, NSRange range, BOOL *) {
            Ref<NSMutableDictionary> merged = NSMutableDictionary::dictionaryWithDictionary(plain);
            if (attributes) merged->addEntriesFromDictionary(attributes);
            // Must come after the merge, so that grey also beats a run's own colour: a red run
            // shows grey while the label is disabled.
            if (!enabled_) merged->setObject_forKey(UIColor::grayColor(), NSForegroundColorAttributeName);
            m->setAttributes_range(merged, range);
        });
    return m;
}

double UILabel::heightForLines(NSInteger lines) const {
    // The tallest font of the text sets the line height.
    double line = (font_ ? font_ : UIFont::systemFontOfSize(UIFont::labelFontSize()))->lineHeight();
    if (attributedText_ && attributedText_->length())
        attributedText_->enumerateAttribute_inRange_options_usingBlock(
            NSFontAttributeName, NSRange{0, attributedText_->length()}, 0,
            [&](NSObject *value, NSRange, BOOL *) {
                if (auto *f = dynamic_cast<UIFont *>(value)) line = std::max(line, double(f->lineHeight()));
            });
    // The half point is slack above the rounded-up lines: two lines of 20.3 give 40.6, then 41,
    // then 41.5, still too low for a third.
    return std::ceil(line * double(lines)) + 0.5;
}

CGRect UILabel::textRectForBounds_limitedToNumberOfLines(CGRect bounds, NSInteger lines) {
    double height = bounds.size.height;
    if (lines > 0) height = std::min(height, heightForLines(lines));
    Ref<NSAttributedString> shown = displayedText();
    CGRect r = NSAttributedString_UIKit::boundingRectWithSize_options_context(
        shown, CGSize{bounds.size.width, height},
        NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingTruncatesLastVisibleLine, nullptr);
    double h = std::min(double(r.size.height), double(bounds.size.height));
    // Centres the text vertically but keeps the full width, which alignment needs: text 20 high in
    // bounds 100 high starts 40 down. Capping h at the bounds height keeps that offset from going
    // negative when the text is too tall.
    return CGRect{{bounds.origin.x, bounds.origin.y + (bounds.size.height - h) / 2}, {bounds.size.width, h}};
}

CGSize UILabel::sizeThatFits(CGSize size) {
    // A width or height of 0 means unlimited, which is how intrinsicContentSize asks for the
    // natural size; 1e7 stands for no limit.
    double width = size.width > 0 ? size.width : 1e7;
    double height = size.height > 0 ? size.height : 1e7;
    if (numberOfLines_ > 0) height = std::min(height, heightForLines(numberOfLines_));
    CGRect r = NSAttributedString_UIKit::boundingRectWithSize_options_context(
        displayedText(), CGSize{width, height},
        NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingTruncatesLastVisibleLine, nullptr);
    return CGSize{std::ceil(r.size.width), std::ceil(r.size.height)};
}

void UILabel::drawRect(CGRect) {
    if (!attributedText_ || attributedText_->length() == 0) return;
    // Measures against the whole bounds and ignores the rectangle passed in. The call is virtual,
    // so a subclass can move the text by overriding it.
    CGRect r = textRectForBounds_limitedToNumberOfLines(bounds(), numberOfLines_);
    NSAttributedString_UIKit::drawInRect(displayedText(), r);
}
