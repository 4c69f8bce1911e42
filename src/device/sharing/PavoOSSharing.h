// Sharing and printing for scripts. The share sheet and the print dialog are
// the platform's (here: save into the player's share folder, print through
// CUPS or into a PDF there), shown over the running app's top controller;
// neither reports back to scripts.
//
// Files reach either only from inside the running app's own folders (or, for
// printItem:, its project's assets), so a script cannot hand the desktop a
// file of another app or of the machine.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/sharing/UIPrintInteractionController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImage.h"

class PavoOSSharing : public NSObject {
    PAVO_OBJC_CLASS(PavoOSSharing, NSObject)
  public:
    PavoOSSharing() = default;
    static void registerClass(pavo::objc::ClassBuilder<PavoOSSharing> &b);

    static void shareObject(NSObject *object);
    static void shareImage(UIImage *image) { shareObject(image); }
    static void shareData(NSData *data) { shareObject(data); }
    static void shareString(NSString *text) { shareObject(text); }
    // A URL with a scheme as it is; other text as a file path.
    static void shareURL(NSString *text);
    static BOOL isPrintingAvailable();

    Ref<NSArray> items() const { return items_; }
    void setItems(NSArray *items) { items_ = items; }
    Ref<NSMutableArray> excludedTypes() const { return excludedTypes_; }
    void setExcludedTypes(NSMutableArray *types) { excludedTypes_ = types; }
    Ref<UIBarButtonItem> printTarget() const { return printTarget_.lock(); }
    void setPrintTarget(UIBarButtonItem *item) { printTarget_ = item; }
    Ref<UIPrintInteractionController> printer() const { return printer_; }

    void show();
    void addExcludedType(NSUInteger index);
    void printImage(UIImage *image);
    void printData(NSData *data);
    void printText(NSString *text);
    void printMarkupText(NSString *text);
    void printItems(NSArray *items);
    void printItem(NSObject *item);
    void printFile(NSString *path);

  private:
    // Clears what an earlier print left on the shared controller.
    UIPrintInteractionController *setUpPrint();
    void presentPrint();

    Ref<UIPrintInteractionController> printer_;
    Ref<NSArray> items_;
    Ref<NSMutableArray> excludedTypes_;
    Weak<UIBarButtonItem> printTarget_;
};

class PAVOAppStore : public NSObject {
    PAVO_OBJC_CLASS(PAVOAppStore, NSObject)
  public:
    PAVOAppStore() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAppStore> &b);
    // No store review is ever requested.
    static BOOL requestReview() { return NO; }
};
