/*
 * Swaps the hosted views in and out of the cell's view tree, stretches them over its bounds, and
 * passes the identifier and unknown-key access on to the main hosted view. Both setters go through
 * one install step, so a slot and the subview list change together.
 */
#include "views/PAVOCarouselCell.h"

#include "platform/objc/ClassBuilder.h"
#include "views/PAVOListCellSupport.h"

PAVO_OBJC_REGISTER(PAVOCarouselCell)

void PAVOCarouselCell::registerClass(pavo::objc::ClassBuilder<PAVOCarouselCell> &b) {
    using C = PAVOCarouselCell;
    b.property("customView", &C::customView, &C::setCustomView, "&,N")
        .property("defaultCellView", &C::defaultCellView, &C::setDefaultCellView, "&,N")
        .property("identifier", &C::identifier, &C::setIdentifier, "C,N")
        .method("dynamicProperties", &C::dynamicProperties)
        .method("dynamicPropertyForKey:", &C::dynamicPropertyForKey)
        .protocol<PAVOCellProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("CarouselCell", {"customView", "identifier"});
}

Ref<NSString> PAVOCarouselCell::identifier() const {
    return customView_ ? customView_->identifier() : identifier_;
}

void PAVOCarouselCell::setIdentifier(NSString *identifier) {
    if (customView_) customView_->setIdentifier(identifier);
    // Kept as well so that `identifier()` still has an answer once the hosted view is removed.
    identifier_ = identifier;
}

// Detaches the old view before the slot lets go of it. Passing the view already installed removes
// and adds it again; null just empties the slot.
void PAVOCarouselCell::install(Ref<PAVOCustomView> &slot, PAVOCustomView *view) {
    if (slot) slot->removeFromSuperview();
    slot = view;
    if (view) addSubview(view);
    setNeedsLayout();
}

void PAVOCarouselCell::setCustomView(PAVOCustomView *view) {
    install(customView_, view);
}

void PAVOCarouselCell::setDefaultCellView(PAVOCustomView *view) {
    install(defaultCellView_, view);
}

void PAVOCarouselCell::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    // A cell without a size leaves the hosted frames as they are. Only 0 by 0 is skipped: 0 by 50
    // is still applied.
    if (b.size.width == 0 && b.size.height == 0) return;
    if (customView_) customView_->setFrame(b);
    if (defaultCellView_) defaultCellView_->setFrame(b);
}

Ref<NSArray> PAVOCarouselCell::dynamicProperties() const {
    return pavo::views::cellDynamicProperties(customView_);
}

Ref<NSDictionary> PAVOCarouselCell::dynamicPropertyForKey(NSString *key) const {
    return pavo::views::cellDynamicPropertyForKey(customView_, key);
}

Ref<NSObject> PAVOCarouselCell::valueForUndefinedKey(NSString *key) {
    return pavo::views::cellValueForUndefinedKey(this, customView_, key);
}

void PAVOCarouselCell::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    pavo::views::cellSetValueForUndefinedKey(this, customView_, value, key);
}
