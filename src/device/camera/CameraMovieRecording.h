// One recording of the camera into a movie file, in either of its two ways:
//
// - camera frames (the movie output): each frame at its sensor time from
//   the first frame on, in a QuickTime file, with the microphone's sound
//   when the session has a microphone input;
// - filtered frames (the writer of a filtered recording): each rendered
//   frame at the presentation time frameNumber / frames per second, in an
//   MPEG-4 file without sound; a frame the writer is not ready for is
//   dropped and still counted, so the movie's length is the count over the
//   rate whatever real time the frames took.
//
// The simulated microphone is the device hub's: its "microphone" channel's
// latest "tone" (Hz, 0 for silence) and "level" (dBFS) when the recording
// starts, 440 Hz at -20 dBFS otherwise, as the recorder hears it.
//
// Frames arrive on the session's tap queue or the filter queue; start and
// finish come from the camera's queues. One lock keeps them apart.
#pragma once

#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/MovieFileWriter.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace pavo::camera {

class MovieRecording {
  public:
    enum class Way { CameraFrames, FilteredFrames };
    struct Settings {
        std::string path;
        Way way = Way::CameraFrames;
        int width = 640, height = 480; // the file's picture
        int rotation = 0;              // degrees clockwise a player turns it
        int framesPerSecond = 30;      // filtered frames' time scale
        bool sound = false;            // camera frames only
    };

    // Makes the file; false with a message.
    bool start(const Settings &settings, std::string &error);
    // Writes a camera frame (true when it was written).
    bool appendCameraFrame(const capture::Frame &frame);
    // Writes a rendered frame at frameNumber / framesPerSecond when `ready`,
    // and counts it either way; nothing without a rate (0). True when the
    // writer was writing.
    bool appendFilteredFrame(const CGImageRef &frame, int framesPerSecond, bool ready = true);
    // Ends the file; false with a message (the file is then incomplete).
    bool finish(std::string &error);
    void cancel();

    bool isWriting() const;
    int64_t frameNumber() const;
    int64_t framesWritten() const;
    std::string path() const;

    // The file's turn for a connection orientation, from a buffer that lies
    // landscape right (1 portrait: 90, 2 upside down: 270, 4 landscape left: 180).
    static int rotationForVideoOrientation(int videoOrientation);
    // The transform of a filtered video by rotation code: a quarter turn n
    // times, moved back onto the picture (identity for codes outside 1..3).
    static CGAffineTransform transformForRotation(int rotation, int64_t textureWidth, int64_t textureHeight);

  private:
    void writeSoundUntil(double seconds);

    mutable std::mutex m_;
    media::MovieFileWriter writer_;
    Settings settings_;
    bool writing_ = false;
    int64_t frameNumber_ = 0;
    int64_t firstTimestamp_ = -1; // camera frames: the first frame's sensor time, in ns
    double toneHz_ = 440, toneLevel_ = -20, tonePhase_ = 0;
    int64_t soundFrames_ = 0;
};

} // namespace pavo::camera
