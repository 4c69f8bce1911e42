// Writing camera frames (and, when asked, sound) into a movie file, through
// the media codecs module.
//
// Pictures are encoded as H.264 by libavcodec's x264 encoder ("libx264",
// the software H.264 encoder Debian's libavcodec has), sound by FFmpeg's own
// AAC encoder; the container is QuickTime ("mov") or MPEG-4 ("mp4"). Frames arrive as
// BGRA rows of any size and are scaled to the movie's size by libswscale.
// A frame's presentation time is counted in units of the movie's time
// scale, so a caller that counts frames (time scale = frames per second)
// gets a movie whose length is the count over the rate, whatever real time
// the frames took. The rotation becomes the file's display matrix, which
// players apply when they show the picture.
//
// One thread at a time; the file is complete only after `finish`.
#pragma once

#include "platform/media/CodecsModule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pavo::media {

using module::MovieSettings;

class MovieFileWriter {
  public:
    MovieFileWriter();
    MovieFileWriter(const MovieFileWriter &) = delete;
    MovieFileWriter &operator=(const MovieFileWriter &) = delete;
    ~MovieFileWriter();

    // Creates (or truncates) the file; false with a message on failure.
    bool open(const MovieSettings &settings, std::string &error);
    // One picture at `time` (in time-scale units); a time not after the
    // previous frame's is refused, so the caller may drop such a frame.
    bool appendFrame(const uint8_t *bgra, int width, int height, std::size_t bytesPerRow, int64_t time,
                     std::string &error);
    // Interleaved float samples in [-1, 1] of the sound track.
    bool appendAudio(const float *frames, std::size_t count, std::string &error);
    // Flushes the encoders and writes the index; the writer is closed after.
    bool finish(std::string &error);
    void cancel();

    bool isOpen() const { return writer_ && writer_->isOpen(); }
    bool hasAudio() const { return writer_ && writer_->hasAudio(); }
    int64_t framesWritten() const { return writer_ ? writer_->framesWritten() : 0; }
    const MovieSettings &settings() const { return writer_ ? writer_->settings() : settings_; }

  private:
    MovieSettings settings_; // none opened yet
    std::unique_ptr<module::MovieWriter> writer_;
};

} // namespace pavo::media
