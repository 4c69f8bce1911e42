/*
 * Finds the picture a movie shows at a given time and scales it to BGRA. open picks the video
 * stream and reads its timing and size; frameAt then seeks for a step backward or when it has no
 * position, and otherwise decodes forward. current_ is the picture on show and next_ the one
 * decoded ahead of it, while a currentPts_ below zero forces a seek. decodeNext feeds packets to
 * the decoder until a picture lands in next_.
 */
#include "platform/ffmpeg/MovieDecoder.h"

#include "platform/ffmpeg/AVSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <utility>

namespace pavo::ffmpeg {

namespace {
constexpr int kMaxSide = 8192;
} // namespace

MovieDecoder::~MovieDecoder() {
    sws_freeContext(sws_);
    av_frame_free(&current_);
    av_frame_free(&next_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

bool MovieDecoder::open(const std::string &url, std::string &error) {
    int rc = openMediaInput(&format_, url);
    if (rc < 0) {
        error = "not a movie that can be read (" + avErrorText(rc) + ")";
        return false;
    }
    if ((rc = avformat_find_stream_info(format_, nullptr)) < 0) {
        error = "cannot read the movie's streams (" + avErrorText(rc) + ")";
        return false;
    }
    const AVCodec *codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
        error = "the movie holds no picture that can be decoded";
        return false;
    }
    hasAudio_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    AVStream *st = format_->streams[stream_];
    codec_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codec_, st->codecpar);
    if ((rc = avcodec_open2(codec_, codec, nullptr)) < 0) {
        error = "cannot open the movie's decoder (" + avErrorText(rc) + ")";
        return false;
    }
    if (codec_->width <= 0 || codec_->height <= 0 || codec_->width > kMaxSide || codec_->height > kMaxSide) {
        error = "the movie's picture size is not supported";
        return false;
    }
    timeBase_ = av_q2d(st->time_base);
    // Subtracted from picture times in ptsOf and added back when seeking, so callers see a movie
    // that starts at 0.
    startTime_ = st->start_time != AV_NOPTS_VALUE ? double(st->start_time) * timeBase_ : 0;
    if (format_->duration != AV_NOPTS_VALUE)
        duration_ = double(format_->duration) / AV_TIME_BASE;
    else if (st->duration != AV_NOPTS_VALUE)
        duration_ = double(st->duration) * timeBase_;
    AVRational rate = av_guess_frame_rate(format_, st, nullptr);
    // 30000/1001 pictures a second gives about 0.0334 s; 240 a second would give 1/240 and is
    // raised to 1/120.
    if (rate.num > 0 && rate.den > 0) frameInterval_ = std::clamp(av_q2d(av_inv_q(rate)), 1.0 / 120, 1.0);
    AVRational sar = av_guess_sample_aspect_ratio(format_, st, nullptr);
    width_ = codec_->width;
    height_ = codec_->height;
    // Non-square pixels are evened out through the width alone: 720 by 576 with a 16:15 ratio
    // reports 768 by 576.
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        width_ = std::clamp(int(std::lround(width_ * av_q2d(sar))), 1, kMaxSide);
    current_ = av_frame_alloc();
    next_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return true;
}

double MovieDecoder::ptsOf(const AVFrame *frame) const {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    return pts == AV_NOPTS_VALUE ? 0 : double(pts) * timeBase_ - startTime_;
}

bool MovieDecoder::decodeNext() {
    while (true) {
        int rc = avcodec_receive_frame(codec_, next_);
        if (rc == 0) return true;
        if (rc == AVERROR_EOF) return false;
        if (rc != AVERROR(EAGAIN)) return false;
        if (ended_) return false;
        rc = av_read_frame(format_, packet_);
        if (rc < 0) {
            ended_ = true;
            // The null packet makes the decoder give up pictures held back for reordering. The
            // loop goes on collecting them until it reports EOF.
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
    }
}

bool MovieDecoder::frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels) {
    if (!codec_ || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    constexpr double kSlack = 1e-4;
    // The slack of 0.1 ms absorbs rounding: with currentPts_ at 0.033367, a request for 0.0333
    // keeps the picture and does not seek.
    if (currentPts_ < 0 || seconds + kSlack < currentPts_) {
        // In stream ticks: 2 s with a start of 0.5 and a time base of 1/1000 gives 2500. The
        // backward flag lands on a keyframe at or before it, where decoding can begin, and the
        // loop below walks on from there.
        int64_t target = int64_t((std::max(0.0, seconds) + startTime_) / timeBase_);
        av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD);
        // Drops pictures from the old position and ends draining, so the decoder takes packets
        // again after the end was reached.
        avcodec_flush_buffers(codec_);
        ended_ = false;
        // Set before decoding, so that if it fails the next call seeks again.
        currentPts_ = -1;
        if (!decodeNext()) return false;
        std::swap(current_, next_);
        currentPts_ = ptsOf(current_);
        av_frame_unref(next_);
    }
    // Forward to the last frame due by `seconds`; the one after it stays decoded.
    while (true) {
        // A picture left waiting by the last call is reused; an empty one, or one not later than
        // current_, is replaced. When nothing more can be decoded, current_ stays, so times past
        // the end show the last picture.
        if (next_->data[0] == nullptr || ptsOf(next_) <= currentPts_) {
            av_frame_unref(next_);
            if (!decodeNext()) break;
        }
        // With pictures at 0, 0.04 and 0.08, a request for 0.05 shows 0.04 and leaves 0.08 waiting
        // in next_.
        if (ptsOf(next_) > seconds + kSlack) break;
        std::swap(current_, next_);
        currentPts_ = ptsOf(current_);
        av_frame_unref(next_);
    }
    // The scaler is reused while sizes and pixel format stay the same, and rebuilt when one
    // changes.
    sws_ = sws_getCachedContext(sws_, current_->width, current_->height, AVPixelFormat(current_->format),
                                width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    uint8_t *dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int stride[4] = {width * 4, 0, 0, 0};
    sws_scale(sws_, current_->data, current_->linesize, 0, current_->height, dst, stride);
    // Alpha is the fourth byte of each pixel; it is set to opaque whatever the source held.
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return true;
}

} // namespace pavo::ffmpeg
