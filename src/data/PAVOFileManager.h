// A running app's file system: the folders its directory codes name, the
// scripts' file operations, and a grid data set listing one folder.
//
// Every path a script hands over is confined to the app's own folders: the
// project package (code 300, holding 301) and the folders of codes 302 to 306,
// each named by the project's UUID inside one of the player's standard
// folders. A reference that lands anywhere else (an absolute path, a
// "file://" text, a ".." or a link that leaves those folders, another app's
// UUID folder) resolves to nothing, so the operation answers NO or nil. A
// UUID that is not a plain folder name gives the project no folders at all.
//
// Whole-file writes go through a temporary file in the target's folder that
// is renamed over the target, so a failed write leaves the old file.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSURL.h"

#include <mutex>
#include <string>
#include <vector>

class MKProject;
class NSData;

enum PAVODirectoryCode : NSUInteger {
    PAVODirectoryProject = 300,
    PAVODirectoryAssets = 301,
    PAVODirectoryDocuments = 302,
    PAVODirectoryInbox = 303,
    PAVODirectoryApplicationSupport = 304,
    PAVODirectoryCaches = 305,
    PAVODirectoryTemporary = 306,
};

class PAVOFileManager : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOFileManager, PAVODataSet)
  public:
    PAVOFileManager() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOFileManager> &b);

    // ---- Class operations: where an app's files live ----

    // The folder of a directory code (0 is 300); nil without a project, a
    // usable UUID or for another code. Folders 302 to 306 are made on each ask.
    static Ref<NSURL> URLForDirectory_project(NSUInteger code, NSObject *project);
    // The code's folder with the path appended; nil when the path leaves the
    // app's folders.
    static Ref<NSURL> URLWithPath_inDirectory_project(NSString *path, NSUInteger code, NSObject *project);
    // A URL, a PAVOFile, "file://" text or path text as a file URL inside the
    // running app's folders (relative text counts from its documents folder);
    // nil for anything else.
    static Ref<NSURL> URLFromObject(NSObject *object);
    // The same for a given project.
    static Ref<NSURL> URLFromObjectInProject(NSObject *object, NSObject *project);
    // {"path", "directory" (306 when absent)}; nil for a missing path or one
    // that begins with "..".
    static Ref<NSURL> URLWithProperties_project(NSDictionary *properties, NSObject *project);
    // A fresh name "<UUID>.<extension or tmp>" in the running app's temporary
    // folder (the player's when no app runs); no file is made.
    static Ref<NSURL> URLToTempFileWithExtension(NSString *extension);
    // {"directory": 302}.
    static Ref<NSMutableDictionary> defaultProperties();

    // The file URL when `url` is a file URL inside one of the project's
    // folders (links resolved), else nil.
    static Ref<NSURL> containedURL(NSURL *url, NSObject *project);
    // Letters, digits, '-', '_', '.', no leading dot, at most 128 bytes.
    static bool isPlainFolderName(const std::string &name);

    // ---- Instance operations: the scripts' file API ----

    // initWithProject:objectID: with the answer typed (0xFFFFFFFF: no project object).
    static Ref<PAVOFileManager> make(NSObject *project, uint32_t objectID = 0xFFFFFFFF);

    NSUInteger directory() const { return directory_; }
    void setDirectory(NSUInteger code);
    Ref<NSString> path() const { return path_; }
    void setPath(NSString *path);
    BOOL createSubDirIfNeeded() const { return createSubDirIfNeeded_; }
    void setCreateSubDirIfNeeded(BOOL create) { createSubDirIfNeeded_ = create; }
    // The project given at load time, else the running one.
    Ref<NSObject> projectOrRunning() const;

    Ref<NSString> directoryPath(NSUInteger code) const; // "directory:"
    Ref<NSURL> urlFromObject(NSObject *object) const;
    BOOL exists(NSObject *file) const;
    BOOL isReadable(NSObject *file) const;
    BOOL isWritable(NSObject *file) const;
    BOOL isExecutable(NSObject *file) const;
    BOOL isDeletable(NSObject *file) const;
    BOOL isDirectory(NSObject *file) const;
    BOOL copy_dest(NSObject *from, NSObject *to) const;
    BOOL move_dest(NSObject *from, NSObject *to) const;
    BOOL deleteItem(NSObject *file) const; // "delete:"
    BOOL createDirectory(NSObject *file) const;
    Ref<NSArray> contentsOfDirectory(NSObject *folder) const;
    Ref<NSString> appendPath_component(NSObject *file, NSString *component) const;
    BOOL createFile_withContent(NSObject *file, NSObject *content) const;
    Ref<NSData> readData(NSObject *file) const;
    Ref<NSString> readString(NSObject *file) const;
    Ref<NSString> name(NSObject *file) const;
    Ref<NSString> extension(NSObject *file) const;
    Ref<NSString> pathOf(NSObject *file) const; // "path:"
    Ref<NSObject> open_mode(NSObject *file, NSInteger mode) const;

    // ---- The listing ----

    void run() override;
    NSInteger rows() override;
    NSInteger columns() override;
    Ref<NSObject> nameForColumn(NSInteger column) override;
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    // The listing run is scheduled by setDirectory:/setPath:; YES until it runs.
    BOOL needsToRun() const { return needsToRun_; }

    // Files read whole are refused past this size (bytes).
    static constexpr uint64_t kMaxWholeFileBytes = uint64_t(256) << 20;

  private:
    void scheduleRun();
    void finishRun(Ref<NSError> error);

    Ref<NSArray> entries_; // file URLs of the last listing, or nil
    BOOL needsToRun_ = NO;
    BOOL createSubDirIfNeeded_ = NO;
    NSUInteger directory_ = 0;
    Ref<NSString> path_;
};
