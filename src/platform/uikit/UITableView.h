// The table view: a vertical list of rows in sections, scrolled as a scroll
// view. It asks its data source for the counts and the cells, and its
// delegate for heights, selection and swipe actions, in the platform's
// order: on reloadData the section count, then each section's row count,
// then each row's height, then a cell for each visible row (willDisplay
// after each). Only visible rows have cells; cells that scroll out go into a
// reuse pool by identifier, and dequeueReusableCellWithIdentifier: hands
// them out again.
//
// The content offset is the bounds origin, as on the platform; changing it
// lays the visible rows out again. Row insertions, deletions and reloads
// take effect in the model at once (counts, frames, visible cells) and are
// shown by layer animations on the clock: inserted rows come in by the
// animation's kind, deleted rows leave by it (their cells stay on screen,
// out of the visible rows, until it ends, then go to the pool), and the
// rows between glide from their old places. The counts after a change must
// match, else NSInternalInconsistencyException, as the platform raises.
//
// A row dragged open past its buttons far enough, when its configuration
// performs the first action on a full swipe (the default), shows that
// action's button over the whole slide and runs it when the finger lifts.
//
// The data source and the delegate are held weakly.
#pragma once

#include "platform/foundation/NSIndexPath.h"
#include "platform/uikit/UIContextualAction.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITableViewHeaderFooterView.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class UITableView;

enum UITableViewStyle : NSInteger {
    UITableViewStylePlain = 0,
    UITableViewStyleGrouped = 1,
};

enum UITableViewRowAnimation : NSInteger {
    UITableViewRowAnimationFade = 0,
    UITableViewRowAnimationRight = 1,
    UITableViewRowAnimationLeft = 2,
    UITableViewRowAnimationTop = 3,
    UITableViewRowAnimationBottom = 4,
    UITableViewRowAnimationNone = 5,
    UITableViewRowAnimationMiddle = 6,
    UITableViewRowAnimationAutomatic = 100,
};

enum UITableViewScrollPosition : NSInteger {
    UITableViewScrollPositionNone = 0,
    UITableViewScrollPositionTop = 1,
    UITableViewScrollPositionMiddle = 2,
    UITableViewScrollPositionBottom = 3,
};

enum UITableViewCellSeparatorStyle : NSInteger {
    UITableViewCellSeparatorStyleNone = 0,
    UITableViewCellSeparatorStyleSingleLine = 1,
};

enum UITableViewRowActionStyle : NSInteger {
    UITableViewRowActionStyleDefault = 0, // destructive look (red)
    UITableViewRowActionStyleNormal = 1,  // grey
};

enum UITableViewCellEditingStyle : NSInteger {
    UITableViewCellEditingStyleNone = 0,
    UITableViewCellEditingStyleDelete = 1,
    UITableViewCellEditingStyleInsert = 2,
};

// Answered by a delegate instead of a height: the table's own rowHeight.
// As the table's rowHeight: each row as tall as its cell's sizeThatFits.
inline constexpr CGFloat UITableViewAutomaticDimension = -1;

// One action of a row's swipe list: a title, a style and what it does.
class UITableViewRowAction : public NSObject {
    PAVO_OBJC_CLASS(UITableViewRowAction, NSObject)
  public:
    using Handler = std::function<void(UITableViewRowAction *, NSIndexPath *)>;
    UITableViewRowAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableViewRowAction> &b);

    static Ref<UITableViewRowAction> rowActionWithStyle_title_handler(UITableViewRowActionStyle style,
                                                                      NSString *title, Handler handler);
    UITableViewRowActionStyle style() const { return style_; }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *title) { title_ = title; }
    Ref<UIColor> backgroundColor() const;
    void setBackgroundColor(UIColor *color) { backgroundColor_ = color; }
    // Runs the handler (what a tap on the action's button does).
    void perform(NSIndexPath *indexPath);

  private:
    UITableViewRowActionStyle style_ = UITableViewRowActionStyleDefault;
    Ref<NSString> title_;
    Ref<UIColor> backgroundColor_;
    Handler handler_;
};

class UITableViewDataSource : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UITableViewDataSource)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual NSInteger tableView_numberOfRowsInSection(UITableView *tableView, NSInteger section) = 0;
    virtual Ref<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView *tableView,
                                                                 NSIndexPath *indexPath) = 0;
    virtual NSInteger numberOfSectionsInTableView(UITableView *) { return 1; }
    virtual Ref<NSString> tableView_titleForHeaderInSection(UITableView *, NSInteger) { return nullptr; }
    virtual BOOL tableView_canEditRowAtIndexPath(UITableView *, NSIndexPath *) { return YES; }
    // The user deleted or inserted the row with the editing controls.
    virtual void tableView_commitEditingStyle_forRowAtIndexPath(UITableView *, UITableViewCellEditingStyle,
                                                                NSIndexPath *) {}
};

class UITableViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UITableViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CGFloat tableView_heightForRowAtIndexPath(UITableView *, NSIndexPath *) {
        return UITableViewAutomaticDimension;
    }
    virtual CGFloat tableView_heightForHeaderInSection(UITableView *, NSInteger) {
        return UITableViewAutomaticDimension;
    }
    virtual void tableView_willDisplayCell_forRowAtIndexPath(UITableView *, UITableViewCell *,
                                                             NSIndexPath *) {}
    virtual BOOL tableView_shouldHighlightRowAtIndexPath(UITableView *, NSIndexPath *) { return YES; }
    virtual void tableView_didHighlightRowAtIndexPath(UITableView *, NSIndexPath *) {}
    virtual void tableView_didUnhighlightRowAtIndexPath(UITableView *, NSIndexPath *) {}
    // Answers the row to select instead, or nil to select none.
    virtual Ref<NSIndexPath> tableView_willSelectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
        return Ref<NSIndexPath>(indexPath);
    }
    virtual void tableView_didSelectRowAtIndexPath(UITableView *, NSIndexPath *) {}
    virtual Ref<NSIndexPath> tableView_willDeselectRowAtIndexPath(UITableView *, NSIndexPath *indexPath) {
        return Ref<NSIndexPath>(indexPath);
    }
    virtual void tableView_didDeselectRowAtIndexPath(UITableView *, NSIndexPath *) {}
    // The row's swipe actions (nil: none).
    virtual Ref<NSArray> tableView_editActionsForRowAtIndexPath(UITableView *, NSIndexPath *) {
        return nullptr;
    }
    // The buttons a swipe towards the trailing edge (to the left) reveals,
    // and towards the leading edge; nil: none (trailing then falls back to
    // the edit actions).
    virtual Ref<UISwipeActionsConfiguration>
    tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(UITableView *, NSIndexPath *) {
        return nullptr;
    }
    virtual Ref<UISwipeActionsConfiguration>
    tableView_leadingSwipeActionsConfigurationForRowAtIndexPath(UITableView *, NSIndexPath *) {
        return nullptr;
    }
    virtual CGFloat tableView_heightForFooterInSection(UITableView *, NSInteger) {
        return UITableViewAutomaticDimension;
    }
    // Asked only when the delegate responds to the selector, as the platform does.
    virtual Ref<UIView> tableView_viewForHeaderInSection(UITableView *, NSInteger) { return nullptr; }
    virtual Ref<UIView> tableView_viewForFooterInSection(UITableView *, NSInteger) { return nullptr; }
    virtual void tableView_didEndDisplayingCell_forRowAtIndexPath(UITableView *, UITableViewCell *,
                                                                  NSIndexPath *) {}
    virtual UITableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(UITableView *,
                                                                                NSIndexPath *) {
        return UITableViewCellEditingStyleDelete;
    }
};

class UITableView : public UIScrollView {
    PAVO_OBJC_CLASS(UITableView, UIScrollView)
  public:
    UITableView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UITableView> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    Ref<UITableView> initWithFrame_style(CGRect frame, UITableViewStyle style);
    UITableViewStyle style() const { return style_; }

    Ref<NSObject> dataSource() const { return dataSource_.lock(); }
    void setDataSource(NSObject *dataSource);
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate);

    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat height);
    CGFloat estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(CGFloat height) { estimatedRowHeight_ = height; }
    CGFloat sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(CGFloat height) { sectionHeaderHeight_ = height; }
    CGFloat sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(CGFloat height) { sectionFooterHeight_ = height; }
    Ref<UIColor> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(UIColor *color);
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    virtual void setSeparatorInset(UIEdgeInsets inset);
    // Above the first section and below the last, as tall as their frames.
    UIView *tableHeaderView() const { return tableHeaderView_.get(); }
    virtual void setTableHeaderView(UIView *view);
    UIView *tableFooterView() const { return tableFooterView_.get(); }
    virtual void setTableFooterView(UIView *view);
    // Editing shows nothing of its own here; it lets the rows' editing styles be committed.
    BOOL isEditing() const { return editing_; }
    void setEditing(BOOL editing) { setEditing_animated(editing, NO); }
    virtual void setEditing_animated(BOOL editing, BOOL animated);
    // What the editing controls do for a row: asks the data source to commit the row's editing style.
    void commitEditingForRowAtIndexPath(NSIndexPath *indexPath);
    UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style);
    BOOL allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(BOOL allows) { allowsSelection_ = allows; }

    // ---- data
    void reloadData();
    NSInteger numberOfSections() const { return NSInteger(sections_.size()); }
    NSInteger numberOfRowsInSection(NSInteger section) const;
    void beginUpdates();
    void endUpdates();
    virtual void insertRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths,
                                                         UITableViewRowAnimation animation);
    virtual void deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths,
                                                         UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation animation);

    // ---- cells
    Ref<UITableViewCell> dequeueReusableCellWithIdentifier(NSString *identifier);
    Ref<UITableViewHeaderFooterView> dequeueReusableHeaderFooterViewWithIdentifier(NSString *identifier);
    // The header or footer view shown for a section, or nil.
    Ref<UIView> headerViewForSection(NSInteger section) const;
    Ref<UIView> footerViewForSection(NSInteger section) const;
    // As above, else a new cell of the registered class; raises when the
    // identifier has no registered class.
    Ref<UITableViewCell> dequeueReusableCellWithIdentifier_forIndexPath(NSString *identifier,
                                                                        NSIndexPath *indexPath);
    void registerClass_forCellReuseIdentifier(Class cellClass, NSString *identifier);
    // The visible cell of the row, or nil.
    Ref<UITableViewCell> cellForRowAtIndexPath(NSIndexPath *indexPath) const;
    Ref<NSArray> visibleCells() const;
    Ref<NSArray> indexPathsForVisibleRows() const;
    Ref<NSIndexPath> indexPathForCell(UITableViewCell *cell) const;
    Ref<NSIndexPath> indexPathForRowAtPoint(CGPoint point) const;
    CGRect rectForRowAtIndexPath(NSIndexPath *indexPath) const;
    void scrollToRowAtIndexPath_atScrollPosition_animated(NSIndexPath *indexPath,
                                                          UITableViewScrollPosition position, BOOL animated);

    // ---- selection (from code: no delegate calls, as on the platform)
    Ref<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath_animated_scrollPosition(NSIndexPath *indexPath, BOOL animated,
                                                      UITableViewScrollPosition position);
    void deselectRowAtIndexPath_animated(NSIndexPath *indexPath, BOOL animated);

    // ---- swipe actions
    // The row's actions as the delegate gives them (empty when the row cannot be edited).
    Ref<NSArray> editActionsForRowAtIndexPath(NSIndexPath *indexPath);
    // What a tap on the row's action button number `index` does; NO when there is none.
    BOOL performEditActionAtIndex_forRowAtIndexPath(NSUInteger index, NSIndexPath *indexPath);
    // The configuration the delegate gives for an edge of a row (trailing:
    // the edit actions as a configuration when it gives none); nil for none.
    Ref<UISwipeActionsConfiguration> swipeActionsForRowAtIndexPath_leading(NSIndexPath *indexPath,
                                                                           BOOL leading);
    // A row swiped open shows its buttons (the row slides aside by their
    // width); a finger does the same by dragging the row sideways. NO when
    // the edge has no actions.
    BOOL openSwipeActionsForRowAtIndexPath_leading(NSIndexPath *indexPath, BOOL leading);
    void closeSwipeActions();
    Ref<NSIndexPath> swipedRow() const { return swipe_.row; }
    // The buttons of the open row, from the edge inwards.
    std::vector<Ref<UIView>> swipeButtons() const { return swipe_.buttons; }
    // What a tap on the open row's button number `index` does.
    BOOL performSwipeActionAtIndex(NSUInteger index);
    // The open row is slid far enough that lifting the finger runs its first action.
    BOOL isFullSwipe() const { return swipe_.full; }

    // How long the row animations take, as on the platform.
    static constexpr double kRowAnimationDuration = 0.3;
    // Cells of deleted or reloaded rows still leaving the screen.
    std::vector<Ref<UITableViewCell>> departingCells() const { return departing_; }

    void layoutSubviews() override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  protected:
    void contentOffsetDidChange() override;

  private:
    struct Section {
        CGFloat top = 0; // content y of the header
        CGFloat headerHeight = 0, footerHeight = 0;
        Ref<NSString> title; // plain header text, or nil
        std::vector<CGFloat> rowTops, rowHeights;
        CGFloat bottom() const {
            return rowTops.empty() ? top + headerHeight : rowTops.back() + rowHeights.back();
        }
    };
    // The open swipe: the row, its edge, its buttons and how far it slid.
    struct Swipe {
        Ref<NSIndexPath> row;
        BOOL leading = NO;
        Ref<UISwipeActionsConfiguration> configuration;
        std::vector<Ref<UIView>> buttons;
        CGFloat width = 0;     // of all buttons
        CGFloat offset = 0;    // the row's slide, negative towards the leading edge's left
        bool tracking = false; // a finger is sliding a row
        bool full = false;     // slid past the full-swipe distance
        CGPoint start{};       // where that finger went down
        Ref<NSIndexPath> touchRow;
    };
    using Key = std::pair<NSInteger, NSInteger>; // section, row

    UITableViewDataSource *source() const;
    UITableViewDelegate *del() const;
    bool valid(NSIndexPath *indexPath) const;
    void measure();
    void layoutVisibleRows();
    void enqueue(Ref<UITableViewCell> cell);
    void placeCell(UITableViewCell *cell, Key key);
    void dropAllCells();
    void applyRowChange(NSArray *indexPaths, int delta, UITableViewRowAnimation animation);
    static std::vector<Key> keysOf(NSArray *indexPaths);
    // Takes the visible cells of the rows out of the visible rows and lets them leave.
    void letRowsLeave(const std::vector<Key> &rows, UITableViewRowAnimation animation);
    void finishLeaving(UITableViewCell *cell);
    // After a change: rows in `entered` come in, the others glide from where
    // `before` had them (`oldRow` answers a row's number before the change, or -1).
    void animateRows(const std::vector<Section> &before, const std::vector<Key> &entered,
                     const std::function<NSInteger(Key)> &oldRow, UITableViewRowAnimation animation);
    CGFloat fullSwipeDistance() const;
    void selectByTouch(NSIndexPath *indexPath);
    void cancelTouchDown();
    CGFloat measureAutomaticRow(NSIndexPath *path);
    void layoutSectionViews(CGFloat top, CGFloat bottom);
    void placeSwipe();
    void buildSwipeButtons();
    Ref<UIView> sectionView(NSInteger section, bool header);
    Ref<NSIndexPath> touchedRow(NSSet *touches) const;

    UITableViewStyle style_ = UITableViewStylePlain;
    Weak<NSObject> dataSource_, delegate_;
    CGFloat rowHeight_ = 44;
    CGFloat sectionHeaderHeight_ = 28; // plain headers with a title
    CGFloat sectionFooterHeight_ = 0;
    CGFloat estimatedRowHeight_ = 44;
    Ref<UIColor> separatorColor_;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    Ref<UIView> tableHeaderView_, tableFooterView_;
    BOOL editing_ = NO;
    Swipe swipe_;
    bool swipeSwallowed_ = false; // this touch began on an open row's buttons or closed it
    NSInteger swipeTouch_ = -1;   // the open row's button under that touch
    std::map<std::pair<NSInteger, bool>, Ref<UIView>> sectionViews_; // (section, header) -> shown view
    std::map<std::string, std::vector<Ref<UITableViewHeaderFooterView>>> headerPool_;
    UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyleSingleLine;
    BOOL allowsSelection_ = YES;
    bool loaded_ = false; // reloadData ran (or layout ran it)
    int updateDepth_ = 0; // beginUpdates nesting
    std::vector<Section> sections_;
    std::map<Key, Ref<UITableViewCell>> visible_;
    std::map<Key, Ref<UIView>> separators_;
    std::vector<Ref<UIView>> headers_;
    std::map<std::string, std::vector<Ref<UITableViewCell>>> reusePool_;
    std::map<std::string, Class> registered_;
    Ref<NSIndexPath> selected_;
    Ref<NSIndexPath> touchDown_; // the highlighted row while a finger is down
    std::vector<Ref<UITableViewCell>> departing_; // leaving cells, still subviews, pooled when done
};
