/*
 * Implements the geometry values on one base class that handles them as a flat list of doubles.
 * The boxed, text and dictionary setters turn their input into such a list and meet in
 * `updateComponents`, while a single component goes through `changeComponent`. Both notify
 * observers around the store and then write the boxed structure back to the bound owner, if there
 * is one. Subclasses supply the names, the encoding and the boxing. The rectangle calculations
 * return plain structures and leave the receiver as it was.
 */
#include "kit/PAVOGeometry.h"

#include "platform/graphics/CGRectFunctions.h"
#include "platform/uikit/UIGeometry.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

PAVO_OBJC_REGISTER(PAVOStruct)
PAVO_OBJC_REGISTER(PAVOPoint)
PAVO_OBJC_REGISTER(PAVOSize)
PAVO_OBJC_REGISTER(PAVORect)
PAVO_OBJC_REGISTER(PAVOEdgeInsets)
PAVO_OBJC_REGISTER(PAVOOffset)

std::string pavo_geometry_text(const std::vector<double> &c, bool nested) {
    // Writes the shortest digits that read back as the same double, independent of locale.
    // Shortest can mean an exponent: 100 gives "100", but 100000 gives "1e+05".
    auto num = [](double d) {
        char buf[64];
        // Negative zero compares equal to 0 and is replaced, so it prints as "0" and not "-0".
        auto r = std::to_chars(buf, buf + sizeof buf, d == 0 ? 0.0 : d);
        return std::string(buf, r.ptr);
    };
    std::string out;
    // Edge insets have four components too, so the count alone can't choose the nested form; the
    // caller has to ask for it.
    if (nested && c.size() == 4)
        return "{{" + num(c[0]) + ", " + num(c[1]) + "}, {" + num(c[2]) + ", " + num(c[3]) + "}}";
    out = "{";
    for (size_t i = 0; i < c.size(); i++)
        out += (i ? ", " : "") + num(c[i]);
    return out + "}";
}

std::vector<double> pavo_geometry_parse(const std::string &text, size_t count) {
    // Callers depend on getting exactly `count` numbers: one indexes the result directly, and
    // `updateComponents` drops a list of another length.
    return pavo::uikit::numbersInText(text, count);
}

// ---- base ----

void PAVOStruct::registerClass(pavo::objc::ClassBuilder<PAVOStruct> &b) {
    // In the attribute text N means nonatomic, & retained and C copied, as in Objective-C property
    // attributes.
    b.property("value", &PAVOStruct::value, &PAVOStruct::setValue, "&,N")
        .property("stringValue", &PAVOStruct::stringValue, &PAVOStruct::setStringValue, "C,N")
        .property("dictValue", &PAVOStruct::dictValue, &PAVOStruct::setDictValue, "C,N")
        .method("initWithValue:", &PAVOStruct::initWithValue)
        .method("String", &PAVOStruct::String)
        .method("setTargetObject:withKey:", &PAVOStruct::setTargetObject_withKey)
        .method("propagateValue", &PAVOStruct::propagateValue)
        .classMethod("convertValue:fromType:destinationObject:",
                     &PAVOStruct::convertValue_fromType_destinationObject)
        .classMethod("convertValue:toType:destinationObject:",
                     &PAVOStruct::convertValue_toType_destinationObject)
        .exposed("$Struct", {"stringValue", "dictValue", "String"});
}

const std::vector<const char *> &PAVOStruct::componentNames() const {
    // Static, because the function returns a reference that must outlive the call. The empty list
    // is also what makes the setters of a plain PAVOStruct return early.
    static const std::vector<const char *> none;
    return none;
}

Ref<PAVOStruct> PAVOStruct::initWithValue(NSValue *v) {
    // Uses the ordinary setter, so a box of the wrong type leaves the components as they were and
    // the receiver is still returned.
    setValue(v);
    return Ref<PAVOStruct>(this);
}

Ref<NSValue> PAVOStruct::value() const {
    return boxed(components());
}

void PAVOStruct::setValue(NSValue *v) {
    // The encoding check must come before `unboxed`, which reads the box as the subclass's own
    // structure. A boxed CGSize offered to a PAVOPoint is ignored, although both hold two doubles.
    if (!v || componentNames().empty() || std::string(v->objCType()) != encoding()) return;
    updateComponents(unboxed(v));
}

Ref<NSString> PAVOStruct::stringValue() const {
    // 29 is the tag of PAVORect, the one class here whose text has nested braces.
    return NSString::fromUTF8(pavo_geometry_text(components(), tag() == 29));
}

void PAVOStruct::setStringValue(NSString *text) {
    if (componentNames().empty()) return;
    // Short text is not refused: since the reader fills up with zeros, "{5}" sets a point to (5,
    // 0).
    updateComponents(pavo_geometry_parse(text ? text->UTF8String() : "", componentNames().size()));
}

Ref<NSDictionary> PAVOStruct::dictValue() const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    std::vector<double> c = components();
    const auto &names = componentNames();
    // Pairs names and components by index, so a subclass must list both in the same order and
    // number.
    for (size_t i = 0; i < names.size(); i++)
        d->setObject_forKey(NSNumber::numberWithDouble(c[i]), NSString::fromUTF8(names[i]));
    return d;
}

void PAVOStruct::setDictValue(NSDictionary *dict) {
    const auto &names = componentNames();
    if (names.empty()) return;
    // Starting from zeros means that a missing key resets its component and doesn't keep the old
    // value: a 30x40 size given just width 5 becomes 5x0. A nil dictionary sets zeros throughout.
    std::vector<double> c(names.size(), 0.0);
    for (size_t i = 0; dict && i < names.size(); i++) {
        NSObject *entry = dict->objectForKey(NSString::fromUTF8(names[i]));
        // Numbers and numeric strings are both accepted; an entry of another type leaves the zero
        // in place.
        if (auto *n = dynamic_cast<NSNumber *>(entry))
            c[i] = n->doubleValue();
        else if (auto *s = dynamic_cast<NSString *>(entry))
            c[i] = pavo_geometry_parse(s->UTF8String(), 1)[0];
    }
    updateComponents(c);
}

void PAVOStruct::setTargetObject_withKey(NSObject *object, NSString *key) {
    // Held weakly, so a value kept by a script doesn't keep the owner alive. Binding by itself
    // writes nothing to the owner.
    owner_ = Weak<NSObject>(Ref<NSObject>(object));
    key_ = key;
}

void PAVOStruct::propagateValue() {
    // The strong reference keeps the owner alive through the write below. Unbound values and
    // values whose owner has gone stop at the next check.
    Ref<NSObject> owner = owner_.lock();
    if (!owner || !key_ || key_->length() == 0) return;
    // Sends the whole structure through key-value coding: after a change of x on a value bound to
    // "frame", the owner receives a complete boxed rectangle.
    owner->setValue_forKey(value(), key_);
}

// Makes no comparison first, so setting a component to its present value still notifies and writes
// back, unlike `updateComponents`. `field` must refer to the receiver's own storage, because
// `propagateValue` reads the components again.
void PAVOStruct::changeComponent(double &field, double v) {
    willChange("value");
    field = v;
    didChange("value");
    propagateValue();
}

void PAVOStruct::updateComponents(const std::vector<double> &c) {
    // The length check protects `storeComponents`, whose overrides index without checking. The
    // comparison stops needless write-backs, though a NaN component is unequal to itself and so
    // counts as a change each time.
    if (c.size() != componentNames().size() || c == components()) return;
    willChange("value");
    storeComponents(c);
    didChange("value");
    // Comes after the store, since the owner is sent what `value` reads now. Observers of this
    // object are therefore told before the owner has the new structure.
    propagateValue();
}

BOOL PAVOStruct::isEqual(const NSObject *other) const {
    const auto *o = dynamic_cast<const PAVOStruct *>(other);
    // The other object must be of the receiver's class or a subclass, so a point and a size with
    // the same numbers differ. The comparison is exact, with no tolerance, and ignores the
    // binding.
    if (!o || !o->isKindOfClass(getClass())) return NO;
    return components() == o->components();
}

Ref<NSObject> PAVOStruct::copy() const {
    // Allocates from the runtime class, so copying through a PAVOStruct reference still gives a
    // rectangle for a rectangle.
    Ref<NSObject> fresh = getClass()->alloc();
    auto *s = dynamic_cast<PAVOStruct *>(fresh.get());
    // Stores directly, with no notification, and leaves owner and key unset, so changing the copy
    // doesn't write to the original's owner.
    if (s) s->storeComponents(components());
    return fresh;
}

Ref<NSObject> PAVOStruct::convertValue_fromType_destinationObject(Class cls, NSObject *value, uint32_t tag,
                                                                  NSObject *) {
    // The instance is needed even before a conversion is chosen, since the target's tag comes from
    // a virtual method. A class outside the PAVOStruct family ends in null.
    Ref<NSObject> fresh = cls->alloc();
    auto *s = dynamic_cast<PAVOStruct *>(fresh.get());
    if (!s) return nullptr;
    // A value already of the wanted type is returned itself; the fresh instance is dropped.
    if (tag == s->tag()) return Ref<NSObject>(value);
    if (tag == 25) {
        // Tag 25 marks a dictionary. If the value isn't one, the cast gives null and a geometry
        // class yields a zero structure, not a null result.
        s->setDictValue(dynamic_cast<NSDictionary *>(value));
        return fresh;
    }
    if (tag == 23) {
        // Tag 23 marks a string, and the text goes through the same lenient parsing as
        // `setStringValue`.
        s->setStringValue(dynamic_cast<NSString *>(value));
        return fresh;
    }
    return nullptr;
}

Ref<NSObject> PAVOStruct::convertValue_toType_destinationObject(Class, NSObject *value, uint32_t tag,
                                                                NSObject *) {
    auto *s = dynamic_cast<PAVOStruct *>(value);
    // Here a value that isn't a PAVOStruct gives null, because there are no components to convert.
    if (tag == 25) return s ? Ref<NSObject>(s->dictValue()) : nullptr;
    if (tag == 23) return s ? Ref<NSObject>(s->stringValue()) : nullptr;
    // A geometry value wanted as a point passes through unchanged.
    if (tag == 28) return Ref<NSObject>(value);
    return nullptr;
}

// ---- the five classes ----

void PAVOPoint::registerClass(pavo::objc::ClassBuilder<PAVOPoint> &b) {
    b.property("x", &PAVOPoint::x, &PAVOPoint::setX, "N")
        .property("y", &PAVOPoint::y, &PAVOPoint::setY, "N")
        .property("structValue", &PAVOPoint::structValue, &PAVOPoint::setStructValue, "N")
        .method("initWithX:y:", &PAVOPoint::initWithX_y)
        .classMethod("bridgeType", &PAVOPoint::bridgeType)
        .exposed("Point", {"x", "y", "initWithX:y:"});
}
Ref<PAVOPoint> PAVOPoint::initWithX_y(double x, double y) {
    // Written straight to the structure, unlike the property setters: an initializer neither
    // notifies nor writes back. The other component initializers below do the same.
    p_ = {x, y};
    return Ref<PAVOPoint>(this);
}
const std::vector<const char *> &PAVOPoint::componentNames() const {
    // These names are the dictionary keys, and their number is the length expected by the setters.
    // The order must match `components`, `storeComponents`, `boxed` and `unboxed`.
    static const std::vector<const char *> n{"x", "y"};
    return n;
}
Ref<NSValue> PAVOPoint::boxed(const std::vector<double> &c) const {
    return NSValue::valueWithCGPoint({c[0], c[1]});
}
std::vector<double> PAVOPoint::unboxed(NSValue *v) const {
    // Reached through `setValue`, which has already matched the box's encoding to a point.
    CGPoint p = v->CGPointValue();
    return {p.x, p.y};
}

void PAVOSize::registerClass(pavo::objc::ClassBuilder<PAVOSize> &b) {
    b.property("width", &PAVOSize::width, &PAVOSize::setWidth, "N")
        .property("height", &PAVOSize::height, &PAVOSize::setHeight, "N")
        .property("structValue", &PAVOSize::structValue, &PAVOSize::setStructValue, "N")
        .method("initWithWidth:height:", &PAVOSize::initWithWidth_height)
        .classMethod("bridgeType", &PAVOSize::bridgeType)
        .exposed("Size", {"width", "height", "initWithWidth:height:"});
}
Ref<PAVOSize> PAVOSize::initWithWidth_height(double w, double h) {
    s_ = {w, h};
    return Ref<PAVOSize>(this);
}
const std::vector<const char *> &PAVOSize::componentNames() const {
    static const std::vector<const char *> n{"width", "height"};
    return n;
}
Ref<NSValue> PAVOSize::boxed(const std::vector<double> &c) const {
    return NSValue::valueWithCGSize({c[0], c[1]});
}
std::vector<double> PAVOSize::unboxed(NSValue *v) const {
    CGSize s = v->CGSizeValue();
    return {s.width, s.height};
}

void PAVORect::registerClass(pavo::objc::ClassBuilder<PAVORect> &b) {
    b.property("x", &PAVORect::x, &PAVORect::setX, "N")
        .property("y", &PAVORect::y, &PAVORect::setY, "N")
        .property("width", &PAVORect::width, &PAVORect::setWidth, "N")
        .property("height", &PAVORect::height, &PAVORect::setHeight, "N")
        .property("structValue", &PAVORect::structValue, &PAVORect::setStructValue, "N")
        .method("initWithStructValue:", &PAVORect::initWithStructValue)
        .method("initWithX:y:width:height:", &PAVORect::initWithX_y_width_height)
        .method("rectWithInset:", &PAVORect::rectWithInset)
        .method("rectWithOffset:", &PAVORect::rectWithOffset)
        .method("rectByUnion:", &PAVORect::rectByUnion)
        .method("rectByIntersection:", &PAVORect::rectByIntersection)
        .method("containsPoint:", &PAVORect::containsPoint)
        .method("containsRect:", &PAVORect::containsRect)
        .method("intersectsRect:", &PAVORect::intersectsRect)
        .method("minX", &PAVORect::minX)
        .method("maxX", &PAVORect::maxX)
        .method("minY", &PAVORect::minY)
        .method("maxY", &PAVORect::maxY)
        .method("midX", &PAVORect::midX)
        .method("midY", &PAVORect::midY)
        .classMethod("bridgeType", &PAVORect::bridgeType)
        .exposed("Rect", {"x", "y", "width", "height", "initWithStructValue:", "initWithX:y:width:height:",
                          "rectWithInset:", "rectWithOffset:", "rectByUnion:", "rectByIntersection:",
                          "containsPoint:", "containsRect:", "intersectsRect:", "minX", "maxX", "minY",
                          "maxY", "midX", "midY"});
}
Ref<PAVORect> PAVORect::initWithX_y_width_height(double x, double y, double w, double h) {
    // Negative sides are stored as given; most calculations below standardize a copy when they
    // need ordered edges.
    r_ = {{x, y}, {w, h}};
    return Ref<PAVORect>(this);
}
Ref<PAVORect> PAVORect::initWithStructValue(CGRect r) {
    return initWithX_y_width_height(r.origin.x, r.origin.y, r.size.width, r.size.height);
}
const std::vector<const char *> &PAVORect::componentNames() const {
    // The dictionary form is flat, with four keys side by side, although the text form nests
    // origin and size.
    static const std::vector<const char *> n{"x", "y", "width", "height"};
    return n;
}
Ref<NSValue> PAVORect::boxed(const std::vector<double> &c) const {
    return NSValue::valueWithCGRect({{c[0], c[1]}, {c[2], c[3]}});
}
std::vector<double> PAVORect::unboxed(NSValue *v) const {
    CGRect r = v->CGRectValue();
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// Moves both edges on an axis by the same amount: {0, 0, 100, 50} inset by (10, 5) gives {10, 5,
// 80, 40}. A negative inset enlarges the rectangle.
CGRect PAVORect::rectWithInset(CGPoint d) const {
    CGRect r = CGRectStandardize(r_);
    r.origin.x += d.x;
    r.origin.y += d.y;
    r.size.width -= 2 * d.x;
    r.size.height -= 2 * d.y;
    // Insetting past the middle has no meaningful result: a height of 50 inset by 30 would be -10.
    // A side of exactly zero is still returned.
    if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
    return r;
}
CGRect PAVORect::rectWithOffset(CGPoint d) const {
    // Not standardized, so negative sides survive the move.
    CGRect r = r_;
    r.origin.x += d.x;
    r.origin.y += d.y;
    return r;
}
CGRect PAVORect::rectByUnion(CGRect o) const {
    CGRect a = CGRectStandardize(r_), b = CGRectStandardize(o);
    // A null rectangle has its origin at infinity, which would spoil the minimum and maximum
    // below, so the other rectangle is the answer.
    if (CGRectIsNull(a)) return b;
    if (CGRectIsNull(b)) return a;
    double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // The smallest box around both: {0, 0, 10, 10} with {20, 5, 10, 10} gives {0, 0, 30, 15},
    // including the gap between them.
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}
CGRect PAVORect::rectByIntersection(CGRect o) const {
    CGRect a = CGRectStandardize(r_), b = CGRectStandardize(o);
    double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // The strict comparison lets touching rectangles through with a zero side: {0, 0, 10, 10} and
    // {10, 0, 5, 5} give {10, 0, 0, 5}, not null.
    if (x1 < x0 || y1 < y0) return CGRectNull;
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}
BOOL PAVORect::containsPoint(CGPoint p) const {
    CGRect a = CGRectStandardize(r_);
    // The low edges belong to the rectangle and the high edges don't: {0, 0, 10, 10} contains (0,
    // 0) but not (10, 10). A rectangle with a zero side contains no point.
    return p.x >= a.origin.x && p.x < a.origin.x + a.size.width && p.y >= a.origin.y &&
           p.y < a.origin.y + a.size.height;
}
BOOL PAVORect::containsRect(CGRect o) const {
    CGRect a = CGRectStandardize(r_), b = CGRectStandardize(o);
    // Both edges are inclusive here, so a rectangle contains itself, and an empty one at the far
    // corner counts as inside although `containsPoint` refuses that corner.
    return b.origin.x >= a.origin.x && b.origin.y >= a.origin.y &&
           b.origin.x + b.size.width <= a.origin.x + a.size.width &&
           b.origin.y + b.size.height <= a.origin.y + a.size.height;
}
BOOL PAVORect::intersectsRect(CGRect o) const {
    CGRect i = rectByIntersection(o);
    // Asks for a real area, so rectangles that merely share an edge don't intersect, even though
    // `rectByIntersection` gives them a non-null result.
    return !CGRectIsNull(i) && i.size.width > 0 && i.size.height > 0;
}
double PAVORect::minX() const {
    // Differs from x() when the width is negative: x 10 with width -4 has minX 6 and maxX 10.
    return CGRectStandardize(r_).origin.x;
}
double PAVORect::maxX() const {
    CGRect a = CGRectStandardize(r_);
    return a.origin.x + a.size.width;
}
double PAVORect::minY() const {
    return CGRectStandardize(r_).origin.y;
}
double PAVORect::maxY() const {
    CGRect a = CGRectStandardize(r_);
    return a.origin.y + a.size.height;
}
double PAVORect::midX() const {
    CGRect a = CGRectStandardize(r_);
    return a.origin.x + a.size.width / 2;
}
double PAVORect::midY() const {
    CGRect a = CGRectStandardize(r_);
    return a.origin.y + a.size.height / 2;
}

void PAVOEdgeInsets::registerClass(pavo::objc::ClassBuilder<PAVOEdgeInsets> &b) {
    b.property("top", &PAVOEdgeInsets::top, &PAVOEdgeInsets::setTop, "N")
        .property("left", &PAVOEdgeInsets::left, &PAVOEdgeInsets::setLeft, "N")
        .property("bottom", &PAVOEdgeInsets::bottom, &PAVOEdgeInsets::setBottom, "N")
        .property("right", &PAVOEdgeInsets::right, &PAVOEdgeInsets::setRight, "N")
        .property("structValue", &PAVOEdgeInsets::structValue, &PAVOEdgeInsets::setStructValue, "N")
        .method("initWithTop:left:bottom:right:", &PAVOEdgeInsets::initWithTop_left_bottom_right)
        .classMethod("bridgeType", &PAVOEdgeInsets::bridgeType)
        .exposed("EdgeInsets", {"top", "left", "bottom", "right", "initWithTop:left:bottom:right:"});
}
Ref<PAVOEdgeInsets> PAVOEdgeInsets::initWithTop_left_bottom_right(double t, double l, double b, double r) {
    e_ = {t, l, b, r};
    return Ref<PAVOEdgeInsets>(this);
}
const std::vector<const char *> &PAVOEdgeInsets::componentNames() const {
    // Follows the field order of UIEdgeInsets, so the text form reads top, left, bottom, right.
    static const std::vector<const char *> n{"top", "left", "bottom", "right"};
    return n;
}
Ref<NSValue> PAVOEdgeInsets::boxed(const std::vector<double> &c) const {
    return NSValue::valueWithUIEdgeInsets({c[0], c[1], c[2], c[3]});
}
std::vector<double> PAVOEdgeInsets::unboxed(NSValue *v) const {
    UIEdgeInsets e = v->UIEdgeInsetsValue();
    return {e.top, e.left, e.bottom, e.right};
}

void PAVOOffset::registerClass(pavo::objc::ClassBuilder<PAVOOffset> &b) {
    b.property("horizontal", &PAVOOffset::horizontal, &PAVOOffset::setHorizontal, "N")
        .property("vertical", &PAVOOffset::vertical, &PAVOOffset::setVertical, "N")
        .property("structValue", &PAVOOffset::structValue, &PAVOOffset::setStructValue, "N")
        .method("initWithHorizontal:vertical:", &PAVOOffset::initWithHorizontal_vertical)
        .classMethod("bridgeType", &PAVOOffset::bridgeType)
        .exposed("Offset", {"horizontal", "vertical", "initWithHorizontal:vertical:"});
}
Ref<PAVOOffset> PAVOOffset::initWithHorizontal_vertical(double h, double v) {
    o_ = {h, v};
    return Ref<PAVOOffset>(this);
}
const std::vector<const char *> &PAVOOffset::componentNames() const {
    static const std::vector<const char *> n{"horizontal", "vertical"};
    return n;
}
Ref<NSValue> PAVOOffset::boxed(const std::vector<double> &c) const {
    // Takes horizontal first, matching `unboxed` below; swapping one of them would exchange the
    // axes on a round trip through `value`.
    return NSValue::valueWithUIOffset({c[0], c[1]});
}
std::vector<double> PAVOOffset::unboxed(NSValue *v) const {
    UIOffset o = v->UIOffsetValue();
    return {o.horizontal, o.vertical};
}
