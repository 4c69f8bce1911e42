// The project's carousel: a carousel view of one item per row of a data set
// (without one, `placeholdersCount` items of the bare template), each item
// a `PAVOCarouselCell` hosting an instance of one custom-view template filled
// from its row, optionally inside a reflection view. It is its own data
// source and delegate: the arrangement settings answer the view's option
// questions (`carouselOptionValue`), and a tap and the end of a user's
// scroll reach the script as "DidSelectCell" and "DidScrollToCell".
//
// What every list shares lives in its `ListContract`. Item instances are
// clones of `cellView`'s script instance when it shows the cells' template,
// else new instances from the project.
//
// Ownership: item views are the carousel view's (shown ones and its reuse
// pool); the contract's allocated views hold their template instances
// weakly; `cellView` and the placeholder image are strong. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/CarouselView.h"
#include "platform/uikit/UIImage.h"
#include "views/PAVOCarouselCell.h"
#include "views/PAVOCarouselOptions.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

class PAVOCarousel : public CarouselView,
                     public CarouselViewDataSource,
                     public CarouselViewDelegate,
                     public PAVOIDEProtocol,
                     public PAVOIntrospection,
                     public PAVODataSetProtocol,
                     public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOCarousel, CarouselView)
  public:
    PAVOCarousel() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCarousel> &b);

    // 200 x 200, wrapping, its own data source and delegate.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    // ---- the list contract ----
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return list_.runtimeInstance(); }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> dataSet() const { return list_.dataSet(); }
    void setDataSet(NSObject *dataSet) { list_.bindDataSet(dataSet); }
    uint32_t dataSetID() const { return list_.dataSetID(); }
    void setDataSetID(uint32_t objectID) { list_.bindDataSetID(objectID); }
    void addDataSetTargetAction();
    void removeDataSetTargetAction() { list_.removeDataSetTargetAction(); }
    brindle_value_t cellInstanceValue(NSObject *cell) { return list_.cellInstanceValue(cell); }
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view);
    void brindleBlacken();
    pavo::views::ListContract &listContract() { return list_; }

    // ---- items ----
    Ref<PAVOCustomView> cellView() const { return cellView_; }
    void setCellView(PAVOCustomView *view);
    Ref<PAVOCarouselCell> newCellView();
    // The cell of an item view: itself, or the first subview of a reflection view.
    static Ref<PAVOCarouselCell> cellInView(UIView *view);
    void setDynamicValuesToCellView_forItemAtIndex(UIView *view, NSInteger index);
    void sendDidSelectItemAtIndex(NSInteger index);

    // ---- settings (each setter asks for a reload when the value changed) ----
    void setType(NSInteger type) override;
    BOOL vertical() const { return isVertical(); }
    BOOL wrap() const { return settings_.wrap; }
    void setWrap(BOOL wrap);
    BOOL showBackfaces() const { return settings_.showBackfaces; }
    void setShowBackfaces(BOOL show);
    double tilt() const { return settings_.tilt; }
    void setTilt(double v);
    double spacing() const { return settings_.spacing; }
    void setSpacing(double v);
    double fadeRange() const { return settings_.fadeRange; }
    void setFadeRange(double v);
    double fadeMinAlpha() const { return settings_.fadeMinAlpha; }
    void setFadeMinAlpha(double v);
    double fadeMin() const { return settings_.fadeMin; }
    double fadeMax() const { return settings_.fadeMax; }
    double carouselItemWidth() const { return itemWidth_; }
    void setCarouselItemWidth(double v);
    double carouselItemHeight() const { return itemHeight_; }
    void setCarouselItemHeight(double v);
    NSUInteger placeholdersCount() const { return placeholdersCount_; }
    void setPlaceholdersCount(NSUInteger count);
    BOOL itemHasReflection() const { return itemHasReflection_; }
    void setItemHasReflection(BOOL reflection);
    double itemBorderWidth() const { return itemBorderWidth_; }
    void setItemBorderWidth(double v);
    double itemReflectionGap() const { return reflectionGap_; }
    void setItemReflectionGap(double v);
    double itemReflectionAlpha() const { return reflectionAlpha_; }
    void setItemReflectionAlpha(double v);
    double itemReflectionScale() const { return reflectionScale_; }
    void setItemReflectionScale(double v);
    Ref<UIColor> itemBackgroundColor() const { return itemBackgroundColor_; }
    void setItemBackgroundColor(UIColor *color);
    Ref<NSObject> carouselBackground() const { return carouselBackground_; }
    void setCarouselBackground(NSObject *value) { carouselBackground_ = value; }

    // ---- reloads ----
    void setNeedsToReloadControl() { list_.setNeedsReload(); }
    void reloadIfNeeded(NSObject *) { list_.reloadIfNeeded(); }
    void reload(BOOL run) { list_.reload(run); }
    void dataSetUpdateAction(NSObject *dataSet);
    void dataSetUpdateViewAction_indexPath(NSObject *dataSet, NSObject *indexPath);

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void willMoveToWindow(UIWindow *window) override;

    // ---- data source and delegate ----
    NSInteger numberOfItemsInCarousel(CarouselView *) override;
    Ref<UIView> carousel_viewForItemAtIndex_reusingView(CarouselView *, NSInteger index,
                                                        UIView *view) override;
    NSInteger numberOfPlaceholdersInCarousel(CarouselView *) override {
        return NSInteger(placeholdersCount_);
    }
    Ref<UIView> carousel_placeholderViewAtIndex_reusingView(CarouselView *, NSInteger index,
                                                            UIView *view) override;
    CGFloat carousel_valueForOption_withDefault(CarouselView *, NSInteger option, CGFloat value) override;
    CGFloat carouselItemWidth(CarouselView *) override;
    BOOL carousel_shouldSelectItemAtIndex(CarouselView *, NSInteger) override { return YES; }
    void carousel_didSelectItemAtIndex(CarouselView *, NSInteger index) override {
        sendDidSelectItemAtIndex(index);
    }
    void carouselDidEndDragging_willDecelerate(CarouselView *, BOOL) override { wasDragging_ = YES; }
    void carouselDidEndScrollingAnimation(CarouselView *) override;
    void carouselCurrentItemIndexDidChange(CarouselView *) override;

  private:
    Ref<UIView> reflect(UIView *content, UIView *reused);
    void fireForItem(const char *event, NSInteger index);
    template <class T> void store(T &slot, T value) {
        if (slot == value) return;
        slot = value;
        setNeedsToReloadControl();
    }

    pavo::views::ListContract list_{this, pavo::views::ListKind::carousel, [this] { reloadData(); }};
    Ref<UIImage> placeholderImage_;
    NSUInteger placeholdersCount_ = 0;
    Ref<NSObject> itemBackgroundValue_;
    BOOL wasDragging_ = NO;
    BOOL itemHasReflection_ = NO;
    pavo::views::CarouselSettings settings_;
    Ref<NSObject> carouselBackground_;
    Ref<UIColor> itemBackgroundColor_;
    double itemBorderWidth_ = 0;
    double reflectionGap_ = 0, reflectionAlpha_ = 0, reflectionScale_ = 0;
    double itemWidth_ = 0, itemHeight_ = 0;
    Ref<PAVOCustomView> cellView_;
};
