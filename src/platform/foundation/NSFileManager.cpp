/*
 * Carries out the platform's file operations with std::filesystem and a few POSIX calls. Paths
 * enter through pathOf, and most failures leave through report, which turns an error code into an
 * NSError and a BOOL. The standard folders all hang off one data folder, shared by the process and
 * guarded by a mutex; it is chosen on first use unless set beforehand. Copy, move and remove
 * examine the path itself without following a final symbolic link, while the existence query
 * follows it.
 */
#include "platform/foundation/NSFileManager.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

PAVO_OBJC_REGISTER(NSFileManager)

NSString *const NSFileType = "NSFileType"_ns.leak();
// The next four strings are the values stored under NSFileType; the three after them are keys of
// their own in the attributes dictionary.
NSString *const NSFileTypeDirectory = "NSFileTypeDirectory"_ns.leak();
NSString *const NSFileTypeRegular = "NSFileTypeRegular"_ns.leak();
NSString *const NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink"_ns.leak();
NSString *const NSFileTypeUnknown = "NSFileTypeUnknown"_ns.leak();
NSString *const NSFileSize = "NSFileSize"_ns.leak();
NSString *const NSFileModificationDate = "NSFileModificationDate"_ns.leak();
NSString *const NSFilePosixPermissions = "NSFilePosixPermissions"_ns.leak();

using pavo::foundation::fileError;
using pavo::foundation::setError;

namespace {

// path is read and written only with lock held. An empty path means that no folder has been chosen
// yet.
struct DataFolder {
    std::mutex lock;
    std::string path;
};
// The object is never destroyed, so it can still be used while other statics are being torn down
// at exit.
DataFolder &dataFolder() {
    static DataFolder *folder = new DataFolder; // documented singleton
    return *folder;
}

// A nil path becomes the empty string, which the callers below then handle as a path that does not
// exist.
std::string pathOf(NSString *path) {
    return path ? path->utf8() : std::string();
}

// Returns true for success, so callers can return its result directly. On success the caller's
// error is left untouched.
bool report(const std::error_code &ec, bool writing, const std::string &path, Ref<NSError> *error) {
    if (!ec) return true;
    setError(error, fileError(ec.value(), writing, path));
    return false;
}

// Names in byte order; a name that is not UTF-8 is left out.
Ref<NSArray> sortedNames(std::vector<std::string> &names) {
    std::sort(names.begin(), names.end());
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (auto &n : names)
        if (Ref<NSString> s = NSString::fromUTF8(n)) out->addObject(s);
    return out;
}
} // namespace

// The selectors registered here have no error parameter; the variants ending in _error are not
// registered.
void NSFileManager::registerClass(pavo::objc::ClassBuilder<NSFileManager> &b) {
    b.method("fileExistsAtPath:", &NSFileManager::fileExistsAtPath)
        .method("isReadableFileAtPath:", &NSFileManager::isReadableFileAtPath)
        .method("createDirectoryAtPath:", &NSFileManager::createDirectoryAtPath)
        .method("createFileAtPath:contents:attributes:", &NSFileManager::createFileAtPath_contents_attributes)
        .method("contentsAtPath:", &NSFileManager::contentsAtPath)
        .method("removeItemAtPath:", &NSFileManager::removeItemAtPath)
        .method("copyItemAtPath:toPath:", &NSFileManager::copyItemAtPath_toPath)
        .method("moveItemAtPath:toPath:", &NSFileManager::moveItemAtPath_toPath)
        .method("contentsOfDirectoryAtPath:", &NSFileManager::contentsOfDirectoryAtPath)
        .method("currentDirectoryPath", &NSFileManager::currentDirectoryPath)
        .classMethod("defaultManager", &NSFileManager::defaultManager);
}

namespace {
// The folder roots are compared with absolute file URLs, so they are kept absolute too.
std::string absoluteFolder(const std::string &path) {
    // Empty has to stay empty, because dataFolderPath reads it as "not chosen yet".
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    // The clean-up works on the text alone and follows no links. With /srv as the current
    // directory, "data/../media/" becomes "/srv/media/" and then loses its final slash; the length
    // test keeps the root "/" whole.
    std::string out = absolute.lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}
} // namespace

NSFileManager *NSFileManager::defaultManager() {
    static NSFileManager *manager = alloc().leak(); // documented singleton, never freed
    return manager;
}

// Affects paths asked for from now on, not those already handed out. An empty path clears the
// choice, so the next dataFolderPath picks a default again.
void NSFileManager::setDataFolderPath(const std::string &path) {
    DataFolder &f = dataFolder();
    std::lock_guard guard(f.lock);
    f.path = absoluteFolder(path);
}

// Prefers XDG_DATA_HOME, then HOME, then the temporary folder, treating an empty variable as
// unset. The choice is remembered, so later changes to the environment have no effect. The result
// is copied while the lock is held.
std::string NSFileManager::dataFolderPath() {
    DataFolder &f = dataFolder();
    std::lock_guard guard(f.lock);
    if (f.path.empty()) {
        if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            f.path = std::string(xdg) + "/pavo-player";
        else if (const char *home = std::getenv("HOME"); home && *home)
            f.path = std::string(home) + "/.local/share/pavo-player";
        else
            f.path = (fs::temp_directory_path() / "pavo-player").string();
        // A relative folder is fixed against the current directory now, so a later change of
        // directory does not move it.
        f.path = absoluteFolder(f.path);
    }
    return f.path;
}

// Creates the folder as a side effect. A directory kind not listed gives "", which
// NSSearchPathForDirectoriesInDomains turns into an empty array.
std::string NSFileManager::pathForDirectory(NSSearchPathDirectory directory) {
    fs::path base = dataFolderPath();
    fs::path p;
    switch (directory) {
    case NSDocumentDirectory: p = base; break;
    case NSLibraryDirectory: p = base / "Library"; break;
    case NSCachesDirectory: p = base / "Library" / "Caches"; break;
    case NSApplicationSupportDirectory: p = base / "Library" / "Application Support"; break;
    default: return "";
    }
    // A failed creation is not reported here; the path is returned all the same and the caller
    // meets the failure on using it.
    std::error_code ec;
    fs::create_directories(p, ec);
    return p.string();
}

std::string NSFileManager::temporaryDirectoryPath() {
    fs::path p = fs::path(dataFolderPath()) / "tmp";
    std::error_code ec;
    fs::create_directories(p, ec);
    // The final slash lets callers append a file name directly.
    return p.string() + "/";
}

BOOL NSFileManager::fileExistsAtPath(NSString *path) const {
    return fileExistsAtPath_isDirectory(path, nullptr);
}

BOOL NSFileManager::fileExistsAtPath_isDirectory(NSString *path, BOOL *isDirectory) const {
    std::error_code ec;
    // status follows links, so a link whose target is gone counts as absent. isDirectory is
    // written only when the answer is YES.
    fs::file_status st = fs::status(pathOf(path), ec);
    if (ec || !fs::exists(st)) return NO;
    if (isDirectory) *isDirectory = fs::is_directory(st);
    return YES;
}

BOOL NSFileManager::isReadableFileAtPath(NSString *path) const {
    // Directories pass this test too if they are readable, and a nil path gives NO.
    return path && ::access(path->UTF8String(), R_OK) == 0;
}

// The attributes are ignored. An existing directory is a success with intermediates and a
// file_exists error without them.
BOOL NSFileManager::createDirectoryAtPath_withIntermediateDirectories_attributes_error(NSString *path,
                                                                                       BOOL intermediates,
                                                                                       NSDictionary *,
                                                                                       Ref<NSError> *error) {
    std::string p = pathOf(path);
    std::error_code ec;
    if (p.empty()) return report(std::make_error_code(std::errc::no_such_file_or_directory), true, p, error);
    if (intermediates) {
        fs::create_directories(p, ec);
        // Success from create_directories is not taken as proof: the path must also turn out to be
        // a directory.
        if (!ec && !fs::is_directory(p, ec)) ec = std::make_error_code(std::errc::file_exists);
        return report(ec, true, p, error);
    }
    // create_directory returns false with no error code when the directory is already there, so
    // that case is given a code of its own.
    if (!fs::create_directory(p, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    return report(ec, true, p, error);
}

// Nil contents create an empty file. The attributes are ignored and the reason for a failure is
// not passed on; only the BOOL tells.
BOOL NSFileManager::createFileAtPath_contents_attributes(NSString *path, NSData *contents, NSDictionary *) {
    Ref<NSData> bytes = contents ? Ref<NSData>(contents) : NSData::data();
    return bytes->writeToFile_options_error(path, NSDataWritingAtomic, nullptr);
}

Ref<NSData> NSFileManager::contentsAtPath(NSString *path) const {
    return NSData::dataWithContentsOfFile(path);
}

BOOL NSFileManager::copyItemAtPath_toPath_error(NSString *from, NSString *to, Ref<NSError> *error) {
    std::string src = pathOf(from), dst = pathOf(to);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target can still be
    // copied, and one at the destination still blocks the copy.
    if (!fs::exists(fs::symlink_status(src, ec)))
        return report(std::make_error_code(std::errc::no_such_file_or_directory), false, src, error);
    if (fs::exists(fs::symlink_status(dst, ec)))
        return report(std::make_error_code(std::errc::file_exists), true, dst, error);
    // Directories are copied with their contents, and links are recreated as links instead of
    // being replaced by what they point to.
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return report(ec, true, dst, error);
}

BOOL NSFileManager::moveItemAtPath_toPath_error(NSString *from, NSString *to, Ref<NSError> *error) {
    std::string src = pathOf(from), dst = pathOf(to);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(src, ec)))
        return report(std::make_error_code(std::errc::no_such_file_or_directory), false, src, error);
    // This test is needed because rename would silently replace an existing file at the
    // destination.
    if (fs::exists(fs::symlink_status(dst, ec)))
        return report(std::make_error_code(std::errc::file_exists), true, dst, error);
    fs::rename(src, dst, ec);
    if (ec == std::errc::cross_device_link) { // another file system: copy, then remove the source
        ec.clear();
        fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        // The source is removed only after the copy has succeeded, so a failed copy leaves it in
        // place.
        if (!ec) fs::remove_all(src, ec);
    }
    return report(ec, true, dst, error);
}

BOOL NSFileManager::removeItemAtPath_error(NSString *path, Ref<NSError> *error) {
    std::string p = pathOf(path);
    std::error_code ec;
    // remove_all treats a missing path as nothing to do, so absence has to be detected here to be
    // reported. A link is removed without touching its target.
    if (p.empty() || !fs::exists(fs::symlink_status(p, ec)))
        return report(std::make_error_code(std::errc::no_such_file_or_directory), false, p, error);
    fs::remove_all(p, ec);
    return report(ec, true, p, error);
}

// Lists one level only. An error part way through gives nil, not a partial list; an empty
// directory gives an empty array.
Ref<NSArray> NSFileManager::contentsOfDirectoryAtPath_error(NSString *path, Ref<NSError> *error) const {
    std::string p = pathOf(path);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (!report(ec, false, p, error)) return nullptr;
    return sortedNames(names);
}

// Names are relative to the given directory: for "/a" holding a folder b with c.txt inside, the
// result is "b" and "b/c.txt".
Ref<NSArray> NSFileManager::subpathsOfDirectoryAtPath_error(NSString *path, Ref<NSError> *error) const {
    std::string p = pathOf(path);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), p, ec).string());
    if (!report(ec, false, p, error)) return nullptr;
    return sortedNames(names);
}

Ref<NSDictionary> NSFileManager::attributesOfItemAtPath_error(NSString *path, Ref<NSError> *error) const {
    std::string p = pathOf(path);
    struct stat st {};
    // lstat describes a link itself, so a link reports its own type and size. An empty path skips
    // the call, leaving errno without meaning, which is why ENOENT is supplied below.
    if (p.empty() || ::lstat(p.c_str(), &st) != 0) {
        setError(error, fileError(p.empty() ? ENOENT : errno, false, p));
        return nullptr;
    }
    NSString *type = S_ISDIR(st.st_mode)   ? NSFileTypeDirectory
                     : S_ISREG(st.st_mode) ? NSFileTypeRegular
                     : S_ISLNK(st.st_mode) ? NSFileTypeSymbolicLink
                                           : NSFileTypeUnknown;
    // Joins whole seconds and nanoseconds: 10 s and 500000000 ns give 10.5.
    double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(type, NSFileType);
    d->setObject_forKey(NSNumber::numberWithUnsignedLongLong((unsigned long long)st.st_size), NSFileSize);
    d->setObject_forKey(NSDate::dateWithTimeIntervalSince1970(modified), NSFileModificationDate);
    // The mask strips the file type bits and keeps the permissions with the set-user-ID,
    // set-group-ID and sticky bits: octal 100644 becomes 0644, stored as 420.
    d->setObject_forKey(NSNumber::numberWithUnsignedShort((unsigned short)(st.st_mode & 07777)),
                        NSFilePosixPermissions);
    return d;
}

// With an error code passed in, a failing current_path returns an empty path and does not throw.
Ref<NSString> NSFileManager::currentDirectoryPath() const {
    std::error_code ec;
    return NSString::fromUTF8(fs::current_path(ec).string());
}

// The domain mask and the last flag are ignored, so there is at most one path. Asking for it also
// creates the folder, through pathForDirectory.
Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, NSSearchPathDomainMask,
                                                 BOOL) {
    std::string p = NSFileManager::pathForDirectory(directory);
    if (p.empty()) return NSArray::array();
    return NSArray::arrayWithObjects({NSString::fromUTF8(p).get()});
}

Ref<NSString> NSTemporaryDirectory() {
    return NSString::fromUTF8(NSFileManager::temporaryDirectoryPath());
}

// The home is the data folder itself, the same path as NSDocumentDirectory, but this call does not
// create it.
Ref<NSString> NSHomeDirectory() {
    return NSString::fromUTF8(NSFileManager::dataFolderPath());
}
