// Fonts through fontconfig: names of every kind, the system font and its
// variants, sizes, equality. The installed DejaVu fonts are the fixture.
#include "platform/uikit/UIFont.h"

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Looks a font up by name, at 12 points unless told otherwise. The temporary string lives until
// the end of the full expression, so the raw pointer is valid throughout the call.
Ref<UIFont> named(const char *name, CGFloat size = 12) {
    return UIFont::fontWithName_size(NSString::fromUTF8(name).get(), size);
}

TEST(UIFont, NamesResolveToFaces) {
    struct {
        const char *name, *fontName, *family;
    } cases[] = {
        {"DejaVuSans", "DejaVuSans", "DejaVu Sans"},
        {"DejaVuSans-Bold", "DejaVuSans-Bold", "DejaVu Sans"},
        {"dejavusans-bold", "DejaVuSans-Bold", "DejaVu Sans"},  // PostScript names ignore case
        {"DejaVu Sans Bold", "DejaVuSans-Bold", "DejaVu Sans"}, // a full name
        {"DejaVu Sans", "DejaVuSans", "DejaVu Sans"},           // a family: its regular face
        {"DejaVu Serif", "DejaVuSerif", "DejaVu Serif"},
        {"DejaVu Sans Mono", "DejaVuSansMono", "DejaVu Sans Mono"},
    };
    // One lookup accepts PostScript names, full names and family names. Whatever kind was asked
    // for, the font reports its face's own PostScript name and family.
    for (auto &c : cases) {
        Ref<UIFont> f = named(c.name);
        // Ends the test with the name that failed, before a null font is used.
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->fontName()->utf8(), c.fontName) << c.name;
        EXPECT_EQ(f->familyName()->utf8(), c.family) << c.name;
        EXPECT_EQ(f->pointSize(), 12);
        EXPECT_FALSE(f->fontFile()->utf8().empty());
    }
    // Fontconfig by itself tends to offer the nearest font for any name, so these check that a
    // substitute is not passed off as a match. The last one is only the beginning of real family
    // names.
    for (const char *unknown : {"NoSuchFontAnywhere", "", " ", "DejaVu"})
        EXPECT_FALSE(named(unknown)) << unknown;
    EXPECT_FALSE(UIFont::fontWithName_size(nullptr, 12));
}

// Which family is the system font depends on the machine, so bold is compared with regular and not
// with a fixed name.
TEST(UIFont, SystemFontIsTheSansSerifMatch) {
    Ref<UIFont> regular = UIFont::systemFontOfSize(17);
    Ref<UIFont> bold = UIFont::boldSystemFontOfSize(17);
    Ref<UIFont> italic = UIFont::italicSystemFontOfSize(17);
    EXPECT_EQ(regular->pointSize(), 17);
    EXPECT_FALSE(regular->familyName()->utf8().empty());
    EXPECT_EQ(bold->familyName()->utf8(), regular->familyName()->utf8());
    // The family may have no bold or italic face. The font must then say that it imitates the
    // style.
    EXPECT_TRUE(bold->weight() >= 200 || bold->synthesizesBold());
    EXPECT_TRUE(italic->slant() != 0 || italic->synthesizesItalic());
    // The system font can be named again.
    Ref<UIFont> again = UIFont::fontWithName_size(regular->fontName().get(), 17);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fontName()->utf8(), regular->fontName()->utf8());
}

TEST(UIFont, UnusableSizesBecomeTheSystemSize) {
    // Zero, negative, NaN and infinite sizes all fall back to 14, in the system font as well as in
    // named ones.
    for (CGFloat size : {0.0, -3.0, double(NAN), double(INFINITY)}) {
        EXPECT_EQ(UIFont::systemFontOfSize(size)->pointSize(), 14) << size;
        EXPECT_EQ(named("DejaVuSans", size)->pointSize(), 14) << size;
    }
    Ref<UIFont> f = named("DejaVuSerif-Bold", 9);
    // Resizing gives another font with the same face and leaves the first one at 9 points. The
    // last check shows that the size fallback applies here too.
    Ref<UIFont> g = f->fontWithSize(30.5);
    EXPECT_EQ(g->fontName()->utf8(), "DejaVuSerif-Bold");
    EXPECT_EQ(g->pointSize(), 30.5);
    EXPECT_EQ(f->pointSize(), 9);
    EXPECT_EQ(f->fontWithSize(-1)->pointSize(), 14);
}

TEST(UIFont, EqualityAndDescription) {
    // Both names lead to the same face, so equality depends on the face and size found and not on
    // the name used.
    EXPECT_TRUE(named("DejaVuSans", 12)->isEqual(named("DejaVu Sans", 12)));
    EXPECT_EQ(named("DejaVuSans", 12)->hash(), named("DejaVu Sans", 12)->hash());
    EXPECT_FALSE(named("DejaVuSans", 12)->isEqual(named("DejaVuSans", 13)));
    EXPECT_FALSE(named("DejaVuSans", 12)->isEqual(named("DejaVuSans-Bold", 12)));
    EXPECT_EQ(named("DejaVuSans-Bold", 12)->description()->utf8(),
              "font-family: \"DejaVu Sans\"; font-weight: bold; font-style: normal; font-size: 12.00pt");
}

TEST(UIFont, FamiliesListTheirFaces) {
    Ref<NSArray> families = UIFont::familyNames();
    EXPECT_TRUE(families->containsObject(NSString::fromUTF8("DejaVu Sans").get()));
    Ref<NSArray> faces = UIFont::fontNamesForFamilyName(NSString::fromUTF8("DejaVu Serif").get());
    EXPECT_TRUE(faces->containsObject(NSString::fromUTF8("DejaVuSerif-Bold").get()));
    // An unknown family gives an empty array and not null, so callers can count it directly.
    EXPECT_EQ(UIFont::fontNamesForFamilyName(NSString::fromUTF8("No Family").get())->count(), 0u);
    EXPECT_FALSE(UIFont::registerFontFile(NSString::fromUTF8("/nonexistent/font.ttf").get()));
}

TEST(UIFont, ReachableByClassRecord) {
    // The size is written as 20.0 so that a floating-point value is passed, which a bare 20 would
    // not be.
    Ref<UIFont> f = pavo::objc::send<Ref<UIFont>>(UIFont::class_(), SEL("fontWithName:size:"),
                                                  NSString::fromUTF8("DejaVuSans").get(), 20.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(pavo::objc::send<CGFloat>(f.get(), SEL("pointSize")), 20);
    EXPECT_EQ(pavo::objc::send<Ref<NSString>>(f.get(), SEL("fontName"))->utf8(), "DejaVuSans");
}

} // namespace
