// Real webcams through Video4Linux2: /dev/video* nodes that capture video,
// opened through libv4l2, which converts whatever the camera sends into
// BGR24 that we widen to BGRA. A reader thread takes frames as the camera
// makes them and hands the latest to the session's queue.
//
// A webcam has one format (negotiated at open near 1280x720), no focus,
// exposure or flash controls, and sits in front of the user: it is a front
// camera. Its frames are upright (video orientation 1). Permissions are
// answered as for the simulated cameras, by the device hub.
#pragma once

#include "platform/capture/CaptureDevice.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace pavo::capture {

class V4L2CaptureDevice final : public CaptureDevice, public std::enable_shared_from_this<V4L2CaptureDevice> {
  public:
    // Opens `path` and negotiates a format; null with a message when the node
    // is no video capture device or gives no format libv4l2 can convert.
    static std::shared_ptr<V4L2CaptureDevice> open(const std::string &path, std::string &error);
    ~V4L2CaptureDevice() override;

    std::string uniqueID() const override { return path_; }
    std::string localizedName() const override { return name_; }
    Position position() const override { return Position::Front; }
    std::vector<Format> formats() const override { return {format_}; }
    Format activeFormat() const override { return format_; }
    bool formatForPreset(const std::string &preset, Format &out) const override;
    bool setActiveFormat(const Format &format) override;
    Capabilities capabilities() const override;
    Controls controls() const override;
    bool lockForConfiguration(std::string &error) override;
    void unlockForConfiguration() override;
    void setControls(const Controls &controls) override;
    void setChangeSink(ChangeSink) override {}
    void startStreaming(dispatch::QueuePtr queue, FrameSink sink) override;
    void stopStreaming() override;
    bool isStreaming() const override { return reading_.load(); }
    Frame latestFrame() const override;
    void capturePhoto(const PhotoRequest &request, dispatch::QueuePtr queue, PhotoSink sink) override;

  private:
    V4L2CaptureDevice() = default;
    void readLoop();
    bool readFrame(Frame &out);

    std::string path_, name_;
    int fd_ = -1;
    Format format_;
    std::size_t bytesPerLine_ = 0, imageSize_ = 0;
    mutable std::mutex m_;
    Controls controls_;
    bool locked_ = false;
    Frame latest_;
    dispatch::QueuePtr queue_;
    FrameSink sink_;
    std::atomic<bool> reading_{false};
    std::thread reader_;
};

class V4L2CaptureProvider final : public CaptureProvider {
  public:
    // The provider over the capture nodes that open; null when none does.
    static std::shared_ptr<V4L2CaptureProvider> openAll(const std::string &only = {});

    std::string name() const override { return "v4l2"; }
    std::vector<CaptureDevicePtr> videoDevices() override;
    bool hasMicrophone() override;
    int authorizationStatus(const std::string &service) override;
    void requestAccess(const std::string &service, Answer answer) override;

  private:
    std::vector<CaptureDevicePtr> devices_;
};

} // namespace pavo::capture
