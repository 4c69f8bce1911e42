#include "platform/uikit/UIResponder.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UIResponder)

void UIResponder::registerClass(pavo::objc::ClassBuilder<UIResponder> &b) {
    b.method("nextResponder", &UIResponder::nextResponder);
}
