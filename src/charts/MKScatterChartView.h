// The scatter chart: a record is a point whose X value is field 0 and Y value
// field 1 ([axis, record] paths). Both axes carry values with automatic
// ranges and numeric labels; each point has one MKPointView (made for the X
// path only) that carries both values.
#pragma once

#include "charts/MKChartView.h"

class MKScatterChartView : public MKChartView {
    PAVO_OBJC_CLASS(MKScatterChartView, MKChartView)
  public:
    MKScatterChartView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKScatterChartView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t pointStyle() const { return pointStyle_; }
    void setPointStyle(int32_t style);

    CGPoint zeroPointOffset() const override;
    void autoXRange() override;
    void autoYRange() override;
    void adjustedXRangeToShowLabels() override;
    void resetContentSize() override;
    void needsToUpateVisibleRange() override;
    Ref<MKRecordView> recordViewForIndexPath(NSUInteger axis, NSUInteger record, NSObject *value,
                                             bool animated) override;
    CGRect rectForRecordView(MKRecordView *view, NSUInteger axis, NSUInteger record,
                             NSObject *value) override;
    std::function<void()> animationHandlerForRecordView(MKRecordView *view, NSUInteger, NSUInteger,
                                                        NSObject *) override;
    double animationDurationForRecordView(NSUInteger, NSUInteger, NSObject *) override { return 0.4; }
    double animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *,
                                       NSUInteger animatedRecords) override;
    double scaledItemIntervalForAxisX() const override;

  protected:
    void drawLabels(CGContextRef ctx) override;

  private:
    pavo::charts::AutoRange axisRange(NSUInteger axis);
    int32_t pointStyle_ = 1;
};
