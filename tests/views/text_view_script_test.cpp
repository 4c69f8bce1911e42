// The script-facing text view: its defaults, the raw text rebuilt as plain
// text, HTML or Markdown, the events a script hears while the user edits and
// scrolls, the traits' fallbacks, and the span the rich modes import.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOTextView.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace text_view_script_test {

// Assembles one method that appends "name|" to the global "log". r0 is the receiver and r1 up to
// params are the arguments, so the two scratch registers start at params + 1. With params 1 the
// text says nparam=2 and uses r2 and r3, leaving the argument in r1 alone.
std::string logger(const std::string &name, int params = 0) {
    int t = params + 1;
    auto r = [&](int i) { return "r" + std::to_string(t + i); };
    return ".function " + name + " nparam=" + std::to_string(params + 1) + " ntemp=2\n  LOADG " + r(0) +
           ", \"log\"\n  LOADK " + r(1) + ", \"" + name + "|\"\n  ADD " + r(0) + ", " + r(0) + ", " + r(1) +
           "\n  STOREG " + r(0) + ", \"log\"\n  RET0\n.end\n";
}

// Puts the loggers inside class Watcher. main stores an empty string in "log" before anything
// else, because each logger's ADD needs a string to append to. It then calls the class with itself
// as the receiver in r2 and keeps the new object in "it".
std::string program() {
    return ".class Watcher\n" + logger("DidBeginEditing") + logger("DidEndEditing") + logger("Changed") +
           logger("DidChangeSelection") + logger("DidScroll") + logger("DidEndDragging", 1) +
           logger("DidEndDecelerating") +
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
           "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";
}

// Gives the font's description so that a test can search it for "bold" or compare two runs. A
// missing attribute, or one that is not a font, gives "?" instead of a crash.
std::string fontAt(NSAttributedString *s, NSUInteger i) {
    auto *f =
        dynamic_cast<UIFont *>(s->attribute_atIndex_effectiveRange(NSFontAttributeName, i, nullptr).get());
    return f ? f->description()->utf8() : "?";
}

// Answers no traits object, as a platform view that refuses the key does.
class NoTraitsTextView : public PAVOTextView {
    PAVO_OBJC_CLASS(NoTraitsTextView, PAVOTextView)
  public:
    static void registerClass(pavo::objc::ClassBuilder<NoTraitsTextView> &) {}
    // With null here the trait getters have nothing to read and must answer their own fallback
    // values.
    Ref<UITextInputTraits> textInputTraits() const override { return nullptr; }
};
PAVO_OBJC_REGISTER(NoTraitsTextView)

Ref<NSDictionary> richDict(const std::string &text, UIFont *font, UIColor *color) {
    using namespace pavo::kit;
    // Font and colour go in as text, not as objects. The attribute list has a single entry with no
    // range, and the rich text test expects it to apply to the whole string.
    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    attributes->setObject_forKey(UIFont_PAVOKit::humanReadableFontString(font), PAVOAttributedStringFont);
    attributes->setObject_forKey(UIColor_PAVOKit::hexString(color, YES), PAVOAttributedStringForegroundColor);
    Ref<NSMutableDictionary> rich = NSMutableDictionary::dictionary();
    rich->setObject_forKey(NSString::fromUTF8(text), PAVOAttributedStringString);
    rich->setObject_forKey(NSArray::arrayWithObjects({attributes.get()}), PAVOAttributedStringAttributes);
    return rich;
}

// Gives each test a fresh machine with Watcher loaded, a visible 320 x 480 white window and a
// virtual clock. Views are bound to the script object through instance(), and what the script
// heard is read back through log().
class TextViewScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    void SetUp() override {
        // Must come first: the bridge registration and the program below both use the machine in
        // vm.
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
        // Running main here creates "log" and "it", which log() and instance() read. A failed
        // assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(run(program())) << last_error();
    }
    // The order matters: the window goes first, then the queue is drained of renderings still
    // waiting, and only then does the base class take the machine down.
    void TearDown() override {
        pavo::uikit::resetInputState();
        window = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    // init alone does not supply the placeholder or the font; they come from the class's default
    // properties, applied by key as a stored project would set them.
    Ref<PAVOTextView> make() {
        Ref<PAVOTextView> v = pavo::objc::cast<PAVOTextView>(PAVOTextView::alloc()->init());
        v->setValuesForKeysWithDictionary(PAVOTextView::defaultProperties().get());
        return v;
    }
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    void touch(TouchPhase phase, CGPoint p) { pavo::uikit::sendTouch(window.get(), 1, phase, p); }
    // Copies by pointer and length. "?" marks a global that is not a string, which no logger could
    // have written, so a comparison with it fails visibly.
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    // Saves the picture for viewing only when the environment variable names a directory, which
    // must already exist. No assertion depends on the file.
    void keep(const CGImageRef &shot, const char *name) {
        const char *dir = std::getenv("PAVO_WRITE_CONTROL_PNGS");
        if (!dir) return;
        std::vector<uint8_t> png = pavo::graphics::encodePNG(shot);
        std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
};

// Made by class it is 240 x 240 whatever frame is asked, clear, its own
// delegate, and shows the placeholder paragraph in the 14-point system font.
TEST_F(TextViewScript, ItStartsWithThePlaceholderParagraph) {
    Ref<PAVOTextView> v = PAVOTextView::alloc();
    v->initWithFrame({{5, 5}, {10, 10}});
    EXPECT_EQ(v->frame().size.width, 240);
    EXPECT_EQ(v->frame().origin.x, 0);
    // The view above served only for the frame checks; the remaining ones need a view that has
    // received the default properties.
    v = make();
    EXPECT_EQ(v->delegate().get(), v.get());
    EXPECT_EQ(v->textType(), 0u);
    ASSERT_TRUE(v->rawText());
    EXPECT_EQ(v->rawText()->length(), 429u);
    EXPECT_TRUE(v->rawText()->utf8().starts_with("Lorem ipsum dolor sit amet, consectetur adipisici elit"));
    EXPECT_TRUE(v->rawText()->utf8().ends_with("id est laborum."));
    EXPECT_EQ(v->text()->utf8(), v->rawText()->utf8());
    EXPECT_TRUE(v->font()->isEqual(UIFont::systemFontOfSize(14)));
    EXPECT_TRUE(v->valueForKey("attributedTextDict"_ns));
}

// HTML shows one main-queue turn later: the marked letter bold, the whole
// text red and at the dictionary's 20 points; Markdown's heading keeps no
// trailing line feed; appending extends the shown text and stores it raw.
TEST_F(TextViewScript, RichTextShowsOneTurnLater) {
    Ref<PAVOTextView> v = make();
    v->setValue_forKey(richDict("a<b>b</b>c", UIFont::systemFontOfSize(20),
                                UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)),
                       "attributedTextDict"_ns);
    // The dictionary was set while the type was still plain, so its source is on show with the
    // tags visible. Changing the type is what queues the HTML rendering.
    v->setValue_forKey(NSNumber::numberWithInteger(1), "textType"_ns);
    EXPECT_EQ(v->text()->utf8(), "a<b>b</b>c") << "the previous text until the queue turns";
    pavo::dispatch::RunLoop::main().runUntilIdle();
    Ref<NSAttributedString> shown = v->attributedText();
    ASSERT_EQ(shown->string()->utf8(), "abc");
    EXPECT_NE(fontAt(shown, 1).find("bold"), std::string::npos) << fontAt(shown, 1);
    EXPECT_EQ(fontAt(shown, 0).find("bold"), std::string::npos) << fontAt(shown, 0);
    auto *f = dynamic_cast<UIFont *>(
        shown->attribute_atIndex_effectiveRange(NSFontAttributeName, 1, nullptr).get());
    ASSERT_TRUE(f);
    // Bold changes the face only; the size still comes from the dictionary.
    EXPECT_EQ(f->pointSize(), 20);
    EXPECT_TRUE(shown->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 1, nullptr)
                    ->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));

    v->appendText("<i>d</i>"_ns);
    // Appending starts from the shown "abc", not from the old source, so the raw text no longer
    // holds the b tags.
    EXPECT_EQ(v->rawText()->utf8(), "abc<i>d</i>");
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(v->text()->utf8(), "abcd");

    v->setTextType(2);
    v->setText("# Title"_ns);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(v->text()->utf8(), "Title");
}

// An empty text leaves the stored font, colour and alignment for typing;
// "fontString" sets the platform font without storing it, so the next
// rebuild uses the stored font again.
TEST_F(TextViewScript, AnEmptyTextKeepsTheAttributesForTyping) {
    Ref<PAVOTextView> v = make();
    v->setFont(UIFont::boldSystemFontOfSize(22));
    v->setTextColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    v->setTextAlignment(NSTextAlignmentCenter);
    v->setText(NSString::string());
    EXPECT_EQ(v->text()->utf8(), "");
    // The qualified call skips PAVOTextView's own getter and asks the platform view, which is
    // where typing takes its attributes from.
    EXPECT_TRUE(v->UITextView::font()->isEqual(UIFont::boldSystemFontOfSize(22)));
    EXPECT_EQ(v->UITextView::textAlignment(), NSTextAlignmentCenter);
    v->insertText("x"_ns);
    // The expected font is read from a freshly attributed "x", so both sides pass through the same
    // description.
    EXPECT_EQ(
        fontAt(v->attributedText(), 0),
        fontAt(NSAttributedString::alloc()->initWithString_attributes(
                   "x"_ns, pavo::views::textAttributes(UIFont::boldSystemFontOfSize(22), nullptr, nullptr)),
               0));
    v->setValue_forKey("System#9"_ns, "fontString"_ns);
    EXPECT_EQ(v->UITextView::font()->pointSize(), 9);
    v->rebuildText();
    EXPECT_EQ(v->UITextView::font()->pointSize(), 22);
}

// Editing, typing, the selection and a drag reach the script; "Changed"
// leaves the shown text as the raw text; editing ending rebuilds it.
TEST_F(TextViewScript, TheScriptHearsEditingAndScrolling) {
    Ref<PAVOTextView> v = make();
    // The view covers x 10 to 210 and y 10 to 110, so the touches below land in it, and the
    // placeholder is taller than 100 points, which leaves something to scroll.
    v->setFrame(CGRect{{10, 10}, {200, 100}});
    window->addSubview(v);
    v->setRuntimeInstance(instance());
    touch(TouchPhase::began, {50, 50});
    touch(TouchPhase::ended, {50, 50});
    ASSERT_TRUE(v->isEditing());
    EXPECT_TRUE(pavo::uikit::sendText("!"));
    EXPECT_TRUE(v->rawText()->utf8().ends_with("laborum.!"));
    EXPECT_TRUE(v->resignFirstResponder());
    // The whole log is compared, so an extra, missing or reordered event fails. It is not cleared
    // afterwards, which is why the drag check cuts off this same text.
    EXPECT_EQ(log(), "DidBeginEditing|DidChangeSelection|Changed|DidChangeSelection|DidEndEditing|");
    window->layoutIfNeeded();
    touch(TouchPhase::began, {100, 100});
    touch(TouchPhase::moved, {100, 70});
    touch(TouchPhase::ended, {100, 70});
    // The literal must stay equal to the one expected above, since its length decides where the
    // drag's events begin.
    const std::string after = log().substr(std::string("DidBeginEditing|DidChangeSelection|Changed|"
                                                       "DidChangeSelection|DidEndEditing|")
                                               .size());
    // Only the first event and the presence of DidEndDragging are checked, so the number of scroll
    // events may vary.
    EXPECT_TRUE(after.starts_with("DidScroll|")) << after;
    EXPECT_NE(after.find("DidEndDragging|"), std::string::npos) << after;
}

// The traits read through the view's traits object, with the platform's
// fallbacks when it answers none.
TEST_F(TextViewScript, TraitsFallBackWhenThePlatformRefuses) {
    Ref<PAVOTextView> v = make();
    v->setValue_forKey(NSNumber::numberWithInteger(2), "autocorrectionType"_ns);
    v->setValue_forKey(NSNumber::numberWithInteger(4), "keyboardType"_ns);
    EXPECT_EQ(v->autocorrectionType(), 2);
    EXPECT_EQ(v->keyboardType(), 4);
    Ref<NoTraitsTextView> bare = pavo::objc::cast<NoTraitsTextView>(NoTraitsTextView::alloc()->init());
    EXPECT_EQ(bare->keyboardType(), 0);
    // Not every fallback is zero: autocorrection and spell checking answer 1, so a getter that
    // merely returned 0 would fail here.
    EXPECT_EQ(bare->autocorrectionType(), 1);
    EXPECT_EQ(bare->autocapitalizationType(), 0);
    EXPECT_EQ(bare->spellCheckingType(), 1);
}

// Red HTML text in the view's top left, bold where it is marked; nothing
// outside the view.
TEST_F(TextViewScript, ItDrawsItsRenderedText) {
    Ref<PAVOTextView> v = make();
    v->setFrame(CGRect{{10, 10}, {200, 100}});
    v->setFont(UIFont::systemFontOfSize(28));
    v->setTextColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    v->setTextType(1);
    v->setText("<b>WW</b> ww"_ns);
    window->addSubview(v);
    // Without this turn the snapshot would show the source, tags included.
    pavo::dispatch::RunLoop::main().runUntilIdle();
    CGImageRef shot = window->snapshotImage(1);
    keep(shot, "text-view-html");
    // Counts red pixels in a rectangle whose right and bottom edges are excluded.
    auto reds = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint32_t p = pavo::graphics::pixelAt(shot, size_t(x), size_t(y));
                // Red sits in bits 16 to 23 and green in bits 8 to 15. Pure red passes with 255
                // and 0; the white background fails on its green of 255, as do letter edges
                // blended half with white, at about 128.
                if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80) ++n;
            }
        return n;
    };
    EXPECT_GT(reds(15, 18, 70, 55), 150) << "the bold letters";
    EXPECT_GT(reds(70, 18, 140, 55), 60) << "the plain ones";
    // The view starts at y 10, so this also requires its first seven rows to stay free of text.
    EXPECT_EQ(reds(0, 0, 320, 17), 0);
    // The view ends at y 110; the check starts two rows lower.
    EXPECT_EQ(reds(0, 112, 320, 480), 0);
}

} // namespace text_view_script_test
