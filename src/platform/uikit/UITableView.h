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
// lays the visible rows out again. Row insertions and deletions take an
// animation argument and are applied at once (the rows move to their new
// places without a transition for now); the counts after them must match,
// else NSInternalInconsistencyException, as the platform raises.
//
// The data source and the delegate are held weakly.
#pragma once

#include "platform/foundation/NSIndexPath.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableViewCell.h"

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

// Answered by a delegate instead of a height: the table's own rowHeight.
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
    CGFloat sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(CGFloat height) { sectionHeaderHeight_ = height; }
    UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style);
    BOOL allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(BOOL allows) { allowsSelection_ = allows; }

    // ---- content offset (the bounds origin)
    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    void setContentOffset_animated(CGPoint offset, BOOL) { setContentOffset(offset); }

    // ---- data
    void reloadData();
    NSInteger numberOfSections() const { return NSInteger(sections_.size()); }
    NSInteger numberOfRowsInSection(NSInteger section) const;
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation animation);
    void deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation animation);

    // ---- cells
    Ref<UITableViewCell> dequeueReusableCellWithIdentifier(NSString *identifier);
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

    void layoutSubviews() override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    struct Section {
        CGFloat top = 0; // content y of the header
        CGFloat headerHeight = 0;
        Ref<NSString> title; // plain header text, or nil
        std::vector<CGFloat> rowTops, rowHeights;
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
    void applyRowChange(NSArray *indexPaths, int delta);
    void selectByTouch(NSIndexPath *indexPath);
    Ref<NSIndexPath> touchedRow(NSSet *touches) const;

    UITableViewStyle style_ = UITableViewStylePlain;
    Weak<NSObject> dataSource_, delegate_;
    CGFloat rowHeight_ = 44;
    CGFloat sectionHeaderHeight_ = 28; // plain headers with a title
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
};
