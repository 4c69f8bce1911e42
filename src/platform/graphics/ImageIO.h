// PNG and JPEG files to images and back.
//
// Decoding reads the header first and refuses any image above the size limits
// (`kMaxImagePixels`, `kMaxImageSide`) before a pixel buffer is allocated, so
// a small file claiming a huge image costs nothing. Every PNG colour type
// (palette, grey, grey with alpha, RGB, RGBA; 1 to 16 bits; interlaced or not)
// and every JPEG colour space libjpeg reads (grey, YCbCr/RGB, CMYK/YCCK)
// becomes an image with 8 bits per component whose reported layout says what
// the file held: grey without alpha as 8-bit grey, grey with alpha as 16-bit
// grey with alpha last, colour with alpha as RGBA (alpha last, straight), and
// colour without alpha as RGB with the fourth byte skipped (none-skip-last).
//
// A PNG whose rows could not fit in its compressed data is refused the same
// way. Corrupt data gives no image; a truncated file gives the rows that could be
// read (the rest transparent or black) when the decoder got past the header
// and at least one row, and no image otherwise.
#pragma once

#include "platform/graphics/CGImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavo::graphics {

// The platform's image orientation codes (UIImageOrientation).
enum ImageOrientationCode : int {
    kOrientationUp = 0,
    kOrientationDown = 1,
    kOrientationLeft = 2,
    kOrientationRight = 3,
    kOrientationUpMirrored = 4,
    kOrientationDownMirrored = 5,
    kOrientationLeftMirrored = 6,
    kOrientationRightMirrored = 7,
};

struct DecodedImage {
    CGImageRef image;    // null when the data is no image we can read
    int orientation = 0; // an ImageOrientationCode; from a JPEG's EXIF Orientation tag, else up
};

// PNG or JPEG, told apart by their signatures.
DecodedImage decodeImage(const void *bytes, size_t length);

// EXIF Orientation values 1..8 to orientation codes; up for anything else.
int orientationFromEXIF(int exifOrientation);
// The EXIF Orientation tag of a JPEG's APP1 segment; 0 when there is none or
// the segment is malformed.
int exifOrientationOfJPEG(const void *bytes, size_t length);

// An 8-bit PNG: RGBA when the image has alpha, RGB when its alpha info is
// none or skip. Empty for a null image. `fast` trades size for time (one
// filter and the quickest compression), for screenshots and frames.
std::vector<uint8_t> encodePNG(const CGImageRef &image, bool fast = false);
// A baseline JPEG (RGB; alpha dropped over black, as the platform does);
// quality 0..1 maps to libjpeg's 0..100, values outside are clamped. Empty
// for a null image.
std::vector<uint8_t> encodeJPEG(const CGImageRef &image, double quality);

} // namespace pavo::graphics
