// An item of the project's collection view: a platform cell that hosts one
// live custom-view template instance over its content view (and, set only
// by key-value coding, a second default view), clips to its bounds, and
// dims both while selected or highlighted. The hosted view's exposed
// properties read and write as the cell's own keys, so a script reaches an
// item's values on the cell's script instance.
//
// Ownership: both hosted views are strong and stay across reuse; the script
// instance is the collector's (the collection view marks it while the
// cell's custom view lives). Main thread only.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "platform/uikit/UICollectionView.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

class PAVOCollectionViewCell : public UICollectionViewCell,
                               public PAVOCellProtocol,
                               public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOCollectionViewCell, UICollectionViewCell)
  public:
    PAVOCollectionViewCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCollectionViewCell> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;

    // ---- cell protocol ----
    Ref<PAVOCustomView> customView() const override { return customView_; }
    void setCustomView(PAVOCustomView *view);
    Ref<UIView> defaultCellView() const { return defaultCellView_; }
    void setDefaultCellView(UIView *view);
    // The hosted custom view's while there is one, else the cell's own.
    Ref<NSString> identifier() const override;
    void setIdentifier(NSString *identifier);
    brindle_instance_t *brindleInstance() const override { return brindleInstance_; }
    void setBrindleInstance(brindle_instance_t *instance) override { brindleInstance_ = instance; }

    void setSelected(BOOL selected) override;
    void setHighlighted(BOOL highlighted) override;

    // ---- bridge ----
    Ref<NSArray> dynamicProperties() const;
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    void install(Ref<UIView> &slot, UIView *view);
    void updateDimming();

    Ref<NSString> identifier_;
    Ref<PAVOCustomView> customView_;
    Ref<UIView> defaultCellView_;
    brindle_instance_t *brindleInstance_ = nullptr; // the collector's
};
