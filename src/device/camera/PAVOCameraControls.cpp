// The camera's device controls: the current video device's settings as the
// camera's own properties, the choice and change of camera, flash, torch,
// white balance and the pinch zoom.
//
// Writes follow one of two patterns. Guarded: an unsupported value is
// ignored, a failed lock goes to passError:, else the value is set. Tried:
// the lock is tried and a failure ignored; the device refuses values it
// cannot take (here: the checks against its capabilities and ranges) and a
// refusal is dropped silently, keeping what was set before the refused step.
#include "device/camera/PAVOCamera.h"

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"

#include <cmath>
#include <cstdio>
#include <limits>

using pavo::capture::Capabilities;
using pavo::capture::CaptureDevicePtr;
using pavo::capture::Controls;
using pavo::capture::Format;

namespace {

// Each bit of `mask` stands for one mode number: with mask 5 (binary 101), modes 0 and 2 are
// supported and mode 1 is not. The range check comes first because shifting by a negative count or
// by 32 and more is undefined for a 32-bit unsigned.
bool supports(unsigned mask, NSInteger mode) {
    return mode >= 0 && mode < 32 && (mask >> mode) & 1u;
}

// The tried pattern: `change` edits the wanted controls and answers false
// when the device refuses.
template <class Change> void tried(const CaptureDevicePtr &device, Change change) {
    // With no current device a setter does nothing, so callers pass `videoCaptureDevice()` on
    // without testing it.
    if (!device) return;
    std::string error;
    if (!device->lockForConfiguration(error)) return;
    // The controls are read under the lock and written back as a whole, so the fields that
    // `change` leaves alone return to the device with the values they had here.
    Controls c = device->controls();
    if (change(c, device->capabilities(), device->activeFormat())) device->setControls(c);
    device->unlockForConfiguration();
}

// The device's own message is dropped: each lock failure reaches passError: with the same domain
// and code, whatever caused it.
Ref<NSError> lockError(const std::string &) {
    return NSError::errorWithDomain_code_userInfo(NSString::fromUTF8("AVFoundationErrorDomain").get(), -11817,
                                                  nullptr);
}

// NaN has two uses here: it is the answer of the duration readings when there is no device, and it
// tells customExposure() to keep the current value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// ---- the device ----

CaptureDevicePtr PAVOCamera::videoCaptureDevice() const {
    // The pointer is copied under the lock, so a caller keeps its device alive even if the session
    // queue puts another in its place meanwhile. Callers should take it once and use that copy
    // throughout, since two calls can answer with different devices.
    std::lock_guard lock(deviceLock_);
    return videoDevice_;
}

// The first device in the provider's order with this position wins; with none the answer is null,
// which the availability checks turn into NO. `position` counts as the capture layer's Position
// does, not as the camera's own 0 and 1.
CaptureDevicePtr PAVOCamera::cameraWithPosition(NSInteger position) {
    for (auto &device : pavo::capture::captureProvider()->videoDevices())
        if (NSInteger(device->position()) == position) return device;
    return nullptr;
}

BOOL PAVOCamera::isFrontCameraAvailable() {
    return cameraWithPosition(NSInteger(pavo::capture::Position::Front)) ? YES : NO;
}

BOOL PAVOCamera::isRearCameraAvailable() {
    return cameraWithPosition(NSInteger(pavo::capture::Position::Back)) ? YES : NO;
}

// Makes `device` the current one and resets what the camera remembers about the previous one.
// changeCamera() calls this on the session queue, so the steps below, onDeviceChange included, can
// run off the main thread. Null is accepted: flash falls back to 0, and the sink and the zoom
// reset are skipped.
void PAVOCamera::setVideoCaptureDevice(CaptureDevicePtr device) {
    {
        // The lock covers the swap alone. The callbacks further down may call
        // videoCaptureDevice(), which takes the same lock.
        std::lock_guard lock(deviceLock_);
        videoDevice_ = device;
    }
    int mode = device ? device->controls().flashMode : 0;
    announce("flash");
    // The camera's flash follows what the new device is set to; a mode other than 1 or 2 counts as
    // 0.
    flash_ = mode == 2 ? 2 : mode == 1 ? 1 : 0;
    // This goes together with the zoom factor of 1.0 written to the device below: the next pinch
    // starts from effectiveScale_, so the two have to agree.
    effectiveScale_ = 1.0;
    if (device) {
        // The device's own reports reach the camera on the main thread.
        Weak<PAVOCamera> weak(this);
        // The device holds the sink, so a strong pointer to the device in it would make the device
        // keep itself alive, and a strong camera reference would tie the camera's life to the
        // device.
        std::weak_ptr<pavo::capture::CaptureDevice> observed = device;
        device->setChangeSink([weak, observed](const std::string &key) {
            pavo::dispatch::DispatchQueue::main()->async([weak, observed, key] {
                Ref<PAVOCamera> self = weak.lock();
                auto device = observed.lock();
                // A report can still be waiting on the main queue when the camera is changed.
                // Comparing with the current device drops such late reports from the previous one.
                if (self && device && device == self->videoCaptureDevice()) self->deviceReported(key);
            });
        });
        Controls c = device->controls();
        c.zoomFactor = 1.0;
        std::string error;
        if (device->lockForConfiguration(error)) {
            device->setControls(c);
            device->unlockForConfiguration();
        }
    }
    if (onDeviceChange) onDeviceChange(this, device.get());
}

// Handles one report of the current device, on the main thread. Focus and exposure reports also
// move the focus box; other keys are only announced.
void PAVOCamera::deviceReported(const std::string &key) {
    auto device = videoCaptureDevice();
    if (!device) return;
    Capabilities caps = device->capabilities();
    Controls c = device->controls();
    bool focusKey = key == "adjustingFocus" || key == "focusPointOfInterest";
    bool exposureKey = key == "adjustingExposure" || key == "exposurePointOfInterest";
    // A focus or exposure report from a device without the matching point of interest ends here,
    // so it neither shows the box nor is announced.
    if ((focusKey && !caps.focusPointOfInterest) || (exposureKey && !caps.exposurePointOfInterest)) return;
    if (focusKey || exposureKey) {
        // The point is in the device's coordinates and has to be converted before the box can be
        // placed in the view. "adjustingFocus" uses the focus point, "adjustingExposure" the
        // exposure point.
        pavo::capture::Point p = focusKey ? c.focusPoint : c.exposurePoint;
        showFocusBox(viewPointForPointOfInterest(CGPoint{p.x, p.y}));
    }
    announce(key.c_str());
}

// The getters for these keys read straight from the current device, so replacing it changes their
// values without a setter having run. Announcing them after the change lets observers read them
// again.
void PAVOCamera::propagateBindingForCaputureDeviceProperties() {
    static const char *const keys[] = {"minExposureDuration",
                                       "maxExposureDuration",
                                       "minISO",
                                       "maxISO",
                                       "exposurePointOfInterestSupported",
                                       "focusMode",
                                       "focusPointOfInterestSupported",
                                       "lensAperture",
                                       "exposureDuration",
                                       "ISO",
                                       "exposureTargetOffset",
                                       "exposureTargetBias",
                                       "minExposureTargetBias",
                                       "maxExposureTargetBias",
                                       "autoFocusRangeRestrictionSupported",
                                       "autoFocusRangeRestriction",
                                       "smoothAutoFocusSupported",
                                       "smoothAutoFocusEnabled",
                                       "adjustingFocus",
                                       "focusPointOfInterest",
                                       "adjustingExposure",
                                       "exposurePointOfInterest"};
    for (const char *key : keys)
        announce(key);
}

// ---- position ----

void PAVOCamera::setPosition(NSUInteger p) {
    // Position 0 is the rear camera and 1 the front one. Asking for the current position, or for a
    // camera that is absent, leaves everything as it is.
    if (p == position()) return;
    if ((p == 1 && !isFrontCameraAvailable()) || (p == 0 && !isRearCameraAvailable())) return;
    // The wish is stored at once, while the change itself waits on the session queue.
    // changeCamera() reads position() when it runs, so after two quick calls both runs go by the
    // latest value. Without a session the value is only stored.
    position_ = p;
    if (!session_) return;
    Weak<PAVOCamera> weak(this);
    onSessionQueue([weak] {
        if (Ref<PAVOCamera> self = weak.lock()) {
            self->changeCamera();
            // This reference may turn out to be the last one. Handing it to the main queue makes
            // sure that the camera is then destroyed on the main thread and not on the session
            // queue.
            pavo::dispatch::DispatchQueue::main()->async([keep = std::move(self)] {});
        }
    });
}

// The answer is the position after the attempt: the old one if there is no session or the other
// camera is absent.
NSUInteger PAVOCamera::togglePosition() {
    if (session_) setPosition(position() == 0 ? 1 : 0);
    return position();
}

// Runs on the session queue and needs session_, which setPosition() checks before queueing it.
// Swaps the session's input, makes the new device current and then leaves the announcements to the
// main thread.
void PAVOCamera::changeCamera() {
    using pavo::capture::Position;
    // Removing and adding lie in one configuration block, so the session takes them up as a single
    // change. Each way out after this line has to commit.
    session_->beginConfiguration();
    // The old input goes first, so that canAddInput() below judges the new device without the old
    // one still attached.
    session_->removeInput();
    CaptureDevicePtr device =
        cameraWithPosition(NSInteger(position() == 1 ? Position::Front : Position::Back));
    if (!device || !session_->canAddInput(device)) {
        session_->commitConfiguration();
        return;
    }
    session_->addInput(device);
    session_->commitConfiguration();
    // The device becomes current only after the commit, and before the main-thread block is
    // queued, because that block reads it back through videoCaptureDevice().
    setVideoCaptureDevice(device);
    Weak<PAVOCamera> weak(this);
    pavo::dispatch::DispatchQueue::main()->async([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        self->fireEvent("Ready");
        self->propagateBindingForCaputureDeviceProperties();
        // The device is read again here rather than captured: if another change has happened
        // since, mirroring follows the camera now in use. Only the front camera is mirrored.
        auto device = self->videoCaptureDevice();
        self->internalMirroring_ = device && device->position() == Position::Front;
    });
}

// ---- flash, torch, white balance ----

BOOL PAVOCamera::updateFlashMode(NSUInteger m) {
    if (!session_) return NO;
    auto device = videoCaptureDevice();
    if (!device) return NO;
    int d = m == 1 ? 1 : m == 2 ? 2 : 0;
    // Mode 0 passes this check even on a device without a flash, but it must still be among the
    // device's supported modes on the next line.
    if (!device->capabilities().hasFlash && d != 0) return NO;
    if (!supports(device->capabilities().flashModes, d)) return NO;
    std::string error;
    if (!device->lockForConfiguration(error)) {
        passError(lockError(error).get());
        return NO;
    }
    Controls c = device->controls();
    c.flashMode = d;
    device->setControls(c);
    device->unlockForConfiguration();
    Ref<NSString> key = NSString::fromUTF8("flash");
    // Key-value observing needs this call while flash_ still holds the old value, so the
    // assignment has to stay between the two calls.
    willChangeValueForKey(key.get());
    flash_ = m;
    didChangeValueForKey(key.get());
    return YES;
}

NSUInteger PAVOCamera::toggleFlashMode() {
    // Steps 0 to 1, 1 to 2 and 2 back to 0. A refused step leaves the mode alone, so the returned
    // value tells the caller whether it moved.
    updateFlashMode(flash() < 2 ? flash() + 1 : 0);
    return flash();
}

BOOL PAVOCamera::isFlashAvailable() const {
    auto device = videoCaptureDevice();
    return device && device->capabilities().hasFlash ? YES : NO;
}

BOOL PAVOCamera::isTorchAvailable() const {
    auto device = videoCaptureDevice();
    return device && device->capabilities().hasTorch ? YES : NO;
}

// A missing torch is ignored silently, a failed lock is reported through passError:. The mode is
// checked under the lock, so the unlock stands outside the `if` and also runs for an unsupported
// mode.
void PAVOCamera::enableTorch(NSInteger mode) {
    auto device = videoCaptureDevice();
    if (!device || !device->capabilities().hasTorch) return;
    std::string error;
    if (!device->lockForConfiguration(error)) {
        passError(lockError(error).get());
        return;
    }
    if (supports(device->capabilities().torchModes, mode)) {
        Controls c = device->controls();
        c.torchMode = int(mode);
        // The level follows the mode: full for mode 1, zero for each other mode the device
        // supports.
        c.torchLevel = mode == 1 ? 1.0 : 0.0;
        device->setControls(c);
    }
    device->unlockForConfiguration();
}

// Works on the provider's default device, not on videoCaptureDevice(), so it needs neither a
// session nor a chosen camera. Unlike enableTorch() it drops a failed lock without telling anyone.
void PAVOCamera::toggleTorch() {
    auto device = pavo::capture::captureProvider()->defaultDevice();
    if (!device || !device->capabilities().hasTorch || !supports(device->capabilities().torchModes, 1))
        return;
    std::string error;
    if (!device->lockForConfiguration(error)) return;
    Controls c = device->controls();
    // Only mode 1 counts as lit. From any other mode, 2 for instance, the toggle switches the
    // torch on.
    bool lit = c.torchMode == 1;
    c.torchMode = lit ? 0 : 1;
    c.torchLevel = lit ? 0.0 : 1.0;
    device->setControls(c);
    device->unlockForConfiguration();
}

void PAVOCamera::setWhiteBalanceMode(NSInteger mode) {
    auto device = videoCaptureDevice();
    if (!device || !supports(device->capabilities().whiteBalanceModes, mode)) return;
    std::string error;
    if (!device->lockForConfiguration(error)) {
        passError(lockError(error).get());
        return;
    }
    Controls c = device->controls();
    c.whiteBalanceMode = int(mode);
    device->setControls(c);
    device->unlockForConfiguration();
    // The camera's own copy is updated last, so an unsupported mode or a failed lock leaves it at
    // the earlier value.
    whiteBalanceMode_ = mode;
}

// ---- readings ----

#define PAVO_READ(expr, none)                                                                                \
    auto device = videoCaptureDevice();                                                                      \
    if (!device) return none;                                                                                \
    const Controls c = device->controls();                                                                   \
    const Capabilities caps = device->capabilities();                                                        \
    const Format f = device->activeFormat();                                                                 \
    (void)c, (void)caps, (void)f;                                                                            \
    return expr

// Like the readings below, this takes the current device once and reads the value from it at the
// time of the call; nothing is cached. The second macro argument is the answer without a device.
NSInteger PAVOCamera::focusMode() const {
    PAVO_READ(c.focusMode, 0);
}
BOOL PAVOCamera::isFocusPointOfInterestSupported() const {
    PAVO_READ(caps.focusPointOfInterest ? YES : NO, NO);
}
CGPoint PAVOCamera::focusPointOfInterest() const {
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    PAVO_READ((CGPoint{c.focusPoint.x, c.focusPoint.y}), (CGPoint{0, 0}));
}
BOOL PAVOCamera::isAdjustingFocus() const {
    PAVO_READ(c.adjustingFocus ? YES : NO, NO);
}
BOOL PAVOCamera::isAutoFocusRangeRestrictionSupported() const {
    PAVO_READ(caps.autoFocusRangeRestriction ? YES : NO, NO);
}
NSInteger PAVOCamera::autoFocusRangeRestriction() const {
    PAVO_READ(c.autoFocusRangeRestriction, 0);
}
BOOL PAVOCamera::isSmoothAutoFocusSupported() const {
    PAVO_READ(caps.smoothAutoFocus ? YES : NO, NO);
}
BOOL PAVOCamera::isSmoothAutoFocusEnabled() const {
    PAVO_READ(c.smoothAutoFocusEnabled ? YES : NO, NO);
}
NSInteger PAVOCamera::exposureMode() const {
    PAVO_READ(c.exposureMode, 0);
}
BOOL PAVOCamera::isExposurePointOfInterestSupported() const {
    PAVO_READ(caps.exposurePointOfInterest ? YES : NO, NO);
}
CGPoint PAVOCamera::exposurePointOfInterest() const {
    PAVO_READ((CGPoint{c.exposurePoint.x, c.exposurePoint.y}), (CGPoint{0, 0}));
}
BOOL PAVOCamera::isAdjustingExposure() const {
    PAVO_READ(c.adjustingExposure ? YES : NO, NO);
}
double PAVOCamera::exposureDuration() const {
    // Without a device the three durations answer NaN rather than 0, so a caller must test with
    // isnan; comparing with NaN is false even for NaN itself.
    PAVO_READ(c.exposureDuration, kNaN);
}
double PAVOCamera::minExposureDuration() const {
    // The duration and ISO limits come from the active format, not from the capabilities, so they
    // can change when the format does. customExposure() checks against the same fields.
    PAVO_READ(f.minExposure, kNaN);
}
double PAVOCamera::maxExposureDuration() const {
    PAVO_READ(f.maxExposure, kNaN);
}
float PAVOCamera::ISO() const {
    PAVO_READ(float(c.iso), 0.f);
}
float PAVOCamera::minISO() const {
    PAVO_READ(float(f.minISO), 0.f);
}
float PAVOCamera::maxISO() const {
    PAVO_READ(float(f.maxISO), 0.f);
}
float PAVOCamera::lensAperture() const {
    PAVO_READ(float(caps.lensAperture), 0.f);
}
float PAVOCamera::exposureTargetOffset() const {
    PAVO_READ(float(c.exposureTargetOffset), 0.f);
}
float PAVOCamera::exposureTargetBias() const {
    PAVO_READ(float(c.exposureTargetBias), 0.f);
}
float PAVOCamera::minExposureTargetBias() const {
    PAVO_READ(float(caps.minExposureTargetBias), 0.f);
}
float PAVOCamera::maxExposureTargetBias() const {
    PAVO_READ(float(caps.maxExposureTargetBias), 0.f);
}
BOOL PAVOCamera::isLowLightBoostSupported() const {
    PAVO_READ(caps.lowLightBoost ? YES : NO, NO);
}
BOOL PAVOCamera::isLowLightBoostEnabled() const {
    PAVO_READ(c.lowLightBoostEnabled ? YES : NO, NO);
}
BOOL PAVOCamera::automaticallyEnablesLowLightBoostWhenAvailable() const {
    PAVO_READ(c.automaticallyEnablesLowLightBoost ? YES : NO, NO);
}

#undef PAVO_READ

// ---- writes (the tried pattern) ----

void PAVOCamera::setFocusMode(NSInteger mode) {
    tried(videoCaptureDevice(), [mode](Controls &c, const Capabilities &caps, const Format &) {
        // The mode is tested before it is narrowed to int, so a large NSInteger cannot wrap into a
        // supported number.
        if (!supports(caps.focusModes, mode)) return false;
        c.focusMode = int(mode);
        return true;
    });
}

void PAVOCamera::setFocusPointOfInterest(CGPoint p) {
    tried(videoCaptureDevice(), [p](Controls &c, const Capabilities &caps, const Format &) {
        if (!caps.focusPointOfInterest) return false;
        c.focusPoint = {p.x, p.y};
        return true;
    });
}

void PAVOCamera::setAutoFocusRangeRestriction(NSInteger restriction) {
    tried(videoCaptureDevice(), [restriction](Controls &c, const Capabilities &caps, const Format &) {
        // The capability only tells whether restrictions exist at all, so the range 0 to 2 is
        // checked here as well.
        if (!caps.autoFocusRangeRestriction || restriction < 0 || restriction > 2) return false;
        c.autoFocusRangeRestriction = int(restriction);
        return true;
    });
}

void PAVOCamera::setSmoothAutoFocusEnabled(BOOL enabled) {
    tried(videoCaptureDevice(), [enabled](Controls &c, const Capabilities &caps, const Format &) {
        if (!caps.smoothAutoFocus) return false;
        c.smoothAutoFocusEnabled = enabled;
        return true;
    });
}

void PAVOCamera::setExposureMode(NSInteger mode) {
    tried(videoCaptureDevice(), [mode](Controls &c, const Capabilities &caps, const Format &) {
        if (!supports(caps.exposureModes, mode)) return false;
        c.exposureMode = int(mode);
        return true;
    });
}

void PAVOCamera::setExposurePointOfInterest(CGPoint p) {
    tried(videoCaptureDevice(), [p](Controls &c, const Capabilities &caps, const Format &) {
        if (!caps.exposurePointOfInterest) return false;
        c.exposurePoint = {p.x, p.y};
        return true;
    });
}

void PAVOCamera::setExposureTargetBias(float bias) {
    tried(videoCaptureDevice(), [bias](Controls &c, const Capabilities &caps, const Format &) {
        // Both limits are themselves allowed: with a range of -8 to 8, a bias of 8 is set and 8.5
        // is dropped, not clamped.
        if (bias < caps.minExposureTargetBias || bias > caps.maxExposureTargetBias) return false;
        c.exposureTargetBias = bias;
        return true;
    });
}

void PAVOCamera::setAutomaticallyEnablesLowLightBoostWhenAvailable(BOOL enabled) {
    tried(videoCaptureDevice(), [enabled](Controls &c, const Capabilities &caps, const Format &) {
        if (!caps.lowLightBoost) return false;
        c.automaticallyEnablesLowLightBoost = enabled;
        return true;
    });
}

namespace {
// What a custom exposure asks of the device: the mode first (kept when the
// values are refused), then both values or none. NaN keeps the current one.
void customExposure(const CaptureDevicePtr &device, double seconds, double iso) {
    if (!device) return;
    std::string error;
    if (!device->lockForConfiguration(error)) return;
    Capabilities caps = device->capabilities();
    Format f = device->activeFormat();
    Controls c = device->controls();
    // A device without mode 3 gets no change at all, not even the duration or the ISO.
    if (supports(caps.exposureModes, 3)) {
        c.exposureMode = 3;
        device->setControls(c);
        // The duration goes to the device as a time at timescale 1,000,000,000.
        double duration = std::isnan(seconds) ? c.exposureDuration : std::round(seconds * 1e9) / 1e9;
        // For example, setExposureDuration(1.0 / 60) arrives with a NaN ISO: the duration is
        // rounded to 0.016666667 s and the device's present ISO is checked and written back with
        // it.
        double value = std::isnan(iso) ? c.iso : iso;
        // The limits are inclusive and apply to kept values too. With an ISO range of 50 to 1600,
        // a fitting duration paired with ISO 3200 changes neither value.
        if (duration >= f.minExposure && duration <= f.maxExposure && value >= f.minISO &&
            value <= f.maxISO) {
            c.exposureDuration = duration;
            c.iso = value;
            device->setControls(c);
        }
    }
    device->unlockForConfiguration();
}
} // namespace

void PAVOCamera::setCustomExposureWithDuration_ISO(double seconds, float iso) {
    customExposure(videoCaptureDevice(), seconds, iso);
}

void PAVOCamera::setExposureDuration(double seconds) {
    customExposure(videoCaptureDevice(), seconds, kNaN);
}

void PAVOCamera::setISO(float iso) {
    // Widening the float to double keeps NaN, so a NaN passed in by the caller also means "keep
    // the current ISO".
    customExposure(videoCaptureDevice(), kNaN, iso);
}

// ---- others ----

Ref<NSString> PAVOCamera::exposureStringFromSeconds(double seconds) {
    char text[64];
    // Below one second the text is a rounded fraction: 0.008 gives "1/125" and 0.3 gives "1/3".
    // From 1.0 on it is a decimal with one digit, so 2.5 gives "2.5".
    if (seconds < 1.0)
        std::snprintf(text, sizeof text, "1/%.0f", 1.0 / seconds);
    else
        std::snprintf(text, sizeof text, "%.1f", seconds);
    return NSString::fromUTF8(text);
}

double PAVOCamera::cornerRadius() const {
    return preview_ ? preview_->layer()->cornerRadius() : 0;
}

void PAVOCamera::setCornerRadius(double radius) {
    // The radius lives in the preview's layer alone. Without a preview a new value is dropped, and
    // cornerRadius() answers 0.
    if (preview_) preview_->layer()->setCornerRadius(radius);
}

Ref<AVCaptureConnection> PAVOCamera::captureConnection() {
    return previewLayer_ ? previewLayer_->connection() : nullptr;
}

BOOL PAVOCamera::gestureRecognizerShouldBegin(UIGestureRecognizer *recognizer) {
    // A pinch recognizer's scale counts from the start of its gesture, so the zoom reached so far
    // is kept here as the base that handlePinchGesture() multiplies. Other recognizers are let
    // through untouched.
    if (recognizer == pinchGesture_.get()) beginGestureScale_ = effectiveScale_;
    return YES;
}

void PAVOCamera::handlePinchGesture(UIGestureRecognizer *recognizer) {
    auto *pinch = dynamic_cast<UIPinchGestureRecognizer *>(recognizer);
    if (!pinch) return;
    // One finger outside the preview is enough to ignore this update; the zoom then stays at its
    // last value until all touches are inside again.
    for (NSUInteger i = 0; i < pinch->numberOfTouches(); ++i) {
        CGPoint p = pinch->locationOfTouch_inView(i, preview_.get());
        // The preview's layer fills it, so its bounds tell what it contains.
        if (!preview_->layer()->containsPoint(p)) return;
    }
    auto device = videoCaptureDevice();
    // Starting from 2.0, a pinch scale of 1.5 gives 3.0, and a scale of 0.25 gives 0.5, which is
    // raised to 1.0. If the active format's maxZoom is 2.5, the 3.0 becomes 2.5.
    double scale = std::max(beginGestureScale_ * pinch->scale(), 1.0);
    if (device) scale = std::min(scale, device->activeFormat().maxZoom);
    // The scale is kept even when there is no device, so the next pinch continues from it.
    effectiveScale_ = scale;
    if (!device) return;
    std::string error;
    if (!device->lockForConfiguration(error)) {
        passError(lockError(error).get());
        return;
    }
    Controls c = device->controls();
    c.zoomFactor = effectiveScale_;
    device->setControls(c);
    device->unlockForConfiguration();
}
