// Bitmap contexts draw into a caller's pixel buffer (or their own, zero
// filled) in the layout asked for. Drawing happens on an internal surface;
// the buffer is brought up to date on CGBitmapContextCreateImage,
// CGBitmapContextGetData, CGContextFlush and when the context is destroyed.
// Once CGBitmapContextGetData has handed the buffer out, what the caller
// writes into it is read back before the next drawing.
#pragma once

#include "platform/graphics/CGContext.h"

// Layouts: 8 bits per component; RGB space with 32 bits per pixel and alpha
// premultiplied first/last or none-skip first/last, byte order default, 32Big
// or 32Little; grey space with 8 bits and alpha none; a null space (or any)
// with 8 bits and alpha only. bytesPerRow 0 picks the tightest row. Null for
// any other layout, a row shorter than width pixels, or a size above the
// limits.
CGContextRef CGBitmapContextCreate(void *data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef &space, CGBitmapInfo bitmapInfo);
// Null for contexts that are not bitmap contexts.
CGImageRef CGBitmapContextCreateImage(const CGContextRef &c);
void *CGBitmapContextGetData(const CGContextRef &c);
size_t CGBitmapContextGetWidth(const CGContextRef &c);
size_t CGBitmapContextGetHeight(const CGContextRef &c);
size_t CGBitmapContextGetBytesPerRow(const CGContextRef &c);
size_t CGBitmapContextGetBitsPerComponent(const CGContextRef &c);
size_t CGBitmapContextGetBitsPerPixel(const CGContextRef &c);
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(const CGContextRef &c);
CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef &c);
CGColorSpaceRef CGBitmapContextGetColorSpace(const CGContextRef &c);
