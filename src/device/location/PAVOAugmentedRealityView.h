// The location-based augmented-reality view: the back camera's live picture
// with one view per marker placed over it where the marker lies in the
// camera's field of view, and a radar in a corner.
//
// The pose comes from the shared device manager; a display link lays every
// marker out on each screen refresh while the view runs. Marker views come
// from a delegate and are lent from a reuse cache keyed by the marker's
// reuse identifier (the number 0 without one) while the marker is in view.
// The camera, the device manager's feed and the display link run only while
// the view runs: it starts when it enters a superview and stops when it
// leaves or is freed. Main thread only.
#pragma once

#include "device/camera/PAVOCameraPreview.h"
#include "device/location/ARGeometry.h"
#include "device/location/PAVOAugmentedRealityMarker.h"
#include "device/location/PAVOAugmentedRealityRadarView.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CADisplayLink.h"
#include "platform/quartz/CATransform3D.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

#include <memory>

namespace pavo::capture {
class CaptureSession;
}

// Supplies the marker views; the optional members answer whether they are
// implemented.
class PAVOAugmentedRealityViewDelegate {
  public:
    virtual Ref<UIView> viewforMarker_reusableView(PAVOAugmentedRealityMarker *marker, UIView *reusable) = 0;
    virtual bool implementsRenderingMarker() const { return false; }
    virtual CATransform3D renderingMarker_withTransform(PAVOAugmentedRealityMarker *, CATransform3D t) {
        return t;
    }
    virtual bool implementsLocationDidChange() const { return false; }
    virtual void locationDidChange(CLLocation *) {}

  protected:
    ~PAVOAugmentedRealityViewDelegate() = default;
};

class PAVOAugmentedRealityView : public UIView, public PAVOAugmentedRealityRadarOwner {
    PAVO_OBJC_CLASS(PAVOAugmentedRealityView, UIView)
  public:
    PAVOAugmentedRealityView() = default;
    ~PAVOAugmentedRealityView() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityView> &b);
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    void setFrame(CGRect frame) override;
    void drawRect(CGRect rect) override;
    void didMoveToSuperview() override;

    // ---- markers ----
    Ref<NSArray> markers() const { return markers_; }
    // Marker dictionaries become markers when a delegate is set; those that
    // make none are left out.
    void setMarkers(NSArray *markers);
    // The delegate is not owned: an object that is also the delegate
    // interface, held weakly.
    PAVOAugmentedRealityViewDelegate *delegate() const;
    void setDelegate(NSObject *delegate);
    Ref<NSArray> types() const { return types_; }
    void setTypes(NSArray *types) { types_ = types; }

    // ---- settings ----
    CGSize angleOfView() const { return angleOfView_; }
    void setAngleOfView(CGSize angle) { angleOfView_ = angle; }
    double radius() const { return radius_; }
    void setRadius(double radius) { radius_ = radius; }
    BOOL showRadar() const { return showRadar_; }
    void setShowRadar(BOOL show);
    BOOL radarDistanceIndicators() const;
    void setRadarDistanceIndicators(BOOL show);
    Ref<UIColor> radarTextColor() const;
    void setRadarTextColor(UIColor *color);
    Ref<UIColor> radarBackgroundColor() const;
    void setRadarBackgroundColor(UIColor *color);
    Ref<UIColor> radarMarkersColor() const;
    void setRadarMarkersColor(UIColor *color);
    Ref<UIColor> radarAngleOfViewColor() const;
    void setRadarAngleOfViewColor(UIColor *color);
    CGPoint radarPosition() const { return radarPosition_; }
    void setRadarPosition(CGPoint point) { radarPosition_ = point; }

    // ---- running ----
    void start();
    void stop();
    void pause();
    BOOL isRunning() const { return running_; }
    double latitude() const;
    double longitude() const;

    // ---- layout ----
    void setNeedsToUpdateViewForMarkers();
    void onDisplayLink();
    void updateViewForMarkers();
    void updateViewForMarker(PAVOAugmentedRealityMarker *marker);
    Ref<UIView> dequeueReusableViewForMarker(PAVOAugmentedRealityMarker *marker);
    void reuseViewFromMarker(PAVOAugmentedRealityMarker *marker);
    void delegateLocationDidChange();

    double sideTilt() const { return sideTilt_; }
    double forwardTilt() const { return forwardTilt_; }
    float markerViewWidth() const { return markerViewWidth_; }
    UIView *cameraView() const { return cameraView_.get(); }
    UIView *markersView() const { return markersView_.get(); }
    PAVOAugmentedRealityRadarView *radarView() const { return radarView_.get(); }
    PAVOCameraPreviewLayer *cameraLayer() const { return cameraLayer_.get(); }
    bool cameraRunning() const;
    bool displayLinkRunning() const { return displayLink_ && displayLink_->isRunning(); }

    // ---- what the radar reads ----
    double radarRadius() const override { return radius_; }
    double radarAngleOfViewWidth() const override { return angleOfView_.width; }
    double radarHeading() const override;
    std::vector<Dot> radarDots() const override;

  protected:
    void startCameraCapture();
    void stopCameraCapture();
    void startDisplayLink();
    void stopDisplayLink();

  private:
    void startSession();
    static Ref<NSObject> reuseKey(PAVOAugmentedRealityMarker *marker);

    std::shared_ptr<pavo::capture::CaptureSession> captureSession_;
    int previewTap_ = 0;
    Ref<PAVOCameraPreviewLayer> cameraLayer_;
    Ref<UIView> cameraView_;
    Ref<UIView> markersView_;
    Ref<PAVOAugmentedRealityRadarView> radarView_;
    Ref<CADisplayLink> displayLink_;
    double sideTilt_ = 0, forwardTilt_ = 0;
    float markerViewWidth_ = 0;
    bool needsToUpdateViewForMarkers_ = false;
    Ref<NSMutableDictionary> markersViewCache_;
    BOOL showRadar_ = YES;
    BOOL running_ = NO;
    bool cameraWanted_ = false;
    Weak<NSObject> delegate_;
    double radius_ = 1000;
    Ref<NSArray> markers_;
    Ref<NSArray> types_;
    CGPoint radarPosition_{0, 0};
    CGSize angleOfView_{pavo::ar::kAngleOfViewWide, pavo::ar::kAngleOfViewTall};
};
