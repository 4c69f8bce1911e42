// The bar chart: one bar per value, records along X and values up Y, the
// fields of a record stacked in one column (style 0) or side by side in a
// group (style 1). Styles other than 0 and 1 keep the base's content size,
// item distance and frames of their own rules and count visible records and
// animation delays as style 0 does.
#pragma once

#include "charts/MKChartView.h"

class MKBarChartView : public MKChartView {
    PAVO_OBJC_CLASS(MKBarChartView, MKChartView)
  public:
    MKBarChartView() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKBarChartView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    int32_t barStyle() const { return barStyle_; }
    void setBarStyle(int32_t style);
    // Reads 0 while the style stacks; the stored padding stays.
    double groupsPadding() const { return barStyle_ == 0 ? 0.0 : groupsPadding_; }
    void setGroupsPadding(double padding);

    double itemRealDistance() const override;
    void resetContentSize() override;
    void autoYRange() override;
    void needsToUpateVisibleRange() override;
    Ref<NSObject> validateValue(NSObject *value) override;
    Ref<MKRecordView> recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                             bool animated) override;
    CGRect rectForRecordView(MKRecordView *view, NSUInteger field, NSUInteger record,
                             NSObject *value) override;
    std::function<void(BOOL)> animationCompletionHandlerForRecordView(MKRecordView *view, NSUInteger field,
                                                                      NSUInteger record,
                                                                      NSObject *value) override;
    double animationDurationForRecordView(NSUInteger field, NSUInteger record, NSObject *value) override;
    double animationDelayForRecordView(NSUInteger field, NSUInteger record, NSObject *value,
                                       NSUInteger animatedRecords) override;
    double scaledItemIntervalForAxisX() const override;
    bool labelsStartAtAnchor() const override { return true; }

    // The geometry inputs of the bar rules for the current state.
    pavo::charts::BarGeometry geometry() const;
    CGRect barFrameAt(NSUInteger field, NSUInteger record);

  private:
    int32_t barStyle_ = 0;
    double groupsPadding_ = 20;
};
