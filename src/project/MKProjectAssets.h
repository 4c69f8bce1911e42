// The project's assets: images (a logical image with one variant per family
// and resolution), sounds, videos, documents and fonts, each backed by a file
// inside the package's "assets" folder. Finds assets by name, type and ID,
// describes image variants, makes the live object of an asset (kept in the
// project cache under the asset's ID), registers the custom fonts when the
// project opens, and keeps file names and folders in step with the asset tree.
//
// Asset files are always resolved inside the package folder (see
// NSURL_MKProject.h): moves, copies, reads and folder creations that would
// leave it do nothing.
#pragma once

#include "project/MKProjectComponent.h"

#include <functional>

class NSData;
class NSURL;

class MKProjectAssets : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectAssets, MKProjectComponent)
  public:
    MKProjectAssets() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectAssets> &b);

    // Resolves nodeID, then removes the beta assets and loads the custom fonts.
    Ref<MKProjectComponent> initWithProject(MKProject *project) override;

    // ---- Lookup ----

    // The assets root (the first object of type 2); kept once found.
    MKObjectID nodeID() const;
    // The first asset of the search types (20, 22, 24, 23) named exactly so, or kMKNoObject.
    MKObjectID assetWithName(NSString *name) const;
    // Direct children of that type as dictionaries "ID", "NAME", in child order.
    Ref<NSMutableArray> assetsIn_ofType(MKObjectID parent, uint32_t type) const;
    // Assets of the type (0: the search types) whose "NAME" begins with the
    // prefix (LIKE: ASCII case-insensitive, "%" and "_" are wildcards): IDs,
    // or property dictionaries. nil when none or on failure.
    Ref<NSMutableArray> assetsByType_name_IDOnly_addID(uint32_t type, NSString *prefix, BOOL idOnly,
                                                       BOOL addID) const;
    using SearchCompletion = std::function<void(NSUInteger count, NSArray *ids)>;
    // Searches on the global queue and calls the completion on the main queue.
    // Mode 0 exact, 1 prefix, else substring; nil types: the search types; an
    // empty or nil name: every object of the types.
    void IDAssetsWithName_types_mode_completion(NSString *name, NSArray *types, uint32_t mode,
                                                SearchCompletion completion) const;
    // The logical image of an image variant; any other ID itself.
    MKObjectID logicalNodeFrom(MKObjectID objectID) const;
    Ref<NSMutableArray> logicalNodesFrom(NSArray *objectIDs) const;
    // YES when the object has no "URL" text.
    BOOL isACustomGenericFile(MKObjectID objectID) const;

    // ---- Live objects ----

    // The cached object of the asset (its runtime unchanged), else
    // instanceOfAsset:runtime:.
    Ref<NSObject> objectWithID_runtime(MKObjectID objectID, NSObject *runtime);
    // An image, sound or movie for the asset, cached under its ID; nil for
    // other types, missing files or classes that are not linked in.
    Ref<NSObject> instanceOfAsset_runtime(MKObjectID objectID, NSObject *runtime);

    // ---- Image variants ----

    // 1 (every device), 3 (iPad), 2 (iPhone).
    static Ref<NSArray> allPlatFamilies();
    BOOL image_hasVariantForFamily(MKObjectID image, uint32_t family) const;
    // "~" trimmed from both ends: "iphone" 2, "ipad" 3, anything else 1.
    uint32_t imageFamilyFromString(NSString *text) const;
    // Resolution text → the variant's properties with "ID", for the image's
    // children of that family.
    Ref<NSMutableDictionary> resVariantsFor_of(uint32_t family, MKObjectID image) const;
    // Children of that family (0: every child), as IDs or property dictionaries with "ID".
    Ref<NSMutableArray> platVariantsIn_of_onlyID(uint32_t family, MKObjectID image, BOOL onlyID) const;
    // The "VARIANT" texts of those children, in order.
    Ref<NSMutableArray> platResolutionsFrom_in(uint32_t family, MKObjectID image) const;
    // The distinct families of the image's children as numbers, ascending.
    Ref<NSMutableArray> imagePlatformsFamilies(MKObjectID image) const;
    // The resolutions offered for a family; nil above 3.
    Ref<NSArray> resVariantsForFamily(uint32_t family) const;
    MKObjectID IDImageVariant_res_of(uint32_t family, NSString *resolution, MKObjectID image) const;
    MKObjectID imageResVariant_in_of(NSString *resolution, uint32_t family, MKObjectID image) const {
        return IDImageVariant_res_of(family, resolution, image);
    }
    // The bytes of the object's file, or nil.
    Ref<NSData> imageData(MKObjectID objectID) const;
    // Deletes the first matching variant's file and the variant (with its subtree).
    MKObjectID removeImageVariant_family_res(MKObjectID image, uint32_t family, NSString *resolution);
    void removeImageFamily_in(uint32_t family, MKObjectID image);

    // ---- Fonts ----

    // Registers every font file named by the pref "CUSTOM_FONTS" for the process.
    void loadCustomFonts();
    BOOL loadCustomFont(MKObjectID objectID);

    // ---- Files and folders ----

    // The parent's folder URL plus the file name (the object's "NAME" when
    // nil) and extension, relative to the package folder; nil without a folder.
    Ref<NSURL> relativeURLforObjectID_fileName_fileExtension(MKObjectID objectID, NSString *fileName,
                                                             NSString *extension) const;
    // The logical image's folder with the file name name + additional + resolution + "." + extension.
    Ref<NSURL> urlForLogicalImage_resolutionVariant_fileExtension_additionalString(
        MKObjectID image, NSString *resolution, NSString *extension, NSString *additional) const;
    // Stores the object's new "URL" and those of its descendants; answers the new URL.
    Ref<NSURL> updateUrlForObjectID(MKObjectID objectID);
    // Stores the folder's "URL" and creates the folder.
    void newFolder(MKObjectID objectID);
    // Moves (same project) or copies (another project) the object's file to
    // the place its names now call for.
    void updateFileForObjectID_fromProject(MKObjectID objectID, MKProject *source);
    // Files of removed assets stay on disk.
    void removeFileForObjectWithID(MKObjectID objectID) { (void)objectID; }
    // Removes the first object of type 42, then of type 41, with its subtree.
    void removeBetaAssets();

  private:
    mutable MKObjectID nodeID_ = kMKNoObject;
};
