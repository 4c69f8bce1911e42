/*
 * Lays out a row of tab items, draws them and turns taps into selections. rectForItemAtIndex gives
 * the geometry for both drawing and hit testing, so what is seen and what can be tapped stay in
 * step. Replacing the items moves the observers from the old ones to the new, and a change in an
 * observed item asks for a redraw. A tap is remembered in pressed_ when it begins and goes, when
 * it ends, either to the tab bar controller or to the bar's own selection and its delegate.
 */
#include "platform/uikit/UITabBar.h"

#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UITabBar)

namespace bars = pavo::uikit::bars;

void UITabBar::registerClass(pavo::objc::ClassBuilder<UITabBar> &b) {
    b.property("items", &UITabBar::items, &UITabBar::setItems)
        .method("setItems:animated:", &UITabBar::setItems_animated)
        .property("selectedItem", &UITabBar::selectedItem, &UITabBar::setSelectedItem)
        .property("barStyle", &UITabBar::barStyle, &UITabBar::setBarStyle)
        .property("translucent", &UITabBar::isTranslucent, &UITabBar::setTranslucent, "GisTranslucent")
        .property("barTintColor", &UITabBar::barTintColor, &UITabBar::setBarTintColor)
        .property("unselectedItemTintColor", &UITabBar::unselectedItemTintColor,
                  &UITabBar::setUnselectedItemTintColor)
        .property("backgroundImage", &UITabBar::backgroundImage, &UITabBar::setBackgroundImage)
        .property("shadowImage", &UITabBar::shadowImage, &UITabBar::setShadowImage)
        .property("selectionIndicatorImage", &UITabBar::selectionIndicatorImage,
                  &UITabBar::setSelectionIndicatorImage)
        .property("itemPositioning", &UITabBar::itemPositioning, &UITabBar::setItemPositioning)
        .property("itemSpacing", &UITabBar::itemSpacing, &UITabBar::setItemSpacing)
        .property("itemWidth", &UITabBar::itemWidth, &UITabBar::setItemWidth)
        .property("delegate", &UITabBar::delegate, &UITabBar::setDelegate, "W");
}

Ref<UIView> UITabBar::initWithFrame(CGRect frame) {
    UIView::initWithFrame(frame);
    setOpaque(NO);
    // Item positions depend on the width, so a change of bounds has to redraw the bar instead of
    // stretching its old picture.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

// Drops the current registrations first, whichever way it is called, so calling it with true twice
// doesn't register the bar twice. Removal walks observed_, which holds its own references, and not
// items_: each removal then matches an earlier registration, even for an item listed twice.
void UITabBar::observe(bool on) {
    // These are the item properties drawRect reads. One that is drawn but not listed here would
    // change without a redraw.
    static const char *const kKeys[] = {"title",      "image",      "selectedImage",
                                        "badgeValue", "badgeColor", "enabled"};
    for (const Ref<UITabBarItem> &item : observed_)
        for (const char *k : kKeys)
            item->removeObserver_forKeyPath(this, NSString::fromUTF8(k));
    observed_.clear();
    if (!on || !items_) return;
    for (NSUInteger i = 0; i < items_->count(); ++i)
        if (auto *item = dynamic_cast<UITabBarItem *>(items_->objectAtIndex(i))) {
            // No options are asked for, since the callback ignores the old and new values and just
            // redraws.
            for (const char *k : kKeys)
                item->addObserver_forKeyPath_options_context(this, NSString::fromUTF8(k),
                                                             NSKeyValueObservingOptions(0), nullptr);
            observed_.emplace_back(item);
        }
}

void UITabBar::observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *,
                                                              void *) {
    setNeedsDisplay();
}

void UITabBar::setItems_animated(NSArray *items, BOOL) {
    // pressed_ doesn't own its item, so it is cleared before the old array, which may hold the
    // last reference, is let go.
    pressed_ = nullptr;
    observe(false);
    willChange("items");
    items_ = items;
    didChange("items");
    observe(true);
    // A selection survives if the new array contains it: with B selected, changing to B and D
    // keeps B, while changing to D and E leaves nothing selected.
    if (selectedItem_ && !(items_ && items_->containsObject(selectedItem_))) selectedItem_ = nullptr;
    setNeedsDisplay();
}

void UITabBar::setSelectedItem(UITabBarItem *item) {
    // nil clears the selection; an item that isn't in the bar is ignored. The delegate isn't told
    // from here, only from a tap.
    if (item && !(items_ && items_->containsObject(item))) return;
    changeValue("selectedItem", selectedItem_, Ref<UITabBarItem>(item));
    setNeedsDisplay();
}

// These setters only store and redraw, without going through changeValue. Position, spacing and
// width are read afresh by rectForItemAtIndex, so they move the tap areas too.
#define PAVO_TABBAR_SETTER(name, field, type)                                                                \
    void UITabBar::name(type value) {                                                                        \
        field = value;                                                                                       \
        setNeedsDisplay();                                                                                   \
    }
PAVO_TABBAR_SETTER(setBarStyle, barStyle_, NSInteger)
PAVO_TABBAR_SETTER(setTranslucent, translucent_, BOOL)
PAVO_TABBAR_SETTER(setBarTintColor, barTintColor_, UIColor *)
PAVO_TABBAR_SETTER(setUnselectedItemTintColor, unselectedItemTintColor_, UIColor *)
PAVO_TABBAR_SETTER(setBackgroundImage, backgroundImage_, UIImage *)
PAVO_TABBAR_SETTER(setShadowImage, shadowImage_, UIImage *)
PAVO_TABBAR_SETTER(setSelectionIndicatorImage, selectionIndicatorImage_, UIImage *)
PAVO_TABBAR_SETTER(setItemPositioning, itemPositioning_, NSInteger)
PAVO_TABBAR_SETTER(setItemSpacing, itemSpacing_, CGFloat)
PAVO_TABBAR_SETTER(setItemWidth, itemWidth_, CGFloat)
#undef PAVO_TABBAR_SETTER

void UITabBar::setTabBarController(UITabBarController *controller) {
    // Held weakly as a plain NSObject, as the header only declares the controller's class;
    // touchesEnded casts it back.
    controller_ = static_cast<NSObject *>(controller);
}

CGRect UITabBar::rectForItemAtIndex(NSUInteger index) const {
    const NSUInteger n = items_ ? items_->count() : 0;
    // Also covers an empty bar, where n is 0 and the division below would have no meaning.
    if (index >= n) return CGRectZero;
    const CGRect b = bounds();
    // Items fill the bar on a phone; centred, the given width and spacing apply.
    CGFloat width = b.size.width / CGFloat(n), spacing = 0, x0 = b.origin.x;
    // A given width brings in this layout even without centred positioning. Four items in a bar
    // 768 wide would get 192 each but are capped at 110; they total 440 and start at 164. With a
    // spacing of 10 the total is 470, the start 149 and the second item at 269. A row wider than
    // the bar starts at its left edge and runs past the right.
    if (itemPositioning_ == UITabBarItemPositioningCentered || itemWidth_ > 0) {
        width = itemWidth_ > 0 ? itemWidth_ : std::min<CGFloat>(width, 110);
        spacing = itemSpacing_ > 0 ? itemSpacing_ : 0;
        const CGFloat total = width * CGFloat(n) + spacing * CGFloat(n - 1);
        x0 = b.origin.x + std::max<CGFloat>(0, (b.size.width - total) / 2);
    }
    // The height is kHeight whatever the bounds, so in a taller bar the part below the items shows
    // only background and takes no taps.
    return CGRect{{x0 + CGFloat(index) * (width + spacing), b.origin.y}, {width, kHeight}};
}

UITabBarItem *UITabBar::itemAtPoint(CGPoint p) const {
    // Gaps between spaced items give nil, as does an entry that isn't a UITabBarItem. The pointer
    // returned is not an owning one.
    for (NSUInteger i = 0; items_ && i < items_->count(); ++i)
        if (CGRectContainsPoint(rectForItemAtIndex(i), p))
            return dynamic_cast<UITabBarItem *>(items_->objectAtIndex(i));
    return nullptr;
}

CGSize UITabBar::sizeThatFits(CGSize size) {
    return CGSize{size.width, kHeight};
}

void UITabBar::drawRect(CGRect) {
    const CGRect b = bounds();
    if (backgroundImage_) {
        backgroundImage_->drawInRect(b);
    } else {
        Ref<UIColor> background = barTintColor_                  ? barTintColor_
                                  : barStyle_ == UIBarStyleBlack ? bars::darkBackground()
                                                                 : bars::lightBackground();
        // Forces full opacity, whatever alpha the chosen colour carries.
        if (!translucent_) background = background->colorWithAlphaComponent(1);
        bars::fill(b, background);
    }
    if (shadowImage_)
        shadowImage_->drawInRect(CGRect{b.origin, {b.size.width, 1}});
    else
        bars::drawHairline(b, true);
    Ref<UIColor> tint = tintColor();
    Ref<UIColor> off = unselectedItemTintColor_ ? unselectedItemTintColor_ : bars::unselectedItem();
    for (NSUInteger i = 0; items_ && i < items_->count(); ++i) {
        auto *item = dynamic_cast<UITabBarItem *>(items_->objectAtIndex(i));
        if (!item) continue;
        const CGRect r = rectForItemAtIndex(i);
        const bool selected = item == selectedItem_.get();
        if (selected && selectionIndicatorImage_) selectionIndicatorImage_->drawInRect(r);
        Ref<UIColor> color = selected ? tint : off;
        if (!item->isEnabled()) color = color->colorWithAlphaComponent(0.4);
        const CGFloat cx = r.origin.x + r.size.width / 2;
        // The image in its 30-point box at the top; a plain square stands in for a missing one.
        CGRect box{{cx - kImageSize / 2, r.origin.y + 3}, {kImageSize, kImageSize - 4}};
        // A selected item without a selected image falls back to its ordinary one.
        Ref<UIImage> image = selected && item->selectedImage() ? item->selectedImage() : item->image();
        if (image) {
            CGSize s = image->size();
            // Shrinks to fit 30 by 26 and never enlarges. A 60 by 40 image gets the smallest of 1,
            // 0.5 and 0.65, so it is drawn at 30 by 20. The inner max keeps a zero size from
            // dividing by zero.
            const CGFloat k = std::min<CGFloat>({1, kImageSize / std::max<CGFloat>(s.width, 1),
                                                 (kImageSize - 4) / std::max<CGFloat>(s.height, 1)});
            s = CGSize{s.width * k, s.height * k};
            bars::drawTinted(
                image, CGRect{{cx - s.width / 2, box.origin.y + (box.size.height - s.height) / 2}, s}, color);
        } else {
            bars::fillRounded(CGRectInset(box, 5, 3), 4, color);
        }
        bars::drawCenteredText(item->title(), CGPoint{cx, r.origin.y + 40}, 10, false, color);
        // An empty string counts as no badge, like nil.
        if (Ref<NSString> badge = item->badgeValue(); badge && badge->length()) {
            CGSize t = bars::textSize(badge, 13, false);
            // Never narrower than it is high, so short text sits in a circle; text 20 points wide
            // gives a pill of 30.
            const CGFloat h = 18, w = std::max<CGFloat>(h, t.width + 10);
            const CGRect pill{{cx + 6, r.origin.y + 2}, {w, h}};
            Ref<UIColor> red = item->badgeColor()
                                   ? item->badgeColor()
                                   : UIColor::colorWithRed_green_blue_alpha(1, 59 / 255.0, 48 / 255.0, 1);
            bars::fillRounded(pill, h / 2, red);
            bars::drawCenteredText(badge, CGPoint{pill.origin.x + w / 2, pill.origin.y + h / 2}, 13, false,
                                   UIColor::whiteColor());
        }
    }
}

namespace {
// Without a touch it returns a point left of and above the items, provided the bounds start at
// zero, so itemAtPoint finds nothing.
CGPoint location(NSSet *touches, UIView *view) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    return touch ? touch->locationInView(view) : CGPoint{-1, -1};
}
} // namespace

void UITabBar::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    pressed_ = itemAtPoint(location(touches, this));
}

void UITabBar::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    // Taken and cleared first, so no early return or handler leaves a stale press behind.
    UITabBarItem *was = pressed_;
    pressed_ = nullptr;
    // A tap counts if it ends on the item it began on and that item is enabled. Sliding off and
    // back again still counts, since moves are ignored.
    if (!was || itemAtPoint(location(touches, this)) != was || !was->isEnabled()) return;
    // The handlers below may drop the bar or replace its items, so both are held until this method
    // returns.
    Ref<UITabBar> keep(this);
    Ref<UITabBarItem> item(was);
    Ref<NSObject> owner = controller_.lock();
    // With a live controller the choice is left to it: the bar neither selects the item here nor
    // tells its delegate.
    if (auto *controller = dynamic_cast<UITabBarController *>(owner.get())) {
        controller->userSelectedItem(item);
        return;
    }
    // Selected before the delegate is told, so the delegate reads the new selection. Tapping the
    // item already selected tells it again.
    setSelectedItem(item);
    Ref<NSObject> d = delegate();
    const SEL told("tabBar:didSelectItem:");
    if (d && d->respondsToSelector(told))
        pavo::objc::send(d.get(), told, static_cast<NSObject *>(this), static_cast<NSObject *>(item.get()));
}
