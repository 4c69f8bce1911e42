// Rich-text dictionaries against a real project: a favourite colour travels
// as its palette ID both ways, colour text as eight digits, and the readers
// take the palette's reading of colour values (hexadecimal text only).
#include "project_fixture.h"

#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIApplication.h"

// Answers `project` with the package under test.
class RichTextProjectApplication : public UIApplication {
    PAVO_OBJC_CLASS(RichTextProjectApplication, UIApplication)
  public:
    // Binds the getter to the string "project", the name under which code that knows only
    // UIApplication can look it up at run time.
    static void registerClass(pavo::objc::ClassBuilder<RichTextProjectApplication> &b) {
        b.method("project", &RichTextProjectApplication::project);
    }
    Ref<MKProject> project() const { return project_; }
    // Public because the fixture assigns it directly. It must be set before code under test asks
    // the application for its project.
    Ref<MKProject> project_;
};
PAVO_OBJC_REGISTER(RichTextProjectApplication)

using namespace project_test;
using namespace pavo::kit;
using K = NSAttributedString_PAVOKit;

namespace {
// The colour is stored as eight digits, so its last pair, 80, shows whether alpha survives. The
// ref "brand" is how the tests look up the numeric ID.
const char *kFavourites = R"({
  "objects": [
    {"ref": "brand", "name": "Brand", "type": "FAVOURITE_COLOR", "parent": "favourites", "properties": {"FAVOURITE_COLOR": "FF000080"}}
  ]})";

class RichTextProject : public ::testing::Test {
  protected:
    // The application becomes the shared one only after the project has opened. A failed assertion
    // returns early and leaves no half-prepared application installed.
    void SetUp() override {
        pkg = makePackage(kFavourites);
        app->project_ = open(pkg.path);
        ASSERT_TRUE(app->project_);
        UIApplication::setSharedApplication(app.get());
    }
    // The fixture owns the application, so the shared pointer is cleared before that Ref goes
    // away. GoogleTest also runs this after a failed SetUp.
    void TearDown() override { UIApplication::setSharedApplication(nullptr); }

    // Answers a Ref rather than a raw pointer because the caller passes a temporary dictionary,
    // which is gone once the calling statement ends.
    Ref<NSDictionary> firstEntry(NSDictionary *richText) {
        auto *entries = static_cast<NSArray *>(richText->objectForKey(PAVOAttributedStringAttributes));
        return Ref<NSDictionary>(static_cast<NSDictionary *>(entries->objectAtIndex(0)));
    }

    Package pkg;
    Ref<RichTextProjectApplication> app = RichTextProjectApplication::alloc();
};

// Builds the smallest input: the text "Hi" with one attribute entry. Each colour may be an
// NSNumber holding a palette ID or an NSString holding colour text.
Ref<NSDictionary> richText(NSObject *foreground, NSObject *background) {
    Ref<NSDictionary> entry =
        NSDictionary::dictionaryWithPairs({{PAVOAttributedStringForegroundColor, foreground},
                                           {PAVOAttributedStringBackgroundColor, background}});
    return NSDictionary::dictionaryWithPairs(
        {{PAVOAttributedStringString, "Hi"_ns.get()},
         {PAVOAttributedStringAttributes, NSArray::arrayWithObjects({entry.get()}).get()}});
}

TEST_F(RichTextProject, FavouriteTravelsAsItsIDAndTextAsEightDigits) {
    MKObjectID brand = pkg.id("brand");
    Ref<NSDictionary> d = richText(NSNumber::numberWithUnsignedInt(brand).get(), "#00FF00"_ns.get());
    Ref<NSAttributedString> s = K::attributedStringFromPAVOAttributesDictionary_runtime(d.get(), nullptr);
    ASSERT_TRUE(s);
    auto *fg = dynamic_cast<UIColor *>(
        s->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr).get());
    ASSERT_TRUE(fg);
    EXPECT_EQ(UIColor_PAVOKit::hexString(fg, YES)->utf8(), "FF000080");
    // The resolved colour still carries its palette ID. The return trip below depends on that,
    // since the hexadecimal value alone would not say which favourite it was.
    EXPECT_EQ(UIColor_PAVOKit::objectID(fg), brand);
    EXPECT_TRUE(K::containsFavouriteColor(s.get()));

    Ref<NSDictionary> entry = firstEntry(K::PAVOAttributesDictionary(s.get()).get());
    EXPECT_TRUE(entry->objectForKey(PAVOAttributedStringForegroundColor)
                    ->isEqual(NSNumber::numberWithUnsignedInt(brand).get()));
    // The input was "#00FF00": on the way back the hash is dropped and full alpha, FF, is
    // appended.
    EXPECT_EQ(text(entry->objectForKey(PAVOAttributedStringBackgroundColor)), "00FF00FF");
}

TEST_F(RichTextProject, ReadersTakeThePalettesReading) {
    MKObjectID brand = pkg.id("brand");
    Ref<NSDictionary> d = richText(NSNumber::numberWithUnsignedInt(brand).get(), "red"_ns.get());
    Ref<UIColor> fg = K::foregroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr);
    ASSERT_TRUE(fg);
    EXPECT_EQ(UIColor_PAVOKit::objectID(fg.get()), brand);
    // A colour name is colour text for the resolver but not for the palette.
    EXPECT_FALSE(K::backgroundColorFromPAVOAttributesDictionary_runtime(d.get(), nullptr));
    // The same dictionary goes through the resolver, which does accept "red", so the null
    // background above comes from the reader and not from the input.
    Ref<NSAttributedString> s = K::attributedStringFromPAVOAttributesDictionary_runtime(d.get(), nullptr);
    EXPECT_TRUE(s->attribute_atIndex_effectiveRange(NSBackgroundColorAttributeName, 0, nullptr));

    Ref<NSDictionary> attributes = K::iOSAttributedStringDictionaryWithRuntime(d.get(), nullptr);
    EXPECT_TRUE(attributes->objectForKey(NSForegroundColorAttributeName));
    // A background the palette cannot read is left out altogether, neither converted nor passed on
    // under its PAVO key.
    EXPECT_FALSE(attributes->objectForKey(NSBackgroundColorAttributeName));
    EXPECT_FALSE(attributes->objectForKey(PAVOAttributedStringBackgroundColor));
}
} // namespace
