/*
 * Turns a file, a byte buffer or a URL into PCM by asking up to two modules in turn. Files and
 * bytes go to the sound module first, and its known flag decides whether its answer is final or
 * the codecs module gets a try; URLs and durations go straight to the codecs module. Failure comes
 * back as null, or as -1 for a duration.
 */
#include "platform/media/AudioDecoding.h"

#include "platform/media/CodecsModule.h"
#include "platform/media/SoundModule.h"

#include <filesystem>

namespace pavo::media {

namespace {

// What the codecs module decodes, or why it cannot be had.
template <class Decode> PCMPtr withCodecs(std::string &error, Decode decode) {
    module::Codecs *codecs = module::codecsFor(error);
    return codecs ? decode(*codecs) : nullptr;
}

} // namespace

PCMPtr decodeAudioFile(const std::string &path, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "no such file: " + path;
        return nullptr;
    }
    std::string why;
    if (sound::Sound *files = sound::soundModule(why)) {
        bool known = false;
        PCMPtr pcm = files->decodeFile(path, known, error);
        // A known format ends the search even when pcm is null: the error already filled in stands
        // and the codecs are not tried.
        if (known) return pcm;
    }
    std::string avError;
    if (PCMPtr pcm =
            withCodecs(avError, [&](module::Codecs &codecs) { return codecs.decodeAudio(path, avError); }))
        return pcm;
    error = path + " is not audio that can be read (" + avError +
            (why.empty() ? "" : "; no sound module: " + why) + ")";
    return nullptr;
}

PCMPtr decodeAudioData(const std::vector<std::uint8_t> &bytes, std::string &error) {
    if (bytes.empty()) {
        error = "the data is empty";
        return nullptr;
    }
    std::string why;
    if (sound::Sound *files = sound::soundModule(why)) {
        bool known = false;
        PCMPtr pcm = files->decodeBytes(bytes, known, error);
        if (known) return pcm;
    }
    PCMPtr pcm =
        withCodecs(error, [&](module::Codecs &codecs) { return codecs.decodeAudioBytes(bytes, error); });
    if (!pcm && !why.empty()) error += "; no sound module: " + why;
    return pcm;
}

PCMPtr decodeAudioURL(const std::string &url, std::string &error) {
    return withCodecs(error, [&](module::Codecs &codecs) { return codecs.decodeAudio(url, error); });
}

// A missing codecs module also gives -1, and the reason for it is dropped.
double mediaFileDuration(const std::string &path) {
    std::string why;
    module::Codecs *codecs = module::codecs(why);
    return codecs ? codecs->mediaDuration(path) : -1;
}

} // namespace pavo::media
