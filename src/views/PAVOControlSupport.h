// What the script-facing controls share: binding a runtime instance and
// initialising its container once (on binding while the control is on
// screen, else when it first enters a window), the design tool's frame key
// and default frame, value conversions of the tool's keys, script questions,
// the text that the rich text modes hand to the HTML importer, and the
// rebuilding of a text view's or field's shown text in those modes.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

#include <cstdint>
#include <functional>

namespace pavo::views {

// "GMT_RECT", the key under which the design tool stores a frame.
NSString *frameKey();
// A boxed rectangle (0, 0, width, height).
Ref<NSValue> defaultFrame(double width, double height);

// Stores a new runtime instance in `slot` (nothing when it is the current
// one) and initialises its container when the view is already in a window.
void bindRuntimeInstance(UIView *view, Ref<PAVORuntimeInstance> &slot, PAVORuntimeInstance *runtimeInstance);
// Before a control enters a window: initialises the container when not yet done.
void prepareForWindow(UIView *view, PAVORuntimeInstance *runtimeInstance, UIWindow *window);

// The tool's value conversions: an image asset ID, a colour value.
Ref<UIImage> imageForID(NSObject *value);
Ref<UIColor> colorForValue(NSObject *value);

// A question to the script: YES unless the closure of that name answers a
// Bool false (Null converts to false); YES without runtime instance or closure.
BOOL askScript(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
               brindle_value_t *args = nullptr, uint16_t nargs = 0);

// The text types of labels and fields.
enum TextType : NSUInteger { TextTypePlain = 0, TextTypeHTML = 1, TextTypeMarkdown = 2 };
// The HTML the rich modes import: for Markdown the text's HTML first, then
// both wrapped in a span carrying the font, colour and alignment. Any other
// type answers the text unchanged.
std::string richTextSource(NSString *text, NSUInteger type, UIFont *font, UIColor *color,
                           NSInteger alignment);
// A text control's content changed: when it is a leaf of a flexbox layout,
// its node is measured again and the layout's root lays out again.
void refreshFlexNode(UIView *view);
// Plain text attributes: font, foreground colour, paragraph style.
Ref<NSDictionary> textAttributes(UIFont *font, UIColor *color, NSParagraphStyle *style);

// What a text view or field shows its raw text with; nil text, font and
// colour stand for the empty text, the system font of 17 points and black.
struct RichTextLook {
    Ref<NSString> text;
    Ref<UIFont> font;
    Ref<UIColor> color;
    NSTextAlignment alignment = NSTextAlignmentLeft;
    NSUInteger type = TextTypePlain;
    static RichTextLook of(NSString *text, UIFont *font, UIColor *color, NSTextAlignment alignment,
                           NSUInteger type);
};
// Makes the shown text of a text view or field: plain text at once, in one
// run of the look's attributes; HTML and Markdown through the importer
// after the current main-queue work. `generation` is a member of the
// control, counted up here; an import is dropped when it has moved on by
// then (a later rebuild, a typed change) or the control is gone. `show`
// gets what was made (nil when the import failed) and runs only while the
// control lives.
void rebuildRichText(UIView *control, uint64_t &generation, const RichTextLook &look,
                     std::function<void(NSAttributedString *made)> show);

} // namespace pavo::views
