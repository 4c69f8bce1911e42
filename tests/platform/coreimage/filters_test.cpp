// The filter library: each filter's pixels on small images (tables of
// inputs and expected bytes), the extents they answer, the snapshot an
// output image keeps of its inputs, and the errors bad inputs and renders give.
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/NSException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace filters_test {

using Row = std::vector<uint32_t>; // 0xAARRGGBB premultiplied, left to right

// An image of the rows, top row first.
Ref<CIImage> imageOf(const std::vector<Row> &rows) {
    const size_t w = rows[0].size(), h = rows.size();
    std::vector<uint32_t> px;
    for (const Row &r : rows)
        px.insert(px.end(), r.begin(), r.end());
    return CIImage::imageWithCGImage(
        pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(px.data()), w, h, w * 4));
}

Ref<CIImage> flat(size_t w, size_t h, uint32_t colour) {
    return imageOf(std::vector<Row>(h, Row(w, colour)));
}

// The rows of the image over rect, top row first; empty when it did not render.
std::vector<Row> render(CIImage *image, CGRect rect, std::string *error = nullptr) {
    CGImageRef cg = CIContext::contextWithOptions(nullptr)->createCGImage_fromRect(image, rect, error);
    std::vector<Row> rows;
    if (!cg) return rows;
    for (size_t y = 0; y < cg->height(); ++y) {
        rows.emplace_back();
        for (size_t x = 0; x < cg->width(); ++x)
            rows.back().push_back(pavo::graphics::pixelAt(cg, x, y));
    }
    return rows;
}

std::vector<Row> render(CIImage *image) {
    return render(image, image->extent());
}

// Each channel within one step of the other.
bool near(uint32_t a, uint32_t b, int tolerance = 1) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

std::string hex(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

void expectRows(const std::vector<Row> &actual, const std::vector<Row> &expected, const std::string &what,
                int tolerance = 1) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t y = 0; y < expected.size(); ++y) {
        ASSERT_EQ(actual[y].size(), expected[y].size()) << what;
        for (size_t x = 0; x < expected[y].size(); ++x)
            EXPECT_TRUE(near(actual[y][x], expected[y][x], tolerance))
                << what << " at " << x << "," << y << ": " << hex(actual[y][x]) << " not "
                << hex(expected[y][x]);
    }
}

struct Number {
    const char *key;
    double value;
};

Ref<CIFilter> filter(const char *name, Ref<CIImage> input, std::vector<Number> numbers = {}) {
    Ref<CIFilter> f = CIFilter::filterWithName(NSString::fromUTF8(name));
    EXPECT_TRUE(f) << name;
    if (!f) return nullptr;
    if (input) f->setValue_forKey(input.get(), "inputImage"_ns);
    for (const Number &n : numbers)
        f->setValue_forKey(NSNumber::numberWithDouble(n.value).get(), NSString::fromUTF8(n.key));
    return f;
}

void setVector(CIFilter *f, const char *key, std::vector<double> v) {
    f->setValue_forKey(CIVector::vectorWithValues(std::move(v)).get(), NSString::fromUTF8(key));
}

void setColor(CIFilter *f, const char *key, double r, double g, double b, double a) {
    f->setValue_forKey(CIColor::colorWithRed_green_blue_alpha(r, g, b, a).get(), NSString::fromUTF8(key));
}

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kQuarterGrey = 0xFF404040; // 64 of 255
constexpr uint32_t kHalfRed = 0x80800000;     // straight red at alpha 128

// One pixel's colour through each colour filter: straight colour is
// transformed and the alpha kept.
TEST(Filters, ColourFiltersMapEachPixel) {
    struct Case {
        const char *filter;
        std::vector<Number> numbers;
        Row in, out;
    } cases[] = {
        {"CIColorInvert", {}, {kRed, kHalfRed, kWhite}, {0xFF00FFFF, 0x80008080, kBlack}},
        // (0.393, 0.349, 0.272) of red; half-strength mixes halfway.
        {"CISepiaTone", {}, {kRed, kBlack}, {0xFF645945, kBlack}},
        {"CISepiaTone", {{"inputIntensity", 0.5}}, {kRed}, {0xFFB22C23}},
        // Saturation 0 leaves the luma: 0.2125 of red.
        {"CIColorControls", {{"inputSaturation", 0}}, {kRed, kHalfRed}, {0xFF363636, 0x801B1B1B}},
        {"CIColorControls", {{"inputBrightness", 0.5}}, {kQuarterGrey, kWhite}, {0xFFC0C0C0, kWhite}},
        {"CIColorControls", {{"inputContrast", 2}}, {kQuarterGrey, 0xFFC0C0C0}, {kBlack, kWhite}},
        {"CIExposureAdjust", {{"inputEV", 1}}, {kQuarterGrey, kRed}, {0xFF808080, kRed}},
        {"CIExposureAdjust", {{"inputEV", -1}}, {kWhite}, {0xFF808080}},
        // The luma times (0.6, 0.45, 0.3).
        {"CIColorMonochrome", {}, {kWhite, kBlack}, {0xFF99734D, kBlack}},
    };
    for (const Case &c : cases) {
        Ref<CIFilter> f = filter(c.filter, imageOf({c.in}), c.numbers);
        Ref<CIImage> out = f->outputImage();
        ASSERT_TRUE(out) << c.filter;
        EXPECT_TRUE(CGRectEqualToRect(out->extent(), CGRectMake(0, 0, double(c.in.size()), 1))) << c.filter;
        expectRows(render(out.get()), {c.out}, c.filter);
    }
}

// Two images into one over the union of their extents.
TEST(Filters, CompositesAndTransitionsCombineTwoImages) {
    struct Case {
        const char *filter;
        const char *secondKey;
        std::vector<Number> numbers;
        Row first, second, out;
    } cases[] = {
        {"CISourceOverCompositing",
         "inputBackgroundImage",
         {},
         {kHalfRed, kRed, 0},
         {kBlue, kBlue, kBlue},
         {0xFF80007F, kRed, kBlue}},
        {"CIMultiplyCompositing",
         "inputBackgroundImage",
         {},
         {kRed, kWhite, 0},
         {kWhite, kBlue, kBlue},
         {kRed, kBlue, kBlue}},
        {"CIDissolveTransition",
         "inputTargetImage",
         {{"inputTime", 0.25}},
         {kBlack, kRed},
         {kWhite, kBlue},
         {0xFF404040, 0xFFBF0040}},
        {"CIDissolveTransition", "inputTargetImage", {{"inputTime", 7}}, {kBlack}, {kWhite}, {kWhite}},
    };
    for (const Case &c : cases) {
        Ref<CIFilter> f = filter(c.filter, imageOf({c.first}), c.numbers);
        f->setValue_forKey(imageOf({c.second}).get(), NSString::fromUTF8(c.secondKey));
        expectRows(render(f->outputImage().get()), {c.out}, c.filter);
    }
    // Without the second image there is no output.
    EXPECT_FALSE(filter("CISourceOverCompositing", flat(1, 1, kRed))->outputImage());
}

// A lone white pixel spreads by the normal curve: three deviations either
// side, the centre keeping the square of the middle weight, the total kept.
TEST(Filters, GaussianBlurSpreadsAndGrowsTheExtent) {
    std::vector<Row> dot(7, Row(7, 0));
    dot[3][3] = kWhite;
    Ref<CIImage> out = filter("CIGaussianBlur", imageOf(dot), {{"inputRadius", 1}})->outputImage();
    EXPECT_TRUE(CGRectEqualToRect(out->extent(), CGRectMake(-3, -3, 13, 13)));
    std::vector<Row> rows = render(out.get());
    ASSERT_EQ(rows.size(), 13u);
    const uint32_t centre = rows[6][6];
    EXPECT_NEAR(int(centre >> 24), 41, 1) << hex(centre); // 0.3991² of 255
    EXPECT_EQ(rows[6][5], rows[6][7]) << "symmetric";
    EXPECT_EQ(rows[0][0], 0u);
    int total = 0;
    for (const Row &r : rows)
        for (uint32_t p : r)
            total += int(p >> 24);
    EXPECT_NEAR(total, 255, 12);

    // A flat colour stays itself away from the edges; radius 0 changes nothing.
    rows = render(filter("CIGaussianBlur", flat(9, 9, kRed), {{"inputRadius", 1}})->outputImage().get());
    EXPECT_TRUE(near(rows[7][7], kRed)) << hex(rows[7][7]);
    Ref<CIImage> same = flat(2, 1, kBlue);
    EXPECT_EQ(filter("CIGaussianBlur", same, {{"inputRadius", 0}})->outputImage(), same);
    // A box of radius 2 averages the 3 × 3 around each pixel.
    rows = render(filter("CIBoxBlur", imageOf(dot), {{"inputRadius", 2}})->outputImage().get());
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_NEAR(int(rows[4][4] >> 24), 28, 1); // 255 / 9
    EXPECT_EQ(rows[4][4], rows[3][3]);
}

// Unsharp masking steepens an edge: the dark side darker, the light side lighter.
TEST(Filters, UnsharpMaskSteepensEdges) {
    std::vector<Row> edge(8, Row(8, kQuarterGrey));
    for (Row &r : edge)
        for (size_t x = 4; x < 8; ++x)
            r[x] = 0xFFC0C0C0;
    std::vector<Row> rows =
        render(filter("CIUnsharpMask", imageOf(edge), {{"inputRadius", 1}, {"inputIntensity", 1}})
                   ->outputImage()
                   .get());
    ASSERT_EQ(rows.size(), 8u) << "the extent stays the input's";
    EXPECT_LT(rows[4][3] & 0xFF, 0x40u);
    EXPECT_GT(rows[4][4] & 0xFF, 0xC0u);
    EXPECT_EQ(rows[4][3] >> 24, 0xFFu);
}

TEST(Filters, GeometryMovesCropsAndClamps) {
    Ref<CIImage> two = imageOf({{kRed, kBlue}, {kBlack, kWhite}});

    Ref<CIFilter> move = filter("CIAffineTransform", two);
    move->setValue_forKey(NSValue::valueWithCGAffineTransform(CGAffineTransformMakeTranslation(2, 1)).get(),
                          "inputTransform"_ns);
    Ref<CIImage> moved = move->outputImage();
    EXPECT_TRUE(CGRectEqualToRect(moved->extent(), CGRectMake(2, 1, 2, 2)));
    expectRows(render(moved.get()), {{kRed, kBlue}, {kBlack, kWhite}}, "translated");

    // A quarter turn anticlockwise (y up): the top row becomes the left column.
    move->setValue_forKey(NSValue::valueWithCGAffineTransform(CGAffineTransformMakeRotation(M_PI / 2)).get(),
                          "inputTransform"_ns);
    Ref<CIImage> turned = move->outputImage();
    EXPECT_TRUE(CGRectEqualToRect(CGRectIntegral(turned->extent()), CGRectMake(-2, 0, 2, 2)));
    expectRows(render(turned.get(), CGRectMake(-2, 0, 2, 2)), {{kBlue, kWhite}, {kRed, kBlack}}, "turned");

    Ref<CIFilter> cut = filter("CICrop", two);
    setVector(cut.get(), "inputRectangle", {1, 0, 5, 1});
    Ref<CIImage> cropped = cut->outputImage();
    EXPECT_TRUE(CGRectEqualToRect(cropped->extent(), CGRectMake(1, 0, 1, 1)));
    expectRows(render(cropped.get()), {{kWhite}}, "cropped to the bottom right pixel");

    // Clamping repeats the edge pixels for ever: its extent is infinite.
    Ref<CIImage> clamped = filter("CIAffineClamp", imageOf({{kRed, kBlue}}))->outputImage();
    EXPECT_TRUE(CGRectIsInfinite(clamped->extent()));
    expectRows(render(clamped.get(), CGRectMake(-2, -1, 6, 2)),
               {{kRed, kRed, kRed, kBlue, kBlue, kBlue}, {kRed, kRed, kRed, kBlue, kBlue, kBlue}}, "clamped");
}

// Generators have no input and an infinite extent.
TEST(Filters, GeneratorsAndGradientsPaintEverywhere) {
    Ref<CIFilter> colour = CIFilter::filterWithName("CIConstantColorGenerator"_ns);
    setColor(colour.get(), "inputColor", 0, 1, 0, 0.5);
    Ref<CIImage> green = colour->outputImage();
    EXPECT_TRUE(CGRectIsInfinite(green->extent()));
    expectRows(render(green.get(), CGRectMake(-100, 50, 2, 1)), {{0x80008000, 0x80008000}}, "constant");

    // Black to white over four pixels: their centres at 1/8, 3/8, 5/8, 7/8.
    Ref<CIFilter> linear = CIFilter::filterWithName("CILinearGradient"_ns);
    setVector(linear.get(), "inputPoint0", {0, 0});
    setVector(linear.get(), "inputPoint1", {4, 0});
    setColor(linear.get(), "inputColor0", 0, 0, 0, 1);
    setColor(linear.get(), "inputColor1", 1, 1, 1, 1);
    expectRows(render(linear->outputImage().get(), CGRectMake(-1, 0, 6, 1)),
               {{kBlack, 0xFF202020, 0xFF606060, 0xFF9F9F9F, 0xFFDFDFDF, kWhite}}, "linear");

    Ref<CIFilter> radial = CIFilter::filterWithName("CIRadialGradient"_ns);
    setVector(radial.get(), "inputCenter", {0.5, 0.5});
    radial->setValue_forKey(NSNumber::numberWithDouble(0).get(), "inputRadius0"_ns);
    radial->setValue_forKey(NSNumber::numberWithDouble(2).get(), "inputRadius1"_ns);
    expectRows(render(radial->outputImage().get(), CGRectMake(0, 0, 4, 1)),
               {{kWhite, 0xFF808080, kBlack, kBlack}}, "radial");

    // Squares of two pixels, colour 0 above and right of the centre.
    Ref<CIFilter> board = CIFilter::filterWithName("CICheckerboardGenerator"_ns);
    setVector(board.get(), "inputCenter", {0, 0});
    board->setValue_forKey(NSNumber::numberWithDouble(2).get(), "inputWidth"_ns);
    expectRows(render(board->outputImage().get(), CGRectMake(-2, 0, 4, 2)),
               {{kBlack, kBlack, kWhite, kWhite}, {kBlack, kBlack, kWhite, kWhite}}, "checkerboard");
}

TEST(Filters, StylizeHalftoneAndReduction) {
    // Cells of two pixels from x = 0, each the average of its pixels.
    const Row row = {kBlack, kWhite, kRed, kBlue};
    Ref<CIFilter> cells = filter("CIPixellate", imageOf({row, row}), {{"inputScale", 2}});
    setVector(cells.get(), "inputCenter", {0, 0});
    const Row averaged = {0xFF808080, 0xFF808080, 0xFF800080, 0xFF800080};
    std::vector<Row> rows = render(cells->outputImage().get());
    expectRows(rows, {averaged, averaged}, "pixellate");

    // The average of the area, as one pixel at its origin.
    Ref<CIFilter> mean = filter("CIAreaAverage", imageOf({{kBlack, kWhite, kRed}}));
    setVector(mean.get(), "inputExtent", {0, 0, 2, 1});
    Ref<CIImage> average = mean->outputImage();
    EXPECT_TRUE(CGRectEqualToRect(average->extent(), CGRectMake(0, 0, 1, 1)));
    expectRows(render(average.get()), {{0xFF808080}}, "area average");

    // A sharp screen leaves only black and white; mid grey gets both.
    rows = render(filter("CIDotScreen", flat(12, 12, 0xFF808080), {{"inputSharpness", 1}, {"inputWidth", 6}})
                      ->outputImage()
                      .get());
    int black = 0, white = 0;
    for (const Row &r : rows)
        for (uint32_t p : r) {
            black += p == kBlack;
            white += p == kWhite;
        }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, 20);
    EXPECT_GE(black + white, 144 - 2) << "at most a pixel or two on the threshold";

    // A twirl moves pixels inside its radius and leaves those outside.
    std::vector<Row> stripes(16, Row(16, kBlack));
    for (Row &r : stripes)
        for (size_t x = 8; x < 16; ++x)
            r[x] = kWhite;
    Ref<CIFilter> twirl =
        filter("CITwirlDistortion", imageOf(stripes), {{"inputRadius", 5}, {"inputAngle", 3}});
    setVector(twirl.get(), "inputCenter", {8, 8});
    rows = render(twirl->outputImage().get());
    EXPECT_EQ(rows[0][0], kBlack);
    EXPECT_EQ(rows[15][15], kWhite);
    // (7, 5), below left of the centre, turns anticlockwise across the stripe.
    EXPECT_EQ(rows[10][7], kWhite);
}

// An output image is a snapshot: later inputs do not reach it.
TEST(Filters, OutputImageKeepsTheInputsOfItsMoment) {
    Ref<CIFilter> f = filter("CIColorControls", flat(1, 1, kQuarterGrey), {{"inputBrightness", 0.5}});
    Ref<CIImage> before = f->outputImage();
    f->setValue_forKey(NSNumber::numberWithDouble(-1).get(), "inputBrightness"_ns);
    f->setValue_forKey(flat(1, 1, kWhite).get(), "inputImage"_ns);
    expectRows(render(before.get()), {{0xFFC0C0C0}}, "before");
    expectRows(render(f->outputImage().get()), {{kBlack}}, "after");
}

TEST(Filters, TheLibraryCoversEveryCategory) {
    for (const char *category :
         {kCICategoryBlur, kCICategoryColorAdjustment, kCICategoryColorEffect, kCICategoryCompositeOperation,
          kCICategoryDistortionEffect, kCICategoryGradient, kCICategoryHalftoneEffect, kCICategoryReduction,
          kCICategorySharpen, kCICategoryStylize, kCICategoryTileEffect, kCICategoryTransition,
          kCICategoryGeometryAdjustment, kCICategoryGenerator})
        EXPECT_GT(CIFilter::filterNamesInCategory(NSString::fromUTF8(category))->count(), 0u) << category;
    EXPECT_EQ(CIFilter::filterNamesInCategory(NSString::fromUTF8(kCICategoryBuiltIn))->count(),
              pavo::coreimage::filterDefinitions().size());

    Ref<CIFilter> blur = CIFilter::filterWithName("CIGaussianBlur"_ns);
    Ref<NSDictionary> attributes = blur->attributes();
    EXPECT_EQ(pavo::objc::describe(attributes->objectForKey("CIAttributeFilterName"_ns)), "CIGaussianBlur");
    auto *radius = dynamic_cast<NSDictionary *>(attributes->objectForKey("inputRadius"_ns));
    ASSERT_TRUE(radius);
    EXPECT_EQ(static_cast<NSNumber *>(radius->objectForKey("CIAttributeDefault"_ns))->doubleValue(), 10);
    EXPECT_EQ(pavo::objc::describe(blur->inputKeys().get()),
              pavo::objc::describe(NSArray::arrayWithVector({"inputImage"_ns, "inputRadius"_ns}).get()));
    // Defaults are set at creation and read back by key.
    EXPECT_EQ(static_cast<NSNumber *>(blur->valueForKey("inputRadius"_ns).get())->doubleValue(), 10);
}

// Bad inputs are refused as they are set, with the filter, key and kinds named.
TEST(Filters, BadInputsRaiseClearErrors) {
    EXPECT_FALSE(CIFilter::filterWithName("CINoSuchFilter"_ns));
    EXPECT_FALSE(CIFilter::filterWithName(nullptr));
    Ref<CIFilter> blur = CIFilter::filterWithName("CIGaussianBlur"_ns);
    EXPECT_FALSE(blur->outputImage()) << "no input image";

    struct Case {
        Ref<NSObject> value;
        const char *key;
        const char *name;
        std::string reason;
    } cases[] = {
        {"ten"_ns, "inputRadius", NSInvalidArgumentException,
         "CIGaussianBlur: inputRadius takes an NSNumber, not NSString"},
        {NSNumber::numberWithDouble(NAN), "inputRadius", NSInvalidArgumentException,
         "CIGaussianBlur: inputRadius takes a finite number, not NSNumber"},
        {NSNumber::numberWithInt(3), "inputImage", NSInvalidArgumentException,
         "CIGaussianBlur: inputImage takes a CIImage, not NSNumber"},
        {NSNumber::numberWithInt(3), "inputAngle", NSUndefinedKeyException, ""},
    };
    for (const Case &c : cases) {
        try {
            blur->setValue_forKey(c.value.get(), NSString::fromUTF8(c.key));
            ADD_FAILURE() << c.key << " took the value";
        } catch (const NSException &e) {
            EXPECT_EQ(e.name(), c.name) << c.key;
            if (!c.reason.empty()) EXPECT_EQ(e.reason(), c.reason);
        }
    }
    // nil puts the default back.
    blur->setValue_forKey(NSNumber::numberWithDouble(3).get(), "inputRadius"_ns);
    blur->setValue_forKey(nullptr, "inputRadius"_ns);
    EXPECT_EQ(static_cast<NSNumber *>(blur->valueForKey("inputRadius"_ns).get())->doubleValue(), 10);
}

// A render that cannot happen answers no bitmap and says why.
TEST(Filters, RendersThatCannotHappenSayWhy) {
    std::string error;
    Ref<CIImage> green = CIImage::imageWithColor(CIColor::colorWithRed_green_blue(0, 1, 0).get());
    EXPECT_TRUE(render(green.get(), green->extent(), &error).empty());
    EXPECT_EQ(error, "the rectangle to render is empty or infinite");
    EXPECT_TRUE(render(green.get(), CGRectMake(0, 0, 1e6, 1e6), &error).empty());
    EXPECT_EQ(error, "the rectangle to render is larger than an image may be");
    // A blur too wide to hold in memory fails in its step, not the process.
    Ref<CIImage> wide = filter("CIGaussianBlur", flat(2, 2, kRed), {{"inputRadius", 5e5}})->outputImage();
    EXPECT_TRUE(render(wide.get(), CGRectMake(0, 0, 2, 2), &error).empty());
    EXPECT_NE(error.find("more than allowed"), std::string::npos) << error;
    EXPECT_TRUE(render(nullptr, CGRectMake(0, 0, 1, 1), &error).empty());
}

} // namespace filters_test
