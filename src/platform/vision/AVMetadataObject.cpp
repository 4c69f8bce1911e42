/*
 * Turns the codes read from a picture into the metadata objects a delegate receives, and
 * translates between code kinds and the platform's type texts. Both directions of that translation
 * use one table indexed by the kind's number. objectWithCode takes a code in pixels and stores its
 * type, text, bounds and corners, with positions divided by the picture size, so nothing
 * downstream needs the picture again. The registerClass methods publish the getters to the
 * Objective-C side.
 */
#include "platform/vision/AVMetadataObject.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <array>
#include <utility>

PAVO_OBJC_REGISTER(AVMetadataObject)
PAVO_OBJC_REGISTER(AVMetadataMachineReadableCodeObject)

const char *const AVMetadataObjectTypeQRCode = "org.iso.QRCode";
const char *const AVMetadataObjectTypeAztecCode = "org.iso.Aztec";
const char *const AVMetadataObjectTypeCode128Code = "org.iso.Code128";
const char *const AVMetadataObjectTypeCode39Code = "org.iso.Code39";
const char *const AVMetadataObjectTypeCode39Mod43Code = "org.iso.Code39Mod43";
const char *const AVMetadataObjectTypeCode93Code = "com.intermec.Code93";
const char *const AVMetadataObjectTypeDataMatrixCode = "org.iso.DataMatrix";
const char *const AVMetadataObjectTypeEAN13Code = "org.gs1.EAN-13";
const char *const AVMetadataObjectTypeEAN8Code = "org.gs1.EAN-8";
const char *const AVMetadataObjectTypeInterleaved2of5Code = "org.ansi.Interleaved2of5";
const char *const AVMetadataObjectTypeITF14Code = "org.gs1.ITF14";
const char *const AVMetadataObjectTypePDF417Code = "org.iso.PDF417";
const char *const AVMetadataObjectTypeUPCECode = "org.gs1.UPC-E";

namespace pavo::vision {
namespace {
// By kind; a function so that the constants above are set before first use.
const std::array<const char *, kCodeKindCount> &typeTexts() {
    // The order must follow CodeKind: CodeKind::ean13 is 7, so the EAN-13 text is entry 7. Two
    // swapped entries would still compile but mislabel codes in both directions.
    static const std::array<const char *, kCodeKindCount> texts = {
        AVMetadataObjectTypeQRCode,           AVMetadataObjectTypeAztecCode,
        AVMetadataObjectTypeCode128Code,      AVMetadataObjectTypeCode39Code,
        AVMetadataObjectTypeCode39Mod43Code,  AVMetadataObjectTypeCode93Code,
        AVMetadataObjectTypeDataMatrixCode,   AVMetadataObjectTypeEAN13Code,
        AVMetadataObjectTypeEAN8Code,         AVMetadataObjectTypeInterleaved2of5Code,
        AVMetadataObjectTypeITF14Code,        AVMetadataObjectTypePDF417Code,
        AVMetadataObjectTypeUPCECode};
    return texts;
}
} // namespace

const char *metadataObjectType(CodeKind kind) {
    int i = int(kind);
    // A number outside the enum gives an empty text instead of an index past the table.
    return i >= 0 && i < kCodeKindCount ? typeTexts()[size_t(i)] : "";
}

std::optional<CodeKind> codeKindOfMetadataObjectType(std::string_view type) {
    // The match is exact, including case. A text that is not in the table falls through to
    // nullopt, so callers must handle a type that is no code.
    for (int i = 0; i < kCodeKindCount; ++i)
        if (type == typeTexts()[size_t(i)]) return CodeKind(i);
    return std::nullopt;
}

Ref<NSArray> codeMetadataObjectTypes() {
    std::vector<Ref<NSObject>> types;
    for (const char *text : typeTexts())
        types.push_back(NSString::fromUTF8(text));
    return NSArray::arrayWithVector(std::move(types));
}

} // namespace pavo::vision

void AVMetadataObject::registerClass(pavo::objc::ClassBuilder<AVMetadataObject> &b) {
    // "N" is the runtime's attribute for a nonatomic property.
    b.readonlyProperty("type", &AVMetadataObject::type, "N")
        .readonlyProperty("bounds", &AVMetadataObject::bounds, "N")
        .readonlyProperty("time", &AVMetadataObject::time, "N");
}

void AVMetadataMachineReadableCodeObject::registerClass(
    pavo::objc::ClassBuilder<AVMetadataMachineReadableCodeObject> &b) {
    b.readonlyProperty("stringValue", &AVMetadataMachineReadableCodeObject::stringValue, "N")
        .readonlyProperty("corners", &AVMetadataMachineReadableCodeObject::corners, "N");
}

Ref<AVMetadataMachineReadableCodeObject>
AVMetadataMachineReadableCodeObject::objectWithCode(const pavo::vision::ReadCode &code, int pictureWidth,
                                                    int pictureHeight, double time) {
    Ref<AVMetadataMachineReadableCodeObject> object = alloc();
    // The qualified call runs NSObject's own init and bypasses any override.
    object->NSObject::init();
    object->type_ = NSString::fromUTF8(pavo::vision::metadataObjectType(code.kind));
    // The bounds are clamped to the picture, while the corners below are only divided, so a corner
    // outside the picture keeps a value below 0 or above 1.
    pavo::vision::NormalizedRect r = pavo::vision::normalizedBounds(code, pictureWidth, pictureHeight);
    object->bounds_ = CGRect{{r.x, r.y}, {r.width, r.height}};
    object->time_ = time;
    if (code.text) object->stringValue_ = NSString::fromUTF8(*code.text);
    // Guards the divisions: without a picture size the corner list stays empty and the bounds are
    // a zero rectangle. In a 1920 x 1080 picture the corner (480, 270) becomes (0.25, 0.25).
    if (pictureWidth > 0 && pictureHeight > 0)
        for (const pavo::vision::PixelPoint &p : code.corners)
            object->corners_.push_back(CGPoint{p.x / pictureWidth, p.y / pictureHeight});
    return object;
}

Ref<NSArray> AVMetadataMachineReadableCodeObject::corners() const {
    // The list is built anew on each call from corners_, keeping its order.
    std::vector<Ref<NSObject>> points;
    for (const CGPoint &p : corners_)
        points.push_back(NSDictionary::dictionaryWithPairs(
            {{"X"_ns.get(), NSNumber::numberWithDouble(p.x).get()},
             {"Y"_ns.get(), NSNumber::numberWithDouble(p.y).get()}}));
    return NSArray::arrayWithVector(std::move(points));
}
