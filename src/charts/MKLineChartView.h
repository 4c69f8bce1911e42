// Line and area charts: records spread evenly along X, each value marked by
// an MKPointView that fades in, and each field drawn as a polyline through
// its markers' centres (optionally a Catmull-Rom spline) or as the area under
// it, stacked on the fields below (area style 0) or layered from the zero line
// with transparency (style 1).
//
// The visible records follow the horizontal scroll (first = floor(offset / d)),
// and the area fill closes at the first visible record, so a chart wider
// than its view draws its markers and lines wherever it is scrolled to.
//
// A line chart's hidden markers (point style 2) draw nothing and take no
// taps, so unless they fade in they get no view: the line runs through their
// plain points, and a chart of many points keeps no view per record.
#pragma once

#include "charts/MKChartView.h"

#include <vector>

// What the two share: markers, visible records, content size and the graph
// layer that draws the fields' paths.
class MKPointsChartView : public MKChartView {
    PAVO_OBJC_CLASS(MKPointsChartView, MKChartView)
  public:
    MKPointsChartView() = default;
    Ref<UIView> initWithFrame(CGRect frame) override;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    BOOL smooth() const { return smooth_; }
    void setSmooth(BOOL s);

    double scaledGridPaddingForAxisX() const override;
    double itemRealDistance() const override;
    void reloadData() override;
    void setNeedsToRedrawItems() override;
    double scaledItemIntervalForAxisX() const override;
    void resetContentSize() override;
    void needsToUpateVisibleRange() override;
    std::function<void()> animationHandlerForRecordView(MKRecordView *view, NSUInteger field,
                                                        NSUInteger record, NSObject *value) override;
    std::function<void(BOOL)> animationCompletionHandlerForRecordView(MKRecordView *, NSUInteger, NSUInteger,
                                                                      NSObject *) override;
    double animationDurationForRecordView(NSUInteger, NSUInteger, NSObject *) override { return 0.4; }
    double animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *,
                                       NSUInteger animatedRecords) override;
    HSDrawRectBlockView *lineLayer() const { return lineLayer_.get(); }
    // The fields' polylines through the visible markers' centres, in record order.
    std::vector<std::vector<CGPoint>> fieldPoints();
    // The same polylines already cut to what each pixel column shows, when
    // the stroke would cut them (no markers, no smoothing, more points than
    // columns); false, and nothing made, otherwise.
    bool columnReducedFieldPoints(CGContextRef ctx, std::vector<std::vector<CGPoint>> &paths);

  protected:
    // What places a point, read once per pass rather than once per record.
    struct PointPlacement {
        double d, zx, zy, P, H;
        uint64_t V;
    };
    PointPlacement placement() const;
    // The marker's centre for a value.
    virtual CGPoint pointFor(const PointPlacement &at, NSUInteger field, NSUInteger record) = 0;
    CGPoint pointFor(NSUInteger field, NSUInteger record) { return pointFor(placement(), field, record); }
    virtual double markerSize(NSUInteger field, NSUInteger record);
    virtual void drawPaths(CGContextRef ctx) = 0;
    Ref<MKPointView> makeMarker(NSUInteger field, NSUInteger record, bool animated);
    double lineWidthForField(NSUInteger field);
    Ref<UIColor> markerColor(NSUInteger field);
    void strokePoints(CGContextRef ctx, const std::vector<CGPoint> &points, double width,
                      const UIColor *color);

    double lineWidth_ = 1;
    BOOL smooth_ = NO;
    // The width of record 0's label, measured once per redraw (every point needs it).
    mutable double firstLabelWidth_ = -1;
    Ref<HSDrawRectBlockView> lineLayer_;
};

class MKLineChartView : public MKPointsChartView {
    PAVO_OBJC_CLASS(MKLineChartView, MKPointsChartView)
  public:
    MKLineChartView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKLineChartView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t pointStyle() const { return pointStyle_; }
    void setPointStyle(int32_t style);

    bool needsRecordViewAt(NSUInteger field, NSUInteger record, bool animated) override;
    Ref<MKRecordView> recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                             bool animated) override;
    CGRect rectForRecordView(MKRecordView *view, NSUInteger field, NSUInteger record,
                             NSObject *value) override;

  protected:
    using MKPointsChartView::pointFor;
    CGPoint pointFor(const PointPlacement &at, NSUInteger field, NSUInteger record) override;
    double markerSize(NSUInteger field, NSUInteger record) override;
    void drawPaths(CGContextRef ctx) override;

  private:
    int32_t markerStyle(NSUInteger field, NSUInteger record);
    int32_t pointStyle_ = 1;
};

class MKAreaChartView : public MKPointsChartView {
    PAVO_OBJC_CLASS(MKAreaChartView, MKPointsChartView)
  public:
    MKAreaChartView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKAreaChartView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t areaStyle() const { return areaStyle_; }
    void setAreaStyle(int32_t style);
    double layeredStyleColorsAlpha() const { return layeredAlpha_; }
    void setLayeredStyleColorsAlpha(double a);

    void autoYRange() override;
    Ref<NSObject> validateValue(NSObject *value) override;
    Ref<MKRecordView> recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                             bool animated) override;
    CGRect rectForRecordView(MKRecordView *view, NSUInteger field, NSUInteger record,
                             NSObject *value) override;

  protected:
    using MKPointsChartView::pointFor;
    CGPoint pointFor(const PointPlacement &at, NSUInteger field, NSUInteger record) override;
    void drawPaths(CGContextRef ctx) override;

  private:
    int32_t areaStyle_ = 1;
    double layeredAlpha_ = 0.6;
};
