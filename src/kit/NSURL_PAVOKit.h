// What the kit adds to the platform's URL class for the project model: trailing
// slashes, a URL expressed relative to a base folder, comparison as absolute
// URLs, and the text as NUL-terminated UTF-8. All of it works on the URL's text
// and never touches the file system.
//
// The functions take the receiver first; `installURLExtensions` adds them to the
// URL class record under their selectors (once; it also runs at start-up
// whenever this file is linked in).
#pragma once

#include "platform/foundation/NSURL.h"

namespace pavo::kit {
void installURLExtensions();
}

struct NSURL_PAVOKit {
    static BOOL hasTrailingSlash(const NSURL *self);
    static Ref<NSURL> URLByAppendingTrailingSlash(const NSURL *self);
    static Ref<NSURL> URLByDeletingTrailingSlash(const NSURL *self);
    // The receiver relative to the folder `base` ("../x/d.png"), or the receiver
    // itself when scheme or host differ.
    static Ref<NSURL> URLRelativeToBaseURL(const NSURL *self, NSURL *base);
    static BOOL isEqualWithAbsoluteURLToURL(const NSURL *self, NSObject *other);
    static Ref<NSURL> URLByRemovingLastPathComponent(const NSURL *self);
    // The relative text; valid as long as the URL.
    static const char *UTF8String(const NSURL *self);
};
