// Bytes that change in place. Not thread-safe: one thread at a time.
#pragma once

#include "platform/foundation/NSData.h"

class NSMutableData : public NSData {
    PAVO_OBJC_CLASS(NSMutableData, NSData)
  public:
    NSMutableData() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableData> &b);

    static Ref<NSMutableData> data();
    static Ref<NSMutableData> dataWithLength(NSUInteger length);
    static Ref<NSMutableData> dataWithData(NSData *other);
    static Ref<NSMutableData> dataWithBytes_length(const void *bytes, NSUInteger length);

    uint8_t *mutableBytes() { return bytes_.data(); }
    std::vector<uint8_t> &mutableStorage() { return bytes_; }
    void setLength(NSUInteger length);
    void increaseLengthBy(NSUInteger extra);
    void appendBytes_length(const void *bytes, NSUInteger length);
    void appendData(NSData *other);
    void setData(NSData *other);
    // Ranges outside the data raise NSRangeException and change nothing.
    void replaceBytesInRange_withBytes_length(NSRange range, const void *bytes, NSUInteger length);
    void resetBytesInRange(NSRange range);

    Ref<NSObject> copy() const override;
};
