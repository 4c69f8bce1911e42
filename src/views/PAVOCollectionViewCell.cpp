/*
 * Keeps up to two views stretched over the content view of a collection view item and dims them by
 * the item's state. Both view setters hand their view to one installer, while the selected and
 * highlighted setters let the platform store the new state before the alpha is worked out from it.
 * Property lists and keys the cell doesn't know go to the list cell helpers together with the
 * hosted custom view.
 */
#include "views/PAVOCollectionViewCell.h"

#include "platform/objc/ClassBuilder.h"
#include "views/PAVOListCellSupport.h"

PAVO_OBJC_REGISTER(PAVOCollectionViewCell)

void PAVOCollectionViewCell::registerClass(pavo::objc::ClassBuilder<PAVOCollectionViewCell> &b) {
    b.property("customView", &PAVOCollectionViewCell::customView, &PAVOCollectionViewCell::setCustomView,
               "&,N")
        .property("defaultCellView", &PAVOCollectionViewCell::defaultCellView,
                  &PAVOCollectionViewCell::setDefaultCellView, "&,N")
        .property("identifier", &PAVOCollectionViewCell::identifier, &PAVOCollectionViewCell::setIdentifier,
                  "C,N")
        .method("dynamicProperties", &PAVOCollectionViewCell::dynamicProperties)
        .method("dynamicPropertyForKey:", &PAVOCollectionViewCell::dynamicPropertyForKey)
        .protocol<PAVOCellProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("CollectionViewCell", {"customView", "identifier", "defaultCellView"});
}

Ref<UIView> PAVOCollectionViewCell::initWithFrame(CGRect frame) {
    if (!UICollectionViewCell::initWithFrame(frame)) return nullptr;
    setClipsToBounds(YES);
    return Ref<UIView>(this);
}

Ref<NSString> PAVOCollectionViewCell::identifier() const {
    return customView_ ? customView_->identifier() : identifier_;
}

// While a custom view is hosted, the name goes to it and the cell's own stays untouched. Set "a"
// with no view, host one, set "b", then remove the view: the cell reads "a" again.
void PAVOCollectionViewCell::setIdentifier(NSString *identifier) {
    if (customView_)
        customView_->setIdentifier(identifier);
    else
        identifier_ = identifier;
}

void PAVOCollectionViewCell::install(Ref<UIView> &slot, UIView *view) {
    // The old view is detached before the slot is overwritten, as the slot is the only handle on
    // it here. A null view just empties the slot.
    if (slot) slot->removeFromSuperview();
    slot = view;
    if (!view) return;
    view->setFrame(contentView()->bounds());
    // The frame is copied once, so this mask is what makes the view follow later size changes.
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    contentView()->addSubview(view);
    updateDimming();
}

void PAVOCollectionViewCell::setCustomView(PAVOCustomView *view) {
    Ref<UIView> slot = customView_;
    install(slot, view);
    customView_ = Ref<PAVOCustomView>(view);
}

void PAVOCollectionViewCell::setDefaultCellView(UIView *view) {
    install(defaultCellView_, view);
}

void PAVOCollectionViewCell::updateDimming() {
    // Either state dims, so an item that is still selected stays at 0.5 when its highlight ends.
    const CGFloat alpha = isSelected() || isHighlighted() ? 0.5 : 1.0;
    if (customView_) customView_->setAlpha(alpha);
    if (defaultCellView_) defaultCellView_->setAlpha(alpha);
}

void PAVOCollectionViewCell::setSelected(BOOL selected) {
    UICollectionViewCell::setSelected(selected);
    updateDimming();
}

void PAVOCollectionViewCell::setHighlighted(BOOL highlighted) {
    UICollectionViewCell::setHighlighted(highlighted);
    updateDimming();
}

Ref<NSArray> PAVOCollectionViewCell::dynamicProperties() const {
    return pavo::views::cellDynamicProperties(customView_);
}

Ref<NSDictionary> PAVOCollectionViewCell::dynamicPropertyForKey(NSString *key) const {
    return pavo::views::cellDynamicPropertyForKey(customView_, key);
}

Ref<NSObject> PAVOCollectionViewCell::valueForUndefinedKey(NSString *key) {
    return pavo::views::cellValueForUndefinedKey(this, customView_, key);
}

void PAVOCollectionViewCell::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    pavo::views::cellSetValueForUndefinedKey(this, customView_, value, key);
}
