// What a class registers and scripts cannot reach, read from the description
// the player ships: every class method and every instance member of a
// described class is in the file unless a rule or a table below names it as
// native (a factory hook, a delegate call, a platform call-in, a helper of
// other native code) or reached through a longer member described with
// defaults. A member registered without a decision fails by name.
#include "bridge_describe.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace surface_whole_test {

// Hooks the object factory and the bridge's conversions call on every class that has them.
const std::set<std::string> kFactoryHooks = {
    "defaultProperties",
    "classInitSelector",
    "classInitArgsProperties",
    "initialLoadableProperties",
    "autoRespawnProperties",
    "bridgeType",
    "convertValue:fromType:destinationObject:",
    "convertValue:toType:destinationObject:",
};

// Class methods that stay native, by class.
const std::map<std::string, std::set<std::string>> kNativeClassMethods = {
    // Platform constructors: scripts make these objects through their own initialisers.
    {"NSIndexPath", {"indexPathWithIndex:", "indexPathForItem:inSection:"}},
    {"NSMutableData", {"data", "dataWithLength:", "dataWithData:"}},
    {"NSData", {"data", "dataWithData:", "dataWithContentsOfFile:"}},
    {"NSDate",
     {"dateWithTimeIntervalSinceNow:", "dateWithTimeIntervalSinceReferenceDate:",
      "dateWithTimeInterval:sinceDate:", "distantPast", "distantFuture"}},
    {"NSTimeZone",
     {"timeZoneWithName:", "timeZoneWithAbbreviation:", "timeZoneForSecondsFromGMT:", "systemTimeZone",
      "resetSystemTimeZone", "defaultTimeZone", "setDefaultTimeZone:", "abbreviationDictionary"}},
    {"NSLocale",
     {"localeWithLocaleIdentifier:", "currentLocale", "autoupdatingCurrentLocale", "systemLocale",
      "ISOCountryCodes", "ISOLanguageCodes", "canonicalLocaleIdentifierFromString:"}},
    {"NSNetService", {"dataFromTXTRecordDictionary:", "dictionaryFromTXTRecordData:"}},
    {"CIFilter", {"filterWithName:", "filterNamesInCategories:", "ci2uiContext"}},
    {"CIVector",
     {"vectorWithX:", "vectorWithX:Y:", "vectorWithX:Y:Z:W:", "vectorWithCGPoint:", "vectorWithCGRect:"}},
    {"UIFont", {"systemFontSize", "labelFontSize", "defaultFonts", "fontFromPAVOAttributesDictionary:"}},
    {"UIView", {"layerClass"}},
    {"UIImage",
     {"imageWithData:", "cropPointFromSize:toSize:withMode:",
      "imageWithID:assignToRuntime:preferredPlatform:andResolution:strictly:project:",
      "imageWithID:in:runtime:", "imageWithID:runtime:", "imageWithID:size:runtime:",
      "imageWithNumberID:runtime:", "imageWithNumberID:size:runtime:",
      "p_bestMatchResolutionVariant:searchFor:", "projectFromUIKitRuntime:"}},
    // The kit's and the project's lookups of colours, fonts and images: they
    // take the running project or its attribute dictionaries.
    {"UIColor",
     {"backgroundColorFromPAVOAttributesDictionary:runtime:",
      "foregroundColorFromPAVOAttributesDictionary:runtime:", "colorStringWithID:runtime:",
      "colorWithValue:runtime:", "hue:saturation:brightness:toRed:green:blue:",
      "red:green:blue:toHue:saturation:brightness:"}},
    {"UIViewController", {"attemptRotationToDeviceOrientation"}},
    // Helpers of the native side: value conversion, type tables, paths that take a project.
    {"PAVORegEx", {"createRegExWithWithPattern:options:"}},
    {"PAVOTabBarItem", {"resizedImageIfNeeded:"}},
    {"PAVOGradient",
     {"colorsAndLocationWithArchivedArray:", "gradientWithValue:runtime:", "gradientWithID:runtime:"}},
    {"PAVODatabase", {"native2PAVODatabaseType:", "nativeTypes", "exposedName"}},
    {"PAVODatabaseSQLite", {"native2PAVODatabaseType:"}},
    {"PAVODatabaseRookSQL", {"native2PAVODatabaseType:"}},
    {"PAVODatabasePostgreSQL", {"native2PAVODatabaseType:"}},
    {"PAVODatabaseMySQL", {"native2PAVODatabaseType:", "mySQLTypeName:", "mySQLTypeLen:"}},
    {"PAVOPreferences", {"domainNameForProject:", "resetPrefsForProject:"}},
    {"PAVOFileManager",
     {"URLForDirectory:project:", "URLWithPath:inDirectory:project:", "URLFromObject:",
      "URLWithProperties:project:", "containedURL:project:"}},
    {"PAVODataSet",
     {"keyPathSeparatorChar",
      "keysFromKeyPath:", "arrayIndexFromKey:", "browseValue:withKeyPath:", "browseValue:withKeys:"}},
    {"PAVOLocation", {"isMonitoringAvailableForClass:"}},
    {"PAVOCamera", {"defaultFocusBoxAnimation"}},
};

// Members of the windows and containers that stay native: the platform's
// delegate and data-source calls, the collector's and the keyboard's hooks,
// and the steps other native code drives.
const std::map<std::string, std::set<std::string>> kNativeWindowMembers = {
    {"PAVOWindowController",
     {"brindleBlacken", "dispatchKeyboardNotifications:obj:", "_resetNavigationItemTitleView",
      "willRotateToInterfaceOrientation:duration:", "didRotateFromInterfaceOrientation:", "openClosure",
      "setOpenClosure:"}},
    {"PAVONavigationController", {"openClosure", "setOpenClosure:", "childViewControllerForStatusBarHidden"}},
    {"PAVOTabBarController", {"openClosure", "setOpenClosure:", "tabBarController:didSelectViewController:"}},
    {"PAVOSplitViewController",
     {"openClosure", "setOpenClosure:", "navigationController:willShowViewController:animated:",
      "targetDisplayModeForActionInSplitViewController:",
      "splitViewController:separateSecondaryViewControllerFromPrimaryViewController:",
      "splitViewController:willChangeToDisplayMode:",
      "splitViewController:showDetailViewController:sender:"}},
    {"PAVOPageCurlViewController",
     {"openClosure", "setOpenClosure:", "pageViewController:viewControllerBeforeViewController:",
      "pageViewController:viewControllerAfterViewController:",
      "pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:"}},
    {"PAVOPageScrollViewController",
     {"openClosure", "setOpenClosure:", "pageViewController:viewControllerBeforeViewController:",
      "pageViewController:viewControllerAfterViewController:",
      "pageViewController:didFinishAnimating:previousViewControllers:transitionCompleted:",
      "presentationCountForPageViewController:", "presentationIndexForPageViewController:"}},
};

// Members every class with them keeps native: the link to its script instance
// that the bridge sets, the collector's blackening, the copy the platform
// makes, the view templates' and data sets' hooks that the containers call.
const std::set<std::string> kNativeHooks = {
    "runtimeInstance",
    "setRuntimeInstance:",
    "brindleBlacken",
    "blackenSubviews",
    "copyWithZone:",
    "objectDidInitialized",
    "dynamicProperties",
    "dynamicPropertyForKey:",
    "executeEvent:arg:view:",
    "addDataSetTargetAction",
    "removeDataSetTargetAction",
    "reloadIfNeeded:",
    "reloadTableIfNeeded",
    "reloadTableIfNeeded:",
    "openClosure",
};

// The senders that delegate and data-source calls name first (or last, as in
// presentationCountForPageViewController:): the platform calls them.
const std::vector<std::string> kDelegateSenders = {
    "scrollView",           "tableView",           "collectionView",   "pageViewController", "chartView",
    "navigationController", "splitViewController", "tabBarController", "gestureRecognizer",  "animation",
    "locationManager",      "netService",          "peripheral",       "centralManager",
};

bool isDelegateCall(const std::string &selector) {
    const size_t colon = selector.find(':');
    if (colon == std::string::npos) return false;
    const std::string first = selector.substr(0, colon);
    for (const std::string &sender : kDelegateSenders) {
        if (first.starts_with(sender) &&
            (first.size() == sender.size() || std::isupper(static_cast<unsigned char>(first[sender.size()]))))
            return true;
        std::string capital = sender;
        capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
        if (first.ends_with(capital)) return true;
    }
    return false;
}

// The platform's call-ins on views and controllers: life cycle, layout, drawing.
bool isPlatformCallIn(const std::string &selector) {
    for (const char *prefix : {"will", "did", "viewWill", "viewDid", "viewSafeArea", "layoutSubviews",
                               "safeAreaInsetsDidChange", "tintColorDidChange", "drawRect:"})
        if (selector.starts_with(prefix)) return true;
    return false;
}

// Instance members that stay native, by class.
const std::map<std::string, std::set<std::string>> kNativeMembers = {
    // The controls' and recognizers' own action targets; scripts get the events they fire.
    {"PAVODatePicker", {"valueChanged:"}},
    {"PAVOSlider", {"changedEvent:"}},
    {"PAVOStepper", {"changedEvent:"}},
    {"PAVOSwitch", {"valueChanged", "actionEvent:"}},
    {"PAVOSegmentedControl", {"eventValueChanged:", "instanceForChildID:"}},
    {"PAVOTableView", {"refreshControlEvent", "tableHeaderView", "tableFooterView"}},
    {"PAVOTextField", {"rebuildText", "didChangeNotification:"}},
    {"PAVOTextView", {"rebuildText", "getTextInputTraitsProperty:notFoundValue:"}},
    {"PAVOLabel", {"rebuildLabel"}},
    {"PAVOTimer", {"fire:"}},
    {"PAVOActivityIndicatorView", {"savedColorValue", "resetColorWithSavedValue"}},
    {"PAVOCamera",
     {"barcodeOutput", "recognizedObjetsViews",
      "orientationForConnection:", "updateFlashMode:", "propagateBindingForCaputureDeviceProperties",
      "handlePinchGesture:", "previewTapped:", "showFocusBox:", "addDefaultFocusBox",
      "alterFocusBox:animation:", "startLocationServices", "realStartLocationServices",
      "stopLocationServices", "removeRecognizedObjectView:", "cameraQualityPreset"}},
    // Targets and actions take selectors and native targets; scripts use the events instead.
    {"UIControl",
     {"addTarget:action:forControlEvents:", "removeTarget:action:forControlEvents:", "allTargets",
      "allControlEvents",
      "actionsForTarget:forControlEvent:", "sendActionsForControlEvents:", "sendAction:to:forEvent:"}},
    {"UIGestureRecognizer", {"delegate", "addTarget:action:", "removeTarget:action:", "reset"}},
    {"PAVODataSet",
     {"addTarget:action:forEvent:", "removeTarget:action:forEvent:",
      "callActionsForEvent:value:dispatchInMainQueue:", "notifyRunDidStart", "notifyRunDidEnd",
      "setRunOnceFlag", "deleteSavedKeys", "getOnlyKeysFromValue:", "currentKeysForBaseKeyPath:",
      "outputValue:", "loadPropertiesFromProject:objectID:", "project", "parent"}},
    // moveToNext is the subclasses' step of an open statement on the connector's queue; scripts move with
    // moveNext.
    {"PAVORecordSet",
     {"buffer", "inCache", "keys", "setupInstance", "performQuery", "runDidEndWithError:", "moveToNext"}},
    {"PAVOCameraRoll", {"result", "observingPHPhotoLibraryChanges", "runDidEndWithError:"}},
    // The wiring to the project, the runtime and the platform services behind the object.
    {"PAVOAnimation", {"viewController", "project"}},
    {"PAVOAnimationGroup", {"project"}},
    // The keyframe dictionary is the element's store: scripts change it through the accessors, which write
    // the project.
    {"PAVOAnimationElement",
     {"keyframeAnimationForLayer:", "convertValue:forProperty:inLayer:", "keyframeAnimationElements"}},
    // The tree's root is the project's assets root, fixed at creation; scripts browse by key paths.
    {"PAVOAssetsDataSet", {"rootID"}},
    // The data set's own reading of its container's class; scripts see it in windows.
    {"PAVONavigationDataSet", {"split"}},
    {"PAVODatabase", {"project", "internalDB", "bindToSQL:to:"}},
    {"PAVOHTTPClient", {"configuration", "sessionManager", "project", "oauth_credential_service"}},
    {"PAVOHTTPConnection", {"sessionManager", "oAuth1RequestIdentifier", "stopObservingForRedirectURI"}},
    {"PAVOCustomView",
     {"container", "cell", "customViewConfigurator", "ivarMapping", "view",
      "setProject:", "setRuntime:", "setUpViewHierarchy",
      "containsPropertyWithName:objCType:", "connectRuntimeInstance:", "systemLayoutSizeFittingSize:"}},
    {"PAVOPageContainer", {"templateViewID", "pageViewController"}},
    {"PAVOCarousel",
     {"newCellView", "setDynamicValuesToCellView:forItemAtIndex:", "sendDidSelectItemAtIndex:"}},
    {"PAVOCarouselCell", {"defaultCellView"}},
    {"PAVOView", {"inheritedProperties", "resetAutomaticallyAdjustsScrollViewInsets"}},
    {"PAVOStackView", {"objectID", "ownConstraints"}},
    {"PAVOAugmentedRealityView",
     {"updateViewForMarkers", "updateViewForMarker:", "dequeueReusableViewForMarker:", "reuseViewFromMarker:",
      "delegateLocationDidChange"}},
    {"PAVOAugmentedRealityMarker", {"reuseIdentifier"}},
    {"PAVOAugmentedRealityRadarView", {"arView"}},
    {"PAVOLocation", {"eventGeocodeCompletionWithPlacemarks:error:", "openSettingsAlertWithTitle:"}},
    {"PAVOMap", {"pavoLocation"}},
    {"PAVOiBeaconScanner", {"locationManager"}},
    // A URL reaches scripts as no value; they read and set the movie's location as its path text.
    {"PAVOMovie", {"url"}},
    // The platform's sample objects have no script form; scripts read each sample as the value's entry of
    // that name.
    {"PAVOMotion",
     {"sendUpdatesToDataSetHandler", "deviceMotion", "accelerometerData", "gyroData", "magnetometerData",
      "altimeterData", "pedometerData", "activityData"}},
    {"PAVOSound", {"delegate"}},
    {"PAVOPreferences", {"defaults"}},
    {"PavoOSSharing", {"printer"}},
    // value is the boxed platform structure; scripts read the fields of its script class.
    {"PAVOStruct", {"setTargetObject:withKey:", "propagateValue", "value"}},
    // Values in the native form of the platform: structures the bridge converts
    // by their script classes, drawing contexts, out-pointers.
    {"PAVOPoint", {"structValue"}},
    {"PAVOSize", {"structValue"}},
    {"PAVORect", {"structValue"}},
    {"PAVOOffset", {"structValue"}},
    {"PAVOEdgeInsets", {"structValue"}},
    {"PAVOGradient", {"CGGradient", "drawInContext:rect:", "drawInRect:", "serializableColorsAndLocations"}},
    {"UIColor",
     {"getRed:green:blue:alpha:", "getWhite:alpha:", "getHue:saturation:brightness:alpha:",
      "red:green:blue:alpha:", "hue:saturation:brightness:alpha:", "setFill", "setStroke", "set", "objectID",
      "setObjectID:"}},
    // The crop origin helper takes and answers structures; scripts crop with cropImageToSize:withMode:.
    {"UIImage", {"drawAtPoint:blendMode:alpha:", "cropPointFromSize:toSize:withMode:"}},
    {"UIBezierPath", {"applyTransform:"}},
    {"CIVector", {"CGPointValue", "CGRectValue"}},
    // Scripts render a filter's output through outputImageWithClosure:, as an image they hold.
    {"CIFilter", {"outputImage"}},
    {"UIView",
     {"layer", "transform", "pointInside:withEvent:", "setNeedsDisplayInRect:",
      "drawViewHierarchyInRect:afterScreenUpdates:", "hitTest:withEvent:", "subviewsKindOfClass:recursive:",
      "pavoEventTouchesBegan:withEvent:runtimeInstance:", "pavoEventTouchesMoved:withEvent:runtimeInstance:",
      "pavoEventTouchesEnded:withEvent:runtimeInstance:",
      "pavoEventTouchesCancelled:withEvent:runtimeInstance:", "flexLayout"}},
    {"UIViewController",
     {"loadView", "loadViewIfNeeded", "beginAppearanceTransition:animated:", "endAppearanceTransition",
      "transitionManager", "transitioningDelegate", "setNeedsStatusBarAppearanceUpdate",
      "prefersStatusBarHidden", "preferredStatusBarStyle", "supportedInterfaceOrientations", "viewLoaded",
      "viewIfLoaded", "setTransitionManager:", "addChildViewController:", "removeFromParentViewController"}},
    // The shell starts and ends the orientation notifications with the app.
    {"UIDevice",
     {"generatesDeviceOrientationNotifications", "beginGeneratingDeviceOrientationNotifications",
      "endGeneratingDeviceOrientationNotifications"}},
    // Writes a file at a path the caller names; scripts write through the file manager. The encoder's
    // line-length options are the platform's; scripts get the text without line breaks as base64.
    {"NSData", {"writeToFile:atomically:", "base64EncodedStringWithOptions:"}},
    // A found service is read and resolved by scripts (resolveWithResolveClosure:erroreClosure:timeout:
    // hears the outcome); publishing, TXT updates and monitoring are PAVONetService's, whose callbacks
    // report them, while a found service's own do nothing, and a bare resolve or stop would cut the
    // browser's resolve of it.
    {"NSNetService",
     {"setTXTRecordData:", "publish", "publishWithOptions:", "resolveWithTimeout:", "stop", "startMonitoring",
      "stopMonitoring"}},
};

// Members scripts reach through another described member under the same
// script name: the short form of a selector whose longer form is described
// with defaults for its last parameters, or a set answered as a list.
const std::map<std::string, std::map<std::string, std::string>> kReachedThrough = {
    {"NSDate", {{"stringWithFormat:", "stringWithFormat:timezone:"}}},
    {"PAVOCallCenter", {{"currentCalls", "currentCallList"}}},
    {"PAVOLocation", {{"monitoredRegions", "monitoredRegionList"}}},
    {"PAVONetServiceBrowser",
     {{"searchForServicesOfType:inDomain:",
       "searchForServicesOfType:inDomain:findClosure:removeClosure:errorClosure:"}}},
    {"PAVOUDPSocket", {{"bindToPort:", "bindToPort:interface:"}}},
    {"UIImage",
     {{"resizableImageWithCapInsets:", "resizableImageWithCapInsets:resizingMode:"},
      {"cropImageToSize:", "cropImageToSize:withMode:"},
      {"imageTintedWithColor:", "imageTintedWithColor:fraction:blendMode:"},
      {"imageTintedWithColor:fraction:", "imageTintedWithColor:fraction:blendMode:"},
      {"imageWithBackgroundColor:", "imageWithBackgroundColor:clippedByPath:"}}},
};

bool isNativeMember(const std::string &cls, const std::string &member) {
    if (member.starts_with("_") || kFactoryHooks.count(member) || kNativeHooks.count(member) ||
        isDelegateCall(member) || isPlatformCallIn(member))
        return true;
    // Targets of the data sets' events and of the controls' actions.
    if (member.starts_with("dataSet") && member.ends_with(":")) return true;
    for (const auto *table : {&kNativeMembers, &kNativeWindowMembers}) {
        auto found = table->find(cls);
        if (found != table->end() && found->second.count(member)) return true;
    }
    return false;
}

NSObject *field(NSObject *entry, const char *key) {
    auto *d = dynamic_cast<NSDictionary *>(entry);
    return d ? d->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
}
std::string text(NSObject *value) {
    auto *s = dynamic_cast<NSString *>(value);
    return s ? s->UTF8String() : "";
}
std::vector<NSObject *> items(NSObject *value) {
    std::vector<NSObject *> out;
    if (auto *a = dynamic_cast<NSArray *>(value))
        for (NSUInteger i = 0; i < a->count(); ++i)
            out.push_back(a->objectAtIndex(i));
    return out;
}

// What one entry and its described superclasses give scripts, by native name.
struct Described {
    std::set<std::string> methods, classMethods, properties, writable;
    // Each described method's script name and the parameters a call must give (those without a default).
    std::map<std::string, std::pair<std::string, size_t>> calls;
};

size_t arity(const std::string &selector) {
    return size_t(std::count(selector.begin(), selector.end(), ':'));
}

class SurfaceWhole : public ::testing::Test {
  protected:
    void SetUp() override {
        pavo::bridge_describe::loadClasses();
        auto d = pavo::bridge_describe::describe(pavo::bridge_describe::exposedClasses());
        ASSERT_TRUE(d.errors.empty()) << d.errors.front();
        Ref<NSObject> root =
            NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(d.json).get(), 0);
        std::map<std::string, std::string> nativeByScript;
        for (NSObject *entry : items(root.get())) {
            const std::string name = text(field(entry, "name"));
            const std::string id = field(entry, "identifier") ? text(field(entry, "identifier")) : name;
            nativeByScript[id] = name;
            Described own;
            if (NSObject *super = field(entry, "super")) own = described_[nativeByScript[text(super)]];
            for (NSObject *v : items(field(entry, "var"))) {
                own.properties.insert(text(field(v, "name")));
                if (!field(v, "readonly")) own.writable.insert(text(field(v, "name")));
            }
            for (NSObject *f : items(field(entry, "function"))) {
                const std::string selector = text(field(f, "name"));
                (field(f, "static") ? own.classMethods : own.methods).insert(selector);
                size_t required = 0;
                for (NSObject *param : items(field(f, "params")))
                    required += field(param, "value") == nullptr;
                own.calls[selector] = {field(f, "identifier") ? text(field(f, "identifier"))
                                                              : selector.substr(0, selector.find(':')),
                                       required};
            }
            described_[name] = own;
            order_.push_back(name);
        }
    }

    // A method is reached as itself, or as the getter or setter of a described property.
    static bool reaches(const Described &d, const std::string &selector) {
        if (d.methods.count(selector) || d.properties.count(selector)) return true;
        if (selector.size() > 4 && selector.starts_with("set") && selector.back() == ':') {
            std::string property = selector.substr(3, selector.size() - 4);
            property[0] = char(std::tolower(static_cast<unsigned char>(property[0])));
            return d.writable.count(property) > 0;
        }
        return false;
    }

    // The property a method is the getter or setter of, in the class or a superclass.
    static const pavo::objc::PropertyRecord *accessorOf(Class c, SEL selector) {
        for (; c; c = c->superclass())
            for (const pavo::objc::PropertyRecord &p : c->properties())
                if (p.getter == selector || (p.setter && p.setter == selector)) return &p;
        return nullptr;
    }

    std::map<std::string, Described> described_;
    std::vector<std::string> order_;
};

TEST_F(SurfaceWhole, EveryClassMethodOfADescribedClassIsDescribedOrNative) {
    for (const std::string &name : order_) {
        Class c = pavo::objc::classNamed(name);
        ASSERT_TRUE(c) << name;
        auto native = kNativeClassMethods.find(name);
        for (const pavo::objc::MethodRecord &m : c->metaclass()->methods()) {
            const std::string selector = m.selector.name();
            if (kFactoryHooks.count(selector) ||
                (native != kNativeClassMethods.end() && native->second.count(selector)))
                continue;
            EXPECT_TRUE(described_[name].classMethods.count(selector))
                << name << " registers the class method " << selector << " but scripts cannot reach it";
        }
    }
}

TEST_F(SurfaceWhole, EveryMemberOfTheWindowsAndContainersIsDescribedOrNative) {
    for (const auto &[name, native] : kNativeWindowMembers) {
        SCOPED_TRACE(name);
        Class c = pavo::objc::classNamed(name);
        ASSERT_TRUE(c);
        ASSERT_TRUE(described_.count(name)) << name << " is not in the description";
        const Described &d = described_[name];
        for (const pavo::objc::PropertyRecord &p : c->properties())
            EXPECT_TRUE(native.count(p.name) || d.properties.count(p.name))
                << name << " registers the property " << p.name << " but scripts cannot reach it";
        for (const pavo::objc::MethodRecord &m : c->methods()) {
            const std::string selector = m.selector.name();
            if (native.count(selector) || selector.starts_with("init")) continue;
            EXPECT_TRUE(reaches(d, selector))
                << name << " registers " << selector << " but scripts cannot reach it";
        }
    }
}

TEST_F(SurfaceWhole, EveryInstanceMemberOfADescribedClassIsDescribedOrNative) {
    for (const std::string &name : order_) {
        Class c = pavo::objc::classNamed(name);
        ASSERT_TRUE(c) << name;
        const Described &d = described_[name];
        auto undecided = [&](const std::string &member) {
            if (isNativeMember(name, member)) return false;
            auto through = kReachedThrough.find(name);
            return through == kReachedThrough.end() || !through->second.count(member);
        };
        for (const pavo::objc::PropertyRecord &p : c->properties())
            if (!d.properties.count(p.name) && undecided(p.name))
                ADD_FAILURE() << name << " registers the property " << p.name
                              << " but scripts cannot reach it";
        for (const pavo::objc::MethodRecord &m : c->methods()) {
            const std::string selector = m.selector.name();
            if (selector.starts_with("init")) continue;
            // An accessor is decided with its property.
            if (const pavo::objc::PropertyRecord *p = accessorOf(c, m.selector)) {
                const auto &own = c->properties();
                const bool isOwn = p >= own.data() && p < own.data() + own.size();
                if (!isOwn && !d.properties.count(p->name) && undecided(p->name))
                    ADD_FAILURE() << name << " registers the property " << p->name
                                  << " but scripts cannot reach it";
                continue;
            }
            if (!reaches(d, selector) && undecided(selector))
                ADD_FAILURE() << name << " registers " << selector << " but scripts cannot reach it";
        }
    }
}

// A short form is registered, and a script that writes it (its name, its
// arguments) reaches the longer member: described under the same script name,
// with defaults for every parameter the short form leaves out.
TEST_F(SurfaceWhole, EveryShortFormReachesItsDescribedLongForm) {
    for (const auto &[name, members] : kReachedThrough) {
        Class c = pavo::objc::classNamed(name);
        ASSERT_TRUE(c) << name;
        ASSERT_TRUE(described_.count(name)) << name << " is not in the description";
        const Described &d = described_[name];
        for (const auto &[member, through] : members) {
            SCOPED_TRACE(name + " " + member);
            bool registered = c->instancesRespondToSelector(SEL(member));
            for (Class k = c; k && !registered; k = k->superclass())
                for (const pavo::objc::PropertyRecord &p : k->properties())
                    registered = registered || p.name == member;
            EXPECT_TRUE(registered) << "no such member";
            auto call = d.calls.find(through);
            ASSERT_NE(call, d.calls.end()) << through << " is not described";
            EXPECT_EQ(call->second.first, member.substr(0, member.find(':')));
            EXPECT_LE(call->second.second, arity(member)) << through << " needs more arguments";
        }
    }
}

} // namespace surface_whole_test
