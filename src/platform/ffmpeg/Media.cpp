/*
 * Decodes a file's, URL's or byte vector's audio into memory, and answers small questions about
 * video files and pictures. decodeAudio and decodeAudioBytes differ in how they open the
 * container; both then pass it to decodeOpened, which picks a stream, decodes it and converts the
 * samples. No FFmpeg object outlives the call that made it. Failure comes back as null, -1 or
 * false, and the audio functions add an error text.
 */
#include "platform/ffmpeg/Media.h"

#include "platform/ffmpeg/AVSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace pavo::ffmpeg {

using media::kMaxDecodedSamples;
using media::PCM;
using media::PCMPtr;

namespace {

// ---- libavformat ----

struct AvioMemory {
    // Borrowed, not copied, so the vector must outlive the AVIOContext reading it. avioRead and
    // avioSeek keep `at` between 0 and the vector's size.
    const std::vector<std::uint8_t> *bytes;
    std::int64_t at = 0;
};

int avioRead(void *user, uint8_t *buffer, int size) {
    auto *m = static_cast<AvioMemory *>(user);
    // With 100 bytes and `at` at 90, a request for 32768 gives 10; the next finds 0 left and
    // reports the end, which FFmpeg expects as AVERROR_EOF and not as 0.
    std::int64_t n = std::min<std::int64_t>(size, std::int64_t(m->bytes->size()) - m->at);
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buffer, m->bytes->data() + m->at, std::size_t(n));
    m->at += n;
    return int(n);
}
std::int64_t avioSeek(void *user, std::int64_t offset, int whence) {
    auto *m = static_cast<AvioMemory *>(user);
    std::int64_t size = std::int64_t(m->bytes->size());
    // FFmpeg asks for the total length this way, and the position must not move. AVSEEK_FORCE is
    // just a hint, removed so that the comparisons below match.
    if (whence & AVSEEK_SIZE) return size;
    whence &= ~AVSEEK_FORCE;
    std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
    // Seeking exactly to the end is allowed, and a read there reports the end. With 100 bytes, an
    // offset of -8 from the end lands on 92.
    if (to < 0 || to > size) return -1;
    m->at = to;
    return to;
}

// Decodes the best audio stream of an opened container to interleaved floats.
PCMPtr decodeOpened(AVFormatContext *format, std::string &error) {
    int rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        error = "cannot read the media's streams: " + avErrorText(rc);
        return nullptr;
    }
    const AVCodec *codec = nullptr;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        error = "the media holds no audio stream that can be decoded";
        return nullptr;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[index]->codecpar);
    if ((rc = avcodec_open2(ctx, codec, nullptr)) < 0) {
        error = "cannot open the audio decoder: " + avErrorText(rc);
        avcodec_free_context(&ctx);
        return nullptr;
    }
    auto pcm = std::make_shared<PCM>();
    pcm->sampleRate = ctx->sample_rate;
    pcm->channels = ctx->ch_layout.nb_channels;
    // Rate and channel layout stay the same on both sides; only the sample format changes, to
    // interleaved float.
    SwrContext *swr = nullptr;
    if (pcm->sampleRate <= 0 || pcm->channels <= 0 ||
        swr_alloc_set_opts2(&swr, &ctx->ch_layout, AV_SAMPLE_FMT_FLT, ctx->sample_rate, &ctx->ch_layout,
                            ctx->sample_fmt, ctx->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        error = "the audio's sample layout cannot be converted";
        swr_free(&swr);
        avcodec_free_context(&ctx);
        return nullptr;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool tooLong = false, failed = false;
    // Takes the frames the decoder has ready. room is an upper bound, so the vector grows by it
    // and is then cut to what came out: with 2048 stereo values held, a room of 1024 grows it to
    // 4096, and 1000 converted frames cut it to 4048.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::size_t at = pcm->samples.size();
            int room = swr_get_out_samples(swr, frame->nb_samples);
            // Checked before growing, so the vector does not pass the limit even briefly. The
            // limit counts values over all channels, not frames.
            if (at + std::size_t(std::max(room, 0)) * std::size_t(pcm->channels) > kMaxDecodedSamples) {
                tooLong = true;
                return;
            }
            pcm->samples.resize(at + std::size_t(room) * std::size_t(pcm->channels));
            uint8_t *out = reinterpret_cast<uint8_t *>(pcm->samples.data() + at);
            int n = swr_convert(swr, &out, room, const_cast<const uint8_t **>(frame->extended_data),
                                frame->nb_samples);
            pcm->samples.resize(at + std::size_t(std::max(n, 0)) * std::size_t(pcm->channels));
        }
    };
    while (!tooLong && (rc = av_read_frame(format, packet)) >= 0) {
        // Packets of other streams, and those the decoder refuses, are passed over without ending
        // the decode.
        if (packet->stream_index == index && avcodec_send_packet(ctx, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    // A read error after some samples were decoded keeps them as the result; it counts as failure
    // only when there are none yet.
    if (rc < 0 && rc != AVERROR_EOF && pcm->samples.empty()) failed = true;
    // A null packet makes the decoder release frames it was holding back, which the last drain
    // collects. rc is left alone here because the error text below still uses it.
    avcodec_send_packet(ctx, nullptr);
    if (!tooLong) drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    if (tooLong) {
        error = "the sound is too long to hold in memory";
        return nullptr;
    }
    if (failed || pcm->samples.empty()) {
        error = failed ? "cannot read the media: " + avErrorText(rc) : "the audio holds no samples";
        return nullptr;
    }
    return pcm;
}

} // namespace

PCMPtr decodeAudio(const std::string &url, std::string &error) {
    AVFormatContext *format = nullptr;
    int rc = openMediaInput(&format, url);
    if (rc < 0) {
        error = "not a media file: " + avErrorText(rc);
        return nullptr;
    }
    PCMPtr pcm = decodeOpened(format, error);
    avformat_close_input(&format);
    return pcm;
}

PCMPtr decodeAudioBytes(const std::vector<std::uint8_t> &bytes, std::string &error) {
    quietFFmpegLog();
    AvioMemory avio{&bytes};
    constexpr int kBuffer = 32768;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
    AVIOContext *io2 = avio_alloc_context(buffer, kBuffer, 0, &avio, avioRead, nullptr, avioSeek);
    AVFormatContext *format = avformat_alloc_context();
    format->pb = io2;
    format->format_whitelist = av_strdup(kSelfContainedFormats);
    format->protocol_whitelist = av_strdup("none");
    PCMPtr pcm;
    // With pb already set, no address is needed. On failure this call frees the context itself, so
    // only the other branch closes it.
    int rc = avformat_open_input(&format, nullptr, nullptr, nullptr);
    if (rc < 0) {
        error = "the data is not audio that can be read (" + avErrorText(rc) + ")";
    } else {
        std::string why;
        pcm = decodeOpened(format, why);
        if (!pcm) error = "the data is not audio that can be read (" + why + ")";
        avformat_close_input(&format);
    }
    // avformat_close_input leaves a caller's pb alone, so it is freed here. The buffer is reached
    // through io2 because FFmpeg may have replaced the one first allocated.
    av_freep(&io2->buffer);
    avio_context_free(&io2);
    return pcm;
}

double mediaFileDuration(const std::string &path) {
    AVFormatContext *format = nullptr;
    if (openMediaInput(&format, path) < 0) return -1;
    double seconds = -1;
    // FFmpeg gives this duration in microseconds, so 2500000 becomes 2.5.
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration != AV_NOPTS_VALUE)
        seconds = double(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

// Through the media layer's opening, so a playlist or a concatenation in the
// folder never makes FFmpeg read another file or the network.
bool describeVideo(const std::string &path, media::module::VideoFacts &out) {
    AVFormatContext *fmt = nullptr;
    if (openMediaInput(&fmt, path) < 0) return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    int video = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (video >= 0) {
        AVCodecParameters *par = fmt->streams[video]->codecpar;
        out.width = par->width;
        out.height = par->height;
        // An unknown duration is a negative marker, so it becomes 0 here, unlike the -1 of
        // mediaFileDuration.
        out.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
        if (AVDictionaryEntry *e = av_dict_get(fmt->metadata, "creation_time", nullptr, 0))
            out.creationTime = e->value;
    }
    avformat_close_input(&fmt);
    return video >= 0;
}

// Source rows may be padded, as srcStride tells; output rows are packed. dst must hold dstW * 4 *
// dstH bytes, so 300 by 200 needs 240000.
bool scaleBGRA(const std::uint8_t *src, int srcW, int srcH, int srcStride, std::uint8_t *dst, int dstW,
               int dstH) {
    SwsContext *sws = sws_getContext(srcW, srcH, AV_PIX_FMT_BGRA, dstW, dstH, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) return false;
    const std::uint8_t *in[4] = {src, nullptr, nullptr, nullptr};
    int inStride[4] = {srcStride, 0, 0, 0};
    std::uint8_t *out[4] = {dst, nullptr, nullptr, nullptr};
    int outStride[4] = {dstW * 4, 0, 0, 0};
    sws_scale(sws, in, inStride, 0, srcH, out, outStride);
    sws_freeContext(sws);
    return true;
}

} // namespace pavo::ffmpeg
