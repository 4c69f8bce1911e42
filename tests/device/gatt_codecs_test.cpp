// Characteristic value codecs against byte tables written from the
// published characteristic formats, the SFLOAT number format, and the UUID
// texts and names the Bluetooth classes share.
#include "device/bluetooth/BTRegisteredUUID.h"
#include "device/bluetooth/PAVOGATTCodecs.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateComponents.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace gatt_codecs_test {

using pavo::device::gatt_decode_value;
using pavo::device::gatt_encode_value;
using pavo::device::sfloat_decode;
using pavo::device::sfloat_encode;

Ref<NSData> bytes(std::vector<uint8_t> b) {
    return NSData::fromVector(std::move(b));
}
std::string hex(NSData *data) {
    // Nil data reads as "nil" and empty data as an empty text, so the tables can tell a refusal
    // from a value without bytes.
    if (!data) return "nil";
    std::string out;
    char two[4];
    // The element type has to be unsigned: a signed char holding 0xFF would be widened to a
    // negative int and print as FFFFFFFF.
    for (unsigned char c : data->view()) {
        snprintf(two, sizeof two, "%02X", c);
        out += (out.empty() ? "" : " ") + std::string(two);
    }
    return out;
}
// The tables compare descriptions, so they check the value and not the class: a number 72 and the
// text "72" would look the same.
std::string describe(NSObject *o) {
    return o ? o->description()->utf8() : "nil";
}
Ref<NSString> s(const char *t) {
    return NSString::fromUTF8(t);
}

// What a peripheral sends, read the way the published layout gives it.
TEST(GATTCodecs, DecodeTable) {
    // Numbers come low byte first: 2C 01 is 0x012C, or 300, and the three bytes 01 02 03 are
    // 0x030201, or 197121. For 2A37 the first byte is flags: bit 0 makes the rate 16 bits wide,
    // bit 3 declares energy expended and bit 4 RR intervals. Only the rate is returned, yet a
    // declared field that is missing makes the whole value nil.
    struct Case {
        const char *uuid;
        std::vector<uint8_t> value;
        const char *decoded;
    } cases[] = {
        {"2A37", {0x00, 0x48}, "72"},                    // 8-bit rate
        {"2A37", {0x01, 0x2C, 0x01}, "300"},             // 16-bit rate
        {"2A37", {0x09, 0x2C, 0x01, 0x10, 0x00}, "300"}, // energy expended follows
        {"2A37", {0x08, 0x48}, "nil"},                   // energy expended declared, missing
        {"2A37", {0x10, 0x48}, "nil"},                   // RR intervals declared, none
        {"2A37", {0x10, 0x48, 0x00, 0x04}, "72"},
        {"2A37", {0x01, 0x2C}, "nil"},
        {"2A38", {0x02}, "2"},
        {"2A39", {0x01}, "1"},
        {"2A47", {0x0A, 0x01}, "266"},
        {"2A47", {0x07}, "7"},
        {"2A47", {0x01, 0x02, 0x03}, "0"}, // any other length
        {"2A48", {0xFF, 0x03}, "1023"},
        {"2A46", {0x00, 0x01}, ""},
        {"2A46", {0x00, 0x01, 'h', 'i', 0x00, 'x'}, "hi"}, // ends at a zero byte
        {"2A46", {0x00, 0x01, 0xFF}, "nil"},               // not UTF-8
        {"2A46", {0x00}, "nil"},
        {"2A45", {0x00, 0x05}, "5"},
        {"2A45", {0x00}, "nil"},
        {"2A44", {0x03, 0x00}, "3"},
        {"2A56", {0x01}, "1"},
        {"2A58", {0x34, 0x12}, "4660"},
        {"2A58", {0x34}, "nil"},
        {"2A19", {0x64}, "100"},
        {"2A49", {0x1F, 0x00}, "31"},
        {"2A9B", {0x01, 0x02, 0x03, 0x04}, "67305985"},
        {"2AA5", {0x01, 0x02, 0x03}, "197121"},
        {"2AA5", {0x01, 0x02}, "nil"},
        {"FFF0", {0x01}, "nil"}, // no codec
        {"2A19", {}, "nil"},     // empty value
    };
    for (const Case &c : cases) {
        Ref<NSObject> value = gatt_decode_value(s(c.uuid).get(), bytes(c.value).get());
        EXPECT_EQ(describe(value.get()), c.decoded) << c.uuid << " " << hex(bytes(c.value).get());
    }
    // Nil data gives nil even for a UUID that has a codec.
    EXPECT_FALSE(gatt_decode_value(s("2A19").get(), nullptr));
}

// What scripts write, as the bytes the published layout wants.
// Scripts name the characteristic in any spelling a UUID is written in.
TEST(GATTCodecs, TheScriptFormsReadEverySpellingOfTheUUID) {
    // The table above gives gatt_decode_value the short upper-case text. PAVOGATTCodecs has to
    // bring lower case and the long form to the same codec.
    for (const char *uuid : {"2A37", "2a37", "00002A37-0000-1000-8000-00805F9B34FB"})
        EXPECT_EQ(
            describe(PAVOGATTCodecs::decodeValue_forCharacteristic(bytes({0x01, 0x2C, 0x01}).get(), s(uuid))
                         .get()),
            "300")
            << uuid;
    // Text that is no UUID at all, like the nil UUID after it, ends in nil and not in an error.
    EXPECT_EQ(
        describe(PAVOGATTCodecs::decodeValue_forCharacteristic(bytes({0x01}).get(), s("not a uuid")).get()),
        "nil");
    EXPECT_EQ(describe(PAVOGATTCodecs::decodeValue_forCharacteristic(bytes({0x01}).get(), nullptr).get()),
              "nil");
    // 80 is 0x50; the lower-case UUID shows that encoding accepts the same spellings.
    EXPECT_EQ(hex(PAVOGATTCodecs::encodeValue_forCharacteristic(NSNumber::numberWithInt(80).get(), s("2a19"))
                      .get()),
              "50");
}

TEST(GATTCodecs, EncodeTable) {
    // A heart rate is written in one fixed form: flags 0x09 for a 16-bit rate with energy
    // expended, the rate, then zero energy. So 72 takes two bytes, 48 00, though one would hold
    // it, and decoding followed by encoding need not give the same bytes back. Numeric text counts
    // as a number, with leading spaces skipped. For 2A45 a count above 254 or below zero becomes
    // FF, while 2A39 writes 01 whatever text it is given.
    struct Case {
        const char *uuid;
        Ref<NSObject> value;
        const char *encoded;
    } cases[] = {
        {"2A37", NSNumber::numberWithInt(300), "09 2C 01 00 00"},
        {"2A37", s("72"), "09 48 00 00 00"},
        {"2A38", NSNumber::numberWithInt(0x102), "02"}, // the low 8 bits
        {"2A39", s("anything"), "01"},
        {"2A47", NSNumber::numberWithInt(266), "0A 01"},
        {"2A46", s("hi"), "00 01 68 69"},
        {"2A46", NSNumber::numberWithInt(3), "nil"},
        {"2A45", NSNumber::numberWithInt(253), "00 FD"},
        {"2A45", NSNumber::numberWithInt(254), "00 FE"}, // a count, not "more than 254"
        {"2A45", NSNumber::numberWithInt(300), "00 FF"},
        {"2A45", NSNumber::numberWithInt(-1), "00 FF"},
        {"2A44", NSNumber::numberWithInt(2), "02 00"},
        {"2A56", s("  -1"), "FF"},
        {"2A58", s("words"), "00 00"},     // text without digits counts as 0
        {"2A19", NSArray::array(), "nil"}, // neither number nor text
        {"2A9B", NSNumber::numberWithUnsignedInt(0x04030201), "01 02 03 04"},
        {"2AA5", NSNumber::numberWithInt(0x030201), "01 02 03"},
        {"FFF0", NSNumber::numberWithInt(1), "nil"},
        {"FFF0", bytes({0xAB}), "AB"}, // bytes pass for any UUID
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(gatt_encode_value(s(c.uuid).get(), c.value.get()).get()), c.encoded)
            << c.uuid << " " << describe(c.value.get());
    // A nil value gives nil, not a zero byte.
    EXPECT_FALSE(gatt_encode_value(s("2A19").get(), nullptr));
}

TEST(GATTCodecs, BloodPressureBothWays) {
    // Flags: kPa, time stamp, pulse rate, user ID, status.
    std::vector<uint8_t> value = {0x1F, 0x78, 0x00, 0x50, 0x00, 0x5A, 0x00, // 120, 80, 90
                                  0xE8, 0x07, 12,   17,   9,    30,   5,    // 2024-12-17 09:30:05
                                  0x48, 0x00,                               // pulse 72
                                  0x03,                                     // user 3
                                  0x2D, 0x00};                              // status 101101b
    // Flags 0x1F declare every optional field, so the value takes 1 byte of flags, 6 of readings,
    // 7 of time, 2 of pulse, 1 of user and 2 of status: 19 in all. The year is low byte first, E8
    // 07 being 0x07E8, or 2024.
    Ref<NSObject> decoded = gatt_decode_value(s("2A35").get(), bytes(value).get());
    auto *d = dynamic_cast<NSDictionary *>(decoded.get());
    // The cast gives null both for a refused value and for another class. Stopping here keeps the
    // lookups below from going through a null pointer.
    ASSERT_TRUE(d);
    auto at = [&](const char *key) { return describe(d->objectForKey(s(key).get())); };
    // The readings are compared as numbers because the text form of a float is not what is being
    // checked. A missing key gives -1, which matches none of the expected readings.
    auto number = [&](const char *key) {
        auto *n = dynamic_cast<NSNumber *>(d->objectForKey(s(key).get()));
        return n ? n->floatValue() : -1.0f;
    };
    EXPECT_EQ(number("Systolic"), 120);
    EXPECT_EQ(number("Diastolic"), 80);
    EXPECT_EQ(number("MeanArterialPressure"), 90);
    EXPECT_EQ(number("PulseRate"), 72);
    EXPECT_EQ(at("UserID"), "3");
    EXPECT_EQ(at("BloodPressureUnitsFlag"), "1");
    EXPECT_EQ(at("MeasurementStatusFlag"), "1");
    // The published status layout: bits 0-2 flags, bits 3-4 the pulse-rate range, bit 5 the position.
    EXPECT_EQ(at("BodyMovementDetectionFlag"), "1");
    // Status 0x2D is 101101b. From the lowest bit up: movement 1, cuff fit 0, irregular pulse 1,
    // the two range bits 01 and so 1, position 1.
    EXPECT_EQ(at("CuffFitDetectionFlag"), "0");
    EXPECT_EQ(at("IrregularPulseDetectionFlag"), "1");
    EXPECT_EQ(at("PulseRateRangeDetectionFlags"), "1");
    EXPECT_EQ(at("MeasurementPositionDetectionFlag"), "1");
    auto *stamp = dynamic_cast<NSDate *>(d->objectForKey("TimeStamp"_ns.get()));
    ASSERT_TRUE(stamp);
    // The stamp carries no time zone and is read back through the current calendar. The decoder
    // must therefore take it as that calendar's local time, or the day could come out as 16 on
    // some hosts.
    Ref<NSDateComponents> c = NSCalendar::currentCalendar()->components_fromDate(
        NSCalendarUnit(NSCalendarUnitYear | NSCalendarUnitDay | NSCalendarUnitSecond), stamp);
    EXPECT_EQ(c->year(), 2024);
    EXPECT_EQ(c->day(), 17);
    EXPECT_EQ(c->second(), 5);
    // And back to the same bytes.
    EXPECT_EQ(hex(gatt_encode_value(s("2A35").get(), d).get()), hex(bytes(value).get()));
    // A value shorter than its flags declare.
    value.pop_back();
    // With its last byte gone the value has 18 of the 19 bytes declared. It is refused whole,
    // without handing back the readings that are still complete.
    EXPECT_FALSE(gatt_decode_value(s("2A35").get(), bytes(value).get()));

    // Encoding works out the flags from the keys that are present. With the three readings alone
    // they are 00 and the value ends after 7 bytes.
    Ref<NSMutableDictionary> plain = NSMutableDictionary::dictionary();
    plain->setObject_forKey(NSNumber::numberWithFloat(120), "Systolic"_ns.get());
    plain->setObject_forKey(NSNumber::numberWithFloat(80), "Diastolic"_ns.get());
    plain->setObject_forKey(NSNumber::numberWithFloat(90), "MeanArterialPressure"_ns.get());
    EXPECT_EQ(hex(gatt_encode_value(s("2A35").get(), plain.get()).get()), "00 78 00 50 00 5A 00");
    // Adding the user ID sets bit 3, which turns the flags into 08, and appends the single byte
    // 03.
    plain->setObject_forKey(NSNumber::numberWithInt(3), "UserID"_ns.get());
    EXPECT_EQ(hex(gatt_encode_value(s("2A35").get(), plain.get()).get()), "08 78 00 50 00 5A 00 03");
    // The cuff pressure: decoded under its own key, encoded from "Systolic".
    Ref<NSObject> cuff = gatt_decode_value(s("2A36").get(), bytes({0x00, 0x7D, 0xF0, 1, 2, 3, 4}).get());
    // The reading 7D F0 is the word 0xF07D: exponent -1 and mantissa 125, so 12.5. The four bytes
    // after it do not affect that figure.
    auto *cd = dynamic_cast<NSDictionary *>(cuff.get());
    ASSERT_TRUE(cd);
    auto *pressure = dynamic_cast<NSNumber *>(cd->objectForKey("CurrentCuffPressure"_ns.get()));
    ASSERT_TRUE(pressure);
    EXPECT_EQ(pressure->floatValue(), 12.5f);
    EXPECT_FALSE(cd->objectForKey("Systolic"_ns.get()));
    // The decoded dictionary has no "Systolic" key, so encoding it again gives zeros. Unlike 2A35,
    // this value does not survive the round trip unless the caller supplies that key.
    EXPECT_EQ(hex(gatt_encode_value(s("2A36").get(), cd).get()), "00 00 00 00 00 00 00");
    // 2A35 needs a dictionary; a bare number is refused.
    EXPECT_FALSE(gatt_encode_value(s("2A35").get(), NSNumber::numberWithInt(1).get()));
}

TEST(GATTCodecs, SFLOAT) {
    // The top four bits are a signed power of ten and the low twelve a signed mantissa. 0xF07D is
    // 125 with exponent -1, or 12.5, and 0xFFFB is -5 with exponent -1, or -0.5. The table stops
    // at 2045 either way because the mantissas 0x7FE and 0x802, just beyond, stand for the
    // infinities.
    struct Case {
        float value;
        uint16_t word;
    } roundTrips[] = {{12.5f, 0xF07D}, {120, 0x0078},  {-0.5f, 0xFFFB},
                      {0, 0x0000},     {2045, 0x07FD}, {-2045, 0x0803}};
    for (const Case &c : roundTrips) {
        EXPECT_EQ(sfloat_encode(c.value), c.word) << c.value;
        EXPECT_FLOAT_EQ(sfloat_decode(c.word), c.value) << std::hex << c.word;
    }
    // Keeping the tenth would need the mantissa 12345, far above 2045, so the value is rounded to
    // a whole number.
    EXPECT_EQ(sfloat_encode(1234.5f), 0x04D3); // mantissa 1235, exponent 0
    // The largest finite value is 2045 times 10 to the 7th, or 2.045e10, so 3e10 becomes infinity;
    // the next line does the same below zero.
    EXPECT_EQ(sfloat_encode(3e10f), 0x07FE);
    EXPECT_EQ(sfloat_encode(-3e10f), 0x0802);
    // The smallest step is 10 to the minus 8th; half of that is written as zero.
    EXPECT_EQ(sfloat_encode(5e-9f), 0x0000);
    EXPECT_EQ(sfloat_encode(NAN), 0x07FF);
    EXPECT_TRUE(std::isnan(sfloat_decode(0x07FF)));
    // The mantissa here is 0x800 and the exponent 3. It must read as not a number, not as
    // -2048000.
    EXPECT_TRUE(std::isnan(sfloat_decode(0x3800))); // the special values ignore the exponent
    EXPECT_EQ(sfloat_decode(0x07FE), INFINITY);
    EXPECT_EQ(sfloat_decode(0x0802), -INFINITY);
}

TEST(BluetoothUUIDs, TextsAndNames) {
    NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
    Ref<BTRegisteredUUID> names = BTRegisteredUUID::sharedManager();
    // The lookup drops a leading "0x" but otherwise matches the text exactly, so "2a37" and
    // "0X2A37" find nothing. Callers holding other spellings have to bring them to this form
    // first.
    EXPECT_EQ(describe(names->nameForUUIDString("0x2A37"_ns.get()).get()), "Heart Rate Measurement");
    EXPECT_EQ(describe(names->nameForUUIDString("2A37"_ns.get()).get()), "Heart Rate Measurement");
    EXPECT_EQ(describe(names->nameForUUIDString("2a37"_ns.get()).get()), "nil"); // case counts
    EXPECT_EQ(describe(names->nameForUUIDString("0X2A37"_ns.get()).get()), "nil");
    EXPECT_EQ(describe(names->nameForUUID(0x180D).get()), "Heart Rate");
    EXPECT_EQ(describe(names->nameForUUIDString("0x180F"_ns.get()).get()), "Battery Service");
    // The short form whatever spelling a backend used.
    Ref<CBUUID> longForm = CBUUID::UUIDWithString("0000180d-0000-1000-8000-00805f9b34fb"_ns);
    Ref<CBUUID> shortForm = CBUUID::UUIDWithString("180D"_ns);
    ASSERT_TRUE(longForm);
    // A UUID built on the Bluetooth base and its four-digit form must be equal, whichever of the
    // two a backend reports.
    EXPECT_TRUE(longForm->isEqual(shortForm.get()));
    EXPECT_EQ(describe(BTRegisteredUUID::representativeString(longForm.get()).get()), "180D");
    EXPECT_EQ(describe(BTRegisteredUUID::CBUUIDDescription(longForm.get()).get()), "Heart Rate");
    Ref<CBUUID> custom = CBUUID::UUIDWithString("e20a39f4-73f5-4bc4-a12f-17d1ad07a961"_ns);
    // A UUID off the base can't be shortened, so it keeps its full length and only changes to
    // upper case.
    EXPECT_EQ(describe(BTRegisteredUUID::representativeString(custom.get()).get()),
              "E20A39F4-73F5-4BC4-A12F-17D1AD07A961");
    // A UUID without a name gives "Unknown" here, whereas nameForUUIDString gives nil.
    EXPECT_EQ(describe(BTRegisteredUUID::CBUUIDDescription(custom.get()).get()), "Unknown");
    // Malformed text yields no object, so a UUID made from text has to be checked before use.
    EXPECT_FALSE(CBUUID::UUIDWithString("180"_ns));
    EXPECT_FALSE(CBUUID::UUIDWithString("zz0D"_ns));
    // Valid means exactly four hex digits or the full dashed form, in either case. The "0x" prefix
    // that the name lookup accepts is refused here, as are eight digits, and a stray leading x
    // shows that the whole text must match and not just its end.
    struct Valid {
        const char *text;
        BOOL valid;
    } texts[] = {{"180d", YES},  {"180D", YES},    {"E20A39F4-73F5-4BC4-A12F-17D1AD07A961", YES}, {"180", NO},
                 {"0x180D", NO}, {"0000180D", NO}, {"xE20A39F4-73F5-4BC4-A12F-17D1AD07A961", NO}, {"", NO}};
    for (const Valid &v : texts)
        EXPECT_EQ(BTRegisteredUUID::isValidCBUUIDString(s(v.text).get()), v.valid) << v.text;
}

} // namespace gatt_codecs_test
