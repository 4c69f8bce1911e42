// Assets: lookups by name and prefix, image variants by family and
// resolution, live objects through the project cache, custom fonts, and file
// placement when the asset tree is edited.
#include "project_images_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/CoreText.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectCache.h"
#include "project/NSURL_MKProject.h"

using namespace project_test;

// Stand-ins for the media classes of a higher layer, found by name: the
// initialiser reads the file, as the real ones do, and the runtime is kept so
// tests can see which one an object carries.
class PAVOSound : public NSObject {
    PAVO_OBJC_CLASS(PAVOSound, NSObject)
  public:
    PAVOSound() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSound> &b) {
        // The strings are Objective-C selectors, and a trailing colon stands for one argument, so
        // each must agree with the parameter list of the member it is paired with.
        b.method("initWithContentsOfURL:", &PAVOSound::initWithContentsOfURL)
            .method("setRuntime:", &PAVOSound::setRuntime)
            .method("runtime", &PAVOSound::runtime);
    }
    Ref<PAVOSound> initWithContentsOfURL(NSURL *url) {
        // The null test comes first because the path is read from url. An asset whose file is
        // missing ends here, which lets the cache test check that a failed initialiser leaves
        // nothing behind.
        if (!url || !fs::exists(url->path()->utf8())) return nullptr;
        path = url->path()->utf8();
        // Hands back the receiver itself, as an Objective-C initialiser does, so the path just
        // stored belongs to the object the caller keeps.
        return Ref<PAVOSound>(this);
    }
    // Replaces whatever runtime was held before. The cache test depends on this: it passes a
    // second runtime for the same object and expects to read that one back.
    void setRuntime(NSObject *r) { runtime_ = r; }
    Ref<NSObject> runtime() const { return runtime_; }
    std::string path;

  private:
    Ref<NSObject> runtime_;
};
PAVO_OBJC_REGISTER(PAVOSound)

class PAVOMovie : public PAVOSound {
    // Derives from PAVOSound to share its file check, path and runtime. It adds nothing but a type
    // of its own, so a dynamic_cast can tell an object made for a video asset from one made for a
    // sound.
    PAVO_OBJC_CLASS(PAVOMovie, PAVOSound)
  public:
    PAVOMovie() = default;
};
PAVO_OBJC_REGISTER(PAVOMovie)

namespace {
// The names are chosen to collide. Bar and bar differ only by case, Basic begins with "Ba" but
// sits outside the assets folder, and B_x contains a LIKE wildcard. Of Logo's four variants, v2
// has a file name unrelated to the image's name and v4 has no URL, so it is a variant without a
// file. Icons lists family 3, then 1, then 3 again, out of order and with a repeat. Chime and Clip
// share one file, so only the asset type can decide which class is made for each.
const char *kAssets = R"({
  "assets": [
    {"path": "Images/Logo.png", "text": "logo 1x"},
    {"path": "Images/old-name.png", "text": "logo 2x"},
    {"path": "Images/Logo@2x~ipad.png", "text": "logo pad"},
    {"path": "chime.wav", "text": "RIFF"}],
  "objects": [
    {"ref": "images", "name": "Images", "type": "GROUP", "parent": "assets", "properties": {"URL": "assets/Images"}, "children": [
      {"ref": "logo", "name": "Logo", "type": "LOGICAL_IMAGE", "children": [
        {"ref": "v1", "type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@1x", "URL": "assets/Images/Logo.png"}},
        {"ref": "v2", "type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@2x", "URL": "assets/Images/old-name.png"}},
        {"ref": "v3", "type": "IMAGE_VARIANT", "properties": {"PLATFORM": "3", "VARIANT": "@2x", "URL": "assets/Images/Logo@2x~ipad.png"}},
        {"ref": "v4", "type": "IMAGE_VARIANT", "properties": {"PLATFORM": "3", "VARIANT": "@1x"}}]}]},
    {"ref": "icons", "name": "Icons", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [
      {"type": "IMAGE_VARIANT", "properties": {"PLATFORM": "3", "VARIANT": "@1x"}},
      {"type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@1x"}},
      {"type": "IMAGE_VARIANT", "properties": {"PLATFORM": "3", "VARIANT": "@2x"}}]},
    {"ref": "background", "name": "Background", "type": "LOGICAL_IMAGE", "parent": "assets"},
    {"ref": "Bar", "name": "Bar", "type": "RSRC_AUDIO", "parent": "assets"},
    {"ref": "bar", "name": "bar", "type": "RSRC_DOCUMENT", "parent": "assets"},
    {"ref": "banner", "name": "Banner", "type": "RSRC_VIDEO", "parent": "assets"},
    {"ref": "b_x", "name": "B_x", "type": "RSRC_DOCUMENT", "parent": "assets"},
    {"ref": "chime", "name": "Chime", "type": "RSRC_AUDIO", "parent": "assets", "properties": {"URL": "assets/chime.wav"}},
    {"ref": "clip", "name": "Clip", "type": "RSRC_VIDEO", "parent": "assets", "properties": {"URL": "assets/chime.wav"}},
    {"ref": "basic", "name": "Basic", "type": "UI_CONTROL", "parent": "navigationVariant"}
  ]})";

// Reads the "ID" entry of an asset dictionary. A null argument, an object of another class and a
// dictionary without a numeric ID all give kMKNoObject, so a bad result fails a comparison instead
// of crashing the test.
MKObjectID idOf(NSObject *dictionary) {
    auto *d = dynamic_cast<NSDictionary *>(dictionary);
    auto *n = d ? dynamic_cast<NSNumber *>(d->objectForKey("ID"_ns)) : nullptr;
    return n ? n->unsignedIntValue() : kMKNoObject;
}
} // namespace

// Google Test builds a new fixture for each test, and SetUp writes and opens the package again,
// because several tests rename or delete its files. The tests name objects by their "ref" in
// kAssets and never by a database ID worked out by hand.
class ProjectAssets : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(kAssets);
        p = open(pkg.path);
        // A fatal failure in SetUp keeps the test body from running, so neither the next line nor
        // a test uses a null project.
        ASSERT_TRUE(p);
        assets = p->assets();
    }
    MKObjectID id(const char *ref) const { return pkg.id(ref); }
    // Keeps the order of the names given. A test that compares against refs() without sorting
    // therefore checks the order of the result too.
    std::vector<MKObjectID> refs(std::initializer_list<const char *> names) const {
        std::vector<MKObjectID> out;
        for (const char *n : names)
            out.push_back(id(n));
        return out;
    }
    // URL properties are stored relative to the package, as in "assets/chime.wav", so such a value
    // can be passed here unchanged to find its file.
    fs::path file(const std::string &relative) const { return pkg.path / relative; }
    Package pkg;
    Ref<MKProject> p;
    // A plain pointer obtained from p, so p has to stay open for as long as it is used.
    MKProjectAssets *assets = nullptr;
};

TEST_F(ProjectAssets, LookupByNameAndPrefix) {
    // Object 2 is the assets folder itself. Later calls pass the literal 2 as the parent to search
    // or to add to.
    EXPECT_EQ(assets->nodeID(), 2u);
    // Exact lookup respects case: Bar and bar are two assets with two IDs.
    struct Case {
        const char *name, *expected;
    } exact[] = {{"Bar", "Bar"}, {"bar", "bar"}, {"Banner", "banner"}, {"Background", "background"}};
    for (const Case &c : exact)
        EXPECT_EQ(assets->assetWithName(NSString::fromUTF8(c.name)), id(c.expected)) << c.name;
    // "Ba" is only a prefix, Basic exists but lies outside the assets folder, and "Logo@2x" joins
    // an image's name to a resolution, which is not the name of an asset.
    for (const char *missing : {"Ba", "Basic", "Logo@2x", ""})
        EXPECT_EQ(assets->assetWithName(NSString::fromUTF8(missing)), kMKNoObject) << missing;
    EXPECT_EQ(assets->assetWithName(nullptr), kMKNoObject);

    // LIKE: ASCII case does not count, and "_" stands for any one character.
    auto sorted = [](std::vector<MKObjectID> v) {
        // Sorts a copy of both sides, so the prefix searches are compared as sets and their order
        // is left open.
        std::sort(v.begin(), v.end());
        return v;
    };
    // Type 0 means any type. B_x is not found although "_" is a wildcard, because the wildcard
    // counts in the pattern and not in the stored name.
    EXPECT_EQ(sorted(ids(assets->assetsByType_name_IDOnly_addID(0, "Ba"_ns, YES, NO))),
              sorted(refs({"background", "Bar", "bar", "banner"})));
    // Here "_" matches the "a" of Bar and bar. Banner and Background fail on their third letter,
    // "n" and "c".
    EXPECT_EQ(sorted(ids(assets->assetsByType_name_IDOnly_addID(0, "b_r"_ns, YES, NO))),
              sorted(refs({"Bar", "bar"})));
    // The type narrows the four "Ba" matches to the single sound, Bar.
    EXPECT_EQ(ids(assets->assetsByType_name_IDOnly_addID(RSRC_AUDIO, "ba"_ns, YES, NO)), refs({"Bar"}));
    // A search without matches returns null and not an empty array, so callers have to test the
    // result before counting it.
    EXPECT_FALSE(assets->assetsByType_name_IDOnly_addID(0, "Zed"_ns, YES, NO));
    EXPECT_FALSE(assets->assetsByType_name_IDOnly_addID(UI_CONTROL + 1000, "B"_ns, YES, NO));
    // Quotes and statement text in the name are only ever a bound value.
    EXPECT_FALSE(assets->assetsByType_name_IDOnly_addID(0, "x' OR '1'='1"_ns, YES, NO));
    // With IDOnly off, each result is a dictionary of the asset's properties; addID puts the
    // object's ID in it, which idOf reads.
    Ref<NSArray> dicts = assets->assetsByType_name_IDOnly_addID(RSRC_AUDIO, "Ch"_ns, NO, YES);
    ASSERT_EQ(dicts ? dicts->count() : 0u, 1u);
    EXPECT_EQ(idOf(dicts->objectAtIndex(0)), id("chime"));
    EXPECT_EQ(text(static_cast<NSDictionary *>(dicts->objectAtIndex(0))->objectForKey("URL"_ns)),
              "assets/chime.wav");

    // The sounds are Bar and Chime, in that order. Banner and Clip are videos and stay out.
    Ref<NSArray> sounds = assets->assetsIn_ofType(2, RSRC_AUDIO);
    ASSERT_EQ(sounds->count(), 2u);
    EXPECT_EQ(idOf(sounds->objectAtIndex(1)), id("chime"));
    EXPECT_EQ(text(static_cast<NSDictionary *>(sounds->objectAtIndex(1))->objectForKey("NAME"_ns)), "Chime");

    // Two variants and their own image reduce to one entry for logo, a plain asset stands for
    // itself, and an element that is no number is skipped.
    Ref<NSMutableArray> mixed = NSMutableArray::array();
    for (const char *r : {"v1", "v2", "logo", "chime"})
        mixed->addObject(NSNumber::numberWithUnsignedInt(id(r)));
    mixed->addObject("not an ID"_ns);
    EXPECT_EQ(sorted(ids(assets->logicalNodesFrom(mixed))), sorted(refs({"logo", "chime"})));
    EXPECT_EQ(assets->logicalNodeFrom(id("v3")), id("logo"));
    EXPECT_TRUE(assets->isACustomGenericFile(id("bar")));
    EXPECT_FALSE(assets->isACustomGenericFile(id("chime")));
}

TEST_F(ProjectAssets, NameSearchAnswersOnTheMainQueue) {
    // Mode 0 wants the whole name and respects case, mode 1 matches a prefix regardless of case,
    // and mode 2 also matches past the start, as "hime" does in Chime. A null name gives every
    // asset but leaves out the Images group and the image variants.
    struct Case {
        Ref<NSString> name;
        uint32_t mode;
        std::vector<MKObjectID> expected;
    } cases[] = {
        {"Ba"_ns, 1, refs({"background", "Bar", "bar", "banner"})},
        {"Bar"_ns, 0, refs({"Bar"})},
        {"hime"_ns, 2, refs({"chime"})},
        {nullptr, 0, refs({"logo", "icons", "background", "Bar", "bar", "banner", "b_x", "chime", "clip"})},
    };
    for (Case &c : cases) {
        // The completion writes to these locals by reference, so they must outlive it. Waiting for
        // done before the end of the loop body guarantees that.
        bool done = false;
        std::vector<MKObjectID> found;
        NSUInteger count = 0;
        assets->IDAssetsWithName_types_mode_completion(c.name, nullptr, c.mode,
                                                       [&](NSUInteger n, NSArray *list) {
                                                           count = n;
                                                           found = ids(list);
                                                           done = true;
                                                       });
        EXPECT_FALSE(done) << "the answer comes later, on the main queue";
        // The answer is queued on the main queue, which this thread has to run itself; without
        // this call done would stay false.
        pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
        // Only the expected list is sorted, so the comparison also requires the answer to come in
        // ascending ID order.
        std::sort(c.expected.begin(), c.expected.end());
        EXPECT_EQ(found, c.expected) << (c.name ? c.name->utf8() : "nil");
        EXPECT_EQ(count, found.size());
    }
    // The types are passed as an array of numbers, and this one lets only the two videos through.
    Ref<NSArray> videos = NSArray::arrayWithObjects({NSNumber::numberWithInt(RSRC_VIDEO).get()});
    bool done = false;
    std::vector<MKObjectID> found;
    assets->IDAssetsWithName_types_mode_completion(""_ns, videos, 0, [&](NSUInteger, NSArray *list) {
        found = ids(list);
        done = true;
    });
    pavo::dispatch::RunLoop::main().runUntil([&] { return done; });
    EXPECT_EQ(found, refs({"banner", "clip"}));
    // A null completion has to be accepted. The main loop is not run afterwards, so this covers
    // the call itself.
    assets->IDAssetsWithName_types_mode_completion("Ba"_ns, nullptr, 1, nullptr);
}

TEST_F(ProjectAssets, ImageVariantsByFamilyAndResolution) {
    // Family 3 has no "@3x"; families 0, 1 and 2 offer all three resolutions.
    struct Resolutions {
        uint32_t family;
        std::vector<std::string> expected;
    } offered[] = {{0, {"@1x", "@2x", "@3x"}},
                   {1, {"@1x", "@2x", "@3x"}},
                   {2, {"@1x", "@2x", "@3x"}},
                   {3, {"@1x", "@2x"}}};
    for (const Resolutions &r : offered)
        EXPECT_EQ(texts(assets->resVariantsForFamily(r.family)), r.expected) << r.family;
    // An unknown family gives null, not an empty list.
    EXPECT_FALSE(assets->resVariantsForFamily(4));

    // Tildes are stripped from both ends, however many there are: "~~ipad~~" becomes "ipad",
    // family 3. The comparison respects case, so "iPad" is not recognised and falls back to family
    // 1, as null does below.
    struct Family {
        const char *text;
        uint32_t family;
    } families[] = {{"~ipad", 3}, {"ipad~", 3},    {"~iphone", 2}, {"~mac", 1},
                    {"", 1},      {"~~ipad~~", 3}, {"iPad", 1}};
    for (const Family &f : families)
        EXPECT_EQ(assets->imageFamilyFromString(NSString::fromUTF8(f.text)), f.family) << f.text;
    EXPECT_EQ(assets->imageFamilyFromString(nullptr), 1u);
    // The families come in the order 1, 3, 2, which is not numeric.
    EXPECT_EQ(ids(MKProjectAssets::allPlatFamilies()), (std::vector<MKObjectID>{1, 3, 2}));

    // Icons stores families 3, 1, 3; each is reported once, with 1 first.
    EXPECT_EQ(ids(assets->imagePlatformsFamilies(id("icons"))), (std::vector<MKObjectID>{1, 3}));
    EXPECT_TRUE(assets->image_hasVariantForFamily(id("logo"), 3));
    EXPECT_FALSE(assets->image_hasVariantForFamily(id("logo"), 2));
    // The result is keyed by resolution. It counts two because v4 is included although it has no
    // file.
    Ref<NSDictionary> pad = assets->resVariantsFor_of(3, id("logo"));
    EXPECT_EQ(pad->count(), 2u);
    EXPECT_EQ(idOf(pad->objectForKey("@2x"_ns)), id("v3"));
    EXPECT_EQ(text(static_cast<NSDictionary *>(pad->objectForKey("@2x"_ns))->objectForKey("URL"_ns)),
              "assets/Images/Logo@2x~ipad.png");
    // An image without variants in the family gives an empty dictionary here, unlike the searches
    // by name, which return null.
    EXPECT_EQ(assets->resVariantsFor_of(2, id("logo"))->count(), 0u);
    // Family 0 takes in the variants of every family.
    EXPECT_EQ(ids(assets->platVariantsIn_of_onlyID(0, id("logo"), YES)), refs({"v1", "v2", "v3", "v4"}));
    Ref<NSArray> everyDevice = assets->platVariantsIn_of_onlyID(1, id("logo"), NO);
    ASSERT_EQ(everyDevice->count(), 2u);
    EXPECT_EQ(idOf(everyDevice->objectAtIndex(1)), id("v2"));
    // Resolutions keep the order of the stored variants: v3 is "@2x" and comes before v4, "@1x".
    EXPECT_EQ(texts(assets->platResolutionsFrom_in(3, id("logo"))), (std::vector<std::string>{"@2x", "@1x"}));
    EXPECT_EQ(assets->IDImageVariant_res_of(3, "@2x"_ns, id("logo")), id("v3"));
    // The same kind of lookup as the line above, but with the resolution before the family.
    EXPECT_EQ(assets->imageResVariant_in_of("@1x"_ns, 1, id("logo")), id("v1"));
    // There is no fallback to another family: v2 is "@2x", but it belongs to family 1, so a
    // request for family 2 finds nothing.
    EXPECT_EQ(assets->IDImageVariant_res_of(2, "@2x"_ns, id("logo")), kMKNoObject);
    EXPECT_EQ(readFile(file("assets/Images/Logo.png")), "logo 1x");
    Ref<NSData> bytes = assets->imageData(id("v1"));
    ASSERT_TRUE(bytes);
    // The data has no terminating zero, so the string is built from pointer and length.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes->bytes()), bytes->length()), "logo 1x");
    // v4 has no URL, so there is no file to read and the result is null.
    EXPECT_FALSE(assets->imageData(id("v4")));
}

TEST_F(ProjectAssets, RemovingVariantsDeletesTheirFiles) {
    // Returns the ID of the removed variant, and both the record and its file are gone afterwards.
    // Asking again finds no variant and returns kMKNoObject.
    EXPECT_EQ(assets->removeImageVariant_family_res(id("logo"), 3, "@2x"_ns), id("v3"));
    EXPECT_FALSE(p->exists(id("v3")));
    EXPECT_FALSE(fs::exists(file("assets/Images/Logo@2x~ipad.png")));
    EXPECT_EQ(assets->removeImageVariant_family_res(id("logo"), 3, "@2x"_ns), kMKNoObject);
    // Takes v1 and v2 together with their files. Of family 3 only v4 is left, since v3 was removed
    // above.
    assets->removeImageFamily_in(1, id("logo"));
    EXPECT_EQ(ids(assets->platVariantsIn_of_onlyID(0, id("logo"), YES)), refs({"v4"}));
    EXPECT_FALSE(fs::exists(file("assets/Images/Logo.png")));
    EXPECT_FALSE(fs::exists(file("assets/Images/old-name.png")));

    // Removing an asset through the project leaves its file on disk.
    p->remove_recursive(id("chime"), YES);
    EXPECT_FALSE(p->exists(id("chime")));
    EXPECT_TRUE(fs::exists(file("assets/chime.wav")));
}

TEST_F(ProjectAssets, LiveObjectsThroughTheCache) {
    // Three separate objects, so that comparing identities shows which call last set the runtime.
    Ref<NSObject> first = NSObject::alloc(), second = NSObject::alloc(), third = NSObject::alloc();
    Ref<NSObject> sound = assets->instanceOfAsset_runtime(id("chime"), first);
    auto *chime = dynamic_cast<PAVOSound *>(sound.get());
    ASSERT_TRUE(chime);
    // The path is compared in normalised form, so the package folder's own spelling must not
    // matter.
    EXPECT_EQ(chime->path, file("assets/chime.wav").lexically_normal().string());
    EXPECT_EQ(chime->runtime(), first);
    EXPECT_EQ(p->cache()->objectByID(id("chime")), sound.get());
    EXPECT_EQ(assets->instanceOfAsset_runtime(id("chime"), second), sound) << "the same object";
    EXPECT_EQ(chime->runtime(), second) << "carrying the newer runtime";
    // The two entry points differ on a cache hit: instanceOfAsset_runtime puts the new runtime on
    // the object, while objectWithID_runtime returns the object untouched, so third is never
    // carried.
    EXPECT_EQ(assets->objectWithID_runtime(id("chime"), third), sound);
    EXPECT_EQ(chime->runtime(), second) << "a cached object keeps its runtime";

    // On a cache miss objectWithID_runtime makes the object. Clip uses the same file as Chime, so
    // the video type alone leads to PAVOMovie.
    Ref<NSObject> movie = assets->objectWithID_runtime(id("clip"), first);
    ASSERT_TRUE(dynamic_cast<PAVOMovie *>(movie.get()));
    EXPECT_EQ(pavo::bridge::objectIDOf(movie), id("clip"));
    // Taken after the sound and the movie are cached. The same count at the end shows that failed
    // attempts leave no entry.
    NSUInteger cached = p->cache()->count();
    // A movie without a file URL, a sound whose file is missing and a document make nothing.
    EXPECT_FALSE(assets->instanceOfAsset_runtime(id("banner"), first));
    EXPECT_FALSE(assets->instanceOfAsset_runtime(id("Bar"), first));
    EXPECT_FALSE(assets->instanceOfAsset_runtime(id("bar"), first));
    EXPECT_FALSE(assets->objectWithID_runtime(kMKNoObject, first));
    EXPECT_EQ(p->cache()->count(), cached);
}

TEST_F(ProjectAssets, NewURLsFollowNamesAndFilesMove) {
    // An image variant's file name joins the image's name, the resolution and the extension.
    Ref<NSURL> url = assets->updateUrlForObjectID(id("v2"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->relativePath()->utf8(), "assets/Images/Logo@2x.png");
    // The new URL is also written to the variant's record. The renaming step below starts from
    // old-name.png, so it sets this property back first.
    EXPECT_EQ(p->propertyText("URL", id("v2"))->utf8(), "assets/Images/Logo@2x.png");
    EXPECT_EQ(url->absoluteURL()->path()->utf8(), file("assets/Images/Logo@2x.png").string());
    // With no file name given, the asset's name is used, "Chime" with a capital, and not the
    // "chime" of its present file. The extension passed in replaces "wav".
    EXPECT_EQ(text(assets->relativeURLforObjectID_fileName_fileExtension(id("chime"), nullptr, "mp3"_ns)
                       ->relativePath()),
              "assets/Chime.mp3");
    EXPECT_EQ(text(assets->relativeURLforObjectID_fileName_fileExtension(id("v1"), "x y"_ns, nullptr)
                       ->relativePath()),
              "assets/Images/x y")
        << "a logical image is no folder: its variants' files lie beside it";
    // The parts are joined as name, additional string, resolution, extension: Logo, ~ipad, @3x,
    // .jpg. The family comes before the resolution, the reverse of the hand-written
    // Logo@2x~ipad.png.
    EXPECT_EQ(text(assets
                       ->urlForLogicalImage_resolutionVariant_fileExtension_additionalString(
                           id("logo"), "@3x"_ns, "jpg"_ns, "~ipad"_ns)
                       ->path()),
              file("assets/Images/Logo~ipad@3x.jpg").string());
    EXPECT_FALSE(assets->relativeURLforObjectID_fileName_fileExtension(1, nullptr, nullptr));

    // Renaming the image moves its variants' files to the names it now calls for.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(id("v2"), "URL"_ns, "assets/Images/old-name.png"_ns));
    p->rename_to(id("logo"), "Brand"_ns);
    EXPECT_EQ(p->propertyText("URL", id("v2"))->utf8(), "assets/Images/Brand@2x.png");
    EXPECT_EQ(readFile(file("assets/Images/Brand@2x.png")), "logo 2x");
    // The plain variant was stored as Logo.png without a suffix; a generated name always spells
    // out "@1x" here.
    EXPECT_EQ(readFile(file("assets/Images/Brand@1x.png")), "logo 1x");
    EXPECT_FALSE(fs::exists(file("assets/Images/old-name.png")));

    // Renaming a group moves its folder; the files inside keep their names.
    p->rename_to(id("images"), "Pictures"_ns);
    EXPECT_EQ(p->propertyText("URL", id("images"))->utf8(), "assets/Pictures");
    // The group's new folder name also reaches the stored URLs below it; otherwise v2 would still
    // point into assets/Images, which no longer exists.
    EXPECT_EQ(p->propertyText("URL", id("v2"))->utf8(), "assets/Pictures/Brand@2x.png");
    EXPECT_EQ(readFile(file("assets/Pictures/Brand@2x.png")), "logo 2x");
    EXPECT_FALSE(fs::exists(file("assets/Images")));
    // Reads through the updated URL; "logo 2x" is seven bytes long.
    EXPECT_EQ(assets->imageData(id("v2"))->length(), 7u);

    // Adding the group makes only the record. newFolder then derives its URL from the name and
    // creates the directory.
    MKObjectID folder = p->addObject_type_to_at_properties("Sounds"_ns, GROUP, 2, kMKNoObject, nullptr);
    assets->newFolder(folder);
    EXPECT_EQ(p->propertyText("URL", folder)->utf8(), "assets/Sounds");
    EXPECT_TRUE(fs::is_directory(file("assets/Sounds")));
}

TEST_F(ProjectAssets, FilesFromAnotherProjectAreCopied) {
    // Built from the same description as the fixture's package, because the copy below takes a
    // single ID and uses it for the asset in both projects.
    Package other = makePackage(kAssets, "other");
    Ref<MKProject> source = open(other.path);
    ASSERT_TRUE(source);
    // The name differs from the source's, which shows that the copied file is named after this
    // project's asset: Bell plus the extension .wav.
    ASSERT_TRUE(p->setPropertyForObjectID_key_value(id("chime"), "NAME"_ns, "Bell"_ns));
    // Removes the local file, so the "RIFF" read below can only have come from the other project.
    fs::remove(file("assets/chime.wav"));
    assets->updateFileForObjectID_fromProject(id("chime"), source);
    EXPECT_EQ(p->propertyText("URL", id("chime"))->utf8(), "assets/Bell.wav");
    EXPECT_EQ(readFile(file("assets/Bell.wav")), "RIFF");
    EXPECT_TRUE(fs::exists(other.path / "assets/chime.wav")) << "the source keeps its file";
}

TEST(ProjectAssetsOpening, BetaAssetsRemovedAndFontsRegistered) {
    const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    // The font is copied from the system into the package, so a machine without it skips the test
    // instead of failing.
    if (!fs::exists(font)) GTEST_SKIP() << "no font file to register";
    // Beside the real font the preference lists an ID with no object, 99999, and an entry that is
    // a number instead of a dictionary. Opening has to pass over both and still register the font.
    Package pkg = makePackage(std::string(R"({
      "prefs": {"CUSTOM_FONTS": {"$json": {"Mono": {"objIDs": {"a": {"$ref": "font"}, "b": 99999}}, "Odd": 5}}},
      "assets": [{"path": "fonts/mono.ttf", "source": ")") +
                              font + R"("}],
      "objects": [
        {"ref": "beta41", "type": 41, "parent": "assets", "children": [{"ref": "beta41child", "type": "RSRC_DOCUMENT"}]},
        {"ref": "beta41b", "type": 41, "parent": "assets"},
        {"ref": "beta42", "type": 42},
        {"ref": "font", "name": "mono", "type": "RSRC_DOCUMENT", "parent": "assets", "properties": {"URL": "assets/fonts/mono.ttf"}}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->exists(pkg.id("beta41")));
    // Removing the object takes its children with it.
    EXPECT_FALSE(p->exists(pkg.id("beta41child")));
    EXPECT_TRUE(p->exists(pkg.id("beta41b"))) << "only the first of each type";
    EXPECT_FALSE(p->exists(pkg.id("beta42")));
    // Opening registered the font: a second registration is refused as a duplicate.
    Ref<NSError> error;
    // Process scope means that the registration made while opening is still in force here, so this
    // call collides with it and fills in error.
    EXPECT_FALSE(CTFontManagerRegisterFontsForURL(
        NSURL::fileURLWithPath(NSString::fromUTF8((pkg.path / "assets/fonts/mono.ttf").string())),
        kCTFontManagerScopeProcess, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kCTFontManagerErrorAlreadyRegistered);
    // A font that is already registered and an ID without an object both give a false result.
    EXPECT_FALSE(p->assets()->loadCustomFont(pkg.id("font")));
    EXPECT_FALSE(p->assets()->loadCustomFont(99999));
}

TEST(ProjectAssetsOpening, UnreadableCustomFontsRegisterNothing) {
    // Among the values are text that is not JSON, JSON with an array at the top, and an entry
    // whose objIDs is a list where a dictionary is expected.
    for (const char *pref :
         {R"("not json {")", R"({"$json": [1, 2]})", R"({"$json": {"a": {"objIDs": [3]}}})", R"("")"}) {
        Package pkg = makePackage(std::string(R"({"prefs": {"CUSTOM_FONTS": )") + pref + "}}");
        // Declared outside the macro, so the result can still be checked after the call that must
        // not throw.
        Ref<MKProject> p;
        EXPECT_NO_THROW(p = open(pkg.path)) << pref;
        EXPECT_TRUE(p) << pref;
    }
}

TEST(ProjectAssetsImages, ImageAssetMadeOnceThroughTheCache) {
    // Width and height differ, 4 by 2, so the width check below would notice if they were swapped.
    Package pkg = makePackage(std::string(R"({
      "assets": [{"path": "pic.png", "data": ")") +
                              solidPNGBase64(4, 2, 0xFF00FF00) + R"("}],
      "objects": [{"ref": "pic", "name": "Pic", "type": "LOGICAL_IMAGE", "parent": "assets", "children": [
        {"type": "IMAGE_VARIANT", "properties": {"PLATFORM": "1", "VARIANT": "@1x", "URL": "assets/pic.png"}}]}]})");
    Ref<MKProject> p = open(pkg.path);
    ASSERT_TRUE(p);
    RunningProject running(p);
    Ref<NSObject> runtime = NSObject::alloc();
    Ref<NSObject> made = p->assets()->instanceOfAsset_runtime(pkg.id("pic"), runtime);
    // The cast pointer holds no reference of its own; made keeps the image alive.
    auto *image = dynamic_cast<UIImage *>(made.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelWidth(image), 4u);
    // After the first call both entry points return the cached object, so the image is not built a
    // second time.
    EXPECT_EQ(p->cache()->objectByID(pkg.id("pic")), made.get());
    EXPECT_EQ(p->assets()->objectWithID_runtime(pkg.id("pic"), runtime), made);
    EXPECT_EQ(p->assets()->instanceOfAsset_runtime(pkg.id("pic"), runtime), made);
}
