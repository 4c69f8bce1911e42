/*
 * Looks after a project's assets: it finds them in the stored object tree, makes live objects from
 * them, handles image variants and fonts, and keeps files on disk in step with stored names. An
 * image's variants are child objects told apart by their "PLATFORM" and "VARIANT" properties. Live
 * objects pass through the project's cache, so an asset is built once and then shared. For files,
 * the "URL" property holds a path relative to the package; it is worked out again from "NAME" and
 * the container, and the old value must be read before the new one is stored, since it alone tells
 * where the file lies.
 */
#include "project/MKProjectAssets.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/URLGrammar.h"
#include "platform/graphics/CoreText.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "project/MKProjectCache.h"
#include "project/NSURL_MKProject.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;
using pavo::project::Param;
using pavo::project::Statement;

PAVO_OBJC_REGISTER(MKProjectAssets)

void MKProjectAssets::registerClass(pavo::objc::ClassBuilder<MKProjectAssets> &b) {
    // The text is the selector that senders use, so it must keep its exact spelling and one colon
    // per argument even when the C++ method is renamed.
    b.method("nodeID", &MKProjectAssets::nodeID)
        .method("assetWithName:", &MKProjectAssets::assetWithName)
        .method("assetsIn:ofType:", &MKProjectAssets::assetsIn_ofType)
        .method("assetsByType:name:IDOnly:addID:", &MKProjectAssets::assetsByType_name_IDOnly_addID)
        .method("logicalNodeFrom:", &MKProjectAssets::logicalNodeFrom)
        .method("logicalNodesFrom:", &MKProjectAssets::logicalNodesFrom)
        .method("isACustomGenericFile:", &MKProjectAssets::isACustomGenericFile)
        .method("objectWithID:runtime:", &MKProjectAssets::objectWithID_runtime)
        .method("instanceOfAsset:runtime:", &MKProjectAssets::instanceOfAsset_runtime)
        .classMethod("allPlatFamilies", &MKProjectAssets::allPlatFamilies)
        .method("image:hasVariantForFamily:", &MKProjectAssets::image_hasVariantForFamily)
        .method("imageFamilyFromString:", &MKProjectAssets::imageFamilyFromString)
        .method("resVariantsFor:of:", &MKProjectAssets::resVariantsFor_of)
        .method("platVariantsIn:of:onlyID:", &MKProjectAssets::platVariantsIn_of_onlyID)
        .method("platResolutionsFrom:in:", &MKProjectAssets::platResolutionsFrom_in)
        .method("imagePlatformsFamilies:", &MKProjectAssets::imagePlatformsFamilies)
        .method("resVariantsForFamily:", &MKProjectAssets::resVariantsForFamily)
        .method("IDImageVariant:res:of:", &MKProjectAssets::IDImageVariant_res_of)
        .method("imageResVariant:in:of:", &MKProjectAssets::imageResVariant_in_of)
        .method("imageData:", &MKProjectAssets::imageData)
        .method("removeImageVariant:family:res:", &MKProjectAssets::removeImageVariant_family_res)
        .method("removeImageFamily:in:", &MKProjectAssets::removeImageFamily_in)
        .method("loadCustomFonts", &MKProjectAssets::loadCustomFonts)
        .method("loadCustomFont:", &MKProjectAssets::loadCustomFont)
        .method("relativeURLforObjectID:fileName:fileExtension:",
                &MKProjectAssets::relativeURLforObjectID_fileName_fileExtension)
        .method("urlForLogicalImage:resolutionVariant:fileExtension:additionalString:",
                &MKProjectAssets::urlForLogicalImage_resolutionVariant_fileExtension_additionalString)
        .method("updateUrlForObjectID:", &MKProjectAssets::updateUrlForObjectID)
        .method("newFolder:", &MKProjectAssets::newFolder)
        .method("updateFileForObjectID:fromProject:", &MKProjectAssets::updateFileForObjectID_fromProject)
        .method("removeFileForObjectWithID:", &MKProjectAssets::removeFileForObjectWithID)
        .method("removeBetaAssets", &MKProjectAssets::removeBetaAssets);
}

namespace {

// Logical images, sounds, documents, videos.
constexpr uint32_t kSearchTypes[] = {LOGICAL_IMAGE, RSRC_AUDIO, RSRC_DOCUMENT, RSRC_VIDEO};

Ref<NSNumber> boxID(MKObjectID id) {
    return NSNumber::numberWithUnsignedInt(id);
}

// The kinds boxed for the project's search calls, which take an NSArray; the SQL in
// assetsByType_name_IDOnly_addID binds the raw numbers instead.
Ref<NSArray> searchTypes() {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (uint32_t t : kSearchTypes)
        out->addObject(NSNumber::numberWithUnsignedInt(t));
    return out;
}

Ref<NSString> familyText(uint32_t family) {
    return NSString::fromUTF8(std::to_string(family));
}

// A null list gives an empty vector and items that are not numbers are dropped, so callers can
// loop over a query's result without checking it first.
std::vector<MKObjectID> idsOf(NSArray *list) {
    std::vector<MKObjectID> out;
    if (!list) return out;
    for (const Ref<NSObject> &item : *list)
        if (auto *n = dynamic_cast<NSNumber *>(item.get())) out.push_back(n->unsignedIntValue());
    return out;
}

// The children of an image with that family ("PLATFORM" as decimal text).
std::vector<MKObjectID> familyChildren(const MKProject *p, uint32_t family, MKObjectID image) {
    return idsOf(p->IDsForObjectsWithKey_value_in_onlyID("PLATFORM"_ns, familyText(family), image, YES));
}

// The "URL" of an object as a relative path text, or "" when it has none.
std::string urlText(const MKProject *p, MKObjectID objectID) {
    Ref<NSString> text = pavo::project::relativePathOfURLValue(p->property_of("URL"_ns, objectID).get());
    return text ? text->utf8() : std::string();
}

// The flag may be stored as a number or as text. A missing property, or a value of another kind,
// counts as false.
bool isRawImport(const MKProject *p, MKObjectID objectID) {
    Ref<NSObject> raw = p->property_of("RAWIMPORT"_ns, objectID);
    if (auto *n = dynamic_cast<NSNumber *>(raw.get())) return n->boolValue();
    if (auto *s = dynamic_cast<NSString *>(raw.get())) return s->boolValue();
    return false;
}

// A file name is one path component: it may not climb or split.
bool isSafeFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The URL of a path inside the package, relative to the package folder.
Ref<NSURL> packageRelativeURL(const MKProject *p, const fs::path &absolute) {
    // Works on the text of the paths alone, so the file need not exist yet and symbolic links are
    // not resolved. With package /a/P, the path /a/P/img/../x.png gives "x.png".
    fs::path relative =
        absolute.lexically_normal().lexically_relative(fs::path(p->packagePath()).lexically_normal());
    // A leading ".." means the path lies outside the package: /a/Q/x.png seen from /a/P is
    // "../Q/x.png" and is refused.
    if (relative.empty() || *relative.begin() == "..") return nullptr;
    Ref<NSURL> base = p->documentURL();
    if (!base) return nullptr;
    // Without encoding, a name such as "a#1.png" would be cut at the "#" when the text is parsed
    // as a URL.
    std::string encoded = pavo::foundation::percentEncode(relative.string(), pavo::foundation::URLPart::Path);
    return NSURL::URLWithString_relativeToURL(NSString::fromUTF8(encoded), base);
}

// The text form kept under "URL". Being relative, it does not record where the package itself
// lies; a nil URL stays nil, which callers take as "nothing to store".
Ref<NSString> objectPath(const Ref<NSURL> &url) {
    return url ? url->relativePath() : nullptr;
}

// Must run while the object still exists, because the path is looked up through its ID. The error
// is dropped, so a file that is already gone does not stop the caller from removing the object.
void removeFileOf(MKProject *p, MKObjectID objectID) {
    Ref<NSURL> url = NSURL_MKProject::fileURLWithObjectID_project(objectID, p);
    if (url && url->isFileURL())
        NSFileManager::defaultManager()->removeItemAtPath_error(url->path(), nullptr);
}

// The live object of a sound or movie: its class is found by name, so a
// player built without media answers nil.
Ref<NSObject> mediaObject(const char *className, NSObject *runtime, NSURL *url) {
    // The object is allocated with its runtime attached before the initializer is sent, and the
    // selector is checked first, so a class without that initializer gives nil instead of a failed
    // send.
    Class cls = pavo::objc::classNamed(className);
    if (!cls) return nullptr;
    Ref<NSObject> object = NSObject_PAVORuntime::allocWithRuntime(cls, runtime);
    if (!object || !object->respondsToSelector(SEL("initWithContentsOfURL:"))) return nullptr;
    return pavo::objc::send<Ref<NSObject>>(object.get(), SEL("initWithContentsOfURL:"), url);
}

// The static is set on the first call, and the language makes that first call thread-safe.
const dispatch_queue_t &searchQueue() {
    static const dispatch_queue_t queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    return queue;
}

} // namespace

// The base initializer comes first because the two calls at the end read project(). Creating this
// component has side effects: it deletes objects from the project and registers fonts with the
// process.
Ref<MKProjectComponent> MKProjectAssets::initWithProject(MKProject *project) {
    if (!MKProjectComponent::initWithProject(project)) return nullptr;
    nodeID_ = kMKNoObject;
    removeBetaAssets();
    loadCustomFonts();
    return Ref<MKProjectComponent>(this);
}

// ---- Lookup ----

MKObjectID MKProjectAssets::nodeID() const {
    // Looked up on first use and then kept. A failed lookup leaves kMKNoObject in place, so the
    // next call searches again; a found ID is not looked up a second time.
    Ref<MKProject> p = project();
    if (nodeID_ == kMKNoObject && p) nodeID_ = p->objectOfType(ROOT_ASSETS);
    return nodeID_;
}

MKObjectID MKProjectAssets::assetWithName(NSString *name) const {
    Ref<MKProject> p = project();
    if (!p || !name) return kMKNoObject;
    // Covers just the four kinds in kSearchTypes. When several assets share the name, the first in
    // the query's order is returned.
    std::vector<MKObjectID> found =
        idsOf(p->objectIDsOfTypes_withProperty_value_searchMode(searchTypes(), "NAME"_ns, name, 0));
    return found.empty() ? kMKNoObject : found.front();
}

Ref<NSMutableArray> MKProjectAssets::assetsIn_ofType(MKObjectID parent, uint32_t type) const {
    Ref<MKProject> p = project();
    if (!p || parent == kMKNoObject) return nullptr;
    return p->objectsOfType_withParentID_IDOnly(type, parent, NO);
}

Ref<NSMutableArray> MKProjectAssets::assetsByType_name_IDOnly_addID(uint32_t type, NSString *prefix,
                                                                    BOOL idOnly, BOOL addID) const {
    // Type 0 stands for the four search kinds together, any other value for itself alone. The
    // result is nil, not an empty array, when nothing matches or the query fails.
    Ref<MKProject> p = project();
    if (!p || !prefix) return nullptr;
    std::vector<uint32_t> types;
    if (type == 0)
        types.assign(std::begin(kSearchTypes), std::end(kSearchTypes));
    else
        types.push_back(type);
    std::string sql =
        "SELECT o.id FROM CoreObjects o JOIN CoreProperties p ON p.obj_id = o.id WHERE o.type IN (";
    // One placeholder per type. Type 0 with prefix "ic" gives "IN (?, ?, ?, ?)": the types fill
    // places 1 to 4, "NAME" place 5 and "ic" place 6, so the bind calls below must keep this
    // order.
    for (size_t i = 0; i < types.size(); ++i)
        sql += i ? ", ?" : "?";
    // The prefix is bound and "%" is joined on in SQL. An empty prefix matches every asset of the
    // wanted types that has a name, and SQLite's LIKE ignores the case of ASCII letters by
    // default.
    sql += ") AND p.prop_key = ? AND p.prop_value LIKE (? || '%')";
    // IDs are gathered first and the inner block destroys the statement before propertiesOf_addID
    // is called, so no query of this method is still open while the properties are read.
    std::vector<MKObjectID> found;
    {
        Statement st(p->connection(), sql);
        int index = 1;
        for (uint32_t t : types)
            st.bind(index++, int64_t(t));
        st.bind(index++, std::string_view("NAME"));
        st.bind(index++, std::string_view(prefix->utf8()));
        if (!st.ok()) return nullptr;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            found.push_back(MKObjectID(st.int64(0)));
        // A loop that ended in an error drops the rows read so far; the caller never gets a
        // partial list.
        if (rc != SQLITE_DONE) return nullptr;
    }
    if (found.empty()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    // addID matters only when dictionaries are asked for. An object whose properties cannot be
    // read is skipped, so the list can be shorter than the number of rows found.
    for (MKObjectID id : found) {
        if (idOnly)
            out->addObject(boxID(id));
        else if (Ref<NSMutableDictionary> d = p->propertiesOf_addID(id, addID))
            out->addObject(d);
    }
    return out;
}

void MKProjectAssets::IDAssetsWithName_types_mode_completion(NSString *name, NSArray *types, uint32_t mode,
                                                             SearchCompletion completion) const {
    // Searches on a background queue and reports on the main queue. Once past this check the
    // completion is called exactly once per search, even when the project is gone; it then gets a
    // count of 0 and an empty array.
    if (!completion) return;
    Ref<MKProject> p = project();
    Ref<NSArray> wanted = types ? Ref<NSArray>(types) : searchTypes();
    // The name is copied on the calling thread, so a caller that later changes a mutable string
    // does not alter the running search. The types array is only retained and should be left
    // unchanged until the completion runs.
    Ref<NSString> text = name ? NSString::fromUTF8(name->utf8()) : nullptr;
    // Holding p in the block keeps the project alive until the search is done, even if its other
    // owners let go of it.
    dispatch_async(searchQueue(), [p, wanted, text, mode, completion = std::move(completion)]() mutable {
        Ref<NSArray> found;
        // Only text with at least one character is matched against "NAME". A null or empty name
        // takes the other branch, which lists objects of the wanted types without a name filter.
        if (p && text && text->length() > 0)
            found = p->objectIDsOfTypes_withProperty_value_searchMode(wanted, "NAME"_ns, text, mode);
        else if (p)
            found = p->objectsOfTypes_withParentID_recursiveType(wanted, kMKNoObject, 0);
        if (!found) found = NSArray::array();
        dispatch_async(dispatch_get_main_queue(),
                       [found, completion = std::move(completion)] { completion(found->count(), found); });
    });
}

// Maps an image variant to the image it belongs to. Other objects, and any ID when the project is
// gone, come back unchanged, so the result can be used without a check.
MKObjectID MKProjectAssets::logicalNodeFrom(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (p && p->objectTypeOf(objectID) == IMAGE_VARIANT) return p->IDParentOf(objectID);
    return objectID;
}

// Keeps the order of first appearance and drops repeats. If 11 and 12 are variants of image 10 and
// 20 is a sound, the input 11, 20, 12 gives 10, 20.
Ref<NSMutableArray> MKProjectAssets::logicalNodesFrom(NSArray *objectIDs) const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    std::unordered_set<MKObjectID> seen;
    for (MKObjectID id : idsOf(objectIDs)) {
        MKObjectID logical = logicalNodeFrom(id);
        if (seen.insert(logical).second) out->addObject(boxID(logical));
    }
    return out;
}

// Answers YES when the object has no stored path, and also when the project is gone.
BOOL MKProjectAssets::isACustomGenericFile(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    return !p || urlText(p.get(), objectID).empty();
}

// ---- Live objects ----

Ref<NSObject> MKProjectAssets::objectWithID_runtime(MKObjectID objectID, NSObject *runtime) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // A cached object is returned as it is; the runtime argument is used only when a new object
    // must be made. Call instanceOfAsset_runtime when a cached object must also switch to the
    // given runtime.
    if (MKProjectCache *cache = p->cache())
        if (NSObject *cached = cache->objectByID(objectID)) return Ref<NSObject>(cached);
    return instanceOfAsset_runtime(objectID, runtime);
}

Ref<NSObject> MKProjectAssets::instanceOfAsset_runtime(MKObjectID objectID, NSObject *runtime) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    MKProjectCache *cache = p->cache();
    if (NSObject *cached = cache ? cache->objectByID(objectID) : nullptr) {
        // The cached object is shared, so the new runtime takes effect for all its holders.
        // Classes without this setter keep the runtime they were made with.
        if (cached->respondsToSelector(SEL("setRuntime:")))
            pavo::objc::send(cached, SEL("setRuntime:"), runtime);
        return Ref<NSObject>(cached);
    }
    Ref<NSObject> object;
    switch (p->objectTypeOf(objectID)) {
    case RSRC_VIDEO: {
        Ref<NSURL> url = NSURL_MKProject::fileURLWithObjectID_project(objectID, p.get());
        if (!url) return nullptr;
        object = mediaObject("PAVOMovie", runtime, url);
        // The movie carries its object ID so that it can be traced back to the stored asset.
        if (object) pavo::bridge::setObjectIDOf(object, objectID);
        break;
    }
    case RSRC_AUDIO:
        object = mediaObject("PAVOSound", runtime,
                             NSURL_MKProject::fileURLWithObjectID_project(objectID, p.get()));
        break;
    case LOGICAL_IMAGE: {
        // The image class is found by name and asked whether it has the factory method, so a build
        // without it yields nil here.
        Class image = pavo::objc::classNamed("UIImage");
        SEL make("imageWithID:runtime:");
        if (image && image->respondsToSelector(make))
            object = pavo::objc::send<Ref<NSObject>>(image, make, objectID, runtime);
        break;
    }
    default: return nullptr;
    }
    // Only a successful result is cached; after a failure the next call tries to build the object
    // again.
    if (object && cache) cache->addObject_withID(object, objectID);
    return object;
}

// ---- Image variants ----

Ref<NSArray> MKProjectAssets::allPlatFamilies() {
    // The order 1, 3, 2 is not numeric: by the mapping in imageFamilyFromString, iPad comes before
    // iPhone.
    return NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(1).get(),
                                      NSNumber::numberWithUnsignedInt(3).get(),
                                      NSNumber::numberWithUnsignedInt(2).get()});
}

BOOL MKProjectAssets::image_hasVariantForFamily(MKObjectID image, uint32_t family) const {
    Ref<MKProject> p = project();
    return p && !familyChildren(p.get(), family, image).empty();
}

uint32_t MKProjectAssets::imageFamilyFromString(NSString *text) const {
    // Strips "~" from both ends, so "~ipad" becomes "ipad" and gives 3. Null, text made only of
    // "~", and unknown names give 1. The comparison is case-sensitive: "iPad" also gives 1.
    std::string s = text ? text->utf8() : std::string();
    size_t first = s.find_first_not_of('~');
    size_t last = s.find_last_not_of('~');
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    if (s == "iphone") return 2;
    if (s == "ipad") return 3;
    return 1;
}

Ref<NSMutableDictionary> MKProjectAssets::resVariantsFor_of(uint32_t family, MKObjectID image) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    for (MKObjectID child : familyChildren(p.get(), family, image)) {
        Ref<NSMutableDictionary> properties = p->propertiesOf_addID(child, YES);
        auto *resolution =
            properties ? dynamic_cast<NSString *>(properties->objectForKey("VARIANT"_ns)) : nullptr;
        // When two children of the family carry the same resolution, the first one is kept.
        // Children without a text "VARIANT" are left out.
        if (resolution && !out->objectForKey(resolution)) out->setObject_forKey(properties, resolution);
    }
    return out;
}

Ref<NSMutableArray> MKProjectAssets::platVariantsIn_of_onlyID(uint32_t family, MKObjectID image,
                                                              BOOL onlyID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // Family 0 takes all children of the image, with no look at "PLATFORM".
    std::vector<MKObjectID> children =
        family == 0 ? p->childIDs(image) : familyChildren(p.get(), family, image);
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (MKObjectID child : children) {
        if (onlyID)
            out->addObject(boxID(child));
        else if (Ref<NSMutableDictionary> d = p->propertiesOf_addID(child, YES))
            out->addObject(d);
    }
    return out;
}

Ref<NSMutableArray> MKProjectAssets::platResolutionsFrom_in(uint32_t family, MKObjectID image) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (MKObjectID child : familyChildren(p.get(), family, image))
        if (Ref<NSString> resolution = p->propertyText("VARIANT", child)) out->addObject(resolution);
    return out;
}

Ref<NSMutableArray> MKProjectAssets::imagePlatformsFamilies(MKObjectID image) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // The set removes repeats and sorts: children with "3", "1" and "3" give 1, 3. Children
    // without a platform add nothing.
    std::set<uint32_t> families;
    for (MKObjectID child : p->childIDs(image))
        if (Ref<NSString> platform = p->propertyText("PLATFORM", child))
            families.insert(platform->unsignedIntValue());
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (uint32_t f : families)
        out->addObject(NSNumber::numberWithUnsignedInt(f));
    return out;
}

// Family 3 has two scales and families 0 to 2 have three; a larger number gives nil.
Ref<NSArray> MKProjectAssets::resVariantsForFamily(uint32_t family) const {
    if (family > 3) return nullptr;
    if (family == 3) return NSArray::arrayWithObjects({"@1x"_ns.get(), "@2x"_ns.get()});
    return NSArray::arrayWithObjects({"@1x"_ns.get(), "@2x"_ns.get(), "@3x"_ns.get()});
}

MKObjectID MKProjectAssets::IDImageVariant_res_of(uint32_t family, NSString *resolution,
                                                  MKObjectID image) const {
    Ref<MKProject> p = project();
    if (!p || !resolution) return kMKNoObject;
    // The resolution must match the stored text exactly, and the first matching child wins.
    for (MKObjectID child : familyChildren(p.get(), family, image)) {
        Ref<NSString> variant = p->propertyText("VARIANT", child);
        if (variant && variant->isEqualToString(resolution)) return child;
    }
    return kMKNoObject;
}

Ref<NSData> MKProjectAssets::imageData(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    Ref<NSURL> url = p ? NSURL_MKProject::fileURLWithObjectID_project(objectID, p.get()) : nullptr;
    if (!url || !url->isFileURL()) return nullptr;
    return NSData::dataWithContentsOfFile(url->path());
}

MKObjectID MKProjectAssets::removeImageVariant_family_res(MKObjectID image, uint32_t family,
                                                          NSString *resolution) {
    Ref<MKProject> p = project();
    MKObjectID variant = IDImageVariant_res_of(family, resolution, image);
    if (!p || variant == kMKNoObject) return kMKNoObject;
    // The file goes first, because its path can no longer be found once the object is removed. The
    // returned ID tells the caller which variant was deleted; it no longer names an object.
    removeFileOf(p.get(), variant);
    p->remove_recursive(variant, YES);
    return variant;
}

void MKProjectAssets::removeImageFamily_in(uint32_t family, MKObjectID image) {
    Ref<MKProject> p = project();
    if (!p) return;
    // The children are collected into a vector before the loop starts, so deleting them inside it
    // does not disturb the walk.
    for (MKObjectID variant : familyChildren(p.get(), family, image)) {
        removeFileOf(p.get(), variant);
        p->remove_recursive(variant, YES);
    }
}

// ---- Fonts ----

void MKProjectAssets::loadCustomFonts() {
    Ref<MKProject> p = project();
    Ref<NSString> pref = p ? p->prefForKey("CUSTOM_FONTS"_ns) : nullptr;
    if (!pref) return;
    Ref<NSError> error;
    Ref<NSObject> parsed = NSJSONSerialization::JSONObjectWithData_options_error(
        pref->dataUsingEncoding(NSUTF8StringEncoding), 0, &error);
    // Input of any other shape cannot name a font and is skipped.
    auto *fonts = dynamic_cast<NSDictionary *>(parsed.get());
    if (!fonts) return;
    // Expected shape: {"Name": {"objIDs": {"a": 12, "b": "13"}}}, which loads fonts 12 and 13. The
    // inner keys are not used, IDs may be numbers or text, and one malformed entry does not stop
    // the others.
    for (const auto &[name, entry] : *fonts) {
        auto *record = dynamic_cast<NSDictionary *>(entry.get());
        auto *objIDs = record ? dynamic_cast<NSDictionary *>(record->objectForKey("objIDs"_ns)) : nullptr;
        if (!objIDs) continue;
        for (const auto &[key, value] : *objIDs) {
            if (auto *n = dynamic_cast<NSNumber *>(value.get()))
                loadCustomFont(n->unsignedIntValue());
            else if (auto *s = dynamic_cast<NSString *>(value.get()))
                loadCustomFont(s->unsignedIntValue());
        }
    }
}

BOOL MKProjectAssets::loadCustomFont(MKObjectID objectID) {
    Ref<MKProject> p = project();
    Ref<NSURL> url = p ? NSURL_MKProject::fileURLWithObjectID_project(objectID, p.get()) : nullptr;
    if (!url) return NO;
    Ref<NSError> error;
    // Process scope makes the font usable by this process only. The error detail is dropped; the
    // caller learns just YES or NO.
    return CTFontManagerRegisterFontsForURL(url, kCTFontManagerScopeProcess, &error);
}

// ---- Files and folders ----

Ref<NSURL> MKProjectAssets::relativeURLforObjectID_fileName_fileExtension(MKObjectID objectID,
                                                                          NSString *fileName,
                                                                          NSString *extension) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // The folder is that of the object's parent. A null file name falls back to "NAME", so the
    // name "logo" with extension "png" gives logo.png in that folder; the extension is passed
    // without its dot.
    Ref<NSString> folder = p->urlForContainerID(p->IDParentOf(objectID));
    Ref<NSString> name = fileName ? Ref<NSString>(fileName) : p->propertyText("NAME", objectID);
    if (!folder || !name) return nullptr;
    std::string file = name->utf8();
    if (extension && extension->length() > 0) file += "." + extension->utf8();
    // Checked after the extension is joined on, so the whole final name is tested, including text
    // that came from the caller.
    if (!isSafeFileName(file)) return nullptr;
    return packageRelativeURL(p.get(), fs::path(folder->utf8()) / file);
}

Ref<NSURL> MKProjectAssets::urlForLogicalImage_resolutionVariant_fileExtension_additionalString(
    MKObjectID image, NSString *resolution, NSString *extension, NSString *additional) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // The folder belongs to the image itself, not to its parent, because the image is the
    // container of its variants.
    Ref<NSString> folder = p->urlForContainerID(image);
    Ref<NSString> name = p->propertyText("NAME", image);
    if (!folder || !name) return nullptr;
    std::string file = name->utf8() + (additional ? additional->utf8() : std::string()) +
                       (resolution ? resolution->utf8() : std::string());
    if (extension && extension->length() > 0) file += "." + extension->utf8();
    if (!isSafeFileName(file)) return nullptr;
    return NSURL::fileURLWithPath(NSString::fromUTF8((fs::path(folder->utf8()) / file).string()));
}

Ref<NSURL> MKProjectAssets::updateUrlForObjectID(MKObjectID objectID) {
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return nullptr;
    // Guards against a loop in the tree: an object reached a second time is skipped, so the
    // recursion ends.
    std::unordered_set<MKObjectID> visited;
    // Changes stored paths only and moves no file. The lambda receives itself as an argument
    // because it cannot refer to itself by name.
    auto update = [&](auto &self, MKObjectID id) -> Ref<NSURL> {
        if (!visited.insert(id).second) return nullptr;
        std::string current = urlText(p.get(), id);
        // The extension is taken from the old path, since "NAME" is used without one: "img/a.png"
        // passes on "png". The length check turns a bare "." into no extension.
        std::string ext = fs::path(current).extension().string();
        Ref<NSString> extension = ext.size() > 1 ? NSString::fromUTF8(ext.substr(1)) : nullptr;
        Ref<NSURL> url;
        if (p->objectTypeOf(id) == IMAGE_VARIANT) {
            Ref<NSURL> absolute = urlForLogicalImage_resolutionVariant_fileExtension_additionalString(
                p->IDParentOf(id), p->propertyText("VARIANT", id), extension, nullptr);
            if (absolute) url = packageRelativeURL(p.get(), absolute->path()->utf8());
        } else {
            url = relativeURLforObjectID_fileName_fileExtension(id, nullptr, extension);
        }
        // If no new path can be formed the old "URL" stays, yet the children are still updated.
        // The caller gets the URL of the starting object only.
        if (Ref<NSString> path = objectPath(url)) p->setPropertyForObjectID_key_value(id, "URL"_ns, path);
        for (MKObjectID child : p->childIDs(id))
            self(self, child);
        return url;
    };
    return update(update, objectID);
}

void MKProjectAssets::newFolder(MKObjectID objectID) {
    Ref<MKProject> p = project();
    if (!p) return;
    Ref<NSString> path =
        objectPath(relativeURLforObjectID_fileName_fileExtension(objectID, nullptr, nullptr));
    if (!path) return;
    // The path is stored before the folder is made, and a failure to create the folder is ignored,
    // so a stored "URL" does not prove that the folder exists.
    p->setPropertyForObjectID_key_value(objectID, "URL"_ns, path);
    std::string inside = pavo::project::containedPath(p.get(), path->utf8());
    if (inside.empty()) return;
    std::error_code ignored;
    fs::create_directories(inside, ignored);
}

void MKProjectAssets::updateFileForObjectID_fromProject(MKObjectID objectID, MKProject *source) {
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return;
    // No source means the object's own project, and then files are moved. With another project as
    // source they are copied and the originals stay.
    if (!source) source = p.get();
    std::unordered_set<MKObjectID> visited;
    auto place = [&](auto &self, MKObjectID id) -> void {
        if (!visited.insert(id).second) return;
        uint32_t type = p->objectTypeOf(id);
        // A logical image that is not a raw import is handled through its variants, which own the
        // files. It goes on to a file of its own only with subtype 10; a raw import is treated
        // like any other file.
        if (!isRawImport(p.get(), id) && type == LOGICAL_IMAGE) {
            for (MKObjectID variant : p->childIDs(id))
                self(self, variant);
            if (p->objectSubTypeOf(id) != 10) return;
        }
        // Must be read before updateUrlForObjectID below replaces it. If "NAME" changed from "a"
        // to "b", this still holds "img/a.png" while the new path is "img/b.png".
        std::string current = urlText(p.get(), id);
        if (current.empty()) return;
        // The old path is resolved in the source project and the new one in this project. An empty
        // result for either skips the disk work, but the new "URL" is already stored by then.
        std::string from = pavo::project::containedPath(source, current);
        Ref<NSString> to = objectPath(updateUrlForObjectID(id));
        std::string target = to ? pavo::project::containedPath(p.get(), to->utf8()) : std::string();
        std::error_code ignored;
        // An existing file at the new place is never overwritten.
        if (!from.empty() && !target.empty() && from != target && !fs::exists(target, ignored)) {
            // Copy and rename do not create missing parent folders, so these are made first.
            fs::create_directories(fs::path(target).parent_path(), ignored);
            // From another project a folder is only created, without its contents, while a file is
            // copied. Within one project a rename carries a folder's contents along, which is why
            // the children then need only new paths.
            if (source != p.get()) {
                if (node_type_is_folder(type))
                    fs::create_directories(target, ignored);
                else
                    fs::copy(from, target, fs::copy_options::recursive, ignored);
            } else {
                fs::rename(from, target, ignored);
            }
        }
        for (MKObjectID child : p->childIDs(id))
            updateUrlForObjectID(child);
    };
    place(place, objectID);
}

void MKProjectAssets::removeBetaAssets() {
    Ref<MKProject> p = project();
    if (!p) return;
    // Removes at most one object of each type per call, together with its children, in the order
    // 42 then 41. It runs each time the component is initialized and does nothing when neither
    // type is present.
    for (uint32_t type : {42u, 41u}) {
        MKObjectID first = p->objectOfType(type);
        if (first != kMKNoObject) p->remove_recursive(first, YES);
    }
}
