/*
 * Holds a recognised code's type, frame and text for scripts, built in one step by the factory
 * method and printed by description(). Frame and text share one lock, but each accessor takes it
 * separately, so a reader can pair a new frame with an old text when a setter runs in between.
 */
#include "device/camera/PAVORecognizedObject.h"

#include <string>

PAVO_OBJC_REGISTER(PAVORecognizedObject)

void PAVORecognizedObject::registerClass(pavo::objc::ClassBuilder<PAVORecognizedObject> &b) {
    b.property("type", &PAVORecognizedObject::type, &PAVORecognizedObject::setType, "N")
        .property("frame", &PAVORecognizedObject::frame, &PAVORecognizedObject::setFrame)
        .property("value", &PAVORecognizedObject::value, &PAVORecognizedObject::setValue, "C")
        .exposed("", {"type", "frame", "value"});
}

Ref<PAVORecognizedObject> PAVORecognizedObject::objectWithType_frame_value(uint64_t type, CGRect frame,
                                                                          NSString *value) {
    Ref<PAVORecognizedObject> object = alloc();
    object->NSObject::init();
    // The fields are written without the lock, since the object is not handed out before the
    // return.
    object->type_ = type;
    object->frame_ = frame;
    object->value_ = value;
    return object;
}

CGRect PAVORecognizedObject::frame() const {
    std::lock_guard guard(lock_);
    return frame_;
}

void PAVORecognizedObject::setFrame(CGRect frame) {
    std::lock_guard guard(lock_);
    frame_ = frame;
}

Ref<NSString> PAVORecognizedObject::value() const {
    std::lock_guard guard(lock_);
    return value_;
}

void PAVORecognizedObject::setValue(NSString *value) {
    std::lock_guard guard(lock_);
    value_ = value;
}

Ref<NSString> PAVORecognizedObject::description() const {
    // Going through the accessors frees the lock before the string is built; holding it around
    // them would lock a non-recursive mutex twice.
    CGRect f = frame();
    Ref<NSString> text = value();
    return NSString::fromUTF8("<PAVORecognizedObject type " + std::to_string(type_) + " frame (" +
                              std::to_string(f.origin.x) + ", " + std::to_string(f.origin.y) + ", " +
                              std::to_string(f.size.width) + ", " + std::to_string(f.size.height) + ") value " +
                              (text ? "\"" + text->utf8() + "\"" : std::string("nil")) + ">");
}
