#include "platform/uikit/UIEvent.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UIEvent)

void UIEvent::registerClass(pavo::objc::ClassBuilder<UIEvent> &b) {
    b.readonlyProperty("type", &UIEvent::type).readonlyProperty("timestamp", &UIEvent::timestamp);
}
