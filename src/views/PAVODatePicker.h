// The script-facing date picker: the range 1970-01-01 to 2037-12-31 (noon
// UTC) by default, the locale, time zone and calendar chosen by name, the
// date as local text ("localDate"), and "Changed" whenever the user turns a
// wheel.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIDatePicker.h"

#include <mutex>

class PAVODatePicker : public UIDatePicker,
                       public PAVORuntimeInstanceProtocol,
                       public PAVOIntrospection,
                       public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVODatePicker, UIDatePicker)
  public:
    PAVODatePicker() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVODatePicker> &b);

    // The platform's default frame; listens to its own value changes.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();
    // The mode first, so the date is set knowing it.
    static Ref<NSArray> initialLoadableProperties();

    // "yyyy-MM-dd'T'HH:mm:ssZZZZZ" in the picker's locale and zone; text that
    // does not parse leaves the date as it is.
    Ref<NSString> localDate() const;
    void setLocalDate(NSString *text);
    void valueChanged(NSObject *sender);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    Ref<NSObject> savedLocale_ = NSString::string();
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
