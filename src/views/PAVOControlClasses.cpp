#include "views/PAVOControlClasses.h"

#include "views/PAVOActivityIndicatorView.h"
#include "views/PAVOAlertController.h"
#include "views/PAVODatePicker.h"
#include "views/PAVOGestureRecognizer.h"
#include "views/PAVOPickerView.h"
#include "views/PAVOSearchBar.h"
#include "views/PAVOSegmentedControl.h"
#include "views/PAVOSlider.h"
#include "views/PAVOStepper.h"
#include "views/PAVOSwitch.h"
#include "views/PAVOTextView.h"
#include "views/PAVOView.h"

void pavo::views::linkControlClasses() {
    (void)PAVOSwitch::class_();
    (void)PAVOSlider::class_();
    (void)PAVOStepper::class_();
    (void)PAVOActivityIndicatorView::class_();
    (void)PAVOSegmentedControl::class_();
    (void)PAVOSegmentedControlItem::class_();
    (void)PAVOTextView::class_();
    (void)PAVOSearchBar::class_();
    (void)PAVOPickerView::class_();
    (void)PAVODatePicker::class_();
    (void)PAVOView::class_();
    (void)PAVOAlertController::class_();
    (void)PAVOActionSheetController::class_();
    (void)PAVOTapGestureRecognizer::class_();
    (void)PAVOPinchGestureRecognizer::class_();
    (void)PAVORotationGestureRecognizer::class_();
    (void)PAVOSwipeGestureRecognizer::class_();
    (void)PAVOPanGestureRecognizer::class_();
    (void)PAVOLongPressGestureRecognizer::class_();
}
