/*
 * Turns a /dev/video* node into a source of BGRA frames by negotiating BGR24 once at open and then
 * reading one picture at a time. While streaming, a reader thread polls the node, widens the
 * picture, stores it as the latest frame and queues the sink's call on the caller's queue. The
 * mutex guards the latest frame, queue, sink, controls and configuration flag; the atomic flag
 * alone tells the reader to go on. Photos reuse the latest frame and read the node themselves only
 * when no reader runs. The provider collects the nodes that open.
 */
#include "platform/capture/V4L2Capture.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pavo::capture {

namespace {

// A signal can interrupt the call before it does anything, so EINTR means try again; other errors
// go back to the caller with errno set.
int xioctl(int fd, unsigned long request, void *arg) {
    int rc;
    do {
        rc = v4l2_ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// Bounds the buffers made for each frame: 8192 x 8192 at 4 bytes a pixel is 268,435,456 bytes.
constexpr int kMaxWebcamSide = 8192;

} // namespace

std::shared_ptr<V4L2CaptureDevice> V4L2CaptureDevice::open(const std::string &path, std::string &error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    bool wrapped = false;
    // Once v4l2_fd_open() has succeeded the descriptor must be closed through libv4l2, before that
    // with the plain close; `wrapped` says which.
    auto fail = [&](const std::string &why) -> std::shared_ptr<V4L2CaptureDevice> {
        if (wrapped)
            v4l2_close(fd);
        else
            ::close(fd);
        error = path + ": " + why;
        return nullptr;
    };
    // Asked before libv4l2 wraps the node, which it does only for video devices.
    v4l2_capability cap{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return fail("not a Video4Linux2 device");
    // The plain capabilities cover the whole device, device_caps just this node. A webcam may have
    // a second node for metadata, which the first set alone would let through.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return fail("does not capture video");
    // readFrame() takes pictures with read and maps no buffers, so the node has to offer it.
    if (!(caps & V4L2_CAP_READWRITE)) return fail("cannot be read frame by frame");
    if (v4l2_fd_open(fd, 0) < 0) return fail("libv4l2 cannot open it");
    wrapped = true;
    // libv4l2 converts the camera's own format into BGR24 for us.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = 1280;
    fmt.fmt.pix.height = 720;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may change the request and writes its choice back into fmt, so the format and
    // size are checked after the call and not assumed to be 1280x720.
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) return fail("refuses every format");
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) return fail("gives no format that can be converted");
    int w = int(fmt.fmt.pix.width), h = int(fmt.fmt.pix.height);
    if (w <= 0 || h <= 0 || w > kMaxWebcamSide || h > kMaxWebcamSide)
        return fail("gives a picture size that is not supported");
    // A row may carry padding, or the driver may report less than a row needs; 1280 pixels take at
    // least 3840 bytes.
    std::size_t bpl = std::max<std::size_t>(fmt.fmt.pix.bytesperline, std::size_t(w) * 3);
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<V4L2CaptureDevice> device(new V4L2CaptureDevice());
    device->path_ = path;
    device->name_ = reinterpret_cast<const char *>(cap.card);
    device->fd_ = fd;
    device->format_.width = device->format_.photoWidth = w;
    device->format_.height = device->format_.photoHeight = h;
    device->format_.maxZoom = 1;
    device->bytesPerLine_ = bpl;
    device->imageSize_ = std::max<std::size_t>(fmt.fmt.pix.sizeimage, bpl * std::size_t(h));
    // These agree with the masks in capabilities(): 0 with 0b001 (1 << 0) and 2 with 0b100 (1 <<
    // 2).
    device->controls_.focusMode = 0;
    device->controls_.exposureMode = 2;
    return device;
}

// The reader uses fd_, so it is joined before the descriptor is closed.
V4L2CaptureDevice::~V4L2CaptureDevice() {
    stopStreaming();
    if (fd_ >= 0) v4l2_close(fd_);
}

bool V4L2CaptureDevice::formatForPreset(const std::string &, Format &out) const {
    // One format serves every preset.
    out = format_;
    return true;
}

// Nothing is renegotiated: a format is accepted when its width and height are those fixed at open,
// whatever its other fields say.
bool V4L2CaptureDevice::setActiveFormat(const Format &format) {
    return format.width == format_.width && format.height == format_.height;
}

Capabilities V4L2CaptureDevice::capabilities() const {
    Capabilities c;
    c.focusModes = 0b001;
    c.exposureModes = 0b100;
    c.whiteBalanceModes = 0b100;
    c.flashModes = c.torchModes = 0b001;
    c.focusPointOfInterest = c.exposurePointOfInterest = false;
    c.hasFlash = c.hasTorch = false;
    c.smoothAutoFocus = c.autoFocusRangeRestriction = false;
    c.minExposureTargetBias = c.maxExposureTargetBias = 0;
    return c;
}

Controls V4L2CaptureDevice::controls() const {
    std::lock_guard lock(m_);
    return controls_;
}

// The lock is a flag, not the mutex held: a second caller is refused at once instead of waiting,
// and no owner is recorded.
bool V4L2CaptureDevice::lockForConfiguration(std::string &error) {
    std::lock_guard lock(m_);
    if (locked_) {
        error = "The camera is in use by another configuration.";
        return false;
    }
    locked_ = true;
    return true;
}

void V4L2CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(m_);
    locked_ = false;
}

void V4L2CaptureDevice::setControls(const Controls &controls) {
    std::lock_guard lock(m_);
    controls_ = controls;
}

// Returns false on a timeout, an error or a short picture. Just one thread may be in here at a
// time: the reader, or capturePhoto() when there is no reader.
bool V4L2CaptureDevice::readFrame(Frame &out) {
    std::vector<std::uint8_t> raw(imageSize_);
    pollfd p{fd_, POLLIN, 0};
    // A short poll, so that a stop is noticed; the camera sets the pace.
    if (::poll(&p, 1, 200) <= 0) return false;
    ssize_t n = v4l2_read(fd_, raw.data(), raw.size());
    // The size is cast to signed so that an error's -1 also counts as too short.
    if (n < ssize_t(bytesPerLine_ * std::size_t(format_.height))) return false;
    // Each frame gets its own buffer, because sinks and latest_ go on sharing it after the next
    // one is read.
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(format_.width) * format_.height * 4);
    for (int y = 0; y < format_.height; ++y) {
        const std::uint8_t *src = raw.data() + std::size_t(y) * bytesPerLine_;
        std::uint8_t *dst = px->data() + std::size_t(y) * format_.width * 4;
        for (int x = 0; x < format_.width; ++x) {
            dst[x * 4 + 0] = src[x * 3 + 0];
            dst[x * 4 + 1] = src[x * 3 + 1];
            dst[x * 4 + 2] = src[x * 3 + 2];
            dst[x * 4 + 3] = 0xFF;
        }
    }
    out = Frame{};
    out.width = format_.width;
    out.height = format_.height;
    out.stride = std::size_t(format_.width) * 4;
    out.pixels = std::move(px);
    out.timestamp = dispatch::now();
    out.videoOrientation = 1;
    out.position = Position::Front;
    return true;
}

// Queue and sink are copied under the lock and used outside it. The queued block owns its copies,
// so one already queued still runs after stopStreaming().
void V4L2CaptureDevice::readLoop() {
    while (reading_.load()) {
        Frame frame;
        if (!readFrame(frame)) continue;
        dispatch::QueuePtr queue;
        FrameSink sink;
        {
            std::lock_guard lock(m_);
            latest_ = frame;
            queue = queue_;
            sink = sink_;
        }
        if (queue && sink) queue->async([sink, frame] { sink(frame); });
    }
}

void V4L2CaptureDevice::startStreaming(dispatch::QueuePtr queue, FrameSink sink) {
    // Assigning to a std::thread that is still joinable ends the program, so the former reader is
    // joined first.
    stopStreaming();
    {
        std::lock_guard lock(m_);
        queue_ = queue ? std::move(queue) : dispatch::DispatchQueue::main();
        sink_ = std::move(sink);
    }
    reading_ = true;
    reader_ = std::thread([this] { readLoop(); });
}

// The join waits for at most about one poll and is done without m_, which readLoop() takes for
// each frame. latest_ is kept, so latestFrame() still answers afterwards.
void V4L2CaptureDevice::stopStreaming() {
    reading_ = false;
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(m_);
    sink_ = nullptr;
}

Frame V4L2CaptureDevice::latestFrame() const {
    std::lock_guard lock(m_);
    return latest_;
}

void V4L2CaptureDevice::capturePhoto(const PhotoRequest &request, dispatch::QueuePtr queue, PhotoSink sink) {
    Photo photo;
    photo.frame = latestFrame();
    // With no frame yet and no reader, one is read here on the caller's thread; while streaming,
    // the reader owns the node and the second message is given.
    if (photo.frame.empty() && !reading_.load() && !readFrame(photo.frame))
        photo.error = "The camera could not take a picture.";
    if (photo.frame.empty() && photo.error.empty()) photo.error = "The camera has no picture yet.";
    if (!photo.frame.empty() && request.format == PixelFormat::RGBA) {
        // The pixels are shared with latest_ and the sinks, so the red and blue bytes are swapped
        // in a copy.
        auto px = std::make_shared<std::vector<std::uint8_t>>(*photo.frame.pixels);
        for (std::size_t i = 0; i + 3 < px->size(); i += 4)
            std::swap((*px)[i], (*px)[i + 2]);
        photo.frame.pixels = std::move(px);
        photo.frame.format = PixelFormat::RGBA;
    }
    if (!queue) queue = dispatch::DispatchQueue::main();
    queue->async([sink = std::move(sink), photo = std::move(photo)]() mutable {
        if (sink) sink(std::move(photo));
    });
}

// ---- provider ----

std::shared_ptr<V4L2CaptureProvider> V4L2CaptureProvider::openAll(const std::string &only) {
    std::vector<std::string> nodes;
    if (!only.empty()) {
        nodes.push_back(only);
    } else {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/dev", ec)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("video")) nodes.push_back(entry.path().string());
        }
        // Directory order is not fixed; sorting makes the device order repeatable. It is text
        // order, so video10 comes before video2.
        std::sort(nodes.begin(), nodes.end());
    }
    auto provider = std::make_shared<V4L2CaptureProvider>();
    for (const std::string &node : nodes) {
        std::string error;
        // A node that does not open is passed over and its message dropped, since many video nodes
        // are not capture nodes.
        if (auto device = V4L2CaptureDevice::open(node, error)) provider->devices_.push_back(device);
    }
    if (provider->devices_.empty()) return nullptr;
    return provider;
}

std::vector<CaptureDevicePtr> V4L2CaptureProvider::videoDevices() {
    return devices_;
}

bool V4L2CaptureProvider::hasMicrophone() {
    return hub::deviceHub().isAvailable("microphone");
}

int V4L2CaptureProvider::authorizationStatus(const std::string &service) {
    // The hub answers for a real camera as for a simulated one.
    return hubAuthorizationStatus(service);
}

void V4L2CaptureProvider::requestAccess(const std::string &service, Answer answer) {
    hubRequestAccess(service, std::move(answer));
}

} // namespace pavo::capture
