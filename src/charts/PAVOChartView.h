// The chart control: a plain view hosting one chart view of the kit, chosen
// by `chartType` (0 bar, 1 pie, 2 line, 3 area, 4 scatter), configured by the
// design tool's keys and acting as its data source over one bound data set:
// columns are fields, rows records, a chosen column gives the record labels
// and a palette colour set the colours.
//
// Data-set events only mark the chart view for reload, so a burst of events
// gives one reload at the chart's next drawing; callers from outside use the
// throttled reload (`setNeedsToReloadData`, at most once per 0.1 s at once).
// Keys for another chart type than the current one are ignored when set and
// give no value when read.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "charts/MKChartView.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassRecord.h"

#include <mutex>
#include <vector>

class PAVOChartView : public UIView,
                      public MKChartViewDataSource,
                      public PAVORuntimeInstanceProtocol,
                      public PAVOIntrospection,
                      public PAVOIDEProtocol,
                      public PAVODataSetProtocol {
    PAVO_OBJC_CLASS(PAVOChartView, UIView)
  public:
    PAVOChartView() = default;
    ~PAVOChartView() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOChartView> &b);
    // What scripts see: the registered members and the design keys.
    static std::vector<pavo::objc::ExposedMember> exposedMembers();

    Ref<NSObject> init() override;
    static Ref<NSArray> initialLoadableProperties();
    static Ref<NSMutableDictionary> defaultProperties();

    int64_t chartType() const { return chartType_; }
    void setChartType(int64_t type);
    MKChartView *chartView() const { return chartView_.get(); }
    uint32_t dataSetID() const { return dataSetID_; }
    void setDataSetID(uint32_t objectID);
    Ref<NSObject> dataSet() const { return dataSet_; }
    void setDataSet(NSObject *dataSet);
    uint32_t colorset() const { return colorset_; }
    void setColorset(uint32_t colorSetID);
    // The colours the data source hands out (tests and scripts may set them directly).
    void setColors(NSArray *colors);
    NSArray *colors() const { return colors_.get(); }

    void setFrame(CGRect frame) override;
    void setNeedsDisplayAll();
    void willMoveToWindow(UIWindow *window) override;
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // --- Data-set binding
    void addDataSetTargetAction();
    void removeDataSetTargetAction();
    void dataSetUpdateAction(NSObject *dataSet);
    bool isRegisteredWithDataSet() const { return dataSetTargetConfigured_; }

    // --- Throttled reload for callers
    void setNeedsToReloadData();
    // Takes the throttle's (unused) argument.
    void reloadIfNeeded(NSObject *ignored = nullptr);
    void reload(BOOL runDataSet);
    void notifyChangesToProperty(NSString *key);

    // --- MKChartViewDataSource
    NSUInteger numberOfFieldsInChartView(MKChartView *chart) override;
    NSInteger chartView_numberOfRecordsForField(MKChartView *chart, NSUInteger field) override;
    Ref<NSObject> chartView_valueAtIndexPath(MKChartView *chart, NSIndexPath *path) override;
    Ref<UIColor> chartView_colorForRecordAtIndexPath(MKChartView *chart, NSIndexPath *path) override;
    Ref<NSString> chartView_labelForRecordAtIndex(MKChartView *chart, NSUInteger record) override;
    Ref<NSString> chartView_labelForFieldAtIndex(MKChartView *chart, NSUInteger field) override;
    // The data-set column of a field, or NSNotFound.
    NSInteger dataSetIndexForField(NSUInteger field);

  private:
    PAVODataSet *boundDataSet() const { return dynamic_cast<PAVODataSet *>(dataSet_.get()); }
    NSInteger columnCount() const;
    NSInteger rowCount() const;
    NSInteger labelsColumnIndex() const;
    bool isPie() const;
    void applyPieRadii();
    bool setChartKey(const std::string &key, NSObject *value);
    bool readChartKey(const std::string &key, Ref<NSObject> &out);

    int64_t chartType_ = 4294967295;
    Ref<MKChartView> chartView_;
    uint32_t colorset_ = 0;
    Ref<NSMutableArray> colors_;
    BOOL animated_ = YES, autoranges_ = YES, showsXLabels_ = YES, showsYLabels_ = YES;
    Ref<NSString> labelsColumn_, baseKeyPath_;
    Ref<NSDictionary> xAttributes_, yAttributes_;
    double pieRadius_ = 0.8, pieInnerRadius_ = 0.0;
    uint32_t dataSetID_ = 0;
    bool needsToReloadData_ = false, dataSetTargetConfigured_ = false;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSObject> dataSet_;
};
