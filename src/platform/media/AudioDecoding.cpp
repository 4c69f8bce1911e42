#include "platform/media/AudioDecoding.h"

#include "platform/media/CodecsModule.h"

#include <sndfile.h>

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
    SF_INFO info{};
    if (SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info)) return readSndfile(file, info, error);
    std::string sndError = sf_strerror(nullptr);
    std::string avError;
    if (PCMPtr pcm =
            withCodecs(avError, [&](module::Codecs &codecs) { return codecs.decodeAudio(path, avError); }))
        return pcm;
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

    return withCodecs(error, [&](module::Codecs &codecs) { return codecs.decodeAudioBytes(bytes, error); });
}

PCMPtr decodeAudioURL(const std::string &url, std::string &error) {
    return withCodecs(error, [&](module::Codecs &codecs) { return codecs.decodeAudio(url, error); });
}

double mediaFileDuration(const std::string &path) {
    std::string why;
    module::Codecs *codecs = module::codecs(why);
    return codecs ? codecs->mediaDuration(path) : -1;
}

} // namespace pavo::media
