/*
 * Builds the metadata dictionary of a capture and of a location, and writes it into a JPEG as an
 * EXIF segment. The dictionary builders and the EXIF writer meet only through key texts: the
 * writer walks a fixed table, looks each key up, checks the value and adds one libexif entry for
 * it. Values that are missing or fail their check are passed over one at a time, so a bad entry
 * doesn't cost the others. If no entry is left, or the block is too large for one segment, the
 * JPEG is returned as encoded.
 */
#include "device/camera/CameraFiles.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/ImageIO.h"
#include "platform/mapkit/CLLocation.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// leak() gives up ownership, so these strings stay valid for the whole run. The table kMappings
// spells the same texts again, and a text changed in one place only would make its entry silently
// vanish from the JPEG.
NSString *const kCGImagePropertyOrientation = "Orientation"_ns.leak();
NSString *const kCGImagePropertyPixelWidth = "PixelWidth"_ns.leak();
NSString *const kCGImagePropertyPixelHeight = "PixelHeight"_ns.leak();
NSString *const kCGImagePropertyTIFFDictionary = "{TIFF}"_ns.leak();
NSString *const kCGImagePropertyExifDictionary = "{Exif}"_ns.leak();
NSString *const kCGImagePropertyGPSDictionary = "{GPS}"_ns.leak();
NSString *const kCGImagePropertyGPSLatitude = "Latitude"_ns.leak();
NSString *const kCGImagePropertyGPSLatitudeRef = "LatitudeRef"_ns.leak();
NSString *const kCGImagePropertyGPSLongitude = "Longitude"_ns.leak();
NSString *const kCGImagePropertyGPSLongitudeRef = "LongitudeRef"_ns.leak();
NSString *const kCGImagePropertyGPSTimeStamp = "TimeStamp"_ns.leak();
NSString *const kCGImagePropertyGPSAltitude = "Altitude"_ns.leak();

namespace pavo::camera {

// Flooring to the day also works before 1970: -1 lies in the day starting at -86400 and gives
// 23:59:59.00. For 90061.25 the rest is 3661.25 s, or 366125 hundredths, which prints as
// 01:01:01.25.
std::string gpsTimeText(double t) {
    if (!std::isfinite(t)) t = 0;
    double day = std::floor(t / 86400.0) * 86400.0;
    // The small addition keeps the floor from losing a hundredth to binary rounding: 0.29 * 100 is
    // 28.999999999999996 and would otherwise print as 28.
    auto hundredths = static_cast<long long>(std::floor((t - day) * 100.0 + 1e-6));
    // The addition above can reach a full day, which would print as hour 24 and be refused by
    // writeEntry, so the last value is 23:59:59.99.
    hundredths = std::min(hundredths, 86400LL * 100 - 1);
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", hundredths / 360000, hundredths / 6000 % 60,
                  hundredths / 100 % 60, hundredths % 100);
    return text;
}

Ref<NSDictionary> gpsDictionaryForLocation(CLLocation *location) {
    if (!location) return nullptr;
    Ref<NSMutableDictionary> gps = NSMutableDictionary::dictionary();
    double lat = location->latitude(), lon = location->longitude();
    gps->setObject_forKey(NSNumber::numberWithDouble(std::fabs(lat)).get(), kCGImagePropertyGPSLatitude);
    // The sign lives in the letter alone: -33.5 becomes 33.5 with S. Zero counts as north, and
    // likewise as east below.
    gps->setObject_forKey((lat >= 0 ? "N"_ns : "S"_ns).get(), kCGImagePropertyGPSLatitudeRef);
    gps->setObject_forKey(NSNumber::numberWithDouble(std::fabs(lon)).get(), kCGImagePropertyGPSLongitude);
    gps->setObject_forKey((lon >= 0 ? "E"_ns : "W"_ns).get(), kCGImagePropertyGPSLongitudeRef);
    Ref<NSDate> when = location->timestamp();
    // A location without a timestamp gets the current time, so the TimeStamp entry is always
    // present.
    double seconds = when ? when->timeIntervalSince1970() : NSDate::date()->timeIntervalSince1970();
    gps->setObject_forKey(NSString::fromUTF8(gpsTimeText(seconds)).get(), kCGImagePropertyGPSTimeStamp);
    gps->setObject_forKey(NSNumber::numberWithDouble(std::fabs(location->altitude())).get(),
                          kCGImagePropertyGPSAltitude);
    return gps;
}

namespace {

// Local time without a zone, unlike the UTC time of the GPS entry, so the two can differ by hours
// for the same moment. The floor matters before 1970: -0.5 belongs to second -1, while a plain
// cast would give 0.
std::string exifDateText(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

} // namespace

// Facts that are zero or empty get no entry at all, so a reader can tell an unknown exposure from
// a measured one. The date text is made once, which keeps its three entries equal.
Ref<NSDictionary> captureMetadata(const CaptureFacts &f) {
    Ref<NSMutableDictionary> meta = NSMutableDictionary::dictionary();
    meta->setObject_forKey(NSNumber::numberWithInt(f.exifOrientation).get(), kCGImagePropertyOrientation);
    meta->setObject_forKey(NSNumber::numberWithInt(f.width).get(), kCGImagePropertyPixelWidth);
    meta->setObject_forKey(NSNumber::numberWithInt(f.height).get(), kCGImagePropertyPixelHeight);
    std::string date = exifDateText(f.takenAt);
    Ref<NSMutableDictionary> tiff = NSMutableDictionary::dictionary();
    if (!f.make.empty()) tiff->setObject_forKey(NSString::fromUTF8(f.make).get(), "Make"_ns.get());
    if (!f.model.empty()) tiff->setObject_forKey(NSString::fromUTF8(f.model).get(), "Model"_ns.get());
    // The orientation stands here and at the top level. The JPEG takes it from the top level, so a
    // later change to this copy alone doesn't reach the file.
    tiff->setObject_forKey(NSNumber::numberWithInt(f.exifOrientation).get(), "Orientation"_ns.get());
    tiff->setObject_forKey(NSString::fromUTF8(date).get(), "DateTime"_ns.get());
    meta->setObject_forKey(tiff.get(), kCGImagePropertyTIFFDictionary);
    Ref<NSMutableDictionary> exif = NSMutableDictionary::dictionary();
    exif->setObject_forKey(NSString::fromUTF8(date).get(), "DateTimeOriginal"_ns.get());
    exif->setObject_forKey(NSString::fromUTF8(date).get(), "DateTimeDigitized"_ns.get());
    exif->setObject_forKey(NSNumber::numberWithInt(f.width).get(), "PixelXDimension"_ns.get());
    exif->setObject_forKey(NSNumber::numberWithInt(f.height).get(), "PixelYDimension"_ns.get());
    if (f.exposureSeconds > 0)
        exif->setObject_forKey(NSNumber::numberWithDouble(f.exposureSeconds).get(), "ExposureTime"_ns.get());
    if (f.fNumber > 0) exif->setObject_forKey(NSNumber::numberWithDouble(f.fNumber).get(), "FNumber"_ns.get());
    if (f.focalLength > 0)
        exif->setObject_forKey(NSNumber::numberWithDouble(f.focalLength).get(), "FocalLength"_ns.get());
    if (f.iso > 0)
        exif->setObject_forKey(NSArray::arrayWithObjects({NSNumber::numberWithInt(f.iso).get()}).get(),
                               "ISOSpeedRatings"_ns.get());
    if (!f.make.empty()) exif->setObject_forKey(NSString::fromUTF8(f.make).get(), "LensMake"_ns.get());
    if (!f.lensModel.empty()) exif->setObject_forKey(NSString::fromUTF8(f.lensModel).get(), "LensModel"_ns.get());
    meta->setObject_forKey(exif.get(), kCGImagePropertyExifDictionary);
    return meta;
}

// ---- EXIF ----

namespace {

// Selects both the EXIF format of an entry and the check its value must pass in writeEntry.
enum class Kind { Short, Long, Rational, Ascii, Degrees, TimeOfDay, HemisphereNS, HemisphereEW };

// Ties one metadata key to the EXIF directory and tag it is written to.
struct Mapping {
    const char *dictionary; // nullptr: the metadata's top level
    const char *key;
    ExifIfd ifd;
    unsigned tag;
    Kind kind;
};

// A key without a row here is never written to the file. The top-level PixelWidth and PixelHeight
// have none; the size reaches EXIF through PixelXDimension and PixelYDimension.
constexpr Mapping kMappings[] = {
    {nullptr, "Orientation", EXIF_IFD_0, EXIF_TAG_ORIENTATION, Kind::Short},
    {"{TIFF}", "Make", EXIF_IFD_0, EXIF_TAG_MAKE, Kind::Ascii},
    {"{TIFF}", "Model", EXIF_IFD_0, EXIF_TAG_MODEL, Kind::Ascii},
    {"{TIFF}", "Software", EXIF_IFD_0, EXIF_TAG_SOFTWARE, Kind::Ascii},
    {"{TIFF}", "DateTime", EXIF_IFD_0, EXIF_TAG_DATE_TIME, Kind::Ascii},
    {"{Exif}", "ExposureTime", EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, Kind::Rational},
    {"{Exif}", "FNumber", EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, Kind::Rational},
    {"{Exif}", "ISOSpeedRatings", EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, Kind::Short},
    {"{Exif}", "DateTimeOriginal", EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, Kind::Ascii},
    {"{Exif}", "DateTimeDigitized", EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, Kind::Ascii},
    {"{Exif}", "FocalLength", EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, Kind::Rational},
    {"{Exif}", "PixelXDimension", EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, Kind::Long},
    {"{Exif}", "PixelYDimension", EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, Kind::Long},
    {"{Exif}", "LensMake", EXIF_IFD_EXIF, EXIF_TAG_LENS_MAKE, Kind::Ascii},
    {"{Exif}", "LensModel", EXIF_IFD_EXIF, EXIF_TAG_LENS_MODEL, Kind::Ascii},
    {"{GPS}", "LatitudeRef", EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, Kind::HemisphereNS},
    {"{GPS}", "Latitude", EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE, Kind::Degrees},
    {"{GPS}", "LongitudeRef", EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, Kind::HemisphereEW},
    {"{GPS}", "Longitude", EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE, Kind::Degrees},
    {"{GPS}", "Altitude", EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE, Kind::Rational},
    {"{GPS}", "TimeStamp", EXIF_IFD_GPS, EXIF_TAG_GPS_TIME_STAMP, Kind::TimeOfDay},
};

// An entry of our own size and format, replacing any of the same tag.
unsigned char *putEntry(ExifData *data, ExifIfd ifd, unsigned tag, ExifFormat format, unsigned components) {
    // Removing the old entry first keeps a tag from appearing twice in its directory.
    if (ExifEntry *old = exif_content_get_entry(data->ifd[ifd], ExifTag(tag)))
        exif_content_remove_entry(data->ifd[ifd], old);
    // The entry and its bytes must come from the same allocator, because libexif frees the bytes
    // through the entry's own one.
    ExifMem *mem = exif_mem_new_default();
    ExifEntry *e = exif_entry_new_mem(mem);
    // Three rationals, for example, take 3 * 8 = 24 bytes. The caller must not write more than
    // this through the returned pointer.
    size_t size = exif_format_get_size(format) * components;
    e->data = static_cast<unsigned char *>(exif_mem_alloc(mem, ExifLong(size)));
    e->size = unsigned(size);
    e->tag = ExifTag(tag);
    e->components = components;
    e->format = format;
    exif_content_add_entry(data->ifd[ifd], e);
    unsigned char *bytes = e->data;
    // The directory and the entry hold their own references by now, so only the local ones are
    // dropped. The returned bytes belong to the entry and are valid as long as it stays in the
    // directory.
    exif_mem_unref(mem);
    exif_entry_unref(e);
    return bytes;
}

// A non-negative number as a fraction; exposure times such as 1/120 keep their form.
bool rationalOf(double v, ExifRational &out) {
    // The limit of 4e9 keeps every numerator and denominator below within 32 bits. On failure
    // `out` is left unset.
    if (!std::isfinite(v) || v < 0 || v > 4e9) return false;
    // A value whose inverse is nearly whole becomes 1/n. Others get four decimals, so 2.8 is
    // 28000/10000 and 0.3 is 3000/10000; from 400000 upwards that numerator would grow too large,
    // and the value is rounded to a whole number.
    if (v > 0 && v < 1 && std::fabs(1 / v - std::round(1 / v)) < 1e-6 && 1 / v < 4e9) {
        out = {1, ExifLong(std::llround(1 / v))};
    } else if (v * 10000 < 4e9) {
        out = {ExifLong(std::llround(v * 10000)), 10000};
    } else {
        out = {ExifLong(std::llround(v)), 1};
    }
    return true;
}

// The unsigned char matters: UTF-8 bytes from 0x80 up would be negative in a signed char. A model
// name with an accent is therefore kept in the dictionary but left out of the EXIF.
bool printableASCII(const std::string &text) {
    if (text.empty() || text.size() > 1024) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Accepts a number or an array holding one, as ISOSpeedRatings does. Only the first element
// counts, and an empty array gives null.
NSNumber *numberValue(NSObject *value) {
    if (auto *list = pavo::objc::cast<NSArray>(value)) value = list->count() ? list->objectAtIndex(0) : nullptr;
    return pavo::objc::cast<NSNumber>(value);
}

// Every check comes before putEntry, so a refused value leaves no half-filled entry behind. The
// result tells the caller whether the directory now has content.
bool writeEntry(ExifData *data, const Mapping &m, NSObject *value) {
    ExifByteOrder order = exif_data_get_byte_order(data);
    auto *text = pavo::objc::cast<NSString>(value);
    switch (m.kind) {
    case Kind::Short:
    case Kind::Long: {
        NSNumber *n = numberValue(value);
        if (!n) return false;
        double v = n->doubleValue();
        double limit = m.kind == Kind::Short ? 65535 : 4294967295.0;
        // Fractions are refused rather than rounded, and the limit is the largest value the format
        // can hold.
        if (!std::isfinite(v) || v < 0 || v > limit || v != std::floor(v)) return false;
        if (m.tag == EXIF_TAG_ORIENTATION && (v < 1 || v > 8)) return false;
        if (m.kind == Kind::Short)
            exif_set_short(putEntry(data, m.ifd, m.tag, EXIF_FORMAT_SHORT, 1), order, ExifShort(v));
        else
            exif_set_long(putEntry(data, m.ifd, m.tag, EXIF_FORMAT_LONG, 1), order, ExifLong(v));
        return true;
    }
    case Kind::Rational: {
        NSNumber *n = numberValue(value);
        ExifRational r;
        if (!n || !rationalOf(n->doubleValue(), r)) return false;
        exif_set_rational(putEntry(data, m.ifd, m.tag, EXIF_FORMAT_RATIONAL, 1), order, r);
        return true;
    }
    case Kind::Ascii:
    case Kind::HemisphereNS:
    case Kind::HemisphereEW: {
        if (!text) return false;
        std::string s = text->utf8();
        if (m.kind == Kind::HemisphereNS && s != "N" && s != "S") return false;
        if (m.kind == Kind::HemisphereEW && s != "E" && s != "W") return false;
        if (!printableASCII(s)) return false;
        // The closing zero byte is part of an EXIF text and is counted in its components, so "N"
        // is stored as two.
        std::memcpy(putEntry(data, m.ifd, m.tag, EXIF_FORMAT_ASCII, unsigned(s.size() + 1)), s.c_str(), s.size() + 1);
        return true;
    }
    case Kind::Degrees: {
        NSNumber *n = numberValue(value);
        if (!n) return false;
        double v = std::fabs(n->doubleValue());
        if (!std::isfinite(v) || v > 180) return false;
        // Splits degrees into minutes and seconds: 33.8568 gives 33, then 51.408 minutes, so 51,
        // then 24.48 seconds, stored as 24480000/1000000.
        double d = std::floor(v), m60 = (v - d) * 60, mins = std::floor(m60), s = (m60 - mins) * 60;
        unsigned char *bytes = putEntry(data, m.ifd, m.tag, EXIF_FORMAT_RATIONAL, 3);
        exif_set_rational(bytes, order, {ExifLong(d), 1});
        exif_set_rational(bytes + 8, order, {ExifLong(mins), 1});
        exif_set_rational(bytes + 16, order, {ExifLong(std::llround(s * 1000000)), 1000000});
        return true;
    }
    case Kind::TimeOfDay: {
        if (!text) return false;
        unsigned h = 0, mins = 0;
        double s = 0;
        char rest = 0;
        // The extra %c catches trailing text: a clean time converts exactly three fields,
        // "10:20:30.50x" four. The seconds test is phrased so that NaN fails too, and it leaves
        // room for a leap second.
        if (std::sscanf(text->utf8().c_str(), "%2u:%2u:%lf%c", &h, &mins, &s, &rest) != 3 || h > 23 || mins > 59 ||
            !(s >= 0 && s < 61))
            return false;
        unsigned char *bytes = putEntry(data, m.ifd, m.tag, EXIF_FORMAT_RATIONAL, 3);
        exif_set_rational(bytes, order, {h, 1});
        exif_set_rational(bytes + 8, order, {mins, 1});
        // Hundredths match what gpsTimeText prints: 01.25 becomes 125/100.
        exif_set_rational(bytes + 16, order, {ExifLong(std::llround(s * 100)), 100});
        return true;
    }
    }
    return false;
}

} // namespace

std::vector<uint8_t> jpegWithMetadata(const CGImageRef &image, NSDictionary *metadata, double quality) {
    std::vector<uint8_t> jpeg = pavo::graphics::encodeJPEG(image, quality);
    if (jpeg.size() < 4 || !metadata) return jpeg;
    ExifData *data = exif_data_new();
    // Must come before any entry is written, since writeEntry encodes its numbers in the order it
    // reads back from here.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    bool ifds[EXIF_IFD_COUNT] = {};
    for (const Mapping &m : kMappings) {
        NSDictionary *from = metadata;
        // A sub-dictionary that is missing or of another type makes `from` null, and its rows are
        // skipped.
        if (m.dictionary)
            from = pavo::objc::cast<NSDictionary>(metadata->objectForKey(NSString::fromUTF8(m.dictionary).get()));
        NSObject *value = from ? from->objectForKey(NSString::fromUTF8(m.key).get()) : nullptr;
        if (value && writeEntry(data, m, value)) ifds[m.ifd] = true;
    }
    // The version entries go only into directories that received a value, so they never cause a
    // directory by themselves.
    if (ifds[EXIF_IFD_EXIF])
        std::memcpy(putEntry(data, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4), "0230", 4);
    if (ifds[EXIF_IFD_GPS]) {
        static const unsigned char version[4] = {2, 2, 0, 0};
        std::memcpy(putEntry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_VERSION_ID, EXIF_FORMAT_BYTE, 4), version, 4);
    }
    bool any = ifds[EXIF_IFD_0] || ifds[EXIF_IFD_EXIF] || ifds[EXIF_IFD_GPS];
    unsigned char *bytes = nullptr;
    unsigned int length = 0;
    if (any) exif_data_save_data(data, &bytes, &length);
    exif_data_unref(data);
    // A JPEG segment's length field has 16 bits and counts its own two bytes, which leaves at most
    // 65533 bytes for the EXIF block.
    if (!bytes || length + 2 > 0xFFFF) {
        std::free(bytes);
        return jpeg;
    }
    // The APP1 marker and the big-endian length; a block of 1000 bytes gives 1002, written 03 EA.
    // The "Exif" header needs no code here because libexif puts it at the start of the saved
    // block.
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((length + 2) >> 8), uint8_t((length + 2) & 0xFF)};
    segment.insert(segment.end(), bytes, bytes + length);
    std::free(bytes);
    // After the JFIF header when the encoder wrote one, as readers expect it first.
    size_t at = 2;
    // The header's length field at bytes 4 and 5 counts itself but not the marker, so the segment
    // ends at 4 + length: the usual 16 gives 20. A length pointing past the data falls back to the
    // place right after the start marker.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() > 6) at = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    if (at > jpeg.size()) at = 2;
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    return jpeg;
}

// "%f" gives six decimals, so 700000000.5 becomes 700000000.500000.MOV. Infinity and NaN are named
// as 0, keeping "inf" or "nan" out of file names.
std::string recordingFileName(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%f.MOV", std::isfinite(seconds) ? seconds : 0.0);
    return text;
}

} // namespace pavo::camera
