/*
 * Loads and draws images for the project. An object ID leads to the variants for a device family,
 * the best match gives a variant ID, and NSURL_MKProject turns that into a file URL inside the
 * package, whose data becomes the image. Other operations draw colours, gradients and combined
 * images through drawnImage, encode images or run them through filters. Several operations fall
 * back on the running project, and the class-level loaders by ID raise an exception without one.
 * Installation registers it all on UIImage once and then lists the members scripts may see.
 */
#include "project/UIImage_MKProject.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/CategoryMethods.h"
#include "kit/NSString_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIDevice_PAVOKit.h"
#include "kit/UIImage_PAVOKit.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectPalette.h"
#include "project/NSURL_MKProject.h"
#include "project/SystemLog.h"
#include "project/UIColor_MKProject.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

using I = UIImage_MKProject;

namespace {

// The association is keyed by the address of this constant, so its value does not matter.
const char kRuntimeInstanceKey = 0;

// A missing project raises, while an ID that leads to no image gives nil. The ID is printed as a
// signed number, so kMKNoObject shows as -1.
[[noreturn]] void raiseNoProject(uint32_t objectID, NSObject *runtime) {
    Ref<NSString> message = NSString::stringWithFormat(
        "Cannot get image with ID [%d]. No project associated with runtime (%@)", int(objectID), runtime);
    NSException::raise(NSInvalidArgumentException, message->utf8());
}

// A UIImage allocated for the runtime (the bridge's `allocWithRuntime:`).
Ref<UIImage> allocImage(NSObject *runtime) {
    // If the bridge answers nothing, or an object that is not a UIImage, a plain allocation takes
    // its place, so callers need no null check of their own.
    Ref<NSObject> made = NSObject_PAVORuntime::allocWithRuntime(UIImage::class_(), runtime);
    Ref<UIImage> image(dynamic_cast<UIImage *>(made.get()));
    return image ? image : UIImage::alloc();
}

// The receiver when it is still uninitialised, else a new image: images are
// immutable once made, so an initialiser never changes an existing one.
Ref<UIImage> blank(UIImage *self) {
    if (self && !self->CGImage()) return Ref<UIImage>(self);
    return UIImage::alloc();
}

Ref<UIImage> withObjectID(Ref<UIImage> image, uint32_t objectID) {
    // A null image passes through, so callers can wrap a result without testing it first.
    if (image) pavo::bridge::setObjectIDOf(image.get(), objectID);
    return image;
}

Class classNamed(const char *name) {
    return pavo::objc::classNamed(name);
}

bool isGradient(NSObject *value) {
    // The class is looked up by name at run time, so this code needs no header for it. When no
    // such class is registered, nothing counts as a gradient.
    Class cls = classNamed("PAVOGradient");
    return value && cls && value->isKindOfClass(cls);
}

CGFloat mainScale() {
    UIScreen *screen = UIScreen::mainScreen();
    return screen ? screen->scale() : pavo::uikit::mainScreenScale();
}

// Runs draw in a new image context and answers its image (nil when the
// context cannot be made).
template <class F> Ref<UIImage> drawnImage(CGSize size, CGFloat scale, F draw) {
    // A scale of 0 means the main screen's scale: 10 by 10 points on a 2x screen make a bitmap of
    // 20 by 20 pixels. The context is not opaque, so whatever draw leaves untouched stays
    // transparent.
    UIGraphicsBeginImageContextWithOptions(size, NO, scale);
    // This local reference keeps the context usable after UIGraphicsEndImageContext has taken it
    // off the stack.
    CGContextRef context = UIGraphicsGetCurrentContext();
    if (context) draw(context);
    UIGraphicsEndImageContext();
    if (!context) return nullptr;
    // The context is ours alone now: its pixels become the image's.
    const CGFloat contextScale = pavo::graphics::scaleOf(context);
    // The scale was read from the context because the argument may be 0, and before this call
    // because the pixels leave the context here.
    CGImageRef image = pavo::graphics::takeImage(context);
    return UIImage::imageWithCGImage_scale_orientation(image, contextScale, UIImageOrientationUp);
}

// The integer a text or number names, as object IDs are read.
bool integerOf(NSObject *value, uint32_t &out) {
    // True says only that the value was a number or text; the content of the text is not checked,
    // so callers test the object type afterwards where it matters.
    if (auto *n = dynamic_cast<NSNumber *>(value)) {
        out = n->unsignedIntValue();
        return true;
    }
    if (auto *s = dynamic_cast<NSString *>(value)) {
        out = s->unsignedIntValue();
        return true;
    }
    return false;
}

// Prefers the object's own project and falls back to the running one when the object is null, does
// not know the selector or answers something other than an MKProject.
Ref<MKProject> projectOf(NSObject *object) {
    if (object) {
        SEL sel("project");
        if (object->respondsToSelector(sel)) {
            Ref<NSObject> p = pavo::objc::send<Ref<NSObject>>(object, sel);
            if (auto *project = dynamic_cast<MKProject *>(p.get())) return Ref<MKProject>(project);
        }
    }
    return pavo::project::runningProject();
}

Ref<NSObject> runtimeOf(NSObject *object) {
    if (!object) return nullptr;
    SEL sel("runtime");
    // An object without the selector simply has no runtime; unlike projectOf, there is nothing to
    // fall back on.
    return object->respondsToSelector(sel) ? pavo::objc::send<Ref<NSObject>>(object, sel) : nullptr;
}

// The file URL a value names (a URL, a file object or a path), through the
// data layer's file manager, found by name: it answers only URLs inside the
// running app's own folders, so an image named by a script or a project value
// cannot read files of other apps or of the machine.
Ref<NSURL> URLFromObject(NSObject *value) {
    Class files = pavo::objc::classNamed("PAVOFileManager");
    // Without that class or its selector the answer is nil, never a URL that skipped the file
    // manager.
    if (!value || !files || !files->respondsToSelector(SEL("URLFromObject:"))) return nullptr;
    Ref<NSObject> url = pavo::objc::send<Ref<NSObject>>(files, SEL("URLFromObject:"), value);
    return Ref<NSURL>(dynamic_cast<NSURL *>(url.get()));
}

Ref<NSData> readFile(NSURL *url, bool logFailure) {
    // URLs of other schemes are refused here, so reading an image never starts a network request.
    if (!url || !url->isFileURL()) return nullptr;
    Ref<NSError> error;
    Ref<NSData> data = NSData::dataWithContentsOfFile_error(url->path().get(), &error);
    if (!data && error && logFailure) pavo::project::systemLog(error->description()->utf8());
    return data;
}

} // namespace

// ---- helpers shared with the tests ----

Ref<NSString> pavo::project::resolutionForScale(CGFloat scale) {
    // Scales between the steps round down: 2.6 gives @2x and 1.5 gives @1x. Anything below 2 is
    // @1x.
    if (scale >= 3.0) return NSString::fromUTF8("@3x");
    if (scale >= 2.0) return NSString::fromUTF8("@2x");
    return NSString::fromUTF8("@1x");
}

UIEdgeInsets pavo::project::edgeInsetsFromString(NSString *text) {
    double v[4] = {0, 0, 0, 0};
    if (!text) return {};
    std::string s = text->utf8();
    const char *p = s.c_str();
    int n = 0;
    // Takes the first four numbers in the text and steps over whatever is between them one
    // character at a time. "{1, 2.5, 3, 4}" gives top 1, left 2.5, bottom 3 and right 4; "{5, 6}"
    // leaves bottom and right at 0.
    while (*p && n < 4) {
        char *end = nullptr;
        double d = std::strtod(p, &end);
        if (end != p) {
            // strtod also accepts words such as "nan" and "inf". They use up their place but count
            // as 0, so "{nan, 2}" gives top 0 and left 2.
            v[n++] = std::isfinite(d) ? d : 0;
            p = end;
        } else {
            ++p;
        }
    }
    return {v[0], v[1], v[2], v[3]};
}

// ---- class operations ----

Ref<UIImage> UIImage_MKProject::imageWithID_runtime(uint32_t objectID, NSObject *runtime) {
    Ref<MKProject> project = pavo::project::runningProject();
    if (!project) raiseNoProject(objectID, runtime);
    return imageWithID_in_runtime(objectID, project.get(), runtime);
}

Ref<UIImage> UIImage_MKProject::imageWithID_in_runtime(uint32_t objectID, MKProject *project,
                                                       NSObject *runtime) {
    // The temporary reference from allocImage lasts until the call returns, which is enough
    // because the initialiser answers a reference of its own.
    return initWithID_in_runtime(allocImage(runtime).get(), objectID, project, runtime);
}

Ref<UIImage> UIImage_MKProject::imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project(
    uint32_t objectID, NSObject *runtime, uint32_t family, NSString *resolution, BOOL strictly,
    MKProject *project) {
    return initWithID_preferredPlatform_andResolution_strictly_project(allocImage(runtime).get(), objectID,
                                                                       family, resolution, strictly, project);
}

Ref<NSDictionary> UIImage_MKProject::p_bestMatchResolutionVariant_searchFor(NSDictionary *variants,
                                                                            NSString *resolution) {
    if (!variants || variants->count() == 0) return nullptr;
    // An entry that is not a dictionary is treated as missing, and so is a null key, so a null
    // resolution goes straight to the fallback order.
    auto record = [&](NSString *key) -> Ref<NSDictionary> {
        if (!key) return nullptr;
        return Ref<NSDictionary>(dynamic_cast<NSDictionary *>(variants->objectForKey(key)));
    };
    if (Ref<NSDictionary> exact = record(resolution)) return exact;
    // Without an exact match the highest resolution present wins: asked for "@2x" with only "@1x"
    // and "@3x" available, the answer is the "@3x" record.
    for (const char *r : {"@3x", "@2x", "@1x"})
        if (Ref<NSDictionary> found = record(NSString::fromUTF8(r).get())) return found;
    return nullptr;
}

Ref<UIImage> UIImage_MKProject::imageWithNumberID_runtime(NSObject *value, NSObject *runtime) {
    if (auto *number = dynamic_cast<NSNumber *>(value))
        return imageWithID_runtime(number->unsignedIntValue(), runtime);
    if (auto *text = dynamic_cast<NSString *>(value)) {
        uint32_t id = text->unsignedIntValue();
        Ref<MKProject> project = pavo::project::runningProject();
        // Text is checked before loading, so without a project or for another kind of object it
        // gives nil. A number goes straight on and raises when there is no project.
        if (!project || project->objectTypeOf(id) != LOGICAL_IMAGE) return nullptr;
        return imageWithID_runtime(id, runtime);
    }
    return nullptr;
}

Ref<UIImage> UIImage_MKProject::imageWithNumberID_size_runtime(NSObject *value, CGSize size,
                                                               NSObject *runtime) {
    auto *number = dynamic_cast<NSNumber *>(value);
    // Only numbers are taken here; text gives nil even when it spells an ID.
    return number ? imageWithID_size_runtime(number->unsignedIntValue(), size, runtime) : nullptr;
}

Ref<UIImage> UIImage_MKProject::imageWithID_size_runtime(uint32_t objectID, CGSize size, NSObject *runtime) {
    Ref<MKProject> project = pavo::project::runningProject();
    if (!project) raiseNoProject(objectID, runtime);
    Ref<UIImage> result;
    // The object's type decides how the bitmap is made. Other types leave result null, and
    // withObjectID passes that on as nil.
    switch (project->objectTypeOf(objectID)) {
    case LOGICAL_IMAGE: {
        // Scale 1 makes the bitmap exactly size in pixels, while the gradient and colour cases use
        // the screen's scale. For 50 by 40 on a 2x screen that is 50 by 40 pixels here and 100 by
        // 80 there.
        Ref<UIImage> image = imageWithID_in_runtime(objectID, project.get(), runtime);
        // A logical image without a usable variant still gives the blank bitmap.
        result = drawnImage(size, 1, [&](const CGContextRef &) {
            // The image is stretched to fill the whole size; its proportions are not kept.
            if (image) image->drawInRect(CGRectMake(0, 0, size.width, size.height));
        });
        break;
    }
    case FAVOURITE_GRADIENT: {
        Ref<NSObject> gradient =
            project->palette() ? project->palette()->favouriteGradientWithID(objectID) : nullptr;
        // This also covers a project without a palette, because isGradient is false for null.
        if (isGradient(gradient.get()))
            result = initWithGradient_size(allocImage(runtime).get(), gradient.get(), size);
        break;
    }
    case FAVOURITE_COLOR: {
        Ref<NSObject> value = project->property_of("FAVOURITE_COLOR"_ns, objectID);
        auto *text = dynamic_cast<NSString *>(value.get());
        // Only the hexadecimal form is drawn; a favourite colour stored as any other text gives
        // nil.
        if (text && NSString_PAVOKit::isHEXColor(text)) {
            Ref<UIColor> colour = UIColor_PAVOKit::colorWithRGBAHexString(text);
            if (colour)
                result = initWithColor_size_text(allocImage(runtime).get(), colour.get(), size, nullptr);
        }
        break;
    }
    default: break;
    }
    return withObjectID(result, objectID);
}

Ref<MKProject> UIImage_MKProject::projectFromUIKitRuntime(NSObject *runtime) {
    (void)runtime;
    return pavo::project::runningProject();
}

Ref<UIImage> UIImage_MKProject::open(NSObject *value) {
    // A file that cannot be read gives nil without a log line, whereas loading a project image
    // logs the error.
    Ref<NSData> data = readFile(URLFromObject(value).get(), false);
    return data ? UIImage::imageWithData(data.get()) : nullptr;
}

Ref<NSObject> UIImage_MKProject::convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                         NSObject *destination) {
    Ref<MKProject> project = projectOf(destination);
    Ref<NSObject> runtime = runtimeOf(destination);
    if ((type >= 2 && type <= 12) || (type >= 20 && type <= 22)) {
        uint32_t id = 0;
        // The number test comes first because integerOf would also accept text, which these tags
        // do not allow.
        if (!dynamic_cast<NSNumber *>(value) || !integerOf(value, id)) return nullptr;
        if (!project || project->objectTypeOf(id) != LOGICAL_IMAGE) return nullptr;
        return imageWithNumberID_runtime(value, runtime.get());
    }
    if (type == 23) {
        auto *text = dynamic_cast<NSString *>(value);
        if (!text || !project) return nullptr;
        uint32_t id = text->unsignedIntValue();
        if (project->objectTypeOf(id) != LOGICAL_IMAGE) return nullptr;
        return imageWithNumberID_runtime(NSNumber::numberWithUnsignedInt(id).get(), runtime.get());
    }
    if (type == 27) {
        auto *data = dynamic_cast<NSData *>(value);
        // Raw data says nothing about a screen, so one pixel counts as one point.
        return data ? allocImage(runtime.get())->initWithData_scale(data, 1.0) : nullptr;
    }
    // An image is handed back as the same object; any other value under this tag gives nil.
    if (type == 34) return dynamic_cast<UIImage *>(value) ? Ref<NSObject>(value) : nullptr;
    return nullptr;
}

// ---- initialisers ----

Ref<UIImage> UIImage_MKProject::initWithID_in_runtime(UIImage *self, uint32_t objectID, MKProject *project,
                                                      NSObject *runtime) {
    (void)runtime;
    // Asks for the family of the current device and the resolution of its main screen. Passing NO
    // for strictly lets the variants of family 1 stand in.
    auto family = uint32_t(UIDevice_PAVOKit::deviceFamily(UIDevice::currentDevice()));
    return initWithID_preferredPlatform_andResolution_strictly_project(
        self, objectID, family, pavo::project::resolutionForScale(mainScale()).get(), NO, project);
}

Ref<UIImage> UIImage_MKProject::initWithID_preferredPlatform_andResolution_strictly_project(
    UIImage *self, uint32_t objectID, uint32_t family, NSString *resolution, BOOL strictly,
    MKProject *project) {
    // No object: the variant queries would read a missing parent as the whole project.
    if (!project || !project->assets() || objectID == 0 || objectID == kMKNoObject) return nullptr;
    MKProjectAssets *assets = project->assets();
    Ref<NSDictionary> variants = assets->resVariantsFor_of(family, objectID);
    Ref<NSDictionary> best;
    if (variants && variants->count() > 0) {
        best = p_bestMatchResolutionVariant_searchFor(variants.get(), resolution);
    } else {
        // Family 1 is tried only when the wanted family has no variants at all. For family 2 with
        // an empty answer and strictly NO, the query is repeated for 1; a family that has variants
        // but no usable record ends in nil below.
        if (family == 1 || strictly) return nullptr;
        variants = assets->resVariantsFor_of(1, objectID);
        best = p_bestMatchResolutionVariant_searchFor(variants.get(), resolution);
    }
    if (!best) return nullptr;
    uint32_t variantID = kMKNoObject;
    // The record names the variant, an object of its own whose "URL" property leads to the file. A
    // record without an "ID" ends here, since integerOf refuses null.
    if (!integerOf(best->objectForKey("ID"_ns.get()), variantID)) return nullptr;
    Ref<NSURL> url = NSURL_MKProject::fileURLWithObjectID_project(variantID, project);
    // A null URL, such as one for a path outside the package, is accepted by readFile and gives
    // null data, so no separate test is needed.
    Ref<NSData> data = readFile(url.get(), true);
    if (!data || data->length() == 0) return nullptr;
    // The pixels are read at the main screen's scale, so a file 60 pixels wide measures 30 points
    // on a 2x screen.
    Ref<UIImage> image = blank(self)->initWithData_scale(data.get(), mainScale());
    if (!image) return nullptr;
    NSObject *insets = best->objectForKey("CAPINSETS"_ns.get());
    NSObject *mode = best->objectForKey("RESIZINGMODE"_ns.get());
    // Both entries are needed; with only one of them the image keeps its ordinary, non-resizable
    // form.
    if (insets && mode) {
        NSInteger m = 0;
        if (auto *n = dynamic_cast<NSNumber *>(mode))
            m = n->integerValue();
        else if (auto *s = dynamic_cast<NSString *>(mode))
            m = s->integerValue();
        // Insets that are not text become null here, and edgeInsetsFromString answers zero insets
        // for null.
        UIEdgeInsets parsed = pavo::project::edgeInsetsFromString(dynamic_cast<NSString *>(insets));
        // Only the stretch value selects stretching; every other mode, known or not, tiles.
        image = image->resizableImageWithCapInsets_resizingMode(
            parsed, m == UIImageResizingModeStretch ? UIImageResizingModeStretch : UIImageResizingModeTile);
    }
    // The ID is set last because the resizable image may be a new object. It is the ID of the
    // logical image that was asked for, not that of the variant whose file was read.
    return withObjectID(image, objectID);
}

Ref<UIImage> UIImage_MKProject::initWithResourceName(UIImage *self, NSString *name) {
    Ref<MKProject> project = projectOf(self);
    if (!project || !project->assets() || !name) return nullptr;
    // The name is searched in the receiver's own project if it has one, otherwise in the running
    // project. An unknown name gives nil.
    MKObjectID id = project->assets()->assetWithName(name);
    if (id == kMKNoObject) return nullptr;
    return initWithID_in_runtime(self, id, project.get(), runtimeOf(self).get());
}

Ref<UIImage> UIImage_MKProject::initWithColor_size_text(UIImage *self, UIColor *color, CGSize size,
                                                        NSString *text) {
    (void)self; // a newly drawn image takes the receiver's place
    if (size.width == 0 || size.height == 0) return nullptr;
    Ref<UIFont> font;
    CGPoint at{0, 0};
    if (text) {
        font = UIFont::systemFontOfSize(12);
        // The text is first measured at 12 points only to learn how its height relates to the font
        // size.
        CGSize t = NSString_PAVOKit::sizeWithMyFont(text, font.get());
        // Single-precision steps, halves rounded away from zero.
        float ratio = float(12.0 / t.height);
        // Picks the size at which the text is about half as tall as the image. If it is 15 points
        // tall at size 12 and the image is 60 high, the ratio is 0.8 and the font size 0.8 * 60 *
        // 0.5 = 24, for a text height near 30.
        float fontSize = float(double(ratio) * size.height * 0.5);
        // Text measured with no height makes the ratio infinite. The font is then dropped and the
        // image shows the colour alone.
        if (font && std::isfinite(fontSize) && fontSize > 0) {
            font = font->fontWithSize(fontSize);
            // Measured again at the final size, because centring needs the real width and height
            // of what is drawn.
            t = NSString_PAVOKit::sizeWithMyFont(text, font.get());
            // Text 40 wide in an image 100 wide starts at 30. Text wider than the image gets a
            // negative start, so it is cut at both ends: 121 in 100 gives -10.5, rounded to -11.
            at = {std::round(float((size.width - t.width) * 0.5)),
                  std::round(float((size.height - t.height) * 0.5))};
        } else {
            font = nullptr;
        }
    }
    return drawnImage(size, 0, [&](const CGContextRef &context) {
        // Without a colour the background stays transparent and only the text is drawn.
        if (color) {
            CGContextSetFillColorWithColor(context, color->CGColor());
            CGContextFillRect(context, CGRectMake(0, 0, size.width, size.height));
        }
        if (text && font)
            NSString_UIKit::drawAtPoint_withAttributes(
                text, at, NSDictionary::dictionaryWithPairs({{NSFontAttributeName, font.get()}}).get());
    });
}

Ref<UIImage> UIImage_MKProject::initWithGradient_size(UIImage *self, NSObject *gradient, CGSize size) {
    (void)self;
    if (!isGradient(gradient)) return nullptr;
    // Holds the gradient for the length of the drawing, even if the caller's reference goes away
    // meanwhile.
    Ref<NSObject> keep(gradient);
    // The gradient draws itself, so images and view backgrounds follow one rule.
    return drawnImage(size, 0, [&](const CGContextRef &context) {
        // The selector takes a pointer to the context reference. It points at a reference that
        // lives only during this drawing, so the gradient must not keep it.
        const CGContextRef *borrowed = &context;
        pavo::objc::send(gradient, SEL("drawInContext:rect:"), borrowed, CGRect{{0, 0}, size});
    });
}

Ref<UIImage> UIImage_MKProject::initWithImage_scaledToSize(UIImage *self, UIImage *image, CGSize size) {
    (void)self;
    // Written as negated comparisons so that NaN is refused along with sizes below 1, which would
    // be cut to zero pixels further down.
    if (!image || !(size.width >= 1) || !(size.height >= 1)) return nullptr;
    // The resized image is already drawn upright, so it is copied as it is.
    Ref<UIImage> resized = UIImage_PAVOKit::resizedImageWithSize(image, size);
    const CGImageRef cg = resized ? resized->CGImage() : nullptr;
    if (!cg) return nullptr;
    // Fractions are cut off, so 10.9 by 20.2 becomes a bitmap of 10 by 20 pixels.
    auto width = size_t(size.width), height = size_t(size.height);
    // The limit is checked before the bitmap is created, so an oversized request costs no memory
    // for it.
    if (!pavo::graphics::sizeAllowed(width, height)) return nullptr;
    // Bitmaps hold 8-bit components, as every image drawing makes.
    CGContextRef bitmap = CGBitmapContextCreate(nullptr, width, height, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                                CGBitmapInfo(kCGImageAlphaPremultipliedLast));
    if (!bitmap) return nullptr;
    // Drawing into the full rectangle fits the resized image to the bitmap, whatever pixel size
    // the resizing produced at the screen's scale.
    CGContextDrawImage(bitmap, CGRectMake(0, 0, CGFloat(width), CGFloat(height)), cg);
    CGImageRef drawn = CGBitmapContextCreateImage(bitmap);
    return drawn ? UIImage::imageWithCGImage(drawn) : nullptr;
}

// ---- instance operations ----

Ref<UIImage> UIImage_MKProject::drawImage_atPoint(const UIImage *self, UIImage *image, CGPoint point) {
    // The canvas has the receiver's size, so parts of the second image that reach past its edges
    // are cut off. The receiver is drawn first and lies underneath.
    return drawnImage(self->size(), 0, [&](const CGContextRef &) {
        self->drawAtPoint({0, 0});
        // Without a second image the result is a redrawn copy of the receiver.
        if (image) image->drawAtPoint(point);
    });
}

Ref<UIImage> UIImage_MKProject::imageByCombiningImage_atPoint(const UIImage *self, UIImage *image,
                                                              CGPoint point) {
    return drawImage_atPoint(self, image, point);
}

Ref<NSData> UIImage_MKProject::PNGRepresentation(UIImage *self) {
    // PNG output from UIKit does not keep the orientation of an image, so the rotation has to be
    // in the pixels before encoding.
    Ref<UIImage> upright = UIImage_PAVOKit::fixOrientation(self);
    return UIImagePNGRepresentation(upright.get());
}

Ref<NSData> UIImage_MKProject::JPEGRepresentation(UIImage *self) {
    return JPEGRepresentationWithCompressionQuality(self, pavo::project::kDefaultJPEGQuality);
}

Ref<NSData> UIImage_MKProject::JPEGRepresentationWithCompressionQuality(UIImage *self, double quality) {
    // Turning the pixels upright first means readers that ignore the orientation tag of a JPEG
    // still show it correctly.
    Ref<UIImage> upright = UIImage_PAVOKit::fixOrientation(self);
    return UIImageJPEGRepresentation(upright.get(), quality);
}

Ref<UIImage> UIImage_MKProject::imageWithFilters_completionClosure_rectToRender(UIImage *self,
                                                                                NSArray *filters,
                                                                                brindle_closure_t *closure,
                                                                                CGRect rect) {
    // Runs the filters as a chain, where the output of one is the input of the next. The bare
    // bitmap goes in, without the receiver's scale and orientation, which are handed on at the
    // end.
    Ref<NSObject> input = CIImage::imageWithCGImage(self->CGImage());
    Ref<CIFilter> last;
    for (NSUInteger i = 0; filters && i < filters->count(); ++i) {
        // Entries that are not filters are skipped and do not break the chain.
        Ref<CIFilter> filter(dynamic_cast<CIFilter *>(filters->objectAtIndex(i)));
        if (!filter) continue;
        // A filter without an image input (a generator) refuses the key; the chain goes on.
        try {
            filter->setValue_forKey(input.get(), NSString::fromUTF8(kCIInputImageKey));
        } catch (const NSException &) {
        }
        try {
            // If the output key is refused, input keeps the earlier image and the next filter
            // works from that one.
            input = filter->valueForKey(NSString::fromUTF8(kCIOutputImageKey));
        } catch (const NSException &) {
        }
        // A filter that refused its input still becomes the last one, so a generator at the end
        // supplies the result.
        last = filter;
    }
    // With no usable filter the answer is nil, not the receiver, and the closure is not passed on
    // to anything.
    if (!last) return nullptr;
    // An all-zero rectangle asks for the whole output. If the extent is empty or infinite, the
    // size of the receiver's bitmap is used: an image of 50 by 40 points at scale 2 gives 100 by
    // 80. A finite extent leaves the zero rectangle for the last filter to handle.
    if (rect.origin.x == 0 && rect.origin.y == 0 && rect.size.width == 0 && rect.size.height == 0) {
        Ref<CIImage> output = last->outputImage();
        CGRect extent = output ? output->extent() : CGRectZero;
        const bool zero = CGRectEqualToRect(extent, CGRectZero) || CGRectIsNull(extent);
        // The whole bitmap, in pixels as the filters count, so a receiver at
        // any scale is rendered whole.
        if (zero || CGRectIsInfinite(extent))
            rect = CGRectMake(0, 0, CGFloat(CGImageGetWidth(self->CGImage())),
                              CGFloat(CGImageGetHeight(self->CGImage())));
    }
    return pavo::objc::send<Ref<UIImage>>(last.get(),
                                          "outputImageWithClosure:rectToRender:scale:orientation:", closure,
                                          rect, double(self->scale()), NSInteger(self->imageOrientation()));
}

Ref<NSObject> UIImage_MKProject::RGBBuffer(const UIImage *self) {
    Class cls = classNamed("PAVOImageBuffer");
    if (!cls) return nullptr;
    // CGImage answers a reference held by the receiver, so this pointer stays valid for the length
    // of the call below.
    const CGImageRef *image = &self->CGImage();
    return pavo::objc::send<Ref<NSObject>>(cls->alloc().get(), "initWithCGImage:", image);
}

Ref<NSObject> UIImage_MKProject::runtimeInstance(const UIImage *self) {
    return self->associatedObject(&kRuntimeInstanceKey);
}

void UIImage_MKProject::setRuntimeInstance(UIImage *self, NSObject *instance) {
    // The image retains the instance; setting null ends the association and lets go of it.
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN);
}

// ---- installation ----

namespace {
void addImageMethods() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    // Selector and function must agree in shape: a class function has one parameter for each
    // colon, while an instance function takes the receiver first and then one for each colon. A
    // new entry has to follow the same pattern.
    Class c = UIImage::class_();
    addClassMethod(c, "imageWithID:runtime:", &I::imageWithID_runtime);
    addClassMethod(c, "imageWithID:in:runtime:", &I::imageWithID_in_runtime);
    addClassMethod(c, "imageWithID:assignToRuntime:preferredPlatform:andResolution:strictly:project:",
                   &I::imageWithID_assignToRuntime_preferredPlatform_andResolution_strictly_project);
    addClassMethod(c, "p_bestMatchResolutionVariant:searchFor:", &I::p_bestMatchResolutionVariant_searchFor);
    addClassMethod(c, "imageWithNumberID:runtime:", &I::imageWithNumberID_runtime);
    addClassMethod(c, "imageWithNumberID:size:runtime:", &I::imageWithNumberID_size_runtime);
    addClassMethod(c, "imageWithID:size:runtime:", &I::imageWithID_size_runtime);
    addClassMethod(c, "projectFromUIKitRuntime:", &I::projectFromUIKitRuntime);
    addClassMethod(c, "open:", &I::open);
    addClassMethod(c,
                   "convertValue:fromType:destinationObject:", &I::convertValue_fromType_destinationObject);
    addInstanceMethod(c, "initWithID:in:runtime:", &I::initWithID_in_runtime);
    addInstanceMethod(c, "initWithID:preferredPlatform:andResolution:strictly:project:",
                      &I::initWithID_preferredPlatform_andResolution_strictly_project);
    addInstanceMethod(c, "initWithResourceName:", &I::initWithResourceName);
    addInstanceMethod(c, "initWithColor:size:text:", &I::initWithColor_size_text);
    addInstanceMethod(c, "initWithGradient:size:", &I::initWithGradient_size);
    addInstanceMethod(c, "initWithImage:scaledToSize:", &I::initWithImage_scaledToSize);
    addInstanceMethod(c, "drawImage:atPoint:", &I::drawImage_atPoint);
    addInstanceMethod(c, "imageByCombiningImage:atPoint:", &I::imageByCombiningImage_atPoint);
    addInstanceMethod(c, "PNGRepresentation", &I::PNGRepresentation);
    addInstanceMethod(c, "JPEGRepresentation", &I::JPEGRepresentation);
    addInstanceMethod(
        c, "JPEGRepresentationWithCompressionQuality:", &I::JPEGRepresentationWithCompressionQuality);
    addInstanceMethod(c, "RGBBuffer", &I::RGBBuffer);
    addInstanceMethod(c, "imageWithFilters:completionClosure:rectToRender:",
                      &I::imageWithFilters_completionClosure_rectToRender);
    addInstanceMethod(c, "runtimeInstance", &I::runtimeInstance);
    addInstanceMethod(c, "setRuntimeInstance:", &I::setRuntimeInstance);
}

// What scripts see of these image members, added to what the class and the kit declare.
void exposeImages() {
    // This list is narrower than the registrations above: loading by object ID, the type
    // conversion and runtimeInstance are registered but not added for scripts. The plus sign marks
    // the class method; the others are called on an instance.
    std::vector<pavo::objc::ExposedMember> members = {
        "+open:",
        "initWithResourceName:",
        "initWithColor:size:text:",
        "initWithGradient:size:",
        "initWithImage:scaledToSize:",
        "drawImage:atPoint:",
        "imageByCombiningImage:atPoint:",
        "PNGRepresentation",
        "JPEGRepresentation",
        "JPEGRepresentationWithCompressionQuality:",
        "RGBBuffer",
        "imageWithFilters:completionClosure:rectToRender:",
    };
    Class cls = UIImage::class_();
    // Starts from a copy of the present exposure, so members listed earlier stay in the set that
    // is stored. Running this twice would list the new members twice, which the once flag below
    // prevents.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    exposure.members.insert(exposure.members.end(), members.begin(), members.end());
    pavo::objc::setExposure(cls, std::move(exposure));
}
} // namespace

void pavo::project::installImageAndColorExtensions() {
    static std::once_flag once;
    // The colour and URL installers have once flags of their own, so it does not matter whether
    // either has already run. Exposure comes last, when the methods it names are registered.
    std::call_once(once, [] {
        installColorProjectExtensions(); // installs the kit's extensions first
        installURLProjectExtensions();
        addImageMethods();
        exposeImages();
    });
}
