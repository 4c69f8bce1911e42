// Collection-view layouts. A layout turns the collection's sections and
// items into frames: the collection view asks it for the elements in its
// visible rectangle and places a cell or a supplementary view (section
// header, footer) at each.
//
// Two layouts are built in. The flow layout puts items of the delegate's
// sizes (else `itemSize`) in lines across the scroll direction: a line holds
// what fits between the section insets at the minimum inter-item spacing,
// a line of several items is justified to both insets, a line of one item
// is centred, items are centred across their line, lines are
// `minimumLineSpacing` apart. The balanced flow layout makes rows whose
// extent across the scroll direction follows `preferredRowSize`: each item
// keeps its preferred size's aspect, a row takes items while they fit at
// the preferred row size, and takes one more when that brings the row's
// fitted size nearer to it; every row but a short last one is scaled to
// fill the width exactly.
//
// The arithmetic is plain functions (`pavo::uikit::flowLayout`,
// `pavo::uikit::balancedFlowLayout`) over tables of sizes; the layout
// classes gather the sizes from the delegate and cache the result until
// invalidated. The collection view is held weakly.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/objc/NSObject.h"

#include <vector>

class UICollectionView;

inline constexpr const char *UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char *UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

enum UICollectionViewScrollDirection : NSInteger {
    UICollectionViewScrollDirectionVertical = 0,
    UICollectionViewScrollDirectionHorizontal = 1,
};

enum UICollectionElementCategory : NSUInteger {
    UICollectionElementCategoryCell = 0,
    UICollectionElementCategorySupplementaryView = 1,
};

namespace pavo::uikit {

// One section as the layout functions take it.
struct FlowSection {
    std::vector<CGSize> items; // item sizes (flow) or preferred sizes (balanced)
    CGSize header{0, 0}, footer{0, 0};
    UIEdgeInsets inset{0, 0, 0, 0};
    CGFloat lineSpacing = 10, interitemSpacing = 10;
};

struct FlowSectionFrames {
    CGRect header{}, footer{}; // zero extent along the scroll direction: none
    std::vector<CGRect> items;
    // Along the scroll direction: where each item's line starts and ends
    // (both ascending, so a visible range is found by binary search), and
    // where the section starts and ends.
    std::vector<CGFloat> lineStart, lineEnd;
    CGFloat start = 0, end = 0;
};

struct FlowResult {
    std::vector<FlowSectionFrames> sections;
    CGSize contentSize{0, 0};
};

// `bounds` is the collection's visible size: its width (vertical scrolling)
// or height (horizontal) is what lines fill.
FlowResult flowLayout(const std::vector<FlowSection> &sections, CGSize bounds,
                      UICollectionViewScrollDirection direction);
// A `preferredRowSize` of 0 or less takes the largest preferred extent
// across the scroll direction among the section's items.
FlowResult balancedFlowLayout(const std::vector<FlowSection> &sections, CGSize bounds,
                              UICollectionViewScrollDirection direction, CGFloat preferredRowSize);

} // namespace pavo::uikit

class UICollectionViewLayoutAttributes : public NSObject {
    PAVO_OBJC_CLASS(UICollectionViewLayoutAttributes, NSObject)
  public:
    UICollectionViewLayoutAttributes() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewLayoutAttributes> &b);

    static Ref<UICollectionViewLayoutAttributes> layoutAttributesForCellWithIndexPath(NSIndexPath *indexPath);
    static Ref<UICollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryViewOfKind_withIndexPath(NSString *kind, NSIndexPath *indexPath);

    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame) { frame_ = frame; }
    CGPoint center() const;
    void setCenter(CGPoint center);
    CGSize size() const { return frame_.size; }
    void setSize(CGSize size);
    Ref<NSIndexPath> indexPath() const { return indexPath_; }
    void setIndexPath(NSIndexPath *indexPath) { indexPath_ = indexPath; }
    UICollectionElementCategory representedElementCategory() const { return category_; }
    // nil for cells.
    Ref<NSString> representedElementKind() const { return kind_; }
    CGFloat alpha() const { return alpha_; }
    void setAlpha(CGFloat alpha) { alpha_ = alpha; }
    NSInteger zIndex() const { return zIndex_; }
    void setZIndex(NSInteger z) { zIndex_ = z; }
    BOOL isHidden() const { return hidden_; }
    void setHidden(BOOL hidden) { hidden_ = hidden; }
    CGAffineTransform transform() const { return transform_; }
    void setTransform(CGAffineTransform t) { transform_ = t; }

  private:
    CGRect frame_{};
    Ref<NSIndexPath> indexPath_;
    UICollectionElementCategory category_ = UICollectionElementCategoryCell;
    Ref<NSString> kind_;
    CGFloat alpha_ = 1;
    NSInteger zIndex_ = 0;
    BOOL hidden_ = NO;
    CGAffineTransform transform_ = CGAffineTransformIdentity;
};

// The abstract layout: a subclass prepares in prepareLayout and answers the
// queries below.
class UICollectionViewLayout : public NSObject {
    PAVO_OBJC_CLASS(UICollectionViewLayout, NSObject)
  public:
    UICollectionViewLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewLayout> &b);

    Ref<UICollectionView> collectionView() const { return collectionView_.lock(); }
    // Called by the collection view when the layout becomes (or stops being) its own.
    void setCollectionView(UICollectionView *view) { collectionView_ = Weak<UICollectionView>(view); }

    virtual void prepareLayout() {}
    virtual CGSize collectionViewContentSize() { return CGSizeMake(0, 0); }
    virtual Ref<NSArray> layoutAttributesForElementsInRect(CGRect rect);
    virtual Ref<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath *indexPath);
    virtual Ref<UICollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryViewOfKind_atIndexPath(NSString *kind, NSIndexPath *indexPath);
    // A size change of the bounds asks for a new layout; a scroll does not.
    virtual BOOL shouldInvalidateLayoutForBoundsChange(CGRect newBounds);
    // Marks the layout stale and the collection view for layout.
    virtual void invalidateLayout();

    // For the collection view: prepares when stale.
    void prepareIfNeeded();
    bool isValid() const { return valid_; }

  private:
    Weak<UICollectionView> collectionView_;
    bool valid_ = false;
};

// What both flow layouts share: settings, the cached frames and the queries over them.
class UICollectionViewFlowLayoutBase : public UICollectionViewLayout {
    PAVO_OBJC_CLASS(UICollectionViewFlowLayoutBase, UICollectionViewLayout)
  public:
    UICollectionViewFlowLayoutBase() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewFlowLayoutBase> &b);

    CGFloat minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(CGFloat v);
    CGFloat minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(CGFloat v);
    CGSize headerReferenceSize() const { return header_; }
    void setHeaderReferenceSize(CGSize s);
    CGSize footerReferenceSize() const { return footer_; }
    void setFooterReferenceSize(CGSize s);
    UICollectionViewScrollDirection scrollDirection() const { return direction_; }
    void setScrollDirection(UICollectionViewScrollDirection d);
    UIEdgeInsets sectionInset() const { return inset_; }
    void setSectionInset(UIEdgeInsets i);

    CGSize collectionViewContentSize() override { return result_.contentSize; }
    Ref<NSArray> layoutAttributesForElementsInRect(CGRect rect) override;
    Ref<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath *indexPath) override;
    Ref<UICollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryViewOfKind_atIndexPath(NSString *kind, NSIndexPath *indexPath) override;
    // The frames of the last preparation.
    const pavo::uikit::FlowResult &result() const { return result_; }

  protected:
    // The sections with their counts, reference sizes, insets and spacings
    // from the delegate where it answers; item sizes by `itemSize`.
    std::vector<pavo::uikit::FlowSection> gatherSections(UICollectionView *view);
    pavo::uikit::FlowResult result_;

  private:
    CGFloat lineSpacing_ = 10, interitemSpacing_ = 10;
    CGSize header_{0, 0}, footer_{0, 0};
    UICollectionViewScrollDirection direction_ = UICollectionViewScrollDirectionVertical;
    UIEdgeInsets inset_{0, 0, 0, 0};
};

class UICollectionViewFlowLayout : public UICollectionViewFlowLayoutBase {
    PAVO_OBJC_CLASS(UICollectionViewFlowLayout, UICollectionViewFlowLayoutBase)
  public:
    UICollectionViewFlowLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewFlowLayout> &b);

    CGSize itemSize() const { return itemSize_; }
    void setItemSize(CGSize s);
    void prepareLayout() override;

  private:
    CGSize itemSize_{50, 50};
};

class UICollectionViewBalancedFlowLayout : public UICollectionViewFlowLayoutBase {
    PAVO_OBJC_CLASS(UICollectionViewBalancedFlowLayout, UICollectionViewFlowLayoutBase)
  public:
    UICollectionViewBalancedFlowLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<UICollectionViewBalancedFlowLayout> &b);

    CGFloat preferredRowSize() const { return preferredRowSize_; }
    void setPreferredRowSize(CGFloat v);
    // An item whose preferred size is not positive counts as square.
    void prepareLayout() override;

  private:
    CGFloat preferredRowSize_ = 0;
};
