// Eddystone frames against byte tables written from the published frame
// layouts: UID, URL (scheme prefixes and expansion codes), TLM and EID, the
// identifiers and sightings they make, and a script reading them through the
// shipped bridge description.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/bluetooth/ESSBeaconInfo.h"

#include <gtest/gtest.h>

#include <optional>

namespace eddystone_test {

Ref<NSData> bytes(std::vector<uint8_t> b) {
    return NSData::fromVector(std::move(b));
}
std::string text(const Ref<NSString> &s) {
    return s ? s->utf8() : "<nil>";
}

// A UID frame: tx power -21, namespace EDD1EBEAC04E5DEFA017, instance 0BDB87539B67, two reserved bytes.
std::vector<uint8_t> uidFrame() {
    // The type byte comes first, then the power as a signed byte: 0xEB is 235, and 235 - 256 =
    // -21. Ten namespace bytes, six instance bytes and the reserved pair bring the frame to 20
    // bytes.
    return {0x00, 0xEB, 0xED, 0xD1, 0xEB, 0xEA, 0xC0, 0x4E, 0x5D, 0xEF,
            0xA0, 0x17, 0x0B, 0xDB, 0x87, 0x53, 0x9B, 0x67, 0x00, 0x00};
}

TEST(Eddystone, FrameTypesComeFromTheHighNibbleWithALowNibbleOfZero) {
    // The returned codes don't follow the order of the type bytes: 0x30 gives 3 and 0x20 gives 4.
    // 0x01 and 0x21 fail on their low nibble and 0x40 names no type here. A lone 0x00 is refused
    // although its type is valid, so a frame needs at least two bytes.
    struct c {
        std::vector<uint8_t> frame;
        NSInteger type;
    } cases[] = {{{0x00, 0xEB}, 1}, {{0x10, 0xEB}, 2}, {{0x30, 0xEB}, 3},
                 {{0x20, 0x00}, 4}, {{0x01, 0xEB}, 0}, {{0x40, 0xEB}, 0},
                 {{0x21, 0x00}, 0}, {{0x00}, 0},       {{}, 0}};
    for (const c &k : cases)
        EXPECT_EQ(ESSBeaconInfo::frameTypeForFrame(bytes(k.frame).get()), k.type) << k.frame.size();
    EXPECT_EQ(ESSBeaconInfo::frameTypeForFrame(nullptr), 0);
    EXPECT_EQ(text(ESSBeaconInfo::eddystoneServiceID()->UUIDString()), "FEAA");
    // The same object is expected from both calls, not merely an equal one.
    EXPECT_EQ(ESSBeaconInfo::eddystoneServiceID().get(), ESSBeaconInfo::eddystoneServiceID().get());
}

TEST(Eddystone, UIDFramesGiveTheNamespaceAndInstanceAsOneIdentifier) {
    Ref<NSNumber> rssi = NSNumber::numberWithInteger(-67);
    Ref<NSData> tlm = bytes({0x20, 0x00, 0x0B, 0xB8, 0x19, 0x80, 0, 0, 0, 0x64, 0, 0, 0x27, 0x10});
    Ref<ESSBeaconInfo> full = ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(bytes(uidFrame()).get(),
                                                                                      tlm.get(), rssi.get());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->txPower()->integerValue(), -21);
    EXPECT_EQ(full->RSSI()->integerValue(), -67);
    EXPECT_EQ(full->beaconID()->beaconType(), 1u);
    // The identifier is the 16 bytes of namespace and instance joined, 32 hex digits; type, power
    // and reserved bytes stay out of it.
    EXPECT_EQ(text(full->beaconID()->description()), "EDD1EBEAC04E5DEFA0170BDB87539B67");
    EXPECT_TRUE(full->telemetry()->isEqualToData(tlm.get()));
    EXPECT_NE(full->telemetry().get(), tlm.get()); // a copy
    EXPECT_EQ(text(full->description()),
              "Eddystone, id: EDD1EBEAC04E5DEFA0170BDB87539B67, RSSI: -67, txPower: -21");

    std::vector<uint8_t> shortFrame = uidFrame();
    // Cutting to 18 bytes removes just the reserved pair. The frame must still be read, and give
    // an identifier equal to the full frame's with the same hash.
    shortFrame.resize(18);
    Ref<ESSBeaconInfo> bare =
        ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(bytes(shortFrame).get(), nullptr, rssi.get());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->beaconID()->isEqual(full->beaconID().get()));
    EXPECT_EQ(bare->beaconID()->hash(), full->beaconID()->hash());
    EXPECT_EQ(bare->telemetry(), nullptr);

    // Of the lengths around the valid ones, only 18 and 20 are accepted: 19 holds half of the
    // reserved pair, and 21 is the full frame with a zero appended by resize. At length 2 the type
    // byte is still right, so it is the length that refuses it.
    for (size_t length : {0u, 2u, 17u, 19u, 21u}) {
        std::vector<uint8_t> frame = uidFrame();
        frame.resize(length);
        EXPECT_EQ(
            ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(bytes(frame).get(), nullptr, rssi.get()),
            nullptr)
            << length;
    }
    // The length stays at a valid 20 bytes, so the refusal has to come from the type byte.
    std::vector<uint8_t> urlTyped = uidFrame();
    urlTyped[0] = 0x10;
    EXPECT_EQ(
        ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(bytes(urlTyped).get(), nullptr, rssi.get()),
        nullptr);
    EXPECT_EQ(ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(nullptr, nullptr, rssi.get()), nullptr);
}

TEST(Eddystone, EIDFramesGiveAnEightByteIdentifier) {
    Ref<NSNumber> rssi = NSNumber::numberWithInteger(-80);
    Ref<ESSBeaconInfo> eid = ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI(
        bytes({0x30, 0xF6, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}).get(), nullptr, rssi.get());
    ASSERT_TRUE(eid);
    // 0xF6 is 246, and 246 - 256 = -10.
    EXPECT_EQ(eid->txPower()->integerValue(), -10);
    // Beacon types are numbered apart from frame types: an EID beacon is 2 here, while
    // frameTypeForFrame gives 3 for an EID frame.
    EXPECT_EQ(eid->beaconID()->beaconType(), 2u);
    EXPECT_EQ(text(eid->beaconID()->description()), "0123456789ABCDEF");
    // Nine bytes leave seven for the identifier, one too few. The next check has all ten but
    // carries the UID type byte.
    EXPECT_EQ(ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI(
                  bytes({0x30, 0xF6, 1, 2, 3, 4, 5, 6, 7}).get(), nullptr, rssi.get()),
              nullptr);
    EXPECT_EQ(ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI(
                  bytes({0x00, 0xF6, 1, 2, 3, 4, 5, 6, 7, 8}).get(), nullptr, rssi.get()),
              nullptr);
}

TEST(Eddystone, URLFramesExpandTheirSchemeAndCodes) {
    struct c {
        std::vector<uint8_t> frame;
        const char *url;
    } cases[] = {
        {{0x10, 0xEB, 0x01, 'a', 'b', 'c', 0x07}, "https://www.abc.com"},
        {{0x10, 0xEB, 0x00, 'w', 'i', 'k', 'i', 0x01, 'x'}, "http://www.wiki.org/x"},
        {{0x10, 0xEB, 0x03, 'n', 'e', 't', 0x05, 'a', 0x0D}, "https://net.biz/a.gov"},
        {{0x10, 0xEB, 0x02, 's', 0x04, 's', 0x0B, 0x02, 0x09, 0x03, 0x0A, 0x06, 0x0C, 0x08, 0x00},
         "http://s.info/s.info.edu/.edu.net/.net.gov/.biz.org.com/"},
        {{0x10, 0xEB, 0x02}, "http://"},
        // 17 URL bytes: the largest frame.
        {{0x10, 0,   0x02, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
          'h',  'i', 'j',  'k', 'l', 'm', 'n', 'o', 'p', 0x07},
         "http://abcdefghijklmnop.com"},
        {{0x10, 0,   0x02, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
          'i',  'j', 'k',  'l', 'm', 'n', 'o', 'p', 'q', 0x07},
         nullptr},
        {{0x10, 0xEB, 0x04, 'a', 0x07}, nullptr},
        {{0x10, 0xEB, 0xFF, 'a', 0x07}, nullptr},
        {{0x10, 0xEB}, nullptr},
        // Reserved bytes are no URL text.
        {{0x10, 0xEB, 0x02, 'a', 0x0E}, nullptr},
        {{0x10, 0xEB, 0x02, 'a', 0x20, 'b'}, nullptr},
        {{0x10, 0xEB, 0x02, 'a', 0x7F}, nullptr},
        {{0x10, 0xEB, 0x02, 'a', 0xC3, 0xA9}, nullptr},
        {{0x00, 0xEB, 0x02, 'a', 0x07}, nullptr},
    };
    for (const c &k : cases) {
        Ref<NSURL> url = ESSBeaconInfo::parseURLFromFrameData(bytes(k.frame).get());
        // A null url in the table means the frame must be refused, and both sides then read
        // "<nil>". The 20-byte limit applies to the encoded frame: the largest row expands to 27
        // characters.
        EXPECT_EQ(url ? url->absoluteString()->utf8() : "<nil>", k.url ? k.url : "<nil>") << k.frame.size();
        EXPECT_EQ(text(ESSBeaconInfo::URLStringFromFrameData(bytes(k.frame).get())), k.url ? k.url : "<nil>");
    }
    EXPECT_EQ(ESSBeaconInfo::parseURLFromFrameData(nullptr), nullptr);
    EXPECT_EQ(text(ESSBeaconInfo::getURLScheme(0)), "http://www.");
    EXPECT_EQ(ESSBeaconInfo::getURLScheme(-1), nullptr);
    // Codes that stand for no ending are taken as characters, so 0x41 comes back as "A".
    EXPECT_EQ(text(ESSBeaconInfo::getEncodedString(0x41)), "A");
    EXPECT_EQ(text(ESSBeaconInfo::getEncodedString(0x0D)), ".gov");
    EXPECT_EQ(ESSBeaconInfo::getEncodedString(-1), nullptr); // 0xFF
    // The low byte of 0x141 is 0x41, so cutting the argument down to a byte would wrongly give
    // "A". The whole value has to be range checked.
    EXPECT_EQ(ESSBeaconInfo::getEncodedString(0x141), nullptr);
}

TEST(Eddystone, TLMFramesReadTheirFieldsBigEndian) {
    // After type and version come two bytes of battery, two of temperature, four of count and four
    // of time. In the first row 0x0BB8 is 3000 mV, 0x1980 is 6528 and 6528 / 256 = 25.5 degrees,
    // and 0x2710 is 10000 tenths, or 1000 seconds. The temperature is signed, so 0xFF80 is -128 /
    // 256 = -0.5. The time is not: 0xFFFFFFFF must give 429496729.5 and not a negative figure.
    struct c {
        std::vector<uint8_t> frame;
        std::optional<uint16_t> mv;
        std::optional<double> celsius;
        uint32_t count;
        double seconds;
    } cases[] = {
        {{0x20, 0x00, 0x0B, 0xB8, 0x19, 0x80, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x27, 0x10},
         3000,
         25.5,
         100,
         1000.0},
        {{0x20, 0x00, 0x0C, 0xE4, 0xFF, 0x80, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF},
         3300,
         -0.5,
         0x12345678,
         429496729.5},
        // Not reported: a battery of 0 mV and the temperature 0x8000.
        {{0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
         std::nullopt,
         std::nullopt,
         1,
         0.1},
        {{0x20, 0x00, 0x00, 0x01, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 32767 / 256.0, 0, 0},
    };
    for (const c &k : cases) {
        std::optional<pavo::device::EddystoneTelemetry> t = pavo::device::readTelemetry(bytes(k.frame).get());
        ASSERT_TRUE(t);
        // Optionals are compared whole, so a battery that is not reported must be empty; a stored
        // 0 would fail.
        EXPECT_EQ(t->batteryMillivolts, k.mv);
        EXPECT_EQ(t->temperature, k.celsius);
        EXPECT_EQ(t->advertisingCount, k.count);
        EXPECT_DOUBLE_EQ(t->secondsSinceBoot, k.seconds);
    }
    // The third row reports neither battery nor temperature. In the dictionary their keys must be
    // absent, so a reader has to handle a nil lookup, while the count is still there.
    Ref<NSDictionary> values = ESSBeaconInfo::telemetryForFrameData(bytes(cases[2].frame).get());
    ASSERT_TRUE(values);
    EXPECT_EQ(values->objectForKey("batteryMillivolts"_ns.get()), nullptr);
    EXPECT_EQ(values->objectForKey("temperature"_ns.get()), nullptr);
    EXPECT_EQ(static_cast<NSNumber *>(values->objectForKey("advertisingCount"_ns.get()))->integerValue(), 1);
    // The encrypted form (version 1, 18 bytes), a wrong length and another frame type are unreadable.
    std::vector<uint8_t> etlm = {0x20, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAB, 0xCD, 0x01, 0x02};
    EXPECT_FALSE(pavo::device::readTelemetry(bytes(etlm).get()));
    // One byte short of 14, with type and version still right.
    std::vector<uint8_t> shortTLM(cases[0].frame.begin(), cases[0].frame.end() - 1);
    EXPECT_FALSE(pavo::device::readTelemetry(bytes(shortTLM).get()));
    // Here the length is right and only the type byte is wrong.
    std::vector<uint8_t> uidTyped = cases[0].frame;
    uidTyped[0] = 0x00;
    EXPECT_FALSE(pavo::device::readTelemetry(bytes(uidTyped).get()));
    EXPECT_EQ(ESSBeaconInfo::telemetryForFrameData(nullptr), nullptr);
}

TEST(Eddystone, IdentifiersAndSightingsCompareByTypeAndBytes) {
    Ref<NSData> eight = bytes({1, 2, 3, 4, 5, 6, 7, 8});
    // The same eight bytes under types 1 and 2 must make different identifiers, so equality can't
    // rest on the bytes alone.
    Ref<ESSBeaconID> uid = ESSBeaconID::alloc()->initWithType_beaconID(1, eight.get());
    Ref<ESSBeaconID> eid = ESSBeaconID::alloc()->initWithType_beaconID(2, eight.get());
    Ref<ESSBeaconID> eidAgain = ESSBeaconID::alloc()->initWithType_beaconID(2, eight.get());
    // An identifier may be made without bytes. Two such are equal when their types match, and
    // unequal to one that has bytes, so isEqual must cope with nil on either side.
    Ref<ESSBeaconID> none = ESSBeaconID::alloc()->initWithType_beaconID(2, nullptr);
    Ref<ESSBeaconID> noneAgain = ESSBeaconID::alloc()->initWithType_beaconID(2, nullptr);
    EXPECT_FALSE(uid->isEqual(eid.get()));
    EXPECT_TRUE(eid->isEqual(eidAgain.get()));
    EXPECT_FALSE(eid->isEqual(nullptr));
    // The argument is the very data the identifier was made from; an object of another class is
    // unequal whatever it holds.
    EXPECT_FALSE(eid->isEqual(eight.get()));
    EXPECT_FALSE(eid->isEqual(none.get()));
    EXPECT_TRUE(none->isEqual(noneAgain.get()));
    // Copying hands back the same object, so a copy shares identity with its source.
    EXPECT_EQ(eid->copy().get(), eid.get());
    EXPECT_EQ(text(ESSBeaconID::alloc()->initWithType_beaconID(1, bytes({0x0A, 0xFF}).get())->description()),
              "0AFF");
    // Reading an unknown key gives nil, and setting one on the next line must pass quietly, where
    // Foundation's own key-value coding would raise an exception.
    EXPECT_EQ(eid->valueForKey("noSuchKey"_ns.get()), nullptr);
    eid->setValue_forKey("x"_ns.get(), "noSuchKey"_ns.get());

    // Power and telemetry are held fixed, so two sightings made here differ only in identifier and
    // signal strength.
    auto seen = [&](ESSBeaconID *id, NSInteger rssi) {
        return ESSBeaconInfo::alloc()->initWithBeaconID_txPower_RSSI_telemetry(
            id, NSNumber::numberWithInteger(-20).get(), NSNumber::numberWithInteger(rssi).get(), nullptr);
    };
    // Signal strength is left out of equality: the same beacon heard at -50 and at -90 counts as
    // one. The hash must leave it out too, as checked below, or equal sightings could land apart
    // in a hashed collection.
    EXPECT_TRUE(seen(eid.get(), -50)->isEqual(seen(eidAgain.get(), -90).get()));
    EXPECT_FALSE(seen(uid.get(), -50)->isEqual(seen(eid.get(), -50).get()));
    EXPECT_EQ(seen(eid.get(), -50)->hash(), seen(eidAgain.get(), -90)->hash());

    // The text supplies only the identifier, and its length is not held to 16 bytes. Type 1, RSSI
    // -100 and power -20 are filled in, and telemetry stays nil.
    Ref<ESSBeaconInfo> test = ESSBeaconInfo::testBeaconFromBeaconIDString("0aFF"_ns.get());
    EXPECT_EQ(text(test->description()), "Eddystone, id: 0AFF, RSSI: -100, txPower: -20");
    EXPECT_EQ(test->beaconID()->beaconType(), 1u);
    EXPECT_EQ(test->telemetry(), nullptr);
}

TEST(Eddystone, HexTextReadsInPairs) {
    // Bad input is never refused. "zz" has no leading digit and reads as 0x00, "az" stops after
    // the a and gives 0x0A, and an odd last digit is dropped, so "abc" gives just 0xAB and "a"
    // nothing.
    struct c {
        const char *hex;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0aFF", {0x0A, 0xFF}}, {"zz10", {0x00, 0x10}}, {"az", {0x0A}}, {"abc", {0xAB}}, {"a", {}}, {"", {}}};
    for (const c &k : cases) {
        Ref<NSData> got = ESSBeaconInfo::hexStringToNSData(NSString::fromUTF8(k.hex).get());
        EXPECT_EQ(std::vector<uint8_t>(got->bytes(), got->bytes() + got->length()), k.bytes) << k.hex;
    }
    // Nil text gives empty data, not nil, so the result can be used without a null check.
    EXPECT_EQ(ESSBeaconInfo::hexStringToNSData(nullptr)->length(), 0u);
}

// The empty subclass gives these script tests a suite name of their own on top of the shared
// fixture.
class EddystoneScripts : public data_test::DataScript {};

// global = ESSBeaconInfo.name(args...), each argument an assembler operand.
std::string classCall(const std::string &global, const std::string &name,
                      const std::vector<std::string> &args) {
    // The class is loaded twice: once to fetch the method from it, and again into r2 to be passed
    // as the receiver.
    std::string code = "  LOADG r1, \"ESSBeaconInfo\"\n  LOADK r2, \"" + name +
                       "\"\n  LOAD r1, r1, r2\n  LOADG r2, \"ESSBeaconInfo\"\n";
    // Each entry is a whole instruction that names its own register, so a caller must fill r3, r4
    // and so on without a gap. Only the number of entries is counted: three arguments end in "CALL
    // r1, r1, 4", the receiver included.
    for (size_t i = 0; i < args.size(); i++)
        code += "  " + args[i] + "\n";
    return code + "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global + "\"\n";
}
std::string readInto(const std::string &global, const std::string &receiver, const std::string &key) {
    // There is no CALL here: loading the key already yields the property's value.
    return "  LOADG r1, \"" + receiver + "\"\n  LOADK r2, \"" + key +
           "\"\n  LOAD r1, r1, r2\n  STOREG r1, \"" + global + "\"\n";
}

TEST_F(EddystoneScripts, AScriptReadsFramesIntoSightings) {
    openProject(R"({"objects": []})");
    // The steps build on each other through globals: "frame" must exist before "info", and "info"
    // before its four properties are read. A script uses the method name without its later parts,
    // so beaconInfoForUIDFrameData_telemetry_RSSI is called as beaconInfoForUIDFrameData, with
    // telemetry and RSSI as the second and third arguments.
    std::string body =
        classCall("frame", "hexStringToNSData", {"LOADK r3, \"00EBEDD1EBEAC04E5DEFA0170BDB87539B670000\""}) +
        classCall("info", "beaconInfoForUIDFrameData",
                  {"LOADG r3, \"frame\"", "LOADK r4, null", "LOADK r5, -60"}) +
        readInto("id", "info", "beaconID") + readInto("power", "info", "txPower") +
        readInto("rssi", "info", "RSSI") + readInto("type", "id", "beaconType") +
        classCall("kind", "frameTypeForFrame", {"LOADG r3, \"frame\""}) +
        classCall("urlFrame", "hexStringToNSData", {"LOADK r3, \"10EB0161626307\""}) +
        classCall("url", "URLStringFromFrameData", {"LOADG r3, \"urlFrame\""}) +
        classCall("tlmFrame", "hexStringToNSData", {"LOADK r3, \"20000BB819800000006400002710\""}) +
        classCall("tlm", "telemetryForFrameData", {"LOADG r3, \"tlmFrame\""});
    ASSERT_TRUE(run(data_test::program("", body))) << last_error();
    Ref<ESSBeaconInfo> info = native<ESSBeaconInfo>("info");
    ASSERT_TRUE(info);
    EXPECT_EQ(text(info->beaconID()->description()), "EDD1EBEAC04E5DEFA0170BDB87539B67");
    // The identifier the script read must be the very object the sighting holds, not a copy made
    // on the way.
    EXPECT_EQ(native<ESSBeaconID>("id").get(), info->beaconID().get());
    EXPECT_EQ(global("power").n, -21);
    EXPECT_EQ(global("rssi").n, -60);
    EXPECT_EQ(global("type").n, 1);
    EXPECT_EQ(global("kind").n, 1);
    EXPECT_EQ(brindle_test_text(global("url")), "https://www.abc.com");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(describe(global("tlm")).rfind("Map:", 0), 0u) << describe(global("tlm"));
    // 3000 is the battery figure, from the bytes 0B B8 in the telemetry frame.
    EXPECT_NE(describe(global("tlm")).find("3000"), std::string::npos) << describe(global("tlm"));
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace eddystone_test
