// The view controller of a project window. It keeps its object ID in a
// field of its own, answers `frame` / `setFrame:` through its view so the
// controls factory can apply the geometry keys, hands the shared view keys
// to the property helper, and initialises its script side's container the
// first time it is about to appear. Navigation arrives with the shell.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UIViewController.h"

class PAVOWindowController : public UIViewController, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOWindowController, UIViewController)
  public:
    PAVOWindowController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOWindowController> &b);

    uint32_t objectID() const { return objectID_; }
    void setObjectID(uint32_t objectID) { objectID_ = objectID; }
    CGRect frame();
    void setFrame(CGRect frame);
    void viewWillAppear(BOOL animated) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override {
        runtimeInstance_ = runtimeInstance;
    }
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    uint32_t objectID_ = 0xFFFFFFFF;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
