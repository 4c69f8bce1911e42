// An item of the project's carousel: a plain view hosting one live instance
// of a custom-view template (and, set only by key-value coding, a second
// one), both sized to the cell at each layout. The hosted view's exposed
// properties read and write as the cell's own keys.
//
// Ownership: both hosted views are strong; the script instance is a plain
// pointer the cell neither retains nor marks (the carousel marks it).
// Main thread only.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UIView.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

class PAVOCarouselCell : public UIView, public PAVOCellProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOCarouselCell, UIView)
  public:
    PAVOCarouselCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCarouselCell> &b);

    // ---- cell protocol ----
    Ref<PAVOCustomView> customView() const override { return customView_; }
    void setCustomView(PAVOCustomView *view);
    Ref<PAVOCustomView> defaultCellView() const { return defaultCellView_; }
    void setDefaultCellView(PAVOCustomView *view);
    // The hosted custom view's while there is one, else the cell's own.
    Ref<NSString> identifier() const override;
    // Given to the hosted custom view and kept in the cell too.
    void setIdentifier(NSString *identifier);
    brindle_instance_t *brindleInstance() const override { return brindleInstance_; }
    void setBrindleInstance(brindle_instance_t *instance) override { brindleInstance_ = instance; }

    void layoutSubviews() override;

    // ---- bridge ----
    Ref<NSArray> dynamicProperties() const;
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void install(Ref<PAVOCustomView> &slot, PAVOCustomView *view);

    Ref<NSString> identifier_;
    Ref<PAVOCustomView> customView_, defaultCellView_;
    brindle_instance_t *brindleInstance_ = nullptr; // the collector's
};
