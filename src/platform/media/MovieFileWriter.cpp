/*
 * Stands between callers and the codecs module's writer, which `open` makes on first use. Before
 * that, appending fails with a message, while `finish` and `cancel` have nothing to do.
 */
#include "platform/media/MovieFileWriter.h"

namespace pavo::media {

MovieFileWriter::MovieFileWriter() = default;
MovieFileWriter::~MovieFileWriter() = default;

bool MovieFileWriter::open(const MovieSettings &settings, std::string &error) {
    // The writer is made once and kept after `finish` or `cancel`, so a second `open` goes to the
    // same object.
    if (!writer_) {
        module::Codecs *codecs = module::codecsFor(error);
        if (!codecs) return false;
        writer_ = codecs->makeMovieWriter();
    }
    return writer_->open(settings, error);
}

bool MovieFileWriter::appendFrame(const uint8_t *bgra, int width, int height, std::size_t bytesPerRow,
                                  int64_t time, std::string &error) {
    if (!writer_) {
        error = "the movie file is not open";
        return false;
    }
    return writer_->appendFrame(bgra, width, height, bytesPerRow, time, error);
}

bool MovieFileWriter::appendAudio(const float *frames, std::size_t count, std::string &error) {
    if (!writer_) {
        error = "the movie file is not open";
        return false;
    }
    return writer_->appendAudio(frames, count, error);
}

bool MovieFileWriter::finish(std::string &error) {
    // With no writer there is nothing to flush, so this counts as success and leaves `error`
    // untouched.
    return writer_ ? writer_->finish(error) : true;
}

void MovieFileWriter::cancel() {
    if (writer_) writer_->cancel();
}

} // namespace pavo::media
