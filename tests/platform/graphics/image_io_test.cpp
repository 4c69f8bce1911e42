// PNG and JPEG files to images and back: every PNG colour type, JPEG colour
// spaces and EXIF orientation, round trips, and files that are cut short,
// corrupt or claim sizes above the limits.
#include "platform/graphics/ImageIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <png.h>
#include <random>
#include <string>
#include <vector>
// libjpeg's header needs the standard types first.
#include <cstdio>
#include <jpeglib.h>

namespace {

using pavo::graphics::decodeImage;
using pavo::graphics::encodeJPEG;
using pavo::graphics::encodePNG;
using pavo::graphics::pixelAt;
using Bytes = std::vector<uint8_t>;

// ---- writing test files with libpng / libjpeg directly --------------------

struct PNGLayout {
    // The cases below fill this struct by position, so the order of the fields matters to them.
    // Their row functions produce 4 pixels and their checks read 3 rows.
    int width = 4, height = 3;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    int interlace = PNG_INTERLACE_NONE;
    // Left out of the file when empty; palette images need it.
    std::vector<png_color> palette;
    // One alpha per palette entry, starting at entry 0. Entries past the end of the list are
    // opaque.
    std::vector<png_byte> trns;
    // Packed row bytes as libpng wants them.
    std::function<Bytes(int y)> row;
};

// Write callback for libpng, which hands over the file in many pieces. The io pointer is the Bytes
// object registered in writePNG, and each piece is copied to its end.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Encodes the layout in memory. The header, palette and transparency must all be set before
// png_write_info, which writes them ahead of the pixels. An empty result means libpng reported an
// error.
Bytes writePNG(const PNGLayout &s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Passes with 0 the first time. An error in a later libpng call jumps back here with a nonzero
    // value, and both structs are released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType, s.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<Bytes> rows;
    // libpng takes an array of row pointers. The bytes stay owned by rows, which has to live until
    // png_write_image returns.
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.height; ++y)
        rows.push_back(s.row(y));
    for (Bytes &r : rows)
        pointers.push_back(r.data());
    // Takes the whole picture at once because an interlaced file is written in several passes over
    // the same rows.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Encodes an image in memory with libjpeg. The row function must return width * components bytes
// for each line, in the colour space given.
Bytes writeJPEG(int width, int height, J_COLOR_SPACE space, int components,
                const std::function<Bytes(int y)> &row, int quality = 95) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager is set before jpeg_create_compress, which may already report errors
    // through it. The struct keeps the pointer, so err has to outlive c.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes libjpeg allocate the output itself and enlarge it as needed;
    // the caller then has to free it.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    // Reads in_color_space to choose the file's own colour space, so that field must be set first.
    // Quality is set afterwards, since the defaults would overwrite it.
    jpeg_set_defaults(&c);
    // TRUE keeps the quantization values within 8 bits, as baseline JPEG requires. The test with
    // the huge frame size looks for the baseline frame marker.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
    while (c.next_scanline < c.image_height) {
        Bytes r = row(int(c.next_scanline));
        JSAMPROW p = r.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor
    // leaves the buffer alone, so it is copied here and freed next.
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// An APP1 EXIF segment with one Orientation entry, right after SOI.
Bytes withOrientation(Bytes jpeg, int orientation, bool bigEndian) {
    // Built apart from the segment because offsets inside TIFF data count from its own first byte.
    Bytes tiff;
    // Writes two bytes in the chosen order: 0x0112 becomes 01 12 big-endian and 12 01
    // little-endian.
    auto u16 = [&](unsigned v) {
        if (bigEndian)
            tiff.insert(tiff.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    // The order of the two halves has to follow the byte order too. The value 8 becomes 00 00 00
    // 08 or 08 00 00 00.
    auto u32 = [&](unsigned v) {
        if (bigEndian)
            u16(v >> 16), u16(v & 0xFFFF);
        else
            u16(v & 0xFFFF), u16(v >> 16);
    };
    tiff.insert(tiff.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'}
                                      : std::initializer_list<uint8_t>{'I', 'I'});
    // TIFF's fixed mark follows the byte order letters. The offset of 8 after it points just past
    // this header of 2 + 2 + 4 bytes, where the directory begins.
    u16(42);
    u32(8);
    u16(1); // one entry
    // Tag Orientation, type SHORT, one value.
    u16(0x0112), u16(3), u32(1);
    // The value field is four bytes wide and a SHORT fills its first two in either byte order, so
    // the padding always comes second.
    u16(unsigned(orientation)), u16(0);
    u32(0); // no next IFD
    // The two zeros after the marker hold the place of the segment length, filled in once the size
    // is known.
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the marker: 10 + 26 bytes give 36 - 2 = 34. JPEG
    // stores it high byte first, whatever order the TIFF data uses.
    size_t len = app1.size() - 2;
    app1[2] = uint8_t(len >> 8), app1[3] = uint8_t(len);
    // Skips the two bytes of the SOI marker, which must stay first in the file.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// Premultiplies with rounding to nearest. Colour 75 at alpha 64 gives (4800 + 127) / 255 = 19,
// where plain truncation would give 18.
uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) {
    auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
    return a << 24 | pm(r) << 16 | pm(g) << 8 | pm(b);
}

// ---- PNG decoding -----------------------------------------------------------

// A 4x3 test picture: each case writes it in its own colour type; `expect` is
// the premultiplied ARGB the decoder must give at (x, y).
struct PNGCase {
    const char *name;
    PNGLayout layout;
    std::function<uint32_t(int x, int y)> expect;
    // The remaining fields describe the decoded image, not the file: 1-bit grey comes back with 8
    // bits per pixel and RGB without alpha with 32.
    CGImageAlphaInfo alphaInfo;
    CGColorSpaceModel model;
    size_t bitsPerPixel;
};

// Gives twelve different values over the 4x3 picture, so a swapped row or column shows. The
// largest is 3 * 60 + 2 * 20 = 220, which keeps both it and 255 minus it within a byte.
uint8_t level(int x, int y) {
    return uint8_t(x * 60 + y * 20);
}

// Pairs each file layout with a function that computes the expected pixels from the coordinates,
// without going through libpng.
std::vector<PNGCase> pngCases() {
    // Returns a row writer for RGB or RGBA. The inner lambda captures by value because it is
    // called long after this one has returned.
    auto rgbaRow = [](int bytesPerSample, bool alpha) {
        return [=](int y) {
            Bytes r;
            for (int x = 0; x < 4; ++x) {
                // The four channels follow different patterns, so exchanged channels can't match
                // by accident. Alpha depends on the row only: 64, 154, 244.
                uint8_t v[4] = {level(x, y), uint8_t(255 - level(x, y)), uint8_t(x * 80),
                                uint8_t(64 + y * 90)};
                for (int c = 0; c < (alpha ? 4 : 3); ++c)
                    for (int b = 0; b < bytesPerSample; ++b)
                        r.push_back(v[c]); // 16-bit samples repeat the byte: v * 257
            }
            return r;
        };
    };
    // Takes no sample size because v * 257 reduced to 8 bits is v again, so 8-bit and 16-bit files
    // share one expectation.
    auto rgbaExpect = [](bool alpha) {
        return [=](int x, int y) {
            return argb(alpha ? 64 + y * 90 : 255, level(x, y), 255 - level(x, y), x * 80);
        };
    };
    std::vector<PNGCase> cases;
    cases.push_back({"rgba8",
                     {4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, {}, {}, rgbaRow(1, true)},
                     rgbaExpect(true),
                     kCGImageAlphaLast,
                     kCGColorSpaceModelRGB,
                     32});
    // Without alpha the image still has four bytes per pixel, the last one being skipped.
    cases.push_back({"rgb8",
                     {4, 3, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, {}, {}, rgbaRow(1, false)},
                     rgbaExpect(false),
                     kCGImageAlphaNoneSkipLast,
                     kCGColorSpaceModelRGB,
                     32});
    cases.push_back({"rgba16",
                     {4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE, {}, {}, rgbaRow(2, true)},
                     rgbaExpect(true),
                     kCGImageAlphaLast,
                     kCGColorSpaceModelRGB,
                     32});
    // Uses the same rows and expectation as plain rgba8, since interlacing changes only the order
    // in which pixels are stored.
    cases.push_back({"rgba8 interlaced",
                     {4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7, {}, {}, rgbaRow(1, true)},
                     rgbaExpect(true),
                     kCGImageAlphaLast,
                     kCGColorSpaceModelRGB,
                     32});
    cases.push_back({"grey8",
                     {4,
                      3,
                      PNG_COLOR_TYPE_GRAY,
                      8,
                      PNG_INTERLACE_NONE,
                      {},
                      {},
                      [](int y) {
                          Bytes r;
                          for (int x = 0; x < 4; ++x)
                              r.push_back(level(x, y));
                          return r;
                      }},
                     [](int x, int y) { return argb(255, level(x, y), level(x, y), level(x, y)); },
                     kCGImageAlphaNone,
                     kCGColorSpaceModelMonochrome,
                     8});
    cases.push_back({"grey alpha 8",
                     {4,
                      3,
                      PNG_COLOR_TYPE_GRAY_ALPHA,
                      8,
                      PNG_INTERLACE_NONE,
                      {},
                      {},
                      [](int y) {
                          // Alpha falls along the row as 255, 205, 155, 105, while the grey level
                          // rises.
                          Bytes r;
                          for (int x = 0; x < 4; ++x)
                              r.insert(r.end(), {level(x, y), uint8_t(255 - x * 50)});
                          return r;
                      }},
                     [](int x, int y) { return argb(255 - x * 50, level(x, y), level(x, y), level(x, y)); },
                     kCGImageAlphaLast,
                     kCGColorSpaceModelMonochrome,
                     16});
    // 1 bit per pixel: row bits 1010 / 0101 / 1100 in the high nibble.
    cases.push_back({"grey1",
                     {4,
                      3,
                      PNG_COLOR_TYPE_GRAY,
                      1,
                      PNG_INTERLACE_NONE,
                      {},
                      {},
                      [](int y) {
                          // The leftmost pixel sits in the highest bit. Four pixels fill half a
                          // byte and the low half is padding.
                          return Bytes{uint8_t(y == 0 ? 0xA0 : y == 1 ? 0x50 : 0xC0)};
                      }},
                     [](int x, int y) {
                         unsigned bits = y == 0 ? 0xA : y == 1 ? 0x5 : 0xC;
                         // A 1-bit sample is stretched to the full range: in row 0, bits 1010 give
                         // 255, 0, 255, 0.
                         unsigned v = (bits >> (3 - x)) & 1 ? 255 : 0;
                         return argb(255, v, v, v);
                     },
                     kCGImageAlphaNone,
                     kCGColorSpaceModelMonochrome,
                     8});
    // 2-bit palette with transparency for entries 0 and 1.
    cases.push_back({"palette2 trns",
                     {4,
                      3,
                      PNG_COLOR_TYPE_PALETTE,
                      2,
                      PNG_INTERLACE_NONE,
                      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
                      {0, 128},
                      [](int y) {
                          // 0x1B is 00 01 10 11, entries 0 to 3 in order; 0xE4 is the same
                          // reversed; the last row uses only entry 0.
                          return Bytes{uint8_t(y == 0 ? 0x1B : y == 1 ? 0xE4 : 0x00)};
                      }},
                     [](int x, int y) {
                         int bytes[3] = {0x1B, 0xE4, 0x00};
                         // Two bits per pixel, leftmost highest. For x = 1 in row 0 the shift is
                         // 4, and 0x1B >> 4 gives entry 1.
                         int i = (bytes[y] >> (6 - 2 * x)) & 3;
                         const unsigned rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
                         // Matches the two-entry transparency list: the other two entries are
                         // opaque, and entry 0 premultiplies to an all-zero pixel.
                         unsigned a = i == 0 ? 0 : i == 1 ? 128 : 255;
                         return argb(a, rgb[i][0], rgb[i][1], rgb[i][2]);
                     },
                     kCGImageAlphaLast,
                     kCGColorSpaceModelRGB,
                     32});
    return cases;
}

TEST(ImageIO, EveryPNGColourTypeDecodes) {
    for (const PNGCase &c : pngCases()) {
        Bytes file = writePNG(c.layout);
        ASSERT_FALSE(file.empty()) << c.name;
        auto decoded = decodeImage(file.data(), file.size());
        ASSERT_TRUE(decoded.image) << c.name;
        // A PNG case carries no orientation, which is reported as 0, the code for up.
        EXPECT_EQ(decoded.orientation, 0) << c.name;
        EXPECT_EQ(CGImageGetWidth(decoded.image), 4u) << c.name;
        EXPECT_EQ(CGImageGetHeight(decoded.image), 3u) << c.name;
        EXPECT_EQ(CGImageGetAlphaInfo(decoded.image), c.alphaInfo) << c.name;
        EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(decoded.image)), c.model) << c.name;
        EXPECT_EQ(CGImageGetBitsPerPixel(decoded.image), c.bitsPerPixel) << c.name;
        EXPECT_EQ(CGImageGetBitsPerComponent(decoded.image), 8u) << c.name;
        // The picked pixel is premultiplied ARGB whatever layout the image has, so one comparison
        // serves grey, straight alpha and skipped alpha alike.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pixelAt(decoded.image, x, y), c.expect(x, y)) << c.name << " at " << x << "," << y;
    }
}

// ---- round trips ---------------------------------------------------------------

CGImageRef picture(size_t w, size_t h, bool opaque) {
    std::vector<uint32_t> px(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // Alpha runs from 0 in the left column to 255 in the right one. Width and height must
            // be at least 2, because both gradients divide by the size minus one.
            unsigned a = opaque ? 255 : unsigned((x * 255) / (w - 1));
            px[y * w + x] = argb(a, unsigned(x * 255 / (w - 1)), unsigned(y * 255 / (h - 1)), 90);
        }
    pavo::graphics::PixelLayout layout;
    // Declares the layout that argb produced: alpha in the top byte with colours already
    // multiplied, or a top byte to ignore when opaque.
    layout.bitmapInfo = opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst;
    return pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(px.data()), w, h, w * 4, layout);
}

TEST(ImageIO, PNGRoundTripKeepsPixelsAndAlpha) {
    for (bool opaque : {false, true}) {
        CGImageRef image = picture(16, 8, opaque);
        ASSERT_TRUE(image);
        Bytes png = encodePNG(image);
        ASSERT_FALSE(png.empty());
        // Colour type byte of IHDR: 6 RGBA, 2 RGB.
        EXPECT_EQ(png[25], opaque ? 2 : 6);
        auto back = decodeImage(png.data(), png.size());
        ASSERT_TRUE(back.image);
        // PNG stores straight alpha, so the premultiplied source comes back as kCGImageAlphaLast.
        // An opaque source comes back without alpha.
        EXPECT_EQ(CGImageGetAlphaInfo(back.image), opaque ? kCGImageAlphaNoneSkipLast : kCGImageAlphaLast);
        for (size_t y = 0; y < 8; ++y)
            for (size_t x = 0; x < 16; ++x) {
                uint32_t want = pixelAt(image, x, y), got = pixelAt(back.image, x, y);
                // Un-premultiplying and premultiplying again may move a channel by one.
                for (int shift = 0; shift < 32; shift += 8)
                    EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), 1) << x << "," << y;
            }
    }
    // A null image is reported as empty bytes by both encoders.
    EXPECT_TRUE(encodePNG(nullptr).empty());
    EXPECT_TRUE(encodeJPEG(nullptr, 0.5).empty());
}

// Largest difference in any colour channel; the shifts stop before 24, so alpha is left out. The
// loops follow the size of the first image, so the second must be at least as large.
int maxChannelDifference(const CGImageRef &a, const CGImageRef &b) {
    int worst = 0;
    for (size_t y = 0; y < CGImageGetHeight(a); ++y)
        for (size_t x = 0; x < CGImageGetWidth(a); ++x) {
            uint32_t p = pixelAt(a, x, y), q = pixelAt(b, x, y);
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
        }
    return worst;
}

TEST(ImageIO, JPEGQualityOrdersSizeAndFidelity) {
    CGImageRef image = picture(64, 48, true);
    // The same picture is encoded twice, so differences in size and error come from the quality
    // alone.
    Bytes high = encodeJPEG(image, 0.9), low = encodeJPEG(image, 0.3);
    ASSERT_FALSE(high.empty());
    ASSERT_FALSE(low.empty());
    EXPECT_GT(high.size(), low.size());
    auto h = decodeImage(high.data(), high.size()), l = decodeImage(low.data(), low.size());
    ASSERT_TRUE(h.image && l.image);
    EXPECT_EQ(CGImageGetAlphaInfo(h.image), kCGImageAlphaNoneSkipLast);
    // JPEG is lossy, so the high quality result is held to a bound and then to being no worse than
    // the low quality one.
    EXPECT_LE(maxChannelDifference(image, h.image), 12);
    EXPECT_LE(maxChannelDifference(image, h.image), maxChannelDifference(image, l.image));
    // Out-of-range qualities are clamped rather than refused.
    EXPECT_FALSE(encodeJPEG(image, -3).empty());
    // Equal sizes show that 7 was treated as 1.
    EXPECT_EQ(encodeJPEG(image, 7).size(), encodeJPEG(image, 1).size());
}

TEST(ImageIO, JPEGGreyAndCMYKDecode) {
    Bytes grey = writeJPEG(8, 8, JCS_GRAYSCALE, 1, [](int y) { return Bytes(8, uint8_t(y * 30)); });
    auto g = decodeImage(grey.data(), grey.size());
    ASSERT_TRUE(g.image);
    EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(g.image)), kCGColorSpaceModelMonochrome);
    EXPECT_EQ(CGImageGetAlphaInfo(g.image), kCGImageAlphaNone);
    uint32_t p = pixelAt(g.image, 3, 4);
    EXPECT_NEAR(int(p & 0xFF), 120, 4);
    EXPECT_EQ(p >> 24, 255u);

    // Plain (not inverted) CMYK: cyan ink only gives no red.
    Bytes cmyk = writeJPEG(8, 8, JCS_CMYK, 4, [](int) {
        Bytes r;
        for (int x = 0; x < 8; ++x)
            r.insert(r.end(), {255, 0, 0, 0});
        return r;
    });
    auto c = decodeImage(cmyk.data(), cmyk.size());
    ASSERT_TRUE(c.image);
    uint32_t q = pixelAt(c.image, 4, 4);
    // Full cyan absorbs red and leaves green and blue, so the expected colour is near (0, 255,
    // 255). The margins allow for lossy compression.
    EXPECT_LE(int((q >> 16) & 0xFF), 8);
    EXPECT_GE(int((q >> 8) & 0xFF), 245);
    EXPECT_GE(int(q & 0xFF), 245);
}

TEST(ImageIO, EXIFOrientationMapsToImageOrientation) {
    // EXIF 1..8 and the platform's codes: up, up mirrored, down, down mirrored,
    // left mirrored, right, right mirrored, left.
    const int expected[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2};
    // Twelve equal bytes make one line of four RGB pixels; the colour plays no part in this test.
    Bytes plain = writeJPEG(4, 4, JCS_RGB, 3, [](int) { return Bytes(12, 200); });
    for (bool big : {false, true})
        for (int exif = 1; exif <= 8; ++exif) {
            Bytes file = withOrientation(plain, exif, big);
            // Checks the raw EXIF number before its translation, so a parsing error can be told
            // from a mapping error.
            EXPECT_EQ(pavo::graphics::exifOrientationOfJPEG(file.data(), file.size()), exif);
            auto d = decodeImage(file.data(), file.size());
            ASSERT_TRUE(d.image);
            // Indexed directly by the EXIF number, with slot 0 as filler: EXIF 6 gives code 3,
            // right.
            EXPECT_EQ(d.orientation, expected[exif]) << "EXIF " << exif << (big ? " big-endian" : "");
        }
    // Numbers outside 1 to 8 fall back to 0, up.
    for (int odd : {0, 9, 255})
        EXPECT_EQ(pavo::graphics::orientationFromEXIF(odd), 0);
    auto none = decodeImage(plain.data(), plain.size());
    EXPECT_EQ(none.orientation, 0);
    // A malformed EXIF block is ignored, the image still decodes.
    Bytes broken = withOrientation(plain, 6, false);
    broken[10 + 4] = 0xFF; // IFD offset far past the segment
    EXPECT_EQ(pavo::graphics::exifOrientationOfJPEG(broken.data(), broken.size()), 0);
    EXPECT_TRUE(decodeImage(broken.data(), broken.size()).image);
}

// ---- bad input ----------------------------------------------------------------

// PNG's chunk CRC (CRC-32, reflected, polynomial 0xEDB88320).
uint32_t crc(const uint8_t *p, size_t n) {
    // The register starts with all bits set and is inverted at the end, as PNG prescribes.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // One step per bit, lowest first: the bit shifted out decides whether the polynomial is
        // mixed in.
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// A PNG signature and an IHDR with any size (the CRC right), then an empty IDAT and IEND.
Bytes claimedPNG(uint32_t w, uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends length, type, body and CRC, numbers high byte first. The length counts the body
    // only, while the CRC covers type and body but not the length.
    auto chunk = [&](const char *type, Bytes body) {
        uint32_t n = uint32_t(body.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        out.insert(out.end(), typed.begin(), typed.end());
        uint32_t c = crc(typed.data(), typed.size());
        out.insert(out.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    };
    // After the two sizes come bit depth 8 and colour type 6, RGBA, then zeros for compression,
    // filter and interlace method.
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                   uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

TEST(ImageIO, HugeClaimsAndGarbageGiveNoImage) {
    // Above the limits, and within them but with far more rows than the data could hold.
    for (auto [w, h] :
         {std::pair{100000u, 100000u}, {16385u, 1u}, {1u, 16385u}, {10000u, 10000u}, {8000u, 8000u}}) {
        // The file is 65 bytes long whatever size it claims, while 8000x8000 pixels of four bytes
        // would take 256,000,000.
        Bytes file = claimedPNG(w, h);
        EXPECT_FALSE(decodeImage(file.data(), file.size()).image) << w << "x" << h;
    }
    // A JPEG frame header claiming 60000x60000.
    Bytes jpeg = writeJPEG(8, 8, JCS_RGB, 3, [](int) { return Bytes(24, 10); });
    // Finds the frame header and overwrites its sizes. After the marker come two length bytes and
    // one precision byte, so height starts at i + 5 and width at i + 7; 0xEA60 is 60000. The bound
    // keeps i + 8 inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
            break;
        }
    EXPECT_FALSE(decodeImage(jpeg.data(), jpeg.size()).image);

    EXPECT_FALSE(decodeImage(nullptr, 0).image);
    Bytes empty;
    EXPECT_FALSE(decodeImage(empty.data(), 0).image);
    std::string text = "not an image at all, just words";
    EXPECT_FALSE(decodeImage(text.data(), text.size()).image);
    // The fixed seed gives the same junk on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        Bytes junk(64 + i * 13);
        for (auto &b : junk)
            b = uint8_t(rng());
        // Odd rounds get the first three bytes of a JPEG and even rounds the full PNG signature,
        // so the data gets past a check of the first bytes and reaches the parsers.
        junk[0] = i % 2 ? 0xFF : 0x89; // looks like JPEG or PNG at first
        if (i % 2)
            junk[1] = 0xD8, junk[2] = 0xFF;
        else
            std::memcpy(junk.data(), "\x89PNG\r\n\x1a\n", 8);
        EXPECT_FALSE(decodeImage(junk.data(), junk.size()).image);
    }
}

TEST(ImageIO, TruncatedAndCorruptFilesNeverCrash) {
    CGImageRef image = picture(32, 32, false);
    Bytes png = encodePNG(image), jpeg = encodeJPEG(image, 0.8);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    for (const Bytes *file : {&png, &jpeg})
        for (size_t cut : {size_t(4), size_t(9), size_t(40), file->size() / 2, file->size() - 10}) {
            // The cut is made by passing a shorter length for the same buffer.
            auto d = decodeImage(file->data(), cut);
            // Cut in the header: nothing; cut in the pixels: the picture's size with the rows read.
            if (d.image) {
                EXPECT_EQ(CGImageGetWidth(d.image), 32u);
                EXPECT_EQ(CGImageGetHeight(d.image), 32u);
            }
            // Four bytes don't even hold the PNG signature of eight, and nine end inside the first
            // chunk's length. From 40 on, either outcome is accepted.
            if (cut < 40) EXPECT_FALSE(d.image) << cut;
        }
    // A flipped byte in the PNG's compressed pixels fails its chunk's CRC.
    Bytes bad = png;
    // XOR with a nonzero value is sure to change the byte, while the CRC stored in the file stays
    // as it was.
    bad[bad.size() / 2] ^= 0x55;
    EXPECT_FALSE(decodeImage(bad.data(), bad.size()).image);
    // Scrambled JPEG entropy data decodes to something or nothing, never further.
    Bytes scrambled = jpeg;
    // Changes every seventh byte and leaves the last two alone, where the end marker sits. No byte
    // v equals 31v + 1 modulo 256, since 30v is even and can't give 255, so each one touched
    // really changes.
    for (size_t i = scrambled.size() / 3; i < scrambled.size() - 2; i += 7)
        scrambled[i] = uint8_t(scrambled[i] * 31 + 1);
    auto s = decodeImage(scrambled.data(), scrambled.size());
    if (s.image) EXPECT_EQ(CGImageGetWidth(s.image), 32u);
}

} // namespace
