// Video recording of the camera control, in its two ways: without filters
// the session's movie output writes the camera frames (and the
// microphone's sound) from a frame tap; with filters the writer takes the
// filtered frames the pipeline renders, timed by their count. The result
// reaches script closures and "NewVideo" on the main thread.
#include "device/camera/PAVOCamera.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "data/PAVOFileManager.h"
#include "device/camera/CameraFiles.h"
#include "device/camera/PAVOCameraCapture.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSURL.h"
#include "project/SystemLog.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace camera_video_ops {

// The text goes in as the localized description, which finishRecordingForScript() later reads back
// for the failure closure.
Ref<NSError> recordingError(const std::string &text) {
    Ref<NSDictionary> info = NSDictionary::dictionaryWithObjects_forKeys(
        NSArray::arrayWithObjects({NSString::fromUTF8(text).get()}).get(),
        NSArray::arrayWithObjects({"NSLocalizedDescription"_ns.get()}).get());
    return NSError::errorWithDomain_code_userInfo("AVFoundationErrorDomain"_ns.get(), -11800, info.get());
}

// Runs the success closure with the path (or the failure closure with the
// error's text), releases both, then fires "NewVideo"; main thread.
void finishRecordingForScript(PAVOCamera *camera, PAVOCameraHeldClosures &held, NSURL *url, NSError *error) {
    Ref<PAVORuntimeInstance> ri = camera->runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // The closures belong to the VM they were handed over in. If that VM is gone, replaced or
    // aborted they are only released: neither a closure nor the event runs.
    if (!ri || !vm || vm != held.vm || brindle_vm_isaborted(vm)) {
        held.release();
        return;
    }
    // Script code run below may drop the last other reference to the camera, so it is held until
    // the event has fired.
    Ref<PAVOCamera> keep(camera);
    Ref<NSString> path = url ? url->path() : nullptr;
    Ref<NSError> failure(error);
    // A recording that wrote no file failed, whatever the output reported.
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // file.
    if (path && !std::filesystem::is_regular_file(path->utf8(), ec)) {
        path = nullptr;
        if (!failure) failure = recordingError("The recording's file was not written");
    }
    error = failure.get();
    // Collection stays off while the argument values exist only in C++ locals, from before the
    // first conversion until the event has returned.
    brindle_gc_setenabled(vm, false);
    if (path) {
        brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, path.get(), 23);
        if (held.success) runtime_run_closure(ri.get(), camera, held.success, nullptr, &arg, 1);
    } else {
        Ref<NSString> text = error ? error->localizedDescription() : nullptr;
        brindle_value_t arg = text ? bridge_objc2brindle_gcsafe(vm, text.get(), 23) : brindle_value_from_null();
        if (held.failure) runtime_run_closure(ri.get(), camera, held.failure, nullptr, &arg, 1);
    }
    // The closures are done with before the event fires; the event carries the path, or null for a
    // failure, whether or not a closure was given.
    held.release();
    brindle_value_t arg = path ? bridge_objc2brindle_gcsafe(vm, path.get(), 23) : brindle_value_from_null();
    runtime_fire_event(ri.get(), camera, "NewVideo", &arg, 1);
    brindle_gc_setenabled(vm, true);
}

// The frames per second of a device: whole frames per second of its active
// format (0 without a device), as the writer counts in whole units.
int framesPerSecond(const pavo::capture::CaptureDevice *device) {
    if (!device) return 0;
    double rate = device->activeFormat().maxFrameRate;
    // A rate of 29.97 gives 30. Rates below 1 and ones that are not finite give 0, the same answer
    // as for no device.
    return std::isfinite(rate) && rate >= 1 ? int(std::lround(rate)) : 0;
}

} // namespace camera_video_ops

// The session added the movie output; a recording makes its writer when it starts.
void PAVOCamera::configureMovieOutput() {}

Ref<NSURL> PAVOCamera::newRecordingURL() const {
    std::string name = pavo::camera::recordingFileName(NSDate::timeIntervalSinceReferenceDateNow());
    return PAVOFileManager::URLWithPath_inDirectory_project(NSString::fromUTF8(name).get(), PAVODirectoryTemporary,
                                                            pavo::bridge::currentProject().get());
}

void PAVOCamera::startRecording_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Shared, because the completion is copied when it is stored and again when it is called; the
    // copies then refer to one set of held closures.
    auto held = std::make_shared<PAVOCameraHeldClosures>(ri ? ri->vm() : nullptr, success, failure);
    auto completion = [held](PAVOCamera *camera, NSURL *url, NSError *error) {
        camera_video_ops::finishRecordingForScript(camera, *held, url, error);
    };
    Ref<NSURL> url = newRecordingURL();
    if (!url) {
        // No project folder to record into: the request ends at once.
        Ref<NSError> error = camera_video_ops::recordingError("There is no folder for the recording");
        completion(this, nullptr, error.get());
        return;
    }
    startRecordingWithOutputUrl_didRecord(url.get(), completion);
}

// Picks the way of recording once, from the filters set at this moment: with filters a writer is
// filled by appendFilteredFrame(), without them a tap on the session feeds a movie recording.
// Changing the filters later does not move a running recording to the other way.
void PAVOCamera::startRecordingWithOutputUrl_didRecord(NSURL *url, RecordCompletion completion) {
    if (!isVideoEnabled()) {
        passError(cameraError(PAVOCameraErrorVideoDisabled).get());
        return;
    }
    PAVOCameraCaptureState &state = *captureState_;
    pavo::capture::CaptureSession *s = session();
    if (flash() == 1) enableTorch(1);
    {
        std::lock_guard guard(state.recordLock);
        state.didRecordCompletionBlock = std::move(completion);
    }
    Ref<NSString> path = url ? url->path() : nullptr;
    Ref<NSURL> target(url);
    if (!s || !s->isRunning()) {
        // No frames would come (no session, the camera hidden or refused,
        // the microphone refused): the recording ends at once with its error.
        Weak<PAVOCamera> weak(this);
        Ref<NSError> failure = camera_video_ops::recordingError("Cannot record: the camera is not running");
        // Posted, not called directly, so the caller has returned before the completion runs, even
        // for an immediate failure.
        pavo::dispatch::DispatchQueue::main()->async([weak, target, failure] {
            if (Ref<PAVOCamera> self = weak.lock())
                self->captureOutput_didFinishRecordingToOutputFileAtURL_error(target.get(), failure.get());
        });
        return;
    }
    pavo::capture::Frame latest = s->latestFrame();
    Ref<NSArray> list = filters();
    if (list && list->count() > 0) {
        pavo::camera::MovieRecording::Settings settings;
        settings.path = path ? path->utf8() : std::string();
        settings.way = pavo::camera::MovieRecording::Way::FilteredFrames;
        // The pipeline's buffers have the camera frames' size.
        settings.width = latest.empty() ? 640 : latest.width;
        settings.height = latest.empty() ? 480 : latest.height;
        int rotation = internalRotation();
        // Turns the rotation code into degrees, so 3 becomes 270; a code out of range means no
        // turn.
        settings.rotation = rotation >= 0 && rotation <= 3 ? rotation * 90 : 0;
        // framesPerSecond() can answer 0, for instance without a device, and the writer's settings
        // get at least 1.
        settings.framesPerSecond = std::max(1, camera_video_ops::framesPerSecond(videoCaptureDevice().get()));
        auto writer = std::make_shared<pavo::camera::MovieRecording>();
        std::string error;
        if (!path || !writer->start(settings, error)) {
            pavo::project::systemLog(path ? error : "the recording has no file");
            std::lock_guard guard(state.recordLock);
            state.assetWriter.reset();
            return;
        }
        std::lock_guard guard(state.recordLock);
        state.assetWriter = writer;
        // Raised after the writer is in place, because appendFilteredFrame() tests this flag
        // before it takes the lock.
        state.assetWriterIsRecording = true;
        return;
    }

    // The movie output: camera frames from the session's tap while it records.
    if (!path || !s->hasOutput(pavo::capture::OutputKind::Movie)) {
        Weak<PAVOCamera> weak(this);
        Ref<NSError> failure = camera_video_ops::recordingError("The movie output is not recording");
        pavo::dispatch::DispatchQueue::main()->async([weak, target, failure] {
            if (Ref<PAVOCamera> self = weak.lock())
                self->captureOutput_didFinishRecordingToOutputFileAtURL_error(target.get(), failure.get());
        });
        return;
    }
    NSInteger orientation = orientationForConnection(useDeviceOrientation());
    pavo::capture::CaptureDevicePtr device = s->videoInput();
    pavo::capture::Format format = device ? device->activeFormat() : pavo::capture::Format();
    pavo::camera::MovieRecording::Settings settings;
    settings.path = path->utf8();
    // Before the first frame the size comes from the device's active format, with 2 as the least
    // for either side; once there is a frame, its own size is used.
    settings.width = latest.empty() ? std::max(format.width, 2) : latest.width;
    settings.height = latest.empty() ? std::max(format.height, 2) : latest.height;
    settings.rotation = pavo::camera::MovieRecording::rotationForVideoOrientation(int(orientation));
    settings.sound = s->hasAudioInput();
    auto recording = std::make_shared<pavo::camera::MovieRecording>();
    std::string error;
    if (!recording->start(settings, error)) {
        Weak<PAVOCamera> weak(this);
        Ref<NSError> failure = camera_video_ops::recordingError(error);
        pavo::dispatch::DispatchQueue::main()->async([weak, target, failure] {
            if (Ref<PAVOCamera> self = weak.lock())
                self->captureOutput_didFinishRecordingToOutputFileAtURL_error(target.get(), failure.get());
        });
        return;
    }
    {
        std::lock_guard guard(state.recordLock);
        // A tap left from an earlier recording is taken off first, so its frames stop coming when
        // the new recording takes its place.
        if (state.movieTap) s->removeFrameTap(state.movieTap);
        state.movieRecording = recording;
        state.movieURL = target;
    }
    Weak<PAVOCamera> weak(this);
    // Shared by the calls of the tap, so that the start is announced once for the recording.
    auto began = std::make_shared<std::atomic<bool>>(false);
    // The tap delivers on the movie queue, the same queue on which stopRecording() finishes the
    // file, so appending and finishing do not overlap.
    int tap =
        s->addFrameTap(state.movieQueue, [weak, recording, began, target](const pavo::capture::Frame &frame) {
            // The order matters: a frame that could not be appended returns before the exchange,
            // so the start is announced by the first frame really written and by none after it.
            if (!recording->appendCameraFrame(frame) || began->exchange(true)) return;
            pavo::dispatch::DispatchQueue::main()->async([weak, target] {
                if (Ref<PAVOCamera> self = weak.lock())
                    self->captureOutput_didStartRecordingToOutputFileAtURL(target.get());
            });
        });
    std::lock_guard guard(state.recordLock);
    state.movieTap = tap;
}

void PAVOCamera::appendFilteredFrame(const CGImageRef &frame) {
    PAVOCameraCaptureState &state = *captureState_;
    // A quick way out without the lock for the usual case of frames passing while nothing is
    // recorded.
    if (!state.assetWriterIsRecording.load()) return;
    std::shared_ptr<pavo::camera::MovieRecording> writer;
    {
        std::lock_guard guard(state.recordLock);
        // Copied under the lock, so the writer stays alive through the append even if the state
        // lets go of it meanwhile.
        writer = state.assetWriter;
    }
    if (!writer || !writer->isWriting()) return;
    // This way has no start callback; the camera counts as recording once a frame gets as far as
    // the writer.
    recording_ = true;
    writer->appendFilteredFrame(frame, camera_video_ops::framesPerSecond(videoCaptureDevice().get()));
}

void PAVOCamera::stopRecording() {
    if (!isVideoEnabled()) return;
    // The blocks below hold this state strongly and the camera only weakly, so the file can still
    // be finished after the camera has gone.
    std::shared_ptr<PAVOCameraCaptureState> state = captureState_;
    std::shared_ptr<pavo::camera::MovieRecording> writer, movie;
    Ref<NSURL> movieURL;
    int tap = 0;
    {
        std::lock_guard guard(state->recordLock);
        // Needs the flag as well as the writer: a second stop while the file is being finished
        // finds the flag down and does not finish it twice.
        if (state->assetWriterIsRecording.load() && state->assetWriter && state->assetWriter->isWriting())
            writer = state->assetWriter;
        movie = state->movieRecording;
        movieURL = state->movieURL;
        tap = state->movieTap;
    }
    Weak<PAVOCamera> weak(this);
    // The recording that runs is the one stopped, whatever the filters are now.
    if (writer) {
        // Lowered before the finish is queued, so frames that arrive from now on are turned away
        // in appendFilteredFrame().
        state->assetWriterIsRecording = false;
        // Finishing waits for frames the filter queue is writing, so it runs off the main thread.
        pavo::dispatch::DispatchQueue::global()->async([weak, state, writer] {
            std::string error;
            bool ok = writer->finish(error);
            if (!ok) pavo::project::systemLog("Error finishing the recording: " + error);
            Ref<NSURL> url = NSURL::fileURLWithPath(NSString::fromUTF8(writer->path()).get());
            pavo::dispatch::DispatchQueue::main()->async([weak, state, url] {
                Ref<PAVOCamera> self = weak.lock();
                if (!self) return;
                // Copied out under the lock and called without it, since script code run by the
                // completion can reach startRecording, which takes the same lock.
                PAVOCamera::RecordCompletion completion;
                {
                    std::lock_guard guard(state->recordLock);
                    completion = state->didRecordCompletionBlock;
                    state->assetWriter.reset();
                }
                if (completion) completion(self.get(), url.get(), nullptr);
                self->setRecording(NO);
                self->enableTorch(0);
            });
        });
        return;
    }
    // Nothing is being recorded, so the stop ends here and no completion runs.
    if (!movie) return;
    // The tap comes off before the finish is queued, so that no frame is queued behind the finish.
    if (pavo::capture::CaptureSession *s = session(); s && tap) s->removeFrameTap(tap);
    {
        std::lock_guard guard(state->recordLock);
        // With the state cleared a second stop finds no movie and returns; the recording itself
        // lives on in the block that finishes it.
        state->movieRecording.reset();
        state->movieURL = nullptr;
        state->movieTap = 0;
    }
    // After the tap's last frame: the movie queue is serial.
    state->movieQueue->async([weak, movie, movieURL] {
        std::string error;
        Ref<NSError> failure;
        // A failed finish still reports the URL, together with the error;
        // finishRecordingForScript() then looks on the disk to decide which closure runs.
        if (!movie->finish(error)) failure = camera_video_ops::recordingError(error);
        pavo::dispatch::DispatchQueue::main()->async([weak, movieURL, failure] {
            if (Ref<PAVOCamera> self = weak.lock())
                self->captureOutput_didFinishRecordingToOutputFileAtURL_error(movieURL.get(), failure.get());
        });
    });
}

void PAVOCamera::setRecording(BOOL recording) {
    recording_ = recording;
}

void PAVOCamera::captureOutput_didStartRecordingToOutputFileAtURL(NSURL *) {
    // Reached through the main queue after the first frame was appended, so the camera reads as
    // recording only when there is something in the file.
    setRecording(YES);
    if (onStartRecording) onStartRecording(this);
}

// The common end of the unfiltered way, for finished recordings and for those that could not
// begin. The recording flag and the torch are reset before the completion, so script code called
// from it finds the camera idle.
void PAVOCamera::captureOutput_didFinishRecordingToOutputFileAtURL_error(NSURL *url, NSError *error) {
    setRecording(NO);
    enableTorch(0);
    RecordCompletion completion;
    {
        std::lock_guard guard(captureState_->recordLock);
        completion = captureState_->didRecordCompletionBlock;
    }
    if (completion) completion(this, url, error);
}

CGAffineTransform PAVOCamera::transformForAssetWriterInput() const {
    // Without a session a default frame stands in, so the transform can be asked for at any time.
    pavo::capture::Frame latest = session() ? session()->latestFrame() : pavo::capture::Frame();
    return pavo::camera::MovieRecording::transformForRotation(internalRotation(), latest.width, latest.height);
}
