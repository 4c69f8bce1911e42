// Geometry values: forms, equality, conversions, and write-back to the owner.
#include "kit/PAVOGeometry.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

namespace geometry_test {

// A minimal owner for a bound rectangle. It offers "frame" as a property to be written by key, and
// counts the writes so that a test can tell a repeated write from none.
class GeometryOwner : public NSObject {
    PAVO_OBJC_CLASS(GeometryOwner, NSObject)
  public:
    GeometryOwner() = default;
    static void registerClass(pavo::objc::ClassBuilder<GeometryOwner> &b) {
        b.property("frame", &GeometryOwner::frame, &GeometryOwner::setFrame, "N");
    }
    CGRect frame() const { return frame_; }
    // Counts each call, even one with an equal rectangle; the write-back test relies on that.
    void setFrame(CGRect r) {
        frame_ = r;
        writes++;
    }
    CGRect frame_;
    int writes = 0;
};
PAVO_OBJC_REGISTER(GeometryOwner)

std::string text(NSObject *o) {
    // A nil object reads as "nil", so a failed conversion shows up as a text mismatch, not a
    // crash.
    return o ? o->description()->UTF8String() : "nil";
}

TEST(Geometry, TextForms) {
    Ref<PAVORect> r = PAVORect::alloc();
    r->initWithX_y_width_height(0, 20, 320, 44.5);
    EXPECT_EQ(text(r), "{{0, 20}, {320, 44.5}}");
    Ref<PAVOPoint> p = PAVOPoint::alloc();
    p->setStringValue(NSString::fromUTF8("{1.5, -2}"));
    EXPECT_EQ(p->x(), 1.5);
    EXPECT_EQ(p->y(), -2);
    // Unreadable text resets the value instead of keeping it: the point held {1.5, -2} before this
    // line.
    p->setStringValue(NSString::fromUTF8("garbage"));
    EXPECT_EQ(text(p), "{0, 0}");
    Ref<PAVOEdgeInsets> e = PAVOEdgeInsets::alloc();
    e->setStringValue(e->stringValue());
    EXPECT_EQ(text(e), "{0, 0, 0, 0}");
}

TEST(Geometry, DictionaryForms) {
    Ref<PAVOPoint> p = PAVOPoint::alloc();
    p->initWithX_y(9, 9);
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // The number is given as a string here and as NSNumber for the offset below; both kinds must
    // be accepted.
    d->setObject_forKey(NSString::fromUTF8("5"), NSString::fromUTF8("x"));
    p->setDictValue(d);
    EXPECT_EQ(p->x(), 5);
    EXPECT_EQ(p->y(), 0); // a missing key is 0, not the old value
    Ref<PAVOOffset> o = PAVOOffset::alloc();
    Ref<NSMutableDictionary> od = NSMutableDictionary::dictionary();
    od->setObject_forKey(NSNumber::numberWithInt(3), NSString::fromUTF8("horizontal"));
    od->setObject_forKey(NSNumber::numberWithInt(4), NSString::fromUTF8("vertical"));
    o->setDictValue(od);
    EXPECT_EQ(text(o), "{3, 4}");
    EXPECT_EQ(o->dictValue()->count(), 2u);
}

// A size and a point both hold two numbers, so the check has to go by the boxed type. A refused
// box, or null, leaves the old value in place.
TEST(Geometry, BoxedFormAcceptsOnlyItsOwnStructure) {
    Ref<PAVOPoint> p = PAVOPoint::alloc();
    p->initWithX_y(1, 2);
    p->setValue(NSValue::valueWithCGSize({7, 8}));
    EXPECT_EQ(text(p), "{1, 2}");
    p->setValue(NSValue::valueWithCGPoint({7, 8}));
    EXPECT_EQ(text(p), "{7, 8}");
    p->setValue(nullptr);
    EXPECT_EQ(text(p), "{7, 8}");
}

// Equality needs the same kind as well as the same numbers: the point {1, 2} is not the size {1,
// 2}. A copy is equal but starts without an owner.
TEST(Geometry, EqualityAndCopies) {
    Ref<PAVOPoint> p = PAVOPoint::alloc();
    p->initWithX_y(1, 2);
    Ref<PAVOSize> s = PAVOSize::alloc();
    s->initWithWidth_height(1, 2);
    EXPECT_FALSE(p->isEqual(s));
    Ref<NSObject> c = p->copy();
    EXPECT_TRUE(p->isEqual(c));
    EXPECT_EQ(static_cast<PAVOStruct *>(c.get())->targetObject(), nullptr);
}

// The class to build is passed in, as the hook sits on the shared base. With code 23 a string
// becomes a point and a point becomes a string; code 24 gives nil.
TEST(Geometry, ConversionHooks) {
    Ref<NSObject> made = PAVOStruct::convertValue_fromType_destinationObject(
        PAVOPoint::class_(), NSString::fromUTF8("{1, 2}"), 23, nullptr);
    EXPECT_EQ(text(made), "{1, 2}");
    EXPECT_EQ(PAVOStruct::convertValue_fromType_destinationObject(PAVOPoint::class_(),
                                                                  NSString::fromUTF8("x"), 24, nullptr),
              nullptr);
    EXPECT_EQ(text(PAVOStruct::convertValue_toType_destinationObject(PAVOPoint::class_(), made, 23, nullptr)),
              "{1, 2}");
}

TEST(Geometry, BoundValuesWriteBackAndCopiesDoNot) {
    Ref<GeometryOwner> owner = GeometryOwner::alloc();
    // Set past setFrame, so the write count still starts at 0.
    owner->frame_ = CGRectMake(0, 0, 10, 10);
    Ref<PAVORect> r = PAVORect::alloc();
    // The value is loaded before it is bound, so loading it causes no write and the first setX
    // brings the count to 1.
    r->setValue(NSValue::valueWithCGRect(owner->frame()));
    r->setTargetObject_withKey(owner, NSString::fromUTF8("frame"));
    r->setX(5);
    EXPECT_EQ(owner->frame().origin.x, 5);
    EXPECT_EQ(owner->writes, 1);
    // An unchanged structure writes nothing; a component setter always writes.
    r->setStructValue(r->structValue());
    EXPECT_EQ(owner->writes, 1);
    r->setX(5);
    EXPECT_EQ(owner->writes, 2);
    Ref<NSObject> copy = r->copy();
    static_cast<PAVORect *>(copy.get())->setY(99);
    EXPECT_EQ(owner->frame().origin.y, 0);
    // A gone owner silently unbinds.
    owner = nullptr;
    // With the owner's reference dropped, the setter must still change the value itself.
    r->setX(1);
    EXPECT_EQ(r->x(), 1);
}

// The far edges are outside: x = 10 is not contained in a rectangle from 0 to 10. An inset is
// taken from both sides, so {1, 2} leaves 10 - 2 = 8 by 10 - 4 = 6.
TEST(Geometry, RectangleOperations) {
    Ref<PAVORect> r = PAVORect::alloc();
    r->initWithX_y_width_height(0, 0, 10, 10);
    EXPECT_TRUE(r->containsPoint({5, 5}));
    EXPECT_FALSE(r->containsPoint({10, 5}));
    EXPECT_TRUE(r->intersectsRect(CGRectMake(5, 5, 10, 10)));
    EXPECT_EQ(r->rectByUnion(CGRectMake(5, 5, 10, 10)), CGRectMake(0, 0, 15, 15));
    EXPECT_EQ(r->rectByIntersection(CGRectMake(5, 5, 10, 10)), CGRectMake(5, 5, 5, 5));
    EXPECT_EQ(r->rectWithInset({1, 2}), CGRectMake(1, 2, 8, 6));
    EXPECT_EQ(r->midX(), 5);
    EXPECT_EQ(r->maxY(), 10);
}

} // namespace geometry_test
