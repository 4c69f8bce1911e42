// The media codecs module's entry: FFmpeg's readers and writers behind the
// plain interface of platform/media/CodecsModule.h.
#include "platform/media/CodecsModule.h"

#include "platform/ffmpeg/AacFileWriter.h"
#include "platform/ffmpeg/Media.h"
#include "platform/ffmpeg/MovieDecoder.h"
#include "platform/ffmpeg/MovieFileWriter.h"

#include <memory>

namespace pavo::ffmpeg {
namespace {

namespace module = media::module;

// Forwards to a MovieDecoder held by value, so the decoder's FFmpeg state is freed with the
// Reader. The decoder remembers its position between frameAt calls, so each Reader follows one
// movie, and requests in rising time order avoid seeks.
class Reader final : public module::MovieReader {
  public:
    bool open(const std::string &url, std::string &error) override { return decoder_.open(url, error); }
    double duration() const override { return decoder_.duration(); }
    int width() const override { return decoder_.width(); }
    int height() const override { return decoder_.height(); }
    bool hasAudio() const override { return decoder_.hasAudio(); }
    double frameInterval() const override { return decoder_.frameInterval(); }
    // On success pixels is replaced by tightly packed BGRA rows with alpha 255: a 64 by 32 request
    // gives 8192 bytes.
    bool frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels) override {
        return decoder_.frameAt(seconds, width, height, pixels);
    }

  private:
    MovieDecoder decoder_;
};

class Writer final : public module::MovieWriter {
  public:
    bool open(const module::MovieSettings &settings, std::string &error) override {
        return writer_.open(settings, error);
    }
    bool appendFrame(const std::uint8_t *bgra, int width, int height, std::size_t bytesPerRow,
                     std::int64_t time, std::string &error) override {
        return writer_.appendFrame(bgra, width, height, bytesPerRow, time, error);
    }
    bool appendAudio(const float *frames, std::size_t count, std::string &error) override {
        return writer_.appendAudio(frames, count, error);
    }
    bool finish(std::string &error) override { return writer_.finish(error); }
    void cancel() override { writer_.cancel(); }
    bool isOpen() const override { return writer_.isOpen(); }
    bool hasAudio() const override { return writer_.hasAudio(); }
    std::int64_t framesWritten() const override { return writer_.framesWritten(); }
    const module::MovieSettings &settings() const override { return writer_.settings(); }

  private:
    MovieFileWriter writer_;
};

// Forwards to an AacFileWriter. finish closes the file, so isOpen turns false while seconds keeps
// its value; finish without an open file returns true.
class Aac final : public module::AacWriter {
  public:
    bool open(const std::string &path, int sampleRate, int channels, int quality,
              std::string &error) override {
        return writer_.open(path, sampleRate, channels, quality, error);
    }
    bool write(const float *frames, std::size_t count, std::string &error) override {
        return writer_.write(frames, count, error);
    }
    bool finish(std::string &error) override { return writer_.finish(error); }
    bool isOpen() const override { return writer_.isOpen(); }
    double seconds() const override { return writer_.seconds(); }

  private:
    AacFileWriter writer_;
};

// Holds no state: the make functions return new objects owned by the caller, and the other calls
// go to free functions.
class Codecs final : public module::Codecs {
  public:
    std::unique_ptr<module::MovieReader> makeMovieReader() override { return std::make_unique<Reader>(); }
    std::unique_ptr<module::MovieWriter> makeMovieWriter() override { return std::make_unique<Writer>(); }
    std::unique_ptr<module::AacWriter> makeAacWriter() override { return std::make_unique<Aac>(); }
    media::PCMPtr decodeAudio(const std::string &address, std::string &error) override {
        // The qualifier is needed: a plain decodeAudio would find this member first and call
        // itself without end. The same goes for the other forwards that share their target's name.
        return ffmpeg::decodeAudio(address, error);
    }
    media::PCMPtr decodeAudioBytes(const std::vector<std::uint8_t> &bytes, std::string &error) override {
        return ffmpeg::decodeAudioBytes(bytes, error);
    }
    // The answer is -1 both for a file that cannot be opened and for one whose length is unknown.
    double mediaDuration(const std::string &path) override { return mediaFileDuration(path); }
    // When false is returned, out has not been touched.
    bool describeVideo(const std::string &path, module::VideoFacts &out) override {
        return ffmpeg::describeVideo(path, out);
    }
    bool scaleBGRA(const std::uint8_t *src, int srcW, int srcH, int srcStride, std::uint8_t *dst, int dstW,
                   int dstH) override {
        return ffmpeg::scaleBGRA(src, srcW, srcH, srcStride, dst, dstW, dstH);
    }
};

} // namespace
} // namespace pavo::ffmpeg

// C linkage keeps the name unmangled and default visibility exports it even from a build that
// hides symbols, so it can be looked up by name at run time.
extern "C" __attribute__((visibility("default"))) pavo::media::module::Codecs *pavo_media_codecs_v1() {
    // Built on the first call, with initialization that is thread-safe by the language. Every call
    // returns the same object, which callers must not delete.
    static pavo::ffmpeg::Codecs codecs;
    return &codecs;
}
