/*
 * Refers to each control and recognizer class by name, which gives the linker a reason to keep its
 * object file.
 */
#include "views/PAVOControlClasses.h"

#include "views/PAVOActivityIndicatorView.h"
#include "views/PAVOAlertController.h"
#include "views/PAVOGestureRecognizer.h"
#include "views/PAVOSegmentedControl.h"
#include "views/PAVOSlider.h"
#include "views/PAVOStepper.h"
#include "views/PAVOSwitch.h"

// The returned class objects are thrown away, since the reference itself is what counts. A new
// control whose object file nothing else names needs a line here too, or its class won't register.
void pavo::views::linkControlClasses() {
    (void)PAVOSwitch::class_();
    (void)PAVOSlider::class_();
    (void)PAVOStepper::class_();
    (void)PAVOActivityIndicatorView::class_();
    (void)PAVOSegmentedControl::class_();
    (void)PAVOSegmentedControlItem::class_();
    (void)PAVOAlertController::class_();
    (void)PAVOActionSheetController::class_();
    (void)PAVOTapGestureRecognizer::class_();
    (void)PAVOPinchGestureRecognizer::class_();
    (void)PAVORotationGestureRecognizer::class_();
    (void)PAVOSwipeGestureRecognizer::class_();
    (void)PAVOPanGestureRecognizer::class_();
    (void)PAVOLongPressGestureRecognizer::class_();
}
