/*
 * Keeps the process-wide radio and converts between LE advertising packets and the fields of an
 * Advertisement. Parsing walks length-prefixed structures and passes UUID lists to appendUUIDs;
 * building groups UUIDs by width and writes each group through appendStructure. UUID bytes are
 * reversed on both ways, in uuidFromAir and airBytes, so callers see one byte order. The packet
 * functions keep no state between calls; the radio pointer is shared and is reached under
 * radioLock.
 */
#include "platform/bluetooth/BluetoothRadio.h"

#include "platform/bluetooth/SimulatedRadio.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace pavo::bluetooth {

namespace {
std::mutex radioLock;
std::shared_ptr<Radio> theRadio;

// AD types read and written here.
enum : uint8_t {
    kADFlags = 0x01,
    kADIncomplete16 = 0x02,
    kADComplete16 = 0x03,
    kADIncomplete32 = 0x04,
    kADComplete32 = 0x05,
    kADIncomplete128 = 0x06,
    kADComplete128 = 0x07,
    kADShortName = 0x08,
    kADCompleteName = 0x09,
    kADTxPower = 0x0A,
    kADSolicited16 = 0x14,
    kADSolicited128 = 0x15,
    kADServiceData16 = 0x16,
    kADSolicited32 = 0x1F,
    kADServiceData32 = 0x20,
    kADServiceData128 = 0x21,
    kADManufacturer = 0xFF,
};

// UUIDs travel little-endian; CBUUID keeps them as written.
Ref<CBUUID> uuidFromAir(const uint8_t *p, size_t size) {
    std::vector<uint8_t> bytes(p, p + size);
    std::reverse(bytes.begin(), bytes.end());
    return CBUUID::UUIDWithData(NSData::fromVector(std::move(bytes)));
}

// Reads whole UUIDs only: 5 bytes at size 2 give two UUIDs and the last byte is ignored. A null
// UUID is skipped.
void appendUUIDs(const uint8_t *p, size_t length, size_t size, std::vector<Ref<CBUUID>> &out) {
    for (size_t i = 0; i + size <= length; i += size)
        if (Ref<CBUUID> u = uuidFromAir(p + i, size)) out.push_back(u);
}

void appendStructure(Bytes &out, uint8_t type, const Bytes &data) {
    // The length byte also counts the type byte, so 254 data bytes give the largest value, 255.
    // Longer data is left out whole: fifteen 128-bit UUIDs take 240 bytes and fit, sixteen take
    // 256 and do not.
    if (data.size() > 254) return;
    out.push_back(uint8_t(data.size() + 1));
    out.push_back(type);
    out.insert(out.end(), data.begin(), data.end());
}

Bytes airBytes(const CBUUID *uuid) {
    Bytes b = uuid->bytes();
    std::reverse(b.begin(), b.end());
    return b;
}
} // namespace

// The first match wins. The pointer refers into serviceData, so it lasts only until that vector
// changes or the advertisement is destroyed.
const Bytes *Advertisement::serviceDataFor(const CBUUID *uuid) const {
    if (!uuid) return nullptr;
    for (const auto &[u, data] : serviceData)
        if (u->isEqual(uuid)) return &data;
    return nullptr;
}

bool Advertisement::advertises(const CBUUID *service) const {
    if (!service) return false;
    for (const Ref<CBUUID> &u : serviceUUIDs)
        if (u->isEqual(service)) return true;
    // A service that only sends service data (beacons) advertises it too.
    return serviceDataFor(service) != nullptr;
}

// The reference carries no ownership, and setRadio may release the object behind it; code that
// keeps the radio should hold sharedRadio() instead.
Radio &radio() {
    return *sharedRadio();
}

std::shared_ptr<Radio> sharedRadio() {
    std::lock_guard guard(radioLock);
    // Creating the radio under the mutex means that threads racing on first use share one. The
    // mutex is not recursive, so makeDefaultRadio must not call back into sharedRadio() or
    // setRadio().
    if (!theRadio) theRadio = makeDefaultRadio();
    return theRadio;
}

// Passing null makes the next sharedRadio() call build a default again. The old radio may be
// destroyed here with radioLock held, so its destructor must not ask for the radio.
void setRadio(std::shared_ptr<Radio> radio) {
    std::lock_guard guard(radioLock);
    theRadio = std::move(radio);
}

std::string peripheralIdentifier(const std::string &adapter, const std::string &address) {
    // A fixed namespace of our own, then "adapter/ADDRESS", as RFC 4122 version 5.
    static const uint8_t kNamespace[16] = {0x6B, 0x3E, 0x1C, 0x52, 0x9A, 0x07, 0x4F, 0x61,
                                           0xB2, 0x44, 0x0D, 0x8E, 0x5C, 0x21, 0x93, 0x7A};
    std::string name = adapter + "/" + normalisedAddress(address);
    // Text that is not a colon-separated address is used as it stands, so it still gets a
    // repeatable identifier, but one that depends on letter case.
    if (normalisedAddress(address).empty()) name = adapter + "/" + address;
    std::string input(reinterpret_cast<const char *>(kNamespace), 16);
    input += name;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    // The high four bits become the version and the top two bits of byte 8 the variant: 0xAB turns
    // into 0x5B here, and 0xFF into 0xBF below. Only the first 16 of SHA-1's 20 bytes are used.
    digest[6] = uint8_t((digest[6] & 0x0F) | 0x50);
    digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14],
                  digest[15]);
    return text;
}

std::string normalisedAddress(const std::string &text) {
    if (text.size() != 17) return {};
    std::string out;
    for (size_t i = 0; i < 17; i++) {
        const char c = text[i];
        // Six digit pairs and five colons make 17 characters, with the colons at 2, 5, 8, 11 and
        // 14, where i % 3 is 2.
        if (i % 3 == 2) {
            if (c != ':') return {};
            out += ':';
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
            out += char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// The out argument is not cleared: raw is replaced, but UUID lists and service data grow with each
// call, so pass a fresh object unless merging is wanted.
bool parseAdvertisingData(const Bytes &raw, Advertisement &out) {
    out.raw = raw;
    size_t i = 0;
    while (i < raw.size()) {
        const size_t length = raw[i];
        // A zero length pads the rest of the packet.
        if (length == 0) return true;
        // Checked before the type or data is read. In a 3-byte packet a first length of 2 just
        // fits, as 0 + 1 + 2 is 3, while a length of 3 is refused.
        if (i + 1 + length > raw.size()) return false;
        const uint8_t type = raw[i + 1];
        const uint8_t *p = raw.data() + i + 2;
        const size_t n = length - 1;
        switch (type) {
        case kADIncomplete16:
        case kADComplete16: appendUUIDs(p, n, 2, out.serviceUUIDs); break;
        case kADIncomplete32:
        case kADComplete32: appendUUIDs(p, n, 4, out.serviceUUIDs); break;
        case kADIncomplete128:
        case kADComplete128: appendUUIDs(p, n, 16, out.serviceUUIDs); break;
        case kADSolicited16: appendUUIDs(p, n, 2, out.solicitedServiceUUIDs); break;
        case kADSolicited32: appendUUIDs(p, n, 4, out.solicitedServiceUUIDs); break;
        case kADSolicited128: appendUUIDs(p, n, 16, out.solicitedServiceUUIDs); break;
        case kADShortName:
            // The complete name wins over a shortened one.
            if (!out.localName) out.localName = std::string(reinterpret_cast<const char *>(p), n);
            break;
        case kADCompleteName: out.localName = std::string(reinterpret_cast<const char *>(p), n); break;
        case kADTxPower:
            // The byte is signed, so 0xF4 reads as -12 dBm.
            if (n >= 1) out.txPower = int(int8_t(p[0]));
            break;
        case kADServiceData16:
        case kADServiceData32:
        case kADServiceData128: {
            const size_t size = type == kADServiceData16 ? 2 : type == kADServiceData32 ? 4 : 16;
            // This leaves the switch only; a structure too short for its UUID is skipped and the
            // walk continues with the next.
            if (n < size) break;
            if (Ref<CBUUID> u = uuidFromAir(p, size)) out.serviceData.emplace_back(u, Bytes(p + size, p + n));
            break;
        }
        case kADManufacturer:
            if (n >= 2) out.manufacturerData = Bytes(p, p + n);
            break;
        default: break;
        }
        // The length does not count its own byte, hence the extra one. Unknown types are stepped
        // over in the same way.
        i += 1 + length;
    }
    return true;
}

// Solicited services are not written, so parsing the result does not bring them back. The total
// size is not limited here, only that of each structure.
Bytes buildAdvertisingData(const Advertisement &fields) {
    Bytes out;
    // LE general discoverable, BR/EDR not supported.
    appendStructure(out, kADFlags, {0x06});
    Bytes u16, u32, u128;
    for (const Ref<CBUUID> &u : fields.serviceUUIDs) {
        Bytes b = airBytes(u);
        // Widths other than 2 and 4 bytes fall into the 128-bit group.
        Bytes &into = b.size() == 2 ? u16 : b.size() == 4 ? u32 : u128;
        into.insert(into.end(), b.begin(), b.end());
    }
    if (!u16.empty()) appendStructure(out, kADComplete16, u16);
    if (!u32.empty()) appendStructure(out, kADComplete32, u32);
    if (!u128.empty()) appendStructure(out, kADComplete128, u128);
    if (fields.txPower) appendStructure(out, kADTxPower, {uint8_t(int8_t(*fields.txPower))});
    for (const auto &[u, data] : fields.serviceData) {
        Bytes b = airBytes(u);
        b.insert(b.end(), data.begin(), data.end());
        // The data is already appended to b, so the subtraction recovers the UUID's width: 7 bytes
        // less 5 of data is 2, which selects the 16-bit type.
        appendStructure(out,
                        b.size() - data.size() == 2   ? kADServiceData16
                        : b.size() - data.size() == 4 ? kADServiceData32
                                                      : kADServiceData128,
                        b);
    }
    if (fields.manufacturerData) appendStructure(out, kADManufacturer, *fields.manufacturerData);
    if (fields.localName)
        appendStructure(out, kADCompleteName, Bytes(fields.localName->begin(), fields.localName->end()));
    return out;
}

} // namespace pavo::bluetooth
