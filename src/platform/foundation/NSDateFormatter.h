// Dates to text and back with a pattern of Unicode Technical Standard #35
// ("yyyy-MM-dd HH:mm:ss"), or with the locale's date and time styles, on ICU.
// Parsing is strict by default: the whole text must match the pattern and name
// a date that exists. One formatter may be used from several threads.
#pragma once

#include "platform/foundation/NSDate.h"

#include <memory>
#include <mutex>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

class NSLocale;
class NSTimeZone;
class NSCalendar;

enum NSDateFormatterStyle : NSUInteger {
    NSDateFormatterNoStyle = 0,
    NSDateFormatterShortStyle = 1,
    NSDateFormatterMediumStyle = 2,
    NSDateFormatterLongStyle = 3,
    NSDateFormatterFullStyle = 4,
};

class NSDateFormatter : public NSObject {
    PAVO_OBJC_CLASS(NSDateFormatter, NSObject)
  public:
    NSDateFormatter();
    ~NSDateFormatter() override;
    static void registerClass(pavo::objc::ClassBuilder<NSDateFormatter> &b);

    // The pattern; setting one clears the styles. Setting a style replaces the
    // pattern with the locale's pattern for the styles.
    Ref<NSString> dateFormat() const;
    void setDateFormat(NSString *format);
    NSDateFormatterStyle dateStyle() const;
    void setDateStyle(NSDateFormatterStyle style);
    NSDateFormatterStyle timeStyle() const;
    void setTimeStyle(NSDateFormatterStyle style);
    // The locale's best pattern for a skeleton such as "yMMMd".
    void setLocalizedDateFormatFromTemplate(NSString *dateTemplate);

    // Unset (or set to nil) they follow the current locale, the default zone
    // and the Gregorian calendar at the time of each use.
    Ref<NSLocale> locale() const;
    void setLocale(NSLocale *locale);
    Ref<NSTimeZone> timeZone() const;
    void setTimeZone(NSTimeZone *zone);
    Ref<NSCalendar> calendar() const;
    void setCalendar(NSCalendar *calendar);
    BOOL isLenient() const;
    void setLenient(BOOL lenient);

    // nil for a nil date.
    Ref<NSString> stringFromDate(NSDate *date) const;
    // nil when the text does not match the pattern or names no real date.
    Ref<NSDate> dateFromString(NSString *text) const;

    static Ref<NSString> localizedStringFromDate_dateStyle_timeStyle(NSDate *date,
                                                                     NSDateFormatterStyle dateStyle,
                                                                     NSDateFormatterStyle timeStyle);
    static Ref<NSString> dateFormatFromTemplate_options_locale(NSString *dateTemplate, NSUInteger options,
                                                               NSLocale *locale);

    Ref<NSObject> copy() const override;

  private:
    // Made on first use after any change; guarded by lock_.
    icu::SimpleDateFormat *formatter() const;
    void invalidate();
    void applyStyles();

    mutable std::mutex lock_;
    mutable std::unique_ptr<icu::SimpleDateFormat> formatter_;
    std::string pattern_;
    NSDateFormatterStyle dateStyle_ = NSDateFormatterNoStyle;
    NSDateFormatterStyle timeStyle_ = NSDateFormatterNoStyle;
    Ref<NSLocale> locale_;
    Ref<NSTimeZone> timeZone_;
    Ref<NSCalendar> calendar_;
    bool lenient_ = false;
};
