#include "project/NSURL_MKProject.h"

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/URLGrammar.h"
#include "platform/objc/ClassBuilder.h"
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
    if (fs::path(path).is_absolute() && NSFileManager::defaultManager()->fileExistsAtPath(text))
        return NSURL::fileURLWithPath(text);
    Ref<NSURL> base = project->documentURL();
    std::string baseText = base ? base->absoluteString()->utf8() : std::string("file:///");
    if (!baseText.ends_with("/")) baseText += "/";
    std::string encoded = pavo::foundation::percentEncode(path, pavo::foundation::URLPart::Path);
    return NSURL::URLWithString_relativeToURL(NSString::fromUTF8(encoded),
                                              NSURL::URLWithString(NSString::fromUTF8(baseText)));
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
