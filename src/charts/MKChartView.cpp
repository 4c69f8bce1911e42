/*
 * Runs the common part of a scrolling chart: it pulls values from a data source, works out the
 * axis ranges and keeps views for the records in view. Setters mostly just raise flags; drawRect
 * later settles them in the order reload, axis, layout, since each step feeds the next. Values,
 * their float copies and the record views are kept per (field, record) pair and emptied together
 * on reload. Layout sets the content size, which updates the visible record range, and changes of
 * that range add or remove record views. Grid, axes and labels are drawn by view-sized strips that
 * follow the scroll position.
 */
#include "charts/MKChartView.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSShadow.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIViewAnimation.h"
#include "views/PAVOControlSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

using namespace pavo::charts;

PAVO_OBJC_REGISTER(MKCacheForIndexPath)
PAVO_OBJC_REGISTER(MKChartView)
PAVO_OBJC_REGISTER_PROTOCOL(MKChartViewDataSource)

// ---------------------------------------------------------------- index paths

namespace pavo::charts {

// The field is stored first although it is the second argument: record 7 of field 2 becomes the
// path {2, 7}. recordOf and fieldOf rely on this order.
Ref<NSIndexPath> indexPathForRecord_inField(NSUInteger record, NSUInteger field) {
    const NSUInteger indexes[2] = {field, record};
    return NSIndexPath::indexPathWithIndexes_length(indexes, 2);
}

// A null path reads as 0, which looks the same as record 0, so callers that must tell them apart
// test the path first, as the cache methods do.
NSUInteger recordOf(const NSIndexPath *path) {
    return path ? path->indexAtIndex(1) : 0;
}
NSUInteger fieldOf(const NSIndexPath *path) {
    return path ? path->indexAtIndex(0) : 0;
}

std::string stringValueOf(const NSIndexPath *path) {
    char buf[48];
    // Two 64-bit numbers take at most 20 digits each, so with the dash and the terminator 42 bytes
    // are needed and the 48 are enough.
    std::snprintf(buf, sizeof buf, "%lu-%lu", static_cast<unsigned long>(fieldOf(path)),
                  static_cast<unsigned long>(recordOf(path)));
    return buf;
}

// Reverses stringValueOf: "2-7" gives field 2, record 7. Text without a dash, or with a second one
// as in "2-7-1", gives null.
Ref<NSIndexPath> indexPathWithString(const std::string &text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return nullptr;
    const auto field = NSUInteger(std::strtoull(text.substr(0, dash).c_str(), nullptr, 10));
    const auto record = NSUInteger(std::strtoull(text.substr(dash + 1).c_str(), nullptr, 10));
    return indexPathForRecord_inField(record, field);
}

// Writes out only on success, so on false the caller still has the value it put there. A null
// object, one without the selector and one that throws all give false.
bool answersFloatValue(NSObject *value, float &out) {
    static const SEL floatValue("floatValue");
    if (!value || !value->respondsToSelector(floatValue)) return false;
    try {
        out = pavo::objc::send<float>(value, floatValue);
    } catch (const NSException &) {
        return false; // answers it with something that is no number
    }
    return true;
}

// Tries the known classes first and sends the message only to other objects. Null fails both casts
// and answersFloatValue as well, so it reads as 0.
float floatValueOf(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->floatValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->floatValue();
    float f = 0;
    return answersFloatValue(value, f) ? f : 0;
}

} // namespace pavo::charts

// ---------------------------------------------------------------- cache

NSObject *MKCacheForIndexPath::objectAt(NSUInteger field, NSUInteger record) const {
    // Rows are grown only as far as something was stored or reserved, so a missing row or a record
    // past the end of its row means absent, not an error.
    if (dense(field, record))
        return field < dense_.size() && record < dense_[field].size() ? dense_[field][record].get() : nullptr;
    // The entry carries its own (field, record) pair, and that pair is compared too: an entry
    // found under the same key but stored for another pair reads as absent.
    auto it = sparse_.find(key(field, record));
    return it == sparse_.end() || it->second.first != std::pair{field, record} ? nullptr
                                                                               : it->second.second.get();
}

NSObject *MKCacheForIndexPath::objectAtIndexPath(const NSIndexPath *path) const {
    return path ? objectAt(fieldOf(path), recordOf(path)) : nullptr;
}

void MKCacheForIndexPath::setObjectAt(NSObject *object, NSUInteger field, NSUInteger record) {
    storeObjectAt(Ref<NSObject>(object), field, record);
}

// Storing null is a removal. Otherwise count_ rises only when the slot was empty, so replacing an
// object leaves it unchanged; the test therefore has to come before the slot is overwritten.
void MKCacheForIndexPath::storeObjectAt(Ref<NSObject> object, NSUInteger field, NSUInteger record) {
    if (!object) return removeObjectAt(field, record);
    if (dense(field, record)) {
        // Grows just far enough: storing at field 2, record 5 in an empty cache makes three rows,
        // the last with six slots and the first two empty.
        if (field >= dense_.size()) dense_.resize(field + 1);
        auto &row = dense_[field];
        if (record >= row.size()) row.resize(record + 1);
        if (!row[record]) ++count_;
        row[record] = std::move(object);
        return;
    }
    // The subscript creates an empty slot for a new key, so a null object here means that nothing
    // was stored under it yet.
    auto &slot = sparse_[key(field, record)];
    if (!slot.second) ++count_;
    slot = {{field, record}, std::move(object)};
}

void MKCacheForIndexPath::reserveRecords(NSUInteger field, NSUInteger count) {
    // The last record, count - 1, decides whether the row is dense; a count of 0 has to leave
    // first, as the subtraction would wrap round to a huge index.
    if (count == 0 || !dense(field, count - 1)) return;
    if (field >= dense_.size()) dense_.resize(field + 1);
    // Sized at once: empty slots read as absent, and a row grown one record
    // at a time costs a call per value.
    if (dense_[field].size() < count) dense_[field].resize(count);
}

void MKCacheForIndexPath::setObject_atIndexPath(NSObject *object, const NSIndexPath *path) {
    if (path) setObjectAt(object, fieldOf(path), recordOf(path));
}

void MKCacheForIndexPath::removeObjectAt(NSUInteger field, NSUInteger record) {
    if (dense(field, record)) {
        // The slot is emptied but the row keeps its length, so the records behind it stay where
        // they are. count_ drops only if something was there.
        if (field < dense_.size() && record < dense_[field].size() && dense_[field][record]) {
            dense_[field][record] = nullptr;
            --count_;
        }
        return;
    }
    // erase returns how many entries went, 0 or 1, so removing something absent leaves the count
    // right.
    count_ -= sparse_.erase(key(field, record));
}

void MKCacheForIndexPath::removeObjectAtIndexPath(const NSIndexPath *path) {
    if (path) removeObjectAt(fieldOf(path), recordOf(path));
}

void MKCacheForIndexPath::removeAllObjects() {
    dense_.clear();
    sparse_.clear();
    count_ = 0;
}

void MKCacheForIndexPath::enumerateIndexPathsAndObjectsUsingBlock(
    const std::function<void(NSIndexPath *, NSObject *, BOOL *)> &block) const {
    // Works on a copied list that holds a reference to each object, so the block may remove
    // entries or clear the cache while it runs. It still sees entries that were removed after the
    // copy was made.
    std::vector<std::pair<std::pair<NSUInteger, NSUInteger>, Ref<NSObject>>> entries;
    entries.reserve(count_);
    for (NSUInteger f = 0; f < dense_.size(); ++f)
        for (NSUInteger r = 0; r < dense_[f].size(); ++r)
            if (dense_[f][r]) entries.push_back({{f, r}, dense_[f][r]});
    for (const auto &[k, v] : sparse_)
        entries.push_back(v);
    // Orders by field, then by record, so (0, 5) comes before (1, 0). The sort is needed because
    // the sparse entries were appended after the dense ones.
    std::sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.first < b.first; });
    BOOL stop = NO;
    for (auto &[at, object] : entries) {
        Ref<NSIndexPath> path = indexPathForRecord_inField(at.second, at.first);
        block(path.get(), object.get(), &stop);
        // The flag is read after the block returns, so the entry that sets it has already been
        // handled.
        if (stop) break;
    }
}

// ---------------------------------------------------------------- data source

void MKChartViewDataSource::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The type strings give the result first, then the receiver, the selector and the arguments:
    // "q@:@Q" returns a signed 64-bit number and takes an object and an unsigned 64-bit one. The
    // last argument is true for the three methods that setDataSource counts as answered, and false
    // for the ones it probes.
    b.method("chartView:numberOfRecordsForField:", "q@:@Q", true)
        .method("chartView:valueAtIndexPath:", "@@:@@", true)
        .method("chartView:colorForRecordAtIndexPath:", "@@:@@", true)
        .method("numberOfFieldsInChartView:", "Q@:@", false)
        .method("chartView:labelForFieldAtIndex:", "@@:@Q", false)
        .method("chartView:labelForRecordAtIndex:", "@@:@Q", false);
}

// ---------------------------------------------------------------- chart view

void MKChartView::registerClass(pavo::objc::ClassBuilder<MKChartView> &b) {
    // Scripts make the shadows the charts take; naming the class here links its
    // registration into every program that has charts (a plain static link would drop it).
    NSShadow::class_();
    b.property("animated", &MKChartView::animated, &MKChartView::setAnimated)
        .property("itemWidth", &MKChartView::itemWidth, &MKChartView::setItemWidth)
        .property("itemDistance", &MKChartView::itemDistance, &MKChartView::setItemDistance)
        .property("itemBorderWidth", &MKChartView::itemBorderWidth, &MKChartView::setItemBorderWidth)
        .property("itemCornerRadius", &MKChartView::itemCornerRadius, &MKChartView::setItemCornerRadius)
        .property("autoAxisRanges", &MKChartView::autoAxisRanges, &MKChartView::setAutoAxisRanges)
        .property("shadow", &MKChartView::shadow, &MKChartView::setShadow, "&,N")
        .readonlyProperty("maxNumberOfRecords", &MKChartView::maxNumberOfRecords)
        .method("reloadData", &MKChartView::reloadData)
        .method("setNeedsToReloadData", &MKChartView::setNeedsToReloadData)
        .method("scrollViewDidScroll:", &MKChartView::scrollViewDidScroll);
}

MKChartView::~MKChartView() = default;

Ref<NSObject> MKChartView::init() {
    return initWithFrame(CGRect{});
}

Ref<UIView> MKChartView::initWithFrame(CGRect frame) {
    // The base class calls setFrame before the caches and layers exist, and the override allows
    // for that by leaving early while recordViews_ is null.
    if (!UIScrollView::initWithFrame(frame)) return nullptr;
    // With the geometry flipped, y grows upwards from the bottom edge, as chart values do. Text
    // has to be turned back, which is what topDown in makeStripLayer is for.
    layer()->setGeometryFlipped(YES);
    setBackgroundColor(UIColor::clearColor().get());
    setOpaque(NO);
    // The chart is its own scroll delegate; this is how scrollViewDidScroll gets to move the
    // strips and update the visible records.
    UIScrollView::setDelegate(this);
    recordViews_ = MKCacheForIndexPath::alloc();
    values_ = MKCacheForIndexPath::alloc();
    itemBorderColor_ = UIColor::clearColor();
    axisLineColor_ = UIColor::colorWithWhite_alpha(0.3, 1);
    xGridColor_ = UIColor::colorWithWhite_alpha(0.8, 0.5);
    yGridColor_ = UIColor::colorWithWhite_alpha(0.8, 0.5);
    Ref<UIFont> font = UIFont::systemFontOfSize(UIFont::systemFontSize());
    Ref<NSMutableParagraphStyle> style = NSMutableParagraphStyle::alloc();
    style->init();
    style->setLineBreakMode(NSLineBreakByTruncatingTail);
    style->setAlignment(NSTextAlignmentCenter);
    // The x labels get a paragraph style of their own made from the current fields, because the
    // mutable one is switched to right alignment just below for the y labels.
    xAttributes_ = pavo::views::textAttributes(font.get(), UIColor::blackColor().get(),
                                               NSParagraphStyle::withFields(style->fields()).get());
    style->setAlignment(NSTextAlignmentRight);
    yAttributes_ = pavo::views::textAttributes(font.get(), UIColor::blackColor().get(), style.get());

    const CGRect b = bounds();
    // The order of adding is the stacking order: background, grid, record views, axes, labels.
    // Adding the grid after graph_ would draw its lines across the records.
    background_ = UIView::alloc()->initWithFrame(b);
    background_->setUserInteractionEnabled(NO);
    addSubview(background_.get());
    grid_ = makeStripLayer([](MKChartView *c, CGContextRef ctx) { c->drawGrid(ctx); });
    addSubview(grid_.get());
    graph_ = UIView::alloc()->initWithFrame(b);
    graph_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(graph_.get());
    axis_ = makeStripLayer([](MKChartView *c, CGContextRef ctx) { c->drawAxes(ctx); });
    addSubview(axis_.get());
    label_ = makeStripLayer([](MKChartView *c, CGContextRef ctx) { c->drawLabels(ctx); }, true);
    addSubview(label_.get());
    // Calls the base class directly, because the override would also update the visible record
    // range and resize the views that were just made to fit.
    UIScrollView::setContentSize(frame.size);
    placeDrawingLayers();
    return Ref<UIView>(this);
}

Ref<HSDrawRectBlockView> MKChartView::makeStripLayer(std::function<void(MKChartView *, CGContextRef)> draw,
                                                     bool topDown) {
    // The chart holds the strip and the strip holds this block, so a strong reference here would
    // be a cycle and neither would be freed. If the chart is gone when the block runs, nothing is
    // drawn.
    Weak<MKChartView> weak(this);
    Ref<HSDrawRectBlockView> v = HSDrawRectBlockView::viewWithFrame_drawRectBlock(
        bounds(), [weak, draw = std::move(draw), topDown](HSDrawRectBlockView *view, CGRect) {
            Ref<MKChartView> chart = weak.lock();
            CGContextRef ctx = UIGraphicsGetCurrentContext();
            if (!chart || !ctx) return;
            // The strip's frame starts at the scroll position. Shifting by its origin lets the
            // draw functions work in content coordinates: scrolled to x = 300, content point 320
            // lands at 20 in the strip.
            const CGRect f = view->frame();
            CGContextSaveGState(ctx);
            if (topDown) {
                // Upright text in top-down content coordinates, through the chart's flip.
                CGContextTranslateCTM(ctx, -f.origin.x, chart->contentSize().height - f.origin.y);
                // Together with the shift above, y is measured down from the top of the content:
                // with a content height of 400 and no scrolling, y = 30 ends up at 400 - 30 = 370
                // in the chart's upward axis.
                CGContextScaleCTM(ctx, 1, -1);
            } else {
                CGContextTranslateCTM(ctx, -f.origin.x, -f.origin.y);
            }
            draw(chart.get(), ctx);
            CGContextRestoreGState(ctx);
        });
    v->setOpaque(NO);
    v->setUserInteractionEnabled(NO);
    // Every redraw and scroll of the chart draws the strip again: a backing
    // store of its own would be cleared, drawn, copied and composited for
    // one showing, so it draws straight into what renders it.
    v->layer()->setDrawsDirectly(YES);
    stripLayers_.push_back(v);
    return v;
}

// The strips cover the visible bounds, not the whole content, so their size does not grow with the
// number of records. They are redrawn even if the frame is unchanged, since what they show may
// have changed.
void MKChartView::placeDrawingLayers() {
    const CGRect b = bounds();
    for (auto &v : stripLayers_) {
        if (v->frame() != b) v->setFrame(b);
        v->setNeedsDisplay();
    }
}

void MKChartView::redisplayLayers() {
    for (auto &v : stripLayers_)
        v->setNeedsDisplay();
}

void MKChartView::setNeedsDisplayAll() {
    setNeedsDisplay();
    redisplayLayers();
}

// Opens a change notification for observers. The field must be assigned between this call and
// announceDone with the same key, so that observers see the old value before and the new one
// after.
void MKChartView::announce(const char *key) {
    willChange(key);
}
void MKChartView::announceDone(const char *key) {
    didChange(key);
}

// --- data source and model

MKChartViewDataSource *MKChartView::dataSource() const {
    // The protocol pointer is a plain one and does not keep its object alive. It is handed out
    // only if the weak reference still locks; once the data source is gone the chart acts as if it
    // had none.
    Ref<NSObject> ds = dataSource_.lock();
    return ds ? dataSourceProtocol_ : nullptr;
}

void MKChartView::setDataSource(NSObject *dataSource) {
    // An object that does not implement the protocol is dropped as if null had been passed. Either
    // way the chart has no data source and the coming reload finds no fields.
    dataSource_ = dataSource;
    dataSourceProtocol_ = dynamic_cast<MKChartViewDataSource *>(dataSource);
    if (!dataSourceProtocol_) dataSource_ = nullptr;
    // Cleared first so that no answer of the previous data source is left. The optional selectors
    // are probed once here, and later calls test the stored flags.
    implements_ = {};
    if (dataSourceProtocol_) {
        auto answers = [&](const char *sel) { return bool(dataSource->respondsToSelector(SEL(sel))); };
        // The three required methods count as answered: a C++ data source has them.
        implements_.numberOfRecordsForField = true;
        implements_.valueAtIndexPath = true;
        implements_.colorForRecordAtIndexPath = true;
        implements_.numberOfFields = answers("numberOfFieldsInChartView:");
        implements_.labelForFieldAtIndex = answers("chartView:labelForFieldAtIndex:");
        implements_.labelForRecordAtIndex = answers("chartView:labelForRecordAtIndex:");
        implements_.pointStyle = answers("lineChartView:pointStyleForIndexPath:");
        implements_.pointSize = answers("chartView:pointSizeForIndexPath:");
        implements_.lineWidth = answers("chartView:lineWidthForField:");
        implements_.areaColor = answers("chartView:areaColorForField:");
    }
    setNeedsToReloadData();
}

NSUInteger MKChartView::numberOfFields() const {
    MKChartViewDataSource *ds = dataSource();
    if (!ds) return 0;
    // A data source that does not give a number of fields has one, with index 0.
    if (!implements_.numberOfFields) return 1;
    return ds->numberOfFieldsInChartView(const_cast<MKChartView *>(this));
}

NSUInteger MKChartView::numberOfRecordsForField(NSUInteger field) const {
    MKChartViewDataSource *ds = dataSource();
    if (!ds || !implements_.numberOfRecordsForField) return 0;
    return NSUInteger(ds->chartView_numberOfRecordsForField(const_cast<MKChartView *>(this), field));
}

// Without a label method the index is the label, so record 4 reads "4". A null label from the data
// source becomes an empty string, so the measuring code has a string to work with.
Ref<NSString> MKChartView::labelForRecordAtIndex(NSUInteger record) const {
    MKChartViewDataSource *ds = dataSource();
    if (ds && implements_.labelForRecordAtIndex) {
        Ref<NSString> label = ds->chartView_labelForRecordAtIndex(const_cast<MKChartView *>(this), record);
        return label ? label : NSString::stringWithUTF8String("");
    }
    return NSString::stringWithUTF8String(std::to_string(long(record)).c_str());
}

// Looks in the cache first and asks the data source only on a miss. A value that validateValue
// turns into null is not stored, so the next call asks again. The returned pointer is not an
// owning one: a caller that runs other code before using it should hold a reference, as
// addRecordViewAtIndexPath does.
NSObject *MKChartView::valueAt(NSUInteger field, NSUInteger record) {
    if (NSObject *cached = values_->objectAt(field, record)) return cached;
    MKChartViewDataSource *ds = dataSource();
    if (!ds) return nullptr;
    Ref<NSIndexPath> path = indexPathForRecord_inField(record, field);
    Ref<NSObject> raw = ds->chartView_valueAtIndexPath(this, path.get());
    Ref<NSObject> v = validateValue(raw.get());
    if (!v) return nullptr;
    values_->setObjectAt(v.get(), field, record);
    return v.get();
}

float MKChartView::floatValueAt(NSUInteger field, NSUInteger record) {
    // The known flag is needed beside the number because a stored 0 is a proper value and cannot
    // also mean "not read yet".
    if (field < floats_.size() && record < floats_[field].known.size() && floats_[field].known[record])
        return floats_[field].values[record];
    NSObject *v = valueAt(field, record);
    const float f = floatValueOf(v);
    // Only numbers, which never change, and only while the cache holds them.
    if (dynamic_cast<NSNumber *>(v) && values_->objectAt(field, record) == v) rememberFloat(field, record, f);
    return f;
}

void MKChartView::rememberFloat(NSUInteger field, NSUInteger record, float value) {
    if (field >= 1024 || record >= (NSUInteger(1) << 24)) return; // as far as the value cache is dense
    if (field >= floats_.size()) floats_.resize(field + 1);
    CachedFloats &c = floats_[field];
    if (record >= c.known.size()) {
        // Sizes the row for the largest record count straight away: with 500 records, remembering
        // record 0 makes 500 slots, and the other 499 need no further growth. The new known
        // entries start as false.
        const size_t n = std::max<size_t>(record + 1, maxNumberOfRecords_);
        c.values.resize(n);
        c.known.resize(n);
    }
    c.values[record] = value;
    c.known[record] = true;
}

NSObject *MKChartView::valueAtIndexPath(const NSIndexPath *path) {
    return path ? valueAt(fieldOf(path), recordOf(path)) : nullptr;
}

// The cast is unchecked, so whatever is put into recordViews_ has to be an MKRecordView, as
// addRecordViewAtIndexPath makes sure.
MKRecordView *MKChartView::recordViewAt(NSUInteger field, NSUInteger record) const {
    return static_cast<MKRecordView *>(recordViews_->objectAt(field, record));
}

MKRecordView *MKChartView::recordViewAtIndexPath(const NSIndexPath *path) const {
    return static_cast<MKRecordView *>(recordViews_->objectAtIndexPath(path));
}

// Goes through the cache's copied list in field and record order, so the block may remove views as
// it goes.
void MKChartView::enumerateVisibleRecordViewsUsingBlock(
    const std::function<void(NSIndexPath *, MKRecordView *, BOOL *)> &block) const {
    recordViews_->enumerateIndexPathsAndObjectsUsingBlock(
        [&](NSIndexPath *p, NSObject *o, BOOL *stop) { block(p, static_cast<MKRecordView *>(o), stop); });
}

// --- cycle

namespace {
// The reload prefetch's reading of a value: numbers as they are, texts
// parsed as decimal numbers (absent when they do not parse), other objects
// that answer floatValue as that single-precision number, anything else 0.
// Taken by value: a number, the usual case, is handed back without another retain.
Ref<NSObject> normalisedValue(Ref<NSObject> v) {
    if (dynamic_cast<NSNumber *>(v.get())) return v;
    if (auto *s = dynamic_cast<NSString *>(v.get())) {
        const std::string text = s->utf8();
        char *end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        // The whole text must be a finite number: "12.5" gives 12.5, while "12abc" stops before
        // the end, "1e999" overflows to infinity and an empty text has no digits, so these three
        // give null.
        if (text.empty() || !end || *end != '\0' || !std::isfinite(d)) return nullptr;
        return NSNumber::numberWithDouble(d);
    }
    float f = 0;
    // A null value also ends here and becomes the number 0, unlike text that cannot be parsed,
    // which is left out.
    return NSNumber::numberWithFloat(answersFloatValue(v.get(), f) ? f : 0);
}
} // namespace

void MKChartView::reloadData() {
    // The data source is called many times below and could release the chart; this reference keeps
    // it alive until the method ends.
    Ref<MKChartView> keep(this);
    // Cleared before the data source is asked, so a setNeedsToReloadData made from one of its
    // methods is kept for the next draw.
    needsToReloadData_ = false;
    // The views have to leave the graph view before the cache forgets them, as the cache is how
    // the chart finds them again.
    recordViews_->enumerateIndexPathsAndObjectsUsingBlock(
        [](NSIndexPath *, NSObject *o, BOOL *) { static_cast<UIView *>(o)->removeFromSuperview(); });
    recordViews_->removeAllObjects();
    values_->removeAllObjects();
    floats_.clear();
    // Reset directly, without notification: the views are already gone, so the later
    // setVisibleRecordRange has no old records to remove.
    visibleRecordRange_ = {};
    maxNumberOfRecords_ = 0;
    MKChartViewDataSource *ds = dataSource();
    const NSUInteger F = numberOfFields();
    for (NSUInteger f = 0; f < F; ++f) {
        const uint64_t n = numberOfRecordsForField(f);
        // The longest field decides: fields with 3 and 5 records give 5. It is raised before the
        // values are read because rememberFloat sizes its rows by it.
        maxNumberOfRecords_ = std::max(maxNumberOfRecords_, n);
        // Values are fetched ahead only for automatic ranges, where autoYRange needs them all.
        // With manual ranges valueAt gets each one when it is first wanted.
        if (!autoAxisRanges_ || n == 0 || !ds) continue;
        values_->reserveRecords(f, NSUInteger(n));
        for (uint64_t r = 0; r < n; ++r) {
            Ref<NSIndexPath> path = indexPathForRecord_inField(NSUInteger(r), f);
            Ref<NSObject> v = normalisedValue(ds->chartView_valueAtIndexPath(this, path.get()));
            // Nothing is stored for a text that does not parse, so a later valueAt asks the data
            // source for it again.
            if (!v) continue;
            // Read before the next line moves the reference into the cache, after which v is
            // empty. normalisedValue returns a number or null, so the cast holds here.
            const float value = static_cast<NSNumber *>(v.get())->floatValue();
            values_->storeObjectAt(std::move(v), f, NSUInteger(r));
            rememberFloat(f, NSUInteger(r), value);
        }
    }
    // Comes after the loop because the ranges depend on the values and on the record count, and
    // before the redraw, which places the records by those ranges.
    recalculateAxis();
    setNeedsToRedrawItems();
    setNeedsDisplayAll();
}

// Only marks the work; drawRect does it. Several calls before the next draw therefore cost one
// reload.
void MKChartView::setNeedsToReloadData() {
    needsToReloadData_ = true;
    setNeedsDisplay();
}

void MKChartView::setNeedsToRecalculateAxis() {
    needsToRecalculateAxis_ = true;
    setNeedsDisplay();
}

void MKChartView::setNeedsToRedrawItems() {
    needsToRedrawItems_ = true;
    // Asks for an empty range so that the present record views are dropped and the next layout
    // makes them anew with the current settings.
    setVisibleRecordRange({0, 0});
    setNeedsLayout();
}

void MKChartView::recalculateAxis() {
    needsToRecalculateAxis_ = false;
    // Both offsets start from 0 because the label steps below set them only if there are labels to
    // make room for; otherwise an old offset would remain.
    labelOffsetX_ = 0;
    labelOffsetY_ = 0;
    if (autoAxisRanges_) {
        autoXRange();
        autoYRange();
    }
    // The label steps need the ranges from above, as the y labels are measured from yRange_. The
    // visible ranges are copied afterwards because the y step may still change yRange_. With
    // manual ranges the visible ones are left alone.
    adjustedXRangeToShowLabels();
    adjustedYRangeToShowLabels();
    if (autoAxisRanges_) {
        xVisible_ = xRange_;
        yVisible_ = yRange_;
    }
}

void MKChartView::autoYRange() {
    // Starting at 0 keeps zero inside the range: values from 3 to 9 still give a lowest of 0. If
    // all values are negative, the highest stays at autoRangeFloor().
    float lowest = 0, highest = autoRangeFloor();
    const NSUInteger F = numberOfFields();
    for (NSUInteger f = 0; f < F; ++f)
        for (uint64_t r = 0; r < maxNumberOfRecords_; ++r) {
            // A NaN changes neither bound: the running bound is the first argument of min and max,
            // and these return it when the comparison is false.
            const float v = floatValueAt(f, NSUInteger(r));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    const AutoRange a = autoRange(lowest, highest);
    setYRangeSilently(a.range);
    yGridInterval_ = a.gridInterval;
}

void MKChartView::adjustedXRangeToShowLabels() {
    // The records start to the right of the y labels: a text 20 wide, plus the 5 that
    // labelSizeForAxisY adds, plus a padding of 4, gives an offset of 29.
    if (showsYLabels_) labelOffsetX_ = labelSizeForAxisY().width + labelPadding_;
}

void MKChartView::adjustedYRangeToShowLabels() {
    if (!autoAxisRanges_) return;
    const double hx = labelSizeForAxisX().height, hy = labelSizeForAxisY().height;
    // The interval is rounded first because the label sizes measured after the range change are
    // taken with it.
    yGridInterval_ = roundedGridInterval(yGridInterval_);
    yRange_ = normalisedRange(yRangeWithLabelRoom(yRange_, showsXLabels_, showsYLabels_, hx, hy,
                                                  labelPadding_, bounds().size.height, &labelOffsetY_));
    // The label room was measured on the range before this step, whose top
    // can have a digit fewer than the labels now shown (99 before, 100 after):
    // measured again, so the widest label is not wrapped out of its box.
    if (showsYLabels_) labelOffsetX_ = std::max(labelOffsetX_, labelSizeForAxisY().width + labelPadding_);
}

CGSize MKChartView::labelSizeForAxisXAtRecord(NSUInteger record) {
    Ref<NSString> label = labelForRecordAtIndex(record);
    return NSString_UIKit::sizeWithAttributes(label.get(), xAttributes_.get());
}

CGSize MKChartView::labelSizeForAxisX() {
    // Without records there is no last record to ask the data source about.
    if (maxNumberOfRecords_ == 0)
        return NSString_UIKit::sizeWithAttributes(NSString::stringWithUTF8String("-1").get(),
                                                  xAttributes_.get());
    // The label of the last record stands for all of them, so the data source is asked once and
    // not for each record: with 120 records, it is record 119.
    return labelSizeForAxisXAtRecord(NSUInteger(maxNumberOfRecords_ - 1));
}

CGSize MKChartView::labelSizeForAxisY() {
    Ref<NSString> text = NSString::stringWithUTF8String(yLabelSizingText(yRange_, yGridInterval_).c_str());
    CGSize s = NSString_UIKit::sizeWithAttributes(text.get(), yAttributes_.get());
    s.width += 5.0;
    return s;
}

// --- properties

void MKChartView::setItemWidth(double w) {
    // The sign is dropped before the comparison, so setting -20 when the width is 20 changes
    // nothing and notifies nobody.
    w = std::fabs(w);
    if (w == itemWidth_) return;
    announce("itemWidth");
    itemWidth_ = w;
    announceDone("itemWidth");
    reportItemMetric("itemWidth");
    setNeedsToRedrawItems();
}

void MKChartView::setItemDistance(double d) {
    d = std::fabs(d);
    if (d == itemDistance_) return;
    announce("itemDistance");
    itemDistance_ = d;
    announceDone("itemDistance");
    reportItemMetric("itemDistance");
    setNeedsToRedrawItems();
}

double MKChartView::itemRealDistance() const {
    // The qualified name is needed: inside this method the plain name would find the member itself
    // and not the free function that does the calculation.
    return pavo::charts::itemRealDistance(itemDistance_, maxNumberOfRecords_, frame().size.width,
                                          labelOffsetX_, itemWidth_);
}

// The border and corner setters change the present views in place, since no view moves; views made
// later get the stored values in addRecordViewAtIndexPath.
void MKChartView::setItemBorderColor(UIColor *c) {
    changeValue("itemBorderColor", itemBorderColor_, Ref<UIColor>(c));
    enumerateVisibleRecordViewsUsingBlock(
        [&](NSIndexPath *, MKRecordView *v, BOOL *) { v->setBorderColor(c); });
}

void MKChartView::setItemBorderWidth(double w) {
    changeValue("itemBorderWidth", itemBorderWidth_, w);
    enumerateVisibleRecordViewsUsingBlock(
        [&](NSIndexPath *, MKRecordView *v, BOOL *) { v->setBorderWidth(w); });
}

void MKChartView::setItemCornerRadius(double r) {
    changeValue("itemCornerRadius", itemCornerRadius_, r);
    enumerateVisibleRecordViewsUsingBlock(
        [&](NSIndexPath *, MKRecordView *v, BOOL *) { v->setCornerRadius(r); });
}

void MKChartView::setItemDecorationStyle(int32_t s) {
    itemDecorationStyle_ = s;
    // Unlike the border settings, a new style is not passed to the present views but has them made
    // again.
    setNeedsToRedrawItems();
}

void MKChartView::setShadow(NSObject *shadow) {
    shadow_ = shadow;
    // The record views' shadows fall outside the graph view, so it stops clipping.
    graph_->setClipsToBounds(NO);
    CALayer *layer = graph_->layer();
    layer->setMasksToBounds(NO);
    // Anything that is not an NSShadow, null included, switches the shadow off. The shadow is set
    // on the layer of the graph view, so it applies to the records together and not to each view.
    if (auto *s = dynamic_cast<NSShadow *>(shadow)) {
        layer->setShadowOffset(s->shadowOffset());
        // If the shadow has no UIColor, the layer keeps the colour it had.
        if (auto *colour = dynamic_cast<UIColor *>(s->shadowColor().get()))
            layer->setShadowColor(colour->CGColor());
        layer->setShadowRadius(s->shadowBlurRadius());
        layer->setShadowOpacity(0.8f);
    } else {
        // No shadow object: no shadow (rather than one of zero offset and blur).
        layer->setShadowOffset(CGSizeZero);
        layer->setShadowRadius(0);
        layer->setShadowOpacity(0);
    }
    setNeedsToRedrawItems();
}

void MKChartView::setAutoAxisRanges(BOOL on) {
    changeValue("autoAxisRanges", autoAxisRanges_, on);
    // From here on recalculateAxis no longer works out the ranges, so the chart keeps its present
    // scale until one of these setters is called with something else.
    if (!on) {
        // The current values become the manual ones.
        setXAxisGridInterval(xGridInterval_);
        setYAxisGridInterval(yGridInterval_);
        setXAxisRange(xRange_);
        setYAxisRange(yRange_);
        setXAxisVisibleRange(xVisible_);
        setYAxisVisibleRange(yVisible_);
    }
    setNeedsToRecalculateAxis();
    setNeedsToRedrawItems();
}

void MKChartView::setXAxisRange(_NSSignedRange r) {
    // Normalised before the comparison, so two ways of writing the same range do not count as a
    // change.
    r = normalisedRange(r);
    if (r == xRange_) return;
    announce("xAxisRange");
    xRange_ = r;
    // The visible part may not be longer than the whole: with 8 units visible, cutting the range
    // to 6 makes the visible length 6. Its location stays as it is.
    if (r.length < xVisible_.length) xVisible_.length = r.length;
    announceDone("xAxisRange");
    needsToMoveToInitialPoint_ = true;
    setNeedsToRedrawItems();
}

void MKChartView::setYAxisRange(_NSSignedRange r) {
    r = normalisedRange(r);
    if (r == yRange_) return;
    announce("yAxisRange");
    yRange_ = r;
    if (r.length < yVisible_.length) yVisible_.length = r.length;
    announceDone("yAxisRange");
    needsToMoveToInitialPoint_ = true;
    setNeedsToRedrawItems();
}

void MKChartView::setXAxisVisibleRange(_NSSignedRange r) {
    r = normalisedRange(r);
    if (r == xVisible_) return;
    announce("xAxisVisibleRange");
    xVisible_ = r;
    announceDone("xAxisVisibleRange");
    // The scroll position follows from the visible range, so the next layout has to work it out
    // again.
    needsToMoveToInitialPoint_ = true;
    setNeedsToRedrawItems();
}

void MKChartView::setYAxisVisibleRange(_NSSignedRange r) {
    r = normalisedRange(r);
    if (r == yVisible_) return;
    announce("yAxisVisibleRange");
    yVisible_ = r;
    announceDone("yAxisVisibleRange");
    needsToMoveToInitialPoint_ = true;
    setNeedsToRedrawItems();
}

// The axis and grid setters redraw just the strip that shows them, since line colours and widths
// move no record.
void MKChartView::setAxisLineColor(UIColor *c) {
    changeValue("axisLineColor", axisLineColor_, Ref<UIColor>(c));
    axis_->setNeedsDisplay();
}
void MKChartView::setAxisLineWidth(double w) {
    changeValue("axisLineWidth", axisLineWidth_, w);
    axis_->setNeedsDisplay();
}
void MKChartView::setShowsXAxis(BOOL s) {
    changeValue("showsXAxis", showsXAxis_, s);
    axis_->setNeedsDisplay();
}
void MKChartView::setShowsYAxis(BOOL s) {
    changeValue("showsYAxis", showsYAxis_, s);
    axis_->setNeedsDisplay();
}
void MKChartView::setShowsXAxisLabels(BOOL s) {
    changeValue("showsXAxisLabels", showsXLabels_, s);
    // Labels take room from the records, so switching them on or off changes the offsets and, with
    // automatic ranges, the y range too; redrawing the label strip alone would leave the records
    // in the wrong place. The text attributes need the same for their change of size.
    setNeedsToRecalculateAxis();
    setNeedsToRedrawItems();
    label_->setNeedsDisplay();
}
void MKChartView::setShowsYAxisLabels(BOOL s) {
    changeValue("showsYAxisLabels", showsYLabels_, s);
    setNeedsToRecalculateAxis();
    setNeedsToRedrawItems();
    label_->setNeedsDisplay();
}
void MKChartView::setXAxisLabelTextAttributes(NSDictionary *a) {
    changeValue("xAxisLabelTextAttributes", xAttributes_, Ref<NSDictionary>(a));
    setNeedsToRecalculateAxis();
    setNeedsToRedrawItems();
    label_->setNeedsDisplay();
}
void MKChartView::setYAxisLabelTextAttributes(NSDictionary *a) {
    changeValue("yAxisLabelTextAttributes", yAttributes_, Ref<NSDictionary>(a));
    setNeedsToRecalculateAxis();
    setNeedsToRedrawItems();
    label_->setNeedsDisplay();
}
void MKChartView::setXAxisGridLineColor(UIColor *c) {
    changeValue("xAxisGridLineColor", xGridColor_, Ref<UIColor>(c));
    grid_->setNeedsDisplay();
}
void MKChartView::setYAxisGridLineColor(UIColor *c) {
    changeValue("yAxisGridLineColor", yGridColor_, Ref<UIColor>(c));
    grid_->setNeedsDisplay();
}
void MKChartView::setXAxisGridLineWidth(double w) {
    changeValue("xAxisGridLineWidth", xGridWidth_, w);
    grid_->setNeedsDisplay();
}
void MKChartView::setYAxisGridLineWidth(double w) {
    changeValue("yAxisGridLineWidth", yGridWidth_, w);
    grid_->setNeedsDisplay();
}
void MKChartView::setXAxisGridInterval(double i) {
    if (i == xGridInterval_) return;
    announce("xAxisGridInterval");
    xGridInterval_ = i;
    announceDone("xAxisGridInterval");
    grid_->setNeedsDisplay();
    label_->setNeedsDisplay();
}
// There is no test for an equal value here as there is for x, so setting the same interval again
// still notifies and redraws.
void MKChartView::setYAxisGridInterval(double i) {
    announce("yAxisGridInterval");
    yGridInterval_ = i;
    announceDone("yAxisGridInterval");
    grid_->setNeedsDisplay();
    label_->setNeedsDisplay();
}
// An offset set here lasts until the next recalculateAxis, which starts again from 0.
void MKChartView::setLabelOffsetX(double v) {
    changeValue("labelOffsetX", labelOffsetX_, v);
    label_->setNeedsDisplay();
}
void MKChartView::setLabelOffsetY(double v) {
    changeValue("labelOffsetY", labelOffsetY_, v);
    label_->setNeedsDisplay();
}

// --- geometry

CGPoint MKChartView::zeroPointOffset() const {
    const _NSSignedRange y = yAxisRange(), yv = yAxisVisibleRange();
    const double H = bounds().size.height;
    // Gives the height of the value 0 above the bottom edge: for a view 200 high, a range starting
    // at -20 and 100 units visible, it is 200 * 20 / 100 = 40. A visible length of 0 would divide
    // by zero, so the height is 0 then.
    return {labelOffsetX_, yv.length ? H * double(-y.location) / double(yv.length) : 0};
}

void MKChartView::resetContentSize() {
    // The zero size is raised to the bounds by setContentSize, so the content exactly fills the
    // view.
    setContentSize(CGSize{0, 0});
}

void MKChartView::setContentSize(CGSize size) {
    const CGSize b = bounds().size;
    // The content is at least as large as the view: a width of 100 in a view 320 wide becomes 320.
    size.width = std::max(size.width, b.width);
    size.height = std::max(size.height, b.height);
    // Has to follow the max, which lets an infinite or NaN size through; such a size falls back to
    // that of the view.
    if (!std::isfinite(size.width)) size.width = b.width;
    if (!std::isfinite(size.height)) size.height = b.height;
    UIScrollView::setContentSize(size);
    needsToUpateVisibleRange();
    const CGRect content{{0, 0}, size};
    // The graph and the background cover the whole content and scroll with it, while the strips
    // are placed on the visible part.
    if (graph_->frame() != content) graph_->setFrame(content);
    if (background_->frame() != content) background_->setFrame(content);
    placeDrawingLayers();
}

void MKChartView::setContentOffset(CGPoint offset) {
    UIScrollView::setContentOffset(offset);
}

// Scrolling changes which records are in view and where the strips belong, so the range is updated
// and the strips are moved and redrawn.
void MKChartView::scrollViewDidScroll(NSObject *) {
    needsToUpateVisibleRange();
    placeDrawingLayers();
    setNeedsDisplay();
}

void MKChartView::setFrame(CGRect frame) {
    // Read before the base class changes the frame. A pure move leaves the size equal, and then
    // nothing has to be laid out again.
    const CGSize old = this->frame().size;
    UIScrollView::setFrame(frame);
    // The platform's initWithFrame: sets the frame before the chart's parts exist.
    if (!recordViews_) return;
    if (old != frame.size) {
        animationDisabled_ = true;
        placeDrawingLayers();
        setNeedsToRedrawItems();
    }
}

void MKChartView::layoutSubviews() {
    Ref<MKChartView> keep(this);
    // Cleared at the start, so a redraw asked for during the layout is not lost and drawRect does
    // not repeat a layout that is already done.
    needsToRedrawItems_ = false;
    resetContentSize();
    // Done once per request; otherwise each layout would throw away the position the user has
    // scrolled to.
    if (needsToMoveToInitialPoint_) {
        needsToMoveToInitialPoint_ = false;
        const CGSize b = bounds().size, c = contentSize();
        // Turns the start of the visible range into an offset: a view of 300 showing 5 units from
        // 10 in a range from 0 gives 300 * 10 / 5 = 600. With content 900 wide that just fits;
        // from 12 it would be 720, which is cut back to 900 - 300 = 600. A negative offset becomes
        // 0.
        auto axis = [](double extent, double content, _NSSignedRange visible, _NSSignedRange range) {
            double o = visible.length
                           ? extent * double(visible.location - range.location) / double(visible.length)
                           : 0;
            if (o < 0) return 0.0;
            if (o + extent > content) o = content - extent;
            return std::max(o, 0.0);
        };
        setContentOffset(CGPoint{axis(b.width, c.width, xAxisVisibleRange(), xAxisRange()),
                                 axis(b.height, c.height, yAxisVisibleRange(), yAxisRange())});
    }
    UIScrollView::layoutSubviews();
    redisplayLayers();
}

void MKChartView::drawRect(CGRect rect) {
    // The order matters. A reload recalculates the axis and clears that flag, so the second step
    // does not repeat the work, and both reload and range changes can leave the layout for the
    // third.
    if (needsToReloadData_) reloadData();
    if (needsToRecalculateAxis_) recalculateAxis();
    if (needsToRedrawItems_) layoutSubviews();
    UIScrollView::drawRect(rect);
}

BOOL MKChartView::displayLayer(CALayer *l) {
    if (l != layer()) return UIScrollView::displayLayer(l);
    // Called for the pending reload, axis and layout work, which has to be done before the chart
    // shows. Layers other than the chart's own go to the base class.
    drawRect(bounds());
    // The chart itself draws nothing (its layer views do): no backing store.
    l->setContents(backgroundImage());
    return YES;
}

// --- record views

void MKChartView::setVisibleRecordRange(RecordRange range) {
    // Compares the old and the new range and touches only the difference, so records in both keep
    // their views. From 2-5 to 4-8, records 2 and 3 go and 6, 7 and 8 come; from 4-7 to 2-5,
    // records 6 and 7 go and 3 and 2 come.
    const uint64_t N = maxNumberOfRecords_;
    range = N == 0 ? RecordRange{0, 0} : clampedRecordRange(range, N);
    announce("visibleRecordRange");
    const RecordRange old = visibleRecordRange_;
    visibleRecordRange_ = range;
    announceDone("visibleRecordRange");
    // Signed, because the loop that adds records on the left counts down and ends at -1 when the
    // new range starts at 0; an unsigned counter would wrap round and go on.
    const int64_t oldLoc = int64_t(old.location), oldEnd = int64_t(old.location + old.length);
    const int64_t newLoc = int64_t(range.location), newEnd = int64_t(range.location + range.length);
    // The data source is asked for its fields only if there are views to remove or records to add.
    const NSUInteger F = recordViews_->count() || range.length ? numberOfFields() : 0;
    auto removeRecord = [&](int64_t r) {
        for (NSUInteger f = 0; f < F; ++f)
            removeRecordViewAtIndexPath(f, NSUInteger(r));
    };
    for (int64_t r = oldLoc; r < std::min(newLoc, oldEnd); ++r)
        removeRecord(r);
    for (int64_t r = std::max(newEnd, oldLoc); r < oldEnd; ++r)
        removeRecord(r);
    // Counts the records added so far in this change, not the views, so the fields of one record
    // share a number when the animation delay is chosen.
    NSUInteger animatedRecords = 0;
    auto addRecord = [&](int64_t r) {
        for (NSUInteger f = 0; f < F; ++f)
            addRecordViewAtIndexPath(f, NSUInteger(r), animatedRecords);
        ++animatedRecords;
    };
    // Adds on the left from the old edge outwards, so that the record next to those already shown
    // gets the lowest number.
    for (int64_t r = std::min(oldLoc, newEnd) - 1; r >= newLoc; --r)
        addRecord(r);
    for (int64_t r = std::max(oldEnd, newLoc); r < newEnd; ++r)
        addRecord(r);
    setNeedsDisplay();
    animationDisabled_ = false;
}

void MKChartView::addRecordViewAtIndexPath(NSUInteger field, NSUInteger record, NSUInteger animatedRecords) {
    const bool animate = animated_ && !animationDisabled_;
    // Leaves before the value is fetched when the record needs no view and has none. A record that
    // has a view goes on, so that the view is brought up to date.
    if (!needsRecordViewAt(field, record, animate) && !recordViewAt(field, record)) return;
    NSObject *value = valueAt(field, record);
    // The cache may drop the value while the data source or a subclass runs below; this reference
    // keeps it alive to the end.
    Ref<NSObject> keepValue(value);
    Ref<MKRecordView> view = recordViewForIndexPath(field, record, value, animate);
    if (view) {
        MKChartViewDataSource *ds = dataSource();
        Ref<NSIndexPath> path = indexPathForRecord_inField(record, field);
        view->setColor(ds ? ds->chartView_colorForRecordAtIndexPath(this, path.get()).get() : nullptr);
        view->setBorderWidth(itemBorderWidth_);
        view->setBorderColor(itemBorderColor_.get());
        view->setCornerRadius(itemCornerRadius_);
        view->setDecorationStyle(itemDecorationStyle_);
        // A value that is not a number reaches the view as null.
        view->setValue(dynamic_cast<NSNumber *>(value));
        // A view already in the cache has just been updated and is also in the graph view, so only
        // a new one is stored and added.
        if (!recordViewAt(field, record)) {
            recordViews_->setObjectAt(view.get(), field, record);
            graph_->addSubview(view.get());
        }
    }
    if (!animate) return;
    // Looked up again because recordViewForIndexPath may have returned nothing; an earlier view
    // can still be animated, and without one there is nothing to do.
    MKRecordView *target = recordViewAt(field, record);
    if (!target) return;
    auto animation = animationHandlerForRecordView(target, field, record, value);
    auto completion = animationCompletionHandlerForRecordView(target, field, record, value);
    pavo::uikit::animateWithDuration_delay_options_animations_completion(
        animationDurationForRecordView(field, record, value),
        animationDelayForRecordView(field, record, value, animatedRecords),
        pavo::uikit::UIViewAnimationOptionCurveLinear, animation ? animation : [] {}, std::move(completion));
}

void MKChartView::removeRecordViewAtIndexPath(NSUInteger field, NSUInteger record) {
    MKRecordView *view = recordViewAt(field, record);
    if (!view) return;
    // The superview and the cache may hold the last references, so this one keeps the view alive
    // until both have let go.
    Ref<MKRecordView> keep(view);
    view->removeFromSuperview();
    recordViews_->removeObjectAt(field, record);
}

// The base chart makes no views, so it shows no records; a subclass returns the view for its kind
// of chart here.
Ref<MKRecordView> MKChartView::recordViewForIndexPath(NSUInteger, NSUInteger, NSObject *, bool) {
    return nullptr;
}

// A subclass gives the frame that the default animation handler moves the view to; here it is
// empty.
CGRect MKChartView::rectForRecordView(MKRecordView *, NSUInteger, NSUInteger, NSObject *) {
    return CGRect{};
}

std::function<void()> MKChartView::animationHandlerForRecordView(MKRecordView *view, NSUInteger field,
                                                                 NSUInteger record, NSObject *value) {
    // Weak references keep a waiting animation from holding on to a chart or view that is no
    // longer used; if either is gone, the block does nothing. The value is held strongly, so it
    // outlives a cleared cache. The frame is worked out when the block runs and so follows the
    // ranges of that moment.
    Weak<MKChartView> weak(this);
    Weak<MKRecordView> weakView(view);
    Ref<NSObject> v(value);
    return [weak, weakView, field, record, v] {
        Ref<MKChartView> c = weak.lock();
        Ref<MKRecordView> rv = weakView.lock();
        if (c && rv) rv->setFrame(c->rectForRecordView(rv.get(), field, record, v.get()));
    };
}
