// Invocations: typed slots for every argument kind, checks against the
// signature, unknown selectors and messages to nil.
#include "runtime_classes.h"

#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using pavo::objc::send;

namespace {
// Sends one value to an echo method by two routes, an explicit invocation and send<T>, after
// checking the signature that both rely on. The selector must name a method that takes one
// argument and returns the same type, because a single encoding is compared with both the argument
// and the result.
template <class T> void expectRoundTrip(const char *selector, T value, const std::string &argumentType) {
    // The kinds all fail on the same lines of this helper, so the trace adds the selector to tell
    // them apart.
    SCOPED_TRACE(selector);
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSMethodSignature> signature = g->methodSignatureForSelector(selector);
    // A fatal assertion returns from this helper alone; the calling test goes on with its next
    // kind.
    ASSERT_TRUE(signature);
    // Receiver and selector are arguments 0 and 1, so a method with one declared parameter counts
    // three and its value sits at index 2.
    EXPECT_EQ(signature->numberOfArguments(), 3u);
    EXPECT_EQ(signature->getArgumentTypeAtIndex(2), argumentType);
    EXPECT_EQ(signature->methodReturnType(), argumentType);

    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(selector);
    inv->setArgument(value, 2);
    // Read back before the call, so a fault in storing shows up separately from a fault in
    // calling.
    EXPECT_EQ(inv->getArgument<T>(2), value);
    inv->invokeWithTarget(g);
    EXPECT_EQ(inv->getReturnValue<T>(), value);
    EXPECT_EQ(send<T>(g, selector, value), value);
}
} // namespace

// The type is spelled out in each call because the value alone would often pick another one: 250
// is an int literal, yet it must enter the slot as unsigned char.
TEST(Invocation, EveryArgumentKindTravelsThroughItsSlot) {
    expectRoundTrip<char>("echoChar:", 'x', "c");
    // 250 lies above the signed range: a slot that treated it as signed char would give back -6.
    // The same idea picks 54321 for unsigned short, which would read as -11215.
    expectRoundTrip<unsigned char>("echoUnsignedChar:", 250, "C");
    expectRoundTrip<short>("echoShort:", -12345, "s");
    expectRoundTrip<unsigned short>("echoUnsignedShort:", 54321, "S");
    expectRoundTrip<int>("echoInt:", -1, "i");
    expectRoundTrip<unsigned int>("echoUnsignedInt:", 4294967295u, "I");
    // This value does not fit in 32 bits, so a slot that lost the upper half would change it. The
    // encoding is "q", as for a 64-bit long long.
    expectRoundTrip<long>("echoLong:", -9000000000L, "q");
    expectRoundTrip<unsigned long long>("echoUnsignedLongLong:", 18446744073709551615ull, "Q");
    expectRoundTrip<float>("echoFloat:", 1.5f, "f");
    expectRoundTrip<double>("echoDouble:", -2.25, "d");
    expectRoundTrip<bool>("echoBool:", true, "B");
    // Kept in a local handle because the helper receives a raw pointer, which must stay valid
    // through both calls.
    Ref<NSNumber> number = NSNumber::numberWithInt(4);
    expectRoundTrip<NSObject *>("echoObject:", number.get(), "@");
    // The encoding is "@" here as well: it says that the value is an object but not of which
    // class.
    expectRoundTrip<NSString *>("echoString:", "hi"_ns.get(), "@");
    expectRoundTrip<Class>("echoClass:", Gadget::class_(), "#");
    expectRoundTrip<SEL>("echoSelector:", SEL("a:b:"), ":");
    int target = 0;
    expectRoundTrip<void *>("echoPointer:", &target, "^v");
    expectRoundTrip<CGPoint>("echoPoint:", CGPointMake(1, 2), "{CGPoint=dd}");
    expectRoundTrip<CGSize>("echoSize:", CGSizeMake(3, 4), "{CGSize=dd}");
    // Nested structures are written out in full inside the outer one, names included, so the whole
    // string has to match and not just the run of four doubles.
    expectRoundTrip<CGRect>("echoRect:", CGRectMake(1, 2, 3, 4), "{CGRect={CGPoint=dd}{CGSize=dd}}");
    expectRoundTrip<UIEdgeInsets>("echoInsets:", UIEdgeInsetsMake(1, 2, 3, 4), "{UIEdgeInsets=dddd}");
    expectRoundTrip<UIOffset>("echoOffset:", UIOffsetMake(5, 6), "{UIOffset=dd}");
    expectRoundTrip<NSRange>("echoRange:", NSMakeRange(2, 9), "{_NSRange=QQ}");
    expectRoundTrip<CGAffineTransform>("echoTransform:", CGAffineTransformMake(1, 2, 3, 4, 5, 6),
                                       "{CGAffineTransform=dddddd}");
}

// The caller's buffer changes between setting the argument and making the call, so the method sees
// "hello" only if the invocation kept its own characters.
TEST(Invocation, CStringsAreCopiedIntoTheSlot) {
    Ref<Gadget> g = Gadget::alloc();
    std::string text = "hello";
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoCString:"));
    inv->setSelector("echoCString:");
    inv->setArgument(text.c_str(), 2);
    // Assigning to the string may overwrite or free the characters that c_str() returned, so that
    // pointer must not be used after this line.
    text = "changed";
    inv->invokeWithTarget(g);
    EXPECT_STREQ(inv->getReturnValue<const char *>(), "hello");
    // A null string must come back as null and not as an empty copy. The cast gives the argument
    // the type const char *, which a bare nullptr does not have.
    EXPECT_EQ(send<const char *>(g, "echoCString:", (const char *)nullptr), nullptr);
}

// A value is refused if its kind differs from the slot's, even where C++ would convert it
// silently, such as int to double or char to bool.
TEST(Invocation, ArgumentsOfTheWrongKindRaiseInsteadOfReinterpreting) {
    Ref<Gadget> g = Gadget::alloc();
    struct Case {
        const char *selector;
        // A function rather than a stored value, because setArgument picks the kind from the
        // static type of its argument and that type differs from case to case.
        std::function<void(NSInvocation &)> set;
    };
    // 7LL would fit in an int but is still refused, as its kind is "q" and not "i". CGSize and
    // CGPoint both hold two doubles and differ just by the name in their encodings. The last two
    // cases use a right value at a wrong index: echoInt: has arguments 0 to 2, so 3 is one past
    // the end.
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
        // The exception has to come from the setter itself; the invocation is never sent in this
        // loop.
        EXPECT_THROW(c.set(*inv), NSException) << c.selector;
    }
    // A string where the method takes another class of object is refused at the call.
    try {
        // NSNumber and NSString share the encoding "@", so a comparison of encodings lets this
        // pass. The refusal has to come from a check of the object's class when the method is
        // called.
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

// Unlike setArgument, these two setters take a number of any size and convert it to the kind of
// the slot.
TEST(Invocation, ConvertingSettersNarrowToTheSlotKind) {
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoShort:"));
    inv->setSelector("echoShort:");
    inv->setArgumentInteger(70000, 2); // keeps the low 16 bits, as a C conversion does
    inv->invokeWithTarget(g);
    // 70000 - 65536 = 4464, which is the value that the method receives and returns.
    EXPECT_EQ(inv->getReturnValue<short>(), short(70000));
    inv->setArgumentDouble(2.9, 2);
    // The fraction is cut off, not rounded: 2.9 becomes 2. The invocation was already sent once
    // and still accepts a new argument.
    EXPECT_EQ(inv->getArgument<short>(2), 2);
    Ref<NSInvocation> objects =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoObject:"));
    // An object slot has no conversion from a number, so the setter raises instead of storing 1 as
    // a pointer.
    EXPECT_THROW(objects->setArgumentInteger(1, 2), NSException);
}

TEST(Invocation, UnknownSelectorsRaiseThePlatformMessage) {
    Ref<Gadget> g = Gadget::alloc();
    try {
        send(g, "noSuchMethod:", 1);
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        // rfind with position 0 can match only at the start, so this is a prefix test. The address
        // after "0x" changes from run to run and is left out.
        EXPECT_EQ(e.reason().rfind("-[Gadget noSuchMethod:]: unrecognized selector sent to instance 0x", 0),
                  0u)
            << e.reason();
    }
    try {
        // Gadget registers setTitle: for its instances, so the class object itself does not answer
        // it. The message then starts with "+" and says "class" instead of "instance".
        send(Gadget::class_(), "setTitle:", "x"_ns.get());
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.reason().rfind("+[Gadget setTitle:]: unrecognized selector sent to class 0x", 0), 0u)
            << e.reason();
    }
    // An invocation built for a selector the target lacks goes to forwardInvocation (which raises).
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(g->methodSignatureForSelector("echoInt:"));
    // The signature is a valid one, borrowed from echoInt:, so the exception can only come from
    // the selector that Gadget lacks.
    inv->setSelector("echoIntMissing:");
    EXPECT_THROW(inv->invokeWithTarget(g), NSException);
}

// The invocation is consistent in itself, and the conflict appears when the method is found:
// "i@:d" promises a double where echoInt: takes an int.
TEST(Invocation, AnInvocationWhoseSignatureDiffersFromTheMethodRaises) {
    Ref<Gadget> g = Gadget::alloc();
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(NSMethodSignature::signatureWithObjCTypes("i@:d"));
    inv->setSelector("echoInt:");
    // This succeeds, since the setter checks the value against the invocation's own signature and
    // index 2 is a double there.
    inv->setArgument(1.0, 2);
    EXPECT_THROW(inv->invokeWithTarget(g), NSException);
}

// A nil receiver has no class in which to look up a method, so any selector is accepted, known or
// not, and the result is the zero of the requested type: 0, an empty rectangle or a null handle.
TEST(Invocation, MessagesToNilAnswerZero) {
    EXPECT_EQ(send<int>(nullptr, "echoInt:", 5), 0);
    EXPECT_EQ(send<CGRect>(nullptr, "frame"), CGRectZero);
    EXPECT_FALSE(send<Ref<NSString>>(nullptr, "title"));
    EXPECT_NO_THROW(send(nullptr, "anything:", 1));
    // The signature is asked of the class, as there is no instance to ask.
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(
        Gadget::class_()->instanceMethodSignatureForSelector("echoDouble:"));
    inv->setSelector("echoDouble:");
    inv->setArgument(3.0, 2);
    inv->invokeWithTarget(nullptr);
    // echoDouble: would have returned 3.0, so 0.0 shows that no method ran.
    EXPECT_EQ(inv->getReturnValue<double>(), 0.0);
}

TEST(Invocation, MultipleArgumentsAndClassReceivers) {
    Ref<Gadget> g = Gadget::alloc();
    // NSInteger(42) fixes the kind of the argument. A bare 42 would travel as an int, and
    // arguments are matched by kind, not converted.
    send(g, "combine:with:", "n"_ns.get(), NSInteger(42));
    EXPECT_EQ(g->last_, "n42");
    send(g, "combine:with:", (NSString *)nullptr, NSInteger(1));
    // With a nil first argument the method records just "nil" and leaves the number out, so this
    // also shows that the null pointer arrived as null.
    EXPECT_EQ(g->last_, "nil");
    // A class can be the receiver too; its selectors are then looked up among the class methods,
    // inherited ones included.
    EXPECT_EQ(send<Class>(Gadget::class_(), "class"), Gadget::class_());
    EXPECT_TRUE(send<bool>(Widget::class_(), "isSubclassOfClass:", Gadget::class_()));
    EXPECT_EQ(send<Ref<NSString>>(g, "description")->utf8(), g->description()->utf8());
}

namespace invocation_test {

// Two methods of one signature, and a subclass with its own first one.
class INVSwitch : public NSObject {
    PAVO_OBJC_CLASS(INVSwitch, NSObject)
  public:
    INVSwitch() = default;
    // Binds selectors to member functions. Messages are found by these strings, so the C++ names
    // need not match them.
    static void registerClass(pavo::objc::ClassBuilder<INVSwitch> &b) {
        b.method("first:", &INVSwitch::first).method("second:", &INVSwitch::second);
    }
    // The methods add different amounts so that the answer tells which one ran: for 100, first
    // gives 101, second gives 102 and the subclass's own gives 110.
    long long first(long long v) { return v + 1; }
    long long second(long long v) { return v + 2; }
};
class INVSwitchSub : public INVSwitch {
    PAVO_OBJC_CLASS(INVSwitchSub, INVSwitch)
  public:
    INVSwitchSub() = default;
    static void registerClass(pavo::objc::ClassBuilder<INVSwitchSub> &b) {
        // Replaces first: for this class by registering the same selector, not by a C++ override.
        // second: is not registered here and stays inherited.
        b.method("first:", &INVSwitchSub::own);
    }
    long long own(long long v) { return v + 10; }
};
// The selector with other types.
class INVSwitchOdd : public INVSwitch {
    PAVO_OBJC_CLASS(INVSwitchOdd, INVSwitch)
  public:
    INVSwitchOdd() = default;
    static void registerClass(pavo::objc::ClassBuilder<INVSwitchOdd> &b) {
        // Takes and returns double, so its types are "d@:d" where the inherited first: has "q@:q".
        // An invocation built for the one must not run the other.
        b.method("first:", &INVSwitchOdd::odd);
    }
    double odd(double v) { return v; }
};
// Registers nothing: it inherits, until the test gives it a method.
class INVSwitchLate : public INVSwitch {
    PAVO_OBJC_CLASS(INVSwitchLate, INVSwitch)
  public:
    INVSwitchLate() = default;
};
PAVO_OBJC_REGISTER(INVSwitch)
PAVO_OBJC_REGISTER(INVSwitchSub)
PAVO_OBJC_REGISTER(INVSwitchOdd)
PAVO_OBJC_REGISTER(INVSwitchLate)

using pavo::objc::Value;

// A sample of every kind a slot can hold.
std::vector<Value> every_kind() {
    // The casts choose which alternative of the variant gets filled. Three entries hold a plain
    // object: an instance, a null reference and a class. The last two matter because a "#"
    // argument slot also takes them, although their encoding is that of an object.
    return {Value(),
            Value('a'),
            Value((unsigned char)2),
            Value(short(-3)),
            Value((unsigned short)4),
            Value(-5),
            Value(6u),
            Value(-7LL),
            Value(8ULL),
            Value(1.5f),
            Value(2.5),
            Value(true),
            Value(Ref<NSObject>(NSNumber::numberWithInt(1))),
            Value(Ref<NSObject>()),
            Value(Ref<NSObject>(Gadget::class_())),
            Value(Gadget::class_()),
            Value(SEL("x:")),
            Value(pavo::objc::Pointer{nullptr}),
            Value(pavo::objc::CString{"t", false}),
            Value(CGPointMake(1, 2)),
            Value(CGSizeMake(1, 2)),
            Value(CGRectMake(1, 2, 3, 4)),
            Value(UIEdgeInsetsMake(1, 2, 3, 4)),
            Value(UIOffsetMake(1, 2)),
            Value(NSMakeRange(1, 2)),
            Value(CGAffineTransformMake(1, 0, 0, 1, 0, 0))};
}

} // namespace invocation_test

TEST(Invocation, SlotsAcceptWhatTheirEncodingsAccept) {
    // Slots of one-character kinds are checked without building the value's
    // encoding; arguments and results must be taken or refused exactly as the
    // comparison of encodings decides.
    using invocation_test::Value;
    // "r*", "Vq", "rd" and "n@" carry a qualifier in front, which must not change what the slot
    // accepts.
    const char *slots[] = {"c",
                           "C",
                           "s",
                           "S",
                           "i",
                           "I",
                           "l",
                           "L",
                           "q",
                           "Q",
                           "f",
                           "d",
                           "B",
                           "@",
                           "#",
                           ":",
                           "*",
                           "r*",
                           "^v",
                           "^{CGPoint=dd}",
                           "Vq",
                           "rd",
                           "n@",
                           "{CGPoint=dd}",
                           "{CGRect={CGPoint=dd}{CGSize=dd}}",
                           "{_NSRange=QQ}"};
    // Tries 26 slots with 26 values, 676 pairs, each once as an argument and once as a result.
    for (const char *slot : slots)
        for (const Value &value : invocation_test::every_kind()) {
            std::string given = pavo::objc::encodingOfValue(value);
            bool nothing = std::holds_alternative<std::monostate>(value);
            auto *object = std::get_if<Ref<NSObject>>(&value);
            // True for a null object reference or one that points to a class. The null test comes
            // first, so the cast sees real objects only.
            bool class_object =
                object && (!*object || dynamic_cast<pavo::objc::ClassRecord *>(object->get()));
            // The expected answer: the empty value always goes in, compatible encodings go in, and
            // a "#" slot also takes a class or null held as a plain object.
            bool takes = nothing || pavo::objc::typesCompatible(slot, given) ||
                         (pavo::objc::stripQualifiers(slot) == "#" && class_object);
            // The slot's encoding is appended after the receiver and the selector, so "q" gives
            // "v@:q" and the value belongs at index 2.
            Ref<NSInvocation> arg = NSInvocation::invocationWithMethodSignature(
                NSMethodSignature::signatureWithObjCTypes((std::string("v@:") + slot).c_str()));
            bool took = true;
            try {
                arg->setArgumentValue(value, 2);
            } catch (const NSException &) {
                took = false;
            }
            EXPECT_EQ(took, takes) << "argument " << slot << " given " << given;
            // The empty value and class objects are left out of the read-back, so the test fixes
            // whether they are taken but not the form in which they are stored.
            if (took && !nothing && !class_object) {
                EXPECT_EQ(arg->argumentValue(2), value) << slot << given;
            }
            // Now the slot comes first and is the return type, as in "q@:". A new invocation keeps
            // the argument check from affecting this one.
            Ref<NSInvocation> ret = NSInvocation::invocationWithMethodSignature(
                NSMethodSignature::signatureWithObjCTypes((std::string(slot) + "@:").c_str()));
            took = true;
            try {
                ret->setReturnValueStored(value);
            } catch (const NSException &) {
                took = false;
            }
            // Results follow a stricter rule than arguments: a class held as a plain object gets
            // no exception for "#" and is judged by its encoding alone.
            EXPECT_EQ(took, nothing || pavo::objc::typesCompatible(slot, given))
                << "result " << slot << given;
        }
}

TEST(Invocation, ConvertingSettersStoreTheCConversionOfTheSlotKind) {
    using invocation_test::Value;
    // The expected values come from the C++ conversions themselves. For -70000 a short keeps
    // -70000 + 65536 = -4464 and an unsigned short keeps 131072 - 70000 = 61072. "l" and "L" are
    // 32-bit kinds here, so they expect the same alternatives as int and unsigned int.
    const struct {
        const char *slot;
        Value integer, floating; // after setArgumentInteger(-70000), setArgumentDouble(2.75); empty: raises
    } cases[] = {
        {"c", Value(char(-70000)), Value(char(2))},
        {"C", Value((unsigned char)(-70000)), Value((unsigned char)2)},
        {"s", Value(short(-70000)), Value(short(2))},
        {"S", Value((unsigned short)(-70000)), Value((unsigned short)2)},
        {"i", Value(-70000), Value(2)},
        {"l", Value(-70000), Value(2)},
        {"L", Value((unsigned int)(-70000)), Value(2u)},
        {"Vq", Value(-70000LL), Value(2LL)},
        {"Q", Value((unsigned long long)(-70000LL)), Value(2ULL)},
        {"f", Value(-70000.0f), Value(2.75f)},
        {"d", Value(-70000.0), Value(2.75)},
        {"B", Value(true), Value(true)},
        {"@", Value(), Value()},
        {"{CGPoint=dd}", Value(), Value()},
    };
    for (const auto &c : cases) {
        Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(
            NSMethodSignature::signatureWithObjCTypes((std::string("v@:") + c.slot).c_str()));
        // Remembered so that a refused value can be shown to leave the slot as it was.
        Value before = inv->argumentValue(2);
        // Both setters work on the same invocation, the integer one first, so the double must also
        // replace a value that is already there.
        for (bool integer : {true, false}) {
            const Value &want = integer ? c.integer : c.floating;
            try {
                if (integer)
                    inv->setArgumentInteger(-70000, 2);
                else
                    inv->setArgumentDouble(2.75, 2);
                EXPECT_EQ(inv->argumentValue(2), want) << c.slot << (integer ? " integer" : " double");
            } catch (const NSException &) {
                // Raising is right only for the rows whose expected value is empty, the object and
                // the structure.
                EXPECT_TRUE(std::holds_alternative<std::monostate>(want)) << c.slot << " raised";
                EXPECT_EQ(inv->argumentValue(2), before) << c.slot << " changed by a refused value";
            }
        }
    }
}

TEST(Invocation, AnInvocationSentAgainFindsTheMethodAsItIsNow) {
    // invoke remembers the method it found; a new selector, a target of
    // another class or a changed method list is looked up again.
    using namespace invocation_test;
    Ref<INVSwitch> base = INVSwitch::alloc();
    Ref<INVSwitchSub> sub = INVSwitchSub::alloc();
    Ref<INVSwitchOdd> odd = INVSwitchOdd::alloc();
    Ref<INVSwitchLate> late = INVSwitchLate::alloc();
    Class cls = INVSwitch::class_();
    // A copy, not a reference: the class's record is replaced further down, and this one is needed
    // to put it back.
    const pavo::objc::MethodRecord original = *cls->ownMethod(SEL("first:"));
    Ref<NSInvocation> inv =
        NSInvocation::invocationWithMethodSignature(base->methodSignatureForSelector("first:"));
    // Set once for all the sends below. Changing the selector or the target must leave this
    // argument in place, as the expected answers are all worked out from 100.
    inv->setArgument(100LL, 2);
    auto send_to = [&](NSObject *target, const char *selector) {
        inv->setSelector(selector);
        inv->invokeWithTarget(target);
        return inv->getReturnValue<long long>();
    };
    EXPECT_EQ(send_to(base, "first:"), 101);
    EXPECT_EQ(send_to(base, "second:"), 102);
    EXPECT_EQ(send_to(sub, "first:"), 110);
    // The selector is the same as in the send before and only the target's class differs, so a
    // method remembered by selector alone would answer 110.
    EXPECT_EQ(send_to(base, "first:"), 101);
    // A method of other types raises on every send, and is not taken for the next target.
    for (int i = 0; i < 2; ++i)
        try {
            send_to(odd, "first:");
            // Records the failure and goes on, where FAIL would leave the test at once.
            ADD_FAILURE() << "sent";
        } catch (const NSException &e) {
            EXPECT_EQ(e.reason(), "signature of -[INVSwitchOdd first:] is 'q@:q' but the method's is 'd@:d'");
        }
    EXPECT_EQ(send_to(late, "first:"), 101);
    // A subclass that gains a method of its own answers with it from then on.
    pavo::objc::MethodRecord own = original;
    // Only the implementation changes. Selector and types are those of the original, so the
    // invocation's signature still matches and 100 * 2 = 200 comes back.
    own.imp = [](NSObject *, NSInvocation &i) { i.setReturnValue(i.getArgument<long long>(2) * 2); };
    pavo::objc::addMethodRecord(INVSwitchLate::class_(), own);
    // Invocation, target and selector are the same as in the last send that succeeded; the changed
    // method list alone has to cause a new lookup.
    EXPECT_EQ(send_to(late, "first:"), 200);
    pavo::objc::addMethodRecord(INVSwitchLate::class_(), original); // as inherited, for a repeated run
    EXPECT_EQ(send_to(late, "first:"), 101);
    pavo::objc::MethodRecord replaced = original;
    replaced.imp = [](NSObject *, NSInvocation &i) { i.setReturnValue(i.getArgument<long long>(2) * 3); };
    pavo::objc::addMethodRecord(cls, replaced);
    EXPECT_EQ(send_to(base, "first:"), 300);
    // INVSwitchSub has its own first:, so replacing the one in its superclass does not reach it.
    EXPECT_EQ(send_to(sub, "first:"), 110);
    // A method that sets no result leaves zero, not the previous call's answer.
    replaced.imp = [](NSObject *, NSInvocation &) {};
    pavo::objc::addMethodRecord(cls, replaced);
    EXPECT_EQ(send_to(base, "first:"), 0);
    // Method records belong to the class and outlive this test, so without this step INVSwitch
    // would go on answering 0 for later sends.
    pavo::objc::addMethodRecord(cls, original);
    EXPECT_EQ(send_to(base, "first:"), 101);
}
