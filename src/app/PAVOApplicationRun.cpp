// Launching the player, running a project on a fresh machine, the callbacks
// of the machine's delegate record, alerts, the close gesture and closing.
#include "app/PAVOApplication.h"

#include "app/PAVONavigationController.h"
#include "app/PAVOPageContainers.h"
#include "app/PAVOSplitViewController.h"
#include "app/PAVOTabBarController.h"
#include "app/PAVOWindowController.h"
#include "app/UICustomPageViewController.h"
#include "bridge/PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVOTimer.h"
#include "brindle/brindle_callstack.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_loader.h"
#include "charts/PAVOChartView.h"
#include "data/PAVODataSet.h"
#include "device/bluetooth/BTRegisteredUUID.h"
#include "device/bluetooth/CLBeacon.h"
#include "device/bluetooth/ESSBeaconInfo.h"
#include "device/bluetooth/PAVOBluetoothCentral.h"
#include "device/bluetooth/PAVOBluetoothPeripheral.h"
#include "device/bluetooth/PAVOEddystoneScanner.h"
#include "device/bluetooth/PAVOGATTCodecs.h"
#include "device/bluetooth/PAVOiBeaconScanner.h"
#include "device/calendars/PAVOEventStore.h"
#include "device/camera/PAVOCamera.h"
#include "device/camera/PAVORecognizedObject.h"
#include "device/camera/PAVORecognizedObjectView.h"
#include "device/contacts/PAVOAddressBook.h"
#include "device/facts/PAVOTelephony.h"
#include "device/location/PAVOAugmentedReality.h"
#include "device/location/PAVOAugmentedRealityDeviceManager.h"
#include "device/location/PAVOAugmentedRealityGlossyMarkerView.h"
#include "device/location/PAVOAugmentedRealityMarker.h"
#include "device/location/PAVOAugmentedRealityRadarView.h"
#include "device/location/PAVOAugmentedRealityView.h"
#include "device/location/PAVOLocation.h"
#include "device/media/PAVOAudioRecorder.h"
#include "device/media/PAVOCameraRoll.h"
#include "device/media/PAVOMovie.h"
#include "device/media/PAVOSound.h"
#include "device/motion/PAVOMotion.h"
#include "device/security/PAVOCrypto.h"
#include "device/security/PAVOKeychain.h"
#include "device/sharing/PavoOSSharing.h"
#include "kit/PAVORegEx.h"
#include "kit/main_queue.h"
#include "kit/memory_figures.h"
#include "net/PAVOHTTPServer.h"
#include "net/PAVONetServiceBrowser.h"
#include "net/PAVONetworkReachability.h"
#include "net/PAVOTCPSocket.h"
#include "net/PAVOUDPSocket.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIInput.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewAnimation.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "project/MKProject.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectLog.h"
#include "project/SystemLog.h"
#include "rest/PAVOHTTPClient.h"
#include "rest/PAVOHTTPConnection.h"
#include "views/CGPathRefSerializer.h"
#include "views/CIFilter_PAVOKit.h"
#include "views/DMPageControl.h"
#include "views/PAVOAnimation.h"
#include "views/PAVOAnimationElement.h"
#include "views/PAVOAnimationGroup.h"
#include "views/PAVOAnimationProperty.h"
#include "views/PAVOBarItems.h"
#include "views/PAVOButton.h"
#include "views/PAVOCarousel.h"
#include "views/PAVOCollectionView.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOGradient.h"
#include "views/PAVOImageBuffer.h"
#include "views/PAVOImageView.h"
#include "views/PAVOLabel.h"
#include "views/PAVOMap.h"
#include "views/PAVOPageContainer.h"
#include "views/PAVOSafeView.h"
#include "views/PAVOShape.h"
#include "views/PAVOStackView.h"
#include "views/PAVOTableView.h"
#include "views/PAVOTableViewRowAction.h"
#include "views/PAVOTextField.h"
#include "views/PAVOWebView.h"
#include "views/UIView_PAVOViews.h"

#include <string>

namespace pavo::app {
// The results are thrown away because the call itself is the point: many of these classes are
// otherwise reached by name, through a factory or a script, and a name in a string gives the
// linker nothing to hold on to. A new class that is to be made by name needs its own entry here.
void linkObjectClasses() {
    (void)PAVOGradient::class_();
    (void)PAVOImageBuffer::class_();
    (void)PAVOSafeView::class_();
    (void)PAVOAnimation::class_();
    (void)PAVOAnimationGroup::class_();
    (void)PAVOAnimationElement::class_();
    (void)PAVOAnimationProperty::class_();
    (void)CGPathRefSerializer::class_();
    (void)PAVODataSet::class_();
    (void)PAVOInMemoryDataSet::class_();
    (void)PAVOAssetsDataSet::class_();
    (void)PAVOWindowController::class_();
    // Classes the shipped bridge description names.
    (void)PAVOCrypto::class_();
    (void)PavoOSSharing::class_();
    (void)PAVOAppStore::class_();
    (void)PAVOKeychain::class_();
    (void)BTRegisteredUUID::class_();
    (void)PAVOGATTCodecs::class_();
    (void)PAVONetworkInfo::class_();
    (void)PAVOCallCenter::class_();
    (void)ESSBeaconInfo::class_();
    (void)PAVOMotion::class_();
    // Contacts and calendars.
    (void)PAVOAddressBook::class_();
    (void)PAVOABPerson::class_();
    (void)PAVOABGroup::class_();
    (void)PAVOABSource::class_();
    (void)PAVOABMultiValue::class_();
    (void)PAVOABMultiValueElement::class_();
    (void)PAVOABUtils::class_();
    (void)PAVOEventStore::class_();
    (void)PAVOEvent::class_();
    (void)PAVOReminder::class_();
    (void)PAVOCalendar::class_();
    (void)PAVOAlarm::class_();
    (void)PAVORecurrenceRule::class_();
    (void)PAVOLocation::class_();
    (void)CLCircularRegion::class_();
    // The photo library as a data set, made by the data-set factory by name.
    (void)PAVOCameraRoll::class_();
    // The Bluetooth central (a data set the factory makes by name) and peripheral.
    (void)PAVOBluetoothCentral::class_();
    (void)PAVOBluetoothPeripheral::class_();
    // The camera control, made by the controls factory by name.
    (void)PAVOCamera::class_();
    (void)PAVOTimer::class_();
    (void)PAVORegEx::class_();
    (void)PAVOButton::class_();
    (void)PAVOLabel::class_();
    (void)PAVOTextField::class_();
    (void)PAVOCustomView::class_();
    (void)PAVOImageView::class_();
    (void)PAVOOval::class_();
    (void)PAVORectangle::class_();
    (void)PAVOPolygon::class_();
    (void)PAVOLine::class_();
    (void)PAVOStackView::class_();
    (void)PAVOMap::class_();
    (void)PAVOPointAnnotation::class_();
    (void)PAVOBarButtonItem::class_();
    (void)PAVOTabBarItem::class_();
    (void)PAVOToolbar::class_();
    (void)PAVOProgressView::class_();
    (void)PAVONavigationController::class_();
    (void)PAVOTabBarController::class_();
    (void)PAVOSplitViewController::class_();
    (void)PAVONetServiceBrowser::class_();
    (void)PAVONetService::class_();
    (void)NSNetService::class_();
    (void)PAVOPageCurlViewController::class_();
    (void)PAVOPageScrollViewController::class_();
    (void)UICustomPageViewController::class_();
    (void)DMPageControl::class_();
    // Network services scripts create by class.
    (void)PAVOHTTPServer::class_();
    (void)PAVOTCPSocket::class_();
    (void)PAVOUDPSocket::class_();
    (void)PAVONetworkReachability::class_();
    // REST clients and their requests, made by the data-set factory by name.
    (void)PAVOHTTPClient::class_();
    (void)PAVOHTTPConnection::class_();
    // The chart control, which the controls factory makes by name.
    (void)PAVOChartView::class_();
    // The table, its cells, section views and row actions.
    (void)PAVOTableView::class_();
    (void)PAVOTableViewCell::class_();
    (void)PAVOTableViewHeaderFooterView::class_();
    (void)PAVOTableViewRowAction::class_();
    // The collection view and its cells.
    (void)PAVOCollectionView::class_();
    (void)PAVOCollectionViewCell::class_();
    // The page container and its pages, the carousel and its cells.
    (void)PAVOPageContainer::class_();
    (void)PAVOTaggedViewController::class_();
    (void)PAVOCarousel::class_();
    (void)PAVOCarouselCell::class_();
    pavo::views::installViewExtensions();
    // Image filters scripts make by name, and the web view.
    pavo::views::installFilterExtensions();
    (void)PAVOWebView::class_();
    // Sounds and movies (the project model makes them by name for audio
    // and video assets), the recorder, and the movie player control.
    (void)PAVOSound::class_();
    (void)PAVOAudioRecorder::class_();
    (void)PAVOMovie::class_();
    (void)PAVOMoviePlayer::class_();
    // Eddystone and iBeacon scanners, and the beacons they range.
    (void)PAVOEddystoneScanner::class_();
    (void)PAVOiBeaconScanner::class_();
    (void)CLBeacon::class_();
    (void)ESSBeaconID::class_();
    // What the camera recognises: the codes scripts receive and their outline.
    (void)PAVORecognizedObject::class_();
    (void)PAVORecognizedObjectView::class_();
    // The augmented-reality control the controls factory makes by name, and what it shows.
    (void)PAVOAugmentedReality::class_();
    (void)PAVOAugmentedRealityView::class_();
    (void)PAVOAugmentedRealityMarker::class_();
    (void)PAVOAugmentedRealityDeviceManager::class_();
    (void)PAVOAugmentedRealityRadarView::class_();
    (void)PAVOAugmentedRealityGlossyMarkerView::class_();
}
} // namespace pavo::app

namespace {
// The cast back from void does no pointer adjustment, so xdata must have been stored as an
// NSObject pointer. Storing a PAVOApplication pointer directly could give a wrong address;
// runProject_withCompilerDelegate therefore converts to NSObject first.
NSObject *as_object(void *xdata) {
    return static_cast<NSObject *>(xdata);
}

// The player settings and their defaults, in the order they are written.
struct setting {
    const char *key;
    NSInteger value;
};
// All values are stored as integers, the switches included; boolForKey reads a stored 1 as YES.
// The close gesture starts as 5, the shake.
constexpr setting kSettings[] = {
    {"closeAppGesture", 5}, {"dataTransferOTA", 1}, {"dataTransferUSB", 1}, {"enableDataTransfer", 1}};

// Makes a controller from a class known here only by name. The result is null when no such class
// is registered, when it cannot be allocated or when it is not a UIViewController, so callers must
// have a fallback.
Ref<UIViewController> make_controller(const char *className) {
    Class cls = pavo::objc::classNamed(className);
    if (!cls || !cls->canAlloc()) return nullptr;
    Ref<NSObject> object = cls->alloc();
    auto *controller = dynamic_cast<UIViewController *>(object.get());
    if (!controller) return nullptr;
    // init may hand back another object than the one allocated, so its result replaces the first
    // reference and is cast again; the earlier controller pointer must not be used after this.
    object = controller->init();
    return Ref<UIViewController>(dynamic_cast<UIViewController *>(object.get()));
}

// The recognizers of the close gestures 1 to 4, by class name.
const char *recognizer_class(uint64_t gesture) {
    switch (gesture) {
    case 1: return "UIPinchGestureRecognizer";
    case 2: return "UITapGestureRecognizer";
    case 3: return "UISwipeGestureRecognizer";
    case 4: return "UILongPressGestureRecognizer";
    // Gesture 5, the shake, has no recognizer and is handled by installCloseGesture before it asks
    // here. Any other value outside 1 to 4 gives null, and then no gesture is installed.
    default: return nullptr;
    }
}
} // namespace

// Ties selector names to member functions. Several of these strings are also used by name
// elsewhere in this source, such as displayAlertWithTitle:message: in app_error_alert,
// handleCloseGesture: as a recognizer's action and keyboardWillShow: as an observer's selector.
// Renaming one here compiles but breaks those sends at run time.
void PAVOApplication::registerShell(pavo::objc::ClassBuilder<PAVOApplication> &b) {
    b.method("application:didFinishLaunchingWithOptions:",
             &PAVOApplication::application_didFinishLaunchingWithOptions)
        .method("displayAlertWithTitle:message:", &PAVOApplication::displayAlertWithTitle_message)
        .method("alertView:clickedButtonAtIndex:", &PAVOApplication::alertView_clickedButtonAtIndex)
        .property("runtimeInstance", &PAVOApplication::runtimeInstance, &PAVOApplication::setRuntimeInstance,
                  "&,N")
        .method("setMainViewController:", &PAVOApplication::setMainViewController)
        .method("handleCloseGesture:", &PAVOApplication::handleCloseGesture)
        .method("closeApp:", &PAVOApplication::closeApp)
        .method("cleanup", &PAVOApplication::cleanup)
        .method("defaultViewControllerToOpenViewController:",
                &PAVOApplication::defaultViewControllerToOpenViewController)
        // The player settings (close gesture, transfers) are left out of the
        // runtime on purpose: a script reaches any registered member through
        // ObjC, and an app must neither read nor change the player's own settings.
        .method("logClear", &PAVOApplication::logClear)
        .method("logError:message:stacktrace:lineno:", &PAVOApplication::logError_message_stacktrace_lineno)
        .method("applicationDidReceiveMemoryWarning:", &PAVOApplication::applicationDidReceiveMemoryWarning)
        .method("applicationDidBecomeActive:", &PAVOApplication::applicationDidBecomeActive)
        .method("applicationWillResignActive:", &PAVOApplication::applicationWillResignActive)
        .method("applicationDidEnterBackground:", &PAVOApplication::applicationDidEnterBackground)
        .method("applicationWillEnterForeground:", &PAVOApplication::applicationWillEnterForeground)
        .method("applicationWillTerminate:", &PAVOApplication::applicationWillTerminate)
        .method("application:openURL:options:", &PAVOApplication::application_openURL_options)
        .method("checkMemory", &PAVOApplication::checkMemory)
        .method("startMemoryTimer", &PAVOApplication::startMemoryTimer)
        .method("stopMemoryTimer", &PAVOApplication::stopMemoryTimer)
        .method("reloadMemoryRelatedProperties", &PAVOApplication::reloadMemoryRelatedProperties)
        .method("reclaimMemory", &PAVOApplication::reclaimMemory)
        .readonlyProperty("memoryUsage", &PAVOApplication::memoryUsage)
        .property("memoryChecker", &PAVOApplication::memoryChecker, &PAVOApplication::setMemoryChecker)
        .property("memoryLevel", &PAVOApplication::memoryLevel, &PAVOApplication::setMemoryLevel)
        .readonlyProperty("initialMemory", &PAVOApplication::initialMemory)
        .method("keyboardWillShow:", &PAVOApplication::keyboardWillShow)
        .method("keyboardWillBeHidden:", &PAVOApplication::keyboardWillBeHidden)
        .method("keyboardIsVisible", &PAVOApplication::keyboardIsVisible)
        .method("hideKeyboard", &PAVOApplication::hideKeyboard)
        .readonlyProperty("platform", &PAVOApplication::platform)
        .readonlyProperty("device", &PAVOApplication::device)
        .readonlyProperty("currentOrientationIdentifier", &PAVOApplication::currentOrientationIdentifier)
        .readonlyProperty("language", &PAVOApplication::language)
        .readonlyProperty("count", &PAVOApplication::count)
        .readonlyProperty("version", &PAVOApplication::version)
        .readonlyProperty("build", &PAVOApplication::build)
        .readonlyProperty("bundleID", &PAVOApplication::bundleID)
        .property("badgeNumber", &PAVOApplication::badgeNumber, &PAVOApplication::setBadgeNumber)
        .method("openPath:", &PAVOApplication::openPath)
        .method("canOpenPath:", &PAVOApplication::canOpenPath)
        .readonlyProperty("uiHierarchy", &PAVOApplication::uiHierarchy)
        .readonlyProperty("namedUIHierarchy", &PAVOApplication::namedUIHierarchy);
    registerNotifications(b);
}

Ref<PAVORuntime> PAVOApplication::runtime() const {
    return runtime_;
}

Ref<UIWindow> PAVOApplication::window() const {
    return window_;
}

Ref<UIViewController> PAVOApplication::playerNavigationController() const {
    return playerNavC_;
}

Ref<UIViewController> PAVOApplication::appsController() const {
    return appsViewC_;
}

Ref<NSDictionary> PAVOApplication::launchOptions() const {
    return launchOptions_;
}

Ref<PAVORuntimeInstance> PAVOApplication::runtimeInstance() const {
    return runtimeInstance_;
}

// Setting the same instance again does nothing, so DidStart fires once per change to a new
// instance. Setting null drops the old one without an event.
void PAVOApplication::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    if (runtimeInstance == runtimeInstance_.get()) return;
    runtimeInstance_ = runtimeInstance;
    if (runtimeInstance_) runtime_fire_event(runtimeInstance_, this, "DidStart", nullptr, 0);
}

// ---- launch ----

BOOL PAVOApplication::application_didFinishLaunchingWithOptions(UIApplication *, NSDictionary *options) {
    Ref<PAVOApplication> keep(this);
    launchOptions_ = options;
    main_queue_mark();
    // The window, the settings and the player's screens are made on the first call. A later call
    // keeps them and repeats just the steps after this block: delegates, root controller, keyboard
    // observers and showing the window.
    if (!window_) {
        window_ = UIWindow::alloc();
        window_->initWithFrame(UIScreen::mainScreen()->bounds());
        NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
        // A default is written only for a key with no stored value. A user who chose gesture 2
        // keeps it at the next launch, while a fresh machine gets 5.
        for (const setting &s : kSettings)
            if (!defaults->objectForKey(NSString::fromUTF8(s.key)))
                defaults->setInteger_forKey(s.value, NSString::fromUTF8(s.key));
        // Read after the defaults are filled in: integerForKey gives 0 for a missing key, which
        // would mean no close gesture at all.
        closeAppGesture_ = uint64_t(defaults->integerForKey("closeAppGesture"_ns));
        enableDataTransfer_ = defaults->boolForKey("enableDataTransfer"_ns);
        dataTransferOTA_ = defaults->boolForKey("dataTransferOTA"_ns);
        dataTransferUSB_ = defaults->boolForKey("dataTransferUSB"_ns);
        // The player's own screens sit above this library: made by class name.
        playerNavC_ = make_controller("PVNavController");
        appsViewC_ = make_controller("PVAppsController");
        // The list of apps becomes the one entry of the navigation controller's stack. This goes
        // through a selector because the player's class is not known at compile time.
        if (playerNavC_ && appsViewC_ && playerNavC_->respondsToSelector(SEL("setViewControllers:")))
            pavo::objc::send(playerNavC_.get(), SEL("setViewControllers:"),
                             NSArray::arrayWithObjects({appsViewC_.get()}).get());
        // Without the navigation controller the apps screen stands in for it, and without either a
        // plain controller does, so the window below still gets a root and returnToPlayer has
        // something to go back to.
        if (!playerNavC_)
            playerNavC_ = appsViewC_ ? appsViewC_ : Ref<UIViewController>(UIViewController::alloc());
    }
    setDelegate(this);
    window_->setRootViewController(playerNavC_);
    keyboardVisible_ = NO;
    observeKeyboard();
    UNUserNotificationCenter::currentNotificationCenter()->setDelegate(this);
    window_->makeKeyAndVisible();
    return YES;
}

// Runs at launch and again at each run, so it removes its observers before adding them. Without
// the removal every run would add another pair, and one keyboard notification would be handled
// several times.
void PAVOApplication::observeKeyboard() {
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->removeObserver_name_object(this, NSString::fromUTF8(UIKeyboardWillShowNotification), nullptr);
    center->removeObserver_name_object(this, NSString::fromUTF8(UIKeyboardWillHideNotification), nullptr);
    center->addObserver_selector_name_object(this, SEL("keyboardWillShow:"),
                                             NSString::fromUTF8(UIKeyboardWillShowNotification), nullptr);
    center->addObserver_selector_name_object(this, SEL("keyboardWillBeHidden:"),
                                             NSString::fromUTF8(UIKeyboardWillHideNotification), nullptr);
}

void PAVOApplication::writeSetting(const char *key, NSInteger value) {
    NSUserDefaults::standardUserDefaults()->setInteger_forKey(value, NSString::fromUTF8(key));
}

// Changes the field and the stored value together, but does not touch a gesture already installed.
// A new recognizer takes effect at the next installCloseGesture, that is, at the next run or the
// next setMainViewController. Leaving 5 works at once, because the shake observer checks the field
// again when it fires.
void PAVOApplication::setCloseAppGesture(uint64_t gesture) {
    closeAppGesture_ = gesture;
    writeSetting("closeAppGesture", NSInteger(gesture));
}

// Like the two setters below, it stores the switch as 1 or 0, the same form as the defaults table,
// so the next launch reads it back with boolForKey.
void PAVOApplication::setEnableDataTransfer(BOOL enable) {
    enableDataTransfer_ = enable;
    writeSetting("enableDataTransfer", enable ? 1 : 0);
}

void PAVOApplication::setDataTransferUSB(BOOL enable) {
    dataTransferUSB_ = enable;
    writeSetting("dataTransferUSB", enable ? 1 : 0);
}

void PAVOApplication::setDataTransferOTA(BOOL enable) {
    dataTransferOTA_ = enable;
    writeSetting("dataTransferOTA", enable ? 1 : 0);
}

// ---- run ----

void PAVOApplication::refuseRun(const char *why) {
    // A refusal leaves vm_ and project_ alone, so the app already running carries on. Answering
    // the alert does not close it either, since alertView_clickedButtonAtIndex closes only an
    // aborted machine.
    pavo::project::systemLog(std::string("Run refused: ") + why);
    displayAlertWithTitle_message("Run error"_ns, NSString::fromUTF8(why));
}

// Checks for a running machine before opening the project, so a refused run loads nothing. A null
// url is passed on as a null project, which the run then reports as missing bytecode.
void PAVOApplication::runProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate) {
    if (vm_) {
        refuseRun("An app is already running. Close it before running another.");
        return;
    }
    Ref<MKProject> project = url ? MKProject::alloc()->initWithURL(url) : nullptr;
    runProject_withCompilerDelegate(project, delegate);
}

// Starts a project in a fixed order: read the bytecode, fill the delegate record, make the
// machine, register the bridge, load and run the main closure, then send the start events and
// begin the memory checks. Each failure shows an alert and returns early, so the later steps can
// rely on the earlier ones. The script's main code runs inside this call.
void PAVOApplication::runProject_withCompilerDelegate(MKProject *project,
                                                      const brindle_delegate_t *delegate) {
    // One machine at a time: a second run would orphan the first one's machine.
    if (vm_) {
        refuseRun("An app is already running. Close it before running another.");
        return;
    }
    Ref<PAVOApplication> keep(this);
    // Set before the machine exists because app_loadfile_callback and the log methods find the
    // project through this field while the program loads and runs. It stays set when a later step
    // fails, and cleanup then still counts the run as one to close.
    project_ = project;
    Ref<NSObject> stored =
        project ? project->property_of("VMCODE"_ns, project->nodeApplicationID()) : nullptr;
    // A null project, a missing property and a property that is not a string all end up as null
    // here and share the one alert below.
    auto *code = dynamic_cast<NSString *>(stored.get());
    if (!code) {
        displayAlertWithTitle_message("Run error"_ns, "Unable to retrieve bytecode from project."_ns);
        return;
    }
    if (delegate) {
        // The record is copied into a member because the machine is given its address; the
        // caller's own record may go away once this call returns.
        runtimeDelegate_ = *delegate;
    } else {
        // Clearing the whole record first keeps a callback from an earlier caller's delegate from
        // surviving into this run.
        runtimeDelegate_ = brindle_delegate_t{};
        // The two casts matter: as_object turns xdata straight back into an NSObject pointer, so
        // that exact type has to go in.
        runtimeDelegate_.xdata = static_cast<void *>(static_cast<NSObject *>(this));
        runtimeDelegate_.log_callback = app_log_callback;
        runtimeDelegate_.log_clear = app_log_clear_callback;
        runtimeDelegate_.error_callback = app_error_callback;
        // This field and the next hold plain void pointers, so the compiler does not check the
        // signatures. A change to either callback's parameters must be matched by hand to what the
        // machine expects.
        runtimeDelegate_.loadfile_callback = reinterpret_cast<void *>(&app_loadfile_callback);
        runtimeDelegate_.optional_classes = reinterpret_cast<void *>(&app_optional_classes_callback);
    }
    // Set after both branches so that it also holds for a caller's delegate, and on the copy, so
    // the caller's record is left as it was.
    runtimeDelegate_.disable_gccheck_1 = true;
    observeKeyboard();
    // A new number for each run. Closes and cleanups put off to the main queue remember the number
    // they were asked under: one queued while run_ was 7 does nothing once it is 8, so it cannot
    // close the next app.
    ++run_;
    vm_ = brindle_vm_new(&runtimeDelegate_);
    if (!vm_) {
        displayAlertWithTitle_message("Run error"_ns, "Unable to create the virtual machine."_ns);
        return;
    }
    // A limit of 0 or less means none was asked for, and the machine keeps its own.
    if (scriptMemoryLimit_ > 0) brindle_vm_set(vm_, "maxMemory", brindle_value_from_int(scriptMemoryLimit_));
    // Installed before any script runs, so an app that never sets a main view controller can still
    // be closed. No view is needed, since the recognizer goes on the window.
    installCloseGesture(nullptr);
    bridge_register_objc_class(vm_);
    bridgeLoadUIKitClasses();
    runtime_ = PAVORuntime::alloc()->initWithVM_delegate(vm_, this);
    std::string bytes = code->utf8();
    // The length is passed along with the bytes, so a zero byte inside the bytecode does not cut
    // it short. The local string must live until this call returns.
    brindle_closure_t *moduleinit = brindle_vm_loadbuffer(vm_, bytes.data(), bytes.size());
    if (!moduleinit) {
        // Nothing of the program runs; the alert's button closes the run.
        brindle_vm_setaborted(vm_);
        displayAlertWithTitle_message("Run error"_ns, "Unable to deserialize buffer."_ns);
        // vm_ stays set until the alert is answered, so another run is refused meanwhile. No start
        // event is sent and the memory timer is not started.
        return;
    }
    brindle_vm_runmain(vm_, moduleinit);
    brindle_vm_reset(vm_);
    // Put back for each run before the timer starts; scripts can write this property, and an
    // earlier app's value should not carry over.
    memoryChecker_ = 0.5;
    // This method does not set runtimeInstance_ itself; it comes in through setRuntimeInstance,
    // which scripts can reach, so it may still be null here. That is why the instance is checked
    // again before the orientation lookup below.
    runtime_fire_event(runtimeInstance_, this, "FinishLaunching", nullptr, 0);
    reloadMemoryRelatedProperties();
    startMemoryTimer();
    runtime_fire_event(runtimeInstance_, this, RUNTIME_EVENT_DID_BECOME_ACTIVE, nullptr, 0);
    // Taken after the main code and the first events, so the starting figure includes what the app
    // needs just to come up.
    initialMemory_ = memory_footprint();
    brindle_instance_t *self = runtimeInstance_ ? runtimeInstance_->instance() : nullptr;
    // Orientation notifications are switched on only for an app that has a handler for them, as
    // the device has to keep its sensors working to produce them.
    if (self && runtime_lookup_event(self, "DeviceOrientationDidChange")) {
        UIDevice::currentDevice()->beginGeneratingDeviceOrientationNotifications();
        isGeneratingDeviceOrientationNotifications_ = true;
        // The notification centre keeps the block, so a strong reference in it would hold the
        // application for as long as the observer stays registered.
        Weak<PAVOApplication> weak(this);
        orientationObserver_ =
            NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
                "UIDeviceOrientationDidChangeNotification"_ns, UIDevice::currentDevice(),
                dispatch_get_main_queue(), [weak](NSNotification *) {
                    Ref<PAVOApplication> app = weak.lock();
                    // A notification can arrive after cleanup has dropped the instance, so both
                    // the instance and its script object are checked at each delivery.
                    if (!app || !app->runtimeInstance_ || !app->runtimeInstance_->instance()) return;
                    // The closure is looked up afresh each time instead of being captured: it is a
                    // plain pointer into the machine and would dangle once the machine is freed.
                    brindle_closure_t *c =
                        runtime_lookup_event(app->runtimeInstance_->instance(), "DeviceOrientationDidChange");
                    runtime_run_closure(app->runtimeInstance_, app.get(), c, "DeviceOrientationDidChange",
                                        nullptr, 0);
                });
    }
}

// ---- callbacks ----

void app_error_callback(brindle_vm *vm, brindle_error_type_t type, const char *message, brindle_error_desc_t,
                        void *xdata) {
    // A null message becomes an empty string, so the rest can append to it and log it without
    // further checks.
    std::string text = message ? message : "";
    NSObject *app = as_object(xdata);
    if (!app) {
        pavo::project::systemLog(text);
        return;
    }
    const char *title = "";
    switch (type) {
    case BRINDLE_ERROR_SYNTAX: title = "Syntax Error"; break;
    case BRINDLE_ERROR_SEMANTIC: title = "Semantic Error"; break;
    case BRINDLE_ERROR_RUNTIME: title = "Runtime Error"; break;
    case BRINDLE_ERROR_IO: title = "I/O Error"; break;
    // A warning goes to the app's log and stops here, with no alert and no call stack. An app
    // without logMessage: drops it.
    case BRINDLE_WARNING:
        try {
            if (app->respondsToSelector(SEL("logMessage:")))
                pavo::objc::send(app, SEL("logMessage:"), static_cast<const char *>(text.c_str()));
        } catch (const NSException &) {
        }
        return;
    // An error type not listed above still gets its alert, under an empty title.
    default: break;
    }
    std::string stack;
    if (vm && vm_callstack_text(vm, stack)) text += stack;
    app_error_alert(vm, app, title, text);
}

// Shows the alert through a selector, so any object given as xdata can take part, not only a
// PAVOApplication. If the send raises an exception, the text goes to the system log and the
// exception does not travel back into the caller.
void app_error_alert(brindle_vm *vm, NSObject *app, const char *title, const std::string &text) {
    // Stopped because the app is closing or the player ending: no alert to answer.
    if (!app || (vm && brindle_vm_wasinterrupted(vm))) {
        pavo::project::systemLog(std::string(title) + ": " + text);
        return;
    }
    // A message that is not UTF-8 is shown as Latin-1 rather than not at all.
    Ref<NSString> body = NSString::stringWithUTF8String(text.c_str());
    // The first conversion gives null for invalid UTF-8. Latin-1 has a character for every byte:
    // the bytes of "caf" followed by 0xE9 are not UTF-8, but come out here as the word with an
    // accented e.
    if (!body) body = NSString::stringWithBytes_encoding(text.c_str(), NSISOLatin1StringEncoding);
    try {
        pavo::objc::send(app, SEL("displayAlertWithTitle:message:"), NSString::fromUTF8(title).get(),
                         body.get());
    } catch (const NSException &) {
        pavo::project::systemLog(text);
    }
}

// A null message is sent as an empty string. Without an app, or with one that has no logMessage:,
// the line is dropped.
void app_log_callback(brindle_vm *, const char *message, void *xdata) {
    NSObject *app = as_object(xdata);
    if (app && app->respondsToSelector(SEL("logMessage:")))
        pavo::objc::send(app, SEL("logMessage:"), static_cast<const char *>(message ? message : ""));
}

void app_log_clear_callback(brindle_vm *, void *xdata) {
    NSObject *app = as_object(xdata);
    if (app && app->respondsToSelector(SEL("logClear"))) pavo::objc::send(app, SEL("logClear"));
}

// The record's xdata may be some other object than the application, so the cast is checked. In
// that case loadFile_size_fileid_isStatic_project is called with a null project.
char *app_loadfile_callback(const char *path, size_t *size, uint32_t *fileid, void *xdata, bool *isStatic) {
    auto *app = dynamic_cast<PAVOApplication *>(as_object(xdata));
    Ref<MKProject> project = app ? app->project() : nullptr;
    return PAVOApplication::loadFile_size_fileid_isStatic_project(path, size, fileid, isStatic, project);
}

// The list ends with a null pointer in place of a count, and is static because the machine reads
// it after this function has returned.
const char **app_optional_classes_callback() {
    static const char *names[] = {"objc", nullptr};
    return names;
}

// Accepts plain instances and nothing else; a null object is turned down. cleanup uses it to limit
// the first of its two passes.
bool app_teardown_filter(brindle_object_t *object) {
    return object && object->isa == brindle_class_instance;
}

void PAVOApplication::logClear() {
    if (project_ && project_->log()) project_->log()->reset();
}

// Keeps the title and message in the project's log; the stack trace and line number are not
// recorded. Without a project or a log the entry is dropped.
void PAVOApplication::logError_message_stacktrace_lineno(NSString *title, NSString *message, NSString *,
                                                         uint32_t) {
    if (project_ && project_->log()) project_->log()->addEntry_message_type_dict(title, message, 3, nullptr);
}

// ---- alerts ----

void PAVOApplication::displayAlertWithTitle_message(NSString *title, NSString *message) {
    // Written to the system log before the alert is made, so there is a trace even if nobody sees
    // the window. A title of Run error with the message Stopped gives: Alert "Run error": Stopped.
    // A null title or message counts as empty.
    std::string line = "Alert \"";
    line += title ? title->utf8() : "";
    line += "\": ";
    line += message ? message->utf8() : "";
    pavo::project::systemLog(line);
    Ref<UIAlertView> alert = UIAlertView::alloc();
    // This object is the alert's delegate, which is how pressing OK reaches
    // alertView_clickedButtonAtIndex and closes an aborted run.
    alert->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(title, message, this, nullptr,
                                                                              {"OK"_ns});
    alert->show();
}

// Alerts of every kind shown by displayAlertWithTitle_message arrive here, a script's own
// included, so the machine's aborted state, not the button or the alert, decides whether to close.
void PAVOApplication::alertView_clickedButtonAtIndex(UIAlertView *, NSInteger) {
    // An app whose machine stopped on an error has nothing left to run.
    if (vm_ && brindle_vm_isaborted(vm_)) closeApp(nullptr);
}

// ---- first window, close gesture and close ----

void PAVOApplication::setMainViewController(UIViewController *controller) {
    // A null controller or a missing window leaves everything as it is, the current root and close
    // gesture included.
    if (!controller || !window_) return;
    Ref<PAVOApplication> keep(this);
    Ref<UIViewController> main(controller);
    Ref<UIViewController> launch = appsViewC_ ? appsViewC_->presentedViewController() : nullptr;
    // The fade is used only while the launch screen is really showing. viewIfLoaded is asked so
    // that the test does not itself load a view.
    if (launch && launch->isViewLoaded() && launch->viewIfLoaded()->superview()) {
        UIView *cover = launch->viewIfLoaded();
        main->view()->setFrame(cover->bounds());
        // The new view goes right under the launch screen, so fading the cover out uncovers the
        // app with no blank frame between.
        cover->superview()->insertSubview_belowSubview(main->view(), cover);
        Weak<PAVOApplication> weak(this);
        Ref<UIView> coverRef(cover);
        pavo::uikit::animateWithDuration_animations_completion(
            0.2, [coverRef] { coverRef->setAlpha(0); },
            [weak, main, launch](BOOL) {
                Ref<PAVOApplication> app = weak.lock();
                // The order counts: the view leaves its temporary place, the launch screen is
                // dismissed without animation, and only then does the controller become the root,
                // which puts its view in the window. The captured references keep both controllers
                // alive until then, and the first two steps run even if the application is gone.
                main->view()->removeFromSuperview();
                launch->dismissViewControllerAnimated_completion(NO, nullptr);
                if (app && app->window_) app->window_->setRootViewController(main);
                // Asked once the root has changed, since the new root may allow other orientations
                // than the one before.
                UIViewController::attemptRotationToDeviceOrientation();
            });
    } else {
        window_->setRootViewController(main);
        UIViewController::attemptRotationToDeviceOrientation();
    }
    // Replaces the gesture installed at the start of the run and so picks up a setting changed
    // since. In the animated case this happens before the fade ends, which does no harm to the
    // gesture because it sits on the window and not on the root's view.
    installCloseGesture(main->view());
}

// Leaves at most one close gesture in place, as the old one is removed first. The shake is heard
// through a notification and needs no view; gestures 1 to 4 use a recognizer, and any other value
// installs nothing.
void PAVOApplication::installCloseGesture(UIView *view) {
    removeCloseGesture();
    if (closeAppGesture_ == 5) {
        Weak<PAVOApplication> weak(this);
        shakeObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
            NSString::fromUTF8(NOTIFICATION_SHAKEMOTIONENDED), nullptr, dispatch_get_main_queue(),
            [weak](NSNotification *) {
                Ref<PAVOApplication> app = weak.lock();
                // The setting is tested again because it may have changed since the observer was
                // added.
                if (app && app->closeAppGesture_ == 5) app->closeApp(nullptr);
            });
        return;
    }
    // On the window: it is an ancestor of every view the app shows, presented
    // over the player or made the root, so the gesture works on any screen.
    if (window_) view = window_.get();
    // The recognizers arrive with the gesture classes; until then nothing is installed.
    const char *name = recognizer_class(closeAppGesture_);
    Class cls = name ? pavo::objc::classNamed(name) : nullptr;
    if (!cls || !view || !cls->canAlloc() || !view->respondsToSelector(SEL("addGestureRecognizer:"))) return;
    Ref<NSObject> recognizer = cls->alloc();
    recognizer = pavo::objc::send<Ref<NSObject>>(recognizer.get(), SEL("initWithTarget:action:"),
                                                 static_cast<NSObject *>(this), SEL("handleCloseGesture:"));
    if (!recognizer) return;
    // Two taps are required, since a single tap is how the app's own buttons are used.
    if (closeAppGesture_ == 2 && recognizer->respondsToSelector(SEL("setNumberOfTapsRequired:")))
        pavo::objc::send(recognizer.get(), SEL("setNumberOfTapsRequired:"), NSUInteger(2));
    pavo::objc::send(view, SEL("addGestureRecognizer:"), recognizer.get());
    // The recognizer and its view are remembered together, because removal has to go to the same
    // view. The view is held weakly and may disappear first.
    gestureRec_ = recognizer;
    gestureView_ = view;
}

// Undoes either kind of gesture and can be called when none is installed. If the view has already
// gone there is nothing to detach from, and just the fields are cleared.
void PAVOApplication::removeCloseGesture() {
    if (shakeObserver_) NSNotificationCenter::defaultCenter()->removeObserver(shakeObserver_);
    shakeObserver_ = nullptr;
    if (gestureRec_) {
        if (Ref<UIView> v = gestureView_.lock(); v && v->respondsToSelector(SEL("removeGestureRecognizer:")))
            pavo::objc::send(v.get(), SEL("removeGestureRecognizer:"), gestureRec_.get());
    }
    gestureRec_ = nullptr;
    gestureView_ = nullptr;
}

void PAVOApplication::handleCloseGesture(NSObject *recognizer) {
    // Only pinching in closes.
    Class pinch = pavo::objc::classNamed("UIPinchGestureRecognizer");
    // A pinch with a scale of 1.2 means the fingers spread, and is ignored; 0.8 means they closed,
    // and closes the app. Exactly 1.0 counts as no pinch. Other recognizers skip this test.
    if (recognizer && pinch && recognizer->isKindOfClass(pinch) &&
        recognizer->respondsToSelector(SEL("scale")) &&
        pavo::objc::send<double>(recognizer, SEL("scale")) >= 1.0)
        return;
    closeApp(recognizer);
}

// Closes in stages: wait until no script is running, take down the close gesture, dismiss whatever
// is presented over the root, then let returnToPlayer put the player back and free the machine.
void PAVOApplication::closeApp(NSObject *) {
    Ref<PAVOApplication> keep(this);
    // Never from inside the machine: the teardown would free the frames running.
    if (vm_ && vm_->execdepth > 0) {
        Weak<PAVOApplication> weak(this);
        uint64_t run = run_;
        dispatch_async(dispatch_get_main_queue(), [weak, run] {
            Ref<PAVOApplication> app = weak.lock();
            // Goes through closeApp from the top, so the depth is tested again and the close is
            // put off once more if a script is running at that moment.
            if (app && app->run_ == run) app->closeApp(nullptr);
        });
        return;
    }
    // The flag stays set until returnToPlayer finishes, so a second shake or tap while a screen is
    // being dismissed does not start another close.
    if (closing_) return;
    closing_ = true;
    removeCloseGesture();
    uint64_t run = run_;
    Ref<UIViewController> root = window_ ? window_->rootViewController() : nullptr;
    Ref<UIViewController> shown = root ? root->presentedViewController() : nullptr;
    if (shown) {
        Weak<PAVOApplication> weak(this);
        Ref<UIViewController> presenter = shown->presentingViewController();
        // The return to the player waits for the dismissal to complete, so the root is not
        // replaced beneath a screen still being presented.
        presenter->dismissViewControllerAnimated_completion(NO, [weak, run] {
            if (Ref<PAVOApplication> app = weak.lock()) app->returnToPlayer(run);
        });
    } else {
        returnToPlayer(run);
    }
}

void PAVOApplication::returnToPlayer(uint64_t) {
    Ref<PAVOApplication> keep(this);
    // The player becomes the root before cleanup, so the app's screens have left the window when
    // the machine behind them is freed. cleanup also compares the root with the player to find
    // screens left open over it.
    if (window_ && playerNavC_) window_->setRootViewController(playerNavC_);
    cleanup();
    UIViewController::attemptRotationToDeviceOrientation();
    // Cleared last, so a close asked for during cleanup is still ignored.
    closing_ = false;
}

// Ends the run and releases what belongs to it. It is reached through returnToPlayer but can also
// be called directly, and with nothing running it posts no notification.
void PAVOApplication::cleanup() {
    Ref<PAVOApplication> keep(this);
    // Asked for by a script: the machine would be freed under its own frames.
    if (vm_ && vm_->execdepth > 0) {
        Weak<PAVOApplication> weak(this);
        uint64_t run = run_;
        dispatch_async(dispatch_get_main_queue(), [weak, run] {
            Ref<PAVOApplication> app = weak.lock();
            if (app && app->run_ == run) app->cleanup();
        });
        return;
    }
    // Noted now because both fields are cleared below. The project counts too, so a run that
    // failed before it had a machine still announces its close.
    const bool running = vm_ || project_;
    // Called while the machine, the project and the instance all still exist; after the lines
    // below there would be nothing left to handle it.
    applicationWillTerminate(this);
    removeCloseGesture();
    if (project_ && project_->cache()) project_->cache()->reset();
    if (brindle_vm *vm = vm_) {
        brindle_vm_setaborted(vm);
        // Two passes are made over the machine's objects, the first limited by the filter to
        // instances and the second without it. The filter must be taken off in between, or the
        // second pass would be limited in the same way.
        brindle_vm_setfilter(vm, app_teardown_filter);
        brindle_vm_cleanup(vm);
        brindle_vm_setfilter(vm, nullptr);
        brindle_vm_cleanup(vm);
        // Cleared before the machine is freed, so code that looks at vm_ during the freeing finds
        // none; the local pointer carries it to the end.
        vm_ = nullptr;
        brindle_vm_free(vm);
        brindle_core_free();
    }
    project_ = nullptr;
    runtime_ = nullptr;
    runtimeInstance_ = nullptr;
    // Makes any close or cleanup still waiting on the main queue out of date, even if no new run
    // follows.
    ++run_;
    // A window the app's last events opened over the player has no machine left.
    if (Ref<UIViewController> root = window_ ? window_->rootViewController() : nullptr;
        running && root && root == playerNavC_ && root->presentedViewController())
        root->dismissViewControllerAnimated_completion(NO, nullptr);
    // Posted last, when vm_, the project and the instance are already null, so observers see the
    // run as ended.
    if (running)
        NSNotificationCenter::defaultCenter()->postNotificationName_object(
            NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), this);
}

// Finds the controller from which a new one should be opened. It walks down from the root to what
// the user sees, then back up to a container that can open controllers. A null result means the
// controller was passed to setMainViewController instead and the caller has nothing left to open.
Ref<UIViewController>
PAVOApplication::defaultViewControllerToOpenViewController(UIViewController *controller) {
    if (!window_ || !window_->rootViewController()) {
        setMainViewController(controller);
        return nullptr;
    }
    Ref<UIViewController> current = window_->rootViewController();
    // At each step a presented controller comes before a selected tab. With a tab controller as
    // root, whose selected page has presented a form, the walk goes from root to page to form,
    // unless the root itself reports something presented.
    for (;;) {
        if (Ref<UIViewController> presented = current->presentedViewController()) {
            current = presented;
            continue;
        }
        if (current->respondsToSelector(SEL("selectedViewController"))) {
            Ref<NSObject> selected =
                pavo::objc::send<Ref<NSObject>>(current.get(), SEL("selectedViewController"));
            auto *next = dynamic_cast<UIViewController *>(selected.get());
            // A container with nothing selected, or one that names itself, ends the walk;
            // following itself would loop for ever.
            if (next && next != current.get()) {
                current = Ref<UIViewController>(next);
                continue;
            }
        }
        break;
    }
    // UIKit also reports a presenter for children inside a presented controller, so the second
    // test checks that this very controller is the one presented. If it is, it is returned as it
    // stands, without looking at its parents.
    if (Ref<UIViewController> presenter = current->presentingViewController();
        presenter && presenter->presentedViewController() == current)
        return current;
    Ref<UIViewController> last = current;
    // The nearest parent that answers openController:closure: wins, such as a navigation container
    // around the visible page. The search starts at the parent, so the visible controller itself
    // is not asked. If none answers, the outermost parent is returned, or the visible controller
    // when it has no parent.
    for (Ref<UIViewController> p = current->parentViewController(); p; p = p->parentViewController()) {
        if (p->respondsToSelector(SEL("openController:closure:"))) return p;
        last = p;
    }
    return last;
}
