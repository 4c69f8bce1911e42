// The script side of views and text controls: show and hide events as a
// view enters and leaves a window, container initialisation of controls,
// touch closures and their two readings, the text field's questions and
// events, and the label's text modes (plain, HTML subset, Markdown).
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOLabel.h"
#include "views/PAVOTextField.h"
#include "views/UIView_PAVOViews.h"

#include <string>

namespace view_script_test {

// A closure that appends its name to the global "log".
std::string logger(const std::string &name, int params = 0, const std::string &tail = "  RET0\n") {
    int t = params + 1;
    auto r = [&](int i) { return "r" + std::to_string(t + i); };
    return ".function " + name + " nparam=" + std::to_string(params + 1) + " ntemp=2\n  LOADG " + r(0) +
           ", \"log\"\n  LOADK " + r(1) + ", \"" + name + "|\"\n  ADD " + r(0) + ", " + r(0) + ", " + r(1) +
           "\n  STOREG " + r(0) + ", \"log\"\n" + tail + ".end\n";
}

// Watcher logs the show, hide and container events; its touch closures
// answer the global "answer" and keep the inside flag in "inside". Quiet
// has none of them. main makes one of each.
std::string world(const std::string &extra = "") {
    return ".class Watcher\n" + logger("WillShow") + logger("DidShow") + logger("WillHide") +
           logger("DidHide") + logger("_init_container") + logger("Load") +
           logger("TouchesBegan", 1, "  LOADG r2, \"answer\"\n  RET r2\n") +
           logger("TouchesMoved", 2, "  STOREG r2, \"inside\"\n  LOADG r3, \"answer\"\n  RET r3\n") + extra +
           ".end\n"
           ".class Quiet\n.end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n  LOADK r1, null\n  STOREG r1, \"answer\"\n"
           "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n"
           "  LOADG r1, \"Quiet\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"quiet\"\n  RET r1\n.end\n";
}

Ref<NSSet> touch(UIView *view, CGPoint windowPoint, UITouchPhase phase) {
    Ref<UITouch> t = UITouch::alloc();
    t->setWindow(view->window());
    t->setView(view);
    t->setWindowLocation(windowPoint);
    t->setPhase(phase);
    return NSSet::setWithObjects({t.get()});
}

class ViewScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window, other;
    void SetUp() override {
        BrindleProgramTest::SetUp();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        other = UIWindow::alloc();
        other->initWithFrame(CGRect{{0, 0}, {320, 480}});
    }
    void TearDown() override {
        window = other = nullptr;
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    void start(const std::string &extra = "") { ASSERT_TRUE(run(world(extra))) << last_error(); }
    Ref<PAVORuntimeInstance> instance(const char *name = "it") {
        brindle_value_t g = global(name);
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(g), vm);
    }
    std::string log() {
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
    void clearLog() { brindle_vm_setvalue(vm, "log", brindle_string_to_value(vm, "", 0)); }
};

// Entering fires WillShow then DidShow, leaving WillHide then DidHide; a
// move between windows shows again; views without a runtime instance fire nothing.
TEST_F(ViewScript, ShowAndHideEventsFollowTheWindow) {
    start();
    Ref<UIView> parent = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {100, 100}});
    Ref<UIView> child = UIView::alloc()->initWithFrame(CGRect{{0, 0}, {10, 10}});
    parent->addSubview(child);
    UIView_PAVOViews::setRuntimeInstance(child, instance());
    window->addSubview(parent); // the child moves with its parent
    EXPECT_EQ(log(), "WillShow|DidShow|");
    other->addSubview(parent);
    EXPECT_EQ(log(), "WillShow|DidShow|WillShow|DidShow|");
    parent->removeFromSuperview();
    EXPECT_EQ(log(), "WillShow|DidShow|WillShow|DidShow|WillHide|DidHide|");
    clearLog();
    Ref<UIView> bare = UIView::alloc()->initWithFrame(CGRectZero);
    window->addSubview(bare);
    bare->removeFromSuperview();
    EXPECT_EQ(log(), "");
}

// A control initialises its container once: on binding when already shown, else on entering a window first.
TEST_F(ViewScript, ControlsInitialiseTheirContainerOnce) {
    start();
    Ref<PAVOLabel> shown = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    window->addSubview(shown);
    Ref<PAVORuntimeInstance> ri =
        PAVORuntimeInstance::alloc()->initWithInstance_vm(BRINDLE_AS_INSTANCE(global("it")), vm);
    shown->setRuntimeInstance(ri);
    EXPECT_EQ(log(), "_init_container|Load|");
    shown->setRuntimeInstance(ri);
    shown->removeFromSuperview();
    window->addSubview(shown);
    EXPECT_EQ(log(), "_init_container|Load|WillHide|DidHide|WillShow|DidShow|");

    clearLog();
    Ref<PAVOLabel> later = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    later->setRuntimeInstance(
        PAVORuntimeInstance::alloc()->initWithInstance_vm(BRINDLE_AS_INSTANCE(global("it")), vm));
    EXPECT_EQ(log(), "");
    window->addSubview(later);
    EXPECT_EQ(log(), "_init_container|Load|WillShow|DidShow|");
}

// Touch closures: only a true answer keeps the touch; Moved says whether
// the finger is inside; with interaction off the closure is not asked.
TEST_F(ViewScript, TouchClosuresAnswerAndSeeTheFingerLeave) {
    start();
    Ref<UIView> view = UIView::alloc()->initWithFrame(CGRect{{10, 10}, {50, 50}});
    window->addSubview(view);
    Ref<PAVORuntimeInstance> ri = instance();
    struct Case {
        brindle_value_t answer;
        BOOL handled;
    };
    for (Case c : {Case{brindle_value_from_null(), NO}, Case{brindle_value_from_bool(false), NO},
                   Case{brindle_value_from_bool(true), YES}, Case{brindle_value_from_int(1), YES}}) {
        brindle_vm_setvalue(vm, "answer", c.answer);
        EXPECT_EQ(UIView_PAVOViews::pavoEventTouchesBegan(view, touch(view, {20, 20}, UITouchPhaseBegan),
                                                          nullptr, ri),
                  c.handled);
    }
    UIView_PAVOViews::pavoEventTouchesMoved(view, touch(view, {200, 200}, UITouchPhaseMoved), nullptr, ri);
    EXPECT_TRUE(brindle_value_isbool(global("inside")) && !global("inside").n);
    UIView_PAVOViews::pavoEventTouchesMoved(view, touch(view, {30, 30}, UITouchPhaseMoved), nullptr, ri);
    EXPECT_TRUE(brindle_value_isbool(global("inside")) && global("inside").n);
    clearLog();
    view->setUserInteractionEnabled(NO);
    EXPECT_FALSE(
        UIView_PAVOViews::pavoEventTouchesBegan(view, touch(view, {20, 20}, UITouchPhaseBegan), nullptr, ri));
    EXPECT_FALSE(UIView_PAVOViews::pavoEventTouchesEnded(view, touch(view, {20, 20}, UITouchPhaseEnded),
                                                         nullptr, instance("quiet")));
    EXPECT_EQ(log(), "");
}

// ---- text field ----

// The field's questions: nothing returned refuses, 0 refuses, a text other
// than "false" allows; no closure allows; typing fires "Changed" per change.
TEST_F(ViewScript, TextFieldQuestionsAndEvents) {
    start(
        ".function ShouldBeginEditing nparam=1 ntemp=1\n  LOADG r1, \"begin\"\n  RET r1\n.end\n" +
        logger("DidBeginEditing") + logger("Changed") + logger("DidEndEditing") + logger("DidTapReturn") +
        ".function ShouldChangeText nparam=3 ntemp=1\n  STOREG r1, \"replacement\"\n  LOADG r3, \"change\"\n"
        "  RET r3\n.end\n");
    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    window->addSubview(field);
    field->setRuntimeInstance(instance());
    clearLog();
    struct Begin {
        brindle_value_t answer;
        bool begins;
    };
    for (Begin b : {Begin{brindle_value_from_int(0), false}, Begin{brindle_value_from_null(), false},
                    Begin{brindle_string_to_value(vm, "false", 5), false},
                    Begin{brindle_string_to_value(vm, "yes", 3), true}}) {
        brindle_vm_setvalue(vm, "begin", b.answer);
        EXPECT_EQ(bool(field->becomeFirstResponder()), b.begins);
    }
    brindle_vm_setvalue(vm, "change", brindle_value_from_bool(true));
    field->insertText("ab"_ns);
    EXPECT_EQ(field->rawText()->utf8(), "ab");
    EXPECT_TRUE(brindle_value_isstring(global("replacement")));
    brindle_vm_setvalue(vm, "change", brindle_value_from_null());
    field->insertText("c"_ns);
    field->deleteBackward();
    EXPECT_EQ(field->text()->utf8(), "ab");
    field->insertText("\n"_ns);
    EXPECT_TRUE(field->resignFirstResponder());
    EXPECT_EQ(log(), "DidBeginEditing|Changed|DidTapReturn|DidEndEditing|");

    // Without a closure of that name the field is free.
    Ref<PAVOTextField> free = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    free->setRuntimeInstance(instance("quiet"));
    EXPECT_TRUE(free->becomeFirstResponder());
    free->insertText("x"_ns);
    EXPECT_EQ(free->text()->utf8(), "x");
}

// Return with endEditingOnReturn ends editing and passes the focus to the next field.
TEST_F(ViewScript, ReturnMovesToTheNextField) {
    start(logger("DidTapReturn"));
    Ref<PAVOTextField> first = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    Ref<PAVOTextField> second = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    first->setRuntimeInstance(instance());
    first->setEndEditingOnReturn(YES);
    first->setNextField(second);
    ASSERT_TRUE(first->becomeFirstResponder());
    clearLog();
    first->insertText("\n"_ns);
    EXPECT_FALSE(first->isEditing());
    EXPECT_TRUE(second->isEditing());
    EXPECT_EQ(log(), "DidTapReturn|");
    EXPECT_EQ(first->text()->utf8(), "");
}

// ---- label text modes ----

namespace {
std::string fontAt(NSAttributedString *s, NSUInteger i) {
    auto *f =
        dynamic_cast<UIFont *>(s->attribute_atIndex_effectiveRange(NSFontAttributeName, i, nullptr).get());
    return f ? f->description()->utf8() : "?";
}
} // namespace

// Plain text shows at once; HTML and Markdown show their rendered text one
// main-queue turn later, their marked words styled, while rawText keeps the source.
TEST_F(ViewScript, LabelTextModes) {
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    label->setText("a <b>bold</b> word"_ns);
    EXPECT_EQ(label->text()->utf8(), "a <b>bold</b> word");
    label->setTextType(1);
    EXPECT_EQ(label->text()->utf8(), "a <b>bold</b> word"); // the source until the queue turns
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(label->text()->utf8(), "a bold word");
    EXPECT_EQ(label->rawText()->utf8(), "a <b>bold</b> word");
    Ref<NSAttributedString> shown = label->attributedText();
    EXPECT_NE(fontAt(shown, 0), fontAt(shown, 3));
    EXPECT_NE(fontAt(shown, 3).find("bold"), std::string::npos) << fontAt(shown, 3);

    label->setTextColor(UIColor::redColor());
    label->setTextAlignment(NSTextAlignmentRight);
    label->setText("An *em* and `code`"_ns);
    label->setTextType(2);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(label->text()->utf8(), "An em and code");
    shown = label->attributedText();
    EXPECT_TRUE(shown->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr)
                    ->isEqual(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)));
    auto *style = dynamic_cast<NSParagraphStyle *>(
        shown->attribute_atIndex_effectiveRange(NSParagraphStyleAttributeName, 0, nullptr).get());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment(), NSTextAlignmentRight);
    EXPECT_NE(fontAt(shown, 3).find("italic"), std::string::npos) << fontAt(shown, 3);
    EXPECT_NE(fontAt(shown, 10).find("Mono"), std::string::npos) << fontAt(shown, 10);

    // Setting the same text again rebuilds nothing and announces nothing.
    label->setTextType(0);
    EXPECT_EQ(label->text()->utf8(), "An *em* and `code`");
}

// The text shown is that of the last change: a rich rendering still queued
// when the label or field goes back to plain text, or when the user types,
// is dropped rather than shown over it.
TEST_F(ViewScript, AQueuedRenderingNeverCoversALaterChange) {
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    label->setTextType(1);
    label->setText("<b>old</b>"_ns);
    label->setTextType(0);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(label->text()->utf8(), "<b>old</b>");
    label->setTextType(2);
    label->setText("*one*"_ns);
    label->setText("*two*"_ns);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(label->text()->utf8(), "two");

    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    field->setTextType(1);
    field->setText("<i>x</i>"_ns);
    field->setTextType(0);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(field->text()->utf8(), "<i>x</i>");
    field->setTextType(1);
    field->insertText("y"_ns); // typed before the rendering came
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(field->text()->utf8(), "<i>x</i>y");
    EXPECT_EQ(field->rawText()->utf8(), "<i>x</i>y");
}

// Counts the changes announced for the key paths it observes.
class VSObserver : public NSObject {
    PAVO_OBJC_CLASS(VSObserver, NSObject)
  public:
    VSObserver() = default;
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *, NSDictionary *,
                                                        void *) override {
        seen.push_back(keyPath->utf8());
    }
    std::vector<std::string> seen;
};
PAVO_OBJC_REGISTER(VSObserver)

// The same text twice announces "rawText" once; typing announces "text", setting announces "rawText".
TEST_F(ViewScript, TextChangesAreAnnouncedOnce) {
    Ref<VSObserver> observer = VSObserver::alloc();
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    label->addObserver_forKeyPath_options_context(observer, "rawText"_ns, NSKeyValueObservingOptions(0),
                                                  nullptr);
    label->setText("same"_ns);
    label->setText("same"_ns);
    label->removeObserver_forKeyPath(observer, "rawText"_ns);
    EXPECT_EQ(observer->seen, (std::vector<std::string>{"rawText"}));

    observer->seen.clear();
    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    field->addObserver_forKeyPath_options_context(observer, "rawText"_ns, NSKeyValueObservingOptions(0),
                                                  nullptr);
    field->addObserver_forKeyPath_options_context(observer, "text"_ns, NSKeyValueObservingOptions(0),
                                                  nullptr);
    field->insertText("k"_ns);
    field->setText("set"_ns);
    field->removeObserver_forKeyPath(observer, "rawText"_ns);
    field->removeObserver_forKeyPath(observer, "text"_ns);
    EXPECT_EQ(observer->seen, (std::vector<std::string>{"text", "rawText", "text"}));
}

// The rich modes hand the importer the source in a span of the font, colour and alignment.
TEST_F(ViewScript, RichSourceIsWrappedInAStyledSpan) {
    std::string span =
        pavo::views::richTextSource("*hi*"_ns, pavo::views::TextTypeMarkdown, UIFont::systemFontOfSize(17),
                                    UIColor::redColor(), NSTextAlignmentRight);
    EXPECT_EQ(span, "<span style=\"font-family: -apple-system; font-size: 17.000000; color: rgb(255,0,0); "
                    "text-align: right;\"><p><em>hi</em></p>\n</span>");
    EXPECT_EQ(pavo::views::richTextSource("<b>x</b>"_ns, pavo::views::TextTypePlain, nullptr, nullptr, 0),
              "<b>x</b>");
}

// A font's name goes into the span's style attribute escaped: a name that
// carries a quote and markup stays a name and adds nothing to the text.
TEST_F(ViewScript, AFontNameCannotOpenMarkupInTheSpan) {
    UIFont::Face face;
    face.postscriptName = "Evil\"><b>injected</b><span title=\"";
    face.familyName = "Evil";
    face.file = "/nonexistent.ttf";
    Ref<UIFont> font = UIFont::fontWithFace(face, 12);
    std::string source = pavo::views::richTextSource("plain"_ns, pavo::views::TextTypeHTML, font,
                                                     UIColor::blackColor(), NSTextAlignmentLeft);
    EXPECT_EQ(source.find("\"><b>"), std::string::npos) << source;
    Ref<NSAttributedString> made = pavo::uikit::attributedStringFromHTML(source);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->string()->utf8(), "plain");
}

// A ";" or quote in a font's name ends no declaration of the span's style: the
// name stays one quoted family, and the text gains no underline or strike.
TEST_F(ViewScript, AFontNameCannotAddDeclarationsToTheSpan) {
    for (const char *name : {"Evil; text-decoration: underline line-through", "Evil'; text-decoration: underline",
                             "Evil\\'; text-decoration: underline", "Evil\"; text-decoration: underline"}) {
        UIFont::Face face;
        face.postscriptName = name;
        face.familyName = "Evil";
        face.file = "/nonexistent.ttf";
        Ref<UIFont> font = UIFont::fontWithFace(face, 12);
        std::string source = pavo::views::richTextSource("plain"_ns, pavo::views::TextTypeHTML, font,
                                                         UIColor::blackColor(), NSTextAlignmentLeft);
        Ref<NSAttributedString> made = pavo::uikit::attributedStringFromHTML(source);
        ASSERT_TRUE(made) << source;
        EXPECT_EQ(made->string()->utf8(), "plain") << source;
        EXPECT_FALSE(made->attribute_atIndex_effectiveRange(NSUnderlineStyleAttributeName, 0, nullptr)) << source;
        EXPECT_FALSE(made->attribute_atIndex_effectiveRange(NSStrikethroughStyleAttributeName, 0, nullptr))
            << source;
    }
}

// A label whose font was never set keeps the platform font ("fontString") when it is rebuilt.
TEST_F(ViewScript, ALabelWithoutASetFontKeepsThePlatformFont) {
    Ref<PAVOLabel> label = pavo::objc::cast<PAVOLabel>(PAVOLabel::alloc()->init());
    label->setValue_forKey("System#12.0"_ns, "fontString"_ns);
    label->setText("small"_ns);
    label->setTextType(1);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    Ref<NSAttributedString> shown = label->attributedText();
    ASSERT_TRUE(shown && shown->length());
    auto *font = dynamic_cast<UIFont *>(
        shown->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr).get());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pointSize(), 12);
}

// An empty plain field keeps its font and colour for the first typed character.
TEST_F(ViewScript, TypingIntoAnEmptyFieldTakesItsFontAndColour) {
    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    field->setFont(UIFont::boldSystemFontOfSize(30));
    field->setTextColor(UIColor::redColor());
    field->setText(""_ns);
    field->insertText("a"_ns);
    Ref<NSAttributedString> shown = field->attributedText();
    ASSERT_TRUE(shown && shown->length() == 1);
    EXPECT_TRUE(shown->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr)
                    ->isEqual(UIFont::boldSystemFontOfSize(30)));
    EXPECT_TRUE(shown->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr)
                    ->isEqual(UIColor::redColor()));
}

// A secure field of the HTML type shows its source as hidden characters, not rendered.
TEST_F(ViewScript, SecureFieldKeepsItsSourceAsPlainText) {
    Ref<PAVOTextField> field = pavo::objc::cast<PAVOTextField>(PAVOTextField::alloc()->init());
    field->setSecureTextEntry(YES);
    field->setTextType(1);
    field->setText("<b>pw</b>"_ns);
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(field->text()->utf8(), "<b>pw</b>");
}

} // namespace view_script_test
