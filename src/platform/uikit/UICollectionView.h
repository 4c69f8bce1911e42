// The collection view: items in sections, placed by a layout object and
// scrolled as a scroll view. It asks its data source and delegate in the
// platform's order: on reloadData (or the first layout) the section count,
// then each section's item count, then the layout prepares (the flow
// layout asking the delegate for sizes, insets and spacings section by
// section), then, for each element in the visible rectangle in the
// layout's order, a cell (or a header or footer view) with willDisplay
// after it. Only visible elements have views; those that scroll out get
// didEndDisplaying and go into a reuse pool by identifier, and the dequeue
// calls hand them out again (a class must be registered under the
// identifier, else NSInternalInconsistencyException, as the platform
// raises).
//
// The collection hears every change of its content offset, so every scroll (a
// finger, a deceleration, code) places the newly visible items. Selection
// follows touches through shouldHighlight/didHighlight, then
// shouldSelect/didSelect (shouldDeselect/didDeselect of the replaced item
// first, or of the item itself in multiple selection); selection from code
// calls no delegate, as on the platform. Insertions, deletions and reloads
// of items are applied at once and checked against the data source's new
// counts. The edit menu is asked for through menuActionsForItemAtIndexPath:
// (shouldShowMenu, then canPerformAction for cut:, copy: and paste:) and
// performed through performMenuAction:forItemAtIndexPath:, as a long press
// would. The data source and the delegate are held weakly; the layout is
// owned.
#pragma once

#include "platform/foundation/NSIndexPath.h"
#include "platform/objc/Selector.h"
#include "platform/uikit/UICollectionViewLayout.h"
#include "platform/uikit/UIScrollView.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class UICollectionView;

// A view the collection view places and reuses: the base of cells and of
// section headers and footers.
class UICollectionReusableView : public UIView {
    PAVO_OBJC_CLASS(UICollectionReusableView, UIView)
  public:
    UICollectionReusableView() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionReusableView> &b);

    Ref<NSString> reuseIdentifier() const { return reuseIdentifier_; }
    // Called before a reused view is handed out again.
    virtual void prepareForReuse() {}
    virtual void applyLayoutAttributes(UICollectionViewLayoutAttributes *attributes);

  private:
    friend class UICollectionView;
    Ref<NSString> reuseIdentifier_;
};

// An item's view: a content view over a background view, with the selected
// background view shown while selected or highlighted.
class UICollectionViewCell : public UICollectionReusableView {
    PAVO_OBJC_CLASS(UICollectionViewCell, UICollectionReusableView)
  public:
    UICollectionViewCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewCell> &b);

    Ref<UIView> initWithFrame(CGRect frame) override;
    UIView *contentView() const { return contentView_.get(); }
    UIView *backgroundView() const { return backgroundView_.get(); }
    void setBackgroundView(UIView *view);
    UIView *selectedBackgroundView() const { return selectedBackgroundView_.get(); }
    void setSelectedBackgroundView(UIView *view);
    BOOL isSelected() const { return selected_; }
    virtual void setSelected(BOOL selected);
    BOOL isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(BOOL highlighted);
    void prepareForReuse() override;
    void layoutSubviews() override;

  private:
    void updateSelectionLook();
    Ref<UIView> contentView_, backgroundView_, selectedBackgroundView_;
    BOOL selected_ = NO, highlighted_ = NO;
};

class UICollectionViewDataSource : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UICollectionViewDataSource)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual NSInteger collectionView_numberOfItemsInSection(UICollectionView *view, NSInteger section) = 0;
    virtual Ref<UICollectionViewCell> collectionView_cellForItemAtIndexPath(UICollectionView *view,
                                                                            NSIndexPath *indexPath) = 0;
    virtual NSInteger numberOfSectionsInCollectionView(UICollectionView *) { return 1; }
    // A header or footer; nil shows none.
    virtual Ref<UICollectionReusableView>
    collectionView_viewForSupplementaryElementOfKind_atIndexPath(UICollectionView *, NSString *,
                                                                 NSIndexPath *) {
        return nullptr;
    }
};

class UICollectionViewDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UICollectionViewDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual BOOL collectionView_shouldHighlightItemAtIndexPath(UICollectionView *, NSIndexPath *) {
        return YES;
    }
    virtual void collectionView_didHighlightItemAtIndexPath(UICollectionView *, NSIndexPath *) {}
    virtual void collectionView_didUnhighlightItemAtIndexPath(UICollectionView *, NSIndexPath *) {}
    virtual BOOL collectionView_shouldSelectItemAtIndexPath(UICollectionView *, NSIndexPath *) { return YES; }
    virtual BOOL collectionView_shouldDeselectItemAtIndexPath(UICollectionView *, NSIndexPath *) {
        return YES;
    }
    virtual void collectionView_didSelectItemAtIndexPath(UICollectionView *, NSIndexPath *) {}
    virtual void collectionView_didDeselectItemAtIndexPath(UICollectionView *, NSIndexPath *) {}
    virtual void collectionView_willDisplayCell_forItemAtIndexPath(UICollectionView *, UICollectionViewCell *,
                                                                   NSIndexPath *) {}
    virtual void collectionView_didEndDisplayingCell_forItemAtIndexPath(UICollectionView *,
                                                                        UICollectionViewCell *,
                                                                        NSIndexPath *) {}
    virtual BOOL collectionView_shouldShowMenuForItemAtIndexPath(UICollectionView *, NSIndexPath *) {
        return NO;
    }
    virtual BOOL collectionView_canPerformAction_forItemAtIndexPath_withSender(UICollectionView *, SEL,
                                                                               NSIndexPath *, NSObject *) {
        return NO;
    }
    virtual void collectionView_performAction_forItemAtIndexPath_withSender(UICollectionView *, SEL,
                                                                            NSIndexPath *, NSObject *) {}
};

// The flow layouts' questions; each default answers the layout's own setting.
class UICollectionViewDelegateFlowLayout : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UICollectionViewDelegateFlowLayout)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CGSize collectionView_layout_sizeForItemAtIndexPath(UICollectionView *,
                                                                UICollectionViewLayout *layout,
                                                                NSIndexPath *);
    virtual UIEdgeInsets collectionView_layout_insetForSectionAtIndex(UICollectionView *,
                                                                      UICollectionViewLayout *layout,
                                                                      NSInteger);
    virtual CGFloat collectionView_layout_minimumLineSpacingForSectionAtIndex(UICollectionView *,
                                                                              UICollectionViewLayout *layout,
                                                                              NSInteger);
    virtual CGFloat
    collectionView_layout_minimumInteritemSpacingForSectionAtIndex(UICollectionView *,
                                                                   UICollectionViewLayout *layout, NSInteger);
    virtual CGSize collectionView_layout_referenceSizeForHeaderInSection(UICollectionView *,
                                                                         UICollectionViewLayout *layout,
                                                                         NSInteger);
    virtual CGSize collectionView_layout_referenceSizeForFooterInSection(UICollectionView *,
                                                                         UICollectionViewLayout *layout,
                                                                         NSInteger);
};

// The balanced flow layout's question: an item's preferred size, whose
// aspect the item keeps (the default, zero, makes it square).
class UICollectionViewDelegateBalancedFlowLayout : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UICollectionViewDelegateBalancedFlowLayout)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual CGSize collectionView_layout_preferredSizeForItemAtIndexPath(UICollectionView *,
                                                                         UICollectionViewLayout *,
                                                                         NSIndexPath *) {
        return CGSizeMake(0, 0);
    }
};

enum UICollectionViewScrollPosition : NSUInteger {
    UICollectionViewScrollPositionNone = 0,
    UICollectionViewScrollPositionTop = 1,
    UICollectionViewScrollPositionCenteredVertically = 2,
    UICollectionViewScrollPositionBottom = 4,
    UICollectionViewScrollPositionLeft = 8,
    UICollectionViewScrollPositionCenteredHorizontally = 16,
    UICollectionViewScrollPositionRight = 32,
};

class UICollectionView : public UIScrollView {
    PAVO_OBJC_CLASS(UICollectionView, UIScrollView)
  public:
    UICollectionView() = default;
    ~UICollectionView() override;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionView> &b);

    // A plain initWithFrame: takes a flow layout.
    Ref<UIView> initWithFrame(CGRect frame) override;
    virtual Ref<UICollectionView> initWithFrame_collectionViewLayout(CGRect frame,
                                                                     UICollectionViewLayout *layout);

    Ref<UICollectionViewLayout> collectionViewLayout() const { return layout_; }
    // A new layout lays the items out again at once (nil is refused, as on the platform).
    void setCollectionViewLayout(UICollectionViewLayout *layout);

    Ref<NSObject> dataSource() const { return dataSource_.lock(); }
    void setDataSource(NSObject *dataSource);
    Ref<NSObject> delegate() const { return UIScrollView::delegate(); }
    // Also the scroll view's delegate, as on the platform.
    void setDelegate(NSObject *delegate);

    // Stays behind the items and fills the bounds.
    UIView *backgroundView() const { return backgroundView_.get(); }
    void setBackgroundView(UIView *view);
    BOOL allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(BOOL allows) { allowsSelection_ = allows; }
    BOOL allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(BOOL allows);

    // ---- cells and supplementary views
    void registerClass_forCellWithReuseIdentifier(Class cellClass, NSString *identifier);
    void registerClass_forSupplementaryViewOfKind_withReuseIdentifier(Class viewClass, NSString *kind,
                                                                      NSString *identifier);
    Ref<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier_forIndexPath(NSString *identifier,
                                                                                  NSIndexPath *indexPath);
    Ref<UICollectionReusableView> dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
        NSString *kind, NSString *identifier, NSIndexPath *indexPath);

    // ---- data
    void reloadData();
    NSInteger numberOfSections() const { return NSInteger(counts_.size()); }
    NSInteger numberOfItemsInSection(NSInteger section) const;
    void insertItemsAtIndexPaths(NSArray *indexPaths);
    void deleteItemsAtIndexPaths(NSArray *indexPaths);
    // Visible items among them get new cells from the data source.
    void reloadItemsAtIndexPaths(NSArray *indexPaths);
    // Insertions and deletions inside the block are checked together after it.
    void performBatchUpdates_completion(const std::function<void()> &updates,
                                        const std::function<void(BOOL)> &completion);

    // ---- what is shown
    Ref<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath *indexPath) const;
    Ref<NSArray> visibleCells() const;
    // In index-path order.
    Ref<NSArray> indexPathsForVisibleItems() const;
    Ref<NSIndexPath> indexPathForCell(UICollectionViewCell *cell) const;
    Ref<NSIndexPath> indexPathForItemAtPoint(CGPoint point);
    Ref<UICollectionReusableView> supplementaryViewForElementKind_atIndexPath(NSString *kind,
                                                                              NSIndexPath *indexPath) const;
    Ref<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath *indexPath);
    void scrollToItemAtIndexPath_atScrollPosition_animated(NSIndexPath *indexPath,
                                                           UICollectionViewScrollPosition position,
                                                           BOOL animated);

    // ---- selection (from code: no delegate calls)
    Ref<NSArray> indexPathsForSelectedItems() const;
    void selectItemAtIndexPath_animated_scrollPosition(NSIndexPath *indexPath, BOOL animated,
                                                       UICollectionViewScrollPosition position);
    void deselectItemAtIndexPath_animated(NSIndexPath *indexPath, BOOL animated);

    // ---- edit menu
    // The actions among cut:, copy: and paste: the delegate offers for the
    // item; empty when it shows no menu there.
    std::vector<SEL> menuActionsForItemAtIndexPath(NSIndexPath *indexPath);
    // The delegate performs the action when it is offered; NO otherwise.
    BOOL performMenuAction_forItemAtIndexPath(SEL action, NSIndexPath *indexPath);

    void layoutSubviews() override;
    void contentOffsetDidChange() override;
    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

  private:
    // Section and item, or for a supplementary view its kind's number (0
    // header, 1 footer) first.
    using Key = std::pair<NSInteger, NSInteger>;
    using SupKey = std::pair<int, NSInteger>; // kind, section

    UICollectionViewDataSource *source() const;
    UICollectionViewDelegate *del() const;
    bool valid(NSIndexPath *indexPath) const;
    void loadCounts();
    void relayout(bool dropViews);
    void layoutVisibleElements();
    void enqueueCell(Ref<UICollectionViewCell> cell, Key key, bool tell);
    void enqueueSupplementary(Ref<UICollectionReusableView> view, int kind);
    void dropAllViews();
    void applyItemChange(NSArray *indexPaths, int delta);
    void checkCounts();
    void selectByTouch(NSIndexPath *indexPath);
    Ref<NSIndexPath> touchedItem(NSSet *touches);
    Ref<UICollectionReusableView> dequeueFrom(const std::string &pool, Class cls, NSString *identifier);

    Ref<UICollectionViewLayout> layout_;
    Weak<NSObject> dataSource_;
    Ref<UIView> backgroundView_;
    BOOL allowsSelection_ = YES, allowsMultipleSelection_ = NO;
    bool loaded_ = false;                          // counts were read (reloadData ran, or layout ran it)
    bool placing_ = false;                         // layoutVisibleElements is running
    CGSize laidOutSize_{-1, -1};                   // the bounds size the layout last prepared for
    int updateDepth_ = 0;                          // performBatchUpdates nesting
    std::map<NSInteger, NSInteger> pendingChange_; // section to item delta inside a batch
    std::vector<NSInteger> counts_;                // items per section, as last read
    std::map<Key, Ref<UICollectionViewCell>> visible_;
    std::map<SupKey, Ref<UICollectionReusableView>> visibleSupplementary_;
    std::map<std::string, std::vector<Ref<UICollectionReusableView>>> reusePool_;
    std::map<std::string, Class> registered_; // pool name to class
    std::set<Key> selected_;
    Ref<NSIndexPath> touchDown_;
};
