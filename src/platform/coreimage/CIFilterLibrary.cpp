// The filters this player knows: at least one of every category scripts can
// ask for, under the platform's names and input keys. Each output function
// reads a snapshot of the inputs and answers a new image whose recipe holds
// only copies (numbers, colours) and immutable images.
//
// Colour maths is done on straight colour in the image's own encoded values
// (no linear-light conversion): what a script sees in the output bytes is
// what the formulas below say, which keeps tests exact.
#include "platform/coreimage/CIFilter.h"

#include "platform/graphics/CGRectFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using pavo::coreimage::FilterDefinition;
using pavo::coreimage::FilterInputs;
using pavo::coreimage::InputKind;
using pavo::coreimage::Pixels;
using pavo::coreimage::Region;

namespace {
using Color = std::array<float, 4>;

constexpr double kPi = std::numbers::pi;
// Luma weights of the platform's colour filters.
constexpr float kLuma[3] = {0.2125f, 0.7154f, 0.0721f};

float luma(const float c[4]) {
    return kLuma[0] * c[0] + kLuma[1] * c[1] + kLuma[2] * c[2];
}

Color premultiplied(const std::vector<double> &straight) {
    Color c{float(straight[0]), float(straight[1]), float(straight[2]), float(straight[3])};
    pavo::coreimage::premultiply(c.data());
    return c;
}

// fn on the straight colour of one premultiplied pixel. An opaque pixel
// needs no division: dividing by 1 changes nothing, the clamps stay.
template <class F> inline void mapStraight(float *c, const F &fn) {
    if (c[3] <= 0) return;
    if (c[3] == 1.0f) {
        for (int i = 0; i < 3; ++i)
            c[i] = std::clamp(c[i], 0.0f, 1.0f);
    } else {
        pavo::coreimage::unpremultiply(c);
    }
    fn(c);
    pavo::coreimage::premultiply(c);
}

// fn over m opaque pixels: the same clamps, fn and premultiply as
// mapStraight, in a loop without branches the compiler vectorises.
template <class F> [[gnu::always_inline]] inline void mapOpaque(float *p, size_t m, const F &fn) {
    for (size_t j = 0; j < m; ++j) {
        float *q = p + j * 4;
        for (int k = 0; k < 3; ++k)
            q[k] = std::clamp(q[k], 0.0f, 1.0f);
        fn(q);
        pavo::coreimage::premultiply(q);
    }
}
template <class F> void mapOpaquePlain(float *p, size_t m, const F &fn) {
    mapOpaque(p, m, fn);
}
template <class F> __attribute__((target("avx2"))) void mapOpaqueAVX2(float *p, size_t m, const F &fn) {
    mapOpaque(p, m, fn);
}

// mapStraight over n pixels. Runs of opaque pixels (a camera's frames are
// all opaque) take mapOpaque, built for AVX2 too where the machine has it.
template <class F> void mapRows(float *c, size_t n, const F &fn) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    constexpr size_t kRun = 64;
    for (size_t i = 0; i < n; i += kRun) {
        const size_t m = std::min(kRun, n - i);
        float *p = c + i * 4;
        bool opaque = true;
        for (size_t j = 0; j < m; ++j)
            opaque &= p[j * 4 + 3] == 1.0f;
        if (!opaque) {
            for (size_t j = 0; j < m; ++j)
                mapStraight(p + j * 4, fn);
        } else if (avx2) {
            mapOpaqueAVX2(p, m, fn);
        } else {
            mapOpaquePlain(p, m, fn);
        }
    }
}

// An image whose every pixel is fn of the same pixel of `in`, in straight colour.
template <class F> Ref<CIImage> pointOp(Ref<CIImage> in, F fn) {
    if (!in) return nullptr;
    CGRect extent = in->extent();
    if (in->rowRecipe()) {
        // Over an image made row by row: each band is made and changed while
        // in cache, and a chain of colour filters runs as one pass.
        return CIImage::imageWithRows(extent, [in, fn](Pixels &out, int64_t y0, int64_t y1) {
            in->rowRecipe()(out, y0, y1);
            mapRows(out.at(out.region.x, y0), size_t((y1 - y0) * out.region.width), fn);
        });
    }
    return CIImage::imageWithExtent(
        extent,
        [in, fn](Pixels &out) {
            out = in->render(out.region);
            float *pixels = out.rgba.data();
            pavo::coreimage::forEachBand(int64_t(out.rgba.size() / 4), 8192, [&](int64_t begin, int64_t end) {
                mapRows(pixels + begin * 4, size_t(end - begin), fn);
            });
        },
        Pixels::Start::none);
}

// Two images combined pixel by pixel (premultiplied) over the union of their extents.
template <class F> Ref<CIImage> combine(Ref<CIImage> a, Ref<CIImage> b, F fn) {
    if (!a || !b) return nullptr;
    CGRect extent = CGRectUnion(a->extent(), b->extent());
    return CIImage::imageWithExtent(extent, [a, b, fn](Pixels &out) {
        Pixels pa = a->render(out.region), pb = b->render(out.region);
        for (size_t i = 0; i < out.rgba.size(); i += 4)
            fn(&pa.rgba[i], &pb.rgba[i], &out.rgba[i]);
    });
}

// A generator: fn(x, y, out) at each pixel centre, everywhere.
template <class F> Ref<CIImage> generate(F fn) {
    return CIImage::imageWithExtent(CGRectInfinite, [fn](Pixels &out) {
        for (int64_t y = out.region.y; y < out.region.maxY(); ++y)
            for (int64_t x = out.region.x; x < out.region.maxX(); ++x)
                fn(double(x) + 0.5, double(y) + 0.5, out.at(x, y));
    });
}

void mix(const float *a, const float *b, double t, float *out) {
    for (int i = 0; i < 4; ++i)
        out[i] = float(a[i] + (b[i] - a[i]) * t);
}

// ---- blur and sharpen ----

// Convolutions over rows of floats: o[i] = Σk weights[k] × tap k at i, the
// taps added in order k = 0, 1, … from the first product, so every sum is
// the one a pixel-by-pixel loop makes. A block of sums stays in registers
// while all taps pass over it. Built for AVX2 too (no FMA: fused products
// would round differently) and chosen at load on a machine that has it.
constexpr size_t kBlock = 64;

// Taps one pixel (stride floats) apart along a row of n floats.
__attribute__((target_clones("avx2", "default"))) void convolveAcross(float *__restrict o, const float *row,
                                                                      size_t stride, size_t n,
                                                                      const float *weights, size_t taps) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        float acc[kBlock];
        for (size_t j = 0; j < kBlock; ++j)
            acc[j] = weights[0] * row[i + j];
        for (size_t k = 1; k < taps; ++k) {
            const float w = weights[k], *q = row + k * stride + i;
            for (size_t j = 0; j < kBlock; ++j)
                acc[j] += w * q[j];
        }
        for (size_t j = 0; j < kBlock; ++j)
            o[i + j] = acc[j];
    }
    for (; i < n; ++i) {
        float sum = weights[0] * row[i];
        for (size_t k = 1; k < taps; ++k)
            sum += weights[k] * row[k * stride + i];
        o[i] = sum;
    }
}

// `rows` output rows of n floats (outStride apart) down a column of rows
// (inStride apart): output row r takes input rows r … r + taps − 1. A strip
// of columns at a time, so the rows it reads stay in cache from one output
// row to the next.
__attribute__((target_clones("avx2", "default"))) void convolveDown(float *__restrict o, size_t outStride,
                                                                    const float *in, size_t inStride,
                                                                    size_t rows, size_t n,
                                                                    const float *weights, size_t taps) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t r = 0; r < rows; ++r) {
            const float *p = in + r * inStride + i;
            float acc[kBlock];
            for (size_t j = 0; j < kBlock; ++j)
                acc[j] = weights[0] * p[j];
            for (size_t k = 1; k < taps; ++k) {
                const float w = weights[k], *q = p + k * inStride;
                for (size_t j = 0; j < kBlock; ++j)
                    acc[j] += w * q[j];
            }
            for (size_t j = 0; j < kBlock; ++j)
                o[r * outStride + i + j] = acc[j];
        }
    for (; i < n; ++i)
        for (size_t r = 0; r < rows; ++r) {
            const float *p = in + r * inStride + i;
            float sum = weights[0] * p[0];
            for (size_t k = 1; k < taps; ++k)
                sum += weights[k] * p[k * inStride];
            o[r * outStride + i] = sum;
        }
}

// A Gaussian of standard deviation sigma, cut at three deviations; the image
// grows by that much, fading to transparent past its edges.
Ref<CIImage> gaussian(Ref<CIImage> in, double sigma) {
    if (!in) return nullptr;
    if (!(sigma >= 0.1)) return in;
    const auto half = int64_t(std::ceil(3 * sigma));
    std::vector<float> weights(size_t(2 * half + 1));
    double sum = 0;
    for (int64_t k = -half; k <= half; ++k)
        sum += weights[size_t(k + half)] = float(std::exp(-double(k * k) / (2 * sigma * sigma)));
    for (float &w : weights)
        w = float(w / sum);
    CGRect extent = in->extent();
    if (!CGRectIsInfinite(extent)) extent = CGRectInset(extent, -double(half), -double(half));
    return CIImage::imageWithExtent(
        extent,
        [in, half, weights](Pixels &out) {
            const Region r = out.region, wide = r.outset(half);
            Pixels across(Region{r.x, r.y - half, r.width, r.height + 2 * half}, Pixels::Start::unset);
            const size_t taps = weights.size(), span = size_t(r.width) * 4;
            // Over an image made row by row, each band of source rows is made
            // and blurred across while in cache; otherwise the source is
            // rendered whole first. Rows are independent: bands run side by side.
            const Pixels whole = in->rowRecipe() ? Pixels(Region{}, Pixels::Start::none) : in->render(wide);
            pavo::coreimage::forEachBand(across.region.height, 8, [&](int64_t begin, int64_t end) {
                const int64_t y0 = across.region.y + begin, y1 = across.region.y + end;
                constexpr int64_t kRows = 8;
                for (int64_t band = y0; band < y1; band += kRows) {
                    const int64_t bandEnd = std::min(y1, band + kRows);
                    Pixels rows(Region{}, Pixels::Start::none);
                    if (in->rowRecipe()) {
                        rows = Pixels(Region{wide.x, band, wide.width, bandEnd - band}, Pixels::Start::unset);
                        in->rowRecipe()(rows, band, bandEnd);
                    }
                    const Pixels &src = in->rowRecipe() ? rows : whole;
                    for (int64_t y = band; y < bandEnd; ++y)
                        convolveAcross(across.at(r.x, y), src.at(wide.x, y), 4, span, weights.data(), taps);
                }
            });
            pavo::coreimage::forEachBand(r.height, 8, [&](int64_t begin, int64_t end) {
                const int64_t y = r.y + begin;
                convolveDown(out.at(r.x, y), span, across.at(r.x, y - half), span, size_t(end - begin), span,
                             weights.data(), taps);
            });
        },
        Pixels::Start::unset);
}

Ref<CIImage> gaussianBlur(const FilterInputs &in) {
    return gaussian(in.image("inputImage"), in.number("inputRadius"));
}

Ref<CIImage> boxBlur(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    const auto half = int64_t(std::floor(std::max(0.0, in.number("inputRadius")) / 2));
    if (!image || half == 0) return image;
    CGRect extent = image->extent();
    if (!CGRectIsInfinite(extent)) extent = CGRectInset(extent, -double(half), -double(half));
    return CIImage::imageWithExtent(extent, [image, half](Pixels &out) {
        const Region r = out.region;
        Pixels src = image->render(r.outset(half));
        const auto n = float((2 * half + 1) * (2 * half + 1));
        for (int64_t y = r.y; y < r.maxY(); ++y)
            for (int64_t x = r.x; x < r.maxX(); ++x) {
                float *o = out.at(x, y);
                for (int64_t dy = -half; dy <= half; ++dy)
                    for (int64_t dx = -half; dx <= half; ++dx)
                        for (int i = 0; i < 4; ++i)
                            o[i] += src.at(x + dx, y + dy)[i] / n;
            }
    });
}

// in + (in − blurred) × intensity, inside the input's extent.
Ref<CIImage> unsharpMask(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    Ref<CIImage> soft = gaussian(image, in.number("inputRadius"));
    if (!image) return nullptr;
    const double intensity = in.number("inputIntensity");
    return CIImage::imageWithExtent(image->extent(), [image, soft, intensity](Pixels &out) {
        Pixels sharp = image->render(out.region), blurred = soft->render(out.region);
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            float *o = &out.rgba[i];
            for (int k = 0; k < 4; ++k)
                o[k] = float(sharp.rgba[i + k] + (sharp.rgba[i + k] - blurred.rgba[i + k]) * intensity);
            o[3] = std::clamp(o[3], 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k)
                o[k] = std::clamp(o[k], 0.0f, o[3]);
        }
    });
}

// ---- colour adjustment and effects ----

// Saturation about the luma, then brightness added, then contrast about 0.5.
Ref<CIImage> colorControls(const FilterInputs &in) {
    const auto saturation = float(in.number("inputSaturation"));
    const auto brightness = float(in.number("inputBrightness"));
    const auto contrast = float(in.number("inputContrast"));
    return pointOp(in.image("inputImage"), [=](float *c) {
        const float l = luma(c);
        for (int i = 0; i < 3; ++i)
            c[i] = ((l + (c[i] - l) * saturation) + brightness - 0.5f) * contrast + 0.5f;
    });
}

// Each component times 2^EV.
Ref<CIImage> exposureAdjust(const FilterInputs &in) {
    const auto gain = float(std::exp2(std::clamp(in.number("inputEV"), -20.0, 20.0)));
    return pointOp(in.image("inputImage"), [=](float *c) {
        for (int i = 0; i < 3; ++i)
            c[i] *= gain;
    });
}

Ref<CIImage> sepiaTone(const FilterInputs &in) {
    const auto intensity = float(std::clamp(in.number("inputIntensity"), 0.0, 1.0));
    return pointOp(in.image("inputImage"), [=](float *c) {
        const float r = c[0], g = c[1], b = c[2];
        const float s[3] = {0.393f * r + 0.769f * g + 0.189f * b, 0.349f * r + 0.686f * g + 0.168f * b,
                            0.272f * r + 0.534f * g + 0.131f * b};
        for (int i = 0; i < 3; ++i)
            c[i] += (s[i] - c[i]) * intensity;
    });
}

Ref<CIImage> colorInvert(const FilterInputs &in) {
    return pointOp(in.image("inputImage"), [](float *c) {
        for (int i = 0; i < 3; ++i)
            c[i] = 1 - c[i];
    });
}

// The luma times the colour, mixed in by intensity.
Ref<CIImage> colorMonochrome(const FilterInputs &in) {
    const std::vector<double> tint = in.color("inputColor");
    const auto intensity = float(std::clamp(in.number("inputIntensity"), 0.0, 1.0));
    return pointOp(in.image("inputImage"), [=](float *c) {
        const float l = luma(c);
        for (int i = 0; i < 3; ++i)
            c[i] += (l * float(tint[size_t(i)]) - c[i]) * intensity;
    });
}

// ---- compositing and transitions ----

Ref<CIImage> sourceOver(const FilterInputs &in) {
    return combine(in.image("inputImage"), in.image("inputBackgroundImage"),
                   [](const float *f, const float *b, float *o) {
                       for (int i = 0; i < 4; ++i)
                           o[i] = f[i] + b[i] * (1 - f[3]);
                   });
}

Ref<CIImage> multiply(const FilterInputs &in) {
    return combine(in.image("inputImage"), in.image("inputBackgroundImage"),
                   [](const float *f, const float *b, float *o) {
                       for (int i = 0; i < 3; ++i)
                           o[i] = f[i] * b[i] + f[i] * (1 - b[3]) + b[i] * (1 - f[3]);
                       o[3] = f[3] + b[3] * (1 - f[3]);
                   });
}

Ref<CIImage> dissolve(const FilterInputs &in) {
    const double t = std::clamp(in.number("inputTime"), 0.0, 1.0);
    return combine(in.image("inputImage"), in.image("inputTargetImage"),
                   [t](const float *a, const float *b, float *o) { mix(a, b, t, o); });
}

// ---- distortion, geometry and tiles ----

// Points inside the radius turn about the centre by angle × (1 − d/radius)²:
// most at the centre, not at all at the rim.
Ref<CIImage> twirl(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    if (!image) return nullptr;
    const CGPoint c = in.point("inputCenter");
    const double radius = std::max(0.0, in.number("inputRadius")), angle = in.number("inputAngle");
    return CIImage::imageWithExtent(image->extent(), [image, c, radius, angle](Pixels &out) {
        Region need =
            out.region.unite(Region::covering({{c.x - radius, c.y - radius}, {2 * radius, 2 * radius}})
                                 .intersect(out.region.outset(int64_t(std::ceil(2 * radius)))));
        if (!CGRectIsInfinite(image->extent())) need = need.intersect(Region::covering(image->extent()));
        Pixels src = image->render(need.outset(1));
        for (int64_t y = out.region.y; y < out.region.maxY(); ++y)
            for (int64_t x = out.region.x; x < out.region.maxX(); ++x) {
                double dx = double(x) + 0.5 - c.x, dy = double(y) + 0.5 - c.y;
                double d = std::hypot(dx, dy);
                if (d < radius) {
                    double t = 1 - d / radius, turn = angle * t * t;
                    double cs = std::cos(turn), sn = std::sin(turn);
                    double rx = dx * cs - dy * sn, ry = dx * sn + dy * cs;
                    dx = rx;
                    dy = ry;
                }
                src.sample(c.x + dx, c.y + dy, out.at(x, y));
            }
    });
}

Ref<CIImage> affineTransform(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    return image ? image->imageByApplyingTransform(in.transform("inputTransform")) : nullptr;
}

Ref<CIImage> crop(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    return image ? image->imageByCroppingToRect(in.rect("inputRectangle")) : nullptr;
}

// The transformed image with its edge pixels repeated outwards for ever.
Ref<CIImage> affineClamp(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    return image ? image->imageByApplyingTransform(in.transform("inputTransform"))->imageByClampingToExtent()
                 : nullptr;
}

// ---- stylize, halftone and reduction ----

// Square cells of `scale` pixels lined up on the centre, each the average of
// the input inside it.
Ref<CIImage> pixellate(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    if (!image) return nullptr;
    const CGPoint c = in.point("inputCenter");
    const double s = std::max(1.0, in.number("inputScale"));
    return CIImage::imageWithExtent(image->extent(), [image, c, s](Pixels &out) {
        const Region r = out.region;
        // The pixels whose centres fall in cell i of an axis.
        auto first = [s](double origin, int64_t i) {
            return int64_t(std::ceil(origin + double(i) * s - 0.5));
        };
        auto cell = [s](double origin, int64_t p) {
            return int64_t(std::floor((double(p) + 0.5 - origin) / s));
        };
        const int64_t cx0 = cell(c.x, r.x), cx1 = cell(c.x, r.maxX() - 1);
        const int64_t cy0 = cell(c.y, r.y), cy1 = cell(c.y, r.maxY() - 1);
        const Region need{first(c.x, cx0), first(c.y, cy0), first(c.x, cx1 + 1) - first(c.x, cx0),
                          first(c.y, cy1 + 1) - first(c.y, cy0)};
        Pixels src = image->render(need);
        for (int64_t iy = cy0; iy <= cy1; ++iy)
            for (int64_t ix = cx0; ix <= cx1; ++ix) {
                const int64_t x0 = first(c.x, ix), x1 = first(c.x, ix + 1);
                const int64_t y0 = first(c.y, iy), y1 = first(c.y, iy + 1);
                double sum[4] = {0, 0, 0, 0};
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x)
                        for (int i = 0; i < 4; ++i)
                            sum[i] += src.at(x, y)[i];
                const double n = double(std::max<int64_t>(1, (x1 - x0) * (y1 - y0)));
                for (int64_t y = std::max(y0, r.y); y < std::min(y1, r.maxY()); ++y)
                    for (int64_t x = std::max(x0, r.x); x < std::min(x1, r.maxX()); ++x)
                        for (int i = 0; i < 4; ++i)
                            out.at(x, y)[i] = float(sum[i] / n);
            }
    });
}

// Grey dots on a grid of `width` turned by the angle about the centre: a
// pixel is white where its luma passes the screen's value there, black
// elsewhere, with a ramp between whose width falls as sharpness rises.
Ref<CIImage> dotScreen(const FilterInputs &in) {
    const CGPoint c = in.point("inputCenter");
    const double angle = in.number("inputAngle");
    const double width = std::max(1.0, in.number("inputWidth"));
    const double ramp = std::max(1e-3, 1 - std::clamp(in.number("inputSharpness"), 0.0, 1.0));
    const double cs = std::cos(angle), sn = std::sin(angle);
    Ref<CIImage> image = in.image("inputImage");
    if (!image) return nullptr;
    return CIImage::imageWithExtent(image->extent(), [=](Pixels &out) {
        out = image->render(out.region);
        for (int64_t y = out.region.y; y < out.region.maxY(); ++y)
            for (int64_t x = out.region.x; x < out.region.maxX(); ++x) {
                float *p = out.at(x, y);
                if (p[3] <= 0) continue;
                pavo::coreimage::unpremultiply(p);
                const double dx = double(x) + 0.5 - c.x, dy = double(y) + 0.5 - c.y;
                const double u = (dx * cs + dy * sn) * 2 * kPi / width,
                             v = (dy * cs - dx * sn) * 2 * kPi / width;
                const double screen = 0.5 + 0.25 * (std::cos(u) + std::cos(v));
                const auto grey = float(std::clamp((luma(p) - screen) / ramp + 0.5, 0.0, 1.0));
                p[0] = p[1] = p[2] = grey;
                pavo::coreimage::premultiply(p);
            }
    });
}

// One pixel at the extent's origin: the average of the input over the extent.
Ref<CIImage> areaAverage(const FilterInputs &in) {
    Ref<CIImage> image = in.image("inputImage");
    if (!image) return nullptr;
    const CGRect area = in.rect("inputExtent");
    if (CGRectIsEmpty(area)) return CIImage::emptyImage();
    const Region whole = Region::covering(CGRectIntegral(area));
    return CIImage::imageWithExtent({{double(whole.x), double(whole.y)}, {1, 1}},
                                    [image, whole](Pixels &out) {
                                        if (!out.contains(whole.x, whole.y)) return;
                                        Pixels src = image->render(whole);
                                        double sum[4] = {0, 0, 0, 0};
                                        for (size_t i = 0; i < src.rgba.size(); i += 4)
                                            for (int k = 0; k < 4; ++k)
                                                sum[k] += src.rgba[i + k];
                                        const double n = double(whole.width * whole.height);
                                        for (int k = 0; k < 4; ++k)
                                            out.at(whole.x, whole.y)[k] = float(sum[k] / n);
                                    });
}

// ---- gradients and generators ----

Ref<CIImage> linearGradient(const FilterInputs &in) {
    const CGPoint p0 = in.point("inputPoint0"), p1 = in.point("inputPoint1");
    const Color c0 = premultiplied(in.color("inputColor0")), c1 = premultiplied(in.color("inputColor1"));
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
    return generate([=](double x, double y, float *o) {
        double t = len2 > 0 ? ((x - p0.x) * dx + (y - p0.y) * dy) / len2 : 0;
        mix(c0.data(), c1.data(), std::clamp(t, 0.0, 1.0), o);
    });
}

Ref<CIImage> radialGradient(const FilterInputs &in) {
    const CGPoint c = in.point("inputCenter");
    const double r0 = in.number("inputRadius0"), r1 = in.number("inputRadius1");
    const Color c0 = premultiplied(in.color("inputColor0")), c1 = premultiplied(in.color("inputColor1"));
    return generate([=](double x, double y, float *o) {
        const double d = std::hypot(x - c.x, y - c.y);
        double t = r1 != r0 ? (d - r0) / (r1 - r0) : (d < r0 ? 0 : 1);
        mix(c0.data(), c1.data(), std::clamp(t, 0.0, 1.0), o);
    });
}

Ref<CIImage> constantColor(const FilterInputs &in) {
    const std::vector<double> c = in.color("inputColor");
    Ref<CIColor> color = CIColor::colorWithRed_green_blue_alpha(c[0], c[1], c[2], c[3]);
    return CIImage::imageWithColor(color.get());
}

// Squares of `width` from the centre, colour 0 in the square above and right
// of it; below full sharpness the edges blend over (1 − sharpness) × width / 2.
Ref<CIImage> checkerboard(const FilterInputs &in) {
    const CGPoint c = in.point("inputCenter");
    const double width = std::max(1.0, in.number("inputWidth"));
    const double soft = (1 - std::clamp(in.number("inputSharpness"), 0.0, 1.0)) * width / 2;
    const Color c0 = premultiplied(in.color("inputColor0")), c1 = premultiplied(in.color("inputColor1"));
    return generate([=](double x, double y, float *o) {
        const double u = (x - c.x) / width, v = (y - c.y) / width;
        const bool first = (int64_t(std::floor(u)) + int64_t(std::floor(v))) % 2 == 0;
        const float *own = first ? c0.data() : c1.data(), *other = first ? c1.data() : c0.data();
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        const double edge = std::min({fu, 1 - fu, fv, 1 - fv}) * width;
        const double k = soft > 0 && edge < soft ? 0.5 + 0.5 * edge / soft : 1;
        mix(other, own, k, o);
    });
}

// ---- the table ----

using I = pavo::coreimage::InputDefinition;
constexpr double kHuge = 8.98847e+307;

I image(const char *key = "inputImage") {
    return {key, InputKind::image, {}, "CIAttributeTypeImage"};
}
I number(const char *key, double value, const char *type, double lo, double hi) {
    return {key, InputKind::number, {value}, type, lo, hi};
}
I vector(const char *key, std::vector<double> value, const char *type) {
    return {key, InputKind::vector, std::move(value), type};
}
I color(const char *key, std::vector<double> value) {
    return {key, InputKind::color, std::move(value), "CIAttributeTypeColor"};
}
I transform() {
    return {"inputTransform", InputKind::transform, {}, "CIAttributeTypeTransform"};
}
} // namespace

const std::vector<FilterDefinition> &pavo::coreimage::filterDefinitions() {
    static const std::vector<FilterDefinition> filters = {
        {"CIGaussianBlur",
         "Gaussian Blur",
         {kCICategoryBlur},
         {image(), number("inputRadius", 10, "CIAttributeTypeScalar", 0, 100)},
         gaussianBlur},
        {"CIBoxBlur",
         "Box Blur",
         {kCICategoryBlur},
         {image(), number("inputRadius", 10, "CIAttributeTypeDistance", 1, 100)},
         boxBlur},
        {"CIColorControls",
         "Color Controls",
         {kCICategoryColorAdjustment},
         {image(), number("inputSaturation", 1, "CIAttributeTypeScalar", 0, 2),
          number("inputBrightness", 0, "CIAttributeTypeScalar", -1, 1),
          number("inputContrast", 1, "CIAttributeTypeScalar", 0.25, 4)},
         colorControls},
        {"CIExposureAdjust",
         "Exposure Adjust",
         {kCICategoryColorAdjustment},
         {image(), number("inputEV", 0, "CIAttributeTypeScalar", -10, 10)},
         exposureAdjust},
        {"CISepiaTone",
         "Sepia Tone",
         {kCICategoryColorEffect},
         {image(), number("inputIntensity", 1, "CIAttributeTypeScalar", 0, 1)},
         sepiaTone},
        {"CIColorInvert", "Color Invert", {kCICategoryColorEffect}, {image()}, colorInvert},
        {"CIColorMonochrome",
         "Color Monochrome",
         {kCICategoryColorEffect},
         {image(), color("inputColor", {0.6, 0.45, 0.3, 1}),
          number("inputIntensity", 1, "CIAttributeTypeScalar", 0, 1)},
         colorMonochrome},
        {"CISourceOverCompositing",
         "Source Over",
         {kCICategoryCompositeOperation},
         {image(), image("inputBackgroundImage")},
         sourceOver},
        {"CIMultiplyCompositing",
         "Multiply",
         {kCICategoryCompositeOperation},
         {image(), image("inputBackgroundImage")},
         multiply},
        {"CITwirlDistortion",
         "Twirl Distortion",
         {kCICategoryDistortionEffect},
         {image(), vector("inputCenter", {150, 150}, "CIAttributeTypePosition"),
          number("inputRadius", 300, "CIAttributeTypeDistance", 0, 500),
          number("inputAngle", kPi, "CIAttributeTypeAngle", -kPi, kPi)},
         twirl},
        {"CILinearGradient",
         "Linear Gradient",
         {kCICategoryGradient},
         {vector("inputPoint0", {0, 0}, "CIAttributeTypePosition"),
          vector("inputPoint1", {200, 200}, "CIAttributeTypePosition"), color("inputColor0", {1, 1, 1, 1}),
          color("inputColor1", {0, 0, 0, 1})},
         linearGradient},
        {"CIRadialGradient",
         "Radial Gradient",
         {kCICategoryGradient},
         {vector("inputCenter", {150, 150}, "CIAttributeTypePosition"),
          number("inputRadius0", 5, "CIAttributeTypeDistance", 0, 800),
          number("inputRadius1", 100, "CIAttributeTypeDistance", 0, 800), color("inputColor0", {1, 1, 1, 1}),
          color("inputColor1", {0, 0, 0, 1})},
         radialGradient},
        {"CIDotScreen",
         "Dot Screen",
         {kCICategoryHalftoneEffect},
         {image(), vector("inputCenter", {150, 150}, "CIAttributeTypePosition"),
          number("inputAngle", 0, "CIAttributeTypeAngle", -kPi, kPi),
          number("inputWidth", 6, "CIAttributeTypeDistance", 2, 50),
          number("inputSharpness", 0.7, "CIAttributeTypeScalar", 0, 1)},
         dotScreen},
        {"CIAreaAverage",
         "Area Average",
         {kCICategoryReduction},
         {image(), vector("inputExtent", {0, 0, 640, 80}, "CIAttributeTypeRectangle")},
         areaAverage},
        {"CIUnsharpMask",
         "Unsharp Mask",
         {kCICategorySharpen},
         {image(), number("inputRadius", 2.5, "CIAttributeTypeDistance", 0, 100),
          number("inputIntensity", 0.5, "CIAttributeTypeScalar", 0, 1)},
         unsharpMask},
        {"CIPixellate",
         "Pixellate",
         {kCICategoryStylize},
         {image(), vector("inputCenter", {150, 150}, "CIAttributeTypePosition"),
          number("inputScale", 8, "CIAttributeTypeDistance", 1, 100)},
         pixellate},
        {"CIAffineClamp", "Affine Clamp", {kCICategoryTileEffect}, {image(), transform()}, affineClamp},
        {"CIDissolveTransition",
         "Dissolve",
         {kCICategoryTransition},
         {image(), image("inputTargetImage"), number("inputTime", 0, "CIAttributeTypeTime", 0, 1)},
         dissolve},
        {"CIAffineTransform",
         "Affine Transform",
         {kCICategoryGeometryAdjustment},
         {image(), transform()},
         affineTransform},
        {"CICrop",
         "Crop",
         {kCICategoryGeometryAdjustment},
         {image(),
          vector("inputRectangle", {-kHuge, -kHuge, 2 * kHuge, 2 * kHuge}, "CIAttributeTypeRectangle")},
         crop},
        {"CIConstantColorGenerator",
         "Constant Color",
         {kCICategoryGenerator},
         {color("inputColor", {0, 0, 0, 1})},
         constantColor},
        {"CICheckerboardGenerator",
         "Checkerboard",
         {kCICategoryGenerator},
         {vector("inputCenter", {150, 150}, "CIAttributeTypePosition"), color("inputColor0", {1, 1, 1, 1}),
          color("inputColor1", {0, 0, 0, 1}), number("inputWidth", 80, "CIAttributeTypeDistance", 0, 800),
          number("inputSharpness", 1, "CIAttributeTypeScalar", 0, 1)},
         checkerboard},
    };
    return filters;
}
