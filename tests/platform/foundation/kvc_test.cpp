// Key-value coding: search order, boxing and unboxing, key paths, the
// undefined-key and nil hooks, and collections.
#include "kvc_fixtures.h"

#include <gtest/gtest.h>

namespace {
// Describes any object, so a string, a number or a null can be compared as plain text.
std::string text(const Ref<NSObject> &v) {
    return pavo::objc::describe(v.get());
}
// Turns a raised NSException into "name: reason" for comparison. Other exception types pass
// through to the test framework, and a call that raises nothing gives "no exception", which
// matches none of the expected texts.
std::string reasonOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const NSException &e) {
        return e.name() + ": " + e.reason();
    }
    return "no exception";
}
} // namespace

// Each key has the wanted candidate and, where the class offers one, a rival of lower rank. For
// "beta" both isBeta and _beta are registered, so getting "isBeta" proves the order and not just
// that something was found.
TEST(KVC, GetterSearchOrder) {
    Ref<KVCSearch> s = KVCSearch::alloc();
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"alpha", "getAlpha"},     // get<Key> before <key>
        {"beta", "isBeta"},        // is<Key> before _<key>
        {"gamma", "_gamma"},       // _<key> as the last accessor
        {"delta", "_delta"},       // ivar _<key> before <key>
        {"epsilon", "_isEpsilon"}, // ivar _is<Key> before <key>
        {"zeta", "isZeta"},        // ivar is<Key> last
    };
    for (auto &[key, want] : cases)
        EXPECT_EQ(text(s->valueForKey(NSString::fromUTF8(key))), want) << key;
}

TEST(KVC, SetterSearchOrderThenVariables) {
    Ref<KVCSearch> s = KVCSearch::alloc();
    // alpha has both setAlpha: and _setAlpha:, and the first must win. omega has only the
    // underscored setter, which shows that form is tried too.
    s->setValue_forKey("a"_ns, "alpha"_ns);
    s->setValue_forKey("o"_ns, "omega"_ns);
    EXPECT_EQ(s->log, (std::vector<std::string>{"setAlpha:a", "_setOmega:o"}));
    // delta has no setter, so the value goes to a variable. _delta takes "d" and the rival delta
    // keeps its initial text.
    s->setValue_forKey("d"_ns, "delta"_ns);
    EXPECT_EQ(s->ivarUnderscoreDelta->utf8(), "d");
    EXPECT_EQ(s->ivarDelta->utf8(), "delta");
}

TEST(KVC, AccessInstanceVariablesDirectlyCanBeRefused) {
    Ref<KVCSealed> s = KVCSealed::alloc();
    // rfind with position 0 matches only at the start of the text, so this checks that the reason
    // begins with the exception name.
    EXPECT_EQ(reasonOf([&] { s->valueForKey("hidden"_ns); }).rfind(NSUndefinedKeyException, 0), 0u);
    EXPECT_THROW(s->setValue_forKey(NSNumber::numberWithInt(1), "hidden"_ns), NSException);
    // The contrast case: KVCPerson does not refuse direct access, so score, which has no accessor,
    // is written through _score.
    Ref<KVCPerson> p = KVCPerson::alloc();
    p->setValue_forKey(NSNumber::numberWithInt(9), "score"_ns);
    EXPECT_EQ(p->score_, 9);
}

TEST(KVC, ScalarsAndStructsBoxWithTheirTypes) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    p->setAge(41);
    p->setHeight(1.75);
    p->setMarried(YES);
    p->setFrame(CGRectMake(1, 2, 3, 4));
    auto age = pavo::objc::cast<NSNumber>(p->valueForKey("age"_ns));
    ASSERT_TRUE(age);
    // Type codes follow the Objective-C encoding: q is a 64-bit signed integer, c a signed char
    // and d a double. A BOOL shares c with char, so isBoolean is what tells them apart.
    EXPECT_STREQ(age->objCType(), "q");
    EXPECT_EQ(age->integerValue(), 41);
    auto married = pavo::objc::cast<NSNumber>(p->valueForKey("married"_ns));
    ASSERT_TRUE(married);
    EXPECT_STREQ(married->objCType(), "c");
    EXPECT_TRUE(married->isBoolean());
    EXPECT_STREQ(pavo::objc::cast<NSNumber>(p->valueForKey("height"_ns))->objCType(), "d");
    auto frame = pavo::objc::cast<NSValue>(p->valueForKey("frame"_ns));
    ASSERT_TRUE(frame);
    // The nested struct encoding lists a point and a size of two doubles each, and the rectangle
    // must survive the boxing unchanged.
    EXPECT_STREQ(frame->objCType(), "{CGRect={CGPoint=dd}{CGSize=dd}}");
    EXPECT_EQ(frame->CGRectValue(), CGRectMake(1, 2, 3, 4));
    // An unset object property answers null itself, not a boxed or placeholder object.
    EXPECT_EQ(p->valueForKey("name"_ns), nullptr);
}

TEST(KVC, SettersUnboxThroughNumberAndStructAccessors) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    // Conversion to an integer property drops the fraction, so 3.7 is stored as 3 and not rounded
    // to 4.
    p->setValue_forKey(NSNumber::numberWithDouble(3.7), "age"_ns);
    EXPECT_EQ(p->age_, 3);
    p->setValue_forKey("42"_ns, "age"_ns); // strings answer the number accessors
    EXPECT_EQ(p->age_, 42);
    p->setValue_forKey("YES"_ns, "married"_ns);
    EXPECT_TRUE(p->married_);
    p->setValue_forKey(NSNumber::numberWithInt(2), "height"_ns);
    EXPECT_EQ(p->height_, 2.0);
    p->setValue_forKey(NSValue::valueWithCGRect(CGRectMake(5, 6, 7, 8)), "frame"_ns);
    EXPECT_EQ(p->frame_, CGRectMake(5, 6, 7, 8));
    // A value of another kind raises and leaves the property as it was.
    EXPECT_THROW(p->setValue_forKey(NSValue::valueWithCGPoint(CGPointMake(1, 1)), "frame"_ns), NSException);
    EXPECT_THROW(p->setValue_forKey("text"_ns, "frame"_ns), NSException);
    EXPECT_THROW(p->setValue_forKey(NSValue::valueWithCGPoint(CGPointMake(1, 1)), "age"_ns), NSException);
    // Three sets have failed by now. Both properties must still hold their last good values, so
    // the type check has to come before the store.
    EXPECT_EQ(p->frame_, CGRectMake(5, 6, 7, 8));
    EXPECT_EQ(p->age_, 42);
    // Object properties take the object as it is.
    p->setValue_forKey("Ann"_ns, "name"_ns);
    EXPECT_EQ(p->name_->utf8(), "Ann");
}

TEST(KVC, KeyPathsWalkThroughObjectsAndDictionaries) {
    Ref<KVCPerson> a = KVCPerson::alloc(), b = KVCPerson::alloc();
    b->setName("Bo"_ns);
    a->setPartner(b);
    EXPECT_EQ(text(a->valueForKeyPath("partner.name"_ns)), "Bo");
    // The path is walked up to its last key and the set is made on the object found there: partner
    // leads to b, then age becomes 30 on b, not on a.
    a->setValue_forKeyPath(NSNumber::numberWithInt(30), "partner.age"_ns);
    EXPECT_EQ(b->age_, 30);
    // A nil step answers nil and a set through it does nothing.
    EXPECT_EQ(b->valueForKeyPath("partner.name"_ns), nullptr);
    EXPECT_NO_THROW(b->setValue_forKeyPath("x"_ns, "partner.name"_ns));
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // A dictionary as the first step looks "person" up as an entry, and the rest of the path
    // continues on the object stored there.
    d->setObject_forKey(a, "person"_ns);
    EXPECT_EQ(text(d->valueForKeyPath("person.partner.name"_ns)), "Bo");
}

TEST(KVC, NilForScalarsBecomesZeroOthersRaise) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    // The fields start away from zero, so the zeros expected below must come from the nil sets.
    p->age_ = 5;
    p->married_ = YES;
    p->height_ = 2.5;
    p->setValue_forKey(nullptr, "age"_ns);
    p->setValue_forKey(nullptr, "married"_ns);
    p->setValue_forKey(nullptr, "height"_ns);
    // score has no setter, so this covers nil arriving through the instance variable as well.
    p->setValue_forKey(nullptr, "score"_ns);
    EXPECT_EQ(p->age_, 0);
    EXPECT_EQ(p->married_, NO);
    EXPECT_EQ(p->height_, 0.0);
    p->score_ = 3;
    p->setNilValueForKey("score"_ns);
    EXPECT_EQ(p->score_, 0);
    // A struct has no zero that nil could stand for, so the set raises instead of clearing the
    // frame.
    EXPECT_EQ(reasonOf([&] { p->setValue_forKey(nullptr, "frame"_ns); }),
              "NSInvalidArgumentException: Cannot assign nil to property frame of class KVCPerson.");
    // Calling the hook directly for an object property raises, although setting nil for "name"
    // through setValue_forKey below succeeds. Ordinary nil sets on object properties therefore do
    // not pass through this hook.
    EXPECT_EQ(reasonOf([&] { p->setNilValueForKey("name"_ns); }),
              "NSInvalidArgumentException: Cannot assign nil to property name of class KVCPerson.");
    // nil for an object property is simply nil.
    p->setName("x"_ns);
    p->setValue_forKey(nullptr, "name"_ns);
    EXPECT_FALSE(p->name_);
}

TEST(KVC, DictionaryOfValuesSetsEachKeyWithNullAsNil) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    p->setName("old"_ns);
    p->age_ = 9;
    // A dictionary cannot hold nil, so NSNull stands for it. Here the null for name clears the
    // string and the null for age becomes 0 by the scalar rule.
    p->setValuesForKeysWithDictionary(
        NSDictionary::dictionaryWithPairs({{"name"_ns, NSNull::null()},
                                           {"age"_ns, NSNull::null()},
                                           {"height"_ns, NSNumber::numberWithDouble(1.5)}}));
    EXPECT_FALSE(p->name_);
    EXPECT_EQ(p->age_, 0);
    EXPECT_EQ(p->height_, 1.5);
    auto values = p->dictionaryWithValuesForKeys(NSArray::arrayWithObjects({"name"_ns, "height"_ns}));
    // The reverse direction: a nil property comes back as NSNull, so the key is still present in
    // the result.
    EXPECT_EQ(values->objectForKey("name"_ns), NSNull::null());
    EXPECT_EQ(text(values->objectForKey("height"_ns)), "1.5");
}

TEST(KVC, UndefinedKeysRaiseUnlessTheClassOverridesTheHooks) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    std::string reason = reasonOf([&] { p->valueForKey("missing"_ns); });
    // The reason contains the object's address, which changes between runs, so the text on either
    // side of it is matched separately.
    EXPECT_NE(reason.find("NSUnknownKeyException: [<KVCPerson 0x"), std::string::npos) << reason;
    EXPECT_NE(
        reason.find(
            "valueForUndefinedKey:]: this class is not key value coding-compliant for the key missing."),
        std::string::npos)
        << reason;
    try {
        p->setValue_forKey("v"_ns, "missing"_ns);
        // Reached only if the set did not raise, which must fail the test rather than skip the
        // checks in the handler.
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.userInfo()->objectForKey("NSTargetObjectUserInfoKey"_ns), p.get());
        EXPECT_EQ(text(e.userInfo()->objectForKey("NSUnknownUserInfoKey"_ns)), "missing");
    }
    Ref<KVCForgiving> f = KVCForgiving::alloc();
    EXPECT_EQ(text(f->valueForKey("anything"_ns)), "fallback");
    f->setValue_forKey("v"_ns, "other"_ns);
    // One entry only: the set of "other" went to the setter hook without first asking for a value.
    EXPECT_EQ(f->asked, std::vector<std::string>{"anything"});
    ASSERT_EQ(f->stored.size(), 1u);
    EXPECT_EQ(f->stored[0].first, "other");
}

TEST(KVC, KeyValueCodingThroughMessagesAsTheBridgeUsesIt) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    // The raw pointers come from temporaries that live until the end of the full expression, so
    // they stay valid for the whole send.
    pavo::objc::send(p, "setValue:forKey:", NSNumber::numberWithInt(12).get(), "age"_ns.get());
    EXPECT_EQ(p->age_, 12);
    auto v = pavo::objc::send<Ref<NSObject>>(p, "valueForKey:", "age"_ns.get());
    EXPECT_EQ(text(v), "12");
}

TEST(KVC, DictionariesAnswerTheirEntries) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setValue_forKey("v"_ns, "k"_ns);
    EXPECT_EQ(text(d->valueForKey("k"_ns)), "v");
    EXPECT_EQ(d->valueForKey("absent"_ns), nullptr);
    // A key starting with @ is answered by the collection itself rather than looked up as an
    // entry.
    EXPECT_EQ(text(d->valueForKey("@count"_ns)), "1");
    // Setting nil removes the entry, hence the count of 0 instead of a stored null.
    d->setValue_forKey(nullptr, "k"_ns);
    EXPECT_EQ(d->count(), 0u);
}

TEST(KVC, ArraysMapKeysOverTheirElements) {
    Ref<KVCPerson> a = KVCPerson::alloc(), b = KVCPerson::alloc();
    a->setName("A"_ns);
    Ref<NSArray> people = NSArray::arrayWithObjects({a, b});
    auto names = pavo::objc::cast<NSArray>(people->valueForKey("name"_ns));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 2u);
    EXPECT_EQ(text(names->objectAtIndex(0)), "A");
    // b has no name. NSNull fills its place so that index 1 of the result still belongs to element
    // 1 of the array.
    EXPECT_EQ(names->objectAtIndex(1), NSNull::null());
    EXPECT_EQ(text(people->valueForKey("@count"_ns)), "2");
    // A set on the array is passed on to its elements, so both people get 7.
    people->setValue_forKey(NSNumber::numberWithInt(7), "age"_ns);
    EXPECT_EQ(a->age_, 7);
    EXPECT_EQ(b->age_, 7);
    EXPECT_EQ(text(people->valueForKeyPath("@count"_ns)), "2");
}
