/*
 * Describes one bar button and works out its size, its look and what a tap sends. The system item
 * number steers most of it: a number of zero or more picks a built-in text mark ahead of the title
 * and image, while -1 leaves those two in charge. Sizing and drawing share shownTitle, text_size
 * and bold_text, so the text measured for the layout is the text that gets drawn. The target is
 * held weakly and is locked only when an action is sent.
 */
#include "platform/uikit/UIBarButtonItem.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIBarDrawing.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UIBarButtonItem)

void UIBarButtonItem::registerClass(pavo::objc::ClassBuilder<UIBarButtonItem> &b) {
    b.method("initWithTitle:style:target:action:", &UIBarButtonItem::initWithTitle_style_target_action)
        .method("initWithImage:style:target:action:", &UIBarButtonItem::initWithImage_style_target_action)
        .method("initWithBarButtonSystemItem:target:action:",
                &UIBarButtonItem::initWithBarButtonSystemItem_target_action)
        .method("initWithCustomView:", &UIBarButtonItem::initWithCustomView)
        .property("title", &UIBarButtonItem::title, &UIBarButtonItem::setTitle, "C")
        .property("image", &UIBarButtonItem::image, &UIBarButtonItem::setImage)
        .property("style", &UIBarButtonItem::style, &UIBarButtonItem::setStyle)
        .property("systemItem", &UIBarButtonItem::systemItem, &UIBarButtonItem::setSystemItem)
        .property("width", &UIBarButtonItem::width, &UIBarButtonItem::setWidth)
        .property("customView", &UIBarButtonItem::customView, &UIBarButtonItem::setCustomView)
        .property("tintColor", &UIBarButtonItem::tintColor, &UIBarButtonItem::setTintColor)
        .property("enabled", &UIBarButtonItem::isEnabled, &UIBarButtonItem::setEnabled, "GisEnabled")
        .property("tag", &UIBarButtonItem::tag, &UIBarButtonItem::setTag)
        .property("target", &UIBarButtonItem::target, &UIBarButtonItem::setTarget, "W")
        .property("action", &UIBarButtonItem::action, &UIBarButtonItem::setAction)
        .method("sendAction", &UIBarButtonItem::sendAction);
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithTitle_style_target_action(NSString *title, NSInteger style,
                                                                        NSObject *target, SEL action) {
    // The initializers write the fields directly, so the changeValue step in setTitle and setImage
    // is not run for a new item. systemItem_ stays at -1 here, which lets the title show.
    title_ = title;
    style_ = style;
    target_ = target;
    action_ = action;
    return Ref<UIBarButtonItem>(this);
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithImage_style_target_action(UIImage *image, NSInteger style,
                                                                        NSObject *target, SEL action) {
    image_ = image;
    style_ = style;
    target_ = target;
    action_ = action;
    return Ref<UIBarButtonItem>(this);
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithBarButtonSystemItem_target_action(NSInteger systemItem,
                                                                                NSObject *target,
                                                                                SEL action) {
    // Accepts 0 to 22, the ends of the enum, and throws before any field is written. setSystemItem
    // makes no such check, so readers of systemItem_ still have to allow for other numbers.
    if (systemItem < UIBarButtonSystemItemDone || systemItem > UIBarButtonSystemItemRedo)
        throw NSException(
            NSInvalidArgumentException,
            "-[UIBarButtonItem initWithBarButtonSystemItem:target:action:]: unknown system item " +
                std::to_string(systemItem));
    systemItem_ = systemItem;
    // The Done style is what bold_text looks at, so among system items made here only Done starts
    // out bold.
    style_ = systemItem == UIBarButtonSystemItemDone ? UIBarButtonItemStyleDone : UIBarButtonItemStylePlain;
    target_ = target;
    action_ = action;
    return Ref<UIBarButtonItem>(this);
}

Ref<UIBarButtonItem> UIBarButtonItem::initWithCustomView(UIView *view) {
    customView_ = view;
    return Ref<UIBarButtonItem>(this);
}

void UIBarButtonItem::sendAction() {
    Ref<NSObject> to = target();
    if (!enabled_ || !to || !action_) return;
    // The action may drop the last outside reference to this item, for example by replacing the
    // bar's items, so it is held until the send returns.
    Ref<UIBarButtonItem> keep(this);
    Ref<NSMethodSignature> signature = to->methodSignatureForSelector(action_);
    if (!signature) return;
    // The count includes the hidden receiver and selector: 2 means a method without parameters,
    // and 3 means one that takes the sender. Any other count sends nothing.
    if (signature->numberOfArguments() == 2)
        pavo::objc::send(to, action_);
    else if (signature->numberOfArguments() == 3)
        pavo::objc::send(to, action_, static_cast<NSObject *>(this));
}

// The table is indexed by system item number, so its 23 entries must stay in the enum's order: 4
// gives "+", 21 gives "Undo", and the two spaces at 5 and 6 give empty text. Numbers outside the
// table, -1 included, fall back to the title, which may be null.
Ref<NSString> UIBarButtonItem::shownTitle() const {
    // The glyph-like system items show a short text mark of their own.
    static const char *const kTitles[] = {"Done",   "Cancel", "Edit",   "Save",   "+",      "",
                                          "",       "\u270E", "\u21A9", "\u21EA", "\u2630", "\u2605",
                                          "\u2315", "\u21BB", "\u2715", "\u25C9", "\u2716", "\u25B6",
                                          "\u2016", "\u23EA", "\u23E9", "Undo",   "Redo"};
    if (systemItem_ >= 0 && systemItem_ < NSInteger(std::size(kTitles)))
        return NSString::fromUTF8(kTitles[systemItem_]);
    return title_;
}

namespace {
bool bold_text(const UIBarButtonItem &item) {
    return item.style() == UIBarButtonItemStyleDone;
}
CGFloat text_size(const UIBarButtonItem &item) {
    return item.systemItem() == UIBarButtonSystemItemAdd ? 28 : 17;
}
} // namespace

// The first case that applies wins: custom view, fixed width, space, image, then text. Height is
// capped at 44, so a bar of 64 gives 44 and one of 32 gives 32; a custom view keeps its own frame
// size instead.
CGSize UIBarButtonItem::sizeInBar(CGFloat barHeight) const {
    const CGFloat h = std::min<CGFloat>(barHeight, 44);
    if (customView_) return customView_->frame().size;
    if (width_ > 0) return CGSize{width_, h};
    // A space with a positive width has already returned above, so only one without a width comes
    // out zero wide.
    if (systemItem_ == UIBarButtonSystemItemFlexibleSpace || systemItem_ == UIBarButtonSystemItemFixedSpace)
        return CGSize{0, h};
    if (image_ && systemItem_ < 0) return CGSize{std::max<CGFloat>(image_->size().width, 22), h};
    CGSize t = pavo::uikit::bars::textSize(shownTitle(), text_size(*this), bold_text(*this));
    // Narrow text is widened to 22: a mark 10 wide takes 22, while a title 60 wide keeps 60.
    return CGSize{std::max<CGFloat>(t.width, 22), h};
}

void UIBarButtonItem::drawInRect(CGRect rect, UIColor *tint) const {
    namespace bars = pavo::uikit::bars;
    // The item's own tint comes before the bar's, and system blue stands in when both are null.
    Ref<UIColor> color = tintColor_ ? tintColor_ : Ref<UIColor>(tint);
    if (!color) color = bars::systemBlue();
    // This replaces the colour's alpha rather than scaling it, so a disabled item is drawn at 0.35
    // even if its tint was already translucent.
    if (!enabled_) color = color->colorWithAlphaComponent(0.35);
    const CGPoint center{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
    // The same test as in sizeInBar, so an item measured as an image is drawn as one. The image
    // keeps its own size around the centre: in a rect starting at x 10 and 60 wide, the centre is
    // 40 and an image 30 wide starts at 25.
    if (image_ && systemItem_ < 0) {
        CGSize s = image_->size();
        bars::drawTinted(image_, CGRect{{center.x - s.width / 2, center.y - s.height / 2}, s}, color);
        return;
    }
    bars::drawCenteredText(shownTitle(), center, text_size(*this), bold_text(*this), color);
}
