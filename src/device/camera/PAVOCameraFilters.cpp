// The camera's two paths to the screen: the plain preview layer while no
// filter is set, and the filtered view while some are, fed by a video data
// output whose frames run through the chain on "CameraFiltersDataQueue" and
// reach the view through "CameraPreviewViewSyncQueue".
#include "device/camera/PAVOCamera.h"

#include "kit/PAVODrawing.h"
#include "platform/capture/CaptureSession.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"

#include <cmath>

namespace {
// Takes over a reference obtained on a background queue and lets the main queue drop it. If it is
// the last one, the camera and its views are destroyed on the main thread.
void releaseCameraOnMain(Ref<PAVOCamera> &&camera) {
    if (!camera) return;
    pavo::dispatch::DispatchQueue::main()->async([keep = std::move(camera)] {});
}

// Without a running application object the orientation counts as 1, portrait.
NSInteger interfaceOrientation() {
    UIApplication *app = UIApplication::sharedApplication();
    return app ? NSInteger(app->statusBarOrientation()) : 1;
}

// The video data output's connection: the sensor's buffers lie landscape right.
constexpr NSInteger kDataOutputOrientation = 3;

// One filter of the chain on `input`, with a copy of its values made now: the
// script's filter object is never written from this queue, so its
// parameters can change on the main thread while a frame runs.
Ref<CIImage> applyCopy(CIFilter *filter, CIImage *input) {
    Ref<NSString> name = filter->name();
    const pavo::coreimage::FilterDefinition *definition =
        name ? pavo::coreimage::filterDefinitionNamed(name->utf8()) : nullptr;
    // An unnamed or unknown filter yields null, which ends the chain in processVideo() and drops
    // the frame.
    if (!definition) return nullptr;
    std::map<std::string, Ref<NSObject>> values;
    if (Ref<NSArray> keys = filter->inputKeys())
        for (NSUInteger i = 0; i < keys->count(); ++i)
            if (auto *key = dynamic_cast<NSString *>(keys->objectAtIndex(i)))
                if (key->utf8() != kCIInputImageKey)
                    if (Ref<NSObject> v = filter->valueForKey(key)) values[key->utf8()] = v;
    values[kCIInputImageKey] = Ref<NSObject>(input);
    return definition->output(pavo::coreimage::FilterInputs(*definition, std::move(values)));
}

// Very large finite widths count as infinite too, since an extent without bounds need not be
// stored as a true infinity.
bool isInfinite(CGRect r) {
    return std::isinf(r.size.width) || std::isinf(r.size.height) || std::isinf(r.origin.x) ||
           std::isinf(r.origin.y) || r.size.width > 1e300;
}
} // namespace

Ref<NSArray> PAVOCamera::filters() const {
    std::lock_guard lock(filtersLock_);
    return filters_;
}

void PAVOCamera::setFilters(NSArray *filters) {
    {
        // The list is stored before the work is queued. updateConfigForFiltersAndStart() reads it
        // again on the session queue, so several quick changes settle on the latest list. Without
        // a session it is only stored.
        std::lock_guard lock(filtersLock_);
        filters_ = filters;
    }
    if (!session_) return;
    Weak<PAVOCamera> weak(this);
    onSessionQueue([weak] {
        if (Ref<PAVOCamera> self = weak.lock()) {
            self->updateConfigForFiltersAndStart(YES);
            releaseCameraOnMain(std::move(self));
        }
    });
}

BOOL PAVOCamera::hasFilterDataOutput() const {
    return session_ && session_->hasOutput(pavo::capture::OutputKind::VideoData) ? YES : NO;
}

// An empty list counts like none. The two methods it chooses between use session_ without a test,
// so callers must make sure there is one.
void PAVOCamera::updateConfigForFiltersAndStart(BOOL start) {
    Ref<NSArray> list = filters();
    if (list && list->count() > 0)
        setupFilterDataOutputIfNeededAndStart(start);
    else
        clearFilterDataOutputIfNeededAndStart(start);
}

void PAVOCamera::setupFilterDataOutputIfNeededAndStart(BOOL start) {
    using pavo::capture::OutputKind;
    // If the output is already there, the session is neither stopped nor changed; a new list then
    // takes effect with the next frame, because processVideo() reads it afresh.
    if (!session_->hasOutput(OutputKind::VideoData)) {
        if (session_->isRunning()) session_->stopRunning();
        session_->beginConfiguration();
        // The movie output makes way for the video data output. Whether it was there is
        // remembered, so that it can be put back if the session refuses the new one.
        bool hadMovie = session_->hasOutput(OutputKind::Movie);
        session_->removeOutput(OutputKind::Movie);
        if (session_->addOutput(OutputKind::VideoData)) {
            if (!filterQueue_) filterQueue_ = pavo::capture::makeCaptureQueue("CameraFiltersDataQueue");
            Weak<PAVOCamera> weak(this);
            // The session holds this closure, so it keeps only a weak reference to the camera.
            // Frames arrive on filterQueue_, so the strong reference taken for each frame is
            // handed to the main thread for release.
            filterTap_ = session_->addFrameTap(filterQueue_, [weak](const pavo::capture::Frame &frame) {
                if (Ref<PAVOCamera> self = weak.lock()) {
                    self->processVideo(frame);
                    releaseCameraOnMain(std::move(self));
                }
            });
        } else if (hadMovie) {
            session_->addOutput(OutputKind::Movie);
        }
        session_->commitConfiguration();
    }
    // The session may have been stopped above. With `start` false, starting it again is left to
    // the caller.
    if (start) startIfWanted();
    Weak<PAVOCamera> weak(this);
    pavo::dispatch::DispatchQueue::main()->async([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        self->setupMetalPreview();
        auto device = self->videoCaptureDevice();
        NSInteger position = device ? NSInteger(device->position()) : 0;
        // For a portrait interface (1) and the data output's orientation 3, the table gives 1 for
        // the back camera and 3 for the front one.
        self->internalRotation_ = rotationWithInterfaceOrientation_videoOrientation_cameraPosition(
            interfaceOrientation(), kDataOutputOrientation, position);
        self->internalMirroring_ = position == 2;
    });
}

void PAVOCamera::clearFilterDataOutputIfNeededAndStart(BOOL start) {
    using pavo::capture::OutputKind;
    if (session_->hasOutput(OutputKind::VideoData)) {
        if (session_->isRunning()) session_->stopRunning();
        session_->beginConfiguration();
        session_->removeOutput(OutputKind::VideoData);
        // The exchange takes the tap's number and clears it in one step, so the same tap is not
        // removed twice. Zero means there is none.
        if (int tap = filterTap_.exchange(0)) session_->removeFrameTap(tap);
        // The movie output comes back only if the camera had made one before and the session has
        // room for it.
        if (movieOutputMade_ && !session_->hasOutput(OutputKind::Movie) &&
            session_->canAddOutput(OutputKind::Movie))
            session_->addOutput(OutputKind::Movie);
        session_->commitConfiguration();
    }
    if (start) startIfWanted();
    Weak<PAVOCamera> weak(this);
    pavo::dispatch::DispatchQueue::main()->async([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        if (self->filteredView_) self->filteredView_->removeFromSuperview();
        if (PAVOCameraPreviewLayer *layer = self->previewLayer_.get()) {
            layer->setVideoOrientation(self->orientationForConnection(self->useDeviceOrientation_));
            if (!layer->connectionEnabled()) layer->setConnectionEnabled(YES);
            // Taking the layer out and adding it again puts it on top of the preview's other
            // sublayers, wherever it was before.
            layer->removeFromSuperlayer();
            self->preview_->layer()->addSublayer(layer);
            layer->refresh();
        }
    });
}

// Must run on the main thread. The view and its queue are made on the first call and reused
// afterwards; each call puts the view back into the preview and takes the plain layer out, so only
// one path is on screen.
void PAVOCamera::setupMetalPreview() {
    if (!filteredView_) {
        metalSyncQueue_ = pavo::capture::makeCaptureQueue("CameraPreviewViewSyncQueue");
        filteredView_ = PAVOCameraFilteredView::alloc();
        filteredView_->initWithFrame(bounds());
        Weak<PAVOCamera> weak(this);
        // The camera owns the view, so a strong reference in this closure would keep both alive
        // forever. Once the camera is gone the view gets an empty snapshot.
        filteredView_->setSnapshotSource([weak]() -> FilteredSnapshot {
            Ref<PAVOCamera> self = weak.lock();
            return self ? self->filteredSnapshot() : FilteredSnapshot{};
        });
        // Set last: processVideo() tests this flag on the filter queue before it uses
        // metalSyncQueue_, which therefore has to exist by then.
        filteredViewReady_ = true;
    }
    filteredView_->setOpaque(NO);
    filteredView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    filteredView_->removeFromSuperview();
    preview_->addSubview(filteredView_.get());
    if (previewLayer_) previewLayer_->removeFromSuperlayer();
    filteredView_->refresh();
}

// Runs on the filter queue for each frame: wraps the pixels as an image, sends it through the
// chain, fits and renders the result, then stores it for the view. Whenever a step yields nothing
// the frame is dropped and the previous picture stays.
void PAVOCamera::processVideo(const pavo::capture::Frame &frame) {
    if (frame.empty() || !filteredViewReady_.load()) return;
    if (frame.format != pavo::capture::PixelFormat::BGRA) return;
    // The context is made with the first usable frame and kept for the later ones.
    if (!ciContext_) ciContext_ = CIContext::contextWithOptions(nullptr);
    CGImageRef bitmap = pavo::graphics::imageFromARGB32(frame.pixels->data(), size_t(frame.width),
                                                        size_t(frame.height), frame.stride);
    Ref<CIImage> camera = CIImage::imageWithCGImage(bitmap);
    if (!camera) return;
    // A frame uses the list it found at its start.
    Ref<NSArray> chain = filters();
    Ref<CIImage> image = camera;
    if (chain)
        for (NSUInteger i = 0; i < chain->count() && image; ++i)
            if (auto *filter = dynamic_cast<CIFilter *>(chain->objectAtIndex(i)))
                image = applyCopy(filter, image.get());
    if (!image) return;
    CGRect extent = camera->extent();
    bool place = true;
    if (clipsToOriginalExtent()) {
        image = image->imageByCroppingToRect(extent);
    } else if (isInfinite(image->extent())) {
        // An image without bounds has no size to scale from, so it is left where it is.
        place = false;
    }
    if (place && image) {
        CGRect from = image->extent();
        if (from.size.width > 0 && from.size.height > 0) {
            // The result is scaled to cover the camera's extent: a 960x960 image over a 1920x1080
            // frame is doubled to 1920x1920, the larger of the two ratios.
            CGRect target = rect_for_content_mode(kContentModeScaleAspectFill, extent, from.size);
            image = image->imageByApplyingTransform(content_mode_transform(from, target));
        }
    }
    if (!image) return;
    // An output without bounds is rendered over the camera frame's extent.
    CGRect bounds = isInfinite(image->extent()) ? extent : image->extent();
    CGImageRef rendered = ciContext_->createCGImage_fromRect(image.get(), bounds);
    if (!rendered) return;
    appendFilteredFrame(rendered);
    Weak<PAVOCamera> weak(this);
    // The picture is stored on the queue where filteredSnapshot() reads it. The call waits for the
    // block, so capturing the local `rendered` by reference is fine.
    metalSyncQueue_->sync([weak, &rendered] {
        if (Ref<PAVOCamera> self = weak.lock()) {
            self->pixelBuffer_ = rendered;
            releaseCameraOnMain(std::move(self));
        }
    });
    ++filteredFrames_;
    redrawFiltered();
}

void PAVOCamera::redrawFiltered() {
    // While one redraw waits on the main queue, further frames add none; the waiting one shows the
    // newest picture when it runs.
    if (redrawQueued_.exchange(true)) return;
    Weak<PAVOCamera> weak(this);
    pavo::dispatch::DispatchQueue::main()->async([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        // Cleared before the refresh, so a frame arriving during the refresh can queue another
        // redraw and is not missed.
        self->redrawQueued_ = false;
        if (self->filteredView_ && self->filteredView_->superview()) self->filteredView_->refresh();
    });
}

PAVOCamera::FilteredSnapshot PAVOCamera::filteredSnapshot() const {
    FilteredSnapshot snapshot;
    // Before setupMetalPreview() has run there is no queue, and the answer is an empty snapshot.
    if (!metalSyncQueue_) return snapshot;
    metalSyncQueue_->sync([&] {
        snapshot.image = pixelBuffer_;
        snapshot.rotation = internalRotation_.load();
        snapshot.mirroring = internalMirroring_.load();
    });
    return snapshot;
}

int PAVOCamera::rotationWithInterfaceOrientation_videoOrientation_cameraPosition(NSInteger interface,
                                                                                 NSInteger video,
                                                                                 NSInteger position) {
    // [video - 1][interface - 1]: back camera, front camera.
    static const int table[4][4][2] = {
        {{0, 0}, {2, 2}, {3, 1}, {1, 3}},
        {{2, 2}, {0, 0}, {1, 3}, {3, 1}},
        {{1, 3}, {3, 1}, {0, 0}, {2, 2}},
        {{3, 1}, {1, 3}, {2, 2}, {0, 0}},
    };
    // Orientations outside 1 to 4, such as the unknown value 0, give 0 instead of reading past the
    // table. A position other than 2, including 0 for no device, uses the back camera's column.
    if (interface < 1 || interface > 4 || video < 1 || video > 4) return 0;
    return table[video - 1][interface - 1][position == 2 ? 1 : 0];
}

NSInteger PAVOCamera::orientationForConnection(BOOL useDeviceOrientation) const {
    NSInteger o =
        useDeviceOrientation ? NSInteger(UIDevice::currentDevice()->orientation()) : interfaceOrientation();
    // Only 2, 3 and 4 pass through. The device orientations 0 (unknown), 5 (face up) and 6 (face
    // down) say nothing about how the picture should stand and become 1, portrait.
    return o == 2 || o == 3 || o == 4 ? o : 1;
}

// Both paths are updated, whichever is on screen: the filtered view takes the rotation with its
// next snapshot, the plain layer gets its orientation directly. Mirroring depends only on the
// camera, so it is left alone.
void PAVOCamera::interfaceOrientationChanged() {
    auto device = videoCaptureDevice();
    NSInteger position = device ? NSInteger(device->position()) : 0;
    internalRotation_ = rotationWithInterfaceOrientation_videoOrientation_cameraPosition(
        interfaceOrientation(), kDataOutputOrientation, position);
    if (previewLayer_) previewLayer_->setVideoOrientation(orientationForConnection(useDeviceOrientation_));
}
