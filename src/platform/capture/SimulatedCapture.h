// The simulated cameras: a back and a front camera whose scenes come from
// image and movie files (FrameSource), paced by the dispatch clock, with
// their capabilities and controls as plain data that tests may change. The
// zoom factor (1 to the active format's maximum) shows the middle of the
// scene, a 1/zoom share of it, in the frames and photos.
//
// The device hub says what the device has and what the user answers:
//   "camera.back" / "camera.front" samples {"file": PATH} feed a camera
//   (the latest one is read when the provider is made; "none" goes back to
//   colour bars); the sensors "camera.back", "camera.front" and
//   "microphone" say which exist; the permissions "camera" and
//   "microphone" answer the prompts.
#pragma once

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/FrameSource.h"
#include "platform/dispatch/source.h"

#include <memory>
#include <mutex>

namespace pavo::hub {
class Subscription;
}

namespace pavo::capture {

class SimulatedCaptureDevice final : public CaptureDevice,
                                     public std::enable_shared_from_this<SimulatedCaptureDevice> {
  public:
    explicit SimulatedCaptureDevice(Position position);
    ~SimulatedCaptureDevice() override;

    // The scene from `path` (absolute); empty: colour bars. False with a
    // message when the file cannot be read; the scene then stays.
    bool setSource(const std::string &path, std::string &error);
    std::string source() const;

    // Test and trace knobs.
    void setFormats(std::vector<Format> formats);
    void setCapabilities(const Capabilities &capabilities);
    void setLockFails(bool fails);
    // The device reports a change it made by itself (a focus point moved,
    // adjusting began) as a real one would, on its own thread.
    void reportChange(const Controls &controls, const std::string &key);
    // Frames delivered since streaming began.
    std::uint64_t framesDelivered() const;

    std::string uniqueID() const override;
    std::string localizedName() const override;
    Position position() const override { return position_; }
    std::vector<Format> formats() const override;
    Format activeFormat() const override;
    bool setActiveFormat(const Format &format) override;
    Capabilities capabilities() const override;
    Controls controls() const override;
    bool lockForConfiguration(std::string &error) override;
    void unlockForConfiguration() override;
    void setControls(const Controls &controls) override;
    void setChangeSink(ChangeSink sink) override;
    void startStreaming(dispatch::QueuePtr queue, FrameSink sink) override;
    void stopStreaming() override;
    bool isStreaming() const override;
    Frame latestFrame() const override;
    void capturePhoto(const PhotoRequest &request, dispatch::QueuePtr queue, PhotoSink sink) override;

    // The sensor's buffer for a scene: a quarter turn anticlockwise, and
    // flipped left to right for a front camera (see CaptureDevice.h).
    static Frame sensorFrame(const std::vector<std::uint8_t> &scene, int sceneW, int sceneH,
                             Position position);

  private:
    bool makeFrame(int width, int height, Frame &out);
    // The zoom factor the pictures show: the controls' within the active format's range.
    double zoomLocked() const;
    void tick();

    const Position position_;
    mutable std::mutex m_;
    std::unique_ptr<FrameSource> source_; // never null
    std::string sourcePath_;
    std::vector<Format> formats_;
    Format active_;
    Capabilities capabilities_;
    Controls controls_;
    bool locked_ = false, lockFails_ = false;
    ChangeSink changeSink_;
    std::shared_ptr<dispatch::TimerSource> timer_;
    dispatch::QueuePtr queue_;
    FrameSink sink_;
    Nanos streamStart_{0};
    Frame latest_;
    Frame stillFrame_; // a still scene's buffer, made once per size and zoom
    double stillZoom_ = 1;
    std::uint64_t delivered_ = 0;
};

class SimulatedCaptureProvider final : public CaptureProvider {
  public:
    SimulatedCaptureProvider();
    ~SimulatedCaptureProvider() override;

    std::string name() const override { return "simulated"; }
    std::vector<CaptureDevicePtr> videoDevices() override;
    bool hasMicrophone() override;
    int authorizationStatus(const std::string &service) override;
    void requestAccess(const std::string &service, Answer answer) override;

    std::shared_ptr<SimulatedCaptureDevice> simulated(Position position) const;

  private:
    void feed(Position position, const std::string &file);

    std::shared_ptr<SimulatedCaptureDevice> back_, front_;
    std::unique_ptr<hub::Subscription> backFeed_, frontFeed_;
};

// The default formats of a simulated camera.
std::vector<Format> simulatedFormats();

} // namespace pavo::capture
