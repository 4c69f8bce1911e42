// What the platform tells the program, turned into script events on the
// application's runtime instance; the memory checker; open-URL requests;
// the orientations the project allows; keyboard tracking; and the services
// scripts see on the application object.
#include "app/PAVOApplication.h"

#include "bridge/PAVORuntimeInstance.h"
#include "brindle/brindle_gc.h"
#include "kit/memory_figures.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"
#include "views/PAVOImageDownloader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Pauses the collector while script values are made and a closure runs.
struct gc_pause {
    // Borrowed pointer: the guard does not keep the machine alive, so whoever opens the scope must
    // hold the machine until the scope ends.
    brindle_vm *vm;
    explicit gc_pause(brindle_vm *v) : vm(v) { brindle_gc_setenabled(vm, false); }
    // Being a destructor, this also runs on early returns, such as the one
    // application_openURL_options takes after its closure has run.
    ~gc_pause() { brindle_gc_setenabled(vm, true); }
};

// 0xFFFFFFFF means "no ID". A null object, one without the selector and one whose getter raises an
// NSException all give it, and namedUIHierarchy tests for the same value.
uint32_t object_id_of(NSObject *object) {
    if (!object || !object->respondsToSelector(SEL("objectID"))) return 0xFFFFFFFF;
    try {
        return pavo::objc::send<uint32_t>(object, SEL("objectID"));
    } catch (const NSException &) {
        return 0xFFFFFFFF;
    }
}
} // namespace

// ---- life cycle ----

void PAVOApplication::applicationDidReceiveMemoryWarning(UIApplication *) {
    // The event goes out before the reclaim, so that references a script handler has dropped by
    // then can go in the same collection.
    runtime_fire_event(runtimeInstance_, this, "DidReceiveMemoryWarning", nullptr, 0);
    reclaimMemory();
}

void PAVOApplication::applicationDidBecomeActive(UIApplication *) {
    runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_DID_BECOME_ACTIVE, nullptr, 0);
    // Counts activations, not launches, under a key made from the bundle identifier. A missing key
    // reads as 0, so the first activation gives 1; a stored 4 makes both appcounter_ and the
    // stored value 5. The event above has already been fired, so a handler that runs during it
    // still finds the previous count.
    Ref<NSString> identifier = NSBundle::mainBundle()->bundleIdentifier();
    Ref<NSString> key =
        NSString::stringWithFormat("pavo_counter_%s", identifier ? identifier->UTF8String() : "");
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    appcounter_ = int64_t(defaults->integerForKey(key)) + 1;
    defaults->setInteger_forKey(NSInteger(appcounter_), key);
}

// The transfer channels stay as they are: on a desktop the focus goes to the
// desktop tool exactly when it sends, so losing it must not stop a channel
// nor cut a transfer. They follow the stored settings and the apps list.
void PAVOApplication::applicationWillResignActive(UIApplication *) {
    runtime_fire_event(runtimeInstance_, this, "WillResignActive", nullptr, 0);
}

void PAVOApplication::applicationDidEnterBackground(UIApplication *) {
    runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_DID_ENTER_BACKGROUND, nullptr, 0);
    reclaimMemory();
}

void PAVOApplication::applicationWillEnterForeground(UIApplication *) {
    runtime_fire_event(runtimeInstance_, this, "WillEnterForeground", nullptr, 0);
    // The controller is reached by selector, so one that does not implement
    // refreshDeviceCommunicator: is passed over.
    if (appsViewC_ && appsViewC_->respondsToSelector(SEL("refreshDeviceCommunicator:")))
        pavo::objc::send(appsViewC_.get(), SEL("refreshDeviceCommunicator:"), YES);
}

void PAVOApplication::applicationWillTerminate(UIApplication *) {
    runtime_fire_event(runtimeInstance_, this, "WillTerminate", nullptr, 0);
    stopMemoryTimer();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // UIKit counts begin and end calls for orientation notifications. Clearing the flag first
    // means a second pass through here cannot end them twice.
    if (isGeneratingDeviceOrientationNotifications_) {
        isGeneratingDeviceOrientationNotifications_ = false;
        UIDevice::currentDevice()->endGeneratingDeviceOrientationNotifications();
        if (orientationObserver_) center->removeObserver(orientationObserver_);
        orientationObserver_ = nullptr;
    }
    // The keyboard observations are removed by name, which leaves other registrations of this
    // object in place.
    center->removeObserver_name_object(this, NSString::fromUTF8(UIKeyboardWillShowNotification), nullptr);
    center->removeObserver_name_object(this, NSString::fromUTF8(UIKeyboardWillHideNotification), nullptr);
}

// The URL takes two routes. Observers get a notification first, even when no script machine
// exists; then the "OpenUrl" closure, if there is one, decides the return value. NO therefore does
// not mean that nobody saw the URL.
BOOL PAVOApplication::application_openURL_options(UIApplication *, NSURL *url, NSDictionary *options) {
    // Observers and script code may release the application, so this reference holds it until the
    // method returns.
    Ref<PAVOApplication> keep(this);
    // Without a URL the observers still get a dictionary, only an empty one, so they must expect
    // the key to be absent.
    Ref<NSDictionary> info = url ? NSDictionary::dictionaryWithObjects_forKeys(
                                       NSArray::arrayWithObjects({url}),
                                       NSArray::arrayWithObjects(
                                           {NSString::fromUTF8(PAVONotificationAppLaunchedWithURLKey).get()}))
                                 : NSDictionary::dictionary();
    NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
        NSString::fromUTF8(PAVONotificationAppLaunchedWithURL), nullptr, info);
    // Read only after the notification was posted, as an observer may have changed the runtime
    // instance. The local reference then keeps that instance alive while the closure runs.
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!ri || !ri->instance() || !vm || brindle_vm_isaborted(vm)) return NO;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "OpenUrl");
    if (!closure) return NO;
    // Declared before the arguments and released at return, so the pause spans their conversion,
    // the call and the reading of the result.
    gc_pause pause(vm);
    brindle_value_t args[2] = {
        bridge_objc2brindle_gcsafe(vm, url ? url->absoluteString().get() : nullptr, 23),
        bridge_objc2brindle_gcsafe(vm, options, 25)};
    runtime_run_closure(ri, this, closure, "OpenUrl", args, 2);
    // The machine may have gone while the closure ran (a close is deferred, so it has not).
    if (!ri->vm()) return NO;
    // Only a boolean true counts as handled. A closure that returns the number 1, or nothing,
    // gives NO.
    brindle_value_t result = brindle_vm_result(vm);
    return brindle_value_isbool(result) && result.n ? YES : NO;
}

NSUInteger PAVOApplication::supportedInterfaceOrientationsForWindow(UIWindow *window) {
    if (project_) {
        uint32_t appID = project_->objectOfType(1);
        // The mask may be stored as text or as a number: "30" and 30 both give 30. A missing
        // value, or one of another type, leaves the choice to the superclass.
        Ref<NSObject> stored = project_->property_of("supportedInterfaceOrientations"_ns, appID);
        if (auto *text = dynamic_cast<NSString *>(stored.get())) return NSUInteger(text->integerValue());
        if (auto *number = dynamic_cast<NSNumber *>(stored.get())) return NSUInteger(number->integerValue());
    }
    return UIApplication::supportedInterfaceOrientationsForWindow(window);
}

// ---- memory ----

double PAVOApplication::memoryThresholdForLevel(uint64_t level) {
    // The levels are not in ascending order: 1 reclaims earliest, 2 latest, and the default lies
    // between them. Level 0, which reloadMemoryRelatedProperties sets when nothing is stored, gets
    // 0.2.
    switch (level) {
    case 1: return 0.1;
    case 2: return 0.3;
    default: return 0.2;
    }
}

double PAVOApplication::memoryUsage() {
    // An absolute distance from the starting footprint, in units of 1048576 bytes. Falling from
    // 150 to 120 such units reads as 30, just as rising from 150 to 180 does.
    return std::fabs(memory_footprint() - initialMemory_) / 1048576.0;
}

void PAVOApplication::checkMemory() {
    double physical = physical_memory();
    // Written as a negated comparison so that NaN is turned away along with zero and negatives,
    // before the division.
    if (!(physical > 0)) return;
    // Compares the whole footprint, not the change memoryUsage reports. With 4 GB of physical
    // memory, level 1 reclaims from 0.4 GB, level 0 from 0.8 GB and level 2 from 1.2 GB.
    if (memory_footprint() / physical >= memoryThresholdForLevel(memoryLevel_)) reclaimMemory();
}

void PAVOApplication::startMemoryTimer() {
    // The old timer goes before the period is looked at, so calling this with a period of zero or
    // less switches checking off.
    stopMemoryTimer();
    if (!(memoryChecker_ > 0)) return;
    // The raised value is written back to the field: a period of 0.02 becomes 0.1 and stays so.
    if (memoryChecker_ < 0.1) memoryChecker_ = 0.1;
    memoryTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    auto interval = uint64_t(memoryChecker_ * double(NSEC_PER_SEC));
    // The first check comes one full interval from now, not at once. The leeway is 100 ms, which
    // at the shortest period is as long as the interval itself.
    dispatch_source_set_timer(memoryTimer_, dispatch_time(DISPATCH_TIME_NOW, int64_t(interval)), interval,
                              100 * NSEC_PER_SEC / 1000);
    // The source keeps its handler, so a strong capture would keep the application alive for as
    // long as the timer exists. With the weak one, a tick after its end does nothing.
    Weak<PAVOApplication> weak(this);
    dispatch_source_set_event_handler(memoryTimer_, [weak] {
        if (Ref<PAVOApplication> app = weak.lock()) app->checkMemory();
    });
    // A new dispatch source delivers no events until it is resumed, so the handler and the times
    // are set before this.
    dispatch_resume(memoryTimer_);
}

void PAVOApplication::stopMemoryTimer() {
    // Without a timer there is nothing to do, which lets startMemoryTimer call this each time.
    if (!memoryTimer_) return;
    dispatch_source_cancel(memoryTimer_);
    memoryTimer_ = nullptr;
}

void PAVOApplication::setMemoryChecker(double seconds) {
    memoryChecker_ = seconds;
    // Only a running timer is restarted; otherwise the period just waits for startMemoryTimer.
    // Setting 0 stops a running timer, and a later positive value does not bring it back by
    // itself.
    if (memoryTimer_) startMemoryTimer();
}

void PAVOApplication::reloadMemoryRelatedProperties() {
    // Reset first, so that a level from an earlier project does not survive when there is no
    // project or the property is neither text nor number.
    memoryLevel_ = 0;
    if (!project_) return;
    Ref<NSObject> stored = project_->property_of("memoryLevel"_ns, project_->nodeApplicationID());
    if (auto *text = dynamic_cast<NSString *>(stored.get())) memoryLevel_ = text->unsignedLongLongValue();
    if (auto *number = dynamic_cast<NSNumber *>(stored.get())) memoryLevel_ = number->unsignedLongLongValue();
}

void PAVOApplication::reclaimMemory() {
    // A collection already under way must not be entered again, hence the test of collecting. The
    // image cache below is cleared whether or not a machine exists.
    if (runtimeInstance_ && runtimeInstance_->vm() && !runtimeInstance_->vm()->collecting)
        brindle_gc_collect(runtimeInstance_->vm());
    // The image downloader's cache is the program's only cache of URL
    // responses: the REST client keeps none.
    pavo::views::ImageDownloader::shared().clearCache();
}

// ---- keyboard ----

BOOL PAVOApplication::hideKeyboard() {
    UIResponder *first = pavo::uikit::currentFirstResponder();
    // YES needs both a first responder and its consent to resign.
    return first ? first->resignFirstResponder() : NO;
}

// ---- services ----

namespace {
// The bundle's localizations are its "*.lproj" folders ("Base" aside).
std::vector<std::string> localizations_of(NSBundle *bundle) {
    std::vector<std::string> out;
    Ref<NSString> root = bundle ? bundle->bundlePath() : nullptr;
    std::error_code ec;
    if (!root) return out;
    // With the error code overload, a folder that cannot be opened gives an empty range and so an
    // empty list.
    for (const auto &entry : std::filesystem::directory_iterator(root->utf8(), ec)) {
        const std::filesystem::path p = entry.path();
        if (p.extension() == ".lproj" && p.stem() != "Base" && entry.is_directory(ec))
            out.push_back(p.stem());
    }
    // Directory order is unspecified. Sorting makes the first language match and the final
    // fallback in preferred_localization the same on every run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string language_of(std::string tag) {
    // "pt_BR" becomes "pt-BR" and then "pt". A tag without a separator comes back whole, since
    // find then gives npos.
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag.substr(0, tag.find('-'));
}

// The first of the bundle's preferred localizations: the first of the user's
// languages the bundle has (the whole tag, else its language), else the
// bundle's development region, else its first localization, else "en".
Ref<NSString> preferred_localization(NSBundle *bundle) {
    std::vector<std::string> have = localizations_of(bundle);
    auto has = [&](const std::string &l) { return std::find(have.begin(), have.end(), l) != have.end(); };
    Ref<NSArray> wanted = NSLocale::preferredLanguages();
    for (NSUInteger i = 0; wanted && i < wanted->count(); ++i) {
        auto *tag = dynamic_cast<NSString *>(wanted->objectAtIndex(i));
        if (!tag) continue;
        std::string t = tag->utf8();
        std::replace(t.begin(), t.end(), '_', '-');
        // Both passes finish for one wanted language before the next is tried. With folders "en"
        // and "fr" and the wishes "fr-CA", "en", the result is "fr", although "en" would match
        // exactly.
        for (const std::string &l : have) {
            std::string u = l;
            std::replace(u.begin(), u.end(), '_', '-');
            // Returns the folder's own spelling, so a wish for "pt-BR" can give "pt_BR".
            if (u == t) return NSString::fromUTF8(l);
        }
        // The first in sorted order wins: "en-AU" with folders "en-GB" and "en-US" gives "en-GB".
        for (const std::string &l : have)
            if (language_of(l) == language_of(t)) return NSString::fromUTF8(l);
    }
    Ref<NSObject> region =
        bundle ? bundle->objectForInfoDictionaryKey("CFBundleDevelopmentRegion"_ns) : nullptr;
    // A development region without a matching folder counts only when the bundle has no
    // localization folders at all.
    if (auto *text = dynamic_cast<NSString *>(region.get());
        text && text->length() && (have.empty() || has(text->utf8())))
        return Ref<NSString>(text);
    return have.empty() ? "en"_ns : NSString::fromUTF8(have.front());
}
} // namespace

Ref<NSString> PAVOApplication::platform() {
    return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad ? "com.apple.ipad"_ns
                                                                                      : "com.apple.iphone"_ns;
}

Ref<NSObject> PAVOApplication::device() {
    return Ref<NSObject>(UIDevice::currentDevice());
}

Ref<NSString> PAVOApplication::currentOrientationIdentifier() {
    UIDeviceOrientation o = UIDevice::currentDevice()->orientation();
    // Upside-down portrait counts as portrait; whatever is not one of the two portrait values
    // reads as "landscape".
    return o == UIDeviceOrientationPortrait || o == UIDeviceOrientationPortraitUpsideDown ? "portrait"_ns
                                                                                          : "landscape"_ns;
}

Ref<NSString> PAVOApplication::language() {
    return preferred_localization(NSBundle::mainBundle());
}

namespace {
Ref<NSString> text_property(MKProject *project, const char *key) {
    if (!project) return nullptr;
    Ref<NSObject> v = project->property_of(NSString::fromUTF8(key), 1);
    // A value that is not text gives null and is not converted, so version and bundleID are null
    // for it, as they are without a project.
    auto *text = dynamic_cast<NSString *>(v.get());
    return text ? Ref<NSString>(text) : nullptr;
}
} // namespace

Ref<NSString> PAVOApplication::version() {
    return text_property(project_, "appVersion");
}

Ref<NSString> PAVOApplication::build() {
    return project_ ? NSString::stringWithFormat("%llu", (unsigned long long)project_->appBuildVersion())
                    : nullptr;
}

Ref<NSString> PAVOApplication::bundleID() {
    return text_property(project_, "appIdentifier");
}

BOOL PAVOApplication::openPath(NSString *text) {
    // Null text, or text from which no URL can be made, ends in NO without reaching openURL.
    Ref<NSURL> url = text ? NSURL::URLWithString(text) : nullptr;
    return url ? openURL(url) : NO;
}

BOOL PAVOApplication::canOpenPath(NSString *text) {
    Ref<NSURL> url = text ? NSURL::URLWithString(text) : nullptr;
    return url ? canOpenURL(url) : NO;
}

Ref<NSArray> PAVOApplication::uiHierarchy() {
    Ref<UIViewController> current = window_ ? window_->rootViewController() : nullptr;
    // Null, not an empty array, stands for "no root controller"; namedUIHierarchy passes it on.
    if (!current) return nullptr;
    std::vector<Ref<NSObject>> ids{NSNumber::numberWithUnsignedInt(object_id_of(current))};
    for (;;) {
        // A presented controller takes precedence over a selected one. If root 5 presents 8, and 8
        // has 12 selected, the walk collects 5, 8, 12 and the reversal returns 12, 8, 5, innermost
        // first.
        Ref<UIViewController> next = current->presentedViewController();
        if (!next && current->respondsToSelector(SEL("selectedViewController"))) {
            Ref<NSObject> s = pavo::objc::send<Ref<NSObject>>(current.get(), SEL("selectedViewController"));
            auto *c = dynamic_cast<UIViewController *>(s.get());
            // A container that names itself as selected would keep the loop going for ever, so
            // that answer is dropped.
            if (c && c != current.get()) next = Ref<UIViewController>(c);
        }
        if (!next) break;
        current = next;
        ids.push_back(NSNumber::numberWithUnsignedInt(object_id_of(current)));
    }
    std::reverse(ids.begin(), ids.end());
    return NSArray::arrayWithVector(ids);
}

Ref<NSArray> PAVOApplication::namedUIHierarchy() {
    Ref<NSArray> ids = uiHierarchy();
    if (!ids) return nullptr;
    Ref<NSMutableArray> names = NSMutableArray::array();
    for (NSUInteger i = 0; i < ids->count(); ++i) {
        auto *n = dynamic_cast<NSNumber *>(ids->objectAtIndex(i));
        uint32_t id = n ? n->unsignedIntValue() : 0xFFFFFFFF;
        Ref<NSString> name = project_ && id != 0xFFFFFFFF ? project_->nameForObjectID(id) : nullptr;
        // The placeholder keeps names and IDs aligned by index. It stands in when there is no ID,
        // no project or no name for the ID.
        names->addObject(name ? Ref<NSObject>(name) : Ref<NSObject>("N/A"_ns));
    }
    return names;
}

Ref<NSObject> PAVOApplication::valueForUndefinedKey(NSString *key) {
    // Lets keys of the bundle's information dictionary be read as if they were properties of the
    // application; what is not found there goes to the superclass.
    if (Ref<NSObject> v = NSBundle::mainBundle()->objectForInfoDictionaryKey(key)) return v;
    return UIApplication::valueForUndefinedKey(key);
}
