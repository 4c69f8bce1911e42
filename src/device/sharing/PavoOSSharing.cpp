/*
 * Shares and prints objects for scripts through the platform's activity sheet and print
 * controller. Sharing gathers items in an instance, and show() filters them, finds a controller to
 * present over and puts up the sheet; the class-level calls shown here build a short-lived
 * instance for that. Printing runs in a fixed order: setUpPrint() clears the shared controller,
 * the caller sets one kind of content, and presentPrint() shows it. File URLs given by scripts
 * pass through confined() on both paths, and a refused one is left out.
 */
#include "device/sharing/PavoOSSharing.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/mapkit/MKMapView.h"
#include "platform/objc/NSInvocation.h"
#include "platform/sharing/UIActivityViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"
#include "project/MKProjectAssets.h"
#include "project/NSURL_MKProject.h"
#include "project/SystemLog.h"
#include "project/UIColor_MKProject.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

PAVO_OBJC_REGISTER(PavoOSSharing)
PAVO_OBJC_REGISTER(PAVOAppStore)

namespace sharing_ops {
// The application's choice of the controller to present over, else the top
// of the key window.
Ref<UIViewController> presenter() {
    Ref<UIViewController> from;
    UIApplication *app = UIApplication::sharedApplication();
    // The method is optional for the application object, so it is asked for before it is sent. A
    // null answer falls through to the key window.
    if (app && app->respondsToSelector(SEL("defaultViewControllerToOpenViewController:")))
        from = pavo::objc::send<Ref<UIViewController>>(app, SEL("defaultViewControllerToOpenViewController:"),
                                                       static_cast<UIViewController *>(nullptr));
    if (!from)
        if (Ref<UIWindow> key = UIWindow::keyWindow()) {
            from = key->rootViewController();
            // A controller that is already presenting cannot present a second one, so follow the
            // chain to its end: if the root shows A and A shows B, the result is B. Without a key
            // window or a root the result is null, which callers have to check.
            while (from && from->presentedViewController())
                from = from->presentedViewController();
        }
    return from;
}

// show() and presentPrint() branch on this, because on a pad their panels are popovers and need an
// anchor.
bool onPad() {
    return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

// A file URL inside the running app's folders, or a URL of another scheme;
// nil for a file elsewhere.
Ref<NSURL> confined(NSURL *url) {
    if (!url) return nullptr;
    if (!url->isFileURL()) return Ref<NSURL>(url);
    // The answer may be null, so callers must use the returned URL and not the one they passed in.
    return PAVOFileManager::URLFromObject(url);
}

// The file of a project asset. An asset's name has no extension, so the
// name-built URL takes the extension of the stored file; a stored file whose
// name differs from the asset's is found as stored (the package checks both).
Ref<NSURL> assetFile(MKProject *project, uint32_t id) {
    Ref<NSURL> stored = NSURL_MKProject::fileURLWithObjectID_project(id, project);
    // Only a file URL has a path worth looking at. For any other, storedPath stays null and the
    // extension stays empty.
    Ref<NSString> storedPath = stored && stored->isFileURL() ? stored->path() : nullptr;
    std::string extension = storedPath ? std::filesystem::path(storedPath->utf8()).extension().string() : "";
    // extension() keeps its dot, so ".png" has size 4 and "png" is passed on, while a lone "." has
    // size 1 and counts as no extension.
    Ref<NSURL> named = project->assets()->relativeURLforObjectID_fileName_fileExtension(
        id, nullptr, extension.size() > 1 ? NSString::fromUTF8(extension.substr(1)).get() : nullptr);
    Ref<NSString> namedPath = named ? named->path() : nullptr;
    std::error_code ec;
    // With the error code, a failing check answers false and does not throw, so it leads on to the
    // stored URL.
    if (namedPath && std::filesystem::is_regular_file(namedPath->utf8(), ec)) return named;
    // With no stored path the name-built URL is returned although no regular file was found there,
    // and it may be null.
    return storedPath ? stored : named;
}

// Scripts name a type by its position in this table through addExcludedType(): 0 is Facebook, 3 is
// messages and 15 is markup as PDF. The order is therefore part of the script interface, so a new
// type belongs at the end.
const char *const kActivityTypes[] = {UIActivityTypePostToFacebook,
                                      UIActivityTypePostToTwitter,
                                      UIActivityTypePostToWeibo,
                                      UIActivityTypeMessage,
                                      UIActivityTypeMail,
                                      UIActivityTypePrint,
                                      UIActivityTypeCopyToPasteboard,
                                      UIActivityTypeAssignToContact,
                                      UIActivityTypeSaveToCameraRoll,
                                      UIActivityTypeAddToReadingList,
                                      UIActivityTypePostToFlickr,
                                      UIActivityTypePostToVimeo,
                                      UIActivityTypePostToTencentWeibo,
                                      UIActivityTypeAirDrop,
                                      UIActivityTypeOpenInIBooks,
                                      UIActivityTypeMarkupAsPDF};
} // namespace sharing_ops

// In the property attributes "&" means retained, "W" weak and "N" nonatomic. printTarget is weak,
// so setting it does not keep the bar button alive.
void PavoOSSharing::registerClass(pavo::objc::ClassBuilder<PavoOSSharing> &b) {
    b.classMethod("shareObject:", &PavoOSSharing::shareObject)
        .classMethod("shareImage:", &PavoOSSharing::shareImage)
        .classMethod("shareData:", &PavoOSSharing::shareData)
        .classMethod("shareString:", &PavoOSSharing::shareString)
        .classMethod("shareURL:", &PavoOSSharing::shareURL)
        .classMethod("isPrintingAvailable", &PavoOSSharing::isPrintingAvailable)
        .readonlyProperty("printer", &PavoOSSharing::printer, "N")
        .property("items", &PavoOSSharing::items, &PavoOSSharing::setItems, "&,N")
        .property("excludedTypes", &PavoOSSharing::excludedTypes, &PavoOSSharing::setExcludedTypes, "&,N")
        .property("printTarget", &PavoOSSharing::printTarget, &PavoOSSharing::setPrintTarget, "W,N")
        .method("show", &PavoOSSharing::show)
        .method("addExcludedType:", &PavoOSSharing::addExcludedType)
        .method("printImage:", &PavoOSSharing::printImage)
        .method("printData:", &PavoOSSharing::printData)
        .method("printText:", &PavoOSSharing::printText)
        .method("printMarkupText:", &PavoOSSharing::printMarkupText)
        .method("printItems:", &PavoOSSharing::printItems)
        .method("printItem:", &PavoOSSharing::printItem)
        .method("printFile:", &PavoOSSharing::printFile)
        .exposed("", {"+shareObject:", "+shareImage:", "+shareData:", "+shareString:", "+shareURL:",
                      "+isPrintingAvailable", "init", "items", "excludedTypes", "printTarget", "show",
                      "addExcludedType:", "printImage:", "printData:", "printText:", "printMarkupText:",
                      "printItems:", "printItem:", "printFile:"});
}

void PavoOSSharing::shareObject(NSObject *object) {
    if (!object) return;
    // One object takes the same way as a list: show() applies the file check and chooses the
    // presenter. The instance is needed only until show() returns, as the sheet is given its own
    // array.
    Ref<PavoOSSharing> sharing = PavoOSSharing::alloc();
    sharing->init();
    sharing->setItems(NSArray::arrayWithObjects({object}).get());
    sharing->show();
}

void PavoOSSharing::shareURL(NSString *text) {
    if (!text) return;
    Ref<NSURL> url = NSURL::URLWithString(text);
    Ref<NSString> scheme = url ? url->scheme() : nullptr;
    // Text without a scheme, or text that does not parse as a URL, is read as a file path, so
    // "notes/a.pdf" becomes a file URL. This has to come before the folder check, which looks only
    // at file URLs.
    if (!scheme || scheme->utf8().empty()) url = NSURL::fileURLWithPath(text);
    // A file outside the app's folders is not handed to the desktop.
    url = sharing_ops::confined(url.get());
    if (url) shareObject(url.get());
}

BOOL PavoOSSharing::isPrintingAvailable() {
    return UIPrintInteractionController::isPrintingAvailable();
}

void PavoOSSharing::show() {
    // Nothing is shown when there are no items, when the filter leaves none, or when no presenter
    // is found.
    if (!items_ || items_->count() == 0) return;
    // File URLs among the items are shared only from inside the app's folders.
    std::vector<Ref<NSObject>> kept;
    for (NSUInteger i = 0; i < items_->count(); ++i) {
        NSObject *item = items_->objectAtIndex(i);
        if (auto *url = pavo::objc::cast<NSURL>(item)) {
            // A refused file is dropped and the rest keep their order: an image, a file from
            // elsewhere and a text are shared as the image and the text. The URL that confined()
            // returns goes into the list, not the one given.
            if (Ref<NSURL> inside = sharing_ops::confined(url)) kept.push_back(inside);
        } else {
            kept.emplace_back(item);
        }
    }
    if (kept.empty()) return;
    Ref<UIActivityViewController> sheet = UIActivityViewController::alloc();
    sheet->initWithActivityItems_applicationActivities(NSArray::arrayWithVector(kept).get(), nullptr);
    // excludedTypes_ stays null until it is set or a type is added; the empty array then excludes
    // nothing.
    sheet->setExcludedActivityTypes(excludedTypes_ ? static_cast<NSArray *>(excludedTypes_.get())
                                                   : NSArray::array().get());
    Ref<UIViewController> from = sharing_ops::presenter();
    if (!from) return;
    // A popover must have its anchor before it is presented, or UIKit raises an exception, so this
    // block comes before the present call.
    if (sharing_ops::onPad()) {
        sheet->setModalPresentationStyle(UIModalPresentationPopover);
        Ref<UIView> view = from->view();
        sheet->popoverPresentationController()->setSourceView(view.get());
        CGRect b = view ? view->bounds() : CGRect{};
        // The anchor is a point, a rectangle of no size, halfway across and a quarter of the way
        // down: a view of 1024 by 768 gives (512, 192).
        sheet->popoverPresentationController()->setSourceRect(
            CGRect{{b.size.width / 2, b.size.height / 4}, {0, 0}});
    }
    from->presentViewController_animated_completion(sheet.get(), YES, nullptr);
}

void PavoOSSharing::addExcludedType(NSUInteger index) {
    // The table has 16 entries, so 16 and above are ignored and the lookup below stays inside it.
    if (index >= std::size(sharing_ops::kActivityTypes)) return;
    // Made on first use, so adding a type works without a list having been set.
    if (!excludedTypes_) excludedTypes_ = NSMutableArray::array();
    excludedTypes_->addObject(NSString::fromUTF8(sharing_ops::kActivityTypes[index]).get());
}

// Readies the print controller for one job. It is shared, so content from an earlier job would
// still be set; all four kinds are cleared, and only what the caller sets next counts. It must run
// before presentPrint(), which uses printer_ without a null check.
UIPrintInteractionController *PavoOSSharing::setUpPrint() {
    if (!printer_) printer_ = UIPrintInteractionController::sharedPrintController();
    printer_->setPrintingItem(nullptr);
    printer_->setPrintingItems(nullptr);
    printer_->setPrintPageRenderer(nullptr);
    printer_->setPrintFormatter(nullptr);
    return printer_.get();
}

void PavoOSSharing::presentPrint() {
    // The handler captures nothing, so it does not matter whether this object still exists when
    // the job ends.
    auto done = [](UIPrintInteractionController *, BOOL completed, NSError *error) {
        // A job the user cancels ends incomplete but without an error, so it is not logged.
        if (!completed && error) {
            char line[256];
            // snprintf cuts a long domain to fit the 256 bytes and still ends the line with a
            // zero.
            std::snprintf(line, sizeof line, "FAILED! due to error in domain %s with error code %ld",
                          error->domain() ? error->domain()->utf8().c_str() : "(null)", long(error->code()));
            pavo::project::systemLog(line);
        }
    };
    // Off the pad the print panel needs no anchor, so printTarget plays no part there.
    if (!sharing_ops::onPad()) {
        printer_->presentAnimated_completionHandler(YES, done);
        return;
    }
    // The target is held weakly, so a Ref keeps it for the length of the call. If it was never set
    // or is gone, the panel is anchored to a point in the presenter's view.
    if (Ref<UIBarButtonItem> target = printTarget()) {
        printer_->presentFromBarButtonItem_animated_completionHandler(target.get(), YES, done);
        return;
    }
    Ref<UIViewController> from = sharing_ops::presenter();
    Ref<UIView> view = from ? from->view() : nullptr;
    CGRect b = view ? view->bounds() : CGRect{};
    // The same point as in show(), a quarter of the way down the middle of the view.
    printer_->presentFromRect_inView_animated_completionHandler(
        CGRect{{b.size.width / 2, b.size.height / 4}, {0, 0}}, view.get(), YES, done);
}

void PavoOSSharing::printImage(UIImage *image) {
    // The image must be set after setUpPrint(), which would otherwise clear it again; every print
    // method keeps this order.
    setUpPrint()->setPrintingItem(image);
    presentPrint();
}

void PavoOSSharing::printData(NSData *data) {
    setUpPrint()->setPrintingItem(data);
    presentPrint();
}

void PavoOSSharing::printText(NSString *text) {
    Ref<UISimpleTextPrintFormatter> f = UISimpleTextPrintFormatter::alloc();
    f->initWithText(text);
    setUpPrint()->setPrintFormatter(f.get());
    presentPrint();
}

void PavoOSSharing::printMarkupText(NSString *text) {
    // Differs from printText() only in the formatter, which reads the text as HTML and does not
    // print the tags as they stand.
    Ref<UIMarkupTextPrintFormatter> f = UIMarkupTextPrintFormatter::alloc();
    f->initWithMarkupText(text);
    setUpPrint()->setPrintFormatter(f.get());
    presentPrint();
}

void PavoOSSharing::printItems(NSArray *items) {
    std::vector<Ref<NSObject>> kept;
    // The null test sits in the loop condition, so a null array is treated as an empty one.
    for (NSUInteger i = 0; items && i < items->count(); ++i) {
        NSObject *item = items->objectAtIndex(i);
        if (auto *url = pavo::objc::cast<NSURL>(item)) {
            // The same rule as in show(): refused files drop out and the other items are still
            // printed.
            if (Ref<NSURL> inside = sharing_ops::confined(url)) kept.push_back(inside);
        } else {
            kept.emplace_back(item);
        }
    }
    setUpPrint()->setPrintingItems(NSArray::arrayWithVector(kept).get());
    presentPrint();
}

// Takes one of three ways: a text or map view prints through a formatter, a URL prints if
// confined() lets it pass, and anything else is looked up as an asset of the running project.
void PavoOSSharing::printItem(NSObject *item) {
    if (!item) return;
    // A view is not something a printing item can be, so it needs a formatter that draws it. Both
    // classes are views, which is what makes the cast to UIView below valid.
    if (pavo::objc::cast<UITextView>(item) || pavo::objc::cast<MKMapView>(item)) {
        setUpPrint()->setPrintFormatter(
            UIViewPrintFormatter::formatterForView(static_cast<UIView *>(static_cast<NSObject *>(item)))
                .get());
        presentPrint();
        return;
    }
    Ref<NSURL> url;
    if (auto *given = pavo::objc::cast<NSURL>(item)) {
        url = sharing_ops::confined(given);
    } else {
        // The lookup needs an object ID, a running project and its assets. If one is missing, url
        // stays null and the method returns before the print controller is touched.
        uint32_t id = pavo::bridge::objectIDOf(item);
        Ref<MKProject> project = pavo::project::runningProject();
        if (id != pavo::bridge::kNoObjectID && project && project->assets())
            url = sharing_ops::assetFile(project.get(), id);
    }
    if (!url) return;
    setUpPrint()->setPrintingItem(url.get());
    presentPrint();
}

void PavoOSSharing::printFile(NSString *path) {
    if (!path) return;
    // Going through printItem() puts the path under the same folder check as a URL given by the
    // script.
    printItem(NSURL::fileURLWithPath(path).get());
}

void PAVOAppStore::registerClass(pavo::objc::ClassBuilder<PAVOAppStore> &b) {
    b.classMethod("requestReview", &PAVOAppStore::requestReview).exposed("", {"+requestReview"});
}
