// The media codecs module's plain functions over FFmpeg (see
// platform/media/CodecsModule.h for what each answers).
#pragma once

#include "platform/media/AudioDecoding.h"
#include "platform/media/CodecsModule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pavo::ffmpeg {

media::PCMPtr decodeAudio(const std::string &url, std::string &error);
media::PCMPtr decodeAudioBytes(const std::vector<std::uint8_t> &bytes, std::string &error);
double mediaFileDuration(const std::string &path);
bool describeVideo(const std::string &path, media::module::VideoFacts &out);
bool scaleBGRA(const std::uint8_t *src, int srcW, int srcH, int srcStride, std::uint8_t *dst, int dstW,
               int dstH);

} // namespace pavo::ffmpeg
