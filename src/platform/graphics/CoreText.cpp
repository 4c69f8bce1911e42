#include "platform/graphics/CoreText.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// fontconfig's configuration parser, and GLib's type system under Pango, keep
// a few blocks for the life of the process without a pointer the leak checker
// can see; it is told so rather than every program that uses fonts failing it.
// Defined here because every font user of a program reaches this file.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libharfbuzz.so\n";
}
#endif

NSString *const kCTFontManagerErrorDomain = "CTFontManagerErrorDomain"_ns.leak();

namespace {

// The process's fonts: fontconfig's configuration with the files registered
// since start-up. Lives for the process.
struct FontState {
    std::recursive_mutex mutex;
    FcConfig *config = nullptr;
    bool tried = false;
    std::set<std::string> added; // canonical paths
    std::atomic<uint64_t> generation{0};

    FcConfig *configLocked() {
        if (!tried) {
            tried = true;
            config = FcInitLoadConfigAndFonts();
        }
        return config;
    }
};

FontState &state() {
    static FontState *s = new FontState; // never destroyed: font users may run at exit
    return *s;
}

} // namespace

namespace pavo::graphics {

void withFontConfig(const std::function<void(void *config)> &fn) {
    FontState &s = state();
    std::lock_guard lock(s.mutex);
    fn(s.configLocked());
}

uint64_t fontGeneration() {
    return state().generation.load(std::memory_order_acquire);
}

FontFileResult addFontFile(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return FontFileResult::notFound;
    if (!S_ISREG(st.st_mode)) return FontFileResult::unreadable;
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) return errno == ENOENT ? FontFileResult::notFound : FontFileResult::unreadable;
    std::fclose(probe);
    char *real = ::realpath(path.c_str(), nullptr);
    std::string canonical = real ? real : path;
    std::free(real);

    FontState &s = state();
    std::lock_guard lock(s.mutex);
    FcConfig *config = s.configLocked();
    if (!config) return FontFileResult::unreadable;
    if (s.added.count(canonical)) return FontFileResult::alreadyAdded;
    // fontconfig adds a file it cannot parse without complaint; count its faces first.
    int faces = 0;
    FcBlanks *blanks = nullptr;
    FcPattern *first =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(canonical.c_str()), 0, blanks, &faces);
    if (!first) return FontFileResult::noFaces;
    FcPatternDestroy(first);
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8 *>(canonical.c_str())))
        return FontFileResult::noFaces;
    s.added.insert(canonical);
    s.generation.fetch_add(1, std::memory_order_acq_rel);
    return FontFileResult::added;
}

} // namespace pavo::graphics

bool CTFontManagerRegisterFontsForURL(NSURL *fontURL, CTFontManagerScope scope, Ref<NSError> *error) {
    using pavo::graphics::FontFileResult;
    auto fail = [&](NSInteger code, const std::string &what) {
        if (error) *error = NSError::make(kCTFontManagerErrorDomain, code, what);
        return false;
    };
    if (scope == kCTFontManagerScopeNone)
        return fail(kCTFontManagerErrorInvalidFontData, "no scope to register in");
    if (!fontURL || !fontURL->isFileURL()) return fail(kCTFontManagerErrorFileNotFound, "not a file URL");
    Ref<NSString> path = fontURL->path();
    std::string p = path ? path->utf8() : std::string();
    switch (pavo::graphics::addFontFile(p)) {
    case FontFileResult::added: return true;
    case FontFileResult::notFound: return fail(kCTFontManagerErrorFileNotFound, "no font file at " + p);
    case FontFileResult::unreadable:
        return fail(kCTFontManagerErrorInsufficientPermissions, "the font file " + p + " cannot be read");
    case FontFileResult::noFaces:
        return fail(kCTFontManagerErrorUnrecognizedFormat, "the file " + p + " holds no font");
    case FontFileResult::alreadyAdded:
        return fail(kCTFontManagerErrorAlreadyRegistered, "the font file " + p + " is already registered");
    }
    return false;
}
