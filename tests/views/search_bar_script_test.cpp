// The script-facing search bar: the events a script hears from typing, the
// buttons and the scope bar, and the design tool's adjustment and image keys.
#include "../brindle/brindle_test_util.h"

#include "bridge/bridge.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIWindow.h"
#include "views/PAVOSearchBar.h"

#include <string>
#include <vector>

using pavo::uikit::TouchPhase;

namespace search_bar_script_test {

// A closure that appends "<name>:<argument>|" (or "<name>|") to the global "log".
std::string logger(const std::string &name, bool withArgument) {
    // Without an argument the closure has parameter r0 and temporaries r1 and r2. It reads "log",
    // appends the literal and stores it back, so logger("DidEndEditing", false) adds
    // "DidEndEditing|". The name goes into the program text unescaped, so it must hold no quote.
    if (!withArgument)
        return ".function " + name + " nparam=1 ntemp=2\n  LOADG r1, \"log\"\n  LOADK r2, \"" + name +
               "|\"\n  ADD r1, r1, r2\n  STOREG r1, \"log\"\n  RET0\n.end\n";
    // Here r1 is the argument, so the temporaries start at r2. The piece is built in r3 before it
    // joins the log: "Action" called with 2 adds "Action:2|". ADD also has to join a number to
    // text for this.
    return ".function " + name + " nparam=2 ntemp=3\n  LOADG r2, \"log\"\n  LOADK r3, \"" + name +
           ":\"\n  ADD r3, r3, r1\n  ADD r2, r2, r3\n  LOADK r4, \"|\"\n  ADD r2, r2, r4\n"
           "  STOREG r2, \"log\"\n  RET0\n.end\n";
}

// Gives a class with the five logging closures and a main that prepares the globals the fixture
// reads. main sets "log" to empty text first, so the first closure has text to append to, then
// calls Watcher with itself as the argument and keeps the result in "it".
std::string program() {
    return ".class Watcher\n" + logger("DidBeginEditing", false) + logger("DidEndEditing", false) +
           logger("Changed", true) + logger("Action", true) + logger("DidSelectCell", true) +
           ".end\n"
           ".function main nparam=1 ntemp=2\n"
           "  LOADK r1, \"\"\n  STOREG r1, \"log\"\n"
           "  LOADG r1, \"Watcher\"\n  MOVE r2, r1\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n";
}

// Counts the change notifications of "text".
class TextObserver : public NSObject {
    PAVO_OBJC_CLASS(TextObserver, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<TextObserver> &) {}
    int changes = 0;
    void observeValueForKeyPath_ofObject_change_context(NSString *, NSObject *, NSDictionary *,
                                                        void *) override {
        // Counts every call without looking at the key path, so a count is only meaningful for an
        // observer registered for a single key.
        ++changes;
    }
};
PAVO_OBJC_REGISTER(TextObserver)

class SearchBarScript : public BrindleProgramTest {
  protected:
    Ref<UIWindow> window;
    Ref<PAVOSearchBar> bar;
    void SetUp() override {
        // The base comes first because the bridge registration and run() below work on its vm.
        BrindleProgramTest::SetUp();
        pavo::dispatch::useVirtualClock();
        pavo::uikit::resetInputState();
        bridge_register_objc_class(vm);
        window = UIWindow::alloc();
        window->initWithFrame(CGRect{{0, 0}, {320, 480}});
        window->makeKeyAndVisible();
        // main has to run before a test calls instance() or log(), since it creates both globals
        // they read.
        ASSERT_TRUE(run(program())) << last_error();
        // The bar is not in the window yet; a test that needs touches or layout sets the frame and
        // adds it itself.
        bar = pavo::objc::cast<PAVOSearchBar>(PAVOSearchBar::alloc()->init());
        bar->setValuesForKeysWithDictionary(PAVOSearchBar::defaultProperties().get());
    }
    void TearDown() override {
        pavo::uikit::resetInputState();
        bar = nullptr;
        window = nullptr;
        // Drains the main run loop after the bar and window are let go and before the base tears
        // down, so work left queued here does not run in a later test.
        pavo::dispatch::RunLoop::main().runUntilIdle();
        BrindleProgramTest::TearDown();
    }
    // Wraps the Watcher object that main left in "it". The global is taken as an instance with no
    // check, so main must have succeeded.
    Ref<PAVORuntimeInstance> instance() {
        return PAVORuntimeInstance::runtimeInstanceWith(BRINDLE_AS_INSTANCE(global("it")), vm);
    }
    // A press and release at one point, in window coordinates, with the same touch number so that
    // the two phases form one touch.
    void tap(CGPoint p) {
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::began, p);
        pavo::uikit::sendTouch(window.get(), 1, TouchPhase::ended, p);
    }
    std::string log() {
        // A "log" that is no longer text gives "?", which a failed comparison shows apart from an
        // empty log.
        brindle_value_t g = global("log");
        return brindle_value_isstring(g) ? std::string(BRINDLE_AS_STRING(g)->s, BRINDLE_AS_STRING(g)->len)
                                         : "?";
    }
};

// Made by class the bar is 196 x 56 and its own delegate. Typing, clearing,
// search, cancel and a scope change reach the script with their arguments.
TEST_F(SearchBarScript, TheScriptHearsTypingButtonsAndScope) {
    EXPECT_EQ(bar->frame().size.width, 196);
    EXPECT_EQ(bar->frame().size.height, 56);
    EXPECT_EQ(bar->delegate().get(), bar.get());
    bar->setFrame(CGRect{{0, 20}, {320, 56}});
    bar->setShowsCancelButton(YES);
    bar->setScopeButtonTitles(NSArray::arrayWithObjects({"A"_ns.get(), "B"_ns.get()}));
    bar->setValue_forKey(NSNumber::numberWithBool(YES), "showsScopeBar"_ns);
    window->addSubview(bar);
    bar->setRuntimeInstance(instance());
    // The scope bar's resize is queued, so the loop must turn before the height is read: 56 grows
    // by 44 to 100.
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_EQ(bar->frame().size.height, 100) << "the scope bar resizes the bar a turn later";
    // Layout has to follow the new height before the taps below aim at the bar's parts.
    window->layoutIfNeeded();
    // The bar starts at y 20, so y 48 is the middle of its upper 56 points, where the field is.
    // This tap begins the editing.
    tap({60, 48});
    pavo::uikit::sendText("ok");
    // Two backspaces take "ok" to "o" and then to empty text, and each is a separate change:
    // "Changed:o|" and "Changed:|".
    pavo::uikit::sendKey(pavo::uikit::Key::backspace);
    pavo::uikit::sendKey(pavo::uikit::Key::backspace);
    pavo::uikit::sendKey(pavo::uikit::Key::returnKey);
    const CGRect field = bar->searchFieldFrame();
    // Aims 20 points past the field's right edge, at the cancel button. The field's x serves as a
    // window x only because the bar's own x is 0.
    tap({field.origin.x + field.size.width + 20, 48});
    // The bar now spans y 20 to 120 with the scope buttons in the last 44 points. x 240 lies in
    // the right half of 320, so this picks "B", index 1.
    tap({240, 96});
    bar->resignFirstResponder();
    // The return key logs "Action:0" and cancel logs "Action:2". Editing ends only with the
    // explicit resign, so "DidEndEditing" comes last.
    EXPECT_EQ(log(), "DidBeginEditing|Changed:ok|Changed:o|Changed:|Action:0|Action:2|DidSelectCell:1|"
                     "DidEndEditing|");
}

// Observers of "text" hear of a typed change even when the script has no
// "Changed" closure.
TEST_F(SearchBarScript, TextChangesAreAnnouncedWithoutAClosure) {
    Ref<TextObserver> observer = TextObserver::alloc();
    bar->addObserver_forKeyPath_options_context(observer, "text"_ns, NSKeyValueObservingOptions(0), nullptr);
    bar->setFrame(CGRect{{0, 0}, {320, 56}});
    window->addSubview(bar);
    // No script instance is attached in this test. The delegate method is called directly on the
    // bar, which is its own delegate, instead of typing through the window.
    bar->searchBar_textDidChange(bar.get(), "x"_ns);
    // The observer is a local that goes before the fixture's bar does, so it is unregistered
    // first.
    bar->removeObserver_forKeyPath(observer, "text"_ns);
    EXPECT_EQ(observer->changes, 1);
}

// Offset text and offset values move things alike and read back as values;
// an element that is no dictionary leaves its icon as it was; an unknown key
// goes to the shared helper.
TEST_F(SearchBarScript, AdjustmentKeysTakeTextOrValues) {
    bar->setValue_forKey("{3, 4}"_ns, "searchTextPositionAdjustmentString"_ns);
    Ref<NSObject> back = bar->valueForKey("searchTextPositionAdjustmentString"_ns);
    // The key was set as text, so the cast checks that it reads back as a value object and not as
    // the text given.
    auto *v = dynamic_cast<NSValue *>(back.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->UIOffsetValue(), (UIOffset{3, 4}));
    bar->setValue_forKey(NSValue::valueWithUIOffset(UIOffset{5, 6}), "searchTextPositionAdjustmentString"_ns);
    EXPECT_EQ(bar->searchTextPositionAdjustment(), (UIOffset{5, 6}));
    bar->setValue_forKey("{1, 2}"_ns, "searchFieldBackgroundPositionAdjustmentString"_ns);
    EXPECT_EQ(bar->searchFieldBackgroundPositionAdjustment(), (UIOffset{1, 2}));

    // Gives icon 1 a recognisable offset beforehand. The text element at index 1 must leave it at
    // {9, 9}, which a reset to zero would not.
    bar->setPositionAdjustment_forSearchBarIcon(UIOffset{9, 9}, 1);
    Ref<NSMutableDictionary> first = NSMutableDictionary::dictionary();
    first->setObject_forKey("{2, 0}"_ns, "positionAdjustmentString"_ns);
    Ref<NSMutableDictionary> third = NSMutableDictionary::dictionary();
    third->setObject_forKey(NSValue::valueWithUIOffset(UIOffset{0, -1}), "positionAdjustmentString"_ns);
    bar->setValue_forKey(NSArray::arrayWithObjects({first.get(), "not a dictionary"_ns.get(), third.get()}),
                         "positionAdjustments"_ns);
    EXPECT_EQ(bar->positionAdjustmentForSearchBarIcon(0), (UIOffset{2, 0}));
    EXPECT_EQ(bar->positionAdjustmentForSearchBarIcon(1), (UIOffset{9, 9}));
    EXPECT_EQ(bar->positionAdjustmentForSearchBarIcon(2), (UIOffset{0, -1}));
    Ref<NSObject> adjustments = bar->valueForKey("positionAdjustments"_ns);
    auto *list = dynamic_cast<NSArray *>(adjustments.get());
    ASSERT_TRUE(list);
    // Four entries come back although three were set, so the list read is not simply the array
    // that was stored.
    EXPECT_EQ(list->count(), 4u);

    EXPECT_NO_THROW(bar->setValue_forKey(NSNumber::numberWithDouble(6), "cornerRadius"_ns));
    EXPECT_EQ(bar->layer()->cornerRadius(), 6);
    // Image IDs that name nothing set no image, and the tables bear short or odd rows.
    bar->setValue_forKey(NSNumber::numberWithInteger(424242), "searchBarBackgroundImageObjectId"_ns);
    EXPECT_FALSE(bar->backgroundImage());
    // A list holding bare text stands in for a table row here, and the next check passes text in
    // place of the whole table; neither may throw.
    EXPECT_NO_THROW(bar->setValue_forKey(NSArray::arrayWithObjects({"x"_ns.get()}),
                                         "searchBarIconForTypeAndStateDict"_ns));
    EXPECT_NO_THROW(bar->setValue_forKey("x"_ns, "dividerImageObjectIdForStatesDict"_ns));
}

} // namespace search_bar_script_test
