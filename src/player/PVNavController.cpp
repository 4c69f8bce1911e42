/*
 * Styles the navigation bar and view once the view has loaded, and leaves the choice of
 * orientations to the controller on top of the stack.
 */
#include "player/PVNavController.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIColor.h"

PAVO_OBJC_REGISTER(PVNavController)

void PVNavController::registerClass(pavo::objc::ClassBuilder<PVNavController> &b) {
    pavo::objc::hideFromScripts(b.record());
}

void PVNavController::viewDidLoad() {
    UINavigationController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    UINavigationBar *bar = navigationBar();
    // The components are bytes scaled to 0..1, so 0x85 (133) gives about 0.52.
    bar->setBarTintColor(
        UIColor::colorWithRed_green_blue_alpha(0x20 / 255.0, 0x85 / 255.0, 0xF4 / 255.0, 1).get());
    bar->setTintColor(UIColor::whiteColor());
    bar->setTranslucent(NO);
    bar->setTitleTextAttributes(
        NSDictionary::dictionaryWithPairs({{NSForegroundColorAttributeName, UIColor::whiteColor()}}).get());
}

NSUInteger PVNavController::supportedInterfaceOrientations() {
    // With an empty stack there is no controller to ask, so the platform's own answer is used.
    Ref<UIViewController> top = topViewController();
    return top ? top->supportedInterfaceOrientations()
               : UINavigationController::supportedInterfaceOrientations();
}
