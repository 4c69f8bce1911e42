// The base of objects that take part in event handling: the application,
// windows, views and view controllers.
#pragma once

#include "platform/objc/NSObject.h"

class UIResponder : public NSObject {
    PAVO_OBJC_CLASS(UIResponder, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UIResponder> &b);

    // The next object of the responder chain; nil ends it.
    virtual Ref<UIResponder> nextResponder() const { return nullptr; }
};
