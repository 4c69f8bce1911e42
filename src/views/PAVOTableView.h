// The project's table: a platform table with one section whose rows come
// from a data set, drawn by clones of a table-cell template (standard text,
// detail text and image filled from the row by key paths, or a custom view
// filled the same way, or both). It is its own data source and delegate and
// reports selection, display, scrolling, editing and height questions to
// its script object as events; it can be pulled down to run its data set
// again, keeps its selection across reloads, shows section header and footer
// views copied from templates, hands the cells' swipe actions to the
// platform, and lets scripts insert and delete rows in the view without
// touching the data set.
//
// What every list shares lives in its `ListContract`. Rows that scripts
// insert or delete are tracked by three structures (the per-section row
// deltas, the content of script rows by their index path, and the history
// of every call since the last reload) so that each view row maps to a
// data-set row or to its own content; every reload empties them.
//
// Ownership: cells are the platform's (visible ones and the reuse pool);
// the contract's allocated views and the last-cell map hold them weakly.
// Templates (`cells`, the section view templates) are strong. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIRefreshControl.h"
#include "platform/uikit/UITableView.h"
#include "views/PAVOListSupport.h"
#include "views/PAVOTableViewCell.h"
#include "views/PAVOTableViewHeaderFooterView.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

class PAVOTableView : public UITableView,
                      public UITableViewDataSource,
                      public UITableViewDelegate,
                      public PAVOIDEProtocol,
                      public PAVOIntrospection,
                      public PAVODataSetProtocol,
                      public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOTableView, UITableView)
  public:
    PAVOTableView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOTableView> &b);

    // A zero frame and the style; rows 44 high; its own data source and delegate.
    Ref<PAVOTableView> initWithStyle(NSInteger style);
    Ref<PAVOTableView> initWithStyleNumber(NSObject *style);
    Ref<NSObject> init() override;
    static SEL classInitSelector() { return SEL("initWithStyleNumber:"); }
    static Ref<NSArray> classInitArgsProperties();
    static Ref<NSMutableDictionary> defaultProperties();

    // ---- the list contract ----
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    Ref<NSObject> dataSet() const { return list_.dataSet(); }
    void setDataSet(NSObject *dataSet);
    uint32_t dataSetID() const { return list_.dataSetID(); }
    void setDataSetID(uint32_t objectID);
    void addDataSetTargetAction() { list_.addDataSetTargetAction(); }
    void removeDataSetTargetAction() { list_.removeDataSetTargetAction(); }
    brindle_value_t cellInstanceValue(NSObject *cell) { return list_.cellInstanceValue(cell); }
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view);
    void brindleBlacken();
    pavo::views::ListContract &listContract() { return list_; }

    // ---- templates and settings ----
    Ref<NSArray> cells() const { return cells_; }
    void setCells(NSArray *cells);
    Ref<PAVOTableViewHeaderFooterView> sectionHeaderView() const { return sectionHeaderView_; }
    void setSectionHeaderView(PAVOTableViewHeaderFooterView *view);
    Ref<PAVOTableViewHeaderFooterView> sectionFooterView() const { return sectionFooterView_; }
    void setSectionFooterView(PAVOTableViewHeaderFooterView *view);
    Ref<NSObject> sectionDataSet() const { return sectionDataSet_; }
    void setSectionDataSet(NSObject *dataSet);
    void setSectionDataSetID(uint32_t objectID);
    double cellHeight() const { return cellHeight_; }
    void setCellHeight(double height);
    BOOL cellAutoHeight() const { return cellAutoHeight_; }
    void setCellAutoHeight(BOOL automatic);
    void setTableHeaderView(UIView *view) override;
    void setTableFooterView(UIView *view) override;
    void setBackgroundColor(UIColor *color) override;
    void setSeparatorInset(UIEdgeInsets inset) override;
    BOOL respondsToSelector(SEL selector) const override;

    // ---- reloads ----
    void setNeedsToReloadTable() { list_.setNeedsReload(); }
    void reloadTableIfNeeded();
    void reloadTableIfNeededFromThrottle(NSObject *) { reloadTableIfNeeded(); }
    void reload(BOOL run);
    void reload_keepSelection(BOOL run, BOOL keep);
    // Also forgets the last cell of each index path.
    void reloadTableData();
    void dataSetNewDataAction_value(NSObject *dataSet, NSObject *value);
    void dataSetCompletedAction(NSObject *dataSet);
    void dataSetErrorAction(NSObject *dataSet);
    void dataSetUpdatedAction_indexPath(NSObject *dataSet, NSObject *indexPath);
    void refreshControlEvent();

    // ---- operations for scripts ----
    // An index path stays; a number is that row of section 0; anything else nil.
    static Ref<NSIndexPath> indexPathFromIndex(NSObject *index);
    static Ref<NSArray> sanitizedIndexPaths(NSArray *indexes);
    void selectRowAtIndex_animated_scrollPosition(NSObject *index, BOOL animated, NSInteger position);
    void deselectRowAtIndex_animated(NSObject *index, BOOL animated);
    void scrollToRowAtIndex_atScrollPosition_animated(NSObject *index, NSInteger position, BOOL animated);
    void insertRowsAtIndexPaths_content_withRowAnimation(NSArray *indexes, NSArray *content,
                                                         NSInteger animation);
    void insertRowAtIndex_content_withRowAnimation(NSObject *index, NSDictionary *content,
                                                   NSInteger animation);
    void insertRowsAtIndexPaths_withRowAnimation(NSArray *indexes,
                                                 UITableViewRowAnimation animation) override;
    void deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexes,
                                                 UITableViewRowAnimation animation) override;
    void deleteRowAtIndex_withRowAnimation(NSObject *index, NSInteger animation);
    // The data-set row that a view row shows, through the history, newest first.
    NSInteger dataSetRowForViewRow(NSIndexPath *indexPath) const;
    // The content of a row that a script inserted, or nil.
    Ref<NSDictionary> insertedContentAt(NSIndexPath *indexPath) const;
    NSInteger rowDeltaInSection(NSInteger section) const;
    size_t historyLength() const { return history_.size(); }

    // ---- key-value coding of the design tool's keys ----
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // ---- data source and delegate ----
    NSInteger numberOfSectionsInTableView(UITableView *) override;
    NSInteger tableView_numberOfRowsInSection(UITableView *, NSInteger section) override;
    Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    BOOL tableView_canEditRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    void tableView_commitEditingStyle_forRowAtIndexPath(UITableView *, UITableViewCellEditingStyle style,
                                                        NSIndexPath *indexPath) override;
    UITableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(UITableView *,
                                                                        NSIndexPath *) override;
    CGFloat tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    CGFloat tableView_heightForHeaderInSection(UITableView *, NSInteger) override;
    CGFloat tableView_heightForFooterInSection(UITableView *, NSInteger) override;
    Ref<UIView> tableView_viewForHeaderInSection(UITableView *, NSInteger section) override;
    Ref<UIView> tableView_viewForFooterInSection(UITableView *, NSInteger section) override;
    void tableView_willDisplayCell_forRowAtIndexPath(UITableView *, UITableViewCell *cell,
                                                     NSIndexPath *indexPath) override;
    void tableView_didEndDisplayingCell_forRowAtIndexPath(UITableView *, UITableViewCell *cell,
                                                          NSIndexPath *indexPath) override;
    void tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    void tableView_didDeselectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) override;
    Ref<UISwipeActionsConfiguration>
    tableView_leadingSwipeActionsConfigurationForRowAtIndexPath(UITableView *,
                                                                NSIndexPath *indexPath) override;
    Ref<UISwipeActionsConfiguration>
    tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(UITableView *,
                                                                 NSIndexPath *indexPath) override;
    void scrollViewDidScroll(UIScrollView *);
    void scrollViewDidEndDragging_willDecelerate(UIScrollView *, BOOL decelerate);
    void scrollViewDidEndDecelerating(UIScrollView *);

    void willMoveToWindow(UIWindow *window) override;

  private:
    using Path = std::pair<NSInteger, NSInteger>; // section, row
    struct HistoryEntry {
        bool inserted;           // 1: inserted (numbering after); 0: deleted (numbering before)
        std::vector<Path> paths; // in the order given
    };

    Ref<PAVOTableViewCell> templateCellWithObjID(uint32_t objectID) const;
    Ref<PAVOTableViewCell> lookupAndCloneSubnodeWithID(uint32_t objectID);
    Ref<PAVOTableViewCell> cellForEditing(NSIndexPath *indexPath) const;
    void setupDefaultPropertiesInCellView(PAVOTableViewCell *cell, NSIndexPath *indexPath);
    void setDynamicValuesToCellView(PAVOTableViewCell *cell, NSIndexPath *indexPath);
    void setDynamicValuesToHeaderFooterView(PAVOTableViewHeaderFooterView *view, NSInteger section,
                                            bool header);
    void showImage(PAVOTableViewCell *cell, NSObject *value);
    Ref<UIView> sectionViewFor(NSInteger section, bool header);
    Ref<UISwipeActionsConfiguration> swipeConfiguration(NSIndexPath *indexPath, bool leading);
    void resetRefreshControl();
    void fire(const char *name, std::initializer_list<brindle_value_t> args = {});
    bool hasClosure(const char *name) const;
    brindle_value_t cellValueAt(NSIndexPath *indexPath);
    void attachSectionDataSet();
    void detachSectionDataSet();
    void clearScriptRows();

    pavo::views::ListContract list_{this, pavo::views::ListKind::table};
    BOOL canEditRows_ = YES;
    double sectionHeaderDelegateHeight_ = 0, sectionFooterDelegateHeight_ = 0;
    BOOL customSeparatorInset_ = NO;
    std::map<NSInteger, NSInteger> rowDeltas_;
    std::map<Path, Ref<NSDictionary>> insertedContent_;
    std::vector<HistoryEntry> history_;
    BOOL reloadOnPull_ = NO;
    Ref<UIColor> reloadControlTintColor_;
    Ref<NSString> reloadControlTitle_;
    BOOL sectionListenersAttached_ = NO;
    BOOL inWindow_ = NO;
    BOOL keepSelection_ = YES;
    Ref<UIRefreshControl> refresh_;
    std::map<Path, Weak<UITableViewCell>> lastCell_;
    BOOL cellAutoHeight_ = NO;
    Ref<NSArray> cells_;
    Ref<PAVOTableViewHeaderFooterView> sectionHeaderView_, sectionFooterView_;
    Ref<PAVODataSet> sectionDataSet_;
    double cellHeight_ = 44;
    BOOL runLater_ = NO; // the pending reload runs the data set (a data set was bound)
    mutable std::mutex runtimeLock_;
};
