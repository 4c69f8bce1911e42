// The font text form: reading names and sizes (the system font's reserved
// names, unknown names, missing or unusable sizes), writing it back, and
// recognising the system font. The installed DejaVu fonts are the fixture.
#include "kit/UIFont_PAVOKit.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace font_text_test {
using K = UIFont_PAVOKit;

// What one parse leaves behind: the font's name and size, and the text written to stderr
// meanwhile, so a case can check the fallback and its warning together.
struct read_result {
    std::string fontName;
    double size;
    std::string log;
};

// Stderr is captured around the parse alone and collected before any check runs. EXPECT_TRUE does
// not stop the function, so a nil font is turned into the name "<nil>" and size 0, and the
// caller's comparisons fail instead of reading through a null pointer.
read_result read(const char *text) {
    testing::internal::CaptureStderr();
    Ref<UIFont> f = K::fontWithHumanReadableFontString(NSString::fromUTF8(text).get());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f) << text;
    if (!f) return {"<nil>", 0, log};
    return {f->fontName()->utf8(), f->pointSize(), log};
}

// The expected name is asked of the platform, so the cases do not depend on which face it picks.
// The 12 is arbitrary, as just the name is used.
std::string systemName() {
    return UIFont::systemFontOfSize(12)->fontName()->utf8();
}
std::string boldSystemName() {
    return UIFont::boldSystemFontOfSize(12)->fontName()->utf8();
}

// The size is the number after the first '#': "DejaVuSerif#12#13" gives 12 and "#11pt" gives 11. A
// missing, zero, negative or unreadable size gives the default 14, and so does 1e39, which is
// beyond the largest float of about 3.4e38.
TEST(FontText, Reading) {
    const std::string sys = systemName(), bold = boldSystemName();
    const std::string italic = UIFont::italicSystemFontOfSize(12)->fontName()->utf8();
    struct {
        const char *text;
        std::string fontName;
        double size;
        // True where the name could not be used and the system font took its place. A bad size
        // alone logs nothing, and the fallback still keeps a good size: "NoSuchFont#20" is the
        // system font at 20.
        bool logged;
    } cases[] = {
        {"DejaVuSerif#12", "DejaVuSerif", 12, false},
        {"DejaVuSerif", "DejaVuSerif", 14, false},
        {"DejaVuSerif#0", "DejaVuSerif", 14, false},
        {"DejaVuSerif#", "DejaVuSerif", 14, false},
        {"DejaVuSerif-Bold#12.5", "DejaVuSerif-Bold", 12.5, false},
        {"DejaVu Serif#9", "DejaVuSerif", 9, false}, // a family name reaches its regular face
        {"  DejaVuSerif#  11", "DejaVuSerif", 11, false},
        {"DejaVuSerif#11pt", "DejaVuSerif", 11, false},
        {"DejaVuSerif#12#13", "DejaVuSerif", 12, false},
        {"System", sys, 14, false},
        {"System#0", sys, 14, false},
        {"System#abc", sys, 14, false},
        {"System#17", sys, 17, false},
        {"System-Bold#17.5", bold, 17.5, false},
        {"System-Bold", bold, 14, false},
        {"System-Italic#9", italic, 9, false},
        // Unusable sizes count as none.
        {"System#-5", sys, 14, false},
        {"DejaVuSerif#-12", "DejaVuSerif", 14, false},
        {"DejaVuSerif#1e39", "DejaVuSerif", 14, false},
        {"DejaVuSerif#nan", "DejaVuSerif", 14, false},
        // Unknown names, the empty name and the reserved names in another case fall back.
        {"NoSuchFont#20", sys, 20, true},
        {"NoSuchFont", sys, 14, true},
        {"#12", sys, 12, true},
        {"", sys, 14, true},
        {"system#12", sys, 12, true},
    };
    for (auto &c : cases) {
        read_result r = read(c.text);
        EXPECT_EQ(r.fontName, c.fontName) << c.text;
        EXPECT_EQ(r.size, float(c.size)) << c.text; // the size is read in single precision
        // The warning repeats the whole input, size included, so "NoSuchFont#20" must appear in
        // full; for the empty text nothing stands between the prefix and the newline.
        if (c.logged)
            EXPECT_EQ(r.log, "Unable to load font: " + std::string(c.text) + "\n") << c.text;
        else
            EXPECT_EQ(r.log, "") << c.text;
    }
    // Not a string: the empty text.
    testing::internal::CaptureStderr();
    Ref<UIFont> f = K::fontWithHumanReadableFontString(NSNumber::numberWithInt(3).get());
    // The captured text is dropped. The empty text logs a warning, as the table above shows, and
    // this check is about the default size.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(f->pointSize(), 14);
}

// Sizes are written with exactly one decimal, and system faces under their reserved names, not
// their face names. 10.25 has an exact binary form, so it is a true tie between 10.2 and 10.3, and
// the even digit wins.
TEST(FontText, Writing) {
    const std::pair<Ref<UIFont>, const char *> cases[] = {
        {UIFont::systemFontOfSize(17), "System#17.0"},
        {UIFont::boldSystemFontOfSize(12.5), "System-Bold#12.5"},
        {UIFont::italicSystemFontOfSize(20), "System-Italic#20.0"},
        {UIFont::fontWithName_size("DejaVuSerif-Bold"_ns.get(), 9), "DejaVuSerif-Bold#9.0"},
        {UIFont::fontWithName_size("DejaVuSansMono"_ns.get(), 10.25), "DejaVuSansMono#10.2"},
        {K::systemFont(), "System#14.0"},
    };
    for (auto &[font, text] : cases)
        EXPECT_EQ(K::humanReadableFontString(font.get())->utf8(), text);
}

// The first writing may lose precision, but after that the text must be stable: 12.34 is written
// "12.3", read as 12.3 and written "12.3" again.
TEST(FontText, WrittenAndReadAgain) {
    for (const char *name : {"DejaVuSerif", "DejaVuSans-Bold", "DejaVuSansMono-Bold"})
        for (double size : {8.0, 12.34, 17.0, 99.96}) {
            Ref<UIFont> f = UIFont::fontWithName_size(NSString::fromUTF8(name).get(), size);
            Ref<NSString> text = K::humanReadableFontString(f.get());
            Ref<UIFont> again = K::fontWithHumanReadableFontString(text.get());
            EXPECT_EQ(again->fontName()->utf8(), name);
            EXPECT_EQ(K::humanReadableFontString(again.get())->utf8(), text->utf8());
            // One decimal moves a size by at most 0.05: 12.34 returns as 12.3 and 99.96 as 100,
            // both 0.04 away. The extra 1e-6 leaves room for the single precision of the reading.
            EXPECT_NEAR(again->pointSize(), size, 0.05 + 1e-6);
        }
    // These sizes already have one decimal, so the text must come back unchanged, reserved name
    // included.
    for (const char *text : {"System#17.0", "System-Bold#12.5", "System-Italic#30.0"})
        EXPECT_EQ(K::humanReadableFontString(
                      K::fontWithHumanReadableFontString(NSString::fromUTF8(text).get()).get())
                      ->utf8(),
                  text);
}

// The type depends on the face and not on the size, hence the different sizes here. A font that is
// no system face answers -1.
TEST(FontText, SystemFontTypes) {
    EXPECT_EQ(K::systemFontType(UIFont::systemFontOfSize(17).get()), 3);
    EXPECT_EQ(K::systemFontType(UIFont::boldSystemFontOfSize(30).get()), 4);
    EXPECT_EQ(K::systemFontType(UIFont::italicSystemFontOfSize(8).get()), 5);
    EXPECT_EQ(K::systemFontType(UIFont::fontWithName_size("DejaVuSerif"_ns.get(), 12).get()), -1);
    // The platform's internal names of its system faces.
    const std::pair<const char *, int64_t> internal[] = {
        {".AppleSystemUIFont", 3},     {".AppleSystemUIFontItalic", 5},
        {".AppleSystemUIFontBold", 4}, {".AppleSystemUIFontEmphasized", 4},
        {".AppleSystemUIFontDemi", 4}, {".SFNSDisplay-Regular", 6},
        {".SFNSDisplay", 6},           {".SFNSDisplay-Bold", 7},
        {".SFNSDisplay-Black", -1},
    };
    // The faces are built by hand with just a PostScript name, so the names need not be installed.
    // ".SFNSDisplay-Black" begins like a known name and still gives -1, so a prefix match would
    // fail here.
    for (auto [name, type] : internal) {
        UIFont::Face face;
        face.postscriptName = name;
        Ref<UIFont> f = UIFont::fontWithFace(face, 15);
        EXPECT_EQ(K::systemFontType(f.get()), type) << name;
    }
    // Type 7 shares the text name of type 4: both are written as "System-Bold".
    UIFont::Face face;
    face.postscriptName = ".SFNSDisplay-Bold";
    EXPECT_EQ(K::humanReadableFontString(UIFont::fontWithFace(face, 15).get())->utf8(), "System-Bold#15.0");
    // The table: six entries, the names of the system faces at 17 and 20 points.
    Ref<NSDictionary> table = K::defaultFonts();
    EXPECT_EQ(table->count(), 6u);
    // Key 4 is the number systemFontType gives for the bold face, so the table and the recogniser
    // have to be changed together.
    EXPECT_EQ(pavo::objc::describe(table->objectForKey(NSNumber::numberWithInt(4).get())), boldSystemName());
    EXPECT_EQ(K::defaultFonts().get(), table.get()); // built once
}

TEST(FontText, ConversionHookAndSelectors) {
    Ref<UIFont> f = K::systemFont();
    // The type code decides as well as the object: the same font is passed through for 39 and
    // refused for 35, and a string under 23 is not parsed here.
    EXPECT_EQ(K::convertValue_fromType_destinationObject(f.get(), 39, nullptr).get(), f.get());
    EXPECT_FALSE(K::convertValue_fromType_destinationObject("System#12"_ns.get(), 23, nullptr));
    EXPECT_FALSE(K::convertValue_fromType_destinationObject(f.get(), 35, nullptr));
    // The same operations must answer as messages: defaultSize and the parser on the UIFont class,
    // the writer and the type on a font.
    EXPECT_EQ(pavo::objc::send<double>(UIFont::class_(), SEL("defaultSize")), 14);
    Ref<UIFont> g = pavo::objc::send<Ref<UIFont>>(UIFont::class_(), SEL("fontWithHumanReadableFontString:"),
                                                  "DejaVuSerif#13"_ns.get());
    EXPECT_EQ(pavo::objc::send<Ref<NSString>>(g.get(), SEL("humanReadableFontString"))->utf8(),
              "DejaVuSerif#13.0");
    EXPECT_EQ(pavo::objc::send<int64_t>(g.get(), SEL("systemFontType")), -1);
    // The runtime instance is held by the font.
    Ref<NSObject> instance = NSObject::alloc();
    pavo::objc::send(g.get(), SEL("setRuntimeInstance:"), instance.get());
    EXPECT_EQ(pavo::objc::send<Ref<NSObject>>(g.get(), SEL("runtimeInstance")).get(), instance.get());
}

} // namespace font_text_test
