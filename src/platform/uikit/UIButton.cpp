/*
 * Keeps a button's titles, colours and images in tables keyed by control state and draws the ones
 * that fit the current state. The setters store a value and call changed, which asks for a new
 * drawing and layout; drawRect then looks everything up again, so no resolved value is cached.
 * shownTitle merges the title with its font and colour, and both sizeThatFits and drawRect measure
 * its result. The label behind titleLabel supplies the font and line break mode, while the title
 * itself is drawn by drawRect.
 */
#include "platform/uikit/UIButton.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UIButton)

void UIButton::registerClass(pavo::objc::ClassBuilder<UIButton> &b) {
    b.classMethod("buttonWithType:", &UIButton::buttonWithType)
        .readonlyProperty("buttonType", &UIButton::buttonType)
        .method("setTitle:forState:", &UIButton::setTitle_forState)
        .method("titleForState:", &UIButton::titleForState)
        .method("setAttributedTitle:forState:", &UIButton::setAttributedTitle_forState)
        .method("attributedTitleForState:", &UIButton::attributedTitleForState)
        .method("setTitleColor:forState:", &UIButton::setTitleColor_forState)
        .method("titleColorForState:", &UIButton::titleColorForState)
        .method("setImage:forState:", &UIButton::setImage_forState)
        .method("imageForState:", &UIButton::imageForState)
        .method("setBackgroundImage:forState:", &UIButton::setBackgroundImage_forState)
        .method("backgroundImageForState:", &UIButton::backgroundImageForState)
        .readonlyProperty("currentTitle", &UIButton::currentTitle)
        .readonlyProperty("currentAttributedTitle", &UIButton::currentAttributedTitle)
        .readonlyProperty("currentTitleColor", &UIButton::currentTitleColor)
        .readonlyProperty("currentImage", &UIButton::currentImage)
        .readonlyProperty("currentBackgroundImage", &UIButton::currentBackgroundImage)
        .readonlyProperty("titleLabel", &UIButton::titleLabel)
        .property("contentEdgeInsets", &UIButton::contentEdgeInsets, &UIButton::setContentEdgeInsets)
        .property("titleEdgeInsets", &UIButton::titleEdgeInsets, &UIButton::setTitleEdgeInsets)
        .property("imageEdgeInsets", &UIButton::imageEdgeInsets, &UIButton::setImageEdgeInsets);
}

Ref<UIButton> UIButton::buttonWithType(Class cls, UIButtonType type) {
    // A missing class, one outside the UIButton family or one that cannot be allocated falls back
    // to UIButton itself, so callers get a plain button instead of a failure.
    if (!cls || !cls->isSubclassOfClass(UIButton::class_()) || !cls->canAlloc()) cls = UIButton::class_();
    Ref<UIButton> button = pavo::objc::cast<UIButton>(cls->alloc());
    if (!button) return nullptr;
    // Set before initWithFrame, so that code run during initialisation already sees the right
    // type.
    button->type_ = type;
    // Types other than custom and system start with a 22 by 22 frame; those two start empty and
    // need a frame from the caller.
    const bool fixed = type != UIButtonTypeCustom && type != UIButtonTypeSystem;
    if (!button->initWithFrame(fixed ? CGRect{{0, 0}, {22, 22}} : CGRectZero)) return nullptr;
    return button;
}

Ref<UIView> UIButton::initWithFrame(CGRect frame) {
    if (!UIControl::initWithFrame(frame)) return nullptr;
    // Everything is placed from the bounds in drawRect, so a change of size has to draw again;
    // otherwise the old picture would be stretched to the new size.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

UILabel *UIButton::titleLabel() const {
    // Created on first use, even from const methods such as shownTitle, so the pointer answered is
    // not null and the button goes on owning the label.
    if (!titleLabel_) {
        titleLabel_ = UILabel::alloc();
        titleLabel_->initWithFrame(CGRectZero);
        titleLabel_->setFont(defaultTitleFont());
        titleLabel_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
    }
    return titleLabel_.get();
}

Ref<UIFont> UIButton::defaultTitleFont() {
    return UIFont::systemFontOfSize(15);
}

// --- Per-state content

template <class T> Ref<T> UIButton::own(const PerState<T> &table, NSUInteger state) {
    // States match exactly: selected and highlighted together form a key of their own, which an
    // entry for just one of them does not satisfy.
    auto it = table.find(state);
    return it == table.end() ? nullptr : it->second;
}

// Answers for a state the caller names and falls back straight to the normal one. If only normal
// and selected titles exist, asking for selected plus highlighted gives the normal title here,
// while the current title of a button in that state is the selected one.
template <class T> Ref<T> UIButton::forState(const PerState<T> &table, NSUInteger state) {
    if (Ref<T> v = own(table, state)) return v;
    return own(table, UIControlStateNormal);
}

// The value for the current state: its own, else (for a selected and
// highlighted button) the selected one's, else the normal one's.
template <class T> Ref<T> UIButton::current(const PerState<T> &table) const {
    NSUInteger s = state();
    if (Ref<T> v = own(table, s)) return v;
    // Only this pairing gets the extra step. A button that is selected and disabled but not
    // highlighted goes directly to the normal value.
    if ((s & UIControlStateSelected) && (s & UIControlStateHighlighted))
        if (Ref<T> v = own(table, UIControlStateSelected)) return v;
    return own(table, UIControlStateNormal);
}

namespace {
// Null removes the entry, after which lookups for that state fall back again. Otherwise the table
// holds its own reference to the value.
template <class T> void store(std::map<NSUInteger, Ref<T>> &table, NSUInteger state, T *value) {
    if (value)
        table[state] = Ref<T>(value);
    else
        table.erase(state);
}
} // namespace

void UIButton::changed() {
    setNeedsDisplay();
    setNeedsLayout();
}

void UIButton::setTitle_forState(NSString *title, NSUInteger state) {
    // Copied, so a mutable string changed later by the caller does not alter the title. The
    // temporary copy lives until the end of this statement, by which time the table has its own
    // reference.
    store(titles_, state, title ? static_cast<NSString *>(title->copy().get()) : nullptr);
    changed();
}

Ref<NSString> UIButton::titleForState(NSUInteger state) const {
    return forState(titles_, state);
}

void UIButton::setAttributedTitle_forState(NSAttributedString *title, NSUInteger state) {
    // Held in a named reference because store receives a bare pointer; the copy must stay alive
    // until the table has taken it.
    Ref<NSObject> copy = title ? title->copy() : nullptr;
    store(attributedTitles_, state, static_cast<NSAttributedString *>(copy.get()));
    changed();
}

Ref<NSAttributedString> UIButton::attributedTitleForState(NSUInteger state) const {
    return forState(attributedTitles_, state);
}

void UIButton::setTitleColor_forState(UIColor *color, NSUInteger state) {
    // Colours, like the images below, are kept by reference and not copied as the titles are.
    store(titleColors_, state, color);
    changed();
}

Ref<UIColor> UIButton::titleColorForState(NSUInteger state) const {
    return forState(titleColors_, state);
}

void UIButton::setImage_forState(UIImage *image, NSUInteger state) {
    store(images_, state, image);
    changed();
}

Ref<UIImage> UIButton::imageForState(NSUInteger state) const {
    return forState(images_, state);
}

void UIButton::setBackgroundImage_forState(UIImage *image, NSUInteger state) {
    store(backgroundImages_, state, image);
    changed();
}

Ref<UIImage> UIButton::backgroundImageForState(NSUInteger state) const {
    return forState(backgroundImages_, state);
}

Ref<NSString> UIButton::currentTitle() const {
    // An attributed title wins even if it was set only for the normal state and a plain title
    // exists for exactly the current one.
    if (Ref<NSAttributedString> a = currentAttributedTitle()) return Ref<NSString>(a->string());
    return current(titles_);
}

Ref<NSAttributedString> UIButton::currentAttributedTitle() const {
    return current(attributedTitles_);
}

Ref<UIColor> UIButton::currentTitleColor() const {
    if (Ref<UIColor> c = current(titleColors_)) {
        // A system button dims a colour it has for the normal state only.
        if (type_ == UIButtonTypeSystem && isHighlighted() && !own(titleColors_, state()))
            return c->colorWithAlphaComponent(0.2);
        return c;
    }
    // Reached only when no colour applies to the state. Custom buttons are white, even when
    // disabled; the other types turn grey when disabled and otherwise use the tint, dimmed to 0.2
    // while highlighted.
    if (type_ == UIButtonTypeCustom) return UIColor::whiteColor();
    if (!isEnabled()) return UIColor::colorWithWhite_alpha(0.5, 0.5);
    Ref<UIColor> tint = tintColor();
    return isHighlighted() ? tint->colorWithAlphaComponent(0.2) : tint;
}

Ref<UIImage> UIButton::currentImage() const {
    return current(images_);
}

Ref<UIImage> UIButton::currentBackgroundImage() const {
    return current(backgroundImages_);
}

void UIButton::setContentEdgeInsets(UIEdgeInsets insets) {
    changeValue("contentEdgeInsets", contentInsets_, insets);
    changed();
}

void UIButton::setTitleEdgeInsets(UIEdgeInsets insets) {
    changeValue("titleEdgeInsets", titleInsets_, insets);
    changed();
}

void UIButton::setImageEdgeInsets(UIEdgeInsets insets) {
    changeValue("imageEdgeInsets", imageInsets_, insets);
    changed();
}

// --- Drawing

Ref<NSAttributedString> UIButton::shownTitle() const {
    UILabel *label = titleLabel();
    if (Ref<NSAttributedString> a = currentAttributedTitle()) {
        // Runs without a font or colour take the label's and the current colour.
        Ref<NSMutableAttributedString> m = pavo::objc::cast<NSMutableAttributedString>(a->mutableCopy());
        // An empty attributed title comes back as an empty string and not as null, so it still
        // hides a plain title set beside it.
        if (m->length() == 0) return m;
        // Walks the original while changing the copy, so the runs being listed do not shift
        // underneath the loop. The ranges fit both, as only attributes change and not the text.
        a->enumerateAttributesInRange_options_usingBlock(
            NSRange{0, a->length()}, 0, [&](NSDictionary *attributes, NSRange range, BOOL *) {
                Ref<NSMutableDictionary> merged = NSMutableDictionary::dictionary();
                merged->setObject_forKey(label->font(), NSFontAttributeName);
                merged->setObject_forKey(currentTitleColor(), NSForegroundColorAttributeName);
                // Must come after the defaults, so that the run's own font and colour replace
                // them.
                if (attributes) merged->addEntriesFromDictionary(attributes);
                m->setAttributes_range(merged, range);
            });
        return m;
    }
    Ref<NSString> title = current(titles_);
    // An empty plain title counts as none, and callers then skip measuring and drawing it.
    if (!title || title->length() == 0) return nullptr;
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(label->font(), NSFontAttributeName);
    attributes->setObject_forKey(currentTitleColor(), NSForegroundColorAttributeName);
    // Only plain titles get this paragraph style; an attributed one keeps whatever its runs carry.
    NSParagraphStyle::Fields fields;
    fields.alignment = NSTextAlignmentCenter;
    fields.lineBreakMode = label->lineBreakMode();
    attributes->setObject_forKey(NSParagraphStyle::withFields(fields), NSParagraphStyleAttributeName);
    return NSAttributedString::alloc()->initWithString_attributes(title, attributes);
}

namespace {
// Sizes stop at 0 when the insets are larger than the rectangle: a width of 30 with 20 on either
// side becomes 0, though the origin still moves by 20. Negative insets make the rectangle larger.
CGRect inset(CGRect r, UIEdgeInsets i) {
    return CGRect{
        {r.origin.x + i.left, r.origin.y + i.top},
        {std::max(0.0, r.size.width - i.left - i.right), std::max(0.0, r.size.height - i.top - i.bottom)}};
}

// The huge height leaves the text free to wrap within the width. Rounding up, as from 40.2 to 41,
// keeps a rectangle of this size from being a fraction too narrow for its own text.
CGSize titleSize(NSAttributedString *title, double width) {
    if (!title) return CGSizeZero;
    CGRect r = NSAttributedString_UIKit::boundingRectWithSize_options_context(
        title, CGSize{width, 1e7}, NSStringDrawingUsesLineFragmentOrigin, nullptr);
    return CGSize{std::ceil(r.size.width), std::ceil(r.size.height)};
}
} // namespace

// Ignores the size offered and measures the title without wrapping it to a width. A 40 by 18
// title, a 20 by 20 image and content insets of 10 all round give 80 by 40; a 100 by 30 background
// raises that to 100 by 40. Title and image insets do not count.
CGSize UIButton::sizeThatFits(CGSize) {
    Ref<NSAttributedString> title = shownTitle();
    CGSize t = titleSize(title, 1e7);
    Ref<UIImage> image = currentImage();
    CGSize i = image ? image->size() : CGSizeZero;
    double w = t.width + i.width + contentInsets_.left + contentInsets_.right;
    double h = std::max(t.height, i.height) + contentInsets_.top + contentInsets_.bottom;
    if (Ref<UIImage> background = currentBackgroundImage()) {
        w = std::max(w, double(background->size().width));
        h = std::max(h, double(background->size().height));
    }
    return CGSize{w, h};
}

void UIButton::drawRect(CGRect) {
    const CGRect b = bounds();
    // Fills the whole bounds; the content insets apply only to the image and title.
    if (Ref<UIImage> background = currentBackgroundImage()) background->drawInRect(b);
    const CGRect content = inset(b, contentInsets_);
    Ref<UIImage> image = currentImage();
    const CGSize i = image ? image->size() : CGSizeZero;
    Ref<NSAttributedString> title = shownTitle();
    // The image takes its full width first and the title wraps or truncates in what is left.
    const double titleWidth = std::max(0.0, double(content.size.width) - i.width);
    CGSize t = titleSize(title, titleWidth);
    // Rounding up can exceed the space by a fraction: with 50.5 available, a measured 51 is cut
    // back to 50.5.
    t.width = std::min(t.width, titleWidth);
    t.height = std::min(t.height, content.size.height);

    // Image then title, as one block placed by the content alignment.
    const double total = i.width + t.width;
    // Centred unless left or right is asked for. In a content width of 100, a 20-wide image and a
    // 40-wide title make 60, so the image starts at 20 and the title at 40.
    double x = content.origin.x + (content.size.width - total) / 2;
    switch (contentHorizontalAlignment()) {
    case UIControlContentHorizontalAlignmentLeft: x = content.origin.x; break;
    case UIControlContentHorizontalAlignmentRight: x = content.origin.x + content.size.width - total; break;
    default: break;
    }
    // Called separately for the image and the title, each with its own height, so by default both
    // are centred on the same line whatever their sizes.
    auto placeY = [&](double h) {
        switch (contentVerticalAlignment()) {
        case UIControlContentVerticalAlignmentTop: return double(content.origin.y);
        case UIControlContentVerticalAlignmentBottom: return content.origin.y + content.size.height - h;
        default: return content.origin.y + (content.size.height - h) / 2;
        }
    };
    if (image) {
        CGRect r{{x, placeY(i.height)}, i};
        // The insets apply after placing, so they move the image without moving the title: 5 on
        // the left with -5 on the right shifts it 5 to the right at the same size.
        image->drawInRect(inset(r, imageInsets_));
    }
    if (title) {
        CGRect r{{x + i.width, placeY(t.height)}, t};
        NSAttributedString_UIKit::drawInRect(title, inset(r, titleInsets_));
    }
}

void UIButton::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    // An action may release the last outside reference to the button, and this one keeps it alive
    // until the method ends.
    Ref<UIButton> keep(this);
    // Read before the base class handles the touch, since that handling may end the tracking. The
    // primary action then follows only for a touch that was being tracked and ended inside.
    const bool wasTracking = isTracking();
    UIControl::touchesEnded_withEvent(touches, event);
    if (wasTracking && isTouchInside()) sendActionsForControlEvents(UIControlEventPrimaryActionTriggered);
}
