/*
 * Shows a data source's items in a scroll view, with views only for the elements the layout
 * reports inside the current bounds. reloadData caches the item counts, relayout prepares the
 * layout and content size, and layoutVisibleElements returns views that left the bounds to reuse
 * pools before it asks the source for new ones. The source is expected to get its views from the
 * dequeue methods, which draw on those same pools. Selection is kept as index keys apart from the
 * cells, so it outlasts recycling. Counts must be loaded before paths can be checked, which is why
 * several entry points load first.
 */
#include "platform/uikit/UICollectionView.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>

PAVO_OBJC_REGISTER_PROTOCOL(UICollectionViewDataSource)
PAVO_OBJC_REGISTER_PROTOCOL(UICollectionViewDelegate)
PAVO_OBJC_REGISTER_PROTOCOL(UICollectionViewDelegateFlowLayout)
PAVO_OBJC_REGISTER_PROTOCOL(UICollectionViewDelegateBalancedFlowLayout)
PAVO_OBJC_REGISTER(UICollectionReusableView)
PAVO_OBJC_REGISTER(UICollectionViewCell)
PAVO_OBJC_REGISTER(UICollectionView)

namespace {

// The selectors offered for the edit menu, in the order in which the delegate is asked about them.
const char *const kCutCopyPaste[] = {"cut:", "copy:", "paste:"};

std::string textOf(NSString *s) {
    return s ? s->utf8() : std::string();
}

// Header 0, footer 1, anything else -1.
int kindNumber(NSString *kind) {
    // The number is the first half of a SupKey; -1 matches no placed view, because
    // layoutVisibleElements skips elements of other kinds.
    const std::string k = textOf(kind);
    if (k == UICollectionElementKindSectionHeader) return 0;
    if (k == UICollectionElementKindSectionFooter) return 1;
    return -1;
}

// Inverse of kindNumber for 0 and 1. Other numbers come out as the footer, so callers pass just
// the kinds that were accepted for placing.
const char *kindName(int kind) {
    return kind == 0 ? UICollectionElementKindSectionHeader : UICollectionElementKindSectionFooter;
}

// Key for both registered_ and reusePool_. An identifier "Photo" gives "cell/Photo", so a cell and
// a header may share an identifier without sharing a pool.
std::string cellPool(NSString *identifier) {
    return "cell/" + textOf(identifier);
}

std::string supplementaryPool(NSString *kind, NSString *identifier) {
    return textOf(kind) + "/" + textOf(identifier);
}

// Fits a view to the bounds and lets it grow and shrink with its superview. It returns its
// argument, null included, so that it can be used inside an insert call.
UIView *fillingView(UIView *view, CGRect bounds) {
    if (view) {
        view->setFrame(bounds);
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    return view;
}

} // namespace

// ---- reusable views and cells

void UICollectionReusableView::registerClass(pavo::objc::ClassBuilder<UICollectionReusableView> &b) {
    // These are registered by selector so that Objective-C style subclasses can override the reuse
    // and layout hooks.
    b.readonlyProperty("reuseIdentifier", &UICollectionReusableView::reuseIdentifier)
        .method("prepareForReuse", &UICollectionReusableView::prepareForReuse)
        .method("applyLayoutAttributes:", &UICollectionReusableView::applyLayoutAttributes);
}

// Takes over everything the layout decides for one element. Each value is written on every call,
// so a recycled view keeps no alpha, hidden flag or transform from the element it showed before.
void UICollectionReusableView::applyLayoutAttributes(UICollectionViewLayoutAttributes *a) {
    if (!a) return;
    // The frame is only meaningful under the identity transform, so the old transform is removed
    // first and the new one is set after the frame.
    setTransform(CGAffineTransformIdentity);
    setFrame(a->frame());
    setTransform(a->transform());
    setAlpha(a->alpha());
    setHidden(a->isHidden());
    layer()->setZPosition(CGFloat(a->zIndex()));
}

void UICollectionViewCell::registerClass(pavo::objc::ClassBuilder<UICollectionViewCell> &b) {
    // The "G" strings name the getter, as in Objective-C property attributes: selected is read
    // through isSelected and highlighted through isHighlighted.
    b.readonlyProperty("contentView", &UICollectionViewCell::contentView)
        .property("backgroundView", &UICollectionViewCell::backgroundView,
                  &UICollectionViewCell::setBackgroundView)
        .property("selectedBackgroundView", &UICollectionViewCell::selectedBackgroundView,
                  &UICollectionViewCell::setSelectedBackgroundView)
        .property("selected", &UICollectionViewCell::isSelected, &UICollectionViewCell::setSelected,
                  "GisSelected")
        .property("highlighted", &UICollectionViewCell::isHighlighted, &UICollectionViewCell::setHighlighted,
                  "GisHighlighted");
}

// The content view is created here and added as the first subview; background views set later are
// inserted at the bottom and so end up beneath it.
Ref<UIView> UICollectionViewCell::initWithFrame(CGRect frame) {
    if (!UICollectionReusableView::initWithFrame(frame)) return nullptr;
    contentView_ = UIView::alloc()->initWithFrame(bounds());
    fillingView(contentView_.get(), bounds());
    addSubview(contentView_);
    return Ref<UIView>(this);
}

// Index 0 is the very bottom. A selected background that is already there moves up to index 1, so
// the order holds whichever of the two is set first. Null just removes the old view.
void UICollectionViewCell::setBackgroundView(UIView *view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = view;
    if (view) insertSubview_atIndex(fillingView(view, bounds()), 0);
}

void UICollectionViewCell::setSelectedBackgroundView(UIView *view) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = view;
    if (view) {
        // Above the background, under the content.
        insertSubview_atIndex(fillingView(view, bounds()), backgroundView_ ? 1 : 0);
    }
    // A view set on an unselected, unhighlighted cell has to be hidden at once, and one set on a
    // selected cell has to show.
    updateSelectionLook();
}

// The selected background follows the new state straight away. This changes the cell alone: the
// collection view's own record of the selection is selected_, which this does not touch.
void UICollectionViewCell::setSelected(BOOL selected) {
    changeValue("selected", selected_, selected);
    updateSelectionLook();
}

void UICollectionViewCell::setHighlighted(BOOL highlighted) {
    changeValue("highlighted", highlighted_, highlighted);
    updateSelectionLook();
}

// Either flag is enough to show the view, so a cell under the finger looks selected before the tap
// is complete.
void UICollectionViewCell::updateSelectionLook() {
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
}

// Called by dequeueFrom on a recycled view before the source fills it. The selected state is set
// again from selected_ when the cell is placed, so clearing it here loses nothing.
void UICollectionViewCell::prepareForReuse() {
    setSelected(NO);
    setHighlighted(NO);
}

// Refits all three views on each layout pass, so a frame that other code gave the content or
// background views does not survive the next one.
void UICollectionViewCell::layoutSubviews() {
    UICollectionReusableView::layoutSubviews();
    for (UIView *v : {contentView_.get(), backgroundView_.get(), selectedBackgroundView_.get()})
        if (v) v->setFrame(bounds());
}

// ---- protocols

void UICollectionViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings: "q@:@q" is an integer result, then self, the
    // selector, an object and an integer. The trailing false marks a method as optional; the first
    // two are required.
    b.method("collectionView:numberOfItemsInSection:", "q@:@q")
        .method("collectionView:cellForItemAtIndexPath:", "@@:@@")
        .method("numberOfSectionsInCollectionView:", "q@:@", false)
        .method("collectionView:viewForSupplementaryElementOfKind:atIndexPath:", "@@:@@@", false);
}

// Every method here is optional. "B" is a boolean result, "v" none, and the ":" after the first
// "@:" stands for a selector argument, as in the two menu action methods.
void UICollectionViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("collectionView:shouldHighlightItemAtIndexPath:", "B@:@@", false)
        .method("collectionView:didHighlightItemAtIndexPath:", "v@:@@", false)
        .method("collectionView:didUnhighlightItemAtIndexPath:", "v@:@@", false)
        .method("collectionView:shouldSelectItemAtIndexPath:", "B@:@@", false)
        .method("collectionView:shouldDeselectItemAtIndexPath:", "B@:@@", false)
        .method("collectionView:didSelectItemAtIndexPath:", "v@:@@", false)
        .method("collectionView:didDeselectItemAtIndexPath:", "v@:@@", false)
        .method("collectionView:willDisplayCell:forItemAtIndexPath:", "v@:@@@", false)
        .method("collectionView:didEndDisplayingCell:forItemAtIndexPath:", "v@:@@@", false)
        .method("collectionView:shouldShowMenuForItemAtIndexPath:", "B@:@@", false)
        .method("collectionView:canPerformAction:forItemAtIndexPath:withSender:", "B@:@:@@", false)
        .method("collectionView:performAction:forItemAtIndexPath:withSender:", "v@:@:@@", false);
}

void UICollectionViewDelegateFlowLayout::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // Structures are encoded by name and fields, so "{CGSize=dd}" is a size of two doubles. The
    // encoding has to agree with the C++ signature that the selector leads to.
    b.method("collectionView:layout:sizeForItemAtIndexPath:", "{CGSize=dd}@:@@@", false)
        .method("collectionView:layout:insetForSectionAtIndex:", "{UIEdgeInsets=dddd}@:@@q", false)
        .method("collectionView:layout:minimumLineSpacingForSectionAtIndex:", "d@:@@q", false)
        .method("collectionView:layout:minimumInteritemSpacingForSectionAtIndex:", "d@:@@q", false)
        .method("collectionView:layout:referenceSizeForHeaderInSection:", "{CGSize=dd}@:@@q", false)
        .method("collectionView:layout:referenceSizeForFooterInSection:", "{CGSize=dd}@:@@q", false);
}

void UICollectionViewDelegateBalancedFlowLayout::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("collectionView:layout:preferredSizeForItemAtIndexPath:", "{CGSize=dd}@:@@@", false);
}

// Default answer for a delegate that does not override this: the layout's own item size, so a
// delegate may implement only some of the methods. A layout that is no UICollectionViewFlowLayout
// gets 50 x 50.
CGSize UICollectionViewDelegateFlowLayout::collectionView_layout_sizeForItemAtIndexPath(
    UICollectionView *, UICollectionViewLayout *l, NSIndexPath *) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayout *>(l);
    return flow ? flow->itemSize() : CGSizeMake(50, 50);
}

// This and the following defaults cast to the base class of the flow layouts, so any layout
// derived from that base answers with its own properties. Another layout gets fixed values: no
// insets, spacing of 10 and empty headers and footers.
UIEdgeInsets UICollectionViewDelegateFlowLayout::collectionView_layout_insetForSectionAtIndex(
    UICollectionView *, UICollectionViewLayout *l, NSInteger) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(l);
    return flow ? flow->sectionInset() : UIEdgeInsets{0, 0, 0, 0};
}

CGFloat UICollectionViewDelegateFlowLayout::collectionView_layout_minimumLineSpacingForSectionAtIndex(
    UICollectionView *, UICollectionViewLayout *l, NSInteger) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(l);
    return flow ? flow->minimumLineSpacing() : 10;
}

CGFloat UICollectionViewDelegateFlowLayout::collectionView_layout_minimumInteritemSpacingForSectionAtIndex(
    UICollectionView *, UICollectionViewLayout *l, NSInteger) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(l);
    return flow ? flow->minimumInteritemSpacing() : 10;
}

CGSize UICollectionViewDelegateFlowLayout::collectionView_layout_referenceSizeForHeaderInSection(
    UICollectionView *, UICollectionViewLayout *l, NSInteger) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(l);
    return flow ? flow->headerReferenceSize() : CGSizeMake(0, 0);
}

CGSize UICollectionViewDelegateFlowLayout::collectionView_layout_referenceSizeForFooterInSection(
    UICollectionView *, UICollectionViewLayout *l, NSInteger) {
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(l);
    return flow ? flow->footerReferenceSize() : CGSizeMake(0, 0);
}

// ---- collection view

void UICollectionView::registerClass(pavo::objc::ClassBuilder<UICollectionView> &b) {
    using C = UICollectionView;
    // "W,N" are the property attributes for weak and nonatomic: the view does not keep its data
    // source or delegate alive.
    b.property("collectionViewLayout", &C::collectionViewLayout, &C::setCollectionViewLayout)
        .property("dataSource", &C::dataSource, &C::setDataSource, "W,N")
        .property("delegate", &C::delegate, &C::setDelegate, "W,N")
        .property("backgroundView", &C::backgroundView, &C::setBackgroundView)
        .property("allowsSelection", &C::allowsSelection, &C::setAllowsSelection)
        .property("allowsMultipleSelection", &C::allowsMultipleSelection, &C::setAllowsMultipleSelection)
        .readonlyProperty("visibleCells", &C::visibleCells)
        .readonlyProperty("indexPathsForVisibleItems", &C::indexPathsForVisibleItems)
        .readonlyProperty("indexPathsForSelectedItems", &C::indexPathsForSelectedItems)
        .method("initWithFrame:collectionViewLayout:", &C::initWithFrame_collectionViewLayout)
        .method("reloadData", &C::reloadData)
        .method("numberOfSections", &C::numberOfSections)
        .method("numberOfItemsInSection:", &C::numberOfItemsInSection)
        .method("insertItemsAtIndexPaths:", &C::insertItemsAtIndexPaths)
        .method("deleteItemsAtIndexPaths:", &C::deleteItemsAtIndexPaths)
        .method("reloadItemsAtIndexPaths:", &C::reloadItemsAtIndexPaths)
        .method("registerClass:forCellWithReuseIdentifier:", &C::registerClass_forCellWithReuseIdentifier)
        .method("registerClass:forSupplementaryViewOfKind:withReuseIdentifier:",
                &C::registerClass_forSupplementaryViewOfKind_withReuseIdentifier)
        .method("dequeueReusableCellWithReuseIdentifier:forIndexPath:",
                &C::dequeueReusableCellWithReuseIdentifier_forIndexPath)
        .method("dequeueReusableSupplementaryViewOfKind:withReuseIdentifier:forIndexPath:",
                &C::dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath)
        .method("cellForItemAtIndexPath:", &C::cellForItemAtIndexPath)
        .method("indexPathForCell:", &C::indexPathForCell)
        .method("indexPathForItemAtPoint:", &C::indexPathForItemAtPoint)
        .method("supplementaryViewForElementKind:atIndexPath:",
                &C::supplementaryViewForElementKind_atIndexPath)
        .method("layoutAttributesForItemAtIndexPath:", &C::layoutAttributesForItemAtIndexPath)
        .method("scrollToItemAtIndexPath:atScrollPosition:animated:",
                &C::scrollToItemAtIndexPath_atScrollPosition_animated)
        .method("selectItemAtIndexPath:animated:scrollPosition:",
                &C::selectItemAtIndexPath_animated_scrollPosition)
        .method("deselectItemAtIndexPath:animated:", &C::deselectItemAtIndexPath_animated);
}

// Someone else may still hold the layout after the view is gone, so its link back to this view is
// cleared here.
UICollectionView::~UICollectionView() {
    if (layout_) layout_->setCollectionView(nullptr);
}

// The plain initializer supplies a flow layout, so that a view made without one still has a layout
// to work with.
Ref<UIView> UICollectionView::initWithFrame(CGRect frame) {
    Ref<UICollectionViewFlowLayout> flow = UICollectionViewFlowLayout::alloc();
    if (!initWithFrame_collectionViewLayout(frame, flow.get())) return nullptr;
    return Ref<UIView>(this);
}

Ref<UICollectionView> UICollectionView::initWithFrame_collectionViewLayout(CGRect frame,
                                                                           UICollectionViewLayout *layout) {
    if (!UIScrollView::initWithFrame(frame)) return nullptr;
    setClipsToBounds(YES);
    setBackgroundColor(UIColor::blackColor());
    // A null layout is replaced by a new flow layout, which keeps layout_ non-null from here on.
    // The temporary lives to the end of the statement, by when layout_ holds its own reference.
    setCollectionViewLayout(layout ? layout : UICollectionViewFlowLayout::alloc().get());
    return Ref<UICollectionView>(this);
}

// Every scroll, however it comes, places the items that come into view.
void UICollectionView::contentOffsetDidChange() {
    // Before the first load there are no counts to place items from. While views are being placed,
    // an offset change must not start a second pass over the same maps.
    if (loaded_ && !placing_) layoutVisibleElements();
}

// Swaps the layout and moves the link to this view from the old one to the new. Setting the same
// layout again does nothing. Null raises, because other methods use layout_ without a check.
void UICollectionView::setCollectionViewLayout(UICollectionViewLayout *layout) {
    if (!layout)
        NSException::raise(NSInvalidArgumentException, "UICollectionView must be given a non-nil layout");
    if (layout_.get() == layout) return;
    if (layout_) layout_->setCollectionView(nullptr);
    layout_ = layout;
    layout_->setCollectionView(this);
    layout_->invalidateLayout();
    // Views placed by the old layout are dropped and asked for again. Before the first load this
    // is left to reloadData.
    if (loaded_) relayout(true);
}

// Asks the new source nothing yet. Clearing loaded_ makes the next layoutSubviews run reloadData,
// so the source may be set before it has its data ready.
void UICollectionView::setDataSource(NSObject *dataSource) {
    dataSource_ = Weak<NSObject>(dataSource);
    loaded_ = false;
    setNeedsLayout();
}

void UICollectionView::setDelegate(NSObject *delegate) {
    UIScrollView::setDelegate(delegate);
    // The delegate can supply item sizes, insets and spacing, so what the layout worked out with
    // the previous one no longer holds.
    if (layout_) layout_->invalidateLayout();
}

// Goes in at index 0, beneath the cells. layoutVisibleElements keeps it there and moves it with
// the bounds while the content scrolls.
void UICollectionView::setBackgroundView(UIView *view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = view;
    if (view) {
        view->setFrame(bounds());
        insertSubview_atIndex(view, 0);
    }
}

void UICollectionView::setAllowsMultipleSelection(BOOL allows) {
    allowsMultipleSelection_ = allows;
    if (!allows && selected_.size() > 1) {
        // Keeps the first in index-path order, as the platform keeps one.
        const Key keep = *selected_.begin();
        // An item without a visible cell needs no visual change; its cell gets the state from
        // selected_ when it is next placed. The delegate is not told.
        for (const Key &k : selected_)
            if (k != keep)
                if (Ref<UICollectionViewCell> c =
                        cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(k.second, k.first)))
                    c->setSelected(NO);
        selected_ = {keep};
    }
}

// Null when the source is gone or does not implement the protocol. The reference taken here ends
// on return, so a method that calls out through the result holds its own Ref meanwhile.
UICollectionViewDataSource *UICollectionView::source() const {
    Ref<NSObject> s = dataSource_.lock();
    return s ? dynamic_cast<UICollectionViewDataSource *>(s.get()) : nullptr;
}

// The scroll view's delegate seen as a collection view delegate, or null if it is not one. Callers
// fetch it anew before a call because an earlier callback may have replaced it.
UICollectionViewDelegate *UICollectionView::del() const {
    Ref<NSObject> d = delegate();
    return d ? dynamic_cast<UICollectionViewDelegate *>(d.get()) : nullptr;
}

// Answers from the counts of the last load, not from the data source. A section outside the range
// has 0 items, which also makes every path in it invalid.
NSInteger UICollectionView::numberOfItemsInSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= counts_.size()) return 0;
    return counts_[size_t(section)];
}

// A path is valid if it has exactly two indexes and lies within the cached counts: with counts {3,
// 0}, item 2 of section 0 passes, while item 3 of section 0 and item 0 of section 1 do not.
bool UICollectionView::valid(NSIndexPath *indexPath) const {
    return indexPath && indexPath->length() == 2 && indexPath->item() >= 0 &&
           indexPath->item() < numberOfItemsInSection(indexPath->section());
}

// Sections first, then each section's items, as the platform asks.
void UICollectionView::loadCounts() {
    counts_.clear();
    Ref<NSObject> hold = dataSource_.lock();
    // Without a source the view has zero sections. Negative answers are taken as 0, so counts_
    // holds no value below zero.
    UICollectionViewDataSource *s = source();
    if (!s) return;
    const NSInteger sections = std::max<NSInteger>(0, s->numberOfSectionsInCollectionView(this));
    for (NSInteger i = 0; i < sections; ++i)
        counts_.push_back(std::max<NSInteger>(0, s->collectionView_numberOfItemsInSection(this, i)));
}

void UICollectionView::reloadData() {
    // Source and delegate callbacks below may release the view, so it holds itself until the
    // method returns.
    Ref<UICollectionView> keep(this);
    // Set before anything calls out, so that a method used from a callback does not see an
    // unloaded view and start another load.
    loaded_ = true;
    // Old views leave while counts_ still describes them; the delegate's didEndDisplaying calls
    // therefore come before the source is asked for new counts.
    dropAllViews();
    loadCounts();
    // The selection survives a reload by position, and only keys beyond the new counts are
    // removed. With items 1 and 7 selected and 5 items left, item 1 stays selected.
    for (auto it = selected_.begin(); it != selected_.end();)
        it = valid(NSIndexPath::indexPathForItem_inSection(it->second, it->first)) ? std::next(it)
                                                                                   : selected_.erase(it);
    layout_->invalidateLayout();
    relayout(false);
}

// Recomputes the whole layout and then places views. With dropViews the visible ones are returned
// to the pools first; without it they stay and just receive new attributes.
void UICollectionView::relayout(bool dropViews) {
    Ref<UICollectionView> keep(this);
    // Keeps the layout alive through this method, even if a callback puts another one in layout_.
    Ref<UICollectionViewLayout> layout = layout_;
    if (dropViews) dropAllViews();
    layout->invalidateLayout();
    // Remembered so that layoutSubviews can tell a change of size, which needs a new layout, from
    // a scroll, which moves just the origin.
    laidOutSize_ = bounds().size;
    layout->prepareIfNeeded();
    // The size is known only after the layout is prepared, and it has to be set before placing,
    // since it bounds how far the content can scroll.
    setContentSize(layout->collectionViewContentSize());
    layoutVisibleElements();
}

// The maps are emptied by a swap before any delegate call, so a callback that asks for visible
// cells finds none, and the loop runs over local copies that a callback cannot alter.
void UICollectionView::dropAllViews() {
    std::map<Key, Ref<UICollectionViewCell>> cells;
    cells.swap(visible_);
    for (auto &[key, cell] : cells)
        enqueueCell(cell, key, true);
    std::map<SupKey, Ref<UICollectionReusableView>> sups;
    sups.swap(visibleSupplementary_);
    for (auto &[key, view] : sups)
        enqueueSupplementary(view, key.first);
}

// Takes a cell off the screen and pools it. Callers remove it from visible_ beforehand. With tell
// the delegate hears that the cell stopped being displayed, under the key it had.
void UICollectionView::enqueueCell(Ref<UICollectionViewCell> cell, Key key, bool tell) {
    cell->removeFromSuperview();
    if (tell)
        if (UICollectionViewDelegate *d = del()) {
            Ref<NSObject> hold = delegate();
            d->collectionView_didEndDisplayingCell_forItemAtIndexPath(
                this, cell.get(), NSIndexPath::indexPathForItem_inSection(key.second, key.first));
        }
    // Pooled after the delegate call, so a dequeue made from inside that call cannot hand out this
    // cell. A cell without a reuse identifier enters no pool and goes away with its last
    // reference.
    if (cell->reuseIdentifier()) reusePool_[cellPool(cell->reuseIdentifier())].push_back(std::move(cell));
}

void UICollectionView::enqueueSupplementary(Ref<UICollectionReusableView> view, int kind) {
    view->removeFromSuperview();
    // The key has to equal the one dequeueing builds from the kind string and the identifier,
    // hence the way back from the number through kindName.
    if (view->reuseIdentifier())
        reusePool_[supplementaryPool(NSString::fromUTF8(kindName(kind)), view->reuseIdentifier())].push_back(
            std::move(view));
}

// Views for the elements in the bounds, asked for in the layout's order;
// the rest go back to the pools.
void UICollectionView::layoutVisibleElements() {
    // Source and delegate callbacks can scroll or ask for layout again. The flag turns such nested
    // calls into no-ops while the maps are being walked.
    if (placing_ || !layout_) return;
    Ref<UICollectionView> keep(this);
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate();
    placing_ = true;
    // Clears the flag however the method is left, including by an exception from the source or
    // from the raise below; otherwise no later pass would place anything.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{placing_};
    if (backgroundView_) {
        // The origin of the bounds is the scroll offset, so following the bounds keeps the
        // background still while the content moves.
        backgroundView_->setFrame(bounds());
        if (subviews()->count() == 0 || subviews()->objectAtIndex(0) != backgroundView_.get())
            insertSubview_atIndex(backgroundView_, 0);
    }
    layout_->prepareIfNeeded();
    Ref<NSArray> wanted = layout_->layoutAttributesForElementsInRect(bounds());
    // The maps give quick lookup and drop duplicates: if the layout reports an element twice, the
    // first attributes count. The separate vector keeps the layout's order, which the sorted maps
    // lose.
    std::map<Key, Ref<UICollectionViewLayoutAttributes>> cells;
    std::map<SupKey, Ref<UICollectionViewLayoutAttributes>> sups;
    std::vector<std::pair<bool, Key>> order; // (is cell, key) in the layout's order
    for (NSUInteger i = 0; wanted && i < wanted->count(); ++i) {
        auto *a = dynamic_cast<UICollectionViewLayoutAttributes *>(wanted->objectAtIndex(i));
        if (!a || !a->indexPath()) continue;
        if (a->representedElementCategory() == UICollectionElementCategoryCell) {
            // A layout may report paths beyond the cached counts; the source is not asked for
            // those.
            if (!valid(a->indexPath())) continue;
            const Key k{a->indexPath()->section(), a->indexPath()->item()};
            if (cells.emplace(k, Ref<UICollectionViewLayoutAttributes>(a)).second) order.push_back({true, k});
        } else {
            const int kind = kindNumber(a->representedElementKind());
            const NSInteger section = NSInteger(a->indexPath()->indexAtIndex(0));
            if (kind < 0 || section < 0 || section >= numberOfSections()) continue;
            const SupKey k{kind, section};
            // The vector's key type is used for both sorts: for a supplementary view the pair is
            // kind and section instead of section and item.
            if (sups.emplace(k, Ref<UICollectionViewLayoutAttributes>(a)).second)
                order.push_back({false, {kind, section}});
        }
    }
    // Views that left the bounds are pooled before new ones are requested, so one pass of
    // scrolling can reuse the cell that goes out at the top for the item that comes in at the
    // bottom.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (cells.count(it->first)) {
            ++it;
            continue;
        }
        // The cell and its key are copied out first, because erasing the entry destroys both, and
        // enqueueCell needs them afterwards.
        Ref<UICollectionViewCell> cell = it->second;
        const Key key = it->first;
        it = visible_.erase(it);
        enqueueCell(cell, key, true);
    }
    for (auto it = visibleSupplementary_.begin(); it != visibleSupplementary_.end();) {
        if (sups.count(it->first)) {
            ++it;
            continue;
        }
        Ref<UICollectionReusableView> view = it->second;
        const int kind = it->first.first;
        it = visibleSupplementary_.erase(it);
        enqueueSupplementary(view, kind);
    }
    UICollectionViewDataSource *s = source();
    for (const auto &[isCell, key] : order) {
        if (isCell) {
            UICollectionViewLayoutAttributes *a = cells[key].get();
            auto found = visible_.find(key);
            // An item that already has a cell keeps it and gets new attributes; the source is not
            // asked again. To refresh contents, the cell must first leave visible_, as
            // reloadItemsAtIndexPaths does.
            if (found != visible_.end()) {
                found->second->applyLayoutAttributes(a);
                continue;
            }
            if (!s) continue;
            Ref<NSIndexPath> path = NSIndexPath::indexPathForItem_inSection(key.second, key.first);
            Ref<UICollectionViewCell> cell = s->collectionView_cellForItemAtIndexPath(this, path);
            if (!cell)
                NSException::raise(
                    NSInternalInconsistencyException,
                    "the cell returned from -collectionView:cellForItemAtIndexPath: does not have a "
                    "reuseIdentifier - cells must be retrieved by calling "
                    "-dequeueReusableCellWithReuseIdentifier:forIndexPath:");
            // State, position and inner layout are all settled before the delegate's willDisplay
            // call, so the delegate sees the cell as it will appear and its own changes come last.
            cell->setSelected(selected_.count(key) ? YES : NO);
            cell->applyLayoutAttributes(a);
            cell->setNeedsLayout();
            cell->layoutIfNeeded();
            if (UICollectionViewDelegate *d = del())
                d->collectionView_willDisplayCell_forItemAtIndexPath(this, cell, path);
            addSubview(cell);
            // Recorded last: during the source and willDisplay calls, cellForItemAtIndexPath does
            // not yet find this new cell.
            visible_.emplace(key, cell);
        } else {
            const SupKey k{int(key.first), key.second};
            UICollectionViewLayoutAttributes *a = sups[k].get();
            auto found = visibleSupplementary_.find(k);
            if (found != visibleSupplementary_.end()) {
                found->second->applyLayoutAttributes(a);
                continue;
            }
            if (!s) continue;
            Ref<UICollectionReusableView> view =
                s->collectionView_viewForSupplementaryElementOfKind_atIndexPath(
                    this, NSString::fromUTF8(kindName(k.first)),
                    NSIndexPath::indexPathForItem_inSection(0, k.second));
            // Null is allowed here, unlike for cells. Nothing is recorded, so the source is asked
            // again on the next pass while the element is still in the bounds.
            if (!view) continue;
            view->applyLayoutAttributes(a);
            addSubview(view);
            visibleSupplementary_.emplace(k, view);
        }
    }
}

void UICollectionView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    // The first layout pass is what loads the data; reloadData also places the views, so nothing
    // more is needed here.
    if (!loaded_) {
        reloadData();
        return;
    }
    const CGSize size = bounds().size;
    // A new size or an invalid layout calls for a full relayout. In other cases the prepared
    // layout still holds and only the views in the bounds need to be matched.
    if (!layout_->isValid() || size.width != laidOutSize_.width || size.height != laidOutSize_.height) {
        relayout(false);
        return;
    }
    layoutVisibleElements();
}

// ---- registration and dequeueing

void UICollectionView::registerClass_forCellWithReuseIdentifier(Class cellClass, NSString *identifier) {
    // A null class withdraws the registration. Views already in the pool can still be handed out,
    // since dequeueFrom looks there before it looks for a class.
    if (cellClass)
        registered_[cellPool(identifier)] = cellClass;
    else
        registered_.erase(cellPool(identifier));
}

// Same rules as for cells, but the kind is part of the key, so one identifier can stand for
// different classes as header and as footer.
void UICollectionView::registerClass_forSupplementaryViewOfKind_withReuseIdentifier(Class viewClass,
                                                                                    NSString *kind,
                                                                                    NSString *identifier) {
    if (viewClass)
        registered_[supplementaryPool(kind, identifier)] = viewClass;
    else
        registered_.erase(supplementaryPool(kind, identifier));
}

// Hands out a pooled view if there is one, otherwise makes one of the registered class. The
// unnamed class argument plays no part; the pool key alone decides.
Ref<UICollectionReusableView> UICollectionView::dequeueFrom(const std::string &pool, Class,
                                                            NSString *identifier) {
    auto it = reusePool_.find(pool);
    if (it != reusePool_.end() && !it->second.empty()) {
        // The most recently pooled view goes first. prepareForReuse runs on recycled views but not
        // on new ones.
        Ref<UICollectionReusableView> view = std::move(it->second.back());
        it->second.pop_back();
        view->prepareForReuse();
        return view;
    }
    auto reg = registered_.find(pool);
    if (reg == registered_.end())
        NSException::raise(NSInternalInconsistencyException,
                           "could not dequeue a view with identifier " + textOf(identifier) +
                               " - must register a nib or a class for the identifier");
    // The class is checked when the first view is made, not at registration, so a class that is no
    // reusable view raises here.
    Ref<UICollectionReusableView> view = pavo::objc::cast<UICollectionReusableView>(reg->second->alloc());
    if (!view)
        NSException::raise(NSInvalidArgumentException,
                           "the registered class is not a collection reusable view");
    // The frame starts empty because applyLayoutAttributes sets the real one at placing. The
    // identifier is what lets enqueueCell and enqueueSupplementary find the pool again.
    view->initWithFrame(CGRectZero);
    view->reuseIdentifier_ = NSString::fromUTF8(textOf(identifier));
    return view;
}

Ref<UICollectionViewCell>
UICollectionView::dequeueReusableCellWithReuseIdentifier_forIndexPath(NSString *identifier, NSIndexPath *) {
    Ref<UICollectionReusableView> view = dequeueFrom(cellPool(identifier), nullptr, identifier);
    // The registered class may be a reusable view without being a cell, which dequeueFrom accepts,
    // so the narrower type is checked here. The index path is not used.
    Ref<UICollectionViewCell> cell = pavo::objc::cast<UICollectionViewCell>(Ref<NSObject>(view));
    if (!cell)
        NSException::raise(NSInvalidArgumentException, "the registered class is not a collection view cell");
    return cell;
}

Ref<UICollectionReusableView>
UICollectionView::dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
    NSString *kind, NSString *identifier, NSIndexPath *) {
    return dequeueFrom(supplementaryPool(kind, identifier), nullptr, identifier);
}

// ---- updates

void UICollectionView::checkCounts() {
    std::map<NSInteger, NSInteger> change;
    // Taken out at the start, so that a failed check leaves no changes behind to upset the next
    // update.
    change.swap(pendingChange_);
    const std::vector<NSInteger> &before = counts_;
    Ref<NSObject> hold = dataSource_.lock();
    UICollectionViewDataSource *s = source();
    const NSInteger sectionsNow = s ? s->numberOfSectionsInCollectionView(this) : 0;
    if (sectionsNow != NSInteger(before.size()))
        NSException::raise(
            NSInternalInconsistencyException,
            "Invalid update: the number of sections changed without inserting or deleting one");
    for (NSInteger i = 0; i < sectionsNow; ++i) {
        const NSInteger now = s->collectionView_numberOfItemsInSection(this, i);
        // A section without recorded changes gets 0 from the map's default, so its count must be
        // unchanged.
        const NSInteger expected = before[size_t(i)] + change[i];
        if (now != expected)
            NSException::raise(NSInternalInconsistencyException,
                               "Invalid update: invalid number of items in section " + std::to_string(i) +
                                   ". The number of items after the update (" + std::to_string(now) +
                                   ") must be equal to the number before (" +
                                   std::to_string(before[size_t(i)]) +
                                   "), plus or minus the items inserted or deleted");
    }
}

// Selected items after the changed ones move with them; a deleted one is no
// longer selected.
void UICollectionView::applyItemChange(NSArray *indexPaths, int delta) {
    Ref<UICollectionView> keep(this);
    // With nothing loaded there is no earlier state to compare with; a full load picks up the
    // changed data by itself.
    if (!loaded_) {
        reloadData();
        return;
    }
    std::vector<Key> changed;
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i) {
        auto *path = dynamic_cast<NSIndexPath *>(indexPaths->objectAtIndex(i));
        if (!path || path->length() != 2) continue;
        changed.emplace_back(path->section(), path->item());
        pendingChange_[path->section()] += delta;
    }
    // The shift below builds up as it goes and is right only if the changed items are visited in
    // ascending order.
    std::sort(changed.begin(), changed.end());
    // Outside a batch the counts are checked before anything moves.
    if (updateDepth_ == 0) checkCounts();
    std::set<Key> moved;
    for (Key k : selected_) {
        bool gone = false;
        NSInteger shift = 0;
        // Inserted paths count positions after the insertion, deleted paths positions before the
        // deletion. With item 2 selected, inserts at 1 and 3 move it to 3 and then to 4, since 3
        // <= 2 + 1. With item 5 selected, deletes at 1 and 3 both lie below 5 and move it to 3.
        for (const Key &c : changed) {
            if (c.first != k.first) continue;
            if (delta < 0 && c.second == k.second) gone = true;
            if (delta < 0 ? c.second < k.second : c.second <= k.second + shift) shift += delta;
        }
        if (!gone) moved.insert({k.first, k.second + shift});
    }
    // Built as a separate set, because shifting keys in place could make one collide with another
    // that has not moved yet.
    selected_ = moved;
    // Inside a batch the check and the reload wait for the end of the outermost batch.
    if (updateDepth_ == 0) reloadData();
}

void UICollectionView::insertItemsAtIndexPaths(NSArray *indexPaths) {
    applyItemChange(indexPaths, +1);
}

void UICollectionView::deleteItemsAtIndexPaths(NSArray *indexPaths) {
    applyItemChange(indexPaths, -1);
}

// Drops the visible cells of these items, and the placing pass then asks the source for them
// again. Items out of view need nothing, as they are requested when they scroll in. The counts are
// not read again.
void UICollectionView::reloadItemsAtIndexPaths(NSArray *indexPaths) {
    Ref<UICollectionView> keep(this);
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i) {
        auto *path = dynamic_cast<NSIndexPath *>(indexPaths->objectAtIndex(i));
        if (!path || path->length() != 2) continue;
        auto it = visible_.find({path->section(), path->item()});
        if (it == visible_.end()) continue;
        Ref<UICollectionViewCell> cell = it->second;
        const Key key = it->first;
        visible_.erase(it);
        enqueueCell(cell, key, true);
    }
    if (loaded_) layoutVisibleElements();
}

void UICollectionView::performBatchUpdates_completion(const std::function<void()> &updates,
                                                      const std::function<void(BOOL)> &completion) {
    Ref<UICollectionView> keep(this);
    // Loads the counts before the updates change the data, so that checkCounts has a "before" to
    // compare with.
    if (!loaded_) reloadData();
    ++updateDepth_;
    try {
        if (updates) updates();
    } catch (...) {
        // An exception from the updates must leave the depth as it was, or later updates would
        // believe they are still inside a batch; the changes recorded so far are dropped with it.
        --updateDepth_;
        pendingChange_.clear();
        throw;
    }
    // Batches may nest. An inner one brings the depth from 2 to 1 and does nothing more; the
    // outermost brings it to 0, checks the total of all changes and reloads once.
    if (--updateDepth_ == 0) {
        checkCounts();
        reloadData();
    }
    // Called before the method returns, also for an inner batch. If the check raises, it is not
    // reached.
    if (completion) completion(YES);
}

// ---- queries

Ref<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(NSIndexPath *indexPath) const {
    if (!indexPath || indexPath->length() != 2) return nullptr;
    auto it = visible_.find({indexPath->section(), indexPath->item()});
    return it == visible_.end() ? nullptr : it->second;
}

// The map is sorted by key, so the cells come by section and then by item, not by when they
// appeared.
Ref<NSArray> UICollectionView::visibleCells() const {
    std::vector<Ref<NSObject>> cells;
    for (const auto &[key, cell] : visible_)
        cells.emplace_back(cell);
    return NSArray::arrayWithVector(std::move(cells));
}

Ref<NSArray> UICollectionView::indexPathsForVisibleItems() const {
    std::vector<Ref<NSObject>> paths;
    for (const auto &[key, cell] : visible_)
        paths.emplace_back(NSIndexPath::indexPathForItem_inSection(key.second, key.first));
    return NSArray::arrayWithVector(std::move(paths));
}

// Compares by identity in a linear search over the visible cells; a cell that is back in a pool
// has no path.
Ref<NSIndexPath> UICollectionView::indexPathForCell(UICollectionViewCell *cell) const {
    for (const auto &[key, c] : visible_)
        if (c.get() == cell) return NSIndexPath::indexPathForItem_inSection(key.second, key.first);
    return nullptr;
}

Ref<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point) {
    layout_->prepareIfNeeded();
    // The layout answers for rectangles, so a 1 x 1 one at the point narrows the search. It can
    // also touch neighbours, which is why the point is tested against each frame. The point is in
    // content coordinates.
    Ref<NSArray> near = layout_->layoutAttributesForElementsInRect(CGRectMake(point.x, point.y, 1, 1));
    for (NSUInteger i = 0; near && i < near->count(); ++i) {
        auto *a = dynamic_cast<UICollectionViewLayoutAttributes *>(near->objectAtIndex(i));
        if (a && a->representedElementCategory() == UICollectionElementCategoryCell &&
            CGRectContainsPoint(a->frame(), point) && valid(a->indexPath()))
            return a->indexPath();
    }
    return nullptr;
}

Ref<UICollectionReusableView>
UICollectionView::supplementaryViewForElementKind_atIndexPath(NSString *kind, NSIndexPath *indexPath) const {
    if (!indexPath || indexPath->length() < 1) return nullptr;
    // Only the section of the path counts. An unknown kind becomes -1 and finds nothing.
    auto it = visibleSupplementary_.find({kindNumber(kind), NSInteger(indexPath->indexAtIndex(0))});
    return it == visibleSupplementary_.end() ? nullptr : it->second;
}

Ref<UICollectionViewLayoutAttributes>
UICollectionView::layoutAttributesForItemAtIndexPath(NSIndexPath *indexPath) {
    // The layout must be prepared before it can answer; this also works for items out of view,
    // which scrolling to an item depends on.
    layout_->prepareIfNeeded();
    return layout_->layoutAttributesForItemAtIndexPath(indexPath);
}

void UICollectionView::scrollToItemAtIndexPath_atScrollPosition_animated(
    NSIndexPath *indexPath, UICollectionViewScrollPosition position, BOOL animated) {
    if (!loaded_) reloadData();
    if (!valid(indexPath)) return;
    Ref<UICollectionViewLayoutAttributes> a = layoutAttributesForItemAtIndexPath(indexPath);
    if (!a) return;
    const CGRect r = a->frame(), b = bounds();
    // Starts from the present offset, so an axis without a position flag stays where it is.
    CGPoint o = b.origin;
    // The flags are bits, and one vertical and one horizontal can be combined. If two for the same
    // axis are set, the later test wins: top with bottom acts as bottom.
    if (position & UICollectionViewScrollPositionTop) o.y = r.origin.y;
    if (position & UICollectionViewScrollPositionCenteredVertically)
        o.y = r.origin.y + r.size.height / 2 - b.size.height / 2;
    if (position & UICollectionViewScrollPositionBottom) o.y = r.origin.y + r.size.height - b.size.height;
    if (position & UICollectionViewScrollPositionLeft) o.x = r.origin.x;
    if (position & UICollectionViewScrollPositionCenteredHorizontally)
        o.x = r.origin.x + r.size.width / 2 - b.size.width / 2;
    if (position & UICollectionViewScrollPositionRight) o.x = r.origin.x + r.size.width - b.size.width;
    // Without a position, moves just far enough to show the item. With the bounds at y 100 and 400
    // high, an item at 480 that is 50 high ends at 530, past 500, so the offset becomes 530 - 400
    // = 130.
    if (position == UICollectionViewScrollPositionNone) {
        if (r.origin.y < o.y)
            o.y = r.origin.y;
        else if (r.origin.y + r.size.height > o.y + b.size.height)
            o.y = r.origin.y + r.size.height - b.size.height;
        if (r.origin.x < o.x)
            o.x = r.origin.x;
        else if (r.origin.x + r.size.width > o.x + b.size.width)
            o.x = r.origin.x + r.size.width - b.size.width;
    }
    const CGPoint max = maximumOffset();
    // Items near the ends cannot always reach the wanted place: centring a 50 high item at y 0 in
    // a 400 high view asks for 25 - 200 = -175 and gets 0.
    o.x = std::clamp<CGFloat>(o.x, 0, max.x);
    o.y = std::clamp<CGFloat>(o.y, 0, max.y);
    setContentOffset_animated(o, animated);
}

// ---- selection

Ref<NSArray> UICollectionView::indexPathsForSelectedItems() const {
    std::vector<Ref<NSObject>> paths;
    for (const Key &k : selected_)
        paths.emplace_back(NSIndexPath::indexPathForItem_inSection(k.second, k.first));
    return NSArray::arrayWithVector(std::move(paths));
}

// Selection from code: the delegate is not asked or told, unlike in selectByTouch.
void UICollectionView::selectItemAtIndexPath_animated_scrollPosition(
    NSIndexPath *indexPath, BOOL animated, UICollectionViewScrollPosition position) {
    if (!allowsSelection_) return;
    // Single selection replaces what was selected. An invalid or null path clears the selection in
    // either mode and then selects nothing.
    if (!allowsMultipleSelection_ || !valid(indexPath)) {
        for (const Key &k : selected_)
            if (Ref<UICollectionViewCell> c =
                    cellForItemAtIndexPath(NSIndexPath::indexPathForItem_inSection(k.second, k.first)))
                c->setSelected(NO);
        selected_.clear();
    }
    if (!valid(indexPath)) return;
    // Recorded before scrolling, so a cell that the scroll brings into view is already placed as
    // selected. The last line covers a cell that was visible before.
    selected_.insert({indexPath->section(), indexPath->item()});
    if (position != UICollectionViewScrollPositionNone)
        scrollToItemAtIndexPath_atScrollPosition_animated(indexPath, position, animated);
    if (Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(indexPath)) cell->setSelected(YES);
}

void UICollectionView::deselectItemAtIndexPath_animated(NSIndexPath *indexPath, BOOL) {
    if (!indexPath || indexPath->length() != 2) return;
    // The cell may be out of view, in which case removing the key is enough. The delegate is not
    // told; selectByTouch does that itself.
    if (Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(indexPath)) cell->setSelected(NO);
    selected_.erase({indexPath->section(), indexPath->item()});
}

// A tap: in single selection, shouldDeselect/didDeselect of the item it
// replaces, then shouldSelect/didSelect; in multiple selection a tap on a
// selected item deselects it instead.
void UICollectionView::selectByTouch(NSIndexPath *indexPath) {
    Ref<UICollectionView> keep(this);
    Ref<NSObject> holdDelegate = delegate();
    // The key is copied by value because it has to outlast the delegate calls below.
    const Key key{indexPath->section(), indexPath->item()};
    if (allowsMultipleSelection_ && selected_.count(key)) {
        if (UICollectionViewDelegate *d = del())
            if (!d->collectionView_shouldDeselectItemAtIndexPath(this, indexPath)) return;
        deselectItemAtIndexPath_animated(indexPath, NO);
        if (UICollectionViewDelegate *d = del())
            d->collectionView_didDeselectItemAtIndexPath(this, indexPath);
        return;
    }
    if (UICollectionViewDelegate *d = del())
        if (!d->collectionView_shouldSelectItemAtIndexPath(this, indexPath)) return;
    if (!allowsMultipleSelection_) {
        // A copy, because deselecting erases from selected_, which would disturb a loop running
        // over it.
        std::vector<Key> old(selected_.begin(), selected_.end());
        for (const Key &k : old) {
            if (k == key) continue;
            Ref<NSIndexPath> p = NSIndexPath::indexPathForItem_inSection(k.second, k.first);
            if (UICollectionViewDelegate *d = del())
                if (!d->collectionView_shouldDeselectItemAtIndexPath(this, p)) continue;
            deselectItemAtIndexPath_animated(p, NO);
            if (UICollectionViewDelegate *d = del()) d->collectionView_didDeselectItemAtIndexPath(this, p);
        }
    }
    // The delegate calls above may have reloaded the data, so the path is checked once more before
    // it is recorded.
    if (!valid(indexPath)) return;
    selected_.insert(key);
    if (Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(indexPath)) cell->setSelected(YES);
    if (UICollectionViewDelegate *d = del()) d->collectionView_didSelectItemAtIndexPath(this, indexPath);
}

// Takes one touch of the set and finds the item under it. Null for an empty set, or for a touch on
// a header or on bare background.
Ref<NSIndexPath> UICollectionView::touchedItem(NSSet *touches) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!touch) return nullptr;
    return indexPathForItemAtPoint(touch->locationInView(this));
}

void UICollectionView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    UIScrollView::touchesBegan_withEvent(touches, event);
    touchDown_ = nullptr;
    if (!allowsSelection_) return;
    Ref<NSIndexPath> path = touchedItem(touches);
    if (!path) return;
    Ref<NSObject> holdDelegate = delegate();
    if (UICollectionViewDelegate *d = del())
        if (!d->collectionView_shouldHighlightItemAtIndexPath(this, path)) return;
    touchDown_ = path;
    if (Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(path)) cell->setHighlighted(YES);
    if (UICollectionViewDelegate *d = del()) d->collectionView_didHighlightItemAtIndexPath(this, path);
}

void UICollectionView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    UIScrollView::touchesMoved_withEvent(touches, event);
    // A finger that drags the content is no tap.
    if (touchDown_ && isDragging()) touchesCancelled_withEvent(nullptr, event);
}

void UICollectionView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    // Read before the scroll view handles the touch, since its handling may end the drag and the
    // tap would then be mistaken for a clean one.
    const bool dragged = isDragging();
    UIScrollView::touchesEnded_withEvent(touches, event);
    if (!touchDown_) return;
    // Kept in a local because the call below empties touchDown_. The highlight is taken off before
    // selection starts, so didUnhighlight comes ahead of shouldSelect and didSelect.
    Ref<NSIndexPath> path = touchDown_;
    touchesCancelled_withEvent(nullptr, event);
    if (!dragged && valid(path)) selectByTouch(path);
}

void UICollectionView::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    // Null touches mean a call from this class, which only ends the highlight; the scroll view
    // goes on tracking its touch undisturbed.
    if (touches) UIScrollView::touchesCancelled_withEvent(touches, event);
    // Moved out first, so a second cancel, or one made from the delegate call below, finds nothing
    // left to do.
    Ref<NSIndexPath> path = std::move(touchDown_);
    if (!path) return;
    if (Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(path)) cell->setHighlighted(NO);
    Ref<NSObject> holdDelegate = delegate();
    if (UICollectionViewDelegate *d = del()) d->collectionView_didUnhighlightItemAtIndexPath(this, path);
}

// ---- edit menu

std::vector<SEL> UICollectionView::menuActionsForItemAtIndexPath(NSIndexPath *indexPath) {
    std::vector<SEL> actions;
    if (!valid(indexPath)) return actions;
    Ref<NSObject> holdDelegate = delegate();
    UICollectionViewDelegate *d = del();
    // Without a delegate there is no menu, and if it declines the menu the single actions are not
    // asked about.
    if (!d || !d->collectionView_shouldShowMenuForItemAtIndexPath(this, indexPath)) return actions;
    for (const char *name : kCutCopyPaste)
        if (d->collectionView_canPerformAction_forItemAtIndexPath_withSender(this, SEL(name), indexPath,
                                                                             nullptr))
            actions.push_back(SEL(name));
    return actions;
}

// Asks the delegate again what it offers, rather than relying on the menu shown earlier. An action
// not offered now, or an invalid path, gives NO and nothing is performed.
BOOL UICollectionView::performMenuAction_forItemAtIndexPath(SEL action, NSIndexPath *indexPath) {
    const std::vector<SEL> offered = menuActionsForItemAtIndexPath(indexPath);
    if (std::find(offered.begin(), offered.end(), action) == offered.end()) return NO;
    Ref<NSObject> holdDelegate = delegate();
    if (UICollectionViewDelegate *d = del())
        d->collectionView_performAction_forItemAtIndexPath_withSender(this, action, indexPath, nullptr);
    return YES;
}
