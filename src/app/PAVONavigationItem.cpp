/*
 * Registers the navigation item class with the runtime and exposes its runtime instance as a
 * property under the runtime-instance protocol.
 */
#include "app/PAVONavigationItem.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVONavigationItem)

void PAVONavigationItem::registerClass(pavo::objc::ClassBuilder<PAVONavigationItem> &b) {
    b.property("runtimeInstance", &PAVONavigationItem::runtimeInstance,
               &PAVONavigationItem::setRuntimeInstance, "&,N")
        .protocol<PAVORuntimeInstanceProtocol>();
}
