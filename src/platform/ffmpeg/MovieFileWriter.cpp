/*
 * Encodes BGRA pictures and interleaved float sound into a mov or mp4 file with libavcodec and
 * libavformat. A movie runs from open, through any mix of appendFrame and appendAudio, to finish,
 * which flushes the encoders and writes the trailer. Pictures are scaled into one reused frame,
 * while samples wait in pendingAudio_ until they fill an encoder frame. Both paths end in drain,
 * which moves finished packets into the container through the shared packet_. A non-null format_
 * means a movie is open, and close brings every path back to the unopened state.
 */
#include "platform/ffmpeg/MovieFileWriter.h"

#include "platform/ffmpeg/AVSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>

namespace pavo::ffmpeg {

MovieFileWriter::~MovieFileWriter() {
    close();
}

// Can be called at any time and repeatedly, since each pointer is tested first and null
// afterwards. It writes no trailer, so finish must do that before calling it.
void MovieFileWriter::close() {
    if (format_) {
        // The output must be closed while the context that holds its pointer still exists.
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
    for (Track *t : {&video_, &audio_}) {
        if (t->codec) avcodec_free_context(&t->codec);
        if (t->frame) av_frame_free(&t->frame);
        // Streams belong to the format context and went with it above, so the pointer is only
        // dropped.
        t->stream = nullptr;
    }
    if (packet_) av_packet_free(&packet_);
    if (scaler_) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
    pendingAudio_.clear();
}

// Skips the encoder flush and the trailer; whatever was already written stays on disk.
void MovieFileWriter::cancel() {
    close();
}

bool MovieFileWriter::open(const MovieSettings &settings, std::string &error) {
    close();
    quietFFmpegLog();
    settings_ = settings;
    // YUV 4:2:0 stores colour at half size both ways, so odd sizes are rounded up to even: 1079
    // becomes 1080, and 0 becomes 2.
    settings_.width = (std::max(settings.width, 2) + 1) & ~1;
    settings_.height = (std::max(settings.height, 2) + 1) & ~1;
    // INT64_MIN stands for no frame yet; appendFrame tests it to give the first frame a duration.
    lastTime_ = INT64_MIN;
    frames_ = audioPts_ = 0;
    if (settings_.container != "mov" && settings_.container != "mp4") {
        error = "unknown movie container " + settings_.container;
        return false;
    }
    // Callers count frames or 1/600 s; a 16-bit time scale holds either.
    if (settings_.timeScale < 1 || settings_.timeScale > 65535 || settings_.width > 8192 ||
        settings_.height > 8192) {
        error = "unsupported movie format (" + std::to_string(settings_.width) + "x" +
                std::to_string(settings_.height) + ", time scale " + std::to_string(settings_.timeScale) +
                ")";
        return false;
    }
    int rc = avformat_alloc_output_context2(&format_, nullptr, settings_.container.c_str(),
                                            settings_.path.c_str());
    if (rc < 0 || !format_) {
        error = "cannot make the movie's container: " + avErrorText(rc);
        format_ = nullptr;
        return false;
    }
    packet_ = av_packet_alloc();
    // The helpers return false without a message when an allocation fails, which is why an empty
    // error is filled in below.
    if (!packet_ || !openVideo(error) || (settings_.audioSampleRate > 0 && !openAudio(error))) {
        if (error.empty()) error = "out of memory for the movie";
        close();
        return false;
    }
    // The file is opened only after both encoders are, so a format they refuse leaves an existing
    // file at this path untouched.
    if ((rc = avio_open(&format_->pb, settings_.path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = "cannot write " + settings_.path + ": " + avErrorText(rc);
        close();
        return false;
    }
    // The header describes every stream, so both must exist by now. Writing it may also change
    // their time bases, which drain allows for.
    if ((rc = avformat_write_header(format_, nullptr)) < 0) {
        error = "cannot start the movie file: " + avErrorText(rc);
        close();
        return false;
    }
    return true;
}

bool MovieFileWriter::openVideo(std::string &error) {
    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) {
        error = "the H.264 encoder is missing";
        return false;
    }
    AVCodecContext *c = video_.codec = avcodec_alloc_context3(h264);
    if (!c) return false;
    c->width = settings_.width;
    c->height = settings_.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, settings_.timeScale};
    c->gop_size = 12;
    c->max_b_frames = 0; // presentation order is decoding order, as frames come
    // Containers with this flag keep codec parameters in their header, not in the packets; the
    // encoder must know before it is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    // Frames come as they are taken, so no look-ahead; a constant quality
    // does not depend on a rate guess.
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "crf", "20", 0);
    int rc = avcodec_open2(c, h264, &options);
    av_dict_free(&options);
    if (rc < 0) {
        error = "cannot open the H.264 encoder: " + avErrorText(rc);
        return false;
    }
    video_.stream = avformat_new_stream(format_, nullptr);
    if (!video_.stream) return false;
    // Copied after avcodec_open2, because opening is what fills in the codec's extra data.
    avcodec_parameters_from_context(video_.stream->codecpar, c);
    video_.stream->time_base = c->time_base;
    // Brings the rotation into 0 to 359: -90 becomes 270 and 450 becomes 90. Whole turns give 0
    // and add no matrix.
    if (int turn = ((settings_.rotation % 360) + 360) % 360) {
        auto *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(video_.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
        // Written this way, ffprobe reports -turn and players turn the
        // picture clockwise by turn.
        if (matrix) av_display_rotation_set(matrix, double(turn));
    }
    video_.frame = av_frame_alloc();
    if (!video_.frame) return false;
    video_.frame->format = c->pix_fmt;
    video_.frame->width = c->width;
    video_.frame->height = c->height;
    if (av_frame_get_buffer(video_.frame, 0) < 0) return false;
    return true;
}

bool MovieFileWriter::openAudio(std::string &error) {
    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    if (!aac) {
        error = "the AAC encoder is missing";
        return false;
    }
    if (settings_.audioChannels < 1 || settings_.audioChannels > 2 || settings_.audioSampleRate < 8000 ||
        settings_.audioSampleRate > 96000) {
        error = "unsupported sound format (" + std::to_string(settings_.audioSampleRate) + " Hz, " +
                std::to_string(settings_.audioChannels) + " channels)";
        return false;
    }
    AVCodecContext *c = audio_.codec = avcodec_alloc_context3(aac);
    if (!c) return false;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings_.audioSampleRate;
    av_channel_layout_default(&c->ch_layout, settings_.audioChannels);
    // The encoder overshoots pure tones at lower rates.
    c->bit_rate = 128000LL * settings_.audioChannels;
    c->time_base = AVRational{1, settings_.audioSampleRate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, aac, nullptr);
    if (rc < 0) {
        error = "cannot open the AAC encoder: " + avErrorText(rc);
        return false;
    }
    audio_.stream = avformat_new_stream(format_, nullptr);
    if (!audio_.stream) return false;
    avcodec_parameters_from_context(audio_.stream->codecpar, c);
    audio_.stream->time_base = c->time_base;
    audio_.frame = av_frame_alloc();
    if (!audio_.frame) return false;
    audio_.frame->format = c->sample_fmt;
    audio_.frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&audio_.frame->ch_layout, &c->ch_layout);
    // The encoder sets its frame size on opening; encodeAudio cuts the samples into blocks of this
    // length.
    audio_.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (av_frame_get_buffer(audio_.frame, 0) < 0) return false;
    return true;
}

// Takes packets until the encoder wants more input (EAGAIN) or, after a null frame, has no more to
// give (EOF). Both count as success.
bool MovieFileWriter::drain(Track &track, std::string &error) {
    int rc;
    while ((rc = avcodec_receive_packet(track.codec, packet_)) == 0) {
        // Set before the rescale below, since nextDuration_ counts in the codec's time base.
        if (&track == &video_ && packet_->duration <= 0) packet_->duration = nextDuration_;
        av_packet_rescale_ts(packet_, track.codec->time_base, track.stream->time_base);
        packet_->stream_index = track.stream->index;
        // This call takes over the packet's data and leaves packet_ blank, ready for the next
        // round without an unref.
        if ((rc = av_interleaved_write_frame(format_, packet_)) < 0) {
            error = "cannot write the movie: " + avErrorText(rc);
            return false;
        }
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        error = "the encoder failed: " + avErrorText(rc);
        return false;
    }
    return true;
}

// Times count in 1/timeScale seconds and must strictly increase. At scale 600, frames at 0, 20 and
// 50 get durations 20 (600 / 30), 20 and 30.
bool MovieFileWriter::appendFrame(const uint8_t *bgra, int width, int height, std::size_t bytesPerRow,
                                  int64_t time, std::string &error) {
    if (!format_) {
        error = "the movie file is not open";
        return false;
    }
    // A row may be padded but not shorter than its pixels: 100 pixels need 400 bytes. The upper
    // limit is there because libswscale takes strides as int.
    if (!bgra || width < 1 || height < 1 || bytesPerRow < std::size_t(width) * 4 || bytesPerRow > INT_MAX) {
        error = "the frame has no pixels";
        return false;
    }
    if (time <= lastTime_) {
        error = "the frame's time is not after the previous frame's";
        return false;
    }
    // Reuses the scaler while the source size stays the same and replaces it when that changes.
    // The picture is stretched to the movie's size whatever its own proportions.
    scaler_ = sws_getCachedContext(scaler_, width, height, AV_PIX_FMT_BGRA, settings_.width, settings_.height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The encoder may still hold a reference to the last picture's buffer; writing into it
    // directly would change that picture.
    if (!scaler_ || av_frame_make_writable(video_.frame) < 0) {
        error = "out of memory for the movie";
        return false;
    }
    const uint8_t *planes[1] = {bgra};
    const int strides[1] = {int(bytesPerRow)};
    sws_scale(scaler_, planes, strides, 0, height, video_.frame->data, video_.frame->linesize);
    video_.frame->pts = time;
    // Frames come evenly; each lasts as long as the gap before it (the
    // first a thirtieth of a second), so the last one has a length too.
    nextDuration_ = lastTime_ == INT64_MIN ? std::max(1, settings_.timeScale / 30) : time - lastTime_;
    int rc = avcodec_send_frame(video_.codec, video_.frame);
    if (rc < 0) {
        error = "the MPEG-4 encoder refused the frame: " + avErrorText(rc);
        return false;
    }
    // Advanced only once the encoder has taken the frame, so a refused time can be offered again.
    lastTime_ = time;
    ++frames_;
    return drain(video_, error);
}

bool MovieFileWriter::appendAudio(const float *frames, std::size_t count, std::string &error) {
    if (!format_ || !audio_.codec) {
        error = "the movie has no sound track";
        return false;
    }
    // count is in samples per channel, so only whole groups are added and the pending length stays
    // a multiple of the channel count, which encodeAudio's loop relies on.
    pendingAudio_.insert(pendingAudio_.end(), frames, frames + count * std::size_t(settings_.audioChannels));
    return encodeAudio(false, error);
}

// Without flush, only full blocks are encoded. With stereo blocks of 1024 and 2500 samples per
// channel pending, two blocks go out and 452 wait; a flush sends those followed by 572 zeros.
bool MovieFileWriter::encodeAudio(bool flush, std::string &error) {
    const std::size_t size = std::size_t(audio_.frame->nb_samples), ch = std::size_t(settings_.audioChannels);
    std::size_t used = 0;
    while (pendingAudio_.size() - used >= size * ch || (flush && pendingAudio_.size() > used)) {
        std::size_t n = std::min(size, (pendingAudio_.size() - used) / ch);
        if (av_frame_make_writable(audio_.frame) < 0) {
            error = "out of memory for the movie";
            return false;
        }
        for (std::size_t c = 0; c < ch; ++c) {
            // The encoder takes one plane per channel, so interleaved samples are separated here.
            auto *plane = reinterpret_cast<float *>(audio_.frame->extended_data[c]);
            for (std::size_t i = 0; i < size; ++i)
                plane[i] = i < n ? std::clamp(pendingAudio_[used + i * ch + c], -1.0f, 1.0f) : 0.0f;
        }
        audio_.frame->pts = audioPts_;
        // The time base is one sample, so the clock moves by a whole block, padding included.
        audioPts_ += int64_t(size);
        used += n * ch;
        if (avcodec_send_frame(audio_.codec, audio_.frame) < 0 || !drain(audio_, error)) {
            if (error.empty()) error = "the AAC encoder refused samples";
            return false;
        }
    }
    // The leftover moves to the front once, after the loop, not after every block.
    pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + std::ptrdiff_t(used));
    return true;
}

// With no movie open there is nothing to finish, and that counts as success.
bool MovieFileWriter::finish(std::string &error) {
    if (!format_) return true;
    bool ok = true;
    if (audio_.codec) {
        ok = encodeAudio(true, error);
        // A null frame tells the encoder that input has ended, so drain then runs until EOF.
        avcodec_send_frame(audio_.codec, nullptr);
        ok = drain(audio_, error) && ok;
    }
    avcodec_send_frame(video_.codec, nullptr);
    // drain stands before ok so that it runs even after the sound has failed.
    ok = drain(video_, error) && ok;
    int rc = av_write_trailer(format_);
    // A trailer failure is reported only if nothing failed earlier, which keeps the earlier
    // message.
    if (ok && rc < 0) {
        error = "cannot finish the movie file: " + avErrorText(rc);
        ok = false;
    }
    close();
    return ok;
}

} // namespace pavo::ffmpeg
