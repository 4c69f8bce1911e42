// Font registration for the process, in the platform's font-manager shape,
// and the one fontconfig configuration that every font user of the process
// shares (UIFont's catalogue, Pango's font map, the metrics reader).
//
// fontconfig and Pango are not safe to drive from several threads at once, so
// every call into them goes through `withFontConfig`, which holds one
// process-wide recursive lock (a documented singleton). Registering a font
// file adds it to the shared configuration and moves `fontGeneration()`, which
// the font catalogue and the text layout check to drop what they cached.
#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

#include <cstdint>
#include <functional>
#include <string>

using CTFontManagerScope = uint32_t;
inline constexpr CTFontManagerScope kCTFontManagerScopeNone = 0;
inline constexpr CTFontManagerScope kCTFontManagerScopeProcess = 1;
inline constexpr CTFontManagerScope kCTFontManagerScopePersistent = 2;
inline constexpr CTFontManagerScope kCTFontManagerScopeSession = 3;

// The font manager's error domain and codes.
extern NSString *const kCTFontManagerErrorDomain;
inline constexpr NSInteger kCTFontManagerErrorFileNotFound = 101;
inline constexpr NSInteger kCTFontManagerErrorInsufficientPermissions = 102;
inline constexpr NSInteger kCTFontManagerErrorUnrecognizedFormat = 103;
inline constexpr NSInteger kCTFontManagerErrorInvalidFontData = 104;
inline constexpr NSInteger kCTFontManagerErrorAlreadyRegistered = 105;
inline constexpr NSInteger kCTFontManagerErrorNotRegistered = 201;

// Adds the faces of a font file to this process's fonts. Every scope but
// kCTFontManagerScopeNone registers for the process (there is no session or
// user font store to write to). NO with an error (when `error` is not null)
// for a URL that is not a file URL, a missing or unreadable file, a file
// fontconfig reads no face from, or a file already registered.
bool CTFontManagerRegisterFontsForURL(NSURL *fontURL, CTFontManagerScope scope, Ref<NSError> *error);

namespace pavo::graphics {

// Runs `fn` with the shared configuration under the font lock. `config` is
// fontconfig's FcConfig (void here so callers need not include fontconfig);
// null when fontconfig could not load any configuration.
void withFontConfig(const std::function<void(void *config)> &fn);

// How many font files have been registered; moves on every registration.
uint64_t fontGeneration();

enum class FontFileResult { added, notFound, unreadable, noFaces, alreadyAdded };
// Adds a font file to the shared configuration (the work behind
// CTFontManagerRegisterFontsForURL and UIFont::registerFontFile).
FontFileResult addFontFile(const std::string &path);

} // namespace pavo::graphics
