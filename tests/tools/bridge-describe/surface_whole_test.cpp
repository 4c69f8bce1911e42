// What a class registers and scripts cannot reach, read from the description
// the player ships: every class method of a described class, and every
// member of the windows and their containers, is in the file unless it is
// named below as native (a factory hook, a delegate operation, a helper of
// other native code). A member registered without a decision fails by name.
#include "bridge_describe.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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
      "URLWithProperties:project:"}},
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
};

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
            for (NSObject *f : items(field(entry, "function")))
                (field(f, "static") ? own.classMethods : own.methods).insert(text(field(f, "name")));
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

} // namespace surface_whole_test
