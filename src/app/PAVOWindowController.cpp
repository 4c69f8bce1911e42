#include "app/PAVOWindowController.h"

#include "bridge/PAVOPropertyHelper.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIView.h"

PAVO_OBJC_REGISTER(PAVOWindowController)

void PAVOWindowController::registerClass(pavo::objc::ClassBuilder<PAVOWindowController> &b) {
    b.property("objectID", &PAVOWindowController::objectID, &PAVOWindowController::setObjectID)
        .property("frame", &PAVOWindowController::frame, &PAVOWindowController::setFrame)
        .property("runtimeInstance", &PAVOWindowController::runtimeInstance,
                  &PAVOWindowController::setRuntimeInstance, "&,N")
        .protocol<PAVORuntimeInstanceProtocol>();
}

CGRect PAVOWindowController::frame() {
    return view()->frame();
}

void PAVOWindowController::setFrame(CGRect frame) {
    view()->setFrame(frame);
}

void PAVOWindowController::viewWillAppear(BOOL animated) {
    UIViewController::viewWillAppear(animated);
    if (runtimeInstance_ && !runtimeInstance_->containerInited()) runtimeInstance_->initContainer(this);
}

Ref<NSObject> PAVOWindowController::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOWindowController::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}
