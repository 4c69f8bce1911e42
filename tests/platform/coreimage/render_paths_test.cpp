// The fast render paths against the plain ones: colour filters run row by
// row over a source must give the bytes the whole-region path gives, and the
// Gaussian's row-wide passes the bytes of a pixel-by-pixel sum, over regions
// reaching past the extent and with reused buffers left dirty by a render
// before.
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGRectFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace render_paths_test {

struct Bitmap {
    size_t width = 0, height = 0;
    std::vector<uint32_t> px; // premultiplied 0xAARRGGBB, top row first
};

// Opaque, translucent and transparent pixels, premultiplied; or opaque only.
Bitmap noise(size_t width, size_t height, unsigned seed, bool opaque = false) {
    std::mt19937 rng(seed);
    Bitmap b{width, height, {}};
    for (size_t i = 0; i < width * height; ++i) {
        const uint32_t pick = opaque ? 3 : rng() % 4;
        const uint32_t a = pick == 0 ? 0 : pick == 1 ? 1 + rng() % 254 : 255;
        auto channel = [&] { return a ? uint32_t(rng() % (a + 1)) : 0u; };
        const uint32_t r = channel(), g = channel(), bl = channel();
        b.px.push_back((a << 24) | (r << 16) | (g << 8) | bl);
    }
    return b;
}

Ref<CIImage> imageOf(const Bitmap &b) {
    return CIImage::imageWithCGImage(pavo::graphics::imageFromARGB32(
        reinterpret_cast<const uint8_t *>(b.px.data()), b.width, b.height, b.width * 4));
}

std::vector<uint32_t> render(CIImage *image, CGRect rect) {
    CGImageRef cg = CIContext::contextWithOptions(nullptr)->createCGImage_fromRect(image, rect);
    std::vector<uint32_t> out;
    if (!cg) return out;
    for (size_t y = 0; y < cg->height(); ++y)
        for (size_t x = 0; x < cg->width(); ++x)
            out.push_back(pavo::graphics::pixelAt(cg, x, y));
    return out;
}

Ref<CIImage> apply(const char *name, Ref<CIImage> input,
                   std::vector<std::pair<const char *, double>> numbers) {
    Ref<CIFilter> f = CIFilter::filterWithName(NSString::fromUTF8(name));
    f->setValue_forKey(input.get(), "inputImage"_ns);
    for (auto &[key, value] : numbers)
        f->setValue_forKey(NSNumber::numberWithDouble(value).get(), NSString::fromUTF8(key));
    return f->outputImage();
}

// Large enough that the step buffers come from the reused pool; a white
// render of the same size first leaves them dirty.
constexpr size_t kWidth = 250, kHeight = 230;

void dirtyBuffers(CGRect rect) {
    Bitmap white{kWidth + 40, kHeight + 40,
                 std::vector<uint32_t>((kWidth + 40) * (kHeight + 40), 0xFFFFFFFF)};
    render(imageOf(white).get(), CGRectOffset(rect, 20, 20));
}

TEST(RenderPaths, ColourChainsRowByRowMatchTheWholeRegionPath) {
    using Chain = Ref<CIImage> (*)(Ref<CIImage>);
    const std::vector<std::pair<const char *, Chain>> chains = {
        {"sepia",
         [](Ref<CIImage> in) {
             return apply("CISepiaTone", in, {{"inputIntensity", 0.8}});
         }},
        {"sepia, exposure, controls",
         [](Ref<CIImage> in) {
             Ref<CIImage> a = apply("CISepiaTone", in, {{"inputIntensity", 1.0}});
             Ref<CIImage> b = apply("CIExposureAdjust", a, {{"inputEV", 0.7}});
             return apply("CIColorControls", b,
                          {{"inputSaturation", 1.4}, {"inputBrightness", -0.05}, {"inputContrast", 1.2}});
         }},
        {"sepia, cropped",
         [](Ref<CIImage> in) {
             return apply("CISepiaTone", in, {{"inputIntensity", 1.0}})
                 ->imageByCroppingToRect({{20, 10}, {150, 160}});
         }},
    };
    // Translucent pixels take the pixel-by-pixel path, runs of opaque ones the vectorised one.
    for (bool opaque : {false, true}) {
        const Bitmap bitmap = noise(kWidth, kHeight, 7, opaque);
        Ref<CIImage> source = imageOf(bitmap);
        // A recipe over the whole region is not made row by row: the chain over it takes the plain path.
        Ref<CIImage> plainSource = CIImage::imageWithExtent(
            source->extent(), [source](pavo::coreimage::Pixels &out) { out = source->render(out.region); },
            pavo::coreimage::Pixels::Start::none);
        const std::vector<CGRect> rects = {
            source->extent(),
            CGRectInset(source->extent(), -9, -5), // past every edge
            {{31, 17}, {100, 120}},                // inside, off the origin
        };
        for (const auto &[what, chain] : chains)
            for (const CGRect &rect : rects) {
                Ref<CIImage> fast = chain(source), plain = chain(plainSource);
                ASSERT_TRUE(fast->rowRecipe()) << what;
                ASSERT_FALSE(plain->rowRecipe()) << what;
                const std::vector<uint32_t> expected = render(plain.get(), rect);
                dirtyBuffers(rect);
                const std::vector<uint32_t> actual = render(fast.get(), rect);
                ASSERT_EQ(actual.size(), expected.size()) << what;
                ASSERT_FALSE(actual.empty()) << what;
                size_t differing = 0;
                for (size_t i = 0; i < actual.size(); ++i)
                    differing += actual[i] != expected[i];
                EXPECT_EQ(differing, 0u) << what << " over " << rect.origin.x << "," << rect.origin.y
                                         << (opaque ? ", opaque" : "");
            }
    }
}

// Sepia at full strength worked out pixel by pixel in the plain form:
// unpremultiply, the matrix, premultiply, then the context's rounding.
TEST(RenderPaths, SepiaGivesThePlainFormulasBytes) {
    const Bitmap bitmap = noise(kWidth, kHeight, 5);
    Ref<CIImage> sepia = apply("CISepiaTone", imageOf(bitmap), {{"inputIntensity", 1.0}});
    dirtyBuffers(sepia->extent());
    const std::vector<uint32_t> actual = render(sepia.get(), sepia->extent());
    ASSERT_EQ(actual.size(), bitmap.px.size());
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    size_t differing = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const uint32_t p = bitmap.px[i];
        float c[4] = {float((p >> 16) & 0xFF) / 255.0f, float((p >> 8) & 0xFF) / 255.0f,
                      float(p & 0xFF) / 255.0f, float(p >> 24) / 255.0f};
        if (c[3] > 0) {
            pavo::coreimage::unpremultiply(c);
            const float r = c[0], g = c[1], b = c[2];
            const float s[3] = {0.393f * r + 0.769f * g + 0.189f * b, 0.349f * r + 0.686f * g + 0.168f * b,
                                0.272f * r + 0.534f * g + 0.131f * b};
            for (int k = 0; k < 3; ++k)
                c[k] += (s[k] - c[k]) * 1.0f;
            pavo::coreimage::premultiply(c);
        }
        const uint32_t a = byte(c[3]);
        const uint32_t expected = (a << 24) | (std::min(byte(c[0]), a) << 16) |
                                  (std::min(byte(c[1]), a) << 8) | std::min(byte(c[2]), a);
        differing += actual[i] != expected;
    }
    EXPECT_EQ(differing, 0u);
}

// The Gaussian as it was first written: pixel by pixel, four channels at a
// time, tap after tap from a cleared sum; then the context's bytes by lround.
std::vector<uint32_t> plainGaussian(const Bitmap &b, double sigma, CGRect rect) {
    const auto half = int64_t(std::ceil(3 * sigma));
    std::vector<float> weights(size_t(2 * half + 1));
    double sum = 0;
    for (int64_t k = -half; k <= half; ++k)
        sum += weights[size_t(k + half)] = float(std::exp(-double(k * k) / (2 * sigma * sigma)));
    for (float &w : weights)
        w = float(w / sum);
    const auto rx = int64_t(rect.origin.x), ry = int64_t(rect.origin.y);
    const auto rw = int64_t(rect.size.width), rh = int64_t(rect.size.height);
    // Source pixel (x, y) of image space (y up), premultiplied floats; clear outside.
    auto src = [&](int64_t x, int64_t y, int i) -> float {
        if (x < 0 || y < 0 || x >= int64_t(b.width) || y >= int64_t(b.height)) return 0.0f;
        const uint32_t p = b.px[size_t(int64_t(b.height) - 1 - y) * b.width + size_t(x)];
        const int shift[4] = {16, 8, 0, 24};
        return float((p >> shift[i]) & 0xFF) / 255.0f;
    };
    std::vector<float> across(size_t(rw * (rh + 2 * half) * 4), 0.0f), out(size_t(rw * rh * 4), 0.0f);
    for (int64_t y = ry - half; y < ry + rh + half; ++y)
        for (int64_t x = rx; x < rx + rw; ++x) {
            float *o = &across[size_t(((y - ry + half) * rw + (x - rx)) * 4)];
            for (int64_t k = -half; k <= half; ++k)
                for (int i = 0; i < 4; ++i)
                    o[i] += weights[size_t(k + half)] * src(x + k, y, i);
        }
    for (int64_t y = ry; y < ry + rh; ++y)
        for (int64_t x = rx; x < rx + rw; ++x) {
            float *o = &out[size_t(((y - ry) * rw + (x - rx)) * 4)];
            for (int64_t k = -half; k <= half; ++k)
                for (int i = 0; i < 4; ++i)
                    o[i] += weights[size_t(k + half)] *
                            across[size_t(((y + k - ry + half) * rw + (x - rx)) * 4) + size_t(i)];
        }
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::vector<uint32_t> bytes;
    for (int64_t row = 0; row < rh; ++row) {
        const float *p = &out[size_t((rh - 1 - row) * rw * 4)];
        for (int64_t col = 0; col < rw; ++col, p += 4) {
            const uint32_t a = byte(p[3]);
            bytes.push_back((a << 24) | (std::min(byte(p[0]), a) << 16) | (std::min(byte(p[1]), a) << 8) |
                            std::min(byte(p[2]), a));
        }
    }
    return bytes;
}

TEST(RenderPaths, GaussianRowPassesGiveThePixelByPixelBytes) {
    const Bitmap bitmap = noise(kWidth, kHeight, 11);
    Ref<CIImage> source = imageOf(bitmap);
    for (double sigma : {1.5, 4.0}) {
        Ref<CIImage> blurred = apply("CIGaussianBlur", source, {{"inputRadius", sigma}});
        // The grown extent, and a corner cut reaching past the source.
        for (CGRect rect : {blurred->extent(), CGRect{{-6, 140}, {120, 100}}}) {
            const std::vector<uint32_t> expected = plainGaussian(bitmap, sigma, rect);
            dirtyBuffers(rect);
            const std::vector<uint32_t> actual = render(blurred.get(), rect);
            ASSERT_EQ(actual.size(), expected.size()) << sigma;
            size_t differing = 0;
            for (size_t i = 0; i < actual.size(); ++i)
                differing += actual[i] != expected[i];
            EXPECT_EQ(differing, 0u) << "sigma " << sigma << " over " << rect.origin.x << ","
                                     << rect.origin.y;
        }
    }
}

} // namespace render_paths_test
