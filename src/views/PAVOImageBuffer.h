// Direct access to an image's pixels for scripts: 8-bit RGBA pixels, rows top
// to bottom with no padding, four bytes per pixel in the order red, green,
// blue, alpha. Pixel (x, y) starts at byte 4 × (x + width × y); an access
// checks only that this offset lies inside the block, so an x at or beyond the
// width reaches the next row.
//
// Packed value: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (in
// memory order the pixel's own bytes).
//
// Pixels are straight (not premultiplied) throughout: an image's pixels are
// unpremultiplied once drawn in, `image` reads the bytes as straight and what
// a script writes is taken as it is, so every pixel reads back as it was
// written. Colour components outside 0..1 clamp to a byte. A buffer whose set-up failed keeps the image's
// width and height but holds no pixels: every access fails and `image` is nil.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

#include <cstdint>
#include <mutex>
#include <vector>

class PAVOImageBuffer : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOImageBuffer, NSObject)
  public:
    PAVOImageBuffer() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOImageBuffer> &b);

    // The image drawn into a zero-filled RGBA block of its pixel size, then
    // unpremultiplied; an empty buffer for a null image. Sizes past the
    // drawing limits are refused before anything is allocated. Failures are logged.
    Ref<PAVOImageBuffer> initWithCGImage(const CGImageRef &image);
    // A transparent black block; both sides must be non-zero, else an empty
    // buffer of size 0 × 0.
    Ref<PAVOImageBuffer> initWithWidth_height(NSUInteger width, NSUInteger height);

    static uint32_t valueFrom_G_B_A(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

    Ref<UIColor> getColorAt_y(NSUInteger x, NSUInteger y) const;
    uint32_t getValueAt_y(NSUInteger x, NSUInteger y) const;
    BOOL setColorAt_y_color(NSUInteger x, NSUInteger y, UIColor *color);
    BOOL setValueAt_y_value(NSUInteger x, NSUInteger y, uint32_t value);
    BOOL setRGBAt_y_R_G_B_A(NSUInteger x, NSUInteger y, uint8_t red, uint8_t green, uint8_t blue,
                            uint8_t alpha);
    // A new image over a copy of the bytes (straight alpha); nil without pixels.
    Ref<UIImage> image() const;

    NSUInteger width() const { return width_; }
    NSUInteger height() const { return height_; }
    // Bytes of pixel data; 0 when there is none.
    NSUInteger length() const { return pixels_.size(); }
    // The pixel bytes (for C++ callers); null without pixels.
    const uint8_t *pixelData() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    uint8_t *mutablePixelData() { return pixels_.empty() ? nullptr : pixels_.data(); }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *instance) override;

  private:
    // The pixel's first byte, or null when the offset is out of range.
    uint8_t *pixel(NSUInteger x, NSUInteger y);
    const uint8_t *pixel(NSUInteger x, NSUInteger y) const;
    // Registered form of initWithCGImage: (a borrowed pointer to the image
    // reference, so that callers without this header can pass one).
    Ref<PAVOImageBuffer> initWithCGImageReference(const CGImageRef *image) {
        return initWithCGImage(image ? *image : CGImageRef());
    }

    std::vector<uint8_t> pixels_; // empty: no pixel data
    mutable std::mutex runtimeMutex_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    NSUInteger width_ = 0;
    NSUInteger height_ = 0;
};
