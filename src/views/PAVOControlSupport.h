// What the script-facing controls share: binding a runtime instance and
// initialising its container once (on binding while the control is on
// screen, else when it first enters a window), the design tool's frame key
// and default frame, value conversions of the tool's keys, script questions,
// and the text that the rich text modes hand to the HTML importer.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSValue.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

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

} // namespace pavo::views
