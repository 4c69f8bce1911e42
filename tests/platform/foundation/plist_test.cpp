/*
 * Checks property-list reading and writing in the XML and binary formats. One sample tree goes out
 * and back through the serialiser, and is also exchanged in both directions with Python's plistlib
 * through files and a peer process. The tree and its JSON text describe the same content and must
 * be changed together. Further tests feed the reader damaged or hand-built input and give the
 * writer values it must refuse, expecting a null result and, where an error is requested, a
 * specific code.
 */
#include "plist_peer.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

namespace {

using pavo::test::ScratchDir;

// A tree of every property-list kind.
Ref<NSDictionary> sampleTree() {
    auto inner = NSMutableDictionary::dictionary();
    // The explicit length is needed because the data starts with a NUL byte, where a plain C
    // string would end.
    inner->setObject_forKey(NSData::fromBytes(std::string("\0\x01\xff", 3)), "data"_ns);
    inner->setObject_forKey(NSDate::dateWithTimeIntervalSince1970(1700000000), "date"_ns);
    auto d = NSMutableDictionary::dictionary();
    d->setObject_forKey("Gr\xC3\xBC\xC3\x9F dich & <xml>"_ns, "text"_ns);
    // The integers cover zero, a negative, 2^40, which needs more than 32 bits, and -2^62, which
    // needs a full eight bytes.
    d->setObject_forKey(NSArray::arrayWithObjects({NSNumber::numberWithInt(0), NSNumber::numberWithInt(-1),
                                                   NSNumber::numberWithLongLong(1LL << 40),
                                                   NSNumber::numberWithLongLong(-(1LL << 62))}),
                        "ints"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(2.5), "real"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "flag"_ns);
    d->setObject_forKey(inner, "inner"_ns);
    d->setObject_forKey(NSArray::array(), "empty"_ns);
    return d;
}

// The peer's dump is compared with this as text, so key order and number spelling matter; the keys
// stand in the order sampleTree adds them. "AAH/" is base64 for the bytes 00 01 FF, and the two
// large integers are 2^40 and -2^62.
constexpr const char *kSampleJSON =
    R"({"text": "Gr\u00fc\u00df dich & <xml>", "ints": [0, -1, 1099511627776, -4611686018427387904], )"
    R"("real": {"$real": 2.5}, "flag": true, "inner": {"data": {"$data": "AAH/"}, "date": {"$date": 1700000000.0}}, )"
    R"("empty": []})";

Ref<NSData> serialise(NSObject *tree, NSPropertyListFormat format) {
    Ref<NSError> error;
    Ref<NSData> d =
        NSPropertyListSerialization::dataWithPropertyList_format_options_error(tree, format, 0, &error);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. After a failure the caller therefore receives null.
    EXPECT_TRUE(d) << (error ? error->description()->utf8() : "");
    return d;
}

Ref<NSObject> deserialise(NSData *data, NSUInteger options = 0, NSPropertyListFormat *format = nullptr,
                          Ref<NSError> *error = nullptr) {
    return NSPropertyListSerialization::propertyListWithData_options_format_error(data, options, format,
                                                                                  error);
}

TEST(PlistTest, RoundTripsEveryKindInBothFormats) {
    Ref<NSDictionary> tree = sampleTree();
    for (auto format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
        Ref<NSData> bytes = serialise(tree, format);
        // Starts zeroed, and the reader must fill in the format it detected from the bytes.
        NSPropertyListFormat read{};
        Ref<NSObject> back = deserialise(bytes, 0, &read);
        ASSERT_TRUE(back);
        EXPECT_EQ(read, format);
        EXPECT_TRUE(back->isEqual(tree)) << back->description()->utf8();
        // With no options the containers come back immutable, so the cast to the mutable class
        // must give null.
        EXPECT_EQ(dynamic_cast<NSMutableDictionary *>(back.get()), nullptr);
    }
}

TEST(PlistTest, MutabilityOptions) {
    Ref<NSData> bytes = serialise(sampleTree(), NSPropertyListBinaryFormat_v1_0);
    Ref<NSObject> containers = deserialise(bytes, NSPropertyListMutableContainers);
    auto *d = dynamic_cast<NSMutableDictionary *>(containers.get());
    ASSERT_TRUE(d);
    EXPECT_TRUE(dynamic_cast<NSMutableArray *>(d->objectForKey("ints"_ns)));
    // Mutable containers alone leave strings immutable; the second option below extends mutability
    // to the leaves.
    EXPECT_FALSE(dynamic_cast<NSMutableString *>(d->objectForKey("text"_ns)));
    Ref<NSObject> leaves = deserialise(bytes, NSPropertyListMutableContainersAndLeaves);
    EXPECT_TRUE(
        dynamic_cast<NSMutableString *>(static_cast<NSDictionary *>(leaves.get())->objectForKey("text"_ns)));
}

TEST(PlistTest, WrittenListsReadTheSameInPlistlib) {
    ScratchDir dir("plist-out");
    for (auto [format, name] : {std::pair{NSPropertyListXMLFormat_v1_0, "x.plist"},
                                std::pair{NSPropertyListBinaryFormat_v1_0, "b.plist"}}) {
        pavo::test::writeFile(dir.file(name), std::string(serialise(sampleTree(), format)->view()));
        int status = 0;
        std::string out = pavo::test::runPlistPeer("dump " + dir.file(name), status);
        // Status is tested first, with the peer's output as the message, since that output
        // includes its error stream.
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out, kSampleJSON) << name;
    }
}

TEST(PlistTest, ListsWrittenByPlistlibReadAsTheSameObjects) {
    ScratchDir dir("plist-in");
    // The direction is reversed here: the peer builds the list from the JSON, and the result must
    // equal the tree built in code.
    pavo::test::writeFile(dir.file("in.json"), kSampleJSON);
    for (const char *fmt : {"xml", "binary"}) {
        std::string out = dir.file(std::string("from-") + fmt);
        int status = 0;
        std::string said = pavo::test::runPlistPeer(
            std::string("write ") + fmt + " " + dir.file("in.json") + " " + out, status);
        ASSERT_EQ(status, 0) << said;
        Ref<NSError> error;
        Ref<NSObject> back =
            deserialise(NSData::dataWithContentsOfFile(NSString::fromUTF8(out)), 0, nullptr, &error);
        ASSERT_TRUE(back) << fmt << ": " << (error ? error->description()->utf8() : "");
        EXPECT_TRUE(back->isEqual(sampleTree())) << fmt << ": " << back->description()->utf8();
    }
}

// A binary list from raw object encodings (one-byte references, two-byte offsets).
std::string bplist(const std::vector<std::string> &objects, uint64_t top = 0) {
    // Layout is the header, the objects, the offset table and a 32-byte trailer. Objects are
    // numbered by their position in the vector, and the first one lies at offset 8, just after the
    // header.
    std::string out = "bplist00";
    std::vector<uint16_t> offsets;
    for (auto &o : objects) {
        // Two-byte offsets limit the objects to the first 65536 bytes, which is ample for these
        // small lists.
        offsets.push_back(uint16_t(out.size()));
        out += o;
    }
    uint64_t table = out.size();
    for (uint16_t off : offsets) {
        // Offsets are stored high byte first, so offset 8 becomes 00 08.
        out += char(off >> 8);
        out += char(off & 0xFF);
    }
    std::string trailer(32, '\0');
    // These two bytes state the sizes used: two bytes for an offset, one for a reference.
    trailer[6] = 2;
    trailer[7] = 1;
    // Writes v as eight bytes, most significant first, filling from the last byte backwards. For
    // example, put(8, 1) sets byte 15 to 1 and leaves bytes 8 to 14 zero.
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8)
            trailer[at + size_t(i)] = char(v & 0xFF);
    };
    // The trailer ends with the object count, the index of the top object and the position of the
    // offset table.
    put(8, objects.size());
    put(16, top);
    put(24, table);
    return out + trailer;
}

TEST(PlistTest, HostileOrBrokenListsGiveErrorsNotCrashes) {
    std::string good = std::string(serialise(sampleTree(), NSPropertyListBinaryFormat_v1_0)->view());
    std::string xml = std::string(serialise(sampleTree(), NSPropertyListXMLFormat_v1_0)->view());
    // Each level: an array of 15 references to the next, so full expansion is 15^7 nodes.
    std::vector<std::string> bomb;
    // Array number level holds 15 references to object level + 1, and the last array points at the
    // integer pushed below. The file stays under 200 bytes, while full expansion would give 15^7 =
    // 170,859,375 leaves.
    for (int level = 0; level < 7; ++level)
        bomb.push_back("\xAF\x10\x0F" + std::string(15, char(level + 1)));
    bomb.push_back("\x10\x01");
    std::string deepXML = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 2000; ++i)
        deepXML += "<array>";
    // The first member of a pair names the case in failure messages. In "reference out of range"
    // the single object points at object 7, and in "top out of range" the top index is 5, though
    // either list holds only object 0.
    const std::pair<std::string, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "not a property list at all"},
        {"truncated binary", good.substr(0, good.size() / 2)},
        {"truncated XML", xml.substr(0, xml.size() / 2)},
        {"self-referencing array", bplist({"\xA1\x00"})},
        {"mutual references", bplist({"\xA1\x01", "\xA1\x00"})},
        {"exponential expansion", bplist(bomb)},
        {"reference out of range", bplist({"\xA1\x07"})},
        {"huge count", bplist({"\xAF\x13\x10\x00\x00\x00\x00\x00\x00\x00"})},
        {"top out of range", bplist({"\x10\x01"}, 5)},
        {"deep XML", deepXML},
        {"archive reference outside an archive", bplist({"\x80\x01"})},
        {"string holding NUL", bplist({std::string("\x53"
                                                   "ab\0",
                                                   4)})},
        {"XML string holding NUL", "<?xml version=\"1.0\"?><plist><string>a&#0;b</string></plist>"},
    };
    for (auto &[name, bytes] : cases) {
        Ref<NSError> error;
        EXPECT_FALSE(deserialise(NSData::fromBytes(bytes), 0, nullptr, &error)) << name;
        // The reader must both return null and fill the error. ASSERT guards the dereference on
        // the next line.
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->code(), NSPropertyListReadCorruptError) << name;
    }
    // Shared references below the budget are fine.
    Ref<NSObject> shared = deserialise(NSData::fromBytes(bplist({"\xA3\x01\x01\x01", "\x10\x07"})));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->description()->utf8(), "(\n    7,\n    7,\n    7\n)");
}

TEST(PlistTest, WritingRefusesWhatAListCannotHold) {
    // One value per rule: an element that is no property-list type, a key that is not a string,
    // and a date some 31,700 years from the reference date.
    Ref<NSObject> bad[] = {
        NSArray::arrayWithObjects({NSObject::alloc().get()}),
        NSDictionary::dictionaryWithPairs({{NSNumber::numberWithInt(1), "v"_ns}}),
        NSDate::dateWithTimeIntervalSinceReferenceDate(1e12),
    };
    for (auto &o : bad) {
        Ref<NSError> error;
        EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList_format_options_error(
            o, NSPropertyListBinaryFormat_v1_0, 0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSPropertyListWriteInvalidError);
    }
    // This format is refused even for a tree the other two accept, and a null error pointer must
    // be tolerated on failure.
    EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList_format_options_error(
        sampleTree(), NSPropertyListOpenStepFormat, 0, nullptr));
}

} // namespace
