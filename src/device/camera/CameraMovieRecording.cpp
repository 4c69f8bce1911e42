/*
 * Feeds one movie writer from either camera frames or filtered frames, with a generated tone as
 * the sound of the first kind. A successful start fixes the way for the whole recording, and the
 * append method of the other way then refuses its frames. Camera frames take their time from the
 * sensor clock, filtered ones from a running count. Appending works only between a successful
 * start and the next finish or cancel; one mutex guards the writer, the counters and the tone
 * state.
 */
#include "device/camera/CameraMovieRecording.h"

#include "platform/device/DeviceHub.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pavo::camera {

namespace {
// Camera frames are timed in 1/600 s, which every common frame rate divides.
constexpr int kCameraTimeScale = 600;
// Used for both the writer's settings and the tone's samples; if the two differed, pitch and
// length of the sound would be off.
constexpr int kSoundRate = 44100;
} // namespace

// Can be called again on the same object: an unfinished recording is cancelled and all counters go
// back to their start. If the writer can't open the file, writing_ stays false and later frames
// are refused.
bool MovieRecording::start(const Settings &settings, std::string &error) {
    std::lock_guard guard(m_);
    writer_.cancel();
    settings_ = settings;
    writing_ = false;
    frameNumber_ = 0;
    firstTimestamp_ = -1;
    soundFrames_ = 0;
    tonePhase_ = 0;
    toneHz_ = 440;
    toneLevel_ = -20;
    media::MovieSettings movie;
    movie.path = settings.path;
    movie.width = settings.width;
    movie.height = settings.height;
    movie.rotation = settings.rotation;
    if (settings.way == Way::CameraFrames) {
        movie.container = "mov";
        movie.timeScale = kCameraTimeScale;
        if (settings.sound) {
            movie.audioSampleRate = kSoundRate;
            movie.audioChannels = 1;
            if (auto sample = hub::deviceHub().latest("microphone")) {
                if (sample->numbers.count("tone")) toneHz_ = std::max(0.0, sample->number("tone"));
                // Levels above 0 dB are cut to 0, which keeps the amplitude at 1 or below.
                if (sample->numbers.count("level")) toneLevel_ = std::min(0.0, sample->number("level"));
            }
        }
    } else {
        movie.container = "mp4";
        movie.timeScale = std::clamp(settings.framesPerSecond, 1, 65535);
        settings_.sound = false;
    }
    if (!writer_.open(movie, error)) return false;
    writing_ = true;
    return true;
}

// Fills the sound track from where it ended up to `seconds`, and does nothing if it is already
// that long. The caller must hold the lock, as this method doesn't take it.
void MovieRecording::writeSoundUntil(double seconds) {
    if (!settings_.sound || !writer_.hasAudio()) return;
    auto due = int64_t(std::floor(seconds * kSoundRate)) - soundFrames_;
    if (due <= 0) return;
    std::vector<float> samples(static_cast<std::size_t>(due));
    // -20 dB gives an amplitude of 0.1. A tone of 0 Hz still writes zero samples, so the sound
    // track keeps pace with the picture.
    double amplitude = toneHz_ > 0 ? std::pow(10.0, toneLevel_ / 20) : 0;
    double step = 2 * std::numbers::pi * toneHz_ / kSoundRate;
    for (float &s : samples) {
        s = float(amplitude * std::sin(tonePhase_));
        // The phase is carried over between calls, so the wave continues without a jump where two
        // blocks meet; wrapping it keeps it small in long recordings.
        tonePhase_ = std::fmod(tonePhase_ + step, 2 * std::numbers::pi);
    }
    std::string ignored;
    writer_.appendAudio(samples.data(), samples.size(), ignored);
    soundFrames_ += due;
}

bool MovieRecording::appendCameraFrame(const capture::Frame &frame) {
    std::lock_guard guard(m_);
    if (!writing_ || settings_.way != Way::CameraFrames || frame.empty()) return false;
    int64_t at = frame.timestamp.count();
    // A negative value means no frame has come yet. The first frame sets the zero point, so the
    // movie starts at time 0 whatever the sensor clock says.
    if (firstTimestamp_ < 0) firstTimestamp_ = at;
    double seconds = double(at - firstTimestamp_) / 1e9;
    // Rounding matters: 33333333 ns is 19.9999998 units, which must become 20 and not 19.
    auto time = int64_t(std::llround(seconds * kCameraTimeScale));
    std::vector<std::uint8_t> swapped;
    const std::uint8_t *pixels = frame.pixels->data();
    std::size_t stride = frame.stride;
    if (frame.format == capture::PixelFormat::RGBA) {
        // Red and blue are swapped in a copy, because the frame is const here. The copy keeps the
        // row padding, so the stride stays the same.
        swapped.assign(pixels, pixels + frame.stride * std::size_t(frame.height));
        for (std::size_t i = 0; i + 3 < swapped.size(); i += 4)
            std::swap(swapped[i], swapped[i + 2]);
        pixels = swapped.data();
    }
    std::string error;
    if (!writer_.appendFrame(pixels, frame.width, frame.height, stride, time, error)) return false;
    // The sound runs up to the end of this frame, so both tracks end together.
    writeSoundUntil(seconds + 1.0 / 30);
    return true;
}

bool MovieRecording::appendFilteredFrame(const CGImageRef &frame, int framesPerSecond, bool ready) {
    std::lock_guard guard(m_);
    if (!writing_ || settings_.way != Way::FilteredFrames) return false;
    // Counted before the tests below, so a dropped frame leaves a gap in time and the later ones
    // keep their places.
    int64_t number = frameNumber_++;
    if (!ready || framesPerSecond <= 0 || !frame || !frame->surface()) return true;
    cairo_surface_t *surface = frame->surface();
    // Cairo needs a flush before its pixels are read directly, or pending drawing could be missing
    // from them.
    cairo_surface_flush(surface);
    const std::uint8_t *pixels = cairo_image_surface_get_data(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    if (!pixels || width < 1 || height < 1) return true;
    // Presentation times count frames in units of the rate the writer was made with.
    int64_t time = number * std::clamp(settings_.framesPerSecond, 1, 65535) / framesPerSecond;
    std::string error;
    writer_.appendFrame(pixels, width, height, std::size_t(stride), time, error);
    return true;
}

bool MovieRecording::finish(std::string &error) {
    std::lock_guard guard(m_);
    // Cleared first, so frames arriving later are refused even when the writer fails to finish.
    writing_ = false;
    return writer_.finish(error);
}

void MovieRecording::cancel() {
    std::lock_guard guard(m_);
    writing_ = false;
    writer_.cancel();
}

bool MovieRecording::isWriting() const {
    std::lock_guard guard(m_);
    return writing_;
}

int64_t MovieRecording::frameNumber() const {
    std::lock_guard guard(m_);
    return frameNumber_;
}

// The writer's own count. It can be lower than frameNumber(), which includes dropped filtered
// frames and doesn't move for camera frames.
int64_t MovieRecording::framesWritten() const {
    std::lock_guard guard(m_);
    return writer_.framesWritten();
}

std::string MovieRecording::path() const {
    std::lock_guard guard(m_);
    return settings_.path;
}

// Orientation 3 and unknown values need no turn and fall to the default.
int MovieRecording::rotationForVideoOrientation(int videoOrientation) {
    switch (videoOrientation) {
    case 1: return 90;
    case 2: return 270;
    case 4: return 180;
    default: return 0;
    }
}

CGAffineTransform MovieRecording::transformForRotation(int rotation, int64_t textureWidth, int64_t textureHeight) {
    const double w = double(textureWidth), h = double(textureHeight);
    // A turn by n quarters (x' = a x + c y + tx), then the move that puts the
    // turned frame back at the origin.
    switch (rotation) {
    // For code 1 the point (x, y) goes to (h - y, x), so a w by h picture fills h by w without
    // negative coordinates.
    case 1: return CGAffineTransform{0, 1, -1, 0, h, 0};
    case 2: return CGAffineTransform{-1, 0, 0, -1, w, h};
    case 3: return CGAffineTransform{0, -1, 1, 0, 0, w};
    default: return CGAffineTransform{1, 0, 0, 1, 0, 0};
    }
}

} // namespace pavo::camera
