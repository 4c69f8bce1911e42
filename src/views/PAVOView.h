// The project's container control: a scroll view that hosts one live
// instance of a custom-view template and can bind it to one row of a data
// set. Each exposed property of the template takes the row's value under
// the key path the container stores as "customViewProperty_<name>" (the
// stored text itself without a data set); data-set events refill it through
// a 0.1-second throttle. The content is sized by hand (0), by the frame (1)
// or by the flexbox layout of the template (2). Scripts draw into it
// ("Draw"), hear its scrolling, read and write the template's exposed
// properties as its own, and hear every event the template passes on.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScrollView.h"
#include "views/PAVOCustomView.h"

#include <mutex>

class PAVOView : public UIScrollView,
                 public PAVOIDEProtocol,
                 public PAVOIntrospection,
                 public PAVORuntimeInstanceProtocol,
                 public PAVODataSetProtocol {
    PAVO_OBJC_CLASS(PAVOView, UIScrollView)
  public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    PAVOView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    static Ref<NSMutableDictionary> defaultProperties();
    static Ref<NSArray> initialLoadableProperties();
    void objectDidInitialized() {}

    // ---- the template and its row ----
    uint32_t customViewTemplateID() const { return templateID_; }
    void setCustomViewTemplateID(uint32_t templateID);
    Ref<PAVOCustomView> customView() const { return customView_; }
    void setCustomView(PAVOCustomView *view);
    NSUInteger rowIndex() const { return rowIndex_; }
    void setRowIndex(NSUInteger row);
    uint32_t dataSetID() const { return dataSetID_; }
    void setDataSetID(uint32_t objectID);
    Ref<NSObject> dataSet() const { return dataSet_; }
    void setDataSet(NSObject *dataSet);
    Ref<NSString> baseKeyPath() const { return baseKeyPath_; }
    BOOL passthroughTouches() const { return passthroughTouches_; }
    void setPassthroughTouches(BOOL passes) { passthroughTouches_ = passes; }
    Ref<NSDictionary> inheritedProperties() const { return inherited_; }
    void setInheritedProperties(NSDictionary *properties) { inherited_ = properties; }

    // ---- refills ----
    void reload(BOOL run);
    void reload_onlyFromDataSet(BOOL run, BOOL onlyFromDataSet);
    void setNeedsToReloadView();
    void reloadIfNeeded(NSObject *unused);
    // Counts refills that reached the template.
    uint64_t refillCount() const { return refills_; }
    void dataSetNewDataAction_value(NSObject *dataSet, NSObject *value);
    void dataSetUpdatedDataAction_indexPath(NSObject *dataSet, NSObject *indexPath);
    void dataSetCompletedAction(NSObject *dataSet);
    void dataSetUpdateAction(NSObject *dataSet);
    void addDataSetTargetAction();
    void removeDataSetTargetAction();

    // ---- content size ----
    NSInteger autoContentSize() const { return autoContentSize_; }
    void setAutoContentSize(NSInteger mode);
    // Called on each change of mode; the scroll view's own inset adjustment
    // stays automatic, so there is nothing to reset here.
    void resetAutomaticallyAdjustsScrollViewInsets() {}
    void resetCustomViewFrame();
    void setFrame(CGRect frame) override;
    // Only a different size reaches the scroll view, and asks for a layout.
    void setContentSizeChecked(CGSize size);
    CGSize sizeThatFits(CGSize) override { return CGSize{0, 0}; }
    // With the container's flexbox layout enabled, lays it out by mode:
    // manual at the content size, fixed at the bounds (only as the root of
    // its layout tree), flex with the free axis unconstrained, the content
    // size then the larger of the computed size and the frame. Its stored
    // width and height (and, outside a flexbox parent, its margins) stay.
    void layoutSubviews() override;
    // The size the flex mode computes for the container, without applying it.
    CGSize calculateFlexContentSize();

    // ---- keys ----
    void setValue_forKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForKey(NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    Ref<NSArray> dynamicProperties() const;
    Ref<NSDictionary> dynamicPropertyForKey(NSString *key) const;
    BOOL containsPropertyWithName_objCType(NSString *name, uint32_t *type) const;

    // ---- events, drawing, touches ----
    // Fires `name` with the items of the script List `arg` (none without one).
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view);
    void drawRect(CGRect rect) override;
    // The container's hierarchy drawn into its bounds at the main screen's
    // scale and read back through PNG data (so at scale 1, sized in pixels);
    // nil when nothing could be drawn.
    Ref<UIImage> image();
    void scrollViewDidScroll(NSObject *);
    void scrollViewDidEndDragging_willDecelerate(NSObject *, BOOL decelerate);
    void scrollViewDidEndDecelerating(NSObject *);
    Ref<UIView> hitTest_withEvent(CGPoint point, UIEvent *event) override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    // Collector marking: the hosted template's script instance, then the
    // subviews', once the container is initialised.
    void brindleBlacken();

  private:
    void detachCustomView();
    void attach(PAVOCustomView *view);
    // The exposed property named `name`, or nil.
    NSDictionary *exposedProperty(NSString *name) const;
    Ref<NSObject> rowValue(NSObject *keyPath) const;

    Ref<NSObject> fakeTintColor_;
    uint32_t dataSetID_ = kNone;
    Ref<NSString> baseKeyPath_;
    bool reloadPending_ = false, listening_ = false;
    BOOL passthroughTouches_ = NO;
    uint32_t templateID_ = kNone;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<PAVODataSet> dataSet_;
    NSInteger autoContentSize_ = 0;
    Ref<NSDictionary> inherited_;
    Ref<PAVOCustomView> customView_;
    NSUInteger rowIndex_ = 0;
    uint64_t refills_ = 0;
};
