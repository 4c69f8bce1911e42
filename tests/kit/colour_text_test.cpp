// The colour text form: hexadecimal texts of six or eight digits, the class
// colours' names, writing back as text, and favourites resolved through the
// open project.
#include "kit/UIColor_PAVOKit.h"

#include "kit/NSString_PAVOKit.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/format.h"
#include "platform/uikit/UIApplication.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// A palette with one favourite, "Brand" (ID 12, text 00FF00), and a second
// favourite (ID 13) whose text is a colour name.
class KitColourPalette : public NSObject {
    PAVO_OBJC_CLASS(KitColourPalette, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitColourPalette> &b) {
        // These classes exist only in this test, so the kit reaches their methods through the
        // selector strings given here. A changed spelling would break the lookup even though the
        // C++ still compiles.
        b.method("favouriteColorStringWithID:", &KitColourPalette::favouriteColorStringWithID)
            .method("nodeFavsID", &KitColourPalette::nodeFavsID);
    }
    Ref<NSString> favouriteColorStringWithID(uint32_t id) {
        if (id == 12) return "00FF00"_ns;
        // A name in place of digits separates the two ways of reading a favourite: a hexadecimal
        // reader gives nil for it, while a reader that knows names gives red.
        if (id == 13) return "red"_ns;
        return nullptr;
    }
    // The project stub records the parent it is asked to search, so a test can tell that this 5
    // was passed on.
    uint32_t nodeFavsID() { return 5; }
};

class KitColourProject : public NSObject {
    PAVO_OBJC_CLASS(KitColourProject, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitColourProject> &b) {
        b.method("palette", &KitColourProject::palette)
            .method("objectTypeOf:", &KitColourProject::objectTypeOf)
            .method("IDObjectWithName:in:recursive:", &KitColourProject::IDObjectWithName_in_recursive);
    }
    Ref<KitColourPalette> palette() { return palette_; }
    // Only 12 and 13 answer 31; another ID such as 99 answers 20 and must be turned down as a
    // favourite.
    uint32_t objectTypeOf(uint32_t id) { return id == 12 || id == 13 ? 31 : 20; }
    uint32_t IDObjectWithName_in_recursive(NSString *name, uint32_t parent, BOOL recursive) {
        // The arguments are kept so that a test can check where the search looked. A name other
        // than "Brand" answers 0xFFFFFFFF, meaning nothing was found.
        lastParent = parent;
        lastRecursive = recursive;
        return name->utf8() == "Brand" ? 12 : 0xFFFFFFFF;
    }
    Ref<KitColourPalette> palette_ = KitColourPalette::alloc();
    uint32_t lastParent = 0;
    // Starts as YES, the opposite of what the test expects, so a lookup that never happened cannot
    // pass for one that was not recursive.
    BOOL lastRecursive = YES;
};

class KitColourApplication : public UIApplication {
    PAVO_OBJC_CLASS(KitColourApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitColourApplication> &b) {
        // First link of the chain the kit follows to a favourite: the shared application gives the
        // project, and the project gives the palette.
        b.method("project", &KitColourApplication::project);
    }
    Ref<KitColourProject> project() { return project_; }
    Ref<KitColourProject> project_ = KitColourProject::alloc();
};

PAVO_OBJC_REGISTER(KitColourPalette)
PAVO_OBJC_REGISTER(KitColourProject)
PAVO_OBJC_REGISTER(KitColourApplication)

namespace colour_text_test {
using K = UIColor_PAVOKit;

std::string text(const Ref<NSString> &t) {
    // A nil string gets a visible marker, so it cannot be mistaken for an empty one in a
    // comparison.
    return t ? t->utf8() : "<nil>";
}

// The colour's components as "model r g b a" (or "<nil>").
std::string parts(const Ref<UIColor> &c) {
    if (!c) return "<nil>";
    const CGColorComponents &cg = c->CGColor();
    std::string out = std::to_string(int(cg.model));
    // Alpha counts as a component and comes last: a grey prints as "0 0.5 1" and an RGB colour as
    // "1 r g b a".
    for (size_t i = 0; i < cg.numberOfComponents; ++i) {
        char buf[32];
        // Six significant digits make byte fractions comparable as text: 0x80 is 128 / 255,
        // printed as 0.501961.
        std::snprintf(buf, sizeof buf, " %.6g", cg.components[i]);
        out += buf;
    }
    return out;
}

Ref<UIColor> fromText(const char *t) {
    return K::colorWithString(NSString::fromUTF8(t).get());
}

TEST(ColourText, HexadecimalForms) {
    // Six characters get FF appended as alpha, eight are read as they are, and other lengths give
    // nil; one leading # is not counted. Scanning stops at the first character that is not a digit
    // and keeps the number so far. "12345G" thus yields 0x00012345, whose bytes 00, 01, 23 and 45
    // become red 0, green 1/255, blue 35/255 and alpha 69/255. "GGGGGG" yields no number and so
    // nil.
    const std::pair<const char *, const char *> cases[] = {
        {"FF0000", "1 1 0 0 1"},
        {"ff0000", "1 1 0 0 1"},
        {"#FF0000", "1 1 0 0 1"},
        {"#ff000080", "1 1 0 0 0.501961"},
        {"00000000", "1 0 0 0 0"},
        {"#FFFFFFFF", "1 1 1 1 1"},
        {"12345G", "1 0 0.00392157 0.137255 0.270588"}, // reads 12345, the appended FF is never reached
        {"0x00FF00", "1 0 0 1 0"},                      // a 0x prefix counts among the eight
        {"#FFF", "<nil>"},
        {"FFFF", "<nil>"},
        {"#1234567", "<nil>"},
        {"##FF0000", "<nil>"},
        {"FF00000", "<nil>"},
        {"GGGGGG", "<nil>"},
        {"", "<nil>"},
        {"#", "<nil>"},
        {"FF 000", "1 0 0 0 1"}, // stops at the space: FF alone
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(parts(K::colorWithRGBAHexString(NSString::fromUTF8(in).get())), out) << in;
        // None of these texts is a colour name, so the general reader must agree with the
        // hexadecimal one on all of them.
        EXPECT_EQ(parts(fromText(in)), out) << in;
    }
    // The reader takes any object, and one that is not a string gives nil, even a number that
    // would make a valid packed colour.
    EXPECT_FALSE(K::colorWithRGBAHexString(NSNumber::numberWithInt(0xFF0000FF).get()));
    EXPECT_FALSE(K::colorWithString(nullptr));
}

TEST(ColourText, NamesAreCaseSensitive) {
    // A text that misses the names falls through to the hexadecimal reader, so its length decides
    // the outcome. "Red" has three characters and is refused, but "darkgray" has eight: scanning
    // stops at r with 0xDA, which lands in the alpha byte as 218 / 255 = 0.854902.
    const std::pair<const char *, const char *> cases[] = {
        {"black", "0 0 1"},
        {"darkGray", "0 0.333333 1"},
        {"lightGray", "0 0.666667 1"},
        {"white", "0 1 1"},
        {"gray", "0 0.5 1"},
        {"red", "1 1 0 0 1"},
        {"green", "1 0 1 0 1"},
        {"blue", "1 0 0 1 1"},
        {"cyan", "1 0 1 1 1"},
        {"yellow", "1 1 1 0 1"},
        {"magenta", "1 1 0 1 1"},
        {"orange", "1 1 0.5 0 1"},
        {"purple", "1 0.5 0 0.5 1"},
        {"brown", "1 0.6 0.4 0.2 1"},
        {"clear", "0 0 0"},
        {"Red", "<nil>"},
        {"RED", "<nil>"},
        {"darkgray", "1 0 0 0 0.854902"} /* not a name: hexadecimal DA */,
        {" red", "<nil>"},
        {"Brand", "<nil>"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(parts(fromText(in)), out) << in;
    // Only the hexadecimal reader: no names, and "darkGray" reads as the number DA there.
    EXPECT_EQ(parts(K::colorWithRGBAHexString("darkGray"_ns.get())), "1 0 0 0 0.854902");
    EXPECT_FALSE(K::colorWithRGBAHexString("red"_ns.get()));
}

TEST(ColourText, WritingAndPacking) {
    // Greys are written out as RGB with the white value repeated: 0.333333 * 255 is 85, or 0x55,
    // in all three places.
    EXPECT_EQ(text(K::hexString(fromText("darkGray").get(), YES)), "555555FF");
    EXPECT_EQ(text(K::hexString(fromText("clear").get(), YES)), "00000000");
    EXPECT_EQ(text(K::hexString(fromText("#ff000080").get(), NO)), "FF0000");
    // Each byte is divided by 255 when read and multiplied and rounded when packed, and must
    // survive both. The last value puts 1, 254, 127 and 128 through that, next to the ends and the
    // middle of the range.
    for (uint32_t hex : {0x12345678u, 0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x01FE7F80u}) {
        Ref<UIColor> c = K::colorWithRGBAHex(hex);
        EXPECT_EQ(K::rgbaHex(c.get()), hex);
        char expect[16];
        // Zero padding matters, since 0x01FE7F80 must be written with its leading 0 to keep eight
        // digits.
        std::snprintf(expect, sizeof expect, "%08X", hex);
        EXPECT_EQ(text(K::hexString(c.get(), YES)), expect);
        EXPECT_EQ(K::rgbHex(K::colorWithRGBHex(hex & 0xFFFFFF).get()), hex & 0xFFFFFF);
    }
    // Components outside [0, 1] clamp; NaN packs as 0.
    EXPECT_EQ(K::rgbHex(UIColor::colorWithRed_green_blue_alpha(1.2, -0.3, 0.5, 1).get()), 0xFF0080u);
    // NaN fails ordinary comparisons, so clamping alone would not settle it; red packs as 00 here,
    // while the infinite alpha clamps to 1 and packs as FF.
    EXPECT_EQ(K::rgbaHex(UIColor::colorWithRed_green_blue_alpha(NAN, 1, 1, INFINITY).get()), 0x00FFFFFFu);
    // Halves round away from zero: 0.5 * 255 = 127.5 -> 128.
    EXPECT_EQ(K::rgbHex(UIColor::grayColor().get()), 0x808080u);
    // The RGB text reader has no length check and always gives alpha 1.
    EXPECT_EQ(parts(K::colorWithRGBHexString("#F00"_ns.get())), "1 0 0.0588235 0 1");
    // All eight digits are read, but only the low three bytes are used: AB drops out, and 12, 34
    // and 56 become 18/255, 52/255 and 86/255.
    EXPECT_EQ(parts(K::colorWithRGBHexString("AB123456"_ns.get())), "1 0.0705882 0.203922 0.337255 1");
    EXPECT_EQ(parts(K::colorWithRGBHexString("#zz"_ns.get())), "<nil>");
}

TEST(ColourText, EveryEightDigitTextWritesBackInUpperCase) {
    // The fixed seed produces the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    // There are 22 characters, matching the modulus below, which also keeps the terminating zero
    // from being picked.
    const char digits[] = "0123456789abcdefABCDEF";
    for (int i = 0; i < 2000; ++i) {
        std::string in;
        for (int d = 0; d < 8; ++d)
            in += digits[rng() % 22];
        std::string upper = in;
        for (char &ch : upper)
            ch = char(std::toupper((unsigned char)ch));
        // Odd rounds add a leading #, which must not change the colour or show up in the text
        // written back.
        Ref<UIColor> c = K::colorWithRGBAHexString(NSString::fromUTF8((i % 2 ? "#" : "") + in).get());
        ASSERT_TRUE(c) << in;
        ASSERT_EQ(text(K::hexString(c.get(), YES)), upper) << in;
    }
    // Arbitrary bytes never fail other than with nil.
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 11, on both sides of the accepted six and eight. Bytes stay below
        // 128, so the text is valid UTF-8 whatever is drawn. The results are not checked; the loop
        // passes if the readers return at all.
        std::string in(rng() % 12, ' ');
        for (char &ch : in)
            ch = char(rng() % 128);
        K::colorWithString(NSString::fromUTF8(in).get());
        K::colorWithRGBHexString(NSString::fromUTF8(in).get());
    }
}

TEST(ColourText, GeneralValueTextIsSixDigits) {
    Ref<NSString> t =
        NSString_PAVOKit::convertValue_fromType_destinationObject(fromText("#ff000080").get(), 35, nullptr);
    // This conversion leaves alpha out, so the 80 of the source text is gone and reading the
    // result back would give an opaque colour.
    EXPECT_EQ(text(t), "FF0000");
}

TEST(ColourText, ColoursWithoutRGBComponents) {
    Ref<UIColor> cmyk = UIColor::colorWithCGColor({kCGColorSpaceModelCMYK, 5, {0.25, 0.5, 0, 0, 0.75}});
    EXPECT_EQ(K::rgbHex(cmyk.get()), 0u);
    // A clear colour also packs to 0, so the number alone cannot tell it from a colour without RGB
    // components. The nil from hexString can, since clear is written as 00000000.
    EXPECT_EQ(K::rgbaHex(cmyk.get()), 0u);
    EXPECT_EQ(text(K::hexString(cmyk.get(), YES)), "<nil>");
    EXPECT_FALSE(K::darkerColorWithAmount(cmyk.get(), 0.1));
    EXPECT_EQ(text(Ref<NSString>(dynamic_cast<NSString *>(K::colorStringOrFavouriteID(cmyk.get()).get()))),
              "<nil>");
}

TEST(ColourText, PaletteIdentity) {
    Ref<UIColor> fromPalette = fromText("00FF00");
    // A colour made from plain text carries no palette ID, even though its text equals that of
    // favourite 12.
    EXPECT_EQ(K::objectID(fromPalette.get()), pavo::kit::kNoPaletteID);
    K::setObjectID(fromPalette.get(), 12);
    Ref<NSObject> v = K::colorStringOrFavouriteID(fromPalette.get());
    // Asserted rather than expected, because the static_cast on the next line is valid only if the
    // object really is a number.
    ASSERT_TRUE(dynamic_cast<NSNumber *>(v.get()));
    EXPECT_EQ(static_cast<NSNumber *>(v.get())->unsignedIntValue(), 12u);
    // IDs 0 and none write the text.
    for (uint32_t id : {0u, pavo::kit::kNoPaletteID}) {
        K::setObjectID(fromPalette.get(), id);
        // The text form keeps alpha, so the six digits that went in come back as eight.
        EXPECT_EQ(pavo::objc::describe(K::colorStringOrFavouriteID(fromPalette.get()).get()), "00FF00FF");
    }
    // Reachable by selector, as the bridge's object ID helpers send it.
    pavo::objc::send(fromPalette.get(), SEL("setObjectID:"), uint32_t(7));
    // The value was sent as uint32_t(7) because a bare 7 would be an int, while the ID is a 32-bit
    // unsigned number.
    EXPECT_EQ(pavo::objc::send<uint32_t>(fromPalette.get(), SEL("objectID")), 7u);
}

class ColourValue : public ::testing::Test {
  protected:
    Ref<KitColourApplication> app = KitColourApplication::alloc();
    void SetUp() override { UIApplication::setSharedApplication(app.get()); }
    // The shared application is global state. Leaving it set would let the tests that expect no
    // project find this one.
    void TearDown() override { UIApplication::setSharedApplication(nullptr); }
    // The runtime is null, so favourites can be found only through the shared application
    // installed by SetUp.
    static Ref<UIColor> value(NSObject *v) { return K::colorWithValue_runtime(v, nullptr); }
    static Ref<NSObject> convert(NSObject *v, uint32_t tag) {
        return K::convertValue_fromType_destinationObject(v, tag, nullptr);
    }
};

TEST_F(ColourValue, TextNamesAndNumbers) {
    Ref<UIColor> red = value("#FF0000"_ns.get());
    EXPECT_EQ(parts(red), "1 1 0 0 1");
    EXPECT_EQ(K::objectID(red.get()), pavo::kit::kNoPaletteID);

    // "Brand" is not a colour name and has the wrong length for hexadecimal, so it is looked up in
    // the project. That gives ID 12, the palette gives "00FF00" for it, and the colour made from
    // that text is marked with the ID.
    Ref<UIColor> brand = value("Brand"_ns.get());
    EXPECT_EQ(parts(brand), "1 0 1 0 1");
    EXPECT_EQ(K::objectID(brand.get()), 12u);
    EXPECT_EQ(app->project_->lastParent, 5u); // among the favourites root's children
    EXPECT_FALSE(app->project_->lastRecursive);

    Ref<UIColor> byID = value(NSNumber::numberWithInt(12).get());
    EXPECT_EQ(parts(byID), "1 0 1 0 1");
    EXPECT_EQ(K::objectID(byID.get()), 12u);
    // Because the ID was kept, the colour is written back as the reference 12 and not as its
    // digits, so the link to the palette survives.
    EXPECT_EQ(pavo::objc::describe(K::colorStringOrFavouriteID(byID.get()).get()), "12");

    EXPECT_FALSE(value("Nothing"_ns.get()));
    // Favourite texts are read as hexadecimal only here.
    EXPECT_FALSE(value(NSNumber::numberWithInt(13).get()));
    EXPECT_FALSE(value(NSNumber::numberWithInt(99).get()));
    // A value that is already a colour comes back as the same object, with no copy made.
    EXPECT_EQ(value(red.get()).get(), red.get());
    EXPECT_FALSE(value(NSObject::alloc().get()));
}

TEST_F(ColourValue, BridgeConversionHook) {
    // The tag decides which kind of input is accepted: 23 takes the text here, while 22 turns the
    // same text down and wants a number.
    EXPECT_EQ(parts(pavo::objc::cast<UIColor>(convert("blue"_ns.get(), 23))), "1 0 0 1 1");
    // A number names a favourite colour object; its text may be a name here.
    EXPECT_EQ(parts(pavo::objc::cast<UIColor>(convert(NSNumber::numberWithInt(13).get(), 22))), "1 1 0 0 1");
    EXPECT_EQ(parts(pavo::objc::cast<UIColor>(convert(NSNumber::numberWithInt(12).get(), 4))), "1 0 1 0 1");
    EXPECT_FALSE(convert(NSNumber::numberWithInt(99).get(), 22)); // not a favourite
    EXPECT_FALSE(convert("blue"_ns.get(), 22));                   // not a number
    Ref<UIColor> c = UIColor::redColor();
    // With a colour as input, tag 35 hands back the very same object. The string conversion tested
    // earlier writes text for that tag, so its meaning depends on which class's hook is called.
    EXPECT_EQ(convert(c.get(), 35).get(), c.get());
    EXPECT_FALSE(convert("red"_ns.get(), 35));
    // A valid colour is still refused under tags 27 and 36, which shows that the tag is checked as
    // well as the object.
    EXPECT_FALSE(convert(c.get(), 27));
    EXPECT_FALSE(convert(c.get(), 36));
}

TEST(ColourValueWithoutProject, FavouritesGiveNilAndALogLine) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(K::colorWithValue_runtime(NSNumber::numberWithInt(12).get(), nullptr));
    EXPECT_FALSE(K::colorWithValue_runtime("Brand"_ns.get(), nullptr));
    // Capturing ends here, before the checks, so that their own failure messages are not
    // swallowed.
    std::string err = testing::internal::GetCapturedStderr();
    // The match stops at the opening bracket, leaving out the runtime's description that follows
    // it.
    EXPECT_NE(err.find("Cannot get favourite color with ID [12]. No project associated with runtime ("),
              std::string::npos)
        << err;
    // Built-in names resolve without a project; only favourites depend on one.
    EXPECT_EQ(parts(K::colorWithValue_runtime("white"_ns.get(), nullptr)), "0 1 1");
}

} // namespace colour_text_test
