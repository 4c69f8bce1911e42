#include "player/PVAppsController.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIColor.h"

PAVO_OBJC_REGISTER(PVAppsController)

void PVAppsController::registerClass(pavo::objc::ClassBuilder<PVAppsController> &) {}

void PVAppsController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("Apps"_ns);
    view()->setBackgroundColor(UIColor::whiteColor());
}
