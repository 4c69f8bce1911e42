// The device's photo library: a folder of the player's data folder holding
// the photos and videos as files, an SQLite index of what each is (media
// type, size, dates, place, duration) and a thumbnail of each photo.
//
// Files that appear in the folder (copied there by a person, or added by the
// simulated device) are indexed on the next scan: JPEG and PNG photos with
// their EXIF dates and GPS place (libexif) and a thumbnail made by the JPEG
// decoder's own scaling; MP4, MOV and M4V videos with their size and duration
// (libavformat). Files that disappear leave the index. Nothing outside the
// folder is ever read or written through the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pavo::photos {

inline constexpr int kMediaTypeImage = 1;
inline constexpr int kMediaTypeVideo = 2;

struct Place {
    double latitude = 0, longitude = 0, altitude = 0;
    double horizontalAccuracy = 0, verticalAccuracy = -1;
    double timestamp = 0; // seconds since 1970
};

struct Asset {
    std::string identifier; // the asset's local identifier
    std::string file;       // its name in the library folder
    int mediaType = kMediaTypeImage;
    int64_t mediaSubtypes = 0;
    int64_t pixelWidth = 0, pixelHeight = 0;
    double creationDate = 0, modificationDate = 0; // seconds since 1970
    std::optional<Place> place;
    double duration = 0;
    bool hidden = false, favorite = false;
};

// Decoded pixels: premultiplied ARGB32 rows, as Cairo keeps them.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

class PhotoStore {
  public:
    // Opens (making it when missing) the library in `folder`; fails with a
    // message when the folder or its index cannot be used.
    static std::shared_ptr<PhotoStore> open(const std::string &folder, std::string *error);
    ~PhotoStore();

    const std::string &folder() const { return folder_; }

    // Indexes new files (with up to `threads` at once; 0: one per core) and
    // drops entries whose file is gone; answers whether anything changed.
    // A file that is no readable photo or video is skipped with a line on
    // standard error.
    bool scan(unsigned threads = 0);

    // Assets of the media type (0: all), by creation date.
    std::vector<Asset> assets(int mediaType, bool ascending) const;
    std::optional<Asset> asset(const std::string &identifier) const;

    // Adds a photo or video file's bytes under a fresh name with that
    // extension ("jpg", "png", "mp4", "mov", "m4v"); a creation date of 0
    // takes the file's own (EXIF) date or now. Answers the new identifier,
    // or empty with `error` set.
    std::string add(const std::vector<uint8_t> &bytes, const std::string &extension, double creationDate,
                    std::string *error);
    // Copies a file into the library (the caller decides which files may be
    // given): a regular file of at most 4 GiB.
    std::string addFile(const std::string &path, std::string *error);

    // The photo's pixels scaled to fit within (or, with `fill`, to cover)
    // width × height, from its thumbnail when that is large enough; a size
    // of -1 × -1 is the full image. Empty pixels when it cannot be read.
    Pixels image(const std::string &identifier, double width, double height, bool fill) const;
    // The file's absolute path.
    std::string pathOf(const Asset &asset) const;

    // Called (on the thread that changed the store) after each change.
    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

  private:
    PhotoStore() = default;
    bool indexFiles(const std::vector<std::string> &names, unsigned threads);
    // Adds the file `write` makes at the path it is given.
    std::string addWith(const std::string &extension, double creationDate, std::string *error,
                        const std::function<bool(const std::string &path, std::string *error)> &write);
    void changed();

    std::string folder_;
    struct Db;
    std::unique_ptr<Db> db_;
    mutable std::mutex m_;
    std::mutex listenersMutex_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    // Files that could not be read, by name, with the time they were written:
    // tried again (and logged again) only once they change.
    std::map<std::string, double> skipped_;
};

// What one file holds, as the index keeps it; false for a file that is no
// photo or video the store reads. Also writes its thumbnail (photos) to
// `thumbnailPath` when that is not empty. A photo whose header claims more
// pixels than the store decodes is refused before any is allocated, and
// `why` (when given) says so.
bool describeFile(const std::string &path, Asset &out, const std::string &thumbnailPath,
                  std::string *why = nullptr);

// The longest side of stored thumbnails, in pixels.
inline constexpr int kThumbnailSide = 256;

} // namespace pavo::photos
