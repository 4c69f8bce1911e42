// The script-facing slider: 118 × 31 at 0.5 when made by class. Each value
// change announces "value" for key-value observing and fires "Changed" with
// the value (Float). The tint shows on the minimum track unless a minimum
// track tint is set ("fakeMinimumTrackTintColorValue"); clearing that one
// returns to the tint. Track images per state come as "trackImagesStates".
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UISlider.h"

#include <mutex>

class PAVOSlider : public UISlider,
                   public PAVORuntimeInstanceProtocol,
                   public PAVOIntrospection,
                   public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOSlider, UISlider)
  public:
    PAVOSlider() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSlider> &b);

    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);
    Ref<NSObject> fakeMinimumTrackTintColor() const { return fakeMinimumTrackTintColor_; }
    void setFakeMinimumTrackTintColor(NSObject *value);
    // The tint, and the minimum track's when it has none of its own.
    void setTintColor(UIColor *color);

    void changedEvent(NSObject *sender);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void applyTrackImages(NSObject *table);

    Ref<NSObject> fakeTintColor_, fakeMinimumTrackTintColor_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
