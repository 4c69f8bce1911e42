/*
 * Reads and writes appearance settings of a view by string key, for keys the object itself does
 * not define. The object may be a view or a view controller, which stands for its view; for
 * anything else writes are ignored and reads give nil. Named keys map to view or layer setters,
 * keys starting with "flex_" go to the view's layout object, and other keys given to a controller
 * go to its view if declared there. A write ends by requesting a new layout pass when flex layout
 * is enabled, so callers need not do so.
 */
#include "bridge/PAVOPropertyHelper.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

#include <cmath>
#include <string>

PAVO_OBJC_REGISTER(PAVOPropertyHelper)

void PAVOPropertyHelper::registerClass(pavo::objc::ClassBuilder<PAVOPropertyHelper> &b) {
    // handlesKey is not registered here, so it is reached by a direct C++ call and not by
    // selector.
    b.classMethod("sharedHelper", &PAVOPropertyHelper::sharedHelper)
        .method("setValue:forUndefinedKey:object:", &PAVOPropertyHelper::setValue_forUndefinedKey_object)
        .method("valueForUndefinedKey:object:", &PAVOPropertyHelper::valueForUndefinedKey_object)
        .method("setBorderColorValue:toObject:", &PAVOPropertyHelper::setBorderColorValue_toObject);
}

namespace {
constexpr double kPi = 3.14159265358979323846;

UIView *targetView(NSObject *object) {
    if (auto *view = dynamic_cast<UIView *>(object)) return view;
    if (auto *controller = dynamic_cast<UIViewController *>(object)) return controller->view();
    return nullptr;
}

// Accepts anything that answers doubleValue. Null, other objects, NaN and infinities all become 0,
// so no non-finite number reaches a layer or the integer cast for anchor codes.
double number(NSObject *value) {
    if (!value || !value->respondsToSelector(SEL("doubleValue"))) return 0;
    double d = pavo::objc::send<double>(value, SEL("doubleValue"));
    return std::isfinite(d) ? d : 0;
}

BOOL boolean(NSObject *value) {
    return value && value->respondsToSelector(SEL("boolValue")) &&
           pavo::objc::send<BOOL>(value, SEL("boolValue"));
}

// Colour parsing is left to UIColor's colorWithValue:runtime:, found by selector; without that
// method, or for a null value, the result is nil. The runtime passed is always nil.
Ref<UIColor> colourOf(NSObject *value) {
    Class cls = UIColor::class_();
    SEL resolve("colorWithValue:runtime:");
    if (!value || !cls->respondsToSelector(resolve)) return nullptr;
    return pavo::objc::cast<UIColor>(
        pavo::objc::send<Ref<NSObject>>(cls, resolve, value, static_cast<NSObject *>(nullptr)));
}

// An unresolved colour becomes nullopt, which the layer setters receive as "no colour".
std::optional<CGColorComponents> componentsOf(NSObject *value) {
    Ref<UIColor> c = colourOf(value);
    if (!c) return std::nullopt;
    return c->CGColor();
}

Ref<NSObject> hexOf(const std::optional<CGColorComponents> &c) {
    if (!c) return nullptr;
    return UIColor_PAVOKit::hexString(UIColor::colorWithCGColor(*c), YES);
}

// Codes 3 and 5 are the middles of the left and right edges, completing the
// three-by-three grid the other codes form row by row.
bool anchorForCode(long code, CGPoint &out) {
    static const CGPoint grid[9] = {{0, 0},   {0.5, 0}, {1, 0},   {0, 0.5}, {0.5, 0.5},
                                    {1, 0.5}, {0, 1},   {0.5, 1}, {1, 1}};
    // The range test must come before the table access; on failure out is left unset, so callers
    // have to check the result.
    if (code < 0 || code > 8) return false;
    out = grid[code];
    return true;
}

bool hasPrefix(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Removes every "flex_", not just the leading one: "flex_width" and "flex_flex_width" both give
// "width". Each pass shortens the string, so the loop ends, and the result never contains the
// prefix.
std::string layoutKey(std::string key) {
    for (size_t at; (at = key.find("flex_")) != std::string::npos;)
        key.erase(at, 5);
    return key;
}

// Marks the root of the layout tree and not the changed view, since a new size or margin can move
// siblings and ancestors too. Without a root nothing happens.
void relayout(FlexLayout *layout) {
    if (Ref<UIView> root = FlexLayout_PAVOKit::rootView(layout)) root->setNeedsLayout();
}
} // namespace

// The fixed names match the named branches of setValue_forUndefinedKey_object one for one, so a
// branch added there needs an entry here. Comparison is exact and case-sensitive.
bool PAVOPropertyHelper::handlesKey(NSString *key) {
    if (!key) return false;
    static const char *const kFixed[] = {
        "transformString",        "rotationAngle",           "anchorPoint",
        "borderColorValue",       "borderThickness",         "cornerRadius",
        "tintColorValue",         "fakeTintColorValue",      "layerShadowColorValue",
        "layerShadowOpacity",     "layerShadowOffsetString", "layerShadowRadius",
        "userInteractionEnabled", "multipleTouchEnabled",    "exclusiveTouch"};
    const std::string k = key->utf8();
    if (hasPrefix(k, "flex_")) return true;
    for (const char *fixed : kFixed)
        if (k == fixed) return true;
    return false;
}

PAVOPropertyHelper *PAVOPropertyHelper::sharedHelper() {
    // Created on first use, with the once-only initialisation C++ guarantees for local statics.
    // The static reference owns the helper; callers get a borrowed pointer.
    static const Ref<PAVOPropertyHelper> shared = PAVOPropertyHelper::alloc();
    return shared.get();
}

void PAVOPropertyHelper::setBorderColorValue_toObject(NSObject *value, NSObject *object) {
    UIView *view = targetView(object);
    if (!view) return;
    // The ID stays 0xFFFFFFFF, the "no object ID" value, unless the value is a number. A colour
    // given as text therefore still sets the border but resets the recorded ID on views that keep
    // one.
    uint32_t id = 0xFFFFFFFF;
    if (auto *n = dynamic_cast<NSNumber *>(value)) id = n->unsignedIntValue();
    if (view->respondsToSelector(SEL("setBorderColorID:")))
        pavo::objc::send(view, SEL("setBorderColorID:"), id);
    view->layer()->setBorderColor(componentsOf(value));
}

void PAVOPropertyHelper::setValue_forUndefinedKey_object(NSObject *value, NSString *key, NSObject *object) {
    // NSNull is ignored, but a null pointer goes on: numeric settings then become 0, switches NO
    // and layer colours none.
    if (!key || value == NSNull::null()) return;
    UIView *view = targetView(object);
    if (!view) return;
    // The setters below may run code that drops the view, while view itself is only a raw pointer.
    Ref<UIView> keep(view);
    std::string k = key->utf8();
    CALayer *layer = view->layer();
    if (k == "transformString") {
        view->setTransform(CGAffineTransformFromString(dynamic_cast<NSString *>(value)));
    } else if (k == "rotationAngle") {
        // Degrees to radians: 90 / 360 * 2 * kPi is about 1.571. The rotation replaces the whole
        // transform, including any scale or translation set earlier.
        float degrees = float(number(value));
        view->setTransform(CGAffineTransformMakeRotation(CGFloat(degrees / 360.0f) * 2 * kPi));
    } else if (k == "anchorPoint") {
        // A layer's frame is derived from its position and anchor point, so a new anchor alone
        // would make the view jump. Restoring the saved frame keeps it in place; code 5, for
        // example, gives (1, 0.5).
        CGRect frame = layer->frame();
        CGPoint anchor;
        if (anchorForCode(long(number(value)), anchor)) layer->setAnchorPoint(anchor);
        layer->setFrame(frame);
    } else if (k == "borderColorValue") {
        setBorderColorValue_toObject(value, view);
    } else if (k == "borderThickness") {
        layer->setBorderWidth(float(number(value)));
    } else if (k == "cornerRadius") {
        layer->setCornerRadius(float(number(value)));
    } else if (k == "tintColorValue") {
        view->setTintColor(colourOf(value));
    } else if (k == "layerShadowColorValue") {
        layer->setShadowColor(componentsOf(value));
    } else if (k == "layerShadowOpacity") {
        layer->setShadowOpacity(float(number(value)));
    } else if (k == "layerShadowOffsetString") {
        // Takes text or a boxed CGSize, the form the read side returns, so a value that was read
        // can be written back. The type check keeps other boxed values, such as numbers, from
        // being read as a size; those leave the offset unchanged.
        if (auto *text = dynamic_cast<NSString *>(value))
            layer->setShadowOffset(CGSizeFromString(text));
        else if (auto *boxed = dynamic_cast<NSValue *>(value);
                 boxed && pavo::objc::encode<CGSize>() == boxed->objCType())
            layer->setShadowOffset(boxed->CGSizeValue());
    } else if (k == "layerShadowRadius") {
        layer->setShadowRadius(float(number(value)));
    } else if (k == "userInteractionEnabled") {
        view->setUserInteractionEnabled(boolean(value));
    } else if (k == "multipleTouchEnabled") {
        view->setMultipleTouchEnabled(boolean(value));
    } else if (k == "exclusiveTouch") {
        view->setExclusiveTouch(boolean(value));
    } else if (k == "fakeTintColorValue") {
        if (view->respondsToSelector(SEL("setFakeTintColor:")))
            pavo::objc::send(view, SEL("setFakeTintColor:"), value);
    } else if (object != view && NSObject_PAVORuntime::hasPropertyForKVCKey(view->getClass(), key)) {
        view->setValue_forKey(value, key);
    }
    Ref<FlexLayout> layout = view->flexLayout();
    if (hasPrefix(k, "flex_")) {
        std::string lk = layoutKey(k);
        // For "flex_width" the test below looks for a declared property "width" or a setter
        // "setWidth:", hence the upper-cased first letter. A key with neither skips
        // setValue:forKey: and goes straight to the layout's undefined-key handler.
        Ref<NSString> layoutKeyText = NSString::fromUTF8(lk);
        // Only the layout object's declared keys: project data reaches nothing else.
        if (NSObject_PAVORuntime::hasPropertyForKVCKey(layout->getClass(), layoutKeyText) ||
            layout->respondsToSelector(
                SEL(("set" + std::string(1, char(std::toupper(lk.empty() ? 'x' : lk[0]))) +
                     (lk.empty() ? "" : lk.substr(1)) + ":")
                        .c_str())))
            layout->setValue_forKey(value, layoutKeyText);
        else
            layout->setValue_forUndefinedKey(value, layoutKeyText);
        // Writing isEnabledAndInLayout may just have switched the layout off. isEnabled() is then
        // false, yet the tree still has to be laid out again without this view.
        if (layout->isEnabled() || lk == "isEnabledAndInLayout") relayout(layout);
    } else if (layout->isEnabled()) {
        relayout(layout);
    }
}

Ref<NSObject> PAVOPropertyHelper::valueForUndefinedKey_object(NSString *key, NSObject *object) {
    if (!key) return nullptr;
    UIView *view = targetView(object);
    if (!view) return nullptr;
    // For a controller, a property declared by its view wins over the named keys below; on
    // writing, the named keys come first.
    if (object != view && NSObject_PAVORuntime::hasPropertyForKVCKey(view->getClass(), key))
        return view->valueForKey(key);
    std::string k = key->utf8();
    if (hasPrefix(k, "flex_")) return view->flexLayout()->valueForKey(NSString::fromUTF8(layoutKey(k)));
    CALayer *layer = view->layer();
    // A key for reading only: setValue_forUndefinedKey_object has no branch for it and handlesKey
    // does not list it.
    if (k == "GMT_RECT") return NSValue::valueWithCGRect(view->frame());
    if (k == "transformString") return NSStringFromCGAffineTransform(view->transform());
    if (k == "rotationAngle") {
        CGAffineTransform t = view->transform();
        // Inverse of the write: a rotation has b = sin and d = cos, so 90 degrees reads back as
        // 90. atan2 covers -180 to 180, so a written 270 reads back as about -90.
        return NSNumber::numberWithDouble(std::atan2(t.b, t.d) * 360 / (2 * kPi));
    }
    if (k == "borderColorValue") return hexOf(layer->borderColor());
    if (k == "borderThickness") return NSNumber::numberWithDouble(layer->borderWidth());
    if (k == "cornerRadius") return NSNumber::numberWithDouble(layer->cornerRadius());
    if (k == "tintColorValue") {
        Ref<UIColor> tint = view->tintColor();
        return tint ? Ref<NSObject>(UIColor_PAVOKit::hexString(tint, YES)) : nullptr;
    }
    // A view without fakeTintColor fails this test, matches none of the later keys and ends at the
    // final nil.
    if (k == "fakeTintColorValue" && view->respondsToSelector(SEL("fakeTintColor")))
        return pavo::objc::send<Ref<NSObject>>(view, SEL("fakeTintColor"));
    if (k == "layerShadowColorValue") return hexOf(layer->shadowColor());
    if (k == "layerShadowOpacity") return NSNumber::numberWithFloat(layer->shadowOpacity());
    if (k == "layerShadowOffsetString") return NSValue::valueWithCGSize(layer->shadowOffset());
    if (k == "layerShadowRadius") return NSNumber::numberWithDouble(layer->shadowRadius());
    if (k == "anchorPoint") return NSNumber::numberWithInt(4);
    if (k == "userInteractionEnabled") return NSNumber::numberWithBool(view->isUserInteractionEnabled());
    if (k == "multipleTouchEnabled") return NSNumber::numberWithBool(view->isMultipleTouchEnabled());
    if (k == "exclusiveTouch") return NSNumber::numberWithBool(view->isExclusiveTouch());
    return nullptr;
}
