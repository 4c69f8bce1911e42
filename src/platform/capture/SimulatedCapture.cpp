/*
 * Plays a back and a front camera without hardware. While streaming, a timer on the caller's queue
 * runs tick(), which asks the frame source for an upright scene, turns it into the sensor's layout
 * and passes it to the sink; stills follow the same path without the timer. The provider feeds
 * both devices the files named by the device hub's samples and lists those the hub calls
 * available. Each device's mutex guards its source, format, controls and stream state, and sinks
 * are called with it released. A device must be owned by a shared_ptr, since its timer reaches it
 * through a weak pointer.
 */
#include "platform/capture/SimulatedCapture.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <algorithm>
#include <cstdio>

namespace pavo::capture {

namespace {

const char *sensorName(Position position) {
    return position == Position::Front ? "camera.front" : "camera.back";
}

// EXIF orientation that turns the sensor's buffer upright for the photo
// connection's orientation.
int exifFor(int videoOrientation, Position position) {
    // Indexed by orientation 1 to 4; anything else is treated as portrait. The back buffer needs a
    // quarter turn clockwise (6) for portrait and nothing (1) for landscape right, which is how it
    // lies. The front values are mirrored ones, such as 2, a plain left-to-right flip, for
    // landscape right.
    static const int back[5] = {6, 6, 8, 1, 3};
    static const int front[5] = {7, 7, 5, 2, 4};
    int o = videoOrientation >= 1 && videoOrientation <= 4 ? videoOrientation : 1;
    return position == Position::Front ? front[o] : back[o];
}

} // namespace

std::vector<Format> simulatedFormats() {
    auto plain = [](int w, int h) {
        Format f;
        f.width = f.photoWidth = w;
        f.height = f.photoHeight = h;
        return f;
    };
    std::vector<Format> formats = {plain(192, 144), plain(352, 288),  plain(480, 360),  plain(640, 480),
                                   plain(960, 540), plain(1280, 720), plain(1920, 1080)};
    // The one format whose stills are larger than its stream, both 4:3. Having the largest stills
    // makes it the photo preset's choice.
    Format photo = plain(1440, 1080);
    photo.photoWidth = 4032;
    photo.photoHeight = 3024;
    formats.push_back(photo);
    return formats;
}

// --- device -----------------------------------------------------------------

SimulatedCaptureDevice::SimulatedCaptureDevice(Position position)
    : position_(position), source_(FrameSource::pattern()), formats_(simulatedFormats()) {
    // Gives the device a valid format from the start, before a session applies its own preset.
    pickFormatForPreset(formats_, preset::kPhoto, active_);
    if (position == Position::Front) {
        // A front camera: fixed focus, no flash or torch.
        capabilities_.focusModes = 0b001;
        capabilities_.focusPointOfInterest = false;
        capabilities_.hasFlash = capabilities_.hasTorch = false;
        capabilities_.flashModes = capabilities_.torchModes = 0b001;
        capabilities_.lensAperture = 2.2;
        // Has to follow the mask above: the default mode 2, continuous, is no longer supported
        // once only bit 0 is set.
        controls_.focusMode = 0;
    }
}

SimulatedCaptureDevice::~SimulatedCaptureDevice() {
    if (timer_) timer_->cancel();
}

bool SimulatedCaptureDevice::setSource(const std::string &path, std::string &error) {
    // Opened before the lock is taken, so decoding a large file does not hold up streaming. On
    // failure the device keeps its earlier source.
    std::unique_ptr<FrameSource> source =
        path.empty() ? FrameSource::pattern() : FrameSource::open(path, error);
    if (!source) return false;
    std::lock_guard lock(m_);
    source_ = std::move(source);
    sourcePath_ = path;
    // makeFrame() would otherwise go on sharing the previous still's pixels.
    stillFrame_ = Frame{};
    return true;
}

std::string SimulatedCaptureDevice::source() const {
    std::lock_guard lock(m_);
    return sourcePath_;
}

void SimulatedCaptureDevice::setFormats(std::vector<Format> formats) {
    std::lock_guard lock(m_);
    formats_ = std::move(formats);
    // The last format given becomes the active one; an empty list leaves the active format as it
    // was.
    if (!formats_.empty()) active_ = formats_.back();
}

void SimulatedCaptureDevice::setCapabilities(const Capabilities &capabilities) {
    std::lock_guard lock(m_);
    capabilities_ = capabilities;
}

void SimulatedCaptureDevice::setLockFails(bool fails) {
    std::lock_guard lock(m_);
    lockFails_ = fails;
}

// Plays a change made by the device itself: the new controls are stored first, then the sink is
// told with the mutex free, so it can read controls() and see them. setControls() stores without
// telling the sink.
void SimulatedCaptureDevice::reportChange(const Controls &controls, const std::string &key) {
    ChangeSink sink;
    {
        std::lock_guard lock(m_);
        controls_ = controls;
        sink = changeSink_;
    }
    if (sink) sink(key);
}

std::uint64_t SimulatedCaptureDevice::framesDelivered() const {
    std::lock_guard lock(m_);
    return delivered_;
}

std::string SimulatedCaptureDevice::uniqueID() const {
    return position_ == Position::Front ? "sim:front" : "sim:back";
}

std::string SimulatedCaptureDevice::localizedName() const {
    return position_ == Position::Front ? "Front Camera" : "Back Camera";
}

std::vector<Format> SimulatedCaptureDevice::formats() const {
    std::lock_guard lock(m_);
    return formats_;
}

Format SimulatedCaptureDevice::activeFormat() const {
    std::lock_guard lock(m_);
    return active_;
}

bool SimulatedCaptureDevice::setActiveFormat(const Format &format) {
    std::lock_guard lock(m_);
    // Formats are matched by their four sizes alone, and the device's own entry is adopted, so a
    // frame rate or zoom limit altered in the caller's copy has no effect.
    for (const Format &f : formats_)
        if (f.width == format.width && f.height == format.height && f.photoWidth == format.photoWidth &&
            f.photoHeight == format.photoHeight) {
            active_ = f;
            // Keeps the zoom within the new format: a factor of 16 drops to 8 when the format
            // allows only 8.
            if (controls_.zoomFactor > f.maxZoom) controls_.zoomFactor = f.maxZoom;
            return true;
        }
    return false;
}

Capabilities SimulatedCaptureDevice::capabilities() const {
    std::lock_guard lock(m_);
    return capabilities_;
}

Controls SimulatedCaptureDevice::controls() const {
    std::lock_guard lock(m_);
    return controls_;
}

bool SimulatedCaptureDevice::lockForConfiguration(std::string &error) {
    std::lock_guard lock(m_);
    // The configuration lock is a flag, not the mutex, because it stays held between calls. It
    // records no owner, so a second request fails even from the holder until
    // unlockForConfiguration().
    if (lockFails_ || locked_) {
        error = "The camera is in use by another configuration.";
        return false;
    }
    locked_ = true;
    return true;
}

void SimulatedCaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(m_);
    locked_ = false;
}

void SimulatedCaptureDevice::setControls(const Controls &controls) {
    std::lock_guard lock(m_);
    controls_ = controls;
}

void SimulatedCaptureDevice::setChangeSink(ChangeSink sink) {
    std::lock_guard lock(m_);
    changeSink_ = std::move(sink);
}

Frame SimulatedCaptureDevice::sensorFrame(const std::vector<std::uint8_t> &scene, int sceneW, int sceneH,
                                          Position position) {
    // Buffer (x, y) of a W x H buffer sees scene (sceneW-1-y, x); the front
    // camera's also runs x backwards.
    int w = sceneH, h = sceneW;
    // A 480x640 scene gives a 640x480 buffer. Buffer pixel (0, 0) of the back camera takes scene
    // pixel (479, 0), the top right corner; in the front camera's buffer that pixel lands at (639,
    // 0).
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    const auto *src = reinterpret_cast<const std::uint32_t *>(scene.data());
    auto *dst = reinterpret_cast<std::uint32_t *>(px->data());
    bool front = position == Position::Front;
    for (int y = 0; y < h; ++y) {
        // One buffer row is one scene column, read from top to bottom by stepping a whole scene
        // row at a time. The scene must therefore be tightly packed, with sceneW x sceneH pixels.
        const std::uint32_t *column = src + (sceneW - 1 - y);
        std::uint32_t *row = dst + std::size_t(y) * w;
        for (int x = 0; x < w; ++x)
            row[front ? w - 1 - x : x] = column[std::size_t(x) * sceneW];
    }
    Frame frame;
    frame.width = w;
    frame.height = h;
    frame.stride = std::size_t(w) * 4;
    frame.pixels = std::move(px);
    frame.position = position;
    frame.videoOrientation = 3;
    return frame;
}

double SimulatedCaptureDevice::zoomLocked() const {
    // The inner max keeps the bounds in order, since std::clamp is undefined when the upper one is
    // below the lower. The caller holds the mutex.
    return std::clamp(controls_.zoomFactor, 1.0, std::max(1.0, active_.maxZoom));
}

bool SimulatedCaptureDevice::makeFrame(int width, int height, Frame &out) {
    std::unique_lock lock(m_);
    bool still = source_->isStill();
    double zoom = zoomLocked();
    // Zoom belongs to the key, because the same size at another zoom is a different picture.
    if (still && stillFrame_.width == width && stillFrame_.height == height && stillZoom_ == zoom &&
        stillFrame_.pixels) {
        // A still scene looks the same every frame: share the pixels.
        out = stillFrame_;
        out.timestamp = dispatch::now();
        return true;
    }
    double t = dispatch::toSeconds(dispatch::now() - streamStart_);
    std::vector<std::uint8_t> scene;
    // Width and height are swapped because the scene is upright while the buffer lies on its side:
    // a 1280x720 frame asks for a 720x1280 scene. The mutex stays held, as the source is not
    // thread-safe and setSource() may replace it.
    if (!source_->scene(t, height, width, scene, zoom)) return false;
    // The quarter turn works on local data only, so other callers need not wait for it.
    lock.unlock();
    out = sensorFrame(scene, height, width, position_);
    out.timestamp = dispatch::now();
    if (still) {
        lock.lock();
        stillFrame_ = out;
        stillZoom_ = zoom;
    }
    return true;
}

void SimulatedCaptureDevice::tick() {
    // Read at each tick, so a format change during streaming alters the next frame's size; the
    // timer keeps the rate it was started with.
    Format format = activeFormat();
    Frame frame;
    // A picture that cannot be made costs one frame: the stream goes on and latestFrame() keeps
    // the previous one.
    if (!makeFrame(format.width, format.height, frame)) return;
    FrameSink sink;
    {
        std::lock_guard lock(m_);
        // Streaming may have stopped while the frame was being made; it is then neither counted
        // nor delivered.
        if (!timer_) return;
        latest_ = frame;
        ++delivered_;
        sink = sink_;
    }
    if (sink) sink(frame);
}

void SimulatedCaptureDevice::startStreaming(dispatch::QueuePtr queue, FrameSink sink) {
    // Ends an earlier stream first, and before the lock, which stopStreaming() takes itself. A
    // restart begins the movie and the frame count anew.
    stopStreaming();
    std::lock_guard lock(m_);
    queue_ = queue ? std::move(queue) : dispatch::DispatchQueue::main();
    sink_ = std::move(sink);
    streamStart_ = dispatch::now();
    delivered_ = 0;
    // A format without a positive rate runs at 30 frames a second, which also avoids a division by
    // zero below.
    double rate = active_.maxFrameRate > 0 ? active_.maxFrameRate : 30;
    dispatch::Nanos interval = dispatch::fromSeconds(1.0 / rate);
    timer_ = dispatch::TimerSource::create(queue_);
    // The device owns the timer and the timer owns the handler, so a strong pointer would keep the
    // device alive for good.
    std::weak_ptr<SimulatedCaptureDevice> weak = weak_from_this();
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->tick();
    });
    // The first frame comes one interval after the start, as a sensor's does.
    timer_->setTimer(streamStart_ + interval, interval, dispatch::Nanos{0});
    timer_->resume();
}

void SimulatedCaptureDevice::stopStreaming() {
    std::shared_ptr<dispatch::TimerSource> timer;
    {
        std::lock_guard lock(m_);
        // The move leaves timer_ null, which is what isStreaming() and tick() take as stopped. The
        // latest frame is kept.
        timer = std::move(timer_);
        sink_ = nullptr;
    }
    if (timer) timer->cancel();
}

bool SimulatedCaptureDevice::isStreaming() const {
    std::lock_guard lock(m_);
    return timer_ != nullptr;
}

Frame SimulatedCaptureDevice::latestFrame() const {
    std::lock_guard lock(m_);
    return latest_;
}

void SimulatedCaptureDevice::capturePhoto(const PhotoRequest &request, dispatch::QueuePtr queue,
                                          PhotoSink sink) {
    Format format = activeFormat();
    int w = request.highResolution ? format.photoWidth : format.width;
    int h = request.highResolution ? format.photoHeight : format.height;
    Photo photo;
    std::vector<std::uint8_t> scene;
    {
        std::lock_guard lock(m_);
        // Measured from the same start as the stream, so a still from a movie shows the moment the
        // stream has reached.
        double t = dispatch::toSeconds(dispatch::now() - streamStart_);
        if (!source_->scene(t, h, w, scene, zoomLocked()))
            photo.error = "The camera could not take a picture.";
        // Only mode 1 fires the flash; auto (2) never does here.
        photo.flashFired = capabilities_.hasFlash && request.flashMode == 1;
    }
    if (photo.error.empty()) {
        photo.frame = sensorFrame(scene, h, w, position_);
        photo.frame.timestamp = dispatch::now();
        if (request.format == PixelFormat::RGBA) {
            // A delivered frame's pixels are const, so the red and blue bytes are swapped in a
            // copy.
            auto px = std::make_shared<std::vector<std::uint8_t>>(*photo.frame.pixels);
            for (std::size_t i = 0; i + 3 < px->size(); i += 4)
                std::swap((*px)[i], (*px)[i + 2]);
            photo.frame.pixels = std::move(px);
            photo.frame.format = PixelFormat::RGBA;
        }
        photo.exifOrientation = exifFor(request.videoOrientation, position_);
    }
    if (!queue) queue = dispatch::DispatchQueue::main();
    // The sink is called for failures too, with the error set and an empty frame. The lambda is
    // mutable so that the photo can be moved out rather than copied.
    queue->async([sink = std::move(sink), photo = std::move(photo)]() mutable {
        if (sink) sink(std::move(photo));
    });
}

// --- provider ---------------------------------------------------------------

SimulatedCaptureProvider::SimulatedCaptureProvider()
    : back_(std::make_shared<SimulatedCaptureDevice>(Position::Back)),
      front_(std::make_shared<SimulatedCaptureDevice>(Position::Front)) {
    auto &hub = hub::deviceHub();
    // Applies a feed that was set before this provider existed; the subscriptions below bring the
    // later ones.
    for (Position p : {Position::Back, Position::Front})
        if (auto sample = hub.latest(sensorName(p))) feed(p, sample->text("file"));
    // The provider lives as long as the process's provider slot keeps it;
    // the subscriptions end with it.
    backFeed_ = hub.subscribe(sensorName(Position::Back),
                              [this](const hub::Sample &s) { feed(Position::Back, s.text("file")); });
    frontFeed_ = hub.subscribe(sensorName(Position::Front),
                               [this](const hub::Sample &s) { feed(Position::Front, s.text("file")); });
}

SimulatedCaptureProvider::~SimulatedCaptureProvider() = default;

void SimulatedCaptureProvider::feed(Position position, const std::string &file) {
    std::string error;
    // Both "none" and an empty name lead to the colour bars, because setSource() takes an empty
    // path as the pattern.
    std::string path = file == "none" ? std::string() : file;
    if (!simulated(position)->setSource(path, error)) std::fprintf(stderr, "Camera: %s.\n", error.c_str());
}

// Never null: any position other than Front, Unspecified included, gives the back camera.
std::shared_ptr<SimulatedCaptureDevice> SimulatedCaptureProvider::simulated(Position position) const {
    return position == Position::Front ? front_ : back_;
}

std::vector<CaptureDevicePtr> SimulatedCaptureProvider::videoDevices() {
    std::vector<CaptureDevicePtr> out;
    auto &hub = hub::deviceHub();
    // Asked anew at each call, so the list follows the hub; the back camera comes first when both
    // are present.
    if (hub.isAvailable(sensorName(Position::Back))) out.push_back(back_);
    if (hub.isAvailable(sensorName(Position::Front))) out.push_back(front_);
    return out;
}

bool SimulatedCaptureProvider::hasMicrophone() {
    return hub::deviceHub().isAvailable("microphone");
}

int SimulatedCaptureProvider::authorizationStatus(const std::string &service) {
    return hubAuthorizationStatus(service);
}

void SimulatedCaptureProvider::requestAccess(const std::string &service, Answer answer) {
    hubRequestAccess(service, std::move(answer));
}

} // namespace pavo::capture
