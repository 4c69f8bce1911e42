#include "views/PAVOImageBuffer.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSInvocation.h"
#include "project/SystemLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

Ref<PAVOImageBuffer> bufferOf(NSUInteger w, NSUInteger h) {
    return PAVOImageBuffer::alloc()->initWithWidth_height(w, h);
}

// An image from premultiplied 0xAARRGGBB pixels, rows top first.
CGImageRef argbImage(size_t w, size_t h, const std::vector<uint32_t> &argb) {
    return pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(argb.data()), w, h, w * 4);
}

std::vector<uint8_t> bytesAt(const PAVOImageBuffer *b, NSUInteger x, NSUInteger y) {
    uint32_t v = b->getValueAt_y(x, y);
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TEST(ImageBuffer, PackedValuesHoldRedLowestAndAlphaHighest) {
    uint32_t red = PAVOImageBuffer::valueFrom_G_B_A(255, 0, 0, 255);
    EXPECT_EQ(red, 0xFF0000FFu);
    Ref<PAVOImageBuffer> b = bufferOf(3, 2);
    EXPECT_TRUE(b->setValueAt_y_value(1, 1, red));
    Ref<UIColor> c = b->getColorAt_y(1, 1);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1).get()));
    EXPECT_EQ(b->pixelData()[4 * (1 + 3 * 1)], 255);     // red byte first in memory
    EXPECT_EQ(b->pixelData()[4 * (1 + 3 * 1) + 3], 255); // alpha last
}

TEST(ImageBuffer, OffsetsRunOnIntoTheNextRowAndStopAtTheEnd) {
    Ref<PAVOImageBuffer> b = bufferOf(2, 2);
    EXPECT_TRUE(b->setRGBAt_y_R_G_B_A(1, 1, 1, 2, 3, 4)); // the last pixel
    EXPECT_EQ(bytesAt(b.get(), 1, 1), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(b->setRGBAt_y_R_G_B_A(2, 0, 9, 8, 7, 6)); // reaches (0, 1)
    EXPECT_EQ(bytesAt(b.get(), 0, 1), (std::vector<uint8_t>{9, 8, 7, 6}));

    struct Out {
        NSUInteger x, y;
    };
    for (Out o : {Out{0, 2}, Out{4, 0}, Out{NSUInteger(-1), 0}, Out{0, NSUInteger(-1)},
                  Out{NSUInteger(1) << 62, NSUInteger(1) << 62}}) {
        EXPECT_FALSE(b->getColorAt_y(o.x, o.y));
        EXPECT_EQ(b->getValueAt_y(o.x, o.y), 0u);
        EXPECT_FALSE(b->setValueAt_y_value(o.x, o.y, 1));
        EXPECT_FALSE(b->setRGBAt_y_R_G_B_A(o.x, o.y, 1, 1, 1, 1));
        EXPECT_FALSE(b->setColorAt_y_color(o.x, o.y, UIColor::redColor().get()));
    }
}

TEST(ImageBuffer, EmptyBufferAnswersNothing) {
    for (auto [w, h] : {std::pair<NSUInteger, NSUInteger>{0, 5}, {5, 0}}) {
        Ref<PAVOImageBuffer> b = bufferOf(w, h);
        EXPECT_EQ(b->width(), 0u);
        EXPECT_EQ(b->height(), 0u);
        EXPECT_EQ(b->length(), 0u);
        EXPECT_FALSE(b->getColorAt_y(0, 0));
        EXPECT_EQ(b->getValueAt_y(0, 0), 0u);
        EXPECT_FALSE(b->setValueAt_y_value(0, 0, 5));
        EXPECT_FALSE(b->image());
    }
    Ref<PAVOImageBuffer> none = PAVOImageBuffer::alloc()->initWithCGImage(nullptr);
    EXPECT_EQ(none->length(), 0u);
    EXPECT_FALSE(none->image());
}

TEST(ImageBuffer, ColourComponentsAreTruncatedToBytes) {
    Ref<PAVOImageBuffer> b = bufferOf(1, 1);
    EXPECT_FALSE(b->setColorAt_y_color(0, 0, nullptr));
    EXPECT_TRUE(b->setColorAt_y_color(0, 0, UIColor::colorWithRed_green_blue_alpha(1, 0.5, 0, 0.5).get()));
    EXPECT_EQ(bytesAt(b.get(), 0, 0), (std::vector<uint8_t>{255, 127, 0, 127}));
    // A grey colour answers its level for all three.
    EXPECT_TRUE(b->setColorAt_y_color(0, 0, UIColor::colorWithWhite_alpha(0.2, 1).get()));
    EXPECT_EQ(bytesAt(b.get(), 0, 0), (std::vector<uint8_t>{51, 51, 51, 255}));
    Ref<UIColor> c = b->getColorAt_y(0, 0);
    EXPECT_DOUBLE_EQ(UIColor_PAVOKit::red(c.get()), 51 / 255.0);
}

TEST(ImageBuffer, NewBufferIsTransparentAndItsImageIsACopy) {
    Ref<PAVOImageBuffer> b = bufferOf(4, 3);
    EXPECT_EQ(b->length(), 48u);
    EXPECT_EQ(b->getValueAt_y(3, 2), 0u);
    Ref<UIImage> before = b->image();
    ASSERT_TRUE(before);
    EXPECT_EQ(CGImageGetWidth(before->CGImage()), 4u);
    EXPECT_EQ(CGImageGetHeight(before->CGImage()), 3u);
    EXPECT_EQ(pavo::graphics::pixelAt(before->CGImage(), 1, 1), 0u);

    b->setRGBAt_y_R_G_B_A(1, 1, 255, 0, 0, 255);
    EXPECT_EQ(pavo::graphics::pixelAt(before->CGImage(), 1, 1), 0u); // unchanged
    Ref<UIImage> after = b->image();
    EXPECT_EQ(pavo::graphics::pixelAt(after->CGImage(), 1, 1), 0xFFFF0000u);
    b = nullptr;
    // The image outlives its buffer.
    EXPECT_EQ(pavo::graphics::pixelAt(after->CGImage(), 1, 1), 0xFFFF0000u);
}

TEST(ImageBuffer, PixelsOfAKnownImageAreStraightRGBATopRowFirst) {
    // Top row: opaque red, half-transparent green (premultiplied); bottom row: blue, clear.
    CGImageRef image = argbImage(2, 2, {0xFFFF0000, 0x80008000, 0xFF0000FF, 0x00000000});
    ASSERT_TRUE(image);
    Ref<PAVOImageBuffer> b = PAVOImageBuffer::alloc()->initWithCGImage(image);
    EXPECT_EQ(b->width(), 2u);
    EXPECT_EQ(b->height(), 2u);
    EXPECT_EQ(b->length(), 16u);
    EXPECT_EQ(bytesAt(b.get(), 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(bytesAt(b.get(), 1, 0), (std::vector<uint8_t>{0, 255, 0, 128}));
    EXPECT_EQ(bytesAt(b.get(), 0, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(bytesAt(b.get(), 1, 1), (std::vector<uint8_t>{0, 0, 0, 0}));

    // Through the selector, as layers without this header make buffers.
    Ref<NSObject> viaSelector = pavo::objc::send<Ref<NSObject>>(
        PAVOImageBuffer::alloc().get(), "initWithCGImage:", static_cast<const CGImageRef *>(&image));
    auto *made = dynamic_cast<PAVOImageBuffer *>(viaSelector.get());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getValueAt_y(0, 1), PAVOImageBuffer::valueFrom_G_B_A(0, 0, 255, 255));
    EXPECT_EQ(pavo::objc::send<NSUInteger>(made, "width"), 2u);
}

// Pixels read back as they were written: an image's half-transparent pixels
// come back from the buffer's image unchanged (they were darkened once per
// trip while the buffer kept premultiplied bytes and its image read them as
// straight), and what a script writes shows as written.
TEST(ImageBuffer, PixelsSurviveARoundTripThroughTheImage) {
    const std::vector<uint32_t> argb{0x80804020, 0x40400000, 0xFF336699, 0x01010101};
    CGImageRef image = argbImage(2, 2, argb);
    Ref<PAVOImageBuffer> b = PAVOImageBuffer::alloc()->initWithCGImage(image);
    for (int trip = 0; trip < 3; ++trip) {
        Ref<UIImage> again = b->image();
        ASSERT_TRUE(again);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(pavo::graphics::pixelAt(again->CGImage(), i % 2, i / 2), argb[i]) << trip << " " << i;
        b = PAVOImageBuffer::alloc()->initWithCGImage(again->CGImage());
    }
    // Half-transparent white written by a script is white at half alpha in the image.
    b->setRGBAt_y_R_G_B_A(0, 0, 255, 255, 255, 128);
    EXPECT_EQ(pavo::graphics::pixelAt(b->image()->CGImage(), 0, 0), 0x80808080u);
    EXPECT_EQ(bytesAt(PAVOImageBuffer::alloc()->initWithCGImage(b->image()->CGImage()).get(), 0, 0),
              (std::vector<uint8_t>{255, 255, 255, 128}));
}

// Components outside 0..1 saturate at a byte's ends instead of wrapping into
// another level (1.2 × 255 wrapped to 50, -0.2 to 205); NaN stores 0.
TEST(ImageBuffer, ExtendedComponentsClampToAByte) {
    Ref<PAVOImageBuffer> b = bufferOf(1, 1);
    EXPECT_TRUE(b->setColorAt_y_color(0, 0, UIColor::colorWithRed_green_blue_alpha(1.2, -0.2, NAN, 7).get()));
    EXPECT_EQ(bytesAt(b.get(), 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
}

// Sizes are checked before anything is allocated: past the drawing limits, or
// where 4 × width × height would not fit a size_t, the buffer is empty.
TEST(ImageBuffer, OversizedBuffersAreRefusedBeforeAllocating) {
    for (auto [w, h] : {std::pair<NSUInteger, NSUInteger>{NSUInteger(1) << 33, NSUInteger(1) << 33},
                        {NSUInteger(-1), 2},
                        {100000, 100000}}) {
        Ref<PAVOImageBuffer> b = bufferOf(w, h);
        EXPECT_EQ(b->length(), 0u);
        EXPECT_EQ(b->width(), 0u);
        EXPECT_FALSE(b->setValueAt_y_value(0, 0, 1));
    }
}

// Numbers that reach unsigned arguments and properties as doubles (script
// Floats, project reals) saturate at the type's ends: a negative one is 0 and
// one past the range is its largest value, where the plain cast was undefined.
TEST(ImageBuffer, DoublesConvertedToUnsignedValuesSaturate) {
    struct Case {
        double value;
        unsigned long long asU64;
        unsigned char asByte;
        long long asI64;
    };
    for (Case c : {Case{-3.5, 0, 0, -3}, Case{1e300, ~0ull, 255, LLONG_MAX}, Case{-1e300, 0, 0, LLONG_MIN},
                   Case{300.7, 300, 255, 300}, Case{NAN, 0, 0, 0}}) {
        Ref<NSNumber> n = NSNumber::numberWithDouble(c.value);
        EXPECT_EQ(n->unsignedLongLongValue(), c.asU64) << c.value;
        EXPECT_EQ(n->unsignedIntegerValue(), NSUInteger(c.asU64)) << c.value;
        EXPECT_EQ(n->unsignedCharValue(), c.asByte) << c.value;
        EXPECT_EQ(n->longLongValue(), c.asI64) << c.value;
    }
}

} // namespace
