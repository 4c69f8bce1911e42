// The stored text form of animation paths: each element as one of the
// letters M, L, Q, C, Z followed by its points, each point "%.8g %.8g",
// points of an element separated by one space, nothing between elements
// ("M0 0L100 50.5Q10 20 30 40C1 2 3 4 5 6Z"). Bytes, ASCII, no terminator.
//
// Reading stops at the first element whose letter is not one of the five
// (no space is skipped before a letter) or whose points cannot be read
// (spaces around numbers are skipped; a number is decimal, as "%.8g" writes
// it), answers the path read so far, and
// reports an error of the domain "CGPathSerializationErrorDomain" with the
// byte position under "CGPathSerializationIndexErrorKey".
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"

extern NSString *const CGPathSerializationErrorDomain;
extern NSString *const CGPathSerializationIndexErrorKey;

class CGPathRefSerializer : public NSObject {
    PAVO_OBJC_CLASS(CGPathRefSerializer, NSObject)
  public:
    CGPathRefSerializer() = default;
    static void registerClass(pavo::objc::ClassBuilder<CGPathRefSerializer> &b);

    // Nil for no path.
    static Ref<NSData> dataFromPath(const CGPathRef &path);
    // No path and no error for nil data; otherwise the path read (up to the
    // failure, with the error handed out when `error` is given).
    static CGPathRef pathFromData_error(NSData *data, Ref<NSError> *error);

    Ref<CGPathRefSerializer> initWithSerializedData(NSData *data);
    CGPathRef deserializeWithError(Ref<NSError> *error);

    // Element readers, tried in this order at the cursor.
    BOOL deserializeMoveElement();
    BOOL deserializeLineElement();
    BOOL deserializeQuadraticCurveElement();
    BOOL deserializeCubicCurveElement();
    BOOL deserializeCloseSubPathElement();
    BOOL deserializerCanAcceptType(char letter);
    BOOL deserializerExpectPoint(CGPoint *point);
    Ref<NSError> deserializationWalkerErrorWithMsg(const std::string &noun) const;

  private:
    Ref<NSData> data_;
    size_t start_ = 0, end_ = 0, cursor_ = 0;
    Ref<NSError> error_;
    CGMutablePathRef deserializedPath_;
};
