// Controls: states and target-action through the touch methods (inside,
// dragged out and back, lifted outside, cancelled, disabled), targets held
// weakly and the nil target up the responder chain; the button's per-state
// content; the label's two views of its text and its line limit; the text
// field's editing through its delegate and key input; and what each draws.
#include "image_pixels.h"

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

#include <string>
#include <vector>

namespace controls_test {

// Records the actions it receives, by selector name.
class CTTarget : public UIView {
    PAVO_OBJC_CLASS(CTTarget, UIView)
  public:
    CTTarget() = default;
    static void registerClass(pavo::objc::ClassBuilder<CTTarget> &b) {
        b.method("down", &CTTarget::down)
            .method("up:", &CTTarget::up)
            .method("event:with:", &CTTarget::event)
            .method("dragIn:", &CTTarget::dragIn)
            .method("dragOut:", &CTTarget::dragOut)
            .method("enter:", &CTTarget::enter)
            .method("exit:", &CTTarget::exit)
            .method("upOutside:", &CTTarget::upOutside)
            .method("cancel:", &CTTarget::cancel)
            .method("primary:", &CTTarget::primary);
    }
    void down() { log.push_back("down"); }
    void up(NSObject *sender) { log.push_back(sender ? "up" : "up(nil)"); }
    void event(NSObject *, UIEvent *e) { log.push_back(e ? "event" : "event(nil)"); }
    void dragIn(NSObject *) { log.push_back("dragIn"); }
    void dragOut(NSObject *) { log.push_back("dragOut"); }
    void enter(NSObject *) { log.push_back("enter"); }
    void exit(NSObject *) { log.push_back("exit"); }
    void upOutside(NSObject *) { log.push_back("upOutside"); }
    void cancel(NSObject *) { log.push_back("cancel"); }
    void primary(NSObject *) { log.push_back("primary"); }
    std::vector<std::string> log;
};
PAVO_OBJC_REGISTER(CTTarget)

Ref<NSSet> touch(UIView *view, CGPoint windowPoint, UITouchPhase phase, NSUInteger taps = 1) {
    Ref<UITouch> t = UITouch::alloc();
    t->setWindow(view->window());
    t->setView(view);
    t->setWindowLocation(windowPoint);
    t->setPhase(phase);
    t->setTapCount(taps);
    return NSSet::setWithObjects({t.get()});
}

std::string join(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &s : v)
        out += (out.empty() ? "" : "|") + s;
    return out;
}

class Controls : public ::testing::Test {
  protected:
    Ref<UIWindow> window;
    Ref<CTTarget> target;
    void SetUp() override {
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {200, 200}});
        target = CTTarget::alloc();
        target->initWithFrame(CGRectZero);
    }
    Ref<UIControl> control() {
        Ref<UIControl> c = UIControl::alloc();
        c->initWithFrame(CGRect{{50, 50}, {100, 40}});
        window->addSubview(c);
        struct E {
            const char *sel;
            NSUInteger events;
        };
        for (E e :
             {E{"down", UIControlEventTouchDown}, E{"up:", UIControlEventTouchUpInside},
              E{"dragIn:", UIControlEventTouchDragInside}, E{"dragOut:", UIControlEventTouchDragOutside},
              E{"enter:", UIControlEventTouchDragEnter}, E{"exit:", UIControlEventTouchDragExit},
              E{"upOutside:", UIControlEventTouchUpOutside}, E{"cancel:", UIControlEventTouchCancel}})
            c->addTarget_action_forControlEvents(target, SEL(e.sel), e.events);
        return c;
    }
};

// Each finger path sends its events in order; the control is highlighted exactly while the finger is inside.
TEST_F(Controls, TouchPathsSendTheirEventsAndHighlightWhileInside) {
    struct Step {
        UITouchPhase phase;
        CGPoint at;
        bool highlighted;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        const char *events;
    };
    const CGPoint in{60, 60}, in2{140, 80}, out{10, 10};
    const std::vector<Case> cases = {
        {"tap", {{UITouchPhaseBegan, in, true}, {UITouchPhaseEnded, in, false}}, "down|up"},
        {"drag inside",
         {{UITouchPhaseBegan, in, true}, {UITouchPhaseMoved, in2, true}, {UITouchPhaseEnded, in2, false}},
         "down|dragIn|up"},
        {"dragged out and lifted",
         {{UITouchPhaseBegan, in, true},
          {UITouchPhaseMoved, out, false},
          {UITouchPhaseMoved, out, false},
          {UITouchPhaseEnded, out, false}},
         "down|exit|dragOut|upOutside"},
        {"out and back",
         {{UITouchPhaseBegan, in, true},
          {UITouchPhaseMoved, out, false},
          {UITouchPhaseMoved, in, true},
          {UITouchPhaseEnded, in, false}},
         "down|exit|enter|up"},
        {"cancelled", {{UITouchPhaseBegan, in, true}, {UITouchPhaseCancelled, in, false}}, "down|cancel"},
    };
    for (const Case &c : cases) {
        Ref<UIControl> ctl = control();
        target->log.clear();
        for (const Step &s : c.steps) {
            Ref<NSSet> t = touch(ctl, s.at, s.phase);
            switch (s.phase) {
            case UITouchPhaseBegan: ctl->touchesBegan_withEvent(t, nullptr); break;
            case UITouchPhaseMoved: ctl->touchesMoved_withEvent(t, nullptr); break;
            case UITouchPhaseEnded: ctl->touchesEnded_withEvent(t, nullptr); break;
            default: ctl->touchesCancelled_withEvent(t, nullptr); break;
            }
            EXPECT_EQ(bool(ctl->isHighlighted()), s.highlighted) << c.name;
        }
        EXPECT_EQ(join(target->log), c.events) << c.name;
        EXPECT_FALSE(ctl->isTracking()) << c.name;
        ctl->removeFromSuperview();
    }
}

// A disabled control takes no touches; its state says so.
TEST_F(Controls, DisabledControlSendsNothingAndReportsItsState) {
    Ref<UIControl> ctl = control();
    ctl->setSelected(YES);
    ctl->setEnabled(NO);
    EXPECT_EQ(ctl->state(), UIControlStateDisabled | UIControlStateSelected);
    ctl->touchesBegan_withEvent(touch(ctl, {60, 60}, UITouchPhaseBegan), nullptr);
    ctl->touchesEnded_withEvent(touch(ctl, {60, 60}, UITouchPhaseEnded), nullptr);
    EXPECT_EQ(join(target->log), "");
    EXPECT_FALSE(ctl->isHighlighted());
}

// Only a touch the control took at touch-down is tracked: one that began
// while the control was disabled, or a control disabled and enabled again
// mid-touch, sends nothing as it moves, lifts or is cancelled.
TEST_F(Controls, OnlyTheTouchTakenAtTouchDownIsTracked) {
    struct Case {
        const char *name;
        bool disabledAtDown, toggledMidTouch, cancelled;
    };
    for (Case c : {Case{"began while disabled", true, false, false},
                   Case{"began while disabled, cancelled", true, false, true},
                   Case{"disabled and enabled mid-touch", false, true, false}}) {
        Ref<UIControl> ctl = control();
        target->log.clear();
        ctl->setEnabled(!c.disabledAtDown);
        ctl->touchesBegan_withEvent(touch(ctl, {60, 60}, UITouchPhaseBegan), nullptr);
        if (c.toggledMidTouch) ctl->setEnabled(NO);
        ctl->setEnabled(YES);
        target->log.clear();
        ctl->touchesMoved_withEvent(touch(ctl, {70, 60}, UITouchPhaseMoved), nullptr);
        if (c.cancelled)
            ctl->touchesCancelled_withEvent(touch(ctl, {70, 60}, UITouchPhaseCancelled), nullptr);
        else
            ctl->touchesEnded_withEvent(touch(ctl, {70, 60}, UITouchPhaseEnded), nullptr);
        EXPECT_EQ(join(target->log), "") << c.name;
        EXPECT_FALSE(ctl->isHighlighted()) << c.name;
        ctl->removeFromSuperview();
    }
}

// Actions take nothing, the sender, or the sender and the event; a target
// that is gone is skipped; removing clears events; the nil target is found
// up the responder chain.
TEST_F(Controls, ActionShapesWeakTargetsRemovalAndTheResponderChain) {
    Ref<UIControl> ctl = UIControl::alloc();
    ctl->initWithFrame(CGRect{{0, 0}, {10, 10}});
    Ref<UIEvent> event = UIEvent::alloc();
    ctl->addTarget_action_forControlEvents(target, SEL("down"), UIControlEventValueChanged);
    ctl->addTarget_action_forControlEvents(target, SEL("up:"), UIControlEventValueChanged);
    ctl->addTarget_action_forControlEvents(target, SEL("up:"), UIControlEventValueChanged);
    ctl->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(join(target->log), "down|up");
    ctl->sendAction_to_forEvent(SEL("event:with:"), target, event);
    EXPECT_EQ(target->log.back(), "event");

    ctl->removeTarget_action_forControlEvents(target, SEL("down"), UIControlEventAllEvents);
    target->log.clear();
    ctl->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(join(target->log), "up");
    ASSERT_TRUE(ctl->actionsForTarget_forControlEvent(target, UIControlEventValueChanged));
    EXPECT_EQ(ctl->actionsForTarget_forControlEvent(target, UIControlEventValueChanged)->count(), 1u);

    // The nil target: the first responder up the chain that answers.
    target->addSubview(ctl);
    ctl->addTarget_action_forControlEvents(nullptr, SEL("cancel:"), UIControlEventPrimaryActionTriggered);
    target->log.clear();
    ctl->sendActionsForControlEvents(UIControlEventPrimaryActionTriggered);
    EXPECT_EQ(join(target->log), "cancel");

    Ref<CTTarget> gone = CTTarget::alloc();
    ctl->addTarget_action_forControlEvents(gone, SEL("down"), UIControlEventEditingChanged);
    gone = nullptr;
    ctl->sendActionsForControlEvents(UIControlEventEditingChanged); // nothing to call, nothing raised
    EXPECT_EQ(ctl->allTargets()->count(), 2u);                      // the target and the nil target
}

// ---- button ----

// A state without content of its own shows the normal state's; an attributed title wins over a plain one.
TEST_F(Controls, ButtonStatesFallBackToNormalAndTapTriggersThePrimaryAction) {
    Ref<UIButton> b = UIButton::buttonWithType(UIButton::class_(), UIButtonTypeSystem);
    b->setFrame(CGRect{{50, 50}, {100, 40}});
    window->addSubview(b);
    b->setTitle_forState("Go"_ns, UIControlStateNormal);
    b->setTitle_forState("Going"_ns, UIControlStateHighlighted);
    b->setTitleColor_forState(UIColor::redColor(), UIControlStateNormal);
    EXPECT_EQ(b->currentTitle()->utf8(), "Go");
    b->setSelected(YES);
    EXPECT_EQ(b->currentTitle()->utf8(), "Go");
    EXPECT_TRUE(b->currentTitleColor()->isEqual(UIColor::redColor()));
    b->setSelected(NO);
    b->setHighlighted(YES);
    EXPECT_EQ(b->currentTitle()->utf8(), "Going");
    b->setHighlighted(NO);
    b->setAttributedTitle_forState(NSAttributedString::alloc()->initWithString("Rich"_ns),
                                   UIControlStateNormal);
    EXPECT_EQ(b->currentTitle()->utf8(), "Rich");
    EXPECT_EQ(b->titleForState(UIControlStateDisabled)->utf8(), "Go");
    EXPECT_FALSE(b->imageForState(UIControlStateSelected));

    b->addTarget_action_forControlEvents(target, SEL("primary:"), UIControlEventPrimaryActionTriggered);
    b->addTarget_action_forControlEvents(target, SEL("up:"), UIControlEventTouchUpInside);
    b->touchesBegan_withEvent(touch(b, {60, 60}, UITouchPhaseBegan), nullptr);
    b->touchesEnded_withEvent(touch(b, {60, 60}, UITouchPhaseEnded), nullptr);
    b->touchesBegan_withEvent(touch(b, {60, 60}, UITouchPhaseBegan), nullptr);
    b->touchesEnded_withEvent(touch(b, {5, 5}, UITouchPhaseEnded), nullptr);
    EXPECT_EQ(join(target->log), "up|primary");
    EXPECT_EQ(UIButton::buttonWithType(UIButton::class_(), UIButtonTypeInfoLight)->frame().size,
              (CGSize{22, 22}));
}

// ---- label ----

// Text and attributed text are two views of one value; plain attributes fill what runs lack.
TEST_F(Controls, LabelTextAndAttributedTextAreOneValue) {
    Ref<UILabel> label = UILabel::alloc();
    label->initWithFrame(CGRect{{0, 0}, {100, 40}});
    EXPECT_FALSE(label->text());
    EXPECT_EQ(label->font()->pointSize(), 17);
    label->setText("Plain"_ns);
    EXPECT_EQ(label->attributedText()->string()->utf8(), "Plain");
    Ref<NSMutableDictionary> red = NSMutableDictionary::dictionary();
    red->setObject_forKey(UIColor::redColor(), NSForegroundColorAttributeName);
    label->setAttributedText(NSAttributedString::alloc()->initWithString_attributes("Styled"_ns, red));
    EXPECT_EQ(label->text()->utf8(), "Styled");
    Ref<NSAttributedString> shown = label->displayedText();
    EXPECT_TRUE(shown->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr)
                    ->isEqual(UIColor::redColor()));
    EXPECT_TRUE(
        shown->attribute_atIndex_effectiveRange(NSFontAttributeName, 0, nullptr)->isEqual(label->font()));
    label->setTextColor(UIColor::blueColor());
    EXPECT_TRUE(label->displayedText()
                    ->attribute_atIndex_effectiveRange(NSForegroundColorAttributeName, 0, nullptr)
                    ->isEqual(UIColor::blueColor()));
}

// One line unless told; 0 lines grows with the text; the size never passes the width.
TEST_F(Controls, LabelLinesLimitItsHeight) {
    Ref<UILabel> label = UILabel::alloc();
    label->initWithFrame(CGRect{{0, 0}, {80, 400}});
    label->setText("one two three four five six seven eight nine ten"_ns);
    CGSize one = label->sizeThatFits(CGSize{80, 0});
    label->setNumberOfLines(0);
    CGSize all = label->sizeThatFits(CGSize{80, 0});
    label->setNumberOfLines(2);
    CGSize two = label->sizeThatFits(CGSize{80, 0});
    EXPECT_LE(one.width, 80);
    EXPECT_NEAR(two.height, 2 * one.height, 2);
    EXPECT_GT(all.height, two.height);
    label->setNumberOfLines(-3);
    EXPECT_EQ(label->numberOfLines(), 0);
}

// ---- text field ----

// A delegate that answers as told and records what it was asked.
class CTFieldDelegate : public NSObject, public UITextFieldDelegate {
    PAVO_OBJC_CLASS(CTFieldDelegate, NSObject)
  public:
    CTFieldDelegate() = default;
    static void registerClass(pavo::objc::ClassBuilder<CTFieldDelegate> &b) {
        b.protocol<UITextFieldDelegate>();
    }
    BOOL textFieldShouldBeginEditing(UITextField *) override { return log("begin?"), begin; }
    void textFieldDidBeginEditing(UITextField *) override { log("began"); }
    BOOL textFieldShouldEndEditing(UITextField *) override { return log("end?"), end; }
    void textFieldDidEndEditing(UITextField *) override { log("ended"); }
    BOOL textField_shouldChangeCharactersInRange_replacementString(UITextField *, NSRange r,
                                                                   NSString *s) override {
        log("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s->utf8() + "'");
        return change;
    }
    BOOL textFieldShouldClear(UITextField *) override { return log("clear?"), YES; }
    BOOL textFieldShouldReturn(UITextField *) override { return log("return?"), YES; }
    void log(const std::string &s) { asked.push_back(s); }
    BOOL begin = YES, end = YES, change = YES;
    std::vector<std::string> asked;
};
PAVO_OBJC_REGISTER(CTFieldDelegate)

class TextField : public Controls {
  protected:
    Ref<UITextField> field;
    Ref<CTFieldDelegate> delegate;
    void SetUp() override {
        Controls::SetUp();
        field = UITextField::alloc();
        field->initWithFrame(CGRect{{20, 20}, {160, 30}});
        window->addSubview(field);
        delegate = CTFieldDelegate::alloc();
        field->setDelegate(delegate);
    }
    void tap(CGPoint p) {
        field->touchesBegan_withEvent(touch(field, p, UITouchPhaseBegan), nullptr);
        field->touchesEnded_withEvent(touch(field, p, UITouchPhaseEnded), nullptr);
    }
};

// A tap begins editing once the delegate agrees; resigning ends it once the delegate agrees.
TEST_F(TextField, EditingBeginsAndEndsWithTheDelegatesConsent) {
    delegate->begin = NO;
    tap({30, 30});
    EXPECT_FALSE(field->isEditing());
    delegate->begin = YES;
    field->addTarget_action_forControlEvents(target, SEL("up:"), UIControlEventEditingDidBegin);
    tap({30, 30});
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(field->isFirstResponder());
    delegate->end = NO;
    EXPECT_FALSE(field->resignFirstResponder());
    EXPECT_TRUE(field->isEditing());
    delegate->end = YES;
    EXPECT_TRUE(field->resignFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(join(delegate->asked), "begin?|begin?|began|end?|end?|ended");
    EXPECT_EQ(join(target->log), "up");
}

// A field that leaves its window while editing stops editing (the delegate
// hears it end, without being asked) and begins again on the next tap.
TEST_F(TextField, LeavingTheWindowEndsEditing) {
    tap({30, 30});
    ASSERT_TRUE(field->isEditing());
    delegate->end = NO; // leaving the window is not a question
    field->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(field->isFirstResponder());
    window->addSubview(field);
    tap({30, 30});
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(join(delegate->asked), "begin?|began|ended|begin?|began");
    delegate->end = YES;
}

// Every keystroke is offered to the delegate first; deleting takes one composed character.
TEST_F(TextField, TypingIsOfferedToTheDelegateAndNotifies) {
    int changes = 0;
    Ref<NSObject> token = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(UITextFieldTextDidChangeNotification), field, nullptr,
        [&](NSNotification *) { ++changes; });
    field->addTarget_action_forControlEvents(target, SEL("dragIn:"), UIControlEventEditingChanged);
    field->insertText("ab"_ns);
    field->insertText(NSString::fromUTF8("\xF0\x9F\x99\x82")); // one character, two UTF-16 units
    EXPECT_EQ(field->text()->length(), 4u);
    field->deleteBackward();
    EXPECT_EQ(field->text()->utf8(), "ab");
    delegate->change = NO;
    field->insertText("c"_ns);
    field->deleteBackward();
    EXPECT_EQ(field->text()->utf8(), "ab");
    EXPECT_EQ(join(delegate->asked),
              "change 0,0 'ab'|change 2,0 '\xF0\x9F\x99\x82'|change 2,2 ''|change 2,0 'c'|"
              "change 1,1 ''");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(target->log.size(), 3u);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

// Return asks the delegate and inserts nothing; the clear button empties the field.
TEST_F(TextField, ReturnAndTheClearButton) {
    field->setText("keep"_ns);
    field->addTarget_action_forControlEvents(target, SEL("exit:"), UIControlEventEditingDidEndOnExit);
    field->insertText("\n"_ns);
    EXPECT_EQ(field->text()->utf8(), "keep");
    EXPECT_EQ(join(target->log), "exit");
    field->setClearButtonMode(UITextFieldViewModeAlways);
    ASSERT_TRUE(field->clearButtonShown());
    CGRect clear = field->clearButtonRectForBounds(field->bounds());
    CGPoint centre = field->convertPoint_toView({CGRectGetMidX(clear), CGRectGetMidY(clear)}, nullptr);
    tap(centre);
    EXPECT_EQ(field->text()->utf8(), "");
    EXPECT_FALSE(field->isEditing()); // a tap on the clear button does not begin editing
    EXPECT_EQ(join(delegate->asked), "return?|clear?|change 0,4 ''");
}

// ---- drawing ----

namespace {
// Counts pixels whose red, green and blue are each within 60 of the colour's.
int countNear(const CGImageRef &image, CGRect rect, uint32_t argb) {
    int n = 0;
    for (int y = int(rect.origin.y); y < int(rect.origin.y + rect.size.height); ++y)
        for (int x = int(rect.origin.x); x < int(rect.origin.x + rect.size.width); ++x) {
            uint32_t p = pixels::at(image, size_t(x), size_t(y));
            auto ch = [](uint32_t v, int s) { return int((v >> s) & 0xFF); };
            if (std::abs(ch(p, 16) - ch(argb, 16)) < 60 && std::abs(ch(p, 8) - ch(argb, 8)) < 60 &&
                std::abs(ch(p, 0) - ch(argb, 0)) < 60)
                ++n;
        }
    return n;
}
} // namespace

// Titles, label text and field text are drawn in their colours inside their
// frames; a secure field shows bullets, not its characters; an empty field its placeholder.
TEST_F(Controls, ControlsDrawTheirTextInTheirColours) {
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<UIButton> b = UIButton::buttonWithType(UIButton::class_(), UIButtonTypeCustom);
    b->setFrame(CGRect{{10, 10}, {180, 40}});
    b->setTitle_forState("WWWW"_ns, UIControlStateNormal);
    b->setTitleColor_forState(UIColor::redColor(), UIControlStateNormal);
    Ref<UILabel> label = UILabel::alloc();
    label->initWithFrame(CGRect{{10, 60}, {180, 40}});
    label->setText("WWWW"_ns);
    label->setTextColor(UIColor::blueColor());
    Ref<UITextField> plain = UITextField::alloc();
    plain->initWithFrame(CGRect{{10, 110}, {180, 30}});
    plain->setPlaceholder("WWWW"_ns);
    Ref<UITextField> secure = UITextField::alloc();
    secure->initWithFrame(CGRect{{10, 150}, {180, 30}});
    secure->setSecureTextEntry(YES);
    secure->setText("WWWW"_ns);
    secure->setTextColor(UIColor::greenColor());
    for (UIView *v : std::initializer_list<UIView *>{b, label, plain, secure})
        window->addSubview(v);
    CGImageRef shot = window->snapshotImage(1);
    ASSERT_TRUE(shot);
    EXPECT_GT(countNear(shot, CGRect{{10, 10}, {180, 40}}, pixels::kRed), 40);
    EXPECT_EQ(countNear(shot, CGRect{{10, 60}, {180, 90}}, pixels::kRed), 0);
    EXPECT_GT(countNear(shot, CGRect{{10, 60}, {180, 40}}, pixels::kBlue), 40);
    // The placeholder's faint ink, and nothing of the other colours there.
    EXPECT_GT(countNear(shot, CGRect{{10, 110}, {180, 30}}, 0xFFB0B0B8), 20);
    EXPECT_EQ(countNear(shot, CGRect{{10, 110}, {180, 30}}, pixels::kBlue), 0);
    // Bullets are round and narrow: far less ink than four W's in the label.
    int bullets = countNear(shot, CGRect{{10, 150}, {180, 30}}, 0xFF00FF00);
    EXPECT_GT(bullets, 8);
    EXPECT_LT(bullets, countNear(shot, CGRect{{10, 60}, {180, 40}}, pixels::kBlue) / 2);
}

// A background image replaces the drawn border of every style but the
// rounded rectangle, which ignores it; the disabled one shows while disabled.
TEST_F(Controls, FieldBackgroundImagesReplaceAllButTheRoundedBorder) {
    window->setBackgroundColor(UIColor::whiteColor());
    window->setHidden(NO);
    Ref<UIImage> green =
        UIImage::imageWithCGImage(pixels::makeImage(4, 4, [](size_t, size_t) { return pixels::kGreen; }));
    Ref<UIImage> red =
        UIImage::imageWithCGImage(pixels::makeImage(4, 4, [](size_t, size_t) { return pixels::kRed; }));
    struct Case {
        UITextBorderStyle style;
        bool enabled;
        uint32_t shown;
    };
    for (Case c : {Case{UITextBorderStyleNone, true, pixels::kGreen},
                   Case{UITextBorderStyleLine, true, pixels::kGreen},
                   Case{UITextBorderStyleBezel, false, pixels::kRed},
                   Case{UITextBorderStyleRoundedRect, true, pixels::kWhite}}) {
        Ref<UITextField> field = UITextField::alloc();
        field->initWithFrame(CGRect{{10, 10}, {100, 30}});
        field->setBorderStyle(c.style);
        field->setBackground(green);
        field->setDisabledBackground(red);
        field->setEnabled(c.enabled);
        window->addSubview(field);
        CGImageRef shot = window->snapshotImage(1);
        ASSERT_TRUE(shot);
        // The whole border rect, its edges included.
        EXPECT_GT(countNear(shot, CGRect{{10, 10}, {100, 30}}, c.shown), 2900) << int(c.style);
        field->removeFromSuperview();
    }
}

} // namespace controls_test
