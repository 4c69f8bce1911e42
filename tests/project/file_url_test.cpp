// File URLs of objects: the "URL" property resolved inside the package, and
// asset file operations that refuse to reach outside it.
#include "project_fixture.h"

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "project/MKProjectAssets.h"
#include "project/NSURL_MKProject.h"

using namespace project_test;

namespace {
// Objects "up", "deep" and "abs" name files outside the package; "inside"
// names a file inside it by its absolute path (filled in by the test).
const char *kFiles = R"({
  "assets": [{"path": "a b.png", "text": "spaced"}, {"path": "logo.png", "text": "logo"}],
  "objects": [
    {"ref": "spaced", "name": "a b", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "assets/a b.png"}},
    {"ref": "asURL", "name": "logo", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": {"$url": "assets/logo.png"}}},
    {"ref": "bytes", "name": "bytes", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": {"$data": "AAEC"}}},
    {"ref": "none", "name": "none", "type": "RSRC_DOCUMENT", "parent": "assets"},
    {"ref": "missing", "name": "missing", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "assets/nothing.png"}},
    {"ref": "up", "name": "up", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "../victim.txt"}},
    {"ref": "deep", "name": "deep", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "assets/../../victim.txt"}},
    {"ref": "abs", "name": "abs", "type": "RSRC_DOCUMENT", "parent": "assets"},
    {"ref": "inside", "name": "inside", "type": "RSRC_DOCUMENT", "parent": "assets"},
    {"ref": "image", "name": "pic", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [
      {"ref": "variant", "type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@1x", "URL": "../victim.txt"}}]},
    {"ref": "climber", "name": "../../evil", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "assets/logo.png"}},
    {"ref": "dots", "name": "..", "type": "GROUP", "parent": "assets"}
  ]})";
} // namespace

class ProjectFileURL : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(kFiles);
        victim = pkg.path.parent_path() / "victim.txt";
        std::ofstream(victim) << "keep me";
        p = open(pkg.path);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->setPropertyForObjectID_key_value(pkg.id("abs"), "URL"_ns,
                                                        NSString::fromUTF8(victim.string())));
        ASSERT_TRUE(p->setPropertyForObjectID_key_value(
            pkg.id("inside"), "URL"_ns, NSString::fromUTF8((pkg.path / "assets" / "logo.png").string())));
    }
    Ref<NSURL> urlOf(const char *ref) const {
        return NSURL_MKProject::fileURLWithObjectID_project(pkg.id(ref), p);
    }
    Package pkg;
    fs::path victim;
    Ref<MKProject> p;
};

TEST_F(ProjectFileURL, ResolvesInsideThePackage) {
    struct Case {
        const char *ref;
        const char *path; // relative to the package; nullptr: no URL
    } cases[] = {
        {"spaced", "assets/a b.png"},
        {"asURL", "assets/logo.png"},
        {"missing", "assets/nothing.png"},
        {"inside", "assets/logo.png"},
        {"bytes", nullptr},
        {"none", nullptr},
        {"up", nullptr},
        {"deep", nullptr},
        {"abs", nullptr},
    };
    for (const Case &c : cases) {
        Ref<NSURL> url = urlOf(c.ref);
        if (!c.path) {
            EXPECT_FALSE(url) << c.ref << " gave " << (url ? url->absoluteString()->utf8() : "");
            continue;
        }
        ASSERT_TRUE(url) << c.ref;
        EXPECT_TRUE(url->isFileURL()) << c.ref;
        EXPECT_EQ(url->path()->utf8(), (pkg.path / c.path).string()) << c.ref;
    }
    EXPECT_TRUE(urlOf("spaced")->absoluteString()->utf8().ends_with("/assets/a%20b.png"));
    EXPECT_FALSE(NSURL_MKProject::fileURLWithObjectID_project(0, p));
    EXPECT_FALSE(NSURL_MKProject::fileURLWithObjectID_project(kMKNoObject, p));
    EXPECT_FALSE(NSURL_MKProject::fileURLWithObjectID_project(pkg.id("spaced"), nullptr));

    // Also as a class method of the URL class, for callers that only know selectors.
    Ref<NSURL> bySelector = pavo::objc::cast<NSURL>(
        pavo::objc::send<Ref<NSObject>>(NSURL::class_(), SEL("fileURLWithObjectID:project:"),
                                        uint32_t(pkg.id("asURL")), static_cast<NSObject *>(p.get())));
    ASSERT_TRUE(bySelector);
    EXPECT_EQ(bySelector->path()->utf8(), (pkg.path / "assets/logo.png").string());
}

TEST_F(ProjectFileURL, AssetOperationsNeverReachOutside) {
    MKProjectAssets *assets = p->assets();
    EXPECT_FALSE(assets->imageData(pkg.id("up")));
    EXPECT_FALSE(assets->imageData(pkg.id("abs")));
    EXPECT_EQ(assets->removeImageVariant_family_res(pkg.id("image"), 1, "@1x"_ns), pkg.id("variant"));
    EXPECT_EQ(readFile(victim), "keep me") << "a variant's file outside the package is not deleted";

    // Placing a file whose current path climbs out moves and copies nothing.
    assets->updateFileForObjectID_fromProject(pkg.id("up"), p);
    assets->updateFileForObjectID_fromProject(pkg.id("abs"), p);
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(pkg.path / "assets/up.txt"));
    EXPECT_FALSE(fs::exists(pkg.path / "assets/abs.txt"));

    // Names that would climb out make no path, so the file stays where it is.
    EXPECT_FALSE(assets->relativeURLforObjectID_fileName_fileExtension(pkg.id("climber"), nullptr, "png"_ns));
    assets->updateFileForObjectID_fromProject(pkg.id("climber"), p);
    EXPECT_EQ(readFile(pkg.path / "assets/logo.png"), "logo");
    EXPECT_FALSE(fs::exists(pkg.path.parent_path().parent_path() / "evil.png"));
    assets->newFolder(pkg.id("dots"));
    EXPECT_FALSE(p->propertyText("URL", pkg.id("dots")));
    EXPECT_FALSE(assets->relativeURLforObjectID_fileName_fileExtension(pkg.id("none"), "../x"_ns, nullptr));

    // A link inside the package that leads out of it is no way out either.
    fs::create_directory_symlink(pkg.path.parent_path(), pkg.path / "assets" / "out");
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(pkg.id("none"), "URL"_ns, "assets/out/victim.txt"_ns));
    EXPECT_FALSE(NSURL_MKProject::fileURLWithObjectID_project(pkg.id("none"), p));
    EXPECT_FALSE(assets->imageData(pkg.id("none")));
    EXPECT_TRUE(NSURL_MKProject::fileURLWithObjectID_project(pkg.id("spaced"), p));
}

// The URL the text parses to decides, in every spelling of a file URL: none
// of these reads the file beside the package, nor one of the machine's.
TEST_F(ProjectFileURL, FileURLSpellingsReachNothingOutside) {
    MKProjectAssets *assets = p->assets();
    const std::string v = victim.string();
    const std::string spellings[] = {
        "file://" + v,
        "file://localhost" + v,
        "FILE://" + v,
        "File://" + v,
        "file:" + v,
        "file:///proc/self/root" + v,
        "file:///etc/hostname",
        "file://" + (pkg.path / "assets" / ".." / ".." / "victim.txt").string(),
        "file://" + (pkg.path / "assets" / "%2e%2e" / "%2e%2e" / "victim.txt").string(),
        "file:///proc/self/root" + (pkg.path / "assets" / "logo.png").string(),
    };
    for (const std::string &text : spellings) {
        ASSERT_TRUE(p->setPropertyForObjectID_key_value(pkg.id("none"), "URL"_ns, NSString::fromUTF8(text)));
        Ref<NSURL> url = NSURL_MKProject::fileURLWithObjectID_project(pkg.id("none"), p);
        // A URL may remain only for a (missing) file inside the assets.
        if (url) {
            std::string path = url->path()->utf8();
            EXPECT_EQ(path.rfind((pkg.path / "assets").string() + "/", 0), 0u) << text << " gave " << path;
            EXPECT_EQ(path.find("/.."), std::string::npos) << text << " gave " << path;
            EXPECT_FALSE(fs::exists(path)) << text << " gave " << path;
        }
        EXPECT_FALSE(assets->imageData(pkg.id("none"))) << text;
    }
    // Spelt as a URL, a file of the package's assets is still its own.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(
        pkg.id("none"), "URL"_ns,
        NSString::fromUTF8("file://" + (pkg.path / "assets" / "logo.png").string())));
    Ref<NSURL> own = NSURL_MKProject::fileURLWithObjectID_project(pkg.id("none"), p);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path()->utf8(), (pkg.path / "assets" / "logo.png").string());
}
