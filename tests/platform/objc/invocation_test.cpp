// Invocations: typed slots for every argument kind, checks against the
// signature, unknown selectors and messages to nil.
#include "runtime_classes.h"

#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

using pavo::objc::send;

namespace {
template <class T> void expectRoundTrip(const char *selector, T value, const std::string &argumentType) {
    SCOPED_TRACE(selector);
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSMethodSignature> signature = g->methodSignatureForSelector(selector);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->numberOfArguments(), 3u);
    EXPECT_EQ(signature->getArgumentTypeAtIndex(2), argumentType);
    EXPECT_EQ(signature->methodReturnType(), argumentType);

    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(selector);
    inv->setArgument(value, 2);
    EXPECT_EQ(inv->getArgument<T>(2), value);
    inv->invokeWithTarget(g);
    EXPECT_EQ(inv->getReturnValue<T>(), value);
    EXPECT_EQ(send<T>(g, selector, value), value);
}
} // namespace

TEST(Invocation, EveryArgumentKindTravelsThroughItsSlot) {
    expectRoundTrip<char>("echoChar:", 'x', "c");
    expectRoundTrip<unsigned char>("echoUnsignedChar:", 250, "C");
    expectRoundTrip<short>("echoShort:", -12345, "s");
    expectRoundTrip<unsigned short>("echoUnsignedShort:", 54321, "S");
    expectRoundTrip<int>("echoInt:", -1, "i");
    expectRoundTrip<unsigned int>("echoUnsignedInt:", 4294967295u, "I");
    expectRoundTrip<long>("echoLong:", -9000000000L, "q");
    expectRoundTrip<unsigned long long>("echoUnsignedLongLong:", 18446744073709551615ull, "Q");
    expectRoundTrip<float>("echoFloat:", 1.5f, "f");
    expectRoundTrip<double>("echoDouble:", -2.25, "d");
    expectRoundTrip<bool>("echoBool:", true, "B");
    Ref<NSNumber> number = NSNumber::numberWithInt(4);
    expectRoundTrip<NSObject *>("echoObject:", number.get(), "@");
    expectRoundTrip<NSString *>("echoString:", "hi"_ns.get(), "@");
    expectRoundTrip<Class>("echoClass:", Gadget::class_(), "#");
    expectRoundTrip<SEL>("echoSelector:", SEL("a:b:"), ":");
    int target = 0;
    expectRoundTrip<void *>("echoPointer:", &target, "^v");
    expectRoundTrip<CGPoint>("echoPoint:", CGPointMake(1, 2), "{CGPoint=dd}");
    expectRoundTrip<CGSize>("echoSize:", CGSizeMake(3, 4), "{CGSize=dd}");
    expectRoundTrip<CGRect>("echoRect:", CGRectMake(1, 2, 3, 4), "{CGRect={CGPoint=dd}{CGSize=dd}}");
    expectRoundTrip<UIEdgeInsets>("echoInsets:", UIEdgeInsetsMake(1, 2, 3, 4), "{UIEdgeInsets=dddd}");
    expectRoundTrip<UIOffset>("echoOffset:", UIOffsetMake(5, 6), "{UIOffset=dd}");
    expectRoundTrip<NSRange>("echoRange:", NSMakeRange(2, 9), "{_NSRange=QQ}");
    expectRoundTrip<CGAffineTransform>("echoTransform:", CGAffineTransformMake(1, 2, 3, 4, 5, 6),
                                       "{CGAffineTransform=dddddd}");
}

TEST(Invocation, CStringsAreCopiedIntoTheSlot) {
    Ref<Gadget> g = Gadget::alloc();
    std::string text = "hello";
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoCString:"));
    inv->setSelector("echoCString:");
    inv->setArgument(text.c_str(), 2);
    text = "changed";
    inv->invokeWithTarget(g);
    EXPECT_STREQ(inv->getReturnValue<const char *>(), "hello");
    EXPECT_EQ(send<const char *>(g, "echoCString:", (const char *)nullptr), nullptr);
}

TEST(Invocation, ArgumentsOfTheWrongKindRaiseInsteadOfReinterpreting) {
    Ref<Gadget> g = Gadget::alloc();
    struct Case {
        const char *selector;
        std::function<void(NSInvocation &)> set;
    };
    const std::vector<Case> cases = {
        {"echoInt:", [](NSInvocation &i) { i.setArgument(1.5, 2); }},
        {"echoInt:", [](NSInvocation &i) { i.setArgument(7LL, 2); }},
        {"echoDouble:", [](NSInvocation &i) { i.setArgument(3, 2); }},
        {"echoBool:", [](NSInvocation &i) { i.setArgument('c', 2); }},
        {"echoPoint:", [](NSInvocation &i) { i.setArgument(CGSizeMake(1, 1), 2); }},
        {"echoRect:", [](NSInvocation &i) { i.setArgument(CGPointMake(1, 1), 2); }},
        {"echoObject:", [](NSInvocation &i) { i.setArgument(5, 2); }},
        {"echoClass:", [](NSInvocation &i) { i.setArgument("x"_ns.get(), 2); }},
        {"echoSelector:", [](NSInvocation &i) { i.setArgument((const char *)"x", 2); }},
        {"echoInt:", [](NSInvocation &i) { i.setArgument(1, 3); }},
        {"echoInt:", [](NSInvocation &i) { i.setArgument(1, -1); }},
    };
    for (const Case &c : cases) {
        Ref<NSInvocation> inv =
            NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector(c.selector));
        inv->setSelector(c.selector);
        EXPECT_THROW(c.set(*inv), NSException) << c.selector;
    }
    // A string where the method takes another class of object is refused at the call.
    try {
        send<NSString *>(g, "echoString:", NSNumber::numberWithInt(1).get());
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_NE(e.reason().find("expects NSString"), std::string::npos) << e.reason();
    }
    // Too few or too many arguments for the selector.
    EXPECT_THROW(send(g, "combine:with:", "a"_ns.get()), NSException);
    EXPECT_THROW(send(g, "echoInt:", 1, 2), NSException);
}

TEST(Invocation, ConvertingSettersNarrowToTheSlotKind) {
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoShort:"));
    inv->setSelector("echoShort:");
    inv->setArgumentInteger(70000, 2); // keeps the low 16 bits, as a C conversion does
    inv->invokeWithTarget(g);
    EXPECT_EQ(inv->getReturnValue<short>(), short(70000));
    inv->setArgumentDouble(2.9, 2);
    EXPECT_EQ(inv->getArgument<short>(2), 2);
    Ref<NSInvocation> objects =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoObject:"));
    EXPECT_THROW(objects->setArgumentInteger(1, 2), NSException);
}

TEST(Invocation, UnknownSelectorsRaiseThePlatformMessage) {
    Ref<Gadget> g = Gadget::alloc();
    try {
        send(g, "noSuchMethod:", 1);
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_EQ(e.reason().rfind("-[Gadget noSuchMethod:]: unrecognized selector sent to instance 0x", 0),
                  0u)
            << e.reason();
    }
    try {
        send(Gadget::class_(), "setTitle:", "x"_ns.get());
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.reason().rfind("+[Gadget setTitle:]: unrecognized selector sent to class 0x", 0), 0u)
            << e.reason();
    }
    // An invocation built for a selector the target lacks goes to forwardInvocation (which raises).
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoInt:"));
    inv->setSelector("echoIntMissing:");
    EXPECT_THROW(inv->invokeWithTarget(g), NSException);
}

TEST(Invocation, AnInvocationWhoseSignatureDiffersFromTheMethodRaises) {
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(NSMethodSignature::signatureWithObjCTypes("i@:d"));
    inv->setSelector("echoInt:");
    inv->setArgument(1.0, 2);
    EXPECT_THROW(inv->invokeWithTarget(g), NSException);
}

TEST(Invocation, MessagesToNilAnswerZero) {
    EXPECT_EQ(send<int>(nullptr, "echoInt:", 5), 0);
    EXPECT_EQ(send<CGRect>(nullptr, "frame"), CGRectZero);
    EXPECT_FALSE(send<Ref<NSString>>(nullptr, "title"));
    EXPECT_NO_THROW(send(nullptr, "anything:", 1));
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(
        Gadget::class_()->instanceMethodSignatureForSelector("echoDouble:"));
    inv->setSelector("echoDouble:");
    inv->setArgument(3.0, 2);
    inv->invokeWithTarget(nullptr);
    EXPECT_EQ(inv->getReturnValue<double>(), 0.0);
}

TEST(Invocation, MultipleArgumentsAndClassReceivers) {
    Ref<Gadget> g = Gadget::alloc();
    send(g, "combine:with:", "n"_ns.get(), NSInteger(42));
    EXPECT_EQ(g->last_, "n42");
    send(g, "combine:with:", (NSString *)nullptr, NSInteger(1));
    EXPECT_EQ(g->last_, "nil");
    EXPECT_EQ(send<Class>(Gadget::class_(), "class"), Gadget::class_());
    EXPECT_TRUE(send<bool>(Widget::class_(), "isSubclassOfClass:", Gadget::class_()));
    EXPECT_EQ(send<Ref<NSString>>(g, "description")->utf8(), g->description()->utf8());
}
