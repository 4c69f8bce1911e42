// One point of interest of the augmented-reality view: where it stands, its
// texts, icon and types, and its distance and angle from the device as last
// refreshed from the shared device manager.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSObject.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <cstdint>

class PAVOAugmentedRealityMarker : public NSObject {
    PAVO_OBJC_CLASS(PAVOAugmentedRealityMarker, NSObject)
  public:
    PAVOAugmentedRealityMarker() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityMarker> &b);
    Ref<NSObject> init() override;
    // A marker from a marker dictionary; nil without "latitude" or "longitude".
    Ref<PAVOAugmentedRealityMarker> initWithDict(NSDictionary *dict);
    Ref<PAVOAugmentedRealityMarker>
    initWithLatitude_longitude_altitude_markerId_name_address_description_icon_types(
        double latitude, double longitude, double altitude, NSString *markerId, NSString *name,
        NSString *address, NSString *description, UIImage *icon, NSArray *types);
    static Ref<PAVOAugmentedRealityMarker> markerWithDict(NSDictionary *dict);

    // Distance and angle from the device manager's location and heading.
    void refreshDistanceAndAngle();

    BOOL isSelected() const { return selected_; }
    void setSelected(BOOL selected) { selected_ = selected; }
    float currentAngle() const { return currentAngle_; }
    void setCurrentAngle(float angle) { currentAngle_ = angle; }
    double currentDistance() const { return currentDistance_; }
    void setCurrentDistance(double distance) { currentDistance_ = distance; }
    Ref<CLLocation> location() const { return location_; }
    void setLocation(CLLocation *location) { location_ = location; }
    Ref<NSString> name() const { return name_; }
    void setName(NSString *name) { name_ = name; }
    Ref<NSString> address() const { return address_; }
    void setAddress(NSString *address) { address_ = address; }
    // The marker's own text, in place of the object's description.
    Ref<NSString> description() const override;
    void setDescription(NSString *description) { description_ = description; }
    Ref<UIImage> icon() const { return icon_; }
    void setIcon(UIImage *icon) { icon_ = icon; }
    Ref<NSObject> markerId() const { return markerId_; }
    void setMarkerId(NSObject *markerId) { markerId_ = markerId; }
    int64_t index() const { return index_; }
    void setIndex(int64_t index) { index_ = index; }
    Ref<NSArray> types() const { return types_; }
    void setTypes(NSArray *types) { types_ = types; }
    Ref<UIView> markerView() const { return markerView_; }
    void setMarkerView(UIView *view) { markerView_ = view; }
    Ref<NSObject> reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(NSObject *identifier) { reuseIdentifier_ = identifier; }

    double latitude() const;
    double longitude() const;
    double altitude() const;

  private:
    BOOL selected_ = NO;
    float currentAngle_ = 0;
    double currentDistance_ = 0;
    Ref<CLLocation> location_;
    Ref<NSString> name_, address_, description_;
    Ref<UIImage> icon_;
    Ref<NSObject> markerId_;
    int64_t index_ = 0;
    Ref<NSArray> types_;
    Ref<UIView> markerView_;
    Ref<NSObject> reuseIdentifier_;
};
