// Objects that carry the layer values Foundation has no box for, so that
// animations can hold them among their values: 3-D transforms, colours,
// images and paths. Each is immutable.
#pragma once

#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"
#include "platform/quartz/CATransform3D.h"

#include <optional>

// Boxes a 4x4 transform. One that is default constructed holds the identity, which comes from the
// member defaults of CATransform3D.
class CATransform3DValue : public NSObject {
    PAVO_OBJC_CLASS(CATransform3DValue, NSObject)
  public:
    CATransform3DValue() = default;
    static void registerClass(pavo::objc::ClassBuilder<CATransform3DValue> &b);
    static Ref<CATransform3DValue> valueWithCATransform3D(const CATransform3D &t);
    // Refers to the field itself, so the reference is valid only as long as the box lives.
    const CATransform3D &CATransform3DValue_() const { return value_; }
    BOOL isEqual(const NSObject *other) const override;
    // Returns the same object instead of a duplicate, which works because no public method changes
    // the value once the factory has set it. Adding a setter would make every copy change along
    // with the original. The cast is needed because copy is const.
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CATransform3DValue *>(this)); }

  private:
    CATransform3D value_;
};

// A colour, or none (the platform's NULL colour).
class CGColorObject : public NSObject {
    PAVO_OBJC_CLASS(CGColorObject, NSObject)
  public:
    CGColorObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<CGColorObject> &b);
    // Passing std::nullopt gives a box that stands for no colour, which is still an object and can
    // sit in an array of values.
    static Ref<CGColorObject> colorWithComponents(std::optional<CGColorComponents> color);
    const std::optional<CGColorComponents> &color() const { return color_; }
    BOOL isEqual(const NSObject *other) const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CGColorObject *>(this)); }

  private:
    std::optional<CGColorComponents> color_;
};

// Unlike the other boxes here, this one has no isEqual of its own, so the image does not take part
// in a comparison defined by this class.
class CGImageObject : public NSObject {
    PAVO_OBJC_CLASS(CGImageObject, NSObject)
  public:
    CGImageObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<CGImageObject> &b);
    static Ref<CGImageObject> objectWithImage(CGImageRef image);
    const CGImageRef &image() const { return image_; }
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CGImageObject *>(this)); }

  private:
    CGImageRef image_;
};

// Boxes a path, which may be null; isEqual allows for that on both sides.
class CGPathObject : public NSObject {
    PAVO_OBJC_CLASS(CGPathObject, NSObject)
  public:
    CGPathObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<CGPathObject> &b);
    static Ref<CGPathObject> objectWithPath(CGPathRef path);
    const CGPathRef &path() const { return path_; }
    // Compares the paths themselves and not their handles, so two separately built but equal paths
    // match.
    BOOL isEqual(const NSObject *other) const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<CGPathObject *>(this)); }

  private:
    CGPathRef path_;
};
