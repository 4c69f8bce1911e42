/*
 * Keeps a stack of navigation items and shows the top one, with the item below naming the back
 * button. Each change of the stack ends in itemsChanged, which moves the key-value observation to
 * the new top two items and asks for a redraw and a layout. layoutRow is the one source of
 * geometry: drawing, subview layout and hit testing each compute it afresh from the current items,
 * so what is drawn and what can be tapped agree. A tap is recorded when the touch begins and acted
 * on when it ends, either as an item's action or as a pop.
 */
#include "platform/uikit/UINavigationBar.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>

PAVO_OBJC_REGISTER(UINavigationBar)
PAVO_OBJC_REGISTER(UINavigationBarAppearance)

void UINavigationBarAppearance::registerClass(pavo::objc::ClassBuilder<UINavigationBarAppearance> &b) {
    using A = UINavigationBarAppearance;
    b.property("backgroundColor", &A::backgroundColor, &A::setBackgroundColor)
        .property("titleTextAttributes", &A::titleTextAttributes, &A::setTitleTextAttributes)
        .property("largeTitleTextAttributes", &A::largeTitleTextAttributes, &A::setLargeTitleTextAttributes);
}

namespace bars = pavo::uikit::bars;

void UINavigationBar::registerClass(pavo::objc::ClassBuilder<UINavigationBar> &b) {
    // The property's setter is the plain setItems, so assigning items from Objective-C goes
    // through setItems_animated with NO. The attribute strings follow the runtime's encoding: G
    // names a custom getter, W marks a weak reference.
    b.property("items", &UINavigationBar::items, &UINavigationBar::setItems)
        .method("setItems:animated:", &UINavigationBar::setItems_animated)
        .method("pushNavigationItem:animated:", &UINavigationBar::pushNavigationItem_animated)
        .method("popNavigationItemAnimated:", &UINavigationBar::popNavigationItemAnimated)
        .readonlyProperty("topItem", &UINavigationBar::topItem)
        .readonlyProperty("backItem", &UINavigationBar::backItem)
        .property("barStyle", &UINavigationBar::barStyle, &UINavigationBar::setBarStyle)
        .property("translucent", &UINavigationBar::isTranslucent, &UINavigationBar::setTranslucent,
                  "GisTranslucent")
        .property("barTintColor", &UINavigationBar::barTintColor, &UINavigationBar::setBarTintColor)
        .property("titleTextAttributes", &UINavigationBar::titleTextAttributes,
                  &UINavigationBar::setTitleTextAttributes)
        .property("largeTitleTextAttributes", &UINavigationBar::largeTitleTextAttributes,
                  &UINavigationBar::setLargeTitleTextAttributes)
        .property("prefersLargeTitles", &UINavigationBar::prefersLargeTitles,
                  &UINavigationBar::setPrefersLargeTitles)
        .property("shadowImage", &UINavigationBar::shadowImage, &UINavigationBar::setShadowImage)
        .property("standardAppearance", &UINavigationBar::standardAppearance,
                  &UINavigationBar::setStandardAppearance)
        .property("compactAppearance", &UINavigationBar::compactAppearance,
                  &UINavigationBar::setCompactAppearance)
        .property("scrollEdgeAppearance", &UINavigationBar::scrollEdgeAppearance,
                  &UINavigationBar::setScrollEdgeAppearance)
        .method("backgroundImageForBarMetrics:", &UINavigationBar::backgroundImageForBarMetrics)
        .method("setBackgroundImage:forBarMetrics:", &UINavigationBar::setBackgroundImage_forBarMetrics)
        .property("delegate", &UINavigationBar::delegate, &UINavigationBar::setDelegate, "W");
}

// The bar is not opaque because its background may be translucent or left out, and what lies
// behind must then show. Redraw mode makes a change of size draw again instead of stretching the
// old picture, since drawRect places everything from the bounds.
Ref<UIView> UINavigationBar::initWithFrame(CGRect frame) {
    UIView::initWithFrame(frame);
    setOpaque(NO);
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

// Builds a new array on each call, so a caller holding it does not see later pushes and pops.
Ref<NSArray> UINavigationBar::items() const {
    return NSArray::arrayWithVector(std::vector<Ref<NSObject>>(items_.begin(), items_.end()));
}

// The animated flag is ignored here and in push and pop. Nil empties the stack, and objects that
// are not navigation items are dropped. The new list is complete before willChange, so only the
// swap itself lies between the two notifications.
void UINavigationBar::setItems_animated(NSArray *items, BOOL) {
    std::vector<Ref<UINavigationItem>> list;
    for (NSUInteger i = 0; items && i < items->count(); ++i)
        if (auto *item = dynamic_cast<UINavigationItem *>(items->objectAtIndex(i))) list.emplace_back(item);
    willChange("items");
    items_ = std::move(list);
    didChange("items");
    itemsChanged();
}

void UINavigationBar::pushNavigationItem_animated(UINavigationItem *item, BOOL) {
    if (!item) return;
    willChange("items");
    items_.emplace_back(item);
    didChange("items");
    itemsChanged();
}

// The bottom item stays: with fewer than two items nothing changes and nil is returned. The local
// reference keeps the popped item alive after it leaves the stack, so it can be handed back.
Ref<UINavigationItem> UINavigationBar::popNavigationItemAnimated(BOOL) {
    if (items_.size() < 2) return nullptr;
    Ref<UINavigationItem> top = items_.back();
    willChange("items");
    items_.pop_back();
    didChange("items");
    itemsChanged();
    return top;
}

Ref<UINavigationItem> UINavigationBar::topItem() const {
    return items_.empty() ? nullptr : items_.back();
}

Ref<UINavigationItem> UINavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void UINavigationBar::setBarStyle(NSInteger style) {
    barStyle_ = style;
    setNeedsDisplay();
}

// Asks the superview for a new layout as well, which the other appearance setters here do not; for
// the bar itself only the alpha of the background changes.
void UINavigationBar::setTranslucent(BOOL translucent) {
    translucent_ = translucent;
    setNeedsDisplay();
    if (superview()) superview()->setNeedsLayout();
}

void UINavigationBar::setBarTintColor(UIColor *color) {
    barTintColor_ = color;
    setNeedsDisplay();
}

void UINavigationBar::setStandardAppearance(UINavigationBarAppearance *appearance) {
    standardAppearance_ = appearance;
    setNeedsDisplay();
}

void UINavigationBar::setCompactAppearance(UINavigationBarAppearance *appearance) {
    compactAppearance_ = appearance;
    setNeedsDisplay();
}

void UINavigationBar::setScrollEdgeAppearance(UINavigationBarAppearance *appearance) {
    scrollEdgeAppearance_ = appearance;
    setNeedsDisplay();
}

void UINavigationBar::setTitleTextAttributes(NSDictionary *attributes) {
    titleTextAttributes_ = attributes;
    setNeedsDisplay();
}

void UINavigationBar::setShadowImage(UIImage *image) {
    shadowImage_ = image;
    setNeedsDisplay();
}

Ref<UIImage> UINavigationBar::backgroundImageForBarMetrics(NSInteger metrics) const {
    auto it = backgrounds_.find(metrics);
    return it == backgrounds_.end() ? nullptr : it->second;
}

// A nil image removes the entry for these metrics. drawRect looks up only the default metrics, so
// an image stored for others is kept and answered but not drawn.
void UINavigationBar::setBackgroundImage_forBarMetrics(UIImage *image, NSInteger metrics) {
    if (image)
        backgrounds_[metrics] = image;
    else
        backgrounds_.erase(metrics);
    setNeedsDisplay();
}

// Held weakly, so the bar does not keep its controller alive. While the controller lives,
// backButtonTapped hands it the tap instead of popping here.
void UINavigationBar::setNavigationController(UINavigationController *controller) {
    controller_ = static_cast<NSObject *>(controller);
}

void UINavigationBar::setContentTop(CGFloat top) {
    // Every layout of the controller sets it again: only a change redraws.
    const CGFloat next = std::max<CGFloat>(0, top);
    if (next == contentTop_) return;
    contentTop_ = next;
    setNeedsDisplay();
    setNeedsLayout();
}

// Observers are removed from the items in observed_, not from the current top two, because the
// stack has already changed by the time this runs. With A and B on the stack, pushing C takes the
// observer off B and A and then puts it on C and B. Turning observation on twice without turning
// it off between would register twice on the same items.
void UINavigationBar::observeItems(bool on) {
    static const char *const kKeys[] = {"title", "titleView"};
    if (!on) {
        for (const Ref<UINavigationItem> &item : observed_)
            for (const char *k : kKeys)
                item->removeObserver_forKeyPath(this, NSString::fromUTF8(k));
        observed_.clear();
        return;
    }
    for (Ref<UINavigationItem> item : {topItem(), backItem()}) {
        if (!item) continue;
        for (const char *k : kKeys)
            item->addObserver_forKeyPath_options_context(this, NSString::fromUTF8(k),
                                                         NSKeyValueObservingOptions(0), nullptr);
        observed_.push_back(item);
    }
}

// Must run after items_ has its new content, since the second call reads topItem and backItem from
// it.
void UINavigationBar::itemsChanged() {
    observeItems(false);
    observeItems(true);
    setNeedsDisplay();
    setNeedsLayout();
}

// Neither the key nor the object is checked, because either change is handled alike: a title is
// drawn by drawRect, while a title view is put in place by layoutSubviews. The change dictionary
// is not read, which is why no options are asked for on registration.
void UINavigationBar::observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *,
                                                                     void *) {
    setNeedsDisplay();
    setNeedsLayout();
}

// The bounds less contentTop at the upper edge. Bounds 64 high with a contentTop of 20 leave an
// area from 20 to 64; a bar lower than its contentTop gets height 0, not a negative one.
CGRect UINavigationBar::itemsArea() const {
    CGRect b = bounds();
    return CGRect{{b.origin.x, b.origin.y + contentTop_},
                  {b.size.width, std::max<CGFloat>(0, b.size.height - contentTop_)}};
}

// Nil means no back button, and layoutRow relies on that. The title of the lower item's own back
// bar button comes first and is taken at any length; then its backButtonTitle, then its title, and
// these two are held to 14 characters. "Settings" (8) is kept, while "Privacy Settings" (16)
// becomes "Back".
Ref<NSString> UINavigationBar::backButtonTitle() const {
    Ref<UINavigationItem> top = topItem(), back = backItem();
    if (!back || !top || top->hidesBackButton()) return nullptr;
    if (auto *item = dynamic_cast<UIBarButtonItem *>(back->backBarButtonItem().get()))
        if (Ref<NSString> t = item->shownTitle()) return t;
    Ref<NSString> t = back->backButtonTitle();
    if (!t || !t->length()) t = back->title();
    // A long title would crowd the bar's own: the platform falls back to "Back".
    if (!t || !t->length() || t->length() > 14) return "Back"_ns;
    return t;
}

UINavigationBar::Row UINavigationBar::layoutRow() const {
    Row row;
    const CGRect area = itemsArea();
    Ref<UINavigationItem> top = topItem();
    if (!top) return row;
    CGFloat x = area.origin.x + 8;
    Ref<NSArray> left = top->leftBarButtonItems();
    // Left items of the top item take the back button's place; the two are not shown together. The
    // 20 points added to the text hold the chevron: a title 40 wide gives a button from 8 to 68 in
    // a bar starting at 0, its text running from 26 to 66.
    if ((!left || !left->count()) && backButtonTitle()) {
        CGSize t = bars::textSize(backButtonTitle(), 17, false);
        row.back = CGRect{{x, area.origin.y}, {t.width + 20, area.size.height}};
        row.hasBack = true;
    } else {
        row.left = bars::layoutRow(left, area, x, false);
    }
    row.right = bars::layoutRow(top->rightBarButtonItems(), area, area.origin.x + area.size.width - 8, true);
    return row;
}

// An empty rectangle contains no point, so a caller testing a touch against it needs no separate
// check for a missing back button.
CGRect UINavigationBar::backButtonRect() const {
    Row row = layoutRow();
    return row.hasBack ? row.back : CGRectZero;
}

// Each target is widened by 4 points to the left and right, so an item from 100 to 140 answers
// from 96 to 144. Where widened targets overlap, the first match wins, left row before right.
// Spaces take up room but cannot be hit.
UIBarButtonItem *UINavigationBar::itemAtPoint(CGPoint p) const {
    Row row = layoutRow();
    for (const auto *side : {&row.left, &row.right})
        for (const auto &placed : *side)
            if (CGRectContainsPoint(CGRectInset(placed.rect, -4, 0), p) && !placed.item->isSpace())
                return placed.item;
    return nullptr;
}

void UINavigationBar::layoutSubviews() {
    const CGRect area = itemsArea();
    Row row = layoutRow();
    for (const auto *side : {&row.left, &row.right})
        for (const auto &placed : *side)
            if (Ref<UIView> v = placed.item->customView()) {
                if (v->superview() != this) addSubview(v);
                v->setFrame(placed.rect);
            }
    Ref<UINavigationItem> top = topItem();
    // Title views of items no longer on top leave the bar.
    for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(subviewList())) {
        bool wanted = top && top->titleView() == sub;
        for (const auto *side : {&row.left, &row.right})
            for (const auto &placed : *side)
                wanted = wanted || placed.item->customView() == sub;
        if (!wanted) sub->removeFromSuperview();
    }
    if (Ref<UIView> title = top ? top->titleView() : nullptr) {
        if (title->superview() != this) addSubview(title);
        // Finds the innermost edges taken by the back button and the items, starting from the 8
        // point margins when a side is empty.
        CGFloat leftEdge = row.hasBack ? CGRectGetMaxX(row.back) : area.origin.x + 8;
        for (const auto &p : row.left)
            leftEdge = std::max(leftEdge, CGRectGetMaxX(p.rect));
        CGFloat rightEdge = area.origin.x + area.size.width - 8;
        for (const auto &p : row.right)
            rightEdge = std::min(rightEdge, CGRectGetMinX(p.rect));
        // The wider side's inset is used on both sides, which keeps the title view centred. In a
        // bar 320 wide with a back button ending at 68 and nothing on the right, the insets are 68
        // and 8, so 72 is used and the view is 176 wide. If the sides leave no room, the width is
        // 0.
        const CGFloat inset =
            std::max(leftEdge - area.origin.x, area.origin.x + area.size.width - rightEdge) + 4;
        title->setFrame(CGRect{{area.origin.x + inset, area.origin.y + 4},
                               {std::max<CGFloat>(0, area.size.width - 2 * inset), area.size.height - 8}});
    }
}

CGSize UINavigationBar::sizeThatFits(CGSize size) {
    return CGSize{size.width, kHeight + contentTop_};
}

void UINavigationBar::drawRect(CGRect) {
    const CGRect b = bounds();
    const bool dark = barStyle_ == UIBarStyleBlack;
    // The scroll-edge look is chosen only when large titles are preferred and a standard look is
    // set. If it is then nil, the bar is clear: no colour fill and no hairline, though a
    // background image or shadow image is still drawn.
    Ref<UINavigationBarAppearance> look =
        prefersLargeTitles_ && standardAppearance_ ? scrollEdgeAppearance_ : standardAppearance_;
    const bool clear = standardAppearance_ && !look;
    if (Ref<UIImage> image = backgroundImageForBarMetrics(UIBarMetricsDefault)) {
        image->drawInRect(b);
    } else if (clear) {
        // The scroll edge without a look of its own: the content shows through.
    } else {
        // The look's colour wins over barTintColor_, which wins over the default for the bar
        // style. A bar that is not translucent gets the chosen colour at full alpha, even if it
        // was set with less.
        Ref<UIColor> own = look && look->backgroundColor() ? look->backgroundColor() : barTintColor_;
        Ref<UIColor> background = own ? own : dark ? bars::darkBackground() : bars::lightBackground();
        if (!translucent_) background = background->colorWithAlphaComponent(1);
        bars::fill(b, background);
    }
    // The shadow image replaces the hairline and is squeezed into the last point inside the
    // bounds: y 63 in a bar 64 high.
    if (shadowImage_)
        shadowImage_->drawInRect(CGRect{{b.origin.x, CGRectGetMaxY(b) - 1}, {b.size.width, 1}});
    else if (!clear)
        bars::drawHairline(b, false);

    Ref<UINavigationItem> top = topItem();
    if (!top) return;
    const CGRect area = itemsArea();
    Ref<UIColor> tint = tintColor();
    Row row = layoutRow();
    if (row.hasBack) {
        // The chevron, then the title below it in the stack.
        tint->setStroke();
        Ref<UIBezierPath> chevron = UIBezierPath::bezierPath();
        // The tip points left at the vertical middle of the items' area, with arms 7 across and 10
        // up and down. For a button at x 8 the chevron spans 12 to 19, clear of the text that
        // starts at 26.
        const CGFloat cx = row.back.origin.x + 4, cy = area.origin.y + area.size.height / 2;
        chevron->moveToPoint(CGPoint{cx + 7, cy - 10});
        chevron->addLineToPoint(CGPoint{cx, cy});
        chevron->addLineToPoint(CGPoint{cx + 7, cy + 10});
        chevron->setLineWidth(3);
        chevron->setLineCapStyle(kCGLineCapRound);
        chevron->setLineJoinStyle(kCGLineJoinRound);
        chevron->stroke();
        CGSize t = bars::textSize(backButtonTitle(), 17, false);
        bars::drawText(backButtonTitle(), CGPoint{row.back.origin.x + 18, cy - t.height / 2}, 17, false,
                       tint);
    }
    bars::drawRow(row.left, tint);
    bars::drawRow(row.right, tint);
    // A title view is a subview placed by layoutSubviews, so no text is drawn under it. This check
    // comes after the rows, which are drawn either way.
    if (top->titleView()) return;
    Ref<NSString> title = top->title();
    if (!title || !title->length()) return;
    Ref<UIColor> color = dark ? UIColor::whiteColor() : UIColor::blackColor();
    Ref<UIFont> font = UIFont::boldSystemFontOfSize(17);
    // Only the colour and the font are taken from the attributes, each on its own and only if it
    // has the right class; otherwise the default stays. Other keys have no effect.
    if (titleTextAttributes_) {
        if (auto *c =
                dynamic_cast<UIColor *>(titleTextAttributes_->objectForKey(NSForegroundColorAttributeName)))
            color = c;
        if (auto *f = dynamic_cast<UIFont *>(titleTextAttributes_->objectForKey(NSFontAttributeName)))
            font = f;
    }
    Ref<NSMutableDictionary> attrs = NSMutableDictionary::dictionary();
    attrs->setObject_forKey(font, NSFontAttributeName);
    attrs->setObject_forKey(color, NSForegroundColorAttributeName);
    CGSize s = NSString_UIKit::sizeWithAttributes(title, attrs);
    NSString_UIKit::drawAtPoint_withAttributes(title,
                                               CGPoint{area.origin.x + (area.size.width - s.width) / 2,
                                                       area.origin.y + (area.size.height - s.height) / 2},
                                               attrs);
}

namespace {
// With no touch the answer is a point outside bounds that start at zero, so the back button test
// in the callers fails without a special case.
CGPoint touch_point(NSSet *touches, UIView *view) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    return touch ? touch->locationInView(view) : CGPoint{-1, -1};
}
} // namespace

// Clears any earlier press first, then records at most one target: the back button, or else the
// item under the finger, which may be nil.
void UINavigationBar::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    const CGPoint p = touch_point(touches, this);
    pressed_ = Pressed{};
    Row row = layoutRow();
    if (row.hasBack && CGRectContainsPoint(row.back, p))
        pressed_.back = true;
    else
        pressed_.item = itemAtPoint(p);
}

// A tap counts only if it ends on the target it began on; moves in between are ignored, so sliding
// off and back still counts. The press is copied and cleared before anything is called, so code
// run by the action finds no press pending. The reference to the bar keeps it alive should that
// code release it.
void UINavigationBar::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    Ref<UINavigationBar> keep(this);
    const CGPoint p = touch_point(touches, this);
    Pressed was = pressed_;
    pressed_ = Pressed{};
    if (was.back && CGRectContainsPoint(backButtonRect(), p)) {
        backButtonTapped();
        return;
    }
    // The stored pointer is only compared until the current row yields the same item. It is then
    // retained, because its action may replace the bar's items.
    if (was.item && itemAtPoint(p) == was.item) {
        Ref<UIBarButtonItem> item(was.item);
        item->sendAction();
    }
}

// With a live controller the tap is passed on, and neither the delegate nor this stack is touched
// here. Without one, a delegate that implements the question can stop the pop by answering NO; one
// that does not implement it lets the pop go ahead.
void UINavigationBar::backButtonTapped() {
    Ref<UINavigationBar> keep(this);
    Ref<NSObject> owner = controller_.lock();
    if (auto *controller = dynamic_cast<UINavigationController *>(owner.get())) {
        controller->backButtonTapped();
        return;
    }
    Ref<UINavigationItem> top = topItem();
    if (!top) return;
    Ref<NSObject> d = delegate();
    const SEL ask("navigationBar:shouldPopItem:");
    if (d && d->respondsToSelector(ask) &&
        !pavo::objc::send<BOOL>(d.get(), ask, static_cast<NSObject *>(this),
                                static_cast<NSObject *>(top.get())))
        return;
    popNavigationItemAnimated(YES);
}
