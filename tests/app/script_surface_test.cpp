// What scripts reach of each script-facing class through the shipped bridge
// description, loaded as the player loads it: every member the classes offer
// scripts resolves in the machine (a property by its key, a method by its
// selector and arity, through the class chain), and scripts running on it
// reach the keys that only the undefined-key handlers take. A member left out
// of a class's exposure, or described with another arity than the one it is
// registered with, fails here by name.
#include "app_test_util.h"

#include "bridge/bridge.h"
#include "brindle/brindle_hash.h"
#include "brindle/brindle_value.h"
#include "charts/PAVOChartView.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/DelayedPerform.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIView.h"

#include <string>
#include <vector>

namespace script_surface_test {

// One row per script class (the name scripts use). A member is a property key,
// or a method: a selector with colons, "name()" for one without parameters,
// "+" first for a class method.
struct Surface {
    const char *scriptClass;
    std::vector<std::string> members;
};

// The layout keys every view takes under "flex_", and the property helper's
// keys, through each view's undefined-key handlers.
const std::vector<std::string> kSharedViewKeys = {"flex_isEnabled",
                                                  "flex_isIncludedInLayout",
                                                  "flex_isEnabledAndInLayout",
                                                  "flex_direction",
                                                  "flex_flexDirection",
                                                  "flex_justifyContent",
                                                  "flex_alignContent",
                                                  "flex_alignItems",
                                                  "flex_alignSelf",
                                                  "flex_position",
                                                  "flex_flexWrap",
                                                  "flex_overflow",
                                                  "flex_display",
                                                  "flex_flexGrow",
                                                  "flex_flexShrink",
                                                  "flex_valueFlexBasis",
                                                  "flex_valueWidth",
                                                  "flex_valueHeight",
                                                  "flex_valueMinWidth",
                                                  "flex_valueMinHeight",
                                                  "flex_valueMaxWidth",
                                                  "flex_valueMaxHeight",
                                                  "flex_structMargin",
                                                  "flex_structPadding",
                                                  "flex_structBorder",
                                                  "flex_structArrayPositionValue",
                                                  "flex_undefinedAspectRatio",
                                                  "transformString",
                                                  "rotationAngle",
                                                  "anchorPoint",
                                                  "borderColorValue",
                                                  "borderThickness",
                                                  "cornerRadius",
                                                  "tintColorValue",
                                                  "fakeTintColorValue",
                                                  "layerShadowColorValue",
                                                  "layerShadowOpacity",
                                                  "layerShadowOffsetString",
                                                  "layerShadowRadius",
                                                  "userInteractionEnabled",
                                                  "multipleTouchEnabled",
                                                  "exclusiveTouch",
                                                  "borderColor",
                                                  "borderWidth"};

const std::vector<Surface> &surfaces() {
    static const std::vector<Surface> rows = {
        {"UIView", kSharedViewKeys},
        {"PAVOTimer",
         {"interval", "repeat", "running", "init()",
          "initWithInterval:", "initWithInterval:repeat:", "start()", "stop()"}},
        {"Point", {"x", "y", "initWithX:y:"}},
        {"Size", {"width", "height", "initWithWidth:height:"}},
        {"Rect", {"x", "y", "width", "height", "initWithX:y:width:height:"}},
        {"EdgeInsets", {"top", "left", "bottom", "right", "initWithTop:left:bottom:right:"}},
        {"Offset", {"horizontal", "vertical", "initWithHorizontal:vertical:"}},
        {"Rect",
         {"rectWithInset:", "rectWithOffset:", "rectByUnion:", "rectByIntersection:", "containsPoint:",
          "containsRect:", "intersectsRect:", "minX()", "maxX()", "minY()", "maxY()", "midX()", "midY()"}},
        {"RegEx",
         {"+countMatches:target:options:", "+listMatches:target:options:", "+rangeMatches:target:options:",
          "+replaceMatches:target:template:options:"}},
        {"Device", {"deviceFamily", "deviceType", "numericSystemVersion"}},
        {"Data", {"position",     "littleEndian", "readUInt8()", "readUInt16()", "readUInt32()",
                  "readUInt64()", "readInt8()",   "readInt16()", "readInt32()",  "readInt64()",
                  "readFloat()",  "readDouble()", "writeUInt8:", "writeUInt16:", "writeUInt32:",
                  "writeUInt64:", "writeInt8:",   "writeInt16:", "writeInt32:",  "writeInt64:",
                  "writeFloat:",  "writeDouble:", "md5()",       "sha1()",       "sha256()",
                  "sha512()",     "base64()",     "port()",      "host()",       "addressDescription()"}},
        {"Date",
         {"initWithString:format:timezone:", "stringWithFormat:timezone:", "String()",
          "+knownTimeZoneNames()", "getCalendarComponent:", "era", "year", "month", "day", "hour", "minute",
          "second", "weekday", "weekdayOrdinal", "quarter", "weekOfMonth", "weekOfYear", "yearForWeekOfYear",
          "nanosecond"}},
        {"Locale", {"initWithIdentifier:", "+system()", "currencySymbolIsBefore"}},
        {"TimeZone", {"initWithNameOrAbbreviation:"}},
        {"IndexPath", {"initWithItem:inSection:", "String()"}},
        {"MutableData", {"appendNumber:", "append:", "bytesWithRange:"}},
        {"CustomView",
         {"identifier", "customViewTemplateID", "exposedProperties",
          "instanceForChildID:", "propagateEvent:arg:", "flex_valueWidth"}},
        {"Carousel",
         {"dataSet", "dataSetID", "cellView", "type", "vertical", "perspective", "wrap", "showBackfaces",
          "tilt", "spacing", "carouselItemWidth", "carouselItemHeight", "placeholdersCount",
          "itemHasReflection", "currentItemIndex",
          "scrollToItemAtIndex:animated:", "reload:", "rotationAngle"}},
        {"Image", {"imageInCarouselOfSize:targetSize:reflection:borderColor:borderWidth:"}},
        {"PAVOChartView",
         {"chartType",
          "dataSet",
          "dataSetID",
          "colorset",
          "setNeedsToReloadData()",
          "reloadIfNeeded:",
          "reload:",
          "labelsColumns",
          "dataSetKeyPath",
          "animated",
          "autoAxisRanges",
          "showsLabelX",
          "showsLabelY",
          "axisLabelTextAttributesX",
          "axisLabelTextAttributesY",
          "pieRadius",
          "pieInnerRadius",
          "itemWidth",
          "itemDistance",
          "itemBorderWidth",
          "itemBorderColor",
          "itemPointStyle",
          "itemCornerRadius",
          "itemDecorationStyle",
          "axisRangeX",
          "axisVisibleRangeX",
          "axisRangeY",
          "axisVisibleRangeY",
          "axisGridIntervalX",
          "axisGridIntervalY",
          "showsAxisX",
          "showsAxisY",
          "axisLineWidth",
          "axisLineColor",
          "axisGridLineWidthX",
          "axisGridLineColorX",
          "axisGridLineWidthY",
          "axisGridLineColorY",
          "barStyle",
          "barGroupsPadding",
          "lineWidth",
          "lineSmooth",
          "areaStyle",
          "areaLineWidth",
          "areaSmooth",
          "areaLayeredStyleColorsAlpha",
          "pieClockwise",
          "pieSlicePadding",
          "pieAngleOffset",
          "pieAngleLenght",
          "pieBevel",
          "flex_valueWidth",
          "transformString"}},
        // Device facts, carrier and calls, keychain, digests, Bluetooth formats.
        {"Device",
         {"+currentDevice()",
          "deviceVersion()",
          "+deviceNameForVersion:",
          "deviceNameString()",
          "resolutionSize()",
          "deviceSize()",
          "isZoomed()",
          "deviceSizeInches:",
          "deviceSizeName:",
          "versionEqualTo:",
          "versionGreaterThan:",
          "versionLessThan:",
          "systemMajorVersion()",
          "systemMinorVersion()",
          "systemPatchVersion()",
          "language()",
          "vibrate()",
          "isPhone()",
          "isPad()",
          "isPavoPlayer()",
          "isRealDevice()"}},
        {"PAVONetworkInfo", {"init()", "subscriberCellularProvider"}},
        {"PAVOCarrier",
         {"allowsVOIP", "carrierName", "isoCountryCode", "mobileCountryCode", "mobileNetworkCode"}},
        {"PAVOCallCenter", {"init()", "currentCallList()", "callNumber:", "callID", "callState"}},
        {"PAVOCall", {"callID", "callState"}},
        {"PAVOKeychain",
         {"+serviceName()", "+passwordForAccount:", "+setPassword:forAccount:", "+passwordForHTTPServer()",
          "+setPasswordForHTTPServer:", "+applicationTemporaryDirectory()", "+SSLIdentityAndCertificates()",
          "+createNewIdentity()", "+createNewIdentityWithConfigurationDictionary:"}},
        {"PAVOCrypto",
         {"+md5FromData:", "+sha256FromData:", "+sha512:", "+UUID()", "+random128BitAESStringKey()",
          "+AES256EncryptData:withKey:", "+decryptData:withHexKey:hexIV:", "+hmacSHA256:withKey:",
          "+encodeDataToBase64:", "+decodeStringFromBase64:"}},
        {"PAVOGATTCodecs", {"+decodeValue:forCharacteristic:", "+encodeValue:forCharacteristic:"}},
        {"BTRegisteredUUID",
         {"+sharedManager()", "services", "characteristics",
          "nameForUUIDString:", "nameForUUID:", "+isValidCBUUIDString:"}},
        {"ESSBeaconInfo",
         {"RSSI", "beaconID", "telemetry", "txPower",
          "+frameTypeForFrame:", "+beaconInfoForUIDFrameData:telemetry:RSSI:", "+URLStringFromFrameData:",
          "+hexStringToNSData:", "+telemetryForFrameData:"}},
        {"ESSBeaconID", {"initWithType:beaconID:", "beaconType", "beaconID", "description()"}},
        // The photo library as a data set.
        {"PAVOCameraRoll",
         {"init()", "sourceType", "allowsEditing", "showImages", "showVideo", "ascending", "contentMode",
          "thumbsSize", "fetchedImages", "run()", "runOnce", "open()", "openAsset:",
          "openAsset:imageSize:contentMode:", "saveImageToCameraRoll:metadata:", "saveVideoToCameraRoll:",
          "+saveImageToCameraRoll:metadata:", "+saveVideoToCameraRoll:", "rows()", "valueForRow:column:"}},
    };
    return rows;
}

struct Method {
    std::string selector;
    uint16_t arity = 0;
    bool isStatic = false;
};

bool isMethod(const std::string &member) {
    return member.find(':') != std::string::npos || member.ends_with("()") || member.starts_with("+");
}

Method methodOf(std::string member) {
    Method m;
    if (member.starts_with("+")) {
        m.isStatic = true;
        member.erase(0, 1);
    }
    if (member.ends_with("()")) member.resize(member.size() - 2);
    m.selector = member;
    for (char c : member)
        m.arity += c == ':';
    return m;
}

// The bridged method records bound in one class's own table.
void collectRecords(brindle_hash_t *, brindle_value_t, brindle_value_t value, void *data) {
    if (!brindle_value_isclosure(value)) return;
    brindle_function_t *f = BRINDLE_AS_CLOSURE(value)->f;
    if (f && f->tag == EXEC_TYPE_BRIDGED)
        static_cast<std::vector<objc_bridge_func *> *>(data)->push_back(
            static_cast<objc_bridge_func *>(f->xdata));
}

bool resolves(brindle_class_t *cls, const Method &m) {
    for (brindle_class_t *c = cls; c && c != brindle_class_object; c = c->superclass) {
        brindle_class_t *side = m.isStatic ? brindle_class_get_meta(c) : c;
        if (!side || !side->htable) continue;
        std::vector<objc_bridge_func *> records;
        brindle_hash_iterate(side->htable, collectRecords, &records);
        for (objc_bridge_func *r : records)
            if (r && r->selector.name() == m.selector && r->nargs == m.arity) return true;
    }
    return false;
}

class ScriptSurface : public AppTest {
  protected:
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        AppTest::SetUp();
        (void)PAVOChartView::class_();
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        // The shipped file, as the player reads it from its resources.
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        app->bridgeLoadUIKitClasses();
        ASSERT_TRUE(reports().empty()) << reports().front();
    }
    void TearDown() override {
        // Work the objects (and the views inside them) scheduled, a throttled
        // reload, runs while the machine is there, and none is left after.
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
        for (const Ref<NSObject> &object : made_) {
            if (object->respondsToSelector(SEL("setRuntimeInstance:")))
                pavo::objc::send(object.get(), SEL("setRuntimeInstance:"), static_cast<NSObject *>(nullptr));
            cancelPreviousPerformRequestsWithTarget(object.get());
        }
        made_.clear();
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
        brindle_vm_setdata(vm, nullptr);
        AppTest::TearDown();
    }
    // Makes a native class's script instance into the global "it".
    std::string make(const char *scriptClass) {
        std::string answer =
            outcome(std::string(".function main nparam=1 ntemp=2\n  LOADG r1, \"") + scriptClass +
                    "\"\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n");
        if (NSObject *object = it<NSObject>()) made_.emplace_back(object);
        return answer;
    }
    std::vector<Ref<NSObject>> made_;
    // Stores a value under a key of "it" and reads the key back.
    std::string store(const std::string &key, const std::string &value) {
        return outcome(".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r1, \"it\"\n  LOADK r2, \"" + key +
                       "\"\n  LOADK r3, " + value +
                       "\n  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n");
    }
    template <class T> T *it() {
        brindle_value_t v = global("it");
        return brindle_value_isinstance(v)
                   ? dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata))
                   : nullptr;
    }
};

TEST_F(ScriptSurface, EveryMemberOfferedToScriptsResolvesThroughTheShippedDescription) {
    for (const Surface &row : surfaces()) {
        SCOPED_TRACE(row.scriptClass);
        brindle_class_t *cls = scriptClass(row.scriptClass);
        ASSERT_NE(cls, nullptr) << "no script class " << row.scriptClass;
        for (const std::string &member : row.members) {
            if (isMethod(member))
                EXPECT_TRUE(resolves(cls, methodOf(member))) << row.scriptClass << " lacks method " << member;
            else
                EXPECT_NE(bridge_property_lookup(cls, member.c_str()), nullptr)
                    << row.scriptClass << " lacks property " << member;
        }
    }
}

// A plain view takes the layout and helper keys from a script as every
// script-facing view does; a key nothing takes stays an error.
TEST_F(ScriptSurface, AScriptStoresTheSharedKeysOnAPlainView) {
    ASSERT_EQ(make("UIView"), "Instance:UIView");
    EXPECT_EQ(store("flex_isEnabled", "true"), "Bool:true");
    EXPECT_EQ(store("flex_valueWidth", "\"120\""), "String:120");
    EXPECT_EQ(store("flex_valueHeight", "\"50%\""), "String:50%");
    EXPECT_EQ(store("rotationAngle", "90"), "Float:90");
    EXPECT_EQ(store("borderThickness", "2"), "Float:2");
    UIView *view = it<UIView>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->flexLayout()->isEnabled());
    EXPECT_DOUBLE_EQ(view->layer()->borderWidth(), 2);
    EXPECT_NEAR(view->transform().b, 1, 1e-9);
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"it\"\n  LOADK r2, \"noSuchKey\"\n"
                      "  LOADK r3, 1\n  STORE r3, r1, r2\n  RET0\n.end\n")
                  .substr(0, 1),
              "!");
}

// The chart's reload and its design keys, from a script.
TEST_F(ScriptSurface, AScriptReloadsTheChartAndSetsItsDesignKeys) {
    ASSERT_EQ(make("PAVOChartView"), "Instance:PAVOChartView");
    EXPECT_EQ(store("chartType", "0"), "Int:0");
    EXPECT_EQ(call("G:it", "setNeedsToReloadData", {}), "Null:null");
    EXPECT_EQ(call("G:it", "setNeedsToReloadData", {}), "Null:null"); // within the throttle: deferred
    EXPECT_EQ(call("G:it", "reloadIfNeeded", {}), "Null:null");
    EXPECT_EQ(store("itemWidth", "12"), "Float:12");
    EXPECT_EQ(store("axisRangeX", "\"{10, 50}\""), "String:{10, 50}");
    EXPECT_EQ(store("showsLabelX", "false"), "Bool:false");
    EXPECT_EQ(store("flex_valueWidth", "\"80\""), "String:80");
    PAVOChartView *chart = it<PAVOChartView>();
    ASSERT_NE(chart, nullptr);
    ASSERT_NE(chart->chartView(), nullptr);
    EXPECT_DOUBLE_EQ(chart->chartView()->itemWidth(), 12);
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

// ---- defaults of objects scripts make ----

// A key's value as text, or "<raises>" when it cannot be read.
std::string readable(NSObject *object, NSString *key) {
    try {
        Ref<NSObject> v = object->valueForKey(key);
        return v ? v->description()->utf8() : "<nil>";
    } catch (const NSException &) {
        return "<raises>";
    }
}

// Every script-facing class with default properties: an object a script
// constructs answers each of those keys as the one the object factory makes
// from them does.
TEST_F(ScriptSurface, AnObjectAScriptAllocatesHasItsClassDefaults) {
    int checked = 0;
    for (Class cls : pavo::objc::allClasses()) {
        if (cls->isMetaClass() || !cls->exposure() || !cls->respondsToSelector(SEL("defaultProperties")))
            continue;
        SCOPED_TRACE(cls->name());
        Ref<NSDictionary> defaults = pavo::objc::send<Ref<NSDictionary>>(cls, SEL("defaultProperties"));
        const std::string name =
            cls->exposure()->identifier.empty() ? cls->name() : cls->exposure()->identifier;
        ASSERT_EQ(make(name.c_str()).rfind("Instance:", 0), 0u) << last_error();
        Ref<NSObject> made(it<NSObject>());
        Ref<NSObject> factory = app->createObjectWithClass(cls);
        ASSERT_TRUE(made && factory);
        made_.push_back(factory);
        for (const auto &[k, value] : defaults->entries()) {
            auto *key = dynamic_cast<NSString *>(k.get());
            if (!key) continue;
            EXPECT_EQ(readable(made, key), readable(factory, key)) << cls->name() << "." << key->utf8();
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Documented defaults, read by a script from an object it made.
TEST_F(ScriptSurface, AScriptReadsTheDocumentedDefaultsOfWhatItMakes) {
    struct Case {
        const char *scriptClass, *key, *want;
    } cases[] = {
        {"PAVOTimer", "interval", "Float:1"},       {"PAVOTimer", "repeat", "Bool:false"},
        {"PAVOChartView", "chartType", "Int:1"},    {"Carousel", "type", "Int:8"},
        {"Carousel", "perspective", "Float:0.5"},   {"Carousel", "carouselItemWidth", "Float:100"},
        {"Carousel", "placeholdersCount", "Int:9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scriptClass) + "." + c.key);
        ASSERT_EQ(make(c.scriptClass).rfind("Instance:", 0), 0u) << last_error();
        EXPECT_EQ(call("G:it", std::string(".") + c.key, {}), c.want);
    }
}

} // namespace script_surface_test
