// The chart view base: a scroll view that draws values of a data source
// organised as fields (series) by records (points). It owns the data model
// (two index-path caches: record views and values), the reload / recalculate
// / redraw cycle, the automatic ranges, the content size and the bookkeeping
// of the record views of the visible records; the chart types fill in the
// template operations (the virtual members below).
//
// Layers: over a plain background view lie the grid, the graph (the parent of
// the record views), the axis and the label layer views, in that order. The
// chart's layer is flipped, so content coordinates have their origin at the
// bottom left with y up. The drawing layer views cover the visible strip only
// and follow the scroll; they translate their drawing into content
// coordinates, so a long chart keeps one screen of backing store. The graph
// view holds the record views in content coordinates and draws nothing.
//
// The data source is not retained. Its optional methods are found by
// selector when it is set; its required ones are called without a test.
#pragma once

#include "charts/HSDrawRectBlockView.h"
#include "charts/MKChartMath.h"
#include "charts/MKRecordView.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/objc/Protocol.h"
#include "platform/uikit/UIScrollView.h"

#include <functional>
#include <unordered_map>
#include <vector>

class MKChartView;

// Index paths of the kit: [field, record] (or [axis, record] for scatter).
namespace pavo::charts {
Ref<NSIndexPath> indexPathForRecord_inField(NSUInteger record, NSUInteger field);
inline Ref<NSIndexPath> indexPathForRecord_axis(NSUInteger record, NSUInteger axis) {
    return indexPathForRecord_inField(record, axis);
}
NSUInteger recordOf(const NSIndexPath *path);
NSUInteger fieldOf(const NSIndexPath *path);
// "%lu-%lu" of field and record.
std::string stringValueOf(const NSIndexPath *path);
// Two parts separated by "-" give [first, second]; anything else nil.
Ref<NSIndexPath> indexPathWithString(const std::string &text);
// A value read as the charts read it: floatValue, nil and others as 0.
float floatValueOf(NSObject *value);
// Whether the object answers floatValue with a number; that number in `out`.
bool answersFloatValue(NSObject *value, float &out);
} // namespace pavo::charts

// Objects by index path, enumerated in path order.
//
// The charts fill records 0 to n - 1 of each field, so records below
// kDenseRecords sit in one slot array per field (a reload of many records
// costs no hashing and no node per value); records beyond it, and fields
// beyond kDenseFields, fall back to a map.
class MKCacheForIndexPath : public NSObject {
    PAVO_OBJC_CLASS(MKCacheForIndexPath, NSObject)
  public:
    MKCacheForIndexPath() = default;
    NSObject *objectAtIndexPath(const NSIndexPath *path) const;
    NSObject *objectAt(NSUInteger field, NSUInteger record) const;
    void setObject_atIndexPath(NSObject *object, const NSIndexPath *path);
    void setObjectAt(NSObject *object, NSUInteger field, NSUInteger record);
    // The same, keeping the reference handed in instead of taking another.
    void storeObjectAt(Ref<NSObject> object, NSUInteger field, NSUInteger record);
    // Slots for records 0 to count - 1 of a field, which a reload is about to set.
    void reserveRecords(NSUInteger field, NSUInteger count);
    void removeObjectAtIndexPath(const NSIndexPath *path);
    void removeObjectAt(NSUInteger field, NSUInteger record);
    void removeAllObjects();
    size_t count() const { return count_; }
    void enumerateIndexPathsAndObjectsUsingBlock(
        const std::function<void(NSIndexPath *path, NSObject *object, BOOL *stop)> &block) const;

  private:
    static constexpr NSUInteger kDenseFields = 1024, kDenseRecords = NSUInteger(1) << 24;
    static bool dense(NSUInteger field, NSUInteger record) {
        return field < kDenseFields && record < kDenseRecords;
    }
    static uint64_t key(NSUInteger field, NSUInteger record) { return (uint64_t(field) << 40) ^ record; }
    // dense_[field][record]: the object, or null; rows grow to the highest record set or reserved.
    std::vector<std::vector<Ref<NSObject>>> dense_;
    std::unordered_map<uint64_t, std::pair<std::pair<NSUInteger, NSUInteger>, Ref<NSObject>>> sparse_;
    size_t count_ = 0; // objects held, dense and sparse
};

class MKChartViewDataSource : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(MKChartViewDataSource)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual NSInteger chartView_numberOfRecordsForField(MKChartView *chart, NSUInteger field) = 0;
    virtual Ref<NSObject> chartView_valueAtIndexPath(MKChartView *chart, NSIndexPath *path) = 0;
    virtual Ref<UIColor> chartView_colorForRecordAtIndexPath(MKChartView *chart, NSIndexPath *path) = 0;
    // Optional: called only when the data source answers the selector.
    virtual NSUInteger numberOfFieldsInChartView(MKChartView *) { return 1; }
    virtual Ref<NSString> chartView_labelForFieldAtIndex(MKChartView *, NSUInteger) { return nullptr; }
    virtual Ref<NSString> chartView_labelForRecordAtIndex(MKChartView *, NSUInteger) { return nullptr; }
    // Optional, of the line, area and scatter charts.
    virtual NSInteger lineChartView_pointStyleForIndexPath(MKChartView *, NSIndexPath *) { return 1; }
    virtual double chartView_pointSizeForIndexPath(MKChartView *, NSIndexPath *) { return 6; }
    virtual double chartView_lineWidthForField(MKChartView *, NSUInteger) { return 1; }
    virtual Ref<UIColor> chartView_areaColorForField(MKChartView *, NSUInteger) { return nullptr; }
};

// Which optional methods the data source answers, recorded when it is set.
struct MKChartViewDataSourceImplements {
    bool numberOfRecordsForField = false, valueAtIndexPath = false, colorForRecordAtIndexPath = false,
         numberOfFields = false, labelForFieldAtIndex = false, labelForRecordAtIndex = false;
    // The line, area and scatter charts' own.
    bool pointStyle = false, pointSize = false, lineWidth = false, areaColor = false;
};

class MKChartView : public UIScrollView {
    PAVO_OBJC_CLASS(MKChartView, UIScrollView)
  public:
    MKChartView() = default;
    ~MKChartView() override;
    static void registerClass(pavo::objc::ClassBuilder<MKChartView> &b);

    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    // --- Data source and model
    MKChartViewDataSource *dataSource() const;
    void setDataSource(NSObject *dataSource);
    const MKChartViewDataSourceImplements &dataSourceImplements() const { return implements_; }
    Ref<NSObject> delegate() const { return chartDelegate_.lock(); }
    void setDelegate(NSObject *delegate) { chartDelegate_ = delegate; }

    virtual NSUInteger numberOfFields() const;
    NSUInteger numberOfRecordsForField(NSUInteger field) const;
    Ref<NSString> labelForRecordAtIndex(NSUInteger record) const;
    // The cached value, else the data source's through validateValue:.
    NSObject *valueAtIndexPath(const NSIndexPath *path);
    NSObject *valueAt(NSUInteger field, NSUInteger record);
    float floatValueAt(NSUInteger field, NSUInteger record);
    MKRecordView *recordViewAtIndexPath(const NSIndexPath *path) const;
    MKRecordView *recordViewAt(NSUInteger field, NSUInteger record) const;
    void enumerateVisibleRecordViewsUsingBlock(
        const std::function<void(NSIndexPath *, MKRecordView *, BOOL *)> &block) const;
    uint64_t maxNumberOfRecords() const { return maxNumberOfRecords_; }
    pavo::charts::RecordRange visibleRecordRange() const { return visibleRecordRange_; }

    // --- Cycle
    virtual void reloadData();
    void setNeedsToReloadData();
    void setNeedsToRecalculateAxis();
    virtual void setNeedsToRedrawItems();
    void recalculateAxis();
    bool needsToReloadData() const { return needsToReloadData_; }
    bool needsToRedrawItems() const { return needsToRedrawItems_; }

    // --- Properties (each setter as the kit's rules say)
    BOOL animated() const { return animated_; }
    void setAnimated(BOOL a) { animated_ = a; }
    double itemWidth() const { return itemWidth_; }
    void setItemWidth(double w);
    double itemDistance() const { return itemDistance_; }
    void setItemDistance(double d);
    virtual double itemRealDistance() const;
    Ref<UIColor> itemBorderColor() const { return itemBorderColor_; }
    void setItemBorderColor(UIColor *c);
    double itemBorderWidth() const { return itemBorderWidth_; }
    void setItemBorderWidth(double w);
    double itemCornerRadius() const { return itemCornerRadius_; }
    void setItemCornerRadius(double r);
    int32_t itemDecorationStyle() const { return itemDecorationStyle_; }
    void setItemDecorationStyle(int32_t s);
    // A platform shadow (NSShadow) cast by the record views; nil for none.
    Ref<NSObject> shadow() const { return shadow_; }
    void setShadow(NSObject *shadow);
    BOOL autoAxisRanges() const { return autoAxisRanges_; }
    void setAutoAxisRanges(BOOL on);
    virtual _NSSignedRange xAxisRange() const { return xRange_; }
    virtual _NSSignedRange yAxisRange() const { return yRange_; }
    virtual _NSSignedRange xAxisVisibleRange() const { return xVisible_; }
    virtual _NSSignedRange yAxisVisibleRange() const { return yVisible_; }
    void setXAxisRange(_NSSignedRange r);
    void setYAxisRange(_NSSignedRange r);
    void setXAxisVisibleRange(_NSSignedRange r);
    void setYAxisVisibleRange(_NSSignedRange r);
    Ref<UIColor> axisLineColor() const { return axisLineColor_; }
    void setAxisLineColor(UIColor *c);
    double axisLineWidth() const { return axisLineWidth_; }
    void setAxisLineWidth(double w);
    virtual BOOL showsXAxis() const { return showsXAxis_; }
    void setShowsXAxis(BOOL s);
    virtual BOOL showsYAxis() const { return showsYAxis_; }
    void setShowsYAxis(BOOL s);
    BOOL showsXAxisOnlyForPositiveValues() const { return onlyPositiveX_; }
    void setShowsXAxisOnlyForPositiveValues(BOOL s) { onlyPositiveX_ = s; }
    BOOL showsYAxisOnlyForPositiveValues() const { return onlyPositiveY_; }
    void setShowsYAxisOnlyForPositiveValues(BOOL s) { onlyPositiveY_ = s; }
    BOOL showsXAxisLabels() const { return showsXLabels_; }
    void setShowsXAxisLabels(BOOL s);
    BOOL showsYAxisLabels() const { return showsYLabels_; }
    void setShowsYAxisLabels(BOOL s);
    Ref<NSDictionary> xAxisLabelTextAttributes() const { return xAttributes_; }
    void setXAxisLabelTextAttributes(NSDictionary *a);
    Ref<NSDictionary> yAxisLabelTextAttributes() const { return yAttributes_; }
    void setYAxisLabelTextAttributes(NSDictionary *a);
    double labelPadding() const { return labelPadding_; }
    void setLabelPadding(double p) { labelPadding_ = p; }
    Ref<UIColor> xAxisGridLineColor() const { return xGridColor_; }
    void setXAxisGridLineColor(UIColor *c);
    Ref<UIColor> yAxisGridLineColor() const { return yGridColor_; }
    void setYAxisGridLineColor(UIColor *c);
    double xAxisGridLineWidth() const { return xGridWidth_; }
    void setXAxisGridLineWidth(double w);
    double yAxisGridLineWidth() const { return yGridWidth_; }
    void setYAxisGridLineWidth(double w);
    virtual double xAxisGridInterval() const { return xGridInterval_; }
    void setXAxisGridInterval(double i);
    virtual double yAxisGridInterval() const { return yGridInterval_; }
    void setYAxisGridInterval(double i);
    double labelOffsetX() const { return labelOffsetX_; }
    void setLabelOffsetX(double v);
    double labelOffsetY() const { return labelOffsetY_; }
    void setLabelOffsetY(double v);

    // --- Geometry
    virtual CGPoint zeroPointOffset() const;
    CGSize labelSizeForAxisX();
    CGSize labelSizeForAxisXAtRecord(NSUInteger record);
    CGSize labelSizeForAxisY();
    void setContentSize(CGSize size);
    void setContentOffset(CGPoint offset);
    void setFrame(CGRect frame) override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    // Runs the pending cycle before the platform's display, which then finds
    // the chart drawing nothing of its own and keeps no backing store for it.
    BOOL displayLayer(CALayer *layer) override;
    // The chart and its drawing layers redisplay.
    void setNeedsDisplayAll();
    void scrollViewDidScroll(NSObject *scrollView);

    // --- Record views
    void setVisibleRecordRange(pavo::charts::RecordRange range);
    void addRecordViewAtIndexPath(NSUInteger field, NSUInteger record, NSUInteger animatedRecords);
    void removeRecordViewAtIndexPath(NSUInteger field, NSUInteger record);

    // --- Template operations
    virtual void resetContentSize();
    virtual void needsToUpateVisibleRange() {}
    // Whether the record at [field, record] needs a view of its own; a chart
    // type answers NO where its marker neither draws, animates nor takes taps.
    virtual bool needsRecordViewAt(NSUInteger, NSUInteger, bool /*animated*/) { return true; }
    virtual Ref<MKRecordView> recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                                     bool animated);
    virtual CGRect rectForRecordView(MKRecordView *view, NSUInteger field, NSUInteger record,
                                     NSObject *value);
    virtual std::function<void()> animationHandlerForRecordView(MKRecordView *view, NSUInteger field,
                                                                NSUInteger record, NSObject *value);
    virtual std::function<void(BOOL)> animationCompletionHandlerForRecordView(MKRecordView *, NSUInteger,
                                                                              NSUInteger, NSObject *) {
        return nullptr;
    }
    virtual double animationDurationForRecordView(NSUInteger, NSUInteger, NSObject *) { return 0.1; }
    virtual double animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *,
                                               NSUInteger animatedRecords) {
        return double(animatedRecords) * 0.5;
    }
    virtual Ref<NSObject> validateValue(NSObject *value) { return Ref<NSObject>(value); }
    virtual void autoXRange() {}
    virtual void autoYRange();
    virtual void adjustedXRangeToShowLabels();
    virtual void adjustedYRangeToShowLabels();
    virtual double scaledItemIntervalForAxisX() const { return 0; }
    virtual double scaledGridPaddingForAxisX() const { return 0; }
    // Bar charts start a record label's box at its anchor; the others centre it.
    virtual bool labelsStartAtAnchor() const { return false; }

    // --- Layer views
    UIView *backgroundSubview() const { return background_.get(); }
    HSDrawRectBlockView *gridSubview() const { return grid_.get(); }
    UIView *graphSubview() const { return graph_.get(); }
    HSDrawRectBlockView *axisSubview() const { return axis_.get(); }
    HSDrawRectBlockView *labelSubview() const { return label_.get(); }
    // Called when itemWidth or itemDistance change (the control re-announces them).
    void setItemMetricObserver(std::function<void(const char *key)> observer) {
        itemMetricObserver_ = std::move(observer);
    }

  protected:
    // Gives the strip-sized drawing views the visible strip's frame.
    virtual void placeDrawingLayers();
    // A strip-sized drawing layer whose block draws in content coordinates.
    Ref<HSDrawRectBlockView> makeStripLayer(std::function<void(MKChartView *, CGContextRef)> draw,
                                            bool topDown = false);
    // The label layer's block for the given chart (base: record and value labels).
    virtual void drawLabels(CGContextRef ctx);
    void redisplayLayers();
    void announce(const char *key);
    void announceDone(const char *key);
    void setYRangeSilently(_NSSignedRange r) { yRange_ = pavo::charts::normalisedRange(r); }
    void setXRangeSilently(_NSSignedRange r) { xRange_ = pavo::charts::normalisedRange(r); }
    void setYGridIntervalSilently(double g) { yGridInterval_ = g; }
    void setXGridIntervalSilently(double g) { xGridInterval_ = g; }
    void reportItemMetric(const char *key) {
        if (itemMetricObserver_) itemMetricObserver_(key);
    }
    Ref<MKCacheForIndexPath> recordViews_, values_;
    // The numbers of cached number values, by field and record, so the axis,
    // the line and the markers read them without going back to each object.
    struct CachedFloats {
        std::vector<float> values;
        std::vector<bool> known;
    };
    std::vector<CachedFloats> floats_;
    void rememberFloat(NSUInteger field, NSUInteger record, float value);
    std::vector<Ref<HSDrawRectBlockView>> stripLayers_;
    bool animationDisabled_ = false;

  private:
    void drawGrid(CGContextRef ctx);
    void drawAxes(CGContextRef ctx);
    pavo::charts::GridInputs gridInputs() const;

    Weak<NSObject> dataSource_;
    MKChartViewDataSource *dataSourceProtocol_ = nullptr; // valid while dataSource_ lives
    Weak<NSObject> chartDelegate_;
    MKChartViewDataSourceImplements implements_;
    BOOL animated_ = NO;
    double itemWidth_ = 30, itemDistance_ = 0;
    Ref<UIColor> itemBorderColor_;
    double itemBorderWidth_ = 1, itemCornerRadius_ = 0;
    int32_t itemDecorationStyle_ = 0;
    Ref<NSObject> shadow_;
    BOOL autoAxisRanges_ = YES;
    _NSSignedRange xRange_{0, 100}, yRange_{0, 100}, xVisible_{0, 100}, yVisible_{0, 100};
    Ref<UIColor> axisLineColor_;
    double axisLineWidth_ = 2;
    BOOL showsXAxis_ = YES, showsYAxis_ = NO, onlyPositiveX_ = YES, onlyPositiveY_ = YES;
    BOOL showsXLabels_ = YES, showsYLabels_ = YES;
    Ref<NSDictionary> xAttributes_, yAttributes_;
    double labelPadding_ = 6;
    Ref<UIColor> xGridColor_, yGridColor_;
    double xGridWidth_ = 0, yGridWidth_ = 1, xGridInterval_ = 1, yGridInterval_ = 20;
    double labelOffsetX_ = 0, labelOffsetY_ = 0;
    uint64_t maxNumberOfRecords_ = 0;
    pavo::charts::RecordRange visibleRecordRange_;
    bool needsToReloadData_ = false, needsToRecalculateAxis_ = false, needsToRedrawItems_ = false,
         needsToMoveToInitialPoint_ = false;
    Ref<UIView> background_, graph_;
    Ref<HSDrawRectBlockView> grid_, axis_, label_;
    std::function<void(const char *)> itemMetricObserver_;
};
