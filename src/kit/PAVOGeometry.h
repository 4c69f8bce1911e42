// Geometry values as scripts see them: five small value classes over the
// platform's structures, with boxed (NSValue), text and dictionary forms.
//
// A value read from a native object's property is bound to that owner
// (weakly) and writes the whole structure back whenever a component changes,
// so that a script setting the x of a view's frame moves the view although it
// holds only a copy. Copies and values made elsewhere are unbound.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"

#include <string>
#include <vector>

// Carries the shared behaviour of the geometry classes: conversion, change notification, equality,
// copying and write-back. It keeps no numbers itself and reaches them through the virtual methods
// below. A new subclass must override those methods together, with names, components, boxing and
// unboxing agreeing in order and number. A plain PAVOStruct has no components, so its value
// setters do nothing.
class PAVOStruct : public NSObject {
    PAVO_OBJC_CLASS(PAVOStruct, NSObject)
  public:
    PAVOStruct() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOStruct> &b);

    // Fills the receiver through `setValue` and returns it. On a receiver that is already bound, a
    // change would also reach the owner.
    Ref<PAVOStruct> initWithValue(NSValue *value);

    // The boxed, text and dictionary forms; every setter ends in one
    // structure update (at most one notification and one write-back).
    Ref<NSValue> value() const;
    // Ignores a null box or one of another structure type; the present components stay.
    void setValue(NSValue *value);
    Ref<NSString> stringValue() const;
    // Replaces the whole structure, even from partial text; numbers that are not found become
    // zero.
    void setStringValue(NSString *text);
    Ref<NSDictionary> dictValue() const;
    // Replaces the whole structure too: a component without a usable entry becomes zero.
    void setDictValue(NSDictionary *dict);
    Ref<NSString> String() const { return stringValue(); }
    Ref<NSString> description() const override { return stringValue(); }

    // Binds the value to a property of `object`, replacing an earlier binding. Call it after the
    // initial components are in place, so that filling them in causes no write-back.
    void setTargetObject_withKey(NSObject *object, NSString *key);
    // Null for an unbound value and once the owner has gone.
    NSObject *targetObject() const { return owner_.lock().get(); }
    NSString *targetKey() const { return key_.get(); }
    // Writes the current structure to the owner even if nothing changed; does nothing without an
    // owner and a non-empty key.
    void propagateValue();

    BOOL isEqual(const NSObject *other) const override;
    Ref<NSObject> copy() const override;

    // Makes an instance of `cls` from a dictionary (tag 25) or a string (tag 23), and returns a
    // value that already has the class's own tag unchanged. Other tags give null, and
    // `destination` isn't used.
    static Ref<NSObject> convertValue_fromType_destinationObject(Class cls, NSObject *value, uint32_t tag,
                                                                 NSObject *destination);
    // The opposite direction: reads the dictionary or text form out of a geometry value. Neither
    // `cls` nor `destination` has a part in it.
    static Ref<NSObject> convertValue_toType_destinationObject(Class cls, NSObject *value, uint32_t tag,
                                                               NSObject *destination);

    // What a subclass describes (the base describes nothing: no components): its tag, its encoding, component
    // names in order.
    virtual uint32_t tag() const { return 0; }
    // Compared with a box's type encoding before `unboxed` may read it, so it must be the encoding
    // of exactly the structure that `unboxed` expects.
    virtual const char *encoding() const { return ""; }
    // The length of this list decides how many numbers the setters read and accept. It is returned
    // by reference, so an override needs storage that outlives the call.
    virtual const std::vector<const char *> &componentNames() const;
    // Components in order, as the platform structure lays them out.
    virtual std::vector<double> components() const { return {}; }
    // Stores all components with no notification or write-back.
    virtual void storeComponents(const std::vector<double> &) {}
    // Works from the list it is given, not from the stored structure, and needs one entry for each
    // component name.
    virtual Ref<NSValue> boxed(const std::vector<double> &) const { return nullptr; }
    // Does no type check of its own; `setValue` makes that check first.
    virtual std::vector<double> unboxed(NSValue *) const { return {}; }

  protected:
    // The setter path of one component: notify, store, notify, write back.
    void changeComponent(double &field, double value);
    // setStructValue: compares first; equal components change nothing.
    void updateComponents(const std::vector<double> &c);

  private:
    // Weak, so a value can outlive its owner; changes then stay local to the value.
    Weak<NSObject> owner_;
    Ref<NSString> key_;
};

// A point with components x and y. If it is bound to a view's "center", setting x sends the view a
// whole new point holding the present y.
class PAVOPoint : public PAVOStruct {
    PAVO_OBJC_CLASS(PAVOPoint, PAVOStruct)
  public:
    PAVOPoint() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPoint> &b);
    // The same number as `tag`, but available from the class without an instance. The two must be
    // changed together; the other subclasses repeat the pair.
    static uint32_t bridgeType() { return 28; }
    Ref<PAVOPoint> initWithX_y(double x, double y);
    double x() const { return p_.x; }
    double y() const { return p_.y; }
    // Hands over the stored field itself, which `changeComponent` assigns between the two
    // notifications.
    void setX(double v) { changeComponent(p_.x, v); }
    void setY(double v) { changeComponent(p_.y, v); }
    // Returned by value, so editing the result neither changes the receiver nor reaches the owner.
    CGPoint structValue() const { return p_; }
    // Setting an equal point is silent, whereas `setX` with the present x still notifies and
    // writes back.
    void setStructValue(CGPoint p) { updateComponents({p.x, p.y}); }

    uint32_t tag() const override { return 28; }
    const char *encoding() const override { return pavo::objc::kCGPointEncoding; }
    const std::vector<const char *> &componentNames() const override;
    std::vector<double> components() const override { return {p_.x, p_.y}; }
    // Indexes without a length check; `updateComponents` compares the length beforehand, and
    // `copy` passes a list from the same class.
    void storeComponents(const std::vector<double> &c) override { p_ = {c[0], c[1]}; }
    Ref<NSValue> boxed(const std::vector<double> &c) const override;
    std::vector<double> unboxed(NSValue *value) const override;

  private:
    CGPoint p_;
};

// Has the same two-double layout as a point, so it is the tag and the encoding that keep the two
// from being taken for each other.
class PAVOSize : public PAVOStruct {
    PAVO_OBJC_CLASS(PAVOSize, PAVOStruct)
  public:
    PAVOSize() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSize> &b);
    static uint32_t bridgeType() { return 30; }
    Ref<PAVOSize> initWithWidth_height(double w, double h);
    double width() const { return s_.width; }
    double height() const { return s_.height; }
    void setWidth(double v) { changeComponent(s_.width, v); }
    void setHeight(double v) { changeComponent(s_.height, v); }
    CGSize structValue() const { return s_; }
    void setStructValue(CGSize s) { updateComponents({s.width, s.height}); }

    uint32_t tag() const override { return 30; }
    const char *encoding() const override { return pavo::objc::kCGSizeEncoding; }
    const std::vector<const char *> &componentNames() const override;
    std::vector<double> components() const override { return {s_.width, s_.height}; }
    void storeComponents(const std::vector<double> &c) override { s_ = {c[0], c[1]}; }
    Ref<NSValue> boxed(const std::vector<double> &c) const override;
    std::vector<double> unboxed(NSValue *value) const override;

  private:
    CGSize s_;
};

// A rectangle stored as given, with negative sides allowed. Apart from its components it offers
// geometry calculations, which return plain structures or numbers and don't touch the receiver or
// its owner.
class PAVORect : public PAVOStruct {
    PAVO_OBJC_CLASS(PAVORect, PAVOStruct)
  public:
    PAVORect() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORect> &b);
    static uint32_t bridgeType() { return 29; }
    Ref<PAVORect> initWithX_y_width_height(double x, double y, double w, double h);
    Ref<PAVORect> initWithStructValue(CGRect r);
    double x() const { return r_.origin.x; }
    double y() const { return r_.origin.y; }
    // The stored side, which may be negative; maxX() - minX() gives the extent as a positive
    // number.
    double width() const { return r_.size.width; }
    double height() const { return r_.size.height; }
    void setX(double v) { changeComponent(r_.origin.x, v); }
    void setY(double v) { changeComponent(r_.origin.y, v); }
    void setWidth(double v) { changeComponent(r_.size.width, v); }
    void setHeight(double v) { changeComponent(r_.size.height, v); }
    CGRect structValue() const { return r_; }
    // Moves and resizes in one step, with a single notification and write-back, where `setX`
    // followed by `setWidth` would cause two of each.
    void setStructValue(CGRect r) { updateComponents({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

    // Shrinks by `d` on both sides of each axis; gives CGRectNull when a side would become
    // negative.
    CGRect rectWithInset(CGPoint d) const;
    CGRect rectWithOffset(CGPoint d) const;
    CGRect rectByUnion(CGRect o) const;
    // CGRectNull when the rectangles lie apart, but a rectangle with a zero side when they just
    // touch.
    CGRect rectByIntersection(CGRect o) const;
    BOOL containsPoint(CGPoint p) const;
    BOOL containsRect(CGRect o) const;
    BOOL intersectsRect(CGRect o) const;
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    double midX() const;
    double midY() const;

    uint32_t tag() const override { return 29; }
    const char *encoding() const override { return pavo::objc::kCGRectEncoding; }
    const std::vector<const char *> &componentNames() const override;
    std::vector<double> components() const override {
        // Origin before size; `storeComponents` takes the numbers apart again in this order.
        return {r_.origin.x, r_.origin.y, r_.size.width, r_.size.height};
    }
    void storeComponents(const std::vector<double> &c) override { r_ = {{c[0], c[1]}, {c[2], c[3]}}; }
    Ref<NSValue> boxed(const std::vector<double> &c) const override;
    std::vector<double> unboxed(NSValue *value) const override;

  private:
    CGRect r_;
};

// Four distances in the order top, left, bottom, right. It has as many components as a rectangle,
// but its different tag gives it the flat text form "{1, 2, 3, 4}".
class PAVOEdgeInsets : public PAVOStruct {
    PAVO_OBJC_CLASS(PAVOEdgeInsets, PAVOStruct)
  public:
    PAVOEdgeInsets() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOEdgeInsets> &b);
    static uint32_t bridgeType() { return 31; }
    Ref<PAVOEdgeInsets> initWithTop_left_bottom_right(double t, double l, double b, double r);
    double top() const { return e_.top; }
    double left() const { return e_.left; }
    double bottom() const { return e_.bottom; }
    double right() const { return e_.right; }
    void setTop(double v) { changeComponent(e_.top, v); }
    void setLeft(double v) { changeComponent(e_.left, v); }
    void setBottom(double v) { changeComponent(e_.bottom, v); }
    void setRight(double v) { changeComponent(e_.right, v); }
    // A copy; to change several sides with one write-back, edit it and pass it to
    // `setStructValue`.
    UIEdgeInsets structValue() const { return e_; }
    void setStructValue(UIEdgeInsets e) { updateComponents({e.top, e.left, e.bottom, e.right}); }

    uint32_t tag() const override { return 31; }
    const char *encoding() const override { return pavo::objc::kUIEdgeInsetsEncoding; }
    const std::vector<const char *> &componentNames() const override;
    std::vector<double> components() const override { return {e_.top, e_.left, e_.bottom, e_.right}; }
    void storeComponents(const std::vector<double> &c) override { e_ = {c[0], c[1], c[2], c[3]}; }
    Ref<NSValue> boxed(const std::vector<double> &c) const override;
    std::vector<double> unboxed(NSValue *value) const override;

  private:
    UIEdgeInsets e_;
};

// A horizontal and a vertical distance. Its components are named horizontal and vertical, so a
// dictionary with x and y keys would set both to zero.
class PAVOOffset : public PAVOStruct {
    PAVO_OBJC_CLASS(PAVOOffset, PAVOStruct)
  public:
    PAVOOffset() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOOffset> &b);
    static uint32_t bridgeType() { return 32; }
    Ref<PAVOOffset> initWithHorizontal_vertical(double h, double v);
    double horizontal() const { return o_.horizontal; }
    double vertical() const { return o_.vertical; }
    void setHorizontal(double v) { changeComponent(o_.horizontal, v); }
    void setVertical(double v) { changeComponent(o_.vertical, v); }
    UIOffset structValue() const { return o_; }
    void setStructValue(UIOffset o) { updateComponents({o.horizontal, o.vertical}); }

    uint32_t tag() const override { return 32; }
    const char *encoding() const override { return pavo::objc::kUIOffsetEncoding; }
    const std::vector<const char *> &componentNames() const override;
    std::vector<double> components() const override { return {o_.horizontal, o_.vertical}; }
    // Plain assignment with no notification, which is why `copy` can use it on a fresh object.
    void storeComponents(const std::vector<double> &c) override { o_ = {c[0], c[1]}; }
    Ref<NSValue> boxed(const std::vector<double> &c) const override;
    std::vector<double> unboxed(NSValue *value) const override;

  private:
    UIOffset o_;
};

// The platform's text of a structure: "{a, b}" with numbers in shortest form,
// rectangles as "{{x, y}, {w, h}}". The reader takes the numbers in order and
// gives zeros for what it cannot read.
std::string pavo_geometry_text(const std::vector<double> &c, bool nested);
// Returns `count` numbers whatever the text holds, so callers index the result without checking
// its size.
std::vector<double> pavo_geometry_parse(const std::string &text, size_t count);
