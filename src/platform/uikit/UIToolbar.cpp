/*
 * Shows a row of bar button items, lays out their custom views and turns taps into actions. The
 * setters store their value and ask for a redraw, while row() works out the item positions anew
 * for layout, drawing and hit testing alike, so these agree on where an item is. layoutSubviews
 * brings the subviews in line with the custom views in the row, and drawRect: paints the
 * background, then the hairline, then the row. A touch-down remembers the item under it in
 * pressed_, and the action is sent when the touch ends over that same item.
 */
#include "platform/uikit/UIToolbar.h"

#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITouch.h"

PAVO_OBJC_REGISTER(UIToolbar)

namespace bars = pavo::uikit::bars;

void UIToolbar::registerClass(pavo::objc::ClassBuilder<UIToolbar> &b) {
    b.property("items", &UIToolbar::items, &UIToolbar::setItems)
        .method("setItems:animated:", &UIToolbar::setItems_animated)
        .property("barStyle", &UIToolbar::barStyle, &UIToolbar::setBarStyle)
        .property("translucent", &UIToolbar::isTranslucent, &UIToolbar::setTranslucent, "GisTranslucent")
        .property("barTintColor", &UIToolbar::barTintColor, &UIToolbar::setBarTintColor)
        .method("backgroundImageForToolbarPosition:barMetrics:",
                &UIToolbar::backgroundImageForToolbarPosition_barMetrics)
        .method("setBackgroundImage:forToolbarPosition:barMetrics:",
                &UIToolbar::setBackgroundImage_forToolbarPosition_barMetrics);
}

Ref<UIView> UIToolbar::initWithFrame(CGRect frame) {
    UIView::initWithFrame(frame);
    setOpaque(NO);
    // In redraw mode a change of size asks for a new display, so the bar is drawn at its new size
    // and not stretched.
    setContentMode(UIViewContentModeRedraw);
    return Ref<UIView>(this);
}

void UIToolbar::setItems_animated(NSArray *items, BOOL) {
    // pressed_ does not keep its item alive, so it is cleared before the old array is let go. A
    // finger still down then sends nothing when it lifts.
    pressed_ = nullptr;
    willChange("items");
    items_ = items;
    didChange("items");
    setNeedsDisplay();
    setNeedsLayout();
}

void UIToolbar::setBarStyle(NSInteger style) {
    barStyle_ = style;
    setNeedsDisplay();
}

void UIToolbar::setTranslucent(BOOL translucent) {
    translucent_ = translucent;
    setNeedsDisplay();
}

void UIToolbar::setBarTintColor(UIColor *color) {
    barTintColor_ = color;
    setNeedsDisplay();
}

Ref<UIImage> UIToolbar::backgroundImageForToolbarPosition_barMetrics(NSInteger position,
                                                                     NSInteger metrics) const {
    auto it = backgrounds_.find({position, metrics});
    return it == backgrounds_.end() ? nullptr : it->second;
}

void UIToolbar::setBackgroundImage_forToolbarPosition_barMetrics(UIImage *image, NSInteger position,
                                                                 NSInteger metrics) {
    // Keyed by the pair of position and metrics. A nil image removes the entry, so drawRect: falls
    // back to the Any image or to a colour.
    if (image)
        backgrounds_[{position, metrics}] = image;
    else
        backgrounds_.erase({position, metrics});
    setNeedsDisplay();
}

std::vector<bars::PlacedItem> UIToolbar::row() const {
    const CGRect b = bounds();
    // Leaves 8 points free at either end: bounds from 0 to 320 give a row from 8 to 312.
    return bars::layoutRow(items_, b, b.origin.x + 8, false, b.size.width - 16);
}

UIBarButtonItem *UIToolbar::itemAtPoint(CGPoint p) const {
    // Spaces cannot be hit. Other items are widened by 4 points on the left and right, and where
    // two widened rects overlap the earlier one in the row wins.
    for (const auto &placed : row())
        if (!placed.item->isSpace() && CGRectContainsPoint(CGRectInset(placed.rect, -4, 0), p))
            return placed.item;
    return nullptr;
}

void UIToolbar::layoutSubviews() {
    std::vector<bars::PlacedItem> placed = row();
    // Loops over a copy, since removeFromSuperview changes the list. A subview that is no custom
    // view of a placed item is removed, whoever added it.
    for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(subviewList())) {
        bool wanted = false;
        for (const auto &p : placed)
            wanted = wanted || p.item->customView() == sub;
        if (!wanted) sub->removeFromSuperview();
    }
    for (const auto &p : placed)
        if (Ref<UIView> v = p.item->customView()) {
            // Adding a view that is already here would move it to the front, so only its frame is
            // set.
            if (v->superview() != this) addSubview(v);
            v->setFrame(p.rect);
        }
}

CGSize UIToolbar::sizeThatFits(CGSize size) {
    return CGSize{size.width, UINavigationBar::kHeight};
}

void UIToolbar::drawRect(CGRect) {
    const CGRect b = bounds();
    // The bar counts as top when its origin lies above the middle of the superview: in one 480
    // high, y 0 is top and y 436 is bottom. Without a superview it is bottom.
    const NSInteger position = superview() && frame().origin.y < superview()->bounds().size.height / 2
                                   ? UIBarPositionTop
                                   : UIBarPositionBottom;
    Ref<UIImage> image = backgroundImageForToolbarPosition_barMetrics(position, UIBarMetricsDefault);
    // An image for the exact position wins over the one for any position.
    if (!image) image = backgroundImageForToolbarPosition_barMetrics(UIBarPositionAny, UIBarMetricsDefault);
    if (image) {
        image->drawInRect(b);
    } else {
        // A bar tint colour wins over the bar style.
        Ref<UIColor> background = barTintColor_                  ? barTintColor_
                                  : barStyle_ == UIBarStyleBlack ? bars::darkBackground()
                                                                 : bars::lightBackground();
        if (!translucent_) background = background->colorWithAlphaComponent(1);
        bars::fill(b, background);
    }
    bars::drawHairline(b, true);
    bars::drawRow(row(), tintColor());
}

namespace {
// Without a touch the answer is (-1, -1), which lies outside bounds that start at zero.
CGPoint point_of(NSSet *touches, UIView *view) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    return touch ? touch->locationInView(view) : CGPoint{-1, -1};
}
} // namespace

void UIToolbar::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    pressed_ = itemAtPoint(point_of(touches, this));
}

void UIToolbar::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    UIBarButtonItem *was = pressed_;
    pressed_ = nullptr;
    if (was && itemAtPoint(point_of(touches, this)) == was) {
        // The action may replace the items, so the item is held here until sendAction returns.
        Ref<UIBarButtonItem> item(was);
        item->sendAction();
    }
}
