// An input event. Touches and their phases arrive with the input issue;
// for now an event carries its kind and time, so hit testing can be handed one.
#pragma once

#include "platform/objc/NSObject.h"

enum UIEventType : NSInteger {
    UIEventTypeTouches = 0,
    UIEventTypeMotion = 1,
    UIEventTypeRemoteControl = 2,
    UIEventTypePresses = 3,
};

class UIEvent : public NSObject {
    PAVO_OBJC_CLASS(UIEvent, NSObject)
  public:
    UIEvent() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIEvent> &b);

    UIEventType type() const { return type_; }
    void setType(UIEventType type) { type_ = type; }
    // Seconds on the process clock.
    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }

  private:
    UIEventType type_ = UIEventTypeTouches;
    double timestamp_ = 0;
};
