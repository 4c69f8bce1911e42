// A page of the page container: a plain view controller whose view hosts
// one live instance of a custom-view template (its first subview) and whose
// `tag` is the page index it shows. Its script instance (of
// "$PageContainerCell") reads and writes the template's exposed properties
// as its own keys.
//
// Ownership: the custom view is strong; the script instance is the
// collector's, marked by the container while the page lives. Main thread only.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UIViewController.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

class PAVOTaggedViewController : public UIViewController, public PAVOCellProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOTaggedViewController, UIViewController)
  public:
    PAVOTaggedViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTaggedViewController> &b);

    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }

    // ---- cell protocol ----
    Ref<PAVOCustomView> customView() const override { return customView_; }
    void setCustomView(PAVOCustomView *view) { customView_ = view; }
    Ref<NSString> identifier() const override { return customView_ ? customView_->identifier() : nullptr; }
    brindle_instance_t *brindleInstance() const override { return brindleInstance_; }
    void setBrindleInstance(brindle_instance_t *instance) override { brindleInstance_ = instance; }

    // ---- bridge ----
    Ref<NSArray> dynamicProperties() const;
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    NSInteger tag_ = 0;
    brindle_instance_t *brindleInstance_ = nullptr; // the collector's
    Ref<PAVOCustomView> customView_;
};
