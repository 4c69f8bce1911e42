// The pie chart: the records of field 0 as slices of a pie or ring, each an
// MKPieSliceView covering the whole content, with angles from each value's
// share of the total. Animated pies sweep open with a timer (twenty ticks of
// 0.02 s). No axes, grid or labels: the base machinery is switched off by
// fixed answers.
#pragma once

#include "charts/MKChartView.h"
#include "platform/foundation/NSTimer.h"

class MKPieChartView : public MKChartView {
    PAVO_OBJC_CLASS(MKPieChartView, MKChartView)
  public:
    MKPieChartView() = default;
    ~MKPieChartView() override;
    static void registerClass(pavo::objc::ClassBuilder<MKPieChartView> &b);
    Ref<UIView> initWithFrame(CGRect frame) override;

    BOOL clockwise() const { return clockwise_; }
    void setClockwise(BOOL c);
    double radius() const { return radius_; }
    void setRadius(double r);
    double innerRadius() const { return innerRadius_; }
    void setInnerRadius(double r);
    double slicePadding() const { return slicePadding_; }
    void setSlicePadding(double p);
    double angleOffset() const { return angleOffset_; }
    void setAngleOffset(double a);
    double angleLenght() const { return angleLenght_; }
    void setAngleLenght(double a);
    BOOL bevel() const { return bevel_; }
    void setBevel(BOOL b);
    double totalValue() const { return totalValue_; }
    bool isSweeping() const { return timer_ != nullptr; }
    double animationProgress() const { return animationProgress_; }
    // One tick of the sweep.
    void animationHelper(NSTimer *timer);

    NSUInteger numberOfFields() const override { return 1; }
    BOOL showsXAxis() const override { return NO; }
    BOOL showsYAxis() const override { return NO; }
    double xAxisGridInterval() const override { return 0; }
    double yAxisGridInterval() const override { return 0; }
    _NSSignedRange xAxisRange() const override { return {0, 100}; }
    _NSSignedRange yAxisRange() const override { return {0, 100}; }
    _NSSignedRange xAxisVisibleRange() const override { return {0, 100}; }
    _NSSignedRange yAxisVisibleRange() const override { return {0, 100}; }

    void reloadData() override;
    void setNeedsToRedrawItems() override;
    void layoutSubviews() override;
    void resetContentSize() override;
    void needsToUpateVisibleRange() override;
    Ref<NSObject> validateValue(NSObject *value) override;
    Ref<MKRecordView> recordViewForIndexPath(NSUInteger field, NSUInteger record, NSObject *value,
                                             bool animated) override;
    CGRect rectForRecordView(MKRecordView *, NSUInteger, NSUInteger, NSObject *) override;
    std::function<void()> animationHandlerForRecordView(MKRecordView *view, NSUInteger field,
                                                        NSUInteger record, NSObject *value) override;
    std::function<void(BOOL)> animationCompletionHandlerForRecordView(MKRecordView *, NSUInteger, NSUInteger,
                                                                      NSObject *) override;
    double animationDurationForRecordView(NSUInteger, NSUInteger, NSObject *) override { return 0.4; }
    double animationDelayForRecordView(NSUInteger, NSUInteger, NSObject *, NSUInteger) override { return 0; }
    // Leaving its superview ends a sweep at the final angles.
    void willMoveToSuperview(UIView *superview) override;

  private:
    template <class F> void eachSlice(F f);
    void stopTimer();

    BOOL clockwise_ = YES, bevel_ = NO;
    double radius_ = 100, innerRadius_ = 0, slicePadding_ = 0, angleOffset_ = 270, angleLenght_ = 360;
    double totalValue_ = 0, animationProgress_ = 1;
    Ref<MKCacheForIndexPath> endAngleCache_;
    Ref<NSTimer> timer_;
};
