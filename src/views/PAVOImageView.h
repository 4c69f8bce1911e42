// The script-facing image view. It shows a project image chosen by object ID
// (a number, text holding one, an image or image data), an image loaded from
// a URL (text that names no image is taken as one), or an animation of
// several project images; every image shown takes the view's rendering mode.
//
// Object-ID images and URL images compete: while `url` is set, every
// object-ID change loads the URL again, so the URL wins once it has loaded;
// a missing or failed URL falls back to the project's stored "imageObjectID"
// of the view. Loads go through the shared `ImageDownloader` (its own thread
// and cache); their completions hold the view weakly and, since a later
// request replaces an earlier one, only the latest request's result is shown.
//
// Filters: with a chain set, the view's own images are cleared and a filter
// view on top (a plain image view as large as the view) shows the chain's
// output, rendered on the main thread by the shared filter context and
// placed by the view's content mode; `image` and `highlightedImage` then
// answer the images the chain starts from. An empty chain brings the plain
// images back.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImageView.h"

#include <mutex>

class PAVOImageView : public UIImageView,
                      public PAVORuntimeInstanceProtocol,
                      public PAVOIntrospection,
                      public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOImageView, UIImageView)
  public:
    PAVOImageView() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOImageView> &b);

    // 100 x 100, clipping to its bounds.
    Ref<NSObject> init() override;
    Ref<UIView> initWithFrame(CGRect frame) override;
    Ref<UIImageView> initWithImage(UIImage *image) override;
    // Keeps only the first image.
    Ref<UIImageView> initWithImage_highlightedImage(UIImage *image, UIImage *highlightedImage) override;
    static Ref<NSMutableDictionary> defaultProperties();
    static Ref<NSArray> initialLoadableProperties();

    // Values that are not images go through "imageObjectID".
    void setImageValue(NSObject *image);
    void setImage(UIImage *image) override;
    void setHighlightedImageValue(NSObject *image);
    void setHighlightedImage(UIImage *image) override;
    Ref<UIImage> originalImage() const { return originalImage_; }
    Ref<UIImage> originalHighlightedImage() const { return originalHighlightedImage_; }

    void setImageObjectID(NSObject *value);
    void setHighlightedImageObjectID(NSObject *value);
    void setAnimationImagesObjectIDs(NSObject *value);
    void setHighlightedAnimationImagesObjectIDs(NSObject *value);

    NSInteger imagesRenderingMode() const { return renderingMode_; }
    void setImagesRenderingMode(NSInteger mode);
    BOOL keepImageSize() const { return keepImageSize_; }
    void setKeepImageSize(BOOL keep);
    BOOL isShowingAnimatedImages() const { return showingAnimatedImages_; }
    BOOL useCache() const { return useCache_; }
    void setUseCache(BOOL useCache);
    BOOL clipsToOriginalExtent() const { return clipsToOriginalExtent_; }
    void setClipsToOriginalExtent(BOOL clips);
    Ref<NSArray> filters() const { return filters_; }
    // Stores the chain and applies it, keeping the filter input.
    void setFilters(NSArray *filters);
    // The platform's images, or while filters show, the images they start from.
    Ref<UIImage> image() const;
    Ref<UIImage> highlightedImage() const;
    // The view on top that shows the filtered output; nil without filters.
    Ref<UIImageView> filterView() const { return filterView_; }
    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);

    Ref<NSURL> url() const { return url_; }
    void setUrl(NSURL *url) { setUrl_forceReload(url, NO); }
    void setUrl_forceReload(NSURL *url, BOOL force);
    Ref<NSString> path() const;
    void setPath(NSString *path);
    // The view's layer drawn at the main screen's scale.
    Ref<UIImage> renderedImage();

    void setFrame(CGRect frame) override;
    void setHighlighted(BOOL highlighted) override;
    void layoutSubviews() override;
    // The platform's, then the filter view drawn again for the new mode.
    void setContentMode(UIViewContentMode mode) override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    void touchesBegan_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesMoved_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesEnded_withEvent(NSSet *touches, UIEvent *event) override;
    void touchesCancelled_withEvent(NSSet *touches, UIEvent *event) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    void setUp();
    Ref<UIImage> inRenderingMode(UIImage *image) const;
    void loadURL(NSURL *url);
    void fallBackToProjectImage();
    void applyAnimationImages(bool start);
    // Shows the chain's output (or the plain images without filters); a
    // fresh input is made from the source image first when asked.
    void applyFilters(bool freshInput);
    void drawFilters();

    Ref<UIImage> originalImage_;
    Ref<UIImage> originalHighlightedImage_;
    Ref<NSArray> animationSource_; // the images of "animationImagesObjectIDs"
    Ref<NSURL> url_;
    Ref<NSArray> filters_;
    Ref<CIImage> imageToFilter_;  // what the chain starts from
    Ref<UIImageView> filterView_; // shows the output while filters are set
    CGImageRef filteredPicture_;  // the output last rendered
    Ref<NSObject> fakeTintColor_;
    NSInteger renderingMode_ = 0;
    uint64_t loadGeneration_ = 0; // the request whose result may still be shown
    BOOL keepImageSize_ = NO;
    BOOL temporarilyDisableUrlReloading_ = NO;
    BOOL showingAnimatedImages_ = NO;
    BOOL useCache_ = NO;
    BOOL clipsToOriginalExtent_ = YES;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
