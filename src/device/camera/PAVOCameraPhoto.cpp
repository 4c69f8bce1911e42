// Photo capture of the camera control: the request on the main thread, the
// settings and the start on the session queue, the still on the photo
// callback queue where its image and metadata are made, the result on the
// main queue; and geotagging through a location manager of the camera's own.
#include "device/camera/PAVOCamera.h"

#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "device/camera/CameraPhotoPipeline.h"
#include "device/camera/PAVOCameraCapture.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/quartz/CAAnimation.h"
#include "project/SystemLog.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Runs each photo from a script or native request to its result, and tracks the device's position
// for geotagged photos. The capture methods funnel into one that moves to the session queue,
// builds a delegate for that single capture and files it under an id in the shared capture state.
// The device's callback drives the delegate, whose completion handler takes the entry out again
// and passes the data on to be filtered, cropped and tagged. The outcome then reaches the caller's
// completion on the main queue, where the script variant runs a closure and fires NewImage. The
// last location is shared between the location delegate and this path under a lock.
PAVO_OBJC_REGISTER(AVCamPhotoCaptureDelegate)
PAVO_OBJC_REGISTER(PAVOCameraLocationDelegate)

namespace camera_photo_ops {

// Handed to the bridge beside each object to choose the script type it becomes: text for an error
// message, map for metadata, image for the picture.
constexpr bridge_type_tag kTagText = 23;
constexpr bridge_type_tag kTagMap = 25;
constexpr bridge_type_tag kTagImage = 34;

// An error whose description is `text`, in the platform's capture domain.
Ref<NSError> captureError(const std::string &text, NSInteger code = -11800) {
    // The text goes under the key that localizedDescription reads, which is how
    // capture_onFailureClosure gets it for the failure closure.
    Ref<NSDictionary> info = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({NSString::fromUTF8(text).get()}).get(),
        NSArray::arrayWithObjects({"NSLocalizedDescription"_ns.get()}).get());
    return NSError::errorWithDomain_code_userInfo("AVFoundationErrorDomain"_ns.get(), code, info.get());
}

} // namespace camera_photo_ops

namespace camera_photo_ops {

// Holds a plain pointer, so the caller must keep the object alive for the whole call. A null
// object becomes the script's null and its tag is not used.
struct Argument {
    NSObject *object;
    bridge_type_tag tag;
};

// Runs one of the held closures with the camera's script instance as self,
// releases both, then fires `event` with `eventArgs`; main thread.
void finishScriptCall(PAVOCamera *camera, PAVOCameraHeldClosures &held, bool succeeded,
                      std::initializer_list<Argument> closureArgs, const char *event,
                      std::initializer_list<Argument> eventArgs) {
    Ref<PAVORuntimeInstance> ri = camera->runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // The closures belong to the VM they were taken from. If the camera has lost its runtime, has
    // another VM by now, or the VM was aborted, they are only released: no closure runs and no
    // event fires.
    if (!ri || !vm || held.vm != vm || brindle_vm_isaborted(vm)) {
        held.release();
        return;
    }
    // Script code may drop the last other reference to the camera while it runs.
    Ref<PAVOCamera> keep(camera);
    // The arguments stay out of the collector's reach until the closures have run.
    brindle_gc_setenabled(vm, false);
    auto convert = [vm](std::initializer_list<Argument> args) {
        std::vector<brindle_value_t> values;
        for (const Argument &a : args)
            values.push_back(a.object ? bridge_objc2brindle_gcsafe(vm, a.object, a.tag) : brindle_value_from_null());
        return values;
    };
    std::vector<brindle_value_t> values = convert(closureArgs);
    brindle_closure_t *closure = succeeded ? held.success : held.failure;
    // Only the closure that matches the outcome runs, and it may be absent; the event below fires
    // either way.
    if (closure) runtime_run_closure(ri.get(), camera, closure, nullptr, values.data(), uint16_t(values.size()));
    held.release();
    // Converted separately because the two lists can differ: on failure the closure gets the error
    // text, while the event gets a null image and the metadata.
    std::vector<brindle_value_t> eventValues = convert(eventArgs);
    runtime_fire_event(ri.get(), camera, event, eventValues.data(), uint16_t(eventValues.size()));
    // The early return above comes before the collector is switched off, so only this path has to
    // switch it on again.
    brindle_gc_setenabled(vm, true);
}

} // namespace camera_photo_ops

// ---- the per-capture delegate ----

void AVCamPhotoCaptureDelegate::registerClass(pavo::objc::ClassBuilder<AVCamPhotoCaptureDelegate> &) {}

// Prepares the delegate for one capture. The handlers are moved in, and uniqueID is the key under
// which the capture is filed while in progress.
Ref<AVCamPhotoCaptureDelegate>
AVCamPhotoCaptureDelegate::initWithRequestedPhotoSettings_willCapturePhotoAnimation_livePhotoCaptureHandler_completionHandler_photoProcessingHandler(
    int64_t uniqueID, const pavo::capture::PhotoRequest &settings, std::function<void()> willCapture,
    std::function<void(bool)> livePhoto, Completion completion, std::function<void(bool)> processing) {
    init();
    uniqueID_ = uniqueID;
    settings_ = settings;
    willCapturePhotoAnimation_ = std::move(willCapture);
    livePhotoCaptureHandler_ = std::move(livePhoto);
    completionHandler_ = std::move(completion);
    photoProcessingHandler_ = std::move(processing);
    semanticSegmentationMatteDataArray_ = NSMutableArray::array();
    return Ref<AVCamPhotoCaptureDelegate>(this);
}

void AVCamPhotoCaptureDelegate::willBeginCapture(const ResolvedSettings &resolved) {
    if (resolved.livePhotoMovieWidth >= 1 && resolved.livePhotoMovieHeight >= 1 && livePhotoCaptureHandler_)
        livePhotoCaptureHandler_(true);
    // The latest expected end of processing, which willCapturePhoto compares with 1: a start of
    // 0.25 and a duration of 0.5 give 0.75 and no notice, 0.5 and 1.5 give 2 and a notice.
    maxPhotoProcessingTime_ = resolved.processingStart + resolved.processingDuration;
}

void AVCamPhotoCaptureDelegate::willCapturePhoto() {
    if (willCapturePhotoAnimation_) willCapturePhotoAnimation_();
    // Relies on willBeginCapture having run first, since that sets the time.
    if (maxPhotoProcessingTime_ > 1 && photoProcessingHandler_) photoProcessingHandler_(true);
}

void AVCamPhotoCaptureDelegate::didFinishProcessingPhoto(pavo::capture::Photo photo, NSDictionary *metadata) {
    // Comes before the error check, so a processing notice is taken back for a failed photo as
    // well.
    if (photoProcessingHandler_) photoProcessingHandler_(false);
    if (!photo.error.empty()) {
        pavo::project::systemLog("Error capturing photo: " + photo.error);
        return;
    }
    // The file data is made while the photo is still whole; it is moved into the member only
    // afterwards. After an error neither is set, and the completion handler finds no photo.
    photoData_ = pavo::camera::fileDataOfPhoto(photo, metadata);
    metadata_ = Ref<NSDictionary>(metadata);
    photo_ = std::move(photo);
    hasPhoto_ = true;
}

void AVCamPhotoCaptureDelegate::didFinishCapture(NSError *error) {
    error_ = Ref<NSError>(error);
    if (error)
        pavo::project::systemLog("Error capturing photo: " + error->localizedDescription()->utf8());
    else if (!photoData_)
        pavo::project::systemLog("No photo data resource");
    // Reached with or without an error or data, so the requester's completion handler runs on
    // failure too.
    didFinish();
}

void AVCamPhotoCaptureDelegate::didFinish() {
    if (livePhotoCompanionMovieURL_) {
        Ref<NSString> path = livePhotoCompanionMovieURL_->path();
        std::error_code ec;
        // The error_code overloads keep a file system failure from throwing; a movie that can't be
        // removed is only logged.
        if (path && std::filesystem::exists(path->utf8(), ec) && !std::filesystem::remove(path->utf8(), ec))
            pavo::project::systemLog("Could not remove file at url: " + path->utf8());
    }
    // Moved out and cleared before the call, so a second didFinish can't report twice. It also
    // breaks a cycle: the handler made in this file holds the capture state, whose dictionary
    // holds this delegate.
    Completion completion = std::move(completionHandler_);
    completionHandler_ = nullptr;
    if (completion) completion(this);
}

// ---- the location manager's delegate ----

void PAVOCameraLocationDelegate::registerClass(pavo::objc::ClassBuilder<PAVOCameraLocationDelegate> &b) {
    b.protocol<CLLocationManagerDelegate>();
}

void PAVOCameraLocationDelegate::locationManager_didUpdateLocations(CLLocationManager *, NSArray *locations) {
    Ref<PAVOCamera> cam = camera.lock();
    // The delegate holds the camera weakly, so an update that arrives after the camera is gone is
    // dropped. The newest location is the last in the array.
    if (!cam || !locations || !locations->count()) return;
    auto *last = pavo::objc::cast<CLLocation>(locations->objectAtIndex(locations->count() - 1));
    // Photos read lastLocation from the photo callback queue, hence the lock.
    std::lock_guard guard(cam->captureState_->locationLock);
    cam->captureState_->lastLocation = Ref<CLLocation>(last);
}

void PAVOCameraLocationDelegate::locationManager_didChangeAuthorizationStatus(CLLocationManager *,
                                                                           CLAuthorizationStatus) {
    // Brings the answer to the authorization request made in startLocationServices. Any status may
    // be passed on, since realStartLocationServices checks it again, along with geotag.
    if (Ref<PAVOCamera> cam = camera.lock()) cam->realStartLocationServices();
}

// ---- registration, session hooks ----

std::shared_ptr<PAVOCameraCaptureState> PAVOCamera::makeCaptureState() {
    // Shared ownership lets blocks waiting on the queues hold the state without holding the
    // camera.
    auto state = std::make_shared<PAVOCameraCaptureState>();
    state->photoQueue = pavo::capture::makeCaptureQueue("photo callback queue");
    state->movieQueue = pavo::capture::makeCaptureQueue("movie file output queue");
    state->inProgressPhotoCaptureDelegates = NSMutableDictionary::dictionary();
    return state;
}

std::vector<pavo::objc::ExposedMember>
PAVOCamera::registerPhotoMembers(pavo::objc::ClassBuilder<PAVOCamera> &b) {
    using P = PAVOCamera;
    b.method("capture:onFailureClosure:", &P::capture_onFailureClosure)
        .method("startRecording:onFailureClosure:", &P::startRecording_onFailureClosure)
        .method("stopRecording", &P::stopRecording)
        .method("startLocationServices", &P::startLocationServices)
        .method("realStartLocationServices", &P::realStartLocationServices)
        .method("stopLocationServices", &P::stopLocationServices)
        .property("exactSeenImage", &P::exactSeenImage, &P::setExactSeenImage)
        .property("geotag", &P::geotag, &P::setGeotag)
        .property("recording", &P::isRecording, &P::setRecording, "GisRecording");
    // The three location methods are registered above but left out of this list.
    return {"capture:onFailureClosure:", "startRecording:onFailureClosure:", "stopRecording", "exactSeenImage",
            "geotag", "recording"};
}

// The session added the photo output; captures in flight are kept from the
// camera's creation on, so nothing more is needed here.
void PAVOCamera::configurePhotoOutput() {}

void PAVOCamera::sessionDidBecomeReady() {
    // Turning geotag on starts nothing by itself; updates begin here or through a call to
    // startLocationServices.
    if (geotag()) startLocationServices();
}

void PAVOCamera::stopCaptureWork() {
    stopLocationServices();
    if (isRecording()) stopRecording();
}

// ---- requests ----

void PAVOCamera::capture_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Records the VM at the time of the request, which finishScriptCall compares with the camera's
    // VM at the end. The shared pointer lets copies of the completion share one set of closures.
    auto held = std::make_shared<PAVOCameraHeldClosures>(ri ? ri->vm() : nullptr, success, failure);
    capture_exactSeenImage(
        [held](PAVOCamera *camera, UIImage *image, NSDictionary *metadata, NSError *error) {
            using camera_photo_ops::Argument;
            // The image alone decides between success and failure. Without one, the failure
            // closure gets the error's description, or null if there was no error.
            if (image) {
                camera_photo_ops::finishScriptCall(
                    camera, *held, true,
                    {Argument{image, camera_photo_ops::kTagImage}, Argument{metadata, camera_photo_ops::kTagMap}},
                    "NewImage",
                    {Argument{image, camera_photo_ops::kTagImage}, Argument{metadata, camera_photo_ops::kTagMap}});
            } else {
                Ref<NSString> text = error ? error->localizedDescription() : nullptr;
                camera_photo_ops::finishScriptCall(
                    camera, *held, false, {Argument{text.get(), camera_photo_ops::kTagText}}, "NewImage",
                    {Argument{nullptr, camera_photo_ops::kTagImage}, Argument{metadata, camera_photo_ops::kTagMap}});
            }
        },
        exactSeenImage());
}

void PAVOCamera::capture(CaptureCompletion completion) {
    // The photo keeps its full picture, whatever the preview cut off.
    capture_exactSeenImage(std::move(completion), NO);
}

void PAVOCamera::capture_exactSeenImage(CaptureCompletion completion, BOOL exactSeenImage) {
    capture_exactSeenImage_animationBlock(std::move(completion), exactSeenImage, [](CALayer *layer) {
        if (!layer) return;
        Ref<CABasicAnimation> blink = CABasicAnimation::animationWithKeyPath("opacity"_ns.get());
        blink->setDuration(0.1);
        blink->setFromValue(NSNumber::numberWithDouble(1.0).get());
        blink->setToValue(NSNumber::numberWithDouble(0.1).get());
        // Doubles the 0.1 seconds to 0.2 and ends at full opacity. That is the value the forwards
        // fill then holds, so the preview stays visible although the animation is never removed;
        // the next capture replaces it under the same key.
        blink->setAutoreverses(YES);
        blink->setRepeatCount(0);
        blink->setFillMode("forwards"_ns.get());
        blink->setRemovedOnCompletion(NO);
        layer->addAnimation_forKey(blink.get(), "animateOpacity"_ns.get());
    });
}

void PAVOCamera::capture_exactSeenImage_animationBlock(CaptureCompletion completion, BOOL exactSeenImage,
                                                       ShutterAnimation animation) {
    // This failure is reported before the method returns, unlike the later ones, which arrive on
    // the main queue.
    if (!session()) {
        if (completion) completion(this, nullptr, nullptr, cameraError(PAVOCameraErrorNoSession).get());
        return;
    }
    // Read before the change of queue, so the photo has the orientation of the moment it was asked
    // for.
    NSInteger orientation = orientationForConnection(useDeviceOrientation());
    // A waiting request does not keep the camera alive. If the camera goes away first, the request
    // ends silently and its completion is not called.
    Weak<PAVOCamera> weak(this);
    onSessionQueue([weak, orientation, exactSeenImage, completion = std::move(completion),
                    animation = std::move(animation)]() mutable {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        std::shared_ptr<PAVOCameraCaptureState> state = self->captureState_;
        pavo::capture::CaptureSession *s = self->session();
        pavo::capture::CaptureDevicePtr device = s ? s->videoInput() : nullptr;
        // Without a photo output or a camera the request could never end:
        // it fails at once instead.
        if (!device || !s->hasOutput(pavo::capture::OutputKind::Photo)) {
            Ref<NSError> error = camera_photo_ops::captureError(device ? "The camera has no photo output"
                                                                       : "The camera has no video input");
            // Completions are delivered on the main queue here as well; holding self keeps the
            // camera valid until then.
            pavo::dispatch::DispatchQueue::main()->async([self, completion, error] {
                if (completion) completion(self.get(), nullptr, nullptr, error.get());
            });
            return;
        }
        Ref<NSArray> filters = self->filters();
        // Settled once per capture: it decides below whether the completion handler passes on the
        // raw frame or the file data.
        bool filtered = filters && filters->count() > 0;
        pavo::capture::PhotoRequest settings;
        // Filters work on an uncompressed picture; otherwise the device's
        // compressed file is the photo.
        settings.format = pavo::capture::PixelFormat::BGRA;
        settings.videoOrientation = int(orientation);
        // Without a flash the request keeps its default flash mode.
        if (device->capabilities().hasFlash) settings.flashMode = int(self->flash());
        // Only quality 0 asks for high resolution.
        settings.highResolution = self->cameraQuality() == 0;
        int64_t id = state->nextCaptureID++;

        Weak<PAVOCamera> weakSelf(self.get());
        auto shutter = [weakSelf, animation] {
            // willCapturePhoto is called on the session queue, but the animation works on a layer
            // and belongs on the main queue.
            pavo::dispatch::DispatchQueue::main()->async([weakSelf, animation] {
                Ref<PAVOCamera> cam = weakSelf.lock();
                if (cam && animation) animation(cam->captureVideoPreviewLayer());
            });
        };
        // Runs on the photo callback queue, called from the delegate's didFinish.
        auto done = [weakSelf, state, filtered, exactSeenImage, completion](AVCamPhotoCaptureDelegate *delegate) {
            int64_t key = delegate->uniqueID();
            Ref<PAVOCamera> cam = weakSelf.lock();
            if (cam)
                cam->onSessionQueue([state, key] {
                    // Goes through the session queue because the entry was added there, so the
                    // dictionary is changed on that one queue. The counter goes down together with
                    // the entry.
                    state->inProgressPhotoCaptureDelegates->removeObjectForKey(
                        NSNumber::numberWithLongLong(key).get());
                    --state->inProgress;
                });
            if (!cam) return;
            const pavo::capture::Photo *photo = delegate->photo();
            // At most one of data and frame is passed: the frame for filters, otherwise the file
            // data. The frame pointer leads into the delegate's photo, so it has to be used before
            // this call returns.
            cam->capturedImageData_imageBuffer_metadata_exactSeenImage_error_onCapture(
                photo && !filtered ? delegate->photoData() : nullptr, photo && filtered ? &photo->frame : nullptr,
                photo ? delegate->metadata() : nullptr, exactSeenImage, delegate->error(), completion);
        };
        Ref<AVCamPhotoCaptureDelegate> delegate = AVCamPhotoCaptureDelegate::alloc();
        delegate
            ->initWithRequestedPhotoSettings_willCapturePhotoAnimation_livePhotoCaptureHandler_completionHandler_photoProcessingHandler(
                id, settings, shutter, [](bool) {}, done, [](bool) {});
        // Filed and counted before the device is asked, so the completion handler has an entry to
        // remove however soon the photo arrives.
        state->inProgressPhotoCaptureDelegates->setObject_forKey(delegate.get(),
                                                                 NSNumber::numberWithLongLong(id).get());
        ++state->inProgress;
        // The simulated device takes no live-photo movie and has its photo at once.
        delegate->willBeginCapture({});
        // Must follow willBeginCapture, which sets the processing time tested here.
        delegate->willCapturePhoto();
        std::weak_ptr<pavo::capture::CaptureDevice> weakDevice = device;
        // The callback holds the delegate, which therefore lives until the photo is delivered. The
        // device is held weakly and may be null by then.
        device->capturePhoto(settings, state->photoQueue, [delegate, weakDevice](pavo::capture::Photo photo) {
            auto camera = weakDevice.lock();
            Ref<NSError> error;
            if (!photo.error.empty()) error = camera_photo_ops::captureError(photo.error);
            Ref<NSDictionary> metadata =
                photo.error.empty()
                    ? pavo::camera::metadataOfPhoto(photo, camera.get(), NSDate::date()->timeIntervalSince1970())
                    : nullptr;
            // Error and metadata are taken from the photo above because it is moved away here.
            // didFinishCapture must come second: it ends the capture and hands out what this call
            // stored.
            delegate->didFinishProcessingPhoto(std::move(photo), metadata.get());
            delegate->didFinishCapture(error.get());
        });
    });
}

void PAVOCamera::capturedImageData_imageBuffer_metadata_exactSeenImage_error_onCapture(
    NSData *data, const pavo::capture::Frame *pixels, NSDictionary *metadata, BOOL exactSeenImage, NSError *error,
    CaptureCompletion completion) {
    // With nobody to receive the result, the costly image work is skipped.
    if (!completion) return;
    Ref<NSDictionary> meta(metadata);
    if (geotag() && meta) {
        Ref<CLLocation> location;
        {
            // The lock covers only the copy of the reference, not the metadata work. The location
            // is null until a first update has come in.
            std::lock_guard guard(captureState_->locationLock);
            location = captureState_->lastLocation;
        }
        meta = pavo::camera::metadataAddingLocation(meta.get(), location.get());
    }
    Weak<PAVOCamera> weak(this);
    pavo::camera::Cropper crop;
    // Left empty when no crop is wanted. If the camera goes away meanwhile, the cropper returns
    // the image unchanged.
    if (exactSeenImage)
        crop = [weak](NSObject *image) -> Ref<NSObject> {
            Ref<PAVOCamera> cam = weak.lock();
            return cam ? cam->cropImage_usingPreviewLayer(image, cam->captureVideoPreviewLayer()) : Ref<NSObject>(image);
        };
    Ref<UIImage> image;
    // With neither pixels nor data the image stays null, which the script path treats as failure.
    if (pixels)
        image = pavo::camera::filteredPhotoFromFrame(*pixels, filters().get(), clipsToOriginalExtent(), meta.get(), crop);
    else if (data)
        image = pavo::camera::photoFromFileData(data, crop);
    Ref<NSError> err(error);
    Ref<PAVOCamera> keep(this);
    // The block holds its own references, since the caller's pointers may no longer be valid when
    // the main queue runs it.
    pavo::dispatch::DispatchQueue::main()->async([keep, image, meta, err, completion] {
        completion(keep.get(), image.get(), meta.get(), err.get());
    });
}

Ref<CIImage> PAVOCamera::image_withFilters_clipsToOriginalExtent(CIImage *image, NSArray *filters, BOOL clips) {
    return pavo::camera::imageWithFilters(image, filters, clips);
}

NSUInteger PAVOCamera::inProgressPhotoCaptureCount() const {
    // The counter changes on the session queue; the atomic load lets other threads read it.
    return captureState_->inProgress.load();
}

// ---- geotagging ----

void PAVOCamera::setGeotag(BOOL geotag) {
    geotag_ = geotag;
    if (!geotag) stopLocationServices();
}

CLLocationManager *PAVOCamera::locationManager() const {
    return captureState_->locationManager.get();
}

void PAVOCamera::startLocationServices() {
    PAVOCameraCaptureState &state = *captureState_;
    // Manager and delegate are made once and reused by later starts. The state holds the delegate,
    // and the delegate refers to the camera only weakly, so the two don't keep each other alive.
    if (!state.locationManager) {
        state.locationManager = CLLocationManager::alloc();
        state.locationManager->init();
        state.locationDelegate = PAVOCameraLocationDelegate::alloc();
        state.locationDelegate->init();
        state.locationDelegate->camera = Weak<PAVOCamera>(this);
        state.locationManager->setDelegate(state.locationDelegate.get());
        CLAuthorizationStatus status = CLLocationManager::authorizationStatus();
        // Checked only when the manager is first made. The event carries 2 from here and 0 from
        // realStartLocationServices.
        if (status == kCLAuthorizationStatusRestricted || status == kCLAuthorizationStatusDenied)
            fireEventWithInt("DeniedAuthorization", 2);
        else if (status == kCLAuthorizationStatusNotDetermined)
            state.locationManager->requestWhenInUseAuthorization();
    }
    realStartLocationServices();
}

void PAVOCamera::realStartLocationServices() {
    // Stops a late authorization answer from starting updates after geotag was turned off.
    if (!geotag()) return;
    CLLocationManager *manager = captureState_->locationManager.get();
    CLAuthorizationStatus status = CLLocationManager::authorizationStatus();
    // Either level of authorization is enough. The manager may still be null, as this method can
    // be called without startLocationServices before it.
    if (status == kCLAuthorizationStatusAuthorizedAlways || status == kCLAuthorizationStatusAuthorizedWhenInUse) {
        if (!CLLocationManager::locationServicesEnabled())
            pavo::project::systemLog("Location services is not enabled");
        else if (manager)
            manager->startUpdatingLocation();
    } else {
        fireEventWithInt("DeniedAuthorization", 0);
    }
}

void PAVOCamera::stopLocationServices() {
    // Does nothing before the first start. The manager and the last location are kept; with geotag
    // off, photos don't use that location.
    if (CLLocationManager *manager = captureState_->locationManager.get()) manager->stopUpdatingLocation();
}
