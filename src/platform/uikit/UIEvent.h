// An input event: a touch sequence's current state (every finger down, each
// with its phase) or a motion such as a shake. The input entry points
// (UIInput.h) make one per delivery and hand it with the touches concerned.
#pragma once

#include "platform/objc/NSObject.h"
#include "platform/uikit/UITouch.h"

#include <vector>

class NSSet;
class UIView;
class UIWindow;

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
    // A UIEventSubtype (UIResponder.h): the shake of a motion event, else none.
    NSInteger subtype() const { return subtype_; }
    void setSubtype(NSInteger subtype) { subtype_ = subtype; }
    // Seconds on the process clock.
    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }

    // Every touch of the event (fingers down, and those ending now); an empty
    // set for motion events.
    Ref<NSSet> allTouches() const;
    // The touches whose view is `view`, or whose window is `window`.
    Ref<NSSet> touchesForView(UIView *view) const;
    Ref<NSSet> touchesForWindow(UIWindow *window) const;
    void setTouches(std::vector<Ref<UITouch>> touches) { touches_ = std::move(touches); }

  private:
    UIEventType type_ = UIEventTypeTouches;
    NSInteger subtype_ = 0;
    double timestamp_ = 0;
    std::vector<Ref<UITouch>> touches_;
};
