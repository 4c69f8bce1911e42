/*
 * Lays out, draws and turns columns of rows. Column and row counts are cached in columns_ and
 * loaded lazily: methods that need them go through loadIfNeeded, and a new data source or a full
 * reload clears loaded_. Widths, heights and titles are not cached but asked of the delegate when
 * needed. A touch sets the drag fields, drawRect adds their offset to the dragged column, and the
 * lift-off turns the distance into a new selected row and tells the delegate.
 */
#include "platform/uikit/UIPickerView.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UITouch.h"

#include <algorithm>
#include <cmath>

PAVO_OBJC_REGISTER_PROTOCOL(UIPickerViewDataSource)
PAVO_OBJC_REGISTER_PROTOCOL(UIPickerViewDelegate)
PAVO_OBJC_REGISTER(UIPickerView)

void UIPickerViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The strings are Objective-C type encodings and have to match the C++ signatures: q is a
    // 64-bit integer, d a double, @ an object, : the selector and v void. The last argument is
    // true for these pure virtual methods and false for the delegate's, which have default bodies.
    b.method("numberOfComponentsInPickerView:", "q@:@", true)
        .method("pickerView:numberOfRowsInComponent:", "q@:@q", true);
}

void UIPickerViewDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method("pickerView:widthForComponent:", "d@:@q", false)
        .method("pickerView:rowHeightForComponent:", "d@:@q", false)
        .method("pickerView:titleForRow:forComponent:", "@@:@qq", false)
        .method("pickerView:attributedTitleForRow:forComponent:", "@@:@qq", false)
        .method("pickerView:didSelectRow:inComponent:", "v@:@qq", false);
}

void UIPickerView::registerClass(pavo::objc::ClassBuilder<UIPickerView> &b) {
    b.property("dataSource", &UIPickerView::dataSource, &UIPickerView::setDataSource, "W,N")
        .property("delegate", &UIPickerView::delegate, &UIPickerView::setDelegate, "W,N")
        .readonlyProperty("numberOfComponents", &UIPickerView::numberOfComponents, "N")
        .method("numberOfRowsInComponent:", &UIPickerView::numberOfRowsInComponent)
        .method("selectedRowInComponent:", &UIPickerView::selectedRowInComponent)
        .method("selectRow:inComponent:animated:", &UIPickerView::selectRow_inComponent_animated)
        .method("reloadAllComponents", &UIPickerView::reloadAllComponents)
        .method("reloadComponent:", &UIPickerView::reloadComponent)
        .method("rowSizeForComponent:", &UIPickerView::rowSizeForComponent);
}

Ref<UIView> UIPickerView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    // The columns and the band are placed from the bounds, so a change of size needs a new
    // drawing, not a stretched one.
    setContentMode(UIViewContentModeRedraw);
    setClipsToBounds(YES);
    return Ref<UIView>(this);
}

UIPickerViewDataSource *UIPickerView::source() const {
    // This strong reference ends with the function, so callers lock the data source themselves
    // before using the raw pointer returned. The same goes for pickerDelegate.
    Ref<NSObject> d = dataSource_.lock();
    return d ? dynamic_cast<UIPickerViewDataSource *>(d.get()) : nullptr;
}

UIPickerViewDelegate *UIPickerView::pickerDelegate() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<UIPickerViewDelegate *>(d.get()) : nullptr;
}

void UIPickerView::setDataSource(NSObject *dataSource) {
    dataSource_ = Weak<NSObject>(dataSource);
    // Nothing is asked of the new data source here; the next method that needs the columns loads
    // them.
    loaded_ = false;
    setNeedsDisplay();
}

void UIPickerView::setDelegate(NSObject *delegate) {
    // The loaded counts stay valid, as they come from the data source alone; a redraw is enough to
    // pick up new widths, heights and titles.
    delegate_ = Weak<NSObject>(delegate);
    setNeedsDisplay();
}

// --- Columns and rows

void UIPickerView::loadRows(size_t component) {
    Ref<NSObject> holder = dataSource_.lock();
    UIPickerViewDataSource *s = source();
    columns_[component].rows =
        s ? std::max<NSInteger>(0, s->pickerView_numberOfRowsInComponent(this, NSInteger(component))) : 0;
}

void UIPickerView::loadIfNeeded() {
    if (loaded_) return;
    // Set before the data source is called, so that a callback that asks the picker for its counts
    // does not start the loading again.
    loaded_ = true;
    // Keeps the picker alive should a callback drop the last outside reference to it.
    Ref<UIPickerView> keep(this);
    Ref<NSObject> holder = dataSource_.lock();
    UIPickerViewDataSource *s = source();
    // A data source's runaway answer cannot make the picker allocate without bound.
    const NSInteger count = s ? std::clamp<NSInteger>(s->numberOfComponentsInPickerView(this), 0, 1000) : 0;
    // Columns that remain keep their selected row, and added ones start at row 0.
    columns_.resize(size_t(count));
    for (size_t c = 0; c < columns_.size(); ++c)
        loadRows(c);
}

NSInteger UIPickerView::numberOfComponents() {
    loadIfNeeded();
    return NSInteger(columns_.size());
}

NSInteger UIPickerView::numberOfRowsInComponent(NSInteger component) {
    loadIfNeeded();
    return component >= 0 && size_t(component) < columns_.size() ? columns_[size_t(component)].rows : 0;
}

NSInteger UIPickerView::selectedRowInComponent(NSInteger component) {
    loadIfNeeded();
    if (component < 0 || size_t(component) >= columns_.size() || columns_[size_t(component)].rows == 0)
        return -1;
    return columns_[size_t(component)].selected;
}

void UIPickerView::selectRow_inComponent_animated(NSInteger row, NSInteger component, BOOL) {
    // Loading first gives a selection made before the first drawing a column to land in; otherwise
    // it would be dropped as out of range.
    loadIfNeeded();
    if (component < 0 || size_t(component) >= columns_.size()) return;
    columns_[size_t(component)].selected = row;
    setNeedsDisplay();
}

void UIPickerView::reloadAllComponents() {
    std::vector<Column> old = columns_;
    loaded_ = false;
    loadIfNeeded();
    // A selection that no longer fits moves to the last row: row 9 becomes 4 when five rows are
    // left, and 0 when none are. The inner max keeps the upper bound from falling to -1.
    for (size_t c = 0; c < columns_.size() && c < old.size(); ++c)
        columns_[c].selected =
            std::clamp<NSInteger>(old[c].selected, 0, std::max<NSInteger>(0, columns_[c].rows - 1));
    setNeedsDisplay();
}

void UIPickerView::reloadComponent(NSInteger component) {
    loadIfNeeded();
    if (component < 0 || size_t(component) >= columns_.size()) return;
    Column &col = columns_[size_t(component)];
    loadRows(size_t(component));
    col.selected = std::clamp<NSInteger>(col.selected, 0, std::max<NSInteger>(0, col.rows - 1));
    setNeedsDisplay();
}

CGFloat UIPickerView::rowHeight(NSInteger component) {
    Ref<NSObject> holder = delegate_.lock();
    UIPickerViewDelegate *d = pickerDelegate();
    CGFloat h = d ? d->pickerView_rowHeightForComponent(this, component) : 0;
    // drawRect and touchesEnded_withEvent divide by this height, so zero, negative, infinite and
    // NaN answers all give way to the default.
    return std::isfinite(h) && h > 0 ? h : kDefaultRowHeight;
}

std::vector<CGRect> UIPickerView::componentRects() {
    loadIfNeeded();
    std::vector<CGRect> rects;
    const size_t n = columns_.size();
    // Also keeps n - 1 below from wrapping round, as n is unsigned.
    if (n == 0) return rects;
    const CGRect b = bounds();
    Ref<NSObject> holder = delegate_.lock();
    UIPickerViewDelegate *d = pickerDelegate();
    std::vector<CGFloat> widths(n, 0);
    CGFloat fixed = 0;
    size_t shared = 0;
    for (size_t c = 0; c < n; ++c) {
        CGFloat w = d ? d->pickerView_widthForComponent(this, NSInteger(c)) : 0;
        // Zero marks a column that takes a share of the width left over; unusable answers are
        // treated the same.
        widths[c] = std::isfinite(w) && w > 0 ? w : 0;
        if (widths[c] > 0)
            fixed += widths[c];
        else
            ++shared;
    }
    const CGFloat spacing = kComponentSpacing * CGFloat(n - 1);
    // The shared columns split what remains after the fixed widths, the gaps and a margin of one
    // gap at each side. For a width of 320 and three columns, one fixed at 100, that is (320 - 10
    // - 10 - 100) / 2 = 100 each.
    const CGFloat share =
        shared
            ? std::max<CGFloat>(0, (b.size.width - 2 * kComponentSpacing - spacing - fixed) / CGFloat(shared))
            : 0;
    CGFloat total = spacing;
    for (CGFloat &w : widths) {
        if (w == 0) w = share;
        total += w;
    }
    // Centres the whole group: in that example the total is 310 and the first column starts 5 in.
    // A group wider than the bounds sticks out equally on both sides.
    CGFloat x = b.origin.x + (b.size.width - total) / 2;
    for (size_t c = 0; c < n; ++c) {
        rects.push_back(CGRect{{x, b.origin.y}, {widths[c], b.size.height}});
        x += widths[c] + kComponentSpacing;
    }
    return rects;
}

CGSize UIPickerView::rowSizeForComponent(NSInteger component) {
    std::vector<CGRect> rects = componentRects();
    if (component < 0 || size_t(component) >= rects.size()) return CGSize{0, 0};
    return CGSize{rects[size_t(component)].size.width, rowHeight(component)};
}

Ref<NSAttributedString> UIPickerView::titleForRow_forComponent(NSInteger row, NSInteger component) {
    Ref<NSObject> holder = delegate_.lock();
    UIPickerViewDelegate *d = pickerDelegate();
    if (!d) return nullptr;
    // The plain title is asked for only when there is no attributed one.
    if (Ref<NSAttributedString> a = d->pickerView_attributedTitleForRow_forComponent(this, row, component))
        return a;
    Ref<NSString> title = d->pickerView_titleForRow_forComponent(this, row, component);
    return title ? NSAttributedString::alloc()->initWithString(title) : nullptr;
}

CGSize UIPickerView::sizeThatFits(CGSize size) {
    return CGSize{size.width, 216};
}

// --- Drawing

void UIPickerView::drawRect(CGRect) {
    const CGRect b = bounds();
    const CGFloat mid = b.origin.y + b.size.height / 2;
    std::vector<CGRect> rects = componentRects();
    for (size_t c = 0; c < rects.size(); ++c) {
        const CGRect r = rects[c];
        // A copy, so the row count and selection stay the same for the whole column even if a
        // delegate call below changes them.
        const Column col = columns_[c];
        const CGFloat h = rowHeight(NSInteger(c));
        const CGFloat offset = NSInteger(c) == dragColumn_ ? dragOffset_ : 0;
        // Only the rows that can show: the band's row and as many either side as fit.
        const NSInteger reach = NSInteger(std::ceil(b.size.height / 2 / h)) + 1;
        for (NSInteger row = std::max<NSInteger>(0, col.selected - reach);
             row < std::min(col.rows, col.selected + reach + 1); ++row) {
            const CGFloat centre = mid + CGFloat(row - col.selected) * h + offset;
            // Distance from the band as a fraction of half the height. At rest in a 216-point view
            // with 32-point rows, the third row from the band is 96 / 108 = 0.89 away and is
            // drawn, while the fourth, at 128, is skipped.
            const CGFloat distance = std::fabs(centre - mid) / (b.size.height / 2);
            if (distance >= 1) continue;
            Ref<NSAttributedString> title = titleForRow_forComponent(row, NSInteger(c));
            // An empty title has no character at index 0 whose attributes could be read below.
            if (!title || title->length() == 0) continue;
            // The font and colour are set on a copy, which leaves the delegate's own string
            // unchanged.
            Ref<NSMutableAttributedString> shown =
                pavo::objc::cast<NSMutableAttributedString>(title->mutableCopy());
            const NSRange all{0, shown->length()};
            if (!shown->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr))
                shown->addAttribute_value_range(NSFontAttributeName, UIFont::systemFontOfSize(21), all);
            // The colour of the first character is used for the whole title.
            Ref<UIColor> colour = pavo::objc::cast<UIColor>(
                shown->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr));
            if (!colour) colour = UIColor::blackColor();
            // Rows away from the band fade, as the wheel turns them away.
            CGFloat alpha = 1;
            colour->getRed_green_blue_alpha(nullptr, nullptr, nullptr, &alpha);
            // Scales the colour's own alpha, so a translucent title stays translucent. The factor
            // is 1 in the band and falls towards 0.25 at the edge; at a distance of 0.89 it is
            // about 0.33.
            shown->addAttribute_value_range(NSForegroundColorAttributeName,
                                            colour->colorWithAlphaComponent(alpha * (1 - 0.75 * distance)),
                                            all);
            const CGSize s = NSAttributedString_UIKit::size(shown);
            // A title wider than its column starts at the left edge, so its beginning is what
            // remains after clipping.
            const CGFloat x = r.origin.x + std::max<CGFloat>(0, (r.size.width - s.width) / 2);
            CGContextRef ctx = UIGraphicsGetCurrentContext();
            // The saved state limits the clip to this one title; without the restore, clips would
            // add up and cut off the other columns.
            CGContextSaveGState(ctx);
            CGContextClipToRect(ctx, r);
            NSAttributedString_UIKit::drawAtPoint(shown, CGPoint{x, centre - s.height / 2});
            CGContextRestoreGState(ctx);
        }
    }
    // The selection band's hairlines.
    const CGFloat h = rects.empty() ? kDefaultRowHeight : rowHeight(0);
    UIColor::colorWithWhite_alpha(0.8, 1)->setFill();
    UIBezierPath::bezierPathWithRect(CGRect{{b.origin.x, std::round(mid - h / 2)}, {b.size.width, 1}})
        ->fill();
    UIBezierPath::bezierPathWithRect(CGRect{{b.origin.x, std::round(mid + h / 2) - 1}, {b.size.width, 1}})
        ->fill();
}

// --- Touches

void UIPickerView::touchesBegan_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    dragColumn_ = -1;
    if (!touch) return;
    const CGPoint p = touch->locationInView(this);
    std::vector<CGRect> rects = componentRects();
    // Only the horizontal position picks the column. A touch in a gap, or on a column without
    // rows, leaves dragColumn_ at -1 and the later touch callbacks then do nothing.
    for (size_t c = 0; c < rects.size(); ++c)
        if (p.x >= rects[c].origin.x && p.x < rects[c].origin.x + rects[c].size.width && columns_[c].rows > 0)
            dragColumn_ = NSInteger(c);
    dragStartY_ = p.y;
    dragOffset_ = 0;
    dragMoved_ = false;
}

void UIPickerView::touchesMoved_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    if (!touch || dragColumn_ < 0) return;
    dragOffset_ = touch->locationInView(this).y - dragStartY_;
    // Stays set once the finger has gone more than 5 points, so a drag that returns to its start
    // is not taken for a tap.
    if (std::fabs(dragOffset_) > 5) dragMoved_ = true;
    setNeedsDisplay();
}

void UIPickerView::touchesEnded_withEvent(NSSet *touches, UIEvent *) {
    auto *touch = dynamic_cast<UITouch *>(touches ? touches->anyObject() : nullptr);
    const NSInteger c = dragColumn_;
    // Cleared before the early return, so drawRect ignores any offset left over. The size is
    // checked again because a reload during the drag may have removed the column.
    dragColumn_ = -1;
    if (!touch || c < 0 || size_t(c) >= columns_.size()) return;
    // The delegate may release the picker from within its callbacks.
    Ref<UIPickerView> keep(this);
    Column &col = columns_[size_t(c)];
    const CGFloat h = rowHeight(c);
    const CGFloat y = touch->locationInView(this).y;
    NSInteger target;
    // A drag of 70 points down with 32-point rows rounds to 2, so the selection goes back two
    // rows.
    if (dragMoved_) {
        // Dragging down brings earlier rows into the band.
        target = col.selected - NSInteger(std::lround((y - dragStartY_) / h));
    } else {
        // A tap counts rows from the middle of the band: 42 points below it is 42 / 32, rounded to
        // 1, the next row.
        const CGFloat mid = bounds().origin.y + bounds().size.height / 2;
        target = col.selected + NSInteger(std::lround((y - mid) / h));
    }
    target = std::clamp<NSInteger>(target, 0, col.rows - 1);
    dragOffset_ = 0;
    // Needed even when the row stays the same, as the wheel has to spring back from its dragged
    // position.
    setNeedsDisplay();
    if (target == col.selected) return;
    // Stored before the delegate is called, so that it reads the new row if it asks the picker.
    col.selected = target;
    Ref<NSObject> holder = delegate_.lock();
    if (UIPickerViewDelegate *d = pickerDelegate()) d->pickerView_didSelectRow_inComponent(this, target, c);
}

void UIPickerView::touchesCancelled_withEvent(NSSet *, UIEvent *) {
    // The selection was not touched during the drag, so dropping the offset puts the wheel back
    // where it was.
    dragColumn_ = -1;
    dragOffset_ = 0;
    setNeedsDisplay();
}
