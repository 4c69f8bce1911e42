// Colours and fonts crossing the bridge in assembled programs: native values
// reach scripts as instances of their (first-use exposed) classes, colour
// text and colour objects set colour properties, fonts pass only as fonts,
// and script objects can make the colour themselves.
#include "bridge_test_util.h"

#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

// A native object with a colour and a font, and a method named after the
// colour class (the way an object can make a colour of itself).
class BTPainter : public NSObject {
    PAVO_OBJC_CLASS(BTPainter, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<BTPainter> &b) {
        b.property("color", &BTPainter::color, &BTPainter::setColor, "N")
            .property("font", &BTPainter::font, &BTPainter::setFont, "N")
            .method("UIColor", &BTPainter::UIColor_);
    }
    Ref<UIColor> color() const { return color_; }
    void setColor(UIColor *c) { color_ = c; }
    Ref<UIFont> font() const { return font_; }
    void setFont(UIFont *f) { font_ = f; }
    Ref<UIColor> UIColor_() const { return UIColor::orangeColor(); }
    Ref<UIColor> color_ = UIColor::redColor();
    Ref<UIFont> font_ = UIFont::fontWithName_size(NSString::fromUTF8("DejaVuSerif-Bold").get(), 11);
};
PAVO_OBJC_REGISTER(BTPainter)

namespace {

std::vector<std::string> *g_log = nullptr;

class ColourFontConvert : public BridgeTest {
  protected:
    Ref<BTPainter> painter = BTPainter::alloc();
    std::vector<std::string> log;

    void SetUp() override {
        BridgeTest::SetUp();
        // The host installs the kit's categories; static libraries drop unreferenced objects.
        pavo::kit::installColorExtensions();
        pavo::kit::installFontExtensions();
        g_log = &log;
        delegate.log_callback = [](brindle_vm *, const char *message, void *) { g_log->push_back(message); };
        brindle_gc_setenabled(vm, false);
        bridge_expose_class(vm, "BTPainter");
        brindle_vm_setvalue(vm, "p", bridge_objc2brindle_gcsafe(vm, painter, 0));
        brindle_vm_setvalue(vm, "c", bridge_objc2brindle_gcsafe(vm, UIColor::blueColor(), 35));
        brindle_vm_setvalue(vm, "f", bridge_objc2brindle_gcsafe(vm, UIFont::systemFontOfSize(17), 39));
        brindle_gc_setenabled(vm, true);
    }
    void TearDown() override {
        g_log = nullptr;
        BridgeTest::TearDown();
    }
    std::string logged() {
        std::string out;
        for (const std::string &l : log)
            out += (out.empty() ? "" : "|") + l;
        log.clear();
        return out;
    }
};

const char kRed[] = "Instance:UIDeviceRGBColorSpace 1 0 0 1";
const char kBlue[] = "Instance:UIDeviceRGBColorSpace 0 0 1 1";

TEST_F(ColourFontConvert, NativeValuesReachScriptsAsInstancesOfTheirClasses) {
    EXPECT_EQ(call("G:p", ".color", {}), kRed);
    EXPECT_EQ(
        call("G:p", ".font", {}),
        "Instance:font-family: \"DejaVu Serif\"; font-weight: bold; font-style: normal; font-size: 11.00pt");
    // The classes were exposed on first use, with the kit's members.
    EXPECT_TRUE(brindle_value_isclass(global("UIColor")));
    EXPECT_TRUE(brindle_value_isclass(global("UIFont")));
    EXPECT_EQ(call("G:c", "hexString", {"true"}), "String:0000FFFF");
    EXPECT_EQ(call("G:c", "brightness", {}), "Float:1");
    EXPECT_EQ(call("G:UIColor", "colorWithRGBAHexString", {"\"#00FF0080\""}),
              "Instance:UIDeviceRGBColorSpace 0 1 0 0.501961");
    EXPECT_EQ(call("G:UIColor", "colorWithRGBAHexString", {"\"#FFF\""}), "Null:null");
    EXPECT_EQ(call("G:f", "humanReadableFontString", {}), "String:System#17.0");
    EXPECT_EQ(call("G:UIFont", "fontWithHumanReadableFontString", {"\"DejaVuSerif#9\""}),
              "Instance:font-family: \"DejaVu Serif\"; font-weight: normal; font-style: normal; font-size: "
              "9.00pt");
    // nil is null with either tag.
    EXPECT_TRUE(brindle_value_isnull(bridge_objc2brindle_gcsafe(vm, nullptr, 35)));
    EXPECT_TRUE(brindle_value_isnull(bridge_objc2brindle_gcsafe(vm, nullptr, 39)));
    EXPECT_EQ(logged(), "");
}

TEST_F(ColourFontConvert, ScriptValuesWrittenToAColourProperty) {
    const struct {
        const char *value;
        std::string read;
        bool warned;
    } cases[] = {
        {"\"#00FF00\"", "Instance:UIDeviceRGBColorSpace 0 1 0 1", false},
        {"\"ff000080\"", "Instance:UIDeviceRGBColorSpace 1 0 0 0.501961", false},
        {"\"blue\"", kBlue, false},
        {"\"darkGray\"", "Instance:UIDeviceWhiteColorSpace 0.333333 1", false},
        {"G:c", kBlue, false},
        {"null", "Null:null", false},
        {"\"Red\"", "Null:null", true},
        {"\"#FFF\"", "Null:null", true},
        {"12", "Null:null", true}, // no project: no favourite colour 12
        {"2.5", "Null:null", true},
        {"true", "Null:null", true},
        {"[1, 2]", "Null:null", true},
        {"G:f", "Null:null", true}, // a font is no colour
    };
    for (auto &c : cases) {
        painter->setColor(UIColor::redColor());
        EXPECT_EQ(store("G:p", "color", c.value), c.read) << c.value;
        EXPECT_EQ(logged(), c.warned ? "Unable to convert object to UIColor" : "") << c.value;
    }
}

TEST_F(ColourFontConvert, FontsPassOnlyAsFonts) {
    EXPECT_EQ(store("G:p", "font", "G:f"), "Instance:" + UIFont::systemFontOfSize(17)->description()->utf8());
    EXPECT_EQ(logged(), "");
    // Font text reaches native properties only through the controls' own key handlers.
    for (const char *value : {"\"System#17\"", "G:c", "3"}) {
        EXPECT_EQ(store("G:p", "font", value), "Null:null") << value;
        EXPECT_EQ(logged(), "Unable to convert object to UIFont") << value;
    }
    EXPECT_EQ(store("G:p", "font", "null"), "Null:null");
    EXPECT_EQ(logged(), "");
}

TEST_F(ColourFontConvert, ObjectsThatMakeTheColourThemselves) {
    // Script subclasses of a native class, one with a closure named after the colour class.
    const std::string theme = ".class Theme super=BTPainter\n"
                              "  .function UIColor nparam=1 ntemp=1\n"
                              "    LOADG r1, \"c\"\n    RET r1\n  .end\n"
                              ".end\n"
                              ".class Plain super=BTPainter\n"
                              "  .function UIColor nparam=1 ntemp=1\n"
                              "    LOADK r1, \"#00FF00\"\n    RET r1\n  .end\n"
                              ".end\n";
    auto assign = [&](const char *cls) {
        return outcome(theme + ".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r3, \"" + cls +
                       "\"\n  MOVE r4, r3\n  CALL r3, r3, 1\n  LOADG r1, \"p\"\n  LOADK r2, \"color\"\n"
                       "  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n");
    };
    EXPECT_EQ(assign("Theme"), kBlue);
    EXPECT_EQ(logged(), "");
    // A made value that is not a colour does not count: the native method of that name answers.
    EXPECT_EQ(assign("Plain"), "Instance:UIDeviceRGBColorSpace 1 0.5 0 1");
    EXPECT_EQ(logged(), "");
    // A native object with a method named after the class.
    Ref<BTPainter> other = BTPainter::alloc();
    brindle_gc_setenabled(vm, false);
    brindle_vm_setvalue(vm, "q", bridge_objc2brindle_gcsafe(vm, other, 0));
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(store("G:p", "color", "G:q"), "Instance:UIDeviceRGBColorSpace 1 0.5 0 1");
    EXPECT_EQ(logged(), "");
}

TEST_F(ColourFontConvert, TypedConversionBothWays) {
    brindle_gc_setenabled(vm, false);
    brindle_value_t text = brindle_string_to_value(vm, "FF000080", 8);
    Ref<NSObject> colour = brindle2obj(vm, text, 35);
    ASSERT_TRUE(dynamic_cast<UIColor *>(colour.get()));
    EXPECT_EQ(UIColor_PAVOKit::rgbaHex(static_cast<UIColor *>(colour.get())), 0xFF000080u);
    // Colours from text carry no palette ID.
    EXPECT_EQ(UIColor_PAVOKit::objectID(static_cast<UIColor *>(colour.get())), pavo::kit::kNoPaletteID);
    brindle_value_t instance = bridge_objc2brindle_gcsafe(vm, colour.get(), 35);
    ASSERT_TRUE(brindle_value_isinstance(instance));
    EXPECT_EQ(brindle2obj(vm, instance, 35).get(), colour.get());
    EXPECT_EQ(brindle2obj(vm, instance, 17).get(), colour.get());
    // A colour already known to scripts keeps its one script instance.
    EXPECT_EQ(BRINDLE_AS_INSTANCE(bridge_objc2brindle_gcsafe(vm, colour.get(), 35)),
              BRINDLE_AS_INSTANCE(instance));
    Ref<UIFont> font = UIFont_PAVOKit::systemFont();
    brindle_value_t fontInstance = bridge_objc2brindle_gcsafe(vm, font.get(), 39);
    EXPECT_EQ(brindle2obj(vm, fontInstance, 39).get(), font.get());
    // A colour read untyped or with the font tag is still an instance of its own class.
    EXPECT_TRUE(brindle_value_isinstance(bridge_objc2brindle_gcsafe(vm, colour.get(), 0)));
    EXPECT_EQ(bridge_id2type(colour.get()), 35u);
    EXPECT_EQ(bridge_id2type(font.get()), 39u);
    brindle_gc_setenabled(vm, true);
    EXPECT_EQ(logged(), "");
}

} // namespace
