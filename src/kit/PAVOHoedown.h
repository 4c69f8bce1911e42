// Markdown to HTML for the text controls, on md4c. The text is first escaped
// as ASCII HTML (the five reserved characters and everything outside ASCII
// become entities), so HTML written inside the Markdown shows as text and the
// parser sees pure ASCII. The extensions on are those of the flag set the
// controls were designed for that md4c has: tables, fenced code, autolinks
// (URLs, www. and e-mail), strikethrough, underline (_x_) and math spans.
// md4c keeps no state between conversions, so there is no shared renderer.
#pragma once

#include "platform/foundation/NSString.h"

class PAVOHoedown : public NSObject {
    PAVO_OBJC_CLASS(PAVOHoedown, NSObject)
  public:
    PAVOHoedown() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOHoedown> &b);

    // nil or empty Markdown gives the empty text.
    static Ref<NSString> HTMLStringWithMarkdown(NSString *markdown);
    // The escaping step on its own.
    static std::string escapeASCIIHTML(std::string_view utf8);
};
