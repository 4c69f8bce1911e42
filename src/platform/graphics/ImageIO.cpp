#include "platform/graphics/ImageIO.h"

#include <cairo.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
// libjpeg's header wants the standard types declared first.
#include <jpeglib.h>

namespace pavo::graphics {
namespace {

// Decoded pixels before they become an image: RGBA, 8 bits, top row first.
struct Pixels {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    size_t rowsDone = 0; // rows read, over every pass
    PixelLayout layout;
};

// Straight RGBA rows to ARGB32 (premultiplied, native order) and an image.
CGImageRef imageOf(Pixels &p) {
    if (!p.width || !p.height || p.rgba.size() < p.width * p.height * 4) return nullptr;
    uint32_t *out = reinterpret_cast<uint32_t *>(p.rgba.data());
    const uint8_t *in = p.rgba.data();
    for (size_t i = 0, n = p.width * p.height; i < n; ++i, in += 4) {
        uint32_t a = in[3];
        auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
        out[i] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
    }
    CGColorSpaceRef space = p.layout.model == kCGColorSpaceModelMonochrome ? CGColorSpaceCreateDeviceGray()
                                                                           : CGColorSpaceCreateDeviceRGB();
    return imageFromARGB32(p.rgba.data(), p.width, p.height, p.width * 4, p.layout, space);
}

// ---- PNG ----------------------------------------------------------------

struct PNGSource {
    const uint8_t *bytes = nullptr;
    size_t length = 0, offset = 0;
    bool ended = false; // a read ran past the end: the file was cut short
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto *src = static_cast<PNGSource *>(png_get_io_ptr(png));
    if (count > src->length - src->offset) {
        src->ended = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, src->bytes + src->offset, count);
    src->offset += count;
}

void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

struct PNGDecode {
    PNGSource source;
    Pixels pixels;
    std::vector<png_bytep> rows;
    bool sized = false;
};

// The decoding steps that may jump back on a libpng error; state lives in `d`.
void readPNG(png_structp png, png_infop info, PNGDecode &d) {
    png_set_read_fn(png, &d.source, pngRead);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, 8 << 20);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!sizeAllowed(width, height)) png_error(png, "too large");
    // Deflate packs at most 1032 bytes into one, so a file whose rows could not
    // fit in it even at that ratio is refused before its buffer is made.
    double rowBytes = double(png_get_rowbytes(png, info)) + 1;
    if (rowBytes * height > 1032.0 * double(d.source.length) + 4096) png_error(png, "more rows than data");
    int colorType = png_get_color_type(png, info);
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    bool grey = !(colorType & PNG_COLOR_MASK_COLOR);
    d.pixels.layout.bitsPerComponent = 8;
    if (grey) {
        d.pixels.layout.model = kCGColorSpaceModelMonochrome;
        d.pixels.layout.bitsPerPixel = alpha ? 16 : 8;
        d.pixels.layout.bitmapInfo = alpha ? kCGImageAlphaLast : kCGImageAlphaNone;
    } else {
        d.pixels.layout.model = kCGColorSpaceModelRGB;
        d.pixels.layout.bitsPerPixel = 32;
        d.pixels.layout.bitmapInfo = alpha ? kCGImageAlphaLast : kCGImageAlphaNoneSkipLast;
    }
    png_set_expand(png); // palette to RGB, low bit depths to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");

    d.pixels.width = width;
    d.pixels.height = height;
    // Unread rows stay transparent.
    d.pixels.rgba.assign(size_t(width) * height * 4, 0);
    d.sized = true;
    d.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        d.rows[y] = d.pixels.rgba.data() + size_t(y) * width * 4;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, d.rows[y], nullptr);
            ++d.pixels.rowsDone;
        }
    png_read_end(png, nullptr);
}

CGImageRef decodePNG(const uint8_t *bytes, size_t length) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    PNGDecode d;
    d.source.bytes = bytes;
    d.source.length = length;
    bool failed = false;
    if (setjmp(png_jmpbuf(png))) {
        failed = true;
    } else {
        readPNG(png, info, d);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    // A file cut short keeps the rows that were read; any other error refuses the file.
    if (failed && (!d.source.ended || !d.sized || d.pixels.rowsDone == 0)) return nullptr;
    return imageOf(d.pixels);
}

// ---- JPEG ---------------------------------------------------------------

struct JPEGError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JPEGError *>(c->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}
void jpegMessage(j_common_ptr, int) {}

// Progressive files may hold any number of scans; a bound keeps a small file
// from costing unbounded time.
void jpegProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 1000) jpegFail(c);
}

struct JPEGDecode {
    Pixels pixels;
    std::vector<uint8_t> row;
    bool sized = false;
};

void readJPEG(jpeg_decompress_struct &cinfo, const uint8_t *bytes, size_t length, JPEGDecode &d) {
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height)) jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    d.pixels.layout.bitsPerComponent = 8;
    d.pixels.layout.model = grey ? kCGColorSpaceModelMonochrome : kCGColorSpaceModelRGB;
    d.pixels.layout.bitsPerPixel = grey ? 8 : 32;
    d.pixels.layout.bitmapInfo = grey ? kCGImageAlphaNone : kCGImageAlphaNoneSkipLast;
    jpeg_start_decompress(&cinfo);
    size_t width = cinfo.output_width, height = cinfo.output_height;
    int components = cinfo.output_components;
    if (!sizeAllowed(width, height) || components < 1 || components > 4)
        jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    d.pixels.width = width;
    d.pixels.height = height;
    // Opaque black where no row was read.
    d.pixels.rgba.assign(width * height * 4, 0);
    for (size_t i = 3; i < d.pixels.rgba.size(); i += 4)
        d.pixels.rgba[i] = 0xFF;
    d.sized = true;
    d.row.resize(width * size_t(components));
    // Photoshop's CMYK files store the inks inverted, and say so with an Adobe marker.
    bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rowPointer = d.row.data();
        size_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &rowPointer, 1) != 1) break;
        uint8_t *out = d.pixels.rgba.data() + y * width * 4;
        const uint8_t *in = d.row.data();
        for (size_t x = 0; x < width; ++x, out += 4, in += components) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
            } else if (components == 4) {
                auto ink = [inverted](uint8_t v) { return inverted ? v : uint8_t(255 - v); };
                unsigned k = ink(in[3]);
                // Remaining light after each ink and the black.
                for (int i = 0; i < 3; ++i)
                    out[i] = uint8_t(((255 - ink(in[i])) * (255 - k) + 127) / 255);
            } else {
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
            }
        }
        d.pixels.rowsDone = y + 1;
    }
    jpeg_finish_decompress(&cinfo);
}

CGImageRef decodeJPEG(const uint8_t *bytes, size_t length) {
    jpeg_decompress_struct cinfo{};
    JPEGError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.output_message = jpegQuiet;
    err.mgr.emit_message = jpegMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegProgress;
    JPEGDecode d;
    bool failed = false;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = size_t(512) << 20;
    if (setjmp(err.jump)) {
        failed = true;
    } else {
        readJPEG(cinfo, bytes, length, d);
    }
    jpeg_destroy_decompress(&cinfo);
    if (failed && (!d.sized || d.pixels.rowsDone == 0)) return nullptr;
    return imageOf(d.pixels);
}

// ---- EXIF ---------------------------------------------------------------

// The Orientation tag (0x0112) of a TIFF structure in an APP1 segment.
int orientationInTIFF(const uint8_t *t, size_t n) {
    if (n < 8) return 0;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(t[at]) | uint32_t(t[at + 1]) << 8
                      : uint32_t(t[at]) << 8 | uint32_t(t[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 0;
    uint32_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) return 0;
    uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        size_t at = size_t(ifd) + 2 + size_t(i) * 12;
        if (at > n || n - at < 12) return 0;
        if (u16(at) != 0x0112) continue;
        uint32_t type = u16(at + 2), count = u32(at + 4);
        if (count < 1) return 0;
        if (type == 3) return int(u16(at + 8)); // SHORT
        if (type == 4) return int(u32(at + 8)); // LONG, as some writers store it
        return 0;
    }
    return 0;
}

} // namespace

int exifOrientationOfJPEG(const void *data, size_t length) {
    const auto *b = static_cast<const uint8_t *>(data);
    if (!b || length < 4 || b[0] != 0xFF || b[1] != 0xD8) return 0;
    size_t at = 2;
    while (at + 4 <= length) {
        if (b[at] != 0xFF) return 0;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return 0; // end of image, start of scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        size_t segment = size_t(b[at + 2]) << 8 | b[at + 3];
        if (segment < 2 || segment > length - at - 2) return 0;
        const uint8_t *body = b + at + 4;
        size_t bodyLength = segment - 2;
        if (marker == 0xE1 && bodyLength >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return orientationInTIFF(body + 6, bodyLength - 6);
        at += 2 + segment;
    }
    return 0;
}

int orientationFromEXIF(int exif) {
    switch (exif) {
    case 1: return kOrientationUp;
    case 2: return kOrientationUpMirrored;
    case 3: return kOrientationDown;
    case 4: return kOrientationDownMirrored;
    case 5: return kOrientationLeftMirrored;
    case 6: return kOrientationRight;
    case 7: return kOrientationRightMirrored;
    case 8: return kOrientationLeft;
    default: return kOrientationUp;
    }
}

DecodedImage decodeImage(const void *data, size_t length) {
    DecodedImage out;
    const auto *b = static_cast<const uint8_t *>(data);
    if (!b || length < 8) return out;
    if (png_sig_cmp(b, 0, 8) == 0) {
        out.image = decodePNG(b, length);
    } else if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        out.image = decodeJPEG(b, length);
        if (out.image) out.orientation = orientationFromEXIF(exifOrientationOfJPEG(b, length));
    }
    return out;
}

namespace {

// An image's premultiplied ARGB32 pixels, read in place.
struct PixelRows {
    const uint8_t *data = nullptr;
    size_t stride = 0, width = 0, height = 0;
};

bool pixelRows(const CGImageRef &image, PixelRows &rows) {
    cairo_surface_t *surface = image ? image->surface() : nullptr;
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(surface);
    const uint8_t *data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    size_t width = image->width(), height = image->height();
    if (!data || stride <= 0 || !width || !height) return false;
    rows = {data, size_t(stride), width, height};
    return true;
}

// One straight-alpha RGBA row from a premultiplied ARGB32 one.
void straightRow(const uint32_t *row, size_t width, uint8_t *out) {
    for (size_t x = 0; x < width; ++x, out += 4) {
        uint32_t p = row[x], a = p >> 24;
        if (a == 255 || a == 0) { // most pixels: nothing to divide
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
            out[3] = uint8_t(a);
            if (!a) out[0] = out[1] = out[2] = 0;
            continue;
        }
        auto un = [a](uint32_t c) { return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : 0; };
        out[0] = un((p >> 16) & 0xFF);
        out[1] = un((p >> 8) & 0xFF);
        out[2] = un(p & 0xFF);
        out[3] = uint8_t(a);
    }
}

// One RGB row of an image without alpha: the top byte is padding.
void opaqueRow(const uint32_t *row, size_t width, uint8_t *out) {
    for (size_t x = 0; x < width; ++x, out += 3) {
        const uint32_t p = row[x];
        out[0] = uint8_t(p >> 16);
        out[1] = uint8_t(p >> 8);
        out[2] = uint8_t(p);
    }
}

bool hasAlpha(const CGImageRef &image) {
    CGImageAlphaInfo a = image->layout().alphaInfo();
    return !(a == kCGImageAlphaNone || a == kCGImageAlphaNoneSkipFirst || a == kCGImageAlphaNoneSkipLast);
}

enum PNGFilter : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

inline uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c) {
    // |p - a|, |p - b|, |p - c| for p = a + b - c, in 16 bits so the loops vectorise.
    const int16_t pa0 = int16_t(b - c), pb0 = int16_t(a - c), pc0 = int16_t(a + b - 2 * c);
    const int16_t pa = pa0 < 0 ? int16_t(-pa0) : pa0, pb = pb0 < 0 ? int16_t(-pb0) : pb0,
                  pc = pc0 < 0 ? int16_t(-pc0) : pc0;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A filtered byte's distance from zero, read as signed.
inline uint8_t magnitude(uint8_t v) {
    return std::min<uint8_t>(v, uint8_t(-v));
}

// The filter whose output of this row has the smallest sum of magnitudes,
// the usual guess at what deflate packs best. `bpp` bytes a pixel; `prev`
// is the row above (zeros for the first).
PNGFilter chooseFilter(const uint8_t *cur, const uint8_t *prev, size_t n, size_t bpp) {
    uint64_t sum[5] = {};
    for (size_t i = 0; i < bpp; ++i) {
        const uint8_t x = cur[i], b = prev[i];
        sum[kFilterNone] += magnitude(x);
        sum[kFilterSub] += magnitude(x);
        sum[kFilterUp] += magnitude(uint8_t(x - b));
        sum[kFilterAverage] += magnitude(uint8_t(x - (b >> 1)));
        sum[kFilterPaeth] += magnitude(uint8_t(x - b));
    }
    // In runs short enough for 16-bit sums, which the compiler keeps in vector lanes.
    for (size_t at = bpp; at < n; at += 256) {
        const size_t end = std::min(n, at + 256);
        uint16_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (size_t i = at; i < end; ++i) {
            const uint8_t x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            s0 += magnitude(x);
            s1 += magnitude(uint8_t(x - a));
            s2 += magnitude(uint8_t(x - b));
            s3 += magnitude(uint8_t(x - uint8_t((a + b) >> 1)));
            s4 += magnitude(uint8_t(x - paethPredictor(a, b, c)));
        }
        sum[kFilterNone] += s0;
        sum[kFilterSub] += s1;
        sum[kFilterUp] += s2;
        sum[kFilterAverage] += s3;
        sum[kFilterPaeth] += s4;
    }
    return PNGFilter(std::min_element(sum, sum + 5) - sum);
}

// The filter type byte and the filtered row.
void filterRow(PNGFilter f, const uint8_t *cur, const uint8_t *prev, size_t n, size_t bpp, uint8_t *out) {
    *out++ = f;
    const size_t head = std::min(n, bpp);
    switch (f) {
    case kFilterNone: std::memcpy(out, cur, n); break;
    case kFilterSub:
        std::memcpy(out, cur, head);
        for (size_t i = bpp; i < n; ++i)
            out[i] = uint8_t(cur[i] - cur[i - bpp]);
        break;
    case kFilterUp:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(cur[i] - prev[i]);
        break;
    case kFilterAverage:
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8_t(cur[i] - (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            out[i] = uint8_t(cur[i] - uint8_t((cur[i - bpp] + prev[i]) >> 1));
        break;
    case kFilterPaeth:
        for (size_t i = 0; i < head; ++i)
            out[i] = uint8_t(cur[i] - prev[i]);
        for (size_t i = bpp; i < n; ++i)
            out[i] = uint8_t(cur[i] - paethPredictor(cur[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void putChunk(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data, size_t length) {
    putU32(out, uint32_t(length));
    const auto *t = reinterpret_cast<const uint8_t *>(type);
    out.insert(out.end(), t, t + 4);
    uLong crc = crc32(0, t, 4);
    if (length) {
        out.insert(out.end(), data, data + length);
        crc = crc32_z(crc, data, length);
    }
    putU32(out, uint32_t(crc));
}

struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&z);
    }
};

// Row by row through one small buffer: the whole filtered image never exists,
// so a one-off encode touches little fresh memory, which costs more than the
// compressing itself in a short-lived process.
std::vector<uint8_t> writePNG(const PixelRows &pixels, bool alpha, bool fast) {
    const size_t width = pixels.width, height = pixels.height, bpp = alpha ? 4 : 3;
    const size_t rowBytes = width * bpp;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || rowBytes / bpp != width || rowBytes + 1 > 0xFFFFFFFFu)
        return {};
    Deflater d;
    if (deflateInit2(&d.z, fast ? 1 : 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    d.open = true;

    std::vector<uint8_t> out;
    out.reserve(width * height / 4 + 1024);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(width >> (24 - 8 * i));
        header[4 + i] = uint8_t(height >> (24 - 8 * i));
    }
    header[8] = 8;                                // bits a channel
    header[9] = alpha ? 6 : 2;                    // RGBA or RGB
    putChunk(out, "IHDR", header, sizeof header); // deflate, adaptive filtering, not interlaced: zeros

    constexpr size_t kIDATLength = 64 << 10;
    std::vector<uint8_t> rows(3 * rowBytes + 1), idat(kIDATLength);
    uint8_t *cur = rows.data(), *prev = rows.data() + rowBytes; // prev starts as the zero row above the top
    uint8_t *filtered = rows.data() + 2 * rowBytes;
    d.z.next_out = idat.data();
    d.z.avail_out = uInt(kIDATLength);
    auto drain = [&](int flush) {
        for (;;) {
            const int r = deflate(&d.z, flush);
            if (r == Z_STREAM_ERROR) return false;
            if (d.z.avail_out == 0 || (r == Z_STREAM_END && d.z.avail_out < kIDATLength)) {
                putChunk(out, "IDAT", idat.data(), kIDATLength - d.z.avail_out);
                d.z.next_out = idat.data();
                d.z.avail_out = uInt(kIDATLength);
            }
            if (r == Z_STREAM_END) return true;
            if (d.z.avail_in == 0 && d.z.avail_out > 0 && flush == Z_NO_FLUSH) return true;
        }
    };
    for (size_t y = 0; y < height; ++y) {
        const auto *src = reinterpret_cast<const uint32_t *>(pixels.data + y * pixels.stride);
        if (alpha)
            straightRow(src, width, cur);
        else
            opaqueRow(src, width, cur);
        // Screenshots and frames come often: the Sub filter alone spares
        // trying five a row, for a somewhat larger file.
        const PNGFilter f = fast ? kFilterSub : chooseFilter(cur, prev, rowBytes, bpp);
        filterRow(f, cur, prev, rowBytes, bpp, filtered);
        d.z.next_in = filtered;
        d.z.avail_in = uInt(rowBytes + 1);
        if (!drain(Z_NO_FLUSH)) return {};
        std::swap(cur, prev);
    }
    if (!drain(Z_FINISH)) return {};
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace

std::vector<uint8_t> encodePNG(const CGImageRef &image, bool fast) {
    PixelRows pixels;
    if (!pixelRows(image, pixels)) return {};
    try {
        return writePNG(pixels, hasAlpha(image), fast);
    } catch (const std::bad_alloc &) {
        return {};
    }
}

namespace {
struct JPEGEncode {
    std::vector<uint8_t> row;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
};

void writeJPEG(jpeg_compress_struct &cinfo, JPEGEncode &e, const CGImageRef &image, int quality) {
    cairo_surface_t *surface = image->surface();
    cairo_surface_flush(surface);
    const uint8_t *data = cairo_image_surface_get_data(surface);
    size_t stride = size_t(cairo_image_surface_get_stride(surface));
    size_t width = image->width(), height = image->height();
    jpeg_mem_dest(&cinfo, &e.buffer, &e.size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    e.row.resize(width * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto *in = reinterpret_cast<const uint32_t *>(data + size_t(cinfo.next_scanline) * stride);
        // Premultiplied colour is the colour over black.
        for (size_t x = 0; x < width; ++x) {
            e.row[x * 3] = uint8_t(in[x] >> 16);
            e.row[x * 3 + 1] = uint8_t(in[x] >> 8);
            e.row[x * 3 + 2] = uint8_t(in[x]);
        }
        JSAMPROW r = e.row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
}
} // namespace

std::vector<uint8_t> encodeJPEG(const CGImageRef &image, double quality) {
    cairo_surface_t *surface = image ? image->surface() : nullptr;
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || !image->width() ||
        !image->height())
        return {};
    if (!std::isfinite(quality)) quality = 1;
    int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    jpeg_compress_struct cinfo{};
    JPEGError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.output_message = jpegQuiet;
    err.mgr.emit_message = jpegMessage;
    JPEGEncode e;
    bool failed = false;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump)) {
        failed = true;
    } else {
        writeJPEG(cinfo, e, image, q);
    }
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out;
    if (!failed && e.buffer) out.assign(e.buffer, e.buffer + e.size);
    std::free(e.buffer);
    return out;
}

} // namespace pavo::graphics
