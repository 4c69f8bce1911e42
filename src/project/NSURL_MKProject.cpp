#include "project/NSURL_MKProject.h"

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/URLGrammar.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

Ref<NSString> pavo::project::relativePathOfURLValue(NSObject *value) {
    if (auto *url = dynamic_cast<NSURL *>(value)) return url->relativePath();
    if (auto *text = dynamic_cast<NSString *>(value)) return Ref<NSString>(text);
    return nullptr;
}

namespace {
// Whether `path` lies inside `root` (or is it), component by component.
bool isWithin(const fs::path &root, const fs::path &path) {
    auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty());
}

// Whether `root` (lexically) and its real path hold `path` and its real path.
bool holds(const fs::path &root, const fs::path &path, const fs::path &realPath) {
    if (root.empty() || !isWithin(root, path)) return false;
    std::error_code error;
    fs::path realRoot = fs::weakly_canonical(root, error);
    return !error && isWithin(realRoot, realPath);
}

// Whether the URL, as parsed, names a file of the project's own: inside its
// package's assets or one of the app's folders (the data layer's file
// manager confines to them, found by name), lexically and with links resolved. A
// host, a scheme in capitals, "/proc/self/root" or dot segments change
// nothing: only the path the file would be read from counts.
bool readableByProject(NSURL *url, MKProject *project) {
    if (!url || !url->isFileURL()) return false;
    Ref<NSString> text = url->path();
    if (!text) return false;
    fs::path path(text->utf8());
    if (!path.is_absolute()) return false;
    for (const fs::path &part : path)
        if (part == "." || part == "..") return false;
    path = path.lexically_normal();
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path package = fs::path(project->packagePath()).lexically_normal();
    if (holds(package / "assets", path, real)) return true;
    // The rest of the package is not for reading by URL; the app's folders
    // are as the file manager confines its own paths (it makes none to look).
    if (isWithin(package, path)) return false;
    Class files = pavo::objc::classNamed("PAVOFileManager");
    SEL confined("containedURL:project:");
    if (!files || !files->respondsToSelector(confined)) return false;
    return pavo::objc::send<Ref<NSObject>>(files, confined, url, static_cast<NSObject *>(project)) != nullptr;
}
} // namespace

std::string pavo::project::containedPath(const MKProject *project, const std::string &path) {
    if (!project || project->packagePath().empty() || path.empty()) return {};
    fs::path p(path);
    for (const fs::path &part : p)
        if (part == "..") return {};
    fs::path root = fs::path(project->packagePath()).lexically_normal();
    // An absolute path counts only when it lies inside the package folder.
    fs::path inside = p.is_relative() ? (root / p).lexically_normal() : p.lexically_normal();
    if (!isWithin(root, inside)) return {};
    // Nor may a link inside the package lead out of it.
    std::error_code error;
    fs::path realRoot = fs::weakly_canonical(root, error);
    fs::path realPath = error ? fs::path() : fs::weakly_canonical(inside, error);
    if (error || !isWithin(realRoot, realPath)) return {};
    return inside.string();
}

Ref<NSURL> NSURL_MKProject::fileURLWithObjectID_project(MKObjectID objectID, MKProject *project) {
    if (objectID == 0 || objectID == kMKNoObject || !project) return nullptr;
    Ref<NSString> text =
        pavo::project::relativePathOfURLValue(project->property_of("URL"_ns, objectID).get());
    if (!text) return nullptr;
    const std::string &path = text->utf8();
    std::string inside = pavo::project::containedPath(project, path);
    if (inside.empty()) return nullptr;
    Ref<NSURL> url;
    if (fs::path(path).is_absolute() && NSFileManager::defaultManager()->fileExistsAtPath(text)) {
        url = NSURL::fileURLWithPath(text);
    } else {
        Ref<NSURL> base = project->documentURL();
        std::string baseText = base ? base->absoluteString()->utf8() : std::string("file:///");
        if (!baseText.ends_with("/")) baseText += "/";
        std::string encoded = pavo::foundation::percentEncode(path, pavo::foundation::URLPart::Path);
        url = NSURL::URLWithString_relativeToURL(NSString::fromUTF8(encoded),
                                                 NSURL::URLWithString(NSString::fromUTF8(baseText)));
    }
    // The text was checked as a path; what is read is the URL it parses to.
    return readableByProject(url.get(), project) ? url : nullptr;
}

namespace {
void addURLMethods() {
    pavo::objc::addMethodRecord(
        NSURL::class_()->metaclass(),
        {SEL("fileURLWithObjectID:project:"), "@@:I@", [](NSObject *, NSInvocation &inv) {
             auto *project = dynamic_cast<MKProject *>(inv.getArgument<NSObject *>(3));
             inv.setReturnValue(
                 NSURL_MKProject::fileURLWithObjectID_project(inv.getArgument<uint32_t>(2), project));
         }});
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::project::installURLProjectExtensions();
    return true;
}();
} // namespace

void pavo::project::installURLProjectExtensions() {
    static std::once_flag once;
    std::call_once(once, addURLMethods);
}
