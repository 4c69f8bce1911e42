// The keys every view takes beyond the platform's own: its "flex_" layout
// settings (sent to the view's layout object), its transform as text, a
// rotation in degrees, an anchor position, border, corner, tint, layer shadow
// and touch flags. Script-facing views and view controllers pass the keys
// they do not handle from their undefined-key handlers to the shared helper,
// with themselves as the object; a controller's keys reach its view.
//
// Colour values (colour text or a palette colour ID) are resolved through
// UIColor's `colorWithValue:runtime:`, and the border colour's palette ID is
// kept through the view's `setBorderColorID:`, both by selector, so this
// layer includes neither the project nor the view layer. Main thread only.
#pragma once

#include "platform/objc/NSObject.h"

class UIView;

class PAVOPropertyHelper : public NSObject {
    PAVO_OBJC_CLASS(PAVOPropertyHelper, NSObject)
  public:
    PAVOPropertyHelper() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPropertyHelper> &b);

    static PAVOPropertyHelper *sharedHelper();
    void setValue_forUndefinedKey_object(NSObject *value, NSString *key, NSObject *object);
    Ref<NSObject> valueForUndefinedKey_object(NSString *key, NSObject *object);
    void setBorderColorValue_toObject(NSObject *value, NSObject *object);

    // Whether the helper itself handles the key: a "flex_" key or one of its
    // fixed keys (other keys it only passes from a controller to its view).
    static bool handlesKey(NSString *key);
};
