// The record of one installed app: its folder (baseUrl/fileName), the package
// inside it (fileName/fileName.pavoproject), its display name, when it
// arrived, and its console lines (memory only). It archives itself into
// "ProjectsList.plist" with exactly the keys "baseUrl", "name", "fileName"
// and "date"; the project and the logs are never archived.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"
#include "project/MKProject.h"

class PVSpringboardApp : public NSObject {
    PAVO_OBJC_CLASS(PVSpringboardApp, NSObject)
  public:
    PVSpringboardApp() = default;
    static void registerClass(pavo::objc::ClassBuilder<PVSpringboardApp> &b);

    NSString *name() const { return name_.get(); } // nil when the app has none
    void setName(NSString *name) { name_ = name; }
    NSString *fileName() const { return fileName_.get(); }
    void setFileName(NSString *fileName) { fileName_ = fileName; }
    NSDate *creationDate() const { return creationDate_.get(); }
    void setCreationDate(NSDate *date) { creationDate_ = date; }
    NSURL *baseUrl() const { return baseUrl_.get(); }
    void setBaseUrl(NSURL *url) { baseUrl_ = url; }
    // Reading it when unset makes, and keeps, an empty array.
    NSMutableArray *logs();
    void setLogs(NSMutableArray *logs) { logs_ = logs; }

    // The app's folder and its package inside it.
    Ref<NSURL> url() const;
    Ref<NSURL> packageURL() const;
    // Opened from packageURL on first use and kept until close(); nil when the
    // package cannot be opened.
    MKProject *project();
    bool hasOpenProject() const { return project_ != nullptr; }
    void close();

    // The package's icon for this device, else defaultIcon (nil when the
    // bundle has none).
    Ref<UIImage> icon() const;
    static Ref<UIImage> defaultIcon();
    // The application object's "appVersion", or "N/A".
    Ref<NSString> version();
    // Bytes on disk of the package, in the byte-count formatter's file style.
    Ref<NSString> packageSize() const;
    // Sum of the sizes of everything a deep listing finds; 0 when unlistable.
    static uint64_t folderSize(const std::string &path);

  private:
    Ref<NSString> name_;
    Ref<NSString> fileName_;
    Ref<NSDate> creationDate_;
    Ref<NSURL> baseUrl_;
    Ref<NSMutableArray> logs_;
    Ref<MKProject> project_;
};
