// The camera control: a view showing the live picture of one of the device's
// cameras (platform/capture), through which scripts take photos, record
// videos and recognise codes.
//
// Work runs on three serial queues besides the main thread: "session queue"
// configures and starts the capture session and takes photo requests (held
// while a permission question is open); "CameraFiltersDataQueue" runs each
// frame through the live filters; "CameraPreviewViewSyncQueue" hands the
// latest filtered frame to the preview view. Events and script closures run
// on the main thread only.
//
// The session runs only while the control is in a window and visible: it
// starts when the control enters a window or is shown, and stops when it
// leaves, is hidden or is freed.
//
// Photo capture, video recording and code recognition add their members in
// their own blocks below and their own .cpp files; the session calls them
// through the hooks of each block.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "device/camera/PAVOCameraPreview.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/coreimage/CIContext.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/vision/AVCaptureMetadataOutput.h" // code recognition
#include "views/PAVOCustomView.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace pavo::capture {
class CaptureSession;
}

// Photo capture and video recording.
class CLLocationManager;
class CIImage;
class NSURL;
class NSData;
class NSDictionary;
class UIImage;

// "PAVOCameraErrorDomain" and its codes.
inline constexpr const char *kPAVOCameraErrorDomain = "PAVOCameraErrorDomain";
enum PAVOCameraErrorCode : NSInteger {
    PAVOCameraErrorCameraRefused = 10,
    PAVOCameraErrorMicrophoneRefused = 11,
    PAVOCameraErrorNoSession = 12,
    PAVOCameraErrorVideoDisabled = 13,
};

class PAVOCamera : public UIView,
                   public PAVOIDEProtocol,
                   public PAVOIntrospection,
                   public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOCamera, UIView)
  public:
    using ErrorHook = std::function<void(PAVOCamera *, NSError *)>;
    using DeviceHook = std::function<void(PAVOCamera *, pavo::capture::CaptureDevice *)>;
    using CameraHook = std::function<void(PAVOCamera *)>;

    PAVOCamera() = default;
    ~PAVOCamera() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCamera> &b);
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;

    // --- window life, bridge hooks -------------------------------------------
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;
    void setHidden(BOOL hidden) override;
    void layoutSubviews() override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    // Marks the script instances below the camera for the collector.
    void brindleBlacken();
    void animationDidStop_finished(CAAnimation *, BOOL) {}

    // --- session (PAVOCameraSession.cpp) -----------------------------------------
    void start();
    void stop();
    BOOL isRunning() const;
    void requestCameraPermission();
    void sessionSetup();
    void sessionInitialConfiguration();
    NSUInteger cameraQuality() const { return cameraQuality_.load(); }
    void setCameraQuality(NSUInteger quality);
    Ref<NSString> cameraQualityPreset() const;
    static std::string presetForQuality(NSUInteger quality);
    NSInteger setupResult() const { return setupResult_.load(); }
    BOOL sessionInitialized() const { return sessionInitialized_.load(); }
    // The session, made on the first start; kept for the camera's life.
    pavo::capture::CaptureSession *session() const { return session_.get(); }
    std::shared_ptr<pavo::capture::CaptureSession> sessionPtr() const { return session_; }
    const pavo::dispatch::QueuePtr &sessionQueue() const { return sessionQueue_; }
    // Queues `work` on the session queue, in turn with every configuration
    // step; held back while a permission question is open. Photo requests
    // and recording work go through here too.
    void onSessionQueue(std::function<void()> work);
    // Errors that scripts do not see: to the `onError` hook when set.
    void passError(NSError *error);
    // Fires a script event; main thread only.
    void fireEvent(const char *name);
    void fireEventWithInt(const char *name, NSInteger value);
    static Ref<NSError> cameraError(NSInteger code);
    // Announces a change of `key` to observers on the main thread (at once
    // when called there).
    void announce(const char *key);

    // --- filters and preview (PAVOCameraFilters.cpp) -----------------------------
    Ref<NSArray> filters() const;
    void setFilters(NSArray *filters);
    BOOL clipsToOriginalExtent() const { return clipsToOriginalExtent_.load(); }
    void setClipsToOriginalExtent(BOOL clips) { clipsToOriginalExtent_ = clips; }
    void updateConfigForFiltersAndStart(BOOL start);
    void setupFilterDataOutputIfNeededAndStart(BOOL start);
    void clearFilterDataOutputIfNeededAndStart(BOOL start);
    void setupMetalPreview();
    // One frame of the filtered path; on the filter queue.
    void processVideo(const pavo::capture::Frame &frame);
    // The latest filtered frame with the rotation and mirroring to draw it
    // with, taken on the preview sync queue.
    using FilteredSnapshot = PAVOCameraFilteredFrame;
    FilteredSnapshot filteredSnapshot() const;
    static int rotationWithInterfaceOrientation_videoOrientation_cameraPosition(NSInteger interface,
                                                                                NSInteger video,
                                                                                NSInteger position);
    NSInteger orientationForConnection(BOOL useDeviceOrientation) const;
    // The interface orientation changed: the rotation and the connection follow.
    void interfaceOrientationChanged();
    UIView *preview() const { return preview_.get(); }
    PAVOCameraPreviewLayer *captureVideoPreviewLayer() const { return previewLayer_.get(); }
    PAVOCameraFilteredView *metalPreviewView() const { return filteredView_.get(); }
    BOOL hasFilterDataOutput() const;
    int internalRotation() const { return internalRotation_.load(); }
    bool internalMirroring() const { return internalMirroring_.load(); }
    std::uint64_t filteredFrames() const { return filteredFrames_.load(); }
    const pavo::dispatch::QueuePtr &filterQueue() const { return filterQueue_; }
    const pavo::dispatch::QueuePtr &metalSyncQueue() const { return metalSyncQueue_; }

    // --- device controls (PAVOCameraControls.cpp) ------------------------------
    // Without a video device numbers read 0 and Booleans false, durations NaN.
    NSInteger focusMode() const;
    void setFocusMode(NSInteger mode);
    BOOL isFocusPointOfInterestSupported() const;
    CGPoint focusPointOfInterest() const;
    void setFocusPointOfInterest(CGPoint point);
    BOOL isAdjustingFocus() const;
    BOOL isAutoFocusRangeRestrictionSupported() const;
    NSInteger autoFocusRangeRestriction() const;
    void setAutoFocusRangeRestriction(NSInteger restriction);
    BOOL isSmoothAutoFocusSupported() const;
    BOOL isSmoothAutoFocusEnabled() const;
    void setSmoothAutoFocusEnabled(BOOL enabled);
    NSInteger exposureMode() const;
    void setExposureMode(NSInteger mode);
    BOOL isExposurePointOfInterestSupported() const;
    CGPoint exposurePointOfInterest() const;
    void setExposurePointOfInterest(CGPoint point);
    BOOL isAdjustingExposure() const;
    double exposureDuration() const;
    void setExposureDuration(double seconds);
    double minExposureDuration() const;
    double maxExposureDuration() const;
    float ISO() const;
    void setISO(float iso);
    float minISO() const;
    float maxISO() const;
    float lensAperture() const;
    float exposureTargetOffset() const;
    float exposureTargetBias() const;
    void setExposureTargetBias(float bias);
    float minExposureTargetBias() const;
    float maxExposureTargetBias() const;
    BOOL isLowLightBoostSupported() const;
    BOOL isLowLightBoostEnabled() const;
    BOOL automaticallyEnablesLowLightBoostWhenAvailable() const;
    void setAutomaticallyEnablesLowLightBoostWhenAvailable(BOOL enabled);
    void setCustomExposureWithDuration_ISO(double seconds, float iso);
    BOOL isFlashAvailable() const;
    BOOL isTorchAvailable() const;
    static Ref<NSString> exposureStringFromSeconds(double seconds);
    double cornerRadius() const;
    // The preview layer's connection; nil before the first start made the layer.
    Ref<AVCaptureConnection> captureConnection();
    void setCornerRadius(double radius);
    void propagateBindingForCaputureDeviceProperties();
    // The first of the provider's cameras at a platform position (1 back, 2 front).
    static pavo::capture::CaptureDevicePtr cameraWithPosition(NSInteger position);
    void setVideoCaptureDevice(pavo::capture::CaptureDevicePtr device);
    pavo::capture::CaptureDevicePtr videoCaptureDevice() const;
    NSUInteger position() const { return position_.load(); }
    void setPosition(NSUInteger position);
    NSUInteger togglePosition();
    NSUInteger flash() const { return flash_.load(); }
    BOOL updateFlashMode(NSUInteger mode);
    NSUInteger toggleFlashMode();
    void enableTorch(NSInteger mode);
    static void toggleTorch();
    static BOOL isFrontCameraAvailable();
    static BOOL isRearCameraAvailable();
    NSUInteger mirror() const { return mirror_; }
    void setMirror(NSUInteger mirror) { mirror_ = mirror; }
    NSInteger whiteBalanceMode() const { return whiteBalanceMode_.load(); }
    void setWhiteBalanceMode(NSInteger mode);
    double effectiveScale() const { return effectiveScale_; }
    void handlePinchGesture(UIGestureRecognizer *recognizer);
    BOOL gestureRecognizerShouldBegin(UIGestureRecognizer *recognizer);

    // --- tap to focus, focus box (PAVOCameraFocus.cpp) ---------------------------
    void previewTapped(UIGestureRecognizer *recognizer);
    void focusAtPoint(CGPoint pointOfInterest);
    void exposureAtPoint(CGPoint pointOfInterest);
    // The conversions for a layer of `layerSize` that fills itself with a
    // picture whose clean aperture is `aperture` (zero: no video port).
    static CGPoint convertToPointOfInterestFromViewCoordinates(CGPoint viewPoint, CGSize layerSize,
                                                               CGSize aperture);
    static CGPoint convertToViewCoordinatesFromPointOfInterest(CGPoint pointOfInterest, CGSize layerSize,
                                                               CGSize aperture);
    // The same for this camera's preview layer and video input.
    CGPoint pointOfInterestForViewPoint(CGPoint viewPoint) const;
    CGPoint viewPointForPointOfInterest(CGPoint pointOfInterest) const;
    CGSize cleanAperture() const;
    void showFocusBox(CGPoint viewPoint);
    void addDefaultFocusBox();
    static Ref<CAAnimation> defaultFocusBoxAnimation();
    void alterFocusBox_animation(CALayer *layer, CAAnimation *animation);
    CALayer *focusBoxLayer() const { return focusBoxLayer_.get(); }
    void setFocusBoxLayer(CALayer *layer);
    CAAnimation *focusBoxAnimation() const { return focusBoxAnimation_.get(); }
    NSUInteger focusBoxTemplateID() const { return focusBoxTemplateID_; }
    void setFocusBoxTemplateID(NSUInteger objectID);
    PAVOCustomView *focusBoxTemplate() const { return focusBoxTemplate_.get(); }
    // The part of an image (a UIImage or a CIImage) that the preview shows.
    Ref<NSObject> cropImage_usingPreviewLayer(NSObject *image, PAVOCameraPreviewLayer *layer) const;

    // --- stored properties ---------------------------------------------------------
    BOOL isVideoEnabled() const { return videoEnabled_.load(); }
    void setVideoEnabled(BOOL enabled) { videoEnabled_ = enabled; }
    BOOL useDeviceOrientation() const { return useDeviceOrientation_; }
    void setUseDeviceOrientation(BOOL use) { useDeviceOrientation_ = use; }
    BOOL autoFocusOnTap() const { return autoFocusOnTap_; }
    void setAutoFocusOnTap(BOOL on) { autoFocusOnTap_ = on; }
    BOOL autoExposureOnTap() const { return autoExposureOnTap_; }
    void setAutoExposureOnTap(BOOL on) { autoExposureOnTap_ = on; }
    BOOL isZoomingEnabled() const { return zoomingEnabled_; }
    void setZoomingEnabled(BOOL on) { zoomingEnabled_ = on; }
    double maxScale() const { return maxScale_; }
    void setMaxScale(double scale) { maxScale_ = scale; }
    BOOL disableRTPreview() const { return disableRTPreview_; }
    void setDisableRTPreview(BOOL disable) { disableRTPreview_ = disable; }

    // Native hooks (none by default).
    ErrorHook onError;
    DeviceHook onDeviceChange;
    CameraHook onStartRecording;

    // --- photo capture and video recording (PAVOCameraPhoto.cpp, PAVOCameraVideo.cpp)
    // Hooks the session calls: the first configuration, once it has added the
    // photo output to the session (and, with video enabled, the movie output
    // when no video data output is there), lets this block make what they
    // need (configurePhotoOutput, configureMovieOutput); each setup's main-queue step, just before "Ready",
    // starts the location updates for geotagging; every filtered frame passes through appendFilteredFrame on
    // the filter queue (a filtered recording takes it); stop() ends a running recording and the location
    // updates. registerPhotoMembers registers this block's members and answers those scripts see, which join
    // the class's exposed list.
    static std::vector<pavo::objc::ExposedMember>
    registerPhotoMembers(pavo::objc::ClassBuilder<PAVOCamera> &b);
    void configurePhotoOutput();
    void configureMovieOutput();
    void sessionDidBecomeReady();
    void appendFilteredFrame(const CGImageRef &frame);
    void stopCaptureWork();

    // Photos. The completion runs on the main queue with (camera, image,
    // metadata, error); the animation block gets the preview layer when the
    // shutter fires.
    using CaptureCompletion = std::function<void(PAVOCamera *, UIImage *, NSDictionary *, NSError *)>;
    using ShutterAnimation = std::function<void(CALayer *)>;
    void capture_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure);
    void capture(CaptureCompletion completion);
    void capture_exactSeenImage(CaptureCompletion completion, BOOL exactSeenImage);
    void capture_exactSeenImage_animationBlock(CaptureCompletion completion, BOOL exactSeenImage,
                                               ShutterAnimation animation);
    // Makes the image and metadata of one still and queues the completion on
    // the main queue; `pixels` is the still's frame when filters asked for it.
    void capturedImageData_imageBuffer_metadata_exactSeenImage_error_onCapture(
        NSData *data, const pavo::capture::Frame *pixels, NSDictionary *metadata, BOOL exactSeenImage,
        NSError *error, CaptureCompletion completion);
    static Ref<CIImage> image_withFilters_clipsToOriginalExtent(CIImage *image, NSArray *filters, BOOL clips);
    BOOL exactSeenImage() const { return exactSeenImage_; }
    void setExactSeenImage(BOOL exact) { exactSeenImage_ = exact; }
    BOOL geotag() const { return geotag_.load(); }
    void setGeotag(BOOL geotag);
    void startLocationServices();
    void realStartLocationServices();
    void stopLocationServices();
    CLLocationManager *locationManager() const;
    // Captures between their request and their completion.
    NSUInteger inProgressPhotoCaptureCount() const;

    // Videos. The completion runs with (camera, file URL, error).
    using RecordCompletion = std::function<void(PAVOCamera *, NSURL *, NSError *)>;
    void startRecording_onFailureClosure(brindle_closure_t *success, brindle_closure_t *failure);
    void startRecordingWithOutputUrl_didRecord(NSURL *url, RecordCompletion completion);
    void stopRecording();
    CGAffineTransform transformForAssetWriterInput() const;
    BOOL isRecording() const { return recording_.load(); }
    void setRecording(BOOL recording);
    // The movie output's reports: it began writing, and it ended.
    void captureOutput_didStartRecordingToOutputFileAtURL(NSURL *url);
    void captureOutput_didFinishRecordingToOutputFileAtURL_error(NSURL *url, NSError *error);
    // Where a script's recording goes: the project's temporary folder,
    // named by the seconds since the reference date.
    Ref<NSURL> newRecordingURL() const;

    // This block's state (PAVOCameraCapture.h), made with the camera.
    static std::shared_ptr<struct PAVOCameraCaptureState> makeCaptureState();
    std::shared_ptr<PAVOCameraCaptureState> captureState_ = makeCaptureState();
    std::atomic<bool> geotag_{false};
    std::atomic<bool> recording_{false};
    BOOL exactSeenImage_ = NO;
    // --- end of photo capture and video recording -------------------------------

    // --- code recognition (PAVOCameraCodes.cpp) --------------------------------
    // Hook the session calls: the first configuration adds the metadata
    // output when code types are asked for. registerCodeMembers registers
    // this block's members and answers those scripts see.
    static std::vector<pavo::objc::ExposedMember>
    registerCodeMembers(pavo::objc::ClassBuilder<PAVOCamera> &b);
    void configureMetadataOutput();
    // The mask of code types (bit i: entry i of the type table); changing it
    // retypes the metadata output when there is one, and only stores it
    // otherwise (recognition cannot start later for this camera).
    uint64_t machineReadableObjectTypes() const { return machineReadableObjectTypes_.load(); }
    void setMachineReadableObjectTypes(uint64_t mask);
    // The custom-view template drawn over each code; 0 the built-in outline.
    uint32_t recognizedObjectsTemplateID() const { return recognizedObjectsTemplateID_; }
    void setRecognizedObjectsTemplateID(uint32_t templateID);
    // Made by the first configuration when the mask is not 0; else nil.
    Ref<AVCaptureMetadataOutput> barcodeOutput() const;
    // The outline views made so far, reused by position; main thread.
    Ref<NSArray> recognizedObjetsViews() const;
    static Ref<NSArray> arrayForMachineReadableObjectTypes_availableTypes(uint64_t mask, NSArray *availableTypes);
    static uint64_t machineReadableObjectTypeFromStringType(NSString *type);
    // The metadata output's report, on the main thread: outlines, then "RecognizedObjects".
    void captureOutput_didOutputMetadataObjects_fromConnection(AVCaptureMetadataOutput *output,
                                                               NSArray *metadataObjects, NSObject *connection);
    // Takes an outline off the camera; its removal is debounced per view.
    void removeRecognizedObjectView(UIView *view);
    // A rectangle of the device's normalised picture space in the preview's coordinates.
    CGRect rectForMetadataOutputRectOfInterest(CGRect rectOfInterest) const;

  private:
    Ref<NSObject> metadataDelegate();
    std::atomic<uint64_t> machineReadableObjectTypes_{0};
    uint32_t recognizedObjectsTemplateID_ = 0;
    mutable std::mutex codesLock_; // guards barcodeOutput_ and metadataDelegate_ (session queue and main)
    Ref<AVCaptureMetadataOutput> barcodeOutput_;
    std::vector<Ref<UIView>> recognizedObjetsViews_;
    Ref<NSObject> metadataDelegate_; // forwards the output's reports to the camera

  public:
    // --- end of code recognition ----------------------------------------------------

  private:
    void setupCamera();
    void makeSession();
    void startIfWanted();
    void changeCamera();
    void deviceReported(const std::string &key);
    void frameForPreview();
    void redrawFiltered();

    // Session.
    std::shared_ptr<pavo::capture::CaptureSession> session_; // made on the first start
    pavo::dispatch::QueuePtr sessionQueue_;                  // "session queue"
    std::shared_ptr<struct PAVOCameraSessionGate> gate_;     // holds the queue while a question is open
    std::atomic<bool> sessionInitialized_{false};
    std::atomic<NSInteger> setupResult_{0};
    mutable std::mutex deviceLock_;
    pavo::capture::CaptureDevicePtr videoDevice_; // under deviceLock_
    std::atomic<NSUInteger> cameraQuality_{0};
    std::atomic<bool> wanted_{false};          // between start() and stop(): the control is on screen
    std::atomic<bool> movieOutputMade_{false}; // the first configuration made the movie output
    int previewTap_ = 0;                       // the session's frame tap of the preview layer

    // Views.
    Ref<UIView> preview_;
    Ref<PAVOCameraPreviewLayer> previewLayer_;
    Ref<PAVOCameraFilteredView> filteredView_;
    Ref<UIGestureRecognizer> tapGesture_, pinchGesture_;

    // Filters.
    mutable std::mutex filtersLock_;
    Ref<NSArray> filters_; // under filtersLock_
    std::atomic<bool> clipsToOriginalExtent_{true};
    pavo::dispatch::QueuePtr filterQueue_;    // "CameraFiltersDataQueue"
    pavo::dispatch::QueuePtr metalSyncQueue_; // "CameraPreviewViewSyncQueue"
    std::atomic<int> filterTap_{0};           // the session's frame tap of the filtered path, 0 when none
    CGImageRef pixelBuffer_;                  // the latest filtered frame, on metalSyncQueue_
    std::atomic<int> internalRotation_{0};
    std::atomic<bool> internalMirroring_{false};
    std::atomic<bool> redrawQueued_{false};
    std::atomic<bool> previewQueued_{false};
    std::atomic<std::uint64_t> filteredFrames_{0};
    std::atomic<bool> filteredViewReady_{false}; // the filtered view and its sync queue exist
    Ref<CIContext> ciContext_;                   // made at the first filtered frame

    // Device controls.
    std::atomic<NSUInteger> position_{0};
    std::atomic<NSUInteger> flash_{0};
    NSUInteger mirror_ = 2;
    std::atomic<NSInteger> whiteBalanceMode_{0};
    std::atomic<bool> videoEnabled_{true};
    BOOL useDeviceOrientation_ = NO;
    BOOL autoFocusOnTap_ = YES, autoExposureOnTap_ = YES;
    BOOL zoomingEnabled_ = YES, disableRTPreview_ = NO;
    double maxScale_ = 0;
    double effectiveScale_ = 1.0, beginGestureScale_ = 1.0;

    // Focus box.
    Ref<CALayer> focusBoxLayer_;
    Ref<CAAnimation> focusBoxAnimation_;
    NSUInteger focusBoxTemplateID_ = 0xFFFFFFFF;
    Ref<PAVOCustomView> focusBoxTemplate_;

    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
