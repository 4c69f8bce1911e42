#include "platform/media/AudioDecoding.h"

#include "platform/media/AVSupport.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace pavo::media {

namespace {

// ---- libsndfile ----

struct MemoryFile {
    const std::vector<std::uint8_t> *bytes;
    sf_count_t at = 0;
};

sf_count_t memLength(void *user) {
    return sf_count_t(static_cast<MemoryFile *>(user)->bytes->size());
}
sf_count_t memSeek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t size = sf_count_t(m->bytes->size());
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
    if (to < 0 || to > size) return -1;
    m->at = to;
    return to;
}
sf_count_t memRead(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t n = std::min<sf_count_t>(count, sf_count_t(m->bytes->size()) - m->at);
    if (n <= 0) return 0;
    std::memcpy(ptr, m->bytes->data() + m->at, std::size_t(n));
    m->at += n;
    return n;
}
sf_count_t memWrite(const void *, sf_count_t, void *) {
    return 0;
}
sf_count_t memTell(void *user) {
    return static_cast<MemoryFile *>(user)->at;
}

PCMPtr readSndfile(SNDFILE *file, const SF_INFO &info, std::string &error) {
    auto pcm = std::make_shared<PCM>();
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        std::size_t(info.frames) * std::size_t(info.channels) > kMaxDecodedSamples) {
        error = "the sound is empty or too long";
        sf_close(file);
        return nullptr;
    }
    pcm->sampleRate = info.samplerate;
    pcm->channels = info.channels;
    pcm->samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_count_t got = sf_readf_float(file, pcm->samples.data(), info.frames);
    sf_close(file);
    if (got < 0) got = 0;
    pcm->samples.resize(std::size_t(got) * std::size_t(info.channels));
    if (got == 0) {
        error = "the sound holds no samples";
        return nullptr;
    }
    return pcm;
}

// ---- libavformat ----

struct AvioMemory {
    const std::vector<std::uint8_t> *bytes;
    std::int64_t at = 0;
};

int avioRead(void *user, uint8_t *buffer, int size) {
    auto *m = static_cast<AvioMemory *>(user);
    std::int64_t n = std::min<std::int64_t>(size, std::int64_t(m->bytes->size()) - m->at);
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buffer, m->bytes->data() + m->at, std::size_t(n));
    m->at += n;
    return int(n);
}
std::int64_t avioSeek(void *user, std::int64_t offset, int whence) {
    auto *m = static_cast<AvioMemory *>(user);
    std::int64_t size = std::int64_t(m->bytes->size());
    if (whence & AVSEEK_SIZE) return size;
    whence &= ~AVSEEK_FORCE;
    std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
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
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::size_t at = pcm->samples.size();
            int room = swr_get_out_samples(swr, frame->nb_samples);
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
        if (packet->stream_index == index && avcodec_send_packet(ctx, packet) >= 0) drain();
        av_packet_unref(packet);
    }
    if (rc < 0 && rc != AVERROR_EOF && pcm->samples.empty()) failed = true;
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

PCMPtr decodeWithAV(const std::string &url, std::string &error) {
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

} // namespace

PCMPtr decodeAudioFile(const std::string &path, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "no such file: " + path;
        return nullptr;
    }
    SF_INFO info{};
    if (SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info)) return readSndfile(file, info, error);
    std::string sndError = sf_strerror(nullptr);
    std::string avError;
    if (PCMPtr pcm = decodeWithAV(path, avError)) return pcm;
    error = path + " is not audio that can be read (" + avError + ")";
    (void)sndError;
    return nullptr;
}

PCMPtr decodeAudioData(const std::vector<std::uint8_t> &bytes, std::string &error) {
    if (bytes.empty()) {
        error = "the data is empty";
        return nullptr;
    }
    MemoryFile memory{&bytes};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    if (SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory)) return readSndfile(file, info, error);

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
    int rc = avformat_open_input(&format, nullptr, nullptr, nullptr);
    if (rc < 0) {
        error = "the data is not audio that can be read (" + avErrorText(rc) + ")";
    } else {
        std::string why;
        pcm = decodeOpened(format, why);
        if (!pcm) error = "the data is not audio that can be read (" + why + ")";
        avformat_close_input(&format);
    }
    av_freep(&io2->buffer);
    avio_context_free(&io2);
    return pcm;
}

PCMPtr decodeAudioURL(const std::string &url, std::string &error) {
    return decodeWithAV(url, error);
}

double mediaFileDuration(const std::string &path) {
    AVFormatContext *format = nullptr;
    if (openMediaInput(&format, path) < 0) return -1;
    double seconds = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration != AV_NOPTS_VALUE)
        seconds = double(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

} // namespace pavo::media
