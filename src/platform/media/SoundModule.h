// What the sound module (src/platform/sound: libsndfile with the codec
// libraries under it, and libpulse; loaded the first time a sound is decoded
// or the sound server is asked for) and the process exchange: plain values
// only, so the module links none of our libraries and the process none of
// theirs.
//
// The functions of Sound may be called from any thread; a stream is used
// from one thread at a time.
#pragma once

#include "platform/media/AudioDecoding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::media::sound {

// A stream of float frames to or from the sound server.
class Stream {
  public:
    virtual ~Stream() = default;
    virtual bool write(const float *samples, std::size_t count) = 0;
    virtual bool read(float *samples, std::size_t count) = 0;
    // Drops what is still queued (a stop) or waits until it was played.
    virtual void flush() = 0;
    virtual void drain() = 0;
};

class Sound {
  public:
    virtual ~Sound() = default;
    // The formats libsndfile reads (WAV, AIFF, FLAC, Ogg, ...); null with a
    // message, `known` false when the format is none of them.
    virtual PCMPtr decodeFile(const std::string &path, bool &known, std::string &error) = 0;
    virtual PCMPtr decodeBytes(const std::vector<std::uint8_t> &bytes, bool &known, std::string &error) = 0;
    // Whether the sound server answers within boundMs (no autospawn).
    virtual bool serverAnswers(int boundMs) = 0;
    // A playback (targetMs of queue, 0 for the server's) or recording
    // stream; null with the server's message.
    virtual std::unique_ptr<Stream> openStream(bool record, int sampleRate, int channels, int targetMs,
                                               const char *name, std::string &error) = 0;
};

// The module's entry point: its sound for the process, made on the first call.
inline constexpr const char *kEntrySymbol = "pavo_sound_v1";
using Entry = Sound *(*)();
inline constexpr const char *kModuleName = "sound"; // pavo-sound.so

// The process's side: the module's sound, loaded on the first call, or null
// with why it cannot be had.
Sound *soundModule(std::string &why);

} // namespace pavo::media::sound
