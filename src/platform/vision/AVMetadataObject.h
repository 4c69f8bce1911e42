// The capture metadata objects: what the metadata output reports of one
// picture. A machine-readable code object carries its type (one of the
// platform's type texts below), its bounds in the picture normalised to
// (0, 0) .. (1, 1) (the space of the capture device's points of interest;
// the preview layer maps it to its own coordinates), its corners in the same
// space and its text. Objects are immutable once made, so they may pass
// from the output's queue to the main queue.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/vision/CodeReader.h"

#include <string>
#include <vector>

// The platform's metadata object types of machine-readable codes.
extern const char *const AVMetadataObjectTypeQRCode;
extern const char *const AVMetadataObjectTypeAztecCode;
extern const char *const AVMetadataObjectTypeCode128Code;
extern const char *const AVMetadataObjectTypeCode39Code;
extern const char *const AVMetadataObjectTypeCode39Mod43Code;
extern const char *const AVMetadataObjectTypeCode93Code;
extern const char *const AVMetadataObjectTypeDataMatrixCode;
extern const char *const AVMetadataObjectTypeEAN13Code;
extern const char *const AVMetadataObjectTypeEAN8Code;
extern const char *const AVMetadataObjectTypeInterleaved2of5Code;
extern const char *const AVMetadataObjectTypeITF14Code;
extern const char *const AVMetadataObjectTypePDF417Code;
extern const char *const AVMetadataObjectTypeUPCECode;

namespace pavo::vision {
// The type text of a kind, and the kind of a type text (none for any other).
const char *metadataObjectType(CodeKind kind);
std::optional<CodeKind> codeKindOfMetadataObjectType(std::string_view type);
// Every code type, in the reader's kind order.
Ref<NSArray> codeMetadataObjectTypes();
} // namespace pavo::vision

class AVMetadataObject : public NSObject {
    PAVO_OBJC_CLASS(AVMetadataObject, NSObject)
  public:
    AVMetadataObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<AVMetadataObject> &b);

    Ref<NSString> type() const { return type_; }
    // Normalised to the picture, top-left origin.
    CGRect bounds() const { return bounds_; }
    // Seconds of the frame's timestamp.
    double time() const { return time_; }

  protected:
    Ref<NSString> type_;
    CGRect bounds_{};
    double time_ = 0;
};

class AVMetadataMachineReadableCodeObject : public AVMetadataObject {
    PAVO_OBJC_CLASS(AVMetadataMachineReadableCodeObject, AVMetadataObject)
  public:
    AVMetadataMachineReadableCodeObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<AVMetadataMachineReadableCodeObject> &b);

    // A code read in a picture of the given pixel size at a time in seconds.
    static Ref<AVMetadataMachineReadableCodeObject> objectWithCode(const pavo::vision::ReadCode &code,
                                                                  int pictureWidth, int pictureHeight,
                                                                  double time);

    // None when the code holds no text.
    Ref<NSString> stringValue() const { return stringValue_; }
    // The four corners, normalised like the bounds, in the reader's order.
    const std::vector<CGPoint> &cornerPoints() const { return corners_; }
    // The same as a list of dictionaries with "X" and "Y", as the platform gives them.
    Ref<NSArray> corners() const;

  private:
    Ref<NSString> stringValue_;
    std::vector<CGPoint> corners_;
};
