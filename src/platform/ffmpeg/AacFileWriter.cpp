/*
 * Cuts interleaved float samples into fixed-size planar frames, encodes them as AAC and muxes the
 * packets into a file. open sets up muxer, encoder, stream and file; write adds to pending_ and
 * encodes the whole frames found there; finish encodes the rest, drains the encoder, writes the
 * trailer and closes. pts_ counts encoded samples with padding, while written_ counts what callers
 * handed in and so gives seconds().
 */
#include "platform/ffmpeg/AacFileWriter.h"

#include "platform/ffmpeg/AVSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>

namespace pavo::ffmpeg {

AacFileWriter::~AacFileWriter() {
    close();
}

// Frees everything without writing a trailer, so finish has to come first for a complete file.
// Pointers end up null, which makes repeated calls harmless. written_ and sampleRate_ are kept, so
// seconds() still answers after finish.
void AacFileWriter::close() {
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (codec_) avcodec_free_context(&codec_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    stream_ = nullptr;
    pending_.clear();
}

bool AacFileWriter::open(const std::string &path, int sampleRate, int channels, int quality,
                         std::string &error) {
    close();
    quietFFmpegLog();
    pts_ = written_ = 0;
    channels_ = channels;
    sampleRate_ = sampleRate;
    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    if (!aac) {
        error = "the AAC encoder is missing";
        return false;
    }
    if (channels < 1 || channels > 8 || sampleRate < 8000 || sampleRate > 96000) {
        error = "unsupported recording format (" + std::to_string(sampleRate) + " Hz, " +
                std::to_string(channels) + " channels)";
        return false;
    }
    int rc = avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str());
    if (rc < 0 || !format_) {
        error = "cannot make the recording's container: " + avErrorText(rc);
        format_ = nullptr;
        return false;
    }
    codec_ = avcodec_alloc_context3(aac);
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = sampleRate;
    av_channel_layout_default(&codec_->ch_layout, channels);
    // The platform's quality scale (0-127) spread over 32-128 kbit/s per channel.
    int q = std::clamp(quality, 0, 127);
    // Quality 0 gives 32000 bit/s per channel and 127 gives 128000. Quality 64 gives 32000 + 48377
    // = 80377, or 160754 for stereo.
    codec_->bit_rate = int64_t(channels) * (32000 + q * 96000 / 127);
    codec_->time_base = AVRational{1, sampleRate};
    // Such containers keep the codec's setup data in their header, not in the packets. The encoder
    // reads this flag when it opens, so it is set before avcodec_open2.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(codec_, aac, nullptr)) < 0) {
        error = "cannot open the AAC encoder: " + avErrorText(rc);
        close();
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    // Copied after the encoder is open, because opening fills in the setup data the muxer needs
    // for its header.
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    stream_->time_base = codec_->time_base;
    if ((rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = "cannot write " + path + ": " + avErrorText(rc);
        close();
        return false;
    }
    if ((rc = avformat_write_header(format_, nullptr)) < 0) {
        error = "cannot start the recording file: " + avErrorText(rc);
        close();
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    frame_->nb_samples = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        error = "out of memory for the recording";
        close();
        return false;
    }
    return true;
}

double AacFileWriter::seconds() const {
    return sampleRate_ > 0 ? double(written_) / sampleRate_ : 0;
}

bool AacFileWriter::write(const float *frames, std::size_t count, std::string &error) {
    if (!format_) {
        error = "the recording file is not open";
        return false;
    }
    // count is in frames, not floats: 480 stereo frames append 960 values.
    pending_.insert(pending_.end(), frames, frames + count * std::size_t(channels_));
    written_ += int64_t(count);
    return encodePending(false, error);
}

bool AacFileWriter::encodePending(bool flush, std::string &error) {
    const std::size_t size = std::size_t(frame_->nb_samples), ch = std::size_t(channels_);
    std::size_t used = 0;
    // Writes out the packets that are ready. EAGAIN (the encoder wants more input) and EOF (fully
    // drained) are the normal ends; a sent frame need not yield a packet at once.
    auto drain = [&]() -> bool {
        int rc;
        while ((rc = avcodec_receive_packet(codec_, packet_)) == 0) {
            // avformat_write_header may replace the stream's time base with its own, so packet
            // times are converted from the encoder's.
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if ((rc = av_interleaved_write_frame(format_, packet_)) < 0) {
                error = "cannot write the recording: " + avErrorText(rc);
                return false;
            }
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
            error = "the AAC encoder failed: " + avErrorText(rc);
            return false;
        }
        return true;
    };
    // With size 1024 and 2500 stereo frames pending (5000 values), two rounds use 4096 and leave
    // 904. On a flush a third round takes those 452 frames and fills the other 572 with silence.
    while (pending_.size() - used >= size * ch || (flush && pending_.size() > used)) {
        std::size_t n = std::min(size, (pending_.size() - used) / ch);
        // The encoder may still hold a reference to the last buffer; this gives the frame a fresh
        // one instead of overwriting samples in use.
        if (av_frame_make_writable(frame_) < 0) {
            error = "out of memory for the recording";
            return false;
        }
        for (std::size_t c = 0; c < ch; ++c) {
            auto *plane = reinterpret_cast<float *>(frame_->extended_data[c]);
            for (std::size_t i = 0; i < size; ++i)
                plane[i] = i < n ? pending_[used + i * ch + c] : 0.0f;
        }
        frame_->pts = pts_;
        pts_ += int64_t(size);
        used += n * ch;
        int rc = avcodec_send_frame(codec_, frame_);
        if (rc < 0) {
            error = "the AAC encoder refused samples: " + avErrorText(rc);
            return false;
        }
        if (!drain()) return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
    if (flush) {
        // A null frame starts draining, after which the encoder takes no more samples. That is why
        // only finish, which closes next, asks for a flush.
        avcodec_send_frame(codec_, nullptr);
        if (!drain()) return false;
    }
    return true;
}

bool AacFileWriter::finish(std::string &error) {
    if (!format_) return true;
    bool ok = encodePending(true, error);
    // Written even when the flush failed, so packets already in the file still get their index.
    // The earlier error text is the one kept.
    int rc = av_write_trailer(format_);
    if (ok && rc < 0) {
        error = "cannot finish the recording file: " + avErrorText(rc);
        ok = false;
    }
    close();
    return ok;
}

} // namespace pavo::ffmpeg
