// Conversions between the pixel layouts contexts and images accept and the
// one form drawing uses (premultiplied ARGB32 in native order).
#pragma once

#include "platform/graphics/CGImage.h"

#include <cstddef>
#include <cstdint>

namespace pavo::graphics {
enum class LayoutUse { Image, Context };
// Fills in the model from space (alpha only needs none) and checks the layout;
// false when the layout is not accepted for that use.
bool checkLayout(PixelLayout &layout, const CGColorSpaceRef &space, LayoutUse use);
size_t bytesPerPixel(const PixelLayout &layout);
bool hasAlpha(CGImageAlphaInfo info);
// Native ARGB32 already: the buffer can be drawn into as is.
bool isNativeARGB32(const PixelLayout &layout);
// Rows of width pixels from src (layout, srcStride) into ARGB32 dst.
void importPixels(const uint8_t *src, size_t srcStride, const PixelLayout &layout, uint8_t *dst,
                  size_t dstStride, size_t width, size_t height);
// And back; opaque layouts take the colour as is and write 0xFF skip bytes.
void exportPixels(const uint8_t *src, size_t srcStride, const PixelLayout &layout, uint8_t *dst,
                  size_t dstStride, size_t width, size_t height);
} // namespace pavo::graphics
