// What the camera control keeps for photo capture and video recording, and
// the per-capture delegate of one photo.
//
// Photo requests are numbered; each capture's delegate lives in
// `inProgressPhotoCaptureDelegates` (touched on the session queue only)
// from its request until its completion. Stills arrive on the "photo
// callback queue", where the image is made. The location manager and its
// delegate live on the main thread; the last location it reported is kept
// under the lock for the photo queue. A recording (camera frames through
// the session's frame tap, or filtered frames from the filter queue) is one
// `MovieRecording`; its completion block stays until the next request.
#pragma once

#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_value.h"
#include "device/camera/CameraMovieRecording.h"
#include "device/camera/PAVOCamera.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSURL.h"
#include "platform/mapkit/CLLocationManager.h"

#include <atomic>
#include <memory>
#include <mutex>

// One photo capture: its request, what came back, and the blocks of the
// platform's per-capture delegate. The simulated device takes no live-photo
// movies and makes no mattes (the camera enables none), so the live-photo
// handler is never told, the movie URL and the portrait matte stay nil and
// the segmentation mattes empty; it announces the time its processing takes
// (none: its photos are ready at once), and a time above one second tells
// the processing handler true at the shutter.
class AVCamPhotoCaptureDelegate : public NSObject {
    PAVO_OBJC_CLASS(AVCamPhotoCaptureDelegate, NSObject)
  public:
    using Completion = std::function<void(AVCamPhotoCaptureDelegate *)>;
    AVCamPhotoCaptureDelegate() = default;
    static void registerClass(pavo::objc::ClassBuilder<AVCamPhotoCaptureDelegate> &b);

    Ref<AVCamPhotoCaptureDelegate>
    initWithRequestedPhotoSettings_willCapturePhotoAnimation_livePhotoCaptureHandler_completionHandler_photoProcessingHandler(
        int64_t uniqueID, const pavo::capture::PhotoRequest &settings, std::function<void()> willCapture,
        std::function<void(bool)> livePhoto, Completion completion, std::function<void(bool)> processing);

    // What the device resolved the request to, announced as the capture begins.
    struct ResolvedSettings {
        int livePhotoMovieWidth = 0, livePhotoMovieHeight = 0;
        double processingStart = 0, processingDuration = 0; // seconds
    };

    // The device's answers, in the order a capture reports them.
    void willBeginCapture(const ResolvedSettings &resolved);
    void willCapturePhoto();
    void didFinishProcessingPhoto(pavo::capture::Photo photo, NSDictionary *metadata);
    void didFinishCapture(NSError *error);

    int64_t uniqueID() const { return uniqueID_; }
    const pavo::capture::PhotoRequest &requestedPhotoSettings() const { return settings_; }
    // Set only when processing succeeded.
    const pavo::capture::Photo *photo() const { return hasPhoto_ ? &photo_ : nullptr; }
    NSDictionary *metadata() const { return metadata_.get(); }
    NSData *photoData() const { return photoData_.get(); }
    NSError *error() const { return error_.get(); }
    // The end of the announced processing time, in seconds.
    double maxPhotoProcessingTime() const { return maxPhotoProcessingTime_; }
    NSURL *livePhotoCompanionMovieURL() const { return livePhotoCompanionMovieURL_.get(); }
    NSData *portraitEffectsMatteData() const { return portraitEffectsMatteData_.get(); }
    NSArray *semanticSegmentationMatteDataArray() const { return semanticSegmentationMatteDataArray_.get(); }

  private:
    void didFinish();

    int64_t uniqueID_ = 0;
    pavo::capture::PhotoRequest settings_;
    pavo::capture::Photo photo_;
    bool hasPhoto_ = false;
    Ref<NSDictionary> metadata_;
    Ref<NSData> photoData_;
    Ref<NSError> error_;
    double maxPhotoProcessingTime_ = 0;
    Ref<NSURL> livePhotoCompanionMovieURL_;
    Ref<NSData> portraitEffectsMatteData_;
    Ref<NSMutableArray> semanticSegmentationMatteDataArray_;
    std::function<void()> willCapturePhotoAnimation_;
    std::function<void(bool)> livePhotoCaptureHandler_, photoProcessingHandler_;
    Completion completionHandler_;
};

// The location manager's delegate for geotagging; the camera is reached
// weakly, as the manager holds its delegate weakly too.
class PAVOCameraLocationDelegate : public NSObject, public CLLocationManagerDelegate {
    PAVO_OBJC_CLASS(PAVOCameraLocationDelegate, NSObject)
  public:
    PAVOCameraLocationDelegate() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraLocationDelegate> &b);
    Weak<PAVOCamera> camera;
    void locationManager_didUpdateLocations(CLLocationManager *manager, NSArray *locations) override;
    void locationManager_didChangeAuthorizationStatus(CLLocationManager *manager,
                                                      CLAuthorizationStatus status) override;
};

// Two script closures held for one operation: retained in their machine
// from the call until the result, released exactly once.
struct PAVOCameraHeldClosures {
    brindle_vm *vm = nullptr;
    brindle_closure_t *success = nullptr, *failure = nullptr;
    PAVOCameraHeldClosures(brindle_vm *m, brindle_closure_t *s, brindle_closure_t *f) : vm(m) {
        if (!vm) return;
        success = bridge_closure_or_null(s);
        failure = bridge_closure_or_null(f);
        if (success) brindle_closure_retain(vm, success);
        if (failure) brindle_closure_retain(vm, failure);
    }
    PAVOCameraHeldClosures(const PAVOCameraHeldClosures &) = delete;
    PAVOCameraHeldClosures &operator=(const PAVOCameraHeldClosures &) = delete;
    void release() {
        if (success) brindle_closure_release(vm, success);
        if (failure) brindle_closure_release(vm, failure);
        success = failure = nullptr;
    }
    ~PAVOCameraHeldClosures() { release(); }
};

struct PAVOCameraCaptureState {
    // Photos.
    pavo::dispatch::QueuePtr photoQueue;                    // "photo callback queue"
    Ref<NSMutableDictionary> inProgressPhotoCaptureDelegates; // session queue only
    std::atomic<int64_t> nextCaptureID{1};
    std::atomic<NSUInteger> inProgress{0};

    // Geotagging (main thread, but the last location under the lock).
    Ref<CLLocationManager> locationManager;
    Ref<PAVOCameraLocationDelegate> locationDelegate;
    std::mutex locationLock;
    Ref<CLLocation> lastLocation;

    // Recording.
    std::mutex recordLock;
    PAVOCamera::RecordCompletion didRecordCompletionBlock; // under recordLock
    std::shared_ptr<pavo::camera::MovieRecording> assetWriter;     // a filtered recording, under recordLock
    std::atomic<bool> assetWriterIsRecording{false};
    std::shared_ptr<pavo::camera::MovieRecording> movieRecording;  // the movie output's, under recordLock
    Ref<NSURL> movieURL;                                           // under recordLock
    int movieTap = 0;                                              // the session's frame tap while it records
    pavo::dispatch::QueuePtr movieQueue;                           // where the movie output writes
};
