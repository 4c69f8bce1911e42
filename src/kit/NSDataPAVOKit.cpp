#include "kit/NSDataPAVOKit.h"

#include "kit/CategoryMethods.h"

#include "platform/foundation/NSMutableData.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace pavo::kit {

namespace {

// The cursor and byte order of one data object.
class DataCursor : public NSObject {
  public:
    uint64_t position = 0;
    bool littleEndian = true;
};
const char kCursorKey = 0;

DataCursor *cursorOf(NSData *data, bool create) {
    if (!data) return nullptr;
    auto *c = dynamic_cast<DataCursor *>(data->associatedObject(&kCursorKey).get());
    if (!c && create) {
        Ref<DataCursor> made = Ref<DataCursor>::adopt(new DataCursor());
        data->setAssociatedObject(&kCursorKey, made, OBJC_ASSOCIATION_RETAIN);
        c = made.get(); // retained by the association
    }
    return c;
}

template <class T> T swapped(T v) {
    T out;
    auto *from = reinterpret_cast<const uint8_t *>(&v);
    auto *to = reinterpret_cast<uint8_t *>(&out);
    for (size_t i = 0; i < sizeof(T); ++i)
        to[i] = from[sizeof(T) - 1 - i];
    return out;
}

template <class T> T readAt(NSData *data) {
    if (!data) return T{};
    uint64_t at = position(data);
    if (at + sizeof(T) > data->length()) return T{};
    T v;
    std::memcpy(&v, data->bytes() + at, sizeof(T));
    if (!littleEndian(data)) v = swapped(v);
    cursorOf(data, true)->position = at + sizeof(T);
    return v;
}

template <class T> void writeAt(NSData *data, T v) {
    auto *m = dynamic_cast<NSMutableData *>(data);
    if (!m) return;
    if (!littleEndian(m)) v = swapped(v);
    uint64_t at = position(m);
    auto &bytes = m->mutableStorage();
    uint64_t covered = std::min<uint64_t>(sizeof(T), bytes.size() - at);
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    std::copy(raw, raw + covered, bytes.begin() + ptrdiff_t(at));
    bytes.insert(bytes.end(), raw + covered, raw + sizeof(T));
    cursorOf(m, true)->position = at + sizeof(T);
}

Ref<NSString> digest(NSData *data, const EVP_MD *md) {
    if (!data) return nullptr;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data->bytes(), data->length(), out, &length, md, nullptr)) return nullptr;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return NSString::fromUTF8(hex);
}

// Family and layout of a socket address: 4 or 6, or 0 when it is none.
int familyOf(NSData *data) {
    if (!data || data->length() < 8) return 0;
    const uint8_t *b = data->bytes();
    uint16_t linuxFamily = uint16_t(b[0] | b[1] << 8);
    if (linuxFamily == AF_INET && data->length() >= 8) return 4;
    if (linuxFamily == AF_INET6 && data->length() >= 24) return 6;
    if (b[0] >= 16 && b[1] == 2) return 4;
    if (b[0] >= 28 && b[1] == 30 && data->length() >= 24) return 6;
    return 0;
}

// A free function of the data as an instance method of a class record.
template <class R, class... A> void addMethod(Class cls, const char *selector, R (*fn)(NSData *, A...)) {
    SEL sel(selector);
    pavo::objc::addMethodRecord(
        cls, {sel, pavo::objc::methodTypes<R>((std::tuple<A...> *)nullptr),
              [fn, sel](NSObject *self, NSInvocation &inv) {
                  auto *data = dynamic_cast<NSData *>(self);
                  if (!data) pavo::objc::raiseWrongReceiver(sel, "NSData", self);
                  auto args =
                      pavo::objc::argumentsFrom<std::tuple<A...>, 0>(inv, std::index_sequence_for<A...>());
                  if constexpr (std::is_void_v<R>)
                      std::apply([&](auto &&...a) { fn(data, a...); }, args);
                  else
                      inv.setReturnValue(std::apply([&](auto &&...a) { return fn(data, a...); }, args));
              }});
}

const pavo::objc::Registrar installAtStartUp{[]() -> Class {
    installDataExtensions();
    return NSData::class_();
}};

} // namespace

uint64_t position(NSData *data) {
    DataCursor *c = cursorOf(data, false);
    return c ? std::min<uint64_t>(c->position, data->length()) : 0;
}

void setPosition(NSData *data, uint64_t value) {
    if (data) cursorOf(data, true)->position = std::min<uint64_t>(value, data->length());
}

BOOL littleEndian(NSData *data) {
    DataCursor *c = cursorOf(data, false);
    return c ? c->littleEndian : YES;
}

void setLittleEndian(NSData *data, BOOL value) {
    if (data) cursorOf(data, true)->littleEndian = value;
}

uint8_t readUInt8(NSData *d) {
    return readAt<uint8_t>(d);
}
uint16_t readUInt16(NSData *d) {
    return readAt<uint16_t>(d);
}
uint32_t readUInt32(NSData *d) {
    return readAt<uint32_t>(d);
}
uint64_t readUInt64(NSData *d) {
    return readAt<uint64_t>(d);
}
int8_t readInt8(NSData *d) {
    return readAt<int8_t>(d);
}
int16_t readInt16(NSData *d) {
    return readAt<int16_t>(d);
}
int32_t readInt32(NSData *d) {
    return readAt<int32_t>(d);
}
int64_t readInt64(NSData *d) {
    return readAt<int64_t>(d);
}
float readFloat(NSData *d) {
    return std::bit_cast<float>(readAt<uint32_t>(d));
}
double readDouble(NSData *d) {
    return std::bit_cast<double>(readAt<uint64_t>(d));
}

void writeUInt8(NSData *d, uint8_t v) {
    writeAt(d, v);
}
void writeUInt16(NSData *d, uint16_t v) {
    writeAt(d, v);
}
void writeUInt32(NSData *d, uint32_t v) {
    writeAt(d, v);
}
void writeUInt64(NSData *d, uint64_t v) {
    writeAt(d, v);
}
void writeInt8(NSData *d, int8_t v) {
    writeAt(d, v);
}
void writeInt16(NSData *d, int16_t v) {
    writeAt(d, v);
}
void writeInt32(NSData *d, int32_t v) {
    writeAt(d, v);
}
void writeInt64(NSData *d, int64_t v) {
    writeAt(d, v);
}
void writeFloat(NSData *d, float v) {
    writeAt(d, std::bit_cast<uint32_t>(v));
}
void writeDouble(NSData *d, double v) {
    writeAt(d, std::bit_cast<uint64_t>(v));
}

void appendNumber(NSData *data, NSNumber *n) {
    if (!n || !dynamic_cast<NSMutableData *>(data)) return;
    switch (n->objCType()[0]) {
    case 'c':
    case 'C': writeInt8(data, int8_t(n->charValue())); break;
    case 's': writeInt16(data, n->shortValue()); break;
    case 'S': writeUInt16(data, n->unsignedShortValue()); break;
    case 'i':
    case 'l': writeInt32(data, n->intValue()); break;
    case 'B':
    case 'I':
    case 'L': writeUInt32(data, n->unsignedIntValue()); break;
    case 'q': writeInt64(data, n->longLongValue()); break;
    case 'Q': writeUInt64(data, n->unsignedLongLongValue()); break;
    case 'f': writeFloat(data, n->floatValue()); break;
    case 'd': writeDouble(data, n->doubleValue()); break;
    default: break;
    }
}

void append(NSData *data, NSObject *object) {
    auto *m = dynamic_cast<NSMutableData *>(data);
    if (!m) return;
    setPosition(m, m->length());
    if (auto *n = dynamic_cast<NSNumber *>(object))
        appendNumber(m, n);
    else if (auto *d = dynamic_cast<NSData *>(object))
        m->appendData(d);
    else if (auto *s = dynamic_cast<NSString *>(object))
        m->appendBytes_length(s->UTF8String(), s->lengthOfUTF8Bytes());
    setPosition(m, m->length());
}

Ref<NSMutableData> bytesWithRange(NSData *data, NSRange range) {
    if (!data || range.location > data->length() || range.length > data->length() - range.location)
        return nullptr;
    return NSMutableData::dataWithBytes_length(data->bytes() + range.location, range.length);
}

Ref<NSString> md5(NSData *d) {
    return digest(d, EVP_md5());
}
Ref<NSString> sha1(NSData *d) {
    return digest(d, EVP_sha1());
}
Ref<NSString> sha256(NSData *d) {
    return digest(d, EVP_sha256());
}
Ref<NSString> sha512(NSData *d) {
    return digest(d, EVP_sha512());
}

Ref<NSString> base64(NSData *d) {
    return d ? d->base64EncodedStringWithOptions(0) : nullptr;
}

Ref<NSString> scriptText(NSData *d) {
    return NSString::fromUTF8(
        pavo::objc::format("Data of size %lu bytes", d ? (unsigned long)d->length() : 0ul));
}

uint16_t port(NSData *data) {
    if (!familyOf(data)) return 0;
    return uint16_t(data->bytes()[2] << 8 | data->bytes()[3]);
}

Ref<NSString> host(NSData *data) {
    int family = familyOf(data);
    char text[INET6_ADDRSTRLEN] = {0};
    if (family == 4 && inet_ntop(AF_INET, data->bytes() + 4, text, sizeof text))
        return NSString::fromUTF8(text);
    if (family == 6 && inet_ntop(AF_INET6, data->bytes() + 8, text, sizeof text))
        return NSString::fromUTF8(text);
    return nullptr;
}

Ref<NSString> addressDescription(NSData *data) {
    Ref<NSString> h = host(data);
    return NSString::fromUTF8(pavo::objc::format("%s:%hu", pavo::objc::describe(h).c_str(), port(data)));
}

Ref<NSObject> convertValue_toType_destinationObject(NSObject *value, uint32_t type, NSObject *) {
    auto *data = dynamic_cast<NSData *>(value);
    if (!data) return nullptr;
    if (type == 27) return Ref<NSObject>(data);
    if (type == 23) return scriptText(data);
    return nullptr;
}

Ref<NSData> dataFromHexString(NSString *text) {
    if (!text) return nullptr;
    std::string t = text->utf8();
    for (char &c : t)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto digit = [](char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < t.size();) {
        int high = digit(t[i]);
        if (high < 0) {
            i++;
            continue;
        }
        int low = digit(t[i + 1]);
        out.push_back(uint8_t(low < 0 ? high : high * 16 + low));
        i += 2;
    }
    return NSData::fromVector(std::move(out));
}

std::vector<uint8_t> fillDataArray_length_usingHexString(size_t length, NSString *text) {
    std::vector<uint8_t> buffer(length + 1, 0);
    if (Ref<NSData> bytes = dataFromHexString(text))
        std::memcpy(buffer.data(), bytes->bytes(), std::min(length, size_t(bytes->length())));
    return buffer;
}

void installDataExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        Class cls = NSData::class_();
        addMethod(cls, "position", &position);
        addMethod(cls, "setPosition:", &setPosition);
        addMethod(cls, "littleEndian", &littleEndian);
        addMethod(cls, "setLittleEndian:", &setLittleEndian);
        addMethod(cls, "readUInt8", &readUInt8);
        addMethod(cls, "readUInt16", &readUInt16);
        addMethod(cls, "readUInt32", &readUInt32);
        addMethod(cls, "readUInt64", &readUInt64);
        addMethod(cls, "readInt8", &readInt8);
        addMethod(cls, "readInt16", &readInt16);
        addMethod(cls, "readInt32", &readInt32);
        addMethod(cls, "readInt64", &readInt64);
        addMethod(cls, "readFloat", &readFloat);
        addMethod(cls, "readDouble", &readDouble);
        addMethod(cls, "writeUInt8:", &writeUInt8);
        addMethod(cls, "writeUInt16:", &writeUInt16);
        addMethod(cls, "writeUInt32:", &writeUInt32);
        addMethod(cls, "writeUInt64:", &writeUInt64);
        addMethod(cls, "writeInt8:", &writeInt8);
        addMethod(cls, "writeInt16:", &writeInt16);
        addMethod(cls, "writeInt32:", &writeInt32);
        addMethod(cls, "writeInt64:", &writeInt64);
        addMethod(cls, "writeFloat:", &writeFloat);
        addMethod(cls, "writeDouble:", &writeDouble);
        addMethod(cls, "md5", &md5);
        addMethod(cls, "sha1", &sha1);
        addMethod(cls, "sha256", &sha256);
        addMethod(cls, "sha512", &sha512);
        addMethod(cls, "base64", &base64);
        addMethod(cls, "String", &scriptText);
        addMethod(cls, "port", &port);
        addMethod(cls, "host", &host);
        addMethod(cls, "addressDescription", &addressDescription);
        // A class method of data and (inherited) of mutable data, which the typed conversion asks.
        pavo::kit::addClassMethod(
            cls, "convertValue:toType:destinationObject:", &convertValue_toType_destinationObject);
        pavo::kit::addClassMethod(cls, "dataFromHexString:", &dataFromHexString);
        Class mutableCls = NSMutableData::class_();
        addMethod(mutableCls, "appendNumber:", &appendNumber);
        addMethod(mutableCls, "append:", &append);
        addMethod(mutableCls, "bytesWithRange:", &bytesWithRange);
        // What scripts see of data values through the bridge description file.
        pavo::objc::setExposure(cls, {"Data",
                                      {"length",
                                       "position",
                                       "littleEndian",
                                       "readUInt8",
                                       "readUInt16",
                                       "readUInt32",
                                       "readUInt64",
                                       "readInt8",
                                       "readInt16",
                                       "readInt32",
                                       "readInt64",
                                       "readFloat",
                                       "readDouble",
                                       "writeUInt8:",
                                       "writeUInt16:",
                                       "writeUInt32:",
                                       "writeUInt64:",
                                       "writeInt8:",
                                       "writeInt16:",
                                       "writeInt32:",
                                       "writeInt64:",
                                       "writeFloat:",
                                       "writeDouble:",
                                       "md5",
                                       "sha1",
                                       "sha256",
                                       "sha512",
                                       "base64",
                                       "String",
                                       "port",
                                       "host",
                                       "addressDescription",
                                       "subdataWithRange:",
                                       "isEqualToData:",
                                       "+dataFromHexString:"}});
        pavo::objc::setExposure(mutableCls,
                                {"MutableData",
                                 {"appendNumber:", "append:", "appendData:", "bytesWithRange:", "setLength:",
                                  "increaseLengthBy:", "setData:", "resetBytesInRange:"}});
    });
}

} // namespace pavo::kit
