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

std::string pavo::project::containedPath(const MKProject *project, const std::string &path) {
    if (!project || project->packagePath().empty() || path.empty()) return {};
    fs::path p(path);
    for (const fs::path &part : p)
        if (part == "..") return {};
    fs::path root = fs::path(project->packagePath()).lexically_normal();
    if (p.is_relative()) return (root / p).lexically_normal().string();
    // An absolute path counts only when it lies inside the package folder.
    fs::path normal = p.lexically_normal();
    auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
    bool inside = rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty());
    return inside ? normal.string() : std::string();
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
