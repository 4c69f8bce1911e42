/*
 * Edits the byte vector inherited from NSData in place. Range edits call checkRange before
 * touching any byte, and the factories start from an empty object and fill it. A change of length
 * may reallocate the vector, so a pointer taken from mutableBytes must be fetched again
 * afterwards.
 */
#include "platform/foundation/NSMutableData.h"

#include "platform/objc/ClassBuilder.h"

#include <cstring>

PAVO_OBJC_REGISTER(NSMutableData)

void NSMutableData::registerClass(pavo::objc::ClassBuilder<NSMutableData> &b) {
    b.method("setLength:", &NSMutableData::setLength)
        .method("increaseLengthBy:", &NSMutableData::increaseLengthBy)
        .method("appendData:", &NSMutableData::appendData)
        .method("setData:", &NSMutableData::setData)
        .method("resetBytesInRange:", &NSMutableData::resetBytesInRange)
        .classMethod("data", &NSMutableData::data)
        .classMethod("dataWithLength:", &NSMutableData::dataWithLength)
        .classMethod("dataWithData:", &NSMutableData::dataWithData);
}

Ref<NSMutableData> NSMutableData::data() {
    return alloc();
}

Ref<NSMutableData> NSMutableData::dataWithLength(NSUInteger length) {
    Ref<NSMutableData> d = alloc();
    d->bytes_.resize(length);
    return d;
}

// Null gives empty data.
Ref<NSMutableData> NSMutableData::dataWithData(NSData *other) {
    Ref<NSMutableData> d = alloc();
    if (other) d->bytes_ = other->storage();
    return d;
}

Ref<NSMutableData> NSMutableData::dataWithBytes_length(const void *bytes, NSUInteger length) {
    Ref<NSMutableData> d = alloc();
    d->appendBytes_length(bytes, length);
    return d;
}

void NSMutableData::setLength(NSUInteger length) {
    // Growth appends zero bytes and shrinking drops the tail: four bytes set to length 6 keep
    // their values and gain two zeros.
    bytes_.resize(length);
}

void NSMutableData::increaseLengthBy(NSUInteger extra) {
    bytes_.resize(bytes_.size() + extra);
}

void NSMutableData::appendBytes_length(const void *bytes, NSUInteger length) {
    if (!bytes || !length) return;
    auto *p = static_cast<const uint8_t *>(bytes);
    bytes_.insert(bytes_.end(), p, p + length);
}

void NSMutableData::appendData(NSData *other) {
    if (!other) return;
    std::vector<uint8_t> copy = other->storage(); // other may be this
    bytes_.insert(bytes_.end(), copy.begin(), copy.end());
}

void NSMutableData::setData(NSData *other) {
    // Null empties the data; passing this object changes nothing.
    if (other != this) bytes_ = other ? other->storage() : std::vector<uint8_t>();
}

void NSMutableData::replaceBytesInRange_withBytes_length(NSRange range, const void *bytes,
                                                         NSUInteger length) {
    checkRange(range, "NSMutableData replaceBytesInRange:withBytes:length:");
    // The new bytes are copied out first because `bytes` may point into this same buffer, which
    // the erase shifts. A null pointer or zero length leaves the replacement empty, so the range
    // is simply deleted.
    std::vector<uint8_t> replacement;
    if (bytes && length)
        replacement.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
    auto first = bytes_.begin() + ptrdiff_t(range.location);
    bytes_.erase(first, first + ptrdiff_t(range.length));
    // The position is computed afresh because the erase invalidates `first`. The two lengths may
    // differ: replacing {1, 2} in five bytes with three new ones leaves 5 - 2 + 3 = 6.
    bytes_.insert(bytes_.begin() + ptrdiff_t(range.location), replacement.begin(), replacement.end());
}

void NSMutableData::resetBytesInRange(NSRange range) {
    checkRange(range, "NSMutableData resetBytesInRange:");
    std::memset(bytes_.data() + range.location, 0, range.length);
}

Ref<NSObject> NSMutableData::copy() const {
    // The NSData:: qualifier matters: the unqualified name would pick this class's own factory and
    // give a mutable copy.
    return NSData::dataWithData(const_cast<NSMutableData *>(this));
}
