// libFuzzer target: any bytes handed to the project-archive unpacker, as a
// received archive is, either unpack or are refused with a reason; nothing
// may crash, leak, hang, or land outside the destination folder.
#include "player/PVArchiveExtractor.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fs::path box = [] {
        fs::path p = fs::temp_directory_path() / ("pavo-zip-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    const fs::path destination = box / "out";
    std::error_code ec;
    fs::remove_all(destination, ec);
    pavo::player::ArchiveLimits limits;
    limits.maxEntries = 64;
    limits.maxTotalBytes = 1 << 20;
    std::string error;
    const bool ok = pavo::player::extractArchive(data, size, destination.string(), limits, &error);
    if (!ok && error.empty()) __builtin_trap(); // a refusal always says why
    // The destination is the only thing in the box: nothing climbed out of it.
    for (const fs::directory_entry &e : fs::directory_iterator(box, ec))
        if (e.path().filename() != "out") __builtin_trap();
    // Only plain files and folders come out.
    for (fs::recursive_directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory() && !it->is_regular_file()) __builtin_trap();
    return 0;
}
