// The script-facing picker fed by a data set: one column per key of the
// data set at the base key path, one row per row, each cell the row's text
// under the column's key (anything but text shows empty). It is its own data
// source and delegate; scripts size columns and rows with "ColumnWidth" and
// "RowHeight" (the column number) and hear "DidSelectCell" (column, row) for
// a row the user picked. It listens to its data set while in a window:
// updates reload it through a 0.1-second throttle, and every reload selects
// each column's remembered row again (the default row where none is).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UIPickerView.h"

#include <map>
#include <mutex>

class PAVOPickerView : public UIPickerView,
                       public UIPickerViewDataSource,
                       public UIPickerViewDelegate,
                       public PAVODataSetProtocol,
                       public PAVORuntimeInstanceProtocol,
                       public PAVOIntrospection,
                       public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOPickerView, UIPickerView)
  public:
    PAVOPickerView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPickerView> &b);

    // Every column to reload.
    static constexpr NSUInteger kAllComponents = ~NSUInteger(0);

    // 375 x 216, its own data source and delegate.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();

    uint32_t dataSetID() const { return dataSetID_; }
    // An ID that names no data set leaves the picker as it was.
    void setDataSetID(uint32_t objectID);
    Ref<NSObject> dataSet() const { return dataSet_; }
    void setDataSet(NSObject *dataSet);
    Ref<NSString> baseKeyPath() const { return baseKeyPath_; }
    double defaultComponentWidth() const { return defComponentWidth_; }
    double defaultRowHeight() const { return defRowHeight_; }
    NSInteger defaultSelectedRow() const { return defSelectedRow_; }
    // The remembered row of a column, or the default row.
    NSInteger rememberedRowForComponent(NSInteger component) const;
    // Counts reloads, for what the throttle lets through.
    uint64_t reloadCount() const { return reloads_; }

    void selectRow_inComponent_animated(NSInteger row, NSInteger component, BOOL animated) override;
    void reloadAllComponents() override;
    void reloadComponent(NSInteger component) override;
    void reloadIfNeeded(NSObject *unused);
    void setNeedsToReload();

    // Data-set listener actions.
    void dataSetUpdateAction(NSObject *dataSet);
    void dataSetCompletedAction(NSObject *dataSet);

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    NSInteger numberOfComponentsInPickerView(UIPickerView *) override;
    NSInteger pickerView_numberOfRowsInComponent(UIPickerView *, NSInteger component) override;
    CGFloat pickerView_widthForComponent(UIPickerView *, NSInteger component) override;
    CGFloat pickerView_rowHeightForComponent(UIPickerView *, NSInteger component) override;
    Ref<NSAttributedString> pickerView_attributedTitleForRow_forComponent(UIPickerView *, NSInteger row,
                                                                          NSInteger component) override;
    void pickerView_didSelectRow_inComponent(UIPickerView *, NSInteger row, NSInteger component) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void reload(bool run);
    void addDataSetTargetAction();
    void removeDataSetTargetAction();
    Ref<NSArray> keys() const;
    // The script's closure `name` with the column, as a Float; `fallback` without one.
    double askSize(const char *name, NSInteger component, double fallback);

    uint32_t dataSetID_ = 0;
    Ref<NSString> baseKeyPath_;
    double defComponentWidth_ = 120, defRowHeight_ = 24;
    NSInteger defSelectedRow_ = 0;
    bool needsToReload_ = false;
    NSUInteger numberOfComponents_ = 0;
    std::map<NSInteger, NSInteger> selectedRowForComponent_;
    bool dataSetTargetConfigured_ = false;
    NSUInteger componentToReload_ = kAllComponents;
    bool needsToResetComponentToReload_ = false;
    Ref<UIColor> textColor_;
    uint64_t reloads_ = 0;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<PAVODataSet> dataSet_;
};
