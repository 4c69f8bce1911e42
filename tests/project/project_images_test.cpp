// Project images by ID: the variant chosen for the device, images of an exact
// size from logical images, favourite colours and gradients, the drawing
// initialisers, encodings and bridge conversions.
#include "project_images_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "project/SystemLog.h"

#include <cmath>
#include <filesystem>

using namespace project_test;
using pavo::uikit::ScopedDeviceProfile;
using I = UIImage_MKProject;

namespace {

// Checks how IDs, names, sizes, colours and gradients become images, and judges most results by
// their pixels. The variant files are solid colours of known size, so a width or a single pixel
// tells which file was loaded. The fixture makes its package the running project, which calls with
// a null runtime depend on, and a ScopedDeviceProfile, where a test needs one, fixes the device
// family and screen scale before the first image is made. Later tests pass images on through
// drawing, encoding, bridge conversion and plain file reading.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Base64 needs no escaping in JSON, so the picture can be pasted in directly. The path is pasted
// as it stands and must hold no quotes or backslashes.
std::string asset(const std::string &path, size_t w, size_t h, uint32_t argb) {
    return R"({"path": ")" + path + R"(", "data": ")" + solidPNGBase64(w, h, argb) + R"("})";
}

// The extra text lands inside the properties object, right after the URL, so it has to begin with
// a comma. The two closing braces end the properties and then the variant.
std::string variant(const std::string &platform, const std::string &res, const std::string &file,
                    const std::string &extra = "") {
    return R"({"type": "IMAGE_VARIANT", "properties": {"PLATFORM": ")" + platform + R"(", "VARIANT": ")" +
           res + R"(", "URL": "assets/)" + file + "\"" + extra + "}}";
}

// Each logical image's variants are files of one colour and a size that tells
// the resolution apart.
std::string description() {
    // Several objects are broken on purpose: "missingFile" names a file that is not among the
    // assets, "garbage" points to plain text, and "control" has a variant although it is no
    // logical image. The raw strings are cut wherever a computed part is joined in, so brackets
    // have to be matched across the pieces.
    return R"({"assets": [)" + asset("a@2x.png", 4, 4, kRed) + "," + asset("b@1x.png", 2, 2, kGreen) + "," +
           asset("b@3x.png", 6, 6, kBlue) + "," + asset("c@2x.png", 4, 4, kGreen) + "," +
           R"({"path": "notpng.png", "text": "no picture here"}],
      "objects": [
        {"ref": "onlyUniversal2x", "name": "logo", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@2x", "a@2x.png") + R"(]},
        {"ref": "oneAndThree", "name": "pair", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@1x", "b@1x.png") + "," + variant("1", "@3x", "b@3x.png") + R"(]},
        {"ref": "phoneOnly", "name": "phone", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("2", "@2x", "c@2x.png") + R"(]},
        {"ref": "stretch", "name": "stretch", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@2x", "a@2x.png", R"(, "CAPINSETS": "{10, 10, 10, 10}", "RESIZINGMODE": "1")") +
           R"(]},
        {"ref": "halfInsets", "name": "half", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@2x", "a@2x.png", R"(, "CAPINSETS": "{10, 10, 10, 10}")") + R"(]},
        {"ref": "empty", "name": "empty", "type": "LOGICAL_IMAGE", "parent": "assets"},
        {"ref": "missingFile", "name": "missing", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@2x", "nothere.png") + R"(]},
        {"ref": "garbage", "name": "garbage", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [)" +
           variant("1", "@2x", "notpng.png") + R"(]},
        {"ref": "control", "name": "button", "type": "UI_CONTROL", "parent": "navigationVariant", "children": [)" +
           variant("1", "@2x", "c@2x.png") + R"(]},
        {"ref": "half", "name": "HalfRed", "type": "FAVOURITE_COLOR", "parent": "favourites",
         "properties": {"FAVOURITE_COLOR": "FF000080"}},
        {"ref": "named", "name": "NamedRed", "type": "FAVOURITE_COLOR", "parent": "favourites",
         "properties": {"FAVOURITE_COLOR": "red"}},
        {"ref": "radial", "name": "Radial", "type": "FAVOURITE_GRADIENT", "parent": "favourites", "properties": {
          "FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF0000", 0], ["0000FF", 1]], "type": 1,
                                               "min": [0.5, 0.5], "max": [1, 0.5]}}}},
        {"ref": "upward", "name": "Upward", "type": "FAVOURITE_GRADIENT", "parent": "favourites", "properties": {
          "FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF0000", 0], ["0000FF", 1]], "type": 0,
                                               "min": [0, 0], "max": [0, 1]}}}},
        {"ref": "notGradient", "name": "NotGradient", "type": "FAVOURITE_GRADIENT", "parent": "favourites",
         "properties": {"FAVOURITE_GRADIENT": "text"}}
      ]})";
}

// Each test gets its own package and application, so one test can drop the running project without
// disturbing the next.
class ProjectImages : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(description());
        p = open(pkg.path);
        ASSERT_TRUE(p);
        running = std::make_unique<RunningProject>(p.get());
    }
    // Also runs after NoProjectRaisesWithTheImageID, which has emptied the pointer itself;
    // resetting it again does nothing.
    void TearDown() override { running.reset(); }
    uint32_t id(const char *ref) const { return pkg.id(ref); }
    Package pkg;
    Ref<MKProject> p;
    std::unique_ptr<RunningProject> running;
};

TEST_F(ProjectImages, UniversalVariantServesAPhoneAtTheScreenScale) {
    // A phone at scale 3 wants "@3x" of family 2. This image has a single variant, family 1 at
    // "@2x", so both the family and the resolution have to fall back.
    ScopedDeviceProfile phone(phoneAtScale(3));
    Ref<UIImage> image = I::imageWithID_runtime(id("onlyUniversal2x"), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 3);           // the screen's, whatever the file's resolution
    EXPECT_EQ(pixelWidth(image.get()), 4u); // the "@2x" file
    EXPECT_EQ(at(image.get(), 1, 1), kRed);
    EXPECT_EQ(pavo::bridge::objectIDOf(image.get()), id("onlyUniversal2x")); // the logical image's ID

    // Strictly the phone family: no variant, no fallback.
    EXPECT_FALSE(I::imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project(
        id("onlyUniversal2x"), nullptr, 2, "@3x"_ns.get(), YES, p.get()));
    // Family 1 itself has no fallback.
    EXPECT_FALSE(I::imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project(
        id("phoneOnly"), nullptr, 1, "@2x"_ns.get(), NO, p.get()));
    // The phone family's own variant on a phone.
    Ref<UIImage> phoneImage = I::imageWithID_runtime(id("phoneOnly"), nullptr);
    // With family 1 the same ID gave nothing even when not strict, so it is the device profile
    // that leads to this variant.
    ASSERT_TRUE(phoneImage);
    EXPECT_EQ(at(phoneImage.get(), 0, 0), kGreen);
}

TEST_F(ProjectImages, ResourceNamesFindTheAsset) {
    // The name is the object's own, "pair", not its ref in the description, and the image made
    // from it carries the ID of the object found.
    Ref<UIImage> byName = I::initWithResourceName(UIImage::alloc().get(), "pair"_ns.get());
    ASSERT_TRUE(byName);
    EXPECT_EQ(pavo::bridge::objectIDOf(byName.get()), id("oneAndThree"));
    EXPECT_FALSE(I::initWithResourceName(UIImage::alloc().get(), "no such asset"_ns.get()));
    EXPECT_FALSE(I::initWithResourceName(UIImage::alloc().get(), nullptr));
    // Through the selector, as scripts reach it.
    Ref<NSObject> sent =
        pavo::objc::send<Ref<NSObject>>(UIImage::alloc().get(), "initWithResourceName:", "logo"_ns.get());
    EXPECT_TRUE(dynamic_cast<UIImage *>(sent.get()));
}

TEST_F(ProjectImages, MissingResolutionFallsBackInTheFixedOrder) {
    struct Case {
        const char *wanted;
        size_t pixels;
    };
    // The "@1x" file is 2 pixels wide and the "@3x" file 6. The missing "@2x" goes to "@3x" rather
    // than "@1x", and so does "@7x", which no variant has; a resolution that exists is used as it
    // is.
    for (Case c : {Case{"@2x", 6}, Case{"@1x", 2}, Case{"@3x", 6}, Case{"@7x", 6}}) {
        Ref<UIImage> image = I::imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project(
            id("oneAndThree"), nullptr, 1, NSString::fromUTF8(c.wanted).get(), NO, p.get());
        ASSERT_TRUE(image) << c.wanted;
        EXPECT_EQ(pixelWidth(image.get()), c.pixels) << c.wanted;
    }
    // With an empty or null dictionary there is nothing to fall back to, and the result is null.
    EXPECT_FALSE(I::p_bestMatchResolutionVariant_searchFor(NSDictionary::dictionary().get(), "@2x"_ns.get()));
    EXPECT_FALSE(I::p_bestMatchResolutionVariant_searchFor(nullptr, "@2x"_ns.get()));
}

TEST_F(ProjectImages, CapInsetsNeedBothKeys) {
    // Scale 2 matches the "@2x" files directly, so no resolution fallback plays a part here.
    ScopedDeviceProfile phone(phoneAtScale(2));
    Ref<UIImage> stretch = I::imageWithID_runtime(id("stretch"), nullptr);
    ASSERT_TRUE(stretch);
    EXPECT_EQ(stretch->capInsets().top, 10);
    EXPECT_EQ(stretch->capInsets().right, 10);
    // The property is the text "1", which must become the enum value of 1.
    EXPECT_EQ(stretch->resizingMode(), UIImageResizingModeStretch);
    // In UIKit, setting cap insets yields another image object, so this checks that the ID is on
    // the image finally returned.
    EXPECT_EQ(pavo::bridge::objectIDOf(stretch.get()), id("stretch"));

    Ref<UIImage> plain = I::imageWithID_runtime(id("halfInsets"), nullptr);
    ASSERT_TRUE(plain);
    // The 10s from the description must not show up: without RESIZINGMODE the insets are ignored
    // as a whole, and the image still loads.
    EXPECT_EQ(plain->capInsets().top, 0);
    EXPECT_EQ(plain->capInsets().left, 0);
}

TEST_F(ProjectImages, UnusableVariantsGiveNil) {
    // Started before the first call. As the first captured line has to name the missing file, the
    // image without variants, which is tried earlier, must not log anything.
    pavo::project::SystemLogCapture log;
    EXPECT_FALSE(I::imageWithID_runtime(id("empty"), nullptr));
    EXPECT_FALSE(I::imageWithID_runtime(id("missingFile"), nullptr));
    EXPECT_FALSE(I::imageWithID_runtime(id("garbage"), nullptr));
    // The unreadable file's error reaches the system log.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find("nothere.png"), std::string::npos) << log.lines()[0];
    // An ID that names no object gives null. A missing project is treated differently and raises,
    // as NoProjectRaisesWithTheImageID shows.
    EXPECT_FALSE(I::imageWithID_runtime(kMKNoObject, nullptr));
    EXPECT_FALSE(I::imageWithID_runtime(99999, nullptr));
    // The same ID loads through imageWithID_runtime, so with this method neither null is replaced
    // by the running project.
    EXPECT_FALSE(I::imageWithID_in_runtime(id("onlyUniversal2x"), nullptr, nullptr));
}

TEST_F(ProjectImages, NumberIDsAndTextIDs) {
    Ref<NSString> imageText = NSString::fromUTF8(std::to_string(id("onlyUniversal2x")));
    Ref<NSString> controlText = NSString::fromUTF8(std::to_string(id("control")));
    EXPECT_TRUE(I::imageWithNumberID_runtime(imageText.get(), nullptr));
    // Text must name a logical image; a number is tried whatever the object's type.
    EXPECT_FALSE(I::imageWithNumberID_runtime(controlText.get(), nullptr));
    // The control's own "@2x" variant is the green file, and the number reaches it although the
    // same ID as text was refused.
    Ref<UIImage> fromControl =
        I::imageWithNumberID_runtime(NSNumber::numberWithUnsignedInt(id("control")).get(), nullptr);
    ASSERT_TRUE(fromControl);
    EXPECT_EQ(at(fromControl.get(), 0, 0), kGreen);
    EXPECT_FALSE(I::imageWithNumberID_runtime(NSNull::null(), nullptr));
    EXPECT_FALSE(I::imageWithNumberID_runtime(nullptr, nullptr));
    // Text that works without a size gives nothing here; the sized form is used with a number in
    // the next test.
    EXPECT_FALSE(I::imageWithNumberID_size_runtime(imageText.get(), {5, 5}, nullptr));
}

TEST_F(ProjectImages, ExactSizeFromAFavouriteColour) {
    ScopedDeviceProfile phone(phoneAtScale(2));
    // The size is in points, so it must read back as 10 by 10 on a screen of scale 2.
    Ref<UIImage> image = I::imageWithNumberID_size_runtime(NSNumber::numberWithUnsignedInt(id("half")).get(),
                                                           {10, 10}, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 10);
    EXPECT_EQ(image->size().height, 10);
    // FF000080 has alpha 0x80, and premultiplying brings red down to 255 × 128 / 255 = 128, which
    // is 0x80 again. The tolerance leaves room for rounding.
    EXPECT_TRUE(near(at(image.get(), 5, 5), 0x80800000, 3)); // half-transparent red, premultiplied
    EXPECT_EQ(pavo::bridge::objectIDOf(image.get()), id("half"));
    // Colour names are not hexadecimal colour text.
    EXPECT_FALSE(I::imageWithID_size_runtime(id("named"), {10, 10}, nullptr));
    // "notGradient" holds text where an archived gradient is needed. "control" is no colour,
    // gradient or logical image, and its variant child doesn't help it here.
    EXPECT_FALSE(I::imageWithID_size_runtime(id("notGradient"), {10, 10}, nullptr));
    EXPECT_FALSE(I::imageWithID_size_runtime(id("control"), {10, 10}, nullptr));
}

TEST_F(ProjectImages, ExactSizeFromALogicalImage) {
    // The 4 by 4 file is stretched to 7 by 5, so the proportions are not kept. Scale 1 makes the
    // requested size the pixel size.
    Ref<UIImage> drawn = I::imageWithID_size_runtime(id("onlyUniversal2x"), {7, 5}, nullptr);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->scale(), 1);
    EXPECT_EQ(pixelWidth(drawn.get()), 7u);
    EXPECT_EQ(pixelHeight(drawn.get()), 5u);
    // The last pixel of the last row: red here shows that the drawing reaches the far corner.
    EXPECT_EQ(at(drawn.get(), 6, 4), kRed);

    // Without variants: a transparent picture of that size, still carrying the ID.
    Ref<UIImage> blank = I::imageWithID_size_runtime(id("empty"), {8, 3}, nullptr);
    ASSERT_TRUE(blank);
    EXPECT_EQ(pixelWidth(blank.get()), 8u);
    EXPECT_EQ(pixelHeight(blank.get()), 3u);
    // The value includes alpha, so 0 means fully transparent, not black.
    for (size_t x = 0; x < 8; ++x)
        EXPECT_EQ(at(blank.get(), x, 1), 0u);
    EXPECT_EQ(pavo::bridge::objectIDOf(blank.get()), id("empty"));
}

TEST_F(ProjectImages, RadialFavouriteGradientPaintsCirclesAroundTheCentre) {
    // At scale 1 points and pixels agree, so the positions below follow directly from the 100 by
    // 100 size.
    ScopedDeviceProfile phone(phoneAtScale(1));
    Ref<UIImage> image = I::imageWithID_size_runtime(id("radial"), {100, 100}, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(pavo::bridge::objectIDOf(image.get()), id("radial"));
    // The centre is min, 0.5 × 100 = 50 on both axes, and max lies 50 to its right, which gives
    // the radius. The middle of pixel 50,50 is about 0.7 from the centre, or 1.4% of the way to
    // blue, so the colour is not quite pure red.
    EXPECT_TRUE(near(at(image.get(), 50, 50), kRed, 8));
    // Radius 50: halfway at 25 from the centre, the same in every direction.
    // Pixel centres 25.5 from the centre point in four directions.
    uint32_t half = at(image.get(), 75, 49);
    // The distance of about 25.5 is 51% of the radius, so red is near 125 and blue near 130, both
    // close to 0x80.
    EXPECT_TRUE(near(half, 0xFF800080, 12));
    // These three pixels are also 25.5 off along one axis and 0.5 along the other, so they must
    // match the first. An ellipse or a shifted centre would show up here.
    for (auto [x, y] : {std::pair<size_t, size_t>{24, 49}, {49, 24}, {49, 75}})
        EXPECT_TRUE(near(at(image.get(), x, y), half, 4)) << x << "," << y;
    // Beyond the outer circle the last colour extends.
    EXPECT_TRUE(near(at(image.get(), 2, 2), kBlue, 4));
}

TEST_F(ProjectImages, LinearGradientPositionsCountFromTheBottomEdge) {
    ScopedDeviceProfile phone(phoneAtScale(1));
    // The red stop is at min, height 0, and the blue one at max, height 1. As pixel rows count
    // from the top, red is expected in row 39 and blue in row 0. The outermost rows lie slightly
    // inside the gradient, hence the tolerance.
    Ref<UIImage> image = I::imageWithID_size_runtime(id("upward"), {20, 40}, nullptr);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(at(image.get(), 10, 39), kRed, 16));
    EXPECT_TRUE(near(at(image.get(), 10, 0), kBlue, 16));

    // An unknown kind draws nothing; a value that is no gradient gives no image.
    Ref<PAVOGradient> other = pavo::objc::cast<PAVOGradient>(PAVOGradient::alloc()->init());
    // The gradient gets a stop, so that an empty colour list can't be the reason why nothing is
    // drawn.
    other->addColorStopWithColor_atLocation(UIColor::redColor().get(), 0);
    other->setGradientType(4);
    Ref<UIImage> nothing = I::initWithGradient_size(UIImage::alloc().get(), other.get(), {4, 4});
    // An unknown kind still gives an image, only a transparent one; a value of the wrong class
    // gives null.
    ASSERT_TRUE(nothing);
    EXPECT_EQ(at(nothing.get(), 2, 2), 0u);
    EXPECT_FALSE(I::initWithGradient_size(UIImage::alloc().get(), UIColor::redColor().get(), {4, 4}));
}

TEST_F(ProjectImages, ColourImageWithCentredText) {
    ScopedDeviceProfile phone(phoneAtScale(1));
    Ref<UIColor> white = UIColor::whiteColor();
    // One side of zero is enough for null, with or without text.
    EXPECT_FALSE(I::initWithColor_size_text(UIImage::alloc().get(), white.get(), {0, 20}, nullptr));
    EXPECT_FALSE(I::initWithColor_size_text(UIImage::alloc().get(), white.get(), {20, 0}, "A"_ns.get()));

    // H is symmetric both ways, so the middle of its ink can be compared with the middle of the
    // picture.
    Ref<UIImage> image =
        I::initWithColor_size_text(UIImage::alloc().get(), white.get(), {120, 60}, "HH"_ns.get());
    ASSERT_TRUE(image);
    // The dark rows of the text: about half the height, around the middle.
    size_t top = 60, bottom = 0, left = 120, right = 0;
    // Finds the box around the ink. The low byte is blue, 0xFF on the white ground, so values
    // below 0x80 count as text and pale edge pixels do not. The bounds start inside out, so a
    // picture without ink leaves top at 60 and bottom at 0.
    for (size_t y = 0; y < 60; ++y)
        for (size_t x = 0; x < 120; ++x)
            if ((at(image.get(), x, y) & 0xFF) < 0x80) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    // Stops the test if no ink was found, since the unsigned subtraction below would then wrap
    // round to a huge height.
    ASSERT_LT(top, bottom);
    size_t inkHeight = bottom - top + 1;
    // From a fifth to half of the 60 rows, which leaves room for differences between fonts.
    EXPECT_GE(inkHeight, 12u);
    EXPECT_LE(inkHeight, 30u);
    EXPECT_NEAR(double(top + bottom) / 2, 30, 8);
    EXPECT_NEAR(double(left + right) / 2, 60, 6);
    // A corner away from the text stays opaque white, so the text is drawn over the filled ground.
    EXPECT_EQ(at(image.get(), 2, 2), 0xFFFFFFFFu);
}

TEST_F(ProjectImages, UnusableSizesGiveNilWithoutAllocating) {
    const double nan = std::nan("");
    // Each size needs a reason of its own to be refused. NaN makes every ordered comparison false,
    // so a test for "not positive" alone would let it pass; 100000 by 100000 is 10 billion pixels,
    // about 40 GB at four bytes each; and 1e300 fits no integer type.
    for (CGSize size : {CGSize{-4, 4}, CGSize{4, nan}, CGSize{100000, 100000}, CGSize{1e300, 1}}) {
        std::string what = std::to_string(size.width) + " x " + std::to_string(size.height);
        EXPECT_FALSE(
            I::initWithColor_size_text(UIImage::alloc().get(), UIColor::redColor().get(), size, "A"_ns.get()))
            << what;
        // The colour, the gradient and the logical image without variants each get a canvas of the
        // requested size, so the limit has to hold for all three.
        EXPECT_FALSE(I::imageWithID_size_runtime(id("half"), size, nullptr)) << what;
        EXPECT_FALSE(I::imageWithID_size_runtime(id("radial"), size, nullptr)) << what;
        EXPECT_FALSE(I::imageWithID_size_runtime(id("empty"), size, nullptr)) << what;
        // The source image loads normally elsewhere, so only the size can be the cause of the
        // null.
        EXPECT_FALSE(I::initWithImage_scaledToSize(
            UIImage::alloc().get(), I::imageWithID_runtime(id("onlyUniversal2x"), nullptr).get(), size))
            << what;
    }
}

TEST_F(ProjectImages, NoProjectRaisesWithTheImageID) {
    // The project itself stays open in p; what goes is the application that leads to it.
    running.reset();
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one list.
    for (auto call : {+[] { I::imageWithID_runtime(42, nullptr); },
                      +[] {
                          I::imageWithID_size_runtime(42, {1, 1}, nullptr);
                      }}) {
        try {
            call();
            // Reached only if the call returned. It records the failure without leaving the loop,
            // so the second call is still tried.
            ADD_FAILURE() << "no exception";
        } catch (const NSException &e) {
            // Both methods must raise the same exception with the requested ID in its text.
            // Whether an object 42 exists doesn't matter, as there is no project to look in.
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_EQ(e.reason(),
                      "Cannot get image with ID [42]. No project associated with runtime ((null))");
        }
    }
}

TEST_F(ProjectImages, BridgeValuesBecomeImages) {
    // The null destination is cast because send deduces its argument types; a bare nullptr would
    // not be passed as an object pointer.
    auto convert = [](NSObject *value, uint32_t tag) {
        return pavo::objc::send<Ref<NSObject>>(
            UIImage::class_(), "convertValue:fromType:destinationObject:", value, tag, (NSObject *)nullptr);
    };
    Ref<NSNumber> imageID = NSNumber::numberWithUnsignedInt(id("onlyUniversal2x"));
    Ref<NSNumber> controlID = NSNumber::numberWithUnsignedInt(id("control"));
    // A number counts as an image ID under each of these tags, but the object's type is checked,
    // unlike in imageWithNumberID_runtime, which accepts the control's number.
    for (uint32_t tag : {2u, 9u, 12u, 20u, 21u, 22u}) {
        EXPECT_TRUE(dynamic_cast<UIImage *>(convert(imageID.get(), tag).get())) << tag;
        EXPECT_FALSE(convert(controlID.get(), tag)) << tag; // only logical images
    }
    // Under this tag text is read as an ID in digits, while a colour name such as "red" makes no
    // image.
    EXPECT_TRUE(dynamic_cast<UIImage *>(
        convert(NSString::fromUTF8(std::to_string(id("onlyUniversal2x"))).get(), 23).get()));
    EXPECT_FALSE(convert("red"_ns.get(), 23));

    std::string b64 = solidPNGBase64(3, 2, kBlue);
    Ref<NSData> png = NSData::dataWithBase64EncodedString(NSString::fromUTF8(b64).get());
    // Held in a named Ref because the pointer taken from it below does not keep the image alive.
    Ref<NSObject> converted = convert(png.get(), 27);
    auto *decoded = dynamic_cast<UIImage *>(converted.get());
    ASSERT_TRUE(decoded);
    // Data says nothing of a device or variant, so the scale is 1 and 3 pixels read as 3 points.
    EXPECT_EQ(decoded->scale(), 1);
    EXPECT_EQ(decoded->size().width, 3);
    EXPECT_FALSE(convert("not data"_ns.get(), 27));

    Ref<UIImage> itself = UIImage::imageWithData(png.get());
    EXPECT_EQ(convert(itself.get(), 34), Ref<NSObject>(itself.get()));
    // An ID that converts under the tags above is refused here, so the tag matters and not just
    // the value.
    EXPECT_FALSE(convert(imageID.get(), 35));
}

TEST_F(ProjectImages, DrawingEncodingAndBuffers) {
    ScopedDeviceProfile phone(phoneAtScale(1));
    Ref<UIImage> red =
        I::initWithColor_size_text(UIImage::alloc().get(), UIColor::redColor().get(), {6, 6}, nullptr);
    Ref<UIImage> blue =
        I::initWithColor_size_text(UIImage::alloc().get(), UIColor::blueColor().get(), {2, 2}, nullptr);
    ASSERT_TRUE(red && blue);

    // The 2 by 2 blue square at 3,1 covers columns 3 and 4 and rows 1 and 2. The checks take its
    // first and last pixel and then 5,3, which touches it only at the corner.
    Ref<UIImage> combined = I::drawImage_atPoint(red.get(), blue.get(), {3, 1});
    ASSERT_TRUE(combined);
    EXPECT_EQ(at(combined.get(), 0, 0), kRed);
    EXPECT_EQ(at(combined.get(), 3, 1), kBlue);
    EXPECT_EQ(at(combined.get(), 4, 2), kBlue);
    EXPECT_EQ(at(combined.get(), 5, 3), kRed);
    // The combined image lives until the end of this statement, long enough for its pixel to be
    // read.
    EXPECT_EQ(at(I::imageByCombiningImage_atPoint(red.get(), blue.get(), {0, 0}).get(), 1, 1), kBlue);

    // Doubles the width and halves the height, so the proportions are not kept. Scaling may blend
    // neighbouring pixels, hence the tolerance.
    Ref<UIImage> scaled = I::initWithImage_scaledToSize(UIImage::alloc().get(), combined.get(), {12, 3});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(pixelWidth(scaled.get()), 12u);
    EXPECT_EQ(pixelHeight(scaled.get()), 3u);
    EXPECT_TRUE(near(at(scaled.get(), 0, 0), kRed, 8));
    EXPECT_FALSE(I::initWithImage_scaledToSize(UIImage::alloc().get(), combined.get(), {0, 3}));

    Ref<NSData> png = I::PNGRepresentation(combined.get());
    ASSERT_TRUE(png);
    Ref<UIImage> back = UIImage::imageWithData(png.get());
    ASSERT_TRUE(back);
    // PNG is lossless, so the pixel must come back exactly.
    EXPECT_EQ(at(back.get(), 3, 1), kBlue);
    Ref<NSData> jpeg = I::JPEGRepresentation(red.get());
    ASSERT_TRUE(jpeg);
    // JPEG is lossy, so the colour is compared with a tolerance, and the plain red image is used
    // because it has no edges to blur.
    EXPECT_TRUE(near(at(UIImage::imageWithData(jpeg.get()).get(), 2, 2), kRed, 12));
    // The digits are those of 0.7 held as a float and widened to double. The comparison is exact,
    // so a constant written as the double 0.7 would fail it.
    EXPECT_EQ(pavo::project::kDefaultJPEGQuality, 0.699999988079071);

    Ref<NSObject> buffer = I::RGBBuffer(combined.get());
    auto *pixels = dynamic_cast<PAVOImageBuffer *>(buffer.get());
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width(), 6u);
    // The buffer counts rows from the top as well: 3,1 is in the blue square, and 0,5 is red in
    // the last row.
    EXPECT_EQ(pixels->getValueAt_y(3, 1), PAVOImageBuffer::valueFrom_G_B_A(0, 0, 255, 255));
    EXPECT_EQ(pixels->getValueAt_y(0, 5), PAVOImageBuffer::valueFrom_G_B_A(255, 0, 0, 255));
}

TEST_F(ProjectImages, OpenReadsPlainImagesFromPathsAndURLs) {
    std::string path = (pkg.path / "assets" / "a@2x.png").string();
    Ref<UIImage> byPath = I::open(NSString::fromUTF8(path).get());
    ASSERT_TRUE(byPath);
    EXPECT_EQ(at(byPath.get(), 0, 0), kRed);
    // The file is a variant of logical images in this package, but read by path it is just a
    // picture and gets no ID.
    EXPECT_EQ(pavo::bridge::objectIDOf(byPath.get()), pavo::bridge::kNoObjectID);
    EXPECT_TRUE(I::open(NSURL::fileURLWithPath(NSString::fromUTF8(path).get()).get()));
    EXPECT_FALSE(I::open(NSString::fromUTF8((pkg.path / "app").string()).get())); // no image
    EXPECT_FALSE(I::open("/nonexistent/file.png"_ns.get()));
    EXPECT_FALSE(I::open(NSNumber::numberWithInt(3).get()));
    // An image outside the running app's folders is not read, by path or URL.
    std::filesystem::path outside = pkg.path.parent_path() / "outside-open.png";
    // The same bytes loaded from inside the package, so only the new place can make the reads
    // below fail. Overwriting keeps a copy from an earlier run from raising an error.
    std::filesystem::copy_file(path, outside, std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(I::open(NSString::fromUTF8(outside.string()).get()));
    EXPECT_FALSE(I::open(NSURL::fileURLWithPath(NSString::fromUTF8(outside.string()).get()).get()));
}

TEST_F(ProjectImages, RuntimeInstanceIsRetainedByTheImage) {
    Ref<UIImage> image = I::imageWithID_runtime(id("onlyUniversal2x"), nullptr);
    ASSERT_TRUE(image);
    Ref<NSObject> marker = NSString::fromUTF8("runtime instance stand-in");
    image->setValue_forKey(marker.get(), "runtimeInstance"_ns.get());
    EXPECT_EQ(image->valueForKey("runtimeInstance"_ns.get()), marker);
    // Setting null clears the stored value, and reading the key afterwards gives null.
    image->setValue_forKey(nullptr, "runtimeInstance"_ns.get());
    EXPECT_FALSE(image->valueForKey("runtimeInstance"_ns.get()));
}

} // namespace
