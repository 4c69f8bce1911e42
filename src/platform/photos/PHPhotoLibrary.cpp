/*
 * Keeps the app's photo library in a folder on disk and serves it as fetched assets, decoded
 * images, video URLs and a picker. One shared library object wraps the store of the current data
 * folder and passes store and permission changes on to observers. Saves and requests answer
 * through a handler posted to the main queue, on failure too, so a caller sees its own call return
 * first or at least cannot count on an immediate answer. The picker sits on top: it fetches
 * assets, asks the image manager for thumbnails and hands the chosen item to its delegate.
 */
#include "platform/photos/PHPhotoLibrary.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/ImageIO.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIScrollView.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

PAVO_OBJC_REGISTER(PHAsset)
PAVO_OBJC_REGISTER(PHFetchResult)
PAVO_OBJC_REGISTER(PHPhotoLibrary)
PAVO_OBJC_REGISTER(PHImageManager)
PAVO_OBJC_REGISTER(UIImagePickerController)
PAVO_OBJC_REGISTER_PROTOCOL(PHPhotoLibraryChangeObserver)
PAVO_OBJC_REGISTER_PROTOCOL(UIImagePickerControllerDelegate)

namespace fs = std::filesystem;

namespace photo_library_ops {

// ---- EXIF for saved images ----

ExifEntry *entryFor(ExifData *data, ExifIfd ifd, ExifTag tag) {
    ExifEntry *e = exif_content_get_entry(data->ifd[ifd], tag);
    if (!e) {
        e = exif_entry_new();
        e->tag = tag;
        exif_content_add_entry(data->ifd[ifd], e);
        exif_entry_initialize(e, tag);
        exif_entry_unref(e);
    }
    return e;
}

// An entry of our own size and format (GPS tags have no defaults).
void setRaw(ExifData *data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components) {
    // An existing entry with this tag is removed first, so the IFD ends up with a single entry of
    // the new size.
    ExifEntry *e = exif_content_get_entry(data->ifd[ifd], tag);
    if (e) exif_content_remove_entry(data->ifd[ifd], e);
    // The data must come from the same allocator the entry is made with, because the entry frees
    // its data through it.
    ExifMem *mem = exif_mem_new_default();
    e = exif_entry_new_mem(mem);
    size_t size = exif_format_get_size(format) * components;
    e->data = static_cast<unsigned char *>(exif_mem_alloc(mem, ExifLong(size)));
    e->size = unsigned(size);
    e->tag = tag;
    e->components = components;
    e->format = format;
    exif_content_add_entry(data->ifd[ifd], e);
    // The entry holds its own reference to the allocator and the IFD holds one to the entry, so
    // the local references are dropped here.
    exif_mem_unref(mem);
    exif_entry_unref(e);
}

void setAscii(ExifData *data, ExifIfd ifd, ExifTag tag, const std::string &text) {
    // EXIF counts the terminating zero of ASCII values as a component, so "N" is stored as 2
    // bytes.
    setRaw(data, ifd, tag, EXIF_FORMAT_ASCII, unsigned(text.size() + 1));
    ExifEntry *e = exif_content_get_entry(data->ifd[ifd], tag);
    std::memcpy(e->data, text.c_str(), text.size() + 1);
}

// Stores an angle as three rationals of 8 bytes each: degrees, minutes and seconds to four
// decimals. For 48.8584 that gives 48/1, 51/1 and 302400/10000, which is 30.24 seconds. The sign
// is dropped because these rationals are unsigned; the matching reference tag has to carry the
// hemisphere.
void setDegrees(ExifData *data, ExifTag tag, double value) {
    setRaw(data, EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3);
    ExifEntry *e = exif_content_get_entry(data->ifd[EXIF_IFD_GPS], tag);
    ExifByteOrder order = exif_data_get_byte_order(data);
    value = std::fabs(value);
    double d = std::floor(value), m = std::floor((value - d) * 60), s = ((value - d) * 60 - m) * 60;
    exif_set_rational(e->data, order, {ExifLong(d), 1});
    exif_set_rational(e->data + 8, order, {ExifLong(m), 1});
    exif_set_rational(e->data + 16, order, {ExifLong(std::lround(s * 10000)), 10000});
}

// Gives 0 for a missing dictionary, a missing key or a value that is not a number. Callers that
// must tell this from a real 0, such as a latitude on the equator, look at found.
double numberIn(NSDictionary *d, const char *key, bool *found) {
    auto *n = d ? pavo::objc::cast<NSNumber>(d->objectForKey(NSString::fromUTF8(key).get())) : nullptr;
    if (found) *found = n != nullptr;
    return n ? n->doubleValue() : 0;
}

// A missing dictionary, a missing key and a value that is not a string all give an empty string.
std::string textIn(NSDictionary *d, const char *key) {
    auto *t = d ? pavo::objc::cast<NSString>(d->objectForKey(NSString::fromUTF8(key).get())) : nullptr;
    return t ? t->utf8() : std::string();
}

// The JPEG with an EXIF segment made from the metadata's "{GPS}" and
// "{Exif}" dictionaries inserted after its start marker.
std::vector<uint8_t> withExif(std::vector<uint8_t> jpeg, NSDictionary *metadata) {
    // The segment goes in after the two bytes of the start marker, so shorter data is returned
    // unchanged.
    if (!metadata || jpeg.size() < 2) return jpeg;
    ExifData *data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    bool any = false;
    auto *gps = pavo::objc::cast<NSDictionary>(metadata->objectForKey("{GPS}"_ns.get()));
    bool hasLat = false, hasLon = false;
    double lat = numberIn(gps, "Latitude", &hasLat), lon = numberIn(gps, "Longitude", &hasLon);
    // A position needs both coordinates; with only one, or with a NaN or infinite value, no GPS
    // tag is written, the altitude included.
    if (hasLat && hasLon && std::isfinite(lat) && std::isfinite(lon)) {
        std::string latRef = textIn(gps, "LatitudeRef"), lonRef = textIn(gps, "LongitudeRef");
        // A reference given in the metadata wins over the sign, and only its first character is
        // kept. Latitude 33.9 with "S" stays south, while -33.9 without a reference becomes "S"
        // through its sign.
        setAscii(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF),
                 latRef.empty() ? (lat < 0 ? "S" : "N") : latRef.substr(0, 1));
        setDegrees(data, ExifTag(EXIF_TAG_GPS_LATITUDE), lat);
        setAscii(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LONGITUDE_REF),
                 lonRef.empty() ? (lon < 0 ? "W" : "E") : lonRef.substr(0, 1));
        setDegrees(data, ExifTag(EXIF_TAG_GPS_LONGITUDE), lon);
        bool hasAlt = false;
        double alt = numberIn(gps, "Altitude", &hasAlt);
        if (hasAlt && std::isfinite(alt)) {
            setRaw(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_ALTITUDE), EXIF_FORMAT_RATIONAL, 1);
            // Altitude is kept in hundredths, so 35.5 becomes 3550/100. The byte order must be the
            // one set on the data above, or readers would take the number apart wrongly.
            exif_set_rational(
                exif_content_get_entry(data->ifd[EXIF_IFD_GPS], ExifTag(EXIF_TAG_GPS_ALTITUDE))->data,
                EXIF_BYTE_ORDER_INTEL, {ExifLong(std::lround(std::fabs(alt) * 100)), 100});
            // The rational holds only the size of the altitude; this byte tells its direction, 0
            // for above sea level and 1 for below.
            setRaw(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_ALTITUDE_REF), EXIF_FORMAT_BYTE, 1);
            exif_content_get_entry(data->ifd[EXIF_IFD_GPS], ExifTag(EXIF_TAG_GPS_ALTITUDE_REF))->data[0] =
                alt < 0 ? 1 : 0;
        }
        any = true;
    }
    auto *exif = pavo::objc::cast<NSDictionary>(metadata->objectForKey("{Exif}"_ns.get()));
    std::string original = textIn(exif, "DateTimeOriginal");
    // An EXIF date in the form "YYYY:MM:DD HH:MM:SS" has exactly 19 characters, 20 with its
    // terminating zero. Text of another length is left out; the characters themselves are not
    // checked.
    if (original.size() == 19) {
        setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, original);
        any = true;
    }
    (void)entryFor;
    // With no tag written there is nothing to insert, and the JPEG keeps its bytes as they were.
    if (!any) {
        exif_data_unref(data);
        return jpeg;
    }
    unsigned char *bytes = nullptr;
    unsigned int length = 0;
    exif_data_save_data(data, &bytes, &length);
    exif_data_unref(data);
    // The segment's length field has 16 bits and counts its own two bytes, so at most 65533 bytes
    // of EXIF fit. Larger data is dropped and the picture is kept without it.
    if (!bytes || length + 2 > 0xFFFF) {
        std::free(bytes);
        return jpeg;
    }
    // An APP1 marker followed by the length, high byte first whatever the byte order inside the
    // EXIF data. For 300 bytes the field holds 302, written as 0x01 0x2E.
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((length + 2) >> 8), uint8_t((length + 2) & 0xFF)};
    segment.insert(segment.end(), bytes, bytes + length);
    std::free(bytes);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// The returned pointer is borrowed: a thread-local reference keeps the error alive until the next
// call on the same thread. A caller that needs it longer, such as for a block posted to another
// queue, must put it in a Ref first.
NSError *errorWith(const std::string &message, NSInteger code = -1) {
    Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
    info->setObject_forKey(NSString::fromUTF8(message).get(), "NSLocalizedDescription"_ns.get());
    static thread_local Ref<NSError> last;
    last = NSError::errorWithDomain_code_userInfo("PHPhotosErrorDomain"_ns, code, info.get());
    return last.get();
}

} // namespace photo_library_ops

// ---- PHAsset ----

void PHAsset::registerClass(pavo::objc::ClassBuilder<PHAsset> &b) {
    // The attribute strings follow the Objective-C property encoding: N marks a nonatomic
    // property, and G names a getter that differs from the property, so "hidden" is read through
    // isHidden.
    b.readonlyProperty("mediaType", &PHAsset::mediaType, "N")
        .readonlyProperty("mediaSubtypes", &PHAsset::mediaSubtypes, "N")
        .readonlyProperty("pixelWidth", &PHAsset::pixelWidth, "N")
        .readonlyProperty("pixelHeight", &PHAsset::pixelHeight, "N")
        .readonlyProperty("creationDate", &PHAsset::creationDate, "N")
        .readonlyProperty("modificationDate", &PHAsset::modificationDate, "N")
        .readonlyProperty("localIdentifier", &PHAsset::localIdentifier, "N")
        .readonlyProperty("location", &PHAsset::location, "N")
        .readonlyProperty("duration", &PHAsset::duration, "N")
        .readonlyProperty("hidden", &PHAsset::isHidden, "N,GisHidden")
        .readonlyProperty("favorite", &PHAsset::isFavorite, "N,GisFavorite")
        .readonlyProperty("burstIdentifier", &PHAsset::burstIdentifier, "N")
        .readonlyProperty("representsBurst", &PHAsset::representsBurst, "N");
}

// The asset takes over the record as it stands at the fetch; its getters read from that record and
// do not ask the store again.
Ref<PHAsset> PHAsset::assetWithRecord(const pavo::photos::Asset &record) {
    Ref<PHAsset> a = PHAsset::alloc();
    a->init();
    a->record_ = record;
    return a;
}

Ref<NSDate> PHAsset::creationDate() const {
    return NSDate::dateWithTimeIntervalSince1970(record_.creationDate);
}
Ref<NSDate> PHAsset::modificationDate() const {
    return NSDate::dateWithTimeIntervalSince1970(record_.modificationDate);
}
Ref<NSString> PHAsset::localIdentifier() const {
    return NSString::fromUTF8(record_.identifier);
}
Ref<CLLocation> PHAsset::location() const {
    // A picture without a recorded place has a null location, not one at 0, 0.
    if (!record_.place) return nullptr;
    const pavo::photos::Place &p = *record_.place;
    // Course and speed are not in the record; a negative value is how CLLocation marks them as
    // invalid.
    return CLLocation::alloc()
        ->initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
            CLLocationCoordinate2D{p.latitude, p.longitude}, p.altitude, p.horizontalAccuracy,
            p.verticalAccuracy, -1, -1, NSDate::dateWithTimeIntervalSince1970(p.timestamp).get());
}

Ref<PHFetchResult> PHFetchResult::resultWithAssets(std::vector<Ref<PHAsset>> assets) {
    Ref<PHFetchResult> r = PHFetchResult::alloc();
    r->init();
    r->assets_ = std::move(assets);
    return r;
}

// ---- PHPhotoLibrary ----

namespace photo_library_ops {
// Guards the two variables below, which change together: the library and the data folder it was
// opened for.
std::mutex sharedMutex;
Ref<PHPhotoLibrary> shared;
std::string sharedFolder;
} // namespace photo_library_ops

// Returns the cached library as long as the data folder is the same, and builds a new one when it
// has changed. The lock is held during the whole setup, so two threads cannot build two libraries
// and none sees a half-made one. If the store cannot be opened the result is null and nothing is
// cached, so the next call tries again.
Ref<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary() {
    std::lock_guard lock(photo_library_ops::sharedMutex);
    std::string folder = (fs::path(NSFileManager::dataFolderPath()) / "Photos").string();
    if (photo_library_ops::shared && photo_library_ops::sharedFolder == folder)
        return photo_library_ops::shared;
    std::string error;
    auto store = pavo::photos::PhotoStore::open(folder, &error);
    if (!store) {
        std::fprintf(stderr, "Photos: %s\n", error.c_str());
        return nullptr;
    }
    // Scanning before the listener is added means that files already in the folder are not
    // announced as changes.
    store->scan();
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::alloc();
    library->init();
    library->store_ = store;
    // The callbacks hold the library weakly: they must not keep it alive, and they do nothing once
    // it is gone.
    Weak<PHPhotoLibrary> weak(library.get());
    // Store changes may be reported from whichever thread made them, so observers are told later,
    // on the main queue. This also keeps them from running inside the store call or under the lock
    // held here.
    library->listener_ = store->addListener([weak] {
        dispatch_async(dispatch_get_main_queue(), [weak] {
            if (Ref<PHPhotoLibrary> l = weak.lock()) l->changed();
        });
    });
    // A sample with an "add" text names a file to bring into the store; one without it asks for a
    // new scan of the folder. An empty identifier from addFile means failure, which is only
    // logged.
    auto take = [](PHPhotoLibrary *l, const pavo::hub::Sample &s) {
        std::string add = s.text("add"), error;
        if (add.empty())
            l->store_->scan();
        else if (l->store_->addFile(add, &error).empty())
            std::fprintf(stderr, "Photos: %s\n", error.c_str());
    };
    // Receives the sample that was there before the subscription. Only one naming a file is
    // replayed below, since a plain scan request is already met by the scan above.
    std::optional<pavo::hub::Sample> last;
    library->hubSubscription_ = pavo::hub::deviceHub().subscribeAfterLatest(
        "photos",
        [weak, take](const pavo::hub::Sample &s) {
            if (Ref<PHPhotoLibrary> l = weak.lock()) take(l.get(), s);
        },
        last);
    // A picture the device was given before the library was made is added now.
    if (last && !last->text("add").empty()) take(library.get(), *last);
    // Access given or taken back changes what every fetch finds.
    library->permissionSubscription_ =
        pavo::hub::deviceHub().subscribe("permission.photos", [weak](const pavo::hub::Sample &) {
            if (Ref<PHPhotoLibrary> l = weak.lock()) l->changed();
        });
    // Published last, when the store and the subscriptions are in place.
    photo_library_ops::shared = library;
    photo_library_ops::sharedFolder = folder;
    return library;
}

// Access is refused only for "denied" and "restricted". An unset status or any other text counts
// as allowed.
BOOL PHPhotoLibrary::accessAllowed() {
    auto status = pavo::hub::deviceHub().permissionStatus("photos");
    return !status || (*status != "denied" && *status != "restricted");
}

// Observers are held weakly, so registering does not keep them alive. One that is not an NSObject
// is ignored, and one registered twice is called twice for each change.
void PHPhotoLibrary::registerChangeObserver(PHPhotoLibraryChangeObserver *observer) {
    if (auto *object = dynamic_cast<NSObject *>(observer)) observers_.emplace_back(object);
}

// Removes every entry of this observer, however often it was registered, and clears out entries
// whose object has died.
void PHPhotoLibrary::unregisterChangeObserver(PHPhotoLibraryChangeObserver *observer) {
    auto *object = dynamic_cast<NSObject *>(observer);
    std::erase_if(observers_, [object](const Weak<NSObject> &w) {
        Ref<NSObject> o = w.lock();
        return !o || o.get() == object;
    });
}

void PHPhotoLibrary::changed() {
    // Working on a copy lets an observer register or unregister during its call without upsetting
    // the loop. One that is unregistered in this round but still alive is therefore called once
    // more.
    std::vector<Weak<NSObject>> copy = observers_;
    // The lock keeps each observer alive during its call. The change argument is null, so
    // observers have to fetch again to learn what is different.
    for (auto &w : copy)
        if (Ref<NSObject> o = w.lock())
            if (auto *observer = dynamic_cast<PHPhotoLibraryChangeObserver *>(o.get()))
                observer->photoLibraryDidChange(nullptr);
}

// Without access the result is empty, not null, so callers can count it without a check. The
// picker passes a media type of 0 when it wants both images and videos.
Ref<PHFetchResult> PHPhotoLibrary::fetchAssets(NSInteger mediaType, BOOL ascending) {
    std::vector<Ref<PHAsset>> assets;
    if (accessAllowed())
        for (const auto &record : store_->assets(int(mediaType), ascending))
            assets.push_back(PHAsset::assetWithRecord(record));
    return PHFetchResult::resultWithAssets(std::move(assets));
}

// Encoding and storing run on the calling thread; only the completion is posted to the main queue.
// Each path out goes through finish exactly once, and a null completion is allowed.
void PHPhotoLibrary::saveImage(UIImage *image, NSDictionary *metadata, SaveCompletion completion) {
    // The error is taken as a Ref because errorWith only lends its result, which another error on
    // this thread could replace before the posted block runs.
    auto finish = [completion](BOOL ok, Ref<NSError> error, std::string identifier) {
        dispatch_async(dispatch_get_main_queue(), [completion, ok, error, identifier] {
            if (completion)
                completion(ok, error.get(),
                           identifier.empty() ? nullptr : NSString::fromUTF8(identifier).get());
        });
    };
    if (!accessAllowed()) {
        finish(NO, photo_library_ops::errorWith("The app may not add to the photo library.", 3311), "");
        return;
    }
    if (!image || !image->CGImage()) {
        finish(NO, photo_library_ops::errorWith("There is no image to save."), "");
        return;
    }
    std::vector<uint8_t> jpeg = pavo::graphics::encodeJPEG(image->CGImage(), 0.9);
    if (jpeg.empty()) {
        finish(NO, photo_library_ops::errorWith("The image cannot be encoded."), "");
        return;
    }
    // The tags go in after encoding, because withExif works on finished JPEG bytes.
    jpeg = photo_library_ops::withExif(std::move(jpeg), metadata);
    std::string error;
    // The creation date passed to the store is the time of saving in seconds since 1970, not the
    // original date from the metadata.
    std::string id = store_->add(jpeg, "jpg", double(std::time(nullptr)), &error);
    // An empty identifier is the store's sign of failure, and the text it left becomes the error's
    // description.
    finish(!id.empty(), id.empty() ? photo_library_ops::errorWith(error) : nullptr, id);
}

// Checks the extension first, without regard to case, and only then looks into the file, which
// must be described as a video. "Clip.MOV" goes on to the second check, while "clip.avi" is turned
// down without being read. A null path gives NO.
BOOL PHPhotoLibrary::videoAtPathIsCompatible(NSString *path) {
    if (!path) return NO;
    pavo::photos::Asset probe;
    std::string ext = fs::path(path->utf8()).extension().string();
    std::string lowerExt;
    for (char c : ext)
        lowerExt += char(std::tolower(static_cast<unsigned char>(c)));
    if (lowerExt != ".mp4" && lowerExt != ".mov" && lowerExt != ".m4v") return NO;
    return pavo::photos::describeFile(path->utf8(), probe, "") &&
           probe.mediaType == pavo::photos::kMediaTypeVideo;
}

// The checks run in this order because a null path is caught by videoAtPathIsCompatible, so the
// last branch can use the path directly. Whichever branch runs, an empty identifier afterwards
// means failure.
void PHPhotoLibrary::saveVideoAtPath(NSString *path, SaveCompletion completion) {
    std::string error;
    std::string id;
    if (!accessAllowed())
        error = "The app may not add to the photo library.";
    else if (!videoAtPathIsCompatible(path))
        error = "The video cannot be saved to the photo library.";
    else
        id = store_->addFile(path->utf8(), &error);
    Ref<NSError> e = id.empty() ? Ref<NSError>(photo_library_ops::errorWith(error)) : nullptr;
    dispatch_async(dispatch_get_main_queue(), [completion, id, e] {
        if (completion) completion(!id.empty(), e.get(), id.empty() ? nullptr : NSString::fromUTF8(id).get());
    });
}

// ---- PHImageManager ----

Ref<UIImage> imageFromPixels(const pavo::photos::Pixels &pixels) {
    // A picture the store could not deliver arrives here without a size and becomes a null image.
    if (pixels.width <= 0 || pixels.height <= 0) return nullptr;
    // Four bytes per pixel without padding between rows. Alpha first in a little-endian 32-bit
    // word matches pixels held as 0xAARRGGBB, with the colours already multiplied by alpha.
    CGContextRef c = CGBitmapContextCreate(const_cast<uint32_t *>(pixels.argb.data()), size_t(pixels.width),
                                           size_t(pixels.height), 8, size_t(pixels.width) * 4,
                                           CGColorSpaceCreateDeviceRGB(),
                                           kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    if (!c) return nullptr;
    CGImageRef image = CGBitmapContextCreateImage(c);
    return image ? UIImage::imageWithCGImage(image) : nullptr;
}

namespace {
// Images are made on a queue of their own, marked settling, so a headless run
// that moves the clock shows each requested image at the step it was asked in.
dispatch_queue_t imageQueue() {
    // Made on first use and shared by all later requests; being serial, it produces images one at
    // a time in the order they were asked for.
    static dispatch_queue_t queue = [] {
        dispatch_queue_t q = dispatch_queue_create("photo image queue", DISPATCH_QUEUE_SERIAL);
        pavo::dispatch::markSettling(q);
        return q;
    }();
    return queue;
}
} // namespace

Ref<PHImageManager> PHImageManager::defaultManager() {
    static Ref<PHImageManager> manager = [] {
        Ref<PHImageManager> m = PHImageManager::alloc();
        m->init();
        return m;
    }();
    return manager;
}

// Works in two hops: the pixels are made on the image queue, then the UIImage is built and handed
// over on the main queue. The handler is called with null when there is no asset, no library or no
// picture. The image is lent for the call, so a handler that keeps it must hold its own reference.
void PHImageManager::requestImageForAsset_targetSize_contentMode_resultHandler(PHAsset *asset, CGSize size,
                                                                               PHImageContentMode mode,
                                                                               ImageHandler handler) {
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    if (!asset || !library) {
        dispatch_async(dispatch_get_main_queue(), [handler] {
            if (handler) handler(nullptr);
        });
        return;
    }
    // The block keeps the store itself and a copy of the identifier, so it can finish even if the
    // library or the asset goes away meanwhile.
    std::shared_ptr<pavo::photos::PhotoStore> store = library->store();
    std::string id = asset->record().identifier;
    dispatch_async(imageQueue(), [store, id, size, mode, handler] {
        // Shared so that copying the block copies a pointer and not the whole pixel buffer.
        auto pixels = std::make_shared<pavo::photos::Pixels>(
            store->image(id, size.width, size.height, mode == PHImageContentModeAspectFill));
        dispatch_async(dispatch_get_main_queue(), [pixels, handler] {
            Ref<UIImage> image = imageFromPixels(*pixels);
            if (handler) handler(image.get());
        });
    });
}

// The path is looked up at once and only the handler waits for the main queue. An asset that is
// not a video gives a null URL, and the handler is still called.
void PHImageManager::requestURLForVideo(PHAsset *asset, URLHandler handler) {
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    Ref<NSURL> url;
    if (asset && library && asset->mediaType() == PHAssetMediaTypeVideo)
        url = NSURL::fileURLWithPath(NSString::fromUTF8(library->store()->pathOf(asset->record())));
    dispatch_async(dispatch_get_main_queue(), [url, handler] {
        if (handler) handler(url.get());
    });
}

// ---- UIImagePickerController ----

namespace photo_library_ops {
// Cell height, the space between cells and the height of the bar above the grid. Cells are 12
// wider than kCell, so 90 by 78.
constexpr CGFloat kCell = 78, kGap = 4, kBar = 64;
} // namespace photo_library_ops

// A cell of the picker's grid (or its Cancel button): tapping it picks its asset.
class UIImagePickerCell : public UIButton {
    PAVO_OBJC_CLASS(UIImagePickerCell, UIButton)
  public:
    UIImagePickerCell() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIImagePickerCell> &b) {
        b.method("tapped:", &UIImagePickerCell::tapped);
    }
    void tapped(NSObject *) {
        if (Ref<UIImagePickerController> p = picker.lock()) {
            // The largest NSUInteger cannot be a position in the grid, so it marks the Cancel
            // button.
            if (index == NSUInteger(-1))
                p->cancel();
            else
                p->pickAssetAtIndex(index);
        }
    }
    // Weak because the picker holds the view that holds this cell; a strong reference would close
    // a circle and neither would be freed.
    Weak<UIImagePickerController> picker;
    // Position in the picker's shown_ result, which must stay as it was when the grid was built.
    NSUInteger index = 0;
};

PAVO_OBJC_REGISTER(UIImagePickerCell)

BOOL UIImagePickerController::isSourceTypeAvailable(NSInteger sourceType) {
    return sourceType == UIImagePickerControllerSourceTypePhotoLibrary ||
           sourceType == UIImagePickerControllerSourceTypeSavedPhotosAlbum;
}

void UIImagePickerController::loadView() {
    using namespace photo_library_ops;
    Ref<UIView> root = UIView::alloc();
    root->initWithFrame(CGRect{{0, 0}, {375, 667}});
    root->setBackgroundColor(UIColor::whiteColor().get());
    bool images = false, videos = false;
    for (NSUInteger i = 0; mediaTypes_ && i < mediaTypes_->count(); ++i)
        if (auto *t = pavo::objc::cast<NSString>(mediaTypes_->objectAtIndex(i))) {
            images |= t->utf8() == kUTTypeImage;
            videos |= t->utf8() == kUTTypeMovie;
        }
    // With no media types set the picker shows images. A list that names neither known type ends
    // up at images too, through the last case of the fetch below.
    if (!mediaTypes_) images = true;
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    // Images and videos together fetch type 0, videos alone the video type, anything else images,
    // in descending order. Without a library the grid is empty, but the Cancel button still works.
    shown_ = library ? library->fetchAssets(images && videos ? 0
                                            : videos         ? PHAssetMediaTypeVideo
                                                             : PHAssetMediaTypeImage,
                                            NO)
                     : PHFetchResult::resultWithAssets({});
    Ref<UIImagePickerCell> cancelButton = UIImagePickerCell::alloc();
    cancelButton->initWithFrame(CGRect{{8, 20}, {90, 40}});
    cancelButton->setTitle_forState("Cancel"_ns.get(), 0);
    cancelButton->setTitleColor_forState(UIColor::colorWithRed_green_blue_alpha(0, 0.48, 1, 1).get(), 0);
    cancelButton->picker = this;
    cancelButton->index = NSUInteger(-1);
    // The cell is its own target; tapped: then passes the tap on to the picker by index.
    cancelButton->addTarget_action_forControlEvents(cancelButton.get(), SEL("tapped:"),
                                                    UIControlEventTouchUpInside);
    root->addSubview(cancelButton.get());
    Ref<UIScrollView> grid = UIScrollView::alloc();
    grid->initWithFrame(CGRect{{0, kBar}, {375, 667 - kBar}});
    const int perRow = 4;
    for (NSUInteger i = 0; i < shown_->count(); ++i) {
        Ref<UIImagePickerCell> cell = UIImagePickerCell::alloc();
        // Columns are 94 apart and rows 82, filled from the left. Cell 5 is in column 1 of row 1,
        // so it starts at x = 4 + 94 = 98 and y = 4 + 82 = 86.
        cell->initWithFrame(
            CGRect{{kGap + (i % perRow) * (kCell + kGap + 12), kGap + (i / perRow) * (kCell + kGap)},
                   {kCell + 12, kCell}});
        cell->setBackgroundColor(UIColor::colorWithWhite_alpha(0.9, 1).get());
        cell->picker = this;
        cell->index = i;
        cell->addTarget_action_forControlEvents(cell.get(), SEL("tapped:"), UIControlEventTouchUpInside);
        // The thumbnail arrives later on the main queue, when the grid may already be gone, so the
        // handler must not keep the cell alive. Until then, or if there is no image, the cell
        // stays grey.
        Weak<UIImagePickerCell> weakCell(cell.get());
        PHImageManager::defaultManager()->requestImageForAsset_targetSize_contentMode_resultHandler(
            shown_->objectAtIndex(i), CGSize{(kCell + 12) * 2, kCell * 2}, PHImageContentModeAspectFill,
            [weakCell](UIImage *image) {
                if (Ref<UIImagePickerCell> c = weakCell.lock(); c && image)
                    c->setBackgroundImage_forState(image, 0);
            });
        grid->addSubview(cell.get());
    }
    // Rounds up to whole rows: 9 assets need (9 + 3) / 4 = 3 rows, which makes the content 4 + 3 *
    // 82 = 250 high.
    grid->setContentSize(CGSize{375, kGap + ((shown_->count() + perRow - 1) / perRow) * (kCell + kGap)});
    root->addSubview(grid.get());
    setView(root.get());
}

// Needs the shown_ result set by loadView. Without an asset, or with a delegate that does not
// implement the protocol, the tap has no effect. The picker is not closed here; the delegate is
// only told of the choice.
void UIImagePickerController::pickAssetAtIndex(NSUInteger index) {
    PHAsset *asset = shown_ ? shown_->objectAtIndex(index) : nullptr;
    Ref<NSObject> d = delegate();
    auto *delegate = dynamic_cast<UIImagePickerControllerDelegate *>(d.get());
    if (!asset || !delegate) return;
    // The answer comes after this method has returned, so the handlers hold both the picker and
    // the delegate. The plain delegate pointer stays valid only because keep refers to the same
    // object.
    Ref<UIImagePickerController> self(this);
    Ref<NSObject> keep = d;
    if (asset->mediaType() == PHAssetMediaTypeVideo) {
        PHImageManager::defaultManager()->requestURLForVideo(asset, [self, keep, delegate](NSURL *url) {
            Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
            info->setObject_forKey(NSString::fromUTF8(kUTTypeMovie).get(),
                                   NSString::fromUTF8(UIImagePickerControllerMediaType).get());
            // The media type is always in the dictionary, but the URL only when there is one, so
            // the delegate has to check for it.
            if (url) info->setObject_forKey(url, NSString::fromUTF8(UIImagePickerControllerMediaURL).get());
            delegate->imagePickerController_didFinishPickingMediaWithInfo(self.get(), info.get());
        });
        return;
    }
    // The picked image is requested with -1 by -1 instead of a real target size, and what comes
    // back is passed on as the original image.
    PHImageManager::defaultManager()->requestImageForAsset_targetSize_contentMode_resultHandler(
        asset, CGSize{-1, -1}, PHImageContentModeAspectFit, [self, keep, delegate](UIImage *image) {
            Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
            info->setObject_forKey(NSString::fromUTF8(kUTTypeImage).get(),
                                   NSString::fromUTF8(UIImagePickerControllerMediaType).get());
            if (image)
                info->setObject_forKey(image, NSString::fromUTF8(UIImagePickerControllerOriginalImage).get());
            delegate->imagePickerController_didFinishPickingMediaWithInfo(self.get(), info.get());
        });
}

// Unlike a pick, this calls the delegate directly, before returning; the local reference keeps it
// alive during the call.
void UIImagePickerController::cancel() {
    Ref<NSObject> d = delegate();
    if (auto *delegate = dynamic_cast<UIImagePickerControllerDelegate *>(d.get()))
        delegate->imagePickerControllerDidCancel(this);
}
