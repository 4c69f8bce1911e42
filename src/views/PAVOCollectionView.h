// The project's grid: a platform collection view of one section with one
// item per row of a data set, each item a `PAVOCollectionViewCell` hosting
// its own instance of a custom-view template filled from the row. Items are
// laid out by the flow layout or the balanced flow layout ("layoutType" 0 or
// 1); every layout setting is stored before it reaches a layout, so the
// settings survive a switch in whichever order the keys arrive. It is its
// own data source and delegate and reports selection, scrolling and the
// edit menu to its script object, which may also decide item sizes and the
// menu's actions.
//
// What every list shares lives in its `ListContract`. Item instances are
// clones of `cellView`'s script instance when it shows the cells' template,
// else new instances from the project.
//
// Ownership: cells are the platform's (visible ones and the reuse pool);
// the contract's allocated views hold their template instances weakly;
// `cellView` and the background image view are strong. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIImageView.h"
#include "views/PAVOCollectionViewCell.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

class PAVOCollectionView : public UICollectionView,
                           public UICollectionViewDataSource,
                           public UICollectionViewDelegate,
                           public UICollectionViewDelegateFlowLayout,
                           public UICollectionViewDelegateBalancedFlowLayout,
                           public PAVOIDEProtocol,
                           public PAVOIntrospection,
                           public PAVODataSetProtocol,
                           public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOCollectionView, UICollectionView)
  public:
    // Bits of the allowed menu actions.
    enum : NSUInteger { kActionCut = 1, kActionCopy = 2, kActionPaste = 4 };

    PAVOCollectionView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCollectionView> &b);

    // A flow layout and a zero frame.
    Ref<NSObject> init() override;
    Ref<UICollectionView> initWithFrame_collectionViewLayout(CGRect frame,
                                                             UICollectionViewLayout *layout) override;
    static Ref<NSMutableDictionary> defaultProperties();
    // The reuse identifier of a template: its ID as decimal text.
    static Ref<NSString> cellIdentifierForCellType(uint32_t templateID);

    // ---- the list contract ----
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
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

    Ref<PAVOCustomView> cellView() const { return cellView_; }
    void setCellView(PAVOCustomView *view);

    // ---- reloads ----
    void setNeedsToReloadControl() { list_.setNeedsReload(); }
    void reloadIfNeeded(NSObject *) { list_.reloadIfNeeded(); }
    void reload(BOOL run) { list_.reload(run); }
    void dataSetUpdateAction(NSObject *dataSet);
    void dataSetUpdateItemAction_indexPath(NSObject *dataSet, NSObject *indexPath);

    // ---- the stored settings, as the keys read them ----
    NSUInteger layoutType() const { return layoutType_; }
    CGSize itemSize() const { return itemSize_; }
    NSUInteger allowedActions() const { return allowedActions_; }

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // ---- data source and delegate ----
    NSInteger numberOfSectionsInCollectionView(UICollectionView *) override { return 1; }
    NSInteger collectionView_numberOfItemsInSection(UICollectionView *, NSInteger section) override;
    Ref<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView *,
                                                                    NSIndexPath *indexPath) override;
    Ref<UICollectionReusableView>
    collectionView_viewForSupplementaryElementOfKind_atIndexPath(UICollectionView *, NSString *kind,
                                                                 NSIndexPath *indexPath) override;
    void collectionView_didSelectItemAtIndexPath(UICollectionView *, NSIndexPath *indexPath) override;
    void collectionView_didDeselectItemAtIndexPath(UICollectionView *, NSIndexPath *indexPath) override;
    BOOL collectionView_shouldShowMenuForItemAtIndexPath(UICollectionView *, NSIndexPath *indexPath) override;
    BOOL collectionView_canPerformAction_forItemAtIndexPath_withSender(UICollectionView *, SEL action,
                                                                       NSIndexPath *indexPath,
                                                                       NSObject *) override;
    void collectionView_performAction_forItemAtIndexPath_withSender(UICollectionView *, SEL action,
                                                                    NSIndexPath *indexPath,
                                                                    NSObject *) override;
    CGSize collectionView_layout_sizeForItemAtIndexPath(UICollectionView *, UICollectionViewLayout *,
                                                        NSIndexPath *indexPath) override;
    CGSize collectionView_layout_preferredSizeForItemAtIndexPath(UICollectionView *, UICollectionViewLayout *,
                                                                 NSIndexPath *) override {
        return itemSize_;
    }
    void scrollViewDidScroll(UIScrollView *);
    void scrollViewDidEndDragging_willDecelerate(UIScrollView *, BOOL decelerate);
    void scrollViewDidEndDecelerating(UIScrollView *);

    void willMoveToWindow(UIWindow *window) override;

  private:
    void switchLayout(NSInteger type);
    void applyFlowSettings(UICollectionViewLayout *layout);
    void setBackgroundValue(NSObject *value);
    void applyIndicators();
    void reattachDelegate();
    void setDynamicValuesToCellView(PAVOCollectionViewCell *cell, NSIndexPath *indexPath,
                                    PAVOCustomView *instance);
    brindle_value_t cellValueAt(NSIndexPath *indexPath);

    pavo::views::ListContract list_{this, pavo::views::ListKind::collection, [this] { reloadData(); }};
    Ref<UIImageView> backgroundImageView_;
    NSUInteger layoutType_ = 0;
    double minimumInteritemSpacing_ = 0, minimumLineSpacing_ = 0;
    CGSize headerReferenceSize_{0, 0}, footerReferenceSize_{0, 0};
    NSInteger scrollDirection_ = 0;
    UIEdgeInsets sectionInset_{0, 0, 0, 0};
    CGSize itemSize_{0, 0};
    double preferredRowSize_ = 0;
    BOOL showsIndicator_ = YES;
    BOOL showsMenu_ = NO;
    NSUInteger allowedActions_ = kActionCut | kActionCopy | kActionPaste;
    Ref<UIColor> cellBackgroundColor_, cellSelectedBackgroundColor_;
    Ref<NSObject> backgroundValue_;
    Ref<PAVOCustomView> cellView_;
};
