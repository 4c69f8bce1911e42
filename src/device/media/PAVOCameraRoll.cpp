/*
 * Presents the photo library to scripts as a grid data set, with the system picker, requests for
 * single assets and saving beside it. Changes of order, content mode, thumbnail size or the
 * library go through setNeedsToRun, which folds them into one queued run; run fetches the asset
 * list and valueForRow_column reads it cell by cell. Thumbnails are requested on demand, held
 * briefly and announced with an item-updated event, so a reader can ask for the cell again. A
 * generation counter raised by each run keeps late thumbnails of an earlier fetch out of the
 * cache.
 */
#include "device/media/PAVOCameraRoll.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "data/PAVOFileManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "project/SystemLog.h"

#include <string>
#include <variant>
#include <vector>

PAVO_OBJC_REGISTER(PAVOCameraRoll)

namespace camera_roll_ops {

// The position in this table is the column number. Columns 0 and 1 are answered by
// valueForRow_column and 2 to 14 by the switch in assetValue, so a new or moved name needs the
// same change there and in the two bounds of 15.
const char *const kColumns[15] = {"image",          "index",           "mediaType",      "mediaSubtypes",
                                  "pixelWidth",     "pixelHeight",     "creationDate",   "modificationDate",
                                  "localIdentifier", "location",       "duration",       "hidden",
                                  "favorite",       "burstIdentifier", "representsBurst"};

// Script value tags of the events' arguments.
constexpr uint32_t kTagObject = 17;
constexpr uint32_t kTagText = 23;
constexpr uint32_t kTagImage = 34;

// A thumbnail stays in the cache this long after it arrives.
constexpr double kThumbnailHold = 1.0;

Ref<NSNumber> number(double v) {
    return NSNumber::numberWithDouble(v);
}

// Entries with a null value are left out, so a missing value shows as a missing key.
// dictionaryForLocation uses this for a location without a timestamp.
Ref<NSDictionary> dictionary(std::initializer_list<std::pair<const char *, Ref<NSObject>>> entries) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto &[key, value] : entries)
        if (value) d->setObject_forKey(value.get(), NSString::fromUTF8(key).get());
    return d;
}

// The controller the application opens new ones from, else the top of the key window.
Ref<UIViewController> presenter() {
    // The application's own choice comes first, and is asked for by selector because the
    // application object need not implement it.
    Ref<UIViewController> from;
    UIApplication *app = UIApplication::sharedApplication();
    if (app && app->respondsToSelector(SEL("defaultViewControllerToOpenViewController:")))
        from = pavo::objc::send<Ref<UIViewController>>(app, SEL("defaultViewControllerToOpenViewController:"),
                                                       static_cast<UIViewController *>(nullptr));
    if (!from)
        if (Ref<UIWindow> key = UIWindow::keyWindow()) {
            from = key->rootViewController();
            // Walks to the end of the chain of presented controllers, since UIKit does not let a
            // controller present a second one while its first is still up.
            while (from && from->presentedViewController())
                from = from->presentedViewController();
        }
    return from;
}

// Null for no error, which reaches the script as a null argument; handlers can tell success from
// failure by it.
Ref<NSString> textOf(NSError *error) {
    return error ? error->localizedDescription() : nullptr;
}

// Shared by the instance and class forms of saving an image. If the library cannot be opened, the
// completion still comes, with NO, an error and no identifier, so callers need no second failure
// path.
void saveImage(UIImage *image, NSDictionary *metadata, PHPhotoLibrary::SaveCompletion completion) {
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    if (!library) {
        Ref<NSError> e = NSError::make("PHPhotosErrorDomain"_ns, -1, "The photo library cannot be opened.");
        // The completion is queued and not called in place, so it does not run inside the caller's
        // own call. The captured reference keeps the error alive until then.
        dispatch_async(dispatch_get_main_queue(), [completion, e] {
            if (completion) completion(NO, e.get(), nullptr);
        });
        return;
    }
    library->saveImage(image, metadata, std::move(completion));
}

// The description is null when there is no error, and the log then reads "success (null)".
void logSaveEnd(BOOL success, NSError *error) {
    Ref<NSString> text = error ? error->description() : nullptr;
    pavo::project::systemLog(
        std::string("[[PHPhotoLibrary sharedPhotoLibrary] performChanges:completionHandler:] ends with ") +
        (success ? "success" : "error") + " " + (text ? text->utf8() : "(null)"));
}

} // namespace camera_roll_ops

// Binds the selectors and then lists those exposed to scripts. A leading "+" marks the class form
// of a selector that exists in both forms, and openAsset:imageSize:contentMode: is given a name of
// its own beside openAsset:. The change state, the fetched result and the end-of-run hooks are
// bound but not in that list.
void PAVOCameraRoll::registerClass(pavo::objc::ClassBuilder<PAVOCameraRoll> &b) {
    b.method("init", &PAVOCameraRoll::init)
        .classMethod("defaultProperties", &PAVOCameraRoll::defaultProperties)
        .property("sourceType", &PAVOCameraRoll::sourceType, &PAVOCameraRoll::setSourceType)
        .property("allowsEditing", &PAVOCameraRoll::allowsEditing, &PAVOCameraRoll::setAllowsEditing)
        .property("showImages", &PAVOCameraRoll::showImages, &PAVOCameraRoll::setShowImages)
        .property("showVideo", &PAVOCameraRoll::showVideo, &PAVOCameraRoll::setShowVideo)
        .property("ascending", &PAVOCameraRoll::ascending, &PAVOCameraRoll::setAscending)
        .property("contentMode", &PAVOCameraRoll::contentMode, &PAVOCameraRoll::setContentMode)
        .property("thumbsSize", &PAVOCameraRoll::thumbsSize, &PAVOCameraRoll::setThumbsSize)
        .property("fetchedImages", &PAVOCameraRoll::fetchedImages, &PAVOCameraRoll::setFetchedImages)
        .readonlyProperty("result", &PAVOCameraRoll::result)
        .readonlyProperty("observingPHPhotoLibraryChanges", &PAVOCameraRoll::observingPHPhotoLibraryChanges)
        .method("runOnce", &PAVOCameraRoll::runOnce)
        .method("runDidEndWithError:", &PAVOCameraRoll::runDidEndWithError)
        .method("_setNeedsToRun", &PAVOCameraRoll::setNeedsToRun)
        .method("open", &PAVOCameraRoll::open)
        .method("openAsset:", &PAVOCameraRoll::openAsset)
        .method("openAsset:imageSize:contentMode:", &PAVOCameraRoll::openAsset_imageSize_contentMode)
        .method("saveImageToCameraRoll:metadata:", &PAVOCameraRoll::saveImageToCameraRoll_metadata)
        .method("saveVideoToCameraRoll:", &PAVOCameraRoll::saveVideoToCameraRoll)
        .classMethod("saveImageToCameraRoll:metadata:", &PAVOCameraRoll::classSaveImageToCameraRoll_metadata)
        .classMethod("saveVideoToCameraRoll:", &PAVOCameraRoll::classSaveVideoToCameraRoll)
        .protocol<PHPhotoLibraryChangeObserver>()
        .protocol<UIImagePickerControllerDelegate>()
        .exposed("", {"init",
                      "sourceType",
                      "allowsEditing",
                      "showImages",
                      "showVideo",
                      "ascending",
                      "contentMode",
                      "thumbsSize",
                      "fetchedImages",
                      "run",
                      "runOnce",
                      "open",
                      "openAsset:",
                      {"openAsset:imageSize:contentMode:", "openAssetWithSize"},
                      "saveImageToCameraRoll:metadata:",
                      "saveVideoToCameraRoll:",
                      "+saveImageToCameraRoll:metadata:",
                      "+saveVideoToCameraRoll:"});
}

// Values here take the form in which they are stored by key. The size is therefore text, which
// setValue_forKey turns back into a CGSize.
Ref<NSMutableDictionary> PAVOCameraRoll::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithBool(YES).get(), "showImages"_ns.get());
    d->setObject_forKey(NSNumber::numberWithInteger(0).get(), "sourceType"_ns.get());
    d->setObject_forKey(NSNumber::numberWithBool(NO).get(), "ascending"_ns.get());
    d->setObject_forKey(NSStringFromCGSize(CGSize{100, 100}).get(), "thumbsSize"_ns.get());
    d->setObject_forKey(NSNumber::numberWithInteger(1).get(), "contentMode"_ns.get());
    return d;
}

// Size and content mode are set straight on the fields, because their setters would queue a run
// for an object that is still being set up.
Ref<NSObject> PAVOCameraRoll::init() {
    if (!PAVODataSet::init()) return nullptr;
    contentMode_ = PHImageContentModeAspectFill;
    thumbsSize_ = CGSize{100, 100};
    return Ref<NSObject>(this);
}

// Registration happens in run, so an object that has not run has nothing to undo. Queued blocks
// and pending requests hold weak references and do not delay this point.
PAVOCameraRoll::~PAVOCameraRoll() {
    if (observing_ && library_) library_->unregisterChangeObserver(this);
}

// ---- properties ----

void PAVOCameraRoll::setAscending(BOOL ascending) {
    ascending_ = ascending;
    setNeedsToRun();
}

// Cached thumbnails were made for the old mode; the queued run empties the cache so that they are
// requested again.
void PAVOCameraRoll::setContentMode(NSInteger mode) {
    contentMode_ = mode;
    setNeedsToRun();
}

void PAVOCameraRoll::setThumbsSize(CGSize size) {
    thumbsSize_ = size;
    setNeedsToRun();
}

// Handles "thumbsSize" here because the value may be text, as in the default properties, or a
// boxed size. Other keys go to the base class.
void PAVOCameraRoll::setValue_forKey(NSObject *value, NSString *key) {
    if (key && key->utf8() == "thumbsSize") {
        willChangeValueForKey(key);
        // Text in the form "{100, 100}" gives a width and a height of 100.
        if (auto *text = dynamic_cast<NSString *>(value)) {
            thumbsSize_ = CGSizeFromString(text);
        } else if (auto *boxed = dynamic_cast<NSValue *>(value)) {
            // The box is checked for its content first; one that holds something else, such as a
            // point, leaves the size as it was.
            if (std::holds_alternative<CGSize>(boxed->value())) thumbsSize_ = boxed->CGSizeValue();
        }
        // This branch skips the base class, so it sends the change notices itself, in a pair
        // around the assignment.
        didChangeValueForKey(key);
        setNeedsToRun();
        return;
    }
    PAVODataSet::setValue_forKey(value, key);
}

// ---- running ----

void PAVOCameraRoll::setNeedsToRun() {
    // Setting ascending, contentMode and thumbsSize in one turn queues three blocks. The first
    // runs and clears this flag; the other two find it NO and do nothing.
    needsToRun_ = YES;
    Weak<PAVOCameraRoll> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<PAVOCameraRoll> self = weak.lock();
        if (self && self->needsToRun_) self->run();
    });
}

// Fetches the asset list in one synchronous pass: start event, empty cache, library, fetch, end.
// Both ways out after the start go through runDidEndWithError, which takes the running state back.
void PAVOCameraRoll::run() {
    // Cleared before the work, so that blocks still queued do not run again, while a change made
    // during the run can set it anew.
    needsToRun_ = NO;
    if (isRunning()) return;
    PAVODataSet::run();
    queueScriptEvent(DATASET_EVENT_DID_START);
    // Thumbnail requests remember this number. Raising it disowns those still under way, whose row
    // numbers belong to the earlier list and may now mean other assets.
    generation_++;
    if (!fetchedImages_)
        fetchedImages_ = NSMutableDictionary::dictionary();
    else
        fetchedImages_->removeAllObjects();
    if (!library_) library_ = PHPhotoLibrary::sharedPhotoLibrary();
    // The library is looked up again on each run until it opens, so an early failure is not final.
    if (!library_) {
        runDidEndWithError(
            NSError::make("PHPhotosErrorDomain"_ns, -1, "The photo library cannot be opened.").get());
        return;
    }
    // Registers once per object however often it runs; a second registration could bring each
    // change twice, and the destructor unregisters once.
    if (!observing_) {
        library_->registerChangeObserver(this);
        observing_ = YES;
    }
    // Both flags on asks for the unknown type, which stands here for no restriction to one type; a
    // single flag asks for its own type.
    if (showImages_ || showVideo_)
        result_ = library_->fetchAssets(showImages_ && showVideo_ ? PHAssetMediaTypeUnknown
                                        : showVideo_              ? PHAssetMediaTypeVideo
                                                                  : PHAssetMediaTypeImage,
                                        ascending_);
    runDidEndWithError(nullptr);
}

BOOL PAVOCameraRoll::runOnce() {
    run();
    return YES;
}

// Ends a run with an error, or with null for success, which also clears the error of the run
// before. The running state is taken back at once, while the script events wait for the main
// queue.
void PAVOCameraRoll::runDidEndWithError(NSError *error) {
    setRunning(NO);
    setError(error);
    Weak<PAVOCameraRoll> weak(this);
    // The caller's error may be a temporary, so the queued block needs a reference of its own.
    Ref<NSError> kept(error);
    dispatch_async(dispatch_get_main_queue(), [weak, kept] {
        Ref<PAVOCameraRoll> self = weak.lock();
        if (!self) return;
        if (kept) {
            self->fireScriptEvent(DATASET_EVENT_DID_FAIL);
        } else {
            // Listeners hear of the new value before the finish event, so a finish handler comes
            // after the update. A failed run sends just the failure.
            self->fireNewValue(nullptr);
            self->fireScriptEvent(DATASET_EVENT_DID_FINISH);
        }
    });
    // Comes without waiting for the block above; on the main thread this is reached before the
    // script events go out.
    notifyRunDidEnd();
    callActionsForEvent_value_dispatchInMainQueue(error ? PAVODataSetEventRunFailed : PAVODataSetEventRunFinished,
                                                  error, YES);
}

void PAVOCameraRoll::photoLibraryDidChange(NSObject *) {
    // Told on the main queue already; a burst of changes gives one rerun.
    setNeedsToRun();
}

// ---- the grid ----

NSInteger PAVOCameraRoll::rows() {
    // No rows before the first fetch. valueForRow_column and openAsset take their upper bound from
    // here, which also guards their use of the result.
    return result_ ? NSInteger(result_->count()) : 0;
}

Ref<NSObject> PAVOCameraRoll::nameForColumn(NSInteger column) {
    // The bound is the length of the name table; a column outside 0 to 14 has no name.
    if (column < 0 || column >= 15) return nullptr;
    return NSString::fromUTF8(camera_roll_ops::kColumns[column]);
}

// Row -1 is the heading row and gives the column name. Other rows and columns outside the grid
// give null: with 3 assets, rows 0 to 2 have values and row 3 does not.
Ref<NSObject> PAVOCameraRoll::valueForRow_column(NSInteger row, NSInteger column) {
    if (row == -1) return nameForColumn(column);
    if (column < 0 || column >= 15 || row < 0 || row >= rows()) return nullptr;
    // May be null at first even for a good row, because the image arrives later and is then
    // announced.
    if (column == 0) return thumbnailForRow(row);
    if (column == 1) return NSNumber::numberWithInteger(row);
    return assetValue(result_->objectAtIndex(NSUInteger(row)), column);
}

// Flattens a location into plain numbers and text, with the coordinate as a dictionary inside.
// Null stays null, so an asset without a place has an empty cell.
Ref<NSDictionary> PAVOCameraRoll::dictionaryForLocation(CLLocation *location) {
    using camera_roll_ops::number;
    if (!location) return nullptr;
    CLLocationCoordinate2D c = location->coordinate();
    Ref<NSDate> when = location->timestamp();
    return camera_roll_ops::dictionary(
        {{"coordinate",
          camera_roll_ops::dictionary({{"latitude", number(c.latitude)}, {"longitude", number(c.longitude)}})},
         {"altitude", number(location->altitude())},
         {"horizontalAccuracy", number(location->horizontalAccuracy())},
         {"verticalAccuracy", number(location->verticalAccuracy())},
         {"course", number(location->course())},
         {"speed", number(location->speed())},
         {"timestamp", when ? Ref<NSObject>(when->description()) : Ref<NSObject>()}});
}

// The case numbers are positions in the column name table. Dates, identifiers and the location may
// be null, which gives an empty cell; the numeric and boolean columns are boxed and present for
// each asset.
Ref<NSObject> PAVOCameraRoll::assetValue(PHAsset *asset, NSInteger column) {
    if (!asset) return nullptr;
    switch (column) {
    case 2: return NSNumber::numberWithInteger(asset->mediaType());
    case 3: return NSNumber::numberWithUnsignedInteger(asset->mediaSubtypes());
    case 4: return NSNumber::numberWithUnsignedInteger(asset->pixelWidth());
    case 5: return NSNumber::numberWithUnsignedInteger(asset->pixelHeight());
    case 6: return asset->creationDate();
    case 7: return asset->modificationDate();
    case 8: return asset->localIdentifier();
    case 9: return dictionaryForLocation(asset->location().get());
    case 10: return NSNumber::numberWithDouble(asset->duration());
    case 11: return NSNumber::numberWithBool(asset->isHidden());
    case 12: return NSNumber::numberWithBool(asset->isFavorite());
    case 13: return asset->burstIdentifier();
    case 14: return NSNumber::numberWithBool(asset->representsBurst());
    default: return nullptr;
    }
}

// Returns the cached image for the row, or null after starting a request. The caller is expected
// to come back when the item-updated event names the row; if it comes later than the hold time,
// the image is gone and a new request begins.
Ref<NSObject> PAVOCameraRoll::thumbnailForRow(NSInteger row) {
    Ref<NSNumber> key = NSNumber::numberWithInteger(row);
    if (!fetchedImages_) fetchedImages_ = NSMutableDictionary::dictionary();
    if (Ref<NSObject> image = fetchedImages_->objectForKey(key.get())) return image;
    PHAsset *asset = result_->objectAtIndex(NSUInteger(row));
    if (!asset) return nullptr;
    Weak<PAVOCameraRoll> weak(this);
    // Copied at request time, to be compared with the counter when the image arrives. If run
    // raises it from 4 to 5 in between, the image that was asked for under 4 is dropped.
    const uint64_t generation = generation_;
    PHImageManager::defaultManager()->requestImageForAsset_targetSize_contentMode_resultHandler(
        asset, thumbsSize_, contentMode_ == 1 ? PHImageContentModeAspectFill : PHImageContentModeAspectFit,
        [weak, row, generation](UIImage *image) {
            Ref<PAVOCameraRoll> self = weak.lock();
            if (!self || !image || self->generation_ != generation) return;
            Ref<NSNumber> key = NSNumber::numberWithInteger(row);
            self->fetchedImages_->setObject_forKey(image, key.get());
            // Sent after the image is stored, so a listener that reads the cell in answer finds it
            // in the cache.
            self->callActionsForEvent_value_dispatchInMainQueue(
                PAVODataSetEventItemUpdated, NSIndexPath::indexPathForRow_inSection(row, 0).get(), YES);
            // Held for a moment only, so a long library never piles up images.
            Ref<UIImage> held(image);
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                                         int64_t(camera_roll_ops::kThumbnailHold * double(NSEC_PER_SEC))),
                           dispatch_get_main_queue(), [weak, key, held] {
                               Ref<PAVOCameraRoll> self = weak.lock();
                               if (!self || !self->fetchedImages_) return;
                               // Removes the entry just if it is still this very image; a newer
                               // one under the same row has its own timer. The captured reference
                               // keeps the old image alive, so its address cannot be reused and
                               // the comparison of pointers holds.
                               if (self->fetchedImages_->objectForKey(key.get()) == held.get())
                                   self->fetchedImages_->removeObjectForKey(key.get());
                           });
        });
    return nullptr;
}

// ---- events ----

void PAVOCameraRoll::fire(const char *event, std::initializer_list<Argument> args) {
    // Conversion costs work, so it is skipped when the instance, its machine or a handler for this
    // event is missing.
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance() || !ri->vm() || !runtime_lookup_event(ri->instance(), event)) return;
    brindle_vm *vm = ri->vm();
    // An aborted machine must not be entered again, so the event is dropped.
    if (brindle_vm_isaborted(vm)) return;
    // The handler may release the last other reference to this object; this one keeps it alive
    // until the method returns.
    Ref<PAVOCameraRoll> keep(this);
    // The arguments stay out of the collector's reach until the closure has run.
    brindle_gc_setenabled(vm, false);
    std::vector<brindle_value_t> values;
    // The order of the list is the order of the handler's parameters. A null object becomes a
    // script null whatever its tag, so the number of arguments stays the same on failure.
    for (const Argument &a : args)
        values.push_back(a.object ? bridge_objc2brindle_gcsafe(vm, a.object.get(), bridge_type_tag(a.tag))
                                  : brindle_value_from_null());
    runtime_fire_event(ri.get(), this, event, values.data(), uint16_t(values.size()));
    // Reached on the single path through the conversion and the call; an early return added above
    // would have to turn the collector on again too.
    brindle_gc_setenabled(vm, true);
}

// ---- picker and assets ----

BOOL PAVOCameraRoll::open() {
    // Returns NO without showing anything if the source is not available, if neither images nor
    // videos are wanted, or if no controller can present the picker. YES means that the picker was
    // put up, not that something was chosen.
    if (!UIImagePickerController::isSourceTypeAvailable(sourceType_) || (!showImages_ && !showVideo_)) return NO;
    Ref<UIViewController> from = camera_roll_ops::presenter();
    if (!from) return NO;
    Ref<UIImagePickerController> picker = UIImagePickerController::alloc();
    picker->init();
    picker->setDelegate(this);
    picker->setAllowsEditing(allowsEditing_);
    picker->setSourceType(sourceType_);
    Ref<NSMutableArray> types = NSMutableArray::array();
    // The accepted types follow the same two flags as the fetch. The check at the top ensures that
    // the list has at least one entry.
    if (showImages_) types->addObject(NSString::fromUTF8(kUTTypeImage).get());
    if (showVideo_) types->addObject(NSString::fromUTF8(kUTTypeMovie).get());
    picker->setMediaTypes(types.get());
    from->presentViewController_animated_completion(picker.get(), YES, nullptr);
    return YES;
}

void PAVOCameraRoll::dismissPicker(UIImagePickerController *picker) {
    // Asks the presenting controller to dismiss, and does nothing for a picker that is not on
    // screen.
    if (!picker) return;
    if (Ref<UIViewController> presenting = picker->presentingViewController())
        presenting->dismissViewControllerAnimated_completion(YES, nullptr);
}

void PAVOCameraRoll::imagePickerController_didFinishPickingMediaWithInfo(UIImagePickerController *picker,
                                                                         NSDictionary *info) {
    // A script handler run from here may drop the last reference to this object, which is still
    // needed to dismiss the picker.
    Ref<PAVOCameraRoll> keep(this);
    auto *type = info ? dynamic_cast<NSString *>(
                            info->objectForKey(NSString::fromUTF8(UIImagePickerControllerMediaType).get()))
                      : nullptr;
    // Null info or a missing type leaves this empty, so neither branch is taken. The branches can
    // therefore use info without another check, and the picker is closed in each case.
    std::string kind = type ? type->utf8() : "";
    if (kind == kUTTypeImage) {
        // The edited image exists when the user was allowed to edit and did so; otherwise the
        // original is sent.
        Ref<NSObject> image = info->objectForKey(NSString::fromUTF8(UIImagePickerControllerEditedImage).get());
        if (!image) image = info->objectForKey(NSString::fromUTF8(UIImagePickerControllerOriginalImage).get());
        fire("NewImage", {{image, camera_roll_ops::kTagImage}});
    } else if (kind == kUTTypeMovie) {
        // Scripts get a file path here, or null when the info holds no URL.
        auto *url = dynamic_cast<NSURL *>(
            info->objectForKey(NSString::fromUTF8(UIImagePickerControllerMediaURL).get()));
        fire("NewVideo", {{url ? Ref<NSObject>(url->path()) : nullptr, camera_roll_ops::kTagText}});
    }
    dismissPicker(picker);
}

// Closes the picker before the event, the reverse of the order after a choice, so a handler may
// find the dismissal already begun.
void PAVOCameraRoll::imagePickerControllerDidCancel(UIImagePickerController *picker) {
    Ref<PAVOCameraRoll> keep(this);
    dismissPicker(picker);
    fire("DidCancel", {});
}

void PAVOCameraRoll::openAsset(NSInteger row) {
    // Range checks and the split between image and video are left to the longer form.
    openAsset_imageSize_contentMode(row, CGSize{-1, -1}, PHImageContentModeAspectFit);
}

// Answers with "NewImage" or "NewVideo" once the asset is there. A row outside the list is
// ignored, and a request that yields nothing fires no event, so a script must not count on an
// answer.
void PAVOCameraRoll::openAsset_imageSize_contentMode(NSInteger row, CGSize size, NSInteger mode) {
    if (row < 0 || row >= rows()) return;
    // Held by reference for the rest of the method, independent of the result list it came from.
    Ref<PHAsset> asset(result_->objectAtIndex(NSUInteger(row)));
    Weak<PAVOCameraRoll> weak(this);
    if (asset->mediaType() == PHAssetMediaTypeImage) {
        // Goes past the thumbnail cache, since the size and mode are those of the caller and not
        // of the grid.
        PHImageManager::defaultManager()->requestImageForAsset_targetSize_contentMode_resultHandler(
            asset.get(), size, mode == 1 ? PHImageContentModeAspectFill : PHImageContentModeAspectFit,
            [weak](UIImage *image) {
                Ref<PAVOCameraRoll> self = weak.lock();
                if (self && image) self->fire("NewImage", {{Ref<NSObject>(image), camera_roll_ops::kTagImage}});
            });
        return;
    }
    // Assets of other types than image all come this way, where size and mode have no use. The
    // event carries the full URL text, which for a file begins with "file:", unlike the bare path
    // sent after a choice in the picker.
    PHImageManager::defaultManager()->requestURLForVideo(asset.get(), [weak](NSURL *url) {
        Ref<PAVOCameraRoll> self = weak.lock();
        if (self && url) self->fire("NewVideo", {{url->absoluteString(), camera_roll_ops::kTagText}});
    });
}

// ---- saving ----

std::string PAVOCameraRoll::pathInApp(NSString *path) {
    // Empty text is the answer for a null or empty path and for one that cannot be resolved to a
    // URL with a path; both video saves treat it as a refusal.
    if (!path || !path->length()) return {};
    Ref<NSURL> url = PAVOFileManager::URLFromObject(path);
    Ref<NSString> inside = url ? url->path() : nullptr;
    return inside ? inside->utf8() : std::string();
}

// Saves in the background of the script and reports with "SavedImage": the image, the error text
// or null, and the new identifier or null. The image is captured so that it can be handed back,
// also after a failure.
void PAVOCameraRoll::saveImageToCameraRoll_metadata(UIImage *image, NSDictionary *metadata) {
    Weak<PAVOCameraRoll> weak(this);
    Ref<UIImage> kept(image);
    camera_roll_ops::saveImage(image, metadata, [weak, kept](BOOL success, NSError *error, NSString *identifier) {
        // Logged before the check on the object, so the outcome is recorded even when the data set
        // has been released meanwhile.
        camera_roll_ops::logSaveEnd(success, error);
        Ref<PAVOCameraRoll> self = weak.lock();
        if (!self) return;
        // Success stores null, which clears an error left by an earlier save or run.
        self->setError(error);
        self->fire("SavedImage", {{kept, camera_roll_ops::kTagImage},
                                  {camera_roll_ops::textOf(error), camera_roll_ops::kTagText},
                                  {Ref<NSObject>(identifier), camera_roll_ops::kTagText}});
    });
}

// Reports with "SavedVideo": the path and the error text. The file must resolve through pathInApp
// and be of a kind the library accepts.
void PAVOCameraRoll::saveVideoToCameraRoll(NSString *path) {
    std::string inside = pathInApp(path);
    if (inside.empty() || !PHPhotoLibrary::videoAtPathIsCompatible(NSString::fromUTF8(inside).get())) {
        std::string given = path ? path->utf8() : "(null)";
        Ref<NSError> e =
            NSError::make("NSInvalidArgumentException"_ns, 0,
                          "Video at path " + given + " is not compatible with saved photo album");
        // Fired directly, before this method returns, with null for the path. An accepted video is
        // reported later, from the library's completion.
        fire("SavedVideo", {{nullptr, camera_roll_ops::kTagText}, {e->localizedDescription(), camera_roll_ops::kTagText}});
        return;
    }
    Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    if (!library) return;
    Weak<PAVOCameraRoll> weak(this);
    // The path as the script wrote it goes back in the event, not the resolved one, so the script
    // can match the answer to its request.
    Ref<NSString> kept(path);
    library->saveVideoAtPath(NSString::fromUTF8(inside).get(), [weak, kept](BOOL, NSError *error, NSString *) {
        Ref<PAVOCameraRoll> self = weak.lock();
        if (!self) return;
        self->fire("SavedVideo", {{kept, camera_roll_ops::kTagText},
                                  {camera_roll_ops::textOf(error), camera_roll_ops::kTagText}});
    });
}

// There is no object to fire events on or to keep the error, so the log line is the sole report of
// the outcome.
void PAVOCameraRoll::classSaveImageToCameraRoll_metadata(UIImage *image, NSDictionary *metadata) {
    camera_roll_ops::saveImage(image, metadata, [](BOOL success, NSError *error, NSString *) {
        camera_roll_ops::logSaveEnd(success, error);
    });
}

// Applies the same path and format checks as the instance form, but passes no completion and
// returns silently when they fail; a caller that needs the outcome has to use the instance form.
void PAVOCameraRoll::classSaveVideoToCameraRoll(NSString *path) {
    std::string inside = pathInApp(path);
    if (inside.empty() || !PHPhotoLibrary::videoAtPathIsCompatible(NSString::fromUTF8(inside).get())) return;
    if (Ref<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary())
        library->saveVideoAtPath(NSString::fromUTF8(inside).get(), nullptr);
}
