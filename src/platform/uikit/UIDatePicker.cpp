/*
 * Shows a date, or a countdown length, on the columns of a picker view for which it is both data
 * source and delegate. parts() gives the columns for the mode, and the row counts, titles, widths,
 * showDate and dateFromWheels all index through it, so they have to agree on what a row means. A
 * value set from code is stored and then shown by showDate; a turned wheel goes through
 * pickerView_didSelectRow_inComponent, which reads the wheels back, stores the result and sends
 * value changed. initWithFrame makes the wheels and has to run before the setters that reload
 * them.
 */
#include "platform/uikit/UIDatePicker.h"

#include "platform/foundation/NSDateComponents.h"
#include "platform/foundation/NSDateFormatter.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

PAVO_OBJC_REGISTER(UIDatePicker)

void UIDatePicker::registerClass(pavo::objc::ClassBuilder<UIDatePicker> &b) {
    b.property("datePickerMode", &UIDatePicker::datePickerMode, &UIDatePicker::setDatePickerMode, "N")
        .property("date", &UIDatePicker::date, &UIDatePicker::setDate, "&,N")
        .property("minimumDate", &UIDatePicker::minimumDate, &UIDatePicker::setMinimumDate, "&,N")
        .property("maximumDate", &UIDatePicker::maximumDate, &UIDatePicker::setMaximumDate, "&,N")
        .property("locale", &UIDatePicker::locale, &UIDatePicker::setLocale, "&,N")
        .property("timeZone", &UIDatePicker::timeZone, &UIDatePicker::setTimeZone, "&,N")
        .property("calendar", &UIDatePicker::calendar, &UIDatePicker::setCalendar, "C,N")
        .property("countDownDuration", &UIDatePicker::countDownDuration, &UIDatePicker::setCountDownDuration,
                  "N")
        .property("minuteInterval", &UIDatePicker::minuteInterval, &UIDatePicker::setMinuteInterval, "N")
        .method("setDate:animated:", &UIDatePicker::setDate_animated)
        .protocol<UIPickerViewDataSource>()
        .protocol<UIPickerViewDelegate>();
}

namespace {
// Seconds are left out, so a date rebuilt from the wheels falls on a whole minute.
const NSCalendarUnit kUnits = NSCalendarUnit(NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay |
                                             NSCalendarUnitHour | NSCalendarUnitMinute);
} // namespace

Ref<UIView> UIDatePicker::initWithFrame(CGRect frame) {
    // Only a frame with both sides zero gets the default; one with a single zero side is kept.
    if (frame.size.width == 0 && frame.size.height == 0) frame.size = CGSize{320, 216};
    if (!UIControl::initWithFrame(frame)) return nullptr;
    date_ = NSDate::date();
    wheels_ = UIPickerView::alloc();
    wheels_->initWithFrame(bounds());
    wheels_->setDataSource(this);
    wheels_->setDelegate(this);
    addSubview(wheels_);
    showDate();
    return Ref<UIView>(this);
}

// The position in the list is the component number. Component 0 is the month in date mode but the
// day in date and time mode, so a column's meaning must be looked up here.
std::vector<UIDatePicker::Part> UIDatePicker::parts() const {
    switch (mode_) {
    case UIDatePickerModeTime: return {Part::hour, Part::minute};
    case UIDatePickerModeDate: return {Part::month, Part::day, Part::year};
    case UIDatePickerModeCountDownTimer: return {Part::hours, Part::minutes};
    default: return {Part::day, Part::month, Part::year, Part::hour, Part::minute};
    }
}

Ref<NSCalendar> UIDatePicker::workingCalendar() const {
    // Works on a copy, because setting the time zone would otherwise change the calendar the
    // property returns or the current one.
    Ref<NSCalendar> c =
        pavo::objc::cast<NSCalendar>((calendar_ ? calendar_ : NSCalendar::currentCalendar())->copy());
    c->setTimeZone(timeZone_);
    return c;
}

NSInteger UIDatePicker::firstYear() const {
    return minimum_ ? workingCalendar()->component_fromDate(NSCalendarUnitYear, minimum_) : 1900;
}

NSInteger UIDatePicker::lastYear() const {
    NSInteger last = maximum_ ? workingCalendar()->component_fromDate(NSCalendarUnitYear, maximum_) : 2100;
    // Keeps at least one year row: with a minimum in 2150 and no maximum, 2100 is raised to 2150.
    return std::max(last, firstYear());
}

// --- Values

void UIDatePicker::setDatePickerMode(UIDatePickerMode mode) {
    if (mode < UIDatePickerModeTime || mode > UIDatePickerModeCountDownTimer) return;
    changeValue("datePickerMode", mode_, mode);
    // The reload comes first, as the new mode can have other columns and showDate selects rows in
    // those.
    wheels_->reloadAllComponents();
    showDate();
}

void UIDatePicker::setDate_animated(NSDate *date, BOOL) {
    if (!date) return;
    Ref<NSDate> d(date);
    // The minimum is applied before the maximum, so if the two are crossed the maximum wins.
    if (minimum_ && d->timeIntervalSince1970() < minimum_->timeIntervalSince1970()) d = minimum_;
    if (maximum_ && d->timeIntervalSince1970() > maximum_->timeIntervalSince1970()) d = maximum_;
    changeValue("date", date_, d);
    showDate();
}

void UIDatePicker::setMinimumDate(NSDate *date) {
    changeValue("minimumDate", minimum_, Ref<NSDate>(date));
    wheels_->reloadAllComponents();
    // Setting the same date again moves it into the new range and turns the year wheel, whose rows
    // count from the minimum's year: 2024 is row 14 once the minimum lies in 2010.
    setDate(date_);
}

void UIDatePicker::setMaximumDate(NSDate *date) {
    changeValue("maximumDate", maximum_, Ref<NSDate>(date));
    wheels_->reloadAllComponents();
    setDate(date_);
}

void UIDatePicker::setLocale(NSLocale *locale) {
    changeValue("locale", locale_, Ref<NSLocale>(locale));
    // Of the titles only the month names read the locale, so no row moves and a redraw is enough.
    wheels_->setNeedsDisplay();
}

void UIDatePicker::setTimeZone(NSTimeZone *zone) {
    changeValue("timeZone", timeZone_, Ref<NSTimeZone>(zone));
    // The date stays the same instant; only the rows that show it change.
    showDate();
}

void UIDatePicker::setCalendar(NSCalendar *calendar) {
    changeValue("calendar", calendar_, calendar ? pavo::objc::cast<NSCalendar>(calendar->copy()) : nullptr);
    wheels_->reloadAllComponents();
    showDate();
}

void UIDatePicker::setCountDownDuration(double seconds) {
    // A NaN would pass through the clamp and reach the row numbers.
    if (!std::isfinite(seconds)) return;
    const double step = 60.0 * double(minuteInterval_);
    // Rounds down to a whole step: 5000 seconds at 15 minutes is 5 steps of 900, so 4500. Negative
    // values become 0, and the top is 23 * 3600 + 59 * 60 = 86340.
    changeValue("countDownDuration", countDown_, std::clamp(std::floor(seconds / step) * step, 0.0, 86340.0));
    showDate();
}

void UIDatePicker::setMinuteInterval(NSInteger interval) {
    // The lower bound is tested first, so the remainder never divides by zero. A divisor of 60
    // fills the hour evenly: 15 gives the rows 0, 15, 30 and 45.
    if (interval < 1 || interval > 30 || 60 % interval != 0) return;
    changeValue("minuteInterval", minuteInterval_, interval);
    wheels_->reloadAllComponents();
    showDate();
}

// Turns each wheel to the date's part.
void UIDatePicker::showDate() {
    if (!wheels_) return;
    Ref<NSDateComponents> c = workingCalendar()->components_fromDate(kUnits, date_);
    std::vector<Part> ps = parts();
    for (size_t i = 0; i < ps.size(); ++i) {
        NSInteger row = 0;
        switch (ps[i]) {
        case Part::month: row = c->month() - 1; break;
        case Part::day: row = c->day() - 1; break;
        case Part::year: row = c->year() - firstYear(); break;
        case Part::hour: row = c->hour(); break;
        // Rounds down for display only: minute 50 at an interval of 15 is row 3, shown as 45,
        // while date_ keeps its 50.
        case Part::minute: row = c->minute() / minuteInterval_; break;
        case Part::hours: row = NSInteger(countDown_ / 3600); break;
        // For 4500 seconds the hours row is 1, and the 900 left over are 15 minutes, row 1 at an
        // interval of 15.
        case Part::minutes: row = NSInteger(std::fmod(countDown_, 3600) / 60) / minuteInterval_; break;
        }
        wheels_->selectRow_inComponent_animated(row, NSInteger(i), NO);
    }
}

Ref<NSDate> UIDatePicker::dateFromWheels() const {
    Ref<NSCalendar> cal = workingCalendar();
    // Starts from the current date, so parts without a wheel survive: in time mode the year, month
    // and day stay as they were.
    Ref<NSDateComponents> c = cal->components_fromDate(kUnits, date_);
    std::vector<Part> ps = parts();
    for (size_t i = 0; i < ps.size(); ++i) {
        const NSInteger row = wheels_->selectedRowInComponent(NSInteger(i));
        switch (ps[i]) {
        case Part::month: c->setMonth(row + 1); break;
        case Part::day: c->setDay(row + 1); break;
        case Part::year: c->setYear(firstYear() + row); break;
        case Part::hour: c->setHour(row); break;
        case Part::minute: c->setMinute(row * minuteInterval_); break;
        default: break;
        }
    }
    // Remembered before the conversion, which rolls a day too many into the next month; a
    // different month afterwards reveals that.
    const NSInteger month = c->month();
    Ref<NSDate> d = cal->dateFromComponents(c);
    // A day past the month's end (31 February) falls back to its last day.
    for (int tries = 0; d && cal->component_fromDate(NSCalendarUnitMonth, d) != month && tries < 3; ++tries) {
        // 31 February 2023 becomes 3 March, then 30 gives 2 March, 29 gives 1 March, and 28 stays
        // in February. That takes three steps, the most a 28-day month needs.
        c->setDay(c->day() - 1);
        d = cal->dateFromComponents(c);
    }
    return d;
}

// --- The wheels

NSInteger UIDatePicker::numberOfComponentsInPickerView(UIPickerView *) {
    return NSInteger(parts().size());
}

NSInteger UIDatePicker::pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger component) {
    std::vector<Part> ps = parts();
    if (component < 0 || size_t(component) >= ps.size()) return 0;
    switch (ps[size_t(component)]) {
    case Part::month: return 12;
    // Every month offers 31 rows; dateFromWheels brings a day that does not exist back into the
    // month.
    case Part::day: return 31;
    // Both end years count, so the default 1900 to 2100 makes 201 rows.
    case Part::year: return lastYear() - firstYear() + 1;
    case Part::hour:
    case Part::hours: return 24;
    case Part::minute:
    case Part::minutes: return 60 / minuteInterval_;
    }
    return 0;
}

Ref<NSString> UIDatePicker::pickerView_titleForRow_forComponent(UIPickerView *, NSInteger row,
                                                                NSInteger component) {
    std::vector<Part> ps = parts();
    // A negative row would also index the month table before its start.
    if (component < 0 || size_t(component) >= ps.size() || row < 0) return nullptr;
    char text[32];
    switch (ps[size_t(component)]) {
    case Part::month: {
        Ref<NSDateFormatter> f = NSDateFormatter::alloc();
        f->setLocale(locale_);
        f->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(0));
        f->setDateFormat("MMMM"_ns);
        // The 15th of each month of 2001, in UTC.
        static const int days[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        // The table holds the days before each month. Row 1 is 31 + 14 = 45 days after 1 January,
        // 15 February; mid-month and a UTC formatter keep the name clear of month boundaries.
        return f->stringFromDate(
            NSDate::dateWithTimeIntervalSince1970(978307200.0 + (days[row % 12] + 14) * 86400.0));
    }
    case Part::day: std::snprintf(text, sizeof text, "%ld", long(row + 1)); break;
    case Part::year: std::snprintf(text, sizeof text, "%ld", long(firstYear() + row)); break;
    case Part::hour: std::snprintf(text, sizeof text, "%02ld", long(row)); break;
    case Part::minute: std::snprintf(text, sizeof text, "%02ld", long(row * minuteInterval_)); break;
    case Part::hours: std::snprintf(text, sizeof text, "%ld hours", long(row)); break;
    case Part::minutes: std::snprintf(text, sizeof text, "%ld min", long(row * minuteInterval_)); break;
    }
    return NSString::fromUTF8(text);
}

CGFloat UIDatePicker::pickerView_widthForComponent(UIPickerView *, NSInteger component) {
    std::vector<Part> ps = parts();
    if (component < 0 || size_t(component) >= ps.size()) return 0;
    // Months take what the numbers leave.
    if (ps[size_t(component)] == Part::month) return 0;
    // In date and time mode the numbers take 3 * 50 + 70 = 220, which leaves the month 100 of the
    // default 320. Both countdown columns return 0, so neither claims a fixed width.
    return ps[size_t(component)] == Part::year ? 70 : (mode_ == UIDatePickerModeCountDownTimer ? 0 : 50);
}

void UIDatePicker::pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger, NSInteger) {
    // An action sent below may release the picker.
    Ref<UIDatePicker> keep(this);
    if (mode_ == UIDatePickerModeCountDownTimer) {
        const NSInteger h = wheels_->selectedRowInComponent(0), m = wheels_->selectedRowInComponent(1);
        // Hours row 1 and minutes row 1 at an interval of 15 give 3600 + 900 = 4500 seconds.
        setCountDownDuration(double(h) * 3600 + double(m * minuteInterval_) * 60);
    } else if (Ref<NSDate> d = dateFromWheels()) {
        // Also turns the wheels to the date actually kept, so a day past the month's end or a date
        // outside the limits springs back.
        setDate(d);
    }
    // Sent last, so actions read the new value; it goes out even if the limits left the date
    // unchanged.
    sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIDatePicker::layoutSubviews() {
    wheels_->setFrame(bounds());
}

CGSize UIDatePicker::sizeThatFits(CGSize size) {
    // Takes the offered width but keeps the default height.
    return CGSize{size.width, 216};
}
