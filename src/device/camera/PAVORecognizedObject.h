// One code the camera recognised, as scripts receive it in
// "RecognizedObjects": the bit value of its type in the camera's type table
// (0 for a type outside it), its frame in the preview layer's coordinates,
// and its text (nil when the code gave none). Frame and text are atomic, as
// the platform declares them.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdint>
#include <mutex>

class PAVORecognizedObject : public NSObject {
    PAVO_OBJC_CLASS(PAVORecognizedObject, NSObject)
  public:
    PAVORecognizedObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORecognizedObject> &b);

    static Ref<PAVORecognizedObject> objectWithType_frame_value(uint64_t type, CGRect frame, NSString *value);

    uint64_t type() const { return type_; }
    void setType(uint64_t type) { type_ = type; }
    CGRect frame() const;
    void setFrame(CGRect frame);
    Ref<NSString> value() const;
    void setValue(NSString *value);

    Ref<NSString> description() const override;

  private:
    uint64_t type_ = 0;
    mutable std::mutex lock_; // guards frame_ and value_
    CGRect frame_{};
    Ref<NSString> value_;
};
