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
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CALayer.h"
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

class UIGestureRecognizer;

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

    // --- session --------------------------------------------------------------
    void start();
    void stop();
    BOOL isRunning() const;
    void requestCameraPermission();
    void sessionSetup();
    void sessionInitialConfiguration();
    NSUInteger cameraQuality() const { return cameraQuality_; }
    void setCameraQuality(NSUInteger quality);
    Ref<NSString> cameraQualityPreset() const;
    static std::string presetForQuality(NSUInteger quality);
    NSInteger setupResult() const { return setupResult_.load(); }
    BOOL sessionInitialized() const { return sessionInitialized_; }
    pavo::capture::CaptureSession *session() const { return session_.get(); }
    const pavo::dispatch::QueuePtr &sessionQueue() const { return sessionQueue_; }
    // Queues `work` on the session queue, in turn with every configuration step.
    void onSessionQueue(std::function<void()> work);
    // Errors that scripts do not see: to the `onError` hook when set.
    void passError(NSError *error);
    // Fires a script event on the main thread (when the script class has it).
    void fireEvent(const std::string &name, NSArray *arguments = nullptr);
    static Ref<NSError> cameraError(NSInteger code);

    // --- filters and preview ---------------------------------------------------
    Ref<NSArray> filters() const;
    void setFilters(NSArray *filters);
    BOOL clipsToOriginalExtent() const { return clipsToOriginalExtent_; }
    void setClipsToOriginalExtent(BOOL clips) { clipsToOriginalExtent_ = clips; }
    void updateConfigForFiltersAndStart(BOOL start);
    void setupFilterDataOutputIfNeededAndStart(BOOL start);
    void clearFilterDataOutputIfNeededAndStart(BOOL start);
    void setupMetalPreview();
    static int rotationWithInterfaceOrientation_videoOrientation_cameraPosition(NSInteger interface,
                                                                                NSInteger video,
                                                                                NSInteger position);
    NSInteger orientationForConnection(BOOL useDeviceOrientation) const;
    UIView *preview() const { return preview_.get(); }
    PAVOCameraPreviewLayer *captureVideoPreviewLayer() const { return previewLayer_.get(); }
    PAVOCameraFilteredView *metalPreviewView() const { return filteredView_.get(); }
    BOOL usesFilteredPath() const;

    // --- device controls ------------------------------------------------------
    pavo::capture::CaptureDevice *videoCaptureDevice() const { return videoDevice_.get(); }
    pavo::capture::CaptureDevicePtr videoCaptureDevicePtr() const { return videoDevice_; }
    NSUInteger position() const { return position_; }
    void setPosition(NSUInteger position);
    NSUInteger togglePosition();
    NSUInteger flash() const { return flash_; }
    BOOL updateFlashMode(NSUInteger mode);
    NSUInteger toggleFlashMode();
    void enableTorch(NSInteger mode);
    static void toggleTorch();
    static BOOL isFrontCameraAvailable();
    static BOOL isRearCameraAvailable();
    NSUInteger mirror() const { return mirror_; }
    void setMirror(NSUInteger mirror) { mirror_ = mirror; }
    NSInteger whiteBalanceMode() const { return whiteBalanceMode_; }
    void setWhiteBalanceMode(NSInteger mode);

    // --- tap to focus, focus box -------------------------------------------------
    void focusAtPoint(CGPoint point);
    void exposureAtPoint(CGPoint point);
    CGPoint convertToPointOfInterestFromViewCoordinates(CGPoint viewPoint) const;
    CGPoint convertToViewCoordinatesFromPointOfInterest(CGPoint pointOfInterest) const;
    void showFocusBox(CGPoint viewPoint);
    CALayer *focusBoxLayer() const;

    // --- stored properties ---------------------------------------------------------
    BOOL isVideoEnabled() const { return videoEnabled_; }
    void setVideoEnabled(BOOL enabled) { videoEnabled_ = enabled; }
    BOOL useDeviceOrientation() const { return useDeviceOrientation_; }
    void setUseDeviceOrientation(BOOL use) { useDeviceOrientation_ = use; }

    // Native hooks (none by default).
    ErrorHook onError;
    DeviceHook onDeviceChange;
    CameraHook onStartRecording;

    // --- photo capture and video recording (PAVOCameraPhoto.cpp) ----------------
    // Hooks the session calls: the first configuration adds the photo output
    // and, with video enabled, the movie output (when no video data output is
    // there); stop() ends a running recording and the location updates.
    // registerPhotoMembers adds this block's script surface to the class.
    static void registerPhotoMembers(pavo::objc::ClassBuilder<PAVOCamera> &b);
    void configurePhotoOutput();
    void configureMovieOutput();
    void stopCaptureWork();
    // --- end of photo capture and video recording -------------------------------

    // --- code recognition (PAVOCameraCodes.cpp) --------------------------------
    // Hook the session calls: the first configuration adds the metadata
    // output when code types are asked for.
    static void registerCodeMembers(pavo::objc::ClassBuilder<PAVOCamera> &b);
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

    // Session.
    std::shared_ptr<pavo::capture::CaptureSession> session_; // made on the first start
    pavo::dispatch::QueuePtr sessionQueue_;                  // "session queue"
    std::shared_ptr<struct PAVOCameraSessionGate> gate_;     // holds the queue while a question is open
    std::atomic<bool> sessionInitialized_{false};
    std::atomic<NSInteger> setupResult_{0};
    pavo::capture::CaptureDevicePtr videoDevice_;
    bool hasAudioInput_ = false;
    NSUInteger cameraQuality_ = 0;

    // Views.
    Ref<UIView> preview_;
    Ref<PAVOCameraPreviewLayer> previewLayer_;
    Ref<PAVOCameraFilteredView> filteredView_;

    // Filters.
    mutable std::mutex filtersLock_;
    Ref<NSArray> filters_;
    BOOL clipsToOriginalExtent_ = YES;
    pavo::dispatch::QueuePtr filterQueue_;    // "CameraFiltersDataQueue"
    pavo::dispatch::QueuePtr metalSyncQueue_; // "CameraPreviewViewSyncQueue"
    int filterSink_ = 0;                      // the session's frame tap of the filtered path, 0 when none
    int internalRotation_ = 0;
    bool internalMirroring_ = false;

    // Device controls.
    NSUInteger position_ = 0;
    NSUInteger flash_ = 0;
    NSUInteger mirror_ = 2;
    NSInteger whiteBalanceMode_ = 0;
    BOOL videoEnabled_ = YES;
    BOOL useDeviceOrientation_ = NO;
    double effectiveScale_ = 1.0, beginGestureScale_ = 1.0;

    // Focus box.
    Ref<CALayer> focusBoxLayer_;
    Ref<CAAnimation> focusBoxAnimation_;
    NSUInteger focusBoxTemplateID_ = 0xFFFFFFFF;
    Ref<PAVOCustomView> focusBoxTemplate_;

    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
