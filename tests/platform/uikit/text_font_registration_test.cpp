// Registering a font file for the process: its family is then found by name,
// measured and drawn with its own outlines; missing, unreadable and repeated
// files are refused with the font manager's error codes.
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CoreText.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/text_font_file.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Takes a font family the process does not know through registration, lookup by name, measuring
// and drawing, then offers the same call a row of URLs it must refuse. The renamed copy lives in a
// RenamedFont held for the whole first test, so the file is on disk while the font is looked up,
// measured and drawn, and its directory goes at the end. The registration itself is process-wide
// and neither test undoes it, so the first test needs a process in which the family was not
// registered before.
const char *kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct RenamedFont {
    std::string path;
    // Each new name is as long as the one it replaces, 16 characters for the family and 14 for the
    // PostScript name; with unequal lengths renamedFontFile returns an empty path. The PostScript
    // name also names the file and its scratch directory.
    RenamedFont()
        : path(pavo::test::renamedFontFile(kMono, "DejaVu Sans Mono", "Zebra Glyphs Set", "DejaVuSansMono",
                                           "ZebraGlyphsSet")) {}
    ~RenamedFont() {
        // An empty path means no copy was written, so there is no directory to remove. Otherwise
        // the whole parent goes, since it was made for this one font.
        if (!path.empty()) std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
};

// The font is the only attribute passed, so a difference between two results for one text comes
// from the font alone.
CGFloat widthIn(UIFont *font, const char *text) {
    Ref<NSDictionary> attributes = NSDictionary::dictionaryWithPairs({{NSFontAttributeName, font}});
    return NSString_UIKit::sizeWithAttributes(NSString::fromUTF8(text).get(), attributes.get()).width;
}

TEST(FontRegistration, RegisteredFamilyIsFoundMeasuredAndDrawn) {
    RenamedFont font;
    ASSERT_FALSE(font.path.empty()) << "the DejaVu Sans Mono file is a fixture of these tests";
    // If the family were already known here, finding it after the registration would prove
    // nothing.
    EXPECT_FALSE(UIFont::fontWithName_size("Zebra Glyphs Set"_ns.get(), 20));
    // Text is laid out once before, so the layout's font map has to learn of the new file.
    Ref<UIFont> fallback = UIFont::fontWithName_size("DejaVu Sans"_ns.get(), 20);
    CGFloat proportional = widthIn(fallback.get(), "iiii");

    // Shared by both registrations below: it must still be null after the first and be filled by
    // the second.
    Ref<NSError> error;
    ASSERT_TRUE(
        CTFontManagerRegisterFontsForURL(NSURL::fileURLWithPath(NSString::fromUTF8(font.path).get()).get(),
                                         kCTFontManagerScopeProcess, &error));
    EXPECT_FALSE(error);

    Ref<UIFont> registered = UIFont::fontWithName_size("Zebra Glyphs Set"_ns.get(), 20);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->familyName()->utf8(), "Zebra Glyphs Set");
    EXPECT_EQ(registered->fontName()->utf8(), "ZebraGlyphsSet");
    EXPECT_TRUE(UIFont::fontWithName_size("ZebraGlyphsSet"_ns.get(), 20));
    bool listed = false;
    Ref<NSArray> families = UIFont::familyNames();
    for (NSUInteger i = 0; i < families->count(); ++i)
        listed |= static_cast<NSString *>(families->objectAtIndex(i))->utf8() == "Zebra Glyphs Set";
    EXPECT_TRUE(listed);

    // Its monospaced outlines, not the proportional fallback: "iiii" is as wide as "MMMM".
    EXPECT_NEAR(widthIn(registered.get(), "iiii"), widthIn(registered.get(), "MMMM"), 0.01);
    // Equal widths alone would also hold for some other monospaced face or for a failed
    // measurement of zero, so the text must also be clearly wider than in the proportional font.
    EXPECT_GT(widthIn(registered.get(), "iiii"), 1.5 * proportional);

    CGContextRef ctx = pavo::graphics::createImageContext({120, 40}, false, 1);
    ASSERT_TRUE(ctx);
    Ref<NSDictionary> attributes =
        NSDictionary::dictionaryWithPairs({{NSFontAttributeName, registered.get()}});
    NSString_UIKit::drawAtPointInContext("Zebra"_ns.get(), {2, 2}, attributes.get(), ctx);
    CGImageRef image = CGBitmapContextCreateImage(ctx);
    int inked = 0;
    // The shift binds tighter than the comparison, so each pixel adds 1 when its top byte, the
    // alpha, is above 128 and 0 otherwise; faint edge pixels do not count.
    for (size_t y = 0; y < 40; ++y)
        for (size_t x = 0; x < 120; ++x)
            inked += pavo::graphics::pixelAt(image, x, y) >> 24 > 128;
    EXPECT_GT(inked, 40);
    // The face's own metrics.
    EXPECT_GT(registered->ascender(), 10);
    EXPECT_LT(registered->descender(), 0);

    // Once is enough: the same file again is refused as registered, UIFont takes it as done.
    ASSERT_FALSE(
        CTFontManagerRegisterFontsForURL(NSURL::fileURLWithPath(NSString::fromUTF8(font.path).get()).get(),
                                         kCTFontManagerScopeProcess, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kCTFontManagerErrorAlreadyRegistered);
    EXPECT_TRUE(UIFont::registerFontFile(NSString::fromUTF8(font.path).get()));
}

TEST(FontRegistration, UnusableFilesAreRefused) {
    const std::string dir = pavo_test::scratchDir("uikit", "nofont").string();
    std::string text = dir + "/words.ttf";
    // The temporary stream closes at the end of the statement, so the words are on disk before the
    // file is offered for registration.
    std::ofstream(text) << "these are not the glyphs you are looking for";
    std::string empty = std::string(dir) + "/empty.otf";
    // Opening the stream is what creates the file; nothing is written, so it stays at zero bytes.
    std::ofstream(empty).flush();

    // Absent, web and null URLs all count as not found, both files with unusable content as
    // unrecognized, and a directory as a lack of permission.
    struct Case {
        Ref<NSURL> url;
        NSInteger code;
    } cases[] = {
        {NSURL::fileURLWithPath(NSString::fromUTF8(std::string(dir) + "/missing.ttf").get()),
         kCTFontManagerErrorFileNotFound},
        {NSURL::fileURLWithPath(NSString::fromUTF8(text).get()), kCTFontManagerErrorUnrecognizedFormat},
        {NSURL::fileURLWithPath(NSString::fromUTF8(empty).get()), kCTFontManagerErrorUnrecognizedFormat},
        {NSURL::fileURLWithPath(NSString::fromUTF8(dir).get()), kCTFontManagerErrorInsufficientPermissions},
        {NSURL::URLWithString("http://127.0.0.1/font.ttf"_ns.get()), kCTFontManagerErrorFileNotFound},
        {nullptr, kCTFontManagerErrorFileNotFound},
    };
    for (const Case &c : cases) {
        // A fresh error for each case, so one left by an earlier case cannot satisfy the check
        // below.
        Ref<NSError> error;
        EXPECT_FALSE(CTFontManagerRegisterFontsForURL(c.url.get(), kCTFontManagerScopeProcess, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << (c.url ? c.url->description()->utf8() : "nil");
        EXPECT_EQ(error->domain()->utf8(), kCTFontManagerErrorDomain->utf8());
        // Without an error pointer the answer is the same.
        EXPECT_FALSE(CTFontManagerRegisterFontsForURL(c.url.get(), kCTFontManagerScopeProcess, nullptr));
    }
    EXPECT_FALSE(UIFont::registerFontFile(NSString::fromUTF8(text).get()));
    EXPECT_FALSE(UIFont::registerFontFile(nullptr));
    std::filesystem::remove_all(dir);
}

} // namespace
