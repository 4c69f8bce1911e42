// The installed-apps store: turns a received project archive into an
// installed app (PAVO-Projects/<file name>/<file name>.pavoproject inside the
// documents directory), keeps the ordered list of apps in the keyed archive
// "ProjectsList.plist" and removes apps. Main thread only, no locks.
//
// An archive never touches an installed app until it is known good: it is
// unpacked into a hidden scratch folder of the projects folder (names that
// start with a dot are never an app's), its package found and opened, its
// folder name checked, and only then swapped in by rename. A failed, partial
// or hostile transfer leaves the folders and the list as they were.
#pragma once

#include "player/PVArchiveExtractor.h"
#include "player/PVSpringboardApp.h"

#include <functional>
#include <string>

class NSData;
class NSError;

class PVSpringboardManager : public NSObject {
    PAVO_OBJC_CLASS(PVSpringboardManager, NSObject)
  public:
    PVSpringboardManager() = default;
    ~PVSpringboardManager() override;
    static void registerClass(pavo::objc::ClassBuilder<PVSpringboardManager> &b);

    // The shared store over the file manager's documents directory.
    static PVSpringboardManager *springboard();
    // A store over another documents folder; loads its list at once.
    Ref<PVSpringboardManager> initWithDocumentsDirectory(NSURL *documents);

    NSMutableArray *projectsListed() const { return projectsListed_.get(); }
    NSURL *documentsDirectory() const { return documentsDirectory_.get(); }
    // "PAVO-Projects" of the documents directory, made on every request.
    Ref<NSURL> projectsDirectory() const;

    // The USB path: the bytes go to a file of the projects folder first; the
    // app's folder is named by the project's "UUID". nil when nothing was added.
    Ref<PVSpringboardApp> addProjectWithData_replace(NSData *data, BOOL replace);
    // The local-network path: the folder is `name` (a fresh name when nil).
    Ref<PVSpringboardApp> addProjectAtURL_name_replace(NSURL *archive, NSString *name, BOOL replace);
    Ref<PVSpringboardApp> finalizeApp_toURL_project_updateFileName(PVSpringboardApp *app, NSURL *archive,
                                                                   MKProject *project, BOOL updateFileName);
    BOOL removeApp(PVSpringboardApp *app);
    BOOL saveProjectsList();

    // The "Error" alert with one "OK" button, or the error handler when set.
    void alertForError(NSError *error);
    // Where failures go instead of the alert (a headless host prints them).
    void setErrorHandler(std::function<void(const std::string &message)> handler) {
        errorHandler_ = std::move(handler);
    }
    // Why the last add or remove failed; empty after one that worked.
    const std::string &lastError() const { return lastError_; }

    static Ref<NSString> MD5String(NSString *text);
    // The next "Untitled" name for the current list.
    Ref<NSString> untitledName() const;

    pavo::player::ArchiveLimits limits;

  private:
    void loadProjectsList();
    Ref<NSString> freshFileName() const;
    Ref<PVSpringboardApp> fail(const std::string &message);
    Ref<PVSpringboardApp> listedAppNamed(NSString *fileName) const;
    // The common steps for an archive in a file (`archive`, removed once read) or in memory.
    Ref<PVSpringboardApp> install(PVSpringboardApp *app, NSURL *archive, NSData *bytes, MKProject *project,
                                  BOOL updateFileName);

    Ref<NSURL> documentsDirectory_;
    Ref<NSMutableArray> projectsListed_;
    std::function<void(const std::string &)> errorHandler_;
    std::string lastError_;
};
