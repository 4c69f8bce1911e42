// A capture session: one camera input (and the microphone's), the outputs
// asked for, a preset, and the running state.
//
// While it runs with a video input, the camera streams into the session's
// own frame queue, and each frame goes to every tap (the preview, a video
// data output, a movie writer, a code reader) on the tap's queue. A tap
// that has not finished its last frame skips the next one, so a slow
// consumer never grows a queue: it always gets the latest frame. The latest
// frame is kept for the preview.
//
// Configuration follows the platform's rules: changes between begin and
// commit apply together, outputs are kinds the session may refuse (one of
// each kind; no movie output beside a video data output), and a preset that
// the input's device cannot run is refused with the previous one kept.
// Calls come from one serial queue at a time (the camera's session queue)
// except isRunning(), latestFrame() and stopRunning(), which any thread may
// call.
#pragma once

#include "platform/capture/CaptureDevice.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace pavo::capture {

enum class OutputKind { Photo, Movie, Metadata, VideoData };

// A serial queue of the camera's own. On the virtual clock it drains on the
// main thread, so that the frames a timer makes are seen at their time
// (time moves only while the main queue is idle); otherwise it has a
// thread of its own.
dispatch::QueuePtr makeCaptureQueue(std::string label);

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
  public:
    using RunningObserver = std::function<void(bool running)>;

    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    void beginConfiguration();
    void commitConfiguration();

    // Presets (preset:: names). Without a video input every known preset is
    // accepted; with one, only those its device can run.
    bool canSetSessionPreset(const std::string &preset) const;
    bool setSessionPreset(const std::string &preset);
    std::string sessionPreset() const;

    // The video input: one device; null removes it.
    bool canAddInput(const CaptureDevicePtr &device) const;
    bool addInput(CaptureDevicePtr device);
    void removeInput();
    CaptureDevicePtr videoInput() const;
    bool hasAudioInput() const;
    void setAudioInput(bool present);

    bool canAddOutput(OutputKind kind) const;
    bool addOutput(OutputKind kind);
    void removeOutput(OutputKind kind);
    bool hasOutput(OutputKind kind) const;

    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_.load(); }
    // Told of each change of the running state, on the thread that made it.
    void setRunningObserver(RunningObserver observer);

    // Frames while running, on `queue` (null: the main queue); answers the
    // tap's id for removeFrameTap.
    int addFrameTap(dispatch::QueuePtr queue, CaptureDevice::FrameSink sink);
    void removeFrameTap(int id);
    Frame latestFrame() const;
    std::uint64_t framesSeen() const { return framesSeen_.load(); }
    // The serial queue the camera streams into (tests drain it).
    const dispatch::QueuePtr &frameQueue() const { return frameQueue_; }

  private:
    struct Tap {
        dispatch::QueuePtr queue;
        CaptureDevice::FrameSink sink;
        std::shared_ptr<std::atomic<bool>> busy;
    };
    void deliver(const Frame &frame);
    void applyPresetLocked();
    void restartStreamingLocked();
    void setRunning(bool running);

    mutable std::mutex m_;
    int configurationDepth_ = 0;
    bool presetPending_ = false;
    std::string preset_;
    CaptureDevicePtr input_;
    bool audioInput_ = false;
    std::set<OutputKind> outputs_;
    std::map<int, Tap> taps_;
    int nextTap_ = 1;
    Frame latest_;
    dispatch::QueuePtr frameQueue_; // where the device streams to
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> framesSeen_{0};
    RunningObserver observer_;
};

} // namespace pavo::capture
