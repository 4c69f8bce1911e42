// Files and folders over std::filesystem, and the standard folders of the
// player's data folder (ARCHITECTURE §1: the documents directory is the data
// folder itself):
//   documents            <data>
//   caches               <data>/Library/Caches
//   application support  <data>/Library/Application Support
//   preferences          <data>/Library/Preferences (user defaults)
//   temporary            <data>/tmp
// The data folder is process-wide (a documented singleton setting): the host
// sets it from --data-dir; otherwise $XDG_DATA_HOME/pavo-player, or
// ~/.local/share/pavo-player. Failures answer NO or nil with an NSError of the
// Cocoa domain; nothing throws.
#pragma once

#include "platform/objc/NSObject.h"

#include <string>

class NSArray;
class NSData;
class NSDictionary;
class NSError;

enum NSSearchPathDirectory : NSUInteger {
    NSApplicationSupportDirectory = 14,
    NSCachesDirectory = 13,
    NSDocumentDirectory = 9,
    NSLibraryDirectory = 5,
};
enum NSSearchPathDomainMask : NSUInteger {
    NSUserDomainMask = 1,
};

extern NSString *const NSFileType;
extern NSString *const NSFileTypeDirectory;
extern NSString *const NSFileTypeRegular;
extern NSString *const NSFileTypeSymbolicLink;
extern NSString *const NSFileTypeUnknown;
extern NSString *const NSFileSize;
extern NSString *const NSFileModificationDate;
extern NSString *const NSFilePosixPermissions;

class NSFileManager : public NSObject {
    PAVO_OBJC_CLASS(NSFileManager, NSObject)
  public:
    NSFileManager() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSFileManager> &b);

    static NSFileManager *defaultManager();
    static void setDataFolderPath(const std::string &path);
    static std::string dataFolderPath();
    // The folder's path (made when missing); empty for an unknown folder.
    static std::string pathForDirectory(NSSearchPathDirectory directory);
    static std::string temporaryDirectoryPath();

    BOOL fileExistsAtPath(NSString *path) const;
    BOOL fileExistsAtPath_isDirectory(NSString *path, BOOL *isDirectory) const;
    BOOL isReadableFileAtPath(NSString *path) const;
    BOOL createDirectoryAtPath_withIntermediateDirectories_attributes_error(NSString *path,
                                                                            BOOL intermediates,
                                                                            NSDictionary *attributes,
                                                                            Ref<NSError> *error);
    BOOL createDirectoryAtPath(NSString *path) {
        return createDirectoryAtPath_withIntermediateDirectories_attributes_error(path, YES, nullptr,
                                                                                  nullptr);
    }
    // Replaces an existing file; nil contents make an empty file.
    BOOL createFileAtPath_contents_attributes(NSString *path, NSData *contents, NSDictionary *attributes);
    Ref<NSData> contentsAtPath(NSString *path) const;
    // The destination must not exist yet (as on the platform).
    BOOL copyItemAtPath_toPath_error(NSString *from, NSString *to, Ref<NSError> *error);
    BOOL moveItemAtPath_toPath_error(NSString *from, NSString *to, Ref<NSError> *error);
    // Folders go with everything in them.
    BOOL removeItemAtPath_error(NSString *path, Ref<NSError> *error);
    // Names in the folder, sorted; nil for a missing folder.
    Ref<NSArray> contentsOfDirectoryAtPath_error(NSString *path, Ref<NSError> *error) const;
    // Every path below the folder, relative to it, sorted.
    Ref<NSArray> subpathsOfDirectoryAtPath_error(NSString *path, Ref<NSError> *error) const;
    Ref<NSDictionary> attributesOfItemAtPath_error(NSString *path, Ref<NSError> *error) const;
    Ref<NSString> currentDirectoryPath() const;

    // Forms for the runtime's registered methods.
    BOOL removeItemAtPath(NSString *path) { return removeItemAtPath_error(path, nullptr); }
    BOOL copyItemAtPath_toPath(NSString *from, NSString *to) {
        return copyItemAtPath_toPath_error(from, to, nullptr);
    }
    BOOL moveItemAtPath_toPath(NSString *from, NSString *to) {
        return moveItemAtPath_toPath_error(from, to, nullptr);
    }
    Ref<NSArray> contentsOfDirectoryAtPath(NSString *path) const {
        return contentsOfDirectoryAtPath_error(path, nullptr);
    }
};

// The standard folders as paths (one element), as on the platform.
Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                 NSSearchPathDomainMask domains, BOOL expandTilde);
// The temporary folder, with a trailing '/'.
Ref<NSString> NSTemporaryDirectory();
Ref<NSString> NSHomeDirectory();
