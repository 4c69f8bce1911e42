// The navigation item a window controller makes for itself (or the controls
// factory makes from the project) and the navigation container shows. Its
// setters are the platform's; it exists so that scripts and the bridge reach
// it, with a runtime instance of its own. Keys it does not declare read as
// nil and are ignored when written.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UINavigationItem.h"

class PAVONavigationItem : public UINavigationItem, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVONavigationItem, UINavigationItem)
  public:
    PAVONavigationItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVONavigationItem> &b);

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }
    Ref<NSObject> valueForUndefinedKey(NSString *) override { return nullptr; }
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

  private:
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
