/*
 * Turns the record of an installed app into its folder and package paths, and reads the version,
 * icon and size from that package. Both paths are derived again on each call from baseUrl_ and
 * fileName_, so changing either redirects later reads, while an already open project stays as it
 * is. The open project is shared state: project() fills it, close() drops it and version() borrows
 * it. Archiving runs through hooks set in registerClass, which must have run before an archive of
 * these records is decoded.
 */
#include "player/PVSpringboardApp.h"

#include "kit/UIDevice_PAVOKit.h"
#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "project/MKProjectIcon.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

PAVO_OBJC_REGISTER(PVSpringboardApp)

namespace {

void encodeApp(NSObject *object, NSKeyedArchiver &a) {
    auto *app = static_cast<PVSpringboardApp *>(object);
    // The "baseUrl" entry is the app's whole folder, fileName included, so url() of a decoded
    // record would append fileName twice until loadProjectsList of PVSpringboardManager sets the
    // projects folder as its base.
    a.encode("baseUrl", app->url().get());
    if (app->name()) a.encode("name", app->name());
    a.encode("fileName", app->fileName());
    a.encode("date", app->creationDate());
}

// Checks the class before the cast, so a missing key and a value of the wrong class both come back
// as null.
template <class T> Ref<T> memberOf(NSKeyedUnarchiver &u, const char *key) {
    Ref<NSObject> value = u.decode(key);
    if (value && value->isKindOfClass(T::class_())) return Ref<T>(static_cast<T *>(value.get()));
    return nullptr;
}

Ref<NSObject> decodeApp(NSKeyedUnarchiver &u, Class) {
    Ref<NSString> fileName = memberOf<NSString>(u, "fileName");
    // The file name is the one required entry, since folder and package are found through it; a
    // missing name, date or base just leaves that field null.
    if (!fileName) {
        u.fail("an installed app's record has no file name");
        return nullptr;
    }
    Ref<PVSpringboardApp> app = PVSpringboardApp::alloc();
    app->setFileName(fileName);
    app->setName(memberOf<NSString>(u, "name"));
    app->setCreationDate(memberOf<NSDate>(u, "date"));
    app->setBaseUrl(memberOf<NSURL>(u, "baseUrl"));
    return app;
}

} // namespace

void PVSpringboardApp::registerClass(pavo::objc::ClassBuilder<PVSpringboardApp> &b) {
    pavo::foundation::registerArchivingHook("PVSpringboardApp", {encodeApp, decodeApp});
    pavo::objc::hideFromScripts(b.record());
    b.readonlyProperty("name", &PVSpringboardApp::name, "N")
        .readonlyProperty("fileName", &PVSpringboardApp::fileName, "N")
        .readonlyProperty("creationDate", &PVSpringboardApp::creationDate, "N")
        .method("close", &PVSpringboardApp::close);
}

NSMutableArray *PVSpringboardApp::logs() {
    if (!logs_) logs_ = NSMutableArray::array();
    return logs_.get();
}

// Null when either half is missing. packageURL() passes that on, and then packageSize() gives
// "Zero KB" and icon() the default icon.
Ref<NSURL> PVSpringboardApp::url() const {
    if (!baseUrl_ || !fileName_) return nullptr;
    return baseUrl_->URLByAppendingPathComponent(fileName_.get());
}

Ref<NSURL> PVSpringboardApp::packageURL() const {
    Ref<NSURL> folder = url();
    if (!folder) return nullptr;
    return folder->URLByAppendingPathComponent(
        NSString::stringWithFormat("%@.%@", folder->lastPathComponent().get(), "pavoproject"_ns.get()));
}

MKProject *PVSpringboardApp::project() {
    // A failed open leaves project_ null, so the next call tries again.
    if (!project_) {
        if (Ref<NSURL> package = packageURL()) project_ = MKProject::alloc()->initWithURL(package.get());
    }
    return project_.get();
}

void PVSpringboardApp::close() {
    if (project_) project_->close();
    project_ = nullptr;
}

Ref<NSString> PVSpringboardApp::version() {
    // Closes only a project this call opened itself, so one that was already in use stays open.
    const bool wasOpen = hasOpenProject();
    Ref<NSString> text;
    if (MKProject *p = project()) {
        if (Ref<NSObject> v = p->property_of("appVersion"_ns, p->nodeApplicationID()))
            text = v->description();
    }
    if (!wasOpen) close();
    return text ? text : "N/A"_ns;
}

// The icon named for the device in the current scheme, else the legacy one,
// else the bundle's default icon.
Ref<UIImage> PVSpringboardApp::icon() const {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    uint32_t type = 0;
    // Type stays 0 off the iPad. Comparing the longer side makes rotation irrelevant: 1024 by 1366
    // gives 2, 768 by 1024 gives 1.
    if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad)
        type = std::max(screen.size.width, screen.size.height) == 1366 ? 2 : 1;
    const uint64_t device = UIDevice_PAVOKit::deviceType(UIDevice::currentDevice());
    Ref<NSString> resolution = device == 7 || device == 11 || device == 13 ? "@3x"_ns
                               : device == 1 || device == 4                ? ""_ns
                                                                           : "@2x"_ns;
    Ref<NSURL> package = packageURL();
    for (Ref<NSString> name :
         {MKProjectIcon::iconNameForType_resolutionModifier_secondaryName(type, resolution, nullptr),
          MKProjectIcon::oldIconNameForType_resolutionModifier(type, resolution)}) {
        if (!name || !package) continue;
        Ref<NSURL> file = package->URLByAppendingPathComponent(name);
        if (Ref<UIImage> image = UIImage::imageWithContentsOfFile(file->path())) return image;
    }
    return defaultIcon();
}

Ref<UIImage> PVSpringboardApp::defaultIcon() {
    Ref<NSString> path = NSBundle::mainBundle()->pathForResource_ofType("iOSAppIcon"_ns, "png"_ns);
    return path ? UIImage::imageWithContentsOfFile(path) : nullptr;
}

uint64_t PVSpringboardApp::folderSize(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(path, ec), end;
    if (ec) return 0;
    uint64_t total = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // Links are not followed, so neither a link nor its target adds to the total. One
        // subfolder holding a 5000-byte file gives 4096 + 5000 = 9096; the top folder itself is
        // not listed and adds nothing.
        const fs::file_status st = it->symlink_status(ec);
        if (!ec && fs::is_regular_file(st))
            total += it->file_size(ec);
        else if (!ec && fs::is_directory(st))
            total += 4096; // what the file system reports for a folder
        if (ec) ec.clear();
    }
    return total;
}

Ref<NSString> PVSpringboardApp::packageSize() const {
    Ref<NSURL> package = packageURL();
    const uint64_t bytes = package ? folderSize(package->path()->utf8()) : 0;
    // File style: decimal units, whole kilobytes, one decimal place above.
    if (bytes == 0) return "Zero KB"_ns;
    if (bytes == 1) return "1 byte"_ns;
    if (bytes < 1000) return NSString::stringWithFormat("%llu bytes", (unsigned long long)bytes);
    if (bytes < 1000000) return NSString::stringWithFormat("%.0f KB", std::round(bytes / 1e3));
    const char *units[] = {"MB", "GB", "TB"};
    double v = bytes / 1e6;
    int u = 0;
    // Starts in MB and stops at TB: 2500000000 bytes is 2500.0, divided once to "2.5 GB". The
    // bound on u keeps the index inside units.
    while (v >= 1000 && u < 2) {
        v /= 1000;
        u++;
    }
    return NSString::stringWithFormat("%.1f %s", v, units[u]);
}
