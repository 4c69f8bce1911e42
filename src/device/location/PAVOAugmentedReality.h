// The augmented-reality control a project places on a window: an
// augmented-reality view that is its own delegate, with one marker per row
// of a bound data set. Each marker's identifier and coordinates come from
// the row through key paths stored in the project under the control's
// object ("markerLatitude", ...); each marker is shown by the default
// glossy bubble or by an instance of a custom-view template whose exposed
// properties are filled from the same row. The marker list is rebuilt at
// the next draw after any change of the data set, the template or a key.
//
// The control listens to its data set and runs its camera, the device
// manager's feed and the display link only while it is in a window, so it
// never runs unseen. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "data/PAVODataSet.h"
#include "device/location/PAVOAugmentedRealityView.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassRecord.h"

#include <cstdint>
#include <vector>

class PAVOAugmentedReality : public PAVOAugmentedRealityView,
                             public PAVOAugmentedRealityViewDelegate,
                             public PAVOIDEProtocol,
                             public PAVOIntrospection,
                             public PAVODataSetProtocol,
                             public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOAugmentedReality, PAVOAugmentedRealityView)
  public:
    static constexpr double kDefaultRadius = 5000;

    PAVOAugmentedReality() = default;
    ~PAVOAugmentedReality() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedReality> &b);
    static Ref<NSMutableDictionary> defaultProperties();
    static std::vector<pavo::objc::ExposedMember> exposedMembers();
    Ref<NSObject> init() override;

    void didMoveToSuperview() override;
    void willMoveToWindow(UIWindow *window) override;
    void drawRect(CGRect rect) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void brindleBlacken();
    void executeEvent_arg_view(NSString *name, void *arg, NSObject *view);

    // The marker dictionaries of a places-search answer, or nil.
    static Ref<NSArray> markersWithGooglePlacesJson(NSData *data);

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    uint32_t dataSetID() const { return dataSetID_; }
    void setDataSetID(uint32_t objectID);
    Ref<PAVODataSet> dataSet() const { return dataSet_; }
    void setDataSet(NSObject *dataSet);
    Ref<NSString> baseKeyPath() const { return baseKeyPath_; }
    uint32_t templateID() const { return templateID_; }
    void reloadData();
    bool listening() const { return dataSetTargetConfigured_; }

    // ---- the delegate ----
    Ref<UIView> viewforMarker_reusableView(PAVOAugmentedRealityMarker *marker, UIView *reusable) override;
    bool implementsRenderingMarker() const override { return true; }
    CATransform3D renderingMarker_withTransform(PAVOAugmentedRealityMarker *marker, CATransform3D t) override;
    bool implementsLocationDidChange() const override { return true; }
    void locationDidChange(CLLocation *location) override;

    // ---- the data set's listener actions ----
    void dataSetChangedAction(NSObject *dataSet);
    void dataSetFinishedAction(NSObject *dataSet);

    void setNeedsToUpdateMarkers();
    void updateMarkers();
    // A default marker view's icon from a row's value (see the .cpp for the kinds).
    void setIcon(UIView *markerView, NSObject *value);
    bool needsToUpdateMarkers() const { return needsToUpdateMarkers_; }

  private:
    void addDataSetTargetAction();
    void removeDataSetTargetAction();
    void fillMarker(PAVOAugmentedRealityMarker *marker, NSInteger row);
    Ref<NSObject> rowValue(NSInteger row, const char *projectKey) const;
    std::vector<Ref<NSObject>> liveViews();

    bool needsToUpdateMarkers_ = false;
    uint32_t dataSetID_ = 0;
    Ref<NSString> baseKeyPath_;
    bool dataSetTargetConfigured_ = false;
    uint32_t templateID_ = 0;
    std::vector<Weak<NSObject>> allocatedViews_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<PAVODataSet> dataSet_;
};
