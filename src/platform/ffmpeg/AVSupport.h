// What the media layer's FFmpeg readers share: error texts, and opening an
// input so that it reads only itself. A local file is opened with the file
// protocol alone and among container formats that hold their media (no
// playlists, concatenations or image sequences, which would open other
// files); a remote one with http(s) alone.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <string>

namespace pavo::ffmpeg {

inline std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

inline constexpr const char *kSelfContainedFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mp3,aac,wav,w64,flac,ogg,mpegts,mpeg,asf,flv,ivf,h264,hevc,"
    "m4v,mjpeg,aiff,caf,amr,au,mpegvideo";

inline bool isRemoteAddress(const std::string &address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

// The layer reports FFmpeg's failures in its own messages; its log stays quiet.
inline void quietFFmpegLog() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)once;
}

// `address` is an absolute path or an http(s) URL.
inline int openMediaInput(AVFormatContext **format, const std::string &address) {
    quietFFmpegLog();
    AVDictionary *options = nullptr;
    bool remote = isRemoteAddress(address);
    if (!remote && !address.starts_with("/")) return AVERROR(EINVAL);
    av_dict_set(&options, "protocol_whitelist", remote ? "http,https,tcp,tls" : "file", 0);
    if (!*format) *format = avformat_alloc_context();
    if (!*format) return AVERROR(ENOMEM);
    (*format)->format_whitelist = av_strdup(kSelfContainedFormats);
    std::string url = remote ? address : "file:" + address;
    int rc = avformat_open_input(format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc;
}

} // namespace pavo::ffmpeg
