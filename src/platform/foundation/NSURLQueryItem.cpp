/*
 * Holds one name and optional value of a query in decoded form; splitting, escaping and joining
 * are left to NSURLComponents. The initializer alone writes the two fields, which is why copy can
 * return the same object.
 */
#include "platform/foundation/NSURLQueryItem.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSURLQueryItem)

Ref<NSURLQueryItem> NSURLQueryItem::queryItemWithName_value(NSString *name, NSString *value) {
    return alloc()->initWithName_value(name, value);
}

Ref<NSURLQueryItem> NSURLQueryItem::initWithName_value(NSString *name, NSString *value) {
    // Replacing nil with "" lets description, isEqual and hash use `name_` without a check.
    name_ = name ? Ref<NSString>(name) : NSString::string();
    value_ = Ref<NSString>(value);
    return Ref<NSURLQueryItem>(this);
}

Ref<NSString> NSURLQueryItem::description() const {
    return NSString::fromUTF8(pavo::objc::format("<NSURLQueryItem %p> {name = %s, value = %s}",
                                                 static_cast<const void *>(this), name_->UTF8String(),
                                                 pavo::objc::describe(value_).c_str()));
}

BOOL NSURLQueryItem::isEqual(const NSObject *other) const {
    auto q = dynamic_cast<const NSURLQueryItem *>(other);
    if (!q || !q->name_->isEqualToString(name_)) return NO;
    // If either value is nil, both must be: "flag" (nil) and "flag=" ("") are different items.
    if (!value_ || !q->value_) return !value_ && !q->value_;
    return value_->isEqualToString(q->value_);
}

NSUInteger NSURLQueryItem::hash() const {
    // A nil value counts as 0. Equal items hash alike, but unequal ones may collide: any item
    // whose value equals its name gives 0.
    return name_->hash() ^ (value_ ? value_->hash() : 0);
}

void NSURLQueryItem::registerClass(pavo::objc::ClassBuilder<NSURLQueryItem> &b) {
    b.method("initWithName:value:", &NSURLQueryItem::initWithName_value)
        .readonlyProperty("name", &NSURLQueryItem::name, "C")
        .readonlyProperty("value", &NSURLQueryItem::value, "C")
        .classMethod("queryItemWithName:value:", &NSURLQueryItem::queryItemWithName_value);
}
