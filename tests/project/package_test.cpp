// Opening packages, typed property values, prefs and the statement counters.
#include "project_fixture.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassRecord.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "project/MKProjectAction.h"
#include "project/MKProjectCache.h"
#include "project/SystemLog.h"
#include "views/PAVOGradient.h"

using namespace project_test;

namespace {
// Looks both classes up by name in the runtime's class registry, so the tests still compile when
// the archiver is not there. Both halves are required because a stored value has to be written by
// one and read back by the other. Tests that branch on the answer pin down the behaviour in either
// case.
bool haveArchiver() {
    return pavo::objc::classNamed("NSKeyedArchiver") && pavo::objc::classNamed("NSKeyedUnarchiver");
}
} // namespace

TEST(ProjectPackage, SampleOpensWithPrefsAndRoots) {
    Package pkg = samplePackage();
    // The folder is removed first, so the check after the open proves that opening creates it, not
    // that the fixture left it there.
    fs::remove_all(pkg.path / "assets");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    EXPECT_TRUE(fs::is_directory(pkg.path / "assets")) << "assets folder made at open";
    EXPECT_TRUE(p->checkPrefVersion());
    EXPECT_EQ(p->getBuildVersion(), 5330u);
    EXPECT_EQ(text(p->name()), "Sample");
    EXPECT_FALSE(text(p->UUID()).empty());
    EXPECT_EQ(p->appBuildVersion(), 7u);
    EXPECT_EQ(p->internalVersion(), 0u);
    EXPECT_TRUE(p->sanityCheck());
    EXPECT_EQ(p->nodeApplicationID(), 1u);
    EXPECT_EQ(p->nodeAssetsID(), 2u);
    EXPECT_EQ(p->nodeGlobalsID(), 8u);
    EXPECT_EQ(text(p->property_of("appIdentifier"_ns, 1)), "com.example.sample");
    EXPECT_FALSE(text(p->property_of("VMCODE"_ns, 1)).empty());
    Ref<NSDictionary> prefs = p->allPrefs();
    ASSERT_TRUE(prefs);
    EXPECT_EQ(text(prefs->objectForKey("PREF_VERSION"_ns)), "16");
    ASSERT_TRUE(p->log());
    ASSERT_TRUE(p->cache());
    // Compares pointers, not contents: the cache has to refer back to this very project object.
    EXPECT_EQ(p->cache()->project().get(), p.get());
    std::string desc = p->description()->utf8();
    // rfind with position 0 can match only at index 0, so a result of 0 means "starts with". A
    // match further along gives npos and fails.
    EXPECT_EQ(desc.rfind("MKProject Document: ", 0), 0u) << desc;
    EXPECT_NE(desc.find("Page Size: "), std::string::npos) << desc;
}

// The database inside a package can be called "app" or "app.pavo". The first half offers only
// "app.pavo" and checks that it is found. The second puts both in one folder and uses the stored
// project name to tell which was opened.
TEST(ProjectPackage, DatabaseFileChoice) {
    Package older = makePackage(R"({"database": "app.pavo", "name": "Old"})", "old");
    Ref<MKProject> p = open(older.path);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p->name()), "Old");
    EXPECT_EQ(fs::path(p->sqlitePathFromDocumentURL()->utf8()).filename(), "app.pavo");
    // Closing releases the database before the file is copied below, so the copy is taken from a
    // file this project no longer has open.
    p->close();

    // With both files, "app" wins.
    Package both = makePackage(R"({"name": "New"})", "both");
    // The folder now holds "app" with the name "New" and "app.pavo" with the name "Old". Reading
    // "New" back therefore shows which file was chosen.
    fs::copy_file(older.path / "app.pavo", both.path / "app.pavo");
    Ref<MKProject> q = open(both.path);
    ASSERT_TRUE(q);
    EXPECT_EQ(text(q->name()), "New");
}

TEST(ProjectPackage, MissingOrForeignDatabaseAnswersEmpty) {
    fs::path empty = scratchDir("empty") / "Empty.pavoproject";
    fs::create_directories(empty);
    // The folder holds nothing, so the open has to make the database itself. The new file has none
    // of the project's data, and each read below must give its own empty answer: null for objects,
    // 0 for types and the build version, kMKNoObject for the root.
    Ref<MKProject> p = open(empty);
    ASSERT_TRUE(p) << "an empty app.pavo is created";
    EXPECT_TRUE(fs::exists(empty / "app.pavo"));
    EXPECT_FALSE(p->property_of("NAME"_ns, 1));
    EXPECT_FALSE(p->prefForKey("UUID"_ns));
    EXPECT_FALSE(p->checkPrefVersion());
    EXPECT_EQ(p->getBuildVersion(), 0u);
    EXPECT_FALSE(p->allPrefs());
    EXPECT_EQ(p->objectTypeOf(1), 0u);
    EXPECT_FALSE(p->propertiesOf_addID(1, YES));
    EXPECT_FALSE(p->objectsIn_IDOnly_addID(12, YES, NO));
    EXPECT_EQ(p->rootForProject(), kMKNoObject);
    p->close();

    // Not a database at all: every query fails cleanly, the file stays as it was.
    fs::path foreign = scratchDir("foreign") / "Foreign.pavoproject";
    fs::create_directories(foreign);
    std::string junk(4096, 'x');
    std::ofstream(foreign / "app", std::ios::binary) << junk;
    Ref<MKProject> f = open(foreign);
    // SQLite does not read a file's header until the first statement, so opening junk may well
    // succeed. The test accepts either outcome, and when there is a project it requires every
    // query to fail without a crash.
    if (f) {
        EXPECT_FALSE(f->sanityCheck());
        EXPECT_FALSE(f->property_of("NAME"_ns, 1));
        EXPECT_FALSE(f->allObjects());
        EXPECT_EQ(f->IDParentOf(13), kMKNoObject);
        EXPECT_FALSE(f->nameForObjectID(13));
        // sqlExecute returns an SQLite result code, where 0 is success, so any other value shows
        // that the DELETE was refused.
        EXPECT_NE(f->sqlExecute("DELETE FROM CoreObjects"_ns), 0);
        EXPECT_FALSE(f->setPropertyForObjectID_key_value(1, "x"_ns, "y"_ns));
    }
    // Dropping the reference before reading the file means that anything written while the project
    // is torn down would also show up in the comparison.
    f = nullptr;
    EXPECT_EQ(readFile(foreign / "app"), junk);

    // A package folder that does not exist cannot get a database.
    pavo::project::SystemLogCapture log;
    EXPECT_FALSE(open(scratchDir("gone") / "missing" / "Nothing.pavoproject"));
    // The capture starts after the earlier opens and is checked before the null and http cases
    // below, so the single line can only come from the open that just failed.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Error opening database ", 0), 0u) << log.lines()[0];
    EXPECT_FALSE(MKProject::alloc()->initWithPath(nullptr));
    EXPECT_FALSE(MKProject::alloc()->initWithURL(nullptr));
    EXPECT_FALSE(
        MKProject::alloc()->initWithURL(NSURL::URLWithString("http://example.com/x.pavoproject"_ns)));
    // Uses the folder from the start of the test again, which by now contains app.pavo. A file URL
    // must lead to the same package as a plain path, and the assets folder is derived from it: the
    // package path plus "assets".
    Ref<MKProject> byURL =
        MKProject::alloc()->initWithURL(NSURL::fileURLWithPath(NSString::fromUTF8(empty.string())));
    ASSERT_TRUE(byURL);
    EXPECT_EQ(text(byURL->assetsURL()->path()), (empty / "assets").string());
}

TEST(ProjectPackage, MissingTablesAndOddColumnsNeverCrash) {
    // The statements under "sql" damage a valid package. Dropping CoreProperties takes names and
    // properties away, while the class name can still be answered from the object's own row. The
    // other two updates put values of the wrong kind into columns that are read as integers.
    Package pkg = makePackage(R"({
      "objects": [{"ref": "w", "name": "W", "type": "LOGICAL_WINDOW", "parent": "containers"}],
      "sql": ["DROP TABLE CoreProperties", "DROP TABLE CoreAction",
              "UPDATE CoreObjects SET type = 'window' WHERE id = 13",
              "UPDATE CoreHierarchies SET parent_id = X'00FF' WHERE obj_id = 14"]
    })");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    MKObjectID w = pkg.id("w");
    EXPECT_FALSE(p->property_of("NAME"_ns, w));
    EXPECT_FALSE(p->propertiesOf_addID(w, YES));
    EXPECT_FALSE(p->nameForObjectID(w));
    EXPECT_EQ(text(p->classForObjectID(w)), "LOGICAL_WINDOW");
    EXPECT_EQ(p->objectTypeOf(13), 0u) << "a text type reads as 0";
    EXPECT_FALSE(p->actions()->allActionsInProject());
    // The parent is the blob X'00FF'. SQLite's integer conversion finds no leading digits in it
    // and gives 0, so the row reads as parent 0 rather than failing.
    EXPECT_EQ(p->IDParentOf(14), 0u);
    EXPECT_FALSE(p->setPropertyForObjectID_key_value(w, "title"_ns, "x"_ns));
    EXPECT_FALSE(p->usedClasses());
}

// Walks every object through the common reads and then compares the database byte for byte. The
// inner braces matter: the project is destroyed at their end, so a write made on closing is caught
// as well.
TEST(ProjectPackage, ReadingNeverWrites) {
    Package pkg = samplePackage();
    std::string before = readFile(pkg.path / "app");
    {
        Ref<MKProject> p = open(pkg.path);
        ASSERT_TRUE(p);
        Ref<NSArray> all = p->allObjects();
        ASSERT_TRUE(all);
        // Each row from allObjects is itself an array with the object's ID first. The static_casts
        // are unchecked and rely on that layout.
        for (const Ref<NSObject> &row : *all) {
            MKObjectID id = static_cast<NSNumber *>(static_cast<NSArray *>(row.get())->objectAtIndex(0))
                                ->unsignedIntValue();
            p->propertiesOf_addID(id, YES);
            p->nameForObjectID(id);
            p->IDContextNodeOf(id);
        }
        EXPECT_EQ(p->internalCounter(), 0u);
    }
    EXPECT_EQ(readFile(pkg.path / "app"), before);
}

TEST(ProjectPackage, PropertyTypingRules) {
    Package pkg = makePackage(
        R"({"objects": [{"ref": "o", "name": "obj", "type": "UI_CONTROL", "parent": "containers"}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    MKObjectID o = pkg.id("o");

    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "text"_ns, "5"_ns));
    EXPECT_EQ(text(p->property_of("text"_ns, o)), "5");

    // An empty text is stored but reads as nothing (it falls through to the NULL blob).
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "empty"_ns, ""_ns));
    EXPECT_FALSE(p->property_of("empty"_ns, o));
    // Asks the file directly through Python, bypassing the project's own reads. The type "text"
    // proves that the empty string was stored and that the null answer above comes from the
    // reading side.
    EXPECT_EQ(
        pythonQuery(pkg.path / "app", "SELECT typeof(prop_value) FROM CoreProperties WHERE prop_key='empty'"),
        "text");
    Ref<NSDictionary> all = p->propertiesOf_addID(o, NO);
    EXPECT_EQ(text(all->objectForKey("empty"_ns)), "") << "the whole-object read keeps empty texts";

    // Raw-data keys keep their bytes; other keys try to unarchive and keep what is no archive.
    std::string bytes("\x01\x02\x00\x03", 4);
    // The data holds all four bytes because the string was built with an explicit length. Without
    // it, the zero at index 2 would have ended the text after two bytes.
    Ref<NSData> data = NSData::fromBytes(bytes);
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "THUMB-DATA"_ns, data));
    // The reference is kept in its own variable because the pointer from dynamic_cast owns
    // nothing. Casting a temporary result instead would leave that pointer dangling after the
    // statement. The same pattern recurs throughout these tests.
    Ref<NSObject> thumbRef = p->property_of("THUMB-DATA"_ns, o);
    auto *thumb = dynamic_cast<NSData *>(thumbRef.get());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->view(), bytes);
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "blob"_ns, data));
    // This read goes the other way round: one key across all objects, giving a dictionary whose
    // keys are object IDs as NSNumber. The lookup therefore needs the ID wrapped in a number.
    Ref<NSDictionary> withKey = p->propertiesWithKey("blob"_ns);
    auto *raw = dynamic_cast<NSData *>(withKey->objectForKey(NSNumber::numberWithUnsignedInt(o)));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->view(), bytes);
    Ref<NSObject> readRef = p->property_of("blob"_ns, o);
    auto *read = dynamic_cast<NSData *>(readRef.get());
    ASSERT_TRUE(read) << "a blob that is no readable archive comes back as its bytes";
    EXPECT_EQ(read->view(), bytes);

    // The null marker deletes; NAME goes through renaming.
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "text"_ns, NSNull::null()));
    EXPECT_FALSE(p->property_of("text"_ns, o));
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "NAME"_ns, "renamed"_ns));
    EXPECT_EQ(text(p->nameForObjectID(o)), "renamed");
    // A null pointer deletes just as the NSNull marker does, and for NAME the result is an object
    // without a name.
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "NAME"_ns, nullptr));
    EXPECT_FALSE(p->nameForObjectID(o));

    EXPECT_FALSE(p->property_of("text"_ns, kMKNoObject));

    // Values travel as parameters, whatever they hold.
    Ref<NSString> hostile = "x'); DROP TABLE CoreObjects; --"_ns;
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, hostile, hostile));
    EXPECT_EQ(text(p->property_of(hostile, o)), hostile->utf8());
    // The same text served as key and as value above. Object 1 can be found only while CoreObjects
    // still exists, so this shows that the DROP inside the text was not run.
    EXPECT_TRUE(p->exists(1));
    // 1 << 20 is 1,048,576 characters, enough to show that long texts are not cut. Only the length
    // is compared, which keeps a failure message short.
    std::string big(1 << 20, 'a');
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "big"_ns, NSString::fromUTF8(big)));
    EXPECT_EQ(text(p->property_of("big"_ns, o)).size(), big.size());

    if (!haveArchiver()) {
        // Until the keyed archiver exists, non-text values cannot be stored.
        EXPECT_FALSE(p->setPropertyForObjectID_key_value(o, "n"_ns, NSNumber::numberWithInt(5)));
    } else {
        EXPECT_TRUE(p->setPropertyForObjectID_key_value(o, "n"_ns, NSNumber::numberWithInt(5)));
        Ref<NSObject> nRef = p->property_of("n"_ns, o);
        auto *n = dynamic_cast<NSNumber *>(nRef.get());
        ASSERT_TRUE(n);
        EXPECT_EQ(n->intValue(), 5);
    }
}

TEST(ProjectPackage, ArchivedAndCorruptBlobs) {
    Package pkg = makePackage(R"({"objects": [{"ref": "o", "type": "UI_CONTROL", "parent": "containers",
      "properties": {"list": [1, 2, 3], "broken": {"$data": "YnBsaXN0MDDerb7v"}, "ICON": {"$data": "AAEC"}}}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    MKObjectID o = pkg.id("o");
    // A blob that cannot be unarchived must not turn into null, or a caller could not tell damaged
    // data from a missing property.
    Ref<NSObject> broken = p->property_of("broken"_ns, o);
    EXPECT_TRUE(dynamic_cast<NSData *>(broken.get())) << "a corrupt archive reads as its bytes";
    Ref<NSObject> iconRef = p->property_of("ICON"_ns, o);
    auto *icon = dynamic_cast<NSData *>(iconRef.get());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->length(), 3u);
    Ref<NSObject> list = p->property_of("list"_ns, o);
    if (haveArchiver()) {
        Ref<NSObject> arrayRef = list;
        auto *array = dynamic_cast<NSArray *>(arrayRef.get());
        ASSERT_TRUE(array);
        EXPECT_EQ(array->count(), 3u);
    } else {
        EXPECT_TRUE(dynamic_cast<NSData *>(list.get())) << "archives stay raw data until the archiver exists";
    }
    EXPECT_TRUE(MKProject::keyCanBeNSData("MKANIMATION_PATH"_ns));
    // Reading and writing use separate key lists. FAVOURITE_GRADIENT may be written as raw data
    // but is not accepted as raw data by the read check, so the two functions cannot stand in for
    // each other.
    EXPECT_FALSE(MKProject::keyCanBeNSData("FAVOURITE_GRADIENT"_ns));
    EXPECT_TRUE(MKProject::keyCanBeWrittenAsNSData("FAVOURITE_GRADIENT"_ns));
    EXPECT_TRUE(MKProject::keyCanBeWrittenAsNSData("IDE_CODESTATE"_ns));
    // The type check lets text through unchanged and answers null for the null marker and for an
    // array, neither of which is a form in which a stored value arrives.
    EXPECT_FALSE(MKProject::safeDecodeValueWithTypeCheck_key(NSNull::null(), "x"_ns));
    EXPECT_FALSE(MKProject::safeDecodeValueWithTypeCheck_key(NSArray::array(), "x"_ns));
    EXPECT_EQ(text(MKProject::safeDecodeValueWithTypeCheck_key("t"_ns, "x"_ns)), "t");
}

TEST(ProjectPackage, ArchivedDesignValuesReadAsThemselves) {
    // Colours, gradients and paragraph styles are unarchived like Foundation
    // values, by every read; a class the reader does not know stays bytes.
    Package pkg = makePackage(R"({"objects": [{"ref": "o", "type": "UI_CONTROL", "parent": "containers",
      "properties": {
        "tint": {"$color": [0, 0.5, 1, 0.25]},
        "fill": {"$gradient": {"stops": [["FF0000FF", 0], ["0000FFFF", 1]], "type": 1}},
        "style": {"$object": {"class": "NSMutableParagraphStyle",
                              "classes": ["NSMutableParagraphStyle", "NSParagraphStyle", "NSObject"],
                              "scalars": {"NSAlignment": 1}}},
        "thing": {"$object": {"class": "PAVOThing", "fields": {"title": "t"}}}}}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    MKObjectID o = pkg.id("o");
    // The dictionary is a temporary that is released at the end of this statement. Holding the
    // colour in a Ref keeps it alive for the loop below.
    Ref<NSObject> byKey = p->propertiesWithKey("tint"_ns)->objectForKey(NSNumber::numberWithUnsignedInt(o));
    Ref<NSDictionary> all = p->propertiesOf_addID(o, NO);
    struct Read {
        const char *how;
        Ref<NSObject> tint;
    };
    // The same colour is fetched in three ways, and each must give a UIColor with the same
    // channels. The text in "how" names the read in the failure message.
    for (const Read &r : {Read{"property:of:", p->property_of("tint"_ns, o)},
                          Read{"propertiesOf:addID:", Ref<NSObject>(all->objectForKey("tint"_ns))},
                          Read{"propertiesWithKey:", byKey}}) {
        auto *colour = dynamic_cast<UIColor *>(r.tint.get());
        ASSERT_TRUE(colour) << r.how;
        // Channels run from 0 to 1, so starting at -1 exposes any that the getter leaves unset.
        // With a start of 0, an untouched red would pass unnoticed.
        CGFloat red = -1, green = -1, blue = -1, alpha = -1;
        ASSERT_TRUE(colour->getRed_green_blue_alpha(&red, &green, &blue, &alpha));
        EXPECT_DOUBLE_EQ(red, 0);
        EXPECT_DOUBLE_EQ(green, 0.5);
        EXPECT_DOUBLE_EQ(blue, 1);
        EXPECT_DOUBLE_EQ(alpha, 0.25);
    }
    Ref<NSObject> fill = p->property_of("fill"_ns, o);
    auto *gradient = dynamic_cast<PAVOGradient *>(fill.get());
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->gradientType(), 1);
    EXPECT_EQ(gradient->colorsAndLocations()->count(), 2u);
    Ref<NSObject> style = p->property_of("style"_ns, o);
    auto *paragraph = dynamic_cast<NSMutableParagraphStyle *>(style.get());
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->alignment(), NSTextAlignment(1));
    EXPECT_TRUE(dynamic_cast<NSData *>(p->property_of("thing"_ns, o).get()));

    // A colour or a font written by the project reads back as itself.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(o, "written"_ns, UIColor::orangeColor()));
    Ref<NSObject> written = p->property_of("written"_ns, o);
    ASSERT_TRUE(dynamic_cast<UIColor *>(written.get()));
    EXPECT_TRUE(written->isEqual(UIColor::orangeColor().get()));
    Ref<UIFont> bold = UIFont::boldSystemFontOfSize(13);
    ASSERT_TRUE(bold);
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(o, "font"_ns, bold));
    Ref<NSObject> fontRef = p->property_of("font"_ns, o);
    auto *font = dynamic_cast<UIFont *>(fontRef.get());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName()->utf8(), bold->fontName()->utf8());
    EXPECT_EQ(font->pointSize(), 13);
}

TEST(ProjectPackage, WholeObjectReads) {
    Package pkg =
        makePackage(R"({"app": {"properties": {"PROVISIONING_PROFILE_MAS": "secret", "appVersion": "2"}},
      "objects": [{"ref": "o", "name": "obj", "type": "UI_CONTROL", "parent": "containers",
                   "properties": {"a": "1", "b": {"$text": ""}}},
                  {"ref": "q", "name": "other", "type": "UI_CONTROL", "parent": "containers"}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    Ref<NSDictionary> app = p->propertiesOf_addID(1, NO);
    // The whole-object read leaves this key out even though the package stores a value for it, so
    // code that copies properties through this call does not carry it along.
    EXPECT_FALSE(app->objectForKey("PROVISIONING_PROFILE_MAS"_ns));
    // TYPE is not among the stored properties given above; the read adds it from the object's row.
    // ID is added only when addID is YES, which is why the next check expects none.
    EXPECT_EQ(static_cast<NSNumber *>(app->objectForKey("TYPE"_ns))->intValue(), 1);
    EXPECT_FALSE(app->objectForKey("ID"_ns));
    Ref<NSDictionary> o = p->propertiesOf_addID(pkg.id("o"), YES);
    EXPECT_EQ(static_cast<NSNumber *>(o->objectForKey("ID"_ns))->unsignedIntValue(), pkg.id("o"));
    EXPECT_EQ(text(o->objectForKey("NAME"_ns)), "obj");
    EXPECT_EQ(text(o->objectForKey("b"_ns)), "");

    // Stored order with the type and the ID last; an object without properties
    // still has its type, and properties whose object row is gone read with type 0.
    auto keys = [](NSDictionary *d) {
        std::string out;
        for (const auto &[k, v] : *d)
            out += static_cast<NSString *>(k.get())->utf8() + " ";
        return out;
    };
    MKObjectID q = pkg.id("q");
    // "z" is written before "a" on purpose. The expected "NAME z a TYPE ID " would differ if the
    // read sorted its keys.
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(q, "z"_ns, "1"_ns));
    EXPECT_TRUE(p->setPropertyForObjectID_key_value(q, "a"_ns, "2"_ns));
    EXPECT_EQ(keys(p->propertiesOf_addID(q, YES).get()), "NAME z a TYPE ID ");
    // Removes the properties but leaves the object row. The name goes too, since it is stored as a
    // property, and only the two added entries remain.
    EXPECT_EQ(
        p->sqlExecute(NSString::fromUTF8("DELETE FROM CoreProperties WHERE obj_id = " + std::to_string(q))),
        0);
    Ref<NSDictionary> bare = p->propertiesOf_addID(q, YES);
    EXPECT_EQ(keys(bare.get()), "TYPE ID ");
    EXPECT_EQ(static_cast<NSNumber *>(bare->objectForKey("TYPE"_ns))->unsignedIntValue(), p->objectTypeOf(q));
    EXPECT_NE(p->objectTypeOf(q), 0u);
    // The opposite case: the object row goes and its properties stay. They must still be readable,
    // with 0 as the type because there is no row to take it from.
    EXPECT_EQ(p->sqlExecute(
                  NSString::fromUTF8("DELETE FROM CoreObjects WHERE id = " + std::to_string(pkg.id("o")))),
              0);
    Ref<NSDictionary> orphan = p->propertiesOf_addID(pkg.id("o"), NO);
    EXPECT_EQ(text(orphan->objectForKey("a"_ns)), "1");
    EXPECT_EQ(static_cast<NSNumber *>(orphan->objectForKey("TYPE"_ns))->unsignedIntValue(), 0u);
    Ref<NSDictionary> some = p->propertiesForKeys_forObjectID(
        NSArray::arrayWithObjects({"a"_ns.get(), "b"_ns.get(), "zz"_ns.get()}), pkg.id("o"));
    // Three keys are asked for and one comes back. "zz" does not exist, and "b" holds an empty
    // text, which this read leaves out although the whole-object read above kept it.
    EXPECT_EQ(some->count(), 1u);
    EXPECT_EQ(text(some->objectForKey("a"_ns)), "1");
}

TEST(ProjectPackage, PrefsAndVersionChecks) {
    struct Case {
        const char *prefVersion;
        bool ok;
    };
    for (Case c : {Case{nullptr, false}, Case{"15", false}, Case{"16", true}}) {
        // Builds a JSON value: 15 becomes a quoted "15", while a null pointer becomes the bare
        // word null, which leaves the pref missing from the package.
        std::string prefs = c.prefVersion ? std::string("\"") + c.prefVersion + "\"" : "null";
        Package pkg = makePackage(R"({"prefs": {"PREF_VERSION": )" + prefs + R"(, "BUILD_VERSION": null}})");
        Ref<MKProject> p = open(pkg.path);
        ASSERT_TRUE(p);
        EXPECT_EQ(bool(p->checkPrefVersion()), c.ok) << (c.prefVersion ? c.prefVersion : "missing");
        EXPECT_EQ(p->getBuildVersion(), 0u);
    }
    Package pkg = makePackage(R"({"prefs": {"APP_BUILD_VERSION": "0", "INTERNAL_VERSION": null}})");
    Ref<MKProject> p = open(pkg.path);
    EXPECT_EQ(p->appBuildVersion(), 1u) << "a build version of 0 becomes 1";
    // Missing prefs do not share one default. Without INTERNAL_VERSION the answer is 4294967295,
    // the largest 32-bit unsigned value, whereas a missing BUILD_VERSION reads as 0 in the loop
    // above.
    EXPECT_EQ(p->internalVersion(), 4294967295u) << "a missing pref reads as 4294967295";

    EXPECT_TRUE(p->setPref_forKey("v"_ns, "IDE_STATE"_ns));
    EXPECT_EQ(text(p->prefForKey("IDE_STATE"_ns)), "v");
    EXPECT_TRUE(p->setPref_forKey(nullptr, "IDE_STATE"_ns));
    EXPECT_FALSE(p->prefForKey("IDE_STATE"_ns));
    Ref<NSString> uuid = p->generateNewUUID();
    // Generating a UUID also stores it, so the getter must return the same text afterwards. The
    // standard form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(text(p->UUID()), uuid->utf8());
    EXPECT_EQ(uuid->utf8().size(), 36u);
}

TEST(ProjectPackage, StatementsAndCounters) {
    Package pkg = samplePackage();
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    uint64_t version = p->internalVersion();
    // 100 is SQLITE_ROW: a SELECT that finds something reports its first row, while a finished
    // write reports 0. Callers cannot treat every non-zero result as an error.
    EXPECT_EQ(p->sqlExecute("SELECT * FROM CoreObjects"_ns), 100);
    EXPECT_EQ(p->internalCounter(), 0u);
    EXPECT_EQ(p->internalVersion(), version);
    EXPECT_NE(p->sqlExecute("NOT SQL"_ns), 0);
    EXPECT_EQ(p->sqlExecute("UPDATE CoreProperties SET prop_value = 'x' WHERE prop_key = 'PLATFORM'"_ns), 0);
    // The counter adds up changed rows, not statements. One UPDATE touched four rows, so it goes
    // from 0 to 4, while the internal version below rises by just 1.
    EXPECT_EQ(p->internalCounter(), 4u) << "three window variants and the navigation variant";
    EXPECT_EQ(p->internalVersion(), version + 1);
    // The counter stands at 4 here, yet no changes are reported until the document is marked
    // untitled. resetChanges then clears them while it is still untitled.
    EXPECT_FALSE(p->hasChanges()) << "a saved document has no changes to report";
    p->setUntitled(YES);
    EXPECT_TRUE(p->hasChanges());
    p->resetChanges();
    EXPECT_FALSE(p->hasChanges());
    EXPECT_EQ(text(p->query_sql_isNSData(
                  "SELECT pref_value FROM CoreInternals WHERE pref_key = 'PREF_VERSION'"_ns, NO)),
              "16");
    // NAME is kept as text in prop_value, so its prop_data is NULL and a query for data must
    // answer null rather than an empty object.
    EXPECT_FALSE(
        p->query_sql_isNSData("SELECT prop_data FROM CoreProperties WHERE prop_key = 'NAME'"_ns, YES));
    // sqlInsert does not return a result code like sqlExecute, where 0 means success. Here a
    // successful insert gives a number above 34, so the two results must not be checked alike.
    EXPECT_GT(p->sqlInsert("INSERT INTO CoreObjects (type) VALUES (34)"_ns), 34);
    p->close();
    // A second close must do no harm. After it the object can still be used: reads answer null,
    // statements return SQLITE_MISUSE because there is no database to run them on, and the
    // description says so instead of crashing.
    p->close();
    EXPECT_FALSE(p->property_of("NAME"_ns, 13));
    EXPECT_EQ(p->sqlExecute("DELETE FROM CoreObjects"_ns), SQLITE_MISUSE);
    EXPECT_NE(p->description()->utf8().find("db is nil"), std::string::npos);
}
