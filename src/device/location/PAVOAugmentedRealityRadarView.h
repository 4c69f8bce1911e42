// The round map in a corner of the augmented-reality view: the device at the
// centre, rings at powers of ten of metres on a logarithmic scale out to the
// owner's radius, the compass turned with the heading, the camera's angle of
// view as a wedge pointing up, and one dot per marker. It redraws completely
// each time; the owner asks for a redraw on every screen refresh.
//
// A distance D lies at log10(D) / log10(R) of the disc's radius, so 1 m sits
// at the centre and the owner's radius R on the rim. The geometry lives in
// pavo::ar::radar as plain functions so that it can be checked without
// drawing; the view only paints what they answer.
//
// The owner is held weakly and read through PAVOAugmentedRealityRadarOwner at
// each drawing; without one the radar draws an empty disc for radius 0.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/Ref.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

#include <optional>
#include <string>
#include <vector>

// What the radar reads of the view that owns it, at each drawing.
class PAVOAugmentedRealityRadarOwner {
  public:
    struct Dot {
        double distance; // a marker's currentDistance (metres)
        float angle;     // and its currentAngle (degrees)
    };
    virtual double radarRadius() const = 0;           // the owner's radius, metres
    virtual double radarAngleOfViewWidth() const = 0; // the owner's angle of view width, degrees
    virtual double radarHeading() const = 0;          // the device manager's heading, degrees
    virtual std::vector<Dot> radarDots() const = 0;   // the owner's markers in list order

  protected:
    ~PAVOAugmentedRealityRadarOwner() = default;
};

namespace pavo::ar::radar {

// The disc's radius for a view of that size: the bounds inset by 2 points a
// side, halved, kept in single precision (48 for 100 by 100).
float discRadius(CGSize size);

// "%.0fkm" of R / 1000 from 1000 m up, else "%.0fm" of R; empty when R is
// not a number or infinite, as no distance can be written for it.
std::string radiusLabel(double radius);

struct Ring {
    double distance;   // metres, a whole number
    double diameter;   // points, rounded half away from zero
    std::string label; // "10m", "1km", ...
};
// The rings inside radius R on a disc of radius r, innermost first. Their
// step is 10^k for the smallest k >= 1 among trunc(log10(R) / 2 - i),
// i = 1, 0, -1, ...; none at or beyond R, so none for R of 10 or less, and
// none for a radius that is not a finite number.
std::vector<Ring> rings(double radius, float discRadius);

// A dot's offset from the centre, y up (the dot is drawn at cx + x, cy - y),
// for a marker at that distance (metres) and compass angle (degrees). None
// when the marker is beyond R or nothing sensible can be placed (distance not
// a number or negative, angle not finite). Distances of 1 m and less lie at
// the centre: their logarithm would put them on the far side.
std::optional<CGPoint> dotOffset(double distance, float angle, double radius, float discRadius);

} // namespace pavo::ar::radar

class PAVOAugmentedRealityRadarView : public UIView {
    PAVO_OBJC_CLASS(PAVOAugmentedRealityRadarView, UIView)
  public:
    PAVOAugmentedRealityRadarView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityRadarView> &b);

    // The size is always 100 by 100: init places it at (0, 0), the others
    // keep the given origin.
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;
    void setFrame(CGRect frame) override;

    // Draw the radius label and the rings; YES unless set.
    BOOL showDistanceIndicators() const { return showDistanceIndicators_; }
    void setShowDistanceIndicators(BOOL show);
    // Outline, rings, ticks, labels and N; white at 0.3 (single precision) unless set.
    Ref<UIColor> radarTextColor() const { return radarTextColor_; }
    void setRadarTextColor(UIColor *color);
    // The disc; black at 0.5 unless set.
    Ref<UIColor> radarBackgroundColor() const { return radarBackgroundColor_; }
    void setRadarBackgroundColor(UIColor *color);
    // The dots (outlined 0.1 darker); red at 0.8 (single precision) unless
    // set; nil draws no dots.
    Ref<UIColor> radarMarkersColor() const { return radarMarkersColor_; }
    void setRadarMarkersColor(UIColor *color);
    // The wedge's fill; nil unless set. Any nil colour paints as clear.
    Ref<UIColor> angleOfViewBackgroundColor() const { return angleOfViewBackgroundColor_; }
    void setAngleOfViewBackgroundColor(UIColor *color);

    // The owning view, held weakly; read through PAVOAugmentedRealityRadarOwner.
    UIView *arView() const { return arView_.lock().get(); }
    void setArView(UIView *owner) { arView_ = owner; }

    void drawRect(CGRect rect) override;

  private:
    BOOL showDistanceIndicators_ = YES;
    Weak<UIView> arView_;
    Ref<UIColor> radarTextColor_;
    Ref<UIColor> radarBackgroundColor_;
    Ref<UIColor> radarMarkersColor_;
    Ref<UIColor> angleOfViewBackgroundColor_;
};
