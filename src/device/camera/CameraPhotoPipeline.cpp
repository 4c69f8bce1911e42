/*
 * Turns captured frames into images, JPEG data and filtered photos, along with their metadata. An
 * unfiltered photo goes from frame to image to JPEG with EXIF, and can be read back and cropped
 * later; a filtered one is cropped, run through the filters and rendered without passing through a
 * file. The pixels are not turned on either path: the orientation travels beside them, as a
 * metadata entry or as the image's orientation. Failing steps give null, which the following steps
 * pass on.
 */
#include "device/camera/CameraPhotoPipeline.h"

#include "device/camera/CameraFiles.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/graphics/ImageIO.h"
#include "platform/mapkit/CLLocation.h"
#include "views/CIFilter_PAVOKit.h"

#include <cmath>
#include <vector>

namespace pavo::camera {

// Returns null unless each row has room for its pixels and the buffer holds all rows, since the
// loops below read without further checks.
CGImageRef imageOfFrame(const capture::Frame &frame) {
    if (frame.empty() || frame.stride < std::size_t(frame.width) * 4 ||
        frame.pixels->size() < frame.stride * std::size_t(frame.height))
        return nullptr;
    if (frame.format == capture::PixelFormat::BGRA)
        return graphics::imageFromARGB32(frame.pixels->data(), std::size_t(frame.width), std::size_t(frame.height),
                                         frame.stride);
    // The converted copy has tightly packed rows, so its stride is width * 4 even when the frame's
    // rows are padded.
    std::vector<std::uint8_t> bgra(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t *from = frame.pixels->data() + frame.stride * std::size_t(y);
        std::uint8_t *to = bgra.data() + std::size_t(frame.width) * 4 * std::size_t(y);
        for (int x = 0; x < frame.width; ++x, from += 4, to += 4) {
            // Reorders RGBA to BGRA: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    return graphics::imageFromARGB32(bgra.data(), std::size_t(frame.width), std::size_t(frame.height),
                                     std::size_t(frame.width) * 4);
}

// Without a device the exposure, aperture, ISO and model facts keep their empty defaults, and
// captureMetadata leaves those entries out.
Ref<NSDictionary> metadataOfPhoto(const capture::Photo &photo, const capture::CaptureDevice *device,
                                  double takenAt) {
    CaptureFacts facts;
    facts.width = photo.frame.width;
    facts.height = photo.frame.height;
    facts.exifOrientation = photo.exifOrientation;
    facts.takenAt = takenAt;
    facts.make = "Pavo";
    if (device) {
        capture::Controls controls = device->controls();
        capture::Capabilities capabilities = device->capabilities();
        facts.model = device->localizedName();
        facts.exposureSeconds = controls.exposureDuration;
        facts.iso = int(std::lround(controls.iso));
        facts.fNumber = capabilities.lensAperture;
        char lens[96];
        // One decimal is kept, so an aperture of 1.78 reads f/1.8. A long name is cut to fit the
        // buffer.
        std::snprintf(lens, sizeof lens, "%s f/%.1f", facts.model.c_str(), capabilities.lensAperture);
        facts.lensModel = lens;
    }
    Ref<NSDictionary> base = captureMetadata(facts);
    Ref<NSMutableDictionary> meta = NSMutableDictionary::dictionaryWithDictionary(base.get());
    // The flash entry as the platform writes it: bit 0 says whether it fired.
    if (auto *exif = pavo::objc::cast<NSDictionary>(meta->objectForKey(kCGImagePropertyExifDictionary))) {
        // The inner dictionary is read-only here, so it is copied, extended and put back under its
        // key. Flash has no row in the EXIF table and stays in the dictionary only.
        Ref<NSMutableDictionary> e = NSMutableDictionary::dictionaryWithDictionary(exif);
        e->setObject_forKey(NSNumber::numberWithInt(photo.flashFired ? 1 : 0).get(), "Flash"_ns.get());
        meta->setObject_forKey(e.get(), kCGImagePropertyExifDictionary);
    }
    return meta;
}

// Null metadata still gives a plain JPEG; only an unusable frame or a failed encoding gives null.
Ref<NSData> fileDataOfPhoto(const capture::Photo &photo, NSDictionary *metadata) {
    CGImageRef image = imageOfFrame(photo.frame);
    if (!image) return nullptr;
    std::vector<uint8_t> jpeg = jpegWithMetadata(image, metadata, 0.9);
    if (jpeg.empty()) return nullptr;
    return NSData::dataWithBytes_length(jpeg.data(), jpeg.size());
}

// The caller's dictionary is left as it is, and GPS data already in it wins over `location`. Null
// metadata starts from an empty dictionary.
Ref<NSDictionary> metadataAddingLocation(NSDictionary *metadata, CLLocation *location) {
    Ref<NSMutableDictionary> copy =
        metadata ? NSMutableDictionary::dictionaryWithDictionary(metadata) : NSMutableDictionary::dictionary();
    if (location && !copy->objectForKey(kCGImagePropertyGPSDictionary))
        copy->setObject_forKey(gpsDictionaryForLocation(location).get(), kCGImagePropertyGPSDictionary);
    return copy;
}

// Each filter gets the previous one's output as its input, so their order matters. Entries that
// aren't filters are skipped, while a filter without output ends the chain with null. The filters
// are changed by this: they keep the input set here.
Ref<CIImage> imageWithFilters(CIImage *image, NSArray *filters, bool clipsToOriginalExtent) {
    if (!image) return nullptr;
    Ref<CIImage> current(image);
    const NSUInteger count = filters ? filters->count() : 0;
    for (NSUInteger i = 0; i < count && current; ++i) {
        auto *filter = pavo::objc::cast<CIFilter>(filters->objectAtIndex(i));
        if (!filter) continue;
        filter->setValue_forKey(current.get(), NSString::fromUTF8(kCIInputImageKey).get());
        current = filter->outputImage();
    }
    if (!current) return nullptr;
    // A filter such as a blur can grow the picture beyond its edges. An infinite extent is cropped
    // even when clipping wasn't asked for, because it can't be rendered to a bitmap.
    if (clipsToOriginalExtent || CGRectIsInfinite(current->extent()))
        return current->imageByCroppingToRect(image->extent());
    return current;
}

UIImageOrientation imageOrientationForEXIF(int exifOrientation) {
    // The cast needs both orientation enums to number their cases alike.
    return UIImageOrientation(graphics::orientationFromEXIF(exifOrientation));
}

// An empty `crop` returns the decoded image unchanged; a cropper that returns something other than
// a UIImage gives null.
Ref<UIImage> photoFromFileData(NSData *data, const Cropper &crop) {
    Ref<UIImage> image = data ? UIImage::imageWithData_scale(data, 1.0) : nullptr;
    if (!image || !crop) return image;
    return pavo::objc::cast<UIImage>(crop(image.get()).get());
}

Ref<UIImage> filteredPhotoFromFrame(const capture::Frame &frame, NSArray *filters, bool clipsToOriginalExtent,
                                    NSDictionary *metadata, const Cropper &crop) {
    CGImageRef pixels = imageOfFrame(frame);
    if (!pixels) return nullptr;
    Ref<CIImage> image = CIImage::imageWithCGImage(pixels);
    // Cropping comes before filtering, so the "original extent" used for clipping is that of the
    // cropped picture.
    if (crop) image = pavo::objc::cast<CIImage>(crop(image.get()).get());
    Ref<CIImage> filtered = imageWithFilters(image.get(), filters, clipsToOriginalExtent);
    if (!filtered) return nullptr;
    // The extent is used rather than a rectangle at the origin, since cropping or filtering can
    // move the picture away from (0, 0).
    CGImageRef rendered = CIFilter_PAVOKit::ci2uiContext()->createCGImage_fromRect(filtered.get(), filtered->extent());
    if (!rendered) return nullptr;
    auto *orientation = metadata ? pavo::objc::cast<NSNumber>(metadata->objectForKey(kCGImagePropertyOrientation))
                                 : nullptr;
    // Without an orientation number in the metadata, 1 is used, which EXIF defines as upright.
    return UIImage::imageWithCGImage_scale_orientation(
        rendered, 1.0, imageOrientationForEXIF(orientation ? orientation->intValue() : 1));
}

} // namespace pavo::camera
