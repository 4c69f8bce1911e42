#include "platform/uikit/UITableView.h"

#include "platform/foundation/NSSet.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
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

} // namespace

// ---- row actions

void UITableViewRowAction::registerClass(pavo::objc::ClassBuilder<UITableViewRowAction> &b) {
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

Ref<UIColor> UITableViewRowAction::backgroundColor() const {
    if (backgroundColor_) return backgroundColor_;
    return style_ == UITableViewRowActionStyleNormal
               ? UIColor::colorWithWhite_alpha(0.78, 1)
               : UIColor::colorWithRed_green_blue_alpha(1, 0.231, 0.188, 1);
}

void UITableViewRowAction::perform(NSIndexPath *indexPath) {
    Ref<UITableViewRowAction> keep(this);
    if (handler_) handler_(this, indexPath);
}

// ---- protocols

void UITableViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("tableView:numberOfRowsInSection:", "q@:@q")
        .method("tableView:cellForRowAtIndexPath:", "@@:@@")
        .method("numberOfSectionsInTableView:", "q@:@", false)
        .method("tableView:titleForHeaderInSection:", "@@:@q", false)
        .method("tableView:canEditRowAtIndexPath:", "B@:@@", false);
}

void UITableViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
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
        .method("tableView:editActionsForRowAtIndexPath:", "@@:@@", false);
}

// ---- table

void UITableView::registerClass(pavo::objc::ClassBuilder<UITableView> &b) {
    b.readonlyProperty("style", &UITableView::style)
        .property("dataSource", &UITableView::dataSource, &UITableView::setDataSource, "W,N")
        .property("delegate", &UITableView::delegate, &UITableView::setDelegate, "W,N")
        .property("rowHeight", &UITableView::rowHeight, &UITableView::setRowHeight, "N")
        .property("sectionHeaderHeight", &UITableView::sectionHeaderHeight,
                  &UITableView::setSectionHeaderHeight, "N")
        .property("separatorStyle", &UITableView::separatorStyle, &UITableView::setSeparatorStyle, "N")
        .property("allowsSelection", &UITableView::allowsSelection, &UITableView::setAllowsSelection, "N")
        .property("contentOffset", &UITableView::contentOffset, &UITableView::setContentOffset, "N")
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
    setClipsToBounds(YES);
    setBackgroundColor(style == UITableViewStyleGrouped
                           ? UIColor::colorWithRed_green_blue_alpha(0.937, 0.937, 0.957, 1)
                           : UIColor::whiteColor());
    return Ref<UITableView>(this);
}

void UITableView::setDataSource(NSObject *dataSource) {
    dataSource_ = Weak<NSObject>(dataSource);
    setNeedsLayout();
}

void UITableView::setDelegate(NSObject *delegate) {
    delegate_ = Weak<NSObject>(delegate);
    setNeedsLayout();
}

void UITableView::setRowHeight(CGFloat height) {
    rowHeight_ = height;
    if (loaded_) reloadData();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style) {
    separatorStyle_ = style;
    setNeedsLayout();
}

UITableViewDataSource *UITableView::source() const {
    Ref<NSObject> s = dataSource_.lock();
    return s ? dynamic_cast<UITableViewDataSource *>(s.get()) : nullptr;
}

UITableViewDelegate *UITableView::del() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<UITableViewDelegate *>(d.get()) : nullptr;
}

NSInteger UITableView::numberOfRowsInSection(NSInteger section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return 0;
    return NSInteger(sections_[size_t(section)].rowHeights.size());
}

bool UITableView::valid(NSIndexPath *indexPath) const {
    return indexPath && indexPath->length() == 2 && indexPath->row() >= 0 &&
           indexPath->row() < numberOfRowsInSection(indexPath->section());
}

// Asks for the counts and the heights, in that order, and stacks the
// sections: header, then the rows.
void UITableView::measure() {
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDataSource *s = source();
    sections_.clear();
    if (!s) {
        setContentSize(CGSizeMake(bounds().size.width, 0));
        return;
    }
    const NSInteger count = std::max<NSInteger>(0, s->numberOfSectionsInTableView(this));
    sections_.resize(size_t(count));
    for (NSInteger i = 0; i < count; ++i) {
        const NSInteger rows = std::max<NSInteger>(0, s->tableView_numberOfRowsInSection(this, i));
        sections_[size_t(i)].rowHeights.assign(size_t(rows), rowHeight_);
    }
    CGFloat y = 0;
    for (NSInteger i = 0; i < count; ++i) {
        Section &sec = sections_[size_t(i)];
        sec.top = y;
        sec.title = s->tableView_titleForHeaderInSection(this, i);
        CGFloat hh =
            del() ? del()->tableView_heightForHeaderInSection(this, i) : UITableViewAutomaticDimension;
        if (hh < 0) hh = sec.title ? sectionHeaderHeight_ : (style_ == UITableViewStyleGrouped ? 35 : 0);
        sec.headerHeight = hh;
        y += hh;
        sec.rowTops.resize(sec.rowHeights.size());
        for (size_t r = 0; r < sec.rowHeights.size(); ++r) {
            if (UITableViewDelegate *d = del()) {
                const CGFloat h = d->tableView_heightForRowAtIndexPath(
                    this, NSIndexPath::indexPathForRow_inSection(NSInteger(r), i));
                if (h >= 0) sec.rowHeights[r] = h;
            }
            sec.rowTops[r] = y;
            y += sec.rowHeights[r];
        }
    }
    setContentSize(CGSizeMake(bounds().size.width, y));
}

void UITableView::reloadData() {
    Ref<UITableView> keep(this);
    loaded_ = true;
    dropAllCells();
    measure();
    if (selected_ && !valid(selected_)) selected_ = nullptr;
    layoutVisibleRows();
}

void UITableView::dropAllCells() {
    std::map<Key, Ref<UITableViewCell>> old;
    old.swap(visible_);
    for (auto &[key, cell] : old)
        enqueue(cell);
    for (auto &[key, line] : separators_)
        line->removeFromSuperview();
    separators_.clear();
    for (const Ref<UIView> &h : headers_)
        h->removeFromSuperview();
    headers_.clear();
}

void UITableView::enqueue(Ref<UITableViewCell> cell) {
    cell->removeFromSuperview();
    if (cell->reuseIdentifier()) reusePool_[keyOf(cell->reuseIdentifier())].push_back(std::move(cell));
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath *indexPath) const {
    if (!valid(indexPath)) return CGRectZero;
    const Section &sec = sections_[size_t(indexPath->section())];
    const size_t r = size_t(indexPath->row());
    return CGRectMake(0, sec.rowTops[r], bounds().size.width, sec.rowHeights[r]);
}

void UITableView::placeCell(UITableViewCell *cell, Key key) {
    const Section &sec = sections_[size_t(key.first)];
    const size_t r = size_t(key.second);
    cell->setFrame(CGRectMake(0, sec.rowTops[r], bounds().size.width, sec.rowHeights[r]));
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
}

// Cells for the rows that show in the bounds, asked for in row order; the
// rest go back to the pool. Separators run under every row but the last of
// the table, from the leading inset to the edge.
void UITableView::layoutVisibleRows() {
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    const CGRect view = bounds();
    const CGFloat top = view.origin.y, bottom = view.origin.y + view.size.height;
    std::map<Key, Ref<UITableViewCell>> keep;
    std::vector<Key> wanted;
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section &sec = sections_[si];
        for (size_t r = 0; r < sec.rowTops.size(); ++r) {
            const CGFloat y = sec.rowTops[r], h = sec.rowHeights[r];
            if (y + h <= top || y >= bottom || h <= 0) continue;
            wanted.emplace_back(NSInteger(si), NSInteger(r));
        }
    }
    for (auto &[key, cell] : visible_) {
        if (std::find(wanted.begin(), wanted.end(), key) != wanted.end())
            keep.emplace(key, cell);
        else
            enqueue(cell);
    }
    visible_.swap(keep);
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
            cell->setSelected_animated(isSelected, NO);
            placeCell(cell.get(), key);
            if (UITableViewDelegate *d = del())
                d->tableView_willDisplayCell_forRowAtIndexPath(this, cell, path);
            insertSubview_atIndex(cell, NSInteger(headers_.size()));
            it = visible_.emplace(key, cell).first;
        } else {
            placeCell(it->second.get(), key);
        }
    }
    // Separators and headers are redone from scratch: there are few on screen.
    for (auto &[key, line] : separators_)
        line->removeFromSuperview();
    separators_.clear();
    Key last{-1, -1};
    for (size_t si = sections_.size(); si-- > 0;)
        if (!sections_[si].rowTops.empty()) {
            last = {NSInteger(si), NSInteger(sections_[si].rowTops.size()) - 1};
            break;
        }
    if (separatorStyle_ != UITableViewCellSeparatorStyleNone)
        for (auto &[key, cell] : visible_) {
            if (key == last) continue;
            const CGRect f = cell->frame();
            Ref<UIView> line = UIView::alloc()->initWithFrame(
                CGRectMake(kSeparatorInset, f.origin.y + f.size.height - kSeparatorHeight,
                           std::max<CGFloat>(0, f.size.width - kSeparatorInset), kSeparatorHeight));
            line->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.784, 0.78, 0.8, 1));
            line->setUserInteractionEnabled(NO);
            addSubview(line);
            separators_.emplace(key, line);
        }
    for (const Ref<UIView> &h : headers_)
        h->removeFromSuperview();
    headers_.clear();
    for (const Section &sec : sections_) {
        if (!sec.title || sec.headerHeight <= 0) continue;
        if (sec.top + sec.headerHeight <= top || sec.top >= bottom) continue;
        Ref<UIView> header =
            UIView::alloc()->initWithFrame(CGRectMake(0, sec.top, view.size.width, sec.headerHeight));
        header->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.969, 0.969, 0.969, 1));
        Ref<UILabel> label = UILabel::alloc();
        label->initWithFrame(CGRectMake(kSeparatorInset, 0,
                                        std::max<CGFloat>(0, view.size.width - 2 * kSeparatorInset),
                                        sec.headerHeight));
        label->setFont(UIFont::boldSystemFontOfSize(17));
        label->setText(sec.title);
        header->addSubview(label);
        addSubview(header);
        headers_.push_back(header);
    }
}

void UITableView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    if (!loaded_) {
        reloadData();
        return;
    }
    layoutVisibleRows();
}

void UITableView::setContentOffset(CGPoint offset) {
    CGRect b = bounds();
    if (b.origin.x == offset.x && b.origin.y == offset.y) return;
    b.origin = offset;
    setBounds(b);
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
    case UITableViewScrollPositionMiddle: y = r.origin.y + r.size.height / 2 - h / 2; break;
    case UITableViewScrollPositionBottom: y = r.origin.y + r.size.height - h; break;
    case UITableViewScrollPositionNone:
        if (r.origin.y < y0)
            y = r.origin.y;
        else if (r.origin.y + r.size.height > y0 + h)
            y = r.origin.y + r.size.height - h;
        break;
    }
    y = std::max<CGFloat>(0, std::min(y, contentSize().height - h));
    setContentOffset(CGPointMake(bounds().origin.x, y));
}

// ---- updates

void UITableView::beginUpdates() {
    ++updateDepth_;
}

void UITableView::endUpdates() {
    if (updateDepth_ > 0 && --updateDepth_ == 0 && loaded_) reloadData();
}

// The data source must already answer the new counts: each section's rows
// change by exactly the rows inserted (delta +1) or deleted (-1) in it.
void UITableView::applyRowChange(NSArray *indexPaths, int delta) {
    Ref<UITableView> keep(this);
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
        const NSInteger expected = before[size_t(i)] + change[i];
        if (now != expected)
            NSException::raise(NSInternalInconsistencyException,
                               "Invalid update: invalid number of rows in section " + std::to_string(i) +
                                   ". The number of rows after the update (" + std::to_string(now) +
                                   ") must be equal to the number before (" +
                                   std::to_string(before[size_t(i)]) +
                                   "), plus or minus the rows inserted or deleted");
    }
    if (updateDepth_ == 0) reloadData();
}

void UITableView::insertRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation) {
    applyRowChange(indexPaths, +1);
}

void UITableView::deleteRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation) {
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i)
        if (selected_ && selected_->isEqual(indexPaths->objectAtIndex(i))) selected_ = nullptr;
    applyRowChange(indexPaths, -1);
}

void UITableView::reloadRowsAtIndexPaths_withRowAnimation(NSArray *indexPaths, UITableViewRowAnimation) {
    for (NSUInteger i = 0; indexPaths && i < indexPaths->count(); ++i) {
        auto *path = dynamic_cast<NSIndexPath *>(indexPaths->objectAtIndex(i));
        if (!path) continue;
        auto it = visible_.find({path->section(), path->row()});
        if (it == visible_.end()) continue;
        enqueue(it->second);
        visible_.erase(it);
    }
    if (loaded_) layoutVisibleRows();
}

// ---- cells

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(NSString *identifier) {
    auto it = reusePool_.find(keyOf(identifier));
    if (it == reusePool_.end() || it->second.empty()) return nullptr;
    Ref<UITableViewCell> cell = std::move(it->second.back());
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

Ref<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier_forIndexPath(NSString *identifier,
                                                                                 NSIndexPath *) {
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

void UITableView::registerClass_forCellReuseIdentifier(Class cellClass, NSString *identifier) {
    if (cellClass)
        registered_[keyOf(identifier)] = cellClass;
    else
        registered_.erase(keyOf(identifier));
}

Ref<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath *indexPath) const {
    if (!indexPath || indexPath->length() != 2) return nullptr;
    auto it = visible_.find({indexPath->section(), indexPath->row()});
    return it == visible_.end() ? nullptr : it->second;
}

Ref<NSArray> UITableView::visibleCells() const {
    std::vector<Ref<NSObject>> cells;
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

Ref<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const {
    if (point.x < 0 || point.x >= bounds().size.width) return nullptr;
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section &sec = sections_[si];
        for (size_t r = 0; r < sec.rowTops.size(); ++r)
            if (point.y >= sec.rowTops[r] && point.y < sec.rowTops[r] + sec.rowHeights[r])
                return NSIndexPath::indexPathForRow_inSection(NSInteger(r), NSInteger(si));
    }
    return nullptr;
}

// ---- selection

void UITableView::selectRowAtIndexPath_animated_scrollPosition(NSIndexPath *indexPath, BOOL animated,
                                                               UITableViewScrollPosition position) {
    if (selected_ && (!indexPath || !selected_->isEqual(indexPath)))
        if (Ref<UITableViewCell> old = cellForRowAtIndexPath(selected_))
            old->setSelected_animated(NO, animated);
    if (!valid(indexPath)) {
        selected_ = nullptr;
        return;
    }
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
    if (selected_ && selected_->isEqual(indexPath)) selected_ = nullptr;
}

// A tap: willDeselect/didDeselect of the old row, then willSelect (which may
// redirect or refuse) and didSelect of the new one.
void UITableView::selectByTouch(NSIndexPath *indexPath) {
    Ref<UITableView> keep(this);
    Ref<NSObject> holdDelegate = delegate_.lock();
    Ref<NSIndexPath> target(indexPath);
    if (UITableViewDelegate *d = del()) target = d->tableView_willSelectRowAtIndexPath(this, indexPath);
    if (!valid(target)) return;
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

void UITableView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    touchDown_ = nullptr;
    if (!allowsSelection_) return;
    Ref<NSIndexPath> path = touchedRow(touches);
    if (!path) return;
    Ref<NSObject> holdDelegate = delegate_.lock();
    if (UITableViewDelegate *d = del())
        if (!d->tableView_shouldHighlightRowAtIndexPath(this, path)) return;
    touchDown_ = path;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) cell->setHighlighted_animated(YES, NO);
    if (UITableViewDelegate *d = del()) d->tableView_didHighlightRowAtIndexPath(this, path);
}

void UITableView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (!touchDown_) return;
    Ref<NSIndexPath> path = touchedRow(touches);
    if (!path || !path->isEqual(touchDown_)) touchesCancelled_withEvent(touches, event);
}

void UITableView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!touchDown_) return;
    Ref<NSIndexPath> path = touchDown_;
    touchesCancelled_withEvent(touches, event);
    selectByTouch(path);
}

void UITableView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    Ref<NSIndexPath> path = std::move(touchDown_);
    if (!path) return;
    if (Ref<UITableViewCell> cell = cellForRowAtIndexPath(path)) cell->setHighlighted_animated(NO, NO);
    Ref<NSObject> holdDelegate = delegate_.lock();
    if (UITableViewDelegate *d = del()) d->tableView_didUnhighlightRowAtIndexPath(this, path);
}

// ---- swipe actions

Ref<NSArray> UITableView::editActionsForRowAtIndexPath(NSIndexPath *indexPath) {
    if (!valid(indexPath)) return NSArray::array();
    Ref<NSObject> holdSource = dataSource_.lock(), holdDelegate = delegate_.lock();
    UITableViewDataSource *s = source();
    if (s && !s->tableView_canEditRowAtIndexPath(this, indexPath)) return NSArray::array();
    Ref<NSArray> actions;
    if (UITableViewDelegate *d = del()) actions = d->tableView_editActionsForRowAtIndexPath(this, indexPath);
    return actions ? actions : NSArray::array();
}

BOOL UITableView::performEditActionAtIndex_forRowAtIndexPath(NSUInteger index, NSIndexPath *indexPath) {
    Ref<NSArray> actions = editActionsForRowAtIndexPath(indexPath);
    if (index >= actions->count()) return NO;
    auto *action = dynamic_cast<UITableViewRowAction *>(actions->objectAtIndex(index));
    if (!action) return NO;
    action->perform(indexPath);
    return YES;
}
