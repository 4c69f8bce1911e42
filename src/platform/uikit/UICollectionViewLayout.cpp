/*
 * Computes where a collection view's cells, headers and footers go, and answers queries about the
 * outcome. The free functions flowLayout and balancedFlowLayout turn plain section descriptions
 * into frames without touching a view; both run through stack, which keeps the running position
 * along the scroll direction. The layout classes wrap them: prepareLayout gathers metrics from the
 * delegate or the layout's own properties, runs the arithmetic and leaves the frames in result_,
 * which the attribute queries read. Changing a property marks the layout invalid, and
 * prepareIfNeeded rebuilds result_ later, so it has to run before a query for the answer to be
 * current.
 */
#include "platform/uikit/UICollectionViewLayout.h"

#include "platform/foundation/NSArray.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UICollectionView.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER(UICollectionViewLayoutAttributes)
PAVO_OBJC_REGISTER(UICollectionViewLayout)
PAVO_OBJC_REGISTER(UICollectionViewFlowLayoutBase)
PAVO_OBJC_REGISTER(UICollectionViewFlowLayout)
PAVO_OBJC_REGISTER(UICollectionViewBalancedFlowLayout)

namespace pavo::uikit {
namespace {

// The layouts work in "main" (along the scroll direction) and "cross"
// coordinates written as y and x of a vertical layout; a horizontal one is
// the same arithmetic transposed.
CGSize flip(CGSize s, bool horizontal) {
    // Transposing is its own inverse, so the same flip takes input into main and cross coordinates
    // and takes finished frames back out.
    return horizontal ? CGSizeMake(s.height, s.width) : s;
}
CGRect flip(CGRect r, bool horizontal) {
    return horizontal ? CGRectMake(r.origin.y, r.origin.x, r.size.height, r.size.width) : r;
}
UIEdgeInsets flip(UIEdgeInsets i, bool horizontal) {
    // The fields run top, left, bottom, right, so a horizontal layout's left inset becomes the
    // leading inset along the scroll direction and its top inset the leading one across it.
    return horizontal ? UIEdgeInsets{i.left, i.top, i.right, i.bottom} : i;
}
// Makes a length usable in the sums: NaN, infinity and negative values all become 0. One bad
// number from a delegate would otherwise spread through y into every later frame and the content
// size.
CGFloat finite(CGFloat v) {
    return std::isfinite(v) ? std::max<CGFloat>(0, v) : 0;
}

// One wrapped row of flowLayout: indexes into the section's items, plus the size of its largest
// item along the scroll direction.
struct Line {
    std::vector<size_t> items;
    CGFloat extent = 0; // along the scroll direction
};

// Stacks header, lines and footer of every section; `lines` places one
// section's items and answers where it ended.
template <class PlaceLines>
FlowResult stack(const std::vector<FlowSection> &sections, CGSize bounds, bool horizontal, PlaceLines lines) {
    FlowResult result;
    const CGFloat width = finite(flip(bounds, horizontal).width);
    // Running edge along the scroll direction, carried from section to section. With a header of
    // 40, a top inset of 10, lines taking 100, a bottom inset of 10 and a footer of 20, the header
    // starts at 0, the items at 50 and the footer at 160, and the next section starts at 180.
    CGFloat y = 0;
    for (const FlowSection &raw : sections) {
        // The copy holds flipped insets and cleaned spacings for the callback. Its item sizes are
        // still in view orientation, so the callback has to flip and clean those itself.
        FlowSection sec = raw;
        sec.inset = flip(raw.inset, horizontal);
        sec.lineSpacing = finite(raw.lineSpacing);
        sec.interitemSpacing = finite(raw.interitemSpacing);
        FlowSectionFrames frames;
        frames.start = y;
        // Just the extent along the scroll direction is taken from the reference size. Across it
        // the header spans the full width of the bounds, outside the section insets, and the
        // footer below does the same.
        const CGFloat headerHeight = finite(flip(raw.header, horizontal).height);
        frames.header = flip(CGRectMake(0, y, width, headerHeight), horizontal);
        y += headerHeight + finite(sec.inset.top);
        // Sized up front because the callback writes by item index. All three vectors stay
        // parallel, one entry per item.
        frames.items.resize(sec.items.size());
        frames.lineStart.resize(sec.items.size());
        frames.lineEnd.resize(sec.items.size());
        // An empty section skips the callback, so the callback may count on at least one item, but
        // its insets, header and footer still take up space.
        if (!sec.items.empty()) y = lines(sec, width, y, frames);
        y += finite(sec.inset.bottom);
        const CGFloat footerHeight = finite(flip(raw.footer, horizontal).height);
        frames.footer = flip(CGRectMake(0, y, width, footerHeight), horizontal);
        y += footerHeight;
        frames.end = y;
        // Only the rectangles are turned back to view orientation. start, end, lineStart and
        // lineEnd remain plain positions along the scroll direction, which is how
        // layoutAttributesForElementsInRect compares them.
        for (CGRect &r : frames.items)
            r = flip(r, horizontal);
        result.sections.push_back(std::move(frames));
    }
    result.contentSize = flip(CGSizeMake(width, y), horizontal);
    return result;
}

} // namespace

// Greedy line breaking with fixed item sizes: items fill a line until the next one does not fit,
// then each line is spread across the room between the insets. Sizes are kept as given, so an item
// wider than the room sticks out past it.
FlowResult flowLayout(const std::vector<FlowSection> &sections, CGSize bounds,
                      UICollectionViewScrollDirection direction) {
    const bool horizontal = direction == UICollectionViewScrollDirectionHorizontal;
    return stack(sections, bounds, horizontal,
                 [horizontal](const FlowSection &sec, CGFloat width, CGFloat y, FlowSectionFrames &frames) {
                     std::vector<CGRect> &out = frames.items;
                     const CGFloat left = finite(sec.inset.left);
                     // Insets larger than the bounds leave a room of 0 rather than a negative one.
                     const CGFloat room = std::max<CGFloat>(0, width - left - finite(sec.inset.right));
                     std::vector<CGSize> sizes;
                     for (CGSize s : sec.items) {
                         CGSize f = flip(s, horizontal);
                         sizes.push_back(CGSizeMake(finite(f.width), finite(f.height)));
                     }
                     std::vector<Line> lines;
                     CGFloat used = 0;
                     for (size_t i = 0; i < sizes.size(); ++i) {
                         const CGFloat w = sizes[i].width;
                         // The first item of a line is placed without a fit test, so an item wider
                         // than the room gets a line to itself. The small tolerance keeps rounding
                         // from pushing out an item that fits exactly. With a room of 300, spacing
                         // 10 and items 90 wide, the used width goes 90, 190, 290; a fourth item
                         // would need 390 and starts a new line.
                         if (lines.empty() || used + sec.interitemSpacing + w > room + 1e-9) {
                             lines.push_back({});
                             used = w;
                         } else {
                             used += sec.interitemSpacing + w;
                         }
                         lines.back().items.push_back(i);
                         lines.back().extent = std::max(lines.back().extent, sizes[i].height);
                     }
                     for (size_t li = 0; li < lines.size(); ++li) {
                         const Line &line = lines[li];
                         CGFloat total = 0;
                         for (size_t i : line.items)
                             total += sizes[i].width;
                         // Justified between the insets; a lone item sits in the middle.
                         const size_t n = line.items.size();
                         // For three items 90 wide in a room of 300 with a left inset of 10, the
                         // gap is (300 - 270) / 2 = 15, giving x of 10, 115 and 220, and the last
                         // item ends at 310, the right edge of the room. The division by n - 1 is
                         // why a lone item needs its own branch; if it is wider than the room it
                         // starts at the left inset.
                         CGFloat x = left, gap = sec.interitemSpacing;
                         if (n == 1)
                             x = left + std::max<CGFloat>(0, room - total) / 2;
                         else
                             gap = std::max(sec.interitemSpacing, (room - total) / CGFloat(n - 1));
                         for (size_t i : line.items) {
                             const CGSize s = sizes[i];
                             // Items smaller than the line are centred in it: a height of 30 in a
                             // line of 50 starts 10 below the line's start.
                             out[i] = CGRectMake(x, y + (line.extent - s.height) / 2, s.width, s.height);
                             // Every item records the bounds of its whole line, not of its own
                             // frame. That keeps both vectors in ascending order, which the binary
                             // searches in layoutAttributesForElementsInRect depend on.
                             frames.lineStart[i] = y;
                             frames.lineEnd[i] = y + line.extent;
                             x += s.width + gap;
                         }
                         y += line.extent;
                         // Spacing goes between lines only, so the bottom inset follows directly
                         // after the last line.
                         if (li + 1 < lines.size()) y += sec.lineSpacing;
                     }
                     return y;
                 });
}

// Item sizes count here as proportions: each row gets one common size along the scroll direction,
// chosen so that its items and gaps fill the room exactly. Rows are picked one after another to
// keep that size close to the target, and the order of the items is kept.
FlowResult balancedFlowLayout(const std::vector<FlowSection> &sections, CGSize bounds,
                              UICollectionViewScrollDirection direction, CGFloat preferredRowSize) {
    const bool horizontal = direction == UICollectionViewScrollDirectionHorizontal;
    return stack(sections, bounds, horizontal,
                 [horizontal, preferredRowSize](const FlowSection &sec, CGFloat width, CGFloat y,
                                                FlowSectionFrames &frames) {
                     std::vector<CGRect> &out = frames.items;
                     const CGFloat left = finite(sec.inset.left);
                     const CGFloat room = std::max<CGFloat>(0, width - left - finite(sec.inset.right));
                     const CGFloat gap = sec.interitemSpacing;
                     // Aspect: extent across the scroll direction per unit of row size.
                     std::vector<CGFloat> aspect;
                     CGFloat largest = 0;
                     for (CGSize s : sec.items) {
                         CGSize f = flip(s, horizontal);
                         const bool usable = finite(f.width) > 0 && finite(f.height) > 0;
                         // Computed after flipping, so in a horizontal layout an item 200 wide and
                         // 100 high has an aspect of 0.5. A size with a zero, negative or
                         // non-finite side counts as a square and has no say in the fallback
                         // target below, which also rules out a division by zero.
                         aspect.push_back(usable ? f.width / f.height : 1);
                         if (usable) largest = std::max(largest, f.height);
                     }
                     CGFloat target = finite(preferredRowSize);
                     // Without a positive preferred size the largest usable item extent sets the
                     // target, and 100 stands in when no item has one. The target has to be above
                     // 0 for the fit test below to mean anything.
                     if (target <= 0) target = largest > 0 ? largest : 100;
                     // The row size at which a row of these aspects fills the room.
                     auto fitted = [&](CGFloat sum, size_t n) {
                         // Gaps keep their size while items scale, so they come off the room
                         // first. n must be at least 1, as n - 1 is unsigned. When the gaps alone
                         // use up the room the result is 0, and the row collapses to empty frames.
                         const CGFloat free = room - gap * CGFloat(n - 1);
                         return sum > 0 && free > 0 ? free / sum : 0;
                     };
                     size_t i = 0;
                     bool first = true;
                     while (i < aspect.size()) {
                         size_t end = i;
                         CGFloat sum = 0;
                         while (end < aspect.size()) {
                             const CGFloat with = sum + aspect[end];
                             const size_t n = end - i + 1;
                             // The row is measured at the target size, so everything accepted here
                             // would still fit without shrinking.
                             if (with * target + gap * CGFloat(n - 1) <= room + 1e-9) {
                                 sum = with;
                                 ++end;
                                 continue;
                             }
                             // One more overfills at the target: take it when the
                             // row then comes nearer the target than without it.
                             if (n == 1 || std::fabs(fitted(with, n) - target) <
                                               std::fabs(fitted(sum, n - 1) - target)) {
                                 // Example with a target of 100, a room of 300, a gap of 10 and
                                 // aspects 1.5, 1 and 1: two items need 260, three need 370. Three
                                 // would give (300 - 20) / 3.5 = 80, which is 20 off; two give 290
                                 // / 2.5 = 116, which is 16 off, so the third item is left for the
                                 // next row. The n == 1 test comes first both to take an oversized
                                 // item and to keep fitted from being called with a count of 0.
                                 sum = with;
                                 ++end;
                             }
                             break;
                         }
                         // At least one item has been taken by now, so the outer loop moves
                         // forward on each pass. An item of aspect 10 at a target of 100 is alone
                         // in a room of 300 and shrinks to a row size of 30.
                         const size_t n = end - i;
                         CGFloat rowSize = fitted(sum, n);
                         // A short last row keeps the target size rather than growing to fill.
                         if (end == aspect.size() && rowSize > target) rowSize = target;
                         // Spacing is added ahead of each row but the first, leaving none after
                         // the last.
                         if (!first) y += sec.lineSpacing;
                         first = false;
                         CGFloat x = left;
                         for (size_t k = i; k < end; ++k) {
                             const CGFloat w = aspect[k] * rowSize;
                             out[k] = CGRectMake(x, y, w, rowSize);
                             // As in flowLayout, row bounds are stored per item in ascending order
                             // for the binary searches.
                             frames.lineStart[k] = y;
                             frames.lineEnd[k] = y + rowSize;
                             x += w + gap;
                         }
                         y += rowSize;
                         i = end;
                     }
                     return y;
                 });
}

} // namespace pavo::uikit

// ---- attributes

void UICollectionViewLayoutAttributes::registerClass(
    pavo::objc::ClassBuilder<UICollectionViewLayoutAttributes> &b) {
    // The element category and kind are exposed read-only, as they are fixed when a factory method
    // creates the object. The "GisHidden" attribute names isHidden as the getter of the hidden
    // property.
    b.property("frame", &UICollectionViewLayoutAttributes::frame, &UICollectionViewLayoutAttributes::setFrame)
        .property("center", &UICollectionViewLayoutAttributes::center,
                  &UICollectionViewLayoutAttributes::setCenter)
        .property("size", &UICollectionViewLayoutAttributes::size, &UICollectionViewLayoutAttributes::setSize)
        .property("indexPath", &UICollectionViewLayoutAttributes::indexPath,
                  &UICollectionViewLayoutAttributes::setIndexPath)
        .readonlyProperty("representedElementCategory",
                          &UICollectionViewLayoutAttributes::representedElementCategory)
        .readonlyProperty("representedElementKind", &UICollectionViewLayoutAttributes::representedElementKind)
        .property("alpha", &UICollectionViewLayoutAttributes::alpha,
                  &UICollectionViewLayoutAttributes::setAlpha)
        .property("zIndex", &UICollectionViewLayoutAttributes::zIndex,
                  &UICollectionViewLayoutAttributes::setZIndex)
        .property("hidden", &UICollectionViewLayoutAttributes::isHidden,
                  &UICollectionViewLayoutAttributes::setHidden, "GisHidden");
}

// Sets just the index path; the category keeps its default and the caller fills in the frame
// afterwards.
Ref<UICollectionViewLayoutAttributes>
UICollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(NSIndexPath *indexPath) {
    Ref<UICollectionViewLayoutAttributes> a = alloc();
    a->indexPath_ = indexPath;
    return a;
}

Ref<UICollectionViewLayoutAttributes>
UICollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind_withIndexPath(
    NSString *kind, NSIndexPath *indexPath) {
    // Category and kind are set together here, so that an object marked as a supplementary view
    // also says which kind it is.
    Ref<UICollectionViewLayoutAttributes> a = alloc();
    a->indexPath_ = indexPath;
    a->category_ = UICollectionElementCategorySupplementaryView;
    a->kind_ = kind;
    return a;
}

// Derived from the frame, with no stored centre of its own, so the frame, centre and size
// properties cannot drift apart.
CGPoint UICollectionViewLayoutAttributes::center() const {
    return CGPoint{frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void UICollectionViewLayoutAttributes::setCenter(CGPoint c) {
    frame_.origin = CGPoint{c.x - frame_.size.width / 2, c.y - frame_.size.height / 2};
}

void UICollectionViewLayoutAttributes::setSize(CGSize size) {
    // The centre has to be read before the size changes, since it is computed from the frame.
    // Resizing then works around the middle: a 20 by 20 frame at (10, 10) has its centre at (20,
    // 20), and setting 40 by 40 moves its origin to (0, 0).
    const CGPoint c = center();
    frame_.size = size;
    setCenter(c);
}

// ---- abstract layout

void UICollectionViewLayout::registerClass(pavo::objc::ClassBuilder<UICollectionViewLayout> &b) {
    b.readonlyProperty("collectionView", &UICollectionViewLayout::collectionView)
        .method("prepareLayout", &UICollectionViewLayout::prepareLayout)
        .method("invalidateLayout", &UICollectionViewLayout::invalidateLayout)
        .method("collectionViewContentSize", &UICollectionViewLayout::collectionViewContentSize)
        .method("layoutAttributesForElementsInRect:",
                &UICollectionViewLayout::layoutAttributesForElementsInRect)
        .method("layoutAttributesForItemAtIndexPath:",
                &UICollectionViewLayout::layoutAttributesForItemAtIndexPath);
}

// The base class places nothing: an empty array here, and null from the two single-element lookups
// below. Subclasses override these to supply real attributes.
Ref<NSArray> UICollectionViewLayout::layoutAttributesForElementsInRect(CGRect) {
    return NSArray::array();
}

Ref<UICollectionViewLayoutAttributes>
UICollectionViewLayout::layoutAttributesForItemAtIndexPath(NSIndexPath *) {
    return nullptr;
}

Ref<UICollectionViewLayoutAttributes>
UICollectionViewLayout::layoutAttributesForSupplementaryViewOfKind_atIndexPath(NSString *, NSIndexPath *) {
    return nullptr;
}

// Compares sizes and ignores the origin, so scrolling, which moves the bounds origin, does not
// force a new layout, while a rotation or resize does. A layout without a view has nothing to
// redo.
BOOL UICollectionViewLayout::shouldInvalidateLayoutForBoundsChange(CGRect newBounds) {
    Ref<UICollectionView> view = collectionView();
    if (!view) return NO;
    const CGSize old = view->bounds().size;
    return old.width != newBounds.size.width || old.height != newBounds.size.height;
}

void UICollectionViewLayout::invalidateLayout() {
    // The flag is cleared even without a view, so a layout changed before it is attached is still
    // prepared at the next prepareIfNeeded. Nothing is recomputed here; several changes in a row
    // cost one prepareLayout.
    valid_ = false;
    if (Ref<UICollectionView> view = collectionView()) view->setNeedsLayout();
}

void UICollectionViewLayout::prepareIfNeeded() {
    if (valid_) return;
    // Set before the call, not after. If prepareLayout reaches code that invalidates the layout,
    // such as a delegate changing a property, the cleared flag survives and the next call prepares
    // again. It also stops a nested prepareIfNeeded from recursing.
    valid_ = true;
    prepareLayout();
}

// ---- flow layouts

void UICollectionViewFlowLayoutBase::registerClass(
    pavo::objc::ClassBuilder<UICollectionViewFlowLayoutBase> &b) {
    using L = UICollectionViewFlowLayoutBase;
    // These are the metrics shared by both flow layouts; itemSize and preferredRowSize are
    // registered by the classes that use them.
    b.property("minimumLineSpacing", &L::minimumLineSpacing, &L::setMinimumLineSpacing)
        .property("minimumInteritemSpacing", &L::minimumInteritemSpacing, &L::setMinimumInteritemSpacing)
        .property("headerReferenceSize", &L::headerReferenceSize, &L::setHeaderReferenceSize)
        .property("footerReferenceSize", &L::footerReferenceSize, &L::setFooterReferenceSize)
        .property("scrollDirection", &L::scrollDirection, &L::setScrollDirection)
        .property("sectionInset", &L::sectionInset, &L::setSectionInset);
}

// The value is stored as given, because stack passes spacings through finite before using them.
// Like the other setters here, this one invalidates even if the value has not changed.
void UICollectionViewFlowLayoutBase::setMinimumLineSpacing(CGFloat v) {
    lineSpacing_ = v;
    invalidateLayout();
}
void UICollectionViewFlowLayoutBase::setMinimumInteritemSpacing(CGFloat v) {
    interitemSpacing_ = v;
    invalidateLayout();
}
void UICollectionViewFlowLayoutBase::setHeaderReferenceSize(CGSize s) {
    header_ = s;
    invalidateLayout();
}
void UICollectionViewFlowLayoutBase::setFooterReferenceSize(CGSize s) {
    footer_ = s;
    invalidateLayout();
}
void UICollectionViewFlowLayoutBase::setScrollDirection(UICollectionViewScrollDirection d) {
    // Any value other than horizontal is stored as vertical, so the field holds one of the two
    // directions whatever integer arrives.
    direction_ = d == UICollectionViewScrollDirectionHorizontal ? d : UICollectionViewScrollDirectionVertical;
    invalidateLayout();
}
void UICollectionViewFlowLayoutBase::setSectionInset(UIEdgeInsets i) {
    inset_ = i;
    invalidateLayout();
}

// Builds one FlowSection per section with its metrics filled in. The items are sized to the item
// count, but their sizes are left for the prepareLayout of the calling class, since the two flow
// layouts get them from different places.
std::vector<pavo::uikit::FlowSection> UICollectionViewFlowLayoutBase::gatherSections(UICollectionView *view) {
    std::vector<pavo::uikit::FlowSection> sections;
    Ref<NSObject> delegateObject = view->delegate();
    // The cast yields null for a missing delegate or one without the flow layout interface, and
    // then the layout's own properties apply. Otherwise every metric comes from the delegate.
    // delegateObject must stay in scope, as it holds the reference that keeps d valid.
    auto *d = dynamic_cast<UICollectionViewDelegateFlowLayout *>(delegateObject.get());
    for (NSInteger s = 0; s < view->numberOfSections(); ++s) {
        pavo::uikit::FlowSection sec;
        sec.items.resize(size_t(view->numberOfItemsInSection(s)));
        sec.inset = d ? d->collectionView_layout_insetForSectionAtIndex(view, this, s) : inset_;
        sec.lineSpacing =
            d ? d->collectionView_layout_minimumLineSpacingForSectionAtIndex(view, this, s) : lineSpacing_;
        sec.interitemSpacing =
            d ? d->collectionView_layout_minimumInteritemSpacingForSectionAtIndex(view, this, s)
              : interitemSpacing_;
        sec.header = d ? d->collectionView_layout_referenceSizeForHeaderInSection(view, this, s) : header_;
        sec.footer = d ? d->collectionView_layout_referenceSizeForFooterInSection(view, this, s) : footer_;
        sections.push_back(std::move(sec));
    }
    return sections;
}

// Builds new attribute objects on each call from the frames in result_. The output runs section by
// section: header, items in index order, footer.
Ref<NSArray> UICollectionViewFlowLayoutBase::layoutAttributesForElementsInRect(CGRect rect) {
    std::vector<Ref<NSObject>> out;
    for (size_t s = 0; s < result_.sections.size(); ++s) {
        const pavo::uikit::FlowSectionFrames &sec = result_.sections[s];
        const Ref<NSIndexPath> sectionPath = NSIndexPath::indexPathForItem_inSection(0, NSInteger(s));
        auto supplementary = [&](CGRect frame, const char *kind) {
            // A section without a header or footer has an empty frame, and this test is what keeps
            // it from producing a view.
            if (frame.size.width <= 0 || frame.size.height <= 0 || !CGRectIntersectsRect(frame, rect)) return;
            Ref<UICollectionViewLayoutAttributes> a =
                UICollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind_withIndexPath(
                    NSString::fromUTF8(kind), sectionPath);
            a->setFrame(frame);
            out.emplace_back(a);
        };
        const bool horizontal = scrollDirection() == UICollectionViewScrollDirectionHorizontal;
        // The rectangle's span along the scroll direction, in the same terms as the section and
        // line positions. This relies on result_ having been prepared with the current scroll
        // direction.
        const CGFloat low = horizontal ? rect.origin.x : rect.origin.y;
        const CGFloat high = low + (horizontal ? rect.size.width : rect.size.height);
        if (sec.end < low || sec.start > high) continue;
        supplementary(sec.header, UICollectionElementKindSectionHeader);
        // Lines are in order along the scroll direction: only those that reach the rectangle.
        const size_t first =
            size_t(std::upper_bound(sec.lineEnd.begin(), sec.lineEnd.end(), low) - sec.lineEnd.begin());
        // With lines at 0 to 50, 60 to 110 and 120 to 170 and a rectangle from 55 to 115, the
        // first search finds the line ending at 110 and this one the line starting at 120, so just
        // the middle line's items are visited.
        const size_t last = size_t(std::lower_bound(sec.lineStart.begin(), sec.lineStart.end(), high) -
                                   sec.lineStart.begin());
        for (size_t i = first; i < last && i < sec.items.size(); ++i) {
            const CGRect f = sec.items[i];
            // The searches narrow things down by line alone. An item may still miss the rectangle,
            // by lying beside it or by being smaller than its line, and items with no area are
            // dropped.
            if (f.size.width <= 0 || f.size.height <= 0 || !CGRectIntersectsRect(f, rect)) continue;
            Ref<UICollectionViewLayoutAttributes> a =
                UICollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(
                    NSIndexPath::indexPathForItem_inSection(NSInteger(i), NSInteger(s)));
            a->setFrame(f);
            out.emplace_back(a);
        }
        supplementary(sec.footer, UICollectionElementKindSectionFooter);
    }
    return NSArray::arrayWithVector(std::move(out));
}

// Looks the frame up directly. Unlike the rectangle query it also answers for an item whose frame
// is empty. The path must have exactly a section and an item.
Ref<UICollectionViewLayoutAttributes>
UICollectionViewFlowLayoutBase::layoutAttributesForItemAtIndexPath(NSIndexPath *indexPath) {
    if (!indexPath || indexPath->length() != 2) return nullptr;
    const NSInteger s = indexPath->section(), i = indexPath->item();
    // The section is checked first because the item check indexes into it. Both negative tests
    // precede the casts, which would turn a negative number into a huge unsigned one. Before the
    // first prepareLayout there are no sections, and every path gives null.
    if (s < 0 || size_t(s) >= result_.sections.size() || i < 0 ||
        size_t(i) >= result_.sections[size_t(s)].items.size())
        return nullptr;
    Ref<UICollectionViewLayoutAttributes> a =
        UICollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(
            NSIndexPath::indexPathForItem_inSection(i, s));
    a->setFrame(result_.sections[size_t(s)].items[size_t(i)]);
    return a;
}

Ref<UICollectionViewLayoutAttributes>
UICollectionViewFlowLayoutBase::layoutAttributesForSupplementaryViewOfKind_atIndexPath(
    NSString *kind, NSIndexPath *indexPath) {
    if (!kind || !indexPath || indexPath->length() < 1) return nullptr;
    // Only the section index matters, so a path of length 1 is enough; the returned attributes
    // carry item 0, matching those from the rectangle query.
    const NSInteger s = NSInteger(indexPath->indexAtIndex(0));
    if (s < 0 || size_t(s) >= result_.sections.size()) return nullptr;
    const std::string k = kind->utf8();
    const pavo::uikit::FlowSectionFrames &sec = result_.sections[size_t(s)];
    CGRect frame;
    if (k == UICollectionElementKindSectionHeader)
        frame = sec.header;
    else if (k == UICollectionElementKindSectionFooter)
        frame = sec.footer;
    else
        return nullptr;
    // Same rule as in the rectangle query: a header or footer without area does not exist, so both
    // give the same answer.
    if (frame.size.width <= 0 || frame.size.height <= 0) return nullptr;
    Ref<UICollectionViewLayoutAttributes> a =
        UICollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind_withIndexPath(
            kind, NSIndexPath::indexPathForItem_inSection(0, s));
    a->setFrame(frame);
    return a;
}

void UICollectionViewFlowLayout::registerClass(pavo::objc::ClassBuilder<UICollectionViewFlowLayout> &b) {
    b.property("itemSize", &UICollectionViewFlowLayout::itemSize, &UICollectionViewFlowLayout::setItemSize);
}

void UICollectionViewFlowLayout::setItemSize(CGSize s) {
    itemSize_ = s;
    invalidateLayout();
}

// Rebuilds result_ from scratch: section metrics from gatherSections, then one size per item from
// the delegate, or itemSize_ for all of them when the delegate lacks the flow layout interface.
// Detached from a view it clears the frames, so that queries do not answer from an old view's
// content.
void UICollectionViewFlowLayout::prepareLayout() {
    Ref<UICollectionView> view = collectionView();
    if (!view) {
        result_ = {};
        return;
    }
    std::vector<pavo::uikit::FlowSection> sections = gatherSections(view.get());
    Ref<NSObject> delegateObject = view->delegate();
    auto *d = dynamic_cast<UICollectionViewDelegateFlowLayout *>(delegateObject.get());
    for (size_t s = 0; s < sections.size(); ++s)
        for (size_t i = 0; i < sections[s].items.size(); ++i)
            sections[s].items[i] =
                d ? d->collectionView_layout_sizeForItemAtIndexPath(
                        view.get(), this, NSIndexPath::indexPathForItem_inSection(NSInteger(i), NSInteger(s)))
                  : itemSize_;
    result_ = pavo::uikit::flowLayout(sections, view->bounds().size, scrollDirection());
}

void UICollectionViewBalancedFlowLayout::registerClass(
    pavo::objc::ClassBuilder<UICollectionViewBalancedFlowLayout> &b) {
    b.property("preferredRowSize", &UICollectionViewBalancedFlowLayout::preferredRowSize,
               &UICollectionViewBalancedFlowLayout::setPreferredRowSize);
}

void UICollectionViewBalancedFlowLayout::setPreferredRowSize(CGFloat v) {
    preferredRowSize_ = v;
    invalidateLayout();
}

// Follows the same steps as the plain flow layout but asks for preferred sizes, of which
// balancedFlowLayout uses the proportions.
void UICollectionViewBalancedFlowLayout::prepareLayout() {
    Ref<UICollectionView> view = collectionView();
    if (!view) {
        result_ = {};
        return;
    }
    std::vector<pavo::uikit::FlowSection> sections = gatherSections(view.get());
    Ref<NSObject> delegateObject = view->delegate();
    // A different interface from the one gatherSections looks for, so the two casts can succeed
    // independently. Without it each item is 0 by 0, which balancedFlowLayout treats as a square,
    // giving even rows near preferredRowSize_, or near 100 if that is not positive.
    auto *d = dynamic_cast<UICollectionViewDelegateBalancedFlowLayout *>(delegateObject.get());
    for (size_t s = 0; s < sections.size(); ++s)
        for (size_t i = 0; i < sections[s].items.size(); ++i)
            sections[s].items[i] =
                d ? d->collectionView_layout_preferredSizeForItemAtIndexPath(
                        view.get(), this, NSIndexPath::indexPathForItem_inSection(NSInteger(i), NSInteger(s)))
                  : CGSizeMake(0, 0);
    result_ =
        pavo::uikit::balancedFlowLayout(sections, view->bounds().size, scrollDirection(), preferredRowSize_);
}
