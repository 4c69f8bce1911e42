/*
 * Creates the value boxes and compares them by content. Each factory allocates an object and fills
 * its single field, which nothing here changes afterwards. Transform, colour and path boxes have
 * their own isEqual; the image box keeps the inherited one.
 */
#include "platform/quartz/CAValueBoxes.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(CATransform3DValue)
PAVO_OBJC_REGISTER(CGColorObject)
PAVO_OBJC_REGISTER(CGImageObject)
PAVO_OBJC_REGISTER(CGPathObject)

void CATransform3DValue::registerClass(pavo::objc::ClassBuilder<CATransform3DValue> &) {}
// The empty bodies mean that these classes add no selectors of their own.
void CGColorObject::registerClass(pavo::objc::ClassBuilder<CGColorObject> &) {}
void CGImageObject::registerClass(pavo::objc::ClassBuilder<CGImageObject> &) {}
void CGPathObject::registerClass(pavo::objc::ClassBuilder<CGPathObject> &) {}

Ref<CATransform3DValue> CATransform3DValue::valueWithCATransform3D(const CATransform3D &t) {
    Ref<CATransform3DValue> v = alloc();
    v->value_ = t;
    return v;
}

BOOL CATransform3DValue::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CATransform3DValue *>(other);
    // The cast yields null for a null argument or another class, and the answer is then NO.
    return o && o->value_ == value_;
}

Ref<CGColorObject> CGColorObject::colorWithComponents(std::optional<CGColorComponents> color) {
    Ref<CGColorObject> v = alloc();
    v->color_ = color;
    return v;
}

BOOL CGColorObject::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CGColorObject *>(other);
    // Two boxes without a colour are equal; one with and one without are not.
    return o && o->color_ == color_;
}

Ref<CGImageObject> CGImageObject::objectWithImage(CGImageRef image) {
    Ref<CGImageObject> v = alloc();
    v->image_ = std::move(image);
    return v;
}

Ref<CGPathObject> CGPathObject::objectWithPath(CGPathRef path) {
    Ref<CGPathObject> v = alloc();
    v->path_ = std::move(path);
    return v;
}

BOOL CGPathObject::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CGPathObject *>(other);
    if (!o) return NO;
    // When either path is null, the boxes are equal only if both are. This also guards the
    // dereferences below.
    if (!o->path_ || !path_) return o->path_ == path_;
    return *o->path_ == *path_;
}
