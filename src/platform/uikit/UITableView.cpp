/*
 * Shows the rows of a data source inside a scroll view while holding cells just for the rows in
 * sight. A reload empties the table, measures it into sections_, a list of stacked positions, and
 * lays out from that. Layout passes and offset changes then compare the bounds with sections_ to
 * decide which cells, separators and section views to keep, fetch or retire. Retired cells go to a
 * pool by identifier, some of them after a leaving animation. Row updates check the new counts,
 * reload, and animate from the old positions to the new ones. Touches are divided between
 * scrolling, selecting a row and sliding it open to show its swipe buttons.
 */
#include "platform/uikit/UITableView.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(UITableViewDataSource)
PAVO_OBJC_REGISTER_PROTOCOL(UITableViewDelegate)
PAVO_OBJC_REGISTER(UITableViewRowAction)
PAVO_OBJC_REGISTER(UITableView)

namespace {

constexpr CGFloat kSeparatorInset = 15;
constexpr CGFloat kSeparatorHeight = 0.5;

std::string keyOf(NSString *identifier) {
    return identifier ? identifier->utf8() : std::string();
}

// Where a row comes in from or leaves to, by the animation's kind: an
// opacity, a slide along x or y (in row widths or heights), or a squeeze of
// its height; Automatic stands for a fade, None for no transition.
struct RowTransition {
    const char *keyPath = nullptr; // nil: none
    double away = 0;               // the value off screen
    double here = 0;               // the value in place (for slides: 0, added to the position)
};

// For a row 320 points wide, Right gives an away value of 320, meaning one row width to the right
// of its place. Slides are offsets, while opacity and scale are absolute values that need no
// position added.
RowTransition transitionFor(UITableViewRowAnimation animation, CGSize size) {
    switch (animation) {
    case UITableViewRowAnimationNone: return {};
    case UITableViewRowAnimationRight: return {"position.x", size.width, 0};
    case UITableViewRowAnimationLeft: return {"position.x", -size.width, 0};
    case UITableViewRowAnimationTop: return {"position.y", -size.height, 0};
    case UITableViewRowAnimationBottom: return {"position.y", size.height, 0};
    case UITableViewRowAnimationMiddle: return {"transform.scale.y", 0.01, 1};
    default: return {"opacity", 0, 1};
    }
}

// The values live in the animation alone. The layer's own property is not touched here, so a layer
// that stays must already hold its final value when this is added.
Ref<CABasicAnimation> rowAnimation(const char *keyPath, double from, double to) {
    Ref<CABasicAnimation> a = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8(keyPath));
    a->setFromValue(NSNumber::numberWithDouble(from));
    a->setToValue(NSNumber::numberWithDouble(to));
    a->setDuration(UITableView::kRowAnimationDuration);
    a->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    return a;
}

// One leg of a row's transition on a layer, `entering` from away to here or back.
void addTransition(CALayer *layer, const RowTransition &t, bool entering,
                   std::function<void(CAAnimation *, BOOL)> done = nullptr) {
    // With a layer at x 160 and an away value of 320, an entering row runs from 480 to 160. A
    // leaving one has the ends swapped and runs from 160 to 480.
    double from = t.away, to = t.here;
    if (t.keyPath == std::string_view("position.x") || t.keyPath == std::string_view("position.y")) {
        // Character 9 of "position.x" or "position.y" is the axis letter.
        const double at = t.keyPath[9] == 'x' ? layer->position().x : layer->position().y;
        from += at;
        to += at;
    }
    if (!entering) std::swap(from, to);
    Ref<CABasicAnimation> a = rowAnimation(t.keyPath, from, to);
    a->onStop = std::move(done);
    // The key matters: enqueue removes the animation under this name, so that a pooled cell does
    // not carry it into its next row. Glides of rows that stay use a separate key.
    layer->addAnimation_forKey(a, "row"_ns);
}

} // namespace

// ---- row actions

void UITableViewRowAction::registerClass(pavo::objc::ClassBuilder<UITableViewRowAction> &b) {
    // The letters are the Objective-C runtime's property attributes: C for copy and N for
    // nonatomic.
    b.readonlyProperty("style", &UITableViewRowAction::style)
        .property("title", &UITableViewRowAction::title, &UITableViewRowAction::setTitle, "C,N")
        .property("backgroundColor", &UITableViewRowAction::backgroundColor,
                  &UITableViewRowAction::setBackgroundColor, "C,N");
}

Ref<UITableViewRowAction>
UITableViewRowAction::rowActionWithStyle_title_handler(UITableViewRowActionStyle style, NSString *title,
                                                       Handler handler) {
    Ref<UITableViewRowAction> a = alloc();
    a->style_ = style;
    a->title_ = title;
    a->handler_ = std::move(handler);
    return a;
}

// The colour is worked out from the style on each call while none is set: a light grey for the
// normal style and red for the others.
Ref<UIColor> UITableViewRowAction::backgroundColor() const {
    if (backgroundColor_) return backgroundColor_;
    return style_ == UITableViewRowActionStyleNormal
               ? UIColor::colorWithWhite_alpha(0.78, 1)
               : UIColor::colorWithRed_green_blue_alpha(1, 0.231, 0.188, 1);
}

void UITableViewRowAction::perform(NSIndexPath *indexPath) {
    // The handler may drop the last outside reference to this action, so one is held until it
    // returns. An action without a handler does nothing.
    Ref<UITableViewRowAction> keep(this);
    if (handler_) handler_(this, indexPath);
}

// ---- protocols

void UITableViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings with the return type first, then self, the
    // selector and the arguments. So "q@:@q" returns a 64-bit integer and takes an object and a
    // 64-bit integer. The row count and the cell, the two methods UIKit requires, are the ones
    // without the false flag.
    b.method("tableView:numberOfRowsInSection:", "q@:@q")
        .method("tableView:cellForRowAtIndexPath:", "@@:@@")
        .method("numberOfSectionsInTableView:", "q@:@", false)
        .method("tableView:titleForHeaderInSection:", "@@:@q", false)
        .method("tableView:canEditRowAtIndexPath:", "B@:@@", false)
        .method("tableView:commitEditingStyle:forRowAtIndexPath:", "v@:@q@", false);
}

void UITableViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // Heights come back as d, a double. The willSelect and willDeselect methods return an object
    // because they answer with an index path, or nil.
    b.method("tableView:heightForRowAtIndexPath:", "d@:@@", false)
        .method("tableView:heightForHeaderInSection:", "d@:@q", false)
        .method("tableView:willDisplayCell:forRowAtIndexPath:", "v@:@@@", false)
        .method("tableView:shouldHighlightRowAtIndexPath:", "B@:@@", false)
        .method("tableView:didHighlightRowAtIndexPath:", "v@:@@", false)
        .method("tableView:didUnhighlightRowAtIndexPath:", "v@:@@", false)
        .method("tableView:willSelectRowAtIndexPath:", "@@:@@", false)
        .method("tableView:didSelectRowAtIndexPath:", "v@:@@", false)
        .method("tableView:willDeselectRowAtIndexPath:", "@@:@@", false)
        .method("tableView:didDeselectRowAtIndexPath:", "v@:@@", false)
        .method("tableView:editActionsForRowAtIndexPath:", "@@:@@", false)
        .method("tableView:trailingSwipeActionsConfigurationForRowAtIndexPath:", "@@:@@", false)
        .method("tableView:leadingSwipeActionsConfigurationForRowAtIndexPath:", "@@:@@", false)
        .method("tableView:heightForFooterInSection:", "d@:@q", false)
        .method("tableView:viewForHeaderInSection:", "@@:@q", false)
        .method("tableView:viewForFooterInSection:", "@@:@q", false)
        .method("tableView:didEndDisplayingCell:forRowAtIndexPath:", "v@:@@@", false)
        .method("tableView:editingStyleForRowAtIndexPath:", "q@:@@", false);
}

// ---- table

void UITableView::registerClass(pavo::objc::ClassBuilder<UITableView> &b) {
    // W marks a weak property, in line with the Weak references the setters store, and & marks a
    // retained one. GisEditing gives the getter of editing its name.
    b.readonlyProperty("style", &UITableView::style)
        .property("dataSource", &UITableView::dataSource, &UITableView::setDataSource, "W,N")
        .property("delegate", &UITableView::delegate, &UITableView::setDelegate, "W,N")
        .property("rowHeight", &UITableView::rowHeight, &UITableView::setRowHeight, "N")
        .property("sectionHeaderHeight", &UITableView::sectionHeaderHeight,
                  &UITableView::setSectionHeaderHeight, "N")
        .property("separatorStyle", &UITableView::separatorStyle, &UITableView::setSeparatorStyle, "N")
        .property("allowsSelection", &UITableView::allowsSelection, &UITableView::setAllowsSelection, "N")
        .property("estimatedRowHeight", &UITableView::estimatedRowHeight, &UITableView::setEstimatedRowHeight,
                  "N")
        .property("sectionFooterHeight", &UITableView::sectionFooterHeight,
                  &UITableView::setSectionFooterHeight, "N")
        .property("separatorColor", &UITableView::separatorColor, &UITableView::setSeparatorColor, "&,N")
        .property("separatorInset", &UITableView::separatorInset, &UITableView::setSeparatorInset, "N")
        .property("tableHeaderView", &UITableView::tableHeaderView, &UITableView::setTableHeaderView, "&,N")
        .property("tableFooterView", &UITableView::tableFooterView, &UITableView::setTableFooterView, "&,N")
        .property("editing", &UITableView::isEditing, &UITableView::setEditing, "N,GisEditing")
        .method("setEditing:animated:", &UITableView::setEditing_animated)
        .method("dequeueReusableHeaderFooterViewWithIdentifier:",
                &UITableView::dequeueReusableHeaderFooterViewWithIdentifier)
        .readonlyProperty("indexPathForSelectedRow", &UITableView::indexPathForSelectedRow)
        .readonlyProperty("visibleCells", &UITableView::visibleCells)
        .readonlyProperty("indexPathsForVisibleRows", &UITableView::indexPathsForVisibleRows)
        .method("initWithFrame:style:", &UITableView::initWithFrame_style)
        .method("reloadData", &UITableView::reloadData)
        .method("numberOfSections", &UITableView::numberOfSections)
        .method("numberOfRowsInSection:", &UITableView::numberOfRowsInSection)
        .method("beginUpdates", &UITableView::beginUpdates)
        .method("endUpdates", &UITableView::endUpdates)
        .method("insertRowsAtIndexPaths:withRowAnimation:",
                &UITableView::insertRowsAtIndexPaths_withRowAnimation)
        .method("deleteRowsAtIndexPaths:withRowAnimation:",
                &UITableView::deleteRowsAtIndexPaths_withRowAnimation)
        .method("reloadRowsAtIndexPaths:withRowAnimation:",
                &UITableView::reloadRowsAtIndexPaths_withRowAnimation)
        .method("dequeueReusableCellWithIdentifier:", &UITableView::dequeueReusableCellWithIdentifier)
        .method("dequeueReusableCellWithIdentifier:forIndexPath:",
                &UITableView::dequeueReusableCellWithIdentifier_forIndexPath)
        .method("cellForRowAtIndexPath:", &UITableView::cellForRowAtIndexPath)
        .method("indexPathForCell:", &UITableView::indexPathForCell)
        .method("indexPathForRowAtPoint:", &UITableView::indexPathForRowAtPoint)
        .method("rectForRowAtIndexPath:", &UITableView::rectForRowAtIndexPath)
        .method("scrollToRowAtIndexPath:atScrollPosition:animated:",
                &UITableView::scrollToRowAtIndexPath_atScrollPosition_animated)
        .method("selectRowAtIndexPath:animated:scrollPosition:",
                &UITableView::selectRowAtIndexPath_animated_scrollPosition)
        .method("deselectRowAtIndexPath:animated:", &UITableView::deselectRowAtIndexPath_animated);
}

Ref<UIView> UITableView::initWithFrame(CGRect frame) {
    if (!initWithFrame_style(frame, UITableViewStylePlain)) return nullptr;
    return Ref<UIView>(this);
}

Ref<UITableView> UITableView::initWithFrame_style(CGRect frame, UITableViewStyle style) {
    if (!UIScrollView::initWithFrame(frame)) return nullptr;
    style_ = style;
    // Rows that cross an edge of the table are laid out at their full height, so clipping is what
    // cuts them off at the bounds.
    setClipsToBounds(YES);
    setBackgroundColor(style == UITableViewStyleGrouped
                           ? UIColor::colorWithRed_green_blue_alpha(0.937, 0.937, 0.957, 1)
                           : UIColor::whiteColor());
    return Ref<UITableView>(this);
}

// Setting a source does not reload a table that is already loaded: its counts and heights stay
// until the next reloadData. Before the first load, the layout asked for here does the loading.
void UITableView::setDataSource(NSObject *dataSource) {
    dataSource_ = Weak<NSObject>(dataSource);
    setNeedsLayout();
}

void UITableView::setDelegate(NSObject *delegate) {
    delegate_ = Weak<NSObject>(delegate);
    // The table's delegate hears its scrolling too.
    UIScrollView::setDelegate(delegate);
    setNeedsLayout();
}

// Row heights are baked into sections_ by measure, so a new default takes a full reload to show.
// Before the first load it is just stored.
void UITableView::setRowHeight(CGFloat height) {
    rowHeight_ = height;
    if (loaded_) reloadData();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style) {
    separatorStyle_ = style;
    setNeedsLayout();
}

// The pointer returned does not own the object, and the local reference ends here. A caller that
// sends several messages must keep its own locked reference to dataSource_ meanwhile. An object of
// another type counts as no source.
UITableViewDataSource *UITableView::source() const {
    Ref<NSObject> s = dataSource_.lock();
    return s ? dynamic_cast<UITableViewDataSource *>(s.get()) : nullptr;
}

UITableViewDelegate *UITableView::del() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<UITableViewDelegate *>(d.get()) : nullptr;
}

// Answers from the last measurement without asking the data source, so it may lag behind the
// source until a reload. A section out of range has no rows.
NSInteger UITableView::numberOfRowsInSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return 0;
    return NSInteger(sections_[size_t(section)].rowHeights.size());
}

// A negative or too large section needs no test of its own, since it has 0 rows and no row number
// is below that.
bool UITableView::valid(NSIndexPath *indexPath) const {
    return indexPath && indexPath->length() == 2 && indexPath->row() >= 0 &&
           indexPath->row() < numberOfRowsInSection(indexPath->section());
}

// Asks for the counts and the heights, in that order, and stacks the
// sections: the table header, then each section's header, rows and footer,
// then the table footer.
void UITableView::measure() {
    // The delegate and the source are held for the whole pass, because their own answers could
    // otherwise release them midway.
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDataSource *s = source();
    sections_.clear();
    CGFloat y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    if (!s) {
        // Without a source there are no sections, but the table's header and footer still count
        // towards the content height.
        setContentSize(CGSizeMake(bounds().size.width,
                                  y + (tableFooterView_ ? tableFooterView_->frame().size.height : 0)));
        return;
    }
    const NSInteger count = std::max<NSInteger>(0, s->numberOfSectionsInTableView(this));
    sections_.resize(size_t(count));
    for (NSInteger i = 0; i < count; ++i) {
        // The row counts of all sections are stored, with the default height, before a height is
        // asked for. A delegate that calls numberOfRowsInSection while answering therefore gets
        // the new counts for later sections too.
        const NSInteger rows = std::max<NSInteger>(0, s->tableView_numberOfRowsInSection(this, i));
        sections_[size_t(i)].rowHeights.assign(size_t(rows), rowHeight_);
    }
    Ref<NSObject> d0 = delegate_.lock();
    const bool headerViews = d0 && d0->respondsToSelector(SEL("tableView:viewForHeaderInSection:"));
    const bool footerViews = d0 && d0->respondsToSelector(SEL("tableView:viewForFooterInSection:"));
    for (NSInteger i = 0; i < count; ++i) {
        Section &sec = sections_[size_t(i)];
        sec.top = y;
        sec.title = s->tableView_titleForHeaderInSection(this, i);
        CGFloat hh =
            del() ? del()->tableView_heightForHeaderInSection(this, i) : UITableViewAutomaticDimension;
        // A negative height means automatic. A section with a title, or a delegate that can supply
        // header views, then gets sectionHeaderHeight_; otherwise a grouped table leaves 35 points
        // and a plain one nothing. The test is whether the delegate implements the method, not
        // whether it gives a view for this section.
        if (hh < 0)
            hh = sec.title || headerViews ? sectionHeaderHeight_
                                          : (style_ == UITableViewStyleGrouped ? 35 : 0);
        sec.headerHeight = hh;
        y += hh;
        sec.rowTops.resize(sec.rowHeights.size());
        for (size_t r = 0; r < sec.rowHeights.size(); ++r) {
            CGFloat h = UITableViewAutomaticDimension;
            if (UITableViewDelegate *d = del())
                h = d->tableView_heightForRowAtIndexPath(
                    this, NSIndexPath::indexPathForRow_inSection(NSInteger(r), i));
            // The delegate's height wins, 0 included. When it is negative, a negative rowHeight_
            // has the cell measured, and otherwise the row keeps the default assigned above.
            if (h >= 0)
                sec.rowHeights[r] = h;
            else if (rowHeight_ < 0)
                sec.rowHeights[r] =
                    measureAutomaticRow(NSIndexPath::indexPathForRow_inSection(NSInteger(r), i));
            // Tops are in content coordinates. With y at 0, a header of 28 and rows of 44 and 60,
            // the tops are 28 and 72 and y ends at 132. The tops never decrease, which the binary
            // searches depend on.
            sec.rowTops[r] = y;
            y += sec.rowHeights[r];
        }
        CGFloat fh =
            del() ? del()->tableView_heightForFooterInSection(this, i) : UITableViewAutomaticDimension;
        // Footers have no title to fall back on, so an automatic height is 0 unless the delegate
        // can supply footer views.
        if (fh < 0) fh = footerViews ? sectionFooterHeight_ : 0;
        sec.footerHeight = fh;
        y += fh;
    }
    if (tableFooterView_) y += tableFooterView_->frame().size.height;
    setContentSize(CGSizeMake(bounds().size.width, y));
}

// A row of automatic height is as tall as its cell says it fits; the cell
// goes to the pool afterwards, so measuring makes no more cells than showing.
CGFloat UITableView::measureAutomaticRow(NSIndexPath *path) {
    UITableViewDataSource *s = source();
    if (!s) return estimatedRowHeight_;
    Ref<UITableViewCell> cell = s->tableView_cellForRowAtIndexPath(this, path);
    if (!cell) return estimatedRowHeight_;
    const CGFloat w = bounds().size.width;
    // The cell gets the table's full width before it is asked, so that text wraps as it will on
    // screen. The height here is provisional and is kept to at least 1.
    cell->setFrame(CGRectMake(0, 0, w, std::max<CGFloat>(1, estimatedRowHeight_)));
    const CGFloat h = cell->sizeThatFits(CGSizeMake(w, 0)).height;
    enqueue(cell);
    // Zero, negative, infinite and NaN answers are replaced by the estimate, which keeps the
    // running y in measure usable.
    return h > 0 && std::isfinite(h) ? h : estimatedRowHeight_;
}

// The order matters. An open swipe and the old cells are cleared while their row numbers still
// match sections_, then the table is measured, and only then are rows laid out from the new
// positions.
void UITableView::reloadData() {
    Ref<UITableView> keep(this);
    // Set before anything else, because layoutSubviews on a table that is not loaded would start
    // another reload from inside this one.
    loaded_ = true;
    closeSwipeActions();
    dropAllCells();
    measure();
    // The selection is kept by position, not by content. With row 3 selected, a reload to 4 rows
    // keeps it and a reload to 3 rows clears it.
    if (selected_ && !valid(selected_)) selected_ = nullptr;
    layoutVisibleRows();
}

void UITableView::dropAllCells() {
    std::map<Key, Ref<UITableViewCell>> old;
    // The map is emptied before the delegate is called, so a callback that looks up visible cells
    // finds none, and the loop walks a private copy that callbacks cannot change.
    old.swap(visible_);
    Ref<NSObject> holdDelegate = delegate_.lock();
    for (auto &[key, cell] : old) {
        enqueue(cell);
        if (UITableViewDelegate *d = del())
            d->tableView_didEndDisplayingCell_forRowAtIndexPath(
                this, cell, NSIndexPath::indexPathForRow_inSection(key.second, key.first));
    }
    for (auto &[key, line] : separators_)
        line->removeFromSuperview();
    separators_.clear();
    for (const Ref<UIView> &h : headers_)
        h->removeFromSuperview();
    headers_.clear();
    for (auto &[key, view] : sectionViews_) {
        view->removeFromSuperview();
        // Views with a reuse identifier are pooled for the next sections; others are simply let go
        // by the table.
        if (auto *hf = dynamic_cast<UITableViewHeaderFooterView *>(view.get()))
            if (hf->reuseIdentifier()) headerPool_[keyOf(hf->reuseIdentifier())].emplace_back(hf);
    }
    sectionViews_.clear();
}

void UITableView::enqueue(Ref<UITableViewCell> cell) {
    cell->removeFromSuperview();
    // A reused cell keeps no transition of the row it showed: a reload during
    // row animations shows every row in place, as the platform's does.
    cell->layer()->removeAnimationForKey("row"_ns);
    cell->layer()->removeAnimationForKey("move"_ns);
    // A cell without an identifier could not be asked for again, so it is not pooled and lives on
    // only if someone else holds it.
    if (cell->reuseIdentifier()) reusePool_[keyOf(cell->reuseIdentifier())].push_back(std::move(cell));
}

// The rectangle is the row's resting place in content coordinates, without the offset of an open
// swipe. An invalid path gives CGRectZero.
CGRect UITableView::rectForRowAtIndexPath(NSIndexPath *indexPath) const {
    if (!valid(indexPath)) return CGRectZero;
    const Section &sec = sections_[size_t(indexPath->section())];
    const size_t r = size_t(indexPath->row());
    return CGRectMake(0, sec.rowTops[r], bounds().size.width, sec.rowHeights[r]);
}

void UITableView::placeCell(UITableViewCell *cell, Key key) {
    const Section &sec = sections_[size_t(key.first)];
    const size_t r = size_t(key.second);
    CGFloat x = 0;
    // An open row keeps its slide here; otherwise a scroll step or layout pass would snap the cell
    // back to x 0 while its buttons stayed out.
    if (swipe_.row && swipe_.row->section() == key.first && swipe_.row->row() == key.second)
        x = swipe_.offset;
    const CGRect want = CGRectMake(x, sec.rowTops[r], bounds().size.width, sec.rowHeights[r]);
    const CGRect was = cell->frame();
    // This runs for the kept cells on each scroll step, so the frame is set just when it differs.
    if (was.origin.x != want.origin.x || was.origin.y != want.origin.y || was.size.width != want.size.width ||
        was.size.height != want.size.height)
        cell->setFrame(want);
    cell->layoutIfNeeded();
}

// Cells for the rows that show in the bounds, asked for in row order; the
// rest go back to the pool. The rows are found by a binary search of their
// tops, so a frame costs the same whatever the table's length. Separators
// run under every row but the last of the table.
void UITableView::layoutVisibleRows() {
    Ref<UITableView> keep(this);
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    const CGRect view = bounds();
    const CGFloat top = view.origin.y, bottom = view.origin.y + view.size.height;
    std::vector<Key> wanted;
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section &sec = sections_[si];
        // Sections with no rows in sight are skipped whole. bottom() is the end of the rows, where
        // the footer starts.
        if (sec.rowTops.empty() || sec.bottom() <= top || sec.top >= bottom) continue;
        // The first row whose bottom is below the top of the view.
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), top);
        // With tops 0, 44 and 88 and the view's top at 50, the search lands on 88, and one step
        // back gives row 1, which spans 44 to 88. If the view starts above the first row, the loop
        // begins at row 0.
        size_t r = first == sec.rowTops.begin() ? 0 : size_t(first - sec.rowTops.begin()) - 1;
        for (; r < sec.rowTops.size(); ++r) {
            const CGFloat y = sec.rowTops[r], h = sec.rowHeights[r];
            if (y >= bottom) break;
            // A row of zero height gets no cell, so the data source is not asked for one.
            if (y + h <= top || h <= 0) continue;
            // Keys are added in ascending section and row order, which the binary_search below
            // needs.
            wanted.emplace_back(NSInteger(si), NSInteger(r));
        }
    }
    std::map<Key, Ref<UITableViewCell>> kept;
    std::vector<std::pair<Key, Ref<UITableViewCell>>> gone;
    for (auto &[key, cell] : visible_) {
        if (std::binary_search(wanted.begin(), wanted.end(), key))
            kept.emplace(key, cell);
        else
            gone.emplace_back(key, cell);
    }
    // visible_ is settled before the delegate hears of the cells that left, so a lookup from its
    // callback no longer finds them.
    visible_.swap(kept);
    for (auto &[key, cell] : gone) {
        // Cells that left are pooled before new ones are requested, so a row scrolling in can
        // reuse the cell of a row that just scrolled out.
        enqueue(cell);
        if (UITableViewDelegate *d = del())
            d->tableView_didEndDisplayingCell_forRowAtIndexPath(
                this, cell, NSIndexPath::indexPathForRow_inSection(key.second, key.first));
    }
    UITableViewDataSource *s = source();
    for (const Key &key : wanted) {
        auto it = visible_.find(key);
        if (it == visible_.end()) {
            if (!s) continue;
            Ref<NSIndexPath> path = NSIndexPath::indexPathForRow_inSection(key.second, key.first);
            Ref<UITableViewCell> cell = s->tableView_cellForRowAtIndexPath(this, path);
            if (!cell)
                NSException::raise(
                    NSInternalInconsistencyException,
                    "UITableView dataSource must return a cell from tableView:cellForRowAtIndexPath:");
            const bool isSelected =
                selected_ && selected_->section() == key.first && selected_->row() == key.second;
            // Set for both states, because a pooled cell may still look selected from the row it
            // showed before.
            cell->setSelected_animated(isSelected, NO);
            placeCell(cell.get(), key);
            if (UITableViewDelegate *d = del())
                d->tableView_willDisplayCell_forRowAtIndexPath(this, cell, path);
            // Cells go to the back, leaving index 0 to the refresh control when there is one.
            // Separators and section views are added on top, so they are not hidden behind cells.
            insertSubview_atIndex(cell, refreshControl() ? 1 : 0);
            it = visible_.emplace(key, cell).first;
        } else {
            placeCell(it->second.get(), key);
        }
    }
    // Separators follow the cells that show: kept where their row stays.
    Key last{-1, -1};
    // Trailing sections without rows are passed over to find the real last row. In a table without
    // rows the key stays at -1, -1 and matches nothing.
    for (size_t si = sections_.size(); si-- > 0;)
        if (!sections_[si].rowTops.empty()) {
            last = {NSInteger(si), NSInteger(sections_[si].rowTops.size()) - 1};
            break;
        }
    std::map<Key, Ref<UIView>> lines;
    if (separatorStyle_ != UITableViewCellSeparatorStyleNone)
        for (auto &[key, cell] : visible_) {
            if (key == last) continue;
            const Section &sec = sections_[size_t(key.first)];
            // The line sits inside the bottom edge of its row: for a top of 44 and a height of 44
            // it covers 87.5 to 88.
            const CGFloat bottomY = sec.rowTops[size_t(key.second)] + sec.rowHeights[size_t(key.second)];
            const CGRect f = CGRectMake(
                separatorInset_.left, bottomY - kSeparatorHeight,
                std::max<CGFloat>(0, view.size.width - separatorInset_.left - separatorInset_.right),
                kSeparatorHeight);
            Ref<UIView> line;
            // A line that is still needed moves from separators_ to lines. Whatever remains in
            // separators_ afterwards belongs to rows no longer shown and is removed.
            if (auto old = separators_.find(key); old != separators_.end()) {
                line = old->second;
                separators_.erase(old);
            } else {
                line = UIView::alloc()->initWithFrame(f);
                line->setUserInteractionEnabled(NO);
                addSubview(line);
            }
            // The colour is applied on each pass, so setSeparatorColor needs no more than a layout
            // request to take effect.
            line->setBackgroundColor(separatorColor_
                                         ? separatorColor_
                                         : UIColor::colorWithRed_green_blue_alpha(0.784, 0.78, 0.8, 1));
            line->setFrame(f);
            lines.emplace(key, line);
        }
    for (auto &[key, line] : separators_)
        line->removeFromSuperview();
    separators_.swap(lines);
    layoutSectionViews(top, bottom);
    if (tableHeaderView_) {
        CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(CGRectMake(0, 0, view.size.width, f.size.height));
    }
    if (tableFooterView_) {
        CGRect f = tableFooterView_->frame();
        // The footer follows the last section's own footer. With no sections it comes straight
        // after the header, matching the height measure gave the content.
        CGFloat y = sections_.empty() ? (tableHeaderView_ ? tableHeaderView_->frame().size.height : 0)
                                      : sections_.back().bottom() + sections_.back().footerHeight;
        tableFooterView_->setFrame(CGRectMake(0, y, view.size.width, f.size.height));
    }
    placeSwipe();
}

// These delegate methods are optional, so the selector is checked first. Nil means the caller
// should fall back to a title band, or to nothing.
Ref<UIView> UITableView::sectionView(NSInteger section, bool header) {
    Ref<NSObject> d = delegate_.lock();
    UITableViewDelegate *del = d ? dynamic_cast<UITableViewDelegate *>(d.get()) : nullptr;
    if (!del) return nullptr;
    if (!d->respondsToSelector(
            SEL(header ? "tableView:viewForHeaderInSection:" : "tableView:viewForFooterInSection:")))
        return nullptr;
    return header ? del->tableView_viewForHeaderInSection(this, section)
                  : del->tableView_viewForFooterInSection(this, section);
}

// Header and footer views of the sections in sight: the delegate's views
// where it gives them, else a plain band with the section's title.
void UITableView::layoutSectionViews(CGFloat top, CGFloat bottom) {
    const CGFloat width = bounds().size.width;
    std::map<std::pair<NSInteger, bool>, Ref<UIView>> shown;
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section &sec = sections_[si];
        for (bool header : {true, false}) {
            const CGFloat h = header ? sec.headerHeight : sec.footerHeight;
            const CGFloat y = header ? sec.top : sec.bottom();
            // Views are placed at the section's position in the content, so they scroll along with
            // the rows. Those of zero height are not made.
            if (h <= 0 || y + h <= top || y >= bottom) continue;
            const auto key = std::make_pair(NSInteger(si), header);
            Ref<UIView> v;
            // A view already showing is reused without asking the delegate. When a section in
            // sight has no view, nothing is stored for it, so the delegate is asked again on the
            // next pass.
            if (auto it = sectionViews_.find(key); it != sectionViews_.end()) {
                v = it->second;
                sectionViews_.erase(it);
            } else {
                v = sectionView(NSInteger(si), header);
                if (!v && header && sec.title) {
                    // Title bands share one pool under a name of their own; the leading control
                    // character sets it apart from ordinary readable identifiers. The text is set
                    // below for a reused band as well as for a new one.
                    Ref<UITableViewHeaderFooterView> plain =
                        dequeueReusableHeaderFooterViewWithIdentifier("\x01title"_ns);
                    if (!plain)
                        plain = UITableViewHeaderFooterView::alloc()->initWithReuseIdentifier("\x01title"_ns);
                    plain->textLabel()->setText(sec.title);
                    v = plain;
                }
                if (!v) continue;
                addSubview(v);
            }
            v->setFrame(CGRectMake(0, y, width, h));
            shown.emplace(key, v);
        }
    }
    // Kept views were moved to shown, so what is left here has scrolled out of sight.
    for (auto &[key, view] : sectionViews_) {
        view->removeFromSuperview();
        if (auto *hf = dynamic_cast<UITableViewHeaderFooterView *>(view.get()))
            if (hf->reuseIdentifier()) headerPool_[keyOf(hf->reuseIdentifier())].emplace_back(hf);
    }
    sectionViews_.swap(shown);
}

Ref<UITableViewHeaderFooterView>
UITableView::dequeueReusableHeaderFooterViewWithIdentifier(NSString *identifier) {
    // Returns the view pooled last, after prepareForReuse, or nil when there is none. Nothing is
    // created here, so the caller must make its own view on nil.
    auto it = headerPool_.find(keyOf(identifier));
    if (it == headerPool_.end() || it->second.empty()) return nullptr;
    Ref<UITableViewHeaderFooterView> v = std::move(it->second.back());
    it->second.pop_back();
    v->prepareForReuse();
    return v;
}

// Finds a view only while it is laid out; a section out of sight gives nil even if its header
// exists in the pool.
Ref<UIView> UITableView::headerViewForSection(NSInteger section) const {
    auto it = sectionViews_.find({section, true});
    return it == sectionViews_.end() ? nullptr : it->second;
}

Ref<UIView> UITableView::footerViewForSection(NSInteger section) const {
    auto it = sectionViews_.find({section, false});
    return it == sectionViews_.end() ? nullptr : it->second;
}

void UITableView::setSeparatorColor(UIColor *color) {
    separatorColor_ = color;
    setNeedsLayout();
}

void UITableView::setSeparatorInset(UIEdgeInsets inset) {
    separatorInset_ = inset;
    setNeedsLayout();
}

void UITableView::setTableHeaderView(UIView *view) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = view;
    if (view) addSubview(view);
    // The header's height shifts the whole content, so the table is measured again. The height is
    // read from the view's frame during measure, so resizing the view later moves the rows only
    // after another reload.
    if (loaded_) reloadData();
}

void UITableView::setTableFooterView(UIView *view) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = view;
    if (view) addSubview(view);
    if (loaded_) reloadData();
}

// The flag keeps a sideways drag from opening a row, and a row already open is closed when editing
// starts. The animated flag has no effect.
void UITableView::setEditing_animated(BOOL editing, BOOL) {
    editing_ = editing;
    if (editing) closeSwipeActions();
}

void UITableView::commitEditingForRowAtIndexPath(NSIndexPath *indexPath) {
    if (!valid(indexPath)) return;
    Ref<UITableView> keep(this);
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDataSource *s = source();
    if (!s || !s->tableView_canEditRowAtIndexPath(this, indexPath)) return;
    // Delete is the style when there is no delegate. The source must first allow editing of the
    // row, and a style of None ends the call without a commit.
    UITableViewCellEditingStyle style = UITableViewCellEditingStyleDelete;
    if (UITableViewDelegate *d = del()) style = d->tableView_editingStyleForRowAtIndexPath(this, indexPath);
    if (style == UITableViewCellEditingStyleNone) return;
    s->tableView_commitEditingStyle_forRowAtIndexPath(this, style, indexPath);
}

void UITableView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    // The first layout does the first load, by which time the frame and the source have usually
    // been set. reloadData lays out the rows itself, hence the return.
    if (!loaded_) {
        reloadData();
        return;
    }
    layoutVisibleRows();
}

// This is the scrolling path: the cells are brought up to date at each offset change, without
// measuring again.
void UITableView::contentOffsetDidChange() {
    if (loaded_) layoutVisibleRows();
}

void UITableView::scrollToRowAtIndexPath_atScrollPosition_animated(NSIndexPath *indexPath,
                                                                   UITableViewScrollPosition position, BOOL) {
    if (!valid(indexPath)) return;
    const CGRect r = rectForRowAtIndexPath(indexPath);
    const CGFloat h = bounds().size.height, y0 = bounds().origin.y;
    CGFloat y = y0;
    switch (position) {
    case UITableViewScrollPositionTop: y = r.origin.y; break;
    // For a row at 440 that is 44 high in a view of 400, the middle position gives 440 + 22 - 200
    // = 262.
    case UITableViewScrollPositionMiddle: y = r.origin.y + r.size.height / 2 - h / 2; break;
    case UITableViewScrollPositionBottom: y = r.origin.y + r.size.height - h; break;
    case UITableViewScrollPositionNone:
        // None scrolls as little as needed: a row above the view goes to its top, a row below it
        // to its bottom, and a row fully in sight does not move the table.
        if (r.origin.y < y0)
            y = r.origin.y;
        else if (r.origin.y + r.size.height > y0 + h)
            y = r.origin.y + r.size.height - h;
        break;
    }
    // The offset stays within the content. With 1000 points of content and a view of 400 the
    // largest is 600, and content shorter than the view gives 0. The jump is immediate whatever
    // the animated flag says.
    y = std::max<CGFloat>(0, std::min(y, contentSize().height - h));
    setContentOffset(CGPointMake(bounds().origin.x, y));
}

// ---- updates

void UITableView::beginUpdates() {
    ++updateDepth_;
}

void UITableView::endUpdates() {
    // Pairs may be nested and only the outermost end reloads. An end without a begin is ignored,
    // so the depth does not drop below 0.
    if (updateDepth_ > 0 && --updateDepth_ == 0 && loaded_) reloadData();
}

// The data source must already answer the new counts: each section's rows
// change by exactly the rows inserted (delta +1) or deleted (-1) in it.
// Inside beginUpdates/endUpdates the change is checked here and shown by
// the reload at the end, without transitions.
void UITableView::applyRowChange(NSArray *indexPaths, int delta, UITableViewRowAnimation animation) {
    Ref<UITableView> keep(this);
    // A table that has not loaded has no earlier counts to check against or positions to animate
    // from, so it just loads.
    if (!loaded_) {
        reloadData();
        return;
    }
    std::map<NSInteger, NSInteger> change;
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i) {
        auto *path = dynamic_cast<NSIndexPath *>(indexPaths->objectAtIndex(i));
        if (!path || path->length() != 2) continue;
        change[path->section()] += delta;
    }
    std::vector<NSInteger> before;
    for (const Section &sec : sections_)
        before.push_back(NSInteger(sec.rowHeights.size()));
    UITableViewDataSource *s = source();
    Ref<NSObject> hold = dataSource_.lock();
    const NSInteger sectionsNow = s ? s->numberOfSectionsInTableView(this) : 0;
    if (sectionsNow != NSInteger(before.size()))
        NSException::raise(
            NSInternalInconsistencyException,
            "Invalid update: the number of sections changed without inserting or deleting one");
    for (NSInteger i = 0; i < sectionsNow; ++i) {
        const NSInteger now = s->tableView_numberOfRowsInSection(this, i);
        // Sections without changes are checked too, because change[i] is 0 for them. With 5 rows
        // before and 2 deleted the source must now answer 3; an answer of 4 raises.
        const NSInteger expected = before[size_t(i)] + change[i];
        if (now != expected)
            NSException::raise(NSInternalInconsistencyException,
                               "Invalid update: invalid number of rows in section " + std::to_string(i) +
                                   ". The number of rows after the update (" + std::to_string(now) +
                                   ") must be equal to the number before (" +
                                   std::to_string(before[size_t(i)]) +
                                   "), plus or minus the rows inserted or deleted");
    }
    if (updateDepth_ != 0) return;
    const std::vector<Key> rows = keysOf(indexPaths);
    // The old positions are copied because reloadData clears sections_, and animateRows needs both
    // sets to work out the distances.
    const std::vector<Section> old = sections_;
    // Deleted rows must leave before the reload, which would otherwise pool their cells along with
    // the rest and leave nothing to animate.
    if (delta < 0) letRowsLeave(rows, animation);
    reloadData();
    if (delta > 0) {
        // A row's number before: less the inserted rows above it in its section.
        animateRows(
            old, rows,
            [&rows](Key k) {
                // With rows 2 and 4 inserted, the row now numbered 5 has two of them above it, so
                // it was row 3.
                NSInteger above = 0;
                for (const Key &q : rows)
                    if (q.first == k.first && q.second < k.second) ++above;
                return k.second - above;
            },
            animation);
    } else {
        // A row's number before: past every deleted row at or above it.
        animateRows(
            old, {},
            [&rows](Key k) {
                // The shift grows as deleted rows are passed, which works because rows is sorted.
                // With rows 1 and 2 deleted, the row now numbered 1 passes 1, then 2, and was row
                // 3.
                NSInteger shift = 0;
                for (const Key &q : rows)
                    if (q.first == k.first && q.second <= k.second + shift) ++shift;
                return k.second + shift;
            },
            animation);
    }
}

// The result is sorted and without repeats. animateRows searches it by halves and the deletion
// mapping counts through it in order, so both need this. Entries that are not two-part index paths
// are dropped.
std::vector<UITableView::Key> UITableView::keysOf(NSArray *indexPaths) {
    std::vector<Key> keys;
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i)
        if (auto *path = dynamic_cast<NSIndexPath *>(indexPaths->objectAtIndex(i)))
            if (path->length() == 2) keys.emplace_back(path->section(), path->row());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void UITableView::letRowsLeave(const std::vector<Key> &rows, UITableViewRowAnimation animation) {
    Ref<NSObject> holdDelegate = delegate_.lock();
    for (const Key &key : rows) {
        auto it = visible_.find(key);
        // Rows out of sight have no cell to animate, so they are passed over.
        if (it == visible_.end()) continue;
        Ref<UITableViewCell> cell = it->second;
        visible_.erase(it);
        // The delegate is told as the row starts to leave, not when its animation ends.
        if (UITableViewDelegate *d = del())
            d->tableView_didEndDisplayingCell_forRowAtIndexPath(
                this, cell, NSIndexPath::indexPathForRow_inSection(key.second, key.first));
        const RowTransition t = transitionFor(animation, cell->frame().size);
        if (!t.keyPath) {
            enqueue(cell);
            continue;
        }
        // Leaving cells take no touches and sit under the rows that stay.
        cell->setUserInteractionEnabled(NO);
        sendSubviewToBack(cell);
        // The cell is no longer in visible_, so this list keeps it alive during the animation and
        // out of the way of reloads.
        departing_.push_back(cell);
        // The callback holds weak references, so a running animation does not keep the table or
        // the cell alive. If either is gone by the end, nothing is left to do.
        Weak<UITableView> weakTable(this);
        Weak<UITableViewCell> weakCell(cell.get());
        addTransition(cell->layer(), t, false, [weakTable, weakCell](CAAnimation *, BOOL) {
            Ref<UITableView> table = weakTable.lock();
            Ref<UITableViewCell> c = weakCell.lock();
            if (table && c) table->finishLeaving(c);
        });
    }
}

void UITableView::finishLeaving(UITableViewCell *cell) {
    auto it = std::find_if(departing_.begin(), departing_.end(),
                           [cell](const Ref<UITableViewCell> &c) { return c.get() == cell; });
    if (it == departing_.end()) return;
    Ref<UITableViewCell> c = *it;
    // The cell is taken off the list before enqueue removes its animation, so a second call for
    // the same cell finds nothing and returns. Touches are turned on again because the cell may be
    // reused for another row.
    departing_.erase(it);
    c->setUserInteractionEnabled(YES);
    enqueue(c);
}

void UITableView::animateRows(const std::vector<Section> &before, const std::vector<Key> &entered,
                              const std::function<NSInteger(Key)> &oldRow,
                              UITableViewRowAnimation animation) {
    // Runs after the reload, when the cells already stand at their new places. Inserted rows come
    // in by the chosen animation, and the others glide from where they were.
    for (auto &[key, cell] : visible_) {
        if (std::binary_search(entered.begin(), entered.end(), key)) {
            const RowTransition t = transitionFor(animation, cell->frame().size);
            if (t.keyPath) addTransition(cell->layer(), t, true);
            continue;
        }
        const NSInteger was = oldRow(key);
        // A row without a matching place in the old layout has no starting point and appears in
        // place.
        if (key.first >= NSInteger(before.size()) || was < 0 ||
            was >= NSInteger(before[size_t(key.first)].rowTops.size()))
            continue;
        // If a row of 44 was inserted above, the new top is 88 and the old one 44, so dy is 44.
        // The glide starts 44 points above the new position and ends on it.
        const CGFloat dy = sections_[size_t(key.first)].rowTops[size_t(key.second)] -
                           before[size_t(key.first)].rowTops[size_t(was)];
        if (dy == 0) continue;
        auto glide = [dy](UIView *view) {
            const double y = view->layer()->position().y;
            view->layer()->addAnimation_forKey(rowAnimation("position.y", y - dy, y), "move"_ns);
        };
        glide(cell);
        // The separator glides by the same distance, so it stays attached to its row.
        if (auto line = separators_.find(key); line != separators_.end()) glide(line->second);
    }
}

void UITableView::insertRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths,
                                                          UITableViewRowAnimation animation) {
    applyRowChange(indexPaths, +1, animation);
}

void UITableView::deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths,
                                                          UITableViewRowAnimation animation) {
    // The selection is cleared first. The reload keeps it by position, so it would otherwise pass
    // to the row that moves up into the deleted one's number.
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i)
        if (selected_ && selected_->isEqual(indexPaths->objectAtIndex(i))) selected_ = nullptr;
    applyRowChange(indexPaths, -1, animation);
}

// The old cell leaves and the new one comes in, both by the animation's kind.
void UITableView::reloadRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths,
                                                          UITableViewRowAnimation animation) {
    const std::vector<Key> rows = keysOf(indexPaths);
    letRowsLeave(rows, animation);
    if (!loaded_) return;
    // The rows were taken out of visible_ above, so this pass asks the data source for them again.
    // An animated old cell is not pooled yet, so the new one is a different cell and the two can
    // cross.
    layoutVisibleRows();
    for (const Key &key : rows)
        if (auto it = visible_.find(key); it != visible_.end()) {
            const RowTransition t = transitionFor(animation, it->second->frame().size);
            if (t.keyPath) addTransition(it->second->layer(), t, true);
        }
}

// ---- cells

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(NSString *identifier) {
    // Takes the cell pooled last and has it clear itself through prepareForReuse. Nil tells the
    // caller to create one.
    auto it = reusePool_.find(keyOf(identifier));
    if (it == reusePool_.end() || it->second.empty()) return nullptr;
    Ref<UITableViewCell> cell = std::move(it->second.back());
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier_forIndexPath(NSString *identifier,
                                                                                 NSIndexPath *) {
    // The pool is tried first, and a new cell is made from the registered class only when it is
    // empty. Unlike the method without an index path, this one raises instead of returning nil.
    // The path itself is not used.
    if (Ref<UITableViewCell> cell = dequeueReusableCellWithIdentifier(identifier)) return cell;
    auto it = registered_.find(keyOf(identifier));
    if (it == registered_.end())
        NSException::raise(NSInternalInconsistencyException,
                           "unable to dequeue a cell with identifier " + keyOf(identifier) +
                               " - must register a class for the identifier");
    Ref<UITableViewCell> cell = pavo::objc::cast<UITableViewCell>(it->second->alloc());
    if (!cell)
        NSException::raise(NSInvalidArgumentException, "the registered class is not a table view cell");
    cell->initWithStyle_reuseIdentifier(UITableViewCellStyleDefault, identifier);
    return cell;
}

// A nil class withdraws the registration; cells of that identifier already in the pool stay
// usable.
void UITableView::registerClass_forCellReuseIdentifier(Class cellClass, NSString *identifier) {
    if (cellClass)
        registered_[keyOf(identifier)] = cellClass;
    else
        registered_.erase(keyOf(identifier));
}

Ref<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath *indexPath) const {
    if (!indexPath || indexPath->length() != 2) return nullptr;
    // Covers only rows now laid out. A row scrolled out of sight or animating away gives nil.
    auto it = visible_.find({indexPath->section(), indexPath->row()});
    return it == visible_.end() ? nullptr : it->second;
}

Ref<NSArray> UITableView::visibleCells() const {
    std::vector<Ref<NSObject>> cells;
    // The map is ordered by section and then row, so the cells come out from top to bottom.
    for (const auto &[key, cell] : visible_)
        cells.emplace_back(cell);
    return NSArray::arrayWithVector(std::move(cells));
}

Ref<NSArray> UITableView::indexPathsForVisibleRows() const {
    std::vector<Ref<NSObject>> paths;
    for (const auto &[key, cell] : visible_)
        paths.emplace_back(NSIndexPath::indexPathForRow_inSection(key.second, key.first));
    return NSArray::arrayWithVector(std::move(paths));
}

Ref<NSIndexPath> UITableView::indexPathForCell(UITableViewCell *cell) const {
    for (const auto &[key, c] : visible_)
        if (c.get() == cell) return NSIndexPath::indexPathForRow_inSection(key.second, key.first);
    return nullptr;
}

// The point is in content coordinates. Headers, footers and points beside the table give nil.
Ref<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const {
    if (point.x < 0 || point.x >= bounds().size.width) return nullptr;
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section &sec = sections_[si];
        if (sec.rowTops.empty() || point.y < sec.rowTops.front() || point.y >= sec.bottom()) continue;
        auto after = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), point.y);
        // The check above ensures that the point is not over the first row's top, so the search is
        // past the beginning and subtracting 1 cannot wrap around.
        const size_t r = size_t(after - sec.rowTops.begin()) - 1;
        if (point.y < sec.rowTops[r] + sec.rowHeights[r])
            return NSIndexPath::indexPathForRow_inSection(NSInteger(r), NSInteger(si));
    }
    return nullptr;
}

// ---- selection

void UITableView::selectRowAtIndexPath_animated_scrollPosition(NSIndexPath *indexPath, BOOL animated,
                                                               UITableViewScrollPosition position) {
    // Selects without telling the delegate; selectByTouch sends those messages for taps. The old
    // cell is cleared when the selection moves or ends.
    if (selected_ && (!indexPath || !selected_->isEqual(indexPath)))
        if (Ref<UITableViewCell> old = cellForRowAtIndexPath(selected_))
            old->setSelected_animated(NO, animated);
    // Nil, or a path that does not exist, clears the selection.
    if (!valid(indexPath)) {
        selected_ = nullptr;
        return;
    }
    // Recorded before scrolling, since scrolling may bring in the row's cell and layoutVisibleRows
    // reads selected_ to give a new cell its look. The cell is looked up after the scroll for the
    // same reason.
    selected_ = NSIndexPath::indexPathForRow_inSection(indexPath->row(), indexPath->section());
    if (position != UITableViewScrollPositionNone)
        scrollToRowAtIndexPath_atScrollPosition_animated(indexPath, position, animated);
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(selected_))
        cell->setSelected_animated(YES, animated);
}

void UITableView::deselectRowAtIndexPath_animated(NSIndexPath *indexPath, BOOL animated) {
    if (!indexPath) return;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(indexPath))
        cell->setSelected_animated(NO, animated);
    // Deselecting some other row resets that row's cell but leaves the recorded selection alone.
    if (selected_ && selected_->isEqual(indexPath)) selected_ = nullptr;
}

// A tap: willDeselect/didDeselect of the old row, then willSelect (which may
// redirect or refuse) and didSelect of the new one.
void UITableView::selectByTouch(NSIndexPath *indexPath) {
    Ref<UITableView> keep(this);
    Ref<NSObject> holdDelegate = delegate_.lock();
    Ref<NSIndexPath> target(indexPath);
    // The new row's willSelect is in fact asked before the old row hears anything, so a nil answer
    // leaves the old selection untouched.
    if (UITableViewDelegate *d = del()) target = d->tableView_willSelectRowAtIndexPath(this, indexPath);
    if (!valid(target)) return;
    // Tapping the row that is already selected skips the deselect messages but still sends
    // didSelect.
    if (selected_ && !selected_->isEqual(target)) {
        Ref<NSIndexPath> old = selected_;
        if (UITableViewDelegate *d = del()) old = d->tableView_willDeselectRowAtIndexPath(this, old);
        if (old) {
            deselectRowAtIndexPath_animated(old, NO);
            if (UITableViewDelegate *d = del()) d->tableView_didDeselectRowAtIndexPath(this, old);
        }
    }
    selectRowAtIndexPath_animated_scrollPosition(target, NO, UITableViewScrollPositionNone);
    if (UITableViewDelegate *d = del()) d->tableView_didSelectRowAtIndexPath(this, target);
}

Ref<NSIndexPath> UITableView::touchedRow(NSSet *touches) const {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    if (!touch) return nullptr;
    return indexPathForRowAtPoint(touch->locationInView(const_cast<UITableView *>(this)));
}

// A finger both drags the table (the scroll view's part) and highlights the
// row under it; once it drags, the row is no longer touched. A finger that
// moves sideways first slides the row to show its swipe buttons instead. A
// touch while a row is open taps one of its buttons or closes it.
namespace {
CGPoint pointIn(NSSet *touches, UIView *view) {
    auto *touch = touches ? dynamic_cast<UITouch *>(touches->anyObject()) : nullptr;
    return touch ? touch->locationInView(view) : CGPoint{};
}
// A sideways slide takes over from scrolling past this many points.
constexpr CGFloat kSwipeSlop = 10;
// The width of one button when the row rests open; three buttons make a swipe_.width of 222.
constexpr CGFloat kSwipeButtonWidth = 74;
} // namespace

void UITableView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    touchDown_ = nullptr;
    swipe_.tracking = false;
    swipe_.touchRow = nullptr;
    swipe_.start = pointIn(touches, this);
    if (swipe_.row) {
        // An open row: the touch belongs to its buttons or closes it.
        swipeTouch_ = -1;
        // The button under the finger is only remembered here. It acts on lifting, and only if the
        // finger is still over it.
        for (size_t i = 0; i < swipe_.buttons.size(); ++i)
            if (CGRectContainsPoint(swipe_.buttons[i]->frame(), swipe_.start)) swipeTouch_ = NSInteger(i);
        if (swipeTouch_ < 0) closeSwipeActions();
        // Makes the rest of this touch bypass scrolling and selection: moves are ignored, and the
        // end only looks at the remembered button.
        swipeSwallowed_ = true;
        return;
    }
    swipeSwallowed_ = false;
    UIScrollView::touchesBegan_withEvent(touches, event);
    // Noted even when selection is off, because a row can be swiped without being selectable.
    swipe_.touchRow = touchedRow(touches);
    if (!allowsSelection_) return;
    Ref<NSIndexPath> path = swipe_.touchRow;
    if (!path) return;
    Ref<NSObject> holdDelegate = delegate_.lock();
    // A refusal leaves touchDown_ empty, so the row is neither highlighted now nor selected when
    // the finger lifts.
    if (UITableViewDelegate *d = del())
        if (!d->tableView_shouldHighlightRowAtIndexPath(this, path)) return;
    touchDown_ = path;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) cell->setHighlighted_animated(YES, NO);
    if (UITableViewDelegate *d = del()) d->tableView_didHighlightRowAtIndexPath(this, path);
}

void UITableView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (swipeSwallowed_) return;
    const CGPoint p = pointIn(touches, this);
    const CGFloat dx = p.x - swipe_.start.x, dy = p.y - swipe_.start.y;
    if (swipe_.tracking) {
        // With a full swipe the row slides on to the far edge, else it stops at its buttons.
        const bool full = swipe_.configuration && swipe_.configuration->performsFirstActionWithFullSwipe();
        const CGFloat w = full ? std::max(swipe_.width, bounds().size.width) : swipe_.width;
        // Trailing offsets are negative. With two buttons, 148 points wide, a drag of -200 stops
        // at -148; with a full swipe allowed on a row of 320 it stays at -200.
        swipe_.offset = swipe_.leading ? std::clamp<CGFloat>(dx, 0, w) : std::clamp<CGFloat>(dx, -w, 0);
        swipe_.full = full && std::abs(swipe_.offset) >= fullSwipeDistance();
        placeSwipe();
        return;
    }
    // The move must be clearly sideways. 12 across and 5 down passes, since 12 is over 10 and over
    // 7.5; 12 across and 9 down does not, since the limit is then 13.5, and the scroll view gets
    // it.
    if (!isDragging() && swipe_.touchRow && !editing_ && std::abs(dx) > kSwipeSlop &&
        std::abs(dx) > 1.5 * std::abs(dy)) {
        Ref<NSIndexPath> row = swipe_.touchRow;
        // Opening places the row at its full button width, so the offset is reset to 0 and the
        // same move is handled again as tracking, which puts the row under the finger. The
        // highlight is dropped and the scroll view is told its touch was cancelled, so neither
        // goes on beside the swipe.
        if (openSwipeActionsForRowAtIndexPath_leading(row, dx > 0 ? YES : NO)) {
            cancelTouchDown();
            UIScrollView::touchesCancelled_withEvent(touches, event);
            swipe_.tracking = true;
            swipe_.offset = 0;
            touchesMoved_withEvent(touches, event);
            return;
        }
    }
    UIScrollView::touchesMoved_withEvent(touches, event);
    if (!touchDown_) return;
    if (isDragging()) {
        cancelTouchDown();
        return;
    }
    Ref<NSIndexPath> path = touchedRow(touches);
    if (!path || !path->isEqual(touchDown_)) cancelTouchDown();
}

void UITableView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (swipeSwallowed_) {
        swipeSwallowed_ = false;
        const NSInteger button = swipeTouch_;
        swipeTouch_ = -1;
        // The index is checked again because the buttons may have changed or gone between touch
        // down and touch up.
        if (button >= 0 && size_t(button) < swipe_.buttons.size() &&
            CGRectContainsPoint(swipe_.buttons[size_t(button)]->frame(), pointIn(touches, this)))
            performSwipeActionAtIndex(NSUInteger(button));
        return;
    }
    if (swipe_.tracking) {
        swipe_.tracking = false;
        if (swipe_.full) {
            swipe_.offset = swipe_.leading ? bounds().size.width : -bounds().size.width;
            placeSwipe();
            performSwipeActionAtIndex(0);
            // An action that never calls its completion leaves the row open at its buttons.
            if (swipe_.row) {
                swipe_.full = false;
                swipe_.offset = swipe_.leading ? swipe_.width : -swipe_.width;
                placeSwipe();
            }
            return;
        }
        // Slid past half its buttons the row stays open, else it closes.
        if (std::abs(swipe_.offset) * 2 >= swipe_.width) {
            swipe_.offset = swipe_.leading ? swipe_.width : -swipe_.width;
            placeSwipe();
        } else {
            closeSwipeActions();
        }
        return;
    }
    // Read before the scroll view handles the end of the touch, which may reset its dragging
    // state.
    const bool dragged = isDragging();
    UIScrollView::touchesEnded_withEvent(touches, event);
    if (!touchDown_) return;
    Ref<NSIndexPath> path = touchDown_;
    // The highlight goes before the selection comes. The path was copied first because
    // cancelTouchDown empties touchDown_.
    cancelTouchDown();
    if (!dragged) selectByTouch(path);
}

void UITableView::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    swipeSwallowed_ = false;
    swipeTouch_ = -1;
    // The scroll view had its cancel when the swipe took over and cancelTouchDown ran then too, so
    // closing the row is enough.
    if (swipe_.tracking) {
        swipe_.tracking = false;
        closeSwipeActions();
        return;
    }
    UIScrollView::touchesCancelled_withEvent(touches, event);
    cancelTouchDown();
}

void UITableView::cancelTouchDown() {
    // Moved out first, so a repeated call does nothing and a highlighted row gets one matching
    // unhighlight message. The cell may have scrolled away; the delegate is told regardless.
    Ref<NSIndexPath> path = std::move(touchDown_);
    if (!path) return;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) cell->setHighlighted_animated(NO, NO);
    Ref<NSObject> holdDelegate = delegate_.lock();
    if (UITableViewDelegate *d = del()) d->tableView_didUnhighlightRowAtIndexPath(this, path);
}

// ---- swipe actions

Ref<NSArray> UITableView::editActionsForRowAtIndexPath(NSIndexPath *indexPath) {
    // Gives an empty array, not nil, for an invalid row, a row that may not be edited or a
    // delegate without an answer, so callers can count it straight away.
    if (!valid(indexPath)) return NSArray::array();
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDataSource *s = source();
    if (s && !s->tableView_canEditRowAtIndexPath(this, indexPath)) return NSArray::array();
    Ref<NSArray> actions;
    if (UITableViewDelegate *d = del()) actions = d->tableView_editActionsForRowAtIndexPath(this, indexPath);
    return actions ? actions : NSArray::array();
}

BOOL UITableView::performEditActionAtIndex_forRowAtIndexPath(NSUInteger index, NSIndexPath *indexPath) {
    // The delegate is asked afresh, so the index refers to the actions it gives now. NO means that
    // nothing ran.
    Ref<NSArray> actions = editActionsForRowAtIndexPath(indexPath);
    if (index >= actions->count()) return NO;
    auto *action = dynamic_cast<UITableViewRowAction *>(actions->objectAtIndex(index));
    if (!action) return NO;
    action->perform(indexPath);
    return YES;
}

Ref<UISwipeActionsConfiguration> UITableView::swipeActionsForRowAtIndexPath_leading(NSIndexPath *indexPath,
                                                                                    BOOL leading) {
    if (!valid(indexPath)) return nullptr;
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDelegate *d = del();
    Ref<UISwipeActionsConfiguration> c;
    if (d)
        c = leading ? d->tableView_leadingSwipeActionsConfigurationForRowAtIndexPath(this, indexPath)
                    : d->tableView_trailingSwipeActionsConfigurationForRowAtIndexPath(this, indexPath);
    // An answer from the delegate is used as it is, even one with no actions. Only a nil answer
    // for the trailing edge goes on to the older actions.
    if (c || leading) return c;
    // The older edit actions stand for the trailing edge.
    Ref<NSArray> old = editActionsForRowAtIndexPath(indexPath);
    if (!old->count()) return nullptr;
    std::vector<Ref<NSObject>> actions;
    for (NSUInteger i = 0; i < old->count(); ++i) {
        Ref<UITableViewRowAction> ra(dynamic_cast<UITableViewRowAction *>(old->objectAtIndex(i)));
        if (!ra) continue;
        Ref<NSIndexPath> path(indexPath);
        Ref<UIContextualAction> a = UIContextualAction::contextualActionWithStyle_title_handler(
            ra->style() == UITableViewRowActionStyleDefault ? UIContextualActionStyleDestructive
                                                            : UIContextualActionStyleNormal,
            ra->title(), [ra, path](UIContextualAction *, UIView *, UIContextualAction::Completion done) {
                // A row action has no completion of its own, so done is called as soon as its
                // handler returns, which closes the row. The closure holds the action and the path
                // so that both outlast this call.
                ra->perform(path);
                if (done) done(YES);
            });
        a->setBackgroundColor(ra->backgroundColor());
        actions.emplace_back(a);
    }
    return UISwipeActionsConfiguration::configurationWithActions(
        NSArray::arrayWithVector(std::move(actions)));
}

BOOL UITableView::openSwipeActionsForRowAtIndexPath_leading(NSIndexPath *indexPath, BOOL leading) {
    // At most one row is open at a time. The old one is closed even when the new row turns out to
    // have no actions and the answer is NO.
    closeSwipeActions();
    Ref<UISwipeActionsConfiguration> c = swipeActionsForRowAtIndexPath_leading(indexPath, leading);
    if (!c || !c->actions() || !c->actions()->count()) return NO;
    swipe_.row = NSIndexPath::indexPathForRow_inSection(indexPath->row(), indexPath->section());
    swipe_.leading = leading;
    swipe_.configuration = c;
    // Must come before the offset is set, because it works out swipe_.width.
    buildSwipeButtons();
    swipe_.offset = leading ? swipe_.width : -swipe_.width;
    placeSwipe();
    return YES;
}

// One button per action: its colour, its title (white, centred) or image.
void UITableView::buildSwipeButtons() {
    for (const Ref<UIView> &b : swipe_.buttons)
        b->removeFromSuperview();
    swipe_.buttons.clear();
    Ref<NSArray> actions = swipe_.configuration ? swipe_.configuration->actions() : nullptr;
    for (NSUInteger i = 0; actions && i < actions->count(); ++i) {
        auto *a = dynamic_cast<UIContextualAction *>(actions->objectAtIndex(i));
        if (!a) continue;
        // The size is provisional, since placeSwipe sets the real frames.
        Ref<UIView> button = UIView::alloc()->initWithFrame(CGRectMake(0, 0, kSwipeButtonWidth, 44));
        button->setBackgroundColor(a->backgroundColor());
        // Touches pass through to the table, which finds the button by its frame in touchesBegan.
        button->setUserInteractionEnabled(NO);
        button->setClipsToBounds(YES);
        Ref<UILabel> label = UILabel::alloc();
        label->initWithFrame(button->bounds());
        label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        label->setTextAlignment(NSTextAlignmentCenter);
        label->setTextColor(UIColor::whiteColor());
        label->setFont(UIFont::systemFontOfSize(15));
        label->setText(a->title());
        button->addSubview(label);
        // Buttons lie behind the cell and are uncovered as it slides. Later ones go under earlier
        // ones, which leaves the first on top when a full swipe widens it.
        insertSubview_atIndex(button, 0);
        swipe_.buttons.push_back(button);
    }
    swipe_.width = kSwipeButtonWidth * CGFloat(swipe_.buttons.size());
}

// The row slides by the offset; its buttons fill the space it leaves, the
// first action at the edge.
void UITableView::placeSwipe() {
    if (!swipe_.row) return;
    // A row that no longer exists cannot stay open.
    if (!valid(swipe_.row)) {
        closeSwipeActions();
        return;
    }
    const CGRect row = rectForRowAtIndexPath(swipe_.row);
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(swipe_.row)) {
        CGRect f = cell->frame();
        if (f.origin.x != swipe_.offset) {
            f.origin.x = swipe_.offset;
            cell->setFrame(f);
        }
    }
    const CGFloat shown = std::abs(swipe_.offset);
    // For two trailing buttons with an offset of -148 on a row of 320, each is 74 wide. The first
    // starts at 320 - 74 = 246 and the second at 320 - 148 = 172. At smaller offsets they shrink
    // together.
    const CGFloat each = swipe_.buttons.empty() ? 0 : shown / CGFloat(swipe_.buttons.size());
    for (size_t i = 0; i < swipe_.buttons.size(); ++i) {
        // On a full swipe the first button takes the whole slide and the others fold under it.
        const CGFloat wide = swipe_.full ? (i == 0 ? shown : 0) : each;
        const CGFloat inner = swipe_.full ? wide : each * CGFloat(i + 1);
        const CGFloat x = swipe_.leading ? shown - inner : row.size.width - inner;
        swipe_.buttons[i]->setFrame(CGRectMake(x, row.origin.y, wide, row.size.height));
    }
}

// Past its buttons by half a button and over six tenths of the row.
CGFloat UITableView::fullSwipeDistance() const {
    // On a row of 320, two buttons give the larger of 185 and 192, so 192. Three buttons give 259,
    // since the buttons themselves already reach past six tenths.
    return std::max(swipe_.width + kSwipeButtonWidth / 2, bounds().size.width * CGFloat(0.6));
}

void UITableView::closeSwipeActions() {
    if (!swipe_.row) return;
    // Emptying swipe_.row first turns a nested call into a no-op and makes placeCell put this row
    // back at x 0 from now on.
    Ref<NSIndexPath> row = std::move(swipe_.row);
    for (const Ref<UIView> &b : swipe_.buttons)
        b->removeFromSuperview();
    swipe_.buttons.clear();
    swipe_.configuration = nullptr;
    swipe_.offset = 0;
    swipe_.width = 0;
    swipe_.tracking = false;
    swipe_.full = false;
    // The cell is set back here, without waiting for a layout pass. If it has scrolled out of
    // sight there is nothing to move.
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(row)) {
        CGRect f = cell->frame();
        f.origin.x = 0;
        cell->setFrame(f);
    }
}

BOOL UITableView::performSwipeActionAtIndex(NSUInteger index) {
    if (!swipe_.row || !swipe_.configuration) return NO;
    Ref<NSArray> actions = swipe_.configuration->actions();
    if (!actions || index >= actions->count()) return NO;
    Ref<UIContextualAction> a(dynamic_cast<UIContextualAction *>(actions->objectAtIndex(index)));
    if (!a) return NO;
    Ref<UITableView> keep(this);
    // The button is held by a reference because the action may close the row, and so discard the
    // buttons, while it is still running.
    Ref<UIView> source = index < swipe_.buttons.size() ? swipe_.buttons[index] : nullptr;
    Weak<UITableView> weak(this);
    // The completion may come long after this call, so it holds the table weakly. The row stays
    // open until then, and closes whichever value the completion is given.
    a->perform(source, [weak](BOOL) {
        if (Ref<UITableView> t = weak.lock()) t->closeSwipeActions();
    });
    return YES;
}
