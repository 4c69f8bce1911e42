/*
 * Connects a page controller to the shared cell helpers, so that keys it does not know itself are
 * handled with the help of its custom view. The four bridge methods keep no state: each passes the
 * current customView_, so replacing the view changes what the next call works on.
 */
#include "views/PAVOTaggedViewController.h"

#include "platform/objc/ClassBuilder.h"
#include "views/PAVOListCellSupport.h"

PAVO_OBJC_REGISTER(PAVOTaggedViewController)

void PAVOTaggedViewController::registerClass(pavo::objc::ClassBuilder<PAVOTaggedViewController> &b) {
    using T = PAVOTaggedViewController;
    b.property("tag", &T::tag, &T::setTag, "N")
        .property("customView", &T::customView, &T::setCustomView, "&,N")
        .readonlyProperty("identifier", &T::identifier, "N")
        .method("dynamicProperties", &T::dynamicProperties)
        .method("dynamicPropertyForKey:", &T::dynamicPropertyForKey)
        .protocol<PAVOCellProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("TaggedViewController", {"tag", "customView", "identifier"});
}

// Before a custom view is set, the helpers are given null here and in the methods below.
Ref<NSArray> PAVOTaggedViewController::dynamicProperties() const {
    return pavo::views::cellDynamicProperties(customView_);
}

Ref<NSDictionary> PAVOTaggedViewController::dynamicPropertyForKey(NSString *key) const {
    return pavo::views::cellDynamicPropertyForKey(customView_, key);
}

// The controller goes along with the view, because the helper works for both.
Ref<NSObject> PAVOTaggedViewController::valueForUndefinedKey(NSString *key) {
    return pavo::views::cellValueForUndefinedKey(this, customView_, key);
}

void PAVOTaggedViewController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    pavo::views::cellSetValueForUndefinedKey(this, customView_, value, key);
}
