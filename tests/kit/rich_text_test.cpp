// Rich-text dictionaries: building attributed strings from them (ranges,
// the entry without a range, range errors, fonts, colours, alignment and
// pass-through keys), writing attributed strings and text attributes back,
// the readers of the first entry, and the two CSS words. A stand-in project
// holds a palette whose entry 7 is red.
#include "kit/NSAttributedString_PAVOKit.h"

#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIApplication.h"

#include <gtest/gtest.h>

// Entry 7 is red (FF0000FF). Both the resolver's favourite text lookup and
// the palette's colour value reader are answered.
class KitRichTextPalette : public NSObject {
    PAVO_OBJC_CLASS(KitRichTextPalette, NSObject)
  public:
    // Registration ties selector names to members, so code that knows the palette only as an
    // object can send it these messages.
    static void registerClass(pavo::objc::ClassBuilder<KitRichTextPalette> &b) {
        b.method("favouriteColorStringWithID:", &KitRichTextPalette::favouriteColorStringWithID)
            .method("colorWithColorValue:", &KitRichTextPalette::colorWithColorValue);
    }
    // Every id but 7 gives null, which stands for an entry the palette does not have.
    Ref<NSString> favouriteColorStringWithID(uint32_t id) { return id == 7 ? "FF0000FF"_ns : nullptr; }
    // A number is looked up as a palette id, while anything else is handed on as hex text. The
    // colour found by id is tagged with that id; the tag can be a fixed 7 because no other id has
    // hex text here. Colours made from hex text get no tag.
    Ref<UIColor> colorWithColorValue(NSObject *value) {
        if (auto *n = dynamic_cast<NSNumber *>(value)) {
            Ref<UIColor> c = UIColor_PAVOKit::colorWithRGBAHexString(
                favouriteColorStringWithID(n->unsignedIntValue()).get());
            if (c) UIColor_PAVOKit::setObjectID(c.get(), 7);
            return c;
        }
        return UIColor_PAVOKit::colorWithRGBAHexString(value);
    }
};

// The middle link of the lookup chain: the application answers "project", the project answers
// "palette", and the palette turns ids into colours.
class KitRichTextProject : public NSObject {
    PAVO_OBJC_CLASS(KitRichTextProject, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitRichTextProject> &b) {
        b.method("palette", &KitRichTextProject::palette);
    }
    Ref<KitRichTextPalette> palette() { return palette_; }
    Ref<KitRichTextPalette> palette_ = KitRichTextPalette::alloc();
};

// The tests pass a null runtime, and palette colours then resolve through the shared application.
// Installing this class as that application is what makes a project available to them.
class KitRichTextApplication : public UIApplication {
    PAVO_OBJC_CLASS(KitRichTextApplication, UIApplication)
  public:
    static void registerClass(pavo::objc::ClassBuilder<KitRichTextApplication> &b) {
        b.method("project", &KitRichTextApplication::project);
    }
    Ref<KitRichTextProject> project() { return project_; }
    Ref<KitRichTextProject> project_ = KitRichTextProject::alloc();
};

PAVO_OBJC_REGISTER(KitRichTextPalette)
PAVO_OBJC_REGISTER(KitRichTextProject)
PAVO_OBJC_REGISTER(KitRichTextApplication)

namespace rich_text_test {
using namespace pavo::kit;
using K = NSAttributedString_PAVOKit;

Ref<NSString> ns(const char *t) {
    return NSString::fromUTF8(t);
}

// The pairs hold raw pointers, and callers pass .get() on temporaries that die at the end of the
// full expression. The dictionary therefore has to hold its own references by the time it is
// returned.
Ref<NSDictionary> entry(std::initializer_list<std::pair<NSObject *, NSObject *>> pairs) {
    return NSDictionary::dictionaryWithPairs(pairs);
}

// Both keys are present even when the text or the list is empty, so tests for a missing key or a
// value of the wrong type build their dictionary by hand.
Ref<NSDictionary> richText(const char *text, std::vector<Ref<NSObject>> entries) {
    return NSDictionary::dictionaryWithPairs(
        {{PAVOAttributedStringString, ns(text).get()},
         {PAVOAttributedStringAttributes, NSArray::arrayWithVector(std::move(entries)).get()}});
}

// The runtime is null, so a test that needs palette colours must have a with_project alive when it
// calls this.
Ref<NSAttributedString> build(NSObject *dict) {
    return K::attributedStringFromPAVOAttributesDictionary_runtime(dict, nullptr);
}

// The runs as "range: key=value; ..." lines, for comparing whole results.
std::string runs(const NSAttributedString *s) {
    std::string out;
    // Fonts, colours and paragraph styles are cut down to short forms, and a style shows its
    // alignment alone, so differences in other style fields don't appear here. A run without
    // attributes still gives a line, such as "{0, 2}:". Keys come out in the dictionary's
    // iteration order, so expected strings depend on that order.
    s->enumerateAttributesInRange_options_usingBlock(
        NSMakeRange(0, s->length()), 0, [&](NSDictionary *attributes, NSRange range, BOOL *) {
            out += stringFromRange(range)->utf8() + ":";
            for (const auto &[key, value] : *attributes) {
                out += " " + key->description()->utf8() + "=";
                if (auto *f = dynamic_cast<UIFont *>(value.get()))
                    out += UIFont_PAVOKit::humanReadableFontString(f)->utf8();
                else if (auto *c = dynamic_cast<UIColor *>(value.get()))
                    out += UIColor_PAVOKit::hexString(c, YES)->utf8();
                else if (auto *p = dynamic_cast<NSParagraphStyle *>(value.get()))
                    out += "align" + std::to_string(p->alignment());
                else
                    out += value->description()->utf8();
            }
            out += "\n";
        });
    return out;
}

// Some line of the log begins with `prefix`.
bool hasLine(const std::string &log, const std::string &prefix) {
    // The first comparison covers the log's opening line, which has no newline before it.
    return log.compare(0, prefix.size(), prefix) == 0 || log.find("\n" + prefix) != std::string::npos;
}

// Installs the project for one scope. The destructor body runs before the members are destroyed,
// so the shared application is cleared while app is still alive, and later tests start without a
// project.
struct with_project {
    with_project() { UIApplication::setSharedApplication(app.get()); }
    ~with_project() { UIApplication::setSharedApplication(nullptr); }
    Ref<KitRichTextApplication> app = KitRichTextApplication::alloc();
};

TEST(RichTextToString, RangedFontStylesOnlyItsRange) {
    Ref<NSAttributedString> s =
        build(richText("Hello", {entry({{PAVOAttributedStringRange, ns("{0, 2}").get()},
                                        {PAVOAttributedStringFont, ns("System-Bold#20.0").get()}})})
                  .get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->string()->utf8(), "Hello");
    NSRange run;
    Ref<NSObject> font = s->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, &run);
    EXPECT_TRUE(font && font->isEqual(UIFont::boldSystemFontOfSize(20).get()));
    // The effective range is the styled run itself. The other three characters form a second run,
    // {2, 3}, with no attributes at all.
    EXPECT_EQ(run, NSMakeRange(0, 2));
    EXPECT_EQ(s->attributesAtIndex_effectiveRange(2, &run)->count(), 0u);
    EXPECT_EQ(run, NSMakeRange(2, 3));
    // The result must be the immutable class, so that a caller can't edit it through a cast.
    EXPECT_FALSE(dynamic_cast<NSMutableAttributedString *>(s.get()));
}

TEST(RichTextToString, EntryWithoutRangeStylesAllAndEndsTheList) {
    // The second entry has no range, so it covers {0, 5} and wipes out A at index 1. The last
    // entry starts at 99, which would raise if it were read; getting a string back shows that
    // reading stopped at the second.
    Ref<NSAttributedString> s = build(
        richText("Hello",
                 {entry({{PAVOAttributedStringRange, ns("{1, 1}").get()}, {ns("A").get(), ns("1").get()}}),
                  entry({{ns("B").get(), ns("2").get()}}),
                  entry({{PAVOAttributedStringRange, ns("{0, 1}").get()}, {ns("C").get(), ns("3").get()}}),
                  entry({{PAVOAttributedStringRange, ns("{99, 1}").get()}})})
            .get());
    ASSERT_TRUE(s);
    // The whole-text entry replaces the earlier range's attributes; later entries are never read.
    EXPECT_EQ(runs(s.get()), "{0, 5}: B=2\n");
}

TEST(RichTextToString, LaterEntriesReplaceEarlierOnesWhereTheyMeet) {
    Ref<NSAttributedString> s = build(
        richText("Hello",
                 {entry({{PAVOAttributedStringRange, ns("{0, 4}").get()}, {ns("A").get(), ns("1").get()}}),
                  entry({{PAVOAttributedStringRange, ns("{2, 3}").get()}, {ns("B").get(), ns("2").get()}})})
            .get());
    // The first entry covers indexes 0 to 3 and the second 2 to 4. On the shared indexes 2 and 3
    // the second entry's attributes replace the first's instead of merging with them, so A
    // survives only on {0, 2}.
    EXPECT_EQ(runs(s.get()), "{0, 2}: A=1\n{2, 3}: B=2\n");
}

TEST(RichTextToString, RangeErrorsReachTheCaller) {
    // A range that starts at or past the end, or has zero length, gets the kit's own message. One
    // that starts inside the text but runs past its end, such as {3, 5} reaching 8 in a text of 5,
    // gets the platform's exception. In both rows with 18446744073709551615, location plus length
    // wraps round to 3 in 64 bits, so a plain check of the sum against 5 would let them through.
    struct {
        const char *range;
        const char *reason; // empty: the platform's own range exception
    } cases[] = {
        {"{10, 2}", "Attribute specified for range {10, 2} outside string range ({0, 5})"},
        {"{5, 1}", "Attribute specified for range {5, 1} outside string range ({0, 5})"},
        {"{2, 0}", "Attribute specified for range {2, 0} outside string range ({0, 5})"},
        {"{18446744073709551615, 4}",
         "Attribute specified for range {18446744073709551615, 4} outside string range ({0, 5})"},
        {"{3, 5}", ""},
        {"{4, 18446744073709551615}", ""},
    };
    for (const auto &c : cases) {
        Ref<NSDictionary> d = richText("Hello", {entry({{PAVOAttributedStringRange, ns(c.range).get()}})});
        try {
            build(d.get());
            ADD_FAILURE() << c.range << " raised nothing";
        } catch (const NSException &e) {
            EXPECT_EQ(e.name(), NSRangeException) << c.range;
            // Both kinds share the exception name, so the reason tells them apart. For the
            // platform's kind it is enough that the kit's wording is absent.
            if (*c.reason)
                EXPECT_EQ(e.reason(), c.reason);
            else
                EXPECT_EQ(e.reason().find("Attribute specified"), std::string::npos) << e.reason();
        }
    }
}

TEST(RichTextToString, EmptyTextIgnoresItsEntries) {
    // The range {10, 2} raises for "Hello", but with no text the entries are not applied, so it
    // must not raise here.
    Ref<NSAttributedString> s =
        build(richText("", {entry({{PAVOAttributedStringRange, ns("{10, 2}").get()}})}).get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->length(), 0u);
}

TEST(RichTextToString, UnusableInputGivesNil) {
    // In turn: no input, an object that is not a dictionary, a dictionary without the text key,
    // one with attributes but no text, and a text value that is a number. Each gives null instead
    // of an exception.
    EXPECT_FALSE(build(nullptr));
    EXPECT_FALSE(build(ns("Hello").get()));
    EXPECT_FALSE(build(NSDictionary::dictionary().get()));
    EXPECT_FALSE(build(entry({{PAVOAttributedStringAttributes, NSArray::array().get()}}).get()));
    EXPECT_FALSE(build(entry({{PAVOAttributedStringString, NSNumber::numberWithInt(3).get()}}).get()));
    // Unusable entries are passed over; a text without entries is plain.
    Ref<NSDictionary> odd = NSDictionary::dictionaryWithPairs(
        {{PAVOAttributedStringString, ns("ab").get()}, {PAVOAttributedStringAttributes, ns("x").get()}});
    EXPECT_EQ(runs(build(odd.get()).get()), "{0, 2}:\n");
    // The string in the list is skipped without ending it, so the entry after it still applies.
    EXPECT_EQ(runs(build(richText("ab", {ns("x"), entry({{ns("A").get(), ns("1").get()}})}).get()).get()),
              "{0, 2}: A=1\n");
}

TEST(RichTextToString, AlignmentAndParagraphStyle) {
    // The line spacing marks this style, so later checks can tell a changed copy of it from a
    // fresh default style. The immutable copy is what the entries carry.
    Ref<NSMutableParagraphStyle> spaced = NSMutableParagraphStyle::alloc();
    spaced->setLineSpacing(3);
    Ref<NSParagraphStyle> given = pavo::objc::cast<NSParagraphStyle>(spaced->copy());

    // Alignment 1 alone: a centred copy of the default style.
    Ref<NSAttributedString> s = build(
        richText("Hi", {entry({{PAVOAttributedStringAlignment, NSNumber::numberWithInt(1).get()}})}).get());
    auto *style = dynamic_cast<NSParagraphStyle *>(
        s->attribute_atIndex_effectiveRange(NSParagraphStyleAttributeName, 0, nullptr).get());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), NSTextAlignmentCenter);
    // Comparing every field with the default's, alignment aside, shows that nothing else was
    // altered on the way.
    NSParagraphStyle::Fields expected = NSParagraphStyle::defaultParagraphStyle()->fields();
    expected.alignment = NSTextAlignmentCenter;
    EXPECT_TRUE(style->fields() == expected);
    // The default style is shared, so setting the alignment on it directly would leak into every
    // other user of it.
    EXPECT_EQ(NSParagraphStyle::defaultParagraphStyle()->alignment(), NSTextAlignmentNatural);

    // The entry's own style keeps its fields and takes the alignment; the given one is not changed.
    s = build(richText("Hi", {entry({{NSParagraphStyleAttributeName, given.get()},
                                     {PAVOAttributedStringAlignment, NSNumber::numberWithInt(2).get()}})})
                  .get());
    style = dynamic_cast<NSParagraphStyle *>(
        s->attribute_atIndex_effectiveRange(NSParagraphStyleAttributeName, 0, nullptr).get());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), NSTextAlignmentRight);
    EXPECT_EQ(style->lineSpacing(), 3);
    EXPECT_EQ(given->alignment(), NSTextAlignmentNatural);

    // A style alone is kept; an alignment that is not a number replaces it; a non-style under the platform
    // key goes.
    EXPECT_EQ(
        runs(build(richText("Hi", {entry({{NSParagraphStyleAttributeName, given.get()}})}).get()).get()),
        "{0, 2}: NSParagraphStyle=align4\n");
    Ref<NSMutableParagraphStyle> right = NSMutableParagraphStyle::alloc();
    right->setAlignment(NSTextAlignmentRight);
    EXPECT_EQ(runs(build(richText("Hi", {entry({{NSParagraphStyleAttributeName, given.get()},
                                                {PAVOAttributedStringAlignment, right.get()}})})
                             .get())
                       .get()),
              "{0, 2}: NSParagraphStyle=align2\n");
    EXPECT_EQ(
        runs(build(richText("Hi", {entry({{NSParagraphStyleAttributeName, ns("x").get()}})}).get()).get()),
        "{0, 2}:\n");
}

TEST(RichTextToString, FontsColoursAndPassThroughKeys) {
    // The number 7 below needs the palette to become a colour, so the project must be installed
    // before build() runs.
    with_project project;
    Ref<UIFont> font = UIFont::fontWithName_size(ns("DejaVuSerif").get(), 11);
    ASSERT_TRUE(font);
    Ref<NSDictionary> d =
        richText("abc", {entry({{PAVOAttributedStringRange, ns("{0, 3}").get()},
                                {PAVOAttributedStringFont, font.get()},
                                {PAVOAttributedStringForegroundColor, NSNumber::numberWithInt(7).get()},
                                {PAVOAttributedStringBackgroundColor, ns("#00FF0080").get()},
                                {NSKernAttributeName, NSNumber::numberWithInt(2).get()}})});
    Ref<NSAttributedString> s = build(d.get());
    // The kern key passes through under its own name, while the font and colour keys are
    // translated to platform ones. The background text shows that a leading "#" is accepted and
    // that the last two digits are kept as alpha.
    EXPECT_EQ(runs(s.get()),
              "{0, 3}: NSKern=2 NSFont=DejaVuSerif#11.0 NSColor=FF0000FF NSBackgroundColor=00FF0080\n");
    auto *fg = dynamic_cast<UIColor *>(
        s->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr).get());
    ASSERT_TRUE(fg);
    // The tag matters beyond this check: when attributes are written back, a tagged colour is
    // stored as its id and an untagged one as hex text.
    EXPECT_EQ(UIColor_PAVOKit::objectID(fg), 7u);
    EXPECT_TRUE(K::containsFavouriteColor(s.get()));
}

TEST(RichTextToString, WithoutProjectPaletteColoursGoAndTheLackIsLogged) {
    // The two colours fail differently. The number can't be resolved without a palette, so its
    // attribute is dropped and the lack logged. The hex text needs no project and is kept, with
    // alpha filled in as FF because it has six digits.
    Ref<NSDictionary> d =
        richText("ab", {entry({{PAVOAttributedStringForegroundColor, NSNumber::numberWithInt(7).get()},
                               {PAVOAttributedStringBackgroundColor, ns("0000FF").get()}})});
    testing::internal::CaptureStderr();
    Ref<NSAttributedString> s = build(d.get());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(hasLine(log, "No project associated with runtime (")) << log;
    EXPECT_EQ(runs(s.get()), "{0, 2}: NSBackgroundColor=0000FFFF\n");
    EXPECT_FALSE(K::containsFavouriteColor(s.get()));
}

TEST(RichTextFromString, RunsBecomeEntries) {
    with_project project;
    Ref<NSMutableAttributedString> m = NSMutableAttributedString::alloc();
    m->initWithString(ns("Hello"));
    Ref<UIColor> favourite = UIColor_PAVOKit::colorWithRGBAHexString(ns("FF0000FF").get());
    // The tag makes this colour come out as the number 7. Without it the writer would give hex
    // text, as it does for the plain colour below.
    UIColor_PAVOKit::setObjectID(favourite.get(), 7);
    Ref<UIColor> plain = UIColor_PAVOKit::colorWithRGBAHexString(ns("11223344").get());
    Ref<NSMutableParagraphStyle> centred = NSMutableParagraphStyle::alloc();
    centred->setAlignment(NSTextAlignmentCenter);
    m->setAttributes_range(
        NSDictionary::dictionaryWithPairs({{NSFontAttributeName, UIFont::boldSystemFontOfSize(20).get()},
                                           {NSForegroundColorAttributeName, favourite.get()},
                                           {NSBackgroundColorAttributeName, plain.get()},
                                           {NSParagraphStyleAttributeName, centred.get()},
                                           {NSKernAttributeName, NSNumber::numberWithInt(1).get()}})
            .get(),
        NSMakeRange(0, 2));

    Ref<NSDictionary> d = K::PAVOAttributesDictionary(m.get());
    EXPECT_EQ(static_cast<NSString *>(d->objectForKey(PAVOAttributedStringString))->utf8(), "Hello");
    auto *entries = dynamic_cast<NSArray *>(d->objectForKey(PAVOAttributedStringAttributes));
    ASSERT_TRUE(entries);
    // The second run has no attributes, yet it gets an entry too, holding nothing but its range.
    ASSERT_EQ(entries->count(), 2u);
    auto *first = static_cast<NSDictionary *>(entries->objectAtIndex(0));
    auto *second = static_cast<NSDictionary *>(entries->objectAtIndex(1));
    EXPECT_TRUE(
        first->objectForKey(PAVOAttributedStringForegroundColor)->isEqual(NSNumber::numberWithInt(7).get()));
    EXPECT_TRUE(first->objectForKey(PAVOAttributedStringBackgroundColor)->isEqual(ns("11223344").get()));
    EXPECT_TRUE(first->objectForKey(PAVOAttributedStringFont)->isEqual(ns("System-Bold#20.0").get()));
    EXPECT_TRUE(
        first->objectForKey(PAVOAttributedStringAlignment)->isEqual(NSNumber::numberWithInt(1).get()));
    EXPECT_TRUE(first->objectForKey(PAVOAttributedStringRange)->isEqual(ns("{0, 2}").get()));
    EXPECT_TRUE(first->objectForKey(NSKernAttributeName));
    EXPECT_TRUE(first->objectForKey(NSParagraphStyleAttributeName)); // the platform style stays
    // Font and foreground colour are moved, not copied: their platform keys are gone once the
    // kit's keys hold the values. Kern has no counterpart and stays as it was.
    EXPECT_FALSE(first->objectForKey(NSFontAttributeName));
    EXPECT_FALSE(first->objectForKey(NSForegroundColorAttributeName));
    EXPECT_EQ(second->count(), 1u);
    EXPECT_TRUE(second->objectForKey(PAVOAttributedStringRange)->isEqual(ns("{2, 3}").get()));

    // Back again: text, runs, fonts, colours (and the palette identity) and alignment survive.
    Ref<NSAttributedString> back = build(d.get());
    // Each entry carries a range, so none of them ends the list early when it is read back. On
    // failure both sets of runs are printed.
    EXPECT_TRUE(back->isEqualToAttributedString(m.get())) << runs(back.get()) << runs(m.get());
    // The palette id is checked apart from string equality, since it is a tag on the colour and
    // not one of its components.
    auto *fg = dynamic_cast<UIColor *>(
        back->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr).get());
    ASSERT_TRUE(fg);
    EXPECT_EQ(UIColor_PAVOKit::objectID(fg), 7u);

    Ref<NSAttributedString> empty = NSAttributedString::alloc()->initWithString(ns("").get());
    Ref<NSDictionary> e = K::PAVOAttributesDictionary(empty.get());
    // Empty text still gives an attributes array, with no entries in it, and not a missing key.
    EXPECT_EQ(static_cast<NSArray *>(e->objectForKey(PAVOAttributedStringAttributes))->count(), 0u);
}

TEST(RichTextFromString, FontSizesRoundToOneDecimalOnTheWayThrough) {
    Ref<NSAttributedString> s = NSAttributedString::alloc()->initWithString_attributes(
        ns("x").get(),
        NSDictionary::dictionaryWithPairs({{NSFontAttributeName, UIFont::systemFontOfSize(12.34).get()}})
            .get());
    // The size travels inside the font's text form, which keeps one decimal: 12.34 is written as
    // 12.3 and read back as that. A round trip can therefore change a font slightly.
    Ref<NSAttributedString> back = build(K::PAVOAttributesDictionary(s.get()).get());
    auto *font =
        dynamic_cast<UIFont *>(back->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr).get());
    ASSERT_TRUE(font);
    EXPECT_NEAR(font->pointSize(), 12.3, 1e-5);
}

TEST(RichTextFromString, StyleWithoutText) {
    Ref<NSMutableAttributedString> m = NSMutableAttributedString::alloc();
    m->initWithString(ns("Hey"));
    m->addAttribute_value_range(NSFontAttributeName, UIFont::systemFontOfSize(9).get(), NSMakeRange(0, 1));
    m->addAttribute_value_range(NSKernAttributeName, NSNumber::numberWithInt(1).get(), NSMakeRange(1, 2));
    // Only the attributes at the start of the text are taken: the font covers {0, 1}, while the
    // kern begins at index 1 and is left out. The entry has no range, because the text it would
    // refer to is gone.
    Ref<NSDictionary> d = K::PAVOAttributesDictionaryWithEmptyString(m.get());
    EXPECT_EQ(static_cast<NSString *>(d->objectForKey(PAVOAttributedStringString))->length(), 0u);
    auto *entries = static_cast<NSArray *>(d->objectForKey(PAVOAttributedStringAttributes));
    ASSERT_EQ(entries->count(), 1u);
    auto *only = static_cast<NSDictionary *>(entries->objectAtIndex(0));
    EXPECT_EQ(only->count(), 1u);
    EXPECT_TRUE(only->objectForKey(PAVOAttributedStringFont)->isEqual(ns("System#9.0").get()));

    Ref<NSAttributedString> empty = NSAttributedString::alloc()->initWithString(ns("").get());
    // An empty source gives an empty dictionary, without even the text key, so it can't be turned
    // back into an attributed string.
    EXPECT_EQ(K::PAVOAttributesDictionaryWithEmptyString(empty.get())->count(), 0u);
}

TEST(RichTextReaders, FirstEntryFontAndColours) {
    // The text is empty, which makes build() ignore entries, but these readers still look at the
    // first one. The second entry has another font, so a reader that went past the first would be
    // noticed.
    Ref<NSDictionary> d =
        richText("", {entry({{PAVOAttributedStringFont, ns("System-Bold#20.0").get()},
                             {PAVOAttributedStringForegroundColor, NSNumber::numberWithInt(7).get()},
                             {PAVOAttributedStringBackgroundColor, ns("00FF00").get()}}),
                      entry({{PAVOAttributedStringFont, ns("System#9").get()}})});
    Ref<UIFont> font = K::fontFromPAVOAttributesDictionary(d.get());
    EXPECT_TRUE(font && font->isEqual(UIFont::boldSystemFontOfSize(20).get()));
    EXPECT_FALSE(
        K::fontFromPAVOAttributesDictionary(richText("", {entry({{ns("A").get(), ns("1").get()}})}).get()));
    // An entry without a font, an empty list and a null dictionary all end in null, so callers
    // need no checks of their own beforehand.
    EXPECT_FALSE(K::fontFromPAVOAttributesDictionary(richText("", {}).get()));
    EXPECT_FALSE(K::fontFromPAVOAttributesDictionary(nullptr));

    {
        // The inner scope removes the project at its closing brace, before the checks below that
        // need it absent.
        with_project project;
        Ref<UIColor> fg = K::foregroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr);
        ASSERT_TRUE(fg);
        EXPECT_EQ(UIColor_PAVOKit::hexString(fg.get(), YES)->utf8(), "FF0000FF");
        Ref<UIColor> bg = K::backgroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr);
        ASSERT_TRUE(bg);
        // Six hex digits leave the alpha out, and it is taken as FF.
        EXPECT_EQ(UIColor_PAVOKit::hexString(bg.get(), YES)->utf8(), "00FF00FF");
        EXPECT_FALSE(K::backgroundColorFromPAVOAttributesDictionary_runtime(richText("", {}).get(), nullptr));
    }

    // Without a project even colour text gives nil.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(K::foregroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr));
    // The background here is plain hex text, which build() resolves without a project. This reader
    // gives up first, so the same dictionary can yield a colour by one route and null by the
    // other.
    EXPECT_FALSE(K::backgroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr));
    std::string log = testing::internal::GetCapturedStderr();
    // The foreground reader puts its own name before the message and the background reader does
    // not, so the two lines are matched by different prefixes.
    EXPECT_TRUE(
        hasLine(log, "foregroundColorFromPAVOAttributesDictionary: No project associated with runtime ("))
        << log;
    EXPECT_TRUE(hasLine(log, "No project associated with runtime (")) << log;
}

TEST(RichTextAttributes, FirstEntryToPlatformAttributes) {
    Ref<NSMutableParagraphStyle> spaced = NSMutableParagraphStyle::alloc();
    spaced->setLineSpacing(4);
    Ref<NSParagraphStyle> given = pavo::objc::cast<NSParagraphStyle>(spaced->copy());
    Ref<NSDictionary> d =
        richText("", {entry({{PAVOAttributedStringRange, ns("{0, 1}").get()},
                             {PAVOAttributedStringAlignment, NSNumber::numberWithInt(3).get()},
                             {NSParagraphStyleAttributeName, given.get()},
                             {PAVOAttributedStringFont, ns("System#9").get()},
                             {PAVOAttributedStringForegroundColor, NSNumber::numberWithInt(7).get()},
                             {PAVOAttributedStringBackgroundColor, ns("nonsense").get()},
                             {ns("Other").get(), ns("kept").get()}})});
    {
        with_project project;
        Ref<NSDictionary> a = K::iOSAttributedStringDictionaryWithRuntime(d.get(), nullptr);
        EXPECT_FALSE(dynamic_cast<NSMutableDictionary *>(a.get()));
        // The four are the font, the foreground colour, the paragraph style and "Other". The range
        // is dropped, the alignment is folded into the style, and the background goes because its
        // text is no colour.
        EXPECT_EQ(a->count(), 4u) << a->description()->utf8();
        EXPECT_TRUE(a->objectForKey(NSFontAttributeName)->isEqual(UIFont::systemFontOfSize(9).get()));
        auto *fg = dynamic_cast<UIColor *>(a->objectForKey(NSForegroundColorAttributeName));
        ASSERT_TRUE(fg);
        EXPECT_EQ(UIColor_PAVOKit::hexString(fg, YES)->utf8(), "FF0000FF");
        EXPECT_FALSE(a->objectForKey(NSBackgroundColorAttributeName)); // resolves to no colour
        auto *style = dynamic_cast<NSParagraphStyle *>(a->objectForKey(NSParagraphStyleAttributeName));
        ASSERT_TRUE(style);
        EXPECT_EQ(style->alignment(), NSTextAlignmentJustified);
        EXPECT_EQ(style->lineSpacing(), 4);
        // The alignment went into a copy; the style that the entry holds is unchanged.
        EXPECT_EQ(given->alignment(), NSTextAlignmentNatural);
        EXPECT_TRUE(a->objectForKey(ns("Other").get()));
    }

    testing::internal::CaptureStderr();
    Ref<NSDictionary> a = K::iOSAttributedStringDictionaryWithRuntime(d.get(), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(hasLine(log, "No project associated with runtime (")) << log;
    // Without a project the colour entries are left as they are, under the kit's keys and with
    // their raw values. A caller that passes this result on can't count on finding platform
    // colours in it.
    EXPECT_TRUE(
        a->objectForKey(PAVOAttributedStringForegroundColor)->isEqual(NSNumber::numberWithInt(7).get()));
    EXPECT_TRUE(a->objectForKey(PAVOAttributedStringBackgroundColor)->isEqual(ns("nonsense").get()));
    EXPECT_FALSE(a->objectForKey(PAVOAttributedStringRange));

    // No entries gives an empty dictionary, not null.
    EXPECT_EQ(K::iOSAttributedStringDictionaryWithRuntime(richText("", {}).get(), nullptr)->count(), 0u);
    // Alignment needs no project, and with no style in the entry one is made to carry it.
    Ref<NSDictionary> aligned = K::iOSAttributedStringDictionaryWithRuntime(
        richText("", {entry({{PAVOAttributedStringAlignment, NSNumber::numberWithInt(1).get()}})}).get(),
        nullptr);
    auto *style = dynamic_cast<NSParagraphStyle *>(aligned->objectForKey(NSParagraphStyleAttributeName));
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), NSTextAlignmentCenter);
}

TEST(RichTextAttributes, PlatformAttributesToEntry) {
    // This colour is tagged and the foreground below is not, so the two sides of the writer, id
    // and hex text, are checked in one dictionary.
    Ref<UIColor> favourite = UIColor_PAVOKit::colorWithRGBAHexString(ns("FF0000FF").get());
    UIColor_PAVOKit::setObjectID(favourite.get(), 7);
    Ref<NSMutableParagraphStyle> right = NSMutableParagraphStyle::alloc();
    right->setAlignment(NSTextAlignmentRight);
    Ref<NSDictionary> a = NSDictionary::dictionaryWithPairs(
        {{NSFontAttributeName, UIFont::systemFontOfSize(9).get()},
         {NSForegroundColorAttributeName,
          UIColor_PAVOKit::colorWithRGBAHexString(ns("10203040").get()).get()},
         {NSBackgroundColorAttributeName, favourite.get()},
         {NSParagraphStyleAttributeName, right.get()},
         {NSKernAttributeName, NSNumber::numberWithInt(1).get()}});
    Ref<NSDictionary> d = K::PAVOAttributedStringDictionary(a.get());
    EXPECT_EQ(static_cast<NSString *>(d->objectForKey(PAVOAttributedStringString))->length(), 0u);
    auto *entries = static_cast<NSArray *>(d->objectForKey(PAVOAttributedStringAttributes));
    ASSERT_EQ(entries->count(), 1u);
    auto *only = static_cast<NSDictionary *>(entries->objectAtIndex(0));
    // The kern is left out and the paragraph style is reduced to its alignment. This is narrower
    // than PAVOAttributesDictionary, which keeps both under their platform keys.
    EXPECT_EQ(only->count(), 4u);
    EXPECT_TRUE(only->objectForKey(PAVOAttributedStringFont)->isEqual(ns("System#9.0").get()));
    EXPECT_TRUE(only->objectForKey(PAVOAttributedStringForegroundColor)->isEqual(ns("10203040").get()));
    EXPECT_TRUE(
        only->objectForKey(PAVOAttributedStringBackgroundColor)->isEqual(NSNumber::numberWithInt(7).get()));
    EXPECT_TRUE(only->objectForKey(PAVOAttributedStringAlignment)->isEqual(NSNumber::numberWithInt(2).get()));

    // Empty attributes still give a list with one entry, itself empty, so reading index 0 is
    // valid.
    Ref<NSDictionary> none = K::PAVOAttributedStringDictionary(NSDictionary::dictionary().get());
    EXPECT_EQ(
        static_cast<NSDictionary *>(
            static_cast<NSArray *>(none->objectForKey(PAVOAttributedStringAttributes))->objectAtIndex(0))
            ->count(),
        0u);
}

TEST(RichTextCategories, ReachableBySelector) {
    Ref<NSDictionary> d = richText("Hi", {entry({{PAVOAttributedStringFont, ns("System#9").get()}})});
    // The same functions are reached here by message instead of by C++ call, which needs them
    // registered on the right receiver: the string class, a string instance, the font class and a
    // dictionary instance. The null runtime is cast so that it is passed as an object pointer and
    // not as std::nullptr_t.
    Ref<NSObject> s = pavo::objc::send<Ref<NSObject>>(
        NSAttributedString::class_(), SEL("attributedStringFromPAVOAttributesDictionary:runtime:"),
        static_cast<NSObject *>(d.get()), static_cast<NSObject *>(nullptr));
    ASSERT_TRUE(dynamic_cast<NSAttributedString *>(s.get()));
    Ref<NSObject> back = pavo::objc::send<Ref<NSObject>>(s.get(), SEL("PAVOAttributesDictionary"));
    EXPECT_TRUE(dynamic_cast<NSDictionary *>(back.get()));
    Ref<NSObject> font = pavo::objc::send<Ref<NSObject>>(
        UIFont::class_(), SEL("fontFromPAVOAttributesDictionary:"), static_cast<NSObject *>(d.get()));
    EXPECT_TRUE(dynamic_cast<UIFont *>(font.get()));
    EXPECT_TRUE(pavo::objc::send<Ref<NSObject>>(d.get(), SEL("iOSAttributedStringDictionaryWithRuntime:"),
                                                static_cast<NSObject *>(nullptr)));
}

TEST(CSSWords, Alignment) {
    // Value 4 is natural alignment, which has no word of its own here and falls back to "left".
    // Values outside 0 to 4, on either side, give null.
    const std::pair<int64_t, const char *> cases[] = {
        {0, "left"}, {1, "center"}, {2, "right"}, {3, "justify"}, {4, "left"}, {5, nullptr}, {-1, nullptr}};
    for (const auto &[alignment, word] : cases) {
        Ref<NSString> w = css_text_align(alignment);
        if (word)
            EXPECT_EQ(w ? w->utf8() : "<nil>", word) << alignment;
        else
            EXPECT_FALSE(w) << alignment;
    }
}

TEST(CSSWords, FontFamily) {
    // System fonts share one family word whatever their weight or size; other fonts give their own
    // name.
    EXPECT_EQ(css_font_family(UIFont::boldSystemFontOfSize(12).get())->utf8(), "-apple-system");
    EXPECT_EQ(css_font_family(UIFont::systemFontOfSize(40).get())->utf8(), "-apple-system");
    Ref<UIFont> serif = UIFont::fontWithName_size(ns("DejaVuSerif").get(), 12);
    ASSERT_TRUE(serif);
    EXPECT_EQ(css_font_family(serif.get())->utf8(), "DejaVuSerif");
    EXPECT_FALSE(css_font_family(nullptr));
}

TEST(RangeText, WritesAndReadsThePlatformForm) {
    EXPECT_EQ(stringFromRange(NSMakeRange(3, 4))->utf8(), "{3, 4}");
    // Reading is lenient: braces and comma may be missing, and a number that isn't there counts as
    // 0, so "{7}" gives {7, 0} and "x" gives {0, 0}. A minus sign is accepted and wraps, making -1
    // the largest NSUInteger, while a number too big for 64 bits stops at INT64_MAX. Bad text
    // therefore gives a range, not an error, and callers must check its bounds.
    const std::pair<const char *, NSRange> cases[] = {
        {"{3, 4}", {3, 4}},
        {"{3,4}", {3, 4}},
        {"3 4", {3, 4}},
        {"{7}", {7, 0}},
        {"", {0, 0}},
        {"x", {0, 0}},
        {"{-1, 2}", {NSUInteger(-1), 2}},
        {"{99999999999999999999999, 1}", {NSUInteger(INT64_MAX), 1}},
    };
    for (const auto &[text, range] : cases)
        EXPECT_EQ(rangeFromString(ns(text).get()), range) << text;
}
} // namespace rich_text_test
