/*
 * Carries frames from one camera to the taps that want them, and keeps the preset, outputs and
 * running state. The device calls deliver() on the session's frame queue; that stores the frame
 * and posts it to each idle tap's own queue. One mutex guards configuration and taps: methods
 * ending in Locked expect it held, while the running observer and tap sinks run without it. The
 * session must be owned by a shared_ptr before it streams, because the frame callback finds it
 * through a weak pointer.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/dispatch/queue.h"

#include <algorithm>

namespace pavo::capture {

namespace {
bool knownPreset(const std::string &name) {
    static const char *const all[] = {preset::kPhoto,         preset::kHigh,          preset::kMedium,
                                      preset::kLow,           preset::k352x288,       preset::k640x480,
                                      preset::k1280x720,      preset::k1920x1080,     preset::k3840x2160,
                                      preset::kiFrame960x540, preset::kiFrame1280x720};
    return std::any_of(std::begin(all), std::end(all), [&](const char *p) { return name == p; });
}
} // namespace

dispatch::QueuePtr makeCaptureQueue(std::string label) {
    return dispatch::DispatchQueue::createSerial(
        std::move(label), dispatch::virtualClock() ? dispatch::DispatchQueue::main() : nullptr);
}

CaptureSession::CaptureSession() : preset_(preset::kHigh), frameQueue_(makeCaptureQueue("capture frames")) {}

CaptureSession::~CaptureSession() {
    if (input_) input_->stopStreaming();
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(m_);
    ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard lock(m_);
    // Only the outermost commit applies the preset: after begin, begin, set, the first commit
    // takes the depth from 2 to 1 and the second reaches 0 and applies. A commit at depth 0 does
    // nothing.
    if (configurationDepth_ > 0 && --configurationDepth_ == 0 && presetPending_) applyPresetLocked();
}

bool CaptureSession::canSetSessionPreset(const std::string &name) const {
    if (!knownPreset(name)) return false;
    std::lock_guard lock(m_);
    Format f;
    return !input_ || input_->formatForPreset(name, f);
}

bool CaptureSession::setSessionPreset(const std::string &name) {
    // The check locks the mutex itself, and std::mutex is not recursive, so it has to finish
    // before the lock below.
    if (!canSetSessionPreset(name)) return false;
    std::lock_guard lock(m_);
    preset_ = name;
    if (configurationDepth_ > 0)
        presetPending_ = true;
    else
        applyPresetLocked();
    return true;
}

std::string CaptureSession::sessionPreset() const {
    std::lock_guard lock(m_);
    return preset_;
}

void CaptureSession::applyPresetLocked() {
    presetPending_ = false;
    Format f;
    // Without an input the name is just remembered; addInput() applies it to the device that
    // arrives.
    if (input_ && input_->formatForPreset(preset_, f)) input_->setActiveFormat(f);
}

bool CaptureSession::canAddInput(const CaptureDevicePtr &device) const {
    std::lock_guard lock(m_);
    return device && !input_;
}

bool CaptureSession::addInput(CaptureDevicePtr device) {
    if (!canAddInput(device)) return false;
    std::lock_guard lock(m_);
    input_ = std::move(device);
    Format f;
    if (!input_->formatForPreset(preset_, f)) {
        // The device cannot run the session's preset: it takes the one it can.
        preset_ = preset::kHigh;
        input_->formatForPreset(preset_, f);
    }
    input_->setActiveFormat(f);
    // Comes after the format is set, because a device may take its frame rate from the active
    // format when streaming starts, as the simulated one does.
    if (running_) restartStreamingLocked();
    return true;
}

void CaptureSession::removeInput() {
    CaptureDevicePtr old;
    {
        std::lock_guard lock(m_);
        old = std::move(input_);
    }
    // Stopped with the mutex free: deliver() takes it too, so a device that waited here for a
    // frame in flight would deadlock.
    if (old) old->stopStreaming();
}

CaptureDevicePtr CaptureSession::videoInput() const {
    std::lock_guard lock(m_);
    return input_;
}

bool CaptureSession::hasAudioInput() const {
    std::lock_guard lock(m_);
    return audioInput_;
}

void CaptureSession::setAudioInput(bool present) {
    std::lock_guard lock(m_);
    audioInput_ = present;
}

bool CaptureSession::canAddOutput(OutputKind kind) const {
    std::lock_guard lock(m_);
    if (outputs_.count(kind)) return false;
    // Recording a movie and handing frames out are one path or the other.
    if (kind == OutputKind::Movie && outputs_.count(OutputKind::VideoData)) return false;
    if (kind == OutputKind::VideoData && outputs_.count(OutputKind::Movie)) return false;
    return true;
}

bool CaptureSession::addOutput(OutputKind kind) {
    if (!canAddOutput(kind)) return false;
    std::lock_guard lock(m_);
    outputs_.insert(kind);
    return true;
}

void CaptureSession::removeOutput(OutputKind kind) {
    std::lock_guard lock(m_);
    outputs_.erase(kind);
}

bool CaptureSession::hasOutput(OutputKind kind) const {
    std::lock_guard lock(m_);
    return outputs_.count(kind) != 0;
}

void CaptureSession::restartStreamingLocked() {
    // The session owns the device and the device keeps this callback, so a strong pointer would
    // make a cycle and neither would be freed.
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    input_->startStreaming(frameQueue_, [weak](const Frame &frame) {
        if (auto self = weak.lock()) self->deliver(frame);
    });
}

void CaptureSession::startRunning() {
    {
        std::lock_guard lock(m_);
        if (running_) return;
        running_ = true;
        if (input_) restartStreamingLocked();
    }
    setRunning(true);
}

void CaptureSession::stopRunning() {
    CaptureDevicePtr input;
    {
        std::lock_guard lock(m_);
        if (!running_) return;
        // Cleared before the device stops, so that a frame arriving in between is dropped by
        // deliver().
        running_ = false;
        input = input_;
    }
    if (input) input->stopStreaming();
    setRunning(false);
}

// Only tells the observer; the callers have already changed running_. The observer is copied out
// and called unlocked, so it may call back into the session.
void CaptureSession::setRunning(bool running) {
    RunningObserver observer;
    {
        std::lock_guard lock(m_);
        observer = observer_;
    }
    if (observer) observer(running);
}

void CaptureSession::setRunningObserver(RunningObserver observer) {
    std::lock_guard lock(m_);
    observer_ = std::move(observer);
}

int CaptureSession::addFrameTap(dispatch::QueuePtr queue, CaptureDevice::FrameSink sink) {
    std::lock_guard lock(m_);
    int id = nextTap_++;
    taps_[id] = Tap{queue ? std::move(queue) : dispatch::DispatchQueue::main(), std::move(sink),
                    std::make_shared<std::atomic<bool>>(false)};
    return id;
}

void CaptureSession::removeFrameTap(int id) {
    std::lock_guard lock(m_);
    // A frame already posted to the tap's queue still reaches its sink, since the posted block
    // holds its own copy.
    taps_.erase(id);
}

Frame CaptureSession::latestFrame() const {
    std::lock_guard lock(m_);
    return latest_;
}

void CaptureSession::deliver(const Frame &frame) {
    std::vector<Tap> taps;
    {
        std::lock_guard lock(m_);
        if (!running_) return;
        latest_ = frame;
        for (auto &[id, tap] : taps_)
            taps.push_back(tap);
    }
    ++framesSeen_;
    for (Tap &tap : taps) {
        // Still busy with an earlier frame: this one is skipped.
        if (tap.busy->exchange(true)) continue;
        tap.queue->async([sink = tap.sink, busy = tap.busy, frame] {
            // Cleared before the sink runs, so the flag marks a frame waiting, not one being
            // handled. On a serial queue, with frames at 0, 33 and 66 ms and a sink that takes 100
            // ms, the second waits and the third is skipped.
            busy->store(false);
            if (sink) sink(frame);
        });
    }
}

} // namespace pavo::capture
