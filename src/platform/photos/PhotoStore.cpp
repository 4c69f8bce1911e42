/*
 * Keeps a folder of photos and videos as a library, with an SQLite index and a small JPEG
 * thumbnail for each readable picture. New files arrive through a folder scan or by being copied
 * in; both paths describe the file by decoding it, write the thumbnail, insert a row and then tell
 * the listeners. Picture requests look the row up and decode the thumbnail or the original. The
 * index and the set of skipped files are guarded by one mutex, the listeners by another, and
 * neither is held while listeners run. Decodes on all threads draw on one shared memory budget.
 */
#include "platform/photos/PhotoStore.h"

#include "platform/media/CodecsModule.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pavo::photos {

namespace {

// Both names start with a dot, which is what makes a scan of the folder pass over them.
constexpr const char *kIndexName = ".index.sqlite";
constexpr const char *kThumbnailFolder = ".thumbnails";
// A photo larger than this many pixels is not decoded (its header says so
// before any pixel is allocated): 64 Mi pixels, 256 MiB decoded.
constexpr int64_t kMaxPixels = int64_t(1) << 26;
// A file the library copies in (a long movie at most).
constexpr std::uintmax_t kMaxAssetBytes = std::uintmax_t(4) << 30;
// Decoding memory a thread keeps between photos (a 1/4-scaled 12 MP photo
// needs 3 MB).
constexpr size_t kKeptPixels = size_t(4) << 20;
// What all decodes in flight may hold at once (a scan decodes on every
// core): the largest photo's pixels, so any photo within kMaxPixels can
// still be decoded, alone if need be.
constexpr size_t kDecodeBudgetBytes = size_t(kMaxPixels) * 4;

// The decodes' shared budget: a decode waits until its bytes are free. A
// thread holds one share at a time, so a waiting thread holds none and the
// holders always finish.
class DecodeBudget {
  public:
    // Blocks until the bytes fit. The caller must not ask for more than the whole budget, since
    // the condition could then never come true; DecodeShare::take checks that first.
    void take(size_t bytes) {
        std::unique_lock lock(m_);
        freed_.wait(lock, [&] { return held_ + bytes <= kDecodeBudgetBytes; });
        held_ += bytes;
    }
    void give(size_t bytes) {
        {
            std::lock_guard lock(m_);
            held_ -= bytes;
        }
        // Wakes every waiter, because they wait for different amounts: a single one woken might
        // still not fit while another would.
        freed_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable freed_;
    size_t held_ = 0;
};

DecodeBudget &decodeBudget() {
    static DecodeBudget budget;
    return budget;
}

// One decode's share, given back when the photo's pixels are done with.
class DecodeShare {
  public:
    DecodeShare() = default;
    DecodeShare(const DecodeShare &) = delete;
    DecodeShare &operator=(const DecodeShare &) = delete;
    ~DecodeShare() { release(); }

    // False, taking nothing, when the decode needs more than the whole budget.
    bool take(size_t bytes) {
        // Gives back the earlier share before waiting for the next, so a thread never waits while
        // holding one. PhotoStore::image depends on this when it tries the thumbnail and then the
        // original with the same share.
        release();
        if (bytes > kDecodeBudgetBytes) {
            refused_ = bytes;
            return false;
        }
        decodeBudget().take(bytes);
        held_ = bytes;
        return true;
    }
    void release() {
        // Does nothing when no share is held, so calling it twice, or from the destructor after a
        // refused take, gives nothing back that was not taken.
        if (held_) decodeBudget().give(held_);
        held_ = 0;
    }
    // The bytes a refused decode needed; 0 when none was refused.
    size_t refused() const { return refused_; }

  private:
    size_t held_ = 0, refused_ = 0;
};

std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char may have in a non-ASCII name.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

enum class Kind { none, jpeg, png, video };

// Goes by the extension alone, in either case: "a.JPG" is a jpeg whatever it contains. Whether the
// contents match shows only when the file is decoded.
Kind kindOf(const std::string &name) {
    std::string ext = lower(fs::path(name).extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return Kind::jpeg;
    if (ext == ".png") return Kind::png;
    if (ext == ".mp4" || ext == ".mov" || ext == ".m4v") return Kind::video;
    return Kind::none;
}

// Makes a random identifier in the layout of a version 4 UUID: the fixed "4" is the version, and
// 0x8000 with 14 random bits sets the variant, so the fourth group lies between 8000 and BFFF. The
// text is 36 characters and a terminator, which fits the buffer.
std::string newIdentifier() {
    static std::mutex m;
    static std::mt19937_64 random{std::random_device{}()};
    uint64_t a, b;
    {
        // The generator is shared by the scan's threads and its state changes with each draw, so
        // both numbers are drawn under the lock.
        std::lock_guard lock(m);
        a = random();
        b = random();
    }
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32),
                  unsigned(a >> 16) & 0xFFFF, unsigned(a) & 0xFFF, unsigned(0x8000 | (b >> 48 & 0x3FFF)),
                  (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

// The file's modification time in seconds since 1970, or the present time when it cannot be read.
double fileTime(const fs::path &p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return double(std::time(nullptr));
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// "YYYY:MM:DD HH:MM:SS" (EXIF) or "YYYY-MM-DDTHH:MM:SS" (video metadata), as UTC.
std::optional<double> readStamp(const char *text) {
    if (!text) return std::nullopt;
    std::tm tm{};
    int y, mo, d, h, mi, s;
    // Matches either separator without storing it, so six numbers must be found. "2014:05:06
    // 07:08:09" and "2014-05-06T07:08:09" both give 1399360089. Text after the seconds, such as a
    // fraction or a zone, is ignored.
    if (std::sscanf(text, "%d%*[:-]%d%*[:-]%d%*[ T]%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return std::nullopt;
    // Blank or zeroed stamps such as "0000:00:00 00:00:00" are turned away here and count as no
    // date. A second of 60 is let through for leap seconds.
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return double(timegm(&tm));
}

// ---- EXIF ----

double rationalValue(ExifEntry *e, ExifByteOrder order, unsigned index) {
    // An EXIF rational is 8 bytes, two 32-bit numbers, so the index is checked against the
    // component count before the data is read. A missing entry, another format or a zero
    // denominator gives NAN, which callers test with isfinite.
    if (!e || e->format != EXIF_FORMAT_RATIONAL || index >= e->components) return NAN;
    ExifRational r = exif_get_rational(e->data + 8 * index, order);
    return r.denominator ? double(r.numerator) / double(r.denominator) : NAN;
}

// Joins degrees, minutes and seconds into one signed number. 48, 51 and 30 give 48 + 0.85 +
// 0.00833 = 48.85833, negated when the reference letter equals `negative`, "S" or "W". Without a
// readable reference the value stays positive.
std::optional<double> degrees(ExifEntry *value, ExifEntry *ref, ExifByteOrder order, char negative) {
    if (!value || value->components < 3) return std::nullopt;
    double d = rationalValue(value, order, 0), m = rationalValue(value, order, 1),
           s = rationalValue(value, order, 2);
    if (!std::isfinite(d) || !std::isfinite(m) || !std::isfinite(s)) return std::nullopt;
    double v = d + m / 60 + s / 3600;
    if (ref && ref->format == EXIF_FORMAT_ASCII && ref->size > 0 && char(ref->data[0]) == negative) v = -v;
    return v;
}

std::string asciiOf(ExifEntry *e) {
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
    // The entry's text need not end in a NUL, so its length is bounded by the entry's own size.
    return std::string(reinterpret_cast<const char *>(e->data),
                       strnlen(reinterpret_cast<const char *>(e->data), e->size));
}

// Fills in the original date and the GPS place where the file has them and leaves `out` as it was
// otherwise. A file without EXIF is no error.
void readExif(const std::string &path, Asset &out) {
    ExifData *data = exif_data_new_from_file(path.c_str());
    if (!data) return;
    ExifByteOrder order = exif_data_get_byte_order(data);
    ExifEntry *original = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    // Read before the place, whose timestamp starts from this date when the GPS tags carry no time
    // of their own.
    if (auto t = readStamp(asciiOf(original).c_str())) out.creationDate = *t;
    ExifContent *gps = data->ifd[EXIF_IFD_GPS];
    auto tag = [&](int t) { return exif_content_get_entry(gps, ExifTag(t)); };
    auto lat = degrees(tag(EXIF_TAG_GPS_LATITUDE), tag(EXIF_TAG_GPS_LATITUDE_REF), order, 'S');
    auto lon = degrees(tag(EXIF_TAG_GPS_LONGITUDE), tag(EXIF_TAG_GPS_LONGITUDE_REF), order, 'W');
    // A place needs both coordinates within range; an altitude or a time alone does not make one.
    if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) {
        Place p;
        p.latitude = *lat;
        p.longitude = *lon;
        double alt = rationalValue(tag(EXIF_TAG_GPS_ALTITUDE), order, 0);
        if (std::isfinite(alt)) {
            ExifEntry *ref = tag(EXIF_TAG_GPS_ALTITUDE_REF);
            // A reference byte of 1 means below sea level, so 12 m with that byte is stored as
            // -12.
            p.altitude = ref && ref->size > 0 && ref->data[0] == 1 ? -alt : alt;
        }
        p.timestamp = out.creationDate;
        ExifEntry *date = tag(EXIF_TAG_GPS_DATE_STAMP);
        ExifEntry *time = tag(EXIF_TAG_GPS_TIME_STAMP);
        if (date && time && time->components >= 3) {
            double h = rationalValue(time, order, 0), m = rationalValue(time, order, 1),
                   s = rationalValue(time, order, 2);
            // The GPS date has no time of day, so midnight is appended to let readStamp parse it,
            // and the hours, minutes and seconds are added on top. One non-finite part makes the
            // sum non-finite, so a single test covers all three.
            if (auto day = readStamp((asciiOf(date) + " 00:00:00").c_str()); day && std::isfinite(h + m + s))
                p.timestamp = *day + h * 3600 + m * 60 + s;
        }
        out.place = p;
    }
    exif_data_unref(data);
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to `mgr`, and jpegFail casts it to
    // the whole struct to reach `jump`.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's own handler, which would end the process. It must not return, so it jumps to
// the setjmp of the decode or encode under way.
void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// Decodes at the smallest DCT scaling whose longer side still reaches
// `minSide` (0: full size). Answers the image's full size too.
// The bytes a decode holds: its pixels and, for a file of several scans,
// every coefficient of the image, which the decoder keeps whole.
size_t jpegDecodeBytes(const jpeg_decompress_struct &info) {
    // The output size has to be computed already, by jpeg_calc_output_dimensions. A baseline 4000
    // × 3000 photo at 1/4 counts 1000 × 750 × 4 = 3,000,000 bytes and is done at the next line.
    size_t bytes = size_t(info.output_width) * info.output_height * 4;
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return bytes;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
        maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
    }
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &comp = info.comp_info[c];
        // Counts the blocks along one side of a component: its share of the pixels rounded up to
        // 8s, then up to a multiple of its sampling factor, as the decoder pads it. For 3000 rows
        // with samples 2 of 2 this gives 375, padded to 376.
        auto blocks = [](size_t pixels, int samples, int most) {
            size_t n = (pixels * size_t(samples) + size_t(most) * DCTSIZE - 1) / (size_t(most) * DCTSIZE);
            return (n + size_t(samples) - 1) / size_t(samples) * size_t(samples);
        };
        // Uses the full image size, since scaling does not shrink the stored coefficients. For a
        // progressive 4000 × 3000 photo with halved colour, brightness takes 500 × 376 blocks of
        // 128 bytes, 24,064,000, and each colour component 250 × 188 blocks, 6,016,000.
        bytes += blocks(info.image_width, comp.h_samp_factor, maxH) *
                 blocks(info.image_height, comp.v_samp_factor, maxV) * sizeof(JBLOCK);
    }
    return bytes;
}

bool decodeJPEG(const std::string &path, int minSide, Pixels &out, int64_t &fullWidth, int64_t &fullHeight,
                DecodeShare &share) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    error.mgr.output_message = [](j_common_ptr) {};
    // Nothing below may own a destructor-bearing object across the jump;
    // the pixels go straight into the caller's buffer, whose capacity a
    // scan reuses from photo to photo (fresh pages cost more than decoding).
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        out.width = out.height = 0;
        out.argb.clear();
        return false;
    }
    jpeg_create_decompress(&info);
    // A progressive file keeps its coefficients whole and may hold any
    // number of scans: both are bounded, so a small file costs neither
    // unbounded memory nor time.
    info.mem->max_memory_to_use = kDecodeBudgetBytes;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = [](j_common_ptr c) {
        if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 1000) jpegFail(c);
    };
    // Set after jpeg_create_decompress, which clears the struct apart from its error manager; set
    // earlier, the monitor would be lost. The same holds for the memory limit, as `mem` does not
    // exist before that call.
    info.progress = &progress;
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // Handed out before the size is judged, so that describeFile can name the dimensions of a
    // refused photo.
    fullWidth = info.image_width;
    fullHeight = info.image_height;
    if (int64_t(info.image_width) * info.image_height > kMaxPixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    // The bytes B, G, R, A of a row read as 0xAARRGGBB integers on a little-endian machine, the
    // layout of Pixels. The decoder fills alpha with 255, so the result needs no premultiplying.
    info.out_color_space = JCS_EXT_BGRA;
    info.scale_num = 1;
    info.scale_denom = 1;
    if (minSide > 0) {
        unsigned longest = std::max(info.image_width, info.image_height);
        // Tries 1/8, 1/4 and 1/2 in turn and stops at the first that is still large enough. For a
        // 4000 × 3000 photo and a `minSide` of 600, 4000 / 8 = 500 falls short and 4000 / 4 = 1000
        // does, so it decodes to 1000 × 750. When none fits, the scale stays 1.
        for (unsigned d = 8; d > 1; d /= 2)
            if (longest / d >= unsigned(minSide)) {
                info.scale_denom = d;
                break;
            }
        // Speed over precision, only where the caller asked for a reduced picture; a `minSide` of
        // 0 keeps the decoder's finer defaults.
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    jpeg_calc_output_dimensions(&info);
    // May wait for other decodes to finish. It comes before jpeg_start_decompress because that
    // call is where a file of several scans is read in and its coefficients are allocated.
    if (!share.take(jpegDecodeBytes(info))) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_start_decompress(&info);
    const int w = int(info.output_width), h = int(info.output_height);
    out.argb.resize(size_t(w) * size_t(h));
    uint32_t *rows = out.argb.data();
    // Offers up to 8 rows per call, but the decoder may deliver fewer. The row pointers are
    // therefore worked out afresh from output_scanline each time instead of stepping by 8.
    while (info.output_scanline < info.output_height) {
        JSAMPROW lines[8];
        JDIMENSION first = info.output_scanline, count = 0;
        for (; count < 8 && first + count < info.output_height; count++)
            lines[count] = reinterpret_cast<JSAMPROW>(rows + size_t(first + count) * w);
        jpeg_read_scanlines(&info, lines, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    out.width = w;
    out.height = h;
    return true;
}

// Writes the pixels as an opaque JPEG. `p` must hold width × height pixels. The fourth byte is
// ignored, so premultiplied pixels come out as if laid over black: a fully transparent one turns
// black.
bool writeJPEG(const std::string &path, const Pixels &p, int quality) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = JDIMENSION(p.width);
    info.image_height = JDIMENSION(p.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    // Chooses its settings from in_color_space, so that must be set before, and the quality after,
    // since the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t *>(p.argb.data()) +
                                                  size_t(info.next_scanline) * p.width);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Closing flushes the last buffered bytes, so a full disk may show only here and counts as a
    // failure.
    return std::fclose(f) == 0;
}

// libpng does not allow its error handler to return, so this jumps to the setjmp in decodePNG. The
// message is dropped.
void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The steps that may jump back on a libpng error: nothing here owns memory
// past the jump. The size is known from the header before any pixel is
// allocated; a file whose rows could not fit in it even at deflate's best
// ratio (1032 to 1) is refused the same way, before it costs memory.
void readPNGRows(png_structp png, png_infop info, std::FILE *f, int64_t fileBytes, Pixels &out,
                 int64_t &fullWidth, int64_t &fullHeight, DecodeShare &share) {
    png_init_io(png, f);
    // Caps the memory one chunk may take at 8 MiB, so a large text or profile chunk cannot cost
    // more than that.
    png_set_chunk_malloc_max(png, 8 << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    fullWidth = w;
    fullHeight = h;
    if (w == 0 || h == 0 || int64_t(w) * h > kMaxPixels) png_error(png, "too large");
    // Each row has one filter byte besides its pixels, and 4096 leaves slack for tiny files. A
    // file of 10,000 bytes may hold 10,324,096 bytes of rows; a 4000 × 3000 RGB picture needs
    // 12,001 × 3000 = 36,003,000 and is refused. The sum is done in doubles so that it cannot
    // overflow.
    if ((double(png_get_rowbytes(png, info)) + 1) * h > 1032.0 * double(fileBytes) + 4096)
        png_error(png, "more rows than data");
    // These calls bring every PNG type to 8-bit B, G, R, A: palettes and low-bit greys are
    // expanded, 16 bits reduced to 8, grey spread over three channels, and an alpha of 255 added
    // where the file has none.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must come before png_read_update_info to count in the row layout. It gives 7 passes for an
    // interlaced file and 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The rows go straight into a buffer of 4 bytes per pixel, so any other layout would write
    // past their ends or leave gaps. It is checked before the buffer is made.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");
    if (!share.take(size_t(w) * h * 4)) png_error(png, "past the decoding budget");
    out.argb.assign(size_t(w) * h, 0);
    out.width = int(w);
    out.height = int(h);
    // Each pass fills in further pixels of the same rows, so the passes must all be given the same
    // buffer.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, reinterpret_cast<png_bytep>(out.argb.data() + size_t(y) * w), nullptr);
    png_read_end(png, nullptr);
}

// Decodes straight into the caller's buffer (straight BGRA rows, then
// premultiplied in place), so a photo costs its pixels once.
bool decodePNG(const std::string &path, Pixels &out, int64_t &fullWidth, int64_t &fullHeight,
               DecodeShare &share) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    // With the size unknown, 0 leaves only the 4096 bytes of slack in readPNGRows, so all but tiny
    // pictures are refused.
    int64_t fileBytes = ::fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // `info` is null when either structure could not be made, so one test covers both.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(f);
        return false;
    }
    // Every png_error in readPNGRows arrives here, including its own refusals. The full size stays
    // set if the header was read, which lets the caller explain the refusal.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        out.width = out.height = 0;
        out.argb.clear();
        return false;
    }
    readPNGRows(png, info, f, fileBytes, out, fullWidth, fullHeight, share);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    for (uint32_t &p : out.argb) {
        const uint32_t a = p >> 24;
        if (a == 255) continue;
        // Rounds to the nearest step: at alpha 128 a channel of 200 becomes (200 × 128 + 127) /
        // 255 = 100, so 0x80C80000 turns into 0x80640000. Opaque pixels would not change and are
        // skipped above.
        auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
        p = (a << 24) | (pm(p >> 16 & 0xFF) << 16) | (pm(p >> 8 & 0xFF) << 8) | pm(p & 0xFF);
    }
    return true;
}

// Area averaging for downscales: each destination pixel is the mean of the
// source pixels it covers, weighted by how much of each it covers (in
// 1/256ths, summing to exactly 256). Separable and integer only; with
// weights of 8 bits two channels share one 32-bit multiply without carrying
// into each other, since no lane's sum can pass 255 × 256.
struct AreaTaps {
    // For destination pixel d, `first[d]` is its first source pixel and `count[d]` how many it
    // covers. The weights of all pixels lie end to end in `weight`, so a reader has to advance by
    // `count[d]` from one pixel to the next.
    std::vector<int> first, count;
    std::vector<uint32_t> weight;
};

// Expects 0 < to <= from, which scaleInto ensures. From 5 pixels to 2 the ratio is 2.5: the first
// covers pixels 0 to 2 with weights 102, 102 and 52, the second pixels 2 to 4 with 51, 102 and
// 103.
AreaTaps areaTaps(int from, int to) {
    AreaTaps t;
    t.first.resize(size_t(to));
    t.count.resize(size_t(to));
    const double ratio = double(from) / to;
    for (int d = 0; d < to; d++) {
        const double lo = d * ratio, hi = std::min(double(from), (d + 1) * ratio);
        // The bounds keep at least one source pixel and none past the end, even when the
        // floating-point edge lands slightly off a whole number.
        const int a = std::min(from - 1, int(lo)), b = std::max(a + 1, std::min(from, int(std::ceil(hi))));
        t.first[size_t(d)] = a;
        t.count[size_t(d)] = b - a;
        uint32_t left = 256;
        for (int i = a; i < b; i++) {
            const double cover = std::min(hi, double(i + 1)) - std::max(lo, double(i));
            // The last weight is whatever remains of 256, which absorbs the rounding of the
            // others. Without it a flat area could change its brightness. Capping at `left` keeps
            // the unsigned remainder from wrapping.
            uint32_t w = i + 1 == b ? left : std::min(left, uint32_t(std::lround(cover / (hi - lo) * 256)));
            t.weight.push_back(w);
            left -= w;
        }
    }
    return t;
}

// Averages `n` pixels lying `stride` apart: 1 along a row, the row's width down a column. `even`
// carries blue and red, `odd` green and alpha, each in a 16-bit lane. With the rounding half of
// 128 a lane reaches at most 255 × 256 + 128 = 65,408, still below 65,536.
inline uint32_t averaged(const uint32_t *p, size_t stride, const uint32_t *w, int n) {
    uint32_t even = 0x00800080, odd = 0x00800080; // rounding, in each lane
    for (int i = 0; i < n; i++) {
        const uint32_t v = p[size_t(i) * stride], k = w[i];
        even += (v & 0x00FF00FF) * k;
        odd += (v >> 8 & 0x00FF00FF) * k;
    }
    // The even sums are shifted down into place. The odd ones were shifted before multiplying, so
    // their high bytes already stand where green and alpha belong.
    return (even >> 8 & 0x00FF00FF) | (odd & 0xFF00FF00);
}

// Resamples into `out` to fit within (or cover, with `fill`) the size,
// never larger than the source; answers false when `out` is `from` as it is.
bool scaleInto(const Pixels &from, double width, double height, bool fill, Pixels &out) {
    if (from.width <= 0 || from.height <= 0 || width < 0 || height < 0) return false;
    double sx = width / from.width, sy = height / from.height;
    // Takes the smaller factor to fit and the larger to cover. 4000 × 3000 into 200 × 200 becomes
    // 200 × 150, or 267 × 200 with `fill`; nothing is cropped. The cap at 1 is what prevents
    // enlarging, and areaTaps relies on it.
    double s = std::min(fill ? std::max(sx, sy) : std::min(sx, sy), 1.0);
    int w = std::max(1, int(std::lround(from.width * s))), h = std::max(1, int(std::lround(from.height * s)));
    w = std::min(w, from.width);
    h = std::min(h, from.height);
    if (w == from.width && h == from.height) return false;
    const AreaTaps across = areaTaps(from.width, w), down = areaTaps(from.height, h);
    // Rows first (every source row, destination width), then columns.
    thread_local std::vector<uint32_t> rows;
    // Scratch space kept per thread, so scaling many photos does not allocate each time. It has
    // the new width but still the old height.
    rows.resize(size_t(w) * size_t(from.height));
    for (int y = 0; y < from.height; y++) {
        const uint32_t *src = from.argb.data() + size_t(y) * from.width;
        uint32_t *dst = rows.data() + size_t(y) * w;
        // Starts over for each row, as all rows share the same horizontal weights.
        const uint32_t *k = across.weight.data();
        for (int x = 0; x < w; x++) {
            dst[x] = averaged(src + across.first[size_t(x)], 1, k, across.count[size_t(x)]);
            k += across.count[size_t(x)];
        }
    }
    out.width = w;
    out.height = h;
    out.argb.resize(size_t(w) * h);
    const uint32_t *k = down.weight.data();
    for (int y = 0; y < h; y++) {
        const uint32_t *src = rows.data() + size_t(down.first[size_t(y)]) * w;
        uint32_t *dst = out.argb.data() + size_t(y) * w;
        for (int x = 0; x < w; x++)
            dst[x] = averaged(src + x, size_t(w), k, down.count[size_t(y)]);
        k += down.count[size_t(y)];
    }
    // Drops the scratch memory after an unusually large photo, so that the thread does not hold on
    // to it.
    if (rows.capacity() > kKeptPixels) rows = {};
    return true;
}

// The by-value form for callers that need a picture either way: where scaleInto leaves `out`
// alone, it returns a copy of the source, and an empty source gives an empty result.
Pixels scaled(const Pixels &from, double width, double height, bool fill) {
    if (from.width <= 0 || from.height <= 0) return {};
    Pixels out;
    return scaleInto(from, width, height, fill, out) ? out : from;
}

// Through the codecs module, which opens it as the media layer does: a
// playlist or a concatenation in the folder never makes FFmpeg read another
// file or the network.
bool describeVideo(const std::string &path, Asset &out) {
    std::string why;
    media::module::Codecs *codecs = media::module::codecs(why);
    media::module::VideoFacts facts;
    // When the codecs module is not available, a video is refused just like one that cannot be
    // read.
    if (!codecs || !codecs->describeVideo(fs::absolute(path).string(), facts)) return false;
    out.pixelWidth = facts.width;
    out.pixelHeight = facts.height;
    out.duration = facts.duration;
    if (!facts.creationTime.empty())
        if (auto t = readStamp(facts.creationTime.c_str())) out.creationDate = *t;
    // A raw stream guessed from text has no picture size: no video to show.
    return out.pixelWidth > 0 && out.pixelHeight > 0;
}

} // namespace

// Fills in what the file itself tells and leaves the identifier and file name to the caller.
// Pictures are really decoded, even without a thumbnail path, so success means the pixels could be
// read. `why` is set only for a photo over the pixel limit or the decoding budget; callers word
// other failures themselves.
bool describeFile(const std::string &path, Asset &out, const std::string &thumbnailPath, std::string *why) {
    out.modificationDate = fileTime(path);
    // 0 stands for "no date found yet". readExif and describeVideo overwrite it when the file
    // carries a date, and the end of this function falls back to the modification time.
    out.creationDate = 0;
    Kind kind = kindOf(path);
    if (kind == Kind::video) {
        out.mediaType = kMediaTypeVideo;
        if (!describeVideo(path, out)) return false;
    } else if (kind == Kind::jpeg || kind == Kind::png) {
        out.mediaType = kMediaTypeImage;
        // Kept per thread: a scan decodes photo after photo into the same memory.
        thread_local Pixels pixels, thumb;
        // A JPEG at least twice the thumbnail, so the averaging has detail to
        // smooth (the decoder's own 1/4 and 1/8 alias fine patterns).
        out.pixelWidth = out.pixelHeight = 0;
        // Held until the thumbnail is written and the pixels given back.
        DecodeShare share;
        const bool decoded =
            kind == Kind::jpeg
                ? decodeJPEG(path, 2 * kThumbnailSide, pixels, out.pixelWidth, out.pixelHeight, share)
                : decodePNG(path, pixels, out.pixelWidth, out.pixelHeight, share);
        if (!decoded) {
            // The pixel count is tested first because such a photo is refused before any share is
            // asked for. Both sizes were zeroed before decoding, so a file with an unreadable
            // header does not report the numbers of an earlier one.
            if (why && out.pixelWidth * out.pixelHeight > kMaxPixels)
                *why = "its " + std::to_string(out.pixelWidth) + " x " + std::to_string(out.pixelHeight) +
                       " pixels are more than the " + std::to_string(kMaxPixels) + " a photo may have";
            else if (why && share.refused())
                *why = "decoding it needs " + std::to_string(share.refused() >> 20) + " MiB, more than the " +
                       std::to_string(kDecodeBudgetBytes >> 20) + " MiB all decodes may hold at once";
            return false;
        }
        if (kind == Kind::jpeg) readExif(path, out);
        if (!thumbnailPath.empty())
            writeJPEG(thumbnailPath,
                      scaleInto(pixels, kThumbnailSide, kThumbnailSide, false, thumb) ? thumb : pixels, 85);
        // A very large photo's memory is not kept for the next one.
        if (pixels.argb.capacity() > kKeptPixels) pixels.argb = {};
    } else {
        return false;
    }
    if (out.creationDate == 0) out.creationDate = out.modificationDate;
    return true;
}

// ---- the index ----

struct PhotoStore::Db {
    sqlite3 *db = nullptr;
    // Closing succeeds only once every statement is finalized, which is why each method finalizes
    // what it prepares. A null handle is allowed.
    ~Db() { sqlite3_close(db); }

    bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

namespace {
// The order is shared by three places that must change together: the 18 placeholders of the INSERT
// statements, bindAsset, which counts from 1, and readAsset, which counts from 0. `created` is
// parameter 7 and column 6.
constexpr const char *kColumns =
    "identifier, file, mediaType, subtypes, width, height, created, modified, hasPlace, "
    "lat, lon, alt, hacc, vacc, placeTime, duration, hidden, favorite";

void bindAsset(sqlite3_stmt *st, const Asset &a) {
    sqlite3_bind_text(st, 1, a.identifier.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, a.file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, a.mediaType);
    sqlite3_bind_int64(st, 4, a.mediaSubtypes);
    sqlite3_bind_int64(st, 5, a.pixelWidth);
    sqlite3_bind_int64(st, 6, a.pixelHeight);
    sqlite3_bind_double(st, 7, a.creationDate);
    sqlite3_bind_double(st, 8, a.modificationDate);
    sqlite3_bind_int(st, 9, a.place ? 1 : 0);
    // An asset without a place stores the defaults of Place in these columns; hasPlace = 0 tells
    // readAsset not to take them for a real position.
    Place p = a.place.value_or(Place{});
    sqlite3_bind_double(st, 10, p.latitude);
    sqlite3_bind_double(st, 11, p.longitude);
    sqlite3_bind_double(st, 12, p.altitude);
    sqlite3_bind_double(st, 13, p.horizontalAccuracy);
    sqlite3_bind_double(st, 14, p.verticalAccuracy);
    sqlite3_bind_double(st, 15, p.timestamp);
    sqlite3_bind_double(st, 16, a.duration);
    sqlite3_bind_int(st, 17, a.hidden);
    sqlite3_bind_int(st, 18, a.favorite);
}

Asset readAsset(sqlite3_stmt *st) {
    // A NULL column becomes an empty string, as building a std::string from a null pointer is
    // undefined.
    auto text = [&](int i) {
        const unsigned char *t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
    };
    Asset a;
    a.identifier = text(0);
    a.file = text(1);
    a.mediaType = sqlite3_column_int(st, 2);
    a.mediaSubtypes = sqlite3_column_int64(st, 3);
    a.pixelWidth = sqlite3_column_int64(st, 4);
    a.pixelHeight = sqlite3_column_int64(st, 5);
    a.creationDate = sqlite3_column_double(st, 6);
    a.modificationDate = sqlite3_column_double(st, 7);
    if (sqlite3_column_int(st, 8)) {
        Place p;
        p.latitude = sqlite3_column_double(st, 9);
        p.longitude = sqlite3_column_double(st, 10);
        p.altitude = sqlite3_column_double(st, 11);
        p.horizontalAccuracy = sqlite3_column_double(st, 12);
        p.verticalAccuracy = sqlite3_column_double(st, 13);
        p.timestamp = sqlite3_column_double(st, 14);
        a.place = p;
    }
    a.duration = sqlite3_column_double(st, 15);
    a.hidden = sqlite3_column_int(st, 16) != 0;
    a.favorite = sqlite3_column_int(st, 17) != 0;
    return a;
}
} // namespace

// Makes the folder if need be and opens or creates its index, but does not look for files; that
// takes a call of scan. `error` must not be null, as failures are written through it unchecked.
std::shared_ptr<PhotoStore> PhotoStore::open(const std::string &folder, std::string *error) {
    std::error_code ec;
    // Creates the library folder along with the thumbnail folder inside it. Folders that exist
    // already are no error.
    fs::create_directories(fs::path(folder) / kThumbnailFolder, ec);
    if (ec) {
        *error = "The photo library \"" + folder + "\" cannot be made: " + ec.message() + ".";
        return nullptr;
    }
    std::shared_ptr<PhotoStore> store(new PhotoStore);
    store->folder_ = folder;
    store->db_ = std::make_unique<Db>();
    std::string index = (fs::path(folder) / kIndexName).string();
    bool opened = sqlite3_open_v2(index.c_str(), &store->db_->db,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                  nullptr) == SQLITE_OK;
    // Two players on one data folder share the index: a writer waits for the other.
    if (opened) sqlite3_busy_timeout(store->db_->db, 5000);
    // The write-ahead log lets readers go on while another connection writes. The UNIQUE on `file`
    // matters later: indexFiles relies on it to pass over a file that already has a row. On
    // failure the handle is closed when `store` goes out of scope.
    if (!opened ||
        !store->db_->exec(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE IF NOT EXISTS assets (identifier TEXT PRIMARY KEY, file TEXT UNIQUE NOT NULL,"
            " mediaType INTEGER, subtypes INTEGER, width INTEGER, height INTEGER, created REAL,"
            " modified REAL, hasPlace INTEGER, lat REAL, lon REAL, alt REAL, hacc REAL, vacc REAL,"
            " placeTime REAL, duration REAL, hidden INTEGER, favorite INTEGER)")) {
        *error = "The photo library's index \"" + index +
                 "\" cannot be used: " + (store->db_->db ? sqlite3_errmsg(store->db_->db) : "out of memory") +
                 ".";
        return nullptr;
    }
    return store;
}

// Defined here because the unique_ptr to Db can be destroyed only where Db is a complete type.
PhotoStore::~PhotoStore() = default;

// Brings the index in line with the folder and answers whether it did any such work. Files are
// matched by name, so a renamed one loses its row and is indexed again under a new identifier. The
// mutex is taken for short stretches only, leaving the store usable during the long decoding.
bool PhotoStore::scan(unsigned threads) {
    std::set<std::string> known;
    {
        std::lock_guard lock(m_);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db_->db, "SELECT file FROM assets", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            known.insert(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    std::vector<std::string> fresh;
    std::set<std::string> present;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only plain files of the folder itself: a link could lead outside it.
        if (name.empty() || name[0] == '.' || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (kindOf(name) == Kind::none) continue;
        // Noted before the checks below, so that a file already indexed counts as present and is
        // not taken for a deleted one.
        present.insert(name);
        if (known.count(name)) continue;
        {
            std::lock_guard lock(m_);
            auto skipped = skipped_.find(name);
            // A file that could not be read is tried again only once its modification time differs
            // from the one noted then; otherwise each scan would decode it in vain.
            if (skipped != skipped_.end() && skipped->second == fileTime(it->path())) continue;
        }
        fresh.push_back(name);
    }
    std::vector<std::string> gone;
    for (const std::string &name : known)
        if (!present.count(name)) gone.push_back(name);
    bool changedAny = false;
    if (!gone.empty()) {
        std::lock_guard lock(m_);
        sqlite3_stmt *find = nullptr, *del = nullptr;
        sqlite3_prepare_v2(db_->db, "SELECT identifier FROM assets WHERE file = ?", -1, &find, nullptr);
        sqlite3_prepare_v2(db_->db, "DELETE FROM assets WHERE file = ?", -1, &del, nullptr);
        for (const std::string &name : gone) {
            // The thumbnail is named after the identifier, which only the row knows, so it has to
            // be looked up and removed before the row is deleted.
            sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(find) == SQLITE_ROW)
                fs::remove(
                    fs::path(folder_) / kThumbnailFolder /
                        (std::string(reinterpret_cast<const char *>(sqlite3_column_text(find, 0))) + ".jpg"),
                    ec);
            sqlite3_reset(find);
            sqlite3_bind_text(del, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(del);
            sqlite3_reset(del);
        }
        sqlite3_finalize(find);
        sqlite3_finalize(del);
        changedAny = true;
    }
    if (!fresh.empty()) changedAny |= indexFiles(fresh, threads);
    // Called with the mutex released, so that a listener can query the store.
    if (changedAny) changed();
    return changedAny;
}

// Describes the files on several threads without the mutex, then records all results in one go
// under it. `threads` 0 means one per core.
bool PhotoStore::indexFiles(const std::vector<std::string> &names, unsigned threads) {
    // hardware_concurrency may answer 0, hence the floor of 1. More threads than files would have
    // nothing to do: 3 files on 8 cores use 3 threads, two started below and the calling one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, unsigned(names.size()));
    std::vector<std::optional<Asset>> found(names.size());
    std::vector<std::string> why(names.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one thread only, and a thread writes just the
        // `found` and `why` entries of its index, so these need no lock.
        for (size_t i; (i = next++) < names.size();) {
            Asset a;
            a.identifier = newIdentifier();
            a.file = names[i];
            std::string thumb = (fs::path(folder_) / kThumbnailFolder / (a.identifier + ".jpg")).string();
            if (describeFile((fs::path(folder_) / names[i]).string(), a, thumb, &why[i]))
                found[i] = std::move(a);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
    // Taken only after all threads have been joined, when the results are complete.
    std::lock_guard lock(m_);
    for (size_t i = 0; i < names.size(); i++)
        if (!found[i]) {
            std::fprintf(stderr, "Photos: skipped \"%s\": %s\n", names[i].c_str(),
                         why[i].empty() ? "it is no photo or video that can be read" : why[i].c_str());
            // Remembered in memory with its time, for scan to compare.
            skipped_[names[i]] = fileTime(fs::path(folder_) / names[i]);
        } else {
            skipped_.erase(names[i]);
        }
    // One transaction for the whole batch, so that SQLite commits once and not for every photo.
    db_->exec("BEGIN");
    sqlite3_stmt *st = nullptr;
    // IGNORE because another player on the same folder may have indexed a file in the meantime;
    // its row then stays and the batch goes on.
    std::string sql = std::string("INSERT OR IGNORE INTO assets (") + kColumns +
                      ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    sqlite3_prepare_v2(db_->db, sql.c_str(), -1, &st, nullptr);
    bool any = false;
    for (auto &a : found) {
        if (!a) continue;
        bindAsset(st, *a);
        any |= sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    db_->exec("COMMIT");
    return any;
}

// A `mediaType` of 0 means all types, and then the statement has no parameter to bind. Equal
// creation dates are ordered by identifier, so repeated calls agree on the order. Hidden assets
// are included.
std::vector<Asset> PhotoStore::assets(int mediaType, bool ascending) const {
    std::lock_guard lock(m_);
    std::string sql = std::string("SELECT ") + kColumns + " FROM assets" +
                      (mediaType ? " WHERE mediaType = ?" : "") + " ORDER BY created " +
                      (ascending ? "ASC" : "DESC") + ", identifier";
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_->db, sql.c_str(), -1, &st, nullptr);
    if (mediaType) sqlite3_bind_int(st, 1, mediaType);
    std::vector<Asset> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(readAsset(st));
    sqlite3_finalize(st);
    return out;
}

// Answers nullopt for an unknown identifier.
std::optional<Asset> PhotoStore::asset(const std::string &identifier) const {
    std::lock_guard lock(m_);
    std::string sql = std::string("SELECT ") + kColumns + " FROM assets WHERE identifier = ?";
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_->db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, identifier.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<Asset> out;
    if (sqlite3_step(st) == SQLITE_ROW) out = readAsset(st);
    sqlite3_finalize(st);
    return out;
}

// Adds a file from memory. The extension comes without its dot, and a `creationDate` of 0 keeps
// the date found in the file. Answers the new identifier, or an empty string with `error` set. The
// work beyond writing the bytes is in addWith.
std::string PhotoStore::add(const std::vector<uint8_t> &bytes, const std::string &extension,
                            double creationDate, std::string *error) {
    return addWith(extension, creationDate, error, [&](const std::string &path, std::string *why) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) *why = "The photo library cannot write \"" + path + "\".";
        return bool(out);
    });
}

// The common path of add and addFile: `write` puts the data at the path it is given, then the
// result is described, indexed and announced. A failed write or a file that cannot be decoded is
// deleted again. `error` must not be null.
std::string PhotoStore::addWith(const std::string &extension, double creationDate, std::string *error,
                                const std::function<bool(const std::string &, std::string *)> &write) {
    std::string ext = lower(extension);
    // kindOf looks at a file name's extension and "jpg" alone has none, so a stem is put in front:
    // "x.jpg". An empty extension gives "x." and is refused.
    if (kindOf("x." + ext) == Kind::none) {
        *error = "The photo library keeps no \"" + extension + "\" files.";
        return {};
    }
    Asset a;
    a.identifier = newIdentifier();
    // Named after the new identifier and not after the source, so two files both called "a.jpg" do
    // not collide.
    a.file = a.identifier + "." + ext;
    fs::path path = fs::path(folder_) / a.file;
    if (!write(path.string(), error)) {
        std::error_code ec;
        fs::remove(path, ec);
        return {};
    }
    std::string thumb = (fs::path(folder_) / kThumbnailFolder / (a.identifier + ".jpg")).string();
    std::string why;
    if (!describeFile(path.string(), a, thumb, &why)) {
        std::error_code ec;
        fs::remove(path, ec);
        *error = why.empty() ? "The data is no photo or video the library can read."
                             : "The photo cannot be added: " + why + ".";
        return {};
    }
    // The caller's date overrides the one from EXIF or the file time.
    if (creationDate > 0) a.creationDate = creationDate;
    {
        std::lock_guard lock(m_);
        sqlite3_stmt *st = nullptr;
        std::string sql =
            std::string("INSERT INTO assets (") + kColumns + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        sqlite3_prepare_v2(db_->db, sql.c_str(), -1, &st, nullptr);
        bindAsset(st, a);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            *error =
                std::string("The photo library's index refused the asset: ") + sqlite3_errmsg(db_->db) + ".";
            return {};
        }
    }
    // Outside the block above, so the index mutex is free when the listeners run.
    changed();
    return a.identifier;
}

// Copies a file in and leaves the source alone. The date passed on is 0, so EXIF or video metadata
// decides it; without those the time of the fresh copy is used.
std::string PhotoStore::addFile(const std::string &path, std::string *error) {
    std::string ext = fs::path(path).extension().string();
    // Copied a block at a time, never read whole; a FIFO or a device is
    // refused instead of waited on.
    return addWith(ext.empty() ? "" : ext.substr(1), 0, error, [&](const std::string &to, std::string *why) {
        // Without O_NONBLOCK, opening a FIFO that has no writer would hang. The type and size are
        // then read from the open descriptor, so they belong to the very file that is copied.
        int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (in >= 0) ::close(in);
            *why = "The file \"" + path + "\" cannot be read as a photo or video.";
            return false;
        }
        if (std::uintmax_t(st.st_size) > kMaxAssetBytes) {
            ::close(in);
            *why = "The file \"" + path + "\" is larger than the " + std::to_string(kMaxAssetBytes >> 30) +
                   " GiB the photo library keeps.";
            return false;
        }
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer(size_t(1) << 20);
        std::uintmax_t copied = 0;
        ssize_t n = 0;
        // The count is checked again here because the file can grow after its size was read. Only
        // the end of the file leaves `n` at 0; a read error, a failed write or passing the limit
        // leaves it nonzero, which the test after the loop uses.
        while (out && copied <= kMaxAssetBytes && (n = ::read(in, buffer.data(), buffer.size())) != 0) {
            // A read interrupted by a signal is repeated and does not count as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            out.write(buffer.data(), n);
            copied += std::uintmax_t(n);
        }
        ::close(in);
        // Closed before the test, so that a failure to flush the last block is noticed.
        out.close();
        if (n != 0 || !out) {
            *why = copied > kMaxAssetBytes
                       ? "The file \"" + path + "\" grew past the limit while it was copied."
                       : "The photo library cannot copy \"" + path + "\".";
            return false;
        }
        return true;
    });
}

// Gives the picture scaled to the size, or the full one when either side is negative. An unknown
// identifier, a video or a file that cannot be decoded gives empty pixels.
Pixels PhotoStore::image(const std::string &identifier, double width, double height, bool fill) const {
    std::optional<Asset> a = asset(identifier);
    if (!a || a->mediaType != kMediaTypeImage) return {};
    const bool full = width < 0 || height < 0;
    // The stored thumbnail serves requests it covers.
    const double want = full ? 1e18 : std::max(width, height) * (fill ? 1.5 : 1.0);
    Pixels pixels;
    int64_t w = 0, h = 0;
    std::string thumb = (fs::path(folder_) / kThumbnailFolder / (a->identifier + ".jpg")).string();
    DecodeShare share;
    // With `fill` the longer side can exceed the box, so 100 × 100 counts as 150; a 4:3 picture
    // covering it is 133 × 100. A missing or unreadable thumbnail is no failure: the original is
    // decoded below.
    if (want <= kThumbnailSide && decodeJPEG(thumb, 0, pixels, w, h, share))
        return scaled(pixels, width, height, fill);
    std::string path = pathOf(*a);
    if (kindOf(path) == Kind::png) {
        // A PNG is decoded at full size and scaled afterwards, while a JPEG is already reduced by
        // the decoder, but not below the longer side asked for.
        if (!decodePNG(path, pixels, w, h, share)) return {};
    } else if (!decodeJPEG(path, full ? 0 : int(std::ceil(std::max(width, height))), pixels, w, h, share)) {
        return {};
    }
    return full ? pixels : scaled(pixels, width, height, fill);
}

std::string PhotoStore::pathOf(const Asset &asset) const {
    return (fs::path(folder_) / asset.file).string();
}

// Answers the number that removeListener takes. Numbers count up and are not given out again after
// a removal.
int PhotoStore::addListener(Listener listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void PhotoStore::removeListener(int id) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [id](auto &l) { return l.first == id; }),
        listeners_.end());
}

// Calls the listeners on the thread that made the change, from a copy taken under the lock, so a
// listener may add or remove listeners without a deadlock. One removed while this runs can still
// be called from the copy.
void PhotoStore::changed() {
    std::vector<Listener> copy;
    {
        std::lock_guard lock(listenersMutex_);
        for (auto &l : listeners_)
            copy.push_back(l.second);
    }
    for (auto &l : copy)
        l();
}

} // namespace pavo::photos
