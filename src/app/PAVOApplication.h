// The application object: the program's UIApplication and its own
// delegate, the runtime delegate of the bridge, and the shell that runs one
// project at a time.
//
// PAVOApplication.cpp holds what the bridge needs (the object factory, the
// reports, tags and classes, the exposed-name tables);
// PAVOApplicationBridgeLoader.cpp the bridge description loader;
// PAVOApplicationRun.cpp launching, running a project on a fresh machine,
// the error and log callbacks, alerts and closing; PAVOApplicationEvents.cpp
// the life-cycle events, the memory checker, open-URL requests and the
// services scripts see. Everything runs on the main thread.
//
// A run owns its machine: vm() is set from the machine's creation until
// cleanup frees it. Work that outlives a moment of the run (the memory timer,
// the shake observer, a close deferred out of the machine) holds the
// application weakly and checks the run it was made for, so nothing of a
// closed app touches a freed machine.
#pragma once

#include "bridge/PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge.h"
#include "brindle/brindle_vm.h"
#include "platform/dispatch/dispatch.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class MKProject;
class NSURL;
class PAVORuntime;
class PAVORuntimeInstance;
class UIAlertView;
class UIView;
class UIViewController;
class UIWindow;
class NSArray;
class NSData;
class NSDictionary;
class NSMutableArray;
class NSMutableDictionary;
class NSString;

class PAVOApplication : public UIApplication,
                        public PAVORuntimeDelegate,
                        public UNUserNotificationCenterDelegate {
    PAVO_OBJC_CLASS(PAVOApplication, UIApplication)
  public:
    PAVOApplication();
    ~PAVOApplication() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOApplication> &b);
    // The shell's members (PAVOApplicationRun.cpp).
    static void registerShell(pavo::objc::ClassBuilder<PAVOApplication> &b);
    // The local-notification members (PAVOApplicationNotifications.cpp).
    static void registerNotifications(pavo::objc::ClassBuilder<PAVOApplication> &b);

    // The shared application when it is one of ours, else nil.
    static PAVOApplication *shared();

    // ---- the run ----

    // The machine of the running project (borrowed: the run owns it); null when none runs.
    brindle_vm *vm() const { return vm_; }
    void setVm(brindle_vm *vm) { vm_ = vm; }
    // The running project, or nil.
    Ref<MKProject> project() const;
    void setProject(MKProject *project);
    Ref<PAVORuntime> runtime() const;
    // The machine's delegate record of the current run.
    const brindle_delegate_t &runtimeDelegate() const { return runtimeDelegate_; }
    // A run holds its machine (from its creation until the close).
    BOOL isRunning() const { return vm_ != nullptr; }

    // ---- launch, run and close (PAVOApplicationRun.cpp) ----

    // Marks the main queue; the first time also makes the window (the main
    // screen's bounds), writes the absent player settings, and builds the
    // player's navigation ("PVNavController", by class name) with the list
    // of installed apps ("PVAppsController") as its root. Then the window
    // shows the player's navigation. YES.
    BOOL application_didFinishLaunchingWithOptions(UIApplication *application, NSDictionary *options);
    // Opens the package and runs it. A second run while one is running is
    // refused (alert and log line); the caller's record is copied.
    void runProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate);
    void runProject_withCompilerDelegate(MKProject *project, const brindle_delegate_t *delegate);
    // Shows an alert with one "OK" button in a window at the alert level.
    // While a run whose machine has stopped on an error is open, that button
    // also closes the app.
    virtual void displayAlertWithTitle_message(NSString *title, NSString *message);
    void alertView_clickedButtonAtIndex(UIAlertView *alert, NSInteger index);
    // The application's script side; a new one fires "DidStart".
    Ref<PAVORuntimeInstance> runtimeInstance() const;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance);
    // A run's first window as the window's root, and the close gesture.
    void setMainViewController(UIViewController *controller);
    void handleCloseGesture(NSObject *recognizer);
    // Closes the running app: its screens go without animation, the player's
    // navigation becomes the root again, then cleanup. Asked for while the
    // machine runs code (from a script), it happens on the next main-queue turn.
    virtual void closeApp(NSObject *sender);
    // Tears the run down: "WillTerminate", the object cache, the machine
    // (instances first, then everything) and the core classes. Posts
    // PAVOApplicationDidCloseAppNotification when a run was torn down.
    void cleanup();
    // Where a window opened without a container goes (nil: it became the root).
    Ref<UIViewController> defaultViewControllerToOpenViewController(UIViewController *controller);

    Ref<UIWindow> window() const;
    Ref<UIViewController> playerNavigationController() const;
    Ref<UIViewController> appsController() const;
    Ref<NSDictionary> launchOptions() const;

    // Bytes a run's machine may hold ("maxMemory"); 0: the machine's default,
    // a quarter of the physical memory. For the runs that start after it is set.
    int64_t scriptMemoryLimit() const { return scriptMemoryLimit_; }
    void setScriptMemoryLimit(int64_t bytes) { scriptMemoryLimit_ = bytes > 0 ? bytes : 0; }

    // Player settings, each written to the user defaults when set.
    uint64_t closeAppGesture() const { return closeAppGesture_; }
    void setCloseAppGesture(uint64_t gesture);
    BOOL enableDataTransfer() const { return enableDataTransfer_; }
    void setEnableDataTransfer(BOOL enable);
    BOOL dataTransferUSB() const { return dataTransferUSB_; }
    void setDataTransferUSB(BOOL enable);
    BOOL dataTransferOTA() const { return dataTransferOTA_; }
    void setDataTransferOTA(BOOL enable);

    // Log targets of the callbacks.
    void logClear();
    void logError_message_stacktrace_lineno(NSString *title, NSString *message, NSString *stack,
                                            uint32_t line);

    // ---- events, memory and services (PAVOApplicationEvents.cpp) ----

    void applicationDidReceiveMemoryWarning(UIApplication *application);
    void applicationDidBecomeActive(UIApplication *application);
    void applicationWillResignActive(UIApplication *application);
    void applicationDidEnterBackground(UIApplication *application);
    void applicationWillEnterForeground(UIApplication *application);
    void applicationWillTerminate(UIApplication *application);
    BOOL application_openURL_options(UIApplication *application, NSURL *url, NSDictionary *options);
    NSUInteger supportedInterfaceOrientationsForWindow(UIWindow *window) override;

    double memoryUsage();
    void checkMemory();
    void startMemoryTimer();
    void stopMemoryTimer();
    BOOL memoryTimerRunning() const { return memoryTimer_ != nullptr; }
    void reloadMemoryRelatedProperties();
    void reclaimMemory();
    double memoryChecker() const { return memoryChecker_; }
    void setMemoryChecker(double seconds);
    uint64_t memoryLevel() const { return memoryLevel_; }
    void setMemoryLevel(uint64_t level) { memoryLevel_ = level; }
    double initialMemory() const { return initialMemory_; }
    // The footprint fraction of physical memory that makes checkMemory reclaim.
    static double memoryThresholdForLevel(uint64_t level);

    void keyboardWillShow(NSObject *) { keyboardVisible_ = YES; }
    void keyboardWillBeHidden(NSObject *) { keyboardVisible_ = NO; }
    BOOL keyboardIsVisible() const { return keyboardVisible_; }
    BOOL hideKeyboard();

    Ref<NSString> platform();
    Ref<NSObject> device();
    Ref<NSString> currentOrientationIdentifier();
    Ref<NSString> language();
    int64_t count() const { return appcounter_; }
    Ref<NSString> version();
    Ref<NSString> build();
    Ref<NSString> bundleID();
    NSInteger badgeNumber() { return applicationIconBadgeNumber(); }
    void setBadgeNumber(NSInteger) {}
    BOOL openPath(NSString *text);
    BOOL canOpenPath(NSString *text);
    Ref<NSArray> uiHierarchy();
    Ref<NSArray> namedUIHierarchy();
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

    // ---- local notifications (PAVOApplicationNotifications.cpp) ----

    // Asks the current centre for authorization (not awaited) and adds a
    // request under the identifier, firing after delay seconds (and every
    // delay seconds when it repeats). Actions (dictionaries with non-empty
    // texts "identifier" and "title"; others are skipped) make the one
    // category "notificationCategoryIdentifier", which replaces the centre's
    // categories. A delay the centre cannot take (0 or below, or under 60
    // seconds when repeating) schedules nothing and says so in the log.
    void scheduleNotification_title_delay_body_subtitle_badge_userInfo_threadIdentifier_actions_repeats(
        NSString *identifier, NSString *title, double delay, NSString *body, NSString *subtitle,
        NSNumber *badge, NSDictionary *userInfo, NSString *threadIdentifier, NSArray *actions, BOOL repeats);
    void removePendingNotifications(NSArray *identifiers);
    void removeAllPendingNotifications();
    void removeDeliveredNotifications(NSArray *identifiers);
    void removeAllDeliveredNotifications();
    // The centre's delegate: each runs its script closure ("WillPresentNotification",
    // "DidReceiveNotification", "OpenSettingsForNotification") when there is one;
    // a firing notification is always presented with badge, sound and alert.
    void userNotificationCenter_willPresentNotification_withCompletionHandler(
        UNUserNotificationCenter *center, UNNotification *notification,
        PresentationHandler completion) override;
    void userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(
        UNUserNotificationCenter *center, UNNotificationResponse *response,
        std::function<void()> completion) override;
    void userNotificationCenter_openSettingsForNotification(UNUserNotificationCenter *center,
                                                            UNNotification *notification) override;

    // ---- objects for project IDs ----

    // The object factory: the live object for a project object ID, made by its
    // type through the project's components; a failure names the object's type
    // (in *error, or as a runtime-error report without one).
    Ref<NSObject> createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                     Ref<NSString> *error) override;
    Ref<NSObject> createObjectWithID_container_error_useCache(uint32_t objectID, NSObject *container,
                                                              Ref<NSString> *error, BOOL useCache) override;
    Ref<NSObject> createObjectWithClass(Class cls) override;
    Ref<NSObject> instanceObjectByID_container(uint32_t objectID, NSObject *container) override;
    // Removes the object of that ID from the project's cache.
    void freeInstanceWithID(uint32_t objectID) override;

    // ---- reports ----

    // Error type 5 to the machine's error callback (the title is not passed on), then closes the app.
    void reportError_title_message(brindle_vm *vm, NSString *title, NSString *message) override;
    // The message to the machine's log callback; nothing without one.
    void reportWarning_message(brindle_vm *vm, NSString *message) override;
    // Adds an entry (type 1, the text as title) to the running project's log,
    // or writes a system-log line when no project runs.
    virtual void logMessage(const char *message);

    // ---- tags and classes ----

    // The fixed class of a tag below 100 (16 and 17 through the value), or nil.
    static Class type2class_value(bridge_type_tag tag, NSObject *value);
    static bridge_type_tag id2type(NSObject *value);
    // Tags of 100 and above select the bridged classes the description loader
    // met, in order; a tag past the end of that table has no class.
    Class classByTag(bridge_type_tag tag) override;
    // The script name of a native class, or of its nearest listed superclass;
    // the name itself when none is listed.
    Ref<NSString> classExposedNameByRealName(NSString *name) override;
    // A new, uninitialised instance; nil for a class that cannot make one.
    Ref<NSObject> allocByClass(Class cls) override;
    // The native key and the tag behind an exposed property of the script
    // class standing for a native class; the key itself and 0 otherwise.
    Ref<NSString> exposedPropertyNameForClass_key(NSString *className, NSString *key);
    bridge_type_tag exposedPropertyTypeForClass_key(NSString *className, NSString *key);

    // ---- the bridge description file (PAVOApplicationBridgeLoader.cpp) ----

    // Loads the bundle resource "pavo.brindlebridge" into the machine.
    void bridgeLoadUIKitClasses();
    // The steps after the resource is read: parse, load the entries in order,
    // apply the fix-ups. Every failure is reported as the loader specifies.
    void bridgeLoadDescriptionData(NSData *data);
    // One class entry; NO stops the loading.
    BOOL bridgeJSONdeserialize(NSObject *entry);
    // The class stored in the machine's globals under that name, or none.
    brindle_class_t *bridgeCheckLoadSuper(NSString *name);
    // A tag from the file: a number, a class name (optionally after "$"), or
    // none (BRIDGE_TAG_NONE); unknown class names give 0.
    bridge_type_tag decodeTagType(NSObject *tag);
    // Applies one fix-up record; YES when its tag now resolves.
    BOOL fixJSONBridge(NSDictionary *fixup);
    // A bundle resource named "base.type" as an owned NUL-terminated copy
    // (free with free()), its byte length in *size and NO in *isStatic; none
    // after an I/O error report. *fileid is never written.
    static char *loadFile_size_fileid_isStatic_project(const char *name, size_t *size, uint32_t *fileid,
                                                       bool *isStatic, MKProject *project);

    // The tables the loader leaves for the run.
    Ref<NSArray> bridgedClasses() const;
    Ref<NSDictionary> exposedClassNames() const;

  private:
    // Runs the application's closure of that name with (value, tag) arguments, collector paused.
    void runNotificationClosure(const char *name,
                                std::initializer_list<std::pair<NSObject *, uint32_t>> args);
    void returnToPlayer(uint64_t run);
    void installCloseGesture(UIView *view);
    void removeCloseGesture();
    void refuseRun(const char *why);
    // Tracks the keyboard for keyboardIsVisible: from launch, and again from
    // each run's start, since a close removes the observers.
    void observeKeyboard();
    void writeSetting(const char *key, NSInteger value);

    struct LoadEntry;
    bool loadProperties(LoadEntry &entry);
    bool loadMethods(LoadEntry &entry);
    void addFixup(uint32_t type, void *record, NSObject *tag, uint32_t index);
    void forgetRecordsOf(brindle_class_t *c, const char *name);

    brindle_vm *vm_ = nullptr;
    Ref<MKProject> project_;
    Ref<PAVORuntime> runtime_;
    brindle_delegate_t runtimeDelegate_{}; // the machine keeps a pointer to it
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<UIWindow> window_;
    Ref<UIViewController> playerNavC_;
    Ref<UIViewController> appsViewC_;
    Ref<NSDictionary> launchOptions_;
    Ref<NSObject> shakeObserver_;       // the close gesture 5, or nil
    Ref<NSObject> gestureRec_;          // a close gesture recognizer (1 to 4), or nil
    Weak<UIView> gestureView_;          // the view it was added to
    Ref<NSObject> orientationObserver_; // "DeviceOrientationDidChange", or nil
    dispatch_source_t memoryTimer_;
    bool isGeneratingDeviceOrientationNotifications_ = false;
    BOOL keyboardVisible_ = NO;
    int64_t appcounter_ = 0;
    uint64_t closeAppGesture_ = 5;
    int64_t scriptMemoryLimit_ = 0;
    BOOL enableDataTransfer_ = YES, dataTransferUSB_ = YES, dataTransferOTA_ = YES;
    double initialMemory_ = 0;
    uint64_t memoryLevel_ = 0;
    double memoryChecker_ = 0;
    // Counts runs and closes, so deferred work can tell the run it was made for.
    uint64_t run_ = 0;
    bool closing_ = false;
    Ref<NSMutableDictionary> classes_; // native class name -> {"__CLASS_NAME__": exposed name}
    Ref<NSMutableArray> cache_;        // bridged classes; tag t is element t - 100
    // Loading only: fix-up records, the name-to-tag dictionary and the next tag.
    Ref<NSMutableArray> internalMissing_;
    Ref<NSMutableDictionary> internalCache_;
    uint32_t internalIndex_ = BRIDGE_TAG_CLASSES;
    // Member records made by the current load and still bound (fix-up targets).
    std::unordered_set<void *> pending_;
};

namespace pavo::app {
// Refers to the classes the object factory makes by name from the data and
// views libraries, and to those the shipped bridge description names, so a
// program that links the application links them too.
void linkObjectClasses();
} // namespace pavo::app

// Posted (object: the application) once a running app has closed and its
// machine has been freed; a new run may start then.
inline constexpr const char *PAVOApplicationDidCloseAppNotification =
    "PAVOApplicationDidCloseAppNotification";
// Posted by application:openURL:options: with the URL under the key.
inline constexpr const char *PAVONotificationAppLaunchedWithURL = "PAVONotificationAppLaunchedWithURL";
inline constexpr const char *PAVONotificationAppLaunchedWithURLKey = "PAVONotificationAppLaunchedWithURLKey";

// The callbacks a run installs when its caller gives no record. A front end
// that gives its own record can call these from its callbacks to keep the
// alerts and the project log. xdata is the application object.
//
// Titles the alert by error type (1 "Syntax Error", 2 "Semantic Error", 3
// "Runtime Error", 4 "I/O Error", others none) and appends the machine's call
// stack; a warning (5) goes to logMessage: without an alert. Without xdata
// the message goes to the system log.
void app_error_callback(brindle_vm *vm, brindle_error_type_t type, const char *message,
                        brindle_error_desc_t position, void *xdata);
// What both error callbacks end with: the alert titled `title` with `text`
// (the call stack already appended) on `app`, through
// displayAlertWithTitle:message:; to the system log instead when there is no
// app, when the machine was interrupted (the app is closing, the player
// ending: nobody is there to answer), or when the alert cannot be shown.
void app_error_alert(brindle_vm *vm, NSObject *app, const char *title, const std::string &text);
// logMessage: of xdata with the message.
void app_log_callback(brindle_vm *vm, const char *message, void *xdata);
// logClear of xdata.
void app_log_clear_callback(brindle_vm *vm, void *xdata);
// The file the machine asks for, through loadFile:size:fileid:isStatic:project:.
char *app_loadfile_callback(const char *path, size_t *size, uint32_t *fileid, void *xdata, bool *isStatic);
// "objc", then the empty entry that ends the list.
const char **app_optional_classes_callback();
// The cleanup filter: true for script instances only.
bool app_teardown_filter(brindle_object_t *object);
