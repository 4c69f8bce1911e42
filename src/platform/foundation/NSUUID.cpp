/*
 * Makes, parses and prints 128-bit identifiers, all on the same 16 bytes in printed order. init()
 * fills them at random, while the other two initializers take them from text or raw bytes and
 * leave the version bits as given.
 */
#include "platform/foundation/NSUUID.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstring>
#include <random>
#include <sys/random.h>

PAVO_OBJC_REGISTER(NSUUID)

void NSUUID::registerClass(pavo::objc::ClassBuilder<NSUUID> &b) {
    b.readonlyProperty("UUIDString", &NSUUID::UUIDString)
        .method("initWithUUIDString:", &NSUUID::initWithUUIDString)
        .classMethod("UUID", &NSUUID::UUID);
}

Ref<NSUUID> NSUUID::UUID() {
    Ref<NSUUID> u = alloc();
    u->init();
    return u;
}

Ref<NSObject> NSUUID::init() {
    size_t got = 0;
    while (got < bytes_.size()) {
        // getrandom may deliver fewer bytes than asked, so each pass continues after those already
        // received.
        ssize_t n = ::getrandom(bytes_.data() + got, bytes_.size() - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < bytes_.size()) { // no kernel randomness: fall back to the library's source
        std::random_device device;
        for (auto &b : bytes_)
            b = uint8_t(device());
    }
    // Marks the result as version 4 with the RFC variant: the third group starts with "4" and the
    // fourth with 8, 9, A or B. Bytes of 0xFF become 0x4F and 0xBF.
    bytes_[6] = uint8_t((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = uint8_t((bytes_[8] & 0x3F) | 0x80);
    return Ref<NSObject>(this);
}

Ref<NSUUID> NSUUID::initWithUUIDString(NSString *text) {
    if (!text) return nullptr;
    const std::string &s = text->utf8();
    if (s.size() != 36) return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return nullptr;
            ++i;
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Each group has an even number of digits, so a pair never crosses a dash and `i + 1`
        // stays below 36. "4F" gives 4 and 15, stored as 0x4F.
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return nullptr;
        bytes_[out++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return Ref<NSUUID>(this);
}

Ref<NSUUID> NSUUID::initWithUUIDBytes(const uint8_t bytes[16]) {
    std::memcpy(bytes_.data(), bytes, 16);
    return Ref<NSUUID>(this);
}

Ref<NSString> NSUUID::UUIDString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[bytes_[i] >> 4];
        s += digits[bytes_[i] & 15];
    }
    return NSString::fromUTF8(s);
}

BOOL NSUUID::isEqual(const NSObject *other) const {
    auto *u = dynamic_cast<const NSUUID *>(other);
    return u && u->bytes_ == bytes_;
}

NSUInteger NSUUID::hash() const {
    NSUInteger h;
    // Equal identifiers share these leading bytes, so they hash alike; memcpy avoids an unaligned
    // read.
    std::memcpy(&h, bytes_.data(), sizeof h);
    return h;
}
