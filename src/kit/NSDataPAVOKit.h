// Binary data for scripts: every data object carries a cursor (`position`) and
// a byte order (`littleEndian`, YES until set), kept with the object as an
// associated value made on first write, so two data objects never share one.
// Typed reads and writes work at the cursor; reads past the end give 0 and
// leave the cursor; writes change only mutable data; nothing raises.
//
// `installDataExtensions()` adds these operations to the NSData and
// NSMutableData class records under their selectors ("readUInt16",
// "writeUInt32:", "append:", "md5", ...), so the bridge and scripts reach them;
// it runs once at start-up (the file's registrar calls it).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <cstdint>
#include <vector>

class NSData;
class NSMutableData;
class NSNumber;

namespace pavo::kit {

void installDataExtensions();

uint64_t position(NSData *data);
void setPosition(NSData *data, uint64_t position); // clamped to the length
BOOL littleEndian(NSData *data);
void setLittleEndian(NSData *data, BOOL littleEndian);

uint8_t readUInt8(NSData *data);
uint16_t readUInt16(NSData *data);
uint32_t readUInt32(NSData *data);
uint64_t readUInt64(NSData *data);
int8_t readInt8(NSData *data);
int16_t readInt16(NSData *data);
int32_t readInt32(NSData *data);
int64_t readInt64(NSData *data);
float readFloat(NSData *data);
double readDouble(NSData *data);

void writeUInt8(NSData *data, uint8_t v);
void writeUInt16(NSData *data, uint16_t v);
void writeUInt32(NSData *data, uint32_t v);
void writeUInt64(NSData *data, uint64_t v);
void writeInt8(NSData *data, int8_t v);
void writeInt16(NSData *data, int16_t v);
void writeInt32(NSData *data, int32_t v);
void writeInt64(NSData *data, int64_t v);
void writeFloat(NSData *data, float v);
void writeDouble(NSData *data, double v);

// Mutable data only (others are left alone).
void appendNumber(NSData *data, NSNumber *number);
void append(NSData *data, NSObject *object);
Ref<NSMutableData> bytesWithRange(NSData *data, NSRange range);

// Lower-case hexadecimal digests, Base64 (RFC 4648, padded, no line breaks)
// and the script text "Data of size %lu bytes".
Ref<NSString> md5(NSData *data);
Ref<NSString> sha1(NSData *data);
Ref<NSString> sha256(NSData *data);
Ref<NSString> sha512(NSData *data);
Ref<NSString> base64(NSData *data);
Ref<NSString> scriptText(NSData *data);

// The bytes hexadecimal text spells: pairs of digits (either case) from each
// digit on, other characters skipped, a pair whose second character is not a
// digit giving its first digit's value, a last lone character unused; empty
// data for text of fewer than two characters, nil for no text.
Ref<NSData> dataFromHexString(NSString *text);
// A buffer of length + 1 zero bytes holding the first `length` of those bytes.
std::vector<uint8_t> fillDataArray_length_usingHexString(size_t length, NSString *text);

// A socket address as the socket calls return it, in Linux's layout (family
// as a 16-bit host-order value: 2 IPv4, 10 IPv6) or the platform's (length
// byte, family byte: 2 IPv4, 30 IPv6); port in network order at bytes 2-3,
// IPv4 address at 4-7, IPv6 address at 8-23.
uint16_t port(NSData *data);
Ref<NSString> host(NSData *data);
Ref<NSString> addressDescription(NSData *data);

// The value conversion hook: the data for tag 27, its script text for tag 23,
// nil otherwise.
Ref<NSObject> convertValue_toType_destinationObject(NSObject *value, uint32_t type, NSObject *destination);

} // namespace pavo::kit
