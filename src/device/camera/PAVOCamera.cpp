/*
 * Sets up the camera control as a view and ties its capture session to its life on screen.
 * Initialising it builds the preview view and the gestures but no session; entering a window or
 * being shown calls start(), and leaving, hiding or freeing calls stop(). The runtime instance
 * that links the control to its script is kept under a lock, and events, the collector's marking
 * and the focus box template all go through it. The small helpers at the end carry errors, script
 * events and key changes to whoever listens, and key changes are moved to the main thread first.
 */
#include "device/camera/PAVOCamera.h"

#include "bridge/PAVOPropertyHelper.h"
#include "brindle/brindle_gc.h"
#include "kit/DMObserver.h"
#include "platform/capture/CaptureSession.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/quartz/CATransaction.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKObjectIDValue.h"
#include "views/PAVOControlSupport.h"
#include "views/UIView_PAVOViews.h"

#include <cmath>

PAVO_OBJC_REGISTER(PAVOCamera)

namespace {
// The notice the interface orientation changed under.
NSString *orientationNotice() {
    // Made on the first call and kept from then on, so the pointer handed out stays valid.
    static Ref<NSString> name = NSString::fromUTF8("UIApplicationDidChangeStatusBarOrientationNotification");
    return name.get();
}
} // namespace

// Two lists are built here. The builder chain makes members callable by selector, and the exposed
// list names the ones scripts see. A member can be in the first alone: "previewTapped:" and
// "handlePinchGesture:" must be registered because the gesture recognisers call them by selector,
// yet they are not exposed.
void PAVOCamera::registerClass(pavo::objc::ClassBuilder<PAVOCamera> &b) {
    using P = PAVOCamera;
    // The attribute strings follow Objective-C's property attributes: "&" marks a retained value,
    // and "G" is followed by the getter's name, so "GisRunning" makes isRunning the getter of
    // "running".
    b.method("init", &P::init)
        .method("initWithFrame:", &P::initWithFrame)
        .property("runtimeInstance", &P::runtimeInstance, &P::setRuntimeInstance, "&")
        // Session.
        .method("start", &P::start)
        .method("stop", &P::stop)
        .readonlyProperty("running", &P::isRunning, "GisRunning")
        .property("cameraQuality", &P::cameraQuality, &P::setCameraQuality)
        .method("cameraQualityPreset", &P::cameraQualityPreset)
        .property("videoEnabled", &P::isVideoEnabled, &P::setVideoEnabled, "GisVideoEnabled")
        // Filters and preview.
        .property("filters", &P::filters, &P::setFilters, "&")
        .property("clipsToOriginalExtent", &P::clipsToOriginalExtent, &P::setClipsToOriginalExtent)
        .method("orientationForConnection:", &P::orientationForConnection)
        // Device controls.
        .property("position", &P::position, &P::setPosition)
        .readonlyProperty("flash", &P::flash)
        .property("mirror", &P::mirror, &P::setMirror)
        .property("whiteBalanceMode", &P::whiteBalanceMode, &P::setWhiteBalanceMode)
        .property("focusMode", &P::focusMode, &P::setFocusMode)
        .readonlyProperty("focusPointOfInterestSupported", &P::isFocusPointOfInterestSupported,
                          "GisFocusPointOfInterestSupported")
        .property("focusPointOfInterest", &P::focusPointOfInterest, &P::setFocusPointOfInterest)
        .readonlyProperty("adjustingFocus", &P::isAdjustingFocus, "GisAdjustingFocus")
        .readonlyProperty("autoFocusRangeRestrictionSupported", &P::isAutoFocusRangeRestrictionSupported,
                          "GisAutoFocusRangeRestrictionSupported")
        .property("autoFocusRangeRestriction", &P::autoFocusRangeRestriction,
                  &P::setAutoFocusRangeRestriction)
        .readonlyProperty("smoothAutoFocusSupported", &P::isSmoothAutoFocusSupported,
                          "GisSmoothAutoFocusSupported")
        .property("smoothAutoFocusEnabled", &P::isSmoothAutoFocusEnabled, &P::setSmoothAutoFocusEnabled,
                  "GisSmoothAutoFocusEnabled")
        .property("exposureMode", &P::exposureMode, &P::setExposureMode)
        .readonlyProperty("exposurePointOfInterestSupported", &P::isExposurePointOfInterestSupported,
                          "GisExposurePointOfInterestSupported")
        .property("exposurePointOfInterest", &P::exposurePointOfInterest, &P::setExposurePointOfInterest)
        .readonlyProperty("adjustingExposure", &P::isAdjustingExposure, "GisAdjustingExposure")
        .readonlyProperty("exposureDuration", &P::exposureDuration)
        .method("setExposureDuration:", &P::setExposureDuration)
        .readonlyProperty("minExposureDuration", &P::minExposureDuration)
        .readonlyProperty("maxExposureDuration", &P::maxExposureDuration)
        .readonlyProperty("ISO", &P::ISO)
        .method("setISO:", &P::setISO)
        .readonlyProperty("minISO", &P::minISO)
        .readonlyProperty("maxISO", &P::maxISO)
        .readonlyProperty("lensAperture", &P::lensAperture)
        .readonlyProperty("exposureTargetOffset", &P::exposureTargetOffset)
        .property("exposureTargetBias", &P::exposureTargetBias, &P::setExposureTargetBias)
        .readonlyProperty("minExposureTargetBias", &P::minExposureTargetBias)
        .readonlyProperty("maxExposureTargetBias", &P::maxExposureTargetBias)
        .readonlyProperty("lowLightBoostSupported", &P::isLowLightBoostSupported, "GisLowLightBoostSupported")
        .readonlyProperty("lowLightBoostEnabled", &P::isLowLightBoostEnabled, "GisLowLightBoostEnabled")
        .property("automaticallyEnablesLowLightBoostWhenAvailable",
                  &P::automaticallyEnablesLowLightBoostWhenAvailable,
                  &P::setAutomaticallyEnablesLowLightBoostWhenAvailable)
        .method("setCustomExposureWithDuration:ISO:", &P::setCustomExposureWithDuration_ISO)
        .method("updateFlashMode:", &P::updateFlashMode)
        .method("toggleFlashMode", &P::toggleFlashMode)
        .method("togglePosition", &P::togglePosition)
        .method("enableTorch:", &P::enableTorch)
        .classMethod("toggleTorch", &P::toggleTorch)
        .classMethod("isFrontCameraAvailable", &P::isFrontCameraAvailable)
        .classMethod("isRearCameraAvailable", &P::isRearCameraAvailable)
        .method("isFlashAvailable", &P::isFlashAvailable)
        .method("isTorchAvailable", &P::isTorchAvailable)
        .classMethod("exposureStringFromSeconds:", &P::exposureStringFromSeconds)
        .method("setCornerRadius:", &P::setCornerRadius)
        .method("cornerRadius", &P::cornerRadius)
        .method("captureConnection", &P::captureConnection)
        .method("propagateBindingForCaputureDeviceProperties",
                &P::propagateBindingForCaputureDeviceProperties)
        .method("handlePinchGesture:", &P::handlePinchGesture)
        .method("gestureRecognizerShouldBegin:", &P::gestureRecognizerShouldBegin)
        // Tap to focus.
        .method("previewTapped:", &P::previewTapped)
        .method("focusAtPoint:", &P::focusAtPoint)
        .method("exposureAtPoint:", &P::exposureAtPoint)
        .method("showFocusBox:", &P::showFocusBox)
        .method("addDefaultFocusBox", &P::addDefaultFocusBox)
        .classMethod("defaultFocusBoxAnimation", &P::defaultFocusBoxAnimation)
        .method("alterFocusBox:animation:", &P::alterFocusBox_animation)
        .method("animationDidStop:finished:", &P::animationDidStop_finished)
        // Stored properties.
        .property("useDeviceOrientation", &P::useDeviceOrientation, &P::setUseDeviceOrientation)
        .property("autoFocusOnTap", &P::autoFocusOnTap, &P::setAutoFocusOnTap)
        .property("autoExposureOnTap", &P::autoExposureOnTap, &P::setAutoExposureOnTap)
        .property("zoomingEnabled", &P::isZoomingEnabled, &P::setZoomingEnabled, "GisZoomingEnabled")
        .property("maxScale", &P::maxScale, &P::setMaxScale)
        .property("disableRTPreview", &P::disableRTPreview, &P::setDisableRTPreview)
        .method("brindleBlacken", &P::brindleBlacken)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>();
    // A leading "+" marks a class method. A read-only property with a separate setter method needs
    // two entries, as with "ISO" and "setISO:"; the property's name alone does not cover the
    // setter.
    std::vector<pavo::objc::ExposedMember> exposed = {"start",
                                                      "stop",
                                                      "running",
                                                      "cameraQuality",
                                                      "videoEnabled",
                                                      "filters",
                                                      "clipsToOriginalExtent",
                                                      "position",
                                                      "flash",
                                                      "mirror",
                                                      "whiteBalanceMode",
                                                      "focusMode",
                                                      "focusPointOfInterestSupported",
                                                      "focusPointOfInterest",
                                                      "adjustingFocus",
                                                      "autoFocusRangeRestrictionSupported",
                                                      "autoFocusRangeRestriction",
                                                      "smoothAutoFocusSupported",
                                                      "smoothAutoFocusEnabled",
                                                      "exposureMode",
                                                      "exposurePointOfInterestSupported",
                                                      "exposurePointOfInterest",
                                                      "adjustingExposure",
                                                      "exposureDuration",
                                                      "setExposureDuration:",
                                                      "minExposureDuration",
                                                      "maxExposureDuration",
                                                      "ISO",
                                                      "setISO:",
                                                      "minISO",
                                                      "maxISO",
                                                      "lensAperture",
                                                      "exposureTargetOffset",
                                                      "exposureTargetBias",
                                                      "minExposureTargetBias",
                                                      "maxExposureTargetBias",
                                                      "lowLightBoostSupported",
                                                      "lowLightBoostEnabled",
                                                      "automaticallyEnablesLowLightBoostWhenAvailable",
                                                      "setCustomExposureWithDuration:ISO:",
                                                      "toggleFlashMode",
                                                      "togglePosition",
                                                      "enableTorch:",
                                                      "+toggleTorch",
                                                      "+isFrontCameraAvailable",
                                                      "+isRearCameraAvailable",
                                                      "isFlashAvailable",
                                                      "isTorchAvailable",
                                                      "+exposureStringFromSeconds:",
                                                      "setCornerRadius:",
                                                      "cornerRadius",
                                                      "captureConnection",
                                                      "focusAtPoint:",
                                                      "exposureAtPoint:",
                                                      "useDeviceOrientation",
                                                      "autoFocusOnTap",
                                                      "autoExposureOnTap",
                                                      "zoomingEnabled",
                                                      "maxScale",
                                                      "disableRTPreview"};
    // Both calls register their members on the builder and return the names scripts see. They are
    // merged before the one call of exposed() below, which takes the list away by move, so later
    // additions would be lost.
    for (auto &more : {registerPhotoMembers(b), registerCodeMembers(b)})
        exposed.insert(exposed.end(), more.begin(), more.end());
    b.exposed("", std::move(exposed));
}

// Takes back everything that could still call into the camera. The session and the device are
// shared objects that may outlive it, so their observer, frame taps and change sink have to be
// detached here, after the session was told to stop.
PAVOCamera::~PAVOCamera() {
    DMObserver::stopReceivingAllBroadcastNotifications(this);
    stop();
    // A camera that was never started has no session, so there is nothing to detach.
    if (session_) {
        session_->setRunningObserver(nullptr);
        if (previewTap_) session_->removeFrameTap(previewTap_);
        // The exchange reads the tap and clears it in one step, so if other code clears it at the
        // same moment the same tap is not removed twice. 0 means there is no tap.
        if (int tap = filterTap_.exchange(0)) session_->removeFrameTap(tap);
    }
    if (auto device = videoCaptureDevice()) device->setChangeSink(nullptr);
}

Ref<NSObject> PAVOCamera::init() {
    return UIView::init();
}

// When the base class gives nothing, the setup is skipped and null is passed on. Otherwise the
// returned object is this same camera, ready but without a session.
Ref<UIView> PAVOCamera::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    setupCamera();
    return Ref<UIView>(this);
}

// Runs once per initialisation, before any session or preview layer exists. The methods that
// follow rely on preview_ being set here and use it without a null check.
void PAVOCamera::setupCamera() {
    setBackgroundColor(UIColor::clearColor().get());
    setAutoresizingMask(0);
    preview_ = UIView::alloc();
    // The zero frame is a placeholder; layoutSubviews stretches the preview over the camera's
    // bounds.
    preview_->initWithFrame(CGRectZero);
    preview_->setBackgroundColor(UIColor::clearColor().get());
    addSubview(preview_.get());

    Ref<UITapGestureRecognizer> tap = UITapGestureRecognizer::alloc();
    tap->initWithTarget_action(this, SEL("previewTapped:"));
    tap->setNumberOfTapsRequired(1);
    // The tap belongs to the camera itself, while the pinch below is put on the preview view.
    addGestureRecognizer(tap.get());
    tapGesture_ = tap;

    // The flag is YES by default. setZoomingEnabled only stores the value; it neither adds nor
    // removes the recogniser.
    if (zoomingEnabled_) {
        Ref<UIPinchGestureRecognizer> pinch = UIPinchGestureRecognizer::alloc();
        pinch->initWithTarget_action(this, SEL("handlePinchGesture:"));
        // As the delegate, the camera is asked through gestureRecognizerShouldBegin: before a
        // pinch starts.
        pinch->setDelegate(this);
        preview_->addGestureRecognizer(pinch.get());
        pinchGesture_ = pinch;
    }

    // The observer must not hold the camera strongly. It is removed in the destructor, and a
    // strong reference kept in the block would prevent that destructor from ever running.
    Weak<PAVOCamera> weak(this);
    // A null object accepts the notice from any sender, and NO means the block is not run now but
    // at the next change.
    DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        this, orientationNotice(), nullptr, NO, [weak](NSString *, NSNotification *) {
            if (Ref<PAVOCamera> self = weak.lock()) self->interfaceOrientationChanged();
        });
}

// ---- window life ----

Ref<PAVORuntimeInstance> PAVOCamera::runtimeInstance() const {
    // Returns a counted reference copied under the lock, so the caller's instance stays alive even
    // if setRuntimeInstance replaces it on another thread meanwhile.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

// Swaps the instance in a fixed order: the focus box template first, then the stored field, then
// the binding of the view. Setting the same instance again does nothing.
void PAVOCamera::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Holds the old instance until the end of the method, since bindRuntimeInstance needs it after
    // the field has been overwritten.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    if (slot.get() == runtimeInstance) return;
    // The template keeps a runtime instance of its own, so it is connected to the new one, or
    // cleared when the camera loses its own.
    if (focusBoxTemplate_) {
        if (runtimeInstance)
            focusBoxTemplate_->connectRuntimeInstance(runtimeInstance);
        else
            focusBoxTemplate_->setRuntimeInstance(nullptr);
    }
    {
        // The lock covers the store alone. The binding that follows can run script code that asks
        // for runtimeInstance(), and this mutex is not recursive, so holding it longer would
        // deadlock.
        std::lock_guard guard(runtimeLock_);
        runtimeInstance_ = runtimeInstance;
    }
    // Stored first, so that "Load" finds the camera's runtime instance.
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

// A null window means the control is leaving the screen, which ends in stop().
void PAVOCamera::willMoveToWindow(UIWindow *window) {
    UIView::willMoveToWindow(window);
    if (window) {
        // "Load" comes before the session starts.
        pavo::views::prepareForWindow(this, runtimeInstance().get(), window);
        start();
    } else {
        stop();
    }
}

// Showing a control that is in no window starts nothing; willMoveToWindow does that once it enters
// one. The old value is not compared, so repeated calls with the same value call start() or stop()
// again, and both have to cope with that.
void PAVOCamera::setHidden(BOOL hidden) {
    UIView::setHidden(hidden);
    if (hidden)
        stop();
    else if (window())
        start();
}

// Fits the preview and whatever it holds to the camera's bounds. The filtered view and the preview
// layer may not exist yet, so both are checked.
void PAVOCamera::layoutSubviews() {
    CATransaction::begin();
    // Core Animation animates layer changes implicitly; a duration of 0 makes the picture follow a
    // resize at once instead of sliding behind it.
    CATransaction::setAnimationDuration(0);
    preview_->setFrame(bounds());
    if (filteredView_) filteredView_->setFrame(preview_->bounds());
    CGRect inner = preview_->bounds();
    if (previewLayer_) {
        // The layer is placed by its size and centre: for a preview of 320 by 480 the position is
        // (160, 240), which fills it with the anchor point in the middle.
        previewLayer_->setBounds(inner);
        previewLayer_->setPosition(CGPoint{CGRectGetMidX(inner), CGRectGetMidY(inner)});
    }
    CATransaction::commit();
}

// Called while the script collector marks live objects. Without an initialised container there is
// nothing to mark.
void PAVOCamera::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->containerInited()) return;
    // The template is held in a field of the camera, so its script instance is marked by itself
    // here; blackenSubviews then deals with the views below the camera. Both the virtual machine
    // and the instance must exist before marking.
    if (focusBoxTemplate_)
        if (Ref<PAVORuntimeInstance> bri = focusBoxTemplate_->runtimeInstance())
            if (bri->vm() && bri->instance()) brindle_gray_object(bri->vm(), bri->instance());
    UIView_PAVOViews::blackenSubviews(this);
}

// ---- undefined keys ----

void PAVOCamera::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // This one key is handled by the camera because it names the focus box template; all others,
    // and a null key, go to the shared helper.
    if (key && key->utf8() == "CLASS_TEMPLATE_ID") {
        // 0xFFFFFFFF is the fallback ID and also the field's initial value. On a fresh camera a
        // value without an ID therefore compares equal, and no template is set.
        NSUInteger id = pavo::project::objectIDOf(value, 0xFFFFFFFFu);
        if (id != focusBoxTemplateID_) setFocusBoxTemplateID(id);
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOCamera::valueForUndefinedKey(NSString *key) {
    // Mirrors the setter: the ID is returned as an unsigned 32-bit number, which holds even the
    // initial 0xFFFFFFFF unchanged.
    if (key && key->utf8() == "CLASS_TEMPLATE_ID")
        return NSNumber::numberWithUnsignedInt(uint32_t(focusBoxTemplateID_));
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// ---- errors, events, announcements ----

Ref<NSError> PAVOCamera::cameraError(NSInteger code) {
    // The error carries no user info, so a receiver tells cases apart by domain and code, such as
    // 12 for PAVOCameraErrorNoSession.
    return NSError::errorWithDomain_code_userInfo(NSString::fromUTF8(kPAVOCameraErrorDomain).get(), code,
                                                  nullptr);
}

void PAVOCamera::passError(NSError *error) {
    // Without a hook, or with a null error, nothing happens. The hook runs on the caller's thread,
    // as there is no switch to the main one here.
    if (onError && error) onError(this, error);
}

void PAVOCamera::fireEvent(const char *name) {
    // The temporary reference lasts until the call returns, so the runtime instance cannot be
    // freed while the event is being fired. Unlike announce, this does not change threads; the
    // caller must already be on the main one.
    runtime_fire_event(runtimeInstance().get(), this, name, nullptr, 0);
}

void PAVOCamera::fireEventWithInt(const char *name, NSInteger value) {
    // The argument lives on this stack frame and is passed by address with a count of 1, so the
    // pointer is valid only during the call.
    brindle_value_t arg = brindle_value_from_int(value);
    runtime_fire_event(runtimeInstance().get(), this, name, &arg, 1);
}

// Called elsewhere than on the main thread, it queues itself there and returns at once, so
// observers hear of the change some time after the caller has moved on.
void PAVOCamera::announce(const char *key) {
    if (!pavo::dispatch::isMainThread()) {
        // Observers run script code, which belongs to the main thread.
        Weak<PAVOCamera> weak(this);
        // The key is copied because the caller's pointer may be gone when the queued block runs.
        // The weak reference lets the camera be freed in the meantime, and the announcement is
        // then dropped.
        std::string k = key;
        pavo::dispatch::DispatchQueue::main()->async([weak, k] {
            if (Ref<PAVOCamera> self = weak.lock()) self->announce(k.c_str());
        });
        return;
    }
    Ref<NSString> name = NSString::fromUTF8(key);
    // The two calls enclose no assignment: the value is expected to have changed already, and the
    // pair just makes observers read the key again.
    willChangeValueForKey(name.get());
    didChangeValueForKey(name.get());
}
