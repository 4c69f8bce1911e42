// The palette: colour sets, favourite colours and gradients, and colours
// tagged with the favourite they came from.
#include "project_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/UIColor_PAVOKit.h"
#include "project/MKProjectPalette.h"
#include "views/PAVOGradient.h"

using namespace project_test;

namespace {
// Checks the palette against a package built anew for each test. SetUp builds it from the JSON
// below, opens it and keeps the palette pointer, and the tests address its objects by ref, so they
// don't depend on the numbers the tool hands out. Colours go through the palette in both
// directions: sets are read, written and read again, and a colour made from a favourite must carry
// that favourite's ID. The empty-package test uses no fixture, because its package has to lack one
// of the roots from the start.
const char *kPalette = R"({
  "objects": [
    {"ref": "series", "type": "COLOR_SET", "parent": "colors", "properties": {"COLORS": ["FF0000", "00FF0080"]}},
    {"ref": "stray", "name": "notASet", "type": "UI_CONTROL", "parent": "colors"},
    {"ref": "second", "type": "COLOR_SET", "parent": "colors"},
    {"ref": "red", "name": "Brand", "type": "FAVOURITE_COLOR", "parent": "favourites", "properties": {"FAVOURITE_COLOR": "FF000080"}},
    {"ref": "fade", "name": "Fade", "type": "FAVOURITE_GRADIENT", "parent": "favourites", "properties": {
      "FAVOURITE_GRADIENT": {"$gradient": {"stops": [["FF0000FF", 0], ["0000FFFF", 1]], "type": 1,
                                           "center": [0.5, 0.5], "min": [0, 0], "max": [1, 1]}}}}
  ]})";

// Copies only the first numberOfComponents entries, since the array itself may be longer. Index 3
// is alpha only for a colour with four components.
std::vector<double> rgbaComponents(UIColor *c) {
    CGColorComponents parts = c->CGColor();
    return std::vector<double>(parts.components.begin(), parts.components.begin() + parts.numberOfComponents);
}
} // namespace

class ProjectPalette : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(kPalette);
        p = open(pkg.path);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // palette.
        ASSERT_TRUE(p);
        palette = p->palette();
    }
    Package pkg;
    Ref<MKProject> p;
    // A plain pointer that keeps nothing alive; it is used only while p holds the project.
    MKProjectPalette *palette = nullptr;
};

TEST_F(ProjectPalette, RootsAndColourSets) {
    // ProjectPaletteEmpty deletes and inserts this same 9, so a change of root numbers has to
    // reach both places.
    EXPECT_EQ(palette->nodeColorsID(), 9u);
    EXPECT_EQ(palette->nodeFavsID(), 10u);
    // "stray" has the same parent but another type, so it is left out, while "second" is listed
    // though it has no COLORS. The comparison fixes the order too.
    EXPECT_EQ(ids(palette->availableColorSets()),
              (std::vector<MKObjectID>{pkg.id("series"), pkg.id("second")}));
    Ref<NSArray> colours = pavo::objc::cast<NSArray>(palette->colorsByColorSetID(pkg.id("series")));
    ASSERT_TRUE(colours);
    ASSERT_EQ(colours->count(), 2u);
    EXPECT_EQ(text(colours->objectAtIndex(1)), "00FF0080");
    // A set without COLORS reads as null, not as an empty array.
    EXPECT_FALSE(palette->colorsByColorSetID(pkg.id("second")));

    Ref<NSArray> written = NSArray::arrayWithObjects({"123456"_ns.get()});
    // kMKNoObject asks for a new set. Equal colours are not merged: two sets from the fixture and
    // two writes make four, with the new ones at index 2 and 3.
    palette->writeColorSet_withColors(kMKNoObject, written);
    palette->writeColorSet_withColors(kMKNoObject, written);
    std::vector<MKObjectID> sets = ids(palette->availableColorSets());
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_NE(sets[2], sets[3]);
    for (MKObjectID set : {sets[2], sets[3]}) {
        Ref<NSArray> stored = pavo::objc::cast<NSArray>(palette->colorsByColorSetID(set));
        ASSERT_TRUE(stored);
        EXPECT_EQ(text(stored->objectAtIndex(0)), "123456");
        EXPECT_FALSE(p->propertyText("NAME", set));
    }
    // With an existing ID the colours go into that set, which read as null before.
    palette->writeColorSet_withColors(pkg.id("second"), written);
    EXPECT_TRUE(palette->colorsByColorSetID(pkg.id("second")));
}

TEST(ProjectPaletteEmpty, NoColourSetsAndRootsLookedUpAgain) {
    Package pkg = makePackage(R"({"sql": ["DELETE FROM CoreObjects WHERE id = 9"]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->palette()->availableColorSets()->count(), 0u);
    EXPECT_EQ(p->palette()->nodeColorsID(), kMKNoObject);
    // Without a root there is no parent for a new set, so the write must leave the count at 0.
    p->palette()->writeColorSet_withColors(kMKNoObject, NSArray::array());
    EXPECT_EQ(p->palette()->availableColorSets()->count(), 0u);
    // Puts the root back while the project stays open. The palette has already answered
    // kMKNoObject, so a failed lookup must not be remembered.
    ASSERT_EQ(p->sqlExecute("INSERT INTO CoreObjects (id, type) VALUES (9, 9)", {}), 0);
    EXPECT_EQ(p->palette()->nodeColorsID(), 9u);
}

TEST_F(ProjectPalette, ColoursTaggedByFavouriteID) {
    EXPECT_EQ(text(palette->favouriteColorStringWithID(pkg.id("red"))), "FF000080");
    EXPECT_FALSE(palette->favouriteColorStringWithID(pkg.id("fade")));
    EXPECT_FALSE(palette->favouriteColorStringWithID(999));

    // Six digits leave alpha at 1, and colour text has no favourite behind it, so no ID is
    // attached.
    Ref<UIColor> red = palette->colorWithColorValue("FF0000"_ns);
    ASSERT_TRUE(red);
    EXPECT_EQ(rgbaComponents(red), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(pavo::bridge::objectIDOf(red), kMKNoObject);

    Ref<UIColor> brand = palette->colorWithColorValue(NSNumber::numberWithUnsignedInt(pkg.id("red")));
    ASSERT_TRUE(brand);
    // The last byte of FF000080 is alpha: 0x80 is 128, and 128 / 255 is about 0.502.
    EXPECT_NEAR(rgbaComponents(brand)[3], 128.0 / 255.0, 1e-6);
    EXPECT_EQ(pavo::bridge::objectIDOf(brand), pkg.id("red"));
    // A favourite's colour writes back as its ID.
    EXPECT_EQ(
        static_cast<NSNumber *>(UIColor_PAVOKit::colorStringOrFavouriteID(brand).get())->unsignedIntValue(),
        pkg.id("red"));

    // A missing favourite gives what the colour text form makes of no text.
    EXPECT_EQ(palette->colorWithColorValue(NSNumber::numberWithUnsignedInt(999)),
              UIColor_PAVOKit::colorWithRGBAHexString(nullptr));
    EXPECT_FALSE(palette->colorWithColorValue(NSArray::array()));
    EXPECT_FALSE(palette->colorWithColorValue(nullptr));
    EXPECT_FALSE(palette->colorWithColorValue("not a colour"_ns));
}

TEST_F(ProjectPalette, FavouriteGradientsUnarchived) {
    Ref<PAVOGradient> gradient =
        pavo::objc::cast<PAVOGradient>(palette->favouriteGradientWithID(pkg.id("fade")));
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->gradientType(), 1);
    EXPECT_EQ(gradient->colorsAndLocations()->count(), 2u);
    EXPECT_EQ(gradient->center().x, 0.5);
    EXPECT_EQ(gradient->maxPosition().y, 1);
    EXPECT_FALSE(palette->favouriteGradientWithID(pkg.id("red")));
    EXPECT_FALSE(palette->favouriteGradientWithID(kMKNoObject));
    // Bytes that are no archive, or an archive of another class, give no gradient.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(pkg.id("fade"), "FAVOURITE_GRADIENT"_ns,
                                                    NSData::fromBytes("not an archive")));
    // The same ID gave a gradient earlier in this test, so an earlier result must not outlive a
    // change of the property.
    EXPECT_FALSE(palette->favouriteGradientWithID(pkg.id("fade")));
}
