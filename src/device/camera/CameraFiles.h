// The files of the camera. A photo carries besides its pixels the metadata
// dictionary in the platform's image-property form (the keys below), the
// GPS dictionary made from a location, and becomes a JPEG file with that
// metadata written as EXIF through libexif. A recording is named by its
// start time.
//
// The dictionary's numbers are NSNumbers and its texts NSStrings; a value
// of another kind, or one out of its tag's range, is left out of the file
// rather than written wrong. Only the keys listed here reach the file.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGImage.h"

#include <cstdint>
#include <string>
#include <vector>

class CLLocation;

// Image property keys (the platform's ImageIO names and texts).
extern NSString *const kCGImagePropertyOrientation;       // "Orientation", EXIF 1..8
extern NSString *const kCGImagePropertyPixelWidth;        // "PixelWidth"
extern NSString *const kCGImagePropertyPixelHeight;       // "PixelHeight"
extern NSString *const kCGImagePropertyTIFFDictionary;    // "{TIFF}": Make, Model, Software, DateTime
extern NSString *const kCGImagePropertyExifDictionary;    // "{Exif}"
extern NSString *const kCGImagePropertyGPSDictionary;     // "{GPS}"
extern NSString *const kCGImagePropertyGPSLatitude;       // "Latitude", degrees, not negative
extern NSString *const kCGImagePropertyGPSLatitudeRef;    // "LatitudeRef", "N" or "S"
extern NSString *const kCGImagePropertyGPSLongitude;      // "Longitude"
extern NSString *const kCGImagePropertyGPSLongitudeRef;   // "LongitudeRef", "E" or "W"
extern NSString *const kCGImagePropertyGPSTimeStamp;      // "TimeStamp", "HH:mm:ss.SS" in UTC
extern NSString *const kCGImagePropertyGPSAltitude;       // "Altitude", metres, not negative

namespace pavo::camera {

// The GPS dictionary of a photo taken at `location` (six entries: latitude,
// longitude and altitude as absolute values with their hemisphere letters
// for the first two, the fix's time of day); nil without a location.
Ref<NSDictionary> gpsDictionaryForLocation(CLLocation *location);
// "HH:mm:ss.SS" of a moment (seconds since 1970) in UTC, hundredths cut off.
std::string gpsTimeText(double secondsSince1970);

// What the camera knows of a capture, for its metadata dictionary.
struct CaptureFacts {
    int width = 0, height = 0;
    int exifOrientation = 1;
    std::string make, model, lensModel;
    double exposureSeconds = 0; // 0: not known
    double fNumber = 0;
    double focalLength = 0;     // millimetres
    int iso = 0;
    double takenAt = 0;         // seconds since 1970, local time written as EXIF wants it
};
// The metadata dictionary of a capture: orientation, pixel size, "{TIFF}"
// and "{Exif}" (with "ISOSpeedRatings" as a one-number array, as the
// platform gives it).
Ref<NSDictionary> captureMetadata(const CaptureFacts &facts);

// A JPEG of `image` (quality 0..1) with the metadata's orientation, TIFF,
// EXIF and GPS entries as an EXIF segment; the plain JPEG when nothing of
// the metadata can be written. Empty for a null image.
std::vector<uint8_t> jpegWithMetadata(const CGImageRef &image, NSDictionary *metadata, double quality);

// A recording's file name: the seconds since the reference date (1 January
// 2001, UTC) written with "%f", then ".MOV".
std::string recordingFileName(double secondsSinceReferenceDate);

} // namespace pavo::camera
