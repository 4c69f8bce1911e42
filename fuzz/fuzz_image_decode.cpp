// Image decoding on arbitrary bytes: PNG and JPEG files, their EXIF blocks,
// and the encoders on whatever decodes.
#include "platform/graphics/ImageIO.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace pavo::graphics;
    (void)exifOrientationOfJPEG(data, size);
    DecodedImage d = decodeImage(data, size);
    if (!d.image) return 0;
    if (d.orientation < 0 || d.orientation > 7) __builtin_trap();
    // Encoding what decoded must give a file that decodes to the same size;
    // large pictures are left out to keep each run short.
    if (CGImageGetWidth(d.image) * CGImageGetHeight(d.image) > (1u << 20)) return 0;
    std::vector<uint8_t> png = encodePNG(d.image);
    DecodedImage again = decodeImage(png.data(), png.size());
    if (!again.image || CGImageGetWidth(again.image) != CGImageGetWidth(d.image) ||
        CGImageGetHeight(again.image) != CGImageGetHeight(d.image))
        __builtin_trap();
    (void)encodeJPEG(d.image, 0.5);
    return 0;
}
