// The script-facing activity indicator: made white and animating; a design
// object's "initiallyStarted" NO stops it once its script instance is bound.
// "colorValue" is kept raw (`savedColorValue`) and read back as colour text
// with alpha.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIActivityIndicatorView.h"

#include <mutex>

class PAVOActivityIndicatorView : public UIActivityIndicatorView,
                                  public PAVORuntimeInstanceProtocol,
                                  public PAVOIntrospection,
                                  public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOActivityIndicatorView, UIActivityIndicatorView)
  public:
    PAVOActivityIndicatorView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOActivityIndicatorView> &b);

    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    BOOL initiallyStarted() const { return initiallyStarted_; }
    // YES starts animating.
    void setInitiallyStarted(BOOL started);
    Ref<NSObject> savedColorValue() const { return savedColorValue_; }
    void resetColorWithSavedValue();

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    // Also stops the animation when bound while "initiallyStarted" is NO.
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    BOOL initiallyStarted_ = NO;
    Ref<NSObject> savedColorValue_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
