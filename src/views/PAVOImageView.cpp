/*
 * Shows an image given directly, by project object ID, as animation frames or by URL, and can pass
 * it through a chain of filters. A main image set after creation goes through setImage(), which
 * converts its rendering mode, records it as the original and renews the filter input. While
 * filters are on, the base class's image slots are emptied and a subview shows the result, so
 * image() and highlightedImage() answer from the originals. URL loads finish later and are matched
 * by a generation count; a failed one falls back to the project's stored image with URL loading
 * switched off meanwhile.
 */
#include "views/PAVOImageView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIGraphics.h"
#include "project/MKProject.h"
#include "project/UIImage_MKProject.h"
#include "views/CIFilter_PAVOKit.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOImageDownloader.h"
#include "views/UIView_PAVOViews.h"

PAVO_OBJC_REGISTER(PAVOImageView)

namespace {
// URL text with every byte outside printable ASCII, and the space, percent-escaped.
Ref<NSURL> urlFromText(NSString *text) {
    if (!text) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    // Read as unsigned, since a negative char would index outside the hex table. A space becomes
    // "%20" and "é", two bytes in UTF-8, becomes "%C3%A9". The percent sign itself passes
    // unchanged, so text that is already escaped is not escaped twice.
    for (unsigned char c : text->utf8()) {
        if (c > 0x20 && c < 0x7F) {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return NSURL::URLWithString(NSString::fromUTF8(escaped));
}

bool isImage(NSObject *value) {
    // Null counts as an image, so that assigning nil clears the picture directly instead of going
    // through the object ID path.
    return !value || dynamic_cast<UIImage *>(value);
}
} // namespace

void PAVOImageView::registerClass(pavo::objc::ClassBuilder<PAVOImageView> &b) {
    // The image properties are registered with the setters that take any object, so one property
    // accepts an image as well as an object ID or URL text. The exposed list also names members
    // not registered here, such as startAnimating.
    b.classMethod("defaultProperties", &PAVOImageView::defaultProperties)
        .classMethod("initialLoadableProperties", &PAVOImageView::initialLoadableProperties)
        .property("image", &PAVOImageView::image, &PAVOImageView::setImageValue, "&,N")
        .property("highlightedImage", &PAVOImageView::highlightedImage,
                  &PAVOImageView::setHighlightedImageValue, "&,N")
        .property("highlighted", &PAVOImageView::isHighlighted, &PAVOImageView::setHighlighted)
        .property("frame", &PAVOImageView::frame, &PAVOImageView::setFrame)
        .readonlyProperty("originalImage", &PAVOImageView::originalImage, "N")
        .readonlyProperty("originalHighlightedImage", &PAVOImageView::originalHighlightedImage, "N")
        .property("imagesRenderingMode", &PAVOImageView::imagesRenderingMode,
                  &PAVOImageView::setImagesRenderingMode, "N")
        .property("keepImageSize", &PAVOImageView::keepImageSize, &PAVOImageView::setKeepImageSize, "N")
        .readonlyProperty("isShowingAnimatedImages", &PAVOImageView::isShowingAnimatedImages, "N")
        .property("useCache", &PAVOImageView::useCache, &PAVOImageView::setUseCache, "N")
        .property("clipsToOriginalExtent", &PAVOImageView::clipsToOriginalExtent,
                  &PAVOImageView::setClipsToOriginalExtent, "N")
        .property("filters", &PAVOImageView::filters, &PAVOImageView::setFilters, "&,N")
        .property("fakeTintColor", &PAVOImageView::fakeTintColor, &PAVOImageView::setFakeTintColor, "&,N")
        .property("url", &PAVOImageView::url, &PAVOImageView::setUrl, "&,N")
        .property("path", &PAVOImageView::path, &PAVOImageView::setPath, "C,N")
        .readonlyProperty("renderedImage", &PAVOImageView::renderedImage, "N")
        .property("runtimeInstance", &PAVOImageView::runtimeInstance, &PAVOImageView::setRuntimeInstance, "&")
        .method("setUrl:forceReload:", &PAVOImageView::setUrl_forceReload)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVOIDEProtocol>()
        .exposed("", {"image",
                      "highlightedImage",
                      "highlighted",
                      "originalImage",
                      "originalHighlightedImage",
                      "imagesRenderingMode",
                      "keepImageSize",
                      "isShowingAnimatedImages",
                      "useCache",
                      "clipsToOriginalExtent",
                      "filters",
                      "fakeTintColor",
                      "url",
                      "path",
                      "renderedImage",
                      "runtimeInstance",
                      "setUrl:forceReload:",
                      "animationDuration",
                      "animationRepeatCount",
                      "startAnimating",
                      "stopAnimating",
                      "animating"});
}

// --- Creation

void PAVOImageView::setUp() {
    // Run by both initialisers, after the base initialiser has succeeded.
    setClipsToBounds(YES);
    keepImageSize_ = NO;
    clipsToOriginalExtent_ = YES;
}

Ref<NSObject> PAVOImageView::init() {
    return initWithFrame(CGRect{{0, 0}, {100, 100}});
}

Ref<UIView> PAVOImageView::initWithFrame(CGRect frame) {
    if (!UIImageView::initWithFrame(frame)) return nullptr;
    setUp();
    return Ref<UIView>(this);
}

Ref<UIImageView> PAVOImageView::initWithImage(UIImage *image) {
    return initWithImage_highlightedImage(image, nullptr);
}

Ref<UIImageView> PAVOImageView::initWithImage_highlightedImage(UIImage *image, UIImage *) {
    if (!UIImageView::initWithImage_highlightedImage(image, nullptr)) return nullptr;
    setUp();
    // Recorded here because applyFilters() takes its input from the original and image() answers
    // with it once filters are on.
    originalImage_ = image;
    return Ref<UIImageView>(this);
}

Ref<NSMutableDictionary> PAVOImageView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(100, 100), pavo::views::frameKey());
    // Not a registered property: setValue_forUndefinedKey() takes this key and hands the number to
    // setImagesRenderingMode().
    d->setObject_forKey(NSNumber::numberWithInteger(1), "contentRenderingMode"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(NO), "keepImageSize"_ns);
    return d;
}

Ref<NSArray> PAVOImageView::initialLoadableProperties() {
    return NSArray::arrayWithObjects({"imageObjectID"_ns.get(), "useCache"_ns.get()});
}

// --- Images

Ref<UIImage> PAVOImageView::inRenderingMode(UIImage *image) const {
    // An image already in the wanted mode comes back as the same object, so repeated calls make no
    // further copies.
    if (!image || image->renderingMode() == UIImageRenderingMode(renderingMode_)) return Ref<UIImage>(image);
    Ref<UIImage> converted = image->imageWithRenderingMode(UIImageRenderingMode(renderingMode_));
    // The conversion makes a new image object, so the object ID is carried over to it from the
    // source.
    pavo::bridge::setObjectIDOf(converted, pavo::bridge::objectIDOf(image));
    return converted;
}

void PAVOImageView::setImageValue(NSObject *image) {
    // The check makes the cast below sound; anything that is neither null nor an image is treated
    // as an ID or URL text.
    if (isImage(image))
        setImage(static_cast<UIImage *>(image));
    else
        setImageObjectID(image);
}

void PAVOImageView::setImage(UIImage *image) {
    Ref<UIImage> shown = inRenderingMode(image);
    // Calls the base setter, since this class's own would recurse. With filters on the slot is
    // emptied again by applyFilters().
    UIImageView::setImage(shown);
    originalImage_ = shown;
    pavo::views::refreshFlexNode(this);
    // While highlighted with a highlighted image of its own, the view filters that one, so a new
    // main image does not alter the filter input.
    if (!(isHighlighted() && originalHighlightedImage_)) applyFilters(true);
    // Setting the same frame again lets setFrame() swap in the new image's size. It has to follow
    // the assignment of originalImage_, which image() returns while filters are on.
    if (keepImageSize_) setFrame(frame());
}

void PAVOImageView::setHighlightedImageValue(NSObject *image) {
    if (isImage(image))
        setHighlightedImage(static_cast<UIImage *>(image));
    else
        setHighlightedImageObjectID(image);
}

void PAVOImageView::setHighlightedImage(UIImage *image) {
    Ref<UIImage> shown = inRenderingMode(image);
    UIImageView::setHighlightedImage(shown);
    originalHighlightedImage_ = shown;
    // When not highlighted, the filter input is the main image and stays valid.
    if (isHighlighted()) applyFilters(true);
}

void PAVOImageView::setImageObjectID(NSObject *value) {
    Ref<UIImage> image;
    // The value may be anything the project's converter understands. A result that is not an image
    // counts as none, which for text means that it is tried as a URL.
    if (value) {
        Ref<NSObject> made = UIImage_MKProject::convertValue_fromType_destinationObject(
            value, uint32_t(bridge_id2type(value)), this);
        image = Ref<UIImage>(dynamic_cast<UIImage *>(made.get()));
    }
    auto *text = dynamic_cast<NSString *>(value);
    const bool urlText = text && !image;
    image = inRenderingMode(image);
    // Animation frames would otherwise go on showing over the new picture. animationSource_ is
    // left alone, so the frames can return when a later value gives neither an image nor text.
    if (image || urlText) {
        stopAnimating();
        setAnimationImages(nullptr);
    }
    // URL text clears the picture at once, so the old one does not stand in while the load runs.
    setImage(urlText ? nullptr : image.get());
    // URL text loads, except while falling back from a failed URL: text that
    // failed as a URL would fail again, and fall back again, for ever.
    if (urlText && !temporarilyDisableUrlReloading_)
        loadURL(urlFromText(text));
    else if (!image && !urlText)
        applyAnimationImages(true);
    // A set url_ outranks the value given here: its load takes a newer generation than one just
    // started for text, whose result is then dropped.
    if (url_ && !temporarilyDisableUrlReloading_) loadURL(url_);
}

void PAVOImageView::setHighlightedImageObjectID(NSObject *value) {
    Ref<UIImage> image;
    if (value) {
        Ref<NSObject> made = UIImage_MKProject::convertValue_fromType_destinationObject(
            value, uint32_t(bridge_id2type(value)), this);
        image = Ref<UIImage>(dynamic_cast<UIImage *>(made.get()));
    }
    setHighlightedImage(image);
}

namespace {
// The images of the IDs that resolve, in order.
Ref<NSArray> imagesForIDs(NSObject *value) {
    // Never null, which lets callers ask for the count straight away. A value that is not an array
    // gives an empty one, and three IDs of which one is unknown give two images.
    Ref<NSMutableArray> images = NSMutableArray::array();
    if (auto *ids = dynamic_cast<NSArray *>(value))
        for (const Ref<NSObject> &id : *ids)
            if (Ref<UIImage> image = pavo::views::imageForID(id.get())) images->addObject(image);
    return images;
}
} // namespace

void PAVOImageView::setAnimationImagesObjectIDs(NSObject *value) {
    // The source images are kept as they resolved; the rendering mode is applied when they are put
    // on show.
    animationSource_ = imagesForIDs(value);
    applyAnimationImages(true);
}

void PAVOImageView::applyAnimationImages(bool start) {
    const NSUInteger n = animationSource_ ? animationSource_->count() : 0;
    if (n == 0) {
        // Without this test an empty list would wipe a still image that was set by other means.
        if (!showingAnimatedImages_) return;
        showingAnimatedImages_ = NO;
        stopAnimating();
        setAnimationImages(nullptr);
        setImage(nullptr);
        return;
    }
    showingAnimatedImages_ = YES;
    // A single frame is shown as a still through setImage(), so it also gets the filters. The cast
    // is sound because imagesForIDs() keeps nothing but images.
    if (n == 1) {
        stopAnimating();
        setAnimationImages(nullptr);
        setImage(static_cast<UIImage *>(animationSource_->objectAtIndex(0)));
        return;
    }
    // Clears the still image, and with it the filter input, before the frames are put in place.
    setImage(nullptr);
    Ref<NSMutableArray> shown = NSMutableArray::array();
    for (const Ref<NSObject> &image : *animationSource_)
        shown->addObject(inRenderingMode(static_cast<UIImage *>(image.get())));
    setAnimationImages(shown);
    if (start && !isHighlighted()) startAnimating();
}

void PAVOImageView::setHighlightedAnimationImagesObjectIDs(NSObject *value) {
    Ref<NSArray> images = imagesForIDs(value);
    // An empty list is passed on as null, so that no highlighted frames are set at all.
    setHighlightedAnimationImages(images->count() ? images.get() : nullptr);
}

void PAVOImageView::setImagesRenderingMode(NSInteger mode) {
    if (mode == renderingMode_) return;
    changeValue("imagesRenderingMode", renderingMode_, mode);
    // Held in local references because the setters replace these very fields while still using the
    // images. Both run only after the mode has changed, since inRenderingMode() reads it.
    Ref<UIImage> image = originalImage_, highlighted = originalHighlightedImage_;
    setImage(image);
    setHighlightedImage(highlighted);
}

void PAVOImageView::setKeepImageSize(BOOL keep) {
    if (keep == keepImageSize_) return;
    keepImageSize_ = keep;
    // Switching on fits the frame to the image at once. Switching off keeps the current size, as
    // the earlier one is not remembered.
    setFrame(frame());
}

void PAVOImageView::setFrame(CGRect frame) {
    if (keepImageSize_) {
        Ref<UIImage> shown = image();
        // Only the size is replaced: a frame of 300 × 200 at (10, 10) with a 64 × 48 image becomes
        // 64 × 48 at (10, 10). An image with a zero side is ignored, as it would collapse the
        // view.
        if (shown && shown->size().width != 0 && shown->size().height != 0) frame.size = shown->size();
    }
    UIImageView::setFrame(frame);
}

void PAVOImageView::setHighlighted(BOOL highlighted) {
    UIImageView::setHighlighted(highlighted);
    // The highlighted state decides which original is filtered, so the cached input has to be
    // dropped.
    applyFilters(true);
}

void PAVOImageView::layoutSubviews() {
    UIImageView::layoutSubviews();
    // An output without limits is drawn for the view's pixel size, so new bounds need a new
    // drawing.
    if (filterView_) drawFilters();
}

void PAVOImageView::setContentMode(UIViewContentMode mode) {
    UIImageView::setContentMode(mode);
    // The filter subview carries a copy of the content mode, which drawFilters() renews.
    if (filterView_) drawFilters();
}

// --- Filters

Ref<UIImage> PAVOImageView::image() const {
    // With a filter subview the base slot is null, so asking the base class would report no image
    // although one is set.
    return filterView_ ? originalImage_ : UIImageView::image();
}

Ref<UIImage> PAVOImageView::highlightedImage() const {
    return filterView_ ? originalHighlightedImage_ : UIImageView::highlightedImage();
}

void PAVOImageView::setFilters(NSArray *filters) {
    filters_ = filters;
    // The source image is the same, so its cached input is kept and only the chain runs again.
    applyFilters(false);
}

void PAVOImageView::setClipsToOriginalExtent(BOOL clips) {
    clipsToOriginalExtent_ = clips;
    // Clipping affects only the last step, so the filter input need not be rebuilt.
    if (filterView_) drawFilters();
}

void PAVOImageView::applyFilters(bool freshInput) {
    // Pass true when the image or the highlighted state has changed. The input is then rebuilt
    // from the current original; otherwise it is reused.
    if (freshInput) imageToFilter_ = nullptr;
    if (!filters_ || filters_->count() == 0) {
        if (!filterView_) return;
        filterView_->removeFromSuperview();
        filterView_ = nullptr;
        filteredPicture_ = nullptr;
        // Puts the pictures back in the slots that filtering had emptied. The base setters are
        // used because this class's own would call applyFilters() again.
        UIImageView::setImage(originalImage_.get());
        UIImageView::setHighlightedImage(originalHighlightedImage_.get());
        return;
    }
    // A highlighted view without a highlighted image filters the main one.
    Ref<UIImage> source =
        isHighlighted() && originalHighlightedImage_ ? originalHighlightedImage_ : originalImage_;
    if (!filterView_) {
        {
            Ref<UIView> made = UIImageView::alloc()->initWithFrame(bounds());
            filterView_ = Ref<UIImageView>(dynamic_cast<UIImageView *>(made.get()));
        }
        if (!filterView_) return;
        // Not opaque, so transparent parts of the result show what lies behind, and closed to
        // touches, so they reach this view. The resizing mask makes it follow the bounds.
        filterView_->setOpaque(NO);
        filterView_->setUserInteractionEnabled(NO);
        filterView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    addSubview(filterView_.get());
    // Raised on every call, so that subviews added since the last one do not cover the filtered
    // picture.
    bringSubviewToFront(filterView_.get());
    // The unfiltered picture would otherwise show through the transparent parts of the subview
    // above it.
    UIImageView::setImage(nullptr);
    UIImageView::setHighlightedImage(nullptr);
    // With no source, or one without a CGImage, the input stays null. The drawing still runs, so
    // that an old result is replaced.
    if (!imageToFilter_ && source && source->CGImage())
        imageToFilter_ = CIImage::imageWithCGImage(source->CGImage());
    drawFilters();
}

void PAVOImageView::drawFilters() {
    if (!filterView_) return;
    // The chain, each filter fed the image before it; a filter that raises
    // while taking its output (or gives none) leaves the image as it was.
    Ref<CIImage> current = imageToFilter_;
    // The list can be read without a null check: applyFilters() creates the subview only for a
    // non-empty list and removes it as soon as the list is empty.
    for (NSUInteger i = 0; i < filters_->count(); ++i) {
        auto *filter = dynamic_cast<CIFilter *>(filters_->objectAtIndex(i));
        if (!filter) continue;
        try {
            // A filter that has no input image may raise on this key. That is ignored, so a filter
            // that generates its picture still gets to give its output below.
            filter->setValue_forKey(current.get(), NSString::fromUTF8(kCIInputImageKey));
        } catch (const NSException &) {
        }
        try {
            if (Ref<CIImage> out = filter->outputImage()) current = out;
        } catch (const NSException &) {
        }
    }
    filteredPicture_ = nullptr;
    const CGFloat scale = pavo::uikit::mainScreenScale();
    // The view's size in pixels: 100 × 50 points at scale 2 is 200 × 100.
    const CGSize drawable{bounds().size.width * scale, bounds().size.height * scale};
    CGRect rect = CGRectNull;
    bool fitted = true;
    if (current) {
        if (clipsToOriginalExtent_ && imageToFilter_) {
            // Cuts off what filters add around the image: a blur that grows a 100 × 100 input to
            // 140 × 140 is brought back to 100 × 100. An output without limits becomes finite here
            // too. With no input there is nothing to crop to.
            current = current->imageByCroppingToRect(imageToFilter_->extent());
            rect = current->extent();
        } else if (CGRectIsInfinite(current->extent())) {
            // Unfitted: the output drawn as it lies over the view's pixels.
            rect = {{0, 0}, drawable};
            fitted = false;
        } else {
            rect = current->extent();
        }
        // A crop that misses the output altogether leaves no area; no picture is then made and the
        // subview shows nothing.
        if (!CGRectIsNull(rect) && !CGRectIsEmpty(rect))
            filteredPicture_ = CIFilter_PAVOKit::ci2uiContext()->createCGImage_fromRect(current.get(), rect);
    }
    // An unfitted picture already has the view's pixel size, so filling places it one to one. A
    // fitted one follows the view's own content mode.
    filterView_->setContentMode(fitted ? contentMode() : UIViewContentModeScaleToFill);
    // Given the screen scale, a picture of 200 × 100 pixels at scale 2 measures 100 × 50 points.
    filterView_->setImage(
        filteredPicture_
            ? UIImage::imageWithCGImage_scale_orientation(filteredPicture_, scale, UIImageOrientationUp).get()
            : nullptr);
}

void PAVOImageView::setFakeTintColor(NSObject *value) {
    // Kept as it was given, beside the tint colour resolved from it.
    fakeTintColor_ = value;
    setTintColor(pavo::views::colorForValue(value));
}

// --- URLs

void PAVOImageView::setUrl_forceReload(NSURL *url, BOOL force) {
    // The pointer test also covers two nulls. Force repeats the load of an equal URL, but whether
    // the cache may answer still depends on useCache_.
    const bool same = url_.get() == url || (url_ && url && url_->isEqual(url));
    if (!force && same) return;
    // The path is derived from the URL, so observers of either key have to be told. The calls are
    // nested around the single assignment.
    willChange("url");
    willChange("path");
    url_ = url;
    didChange("path");
    didChange("url");
    loadURL(url_);
}

Ref<NSString> PAVOImageView::path() const {
    return url_ ? url_->absoluteString() : nullptr;
}

void PAVOImageView::setPath(NSString *path) {
    // Null text gives a null URL, and loadURL() answers that with the project's stored image.
    setUrl(urlFromText(path));
}

void PAVOImageView::setUseCache(BOOL useCache) {
    if (useCache == useCache_) return;
    changeValue("useCache", useCache_, useCache);
    // The current URL is loaded again under the new setting.
    if (url_) loadURL(url_);
}

void PAVOImageView::loadURL(NSURL *url) {
    // Counted up even for a null URL, so that clearing the URL also cancels the effect of a load
    // under way. If a first load has number 1 and a second number 2, the first finds 2 on
    // completion and is dropped.
    const uint64_t generation = ++loadGeneration_;
    if (!url || !url->scheme() || url->scheme()->length() == 0) {
        fallBackToProjectImage();
        return;
    }
    // Held weakly, so a slow transfer does not keep a discarded view alive; the completion then
    // finds no view and returns.
    Weak<PAVOImageView> weak(this);
    pavo::views::ImageDownloader::shared().load(url, useCache_,
                                                [weak, generation](Ref<UIImage> image, const std::string &) {
                                                    Ref<PAVOImageView> view = weak.lock();
                                                    // A later request (or a newer image by ID) replaced this
                                                    // one.
                                                    if (!view || view->loadGeneration_ != generation) return;
                                                    if (image)
                                                        view->setImage(image);
                                                    else
                                                        view->fallBackToProjectImage();
                                                });
}

void PAVOImageView::fallBackToProjectImage() {
    auto *project = dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
    const uint32_t id = pavo::bridge::objectIDOf(this);
    // Without a project or an object ID there is nothing to look up, and the view keeps what it
    // shows.
    if (!project || id == pavo::bridge::kNoObjectID) return;
    Ref<NSObject> stored = project->property_of("imageObjectID"_ns, id);
    if (auto *text = dynamic_cast<NSString *>(stored.get())) {
        // Text holding a number is the number; other text stays text.
        Ref<NSNumber> number = NSNumber::numberWithUnsignedInt(text->unsignedIntValue());
        // The round trip shows whether the text is purely a number: "12" comes back as "12" and is
        // used as the number, while "012" or "12.png" cannot come back the same and stay text.
        if (number->stringValue()->isEqual(text)) stored = number;
    }
    // The flag blocks both places in setImageObjectID() that start a load, the one for text and
    // the one for url_. It need only span this call, as both tests are made before it returns.
    temporarilyDisableUrlReloading_ = YES;
    setImageObjectID(stored);
    temporarilyDisableUrlReloading_ = NO;
}

Ref<UIImage> PAVOImageView::renderedImage() {
    // With filters: their output as rendered, one pixel a point.
    if (filterView_)
        return filteredPicture_
                   ? UIImage::imageWithCGImage_scale_orientation(filteredPicture_, 1, UIImageOrientationUp)
                   : nullptr;
    // Without filters the layer itself is rendered, at the screen's scale and on a transparent
    // ground.
    CGSize size = layer()->bounds().size;
    UIGraphicsBeginImageContextWithOptions(size, NO, pavo::uikit::mainScreenScale());
    CGContextRef c = UIGraphicsGetCurrentContext();
    if (c) {
        updateForRendering();
        layer()->renderInContext(c);
    }
    // The image has to be taken before the context is ended, and the ending pairs with the opening
    // above even when no context could be had.
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// --- Runtime instance and touches

Ref<PAVORuntimeInstance> PAVOImageView::runtimeInstance() const {
    // The reference is copied under the lock, so the caller's instance stays alive if another
    // thread replaces the slot.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOImageView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Read before the guard below, because the getter takes the same lock. Holding a reference
    // keeps the old instance alive until the binding is done.
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    {
        std::lock_guard guard(runtimeLock_);
        if (slot.get() == runtimeInstance) return;
        runtimeInstance_ = runtimeInstance;
    }
    // Called with the lock released, so that whatever it runs may read runtimeInstance().
    pavo::views::bindRuntimeInstance(this, slot, runtimeInstance);
}

void PAVOImageView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    UIImageView::willMoveToWindow(window);
}

void PAVOImageView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    // The runtime is offered the touch first, and the base class gets it only when the runtime did
    // not handle it, so no touch is handled twice. The three methods below follow the same rule.
    if (!UIView_PAVOViews::pavoEventTouchesBegan(this, touches, event, runtimeInstance()))
        UIImageView::touchesBegan_withEvent(touches, event);
}

void PAVOImageView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesMoved(this, touches, event, runtimeInstance()))
        UIImageView::touchesMoved_withEvent(touches, event);
}

void PAVOImageView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesEnded(this, touches, event, runtimeInstance()))
        UIImageView::touchesEnded_withEvent(touches, event);
}

void PAVOImageView::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (!UIView_PAVOViews::pavoEventTouchesCancelled(this, touches, event, runtimeInstance()))
        UIImageView::touchesCancelled_withEvent(touches, event);
}

// --- The design tool's keys

void PAVOImageView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // A null key becomes empty text, matches none of the names below and goes on to the shared
    // helper.
    const std::string k = key ? key->utf8() : std::string();
    auto *number = dynamic_cast<NSNumber *>(value);
    if (k == "imageObjectID") return setImageObjectID(value);
    if (k == "highlightedImageObjectID") return setHighlightedImageObjectID(value);
    if (k == "animationImagesObjectIDs") return setAnimationImagesObjectIDs(value);
    if (k == "highlightedAnimationImagesObjedtIDs") return setHighlightedAnimationImagesObjectIDs(value);
    // A value that is not a number counts as 0, here and for the two animation keys.
    if (k == "contentRenderingMode") return setImagesRenderingMode(number ? number->integerValue() : 0);
    if (k == "animationDuration") {
        // The animation is stopped before the change and started after it, so that it runs with
        // the new duration.
        stopAnimating();
        setAnimationDuration(double(number ? number->floatValue() : 0.0f));
        startAnimating();
        return;
    }
    if (k == "animationRepeatCount") {
        stopAnimating();
        setAnimationRepeatCount(number ? number->integerValue() : 0);
        startAnimating();
        return;
    }
    // Keys not known here go to the helper shared by other objects, which is also where
    // valueForUndefinedKey() ends.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOImageView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // The only one of these keys that is read back from a field here; the image ID keys are left
    // to the helper.
    if (k == "contentRenderingMode") return NSNumber::numberWithInteger(renderingMode_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}
