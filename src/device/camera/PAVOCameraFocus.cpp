// Tap to focus: view points to the device's points of interest and back for
// a preview that fills its layer keeping the picture's aspect ratio, the
// focus box that flashes where the device focuses, and the crop of a photo
// to what the preview showed.
#include "device/camera/PAVOCamera.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNumber.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/CATransaction.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"

#include <cmath>

namespace {
// The project's object type of a custom view, which alone may serve as the box.
constexpr uint32_t kCustomViewType = 37;
} // namespace

// ---- conversions ----

CGPoint PAVOCamera::convertToPointOfInterestFromViewCoordinates(CGPoint p, CGSize layer, CGSize aperture) {
    // The picture is stored sideways to the view: the device's x runs down the view and its y runs
    // from right to left, hence the swapped axes. A missing or empty size gives no ratio to work
    // with, so the answer falls back to the centre.
    double W = layer.width, H = layer.height, AW = aperture.width, AH = aperture.height;
    if (AW <= 0 || AH <= 0 || W <= 0 || H <= 0) return CGPoint{0.5, 0.5};
    double a = AH / AW, v = W / H;
    if (v > a) {
        // The layer is wider than the picture, so the picture fills the width and its height y2
        // overflows; half the overflow is added to p.y. With a 1600 x 1200 aperture and a 300 x
        // 300 layer, a is 0.75, v is 1 and y2 is 400, so the view point (75, 50) gives ((50 + 50)
        // / 400, 225 / 300) = (0.25, 0.75).
        double y2 = AW * W / AH;
        return CGPoint{(p.y + (y2 - H) / 2) / y2, (W - p.x) / W};
    }
    // Here the height is filled and the width x2 overflows. The same aperture in a 300 x 600 layer
    // gives x2 = 450 with 75 cut from each side, so (15, 150) becomes (150 / 600, 1 - 90 / 450) =
    // (0.25, 0.8).
    double x2 = AH * H / AW;
    return CGPoint{p.y / H, 1 - (p.x + (x2 - W) / 2) / x2};
}

CGPoint PAVOCamera::convertToViewCoordinatesFromPointOfInterest(CGPoint q, CGSize layer, CGSize aperture) {
    double W = layer.width, H = layer.height, AW = aperture.width, AH = aperture.height;
    // A zero height is refused because v divides by it. The fallback is the view's origin, not the
    // centre as in the other direction.
    if (AW <= 0 || AH <= 0 || H == 0) return CGPoint{0, 0};
    double a = AH / AW, v = W / H;
    if (v > a) {
        // Undoes the matching branch above: (0.25, 0.75) in the 300 x 300 layer goes back to (0.25
        // * 300, 0.25 * 400 - 50) = (75, 50). A point in the cut-off part lands outside the layer,
        // as x = 0 gives -50.
        double y2 = AW * W / AH;
        return CGPoint{(1 - q.y) * W, q.x * y2 - (y2 - H) / 2};
    }
    double x2 = AH * H / AW;
    return CGPoint{(1 - q.y) * x2 - (x2 - W) / 2, q.x * H};
}

CGSize PAVOCamera::cleanAperture() const {
    // The video port of the input: none without an input in the session.
    auto device = session_ ? session_->videoInput() : nullptr;
    // The zero size sends both conversions to their fallbacks.
    if (!device) return CGSize{0, 0};
    pavo::capture::Format f = device->activeFormat();
    return CGSize{double(f.width), double(f.height)};
}

CGPoint PAVOCamera::pointOfInterestForViewPoint(CGPoint viewPoint) const {
    // Both directions must choose the same size here, or a point converted to the device and back
    // would move.
    CGSize layer = previewLayer_ ? previewLayer_->frame().size : bounds().size;
    return convertToPointOfInterestFromViewCoordinates(viewPoint, layer, cleanAperture());
}

CGPoint PAVOCamera::viewPointForPointOfInterest(CGPoint pointOfInterest) const {
    CGSize layer = previewLayer_ ? previewLayer_->frame().size : bounds().size;
    return convertToViewCoordinatesFromPointOfInterest(pointOfInterest, layer, cleanAperture());
}

// ---- tap ----

void PAVOCamera::previewTapped(UIGestureRecognizer *recognizer) {
    if (!recognizer) return;
    CGPoint p = recognizer->locationInView(preview_.get());
    CGPoint q = pointOfInterestForViewPoint(p);
    if (autoFocusOnTap_) focusAtPoint(q);
    if (autoExposureOnTap_) exposureAtPoint(q);
    auto device = videoCaptureDevice();
    if (!device) return;
    pavo::capture::Capabilities caps = device->capabilities();
    // Repeats the tests that focusAtPoint and exposureAtPoint make for themselves, so the box
    // shows only if the device supports at least one of the enabled actions. The mask 0b100 is 1
    // << 2, the bit of mode 2, which both methods set.
    bool focuses = autoFocusOnTap_ && caps.focusPointOfInterest && (caps.focusModes & 0b100);
    bool meters = autoExposureOnTap_ && caps.exposurePointOfInterest && (caps.exposureModes & 0b100);
    if (focuses || meters) showFocusBox(p);
}

void PAVOCamera::focusAtPoint(CGPoint q) {
    auto device = videoCaptureDevice();
    if (!device) return;
    pavo::capture::Capabilities caps = device->capabilities();
    if (!caps.focusPointOfInterest || !(caps.focusModes & 0b100)) return;
    std::string error;
    // The controls are changed between lock and unlock. A refused lock is reported through
    // passError, and nothing is written or unlocked.
    if (!device->lockForConfiguration(error)) {
        passError(NSError::errorWithDomain_code_userInfo(NSString::fromUTF8("AVFoundationErrorDomain").get(),
                                                         -11817, nullptr)
                      .get());
        return;
    }
    // Starts from the current controls, because setControls takes the whole set and the other
    // values must survive.
    pavo::capture::Controls c = device->controls();
    c.focusPoint = {q.x, q.y};
    c.focusMode = 2;
    device->setControls(c);
    device->unlockForConfiguration();
}

void PAVOCamera::exposureAtPoint(CGPoint q) {
    auto device = videoCaptureDevice();
    if (!device) return;
    pavo::capture::Capabilities caps = device->capabilities();
    if (!caps.exposurePointOfInterest || !(caps.exposureModes & 0b100)) return;
    std::string error;
    if (!device->lockForConfiguration(error)) {
        passError(NSError::errorWithDomain_code_userInfo(NSString::fromUTF8("AVFoundationErrorDomain").get(),
                                                         -11817, nullptr)
                      .get());
        return;
    }
    // Reading the controls afresh keeps the focus point that focusAtPoint may have written a
    // moment earlier for the same tap.
    pavo::capture::Controls c = device->controls();
    c.exposurePoint = {q.x, q.y};
    c.exposureMode = 2;
    device->setControls(c);
    device->unlockForConfiguration();
}

// ---- focus box ----

Ref<CAAnimation> PAVOCamera::defaultFocusBoxAnimation() {
    // One fade from opaque to clear, with no way back. The layer's own opacity has to be 0, or the
    // box would reappear once the animation is over.
    Ref<CABasicAnimation> fade = CABasicAnimation::animationWithKeyPath(NSString::fromUTF8("opacity").get());
    fade->setFromValue(NSNumber::numberWithDouble(1.0).get());
    fade->setToValue(NSNumber::numberWithDouble(0.0).get());
    fade->setDuration(0.75);
    fade->setAutoreverses(NO);
    fade->setRepeatCount(0);
    return fade;
}

void PAVOCamera::showFocusBox(CGPoint p) {
    if (!focusBoxLayer_) return;
    // Drops a fade still running from an earlier tap, so the new one starts from the beginning.
    focusBoxLayer_->removeAllAnimations();
    Ref<CAAnimation> animation = focusBoxAnimation_;
    // A box made from a template comes without an animation; it gets the default fade, and opacity
    // 0 to stay hidden afterwards.
    if (!animation) {
        focusBoxLayer_->setOpacity(0);
        animation = defaultFocusBoxAnimation();
    }
    // The camera is not made the animation's delegate: its end callback does
    // nothing, and an animation holds its delegate, which would keep the
    // camera alive through its own box.
    CATransaction::begin();
    // With actions off the box jumps to the tapped point instead of gliding there from the last
    // one. Removing and adding it again puts it in front of sublayers added since.
    CATransaction::setDisableActions(YES);
    focusBoxLayer_->removeFromSuperlayer();
    layer()->addSublayer(focusBoxLayer_.get());
    focusBoxLayer_->setPosition(p);
    CATransaction::commit();
    focusBoxLayer_->addAnimation_forKey(animation.get(), NSString::fromUTF8("animateOpacity").get());
}

void PAVOCamera::addDefaultFocusBox() {
    Ref<CALayer> box = CALayer::layer();
    box->setCornerRadius(5.0);
    box->setBounds(CGRect{{0, 0}, {70, 60}});
    box->setBorderWidth(3.0);
    box->setBorderColor(UIColor::yellowColor()->CGColor());
    // Hidden until showFocusBox runs the fade.
    box->setOpacity(0.0);
    layer()->addSublayer(box.get());
    alterFocusBox_animation(box.get(), defaultFocusBoxAnimation().get());
}

void PAVOCamera::alterFocusBox_animation(CALayer *box, CAAnimation *animation) {
    setFocusBoxLayer(box);
    focusBoxAnimation_ = animation;
}

void PAVOCamera::setFocusBoxLayer(CALayer *box) {
    // The old box leaves the layer tree, but setting the same layer again leaves it in place. A
    // null box turns the flash off, as showFocusBox then returns at once.
    if (focusBoxLayer_ && focusBoxLayer_.get() != box) focusBoxLayer_->removeFromSuperlayer();
    focusBoxLayer_ = box;
}

void PAVOCamera::setFocusBoxTemplateID(NSUInteger objectID) {
    focusBoxTemplateID_ = objectID;
    // The old template is moved out first, so the member is empty whenever no new view can be made
    // below. It is cut from the runtime before it leaves its superview.
    if (Ref<PAVOCustomView> old = std::move(focusBoxTemplate_)) {
        old->setRuntimeInstance(nullptr);
        old->removeFromSuperview();
    }
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    // 0xFFFFFFFF counts as no template, and an object of another type is ignored.
    if (project && objectID != 0xFFFFFFFF && project->objectTypeOf(uint32_t(objectID)) == kCustomViewType &&
        project->controls()) {
        Ref<NSObject> made = project->controls()->newInstanceOf_runtime(uint32_t(objectID), nullptr);
        if (auto *view = dynamic_cast<PAVOCustomView *>(made.get())) {
            focusBoxTemplate_ = view;
            view->setContainer(this);
            // The view is made without a runtime and joined to the camera's only after its
            // container is set; without a runtime on the camera it stays unconnected.
            if (Ref<PAVORuntimeInstance> ri = runtimeInstance()) view->connectRuntimeInstance(ri.get());
        }
    }
    // Without a template this clears the current box too, including one from addDefaultFocusBox.
    // The null animation makes showFocusBox use the default fade.
    alterFocusBox_animation(focusBoxTemplate_ ? focusBoxTemplate_->layer() : nullptr, nullptr);
}

// ---- crop to what the preview shows ----

Ref<NSObject> PAVOCamera::cropImage_usingPreviewLayer(NSObject *image, PAVOCameraPreviewLayer *layer) const {
    if (!image || !layer) return Ref<NSObject>(image);
    // The visible part as fractions of the picture, so it fits a photo of another resolution than
    // the preview.
    CGRect r = layer->metadataOutputRectOfInterestForRect(layer->bounds(), cleanAperture());
    if (auto *ui = dynamic_cast<UIImage *>(image)) {
        const CGImageRef &bitmap = ui->CGImage();
        if (!bitmap) return Ref<NSObject>(image);
        double w = double(CGImageGetWidth(bitmap)), h = double(CGImageGetHeight(bitmap));
        // Fractions become pixels of the stored bitmap: an r of (0.125, 0, 0.75, 1) on 1600 x 1200
        // gives x = 200 and width 1200. The crop is made before any rotation, so the image's
        // orientation is handed on to the result.
        CGRect crop{{r.origin.x * w, r.origin.y * h}, {r.size.width * w, r.size.height * h}};
        return UIImage::imageWithCGImage_scale_orientation(CGImageCreateWithImageInRect(bitmap, crop), 1.0,
                                                           ui->imageOrientation());
    }
    if (auto *ci = dynamic_cast<CIImage *>(image)) {
        double w = ci->extent().size.width, h = ci->extent().size.height;
        return ci->imageByCroppingToRect(
            CGRect{{r.origin.x * w, r.origin.y * h}, {r.size.width * w, r.size.height * h}});
    }
    return Ref<NSObject>(image);
}
