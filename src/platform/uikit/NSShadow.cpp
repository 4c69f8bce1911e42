/*
 * Registers the shadow's properties and copy method with the Objective-C class layer and makes
 * copies field by field.
 */
#include "platform/uikit/NSShadow.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSShadow)

void NSShadow::registerClass(pavo::objc::ClassBuilder<NSShadow> &b) {
    b.property("shadowOffset", &NSShadow::shadowOffset, &NSShadow::setShadowOffset, "N")
        .property("shadowBlurRadius", &NSShadow::shadowBlurRadius, &NSShadow::setShadowBlurRadius, "N")
        .property("shadowColor", &NSShadow::shadowColor, &NSShadow::setShadowColor, "&,N")
        .method("copyWithZone:", &NSShadow::copyWithZone)
        .exposed("Shadow", {"shadowOffset", "shadowBlurRadius", "shadowColor"});
}

Ref<NSObject> NSShadow::copyWithZone(void *) const {
    Ref<NSShadow> copy = NSShadow::alloc();
    copy->init();
    copy->offset_ = offset_;
    copy->blurRadius_ = blurRadius_;
    // Shares the colour object with the original instead of copying it; offset and radius are
    // independent.
    copy->color_ = color_;
    return copy;
}
