// libFuzzer target: the text a label or field shows in its rich modes. The
// first byte picks HTML or Markdown (turned into HTML first, as the controls
// do); the rest is the text. Importing may give nothing, never crash, leak or
// hang, and what it gives is measured and laid out as a control would.
#include "kit/PAVOHoedown.h"
#include "platform/uikit/NSAttributedStringHTML.h"
#include "platform/uikit/NSStringDrawing.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool markdown = data[0] & 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (markdown) {
        Ref<NSString> source = NSString::fromUTF8(text);
        Ref<NSString> html = source ? PAVOHoedown::HTMLStringWithMarkdown(source) : nullptr;
        text = html ? html->utf8() : std::string();
    }
    Ref<NSAttributedString> shown = pavo::uikit::attributedStringFromHTML(text);
    if (!shown) return 0;
    (void)NSAttributedString_UIKit::boundingRectWithSize_options_context(
        shown, CGSize{320, 1e6}, NSStringDrawingUsesLineFragmentOrigin, nullptr);
    return 0;
}
