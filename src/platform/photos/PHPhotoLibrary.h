// The photo library's platform classes over the store (PhotoStore.h): the
// shared library with its change observers and saves, assets and fetch
// results, the image manager that loads pictures off the main thread, and
// the image picker, a window of ours showing the library as a grid.
//
// The library lives in "<data folder>/Photos". Access follows the device
// hub's "photos" permission: while it is "denied" (or "restricted") a fetch
// finds nothing and a save fails, and a change of it is told to observers as
// a change of the library. The hub's channel "photos" adds files as a
// person's device would ({"add": path}), and a sample without one rescans.
#pragma once

#include "platform/device/DeviceHub.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/photos/PhotoStore.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum PHAssetMediaType : NSInteger {
    PHAssetMediaTypeUnknown = 0,
    PHAssetMediaTypeImage = 1,
    PHAssetMediaTypeVideo = 2,
};

enum PHImageContentMode : NSInteger {
    PHImageContentModeAspectFit = 0,
    PHImageContentModeAspectFill = 1,
};

class PHAsset : public NSObject {
    PAVO_OBJC_CLASS(PHAsset, NSObject)
  public:
    PHAsset() = default;
    static void registerClass(pavo::objc::ClassBuilder<PHAsset> &b);
    static Ref<PHAsset> assetWithRecord(const pavo::photos::Asset &record);

    NSInteger mediaType() const { return record_.mediaType; }
    NSUInteger mediaSubtypes() const { return NSUInteger(record_.mediaSubtypes); }
    NSUInteger pixelWidth() const { return NSUInteger(record_.pixelWidth); }
    NSUInteger pixelHeight() const { return NSUInteger(record_.pixelHeight); }
    Ref<NSDate> creationDate() const;
    Ref<NSDate> modificationDate() const;
    Ref<NSString> localIdentifier() const;
    Ref<CLLocation> location() const;
    double duration() const { return record_.duration; }
    BOOL isHidden() const { return record_.hidden; }
    BOOL isFavorite() const { return record_.favorite; }
    Ref<NSString> burstIdentifier() const { return nullptr; }
    BOOL representsBurst() const { return NO; }
    const pavo::photos::Asset &record() const { return record_; }

  private:
    pavo::photos::Asset record_;
};

class PHFetchResult : public NSObject {
    PAVO_OBJC_CLASS(PHFetchResult, NSObject)
  public:
    PHFetchResult() = default;
    static void registerClass(pavo::objc::ClassBuilder<PHFetchResult> &) {}
    static Ref<PHFetchResult> resultWithAssets(std::vector<Ref<PHAsset>> assets);
    NSUInteger count() const { return assets_.size(); }
    PHAsset *objectAtIndex(NSUInteger index) const {
        return index < assets_.size() ? assets_[index].get() : nullptr;
    }

  private:
    std::vector<Ref<PHAsset>> assets_;
};

// The library's changes, told to observers on the main queue.
class PHPhotoLibraryChangeObserver : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PHPhotoLibraryChangeObserver)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &) {}
    virtual void photoLibraryDidChange(NSObject *changeInstance) = 0;
};

class PHPhotoLibrary : public NSObject {
    PAVO_OBJC_CLASS(PHPhotoLibrary, NSObject)
  public:
    PHPhotoLibrary() = default;
    static void registerClass(pavo::objc::ClassBuilder<PHPhotoLibrary> &) {}
    // The library of the current data folder (a new one when that changes);
    // nil when it cannot be opened.
    static Ref<PHPhotoLibrary> sharedPhotoLibrary();
    const std::shared_ptr<pavo::photos::PhotoStore> &store() const { return store_; }

    // Not retained.
    void registerChangeObserver(PHPhotoLibraryChangeObserver *observer);
    void unregisterChangeObserver(PHPhotoLibraryChangeObserver *observer);

    // Images (1), videos (2) or all (0), by creation date; nothing while
    // access is refused.
    Ref<PHFetchResult> fetchAssets(NSInteger mediaType, BOOL ascending);

    // Saves an image as JPEG, with the metadata's GPS place and original
    // date written as EXIF. The completion runs on the main queue with the
    // new asset's identifier or the error.
    using SaveCompletion = std::function<void(BOOL success, NSError *error, NSString *identifier)>;
    void saveImage(UIImage *image, NSDictionary *metadata, SaveCompletion completion);
    void saveVideoAtPath(NSString *path, SaveCompletion completion);
    static BOOL videoAtPathIsCompatible(NSString *path);

    // Whether the hub's "photos" permission lets the app in.
    static BOOL accessAllowed();

  private:
    void changed();
    std::shared_ptr<pavo::photos::PhotoStore> store_;
    std::vector<Weak<NSObject>> observers_;
    int listener_ = 0;
    std::unique_ptr<pavo::hub::Subscription> hubSubscription_, permissionSubscription_;
};

class PHImageManager : public NSObject {
    PAVO_OBJC_CLASS(PHImageManager, NSObject)
  public:
    PHImageManager() = default;
    static void registerClass(pavo::objc::ClassBuilder<PHImageManager> &) {}
    static Ref<PHImageManager> defaultManager();
    // Loads off the main thread; the handler runs on the main queue with the
    // image, or nil when there is none. A size of -1 × -1 is the full image.
    using ImageHandler = std::function<void(UIImage *image)>;
    void requestImageForAsset_targetSize_contentMode_resultHandler(PHAsset *asset, CGSize size,
                                                                   PHImageContentMode mode,
                                                                   ImageHandler handler);
    // The video's file URL on the main queue; nil for a photo.
    using URLHandler = std::function<void(NSURL *url)>;
    void requestURLForVideo(PHAsset *asset, URLHandler handler);
};

// Source types of the picker.
enum UIImagePickerControllerSourceType : NSInteger {
    UIImagePickerControllerSourceTypePhotoLibrary = 0,
    UIImagePickerControllerSourceTypeCamera = 1,
    UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

inline constexpr const char *kUTTypeImage = "public.image";
inline constexpr const char *kUTTypeMovie = "public.movie";
inline constexpr const char *UIImagePickerControllerMediaType = "UIImagePickerControllerMediaType";
inline constexpr const char *UIImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char *UIImagePickerControllerEditedImage = "UIImagePickerControllerEditedImage";
inline constexpr const char *UIImagePickerControllerMediaURL = "UIImagePickerControllerMediaURL";

class UIImagePickerController;

class UIImagePickerControllerDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UIImagePickerControllerDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &) {}
    virtual void imagePickerController_didFinishPickingMediaWithInfo(UIImagePickerController *picker,
                                                                     NSDictionary *info) = 0;
    virtual void imagePickerControllerDidCancel(UIImagePickerController *picker) = 0;
};

// The picker: the library's assets of the chosen media types as a grid of
// thumbnails, newest first, under a "Cancel" button; tapping one picks it.
class UIImagePickerController : public UIViewController {
    PAVO_OBJC_CLASS(UIImagePickerController, UIViewController)
  public:
    UIImagePickerController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIImagePickerController> &) {}
    // The library always; there is no camera here.
    static BOOL isSourceTypeAvailable(NSInteger sourceType);

    NSInteger sourceType() const { return sourceType_; }
    void setSourceType(NSInteger type) { sourceType_ = type; }
    BOOL allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(BOOL allows) { allowsEditing_ = allows; }
    Ref<NSArray> mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(NSArray *types) { mediaTypes_ = types; }
    // Not retained.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    void loadView() override;
    // What a tap on the grid's cell `index` or on "Cancel" does.
    void pickAssetAtIndex(NSUInteger index);
    void cancel();
    NSUInteger shownCount() const { return shown_ ? shown_->count() : 0; }

  private:
    NSInteger sourceType_ = UIImagePickerControllerSourceTypePhotoLibrary;
    BOOL allowsEditing_ = NO;
    Ref<NSArray> mediaTypes_;
    Weak<NSObject> delegate_;
    Ref<PHFetchResult> shown_;
};

// The picture as a platform image.
Ref<UIImage> imageFromPixels(const pavo::photos::Pixels &pixels);
