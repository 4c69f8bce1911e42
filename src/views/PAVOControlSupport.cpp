/*
 * Holds what the controls share: default frames, script binding, value lookups and the building of
 * styled text. A control's script container is set up by whichever comes second, the binding of
 * its runtime instance or its move to a window, and the container-inited check keeps the two paths
 * from doing it twice. Text starts as a RichTextLook with its gaps filled, passes through the
 * markup builder unless it is plain, and ends in the caller's show function, with a counter in the
 * control dropping results that a later rebuild has overtaken.
 */
#include "views/PAVOControlSupport.h"

#include <cctype>

#include "brindle/brindle_core.h"
#include "brindle/brindle_vm.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/PAVOHoedown.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/main_queue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSStringDrawing.h"
#include "project/UIImage_MKProject.h"

#include <cstdio>

namespace pavo::views {

NSString *frameKey() {
    // Made once and leaked, so the bare pointer handed out stays valid for the life of the
    // process.
    static NSString *key = "GMT_RECT"_ns.leak();
    return key;
}

Ref<NSValue> defaultFrame(double width, double height) {
    return NSValue::valueWithCGRect(CGRect{{0, 0}, {width, height}});
}

// Covers a view that is already in a window when its instance arrives; prepareForWindow covers the
// other order. The slot is filled before the container is set up, so code run by the setup finds
// the new instance in it. A null instance only clears the slot.
void bindRuntimeInstance(UIView *view, Ref<PAVORuntimeInstance> &slot, PAVORuntimeInstance *runtimeInstance) {
    if (slot.get() == runtimeInstance) return;
    slot = runtimeInstance;
    if (runtimeInstance && view->window() && !runtimeInstance->containerInited())
        runtimeInstance->initContainer(view);
}

void prepareForWindow(UIView *view, PAVORuntimeInstance *runtimeInstance, UIWindow *window) {
    // A null window means the view is leaving its window, so nothing is set up then.
    if (window && runtimeInstance && !runtimeInstance->containerInited()) {
        Ref<PAVORuntimeInstance> keep(runtimeInstance);
        runtimeInstance->initContainer(view);
    }
}

// A platform exception during the lookup is turned into null, so callers must be ready for no
// image.
Ref<UIImage> imageForID(NSObject *value) {
    try {
        return UIImage_MKProject::imageWithNumberID_runtime(value, nullptr);
    } catch (const NSException &) {
        return nullptr;
    }
}

Ref<UIColor> colorForValue(NSObject *value) {
    // By selector, so the project's palette-aware version answers when it is installed.
    return pavo::objc::send<Ref<UIColor>>(UIColor::class_(), SEL("colorWithValue:runtime:"), value,
                                          static_cast<NSObject *>(nullptr));
}

// Only a script answer that converts to false gives NO. A missing instance, no handler of that
// name, or no VM after the run all count as YES.
BOOL askScript(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
               brindle_value_t *args, uint16_t nargs) {
    if (!runtimeInstance || !runtimeInstance->instance()) return YES;
    brindle_closure_t *closure = runtime_lookup_event(runtimeInstance->instance(), name);
    if (!closure) return YES;
    // The handler can run any script, so this reference keeps the instance alive until the result
    // has been read from its VM.
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    runtime_run_closure(runtimeInstance, sender, closure, nullptr, args, nargs);
    brindle_vm *vm = runtimeInstance->vm();
    if (!vm) return YES;
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    return brindle_value_isbool(answer) && !answer.n ? NO : YES;
}

namespace {
// Text placed inside a double-quoted attribute: a font name is the font
// file's own, so it may carry quotes or markup.
std::string escapeForAttribute(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A family name as a CSS value: plain names stay bare, anything else becomes
// a quoted string, so a ";" or quote in a font's own name ends no declaration.
std::string cssFamilyValue(const std::string &name) {
    bool plain = !name.empty();
    // The bytes are read as unsigned because isalnum is not defined for negative values other than
    // EOF.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != ' ' && c != '-' && c != '_' && c != '.') plain = false;
    if (plain || name.empty()) return name;
    std::string out = "'";
    for (char c : name) {
        if (c == '\\' || c == '\'') out += '\\';
        // A raw line break would end a quoted CSS string early, so it becomes a space.
        if (c == '\n' || c == '\r' || c == '\f') c = ' ';
        out += c;
    }
    return out + "'";
}
} // namespace

std::string richTextSource(NSString *text, NSUInteger type, UIFont *font, UIColor *color,
                           NSInteger alignment) {
    std::string source = text ? text->utf8() : std::string();
    if (type != TextTypeHTML && type != TextTypeMarkdown) return source;
    if (type == TextTypeMarkdown) {
        Ref<NSString> html = PAVOHoedown::HTMLStringWithMarkdown(text);
        source = html ? html->utf8() : std::string();
    }
    Ref<NSString> family = css_font_family(font);
    Ref<NSString> align = css_text_align(alignment);
    char numbers[160];
    // A color component is scaled to 255 and rounded: 0.5 gives 127.5, which prints as 128.
    std::snprintf(numbers, sizeof numbers, "font-size: %f; color: rgb(%.0f,%.0f,%.0f); ",
                  font ? double(font->pointSize()) : 17.0, UIColor_PAVOKit::red(color) * 255,
                  UIColor_PAVOKit::green(color) * 255, UIColor_PAVOKit::blue(color) * 255);
    // CSS quoting comes first and attribute escaping second, because the HTML parser undoes its
    // layer before CSS sees the value. A family named A;B becomes 'A;B', and its quotes are then
    // written as entities.
    return "<span style=\"font-family: " +
           escapeForAttribute(cssFamilyValue(family ? family->utf8() : std::string())) + "; " + numbers +
           "text-align: " + (align ? align->utf8() : std::string("left")) + ";\">" + source + "</span>";
}

void refreshFlexNode(UIView *view) {
    FlexLayout *layout = view->flexLayout();
    // Only an enabled leaf that takes part in layout is marked. The layout request goes to the
    // root, since a new size for one leaf can move other views in the tree.
    if (!layout || !layout->isEnabled() || !layout->isIncludedInLayout() || !layout->isLeaf()) return;
    layout->markDirty();
    if (Ref<UIView> root = FlexLayout_PAVOKit::rootView(layout)) root->setNeedsLayout();
}

// Null arguments are left out, because a dictionary can't hold null; with none given the result is
// empty.
Ref<NSDictionary> textAttributes(UIFont *font, UIColor *color, NSParagraphStyle *style) {
    Ref<NSMutableDictionary> a = NSMutableDictionary::dictionary();
    if (font) a->setObject_forKey(font, NSFontAttributeName);
    if (color) a->setObject_forKey(color, NSForegroundColorAttributeName);
    if (style) a->setObject_forKey(style, NSParagraphStyleAttributeName);
    return a;
}

// Fills each missing object with a default, so later steps such as reading the color's components
// have something to work on.
RichTextLook RichTextLook::of(NSString *text, UIFont *font, UIColor *color, NSTextAlignment alignment,
                              NSUInteger type) {
    return {text ? Ref<NSString>(text) : NSString::string(),
            font ? Ref<UIFont>(font) : UIFont::systemFontOfSize(17),
            color ? Ref<UIColor>(color) : UIColor::blackColor(), alignment, type};
}

void rebuildRichText(UIView *control, uint64_t &generation, const RichTextLook &look,
                     std::function<void(NSAttributedString *made)> show) {
    // Counted for plain text too, so that it overtakes a rendering still waiting. If one was
    // queued as 4 and this call makes the counter 5, the queued block finds 5 and leaves without
    // showing anything.
    const uint64_t rendering = ++generation;
    if (look.type == TextTypePlain) {
        NSParagraphStyle::Fields fields = NSParagraphStyle::defaultParagraphStyle()->fields();
        fields.alignment = look.alignment;
        Ref<NSParagraphStyle> style = NSParagraphStyle::withFields(fields);
        show(NSAttributedString::alloc()->initWithString_attributes(
            look.text, textAttributes(look.font, look.color, style)));
        return;
    }
    const bool rich = look.type == TextTypeHTML || look.type == TextTypeMarkdown;
    std::string source = richTextSource(look.text, look.type, look.font, look.color, look.alignment);
    Weak<UIView> weak(control);
    // The block keeps a bare pointer to the counter, so callers must pass one stored in the
    // control itself; a local variable would be gone by the time the block reads it.
    uint64_t *current = &generation;
    dispatch_main_async_safe([weak, current, source, rich, show = std::move(show), rendering] {
        Ref<UIView> alive = weak.lock();
        // The counter lives in the control, so it is read only while the control does.
        if (!alive || *current != rendering) return;
        // A type that is neither plain, HTML nor Markdown shows its text with no attributes, so
        // the look's font, color and alignment play no part.
        Ref<NSAttributedString> made =
            rich
                ? pavo::uikit::attributedStringFromHTML(source)
                : NSAttributedString::alloc()->initWithString_attributes(NSString::fromUTF8(source), nullptr);
        show(made);
    });
}

} // namespace pavo::views
