// The share sheet. There are no share targets on this machine but the
// desktop's own folders, so the sheet offers what a desktop can do with the
// items: save them into a new folder of the player's share folder (opened in
// the desktop's file manager), print them, or copy the first text to the
// pasteboard; each only while its activity type is not excluded.
//
// The sheet is an action sheet (it is drawn and tapped as one).
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIAlertController.h"

#include <functional>
#include <string>

// The platform's activity types, by name.
extern const char *const UIActivityTypePostToFacebook;
extern const char *const UIActivityTypePostToTwitter;
extern const char *const UIActivityTypePostToWeibo;
extern const char *const UIActivityTypeMessage;
extern const char *const UIActivityTypeMail;
extern const char *const UIActivityTypePrint;
extern const char *const UIActivityTypeCopyToPasteboard;
extern const char *const UIActivityTypeAssignToContact;
extern const char *const UIActivityTypeSaveToCameraRoll;
extern const char *const UIActivityTypeAddToReadingList;
extern const char *const UIActivityTypePostToFlickr;
extern const char *const UIActivityTypePostToVimeo;
extern const char *const UIActivityTypePostToTencentWeibo;
extern const char *const UIActivityTypeAirDrop;
extern const char *const UIActivityTypeOpenInIBooks;
extern const char *const UIActivityTypeMarkupAsPDF;

class UIActivityViewController : public UIAlertController {
    PAVO_OBJC_CLASS(UIActivityViewController, UIAlertController)
  public:
    UIActivityViewController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIActivityViewController> &b);

    // Application activities of the app's own are not offered here.
    Ref<UIActivityViewController> initWithActivityItems_applicationActivities(NSArray *items,
                                                                              NSArray *activities);
    Ref<NSArray> activityItems() const { return items_; }
    Ref<NSArray> excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(NSArray *types);

    void viewWillAppear(BOOL animated) override;

    // The sheet's own actions, by title ("Save to Files", "Print", "Copy"),
    // for the types not excluded.
    Ref<NSArray> offeredActivityTitles() const;

  private:
    bool excludes(const char *type) const;
    void buildActions();

    Ref<NSArray> items_;
    Ref<NSArray> excluded_;
    bool built_ = false;
};

namespace pavo::sharing {

// Where shared items and printed PDFs go: "<data folder>/Shared".
std::string shareFolder();

// Writes the items into a new folder under shareFolder() (images as PNG,
// texts as .txt, data by what its bytes are, web links as link files, file
// URLs copied under their own names) and answers its path; empty, with
// `error` set, when nothing could be written. Items of other kinds are
// skipped.
std::string saveItems(NSArray *items, std::string *error);

// Shows a saved folder or file to the person: the desktop's handler
// (xdg-open) when a display is there, else nothing. Tests replace it.
using Opener = std::function<void(const std::string &path)>;
void setOpener(Opener opener);
void open(const std::string &path);

} // namespace pavo::sharing
