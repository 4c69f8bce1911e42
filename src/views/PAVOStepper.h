// The script-facing stepper: 94 × 27 when made by class. Each value change
// announces "value" and fires "Changed" with the value (Float). The design
// tool's per-state images ("imagesForState", with glyphs larger than 20
// points drawn at 20 × 20), dividers, tint and background arrive as keys.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIStepper.h"

#include <mutex>

class PAVOStepper : public UIStepper,
                    public PAVORuntimeInstanceProtocol,
                    public PAVOIntrospection,
                    public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOStepper, UIStepper)
  public:
    PAVOStepper() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOStepper> &b);

    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    void changedEvent(NSObject *sender);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void applyImages(NSObject *table);
    void applyDividers(NSObject *table);

    Ref<NSObject> fakeTintColor_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
