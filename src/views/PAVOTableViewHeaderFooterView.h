// A section header or footer of the project's table, copied from a template
// for each section. It may carry a custom view, set by scripts; the view is
// placed over its content view.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UITableViewHeaderFooterView.h"
#include "views/PAVOCustomView.h"

#include <mutex>

class PAVOTableViewHeaderFooterView : public UITableViewHeaderFooterView,
                                      public PAVOIntrospection,
                                      public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTableViewHeaderFooterView, UITableViewHeaderFooterView)
  public:
    PAVOTableViewHeaderFooterView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTableViewHeaderFooterView> &b);

    // The reuse identifier "#<ID>".
    Ref<PAVOTableViewHeaderFooterView> initWithObjectID(NSObject *objectID);
    static SEL classInitSelector() { return SEL("initWithObjectID:"); }
    static Ref<NSArray> classInitArgsProperties();
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<PAVOCustomView> customView() const { return customView_; }
    void setCustomView(PAVOCustomView *view);
    brindle_instance_t *brindleInstance() const;
    void setBrindleInstance(brindle_instance_t *instance) { brindleInstance_ = instance; }
    uint32_t objectID() const { return objectID_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    void willMoveToWindow(UIWindow *window) override;
    // Same class, identifier and a clone of the script instance; no custom view.
    Ref<NSObject> copy() const override;

  private:
    Ref<NSObject> copyWithZone(void *) const { return copy(); }

    uint32_t objectID_ = 0;
    Ref<PAVOCustomView> customView_;
    brindle_instance_t *brindleInstance_ = nullptr; // the collector's
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
