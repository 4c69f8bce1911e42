// The date picker: wheels for the parts of a date by mode (time: hour and
// minute; date: month, day and year; date and time: all five; countdown:
// hours and minutes), read in its calendar, time zone and locale (the
// platform's defaults while unset). A wheel the user turns sets the date
// from the wheels (the day kept within its month, the seconds dropped), held within the minimum
// and maximum dates, and sends value changed; setting the date from code
// only turns the wheels.
#pragma once

#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIPickerView.h"

enum UIDatePickerMode : NSInteger {
    UIDatePickerModeTime = 0,
    UIDatePickerModeDate = 1,
    UIDatePickerModeDateAndTime = 2,
    UIDatePickerModeCountDownTimer = 3,
};

class UIDatePicker : public UIControl, public UIPickerViewDataSource, public UIPickerViewDelegate {
    PAVO_OBJC_CLASS(UIDatePicker, UIControl)
  public:
    UIDatePicker() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIDatePicker> &b);

    // The platform's default frame for a zero one: 320 x 216.
    Ref<UIView> initWithFrame(CGRect frame) override;

    UIDatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(UIDatePickerMode mode);
    // Never nil: now until set.
    Ref<NSDate> date() const { return date_; }
    void setDate(NSDate *date) { setDate_animated(date, NO); }
    // nil leaves the date as it is; a date outside the range is held at its nearer end.
    virtual void setDate_animated(NSDate *date, BOOL animated);
    Ref<NSDate> minimumDate() const { return minimum_; }
    void setMinimumDate(NSDate *date);
    Ref<NSDate> maximumDate() const { return maximum_; }
    void setMaximumDate(NSDate *date);
    Ref<NSLocale> locale() const { return locale_; }
    void setLocale(NSLocale *locale);
    Ref<NSTimeZone> timeZone() const { return timeZone_; }
    void setTimeZone(NSTimeZone *zone);
    Ref<NSCalendar> calendar() const { return calendar_; }
    void setCalendar(NSCalendar *calendar);
    // Seconds, within 0 and 23:59; in minutes of `minuteInterval`.
    double countDownDuration() const { return countDown_; }
    void setCountDownDuration(double seconds);
    NSInteger minuteInterval() const { return minuteInterval_; }
    // 1 to 30 dividing 60; anything else is ignored.
    void setMinuteInterval(NSInteger interval);
    UIPickerView *wheels() const { return wheels_.get(); }

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) override;

    NSInteger numberOfComponentsInPickerView(UIPickerView *) override;
    NSInteger pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger component) override;
    Ref<NSString> pickerView_titleForRow_forComponent(UIPickerView *, NSInteger row,
                                                      NSInteger component) override;
    CGFloat pickerView_widthForComponent(UIPickerView *, NSInteger component) override;
    void pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger row, NSInteger component) override;

  private:
    enum class Part { month, day, year, hour, minute, hours, minutes };
    std::vector<Part> parts() const;
    // The calendar the wheels read, in the picker's time zone.
    Ref<NSCalendar> workingCalendar() const;
    NSInteger firstYear() const;
    NSInteger lastYear() const;
    void showDate();
    Ref<NSDate> dateFromWheels() const;

    UIDatePickerMode mode_ = UIDatePickerModeDateAndTime;
    Ref<NSDate> date_, minimum_, maximum_;
    Ref<NSLocale> locale_;
    Ref<NSTimeZone> timeZone_;
    Ref<NSCalendar> calendar_;
    double countDown_ = 0;
    NSInteger minuteInterval_ = 1;
    Ref<UIPickerView> wheels_;
};
