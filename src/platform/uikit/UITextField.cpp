/*
 * Keeps the field's text as one attributed string and draws it directly, along with the border,
 * placeholder and clear button. Typing, deleting and the clear button go through replaceTyped,
 * which asks the delegate first, while setText and setAttributedText store their value without
 * asking. becomeFirstResponder and finishEditing switch editing_, which decides whether side views
 * and the clear button show and which rectangle the text is drawn in. Drawing, hit testing and
 * measuring share the rectangle methods, so a changed inset reaches them all.
 */
#include "platform/uikit/UITextField.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(UITextFieldDelegate)
PAVO_OBJC_REGISTER(UITextField)

void UITextFieldDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings and have to agree with the method signatures:
    // B@:@ returns a boolean and takes the receiver, the selector and one object, and
    // {_NSRange=QQ} is a range passed by value as two unsigned 64-bit integers.
    b.method("textFieldShouldBeginEditing:", "B@:@", false)
        .method("textFieldDidBeginEditing:", "v@:@", false)
        .method("textFieldShouldEndEditing:", "B@:@", false)
        .method("textFieldDidEndEditing:", "v@:@", false)
        .method("textField:shouldChangeCharactersInRange:replacementString:", "B@:@{_NSRange=QQ}@", false)
        .method("textFieldShouldClear:", "B@:@", false)
        .method("textFieldShouldReturn:", "B@:@", false);
}

void UITextField::registerClass(pavo::objc::ClassBuilder<UITextField> &b) {
    // The last argument holds Objective-C property attributes: C for copy, & for retain, W for
    // weak, N for nonatomic, and G followed by the getter's name where it differs from the
    // property's.
    b.property("text", &UITextField::text, &UITextField::setText, "C,N")
        .property("attributedText", &UITextField::attributedText, &UITextField::setAttributedText, "C,N")
        .property("placeholder", &UITextField::placeholder, &UITextField::setPlaceholder, "C,N")
        .property("attributedPlaceholder", &UITextField::attributedPlaceholder,
                  &UITextField::setAttributedPlaceholder, "C,N")
        .property("font", &UITextField::font, &UITextField::setFont, "&,N")
        .property("textColor", &UITextField::textColor, &UITextField::setTextColor, "&,N")
        .property("textAlignment", &UITextField::textAlignment, &UITextField::setTextAlignment, "N")
        .property("borderStyle", &UITextField::borderStyle, &UITextField::setBorderStyle, "N")
        .property("background", &UITextField::background, &UITextField::setBackground, "&,N")
        .property("disabledBackground", &UITextField::disabledBackground, &UITextField::setDisabledBackground,
                  "&,N")
        .property("secureTextEntry", &UITextField::isSecureTextEntry, &UITextField::setSecureTextEntry,
                  "N,GisSecureTextEntry")
        .property("clearButtonMode", &UITextField::clearButtonMode, &UITextField::setClearButtonMode, "N")
        .property("clearsOnBeginEditing", &UITextField::clearsOnBeginEditing,
                  &UITextField::setClearsOnBeginEditing, "N")
        .property("leftView", &UITextField::leftView, &UITextField::setLeftView, "&,N")
        .property("leftViewMode", &UITextField::leftViewMode, &UITextField::setLeftViewMode, "N")
        .property("rightView", &UITextField::rightView, &UITextField::setRightView, "&,N")
        .property("rightViewMode", &UITextField::rightViewMode, &UITextField::setRightViewMode, "N")
        .property("inputView", &UITextField::inputView, &UITextField::setInputView, "&,N")
        .property("inputAccessoryView", &UITextField::inputAccessoryView, &UITextField::setInputAccessoryView,
                  "&,N")
        .readonlyProperty("textInputTraits", &UITextField::textInputTraits, "N")
        .property("keyboardType", &UITextField::keyboardType, &UITextField::setKeyboardType, "N")
        .property("keyboardAppearance", &UITextField::keyboardAppearance, &UITextField::setKeyboardAppearance,
                  "N")
        .property("autocorrectionType", &UITextField::autocorrectionType, &UITextField::setAutocorrectionType,
                  "N")
        .property("autocapitalizationType", &UITextField::autocapitalizationType,
                  &UITextField::setAutocapitalizationType, "N")
        .property("spellCheckingType", &UITextField::spellCheckingType, &UITextField::setSpellCheckingType,
                  "N")
        .property("returnKeyType", &UITextField::returnKeyType, &UITextField::setReturnKeyType, "N")
        .property("delegate", &UITextField::delegate, &UITextField::setDelegate, "W,N")
        .readonlyProperty("editing", &UITextField::isEditing, "N,GisEditing")
        .method("reloadInputViews", &UITextField::reloadInputViews)
        .method("endEditing:", &UITextField::endEditing)
        .method("hasText", &UITextField::hasText)
        .method("insertText:", &UITextField::insertText)
        .method("deleteBackward", &UITextField::deleteBackward)
        .method("borderRectForBounds:", &UITextField::borderRectForBounds)
        .method("textRectForBounds:", &UITextField::textRectForBounds)
        .method("placeholderRectForBounds:", &UITextField::placeholderRectForBounds)
        .method("editingRectForBounds:", &UITextField::editingRectForBounds)
        .method("clearButtonRectForBounds:", &UITextField::clearButtonRectForBounds)
        .method("leftViewRectForBounds:", &UITextField::leftViewRectForBounds)
        .method("rightViewRectForBounds:", &UITextField::rightViewRectForBounds);
}

namespace {
constexpr double kClearButtonSize = 19;
constexpr double kClearButtonMargin = 5;

// The font used whenever none is set, so drawing and measuring have one to work with.
Ref<UIFont> defaultFont() {
    return UIFont::systemFontOfSize(17);
}
} // namespace

Ref<UIView> UITextField::initWithFrame(CGRect frame) {
    if (!UIControl::initWithFrame(frame)) return nullptr;
    font_ = defaultFont();
    textColor_ = UIColor::blackColor();
    // Border, text and clear button are all placed from the bounds, so a resize needs a fresh
    // drawing; stretching the old one would distort them.
    setContentMode(UIViewContentModeRedraw);
    setContentVerticalAlignment(UIControlContentVerticalAlignmentCenter);
    return Ref<UIView>(this);
}

// --- Content

Ref<NSDictionary> UITextField::plainAttributes() const {
    // Builds the attributes for plain strings afresh from the current font, colour and alignment.
    // Callers that have just changed one of these must store it first.
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
    a->setObject_forKey(font_ ? font_ : defaultFont(), NSFontAttributeName);
    a->setObject_forKey(textColor_ ? textColor_ : UIColor::blackColor(), NSForegroundColorAttributeName);
    NSParagraphStyle::Fields fields;
    fields.alignment = alignment_;
    // Clipping cuts text that is too long at the edge instead of wrapping it onto further lines.
    fields.lineBreakMode = NSLineBreakByClipping;
    a->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    return a;
}

Ref<NSString> UITextField::text() const {
    // Unset text reads as an empty string, so callers can take its length without a null check;
    // placeholder() differs and returns null when unset.
    return attributedText_ ? Ref<NSString>(attributedText_->string()) : NSString::string();
}

void UITextField::setText(NSString *text) {
    willChange("text");
    // Null is stored as an empty attributed string. Any attributes of the former text are dropped
    // in favour of the field's own.
    attributedText_ = NSAttributedString::alloc()->initWithString_attributes(
        text ? Ref<NSString>(text) : NSString::string(), plainAttributes());
    didChange("text");
    setNeedsDisplay();
}

void UITextField::setAttributedText(NSAttributedString *text) {
    willChange("attributedText");
    // The copy keeps later edits to a mutable string held by the caller from changing the field
    // behind its back.
    attributedText_ = text ? pavo::objc::cast<NSAttributedString>(text->copy()) : nullptr;
    didChange("attributedText");
    setNeedsDisplay();
}

Ref<NSString> UITextField::placeholder() const {
    return attributedPlaceholder_ ? Ref<NSString>(attributedPlaceholder_->string()) : nullptr;
}

void UITextField::setPlaceholder(NSString *placeholder) {
    if (!placeholder) {
        setAttributedPlaceholder(nullptr);
        return;
    }
    // Starting from the text's own attributes gives the placeholder the same font and alignment as
    // typed text; only the colour is replaced.
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionaryWithDictionary(plainAttributes());
    a->setObject_forKey(UIColor::colorWithRed_green_blue_alpha(0, 0, 0.0980392, 0.22),
                        NSForegroundColorAttributeName);
    setAttributedPlaceholder(NSAttributedString::alloc()->initWithString_attributes(placeholder, a));
}

void UITextField::setAttributedPlaceholder(NSAttributedString *placeholder) {
    willChange("attributedPlaceholder");
    attributedPlaceholder_ =
        placeholder ? pavo::objc::cast<NSAttributedString>(placeholder->copy()) : nullptr;
    didChange("attributedPlaceholder");
    setNeedsDisplay();
}

namespace {
Ref<NSAttributedString> withWhole(NSAttributedString *text, NSString *name, NSObject *value) {
    // Empty text has no characters to carry an attribute, so it comes back as it is. The new value
    // still takes effect later, when plainAttributes supplies it for the first typed text.
    if (!text || text->length() == 0) return Ref<NSAttributedString>(text);
    Ref<NSMutableAttributedString> m = pavo::objc::cast<NSMutableAttributedString>(text->mutableCopy());
    m->addAttribute_value_range(name, value, NSRange{0, m->length()});
    return pavo::objc::cast<NSAttributedString>(m->copy());
}
} // namespace

void UITextField::setFont(UIFont *font) {
    // font_ must hold the new value before the next line spreads it over the text. A null font
    // resets to the default.
    changeValue("font", font_, font ? Ref<UIFont>(font) : defaultFont());
    attributedText_ = withWhole(attributedText_, NSFontAttributeName, font_);
    setNeedsDisplay();
}

void UITextField::setTextColor(UIColor *color) {
    changeValue("textColor", textColor_, color ? Ref<UIColor>(color) : UIColor::blackColor());
    attributedText_ = withWhole(attributedText_, NSForegroundColorAttributeName, textColor_);
    setNeedsDisplay();
}

void UITextField::setTextAlignment(NSTextAlignment alignment) {
    changeValue("textAlignment", alignment_, alignment);
    // Runs after alignment_ has changed, so the paragraph style carries the new alignment. It
    // replaces the paragraph style of the whole text, including styles that came in through
    // setAttributedText.
    attributedText_ = withWhole(attributedText_, NSParagraphStyleAttributeName,
                                plainAttributes()->objectForKey(NSParagraphStyleAttributeName));
    setNeedsDisplay();
}

// --- Appearance

void UITextField::setBorderStyle(UITextBorderStyle style) {
    changeValue("borderStyle", borderStyle_, style);
    setNeedsDisplay();
}

void UITextField::setBackground(UIImage *image) {
    changeValue("background", background_, Ref<UIImage>(image));
    setNeedsDisplay();
}

void UITextField::setDisabledBackground(UIImage *image) {
    changeValue("disabledBackground", disabledBackground_, Ref<UIImage>(image));
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(BOOL secure) {
    willChange("secureTextEntry");
    // The flag lives in the traits object, hence the explicit change calls around it. The stored
    // text stays readable through text(); bullets are made only while drawing.
    traits_->setSecureTextEntry(secure);
    didChange("secureTextEntry");
    setNeedsDisplay();
}

void UITextField::setClearButtonMode(UITextFieldViewMode mode) {
    changeValue("clearButtonMode", clearButtonMode_, mode);
    setNeedsDisplay();
}

void UITextField::setLeftView(UIView *view) {
    // The old view has to go while leftView_ still refers to it, because placeSideViews knows only
    // the current one. The superview check leaves alone a view that has since been moved
    // elsewhere.
    if (leftView_ && leftView_->superview() == this) leftView_->removeFromSuperview();
    changeValue("leftView", leftView_, Ref<UIView>(view));
    placeSideViews();
}

void UITextField::setLeftViewMode(UITextFieldViewMode mode) {
    changeValue("leftViewMode", leftViewMode_, mode);
    placeSideViews();
}

void UITextField::setRightView(UIView *view) {
    if (rightView_ && rightView_->superview() == this) rightView_->removeFromSuperview();
    changeValue("rightView", rightView_, Ref<UIView>(view));
    placeSideViews();
}

void UITextField::setRightViewMode(UITextFieldViewMode mode) {
    changeValue("rightViewMode", rightViewMode_, mode);
    placeSideViews();
}

bool UITextField::modeShows(UITextFieldViewMode mode) const {
    // The answer depends on editing_, so code that switches editing must update that flag before
    // placing views. Modes without a case here show nothing.
    switch (mode) {
    case UITextFieldViewModeAlways: return true;
    case UITextFieldViewModeWhileEditing: return editing_;
    case UITextFieldViewModeUnlessEditing: return !editing_;
    default: return false;
    }
}

bool UITextField::clearButtonShown() const {
    // Even in the always mode an empty field shows no clear button.
    return hasText() && modeShows(clearButtonMode_);
}

void UITextField::placeSideViews() {
    // Adding or removing a subview can run code that releases the field, so a reference is held
    // until the end.
    Ref<UITextField> keep(this);
    const CGRect b = bounds();
    // Adds the view only when it is not yet a child, so repeated layout passes do not add it
    // again, but sets the frame each time so that it follows a resize. A hidden view is removed
    // only if this field is its parent.
    auto place = [&](const Ref<UIView> &view, UITextFieldViewMode mode, CGRect frame) {
        if (!view) return;
        if (modeShows(mode)) {
            if (view->superview() != this) addSubview(view);
            view->setFrame(frame);
        } else if (view->superview() == this) {
            view->removeFromSuperview();
        }
    };
    place(leftView_, leftViewMode_, leftViewRectForBounds(b));
    place(rightView_, rightViewMode_, rightViewRectForBounds(b));
    setNeedsDisplay();
}

void UITextField::layoutSubviews() {
    placeSideViews();
}

// --- Editing

UITextFieldDelegate *UITextField::editingDelegate() const {
    // The delegate is held weakly, and the reference taken here ends on return. Callers therefore
    // lock delegate_ themselves and keep that reference while they use the returned pointer. The
    // result is null when the delegate is gone or does not implement the interface.
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<UITextFieldDelegate *>(d.get()) : nullptr;
}

BOOL UITextField::becomeFirstResponder() {
    // A field already editing reports success without asking or telling the delegate a second
    // time.
    if (editing_) return YES;
    if (!canBecomeFirstResponder()) return NO;
    Ref<UITextField> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UITextFieldDelegate *d = editingDelegate())
        if (!d->textFieldShouldBeginEditing(this)) return NO;
    // A refusal from the base class counts only if another responder still holds first place. With
    // none there, or this field itself, editing starts all the same.
    if (!UIResponder::becomeFirstResponder()) {
        UIResponder *current = pavo::uikit::currentFirstResponder();
        if (current && current != this) return NO;
    }
    // Set before the steps below, since placeSideViews reads it and callbacks should find the
    // field editing.
    editing_ = YES;
    // Clearing goes through setText, so the delegate is not asked about the change and no text
    // change notification is posted.
    if (clearsOnBegin_ && hasText()) setText(NSString::string());
    placeSideViews();
    // The delegate is looked up again because the calls above may have replaced it. It hears
    // first, then notification observers, then control targets.
    if (UITextFieldDelegate *d = editingDelegate()) d->textFieldDidBeginEditing(this);
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(UITextFieldTextDidBeginEditingNotification), this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    return YES;
}

BOOL UITextField::resignFirstResponder() {
    if (!editing_) return UIResponder::resignFirstResponder();
    return finishEditing(true);
}

BOOL UITextField::finishEditing(bool askDelegate) {
    Ref<UITextField> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    // Only an ordinary resignation asks; a forced end or a change of window passes false and
    // cannot be refused here. After a refusal the field is still editing, with nothing changed.
    if (UITextFieldDelegate *d = editingDelegate(); d && askDelegate)
        if (!d->textFieldShouldEndEditing(this)) return NO;
    // Cleared before the base class resigns, so a nested call to resignFirstResponder goes
    // straight to the base class instead of finishing twice. It also lets placeSideViews apply the
    // modes for a field at rest.
    editing_ = NO;
    UIResponder::resignFirstResponder();
    placeSideViews();
    if (UITextFieldDelegate *d = editingDelegate()) d->textFieldDidEndEditing(this);
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(UITextFieldTextDidEndEditingNotification), this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    return YES;
}

BOOL UITextField::isFirstResponder() const {
    // Editing can start although the base class refused, so editing_ alone is enough to count as
    // first responder.
    return editing_ || UIResponder::isFirstResponder();
}

BOOL UITextField::endEditing(BOOL force) {
    if (!editing_) return YES;
    // Force skips just the question to the delegate; the end of editing is still announced to
    // delegate, observers and targets.
    return force ? finishEditing(false) : resignFirstResponder();
}

void UITextField::willMoveToWindow(UIWindow *window) {
    UIControl::willMoveToWindow(window);
    // Leaving the window ends editing without asking, as the keyboard goes with it.
    if (editing_ && window != this->window()) finishEditing(false);
}

bool UITextField::hasText() const {
    // Covers both forms of no text: the null left by setAttributedText and the empty string left
    // by setText.
    return attributedText_ && attributedText_->length() > 0;
}

bool UITextField::replaceTyped(NSRange range, NSString *replacement) {
    Ref<UITextField> keep(this);
    Ref<NSObject> holder = delegate_.lock();
    if (UITextFieldDelegate *d = editingDelegate())
        if (!d->textField_shouldChangeCharactersInRange_replacementString(this, range, replacement))
            return false;
    // Read after the delegate was asked, as the delegate may have set the text itself. The range
    // is then checked against what is there now: an insertion at 5 into text that has just been
    // emptied returns false.
    Ref<NSAttributedString> current = attributedText_;
    if (!current) current = NSAttributedString::alloc()->initWithString(NSString::string());
    if (range.location + range.length > current->length()) return false;
    Ref<NSMutableAttributedString> m = pavo::objc::cast<NSMutableAttributedString>(current->mutableCopy());
    // Here the range check has already forced the range to be 0, 0, so the replacement becomes the
    // whole text.
    if (m->length() == 0) {
        // Typing into an empty field starts with the field's own attributes.
        m = pavo::objc::cast<NSMutableAttributedString>(
            NSAttributedString::alloc()
                ->initWithString_attributes(replacement, plainAttributes())
                ->mutableCopy());
    } else {
        m->replaceCharactersInRange_withString(range, replacement);
    }
    // The new text is in place before observers and targets are told, so they read the changed
    // value.
    attributedText_ = pavo::objc::cast<NSAttributedString>(m->copy());
    setNeedsDisplay();
    placeSideViews();
    NSNotificationCenter::defaultCenter()->postNotificationName_object(
        NSString::fromUTF8(UITextFieldTextDidChangeNotification), this);
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

void UITextField::insertText(NSString *text) {
    if (!text || text->length() == 0) return;
    Ref<UITextField> keep(this);
    // A lone newline stands for the return key. It is never inserted, the delegate's answer is not
    // used, and editing goes on unless a callback ends it. A newline inside longer text is treated
    // as ordinary typing.
    if (text->utf8() == "\n") {
        Ref<NSObject> holder = delegate_.lock();
        if (UITextFieldDelegate *d = editingDelegate()) d->textFieldShouldReturn(this);
        sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
        return;
    }
    // Insertion is at the end, as an empty range past the last character: for "abc" it is location
    // 3, length 0.
    replaceTyped(NSRange{this->text()->length(), 0}, text);
}

void UITextField::deleteBackward() {
    Ref<NSString> current = text();
    NSUInteger length = current->length();
    if (length == 0) return;
    // Removes a whole composed character, not one UTF-16 unit. For an "e" followed by a combining
    // accent, index 1 gives the range 0, 2, and both units go at once.
    replaceTyped(current->rangeOfComposedCharacterSequenceAtIndex(length - 1), NSString::string());
}

void UITextField::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    Ref<UITextField> keep(this);
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    // Read before the base class handles the touch, because actions sent from there may change it.
    const bool enabled = isEnabled();
    UIControl::touchesEnded_withEvent(touches, event);
    if (!touch || !enabled || !isTouchInside()) return;
    CGPoint p = touch->locationInView(this);
    // The clear button is drawn, not a subview, so its hits are tested here with the same
    // rectangle drawRect uses. Clearing asks twice: textFieldShouldClear, then the change question
    // in replaceTyped. Returning afterwards keeps a tap on the button from starting editing.
    if (clearButtonShown() && CGRectContainsPoint(clearButtonRectForBounds(bounds()), p)) {
        Ref<NSObject> holder = delegate_.lock();
        UITextFieldDelegate *d = editingDelegate();
        if (!d || d->textFieldShouldClear(this))
            replaceTyped(NSRange{0, text()->length()}, NSString::string());
        return;
    }
    if (!editing_) becomeFirstResponder();
}

// --- Geometry

CGRect UITextField::borderRectForBounds(CGRect bounds) {
    return bounds;
}

CGRect UITextField::clearButtonRectForBounds(CGRect bounds) {
    // In bounds 200 by 31 without a right view, x is 200 - 5 - 19 = 176 and y is (31 - 19) / 2 =
    // 6. A shown right view 20 wide moves x to 156.
    double x = bounds.origin.x + bounds.size.width - kClearButtonMargin - kClearButtonSize;
    if (rightView_ && modeShows(rightViewMode_)) x -= rightViewRectForBounds(bounds).size.width;
    return CGRect{{x, bounds.origin.y + (bounds.size.height - kClearButtonSize) / 2},
                  {kClearButtonSize, kClearButtonSize}};
}

CGRect UITextField::leftViewRectForBounds(CGRect bounds) {
    if (!leftView_) return CGRectZero;
    CGSize s = leftView_->frame().size;
    // The view keeps its own size and is centred vertically: 20 high in 30 gives an offset of 5. A
    // taller view gets a negative offset and sticks out equally above and below.
    return CGRect{{bounds.origin.x, bounds.origin.y + (bounds.size.height - s.height) / 2}, s};
}

CGRect UITextField::rightViewRectForBounds(CGRect bounds) {
    if (!rightView_) return CGRectZero;
    CGSize s = rightView_->frame().size;
    return CGRect{{bounds.origin.x + bounds.size.width - s.width,
                   bounds.origin.y + (bounds.size.height - s.height) / 2},
                  s};
}

CGRect UITextField::textRectForBounds(CGRect bounds) {
    // A side view replaces the border inset when it is wider, while the clear button adds to it.
    // For a rounded field 200 wide with a left view of 24 and the clear button shown, left is 24,
    // right is 7 + 19 + 5 = 31, and 145 remain for text.
    double left = 0, right = 0;
    switch (borderStyle_) {
    case UITextBorderStyleRoundedRect: left = right = 7; break;
    case UITextBorderStyleLine:
    case UITextBorderStyleBezel: left = right = 2; break;
    default: break;
    }
    if (leftView_ && modeShows(leftViewMode_))
        left = std::max(left, double(leftViewRectForBounds(bounds).size.width));
    if (rightView_ && modeShows(rightViewMode_))
        right = std::max(right, double(rightViewRectForBounds(bounds).size.width));
    if (clearButtonShown()) right += kClearButtonSize + kClearButtonMargin;
    double w = std::max(0.0, double(bounds.size.width) - left - right);
    return CGRect{{bounds.origin.x + left, bounds.origin.y}, {w, bounds.size.height}};
}

CGRect UITextField::placeholderRectForBounds(CGRect bounds) {
    return textRectForBounds(bounds);
}

CGRect UITextField::editingRectForBounds(CGRect bounds) {
    return textRectForBounds(bounds);
}

CGSize UITextField::sizeThatFits(CGSize) {
    Ref<NSAttributedString> shown = hasText() ? attributedText_ : attributedPlaceholder_;
    // Starting from the line height keeps an empty field as tall as one with text.
    double h = (font_ ? font_ : defaultFont())->lineHeight();
    double w = 0;
    if (shown && shown->length()) {
        CGSize s = NSAttributedString_UIKit::size(shown);
        w = s.width;
        h = std::max(h, double(s.height));
    }
    // Finds the room taken at the sides by laying out a trial box far wider than the insets: a
    // rounded field without side views or clear button leaves 99986, so extra is 14. Text 40.2
    // wide then needs 54.2, rounded up to 55 so that it is not cut.
    CGRect inner = textRectForBounds(CGRect{{0, 0}, {1e5, h}});
    double extra = 1e5 - inner.size.width;
    return CGSize{std::ceil(w + extra), std::ceil(h + (borderStyle_ == UITextBorderStyleNone ? 0 : 8))};
}

// --- Drawing

namespace {
void drawClearButton(CGRect r) {
    UIColor::colorWithWhite_alpha(0.7, 1)->setFill();
    UIBezierPath::bezierPathWithOvalInRect(r)->fill();
    Ref<UIBezierPath> cross = UIBezierPath::bezierPath();
    // The side of the square the cross spans: 5.7 for a button of 19, so each arm reaches 2.85
    // from the centre both ways.
    const double c = r.size.width * 0.3;
    CGPoint m{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    cross->moveToPoint({m.x - c / 2, m.y - c / 2});
    cross->addLineToPoint({m.x + c / 2, m.y + c / 2});
    cross->moveToPoint({m.x + c / 2, m.y - c / 2});
    cross->addLineToPoint({m.x - c / 2, m.y + c / 2});
    cross->setLineWidth(1.5);
    UIColor::whiteColor()->setStroke();
    cross->stroke();
}

// The text as secure entry shows it: one bullet per composed character, in
// the first character's attributes.
Ref<NSAttributedString> bullets(NSAttributedString *text) {
    NSString *s = text->string();
    std::u16string dots;
    // Steps from one composed character to the next, moving at least one unit so the loop ends. An
    // "e" with a combining accent followed by "b" is three units but gives two bullets.
    for (NSUInteger i = 0; i < s->length();) {
        NSRange r = s->rangeOfComposedCharacterSequenceAtIndex(i);
        dots += u'\u2022';
        i = r.location + std::max<NSUInteger>(r.length, 1);
    }
    // Reading the attributes at index 0 needs at least one character; drawRect calls this only
    // when hasText holds.
    return NSAttributedString::alloc()->initWithString_attributes(
        NSString::fromUTF16(dots), text->attributesAtIndex_effectiveRange(0, nullptr));
}
} // namespace

void UITextField::drawRect(CGRect) {
    const CGRect b = bounds();
    const CGRect border = borderRectForBounds(b);
    // A background image stands in for the border of every style but the rounded one.
    Ref<UIImage> image =
        isEnabled() ? background_ : (disabledBackground_ ? disabledBackground_ : background_);
    if (borderStyle_ == UITextBorderStyleRoundedRect) image = nullptr;
    // An image turns the style into none, which leads to the default branch where it is drawn.
    switch (image ? UITextBorderStyleNone : borderStyle_) {
    case UITextBorderStyleRoundedRect: {
        // A stroke lies half on each side of its path, so the half point inset keeps a line of
        // width 1 inside the border: at width 100 the path runs from 0.5 to 99.5 and the line
        // covers 0 to 100.
        Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRoundedRect_cornerRadius(
            CGRect{{border.origin.x + 0.5, border.origin.y + 0.5},
                   {border.size.width - 1, border.size.height - 1}},
            5);
        UIColor::whiteColor()->setFill();
        path->fill();
        UIColor::colorWithWhite_alpha(0.8, 1)->setStroke();
        path->setLineWidth(1);
        path->stroke();
        break;
    }
    case UITextBorderStyleLine:
    case UITextBorderStyleBezel: {
        Ref<UIBezierPath> path = UIBezierPath::bezierPathWithRect(CGRect{
            {border.origin.x + 0.5, border.origin.y + 0.5}, {border.size.width - 1, border.size.height - 1}});
        (borderStyle_ == UITextBorderStyleLine ? UIColor::blackColor() : UIColor::grayColor())->setStroke();
        path->setLineWidth(1);
        path->stroke();
        break;
    }
    default:
        if (image) image->drawInRect(border);
        break;
    }

    Ref<NSAttributedString> shown;
    // Each branch that sets shown sets this as well, and it is read only when shown is set.
    CGRect area;
    if (hasText()) {
        shown = isSecureTextEntry() ? bullets(attributedText_) : attributedText_;
        area = editing_ ? editingRectForBounds(b) : textRectForBounds(b);
    } else if (attributedPlaceholder_ && attributedPlaceholder_->length()) {
        shown = attributedPlaceholder_;
        area = placeholderRectForBounds(b);
    }
    if (shown) {
        // The huge height lets the text report its natural height, which is then limited to the
        // area. Text 21 high in an area of 31 starts 5 down when centred, 0 for top and 10 for
        // bottom alignment; other alignments stay centred.
        CGRect size = NSAttributedString_UIKit::boundingRectWithSize_options_context(
            shown, CGSize{area.size.width, 1e7}, NSStringDrawingUsesLineFragmentOrigin, nullptr);
        double h = std::min(double(size.size.height), double(area.size.height));
        double y = area.origin.y + (area.size.height - h) / 2;
        if (contentVerticalAlignment() == UIControlContentVerticalAlignmentTop) y = area.origin.y;
        if (contentVerticalAlignment() == UIControlContentVerticalAlignmentBottom)
            y = area.origin.y + area.size.height - h;
        NSAttributedString_UIKit::drawInRect(shown, CGRect{{area.origin.x, y}, {area.size.width, h}});
    }
    // Drawn last so that it lies over the background; textRectForBounds has already kept its room
    // free.
    if (clearButtonShown()) drawClearButton(clearButtonRectForBounds(b));
}
