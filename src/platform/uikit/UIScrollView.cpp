#include "platform/uikit/UIScrollView.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UIScrollView)

void UIScrollView::registerClass(pavo::objc::ClassBuilder<UIScrollView> &b) {
    b.property("contentSize", &UIScrollView::contentSize, &UIScrollView::setContentSize);
}
