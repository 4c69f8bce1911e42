/*
 * Converts values passing between scripts and Core Image filters, renders filter output into
 * bitmaps and hooks these members onto CIFilter and CIVector. Rendering goes through renderImage,
 * either directly on the calling thread or on the global queue, after which deliver takes the
 * image to the main queue and runs the closure there. The closure is retained before the first
 * dispatch and released in deliver, so the two must stay paired. The runtime instance stored on a
 * filter tells deliver whether the machine that asked is still the filter's own.
 */
#include "views/CIFilter_PAVOKit.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "kit/CategoryMethods.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/uikit/UIColor.h"
#include "project/SystemLog.h"

#include <cstdio>
#include <mutex>

namespace {
// One key for both classes, as the category shares it.
char kRuntimeInstanceKey;

// Compares the origin as well as the size, so an empty rectangle at (10, 0) does not count as zero
// and reaches the renderer as it stands.
bool isZeroRect(CGRect r) {
    return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0;
}

// The render step: the snapshot over the rectangle (its own extent when the
// rectangle is zero or infinite), as an image of that scale and orientation.
Ref<UIImage> renderImage(CIImage *image, CGRect rect, double scale, NSInteger orientation, const char *name) {
    if (!image) return nullptr;
    // The extent put in here may itself be infinite and is not tested again, so an unbounded
    // output needs a finite rectangle from the caller.
    if (isZeroRect(rect) || CGRectIsInfinite(rect)) rect = image->extent();
    std::string error;
    CGImageRef bitmap = CIFilter_PAVOKit::ci2uiContext()->createCGImage_fromRect(image, rect, &error);
    if (!bitmap) {
        pavo::project::systemLog(std::string("CIFilter ") + name + ": " + error);
        return nullptr;
    }
    return UIImage::imageWithCGImage_scale_orientation(bitmap, scale, UIImageOrientation(orientation));
}

// Asks for RGB first and falls back to white and alpha, spreading the one grey level over three
// channels: white 0.7, alpha 0.5 gives (0.7, 0.7, 0.7, 0.5). Null when the colour offers neither
// form.
Ref<CIColor> ciColorOf(UIColor *color) {
    CGFloat r = 0, g = 0, b = 0, a = 0;
    if (color->getRed_green_blue_alpha(&r, &g, &b, &a))
        return CIColor::colorWithRed_green_blue_alpha(r, g, b, a);
    if (color->getWhite_alpha(&r, &a)) return CIColor::colorWithRed_green_blue_alpha(r, r, r, a);
    return nullptr;
}

// A held script closure: retained in its machine while the render is out,
// run at most once on the main queue, released there.
struct PendingClosure {
    brindle_vm *vm;             // borrowed; may be gone by delivery
    brindle_closure_t *closure; // retained until delivery
};

// The filter is locked into a strong reference for the whole call, so it cannot go away while the
// closure runs with it as self. A failed render still runs the closure, with null as its argument;
// a lost filter or machine skips the run but not the release.
void deliver(const Weak<CIFilter> &weakFilter, PendingClosure pending, Ref<UIImage> image) {
    Ref<CIFilter> filter = weakFilter.lock();
    Ref<PAVORuntimeInstance> ri = filter ? runtime_instance_of(filter.get()) : nullptr;
    // The comparison with pending.vm comes before the tests that touch the closure and that
    // machine: the pointer is only borrowed, and a filter since bound to another runtime must not
    // run this closure.
    if (ri && ri->vm() == pending.vm && ri->instance() && !pending.closure->orphaned &&
        !brindle_vm_isaborted(pending.vm)) {
        // The converted image is held only by the local arg until the call takes it, so collection
        // stays off from the conversion to the end of the run.
        brindle_gc_setenabled(pending.vm, false);
        brindle_value_t arg =
            image ? bridge_objc2brindle_gcsafe(pending.vm, image.get(), 34) : brindle_value_from_null();
        runtime_run_closure(ri, filter.get(), pending.closure, nullptr, &arg, 1);
        brindle_gc_setenabled(pending.vm, true);
    }
    brindle_closure_release(pending.vm, pending.closure);
}
} // namespace

// ---- CIFilter(PAVOKit) ----

Ref<CIFilter> CIFilter_PAVOKit::pavoFilterWithName(NSString *name) {
    return CIFilter::filterWithName(name);
}

Ref<NSArray> CIFilter_PAVOKit::categories() {
    std::vector<Ref<NSObject>> names;
    for (const char *c :
         {kCICategoryBlur, kCICategoryColorAdjustment, kCICategoryColorEffect, kCICategoryCompositeOperation,
          kCICategoryDistortionEffect, kCICategoryGradient, kCICategoryHalftoneEffect, kCICategoryReduction,
          kCICategorySharpen, kCICategoryStylize, kCICategoryTileEffect, kCICategoryTransition,
          kCICategoryGeometryAdjustment, kCICategoryGenerator})
        names.push_back(NSString::fromUTF8(c));
    return NSArray::arrayWithVector(std::move(names));
}

Ref<CIContext> CIFilter_PAVOKit::ci2uiContext() {
    // The shared context: made once, under concurrent first use too.
    static const Ref<CIContext> context = CIContext::contextWithOptions(nullptr);
    return context;
}

namespace {
// `from` must not be empty, or the loop would not end. The search resumes behind the inserted
// text, so a replacement containing the searched text is not replaced again.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Formats one attribute as a Markdown table cell according to its runtime type. Lists and
// dictionaries are joined with HTML line breaks, because a table row has to stay on one text line.
// Only dictionary values have their CI class names shortened.
std::string attributeText(const std::string &filter, NSObject *value) {
    if (auto *list = dynamic_cast<NSArray *>(value)) {
        std::string out;
        for (NSUInteger i = 0; i < list->count(); ++i)
            out += (i ? ";<br/>" : "") + pavo::objc::describe(list->objectAtIndex(i));
        return out;
    }
    if (auto *dict = dynamic_cast<NSDictionary *>(value)) {
        std::string out;
        bool first = true;
        for (const auto &[k, v] : *dict) {
            std::string text = pavo::objc::describe(v.get());
            text = replaceAll(replaceAll(replaceAll(text, "CIImage", "Image"), "CIColor", "Color"),
                              "CIVector", "Vector");
            out += (first ? "" : ";<br/>") + pavo::objc::describe(k.get()) + " = " + text;
            first = false;
        }
        return out;
    }
    if (auto *url = dynamic_cast<NSURL *>(value))
        return "[" + filter + " Reference](" + pavo::objc::describe(url->absoluteString().get()) + ")";
    return pavo::objc::describe(value);
}
} // namespace

std::string pavo::views::filterReference() {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> reference;
    Ref<NSArray> categories = CIFilter_PAVOKit::categories();
    for (NSUInteger c = 0; c < categories->count(); ++c) {
        Ref<NSArray> names =
            CIFilter::filterNamesInCategory(static_cast<NSString *>(categories->objectAtIndex(c)));
        for (NSUInteger n = 0; n < names->count(); ++n) {
            std::string name = pavo::objc::describe(names->objectAtIndex(n));
            // A filter can belong to several categories; it is listed once, at the place where it
            // first turns up.
            bool known = false;
            for (const auto &entry : reference)
                known = known || entry.first == name;
            if (known) continue;
            Ref<CIFilter> filter = CIFilter::filterWithName(NSString::fromUTF8(name));
            std::vector<std::pair<std::string, std::string>> attributes;
            Ref<NSDictionary> all = filter->attributes();
            for (const auto &[k, v] : *all)
                attributes.emplace_back(pavo::objc::describe(k.get()), attributeText(name, v.get()));
            reference.emplace_back(name, std::move(attributes));
        }
    }
    std::string out;
    for (const auto &[name, attributes] : reference) {
        out += "\n#### " + name + ":\n\n";
        out += "| Attribute | Value |\n| ---------- | --------- |\n";
        for (const auto &[key, text] : attributes)
            out += "| " + key + " | " + text + " |\n";
        out += "\n";
    }
    return out;
}

void CIFilter_PAVOKit::dumpFilterReference() {
    std::string text = pavo::views::filterReference();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void CIFilter_PAVOKit::setBrindleValue_forKey(CIFilter *self, NSObject *value, NSString *key) {
    Ref<NSObject> converted(value);
    if (auto *color = dynamic_cast<UIColor *>(value)) {
        // A colour without readable components stays a UIColor and is handed to the filter like
        // that.
        if (Ref<CIColor> c = ciColorOf(color)) converted = c;
    } else if (auto *image = dynamic_cast<UIImage *>(value)) {
        // Only the bitmap goes in; the scale and orientation of the UIImage are not passed on.
        converted = CIImage::imageWithCGImage(image->CGImage());
    }
    self->setValue_forKey(converted.get(), key);
}

Ref<NSObject> CIFilter_PAVOKit::brindleValueForKey(CIFilter *self, NSString *key) {
    Ref<NSObject> value = self->valueForKey(key);
    if (auto *color = dynamic_cast<CIColor *>(value.get()))
        return UIColor::colorWithRed_green_blue_alpha(color->red(), color->green(), color->blue(),
                                                      color->alpha());
    // Each read of an image key renders again, on the calling thread, so repeated reads are
    // costly.
    if (auto *image = dynamic_cast<CIImage *>(value.get()))
        return renderImage(image, image->extent(), 1.0, UIImageOrientationUp, self->name()->utf8().c_str());
    return value;
}

Ref<UIImage> CIFilter_PAVOKit::outputImageWithClosure_rectToRender_scale_orientation(
    CIFilter *self, brindle_closure_t *closure, CGRect rect, double scale, NSInteger orientation) {
    // Copied because the block may run after the filter is gone.
    const std::string name = self->name() ? self->name()->utf8() : "";
    closure = bridge_closure_or_null(closure);
    // The inputs as they are now: the recipe alone goes to the other thread.
    Ref<CIImage> snapshot = self->outputImage();
    if (!closure) return renderImage(snapshot.get(), rect, scale, orientation, name.c_str());

    Ref<PAVORuntimeInstance> ri = runtime_instance_of(self);
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // Without a machine nothing could run the closure: nothing is held or rendered.
    if (!vm) return nullptr;
    // Retained before the block is queued, since the script may drop its own reference as soon as
    // this method returns.
    brindle_closure_retain(vm, closure);
    PendingClosure pending{vm, closure};
    Weak<CIFilter> weakFilter(self);
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [=]() {
        Ref<UIImage> image;
        // With the filter gone the render is skipped, but the hop to the main queue still happens,
        // because deliver is where the closure is released.
        if (!weakFilter.expired())
            image = renderImage(snapshot.get(), rect, scale, orientation, name.c_str());
        dispatch_async(dispatch_get_main_queue(), [=]() { deliver(weakFilter, pending, image); });
    });
    return nullptr;
}

Ref<NSObject> CIFilter_PAVOKit::runtimeInstance(const CIFilter *self) {
    return self->associatedObject(&kRuntimeInstanceKey);
}

// The filter owns its runtime instance through this association, so deliver can look it up later
// without the queued block holding it.
void CIFilter_PAVOKit::setRuntimeInstance(CIFilter *self, NSObject *instance) {
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN);
}

// ---- CIVector(PAVOKit) ----

Ref<CIVector> CIVector_PAVOKit::initWithValues(CIVector *self, NSArray *values) {
    std::vector<double> numbers;
    // A null list gives an empty vector. An entry that is not a number keeps its place, so later
    // components do not shift: 1, "a", 3 becomes 1, 0, 3.
    for (NSUInteger i = 0; values && i < values->count(); ++i) {
        auto *n = dynamic_cast<NSNumber *>(values->objectAtIndex(i));
        numbers.push_back(n ? n->doubleValue() : 0);
    }
    return self->setComponents(std::move(numbers));
}

Ref<NSObject> CIVector_PAVOKit::runtimeInstance(const CIVector *self) {
    return self->associatedObject(&kRuntimeInstanceKey);
}

void CIVector_PAVOKit::setRuntimeInstance(CIVector *self, NSObject *instance) {
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN);
}

// ---- installation ----

namespace {
// Adding a member and exposing it are separate steps: ci2uiContext and runtimeInstance are added
// but left out of the setExposure lists, so a new member meant for scripts needs an entry in both
// places. A leading plus marks a class method.
void addMembers() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    using F = CIFilter_PAVOKit;
    using V = CIVector_PAVOKit;
    Class filter = CIFilter::class_();
    addClassMethod(filter, "pavoFilterWithName:", &F::pavoFilterWithName);
    addClassMethod(filter, "categories", &F::categories);
    addClassMethod(filter, "ci2uiContext", &F::ci2uiContext);
    addClassMethod(filter, "dumpFilterReference", &F::dumpFilterReference);
    addInstanceMethod(filter, "setBrindleValue:forKey:", &F::setBrindleValue_forKey);
    addInstanceMethod(filter, "brindleValueForKey:", &F::brindleValueForKey);
    addInstanceMethod(filter, "outputImageWithClosure:rectToRender:scale:orientation:",
                      &F::outputImageWithClosure_rectToRender_scale_orientation);
    addInstanceMethod(filter, "runtimeInstance", &F::runtimeInstance);
    addInstanceMethod(filter, "setRuntimeInstance:", &F::setRuntimeInstance);
    pavo::objc::setExposure(
        filter, {"",
                 {"+pavoFilterWithName:", "+categories", "+dumpFilterReference", "+filterNamesInCategory:",
                  "name", "inputKeys", "setDefaults", "setBrindleValue:forKey:", "brindleValueForKey:",
                  "outputImageWithClosure:rectToRender:scale:orientation:", "outputKeys", "attributes"}});

    Class vector = CIVector::class_();
    addInstanceMethod(vector, "initWithValues:", &V::initWithValues);
    addInstanceMethod(vector, "runtimeInstance", &V::runtimeInstance);
    addInstanceMethod(vector, "setRuntimeInstance:", &V::setRuntimeInstance);
    pavo::objc::setExposure(
        vector,
        {"", {"initWithValues:", "count", "valueAtIndex:", "X", "Y", "Z", "W", "stringRepresentation"}});
}

// The initialiser runs the installation during static initialisation; the constant itself is not
// read.
[[maybe_unused]] const bool installed = [] {
    pavo::views::installFilterExtensions();
    return true;
}();
} // namespace

void pavo::views::installFilterExtensions() {
    // Both the static initialiser above and a later explicit call come through here, and the flag
    // lets addMembers run for the first only. It is constant-initialised, so it is ready even that
    // early.
    static std::once_flag once;
    std::call_once(once, addMembers);
}
