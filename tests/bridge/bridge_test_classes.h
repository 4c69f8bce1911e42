// Small native classes the bridge tests expose: a chain BTBase <- BTWidget,
// with properties of several kinds, initialisers by arity, a method per
// parameter tag, and class members.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <string>

class BTBase : public NSObject {
    PAVO_OBJC_CLASS(BTBase, NSObject)
  public:
    BTBase() = default;
    static void registerClass(pavo::objc::ClassBuilder<BTBase> &b);
    // Makes a new string on each read, so compare its text and not its address.
    Ref<NSString> kind() const { return NSString::fromUTF8("base"); }
    Ref<NSString> baseName() const { return NSString::fromUTF8("from base"); }
    Ref<NSString> _hidden() const { return NSString::fromUTF8("hidden"); }
};

// Instances start with no title, a count of 0 and a level of 0. Most methods echo their argument,
// so a test can compare what was sent with what arrived; a few alter it to prove that they ran.
class BTWidget : public BTBase {
    PAVO_OBJC_CLASS(BTWidget, BTBase)
  public:
    BTWidget() = default;
    static void registerClass(pavo::objc::ClassBuilder<BTWidget> &b);

    Ref<BTWidget> initWithTitle(NSString *t);
    // The underscore marks where the selector has a colon between its parts, as in
    // "initWithTitle:count:".
    Ref<BTWidget> initWithTitle_count(NSString *t, NSInteger c);
    // Fails whatever the argument is, giving the bridge a nil initialiser result to handle.
    Ref<BTWidget> initWithFail(NSInteger) { return nullptr; }

    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }
    CGRect frame() const { return frame_; }
    void setFrame(CGRect r) { frame_ = r; }
    // An accessor pair without a declared property.
    double level() const { return level_; }
    void setLevel(double v) { level_ = v; }

    // One method per parameter kind; each answers what it received.
    long long takeChar(char v) { return v; }
    // Widening keeps the sign, so -1 stays -1, while the unsigned versions below answer values
    // from 0 up.
    long long takeShort(short v) { return v; }
    long long takeInt(int v) { return v; }
    long long takeLongLong(long long v) { return v; }
    long long takeUChar(unsigned char v) { return v; }
    long long takeUShort(unsigned short v) { return v; }
    long long takeUInt(unsigned int v) { return v; }
    // The result is unsigned too, since the upper half of the range does not fit in a long long.
    unsigned long long takeULongLong(unsigned long long v) { return v; }
    // The value has been narrowed to float: 0.5 returns exactly, but 0.1 returns slightly changed.
    double takeFloat(float v) { return v; }
    double takeDouble(double v) { return v; }
    // Negated, so true answers false and a plain echo would be noticed.
    bool takeBool(bool v) { return !v; }
    Ref<NSNumber> takeNumber(NSNumber *n) { return n; }
    Ref<NSString> takeString(NSString *s);
    // The added 100 separates an empty array, which gives 100, from nil, which gives 0.
    NSUInteger takeArray(NSArray *a) { return a ? a->count() + 100 : 0; }
    Ref<NSDictionary> takeDictionary(NSDictionary *d) { return d; }
    Ref<NSData> takeData(NSData *d) { return d; }
    // Doubling shows that both fields arrived: {1, 2} gives {2, 4}.
    CGPoint takePoint(CGPoint p) { return {p.x * 2, p.y * 2}; }
    CGRect takeRect(CGRect r) { return r; }
    CGSize takeSize(CGSize s) { return s; }
    UIEdgeInsets takeInsets(UIEdgeInsets e) { return e; }
    UIOffset takeOffset(UIOffset o) { return o; }
    NSRange takeRange(NSRange r) { return r; }
    long long takePointer(void *p);
    Ref<NSObject> takeObject(NSObject *o) { return o; }
    // The result depends on argument order: 4 and 2 give 42, swapped they give 24.
    long long add_to(long long a, long long b) { return a * 10 + b; }
    int minusOne() { return -1; }
    // Every bit is set, so this reads as 4294967295 when the result is treated as unsigned but as
    // -1 if it is taken as signed.
    unsigned int allOnes() { return 0xFFFFFFFFu; }
    void raise();
    Ref<BTWidget> sibling();

    static Ref<BTWidget> widgetWithTitle(NSString *t);
    static long long answer() { return 42; }

    // What the last pointer-tagged call received.
    static void *lastPointer;

  private:
    // Null until a title is set, which scripts see as null.
    Ref<NSString> title_;
    NSInteger count_ = 0;
    CGRect frame_;
    double level_ = 0;
};
