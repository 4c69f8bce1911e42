// FFmpeg's error codes as text, for the media layer's messages.
#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace pavo::media {

inline std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace pavo::media
