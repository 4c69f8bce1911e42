// The photo library as a data set: each photo or video is a row of fifteen
// fixed columns, by creation date, with a thumbnail column whose images load
// through the image manager and reach lists one row at a time (listener code
// 3). Beside the rows: the system image picker, one asset at full size, and
// saving images and videos into the library, each with its script events.
//
// Access follows the library's "photos" permission: while it is refused a
// run finds no rows and saves end with the library's error. Everything here
// runs on the main queue; the image manager's and the library's answers are
// carried there before they touch the rows or the thumbnail cache.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSURL.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIImage.h"

#include <cstdint>

class PAVOCameraRoll : public PAVODataSet,
                       public PHPhotoLibraryChangeObserver,
                       public UIImagePickerControllerDelegate {
    PAVO_OBJC_CLASS(PAVOCameraRoll, PAVODataSet)
  public:
    PAVOCameraRoll() = default;
    ~PAVOCameraRoll() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraRoll> &b);
    // The design tool's defaults: photos only, newest first, 100 × 100
    // thumbnails filled to size.
    static Ref<NSMutableDictionary> defaultProperties();

    Ref<NSObject> init() override;

    // ---- properties ----

    NSInteger sourceType() const { return sourceType_; }
    void setSourceType(NSInteger type) { sourceType_ = type; }
    BOOL allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(BOOL allows) { allowsEditing_ = allows; }
    BOOL showImages() const { return showImages_; }
    void setShowImages(BOOL show) { showImages_ = show; }
    BOOL showVideo() const { return showVideo_; }
    void setShowVideo(BOOL show) { showVideo_ = show; }
    // Each of these three writes schedules one coalesced rerun.
    BOOL ascending() const { return ascending_; }
    void setAscending(BOOL ascending);
    NSInteger contentMode() const { return contentMode_; }
    void setContentMode(NSInteger mode);
    CGSize thumbsSize() const { return thumbsSize_; }
    void setThumbsSize(CGSize size);
    Ref<NSMutableDictionary> fetchedImages() const { return fetchedImages_; }
    void setFetchedImages(NSMutableDictionary *images) { fetchedImages_ = images; }
    Ref<PHFetchResult> result() const { return result_; }
    BOOL observingPHPhotoLibraryChanges() const { return observing_; }

    // "thumbsSize" takes the text form of a size or a boxed size; another
    // value leaves the size as it is but still schedules a rerun.
    void setValue_forKey(NSObject *value, NSString *key) override;

    // ---- the data set ----

    NSInteger rows() override;
    NSInteger columns() override { return 15; }
    Ref<NSObject> nameForColumn(NSInteger column) override;
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    void run() override;
    // Fetches every time it is called.
    BOOL runOnce();
    void runDidEndWithError(NSError *error);
    // Several calls in one turn of the main queue run the data set once.
    void setNeedsToRun();

    // ---- picker and assets ----

    // Shows the picker; NO (nothing shown) for a source the device lacks or
    // when neither photos nor videos are enabled.
    BOOL open();
    void openAsset(NSInteger row);
    void openAsset_imageSize_contentMode(NSInteger row, CGSize size, NSInteger mode);

    // ---- saving ----

    void saveImageToCameraRoll_metadata(UIImage *image, NSDictionary *metadata);
    void saveVideoToCameraRoll(NSString *path);
    // The same without events.
    static void classSaveImageToCameraRoll_metadata(UIImage *image, NSDictionary *metadata);
    static void classSaveVideoToCameraRoll(NSString *path);

    // ---- the platform's callbacks ----

    void photoLibraryDidChange(NSObject *changeInstance) override;
    void imagePickerController_didFinishPickingMediaWithInfo(UIImagePickerController *picker,
                                                             NSDictionary *info) override;
    void imagePickerControllerDidCancel(UIImagePickerController *picker) override;

    // The location column's dictionary of a place (no "floor"); nil without one.
    static Ref<NSDictionary> dictionaryForLocation(CLLocation *location);
    // A file path a script gives, inside the running app's folders, else empty.
    static std::string pathInApp(NSString *path);

  private:
    Ref<NSObject> thumbnailForRow(NSInteger row);
    Ref<NSObject> assetValue(PHAsset *asset, NSInteger column);
    // Fires a script event with arguments already converted by tag.
    struct Argument {
        Ref<NSObject> object;
        uint32_t tag;
    };
    void fire(const char *event, std::initializer_list<Argument> args);
    void dismissPicker(UIImagePickerController *picker);

    BOOL needsToRun_ = NO;
    Ref<PHFetchResult> result_;
    BOOL observing_ = NO;
    BOOL allowsEditing_ = NO;
    BOOL showImages_ = NO;
    BOOL showVideo_ = NO;
    BOOL ascending_ = NO;
    NSInteger sourceType_ = 0;
    NSInteger contentMode_ = 1;
    Ref<NSMutableDictionary> fetchedImages_;
    CGSize thumbsSize_{100, 100};
    // Thumbnails asked for by an earlier run are dropped when they arrive.
    uint64_t generation_ = 0;
    Ref<PHPhotoLibrary> library_;
};
