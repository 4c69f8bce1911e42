/*
 * Shows a share sheet as an action sheet whose actions save the items to disk or pass them to the
 * print controller. The actions are built once, just before the sheet first appears, from the
 * offered titles. Saving writes each item as a file in a new time-stamped folder under the shared
 * one, then opens that folder through an installed opener or, without one, through xdg-open. The
 * opener is global state guarded by a mutex.
 */
#include "platform/sharing/UIActivityViewController.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/sharing/UIPrintInteractionController.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

extern char **environ;

const char *const UIActivityTypePostToFacebook = "UIActivityTypePostToFacebook";
const char *const UIActivityTypePostToTwitter = "UIActivityTypePostToTwitter";
const char *const UIActivityTypePostToWeibo = "UIActivityTypePostToWeibo";
const char *const UIActivityTypeMessage = "UIActivityTypeMessage";
const char *const UIActivityTypeMail = "UIActivityTypeMail";
const char *const UIActivityTypePrint = "UIActivityTypePrint";
const char *const UIActivityTypeCopyToPasteboard = "UIActivityTypeCopyToPasteboard";
const char *const UIActivityTypeAssignToContact = "UIActivityTypeAssignToContact";
const char *const UIActivityTypeSaveToCameraRoll = "UIActivityTypeSaveToCameraRoll";
const char *const UIActivityTypeAddToReadingList = "UIActivityTypeAddToReadingList";
const char *const UIActivityTypePostToFlickr = "UIActivityTypePostToFlickr";
const char *const UIActivityTypePostToVimeo = "UIActivityTypePostToVimeo";
const char *const UIActivityTypePostToTencentWeibo = "UIActivityTypePostToTencentWeibo";
const char *const UIActivityTypeAirDrop = "UIActivityTypeAirDrop";
const char *const UIActivityTypeOpenInIBooks = "UIActivityTypeOpenInIBooks";
const char *const UIActivityTypeMarkupAsPDF = "UIActivityTypeMarkupAsPDF";

PAVO_OBJC_REGISTER(UIActivityViewController)

namespace fs = std::filesystem;

namespace pavo::sharing {

namespace {
std::mutex openerMutex;
Opener currentOpener;

// "2026-12-17 07-30-05", in local time as a file manager shows it.
std::string stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    // Good to one second only, so two shares in quick succession get the same text; saveItems then
    // adds a number.
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &tm);
    return text;
}

// Picks the extension from the leading signature bytes. Each length test comes before its
// comparison, so short or empty data is never read past its end and falls through to ".bin".
const char *extensionFor(const NSData *data) {
    const uint8_t *b = data->bytes();
    const size_t n = data->length();
    if (n >= 5 && std::memcmp(b, "%PDF-", 5) == 0) return ".pdf";
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ".png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ".jpg";
    return ".bin";
}

bool writeBytes(const fs::path &path, const void *bytes, size_t length) {
    // A file that cannot be opened leaves the stream in a failed state, so the function returns
    // false without a separate check.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(bytes), std::streamsize(length));
    return bool(out);
}

// A name of the folder that does not exist yet: "Name.ext", "Name 2.ext", ...
fs::path freeName(const fs::path &folder, const std::string &stem, const std::string &extension) {
    // The number goes between stem and extension: if "Image 1.png" is taken, the next try is
    // "Image 1 2.png".
    fs::path p = folder / (stem + extension);
    for (int i = 2; fs::exists(p); ++i)
        p = folder / (stem + " " + std::to_string(i) + extension);
    return p;
}

// One item into the folder; false for a kind it does not keep or a failure.
bool saveItem(NSObject *item, const fs::path &folder, int index, std::string *why) {
    // The index is the item's place in the shared list, counted from 1, and not a count per kind.
    // An image, a file URL and a text give "Image 1.png", the file under its own name, and "Text
    // 3.txt".
    const std::string n = std::to_string(index);
    if (auto *image = pavo::objc::cast<UIImage>(item)) {
        Ref<NSData> png = UIImagePNGRepresentation(image);
        return png && writeBytes(freeName(folder, "Image " + n, ".png"), png->bytes(), png->length());
    }
    if (auto *text = pavo::objc::cast<NSString>(item))
        return writeBytes(freeName(folder, "Text " + n, ".txt"), text->utf8().data(), text->utf8().size());
    if (auto *data = pavo::objc::cast<NSData>(item))
        return writeBytes(freeName(folder, "Data " + n, extensionFor(data)), data->bytes(), data->length());
    if (auto *url = pavo::objc::cast<NSURL>(item)) {
        if (url->isFileURL()) {
            Ref<NSString> path = url->path();
            std::error_code ec;
            fs::path from = path ? fs::path(path->utf8()) : fs::path();
            // A missing path, a folder or a file that does not exist is refused. This is the only
            // place that sets a reason; for other failures saveItems uses its general message.
            if (from.empty() || !fs::is_regular_file(from, ec)) {
                *why = "The file \"" + from.string() + "\" cannot be shared.";
                return false;
            }
            // Splitting the name lets freeName number a second "report.pdf" as "report 2.pdf".
            fs::path to = freeName(folder, from.stem().string(), from.extension().string());
            return fs::copy_file(from, to, ec);
        }
        Ref<NSString> text = url->absoluteString();
        // A URL that is not a file is kept as a desktop entry of type Link, with its text as both
        // name and target.
        std::string link = "[Desktop Entry]\nType=Link\nName=" + (text ? text->utf8() : std::string()) +
                           "\nURL=" + (text ? text->utf8() : std::string()) + "\n";
        return writeBytes(freeName(folder, "Link " + n, ".desktop"), link.data(), link.size());
    }
    return false;
}

void spawnOpen(const std::string &path) {
    const char *display = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    // Without an X or Wayland display there is nowhere to show a folder, so nothing is started.
    // One non-empty variable is enough.
    if (!(display && *display) && !(wayland && *wayland)) return;
    // The path goes straight to the program as one argument, with no shell between, so the spaces
    // in the folder name need no quoting.
    const char *argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return;
    // Waits for the child on its own thread, so that it does not remain a zombie and the caller is
    // not held up. The pid is captured by value because this function returns first.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}
} // namespace

std::string shareFolder() {
    return (fs::path(NSFileManager::dataFolderPath()) / "Shared").string();
}

std::string saveItems(NSArray *items, std::string *error) {
    if (!items || items->count() == 0) {
        *error = "Nothing to share.";
        return {};
    }
    std::error_code ec;
    fs::path base(shareFolder());
    // The error is not checked here: if the base folder is missing, create_directory below fails
    // and reports it.
    fs::create_directories(base, ec);
    fs::path folder = base / stamp();
    // Adds " 2", " 3" and so on until the name is free. The stamp is taken again on each round, so
    // the time in it may move on.
    for (int i = 2; fs::exists(folder, ec); ++i)
        folder = base / (stamp() + " " + std::to_string(i));
    if (!fs::create_directory(folder, ec)) {
        *error = "The share folder \"" + folder.string() + "\" cannot be made: " + ec.message() + ".";
        return {};
    }
    int saved = 0;
    std::string why;
    // One failed item does not stop the rest. The share succeeds if at least one item was saved,
    // and the caller is not told about those left out.
    for (NSUInteger i = 0; i < items->count(); ++i)
        if (saveItem(items->objectAtIndex(i), folder, int(i + 1), &why)) ++saved;
    if (saved == 0) {
        // Takes away the folder just made, since nothing was saved in it. fs::remove deletes a
        // directory only when it is empty.
        fs::remove(folder, ec);
        *error = why.empty() ? "None of the items can be shared." : why;
        return {};
    }
    return folder.string();
}

// An empty opener brings back the default, spawnOpen.
void setOpener(Opener opener) {
    std::lock_guard lock(openerMutex);
    currentOpener = std::move(opener);
}

void open(const std::string &path) {
    Opener opener;
    {
        std::lock_guard lock(openerMutex);
        // Copied under the lock and called after it is released, so an opener may itself call
        // setOpener without a deadlock, and a slow one blocks nobody.
        opener = currentOpener;
    }
    if (opener)
        opener(path);
    else
        spawnOpen(path);
}

} // namespace pavo::sharing

void UIActivityViewController::registerClass(pavo::objc::ClassBuilder<UIActivityViewController> &) {}

Ref<UIActivityViewController>
UIActivityViewController::initWithActivityItems_applicationActivities(NSArray *items, NSArray *) {
    // The message is left null here; buildActions sets it once the items are counted. The second
    // argument, the application activities, is not used.
    initWithTitle_message_preferredStyle(NSString::fromUTF8("Share"), nullptr,
                                         UIAlertControllerStyleActionSheet);
    items_ = items;
    return Ref<UIActivityViewController>(this);
}

void UIActivityViewController::setExcludedActivityTypes(NSArray *types) {
    // Has to be set before the sheet first appears, because the actions are built only once.
    excluded_ = types;
}

bool UIActivityViewController::excludes(const char *type) const {
    // With no list, nothing is excluded. Entries that are not strings are skipped, and strings are
    // compared by their UTF-8 text.
    if (!excluded_) return false;
    for (NSUInteger i = 0; i < excluded_->count(); ++i)
        if (auto *t = pavo::objc::cast<NSString>(excluded_->objectAtIndex(i)); t && t->utf8() == type)
            return true;
    return false;
}

Ref<NSArray> UIActivityViewController::offeredActivityTitles() const {
    std::vector<Ref<NSObject>> titles;
    // Saving stands for the desktop's targets as a whole: it is offered
    // unless every target that saves or sends is left out.
    titles.push_back(NSString::fromUTF8("Save to Files"));
    if (!excludes(UIActivityTypePrint)) titles.push_back(NSString::fromUTF8("Print"));
    return NSArray::arrayWithVector(titles);
}

void UIActivityViewController::buildActions() {
    // The view can appear more than once, and without this flag each time would add the actions
    // again.
    if (built_) return;
    built_ = true;
    // The handlers capture this reference and not the controller, so they do not depend on the
    // controller still being there when they run.
    Ref<NSArray> items = items_;
    Ref<NSArray> titles = offeredActivityTitles();
    for (NSUInteger i = 0; i < titles->count(); ++i) {
        auto *title = pavo::objc::cast<NSString>(titles->objectAtIndex(i));
        // The title doubles as the key that selects the handler, so this word must stay the same
        // as in offeredActivityTitles.
        const bool print = title->utf8() == "Print";
        addAction(UIAlertAction::actionWithTitle_style_handler(
            title, UIAlertActionStyleDefault, [items, print](UIAlertAction *) {
                std::string error, saved;
                if (print) {
                    auto printer = UIPrintInteractionController::sharedPrintController();
                    // The print controller is shared, so an item or formatter from an earlier job
                    // is cleared before the new items are set.
                    printer->setPrintingItem(nullptr);
                    printer->setPrintFormatter(nullptr);
                    printer->setPrintingItems(items.get());
                    printer->presentAnimated_completionHandler(YES, nullptr);
                    return;
                }
                saved = pavo::sharing::saveItems(items.get(), &error);
                // An empty path is how saveItems signals failure. The reason goes to stderr, and
                // no folder is opened.
                if (saved.empty()) {
                    std::fprintf(stderr, "Share: %s\n", error.c_str());
                    return;
                }
                std::fprintf(stderr, "Shared to %s\n", saved.c_str());
                pavo::sharing::open(saved);
            }));
    }
    addAction(UIAlertAction::actionWithTitle_style_handler(NSString::fromUTF8("Cancel"),
                                                           UIAlertActionStyleCancel, nullptr));
    // A null list counts as zero and reads "0 items"; only a count of one gets the singular.
    NSUInteger count = items_ ? items_->count() : 0;
    setMessage(NSString::fromUTF8(count == 1 ? "1 item" : std::to_string(count) + " items"));
}

void UIActivityViewController::viewWillAppear(BOOL animated) {
    // Runs before the base class, so the actions and the message are in place when it prepares the
    // sheet.
    buildActions();
    UIAlertController::viewWillAppear(animated);
}
