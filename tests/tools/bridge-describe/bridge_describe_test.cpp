/*
 * Runs describe() over registered classes and over classes built by hand, parses the JSON it
 * answers and compares each member, as one line of text, with tables written here. The small
 * readers walk the parsed tree and tolerate missing or mistyped values, so a wrong shape shows up
 * as a failed comparison. They hand out raw pointers into that tree, so a test holds the parsed
 * root in a Ref for as long as it reads entries. Tests on registered classes call loadClasses
 * first; the others pass their own records straight to describe.
 */
#include "bridge_describe.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

using pavo::bridge_describe::describe;
using pavo::objc::ExposedMember;
using pavo::objc::Exposure;

// Answers null both for an absent key and for an entry that is null or no dictionary, so calls can
// be nested. A JSON null is an NSNull object and so still counts as present.
NSObject *field(NSObject *entry, const char *key) {
    auto *d = dynamic_cast<NSDictionary *>(entry);
    return d ? d->objectForKey(NSString::fromUTF8(key).get()) : nullptr;
}
// Gives "?" for a value of another type and "" for none, so a mistyped value differs from a
// missing one in a comparison. Numbers are read as whole ones, so a fraction would be lost.
std::string text(NSObject *value) {
    if (auto *s = dynamic_cast<NSString *>(value)) return s->UTF8String();
    if (auto *n = dynamic_cast<NSNumber *>(value)) return std::to_string(n->longLongValue());
    if (dynamic_cast<NSNull *>(value)) return "null";
    return value ? "?" : "";
}
// A missing or mistyped value gives an empty list, so loops over it simply do not run. The
// pointers are borrowed from the array.
std::vector<NSObject *> items(NSObject *value) {
    std::vector<NSObject *> out;
    if (auto *a = dynamic_cast<NSArray *>(value))
        for (NSUInteger i = 0; i < a->count(); ++i)
            out.push_back(a->objectAtIndex(i));
    return out;
}

// One line per member, as the loader reads it: "name [as id] tag [readonly]"
// for a property, "[+]selector [as id] (init | ->tag) [(tag[=default], ...)]"
// for a method.
std::vector<std::string> members(NSObject *entry) {
    // Properties come first, then methods, each in the order of the JSON. The expected lists are
    // compared as whole vectors, so order counts there too.
    std::vector<std::string> out;
    for (NSObject *v : items(field(entry, "var"))) {
        std::string line = text(field(v, "name"));
        if (field(v, "identifier")) line += " as " + text(field(v, "identifier"));
        line += " " + text(field(v, "tag"));
        // Flags are tested by the presence of their key, not by its value; the same goes for
        // static and init below.
        if (field(v, "readonly")) line += " readonly";
        out.push_back(line);
    }
    for (NSObject *f : items(field(entry, "function"))) {
        std::string line = (field(f, "static") ? "+" : "") + text(field(f, "name"));
        if (field(f, "identifier")) line += " as " + text(field(f, "identifier"));
        line += field(f, "init") ? " init" : " ->" + text(field(f, "tag"));
        std::vector<NSObject *> params = items(field(f, "params"));
        for (size_t i = 0; i < params.size(); ++i) {
            // The first parameter opens the parenthesis, so a method without parameters gets none.
            // For tags 17 and 5 with a default of 3 on the second, the steps add " (17", then ",
            // 5", then "=3", and the closing parenthesis follows the loop.
            line += i ? ", " : " (";
            line += text(field(params[i], "tag"));
            // A default of null arrives as an NSNull, so it is written as "=null" and not mistaken
            // for a parameter without a default.
            if (NSObject *value = field(params[i], "value")) line += "=" + text(value);
        }
        if (!params.empty()) line += ")";
        out.push_back(line);
    }
    return out;
}

// The caller must keep the returned Ref in a variable: it owns the tree that field and items point
// into.
Ref<NSObject> parse(const std::string &json) {
    return NSJSONSerialization::JSONObjectWithData_options(NSData::fromBytes(json).get(), 0);
}

// super holds the superclass's script name, such as "$Struct" and not "PAVOStruct". An empty
// string stands for an entry without that key, since text answers "" for null.
struct ExpectedClass {
    const char *name, *identifier, *super;
    std::vector<std::string> members;
};

// Classes are looked up by name, so their order here is free, but the member lines must stand in
// the order described. The hand-built classes below show which encodings give the common tags: 5
// for q, 9 for Q, 11 for d, 13 for B, 17 for a plain object and 23 for NSString. "9=0" is a
// parameter of tag 9 that defaults to 0.
const ExpectedClass kExpected[] = {
    {"PAVOStruct", "$Struct", "", {"stringValue 23", "dictValue 25", "String ->17"}},
    {"PAVOPoint", "Point", "$Struct", {"x 11", "y 11", "initWithX:y: init (11, 11)"}},
    {"PAVOSize", "Size", "$Struct", {"width 11", "height 11", "initWithWidth:height: init (11, 11)"}},
    {"PAVORect",
     "Rect",
     "$Struct",
     {"x 11", "y 11", "width 11", "height 11", "initWithStructValue: init (29)",
      "initWithX:y:width:height: init (11, 11, 11, 11)", "rectWithInset: ->29 (28)",
      "rectWithOffset: ->29 (28)", "rectByUnion: ->29 (29)", "rectByIntersection: ->29 (29)",
      "containsPoint: ->13 (28)", "containsRect: ->13 (29)", "intersectsRect: ->13 (29)", "minX ->11",
      "maxX ->11", "minY ->11", "maxY ->11", "midX ->11", "midY ->11"}},
    {"PAVOEdgeInsets",
     "EdgeInsets",
     "$Struct",
     {"top 11", "left 11", "bottom 11", "right 11", "initWithTop:left:bottom:right: init (11, 11, 11, 11)"}},
    {"PAVOOffset",
     "Offset",
     "$Struct",
     {"horizontal 11", "vertical 11", "initWithHorizontal:vertical: init (11, 11)"}},
    {"NSIndexPath",
     "IndexPath",
     "",
     {"section 5 readonly", "row 5 readonly", "item 5 readonly", "length 9 readonly",
      "initWithItem:inSection: init (9, 5)", "indexAtIndex: ->9 (9)", "String ->17",
      "+indexPathForRow:inSection: as indexPathForRow ->17 (5, 5)", "indexPathByAddingIndex: ->17 (9)",
      "indexPathByRemovingLastIndex ->17", "compare: ->5 (17)"}},
    {"NSTimeZone",
     "TimeZone",
     "",
     {"name 23 readonly", "abbreviation 23 readonly", "secondsFromGMT 5 readonly",
      "daylightSavingTime 13 readonly", "daylightSavingTimeOffset 11 readonly",
      "initWithNameOrAbbreviation: init (17)", "+knownTimeZoneNames ->17", "+localTimeZone ->17",
      "secondsFromGMTForDate: ->5 (17)", "abbreviationForDate: ->17 (17)",
      "isDaylightSavingTimeForDate: ->13 (17)", "daylightSavingTimeOffsetForDate: ->11 (17)",
      "isEqualToTimeZone: as isEqual ->13 (17)"}},
    {"PAVORegEx",
     "RegEx",
     "",
     {"+countMatches:target:options: as countMatches ->9 (17, 17, 9=0)",
      "+listMatches:target:options: as listMatches ->17 (17, 17, 9=0)",
      "+rangeMatches:target:options: as rangeMatches ->17 (17, 17, 9=0)",
      "+replaceMatches:target:template:options: as replaceMatches ->17 (17, 17, 17, 9=0)"}},
};

TEST(BridgeDescribe, EveryExposedClassIsDescribedWithItsMembersAndTags) {
    pavo::bridge_describe::loadClasses();
    auto d = describe(pavo::bridge_describe::exposedClasses());
    // The message is built only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    Ref<NSObject> root = parse(d.json);
    ASSERT_TRUE(dynamic_cast<NSArray *>(root.get()));

    std::map<std::string, NSObject *> byName;
    std::vector<std::string> defined; // script names of the entries so far
    for (NSObject *entry : items(root.get())) {
        EXPECT_EQ(text(field(entry, "type")), "class");
        std::string super = text(field(entry, "super"));
        if (!super.empty()) {
            // The entry's own name joins the list only after this check, so a superclass must be
            // an earlier entry. "Point" with super "$Struct" passes only if PAVOStruct was already
            // seen.
            EXPECT_NE(std::find(defined.begin(), defined.end(), super), defined.end())
                << text(field(entry, "name")) << " comes before its superclass " << super;
        }
        // Without an identifier the native name is the script name, and that is the name a
        // subclass's super would give.
        std::string id =
            field(entry, "identifier") ? text(field(entry, "identifier")) : text(field(entry, "name"));
        defined.push_back(id);
        byName[text(field(entry, "name"))] = entry;
    }
    for (const ExpectedClass &c : kExpected) {
        SCOPED_TRACE(c.name);
        // Stops here for a missing class; the indexing below would otherwise insert a null entry
        // and go on with it.
        ASSERT_TRUE(byName.count(c.name));
        NSObject *entry = byName[c.name];
        EXPECT_EQ(text(field(entry, "identifier")), c.identifier);
        EXPECT_EQ(text(field(entry, "super")), c.super);
        EXPECT_FALSE(field(entry, "struct"));
        EXPECT_EQ(members(entry), c.members);
    }
}

// Members an install function adds at run time are described as registered
// ones are: the project's image operations, which the application installs.
TEST(BridgeDescribe, ImageMembersTheProjectInstallsAreDescribed) {
    // Loaded here as well, because a test can be run alone or before the others.
    pavo::bridge_describe::loadClasses();
    auto d = describe({UIImage::class_()});
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    Ref<NSObject> root = parse(d.json);
    std::vector<NSObject *> entries = items(root.get());
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> image = members(entries[0]);
    // Only these lines are looked for, so the image class may have other members. Each must match
    // as a whole, script name and tags included.
    for (const char *line : {
             "+open: ->17 (17)",
             "initWithColor:size:text: init (17, 30, 17)",
             "drawImage:atPoint: as drawImage ->17 (17, 28)",
             "RGBBuffer ->17",
             "imageWithFilters:completionClosure:rectToRender: as imageWithFilters ->17 (17, 40, 29)",
         })
        EXPECT_NE(std::find(image.begin(), image.end(), line), image.end()) << line;
}

// Records made here are never registered, so only the calls below see them.
Class testClass(const char *name, Class super, std::optional<Exposure> exposure) {
    // The vector is allocated once and never destroyed, so the records stay reachable until the
    // process ends.
    static auto *keep = new std::vector<Class>;
    pavo::objc::ClassRecord *c = pavo::objc::makeClassPair(name, super);
    // title has an empty setter and a last field of true, and reads back as readonly; frame has a
    // setter and false, and does not.
    pavo::objc::addPropertyRecord(
        c, {"title", "T@\"NSString\",R,N", "@\"NSString\"", SEL("title"), SEL(), "", true});
    pavo::objc::addPropertyRecord(c, {"frame", "T{CGRect={CGPoint=dd}{CGSize=dd}},N",
                                      "{CGRect={CGPoint=dd}{CGSize=dd}}", SEL("frame"), SEL("setFrame:"), "",
                                      false});
    // An encoding lists the result, the receiver, the selector and then the parameters. "@@:@q"
    // therefore answers an object and takes an object and a q, which is described as "(17, 5)".
    pavo::objc::addMethodRecord(c, {SEL("initWithTitle:count:"), "@@:@q", {}});
    pavo::objc::addMethodRecord(c, {SEL("insertObject:atIndex:"), "v@:@Q", {}});
    pavo::objc::addMethodRecord(c, {SEL("reload"), "v@:", {}});
    // count and setCount: have no property record. Exposing "count" must still give a property,
    // and the setter is what keeps it from being readonly.
    pavo::objc::addMethodRecord(c, {SEL("count"), "q@:", {}});
    pavo::objc::addMethodRecord(c, {SEL("setCount:"), "v@:q", {}});
    // Class methods are recorded on the metaclass; an exposure refers to this one as "+named:".
    pavo::objc::addMethodRecord(c->metaclass(), {SEL("named:"), "@@:@", {}});
    // The members from here on carry pointers. They cause no error while an exposure leaves them
    // out, so classes made for other purposes can have them too.
    pavo::objc::addPropertyRecord(c, {"cursor", "T^v,N", "^v", SEL("cursor"), SEL("setCursor:"), "", false});
    pavo::objc::addMethodRecord(c, {SEL("drawAt:into:"), "v@:{CGPoint=dd}^{Canvas=i}", {}});
    pavo::objc::addMethodRecord(c, {SEL("handle"), "^?@:", {}});
    pavo::objc::addMethodRecord(c, {SEL("post:arg:"), "v@:@^v", {}});
    // Without an exposure the class is still a usable superclass or holder of members, but
    // describe leaves it out.
    if (exposure) pavo::objc::setExposure(c, std::move(*exposure));
    keep->push_back(c);
    return c;
}

TEST(BridgeDescribe, MembersTakeTheirNamesDefaultsAndTagsFromTheDeclaration) {
    // A member is given as a native name, a script name and defaults by position. An empty script
    // name keeps the usual one, and an empty default means none: {"", "3"} leaves the title
    // required and gives count 3. The closing true is what puts the struct key in the entry.
    Class c = testClass("DescribeMembers", NSObject::class_(),
                        Exposure{"Thing",
                                 {{"title", "caption"},
                                  "frame",
                                  "count",
                                  {"initWithTitle:count:", "", {"", "3"}},
                                  "insertObject:atIndex:",
                                  {"reload", "refresh"},
                                  {"+named:", "", {"null"}}},
                                 true});
    auto d = describe({c});
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    Ref<NSObject> root = parse(d.json);
    ASSERT_EQ(items(root.get()).size(), 1u);
    NSObject *entry = items(root.get())[0];
    EXPECT_EQ(text(field(entry, "identifier")), "Thing");
    EXPECT_TRUE(field(entry, "struct"));
    // NSObject has no exposure, so there is no ancestor to name.
    EXPECT_FALSE(field(entry, "super"));
    EXPECT_EQ(members(entry), (std::vector<std::string>{
                                  "title as caption 23 readonly",
                                  "frame 29",
                                  "count 5", // a getter and its setter read as a property
                                  "initWithTitle:count: init (17, 5=3)",
                                  // the runtime's name (up to the first colon), not the loader's default
                                  "insertObject:atIndex: as insertObject ->1 (17, 9)",
                                  "reload as refresh ->1",
                                  "+named: ->17 (17=null)",
                              }));
}

TEST(BridgeDescribe, SuperclassesComeFirstAndNameTheNearestExposedAncestor) {
    Class base = testClass("DescribeBase", NSObject::class_(), Exposure{"$Base", {"reload"}});
    // Stands between DescribeBase and DescribeAlpha without an exposure, so DescribeAlpha has to
    // skip it and name "$Base".
    Class hidden = testClass("DescribeHidden", base, std::nullopt);
    Class leaf = testClass("DescribeAlpha", hidden, Exposure{"", {"title"}});
    Class other = testClass("DescribeZulu", base, Exposure{"Zulu", {}});
    // Classes without an exposure are left out whatever is asked.
    auto d = describe({other, leaf, NSObject::class_(), base, hidden});
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    std::vector<std::string> order;
    Ref<NSObject> root = parse(d.json);
    for (NSObject *entry : items(root.get()))
        order.push_back(text(field(entry, "name")) + "<" + text(field(entry, "super")));
    // DescribeZulu was passed first and its superclass fourth, yet the base leads and
    // DescribeAlpha comes before DescribeZulu.
    EXPECT_EQ(order,
              (std::vector<std::string>{"DescribeBase<", "DescribeAlpha<$Base", "DescribeZulu<$Base"}));
    // The same exposed classes in another order, and without NSObject, must give identical text,
    // so the output does not depend on how the caller lists them.
    EXPECT_EQ(describe({leaf, other, base, hidden}).json, d.json);
}

TEST(BridgeDescribe, DeclarationsThatCannotBeDescribedAreRefusedWithTheirClass) {
    // Each case holds a single fault, because the loop expects exactly one error. The message is
    // only a part of the full text. Parameters are counted from 1: in drawAt:into: the point is 1
    // and the canvas pointer 2.
    struct Case {
        const char *what;
        std::vector<ExposedMember> members;
        const char *message;
    } cases[] = {
        {"unknown member", {"subtitle"}, "member subtitle is not registered"},
        {"instance method as class method", {"+reload"}, "class method reload is not registered"},
        {"class method as instance member", {"named:"}, "member named: is not registered"},
        {"member twice", {"reload", "reload"}, "member reload is named twice"},
        {"default on a property", {{"title", "", {"1"}}}, "property title cannot have parameter defaults"},
        {"more defaults than parameters", {{"reload", "", {"1"}}}, "more defaults than parameters"},
        {"default that is not JSON", {{"insertObject:atIndex:", "", {"", "nope"}}}, "not JSON: nope"},
        {"initializer with a script name", {{"initWithTitle:count:", "make"}}, "takes its script name"},
        {"two members under one script name",
         {"title", {"reload", "title"}},
         "script name title is given to title and reload"},
        {"raw pointer property", {"cursor"}, "property cursor holds a raw pointer"},
        {"raw pointer parameter", {"drawAt:into:"}, "method drawAt:into: takes a raw pointer as parameter 2"},
        {"raw pointer result", {"handle"}, "method handle answers a raw pointer"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A name of its own for each case lets the prefix check below tell whether the error names
        // the right class.
        std::string name = "DescribeBad" + std::to_string(n++);
        auto d = describe({testClass(name.c_str(), NSObject::class_(), Exposure{"", c.members})});
        ASSERT_EQ(d.errors.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix such as "DescribeBad0: ".
        EXPECT_EQ(d.errors[0].rfind(name + ": ", 0), 0u) << d.errors[0];
        EXPECT_NE(d.errors[0].find(c.message), std::string::npos) << d.errors[0];
        // One refused declaration leaves no JSON at all, not a partial description.
        EXPECT_TRUE(d.json.empty());
    }
}

// Keys only the undefined-key handlers take: typed by their declared
// encoding, or by the member of the class the handler passes them to.
TEST(BridgeDescribe, KeysAreTypedByTheirEncodingOrByTheMemberTheyArePassedTo) {
    // Has no exposure and is not passed to describe; it only lends the types of its members to the
    // keys.
    Class holder = testClass("DescribeKeyHolder", NSObject::class_(), std::nullopt);
    Class c = testClass(
        "DescribeKeys", NSObject::class_(),
        Exposure{"",
                 {ExposedMember::key("itemWidth", "d"), ExposedMember::key("axisRange", "@\"NSString\""),
                  ExposedMember::keyOf("flex_frame", holder, "frame"),
                  ExposedMember::keyOf("flex_count", holder, "count"),
                  ExposedMember::keyOf("flex_title", holder, "title"), "post:arg:"}});
    auto d = describe({c});
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    Ref<NSObject> root = parse(d.json);
    ASSERT_EQ(items(root.get()).size(), 1u);
    // flex_title inherits readonly from the holder's title, while flex_count is writable through
    // setCount:. The ^v parameter of post:arg: is accepted as 14, unlike the ^{Canvas=i} parameter
    // refused above.
    EXPECT_EQ(members(items(root.get())[0]),
              (std::vector<std::string>{"itemWidth 11", "axisRange 23", "flex_frame 29",
                                        "flex_count 5", // a getter and its setter
                                        "flex_title 23 readonly",
                                        // an untyped pointer takes the script object passed
                                        "post:arg: as post ->1 (17, 14)"}));

    Class other = testClass("DescribeKeyHolder2", NSObject::class_(), std::nullopt);
    // The first key clashes because testClass registers title on the class being described as
    // well. reload does exist on the holder, but it answers v and so has no value to type a key
    // by.
    const std::pair<ExposedMember, const char *> refused[] = {
        {ExposedMember::key("title", "d"), "key title is a registered member"},
        {ExposedMember::keyOf("flex_x", other, "subtitle"),
         "member subtitle of DescribeKeyHolder2 is not registered"},
        {ExposedMember::keyOf("flex_x", other, "reload"),
         "member reload of DescribeKeyHolder2 is not a getter"},
    };
    int n = 0;
    for (const auto &[member, message] : refused) {
        std::string name = "DescribeBadKey" + std::to_string(n++);
        auto bad = describe({testClass(name.c_str(), NSObject::class_(), Exposure{"", {member}})});
        ASSERT_EQ(bad.errors.size(), 1u) << message;
        EXPECT_NE(bad.errors[0].find(message), std::string::npos) << bad.errors[0];
    }
}

TEST(BridgeDescribe, ClassesTheFileCannotHoldTogetherAreRefused) {
    // Different native names with one script name: the second class is refused and the error names
    // the first as the holder.
    Class a = testClass("DescribeTwinA", NSObject::class_(), Exposure{"Twin", {}});
    Class b = testClass("DescribeTwinB", NSObject::class_(), Exposure{"Twin", {}});
    auto twins = describe({a, b});
    ASSERT_EQ(twins.errors.size(), 1u);
    EXPECT_NE(twins.errors[0].find("script name Twin is taken by DescribeTwinA"), std::string::npos);

    Class parent = testClass("DescribeParent", NSObject::class_(), Exposure{"", {}});
    Class child = testClass("DescribeChild", parent, Exposure{"", {}});
    // Only the child is passed. Its parent has an exposure, so it is not skipped as an unexposed
    // ancestor would be; leaving it out is an error.
    auto orphan = describe({child});
    ASSERT_EQ(orphan.errors.size(), 1u);
    EXPECT_NE(orphan.errors[0].find("superclass DescribeParent is exposed but not described"),
              std::string::npos);
}

TEST(BridgeDescribe, StructuresTheBridgeConvertsGetTheirTags) {
    // A leading r (const) does not change the tag. A leading ^ makes even a known structure a
    // pointer, tag 14, and a structure without a tag of its own gives 0.
    const std::pair<const char *, bridge_type_tag> cases[] = {
        {"{CGPoint=dd}", 28},
        {"{CGRect={CGPoint=dd}{CGSize=dd}}", 29},
        {"{CGSize=dd}", 30},
        {"{UIEdgeInsets=dddd}", 31},
        {"{UIOffset=dd}", 32},
        {"{_NSRange=QQ}", 33},
        {"r{CGPoint=dd}", 28},
        {"{CGAffineTransform=dddddd}", 0},
        {"^{CGPoint=dd}", 14},
        {"@\"NSString\"", 23},
        {"q", 5},
        {"B", 13},
    };
    for (const auto &[encoding, tag] : cases)
        EXPECT_EQ(pavo::bridge_describe::describedTag(encoding), tag) << encoding;
}

} // namespace
