/*
 * Checks keyed archives in both directions. Object graphs are written and read back through the
 * two small helpers archive and unarchive, and an outside plist tool reads the files written here
 * and builds files for the reader. A test widget with its own hook shows that such a class is
 * decoded only when the caller names it. The later helpers assemble archives node by node, so that
 * broken references, wrong types and excessive depth can be given to the reader, which must answer
 * with an error and no object.
 */
#include "plist_peer.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableSet.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUUID.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

// A class of another area that archives itself through a hook.
class ArchiveTestWidget : public NSObject {
    PAVO_OBJC_CLASS(ArchiveTestWidget, NSObject)
  public:
    // Counting in the constructor lets a test prove that a refused archive did not create even a
    // temporary widget.
    ArchiveTestWidget() { ++made; }
    static inline int made = 0;
    Ref<NSString> name;
    int64_t count = 0;
};
PAVO_OBJC_REGISTER(ArchiveTestWidget)

namespace {

using namespace pavo::foundation;

// Ties a writer and a reader to the class name. Both must use the same keys, "name" and "count",
// and the same kind of value under each. A test calls this before it archives a widget.
void registerWidgetHook() {
    registerArchivingHook("ArchiveTestWidget", {[](NSObject *o, NSKeyedArchiver &a) {
                                                    auto *w = static_cast<ArchiveTestWidget *>(o);
                                                    a.encode("name", w->name);
                                                    a.encodeInt64("count", w->count);
                                                },
                                                [](NSKeyedUnarchiver &u, Class) -> Ref<NSObject> {
                                                    // The reader makes the object itself and ignores the
                                                    // class it is passed, since this hook serves a
                                                    // single class.
                                                    Ref<ArchiveTestWidget> w = ArchiveTestWidget::alloc();
                                                    // The archive decides what is stored under this key,
                                                    // so the cast is checked: an object that is not a
                                                    // string leaves the name null instead of being used
                                                    // as one.
                                                    w->name =
                                                        dynamic_cast<NSString *>(u.decode("name").get());
                                                    w->count = u.decodeInt64("count");
                                                    return w;
                                                }});
}

// All object graphs here are written with secure coding required. A caller that does not care
// about the reason for a failure can leave error out.
Ref<NSData> archive(NSObject *root, Ref<NSError> *error = nullptr) {
    return NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(root, YES, error);
}

// The allowed names come on top of the Foundation classes: with the default empty list,
// dictionaries, arrays, dates and the like still decode, as the round trip below shows.
Ref<NSObject> unarchive(NSData *data, std::vector<std::string> allowed = {}, Ref<NSError> *error = nullptr) {
    return NSKeyedUnarchiver::unarchivedObject(data, allowed, error);
}

// Builds one dictionary with a wide spread of value kinds, so that a single comparison covers
// them. The caller supplies shared and can then look for it in the decoded copy. The result is
// typed as NSDictionary, but the object is mutable, which the round trip checks.
Ref<NSDictionary> sampleGraph(NSObject *shared) {
    auto d = NSMutableDictionary::dictionary();
    // C3 A9 is the UTF-8 form of é, so text outside ASCII makes the trip too.
    d->setObject_forKey("t\xC3\xA9xt"_ns, "string"_ns);
    d->setObject_forKey(NSMutableString::stringWithString("grows"_ns), "mutableString"_ns);
    d->setObject_forKey(NSNumber::numberWithLongLong(-5), "int"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(0.25), "real"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(NO), "flag"_ns);
    d->setObject_forKey(NSNull::null(), "null"_ns);
    d->setObject_forKey(NSData::fromBytes("\x01\x02"), "data"_ns);
    d->setObject_forKey(NSDate::dateWithTimeIntervalSinceReferenceDate(1000.5), "date"_ns);
    d->setObject_forKey(NSValue::valueWithCGRect(CGRectMake(1, 2.5, 30, 40)), "rect"_ns);
    // One boxed value of each remaining geometry kind, with numbers that differ, so that swapped
    // fields would break equality.
    d->setObject_forKey(
        NSArray::arrayWithObjects(
            {NSValue::valueWithCGPoint({-1, 2}), NSValue::valueWithCGSize({3, 4}),
             NSValue::valueWithRange(NSMakeRange(5, 6)), NSValue::valueWithUIEdgeInsets({1, 2, 3, 4}),
             NSValue::valueWithUIOffset({7, 8}), NSValue::valueWithCGAffineTransform({1, 0, 0, 1, 9, 10})}),
        "geometry"_ns);
    d->setObject_forKey(NSSet::setWithObjects({"a"_ns, "b"_ns}), "set"_ns);
    d->setObject_forKey(NSUUID::alloc()->initWithUUIDString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_ns),
                        "uuid"_ns);
    auto list = NSMutableArray::array();
    // The same pointer goes in twice. A writer that copied the object for each mention would still
    // give an equal graph, but not a single shared object.
    list->addObject(shared);
    list->addObject(shared);
    d->setObject_forKey(list, "shared"_ns);
    return d;
}

// Equality alone would miss two losses, shared objects turned into separate copies and mutable
// containers turned into fixed ones, so both are checked by pointer and by type after the
// comparison.
TEST(ArchiveTest, FoundationGraphsRoundTripWithSharingAndMutability) {
    Ref<NSMutableArray> shared = NSMutableArray::array();
    shared->addObject("inner"_ns);
    Ref<NSDictionary> graph = sampleGraph(shared);
    Ref<NSError> error;
    Ref<NSData> bytes = archive(graph, &error);
    ASSERT_TRUE(bytes) << error->description()->utf8();
    Ref<NSObject> back = unarchive(bytes, {}, &error);
    ASSERT_TRUE(back) << error->description()->utf8();
    EXPECT_TRUE(back->isEqual(graph)) << back->description()->utf8();
    auto *d = static_cast<NSDictionary *>(back.get());
    auto *list = dynamic_cast<NSMutableArray *>(d->objectForKey("shared"_ns));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->objectAtIndex(0), list->objectAtIndex(1)); // one object, referred to twice
    EXPECT_TRUE(dynamic_cast<NSMutableArray *>(list->objectAtIndex(0)));
    EXPECT_TRUE(dynamic_cast<NSMutableString *>(d->objectForKey("mutableString"_ns)));
    EXPECT_TRUE(dynamic_cast<NSMutableDictionary *>(back.get())); // the root was mutable
    // The other half of the mutability check: copy() gives an immutable dictionary, and it must
    // not come back mutable.
    Ref<NSObject> frozen = unarchive(archive(graph->copy()));
    // Needed before the next line, because a cast of a null pointer also gives null and the check
    // would then pass without any object.
    ASSERT_TRUE(frozen);
    EXPECT_FALSE(dynamic_cast<NSMutableDictionary *>(frozen.get()));
}

// A round trip cannot reveal a mistake that writer and reader share, so an independent reader has
// to find the expected layout in both the binary and the XML form.
TEST(ArchiveTest, PlistlibSeesThePlatformLayout) {
    pavo::test::ScratchDir dir("archive-out");
    auto root = NSMutableDictionary::dictionary();
    root->setObject_forKey(NSArray::arrayWithObjects({"x"_ns, NSNumber::numberWithInt(3)}), "list"_ns);
    root->setObject_forKey(NSValue::valueWithCGPoint({1.5, 2}), "p"_ns);
    root->setObject_forKey(NSNull::null(), "n"_ns);
    for (auto [format, name] : {std::pair{NSPropertyListBinaryFormat_v1_0, "b.plist"},
                                std::pair{NSPropertyListXMLFormat_v1_0, "x.plist"}}) {
        Ref<NSKeyedArchiver> a = NSKeyedArchiver::alloc()->initRequiringSecureCoding(YES);
        a->setOutputFormat(format);
        // The copy is immutable, which is why the expected text names NSDictionary and not its
        // mutable subclass.
        a->encodeObject_forKey(root->copy(), NSKeyedArchiveRootObjectKey);
        pavo::test::writeFile(dir.file(name), std::string(a->encodedData()->view()));
        // Our own reader takes the XML form too (references as "CF$UID" dictionaries).
        EXPECT_TRUE(unarchive(a->encodedData())) << name;
        int status = 0;
        std::string out = pavo::test::runPlistPeer("unarchive " + dir.file(name), status);
        ASSERT_EQ(status, 0) << out;
        // The tool prints each reference as the object it points to, so this compares content and
        // class chains, not object numbers. The point shows how a boxed value is stored: a kind
        // number, 1, beside the text "{1.5, 2}".
        EXPECT_EQ(out,
                  R"({"$class": "NSDictionary", "$classes": ["NSDictionary", "NSObject"], )"
                  R"("NS.keys": ["list", "p", "n"], "NS.objects": [)"
                  R"({"$class": "NSArray", "$classes": ["NSArray", "NSObject"], "NS.objects": ["x", 3]}, )"
                  R"({"$class": "NSValue", "$classes": ["NSValue", "NSObject"], "NS.special": 1, )"
                  R"("NS.pointval": "{1.5, 2}"}, )"
                  R"({"$class": "NSNull", "$classes": ["NSNull", "NSObject"]}]})");
    }
    // The root is UID 1 and "$objects" starts with "$null", as the platform lays it out.
    int status = 0;
    // The dump keeps references as numbers, unlike the "unarchive" command, so the position of the
    // root can be checked. It reads the binary file that the loop left in the scratch folder.
    std::string raw = pavo::test::runPlistPeer("dump " + dir.file("b.plist"), status);
    EXPECT_NE(raw.find(R"("$top": {"root": {"$uid": 1}})"), std::string::npos) << raw;
    EXPECT_NE(raw.find(R"("$objects": ["$null", )"), std::string::npos) << raw;
}

TEST(ArchiveTest, ArchivesFromTheFixtureBuilderReadAsTheirObjects) {
    pavo::test::ScratchDir dir("archive-in");
    // A key that starts with a dollar sign marks a typed value. The "$dict" wrapper allows a plain
    // dictionary to hold such a key itself, as "$odd" does here.
    pavo::test::writeFile(dir.file("in.json"), R"({
        "rect": {"$rect": [1, 2.5, 30, 40]}, "point": {"$point": [-3, 4]}, "size": {"$size": [5, 6]},
        "list": {"$mutable": ["a", 1, 2.5, true, null]}, "data": {"$data": "AAE="},
        "date": {"$date": "2001-01-01T00:16:40Z"}, "nested": {"$dict": {"$odd": {"k": "v"}}}, "url": {"$url": "assets/a.png"}})");
    int status = 0;
    std::string said =
        pavo::test::runPlistPeer("archive " + dir.file("in.json") + " " + dir.file("a"), status);
    ASSERT_EQ(status, 0) << said;
    Ref<NSError> error;
    Ref<NSObject> back =
        unarchive(NSData::dataWithContentsOfFile(NSString::fromUTF8(dir.file("a"))), {}, &error);
    ASSERT_TRUE(back) << error->description()->utf8();
    auto *d = dynamic_cast<NSDictionary *>(back.get());
    ASSERT_TRUE(d);
    EXPECT_EQ(dynamic_cast<NSValue *>(d->objectForKey("rect"_ns))->CGRectValue(), CGRectMake(1, 2.5, 30, 40));
    EXPECT_EQ(dynamic_cast<NSValue *>(d->objectForKey("point"_ns))->CGPointValue(), CGPointMake(-3, 4));
    EXPECT_EQ(dynamic_cast<NSValue *>(d->objectForKey("size"_ns))->CGSizeValue(), CGSizeMake(5, 6));
    auto *list = dynamic_cast<NSMutableArray *>(d->objectForKey("list"_ns));
    ASSERT_TRUE(list);
    // The fourth item was true but prints as 1, just as the second does, so the text cannot tell a
    // boolean from a number. The next line checks that separately.
    EXPECT_EQ(list->description()->utf8(), "(\n    a,\n    1,\n    2.5,\n    1,\n    <null>\n)");
    EXPECT_TRUE(dynamic_cast<NSNumber *>(list->objectAtIndex(3))->isBoolean());
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would end there and be empty.
    EXPECT_EQ(dynamic_cast<NSData *>(d->objectForKey("data"_ns))->view(), std::string("\0\x01", 2));
    // The fixture's time is 16 minutes 40 seconds after the start of 2001, the reference date: 16
    // * 60 + 40 = 1000 seconds.
    EXPECT_DOUBLE_EQ(dynamic_cast<NSDate *>(d->objectForKey("date"_ns))->timeIntervalSinceReferenceDate(),
                     1000);
    auto *url = dynamic_cast<NSURL *>(d->objectForKey("url"_ns));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->relativeString()->utf8(), "assets/a.png");
    EXPECT_EQ(url->baseURL(), nullptr);
    auto *nested = dynamic_cast<NSDictionary *>(d->objectForKey("nested"_ns));
    ASSERT_TRUE(nested && nested->objectForKey("$odd"_ns));
}

// The same bytes are read with and without the widget's name on the list, so the list alone
// decides the outcome. The widget sits inside an array, which shows that the check reaches nested
// objects and not only the root.
TEST(ArchiveTest, HookedClassesNeedTheAllowList) {
    registerWidgetHook();
    Ref<ArchiveTestWidget> w = ArchiveTestWidget::alloc();
    w->name = "dial"_ns;
    w->count = 42;
    Ref<NSData> bytes = archive(NSArray::arrayWithObjects({w.get()}));
    ASSERT_TRUE(bytes);

    Ref<NSObject> back = unarchive(bytes, {"ArchiveTestWidget"});
    ASSERT_TRUE(back);
    auto *copy = dynamic_cast<ArchiveTestWidget *>(static_cast<NSArray *>(back.get())->firstObject());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name->utf8(), "dial");
    EXPECT_EQ(copy->count, 42);

    // Taken after the successful read, which made a widget of its own, so that any further
    // increase can only come from the refused read.
    int before = ArchiveTestWidget::made;
    Ref<NSError> error;
    EXPECT_FALSE(unarchive(bytes, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSCoderReadCorruptError);
    EXPECT_NE(error->localizedDescription()->utf8().find("ArchiveTestWidget"), std::string::npos);
    EXPECT_EQ(ArchiveTestWidget::made, before); // refused, not instantiated

    // The root must be of one of the classes asked for.
    EXPECT_FALSE(
        NSKeyedUnarchiver::unarchivedObjectOfClass_fromData_error(NSDictionary::class_(), bytes, &error));
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass_fromData_error(NSArray::class_(), bytes, &error) ==
                nullptr); // the widget inside is still not allowed
}

// Two graphs the writer cannot represent: one holds a plain NSObject, which has no way to archive
// itself, and the other is an array that contains itself. Both must give no data and set an error.
TEST(ArchiveTest, WritingRefusesUnarchivableObjectsAndCycles) {
    Ref<NSError> error;
    EXPECT_FALSE(archive(NSArray::arrayWithObjects({NSObject::alloc().get()}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSKeyedArchiveInvalidArgumentError);

    Ref<NSMutableArray> loop = NSMutableArray::array();
    loop->addObject(loop);
    // Cleared so that the assertion after the next call proves that this call set an error, and
    // not the one before.
    error = nullptr;
    EXPECT_FALSE(archive(loop, &error));
    ASSERT_TRUE(error);
    loop->removeAllObjects(); // break the cycle so the test does not leak
}

// An archive with the given "$objects" (plist nodes) and root UID.
Ref<NSData> rawArchive(plist_t objects, uint64_t root = 1, const char *archiver = "NSKeyedArchiver") {
    // In libplist a container takes over the nodes put into it. The objects passed in therefore
    // belong to the new archive and cannot be used for a second one, and only the outermost
    // dictionary needs an owner that frees it.
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "$archiver", plist_new_string(archiver));
    plist_dict_set_item(dict.get(), "$objects", objects);
    plist_dict_set_item(dict.get(), "$top", top);
    plist_dict_set_item(dict.get(), "$version", plist_new_uint(100000));
    return NSData::fromBytes(plistToBytes(dict.get(), PlistSyntax::Binary));
}

plist_t classEntry(const char *name) {
    // The new node has no parent, so whoever calls this must attach it to a container. The chain
    // names only the class itself, without its superclasses.
    plist_t e = plist_new_dict();
    plist_dict_set_item(e, "$classname", plist_new_string(name));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name));
    plist_dict_set_item(e, "$classes", chain);
    return e;
}

// objects: [$null, record(class uid 2, member key -> value), class entry]
Ref<NSData> oneRecord(const char *className, const char *key, plist_t value, const char *key2 = nullptr,
                      plist_t value2 = nullptr) {
    // The order of the appends fixes the numbers that the cases use: 0 is "$null", 1 the record
    // and 2 its class. A reference to 1 from inside the record is thus a cycle, and 99 points at
    // nothing.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    plist_dict_set_item(record, "$class", plist_new_uid(2));
    // A null key leaves the member out, so a record can consist of its class alone.
    if (key) plist_dict_set_item(record, key, value);
    if (key2) plist_dict_set_item(record, key2, value2);
    plist_array_append_item(objects, record);
    plist_array_append_item(objects, classEntry(className));
    return rawArchive(objects);
}

// Makes the list of references that array and dictionary records expect. An empty list gives an
// empty array, not a null node.
plist_t uids(std::initializer_list<uint64_t> list) {
    plist_t a = plist_new_array();
    for (uint64_t u : list)
        plist_array_append_item(a, plist_new_uid(u));
    return a;
}

TEST(ArchiveTest, HostileArchivesGiveErrorsNotCrashes) {
    // 1000 arrays, each holding the next: deeper than the reader goes.
    plist_t deep = plist_new_array();
    plist_array_append_item(deep, plist_new_string("$null"));
    // Record i refers to record i + 1. With "$null" at 0 and the records at 1 to 1000, the class
    // entry appended after the loop lands at 1001, the number every record names.
    for (uint64_t i = 1; i <= 1000; ++i) {
        plist_t r = plist_new_dict();
        plist_dict_set_item(r, "$class", plist_new_uid(1001));
        // The last array is empty, so the chain ends and every reference in it is valid. Depth is
        // the only thing left for the reader to object to.
        plist_dict_set_item(r, "NS.objects", i < 1000 ? uids({i + 1}) : uids({}));
        plist_array_append_item(deep, r);
    }
    plist_array_append_item(deep, classEntry("NSArray"));
    plist_t noTop = plist_new_array();
    plist_array_append_item(noTop, plist_new_string("$null"));

    // Each case breaks one rule in an archive that is otherwise as regular as possible. For the
    // nil key, reference 0 leads to "$null". For the bad text, reference 2 leads to the class
    // entry, which is a dictionary where a string is expected. The last two cases fail earlier, on
    // the archiver's name and on bytes that are no property list.
    const std::pair<const char *, Ref<NSData>> cases[] = {
        {"self-containing array", oneRecord("NSArray", "NS.objects", uids({1}))},
        {"reference past the objects", oneRecord("NSArray", "NS.objects", uids({99}))},
        {"members of the wrong type", oneRecord("NSArray", "NS.objects", plist_new_uint(3))},
        {"references of the wrong type", oneRecord("NSArray", "NS.objects", plist_new_string("x"))},
        {"more keys than objects", oneRecord("NSDictionary", "NS.keys", uids({2}), "NS.objects", uids({}))},
        {"nil key", oneRecord("NSDictionary", "NS.keys", uids({0}), "NS.objects", uids({2}))},
        {"unknown class", oneRecord("EvilThing", "x", plist_new_uint(1))},
        {"class without a hook", oneRecord("NSObject", nullptr, nullptr)},
        {"number record posing as a value", oneRecord("NSNumber", "NS.special", plist_new_uint(1))},
        {"boxed value of an unknown kind", oneRecord("NSValue", "NS.special", plist_new_uint(99))},
        {"boxed value with a bad text",
         oneRecord("NSValue", "NS.special", plist_new_uint(1), "NS.pointval", plist_new_uid(2))},
        {"UUID of the wrong size", oneRecord("NSUUID", "NS.uuidbytes", plist_new_data("abc", 3))},
        {"nesting too deep", rawArchive(deep)},
        {"root past the objects", rawArchive(noTop, 5)},
        {"another archiver", rawArchive(plist_new_array(), 1, "Other")},
        {"not an archive", NSData::fromBytes("bplist00 nothing")},
    };
    for (auto &[name, bytes] : cases) {
        // A new error for each case, so that one left by an earlier case cannot satisfy the check.
        Ref<NSError> error;
        EXPECT_FALSE(unarchive(bytes, {}, &error)) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain()->utf8(), "NSCocoaErrorDomain") << name;
    }
}

// Values are stored under keys of their own, with no root object, and read back one by one through
// the unarchiver instead of the one-call helper.
TEST(ArchiveTest, TopLevelKeysAndScalarsCanBeReadDirectly) {
    Ref<NSKeyedArchiver> a = NSKeyedArchiver::alloc()->initRequiringSecureCoding(YES);
    a->encodeInteger_forKey(-7, "n"_ns);
    a->encodeBool_forKey(YES, "b"_ns);
    a->encodeDouble_forKey(1.25, "d"_ns);
    a->encodeCGRect_forKey(CGRectMake(0, 0.5, 10, 20), "r"_ns);
    // Storing null still records the key. The reads below tell the two situations apart: "none" is
    // present and decodes to null, while "absent" is not there at all.
    a->encodeObject_forKey(nullptr, "none"_ns);
    Ref<NSError> error;
    Ref<NSKeyedUnarchiver> u =
        NSKeyedUnarchiver::alloc()->initForReadingFromData_error(a->encodedData(), &error);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->decodeIntegerForKey("n"_ns), -7);
    EXPECT_TRUE(u->decodeBoolForKey("b"_ns));
    EXPECT_EQ(u->decodeDoubleForKey("d"_ns), 1.25);
    EXPECT_EQ(u->decodeCGRectForKey("r"_ns), CGRectMake(0, 0.5, 10, 20));
    EXPECT_TRUE(u->containsValueForKey("none"_ns));
    EXPECT_EQ(u->decodeObjectForKey("none"_ns), nullptr);
    EXPECT_FALSE(u->containsValueForKey("absent"_ns));
    // A missing number reads as 0, the same as a stored zero, so only containsValueForKey can tell
    // them apart. As the last check shows, a missing key does not count as an error.
    EXPECT_EQ(u->decodeIntegerForKey("absent"_ns), 0);
    EXPECT_EQ(u->error(), nullptr);
}

} // namespace
