// Indexes a folder of photos from scratch: the library's index, each photo's
// EXIF date and place, and a 256-pixel thumbnail of each. bench/photos/compare
// runs it beside Python PIL doing the same work.
//
//   photos-bench FOLDER [THREADS]      (THREADS 0: one per core)
//
// prints: scan <ms> assets <count> placed <count with a GPS place>
#include "platform/photos/PhotoStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: photos-bench FOLDER [THREADS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const unsigned threads = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 0;
    // Every run starts from an unindexed folder.
    std::error_code ec;
    for (const char *name : {".index.sqlite", ".index.sqlite-wal", ".index.sqlite-shm", ".thumbnails"})
        std::filesystem::remove_all(std::filesystem::path(folder) / name, ec);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    auto store = pavo::photos::PhotoStore::open(folder, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    store->scan(threads);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto assets = store->assets(0, false);
    size_t placed = 0;
    for (const auto &a : assets)
        placed += a.place.has_value();
    std::printf("scan %.1f assets %zu placed %zu\n", ms, assets.size(), placed);
    return 0;
}
