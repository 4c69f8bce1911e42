/*
 * Builds Bluetooth UUID objects from text or raw bytes and prints them back. Both factories check
 * the shape of their input, answer nil when it is wrong, and then pass the bytes through one
 * shortening step. Equality, hash and both printed forms work on the kept bytes alone, so a change
 * to the shortening changes them all together.
 */
#include "platform/bluetooth/CBUUID.h"

#include <array>
#include <cctype>
#include <string>

PAVO_OBJC_REGISTER(CBUUID)

namespace cbuuid_parts {

// 0000xxxx-0000-1000-8000-00805F9B34FB, with the xxxx left zero.
constexpr std::array<uint8_t, 16> kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Compares all but bytes 2 and 3 with the base, so 0000180D-0000-1000-8000-00805F9B34FB becomes 18
// 0D. A 16-byte value off the base, or one of another length, comes back unchanged.
std::vector<uint8_t> shortened(std::vector<uint8_t> bytes) {
    if (bytes.size() != 16) return bytes;
    for (size_t i = 0; i < 16; i++)
        if ((i < 2 || i > 3) && bytes[i] != kBase[i]) return bytes;
    return {bytes[2], bytes[3]};
}

} // namespace cbuuid_parts

void CBUUID::registerClass(pavo::objc::ClassBuilder<CBUUID> &b) {
    b.classMethod("UUIDWithString:", &CBUUID::UUIDWithString)
        .classMethod("UUIDWithData:", &CBUUID::UUIDWithData)
        .readonlyProperty("data", &CBUUID::data)
        .readonlyProperty("UUIDString", &CBUUID::UUIDString);
}

Ref<CBUUID> CBUUID::UUIDWithString(NSString *text) {
    if (!text) return nullptr;
    const std::string &t = text->utf8();
    std::vector<uint8_t> bytes;
    std::string hex;
    if (t.size() == 36) {
        for (size_t i = 0; i < t.size(); i++) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Rejects both a missing dash at these four places and a stray one elsewhere, which
            // leaves exactly 32 digits in hex.
            if (dash != (t[i] == '-')) return nullptr;
            if (!dash) hex += t[i];
        }
    } else if (t.size() == 4 || t.size() == 8) {
        hex = t;
    } else {
        return nullptr;
    }
    // The length is 4, 8 or 32 by now, so hex[i + 1] stays in range.
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = cbuuid_parts::digit(hex[i]), low = cbuuid_parts::digit(hex[i + 1]);
        if (high < 0 || low < 0) return nullptr;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    Ref<CBUUID> uuid = alloc();
    uuid->init();
    uuid->bytes_ = cbuuid_parts::shortened(std::move(bytes));
    return uuid;
}

Ref<CBUUID> CBUUID::UUIDWithData(NSData *data) {
    if (!data || (data->length() != 2 && data->length() != 4 && data->length() != 16)) return nullptr;
    const auto *p = static_cast<const uint8_t *>(data->bytes());
    Ref<CBUUID> uuid = alloc();
    uuid->init();
    uuid->bytes_ = cbuuid_parts::shortened(std::vector<uint8_t>(p, p + data->length()));
    return uuid;
}

Ref<NSData> CBUUID::data() const {
    return NSData::dataWithBytes_length(bytes_.data(), bytes_.size());
}

Ref<NSString> CBUUID::UUIDString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes_.size(); i++) {
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 15];
        // The dashes follow bytes 4, 6, 8 and 10 and give the 8-4-4-4-12 grouping; short forms are
        // printed without any.
        if (bytes_.size() == 16 && (i == 3 || i == 5 || i == 7 || i == 9)) out += '-';
    }
    return NSString::fromUTF8(out);
}

Ref<NSString> CBUUID::description() const {
    std::string text = UUIDString()->utf8();
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return NSString::fromUTF8("Unknown (<" + text + ">)");
}

BOOL CBUUID::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const CBUUID *>(other);
    return o && o->bytes_ == bytes_;
}

NSUInteger CBUUID::hash() const {
    // FNV-1a over the kept bytes. It reads the same bytes as isEqual, so equal UUIDs hash alike.
    NSUInteger h = 14695981039346656037ull;
    for (uint8_t b : bytes_)
        h = (h ^ b) * 1099511628211ull;
    return h;
}
