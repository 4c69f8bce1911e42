/*
 * Passes calls on to a reader that the media codecs module makes in `open`. Before that the
 * getters answer zero, false or a default, and `frameAt` reports failure.
 */
#include "platform/media/MovieDecoder.h"

#include "platform/media/CodecsModule.h"

namespace pavo::media {

MovieDecoder::MovieDecoder() = default;
MovieDecoder::~MovieDecoder() = default;

bool MovieDecoder::open(const std::string &url, std::string &error) {
    module::Codecs *codecs = module::codecsFor(error);
    if (!codecs) return false;
    // A new reader replaces the old one, which is destroyed here. When the module is missing, the
    // line above returns first and an earlier reader stays in use.
    reader_ = codecs->makeMovieReader();
    return reader_->open(url, error);
}

double MovieDecoder::duration() const {
    return reader_ ? reader_->duration() : 0;
}

int MovieDecoder::width() const {
    return reader_ ? reader_->width() : 0;
}

int MovieDecoder::height() const {
    return reader_ ? reader_->height() : 0;
}

bool MovieDecoder::hasAudio() const {
    return reader_ && reader_->hasAudio();
}

double MovieDecoder::frameInterval() const {
    return reader_ ? reader_->frameInterval() : 1.0 / 30;
}

bool MovieDecoder::frameAt(double seconds, int width, int height, std::vector<std::uint8_t> &pixels) {
    return reader_ && reader_->frameAt(seconds, width, height, pixels);
}

} // namespace pavo::media
