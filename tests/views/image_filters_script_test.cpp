// Filters as script objects: values converted between the script's forms and
// the filter's, the output rendered at once or handed to a closure on the
// main queue after a background render, what a freed filter's closure gets
// (nothing), and the printed reference.
#include "../brindle/brindle_test_util.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/uikit/UIColor.h"
#include "project/UIImage_MKProject.h"
#include "views/CIFilter_PAVOKit.h"

#include <string>

namespace image_filters_script_test {

// `rendered` keeps its receiver and argument in the globals "self" and "got";
// images reach scripts as instances of the class named after theirs.
const char *kProgram =
    ".class Watcher\n.end\n.class UIImage\n.end\n"
    ".function rendered nparam=2 ntemp=1\n"
    "  STOREG r0, \"self\"\n  STOREG r1, \"got\"\n  RET0\n.end\n"
    ".function main nparam=1 ntemp=2\n"
    "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n"
    ".end\n";

// Two pixels, red then blue, with the given scale and orientation.
Ref<UIImage> redBlue(double scale = 1, UIImageOrientation orientation = UIImageOrientationUp) {
    const uint32_t px[2] = {0xFFFF0000, 0xFF0000FF};
    return UIImage::imageWithCGImage_scale_orientation(
        pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(px), 2, 1, 8), scale, orientation);
}

uint32_t pixel(UIImage *image, size_t x) {
    return pavo::graphics::pixelAt(image->CGImage(), x, 0);
}

class ImageFilters : public BrindleProgramTest {
  protected:
    void SetUp() override {
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::views::installFilterExtensions();
        bridge_register_objc_class(vm);
        ASSERT_TRUE(run(kProgram)) << last_error();
    }
    void TearDown() override {
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    brindle_closure_t *rendered() { return BRINDLE_AS_CLOSURE(global("rendered")); }
    Ref<CIFilter> invert() {
        Ref<CIFilter> f = CIFilter_PAVOKit::pavoFilterWithName("CIColorInvert"_ns);
        CIFilter_PAVOKit::setBrindleValue_forKey(f.get(), redBlue().get(), "inputImage"_ns);
        return f;
    }
};

// Without a closure the image is the answer, at the scale and orientation
// asked; a zero rectangle renders the whole extent, a given one only itself.
TEST_F(ImageFilters, WithoutAClosureTheImageIsTheAnswer) {
    Ref<CIFilter> f = invert();
    Ref<UIImage> out = CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(
        f.get(), nullptr, CGRectZero, 2, UIImageOrientationDown);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->scale(), 2);
    EXPECT_EQ(out->imageOrientation(), UIImageOrientationDown);
    EXPECT_EQ(CGImageGetWidth(out->CGImage()), 2u);
    EXPECT_EQ(pixel(out.get(), 0), 0xFF00FFFFu);
    EXPECT_EQ(pixel(out.get(), 1), 0xFFFFFF00u);
    out = CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(
        f.get(), nullptr, CGRectMake(1, 0, 1, 1), 1, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(CGImageGetWidth(out->CGImage()), 1u);
    EXPECT_EQ(pixel(out.get(), 0), 0xFFFFFF00u);
}

// Images and colours go in as the filter's forms and come out as the script's.
TEST_F(ImageFilters, ValuesConvertBothWays) {
    Ref<CIFilter> f = CIFilter_PAVOKit::pavoFilterWithName("CIColorMonochrome"_ns);
    CIFilter_PAVOKit::setBrindleValue_forKey(f.get(), redBlue().get(), "inputImage"_ns);
    EXPECT_TRUE(dynamic_cast<CIImage *>(f->valueForKey("inputImage"_ns).get()));
    CIFilter_PAVOKit::setBrindleValue_forKey(
        f.get(), UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1).get(), "inputColor"_ns);
    EXPECT_TRUE(dynamic_cast<CIColor *>(f->valueForKey("inputColor"_ns).get()));

    Ref<NSObject> colourValue = CIFilter_PAVOKit::brindleValueForKey(f.get(), "inputColor"_ns);
    auto *colour = dynamic_cast<UIColor *>(colourValue.get());
    ASSERT_TRUE(colour);
    CGFloat r, g, b, a;
    ASSERT_TRUE(colour->getRed_green_blue_alpha(&r, &g, &b, &a));
    EXPECT_EQ(b, 1);
    Ref<NSObject> intensity = CIFilter_PAVOKit::brindleValueForKey(f.get(), "inputIntensity"_ns);
    auto *n = dynamic_cast<NSNumber *>(intensity.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->doubleValue(), 1);
    // Blue's luma (0.0721) times blue: only the blue byte is left.
    Ref<NSObject> output = CIFilter_PAVOKit::brindleValueForKey(f.get(), "outputImage"_ns);
    auto *image = dynamic_cast<UIImage *>(output.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(pixel(image, 0), 0xFF000036u);

    // A generator's infinite output cannot be rendered whole.
    Ref<CIFilter> green = CIFilter_PAVOKit::pavoFilterWithName("CIConstantColorGenerator"_ns);
    EXPECT_FALSE(CIFilter_PAVOKit::brindleValueForKey(green.get(), "outputImage"_ns));
    // What the filter refuses is refused through the category too.
    EXPECT_THROW(CIFilter_PAVOKit::setBrindleValue_forKey(f.get(), "x"_ns, "inputIntensity"_ns), NSException);

    Ref<CIVector> v = CIVector_PAVOKit::initWithValues(
        CIVector::alloc().get(),
        NSArray::arrayWithVector({NSNumber::numberWithInt(1), NSNumber::numberWithDouble(2.5), "x"_ns})
            .get());
    EXPECT_EQ(v->values(), (std::vector<double>{1, 2.5, 0}));
    EXPECT_EQ(CIVector_PAVOKit::initWithValues(CIVector::alloc().get(), NSArray::array().get())->count(), 0u);
}

// With a closure the answer is nil; the render runs off the main thread and
// the closure runs later on the main queue with the filter's script object
// as self and the image, and is then let go.
TEST_F(ImageFilters, WithAClosureTheImageReachesItOnTheMainQueue) {
    Ref<CIFilter> f = invert();
    CIFilter_PAVOKit::setRuntimeInstance(f.get(), instance());
    brindle_closure_t *closure = rendered();
    EXPECT_FALSE(CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(f.get(), closure,
                                                                                         CGRectZero, 1, 0));
    EXPECT_EQ(closure->refcount, 1u) << "held while the render is out";
    EXPECT_TRUE(brindle_value_iserror(global("got"))) << "not run inside the call (never set)";
    // Inputs changed after the call do not reach the render under way.
    CIFilter_PAVOKit::setBrindleValue_forKey(f.get(), nullptr, "inputImage"_ns);
    pavo::dispatch::RunLoop::main().runUntil([&] { return closure->refcount == 0; });
    EXPECT_EQ(describe(global("self")), describe(global("it")));
    Ref<NSObject> got = brindle2obj_gcsafe(vm, global("got"), 34);
    auto *image = dynamic_cast<UIImage *>(got.get());
    ASSERT_TRUE(image) << describe(global("got"));
    EXPECT_EQ(pixel(image, 0), 0xFF00FFFFu);
}

// The image operation hands its chain's render to the last filter, closure
// and all: nil now, the filtered image to the closure on the main queue.
TEST_F(ImageFilters, AnImagesFilterChainReachesItsClosure) {
    pavo::project::installImageAndColorExtensions();
    Ref<CIFilter> f = CIFilter_PAVOKit::pavoFilterWithName("CIColorInvert"_ns);
    CIFilter_PAVOKit::setRuntimeInstance(f.get(), instance());
    brindle_closure_t *closure = rendered();
    EXPECT_FALSE(UIImage_MKProject::imageWithFilters_completionClosure_rectToRender(
        redBlue(2).get(), NSArray::arrayWithObjects({f.get()}).get(), closure, CGRectZero));
    pavo::dispatch::RunLoop::main().runUntil([&] { return closure->refcount == 0; });
    Ref<NSObject> got = brindle2obj_gcsafe(vm, global("got"), 34);
    auto *image = dynamic_cast<UIImage *>(got.get());
    ASSERT_TRUE(image) << describe(global("got"));
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(pixel(image, 1), 0xFFFFFF00u);
}

// A filter gone before its render is delivered: the closure never runs, and
// is still let go.
TEST_F(ImageFilters, AFreedFiltersClosureDoesNotRun) {
    brindle_closure_t *closure = rendered();
    {
        Ref<CIFilter> f = invert();
        CIFilter_PAVOKit::setRuntimeInstance(f.get(), instance());
        CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(f.get(), closure, CGRectZero,
                                                                                1, 0);
    }
    pavo::dispatch::RunLoop::main().runUntil([&] { return closure->refcount == 0; });
    EXPECT_TRUE(brindle_value_iserror(global("got")));

    // Without a machine to run it in, a closure is neither held nor run.
    Ref<CIFilter> loose = invert();
    EXPECT_FALSE(CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(loose.get(), closure,
                                                                                         CGRectZero, 1, 0));
    EXPECT_EQ(closure->refcount, 0u);
}

// The reference names each filter once, with its attributes as text.
TEST_F(ImageFilters, TheReferenceListsEveryFilterWithItsAttributes) {
    EXPECT_EQ(CIFilter_PAVOKit::categories()->count(), 14u);
    std::string text = pavo::views::filterReference();
    EXPECT_NE(text.find("\n#### CIGaussianBlur:\n\n| Attribute | Value |\n| ---------- | --------- |\n"),
              std::string::npos);
    EXPECT_NE(text.find("| CIAttributeFilterCategories | CICategoryBlur;<br/>CICategoryBuiltIn |"),
              std::string::npos);
    EXPECT_NE(text.find("| inputImage | CIAttributeClass = Image;<br/>CIAttributeType = "
                        "CIAttributeTypeImage |"),
              std::string::npos);
    for (const pavo::coreimage::FilterDefinition &d : pavo::coreimage::filterDefinitions()) {
        const std::string heading = std::string("\n#### ") + d.name + ":\n";
        size_t at = text.find(heading);
        EXPECT_NE(at, std::string::npos) << d.name;
        EXPECT_EQ(text.find(heading, at + 1), std::string::npos) << d.name << " twice";
    }
}

} // namespace image_filters_script_test
