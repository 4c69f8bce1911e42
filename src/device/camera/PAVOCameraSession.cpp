// The camera's capture session: made on the first start, configured once on
// the session queue after the permission questions, started and stopped as
// the control is shown and hidden.
#include "device/camera/PAVOCamera.h"

#include "platform/capture/CaptureSession.h"
#include "platform/uikit/UIScreen.h"
#include "project/SystemLog.h"

#include <vector>

// Holds the session queue's work while a permission question is open: the
// platform's queue suspension, over a queue that has none.
struct PAVOCameraSessionGate {
    std::mutex m;
    // A count, not a flag, so that suspensions may nest: work flows again only after as many
    // resumes.
    int suspended = 0;
    std::vector<std::function<void()>> held;
    pavo::dispatch::QueuePtr queue;

    // Chooses between holding and queueing under the lock, so work submitted during a resume()
    // cannot overtake the work held before it.
    void submit(std::function<void()> work) {
        std::lock_guard lock(m);
        if (suspended > 0)
            held.push_back(std::move(work));
        else
            queue->async(std::move(work));
    }
    // Affects only work submitted from now on; blocks already handed to the queue still run.
    void suspend() {
        std::lock_guard lock(m);
        ++suspended;
    }
    void resume() {
        std::lock_guard lock(m);
        // A resume with no open suspension is ignored, so the count does not fall below zero, and
        // only the last of several nested ones lets the held work out.
        if (suspended == 0 || --suspended > 0) return;
        for (auto &work : held)
            queue->async(std::move(work));
        held.clear();
    }
};

namespace {
// A camera held off the main thread lets go of it on the main thread, so the
// view is never freed on a queue of its own.
void releaseOnMain(Ref<PAVOCamera> &&camera) {
    if (!camera) return;
    // The block does nothing; its capture is what carries the reference over to the main queue.
    pavo::dispatch::DispatchQueue::main()->async([keep = std::move(camera)] {});
}
} // namespace

std::string PAVOCamera::presetForQuality(NSUInteger quality) {
    using namespace pavo::capture;
    static const char *const table[] = {
        preset::kPhoto,     preset::kHigh,          preset::kPhoto,          preset::kLow,
        preset::k352x288,   preset::k640x480,       preset::k1280x720,       preset::k1920x1080,
        preset::k3840x2160, preset::kiFrame960x540, preset::kiFrame1280x720,
    };
    // Qualities 0 to 10 index the table, so 5 gives k640x480; anything larger, 11 for example,
    // falls back to the photo preset.
    return quality < std::size(table) ? table[quality] : preset::kPhoto;
}

Ref<NSString> PAVOCamera::cameraQualityPreset() const {
    return NSString::fromUTF8(presetForQuality(cameraQuality()));
}

BOOL PAVOCamera::isRunning() const {
    return session_ && session_->isRunning() ? YES : NO;
}

void PAVOCamera::onSessionQueue(std::function<void()> work) {
    // start() makes the gate, so work asked for before the first start is dropped, not kept for
    // later.
    if (!gate_) return;
    gate_->submit(std::move(work));
}

void PAVOCamera::makeSession() {
    session_ = std::make_shared<pavo::capture::CaptureSession>();
    // The camera owns the session and the session holds these callbacks, so they take the camera
    // weakly; a strong reference would form a cycle.
    Weak<PAVOCamera> weak(this);
    session_->setRunningObserver([weak](bool) {
        if (Ref<PAVOCamera> self = weak.lock()) {
            self->announce("running");
            releaseOnMain(std::move(self));
        }
    });
    // The plain path's picture: the latest frame, on the main thread.
    previewTap_ =
        session_->addFrameTap(pavo::dispatch::DispatchQueue::main(), [weak](const pavo::capture::Frame &) {
            if (Ref<PAVOCamera> self = weak.lock()) self->frameForPreview();
        });
}

void PAVOCamera::frameForPreview() {
    // While the layer is in no layer tree frames are passed over, which saves turning pixels that
    // cannot be seen.
    if (previewLayer_ && previewLayer_->superlayer()) previewLayer_->refresh();
}

void PAVOCamera::start() {
    if (isHidden() || isRunning()) return;
    // Set before any work is queued, because startIfWanted() reads it on the session queue to
    // decide whether the session may run.
    wanted_ = true;
    if (!session_) makeSession();
    if (!previewLayer_) {
        preview_->layer()->setMasksToBounds(YES);
        previewLayer_ = PAVOCameraPreviewLayer::alloc();
        previewLayer_->init();
        CGRect inner = preview_->layer()->bounds();
        previewLayer_->setBounds(inner);
        previewLayer_->setPosition(CGPoint{CGRectGetMidX(inner), CGRectGetMidY(inner)});
        previewLayer_->setContentsScale(UIScreen::mainScreen()->scale());
        previewLayer_->setVideoOrientation(orientationForConnection(useDeviceOrientation_));
        preview_->layer()->addSublayer(previewLayer_.get());
        setNeedsLayout();
    }
    previewLayer_->setSession(session_);
    // Clears the refusal of an earlier start. It has to come before the permission request, which
    // may store a new one at once.
    setupResult_ = 0;
    if (!sessionQueue_) {
        sessionQueue_ = pavo::capture::makeCaptureQueue("session queue");
        gate_ = std::make_shared<PAVOCameraSessionGate>();
        gate_->queue = sessionQueue_;
    }
    // Comes before the setup is submitted: an open question suspends the gate, so sessionSetup()
    // is held until the answer has been stored in setupResult_.
    requestCameraPermission();
    Weak<PAVOCamera> weak(this);
    onSessionQueue([weak] {
        if (Ref<PAVOCamera> self = weak.lock()) {
            self->sessionSetup();
            releaseOnMain(std::move(self));
        }
    });
}

void PAVOCamera::requestCameraPermission() {
    auto provider = pavo::capture::captureProvider();
    // Status 3 leaves setupResult_ at 0 and lets the setup go on, 0 opens the question, and any
    // other value counts as a refusal without asking.
    switch (provider->authorizationStatus("camera")) {
    case 3: return;
    case 0: {
        auto gate = gate_;
        // This one suspension is matched by one resume on each way out: refusal, a grant with no
        // microphone question, or the microphone's answer. The callbacks hold the gate strongly,
        // so it is resumed even if the camera has gone meanwhile.
        gate->suspend();
        Weak<PAVOCamera> weak(this);
        provider->requestAccess("camera", [weak, gate, provider](bool granted) {
            Ref<PAVOCamera> self = weak.lock();
            if (!granted) {
                // Stored before the resume, since the held setup reads it as soon as it runs.
                if (self) self->setupResult_ = 1;
                gate->resume();
                return;
            }
            if (self && self->isVideoEnabled() && provider->hasMicrophone()) {
                provider->requestAccess("microphone", [weak, gate](bool micGranted) {
                    if (Ref<PAVOCamera> self = weak.lock())
                        if (!micGranted) self->setupResult_ = 3;
                    gate->resume();
                });
                // The gate stays suspended here; the microphone's answer resumes it.
                return;
            }
            gate->resume();
        });
        return;
    }
    default: setupResult_ = 1;
    }
}

// Runs on the session queue and sends script events and errors for a refusal to the main queue. A
// refusal returns before sessionInitialized_ is touched, so a later start with permission still
// configures the session.
void PAVOCamera::sessionSetup() {
    Weak<PAVOCamera> weak(this);
    if (NSInteger result = setupResult_.load()) {
        NSInteger code = result == 1 ? PAVOCameraErrorCameraRefused : PAVOCameraErrorMicrophoneRefused;
        pavo::dispatch::DispatchQueue::main()->async([weak, code] {
            Ref<PAVOCamera> self = weak.lock();
            if (!self) return;
            self->passError(cameraError(code).get());
            self->fireEventWithInt("DeniedAuthorization", code);
        });
        return;
    }
    // The exchange lets the configuration run once, although each start() submits a setup.
    if (!sessionInitialized_.exchange(true)) sessionInitialConfiguration();
    pavo::dispatch::DispatchQueue::main()->async([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        self->sessionDidBecomeReady();
        self->fireEvent("Ready");
        self->propagateBindingForCaputureDeviceProperties();
    });
    updateConfigForFiltersAndStart(NO);
    startIfWanted();
}

void PAVOCamera::startIfWanted() {
    // The control may have left its window or been hidden while the queue
    // worked: a session never runs unseen.
    if (!wanted_.load()) return;
    session_->startRunning();
    // Second look for a stop() that came between the first check and startRunning(): it clears
    // wanted_, finds nothing running and returns, so the session has to be stopped from here.
    if (!wanted_.load()) session_->stopRunning();
}

void PAVOCamera::sessionInitialConfiguration() {
    using pavo::capture::Position;
    auto provider = pavo::capture::captureProvider();
    session_->beginConfiguration();
    session_->setSessionPreset(presetForQuality(cameraQuality()));
    pavo::capture::CaptureDevicePtr device;
    // When the side asked for is missing, position_ is changed to the other side, so the control
    // reports the camera it really uses.
    switch (position()) {
    case 0:
        if (isRearCameraAvailable()) {
            device = cameraWithPosition(NSInteger(Position::Back));
        } else {
            position_ = 1;
            device = cameraWithPosition(NSInteger(Position::Front));
        }
        break;
    case 1:
        if (isFrontCameraAvailable()) {
            device = cameraWithPosition(NSInteger(Position::Front));
        } else {
            position_ = 0;
            device = cameraWithPosition(NSInteger(Position::Back));
        }
        break;
    default: device = provider->defaultDevice();
    }
    if (device) setVideoCaptureDevice(device);
    if (!device || !session_->canAddInput(device)) {
        // No input can be made: no outputs either.
        if (!device)
            passError(NSError::errorWithDomain_code_userInfo(
                          NSString::fromUTF8("AVFoundationErrorDomain").get(), -11814, nullptr)
                          .get());
        // Ends the configuration begun above; the early way out needs its own commit, as does the
        // normal end.
        session_->commitConfiguration();
        return;
    }
    session_->addInput(device);
    if (isVideoEnabled()) {
        // A missing microphone is reported, but the setup goes on and the video has no sound.
        if (!session_->hasAudioInput()) {
            if (provider->hasMicrophone())
                session_->setAudioInput(true);
            else
                passError(NSError::errorWithDomain_code_userInfo(
                              NSString::fromUTF8("AVFoundationErrorDomain").get(), -11814, nullptr)
                              .get());
        }
        movieOutputMade_ = true;
        // The movie output joins the session only on the plain path.
        if (!session_->hasOutput(pavo::capture::OutputKind::VideoData) &&
            session_->canAddOutput(pavo::capture::OutputKind::Movie))
            session_->addOutput(pavo::capture::OutputKind::Movie);
        configureMovieOutput();
    }
    configureMetadataOutput();
    setWhiteBalanceMode(2);
    if (session_->canAddOutput(pavo::capture::OutputKind::Photo)) {
        session_->addOutput(pavo::capture::OutputKind::Photo);
        configurePhotoOutput();
    } else {
        pavo::project::systemLog("Could not add photo output to the session");
    }
    session_->commitConfiguration();
}

void PAVOCamera::setCameraQuality(NSUInteger quality) {
    cameraQuality_ = quality;
    // Before the first start the stored value is enough, as the initial configuration reads it.
    if (!session_) return;
    Weak<PAVOCamera> weak(this);
    onSessionQueue([weak] {
        Ref<PAVOCamera> self = weak.lock();
        if (!self) return;
        // Reads the quality when the work runs, not when it was submitted, so several quick
        // changes settle on the last one.
        std::string preset = presetForQuality(self->cameraQuality());
        // A preset the session cannot take leaves the current one in force.
        if (self->session_->canSetSessionPreset(preset)) self->session_->setSessionPreset(preset);
        pavo::dispatch::DispatchQueue::main()->async([weak] {
            if (Ref<PAVOCamera> self = weak.lock())
                for (const char *key : {"minExposureDuration", "maxExposureDuration", "minISO", "maxISO"})
                    self->announce(key);
        });
        releaseOnMain(std::move(self));
    });
}

void PAVOCamera::stop() {
    // Cleared before the running check, so that a setup still on the session queue sees it even
    // when there is nothing to stop yet.
    wanted_ = false;
    if (!isRunning()) return;
    session_->stopRunning();
    stopCaptureWork();
    // Frames already on their way finish now, so that nothing of this
    // session reaches the main queue once the app that showed it is gone.
    // Neither queue ever waits for the main thread.
    session_->frameQueue()->sync([] {});
    if (filterQueue_) filterQueue_->sync([] {});
}
