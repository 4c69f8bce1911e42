/*
 * Registers the two test classes with the native runtime and ties their C++ members to the
 * selectors and property keys that the bridge turns into script members. The bodies that follow
 * fill a widget's fields, make new widgets, note a pointer or raise, so that values, objects and
 * failures all cross the bridge. Binding order matters where initialisers share an arity, because
 * the later one wins. The noted pointer is static and therefore shared by all widgets.
 */
#include "bridge_test_classes.h"

#include "platform/objc/NSException.h"

PAVO_OBJC_REGISTER(BTBase)
PAVO_OBJC_REGISTER(BTWidget)

void *BTWidget::lastPointer = nullptr;

void BTBase::registerClass(pavo::objc::ClassBuilder<BTBase> &b) {
    // kind has no setter, so script writes to it fail. _hidden is registered like baseName, and it
    // is the bridge that leaves it out.
    b.readonlyProperty("kind", &BTBase::kind, "N")
        .method("baseName", &BTBase::baseName)
        .method("_hidden", &BTBase::_hidden);
}

void BTWidget::registerClass(pavo::objc::ClassBuilder<BTWidget> &b) {
    // Keep initWithFail: ahead of initWithTitle: in this chain, since both take one argument and
    // the tests expect the title version to answer. count is bound straight to its field and needs
    // no accessors.
    b.property("title", &BTWidget::title, &BTWidget::setTitle, "C,N")
        .ivarProperty("count", &BTWidget::count_, "N")
        .property("frame", &BTWidget::frame, &BTWidget::setFrame, "N")
        .method("level", &BTWidget::level)
        .method("setLevel:", &BTWidget::setLevel)
        .method("initWithFail:", &BTWidget::initWithFail)
        .method("initWithTitle:", &BTWidget::initWithTitle)
        .method("initWithTitle:count:", &BTWidget::initWithTitle_count)
        .method("takeChar:", &BTWidget::takeChar)
        .method("takeShort:", &BTWidget::takeShort)
        .method("takeInt:", &BTWidget::takeInt)
        .method("takeLongLong:", &BTWidget::takeLongLong)
        .method("takeUChar:", &BTWidget::takeUChar)
        .method("takeUShort:", &BTWidget::takeUShort)
        .method("takeUInt:", &BTWidget::takeUInt)
        .method("takeULongLong:", &BTWidget::takeULongLong)
        .method("takeFloat:", &BTWidget::takeFloat)
        .method("takeDouble:", &BTWidget::takeDouble)
        .method("takeBool:", &BTWidget::takeBool)
        .method("takeNumber:", &BTWidget::takeNumber)
        .method("takeString:", &BTWidget::takeString)
        .method("takeArray:", &BTWidget::takeArray)
        .method("takeDictionary:", &BTWidget::takeDictionary)
        .method("takeData:", &BTWidget::takeData)
        .method("takePoint:", &BTWidget::takePoint)
        .method("takeRect:", &BTWidget::takeRect)
        .method("takeSize:", &BTWidget::takeSize)
        .method("takeInsets:", &BTWidget::takeInsets)
        .method("takeOffset:", &BTWidget::takeOffset)
        .method("takeRange:", &BTWidget::takeRange)
        .method("takePointer:", &BTWidget::takePointer)
        .method("takeObject:", &BTWidget::takeObject)
        .method("add:to:", &BTWidget::add_to)
        .method("minusOne", &BTWidget::minusOne)
        .method("allOnes", &BTWidget::allOnes)
        .method("raise", &BTWidget::raise)
        .method("sibling", &BTWidget::sibling)
        .classMethod("widgetWithTitle:", &BTWidget::widgetWithTitle)
        .classMethod("answer", &BTWidget::answer);
}

// Answers the receiver itself, so the object that was allocated is the one the script gets.
Ref<BTWidget> BTWidget::initWithTitle(NSString *t) {
    title_ = t;
    return Ref<BTWidget>(this);
}
Ref<BTWidget> BTWidget::initWithTitle_count(NSString *t, NSInteger c) {
    title_ = t;
    count_ = c;
    return Ref<BTWidget>(this);
}
// The brackets prove the text passed through native code: "a" gives "<a>" and an empty string
// gives "<>", distinct from the "nil" of a null argument.
Ref<NSString> BTWidget::takeString(NSString *s) {
    return s ? NSString::fromUTF8(std::string("<") + s->UTF8String() + ">") : NSString::fromUTF8("nil");
}
long long BTWidget::takePointer(void *p) {
    // Overwritten on every call, null included, so read it before the next one.
    lastPointer = p;
    return p ? 1 : 0;
}
void BTWidget::raise() {
    throw NSException(NSInvalidArgumentException, "refused");
}
// Answers a different widget from the receiver, with its count still 0.
Ref<BTWidget> BTWidget::sibling() {
    Ref<BTWidget> w = BTWidget::alloc();
    w->title_ = NSString::fromUTF8("sibling");
    return w;
}
Ref<BTWidget> BTWidget::widgetWithTitle(NSString *t) {
    // Builds the widget without an initialiser, so binding changes to "$init1" do not affect it.
    Ref<BTWidget> w = BTWidget::alloc();
    w->title_ = t;
    return w;
}
