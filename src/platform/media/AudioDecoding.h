// Decoding whole sounds into memory: libsndfile for the formats it reads
// (WAV, AIFF, FLAC, Ogg, ...), libavformat and libavcodec for the rest (AAC,
// MP3 in MP4 or raw streams). A sound is small enough to hold as float
// samples; a larger one is refused rather than read in part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo::media {

// Interleaved float samples in [-1, 1].
struct PCM {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
    double duration() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0; }
};
using PCMPtr = std::shared_ptr<const PCM>;

// Refused above this many samples (about six minutes of 48 kHz stereo).
inline constexpr std::size_t kMaxDecodedSamples = std::size_t(32) << 20;

// Null with a message naming what failed.
PCMPtr decodeAudioFile(const std::string &path, std::string &error);
PCMPtr decodeAudioData(const std::vector<std::uint8_t> &bytes, std::string &error);
// Any URL libavformat opens (the caller restricts the schemes).
PCMPtr decodeAudioURL(const std::string &url, std::string &error);

// The duration of a media file in seconds (its container's), or -1.
double mediaFileDuration(const std::string &path);

} // namespace pavo::media
