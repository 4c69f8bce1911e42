/*
 * Lays marker views over a live camera picture so that they follow the device's direction and
 * tilt, with a small radar in front. A display link drives the work: each tick reads gravity,
 * derives the tilts and the angle of view, then places, hides or recycles the view of each marker
 * and redraws the radar. Marker views pass between a cache, keyed by reuse identifier, and the
 * markers in view; the delegate supplies them. Starting needs a camera, and the answer to an
 * access request may arrive later, so a flag records whether the camera is still wanted. The
 * callbacks hold the view weakly.
 */
#include "device/location/PAVOAugmentedRealityView.h"

#include "device/camera/PAVOCameraPreview.h"
#include "device/location/PAVOAugmentedRealityDeviceManager.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/quartz/CATransaction.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

#include <cmath>
#include <limits>

PAVO_OBJC_REGISTER(PAVOAugmentedRealityView)

void PAVOAugmentedRealityView::registerClass(pavo::objc::ClassBuilder<PAVOAugmentedRealityView> &b) {
    using V = PAVOAugmentedRealityView;
    b.method("init", &V::init)
        .method("initWithFrame:", &V::initWithFrame)
        .property("markers", &V::markers, &V::setMarkers)
        .property("types", &V::types, &V::setTypes)
        .property("angleOfView", &V::angleOfView, &V::setAngleOfView)
        .property("radius", &V::radius, &V::setRadius)
        .property("showRadar", &V::showRadar, &V::setShowRadar)
        .property("radarDistanceIndicators", &V::radarDistanceIndicators, &V::setRadarDistanceIndicators)
        .property("radarTextColor", &V::radarTextColor, &V::setRadarTextColor)
        .property("radarBackgroundColor", &V::radarBackgroundColor, &V::setRadarBackgroundColor)
        .property("radarMarkersColor", &V::radarMarkersColor, &V::setRadarMarkersColor)
        .property("radarAngleOfViewColor", &V::radarAngleOfViewColor, &V::setRadarAngleOfViewColor)
        .property("radarPosition", &V::radarPosition, &V::setRadarPosition)
        .method("start", &V::start)
        .method("stop", &V::stop)
        .method("pause", &V::pause)
        .readonlyProperty("running", &V::isRunning, "GisRunning")
        .readonlyProperty("latitude", &V::latitude)
        .readonlyProperty("longitude", &V::longitude)
        .method("setNeedsToUpdateViewForMarkers", &V::setNeedsToUpdateViewForMarkers)
        .method("updateViewForMarkers", &V::updateViewForMarkers)
        .method("updateViewForMarker:", &V::updateViewForMarker)
        .method("dequeueReusableViewForMarker:", &V::dequeueReusableViewForMarker)
        .method("reuseViewFromMarker:", &V::reuseViewFromMarker)
        .method("delegateLocationDidChange", &V::delegateLocationDidChange)
        .exposed("", {"markers", "types", "angleOfView", "radius", "showRadar", "radarDistanceIndicators",
                      "radarTextColor", "radarBackgroundColor", "radarMarkersColor", "radarAngleOfViewColor",
                      "radarPosition", "start", "stop", "pause", "running", "latitude", "longitude",
                      "setNeedsToUpdateViewForMarkers"});
}

// Stopping keeps the capture session and its frame tap for a later start, so the tap has to be
// removed separately here.
PAVOAugmentedRealityView::~PAVOAugmentedRealityView() {
    stop();
    if (captureSession_ && previewTap_) captureSession_->removeFrameTap(previewTap_);
}

Ref<NSObject> PAVOAugmentedRealityView::init() {
    return initWithFrame(CGRectZero);
}

// The order of the addSubview calls sets the depth: camera at the back, markers over it, radar in
// front. The radar settings are forwarded to radarView_ without a null check, so this must have
// run before they are used.
Ref<UIView> PAVOAugmentedRealityView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    markersViewCache_ = NSMutableDictionary::dictionary();
    const CGRect inside = bounds();
    const NSUInteger fill = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    cameraView_ = UIView::alloc();
    cameraView_->initWithFrame(inside);
    cameraView_->setAutoresizingMask(fill);
    markersView_ = UIView::alloc();
    markersView_->initWithFrame(inside);
    markersView_->setAutoresizingMask(fill);
    radarView_ = PAVOAugmentedRealityRadarView::alloc();
    radarView_->initWithFrame(CGRect{radarPosition_, {100, 100}});
    // Flexible right and bottom margins keep the radar at its distance from the top left corner,
    // at a fixed size, when the view is resized.
    radarView_->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin |
                                    UIViewAutoresizingFlexibleBottomMargin);
    // The radar holds its owner weakly, so this link back from child to parent makes no ownership
    // cycle.
    radarView_->setArView(this);
    addSubview(cameraView_.get());
    addSubview(markersView_.get());
    addSubview(radarView_.get());
    setClipsToBounds(YES);
    return Ref<UIView>(this);
}

void PAVOAugmentedRealityView::setFrame(CGRect frame) {
    UIView::setFrame(frame);
    setNeedsToUpdateViewForMarkers();
    // The preview is a bare sublayer, which the autoresizing masks of the subviews do not reach,
    // so it is sized by hand. Its position is its centre: a view of 320 by 480 puts it at (160,
    // 240). Actions are disabled so that the layer jumps to the new size instead of animating
    // behind the view.
    if (cameraLayer_) {
        CATransaction::begin();
        CATransaction::setAnimationDuration(0);
        CATransaction::setDisableActions(YES);
        CGRect inside = bounds();
        cameraLayer_->setBounds(CGRect{{0, 0}, inside.size});
        cameraLayer_->setPosition(CGPoint{inside.size.width / 2, inside.size.height / 2});
        CATransaction::commit();
    }
}

void PAVOAugmentedRealityView::drawRect(CGRect) {
    if (needsToUpdateViewForMarkers_) {
        // The flag is cleared before the pass, so a request made during it, for instance by the
        // delegate, is kept for the next drawing instead of being lost.
        needsToUpdateViewForMarkers_ = false;
        onDisplayLink();
    }
    // The base drawing draws nothing; calling it would mark the class as one without content.
}

// Being in a view hierarchy is what turns the view on: adding it starts camera, location and
// layout, and removing it ends them without a call from the owner.
void PAVOAugmentedRealityView::didMoveToSuperview() {
    if (superview())
        start();
    else
        stop();
}

// ---- markers ----

Ref<NSObject> PAVOAugmentedRealityView::reuseKey(PAVOAugmentedRealityMarker *marker) {
    // Markers without an identifier share one pool under the number 0, because a dictionary key
    // cannot be nil.
    Ref<NSObject> key = marker ? marker->reuseIdentifier() : nullptr;
    return key ? key : Ref<NSObject>(NSNumber::numberWithInt(0));
}

// The old markers give their views back first, so the new ones can take them from the cache. With
// a delegate set, dictionaries become markers, those that yield none are dropped, and other
// objects pass through unchanged. Without a delegate the list is stored as given, and setDelegate
// runs it through here again.
void PAVOAugmentedRealityView::setMarkers(NSArray *markers) {
    for (NSUInteger i = 0; markers_ && i < markers_->count(); ++i)
        reuseViewFromMarker(dynamic_cast<PAVOAugmentedRealityMarker *>(markers_->objectAtIndex(i)));
    Ref<NSArray> list(markers);
    if (delegate() && markers) {
        Ref<NSMutableArray> made = NSMutableArray::array();
        for (NSUInteger i = 0; i < markers->count(); ++i) {
            NSObject *item = markers->objectAtIndex(i);
            if (auto *dict = dynamic_cast<NSDictionary *>(item)) {
                if (Ref<PAVOAugmentedRealityMarker> m = PAVOAugmentedRealityMarker::markerWithDict(dict))
                    made->addObject(m.get());
            } else if (item) {
                made->addObject(item);
            }
        }
        list = made;
        setNeedsToUpdateViewForMarkers();
    }
    markers_ = list;
}

// A delegate that is gone, or that does not implement the interface, reads as none, so callers
// test the result for null.
PAVOAugmentedRealityViewDelegate *PAVOAugmentedRealityView::delegate() const {
    Ref<NSObject> d = delegate_.lock();
    return dynamic_cast<PAVOAugmentedRealityViewDelegate *>(d.get());
}

void PAVOAugmentedRealityView::setDelegate(NSObject *delegate) {
    delegate_ = Weak<NSObject>(delegate);
    // Converts a list that was set before the delegate. The temporary Ref keeps the array alive
    // while setMarkers replaces markers_; markers already converted go through as they are.
    if (markers_) setMarkers(Ref<NSArray>(markers_).get());
}

// ---- radar settings ----

void PAVOAugmentedRealityView::setShowRadar(BOOL show) {
    // While this is off, updateViewForMarkers neither redraws nor turns the radar; it catches up
    // on the next pass after being shown.
    showRadar_ = show;
    radarView_->setHidden(show ? NO : YES);
}
// The colour and indicator settings have no copy here: the radar view is their one store, and its
// setters ask for the redraw.
BOOL PAVOAugmentedRealityView::radarDistanceIndicators() const {
    return radarView_->showDistanceIndicators();
}
void PAVOAugmentedRealityView::setRadarDistanceIndicators(BOOL show) {
    radarView_->setShowDistanceIndicators(show);
}
Ref<UIColor> PAVOAugmentedRealityView::radarTextColor() const {
    return radarView_->radarTextColor();
}
void PAVOAugmentedRealityView::setRadarTextColor(UIColor *color) {
    radarView_->setRadarTextColor(color);
}
Ref<UIColor> PAVOAugmentedRealityView::radarBackgroundColor() const {
    return radarView_->radarBackgroundColor();
}
void PAVOAugmentedRealityView::setRadarBackgroundColor(UIColor *color) {
    radarView_->setRadarBackgroundColor(color);
}
Ref<UIColor> PAVOAugmentedRealityView::radarMarkersColor() const {
    return radarView_->radarMarkersColor();
}
void PAVOAugmentedRealityView::setRadarMarkersColor(UIColor *color) {
    radarView_->setRadarMarkersColor(color);
}
Ref<UIColor> PAVOAugmentedRealityView::radarAngleOfViewColor() const {
    return radarView_->angleOfViewBackgroundColor();
}
void PAVOAugmentedRealityView::setRadarAngleOfViewColor(UIColor *color) {
    radarView_->setAngleOfViewBackgroundColor(color);
}

// ---- running ----

void PAVOAugmentedRealityView::start() {
    // Runs before the running_ test because it sets cameraWanted_, which decides whether the rest
    // may start.
    startCameraCapture();
    // No camera (none, or access refused): the view stays stopped.
    if (!cameraWanted_) return;
    // A second start must not reach the shared device manager again, since stop calls stopUpdating
    // once per run.
    if (running_) return;
    running_ = YES;
    PAVOAugmentedRealityDeviceManager *manager = PAVOAugmentedRealityDeviceManager::sharedInstance();
    manager->startUpdating();
    // Each location the manager receives is told to the delegate.
    Weak<PAVOAugmentedRealityView> weak(this);
    // The listener is registered under this view's address, the same key stop uses to remove it.
    // The weak capture lets the view be destroyed while it is registered.
    manager->addLocationListener(this, [weak](CLLocation *) {
        if (Ref<PAVOAugmentedRealityView> self = weak.lock()) self->delegateLocationDidChange();
    });
    startDisplayLink();
}

// Can be called when nothing runs, as the destructor and a failed start do: the running_ test then
// leaves the shared manager alone, which other users may still need.
void PAVOAugmentedRealityView::stop() {
    stopCameraCapture();
    stopDisplayLink();
    if (!running_) return;
    running_ = NO;
    PAVOAugmentedRealityDeviceManager *manager = PAVOAugmentedRealityDeviceManager::sharedInstance();
    manager->removeLocationListener(this);
    manager->stopUpdating();
}

// Lighter than stop: the preview layer, the location listener and running_ are left as they are.
void PAVOAugmentedRealityView::pause() {
    if (captureSession_) captureSession_->stopRunning();
    stopDisplayLink();
}

// Can differ from running_: while the user has not yet answered the access request, the view
// counts as running but the session does not.
bool PAVOAugmentedRealityView::cameraRunning() const {
    return captureSession_ && captureSession_->isRunning();
}

// Not a number stands for an unknown place, since 0 is a valid coordinate. Test it with isnan, as
// it compares unequal even to itself.
double PAVOAugmentedRealityView::latitude() const {
    Ref<CLLocation> l = PAVOAugmentedRealityDeviceManager::sharedInstance()->location();
    return l ? l->coordinate().latitude : std::numeric_limits<double>::quiet_NaN();
}

double PAVOAugmentedRealityView::longitude() const {
    Ref<CLLocation> l = PAVOAugmentedRealityDeviceManager::sharedInstance()->location();
    return l ? l->coordinate().longitude : std::numeric_limits<double>::quiet_NaN();
}

void PAVOAugmentedRealityView::startCameraCapture() {
    auto provider = pavo::capture::captureProvider();
    // A missing provider is given status 2 and so takes the same path as refused access.
    const int status = provider ? provider->authorizationStatus("camera") : 2;
    pavo::capture::CaptureDevicePtr device = provider ? provider->defaultDevice() : nullptr;
    // No camera, or no input for it because access is refused.
    if (!device || status == 1 || status == 2) {
        // Clearing the flag makes start return early, and stop ends a run that was under way when
        // the camera became unavailable.
        cameraWanted_ = false;
        stop();
        return;
    }
    cameraWanted_ = true;
    // The session is built once and kept across stops, so the input, output and frame tap are not
    // added twice.
    if (!captureSession_) {
        captureSession_ = std::make_shared<pavo::capture::CaptureSession>();
        captureSession_->beginConfiguration();
        captureSession_->setSessionPreset(pavo::capture::preset::kMedium);
        captureSession_->addInput(device);
        captureSession_->addOutput(pavo::capture::OutputKind::VideoData);
        captureSession_->commitConfiguration();
        Weak<PAVOAugmentedRealityView> weak(this);
        // Frames are delivered on the main queue because the handler touches a layer. The session
        // outlives the layer, which stopCameraCapture drops, hence the test for cameraLayer_.
        previewTap_ = captureSession_->addFrameTap(pavo::dispatch::DispatchQueue::main(),
                                                   [weak](const pavo::capture::Frame &) {
                                                       Ref<PAVOAugmentedRealityView> self = weak.lock();
                                                       if (self && self->cameraLayer_)
                                                           self->cameraLayer_->refresh();
                                                   });
    }
    // The guard keeps a repeated start from stacking a second preview over the first.
    if (!cameraLayer_) {
        cameraLayer_ = PAVOCameraPreviewLayer::alloc();
        cameraLayer_->init();
        CGRect inside = bounds();
        cameraLayer_->setBounds(CGRect{{0, 0}, inside.size});
        cameraLayer_->setPosition(CGPoint{inside.size.width / 2, inside.size.height / 2});
        cameraLayer_->setContentsScale(UIScreen::mainScreen()->scale());
        cameraLayer_->setSession(captureSession_);
        cameraView_->layer()->addSublayer(cameraLayer_.get());
    }
    if (status == 3) {
        startSession();
        return;
    }
    // Not asked yet: the session starts once access is given, if still wanted.
    Weak<PAVOAugmentedRealityView> weak(this);
    // The answer is passed on to the main queue before any state is touched. If stop ran in the
    // meantime, cameraWanted_ is false and a granted request starts nothing; a refusal undoes what
    // start had already set going.
    provider->requestAccess("camera", [weak](bool granted) {
        pavo::dispatch::DispatchQueue::main()->async([weak, granted] {
            Ref<PAVOAugmentedRealityView> self = weak.lock();
            if (!self) return;
            if (!granted) {
                self->cameraWanted_ = false;
                self->stop();
            } else if (self->cameraWanted_) {
                self->startSession();
            }
        });
    });
}

void PAVOAugmentedRealityView::startSession() {
    if (captureSession_ && !captureSession_->isRunning()) captureSession_->startRunning();
}

void PAVOAugmentedRealityView::stopCameraCapture() {
    // This also cancels a pending access request, whose answer checks the flag before starting the
    // session.
    cameraWanted_ = false;
    if (captureSession_) captureSession_->stopRunning();
    // The preview is made again at the next start, sized to the view then.
    if (cameraLayer_) cameraLayer_->removeFromSuperlayer();
    cameraLayer_ = nullptr;
}

// One link at a time, or each refresh would lay out the markers twice. The run loop holds the link
// and the link holds its handler, so a strong capture would keep the view alive and its destructor
// would not run.
void PAVOAugmentedRealityView::startDisplayLink() {
    if (displayLink_) return;
    Weak<PAVOAugmentedRealityView> weak(this);
    displayLink_ = CADisplayLink::displayLinkWithTarget([weak](CADisplayLink *) {
        if (Ref<PAVOAugmentedRealityView> self = weak.lock()) self->onDisplayLink();
    });
    displayLink_->setFrameInterval(1);
    displayLink_->addToRunLoop();
}

void PAVOAugmentedRealityView::stopDisplayLink() {
    // Releasing the link is not enough, as the run loop holds it too; invalidate takes it off.
    if (displayLink_) displayLink_->invalidate();
    displayLink_ = nullptr;
}

// ---- layout ----

void PAVOAugmentedRealityView::setNeedsToUpdateViewForMarkers() {
    // Several calls before the next drawing lead to one layout pass, done by drawRect, so this
    // works without a display link.
    needsToUpdateViewForMarkers_ = true;
    setNeedsDisplay();
}

// The tilts, width and angle of view set here are what updateViewForMarker places with, so they
// have to be computed before the markers are walked.
void PAVOAugmentedRealityView::onDisplayLink() {
    const pavo::ar::Gravity g = PAVOAugmentedRealityDeviceManager::sharedInstance()->gravity();
    UIApplication *app = UIApplication::sharedApplication();
    const long orientation = app ? long(app->statusBarOrientation()) : 1;
    sideTilt_ = pavo::ar::sideTilt(g, orientation);
    forwardTilt_ = pavo::ar::forwardTilt(g);
    const CGRect frame = markersView_->frame();
    constexpr double quarter = 0.7853981633974483;
    // The limit is 45 degrees in radians, ends included. Within it the view's width runs across
    // the scene, beyond it the height does. For a 320 by 480 area, a tilt of 0.5 gives a width of
    // 320 with the wide angle across; a tilt of 1.2 gives 480 with the two angles swapped.
    if (-quarter <= sideTilt_ && sideTilt_ <= quarter) {
        markerViewWidth_ = float(frame.size.width);
        angleOfView_ = CGSize{pavo::ar::kAngleOfViewWide, pavo::ar::kAngleOfViewTall};
    } else {
        markerViewWidth_ = float(frame.size.height);
        angleOfView_ = CGSize{pavo::ar::kAngleOfViewTall, pavo::ar::kAngleOfViewWide};
    }
    updateViewForMarkers();
}

void PAVOAugmentedRealityView::updateViewForMarkers() {
    // The extra reference keeps this list alive if the delegate sets new markers while it is being
    // walked.
    Ref<NSArray> list = markers_;
    for (NSUInteger i = 0; list && i < list->count(); ++i)
        if (auto *marker = dynamic_cast<PAVOAugmentedRealityMarker *>(list->objectAtIndex(i)))
            updateViewForMarker(marker);
    // Comes after the loop because the radar's dots use the distances and angles just refreshed
    // there. Turning by the opposite of the side tilt, -0.5 for 0.5, keeps the radar upright as
    // the device is turned.
    if (showRadar_) {
        radarView_->setNeedsDisplay();
        radarView_->layer()->setTransform(CATransform3DMakeRotation(-sideTilt_, 0, 0, 1));
    }
}

void PAVOAugmentedRealityView::updateViewForMarker(PAVOAugmentedRealityMarker *marker) {
    if (!marker) return;
    // The delegate is called below and may replace the list that owns this marker.
    Ref<PAVOAugmentedRealityMarker> keep(marker);
    // Must come before the distance and angle are read, which otherwise are those of the previous
    // pass.
    marker->refreshDistanceAndAngle();
    const double distance = marker->currentDistance();
    const float angle = marker->currentAngle();
    const double angleWidth = angleOfView_.width;
    // A marker beyond the radius or outside the angle of view gives its view back, so views are
    // kept for the visible markers and not for the whole list.
    if (!pavo::ar::markerInView(distance, angle, radius_, angleWidth)) {
        reuseViewFromMarker(marker);
        return;
    }
    if (!marker->markerView()) {
        // The delegate is asked just when the marker has no view, and may be offered null to
        // reuse. An offered view it does not return has already left the cache and is let go. If
        // it answers null, it is asked again on the next pass.
        if (PAVOAugmentedRealityViewDelegate *d = delegate()) {
            Ref<UIView> reusable = dequeueReusableViewForMarker(marker);
            marker->setMarkerView(d->viewforMarker_reusableView(marker, reusable.get()).get());
        }
    }
    Ref<UIView> view = marker->markerView();
    if (view) markersView_->addSubview(view.get());
    if (!view || !view->superview()) return;

    // A view's frame is not meaningful under a transform other than identity, so last pass's
    // transform is undone before the frame is read and set.
    view->layer()->setTransform(CATransform3DIdentity);
    const CGRect area = markersView_->frame();
    CGRect f = view->frame();
    // Centres the view on whole points, as the offset below counts from the middle: a view 101
    // wide in an area of 320 gets round(109.5) = 110.
    f.origin.x = std::round((area.size.width - f.size.width) / 2);
    f.origin.y = std::round((area.size.height - f.size.height) / 2);
    view->setFrame(f);

    const pavo::ar::MarkerOffset offset =
        pavo::ar::markerOffset(distance, angle, angleWidth, markerViewWidth_, forwardTilt_);
    CATransform3D t = pavo::ar::markerTransform(offset, angle, sideTilt_);
    // What the delegate returns replaces the computed transform, so it must build on the one it is
    // given to keep the marker in place.
    if (PAVOAugmentedRealityViewDelegate *d = delegate())
        if (d->implementsRenderingMarker()) t = d->renderingMarker_withTransform(marker, t);
    view->layer()->setTransform(t);
    // Done last, so a view handed over hidden appears at its final place.
    if (view->isHidden()) view->setHidden(NO);
}

Ref<UIView> PAVOAugmentedRealityView::dequeueReusableViewForMarker(PAVOAugmentedRealityMarker *marker) {
    auto *list = dynamic_cast<NSMutableArray *>(markersViewCache_->objectForKey(reuseKey(marker).get()));
    if (!list || !list->count()) return nullptr;
    // The reference is taken before the removal, since the list may hold the last one.
    Ref<UIView> view(dynamic_cast<UIView *>(list->objectAtIndex(0)));
    list->removeObjectAtIndex(0);
    return view;
}

void PAVOAugmentedRealityView::reuseViewFromMarker(PAVOAugmentedRealityMarker *marker) {
    if (!marker) return;
    // Holds the view while its superview and the marker let go of it, until the cache list takes
    // it over.
    Ref<UIView> view = marker->markerView();
    if (!view) return;
    view->removeFromSuperview();
    marker->setMarkerView(nullptr);
    Ref<NSObject> key = reuseKey(marker);
    auto *list = dynamic_cast<NSMutableArray *>(markersViewCache_->objectForKey(key.get()));
    if (!list) {
        Ref<NSMutableArray> made = NSMutableArray::array();
        // The dictionary now owns the new list, so the plain pointer stays valid after the local
        // reference ends.
        markersViewCache_->setObject_forKey(made, key);
        list = made.get();
    }
    list->addObject(view.get());
}

void PAVOAugmentedRealityView::delegateLocationDidChange() {
    PAVOAugmentedRealityViewDelegate *d = delegate();
    // The method is optional for delegates, so it is asked about before being called.
    if (!d || !d->implementsLocationDidChange()) return;
    d->locationDidChange(PAVOAugmentedRealityDeviceManager::sharedInstance()->location().get());
}

// ---- what the radar reads ----

double PAVOAugmentedRealityView::radarHeading() const {
    return PAVOAugmentedRealityDeviceManager::sharedInstance()->heading();
}

// Hands over the values stored by the last refresh without computing new ones. Entries that are no
// markers, such as dictionaries waiting for a delegate, are skipped; markers beyond the radius are
// included, and the radar leaves them out itself.
std::vector<PAVOAugmentedRealityRadarOwner::Dot> PAVOAugmentedRealityView::radarDots() const {
    std::vector<Dot> dots;
    for (NSUInteger i = 0; markers_ && i < markers_->count(); ++i)
        if (auto *m = dynamic_cast<PAVOAugmentedRealityMarker *>(markers_->objectAtIndex(i)))
            dots.push_back({m->currentDistance(), m->currentAngle()});
    return dots;
}
