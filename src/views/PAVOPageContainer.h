// The project's page container: a view hosting one page view controller of
// the application shell (the page-curl or the page-scroll container, made
// by class name, since the shell lies above this library) whose data source
// and delegate it is. Each page is a `PAVOTaggedViewController` showing an
// instance of one custom-view template filled from the page's row; only the
// shown page and its direct neighbours stay loaded, farther pages go back to
// a reuse queue and serve other indexes later. Every reload makes the page
// view controller anew and gives it every key it was ever given
// ("navigationOrientation", the page dots' settings), so they survive a
// change of style. A page turn by the user fires "DidSelectCell"; turns and
// jumps announce "selectedIndex" for observers.
//
// What every list shares lives in its `ListContract`, the throttled reload
// included: the container hands it the rebuilding of its pages.
//
// Ownership: the page view controller, the loaded and the queued pages and
// `customView` are strong; the contract's allocated views hold the pages'
// template instances weakly. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIPageViewController.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"
#include "views/PAVOTaggedViewController.h"

#include <map>
#include <vector>

class PAVOPageContainer : public UIView,
                          public PAVOIDEProtocol,
                          public PAVOIntrospection,
                          public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOPageContainer, UIView)
  public:
    PAVOPageContainer() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPageContainer> &b);

    Ref<PAVOPageContainer> initWithNavigationStyle(NSUInteger style);
    Ref<PAVOPageContainer> initWithNavigationStyleNumber(NSObject *style);
    Ref<NSObject> init() override { return initWithNavigationStyle(1); }
    static SEL classInitSelector() { return SEL("initWithNavigationStyleNumber:"); }
    static Ref<NSArray> classInitArgsProperties();
    static Ref<NSArray> initialLoadableProperties();
    static Ref<NSMutableDictionary> defaultProperties();
    // {"navigationStyle"} once after each change of style, else nil.
    Ref<NSSet> autoRespawnProperties();

    // ---- the list contract ----
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return list_.runtimeInstance(); }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> dataSet() const { return list_.dataSet(); }
    void setDataSet(NSObject *dataSet) { list_.bindDataSet(dataSet); }
    uint32_t dataSetID() const { return list_.dataSetID(); }
    void setDataSetID(uint32_t objectID) { list_.bindDataSetID(objectID); }
    Ref<NSString> dataSetKeyPath() const { return list_.baseKeyPath(); }
    void setDataSetKeyPath(NSString *path);
    void addDataSetTargetAction();
    void removeDataSetTargetAction() { list_.removeDataSetTargetAction(); }
    brindle_value_t cellInstanceValue(NSObject *cell) { return list_.cellInstanceValue(cell); }
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view);
    void brindleBlacken();
    pavo::views::ListContract &listContract() { return list_; }

    // ---- pages ----
    NSUInteger navigationStyle() const { return navigationStyle_; }
    void setNavigationStyle(NSUInteger style);
    // The page shown first, else the stored selected index.
    NSUInteger selectedIndex() const;
    void setSelectedIndex(NSUInteger index);
    // The shown page's template instance.
    Ref<UIView> selectedPage() const;
    uint32_t templateViewID() const { return templateViewID_; }
    Ref<PAVOCustomView> customView() const { return customView_; }
    void setCustomView(PAVOCustomView *view) { customView_ = view; }
    Ref<NSMutableArray> subnodes() const { return subnodes_; }
    void setSubnodes(NSMutableArray *subnodes) { subnodes_ = subnodes; }
    Ref<UIPageViewController> pageViewController() const { return pageViewController_; }
    void goToPageAtIndex_animated(NSUInteger index, BOOL animated);
    // For tests: the indexes of the loaded pages, and the queue's length.
    std::vector<NSInteger> loadedPageIndexes() const;
    size_t reusablePageCount() const { return reusable_.size(); }
    Ref<UIViewController> viewControllerForIndex(NSInteger index);

    // ---- reloads ----
    void setNeedsToReload() { list_.setNeedsReload(); }
    void reloadIfNeeded(NSObject *) { list_.reloadIfNeeded(); }
    void reload(BOOL run) { list_.reload(run); }
    void dataSetNewDataAction_value(NSObject *, NSObject *) {}
    void dataSetCompletedAction(NSObject *) { setNeedsToReload(); }
    void dataSetUpdatedDataAction_indexPath(NSObject *dataSet, NSObject *indexPath);

    // ---- page view controller data source and delegate ----
    Ref<UIViewController> pageViewController_viewControllerBeforeViewController(UIPageViewController *,
                                                                                UIViewController *page);
    Ref<UIViewController> pageViewController_viewControllerAfterViewController(UIPageViewController *,
                                                                               UIViewController *page);
    NSInteger presentationCountForPageViewController(UIPageViewController *);
    NSInteger presentationIndexForPageViewController(UIPageViewController *);
    void pageViewController_didFinishAnimating_previousViewControllers_transitionCompleted(
        UIPageViewController *, BOOL finished, NSArray *previous, BOOL completed);

    void setBackgroundColor(UIColor *color) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    void willMoveToSuperview(UIView *superview) override;
    void didMoveToSuperview() override;
    void willMoveToWindow(UIWindow *window) override;

  private:
    // A new page view controller showing the stored selected index again.
    void rebuildPages();
    void loadPageViewController();
    void queueReusableViewControllers();
    void setDynamicValuesToVC(PAVOTaggedViewController *page, NSInteger index);
    void show(UIViewController *page, bool forward, bool animated);
    void announceSelectedIndex();
    NSInteger rowCount() const;
    Ref<PAVOTaggedViewController> shownPage() const;

    pavo::views::ListContract list_{this, pavo::views::ListKind::pageContainer, [this] { rebuildPages(); }};
    BOOL styleChanged_ = NO;
    NSUInteger selectedIndex_ = 0;
    Ref<NSMutableDictionary> pvcProperties_;
    std::map<NSInteger, Ref<PAVOTaggedViewController>> loaded_;
    std::vector<Ref<PAVOTaggedViewController>> reusable_;
    NSInteger navigationOrientation_ = 0;
    uint32_t templateViewID_ = pavo::views::kNoCellTemplate;
    NSUInteger navigationStyle_ = 1;
    Ref<UIPageViewController> pageViewController_;
    Ref<PAVOCustomView> customView_;
    Ref<NSMutableArray> subnodes_;
};
