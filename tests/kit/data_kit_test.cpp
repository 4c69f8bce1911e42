/*
 * Exercises cursor-based reads and writes on byte buffers, along with appending, digests, text
 * conversion and socket address decoding. A data object carries a cursor that successful reads and
 * writes move forward, so the checks look at both the value and the position left behind, and
 * rewind by hand before reading the same bytes again. Multi-byte values are little-endian until
 * the order is switched for the object. Writing takes effect only on mutable data. Most calls are
 * direct, while some go through the runtime by selector.
 */
#include "kit/NSDataPAVOKit.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using namespace pavo::kit;

TEST(DataKitTest, ReadsAreAllOrNothingAtTheCursor) {
    Ref<NSData> three = NSData::fromBytes("\x01\x02\x03");
    // Four bytes are wanted and three exist, so the read gives 0 and consumes nothing; the three
    // single-byte reads below still find every byte.
    EXPECT_EQ(readUInt32(three), 0u);
    EXPECT_EQ(position(three), 0u);
    EXPECT_EQ(readUInt8(three), 1);
    EXPECT_EQ(readUInt8(three), 2);
    EXPECT_EQ(readUInt8(three), 3);
    // Past the end the answer is 0 as well, which a stored zero byte would also give; only the
    // unmoved position tells the two apart.
    EXPECT_EQ(readUInt8(three), 0);
    EXPECT_EQ(position(three), 3u);

    Ref<NSData> pair = NSData::fromBytes("\x01\x02");
    // Bytes 01 02 are 0x0201 = 513 in little-endian order and 0x0102 = 258 in big-endian order.
    EXPECT_EQ(readUInt16(pair), 513);
    // The first read left the cursor at 2, so without this rewind the second one would find no
    // bytes and return 0.
    setPosition(pair, 0);
    setLittleEndian(pair, NO);
    EXPECT_EQ(readUInt16(pair), 258);
    EXPECT_EQ(position(NSData::fromBytes("\x01\x02")), 0u); // another object, its own cursor

    Ref<NSData> ff = NSData::fromBytes("\xff");
    EXPECT_EQ(readInt8(ff), -1);
    setPosition(ff, 0);
    EXPECT_EQ(readUInt8(ff), 255);

    Ref<NSData> ten = NSData::fromBytes(std::string(10, 'x'));
    // A position beyond the end is clamped to the length, 10, not kept or rejected.
    setPosition(ten, 100);
    EXPECT_EQ(position(ten), 10u);

    Ref<NSMutableData> f = NSMutableData::data();
    writeDouble(f, 2.5);
    writeFloat(f, -1.5f);
    // Both writes moved the cursor to the end; the reads must then follow the order and widths of
    // the writes, 8 bytes and then 4.
    setPosition(f, 0);
    EXPECT_EQ(readDouble(f), 2.5);
    EXPECT_EQ(readFloat(f), -1.5f);
}

TEST(DataKitTest, WritesOverwriteThenExtendAndOnlyOnMutableData) {
    Ref<NSMutableData> m = NSMutableData::dataWithBytes_length("\xAA\xBB", 2);
    setPosition(m, 1);
    // Starting at offset 1 of a two-byte buffer, the first byte replaces BB and the other three
    // extend the data, giving 5 bytes with the cursor at the end.
    writeUInt32(m, 0x04030201);
    EXPECT_EQ(m->view(), std::string("\xAA\x01\x02\x03\x04", 5));
    EXPECT_EQ(position(m), 5u);
    setPosition(m, 0);
    // The order applies to writes too: 0x0102 is now stored as 01 02, where little-endian order
    // would store 02 01.
    setLittleEndian(m, NO);
    writeUInt16(m, 0x0102);
    EXPECT_EQ(m->view().substr(0, 2), "\x01\x02");

    Ref<NSData> frozen = NSData::fromBytes(std::string("\0", 1));
    // On immutable data the write is dropped without an error, and the cursor does not advance
    // either.
    writeUInt8(frozen, 7);
    EXPECT_EQ(frozen->view(), std::string("\0", 1));
    EXPECT_EQ(position(frozen), 0u);
}

TEST(DataKitTest, AppendPicksTheWidthFromTheNumberAndMovesToTheEnd) {
    Ref<NSMutableData> m = NSMutableData::dataWithBytes_length("z", 1);
    append(m, "abc"_ns);
    EXPECT_EQ(m->view(), "zabc");
    EXPECT_EQ(position(m), 4u);
    // A dictionary is not something append can turn into bytes, so the length stays at 4.
    append(m, NSDictionary::dictionary());
    EXPECT_EQ(m->length(), 4u);
    append(m, NSNumber::numberWithLongLong(1)); // a script integer: 8 bytes
    EXPECT_EQ(m->length(), 12u);
    append(m, NSNumber::numberWithBool(YES)); // a script Boolean: 1 byte
    append(m, NSNumber::numberWithUnsignedShort(0x0201));
    append(m, NSNumber::numberWithFloat(1));
    // The three numbers add 1, 2 and 4 bytes, each taken from the type the NSNumber was made with,
    // not from its value.
    EXPECT_EQ(m->length(), 12u + 1 + 2 + 4);
    // Offset 12 is where the Boolean starts, after 1 + 3 bytes of text and the 8-byte integer.
    setPosition(m, 12);
    EXPECT_EQ(readUInt8(m), 1);
    EXPECT_EQ(readUInt16(m), 0x0201);
    EXPECT_EQ(readFloat(m), 1.0f);

    Ref<NSData> ten = NSData::fromBytes("0123456789");
    // The range would end at 12 in 10 bytes; the result is null, not a shortened piece.
    EXPECT_FALSE(bytesWithRange(ten, NSMakeRange(8, 4)));
    EXPECT_EQ(bytesWithRange(ten, NSMakeRange(2, 3))->view(), "234");
}

TEST(DataKitTest, DigestsTextAndConversion) {
    Ref<NSData> abc = NSData::fromBytes("abc");
    EXPECT_EQ(md5(abc)->utf8(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1(abc)->utf8(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256(abc)->utf8(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA-512 gives 64 bytes, two hexadecimal digits each; only that length is compared here.
    EXPECT_EQ(sha512(abc)->utf8().size(), 128u);
    // Four bytes make one full group of three and one byte left over, hence the two padding signs.
    EXPECT_EQ(base64(NSData::fromBytes("foob"))->utf8(), "Zm9vYg==");
    EXPECT_EQ(scriptText(NSData::fromBytes("12345"))->utf8(), "Data of size 5 bytes");
    // Type 27 hands back the very same object, 23 its descriptive text, and 22 yields null.
    EXPECT_EQ(convertValue_toType_destinationObject(abc, 27, nullptr).get(), abc.get());
    EXPECT_EQ(static_cast<NSString *>(convertValue_toType_destinationObject(abc, 23, nullptr).get())->utf8(),
              "Data of size 3 bytes");
    EXPECT_FALSE(convertValue_toType_destinationObject(abc, 22, nullptr));
    // The typed conversion asks the value's class by selector: data and mutable data both answer.
    SEL hook("convertValue:toType:destinationObject:");
    for (Class cls : {NSData::class_(), NSMutableData::class_()}) {
        // Stops the test before a selector is sent to a class that does not answer it.
        ASSERT_TRUE(cls->respondsToSelector(hook)) << cls->name();
        EXPECT_EQ(
            pavo::objc::send<Ref<NSObject>>(cls, hook, abc.get(), uint32_t(27), (NSObject *)nullptr).get(),
            abc.get());
    }
}

TEST(DataKitTest, SocketAddressesInBothLayouts) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Ports are kept in network byte order, so this must be converted for the decoder to report
    // 2345.
    v4.sin_port = htons(2345);
    inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
    Ref<NSData> linux4 = NSData::dataWithBytes_length(&v4, sizeof v4);
    EXPECT_EQ(port(linux4), 2345);
    EXPECT_EQ(addressDescription(linux4)->utf8(), "127.0.0.1:2345");

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(80);
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    // The port follows the IPv6 address after a colon, with no brackets around the address.
    EXPECT_EQ(addressDescription(NSData::dataWithBytes_length(&v6, sizeof v6))->utf8(), "::1:80");

    // The other layout opens with a length byte, 0x10 for 16, and a one-byte family, where the
    // Linux structure has a two-byte family. The explicit length of 8 keeps the zero bytes in the
    // literal, and the zero padding brings the total to 16.
    std::string platform4 = std::string("\x10\x02\x09\x29\x7f\x00\x00\x01", 8) + std::string(8, '\0');
    EXPECT_EQ(addressDescription(NSData::fromBytes(platform4))->utf8(), "127.0.0.1:2345");

    Ref<NSData> junk = NSData::fromBytes("\x07\x07\x00\x01");
    // An unrecognised family gives port 0 and a null host.
    EXPECT_EQ(port(junk), 0);
    EXPECT_FALSE(host(junk));
}

TEST(DataKitTest, OperationsAreReachableBySelector) {
    // Installing here keeps the test independent of whether another one ran first.
    installDataExtensions();
    Ref<NSMutableData> m = NSMutableData::data();
    ASSERT_TRUE(m->respondsToSelector("writeUInt16:"));
    ASSERT_TRUE(m->respondsToSelector("append:"));
    // Appending is offered on mutable data only, so a plain data object must not answer the
    // selector.
    EXPECT_FALSE(NSData::fromBytes("x")->respondsToSelector("append:"));
    append(m, "hi"_ns);
    Ref<NSObject> text = m->performSelector("String");
    EXPECT_EQ(static_cast<NSString *>(text.get())->utf8(), "Data of size 2 bytes");
}

} // namespace
