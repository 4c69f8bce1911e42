/*
 * Lists one folder of a project as a data set, one row per entry and one column per file
 * attribute, and offers file operations confined to the project's folders. A file argument of an
 * instance operation goes through urlFromObject, which ends in containedURL or in a folder made by
 * folderPath; an empty path means refused, and the operation then answers NO or nil, except
 * appendPath_component. Changing directory or path queues a run on the main queue. The run
 * replaces entries_, which rows and valueForRow_column read, and finishRun reports the outcome.
 * Attributes are not stored with the listing but read from disk on each ask.
 */
#include "data/PAVOFileManager.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFile.h"
#include "kit/main_queue.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSUUID.h"
#include "platform/foundation/URLGrammar.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "project/MKProject.h"
#include "project/SystemLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace fs = std::filesystem;

PAVO_OBJC_REGISTER(PAVOFileManager)

namespace {

// The position is the column number: valueForRow_column switches on these indexes, so 9 is
// "isHidden" and 27 is "path". Inserting or reordering a name without renumbering the cases there
// would put values under the wrong heading. A name whose index has no case, such as 11,
// "creationDate", reads as nil.
constexpr std::array<const char *, 32> kColumnNames = {
    "name",
    "localizedName",
    "isRegularFile",
    "isDirectory",
    "isSymbolicLink",
    "isVolume",
    "isPackage",
    "isSystemImmutable",
    "isUserImmutable",
    "isHidden",
    "hasHiddenExtension",
    "creationDate",
    "contentAccessDate",
    "contentModificationDate",
    "attributeModificationDate",
    "parentDirectoryURL",
    "volumeURL",
    "typeIdentifier",
    "localizedTypeDescription",
    "icon",
    "fileIdentifier",
    "volumeIdentifier",
    "isReadable",
    "isWritable",
    "isExecutable",
    "fileSecurity",
    "isExcludedFromBackup",
    "path",
    "generationIdentifier",
    "documentIdentifier",
    "addedToDirectoryDate",
    "type",
};

// The class tables exist once the first listing of any file manager ran.
std::once_flag g_tablesBuilt;
std::atomic<bool> g_tablesReady{false};

// Gives null for nil and for an object of another class alike; folderPath and containedURL both
// take null as "no folder", so callers need no check of their own.
MKProject *asProject(NSObject *project) {
    return dynamic_cast<MKProject *>(project);
}

// Whether `path` lies inside `root` (or is it), component by component.
bool isWithin(const fs::path &root, const fs::path &path) {
    // Comparing components rather than characters keeps neighbours apart: with root /data/ab the
    // path /data/abc differs at "ab" against "abc" and is outside, though the text is a prefix.
    // Both paths must be normalized first, since a ".." would pass as an ordinary component.
    auto [rootEnd, pathEnd] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // A root written with a trailing slash ends in an empty component that the path need not have;
    // it counts as fully matched.
    return rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty());
}

// The folder of a code without making it; "" when the project has none.
fs::path folderPath(NSUInteger code, MKProject *project) {
    if (!project) return {};
    Ref<NSString> uuid = project->UUID();
    // The UUID becomes a folder name below, so one with a slash or a leading dot would point
    // somewhere else. The test also guards the package and its assets, although their paths do not
    // contain the UUID.
    if (!uuid || !PAVOFileManager::isPlainFolderName(uuid->utf8())) return {};
    if (code == 0) code = PAVODirectoryProject;
    if (code == PAVODirectoryProject || code == PAVODirectoryAssets) {
        if (project->packagePath().empty()) return {};
        fs::path package = fs::path(project->packagePath()).lexically_normal();
        // Normalizing "/a/b/" keeps the final slash, which leaves an empty file name; the parent
        // is then "/a/b". Without this step the same folder would compare unequal to its form
        // without the slash, which deleteItem relies on.
        if (package.filename().empty()) package = package.parent_path();
        return code == PAVODirectoryAssets ? package / "assets" : package;
    }
    // Outside the package each project has a subfolder named by its UUID in the shared data
    // folder, so two projects with different UUIDs do not share documents, caches or temporary
    // files. An unknown code gives the empty path.
    fs::path data = NSFileManager::dataFolderPath();
    switch (code) {
    case PAVODirectoryDocuments: return data / uuid->utf8();
    case PAVODirectoryInbox: return data / "Inbox" / uuid->utf8();
    case PAVODirectoryApplicationSupport: return data / "Library" / "Application Support" / uuid->utf8();
    case PAVODirectoryCaches: return data / "Library" / "Caches" / uuid->utf8();
    case PAVODirectoryTemporary: return data / "tmp" / uuid->utf8();
    default: return {};
    }
}

// The real path (links resolved as far as the path exists), or "" on error.
fs::path realPath(const fs::path &path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    return error ? fs::path() : real;
}

// The empty string stands for nil, for a URL that is not a file URL and for one without a path;
// callers test only for empty.
std::string pathOfURL(NSURL *url) {
    if (!url || !url->isFileURL()) return {};
    Ref<NSString> path = url->path();
    return path ? path->utf8() : std::string();
}

Ref<NSURL> fileURL(const fs::path &path) {
    return NSURL::fileURLWithPath(NSString::fromUTF8(path.string()));
}

Ref<NSNumber> boolNumber(bool value) {
    return NSNumber::numberWithBool(value ? YES : NO);
}

// Joins both parts into fractional seconds: 10 s and 500000000 ns become 10.5.
Ref<NSDate> dateOf(const struct timespec &t) {
    return NSDate::dateWithTimeIntervalSince1970(double(t.tv_sec) + double(t.tv_nsec) / 1e9);
}

// The content of createFile:withContent: as bytes; nil for other kinds.
Ref<NSData> contentBytes(NSObject *content) {
    // Data is taken as it is, text as its UTF-8 bytes and an image as a PNG. A number or a
    // dictionary gives nil, which createFile_withContent answers with NO.
    if (auto *data = dynamic_cast<NSData *>(content)) return Ref<NSData>(data);
    if (auto *text = dynamic_cast<NSString *>(content)) return NSData::fromBytes(text->utf8());
    if (auto *image = dynamic_cast<UIImage *>(content)) return UIImagePNGRepresentation(image);
    return nullptr;
}

// Reads a regular file whole, refusing what is larger than the limit.
Ref<NSData> readWholeFile(const std::string &path) {
    if (path.empty()) return nullptr;
    std::error_code error;
    // Folders, devices and pipes are refused before anything is opened, and the size is checked
    // before the content is loaded, so an oversized file costs no memory.
    if (!fs::is_regular_file(path, error)) return nullptr;
    uintmax_t size = fs::file_size(path, error);
    if (error || size > PAVOFileManager::kMaxWholeFileBytes) return nullptr;
    return NSData::dataWithContentsOfFile(NSString::fromUTF8(path));
}

} // namespace

// The exposed list is shorter than the registration: of the class methods only
// URLToTempFileWithExtension: is in it, marked with a plus sign. "directory:" and "path:" carry a
// second name there, distinct from the properties directory and path.
void PAVOFileManager::registerClass(pavo::objc::ClassBuilder<PAVOFileManager> &b) {
    b.classMethod("URLForDirectory:project:", &PAVOFileManager::URLForDirectory_project)
        .classMethod("URLWithPath:inDirectory:project:", &PAVOFileManager::URLWithPath_inDirectory_project)
        .classMethod("URLFromObject:", &PAVOFileManager::URLFromObject)
        .classMethod("URLWithProperties:project:", &PAVOFileManager::URLWithProperties_project)
        .classMethod("URLToTempFileWithExtension:", &PAVOFileManager::URLToTempFileWithExtension)
        .classMethod("defaultProperties", &PAVOFileManager::defaultProperties)
        // For the project library's file URLs, by name; it makes no folder.
        .classMethod("containedURL:project:", &PAVOFileManager::containedURL)
        .property("directory", &PAVOFileManager::directory, &PAVOFileManager::setDirectory)
        .property("path", &PAVOFileManager::path, &PAVOFileManager::setPath)
        .property("createSubDirIfNeeded", &PAVOFileManager::createSubDirIfNeeded,
                  &PAVOFileManager::setCreateSubDirIfNeeded)
        .method("directory:", &PAVOFileManager::directoryPath)
        .method("urlFromObject:", &PAVOFileManager::urlFromObject)
        .method("exists:", &PAVOFileManager::exists)
        .method("isReadable:", &PAVOFileManager::isReadable)
        .method("isWritable:", &PAVOFileManager::isWritable)
        .method("isExecutable:", &PAVOFileManager::isExecutable)
        .method("isDeletable:", &PAVOFileManager::isDeletable)
        .method("isDirectory:", &PAVOFileManager::isDirectory)
        .method("copy:dest:", &PAVOFileManager::copy_dest)
        .method("move:dest:", &PAVOFileManager::move_dest)
        .method("delete:", &PAVOFileManager::deleteItem)
        .method("createDirectory:", &PAVOFileManager::createDirectory)
        .method("contentsOfDirectory:", &PAVOFileManager::contentsOfDirectory)
        .method("appendPath:component:", &PAVOFileManager::appendPath_component)
        .method("createFile:withContent:", &PAVOFileManager::createFile_withContent)
        .method("readData:", &PAVOFileManager::readData)
        .method("readString:", &PAVOFileManager::readString)
        .method("name:", &PAVOFileManager::name)
        .method("extension:", &PAVOFileManager::extension)
        .method("path:", &PAVOFileManager::pathOf)
        .method("open:mode:", &PAVOFileManager::open_mode)
        .exposed("", {"init",
                      "directory",
                      "path",
                      "createSubDirIfNeeded",
                      {"directory:", "directoryPath"},
                      "exists:",
                      "isReadable:",
                      "isWritable:",
                      "isExecutable:",
                      "isDeletable:",
                      "isDirectory:",
                      "copy:dest:",
                      "move:dest:",
                      "delete:",
                      "createDirectory:",
                      "contentsOfDirectory:",
                      "appendPath:component:",
                      "createFile:withContent:",
                      "readData:",
                      "readString:",
                      "name:",
                      "extension:",
                      {"path:", "pathOf"},
                      "open:mode:",
                      "+URLToTempFileWithExtension:",
                      "urlFromObject:"});
}

// Answers nil when the initializer does, so a caller has to test the result.
Ref<PAVOFileManager> PAVOFileManager::make(NSObject *project, uint32_t objectID) {
    Ref<PAVOFileManager> made = PAVOFileManager::alloc();
    return made->initWithProject_objectID(project, objectID) ? made : nullptr;
}

// ---- class operations ----

bool PAVOFileManager::isPlainFolderName(const std::string &name) {
    // The name is used as a single path component. Refusing a leading dot rules out ".", ".." and
    // hidden folders in one test.
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    // The character is read as unsigned because isalnum is undefined for negative values, which
    // bytes of non-ASCII text can be where char is signed. A slash fails here, so the name cannot
    // span two folders.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// Codes from PAVODirectoryDocuments up have their folder created when asked for, so even a plain
// query can write to disk. A lower code is answered whether or not its folder exists. Nil means
// that the project or the code has no folder.
Ref<NSURL> PAVOFileManager::URLForDirectory_project(NSUInteger code, NSObject *project) {
    fs::path folder = folderPath(code, asProject(project));
    if (folder.empty()) return nullptr;
    if (code >= PAVODirectoryDocuments) {
        std::error_code error;
        fs::create_directories(folder, error);
        // A failed creation is only logged and the URL is still returned; the caller meets the
        // error when it uses the folder.
        if (error)
            pavo::project::systemLog("PAVOFileManager: cannot create " + folder.string() + ": " +
                                     error.message());
    }
    return fileURL(folder);
}

// Joins a relative path to the folder of a code and checks the result. A nil or empty path means
// the folder itself. The check covers all the project's folders, not just the one of the code:
// from Documents, a path climbing by ".." into the project's own temporary folder is accepted,
// while one that ends outside them all gives nil.
Ref<NSURL> PAVOFileManager::URLWithPath_inDirectory_project(NSString *path, NSUInteger code,
                                                            NSObject *project) {
    Ref<NSURL> folder = URLForDirectory_project(code, project);
    if (!folder || !path || path->utf8().empty()) return folder;
    // Joining an absolute path would replace the folder altogether. relative_path() drops the
    // leading slash, so "/a/b.txt" becomes a/b.txt below the folder.
    fs::path joined = (fs::path(pathOfURL(folder.get())) / fs::path(path->utf8()).relative_path());
    return containedURL(fileURL(joined.lexically_normal()).get(), project);
}

// The gate for paths: answers the normalized URL when it lies in one of the project's folders or
// is one of them, else nil. The path must be inside twice, as written and after links are
// resolved. Relative paths and a missing project are refused.
Ref<NSURL> PAVOFileManager::containedURL(NSURL *url, NSObject *project) {
    MKProject *p = asProject(project);
    std::string path = pathOfURL(url);
    if (!p || path.empty() || !fs::path(path).is_absolute()) return nullptr;
    fs::path lexical = fs::path(path).lexically_normal();
    // The file may not exist yet, as when it is about to be created, so links are resolved only
    // along the part that does.
    fs::path real = realPath(lexical);
    if (real.empty()) return nullptr;
    // The assets folder needs no entry of its own, being inside the project package.
    for (NSUInteger code : {PAVODirectoryProject, PAVODirectoryDocuments, PAVODirectoryInbox,
                            PAVODirectoryApplicationSupport, PAVODirectoryCaches, PAVODirectoryTemporary}) {
        fs::path root = folderPath(code, p);
        if (root.empty() || !isWithin(root, lexical)) continue;
        // A link inside the folder must not lead out of it.
        fs::path realRoot = realPath(root);
        // The root is resolved too, because the data folder may itself be reached through a link;
        // comparing a resolved path with an unresolved root would then refuse every file. The
        // answer keeps the path as written, so an operation on a link meets the link by its own
        // name.
        if (!realRoot.empty() && isWithin(realRoot, real)) return fileURL(lexical);
    }
    return nullptr;
}

// Turns the accepted kinds of object into a checked URL: a URL, an open file, or a text that is a
// file URL, an absolute path or a path relative to Documents. An empty text gives nil here,
// whereas urlFromObject takes it as the manager's folder. Other kinds give nil.
Ref<NSURL> PAVOFileManager::URLFromObjectInProject(NSObject *object, NSObject *project) {
    if (!object) return nullptr;
    if (auto *url = dynamic_cast<NSURL *>(object)) return containedURL(url, project);
    if (auto *file = dynamic_cast<PAVOFile *>(object)) return containedURL(file->url().get(), project);
    auto *text = dynamic_cast<NSString *>(object);
    if (!text) return nullptr;
    const std::string &s = text->utf8();
    if (s.starts_with("file://")) return containedURL(NSURL::URLWithString(text).get(), project);
    if (s.empty()) return nullptr;
    if (s[0] == '/') return containedURL(fileURL(s).get(), project);
    return URLWithPath_inDirectory_project(text, PAVODirectoryDocuments, project);
}

// Works for the running project and counts relative texts from Documents, whatever folder a
// particular manager is set to.
Ref<NSURL> PAVOFileManager::URLFromObject(NSObject *object) {
    return URLFromObjectInProject(object, pavo::bridge::currentProject().get());
}

Ref<NSURL> PAVOFileManager::URLWithProperties_project(NSDictionary *properties, NSObject *project) {
    if (!properties) return nullptr;
    auto *path = dynamic_cast<NSString *>(properties->objectForKey("path"_ns.get()));
    if (!path || path->utf8().empty()) return nullptr;
    std::optional<std::string> decoded = pavo::foundation::percentDecode(path->utf8());
    std::string plain = decoded ? *decoded : path->utf8();
    if (plain.size() >= 3 && plain.starts_with("..")) return nullptr;
    // A dictionary without a numeric "directory" means the temporary folder, while the dictionary
    // made by defaultProperties names Documents.
    NSUInteger code = PAVODirectoryTemporary;
    if (auto *n = dynamic_cast<NSNumber *>(properties->objectForKey("directory"_ns.get())))
        code = n->unsignedLongLongValue();
    return URLWithPath_inDirectory_project(path, code, project);
}

// Only makes up a name from a fresh UUID, "tmp" being the extension when none is given; the file
// itself is not created. Without a running project the system-wide temporary folder takes the
// place of the project's.
Ref<NSURL> PAVOFileManager::URLToTempFileWithExtension(NSString *extension) {
    std::string ext = extension && !extension->utf8().empty() ? extension->utf8() : "tmp";
    std::string name = NSUUID::UUID()->UUIDString()->utf8() + "." + ext;
    Ref<NSURL> folder = URLForDirectory_project(PAVODirectoryTemporary, pavo::bridge::currentProject().get());
    fs::path base =
        folder ? fs::path(pathOfURL(folder.get())) : fs::path(NSFileManager::temporaryDirectoryPath());
    // Keeps the last path component only, so an extension containing a slash does not name a
    // deeper folder.
    return fileURL(base / fs::path(name).filename());
}

Ref<NSMutableDictionary> PAVOFileManager::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithUnsignedLongLong(PAVODirectoryDocuments), "directory"_ns);
    return d;
}

// ---- instance operations ----

Ref<NSObject> PAVOFileManager::projectOrRunning() const {
    // A manager made without a project works on the one that is running at the time of the call,
    // so its answers can change between calls.
    if (Ref<MKProject> p = project()) return p;
    return pavo::bridge::currentProject();
}

// Setting the same code again queues no run, which spares a listing when a binding repeats its
// value.
void PAVOFileManager::setDirectory(NSUInteger code) {
    if (code == directory_) return;
    directory_ = code;
    scheduleRun();
}

void PAVOFileManager::setPath(NSString *path) {
    // The pointer test also covers nil set over nil; the comparison by content is reached only
    // when both texts exist. Clearing a path that was set does count as a change.
    if (path == path_.get() || (path && path_ && path->isEqual(path_.get()))) return;
    path_ = path;
    scheduleRun();
}

// Inherits the side effect of URLForDirectory_project: asking for the path of a data folder
// creates it.
Ref<NSString> PAVOFileManager::directoryPath(NSUInteger code) const {
    Ref<NSURL> url = URLForDirectory_project(code, projectOrRunning().get());
    return url ? url->path() : nullptr;
}

// Resolves the argument of the instance operations. Nil and empty text mean the manager's folder,
// and relative text counts from directory_, not from path_: with Caches as directory and "img" as
// path, "a.png" is Caches/a.png. Absolute paths, file URLs and other objects take the common route
// of URLFromObjectInProject.
Ref<NSURL> PAVOFileManager::urlFromObject(NSObject *object) const {
    Ref<NSObject> p = projectOrRunning();
    if (!object) return URLForDirectory_project(directory_, p.get());
    if (auto *text = dynamic_cast<NSString *>(object)) {
        const std::string &s = text->utf8();
        if (!s.starts_with("/") && !s.starts_with("file://"))
            return URLWithPath_inDirectory_project(text, directory_, p.get());
    }
    return URLFromObjectInProject(object, p.get());
}

namespace {
// The plain path for system calls. It is empty when the argument was refused, and each caller must
// test for that before using it.
std::string resolved(const PAVOFileManager *m, NSObject *file) {
    return pathOfURL(m->urlFromObject(file).get());
}
} // namespace

BOOL PAVOFileManager::exists(NSObject *file) const {
    std::string p = resolved(this, file);
    std::error_code error;
    // Looks at the entry itself rather than at what it points to, so a link whose target is gone
    // still exists.
    return !p.empty() && fs::exists(fs::symlink_status(p, error)) ? YES : NO;
}

BOOL PAVOFileManager::isReadable(NSObject *file) const {
    std::string p = resolved(this, file);
    return !p.empty() && ::access(p.c_str(), R_OK) == 0 ? YES : NO;
}

BOOL PAVOFileManager::isWritable(NSObject *file) const {
    std::string p = resolved(this, file);
    return !p.empty() && ::access(p.c_str(), W_OK) == 0 ? YES : NO;
}

BOOL PAVOFileManager::isExecutable(NSObject *file) const {
    std::string p = resolved(this, file);
    return !p.empty() && ::access(p.c_str(), X_OK) == 0 ? YES : NO;
}

BOOL PAVOFileManager::isDeletable(NSObject *file) const {
    std::string p = resolved(this, file);
    if (p.empty() || ::access(p.c_str(), F_OK) != 0) return NO;
    // Deleting writes the folder that holds the entry.
    std::string parent = fs::path(p).parent_path().string();
    // Removing an entry takes write and search permission on its folder; the permissions of the
    // entry itself do not matter.
    return ::access(parent.c_str(), W_OK | X_OK) == 0 ? YES : NO;
}

BOOL PAVOFileManager::isDirectory(NSObject *file) const {
    std::string p = resolved(this, file);
    std::error_code error;
    return !p.empty() && fs::is_directory(p, error) ? YES : NO;
}

// Both ends are resolved before anything is touched, so a source or destination outside the
// project's folders leaves both as they were.
BOOL PAVOFileManager::copy_dest(NSObject *from, NSObject *to) const {
    std::string a = resolved(this, from), b = resolved(this, to);
    if (a.empty() || b.empty()) return NO;
    return NSFileManager::defaultManager()->copyItemAtPath_toPath(NSString::fromUTF8(a),
                                                                  NSString::fromUTF8(b));
}

BOOL PAVOFileManager::move_dest(NSObject *from, NSObject *to) const {
    std::string a = resolved(this, from), b = resolved(this, to);
    if (a.empty() || b.empty()) return NO;
    return NSFileManager::defaultManager()->moveItemAtPath_toPath(NSString::fromUTF8(a),
                                                                  NSString::fromUTF8(b));
}

BOOL PAVOFileManager::deleteItem(NSObject *file) const {
    std::string p = resolved(this, file);
    if (p.empty()) return NO;
    // The app's folders themselves stay; only what is inside them goes.
    Ref<NSObject> proj = projectOrRunning();
    // A nil or empty argument resolves to the manager's own folder, so without this loop such a
    // call would remove the folder with everything in it.
    for (NSUInteger code = PAVODirectoryProject; code <= PAVODirectoryTemporary; ++code)
        if (fs::path(p).lexically_normal() == folderPath(code, asProject(proj.get()))) return NO;
    return NSFileManager::defaultManager()->removeItemAtPath(NSString::fromUTF8(p));
}

BOOL PAVOFileManager::createDirectory(NSObject *file) const {
    std::string p = resolved(this, file);
    if (p.empty()) return NO;
    return NSFileManager::defaultManager()->createDirectoryAtPath(NSString::fromUTF8(p));
}

// Gives sorted names, not paths or URLs, and leaves out those starting with a dot. Nil means the
// argument was refused; a folder that is missing gives an empty array. If reading breaks off
// midway, the names found so far are returned, unlike in run, which then discards the listing.
Ref<NSArray> PAVOFileManager::contentsOfDirectory(NSObject *folder) const {
    std::string p = resolved(this, folder);
    if (p.empty()) return nullptr;
    Ref<NSMutableArray> names = NSMutableArray::array();
    std::error_code error;
    std::vector<std::string> found;
    for (fs::directory_iterator it(p, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(".")) found.push_back(std::move(name));
    }
    std::sort(found.begin(), found.end());
    for (const std::string &name : found)
        names->addObject(NSString::fromUTF8(name));
    return names;
}

// Builds text only and does not check the joined path; that happens when the text is handed to
// another operation. A leading slash in the component is dropped so that it cannot replace the
// folder. When the folder is refused, the component comes back alone.
Ref<NSString> PAVOFileManager::appendPath_component(NSObject *file, NSString *component) const {
    std::string p = resolved(this, file);
    std::string c = component ? component->utf8() : std::string();
    if (p.empty()) return NSString::fromUTF8(c);
    return NSString::fromUTF8((fs::path(p) / fs::path(c).relative_path()).string());
}

BOOL PAVOFileManager::createFile_withContent(NSObject *file, NSObject *content) const {
    // Converted before the file is touched, so content of an unsupported kind leaves an existing
    // file unchanged.
    Ref<NSData> bytes = contentBytes(content);
    std::string p = resolved(this, file);
    if (!bytes || p.empty()) return NO;
    std::error_code error;
    if (fs::is_directory(p, error)) return NO;
    return bytes->writeToFile_atomically(NSString::fromUTF8(p), YES);
}

Ref<NSData> PAVOFileManager::readData(NSObject *file) const {
    return readWholeFile(resolved(this, file));
}

Ref<NSString> PAVOFileManager::readString(NSObject *file) const {
    Ref<NSData> data = readData(file);
    if (!data) return nullptr;
    // UTF-8 is the only encoding tried. The size limit of readWholeFile applies here as well,
    // since the bytes come from readData.
    return NSString::stringWithBytes_encoding(data->view(), NSUTF8StringEncoding);
}

// Like extension and pathOf, this works on the resolved URL alone: the file need not exist, but it
// must lie in the project's folders, else the answer is nil.
Ref<NSString> PAVOFileManager::name(NSObject *file) const {
    Ref<NSURL> url = urlFromObject(file);
    return url ? url->lastPathComponent() : nullptr;
}

Ref<NSString> PAVOFileManager::extension(NSObject *file) const {
    Ref<NSURL> url = urlFromObject(file);
    return url ? url->pathExtension() : nullptr;
}

Ref<NSString> PAVOFileManager::pathOf(NSObject *file) const {
    Ref<NSURL> url = urlFromObject(file);
    return url ? url->path() : nullptr;
}

Ref<NSObject> PAVOFileManager::open_mode(NSObject *file, NSInteger mode) const {
    // Relative texts count from the manager's folder, as for every other operation.
    Ref<NSURL> url = urlFromObject(file);
    if (!url) return nullptr;
    Ref<PAVOFile> opened =
        PAVOFile::alloc()->initWithURLObject_mode(url.get(), mode, projectOrRunning().get());
    return opened;
}

// ---- the listing ----

void PAVOFileManager::scheduleRun() {
    // Several changes in one turn of the main queue cause one listing. Setting directory and then
    // path queues two blocks; the first runs and clears the flag, the second finds it NO and does
    // nothing. A direct call of run before then cancels them in the same way.
    needsToRun_ = YES;
    // The queued block must not keep the manager alive; if it has been released by then, no run
    // takes place.
    Weak<PAVOFileManager> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<PAVOFileManager> self = weak.lock();
        if (self && self->needsToRun_) self->run();
    });
}

// Lists the folder synchronously on the calling thread. Each way out sets entries_ first and then
// calls finishRun once, so listeners that ask for rows get the state belonging to this run.
void PAVOFileManager::run() {
    needsToRun_ = NO;
    std::call_once(g_tablesBuilt, [] { g_tablesReady = true; });
    PAVODataSet::run();
    Ref<NSURL> base = URLForDirectory_project(directory_, projectOrRunning().get());
    // Having no folder, for example without any project, is not reported as an error: the run
    // finishes normally with zero rows.
    if (!base) {
        entries_ = nullptr;
        finishRun(nullptr);
        return;
    }
    fs::path folder = pathOfURL(base.get());
    if (path_ && !path_->utf8().empty()) {
        Ref<NSURL> sub = URLWithPath_inDirectory_project(path_.get(), directory_, projectOrRunning().get());
        // Here a path was given but refused, which does fail the run, unlike a missing base
        // folder.
        if (!sub) {
            entries_ = nullptr;
            finishRun(NSError::make("NSCocoaErrorDomain"_ns.get(), 260,
                                    "The folder \"" + path_->utf8() + "\" lies outside the app's folders."));
            return;
        }
        folder = pathOfURL(sub.get());
        // The error can be ignored because the folder test below reports a folder that could not
        // be made.
        std::error_code ignored;
        if (createSubDirIfNeeded_) fs::create_directories(folder, ignored);
    }
    std::error_code error;
    std::vector<fs::path> found;
    if (!fs::is_directory(folder, error)) {
        entries_ = nullptr;
        // Tells a path that leads to something other than a folder (ENOTDIR) from one that leads
        // nowhere (ENOENT).
        finishRun(pavo::foundation::fileError(fs::exists(folder, error) ? ENOTDIR : ENOENT, false,
                                              folder.string()));
        return;
    }
    // The error_code forms keep the iterator from throwing; a failure while opening or advancing
    // ends the loop and is picked up after it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->path().filename().string().starts_with(".")) found.push_back(it->path());
    if (error) {
        entries_ = nullptr;
        finishRun(pavo::foundation::fileError(error.value(), false, folder.string()));
        return;
    }
    // The system returns entries in no fixed order, so sorting is what keeps row numbers stable
    // between runs. As the parent is the same, names decide, by character code: "B" comes before
    // "a".
    std::sort(found.begin(), found.end());
    std::vector<Ref<NSObject>> urls;
    for (const fs::path &p : found)
        urls.push_back(fileURL(p));
    entries_ = NSArray::arrayWithVector(std::move(urls));
    finishRun(nullptr);
}

// Closes a run. The running flag and the error are set before anything is announced, so a listener
// reads the final state. A nil error clears the one left by an earlier run.
void PAVOFileManager::finishRun(Ref<NSError> error) {
    setRunning(NO);
    setError(error.get());
    if (error) {
        queueScriptEvent(DATASET_EVENT_DID_FAIL);
    } else {
        // Queued ahead of the finish event, so scripts get the new value first. A failed run
        // queues no new value.
        queueNewValue(nullptr);
        queueScriptEvent(DATASET_EVENT_DID_FINISH);
    }
    notifyRunDidEnd();
    if (error)
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error.get(), YES);
    else
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

NSInteger PAVOFileManager::rows() {
    return entries_ ? NSInteger(entries_->count()) : 0;
}

// Zero until the first run of any manager in the process, then 32 for all of them, even one that
// has not listed anything yet. nameForColumn does not depend on this and answers names from the
// start.
NSInteger PAVOFileManager::columns() {
    return g_tablesReady ? NSInteger(kColumnNames.size()) : 0;
}

Ref<NSObject> PAVOFileManager::nameForColumn(NSInteger column) {
    if (column < 0 || column >= NSInteger(kColumnNames.size())) return nullptr;
    return NSString::fromUTF8(kColumnNames[size_t(column)]);
}

Ref<NSObject> PAVOFileManager::valueForRow_column(NSInteger row, NSInteger column) {
    // Row -1 is the header row and gives the column's name, even before a listing exists.
    if (row == -1) return nameForColumn(column);
    if (row < 0 || row >= rows() || column < 0 || column >= NSInteger(kColumnNames.size())) return nullptr;
    auto *url = dynamic_cast<NSURL *>(entries_->objectAtIndex(NSUInteger(row)));
    std::string p = pathOfURL(url);
    struct stat link {
    }, target{};
    // The entry is examined now rather than when it was listed, so values are current, and a row
    // whose file has since been deleted reads as nil in each column.
    if (p.empty() || ::lstat(p.c_str(), &link) != 0) return nullptr;
    bool isLink = S_ISLNK(link.st_mode);
    // Attributes describe the target of a link where it can be reached, else the link itself. A
    // link to a folder thus has YES in both column 3 and column 4; one with a missing target has
    // NO in columns 2 and 3.
    const struct stat &st = (isLink && ::stat(p.c_str(), &target) == 0) ? target : link;
    std::string name = fs::path(p).filename().string();
    switch (column) {
    case 0:
    case 1: return NSString::fromUTF8(name);
    case 2: return boolNumber(S_ISREG(st.st_mode));
    case 3: return boolNumber(S_ISDIR(st.st_mode));
    case 4: return boolNumber(isLink);
    case 5: return boolNumber(p == "/");
    case 6:
    case 7:
    case 8:
    case 10:
    // These columns have a fixed answer, so a reader gets NO rather than nil.
    case 26: return boolNumber(false);
    case 9: return boolNumber(name.starts_with("."));
    case 12: return dateOf(st.st_atim);
    case 13: return dateOf(st.st_mtim);
    case 14: return dateOf(st.st_ctim);
    case 15: return fileURL(fs::path(p).parent_path());
    // Only folders and other items are told apart; the file's extension plays no part in the type.
    case 17: return S_ISDIR(st.st_mode) ? "public.folder"_ns : "public.data"_ns;
    case 20: return NSNumber::numberWithUnsignedLongLong(st.st_ino);
    case 21: return NSNumber::numberWithUnsignedLongLong(st.st_dev);
    case 22: return boolNumber(::access(p.c_str(), R_OK) == 0);
    case 23: return boolNumber(::access(p.c_str(), W_OK) == 0);
    case 24: return boolNumber(::access(p.c_str(), X_OK) == 0);
    case 27: return NSString::fromUTF8(p);
    case 31:
        // Tested first because st may describe the target: a link to a folder would otherwise be
        // called a directory here.
        if (isLink) return "NSFileTypeSymbolicLink"_ns;
        if (S_ISDIR(st.st_mode)) return "NSFileTypeDirectory"_ns;
        if (S_ISREG(st.st_mode)) return "NSFileTypeRegular"_ns;
        return "NSFileTypeUnknown"_ns;
    default: return nullptr; // what this platform does not keep (creation dates, icons, volumes)
    }
}
