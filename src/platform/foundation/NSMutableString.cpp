#include "platform/foundation/NSMutableString.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSMutableString)

Ref<NSMutableString> NSMutableString::string() {
    return alloc();
}

Ref<NSMutableString> NSMutableString::stringWithString(NSString *other) {
    Ref<NSMutableString> s = alloc();
    s->setString(other);
    return s;
}

void NSMutableString::appendString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException, "*** -[NSMutableString appendString:]: nil argument");
    utf8_ += other->utf8();
}

void NSMutableString::appendUTF8(std::string_view text) {
    if (!pavo::objc::isValidUTF8(text))
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSMutableString appendUTF8:]: text is not UTF-8");
    utf8_ += text;
}

void NSMutableString::setString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException, "*** -[NSMutableString setString:]: nil argument");
    utf8_ = other->utf8();
}

Ref<NSObject> NSMutableString::copy() const {
    return NSString::fromUTF8(utf8_);
}

void NSMutableString::registerClass(pavo::objc::ClassBuilder<NSMutableString> &b) {
    b.method("appendString:", &NSMutableString::appendString)
        .method("setString:", &NSMutableString::setString);
}
