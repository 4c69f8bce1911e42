/*
 * Keeps the list of installed apps, its archive on disk and the app folders in step. Start-up
 * first settles interrupted installs, then reads the list. Both ways of adding an app end in
 * install(), which unpacks into a scratch folder, checks the package, swaps it into place by
 * renames and only then changes and saves the list. A failed check therefore leaves an installed
 * app with the same folder name as it was. Errors there go through fail(), which records
 * lastError_ and passes the message to the handler or an alert.
 */
#include "player/PVSpringboardManager.h"

#include "data/PAVOPreferences.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIAlertView.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

PAVO_OBJC_REGISTER(PVSpringboardManager)

namespace fs = std::filesystem;

namespace {

const char *const kListFile = "ProjectsList.plist";

std::string pathOf(NSURL *url) {
    return url ? url->path()->utf8() : std::string();
}

// The first entry, in sorted deep-listing order, whose path ends with
// "pavoproject": a package folder sorts before anything inside it.
std::string findPackage(const std::string &folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string p = it->path().string();
        // The iterator promises no order, so matches are gathered and the smallest is taken:
        // "s/A.pavoproject" is chosen over "s/A.pavoproject/B.pavoproject". The number 11 is the
        // length of "pavoproject".
        if (p.size() >= 11 && p.compare(p.size() - 11, 11, "pavoproject") == 0) found.push_back(p);
    }
    if (found.empty()) return {};
    return *std::min_element(found.begin(), found.end());
}

// Whether the package holds the file a project opens as its database ("app",
// else "app.pavo"), as a plain file: opening a package without one would make
// an empty project.
bool holdsDatabase(const std::string &package) {
    std::error_code ec;
    fs::file_status app = fs::symlink_status(fs::path(package) / "app", ec);
    // An "app" entry of whatever kind settles the answer: a folder or a link there gives false
    // without trying "app.pavo", because symlink_status reports the link and not its target.
    if (fs::exists(app)) return fs::is_regular_file(app);
    return fs::is_regular_file(fs::symlink_status(fs::path(package) / "app.pavo", ec));
}

// Leading white space and one sign allowed; 0 when no digits follow.
long leadingNumber(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    const char *start = text.c_str() + i;
    char *end = nullptr;
    long v = std::strtol(start, &end, 10);
    // " 12b" gives 12 and "b12" gives 0. A missing number and a real 0 look alike, which is why
    // untitledName counts only values from 1 up.
    return end == start ? 0 : v;
}

// The names inside a folder reach the disk before it is renamed into place.
void syncFolder(const std::string &path) {
    // Flushing is best effort: when the folder cannot be opened, the install goes on and nothing
    // is reported.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// What an install cut short by a crash leaves in the projects folder: a
// scratch folder is dropped; an app folder moved aside (".replaced-NAME")
// goes back when NAME is missing, so a listed app is never lost.
void recoverInterruptedInstalls(const std::string &projects) {
    std::error_code ec;
    // The paths are gathered before one is touched, because an open directory iterator need not
    // notice entries that are removed or renamed under it.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec))
        leftovers.push_back(it->path());
    for (const fs::path &p : leftovers) {
        const std::string name = p.filename().string();
        std::error_code e;
        if (name.rfind(".incoming-", 0) == 0) {
            fs::remove_all(p, e);
        } else if (name.rfind(".replaced-", 0) == 0) {
            // Skips the 10 characters of ".replaced-", so ".replaced-Game" gives "Game". If the
            // folder "Game" exists, the new version had already taken its place and the old copy
            // is deleted.
            const std::string app = name.substr(10);
            const fs::path home = p.parent_path() / app;
            if (pavo::player::isSafeFolderName(app) && !fs::exists(home, e))
                fs::rename(p, home, e);
            else
                fs::remove_all(p, e);
        }
    }
}

bool writeFileAtomically(const std::string &path, const NSData *data) {
    // The temporary file lies beside the real one, so the rename stays within one file system and
    // the old list is not overwritten while the new one is being written.
    const std::string temp = path + ".saving";
    {
        // The inner block closes the stream, and so flushes what it still buffers, before the file
        // gets its real name.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data->bytes()), std::streamsize(data->length()));
        if (!out.good()) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

} // namespace

void PVSpringboardManager::registerClass(pavo::objc::ClassBuilder<PVSpringboardManager> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.method("saveProjectsList", &PVSpringboardManager::saveProjectsList)
        .method("removeApp:", &PVSpringboardManager::removeApp);
}

PVSpringboardManager::~PVSpringboardManager() {
    // The list exists only once initWithDocumentsDirectory has run; before that there is nothing
    // to save.
    if (projectsListed_) saveProjectsList();
}

PVSpringboardManager *PVSpringboardManager::springboard() {
    static Ref<PVSpringboardManager> shared;
    static std::once_flag once;
    // Simultaneous first callers wait here until the one manager is built and its list loaded.
    std::call_once(once, [] {
        Ref<NSString> documents = NSString::fromUTF8(NSFileManager::pathForDirectory(NSDocumentDirectory));
        shared =
            alloc()->initWithDocumentsDirectory(NSURL::fileURLWithPath_isDirectory(documents.get(), YES));
    });
    return shared.get();
}

Ref<PVSpringboardManager> PVSpringboardManager::initWithDocumentsDirectory(NSURL *documents) {
    PVSpringboardApp::class_(); // its archiving hook must be registered before the list is read
    documentsDirectory_ = documents;
    loadProjectsList();
    return Ref<PVSpringboardManager>(this);
}

Ref<NSURL> PVSpringboardManager::projectsDirectory() const {
    Ref<NSURL> url = documentsDirectory_->URLByAppendingPathComponent_isDirectory("PAVO-Projects"_ns, YES);
    std::error_code ec;
    // Created on each call, so callers can use the folder right away even if it has been deleted
    // meanwhile. A failure is not reported here.
    fs::create_directories(pathOf(url.get()), ec);
    return url;
}

void PVSpringboardManager::loadProjectsList() {
    projectsListed_ = NSMutableArray::array();
    // Recovery comes before the list is read, so an app folder that was moved aside is back under
    // its name when its record is used.
    recoverInterruptedInstalls(pathOf(projectsDirectory().get()));
    const std::string listPath = pathOf(documentsDirectory_.get()) + "/" + kListFile;
    std::error_code ec;
    // No file means a start with no saved apps, not a damaged list, so nothing is set aside.
    if (!fs::exists(listPath, ec)) return;
    Ref<NSData> data = NSData::dataWithContentsOfFile(NSString::fromUTF8(listPath));
    Ref<NSError> error;
    Ref<NSObject> root =
        data ? NSKeyedUnarchiver::unarchivedObject(data.get(), {"PVSpringboardApp"}, &error) : nullptr;
    bool good = root && root->isKindOfClass(NSArray::class_());
    // Accepted records wait here until the whole list has passed; a bad last record leaves
    // projectsListed_ empty, not half filled.
    std::vector<Ref<PVSpringboardApp>> apps;
    if (good) {
        auto *list = static_cast<NSArray *>(root.get());
        for (NSUInteger i = 0; good && i < list->count(); i++) {
            NSObject *o = list->objectAtIndex(i);
            // A record whose file name could leave the projects folder makes the whole list suspect.
            good = o->isKindOfClass(PVSpringboardApp::class_()) &&
                   pavo::player::isSafeFolderName(static_cast<PVSpringboardApp *>(o)->fileName()->utf8());
            if (good) apps.emplace_back(static_cast<PVSpringboardApp *>(o));
        }
    }
    if (!good) {
        // Kept aside for whoever wants to look; the player starts with no apps.
        fs::rename(listPath, listPath + ".corrupt", ec);
        return;
    }
    Ref<NSURL> base = projectsDirectory();
    for (const Ref<PVSpringboardApp> &app : apps) {
        // The archived base is the app's own folder, so it is replaced. With the projects folder
        // as base, url() gives PAVO-Projects/fileName, even if the documents directory has moved
        // since the save.
        app->setBaseUrl(base.get());
        projectsListed_->addObject(app.get());
    }
}

BOOL PVSpringboardManager::saveProjectsList() {
    Ref<NSError> error;
    Ref<NSData> data = NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(
        projectsListed_.get(), NO, &error);
    // If archiving yields no data, the file is not touched and the previous list stays on disk.
    return data && writeFileAtomically(pathOf(documentsDirectory_.get()) + "/" + kListFile, data.get());
}

Ref<NSString> PVSpringboardManager::MD5String(NSString *text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string &bytes = text->utf8();
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Each byte becomes two uppercase digits, 10 becoming "0A", so the 16 bytes of an MD5 digest
    // make 32 characters.
    for (unsigned i = 0; i < length; i++) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return NSString::fromUTF8(hex);
}

Ref<NSString> PVSpringboardManager::freshFileName() const {
    // "%f" prints six decimals, so the name changes with the microsecond of the clock. Hashing
    // leaves only hex digits, which can name a folder.
    return MD5String(NSString::stringWithFormat("%f", NSDate::date()->timeIntervalSince1970()));
}

Ref<PVSpringboardApp> PVSpringboardManager::listedAppNamed(NSString *fileName) const {
    for (NSUInteger i = 0; i < projectsListed_->count(); i++) {
        auto *app = static_cast<PVSpringboardApp *>(projectsListed_->objectAtIndex(i));
        // Apps are told apart by folder name; display names may repeat.
        if (app->fileName()->isEqualToString(fileName)) return Ref<PVSpringboardApp>(app);
    }
    return nullptr;
}

Ref<NSString> PVSpringboardManager::untitledName() const {
    // With "Untitled" and "Untitled3" listed, number ends at 3 and the result is "Untitled4".
    // "Untitled" alone gives 0 and so "Untitled1". An empty list keeps -1 and gives plain
    // "Untitled".
    long number = -1;
    for (NSUInteger i = 0; i < projectsListed_->count(); i++) {
        NSString *name = static_cast<PVSpringboardApp *>(projectsListed_->objectAtIndex(i))->name();
        if (!name) continue;
        std::string rest = name->utf8();
        for (size_t at; (at = rest.find("Untitled")) != std::string::npos;)
            rest.erase(at, 8);
        // The number may come from a name without "Untitled": "5 Stars" also raises it to 5, so
        // numbers can be skipped.
        const long v = leadingNumber(rest);
        if (v >= 1 && v > number) number = v;
        if (name->utf8() == "Untitled" && number < 0) number = 0;
    }
    if (number == -1) return "Untitled"_ns;
    return NSString::stringWithFormat("%s%ld", "Untitled", number + 1);
}

void PVSpringboardManager::alertForError(NSError *error) {
    Ref<NSString> message = error ? error->localizedDescription() : "Unknown error"_ns;
    // A set handler takes the place of the alert.
    if (errorHandler_) {
        errorHandler_(message->utf8());
        return;
    }
    Ref<UIAlertView> alert = UIAlertView::alloc();
    alert->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("Error"_ns, message, nullptr,
                                                                              "OK"_ns, {});
    alert->show();
}

// Returns null so that callers can leave with "return fail(...)". lastError_ is set first, so it
// is already current when the handler runs.
Ref<PVSpringboardApp> PVSpringboardManager::fail(const std::string &message) {
    lastError_ = message;
    alertForError(NSError::make(NSCocoaErrorDomain, 4, message).get());
    return nullptr;
}

// The second argument is ignored: install() replaces whatever app has the same folder name. The
// fresh file name is provisional, because YES makes install() use the project's UUID. Null data
// only sets lastError_, without an alert.
Ref<PVSpringboardApp> PVSpringboardManager::addProjectWithData_replace(NSData *data, BOOL) {
    lastError_.clear();
    Ref<PVSpringboardApp> app = PVSpringboardApp::alloc();
    app->setFileName(freshFileName());
    app->setBaseUrl(projectsDirectory().get());
    app->setCreationDate(NSDate::date());
    if (!data) {
        lastError_ = "no archive arrived";
        return nullptr;
    }
    // Unpacked straight from the received bytes: writing them out first only to read them back
    // costs a second pass over the whole archive.
    return install(app.get(), nullptr, data, nullptr, YES);
}

// A given name becomes the folder name, and NO keeps install() from putting the UUID in its place.
// A rejected name also deletes the archive, just as install() deletes the archive it is given.
Ref<PVSpringboardApp> PVSpringboardManager::addProjectAtURL_name_replace(NSURL *archive, NSString *name,
                                                                         BOOL) {
    lastError_.clear();
    Ref<PVSpringboardApp> app = PVSpringboardApp::alloc();
    if (name && !pavo::player::isSafeFolderName(name->utf8())) {
        std::error_code ec;
        fs::remove(pathOf(archive), ec);
        return fail("the name '" + name->utf8() + "' cannot name an app's folder");
    }
    app->setFileName(name ? Ref<NSString>(name) : freshFileName());
    app->setBaseUrl(projectsDirectory().get());
    app->setCreationDate(NSDate::date());
    return finalizeApp_toURL_project_updateFileName(app.get(), archive, nullptr, NO);
}

Ref<PVSpringboardApp> PVSpringboardManager::finalizeApp_toURL_project_updateFileName(PVSpringboardApp *app,
                                                                                     NSURL *archive,
                                                                                     MKProject *project,
                                                                                     BOOL updateFileName) {
    return install(app, archive, nullptr, project, updateFileName);
}

// Reads from bytes when they are given, else from archive. app needs its base and file name set
// beforehand and is listed only on success. A project passed in is closed before the app folders
// move.
Ref<PVSpringboardApp> PVSpringboardManager::install(PVSpringboardApp *app, NSURL *archive, NSData *bytes,
                                                    MKProject *project, BOOL updateFileName) {
    const std::string projects = pathOf(projectsDirectory().get());
    // Lying inside the projects folder, the scratch folder can be renamed into place within one
    // file system. The prefix is what recoverInterruptedInstalls looks for after a crash.
    const std::string scratch = projects + "/.incoming-" + freshFileName()->utf8();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // Drops the scratch folder on each way out. After a successful swap the path is gone and there
    // is nothing to remove.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(path, e);
        }
    } cleanup{scratch};

    std::string error;
    const bool extracted =
        bytes ? pavo::player::extractArchive(bytes->bytes(), bytes->length(), scratch, limits, &error)
              : pavo::player::extractArchive(pathOf(archive), scratch, limits, &error);
    // The archive is used up whether or not unpacking worked.
    if (archive) fs::remove(pathOf(archive), ec);
    if (!extracted) return fail("The project could not be installed: " + error);
    std::string package = findPackage(scratch);
    if (package.empty())
        return fail("The project could not be installed: the archive holds no project package");
    if (!holdsDatabase(package))
        return fail("The project could not be installed: its package holds no project database");

    Ref<MKProject> opened = project ? Ref<MKProject>(project) : nullptr;
    auto openAt = [](const std::string &path) {
        return MKProject::alloc()->initWithURL(NSURL::fileURLWithPath(NSString::fromUTF8(path)).get());
    };
    if (updateFileName) {
        if (!opened) opened = openAt(package);
        if (!opened) return fail("The project could not be installed: its package cannot be opened");
        // The UUID decides the folder, so a project with the UUID of an installed app replaces
        // that app. The project is closed before its package is renamed, then opened again from
        // the new path.
        Ref<NSString> uuid = opened->prefForKey("UUID"_ns);
        opened->close();
        opened = nullptr;
        // The UUID comes out of the archive and becomes part of a path, so it is checked before
        // use.
        if (!uuid || !pavo::player::isSafeFolderName(uuid->utf8()))
            return fail("The project could not be installed: its UUID cannot name a folder");
        app->setFileName(uuid.get());
    }

    // The package takes its final name inside the scratch folder, so the swap below is one rename.
    const std::string placed = scratch + "/" + app->fileName()->utf8() + ".pavoproject";
    // For the file name "AB12" the package becomes "AB12.pavoproject" in the scratch folder. Once
    // that folder is renamed to "AB12", packageURL() finds it there.
    if (package != placed) {
        fs::remove_all(placed, ec);
        fs::rename(package, placed, ec);
        if (ec) return fail("The project could not be installed: " + ec.message());
    }
    if (!opened) opened = openAt(placed);
    if (!opened) return fail("The project could not be installed: its package cannot be opened");
    Ref<NSString> projectName = opened->prefForKey("PROJECT_NAME"_ns);
    opened->close();

    const std::string folder = pathOf(app->url().get());
    Ref<PVSpringboardApp> previous = listedAppNamed(app->fileName());
    // Named by the app, so that a crash between the two renames can be undone at the next start.
    const std::string aside = projects + "/.replaced-" + app->fileName()->utf8();
    const bool replacing = fs::exists(folder, ec);
    // The one flush an install makes: the scratch folder's entries, before it takes the app's place.
    syncFolder(scratch);
    if (replacing) {
        // The old version's project is closed before its files are moved aside and deleted.
        if (previous) previous->close();
        // A folder cannot be renamed onto one that has contents, so a leftover of the same name
        // has to go first.
        fs::remove_all(aside, ec);
        fs::rename(folder, aside, ec);
        if (ec) return fail("The project could not be installed: " + ec.message());
    }
    fs::rename(scratch, folder, ec);
    if (ec) {
        // The way back has its own error code, so ec still holds the reason of the failed swap for
        // the message.
        std::error_code back;
        if (replacing) fs::rename(aside, folder, back);
        return fail("The project could not be installed: " + ec.message());
    }
    // The old copy goes only after the new folder is in place. Should this fail, the next start
    // deletes what is left.
    if (replacing) fs::remove_all(aside, ec);

    app->setName(projectName.get());
    // The project's own name comes first, then that of the replaced record, and a made-up one only
    // for a new app.
    if (!app->name()) app->setName(previous ? previous->name() : untitledName().get());
    // The replaced record is dropped and the new one added last, so an updated app moves to the
    // end of the list.
    if (previous) projectsListed_->removeObject(previous.get());
    projectsListed_->addObject(app);
    saveProjectsList();
    return Ref<PVSpringboardApp>(app);
}

BOOL PVSpringboardManager::removeApp(PVSpringboardApp *app) {
    lastError_.clear();
    if (!app) return NO;
    // What the app stored in its preferences goes with it (its project names the suite).
    PAVOPreferences::resetPrefsForProject(app->project());
    app->close();
    const std::string folder = pathOf(app->url().get());
    std::error_code ec;
    // The name is checked first, so remove_all does not run on a path built from a rejected name.
    // A count of 0 means there was nothing to delete; that too returns NO and leaves the app
    // listed.
    if (!pavo::player::isSafeFolderName(app->fileName()->utf8()) || fs::remove_all(folder, ec) == 0 || ec) {
        fail(ec ? ec.message() : "the app's folder cannot be deleted");
        return NO;
    }
    projectsListed_->removeObject(app);
    saveProjectsList();
    return YES;
}
