/*
 * Translates between the bytes of known GATT characteristics and the objects scripts use. A lookup
 * by UUID text picks a decoder or encoder from one shared table; simple integers use generic field
 * codecs, while heart rate, alerts and blood pressure have their own. Multi-byte fields are
 * little-endian, and blood pressure values go through the 16-bit SFLOAT conversion near the end. A
 * null result means the value was refused: unknown UUID, too few bytes or an object of the wrong
 * type. Apart from the table, which is built once and then only read, the codecs keep no state.
 */
#include "device/bluetooth/PAVOGATTCodecs.h"

#include "platform/foundation/NSCalendar.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDateComponents.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOGATTCodecs)

namespace gatt_codecs {

using Bytes = std::vector<uint8_t>;
using Decoder = std::function<Ref<NSObject>(const uint8_t *, size_t)>;
using Encoder = std::function<Ref<NSData>(NSObject *)>;

// Reads n bytes with the least significant first, so 34 12 gives 0x1234. The caller has to check
// that n bytes exist, and n may be at most 4, since a wider shift of a 32-bit value is undefined.
uint32_t le(const uint8_t *p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Counterpart of le: appends the low n bytes of v, least significant first, and drops higher bits.
// n may be at most 4 here too.
void put(Bytes &out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

Ref<NSData> toData(const Bytes &bytes) {
    return NSData::dataWithBytes_length(bytes.data(), bytes.size());
}

// A number as it is; a text by its integer value (blanks, a sign, digits;
// 0 without them); nothing for anything else.
bool integerOf(NSObject *object, uint64_t &out) {
    if (auto *n = dynamic_cast<NSNumber *>(object)) {
        // Negative numbers wrap to their two's complement form, so -1 written as a two-byte field
        // becomes FF FF.
        out = uint64_t(n->longLongValue());
        return true;
    }
    if (auto *s = dynamic_cast<NSString *>(object)) {
        out = uint64_t(std::strtoll(s->utf8().c_str(), nullptr, 10));
        return true;
    }
    return false;
}

// The NSNumber type follows the field's width; three-byte and four-byte fields both become
// unsigned int.
Ref<NSNumber> unsignedNumber(uint32_t v, size_t size) {
    if (size == 1) return NSNumber::numberWithUnsignedChar(uint8_t(v));
    if (size == 2) return NSNumber::numberWithUnsignedShort(uint16_t(v));
    return NSNumber::numberWithUnsignedInt(v);
}

// Refuses values shorter than the field, but accepts longer ones and ignores the extra bytes.
Decoder fieldDecoder(size_t size) {
    return [size](const uint8_t *p, size_t n) -> Ref<NSObject> {
        if (n < size) return nullptr;
        return unsignedNumber(le(p, size), size);
    };
}

// Keeps only the low bytes that fit: 300 in a one-byte field is written as 2C, which is 44.
Encoder fieldEncoder(size_t size) {
    return [size](NSObject *object) -> Ref<NSData> {
        uint64_t v = 0;
        if (!integerOf(object, v)) return nullptr;
        Bytes out;
        put(out, uint32_t(v), size);
        return toData(out);
    };
}

// Returns only the rate, but walks the optional fields the flags announce so that a truncated
// packet is refused. For example, 09 48 00 00 00 has a two-byte rate and a two-byte energy field:
// next goes from 3 to 5, the length fits, and the result is 72.
Ref<NSObject> decodeHeartRate(const uint8_t *p, size_t n) {
    if (n < 2) return nullptr;
    const uint8_t flags = p[0];
    size_t next = 2;
    uint32_t rate = p[1];
    // Bit 0 selects a two-byte rate, which moves everything after it by one byte.
    if (flags & 0x01) {
        if (n < 3) return nullptr;
        rate = le(p + 1, 2);
        next = 3;
    }
    if (flags & 0x08) {
        next += 2;
        if (n < next) return nullptr;
    }
    // Bit 4 announces RR intervals, so at least one two-byte entry must follow the fields already
    // counted.
    if ((flags & 0x10) && n < next + 2) return nullptr;
    return NSNumber::numberWithUnsignedShort(uint16_t(rate));
}

// The flag byte 0x09 announces a two-byte rate and an energy field, so both must be written, the
// energy as zero. decodeHeartRate reads the result back to the same rate, up to 65535.
Ref<NSData> encodeHeartRate(NSObject *object) {
    uint64_t rate = 0;
    if (!integerOf(object, rate)) return nullptr;
    Bytes out{0x09};
    put(out, uint32_t(rate), 2);
    put(out, 0, 2);
    return toData(out);
}

// Takes one or two bytes as the category bits; any other length yields 0 and not null, unlike the
// other decoders.
Ref<NSObject> decodeAlertCategory(const uint8_t *p, size_t n) {
    if (n == 2) return NSNumber::numberWithUnsignedShort(uint16_t(le(p, 2)));
    if (n == 1) return NSNumber::numberWithUnsignedShort(p[0]);
    return NSNumber::numberWithUnsignedShort(0);
}

// The text starts after two leading bytes and runs to the first zero byte or the end of the value.
// A value of exactly two bytes gives an empty string, and text that is not valid UTF-8 is refused.
Ref<NSObject> decodeNewAlert(const uint8_t *p, size_t n) {
    if (n < 2) return nullptr;
    size_t end = 2;
    while (end < n && p[end] != 0)
        end++;
    std::string_view text(reinterpret_cast<const char *>(p + 2), end - 2);
    if (!pavo::objc::isValidUTF8(text)) return nullptr;
    return NSString::fromValidUTF8(text);
}

// Accepts only strings and puts a fixed two-byte header before the UTF-8 text, with no terminator,
// since the decoder also stops at the end of the value.
Ref<NSData> encodeNewAlert(NSObject *object) {
    auto *text = dynamic_cast<NSString *>(object);
    if (!text) return nullptr;
    Bytes out{0x00, 0x01};
    out.insert(out.end(), text->utf8().begin(), text->utf8().end());
    return toData(out);
}

// Returns the second byte, the count; the category in front of it is not reported.
Ref<NSObject> decodeUnreadStatus(const uint8_t *p, size_t n) {
    if (n < 2) return nullptr;
    return NSNumber::numberWithUnsignedChar(p[1]);
}

Ref<NSData> encodeUnreadStatus(NSObject *object) {
    uint64_t count = 0;
    if (!integerOf(object, count)) return nullptr;
    // 0 to 254 are counts; 255 stands for more than 254.
    return toData({0x00, uint8_t(count > 254 ? 255 : count)});
}

// Returns the command byte alone, yet requires the category byte after it to be present.
Ref<NSObject> decodeControlPoint(const uint8_t *p, size_t n) {
    if (n < 2) return nullptr;
    return NSNumber::numberWithUnsignedChar(p[0]);
}

Ref<NSData> encodeControlPoint(NSObject *object) {
    uint64_t command = 0;
    if (!integerOf(object, command)) return nullptr;
    return toData({uint8_t(command), 0x00});
}

const char *const kStatusKeys[] = {"BodyMovementDetectionFlag", "CuffFitDetectionFlag",
                                   "IrregularPulseDetectionFlag"};
constexpr const char *kPulseRangeKey = "PulseRateRangeDetectionFlags";
constexpr const char *kPositionKey = "MeasurementPositionDetectionFlag";

// Both blood pressure characteristics share this layout: a flag byte, three two-byte slots, then
// the optional fields in flag order. With cuff set, only the first slot is reported.
Ref<NSObject> decodeBloodPressure(const uint8_t *p, size_t n, bool cuff) {
    if (n < 1) return nullptr;
    const uint8_t flags = p[0];
    // Checks the whole length up front so that the reads below need no checks of their own. All
    // four optional fields together need 7 + 7 + 2 + 1 + 2 = 19 bytes.
    size_t need = 7 + ((flags & 0x02) ? 7 : 0) + ((flags & 0x04) ? 2 : 0) + ((flags & 0x08) ? 1 : 0) +
                  ((flags & 0x10) ? 2 : 0);
    if (n < need) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    auto set = [&](const char *key, Ref<NSObject> value) {
        out->setObject_forKey(value.get(), NSString::fromUTF8(key).get());
    };
    auto sfloat = [&](size_t at) {
        return NSNumber::numberWithFloat(pavo::device::sfloat_decode(uint16_t(le(p + at, 2))));
    };
    if (cuff) {
        set("CurrentCuffPressure", sfloat(1));
    } else {
        set("Systolic", sfloat(1));
        set("Diastolic", sfloat(3));
        set("MeanArterialPressure", sfloat(5));
    }
    set("BloodPressureUnitsFlag", NSNumber::numberWithBool(flags & 0x01));
    set("TimeStampFlag", NSNumber::numberWithBool(flags & 0x02));
    set("PulseRateFlag", NSNumber::numberWithBool(flags & 0x04));
    set("UserIDFlag", NSNumber::numberWithBool(flags & 0x08));
    set("MeasurementStatusFlag", NSNumber::numberWithBool(flags & 0x10));
    // Optional fields begin after the flag byte and the three slots; each block must advance the
    // offset by its own size, or the later fields are read from the wrong place.
    size_t at = 7;
    if (flags & 0x02) {
        Ref<NSDateComponents> c = NSDateComponents::alloc();
        c->init();
        c->setYear(NSInteger(le(p + at, 2)));
        c->setMonth(p[at + 2]);
        c->setDay(p[at + 3]);
        c->setHour(p[at + 4]);
        c->setMinute(p[at + 5]);
        c->setSecond(p[at + 6]);
        // The parts are read in the current calendar. If they form no date, "TimeStamp" is left
        // out although "TimeStampFlag" stays set, and the offset still advances.
        if (Ref<NSDate> date = NSCalendar::currentCalendar()->dateFromComponents(c.get()))
            set("TimeStamp", date);
        at += 7;
    }
    if (flags & 0x04) {
        set("PulseRate", sfloat(at));
        at += 2;
    }
    if (flags & 0x08) {
        set("UserID", NSNumber::numberWithUnsignedChar(p[at]));
        at += 1;
    }
    if (flags & 0x10) {
        const uint32_t status = le(p + at, 2);
        // Bits 0 to 2 are the named flags, bits 3 and 4 the pulse range, bit 5 the position. A
        // status of 0x29 therefore sets body movement, range 1 and position.
        for (size_t bit = 0; bit < 3; bit++)
            set(kStatusKeys[bit], NSNumber::numberWithBool((status >> bit) & 1));
        set(kPulseRangeKey, NSNumber::numberWithUnsignedChar(uint8_t((status >> 3) & 3)));
        set(kPositionKey, NSNumber::numberWithBool((status >> 5) & 1));
    }
    return out;
}

// Writes the layout decodeBloodPressure reads. Only dictionaries are accepted, and a pressure that
// is absent or not a number is written as 0.
Ref<NSData> encodeBloodPressure(NSObject *object, bool cuff) {
    auto *d = dynamic_cast<NSDictionary *>(object);
    if (!d) return nullptr;
    auto get = [&](const char *key) { return d->objectForKey(NSString::fromUTF8(key).get()); };
    auto number = [&](const char *key) { return dynamic_cast<NSNumber *>(get(key)); };
    auto flag = [&](const char *key) {
        NSNumber *n = number(key);
        return n && n->boolValue();
    };
    auto floatOf = [&](const char *key) {
        NSNumber *n = number(key);
        return n ? n->floatValue() : 0.0f;
    };
    // One status key is enough to write the whole two-byte field; the bits of absent keys stay 0.
    const bool status = get(kStatusKeys[0]) || get(kStatusKeys[1]) || get(kStatusKeys[2]) ||
                        get(kPulseRangeKey) || get(kPositionKey);
    auto *stamp = dynamic_cast<NSDate *>(get("TimeStamp"));
    // Optional fields are flagged by the presence of their values, not by keys such as
    // "PulseRateFlag". A dictionary with just "Systolic" 120 and "PulseRate" 72 gets flags 0x04
    // and nine bytes: one for flags, six for the slots, two for the pulse.
    const uint8_t flags =
        uint8_t((flag("BloodPressureUnitsFlag") ? 0x01 : 0) | (stamp ? 0x02 : 0) |
                (get("PulseRate") ? 0x04 : 0) | (get("UserID") ? 0x08 : 0) | (status ? 0x10 : 0));
    Bytes out{flags};
    // The cuff pressure is written from "Systolic", as the encoder always has.
    put(out, pavo::device::sfloat_encode(floatOf("Systolic")), 2);
    // In the cuff form the two unused slots are still written, as zeros, because the optional
    // fields must start at byte 7.
    put(out, cuff ? 0 : pavo::device::sfloat_encode(floatOf("Diastolic")), 2);
    put(out, cuff ? 0 : pavo::device::sfloat_encode(floatOf("MeanArterialPressure")), 2);
    if (stamp) {
        Ref<NSDateComponents> c = NSCalendar::currentCalendar()->components_fromDate(
            NSCalendarUnit(NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitHour |
                           NSCalendarUnitMinute | NSCalendarUnitSecond),
            stamp);
        // Two bytes for the year and one for each other part, seven in all, in the order the
        // decoder reads them and in the same current calendar.
        put(out, uint32_t(c->year()), 2);
        for (NSInteger v : {c->month(), c->day(), c->hour(), c->minute(), c->second()})
            out.push_back(uint8_t(v));
    }
    if (get("PulseRate")) put(out, pavo::device::sfloat_encode(floatOf("PulseRate")), 2);
    if (get("UserID")) {
        uint64_t id = 0;
        // An ID that is neither number nor text leaves the 0 in place, so the byte that the flag
        // announced is still written.
        integerOf(get("UserID"), id);
        out.push_back(uint8_t(id));
    }
    if (status) {
        uint64_t range = 0;
        if (get(kPulseRangeKey)) integerOf(get(kPulseRangeKey), range);
        // The range is masked to two bits so that a larger number cannot spill into the position
        // bit.
        uint32_t bits = (flag(kStatusKeys[0]) ? 1u : 0u) | (flag(kStatusKeys[1]) ? 2u : 0u) |
                        (flag(kStatusKeys[2]) ? 4u : 0u) | uint32_t((range & 3) << 3) |
                        (flag(kPositionKey) ? 0x20u : 0u);
        put(out, bits, 2);
    }
    return toData(out);
}

struct Tables {
    std::map<std::string, Decoder> decoders;
    std::map<std::string, Encoder> encoders;
};

// Built on the first call, which C++ makes safe across threads for a local static. Each row fills
// both maps, so a UUID that can be decoded can also be encoded. Keys match exactly, in upper case
// and short form.
const Tables &tables() {
    static const Tables t = [] {
        Tables t;
        auto row = [&](const char *key, Decoder d, Encoder e) {
            t.decoders[key] = std::move(d);
            t.encoders[key] = std::move(e);
        };
        row("2A37", decodeHeartRate, encodeHeartRate);
        row("2A38", fieldDecoder(1), fieldEncoder(1));
        // This characteristic accepts a single command here, so the encoder ignores its argument
        // and writes 01.
        row("2A39", fieldDecoder(1), [](NSObject *) { return toData({0x01}); });
        row("2A47", decodeAlertCategory, fieldEncoder(2));
        row("2A46", decodeNewAlert, encodeNewAlert);
        row("2A48", decodeAlertCategory, fieldEncoder(2));
        row("2A45", decodeUnreadStatus, encodeUnreadStatus);
        row("2A44", decodeControlPoint, encodeControlPoint);
        row("2A56", fieldDecoder(1), fieldEncoder(1));
        row("2A58", fieldDecoder(2), fieldEncoder(2));
        row("2A19", fieldDecoder(1), fieldEncoder(1));
        row(
            "2A35", [](const uint8_t *p, size_t n) { return decodeBloodPressure(p, n, false); },
            [](NSObject *o) { return encodeBloodPressure(o, false); });
        row(
            "2A36", [](const uint8_t *p, size_t n) { return decodeBloodPressure(p, n, true); },
            [](NSObject *o) { return encodeBloodPressure(o, true); });
        row("2A49", fieldDecoder(2), fieldEncoder(2));
        row("2A9B", fieldDecoder(4), fieldEncoder(4));
        row("2AA5", fieldDecoder(3), fieldEncoder(3));
        return t;
    }();
    return t;
}

// Halves away from zero.
double roundHalfAway(double v) {
    // Negative values are mirrored first, so -2.5 gives -3 just as 2.5 gives 3.
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

} // namespace gatt_codecs

namespace pavo::device {

// Empty values are refused here, so a decoder is called with at least one byte. The text is looked
// up as given: "2a37" finds nothing where "2A37" does.
Ref<NSObject> gatt_decode_value(NSString *uuidText, NSData *value) {
    if (!uuidText || !value || value->length() == 0) return nullptr;
    const auto &decoders = gatt_codecs::tables().decoders;
    auto it = decoders.find(uuidText->utf8());
    if (it == decoders.end()) return nullptr;
    return it->second(static_cast<const uint8_t *>(value->bytes()), value->length());
}

Ref<NSObject> gatt_decode_value(CBUUID *uuid, NSData *value) {
    return uuid ? gatt_decode_value(uuid->UUIDString().get(), value) : nullptr;
}

Ref<NSData> gatt_encode_value(NSString *uuidText, NSObject *object) {
    // Raw bytes pass through unchanged before the UUID is looked at, which lets scripts set
    // characteristics that have no codec.
    if (auto *bytes = dynamic_cast<NSData *>(object)) return Ref<NSData>(bytes);
    if (!object || !uuidText) return nullptr;
    const auto &encoders = gatt_codecs::tables().encoders;
    auto it = encoders.find(uuidText->utf8());
    return it == encoders.end() ? nullptr : it->second(object);
}

Ref<NSData> gatt_encode_value(CBUUID *uuid, NSObject *object) {
    // Repeated ahead of the UUID test so that raw bytes pass even when the UUID is null.
    if (auto *bytes = dynamic_cast<NSData *>(object)) return Ref<NSData>(bytes);
    return uuid ? gatt_encode_value(uuid->UUIDString().get(), object) : nullptr;
}

// The low 12 bits are a signed mantissa and the high 4 a signed power of ten. 0xF16E has exponent
// 15 - 16 = -1 and mantissa 366, which gives 36.6. Five mantissa codes are reserved for infinities
// and non-numbers, and they are tested first, whatever the exponent.
float sfloat_decode(uint16_t word) {
    const int m = word & 0x0FFF;
    if (m == 0x07FE) return std::numeric_limits<float>::infinity();
    if (m == 0x07FF || m == 0x0800 || m == 0x0801) return std::numeric_limits<float>::quiet_NaN();
    if (m == 0x0802) return -std::numeric_limits<float>::infinity();
    int exponent = word >> 12;
    if (exponent >= 8) exponent -= 16;
    const int mantissa = m >= 0x0800 ? m - 0x1000 : m;
    return float(mantissa * std::pow(10.0, exponent));
}

// Searches for a mantissa of at most 2045 and an exponent from -8 to 7, keeping as many decimals
// as fit. 36.6 is not whole, so it becomes 366 with exponent -1, or 0xF16E; 120 is whole at once
// and becomes 0x0078.
uint16_t sfloat_encode(float value) {
    // Must come first: NaN fails every comparison below and would reach the conversion to int,
    // which is undefined for it.
    if (std::isnan(value)) return 0x07FF;
    // 2045 times ten to the 7th is the largest finite value, so anything above becomes the code
    // for positive infinity.
    if (value > 2.045e10f) return 0x07FE;
    if (std::fabs(value) <= 1e-8f) return 0x0000;
    const double sign = value > 0 ? 1 : -1;
    double m = std::fabs(double(value));
    int e = 0;
    // The limit of 2045 keeps results off the reserved codes: 2045 is 0x7FD, and -2045 in 12 bits
    // is 0x803. Negative values too large for exponent 7, negative infinity included, leave
    // through the return inside.
    while (m > 2045) {
        if (e == 7) return value > 0 ? 0x07FE : 0x0802;
        m /= 10;
        e++;
    }
    while (m < 1) {
        if (e == -8) return 0x0000;
        m *= 10;
        e--;
    }
    // Compares at four decimals, so that float noise such as 365.99998 counts as whole and does
    // not use up further digits.
    auto whole = [](double v) {
        return std::fabs(gatt_codecs::roundHalfAway(v * 10000) - gatt_codecs::roundHalfAway(v) * 10000) <=
               0.5;
    };
    // Shifts decimals into the mantissa until it is whole, the next step would pass 2045, or the
    // exponent reaches its minimum. A third ends as 333 with exponent -3.
    while (e > -8 && !whole(m) && m * 10 <= 2045) {
        m *= 10;
        e--;
    }
    const int mantissa = int(gatt_codecs::roundHalfAway(sign * m));
    // Masking stores both parts in two's complement: exponent -1 becomes F in the top four bits.
    return uint16_t(((e & 0x0F) << 12) | (mantissa & 0x0FFF));
}

} // namespace pavo::device

void PAVOGATTCodecs::registerClass(pavo::objc::ClassBuilder<PAVOGATTCodecs> &b) {
    b.classMethod("decodeValue:forCharacteristic:", &PAVOGATTCodecs::decodeValue_forCharacteristic)
        .classMethod("encodeValue:forCharacteristic:", &PAVOGATTCodecs::encodeValue_forCharacteristic)
        .exposed("", {"+decodeValue:forCharacteristic:", "+encodeValue:forCharacteristic:"});
}

// Parsing first means the lookup uses the text CBUUID produces and not the script's own spelling;
// text that gives no UUID yields null.
Ref<NSObject> PAVOGATTCodecs::decodeValue_forCharacteristic(NSData *value, NSString *uuid) {
    Ref<CBUUID> parsed = uuid ? CBUUID::UUIDWithString(uuid) : nullptr;
    return parsed ? pavo::device::gatt_decode_value(parsed.get(), value) : nullptr;
}

// The UUID must parse here even for raw bytes, which the function below would otherwise pass
// through without one.
Ref<NSData> PAVOGATTCodecs::encodeValue_forCharacteristic(NSObject *object, NSString *uuid) {
    Ref<CBUUID> parsed = uuid ? CBUUID::UUIDWithString(uuid) : nullptr;
    return parsed ? pavo::device::gatt_encode_value(parsed.get(), object) : nullptr;
}
