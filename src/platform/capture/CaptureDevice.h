// The capture layer: cameras as a provider interface under the camera control.
//
// A provider lists the device's cameras (and whether a microphone exists) and
// answers the "camera" and "microphone" permissions. A camera is described as
// data: its position, its formats, what it can do (`Capabilities`) and what it
// is set to now (`Controls`). It streams frames to a queue its caller gives
// and takes stills on request. Providers stay thin: they neither validate a
// control against the capabilities nor order work across queues; the camera
// control above does both, as the device's own rules say.
//
// Frames are delivered the way a phone's sensor delivers them: the buffer
// is the picture turned a quarter turn anticlockwise (a portrait scene lies
// in a landscape buffer), so the video connection's orientation is landscape
// right (3) and a portrait interface shows it with a quarter turn. A front
// camera's buffer is also flipped left to right, so that the preview's
// mirroring gives the scene back as it was fed.
#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pavo::capture {

using dispatch::Nanos;

// The platform's device positions (AVCaptureDevicePosition).
enum class Position : int { Unspecified = 0, Back = 1, Front = 2 };

// Byte order of a frame's pixels in memory: B, G, R, A (the drawing layer's
// native ARGB32 on little-endian) or R, G, B, A.
enum class PixelFormat { BGRA, RGBA };

// The platform's session preset names.
namespace preset {
inline constexpr const char *kPhoto = "AVCaptureSessionPresetPhoto";
inline constexpr const char *kHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char *kMedium = "AVCaptureSessionPresetMedium";
inline constexpr const char *kLow = "AVCaptureSessionPresetLow";
inline constexpr const char *k352x288 = "AVCaptureSessionPreset352x288";
inline constexpr const char *k640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char *k1280x720 = "AVCaptureSessionPreset1280x720";
inline constexpr const char *k1920x1080 = "AVCaptureSessionPreset1920x1080";
inline constexpr const char *k3840x2160 = "AVCaptureSessionPreset3840x2160";
inline constexpr const char *kiFrame960x540 = "AVCaptureSessionPresetiFrame960x540";
inline constexpr const char *kiFrame1280x720 = "AVCaptureSessionPresetiFrame1280x720";
} // namespace preset

// One picture. Pixels are shared and never written once delivered.
struct Frame {
    int width = 0, height = 0;
    std::size_t stride = 0; // bytes per row
    PixelFormat format = PixelFormat::BGRA;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    Nanos timestamp{0}; // clock time the sensor took it
    int videoOrientation =
        3; // how the buffer lies: 1 portrait, 2 upside down, 3 landscape right, 4 landscape left
    Position position = Position::Back;

    bool empty() const { return !pixels || width <= 0 || height <= 0; }
    // The pixel at (x, y) as 0xAARRGGBB; 0 outside.
    std::uint32_t argbAt(int x, int y) const;
};

// One way the sensor can run: the size of its stream and of its stills.
struct Format {
    int width = 0, height = 0;           // streamed frames (the clean aperture)
    int photoWidth = 0, photoHeight = 0; // high-resolution stills
    double maxFrameRate = 30;
    double minFrameRate = 2;
    double maxZoom = 16;
    double minExposure = 1.0 / 8000, maxExposure = 0.5; // seconds
    double minISO = 25, maxISO = 2000;
};

// Modes use the platform's numbering. Focus: 0 locked, 1 auto, 2 continuous.
// Exposure: 0 locked, 1 auto, 2 continuous, 3 custom. White balance: 0 locked,
// 1 auto, 2 continuous. Flash and torch: 0 off, 1 on, 2 auto.
struct Capabilities {
    unsigned focusModes = 0b111; // bit n: mode n supported
    unsigned exposureModes = 0b1111;
    unsigned whiteBalanceModes = 0b111;
    unsigned flashModes = 0b111;
    unsigned torchModes = 0b111;
    bool focusPointOfInterest = true;
    bool exposurePointOfInterest = true;
    bool hasFlash = true, hasTorch = true;
    bool lowLightBoost = false;
    bool smoothAutoFocus = true;
    bool autoFocusRangeRestriction = true;
    bool lockingWhiteBalanceWithCustomGains = true;
    double lensAperture = 1.8;
    double minExposureTargetBias = -8, maxExposureTargetBias = 8;
    double maxWhiteBalanceGain = 4;
};

struct Point {
    double x = 0.5, y = 0.5;
};

// What the device is set to now.
struct Controls {
    int focusMode = 2;
    Point focusPoint;
    int exposureMode = 2;
    Point exposurePoint;
    double exposureDuration = 1.0 / 60; // seconds
    double iso = 100;
    double exposureTargetBias = 0;
    double exposureTargetOffset = 0;
    int whiteBalanceMode = 2;
    double redGain = 1, greenGain = 1, blueGain = 1;
    int flashMode = 0;
    int torchMode = 0;
    double torchLevel = 0;
    double zoomFactor = 1;
    double lensPosition = 0.5;
    int autoFocusRangeRestriction = 0;
    bool smoothAutoFocusEnabled = false;
    bool lowLightBoostEnabled = false;
    bool automaticallyEnablesLowLightBoost = false;
    bool subjectAreaChangeMonitoring = false;
    bool adjustingFocus = false, adjustingExposure = false, adjustingWhiteBalance = false;
};

struct PhotoRequest {
    PixelFormat format = PixelFormat::BGRA;
    bool highResolution = false; // the format's photo size, else the stream size
    int videoOrientation = 1;    // the photo connection's orientation
    int flashMode = 0;
};

struct Photo {
    Frame frame;             // the full picture, laid as the sensor lies
    int exifOrientation = 1; // how to turn it upright for the connection's orientation
    bool flashFired = false;
    std::string error; // set when no picture was taken
};

class CaptureDevice {
  public:
    using FrameSink = std::function<void(const Frame &)>;
    using PhotoSink = std::function<void(Photo)>;
    // Told the name of a control the device changed by itself ("adjustingFocus",
    // "focusPointOfInterest", ...), on a thread of the device's choosing.
    using ChangeSink = std::function<void(const std::string &key)>;

    virtual ~CaptureDevice() = default;

    virtual std::string uniqueID() const = 0;
    virtual std::string localizedName() const = 0;
    virtual Position position() const = 0;

    virtual std::vector<Format> formats() const = 0;
    virtual Format activeFormat() const = 0;
    // The format a session preset picks on this device; false when the
    // device cannot run that preset.
    virtual bool formatForPreset(const std::string &preset, Format &out) const;
    virtual bool setActiveFormat(const Format &format) = 0;

    virtual Capabilities capabilities() const = 0;
    virtual Controls controls() const = 0;
    // Exclusive configuration; false with a message when another holder has it.
    virtual bool lockForConfiguration(std::string &error) = 0;
    virtual void unlockForConfiguration() = 0;
    // Takes the wanted controls as the device's own; the caller holds the
    // lock and has checked them against the capabilities.
    virtual void setControls(const Controls &controls) = 0;
    virtual void setChangeSink(ChangeSink sink) = 0;

    // Frames from now on reach `sink` on `queue` until stopStreaming().
    virtual void startStreaming(dispatch::QueuePtr queue, FrameSink sink) = 0;
    virtual void stopStreaming() = 0;
    virtual bool isStreaming() const = 0;
    // The latest frame streamed, empty before the first.
    virtual Frame latestFrame() const = 0;

    // One still; the result reaches `sink` on `queue`.
    virtual void capturePhoto(const PhotoRequest &request, dispatch::QueuePtr queue, PhotoSink sink) = 0;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

class CaptureProvider {
  public:
    using Answer = std::function<void(bool granted)>;

    virtual ~CaptureProvider() = default;
    virtual std::string name() const = 0;
    virtual std::vector<CaptureDevicePtr> videoDevices() = 0;
    // The first camera at `position`, or null.
    CaptureDevicePtr device(Position position);
    // The back camera when there is one, else the first.
    CaptureDevicePtr defaultDevice();
    virtual bool hasMicrophone() = 0;

    // The platform's authorisation statuses: 0 not determined, 1 restricted,
    // 2 denied, 3 authorised. `service` is "camera" or "microphone".
    virtual int authorizationStatus(const std::string &service) = 0;
    // Asks the user; the answer reaches `answer` on a queue of the provider's
    // choosing (never under the caller's stack).
    virtual void requestAccess(const std::string &service, Answer answer) = 0;
};

using CaptureProviderPtr = std::shared_ptr<CaptureProvider>;

// The process's provider, made at the first call: one set by a test or the
// host; else the simulated cameras when a camera feed was given
// (preferSimulatedCameras) or PAVO_CAMERA is "simulated"; else the webcams
// that open (every /dev/video*, or the node PAVO_CAMERA names); else the
// simulated cameras.
CaptureProviderPtr captureProvider();
void setCaptureProvider(CaptureProviderPtr provider);
void preferSimulatedCameras();

// The "camera" and "microphone" permissions as the device hub answers them:
// the status (0 not determined, 1 restricted, 2 denied, 3 authorised), and
// the prompt, whose answer becomes the status and reaches `answer` on the
// main queue.
int hubAuthorizationStatus(const std::string &service);
void hubRequestAccess(const std::string &service, CaptureProvider::Answer answer);

// Named presets to formats, by the rules every device shares: a fixed size
// needs a format of exactly that size; photo takes the largest stills, high
// the largest 16:9 stream up to 1920x1080, medium 480 lines, low the
// smallest stream.
bool pickFormatForPreset(const std::vector<Format> &formats, const std::string &preset, Format &out);

} // namespace pavo::capture
