// The script-facing switch: 51 × 31 and on when made by class. A touch that
// ends inside announces "on" for key-value observing and fires "Changed"
// with the new state (Bool); setting `on` from a script fires nothing. The
// design tool's on/off images and tints arrive as undefined keys.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UISwitch.h"

#include <mutex>

class PAVOSwitch : public UISwitch,
                   public PAVORuntimeInstanceProtocol,
                   public PAVOIntrospection,
                   public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOSwitch, UISwitch)
  public:
    PAVOSwitch() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSwitch> &b);

    Ref<NSObject> init() override;
    // A new dictionary each time.
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    // Keeps the raw value; the tint becomes its colour.
    void setFakeTintColor(NSObject *value);

    void valueChanged();
    void actionEvent(NSObject *sender);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    Ref<NSObject> fakeTintColor_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
