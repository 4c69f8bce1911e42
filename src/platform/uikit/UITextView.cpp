/*
 * Holds one attributed string, draws it in a subview sized to the text, and edits it at the
 * selection. Text and style setters, like typed changes, end in textChanged, which clamps the
 * selection and asks for layout and redrawing; layout then measures the text and sets the
 * scrollable size. Typed changes go through replaceTyped, which asks the delegate first, whereas
 * text assigned by code is not offered to it. A tap or becomeFirstResponder starts editing, and
 * finishEditing ends it. Delegate callbacks can run arbitrary code, so the editing methods hold a
 * strong reference to the view while they call out.
 */
#include "platform/uikit/UITextView.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

// Draws its text view's text at the text container's origin.
class UITextContainerView : public UIView {
    PAVO_OBJC_CLASS(UITextContainerView, UIView)
  public:
    UITextContainerView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITextContainerView> &) {}
    void drawRect(CGRect) override;
};

PAVO_OBJC_REGISTER_PROTOCOL(UITextViewDelegate)
PAVO_OBJC_REGISTER(UITextContainerView)
PAVO_OBJC_REGISTER(UITextView)

namespace {
// Points kept free on both the left and right of the text, inside the container inset. Measuring
// and drawing must both use it, or lines would wrap differently from the height computed for them.
constexpr double kLinePadding = 5;

Ref<UIFont> textViewDefaultFont() {
    return UIFont::systemFontOfSize(12);
}

void post(const char *name, NSObject *object) {
    NSNotificationCenter::defaultCenter()->postNotificationName_object(NSString::fromUTF8(name), object);
}
} // namespace

void UITextViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings and must agree with the methods' signatures:
    // "B@:@" returns a boolean and takes the receiver, the selector and one object.
    b.method("textViewShouldBeginEditing:", "B@:@", false)
        .method("textViewDidBeginEditing:", "v@:@", false)
        .method("textViewShouldEndEditing:", "B@:@", false)
        .method("textViewDidEndEditing:", "v@:@", false)
        .method("textView:shouldChangeTextInRange:replacementText:", "B@:@{_NSRange=QQ}@", false)
        .method("textViewDidChange:", "v@:@", false)
        .method("textViewDidChangeSelection:", "v@:@", false);
}

void UITextView::registerClass(pavo::objc::ClassBuilder<UITextView> &b) {
    b.property("text", &UITextView::text, &UITextView::setText, "C,N")
        .property("attributedText", &UITextView::attributedText, &UITextView::setAttributedText, "C,N")
        .property("font", &UITextView::font, &UITextView::setFont, "&,N")
        .property("textColor", &UITextView::textColor, &UITextView::setTextColor, "&,N")
        .property("textAlignment", &UITextView::textAlignment, &UITextView::setTextAlignment, "N")
        .property("editable", &UITextView::isEditable, &UITextView::setEditable, "N,GisEditable")
        .property("selectable", &UITextView::isSelectable, &UITextView::setSelectable, "N,GisSelectable")
        .property("selectedRange", &UITextView::selectedRange, &UITextView::setSelectedRange, "N")
        .property("textContainerInset", &UITextView::textContainerInset, &UITextView::setTextContainerInset,
                  "N")
        .property("inputView", &UITextView::inputView, &UITextView::setInputView, "&,N")
        .property("inputAccessoryView", &UITextView::inputAccessoryView, &UITextView::setInputAccessoryView,
                  "&,N")
        .readonlyProperty("textInputTraits", &UITextView::textInputTraits, "N")
        .property("keyboardType", &UITextView::keyboardType, &UITextView::setKeyboardType, "N")
        .property("autocorrectionType", &UITextView::autocorrectionType, &UITextView::setAutocorrectionType,
                  "N")
        .property("autocapitalizationType", &UITextView::autocapitalizationType,
                  &UITextView::setAutocapitalizationType, "N")
        .property("spellCheckingType", &UITextView::spellCheckingType, &UITextView::setSpellCheckingType, "N")
        .property("returnKeyType", &UITextView::returnKeyType, &UITextView::setReturnKeyType, "N")
        .readonlyProperty("editing", &UITextView::isEditing, "N,GisEditing")
        .method("reloadInputViews", &UITextView::reloadInputViews)
        .method("hasText", &UITextView::hasText)
        .method("insertText:", &UITextView::insertText)
        .method("deleteBackward", &UITextView::deleteBackward)
        .method("scrollRangeToVisible:", &UITextView::scrollRangeToVisible);
}

Ref<UIView> UITextView::initWithFrame(CGRect frame) {
    if (!UIScrollView::initWithFrame(frame)) return nullptr;
    font_ = textViewDefaultFont();
    textColor_ = UIColor::blackColor();
    setBackgroundColor(UIColor::whiteColor());
    setClipsToBounds(YES);
    setAlwaysBounceVertical(YES);
    // textChanged and restyle use the content view and the attributed text without a null check,
    // so both have to be set up here before any setter that reaches them.
    content_ = UITextContainerView::alloc()->initWithFrame(CGRect{{0, 0}, frame.size});
    content_->setBackgroundColor(UIColor::clearColor());
    content_->setContentMode(UIViewContentModeRedraw);
    // With interaction off, touches on the text land on the scroll view itself, which handles both
    // dragging and the tap that starts editing.
    content_->setUserInteractionEnabled(NO);
    addSubview(content_);
    attributedText_ =
        NSAttributedString::alloc()->initWithString_attributes(NSString::string(), plainAttributes());
    return Ref<UIView>(this);
}

// --- Content

Ref<NSDictionary> UITextView::plainAttributes() const {
    // Builds the attributes from the view's own font, colour and alignment, not from the current
    // text. The fallbacks matter because a dictionary cannot hold a nil value.
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
    a->setObject_forKey(font_ ? font_ : textViewDefaultFont(), NSFontAttributeName);
    a->setObject_forKey(textColor_ ? textColor_ : UIColor::blackColor(), NSForegroundColorAttributeName);
    NSParagraphStyle::Fields fields;
    fields.alignment = alignment_;
    a->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    return a;
}

Ref<NSString> UITextView::text() const {
    return attributedText_ ? Ref<NSString>(attributedText_->string()) : NSString::string();
}

void UITextView::setText(NSString *text) {
    willChange("text");
    // The new string takes the view's plain attributes throughout, so styling that belonged only
    // to parts of the old text is dropped. Nil becomes an empty string, which keeps the attributed
    // text non-null.
    attributedText_ = NSAttributedString::alloc()->initWithString_attributes(
        text ? Ref<NSString>(text) : NSString::string(), plainAttributes());
    didChange("text");
    textChanged();
}

void UITextView::setAttributedText(NSAttributedString *text) {
    willChange("attributedText");
    // The copy keeps later changes to a mutable string in the caller's hands from reaching the
    // view.
    attributedText_ =
        text ? pavo::objc::cast<NSAttributedString>(text->copy())
             : NSAttributedString::alloc()->initWithString_attributes(NSString::string(), plainAttributes());
    didChange("attributedText");
    textChanged();
}

// Must follow each replacement of the text, since the old selection may reach past the new end.
// With {8, 4} selected, a text of length 10 leaves {8, 2} and one of length 5 leaves {5, 0}.
// Location is clamped first so that the unsigned subtraction for the length cannot wrap below
// zero.
void UITextView::textChanged() {
    const NSUInteger length = attributedText_->length();
    selected_.location = std::min(selected_.location, length);
    selected_.length = std::min(selected_.length, length - selected_.location);
    setNeedsLayout();
    content_->setNeedsDisplay();
}

// Applies one attribute to the whole text and leaves the other attributes as they are. An empty
// string has no characters to carry an attribute, so it is rebuilt from plainAttributes instead;
// callers must therefore store the new value in its field before calling.
void UITextView::restyle(NSString *name, NSObject *value) {
    if (attributedText_->length() == 0) {
        attributedText_ =
            NSAttributedString::alloc()->initWithString_attributes(NSString::string(), plainAttributes());
    } else {
        Ref<NSMutableAttributedString> m =
            pavo::objc::cast<NSMutableAttributedString>(attributedText_->mutableCopy());
        m->addAttribute_value_range(name, value, NSRange{0, m->length()});
        attributedText_ = pavo::objc::cast<NSAttributedString>(m->copy());
    }
    textChanged();
}

namespace {
// Reads the attribute of the first character, or gives null when the text is empty, the attribute
// is absent or its value has another type. The length check comes first because index 0 is out of
// range in an empty string.
template <class T> Ref<T> firstAttribute(NSAttributedString *text, NSString *name) {
    if (!text || text->length() == 0) return nullptr;
    Ref<NSObject> value = text->attribute_atIndex_effectiveRange(name, 0, nullptr);
    return Ref<T>(dynamic_cast<T *>(value.get()));
}
} // namespace

// The first character's font wins over the stored one, so after an attributed text with its own
// fonts is set, this can differ from what setFont last stored.
Ref<UIFont> UITextView::font() const {
    Ref<UIFont> first = firstAttribute<UIFont>(attributedText_, NSFontAttributeName);
    return first ? first : font_;
}

Ref<UIColor> UITextView::textColor() const {
    Ref<UIColor> first = firstAttribute<UIColor>(attributedText_, NSForegroundColorAttributeName);
    return first ? first : textColor_;
}

void UITextView::setFont(UIFont *font) {
    changeValue("font", font_, font ? Ref<UIFont>(font) : textViewDefaultFont());
    restyle(NSFontAttributeName, font_);
}

void UITextView::setTextColor(UIColor *color) {
    changeValue("textColor", textColor_, color ? Ref<UIColor>(color) : UIColor::blackColor());
    restyle(NSForegroundColorAttributeName, textColor_);
}

void UITextView::setTextAlignment(NSTextAlignment alignment) {
    changeValue("textAlignment", alignment_, alignment);
    // The paragraph style is rebuilt from the alignment just stored and replaces the paragraph
    // style over the whole text, including any other settings the old one carried.
    restyle(NSParagraphStyleAttributeName, plainAttributes()->objectForKey(NSParagraphStyleAttributeName));
}

void UITextView::setEditable(BOOL editable) {
    editable_ = editable;
    // Turning editing off ends a session in progress without asking for consent; the delegate is
    // still told that it ended.
    if (!editable && editing_) finishEditing(false);
}

// Clamps the range to the text before comparing: with 10 characters, {7, 9} becomes {7, 3} and
// {20, 2} becomes {10, 0}. When the clamped range equals the current one, neither observers nor
// the delegate hear of it.
void UITextView::setSelectedRange(NSRange range) {
    const NSUInteger length = attributedText_->length();
    NSRange r{std::min(range.location, length), 0};
    r.length = std::min(range.length, length - r.location);
    if (r.location == selected_.location && r.length == selected_.length) return;
    willChange("selectedRange");
    selected_ = r;
    didChange("selectedRange");
    Ref<UITextView> keep(this);
    if (UITextViewDelegate *d = editingDelegate()) d->textViewDidChangeSelection(this);
}

void UITextView::setTextContainerInset(UIEdgeInsets inset) {
    inset_ = inset;
    // An inset changes the width available for wrapping as well as the origin, so the text needs
    // both a new layout and a redraw.
    textChanged();
}

// --- Editing

UITextViewDelegate *UITextView::editingDelegate() const {
    Ref<NSObject> d = delegate();
    return d ? dynamic_cast<UITextViewDelegate *>(d.get()) : nullptr;
}

BOOL UITextView::becomeFirstResponder() {
    if (editing_) return YES;
    if (!canBecomeFirstResponder()) return NO;
    Ref<UITextView> keep(this);
    Ref<NSObject> holder = delegate();
    if (UITextViewDelegate *d = editingDelegate())
        if (!d->textViewShouldBeginEditing(this)) return NO;
    // A refusal from the base class stops editing only if another responder is currently first.
    // With no current responder, or with this view already recorded, editing starts anyway.
    if (!UIResponder::becomeFirstResponder()) {
        UIResponder *current = pavo::uikit::currentFirstResponder();
        if (current && current != this) return NO;
    }
    // Set before the callback and the notification, so that listeners already see the view as
    // editing.
    editing_ = YES;
    if (UITextViewDelegate *d = editingDelegate()) d->textViewDidBeginEditing(this);
    post(UITextViewTextDidBeginEditingNotification, this);
    return YES;
}

BOOL UITextView::resignFirstResponder() {
    if (!editing_) return UIResponder::resignFirstResponder();
    return finishEditing(true);
}

// Consent is asked while the view is still editing, and a refusal changes nothing. The flag is
// cleared before the base class, the delegate and observers are called, so a nested
// resignFirstResponder from one of them takes the plain base path and does not announce the end
// twice.
BOOL UITextView::finishEditing(bool askDelegate) {
    Ref<UITextView> keep(this);
    Ref<NSObject> holder = delegate();
    if (UITextViewDelegate *d = editingDelegate(); d && askDelegate)
        if (!d->textViewShouldEndEditing(this)) return NO;
    editing_ = NO;
    UIResponder::resignFirstResponder();
    if (UITextViewDelegate *d = editingDelegate()) d->textViewDidEndEditing(this);
    post(UITextViewTextDidEndEditingNotification, this);
    return YES;
}

// The editing flag counts by itself, because becomeFirstResponder can start editing even when the
// base class did not accept the view.
BOOL UITextView::isFirstResponder() const {
    return editing_ || UIResponder::isFirstResponder();
}

// A call that names the window the view is already in leaves editing alone.
void UITextView::willMoveToWindow(UIWindow *window) {
    UIScrollView::willMoveToWindow(window);
    // Leaving the window ends editing without asking, as the keyboard goes with it.
    if (editing_ && window != this->window()) finishEditing(false);
}

bool UITextView::hasText() const {
    return attributedText_ && attributedText_->length() > 0;
}

// Returns false, with the text untouched by this method, when the delegate refuses or the range
// does not fit. On success the caret lands after the replacement: putting "x" over {1, 2} in
// "abcd" gives "axd" and selects {2, 0}.
bool UITextView::replaceTyped(NSRange range, NSString *replacement) {
    Ref<UITextView> keep(this);
    Ref<NSObject> holder = delegate();
    if (UITextViewDelegate *d = editingDelegate())
        if (!d->textView_shouldChangeTextInRange_replacementText(this, range, replacement)) return false;
    // Checked after the delegate has answered, since it may have shortened the text while being
    // asked.
    if (range.location + range.length > attributedText_->length()) return false;
    Ref<NSMutableAttributedString> m;
    if (attributedText_->length() == 0) {
        // Typing into an empty view starts with the view's own attributes.
        m = pavo::objc::cast<NSMutableAttributedString>(
            NSAttributedString::alloc()
                ->initWithString_attributes(replacement, plainAttributes())
                ->mutableCopy());
    } else {
        m = pavo::objc::cast<NSMutableAttributedString>(attributedText_->mutableCopy());
        // Replacing within the mutable copy keeps the attributes of the text outside the range.
        m->replaceCharactersInRange_withString(range, replacement);
    }
    attributedText_ = pavo::objc::cast<NSAttributedString>(m->copy());
    selected_ = NSRange{range.location + replacement->length(), 0};
    // The text and selection are both final before anyone is told: the notification goes first,
    // then the delegate hears of the change and of the selection.
    textChanged();
    post(UITextViewTextDidChangeNotification, this);
    if (UITextViewDelegate *d = editingDelegate()) d->textViewDidChange(this);
    if (UITextViewDelegate *d = editingDelegate()) d->textViewDidChangeSelection(this);
    return true;
}

void UITextView::insertText(NSString *text) {
    if (!text || text->length() == 0 || !editable_) return;
    // A selection is overwritten, and a bare caret, being a range of length 0, makes this a pure
    // insertion.
    replaceTyped(selected_, text);
}

void UITextView::deleteBackward() {
    if (!editable_) return;
    if (selected_.length > 0) {
        replaceTyped(selected_, NSString::string());
        return;
    }
    if (selected_.location == 0) return;
    // Removes the whole composed character before the caret, not one UTF-16 unit. With an emoji of
    // two units at 3 and 4 and the caret at 5, index 4 yields {3, 2}, so no half of a surrogate
    // pair is left behind.
    replaceTyped(text()->rangeOfComposedCharacterSequenceAtIndex(selected_.location - 1), NSString::string());
}

void UITextView::scrollRangeToVisible(NSRange) {
    // Lines are not located yet: the end of the text is what typing needs.
    CGPoint max = maximumOffset();
    // Scrolls downwards only and keeps the horizontal offset; a view already at its lowest offset
    // is not moved.
    if (contentOffset().y < max.y) setContentOffset(CGPoint{contentOffset().x, max.y});
}

// --- Geometry

double UITextView::textHeight() const {
    const double width =
        std::max(0.0, double(bounds().size.width) - inset_.left - inset_.right - 2 * kLinePadding);
    double h = (font_ ? font_ : textViewDefaultFont())->lineHeight();
    if (attributedText_->length()) {
        CGRect r = NSAttributedString_UIKit::boundingRectWithSize_options_context(
            attributedText_, CGSize{width, 1e7}, NSStringDrawingUsesLineFragmentOrigin, nullptr);
        h = std::max(h, double(r.size.height));
    }
    return std::ceil(h + inset_.top + inset_.bottom);
}

void UITextView::setFrame(CGRect frame) {
    UIScrollView::setFrame(frame);
    // A new width can change where lines break, so the height has to be measured again.
    setNeedsLayout();
}

void UITextView::layoutSubviews() {
    const CGSize size = bounds().size;
    // The content view fills at least the visible area, while the scrollable size follows the text
    // alone: text 50 high in a view 200 high gives a content view of 200 and a content size of 50.
    // Resizing only on a difference avoids needless redraws during repeated layouts.
    const double h = std::max(textHeight(), double(size.height));
    if (content_->frame().size.width != size.width || content_->frame().size.height != h) {
        content_->setFrame(CGRect{{0, 0}, {size.width, h}});
        content_->setNeedsDisplay();
    }
    setContentSize(CGSize{size.width, textHeight()});
}

CGSize UITextView::sizeThatFits(CGSize size) {
    return CGSize{size.width, textHeight()};
}

void UITextView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    tapping_ = true;
    UIScrollView::touchesBegan_withEvent(touches, event);
}

void UITextView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    Ref<UITextView> keep(this);
    // Read before the base class handles the touch, so that its handling of the drag cannot alter
    // the answer. A touch that turned into a drag scrolls and does not start editing.
    const bool tap = tapping_ && !isDragging();
    tapping_ = false;
    UIScrollView::touchesEnded_withEvent(touches, event);
    if (!tap || editing_ || !editable_) return;
    // Editing begun by a tap puts the caret at the end of the text, wherever the tap fell. Further
    // taps while editing return above and leave the selection alone.
    if (becomeFirstResponder()) setSelectedRange(NSRange{attributedText_->length(), 0});
}

void UITextContainerView::drawRect(CGRect) {
    // The text is reached through the superview, so this view draws only as a direct child of a
    // text view.
    auto *owner = dynamic_cast<UITextView *>(superview());
    if (!owner) return;
    Ref<NSAttributedString> text = owner->attributedText();
    if (!text || text->length() == 0) return;
    const UIEdgeInsets in = owner->textContainerInset();
    const CGRect b = bounds();
    // Offsets the text by inset and padding: a left inset of 4 starts it at x = 9. Width and
    // height are held at zero or more, as the insets may exceed a small view.
    const double x = in.left + kLinePadding;
    NSAttributedString_UIKit::drawInRect(
        text, CGRect{{x, in.top},
                     {std::max(0.0, double(b.size.width) - x - in.right - kLinePadding),
                      std::max(0.0, double(b.size.height) - in.top)}});
}
