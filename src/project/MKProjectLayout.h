// The user-interface tree of a project: logical navigations and windows,
// each with variants per platform and orientation, and custom views. Answers
// which variants a container has, which variant serves a platform and an
// orientation, which logical container an object belongs to, container names,
// the windows, controls and non-visual objects inside a container, and which
// objects may hold folders and subcontrols.
//
// Every variant query takes a variant for its logical container. "*" stands
// for every platform or orientation; other values compare as exact text.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectLayout : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectLayout, MKProjectComponent)
  public:
    MKProjectLayout() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectLayout> &b);

    // ---- Variant queries ----

    // Sorted (case-insensitively) distinct "PLATFORM" values of the
    // container's variants; nil for objects that are no logical navigation or
    // window. `out`, when given, receives variant ID (number) → platform.
    Ref<NSArray> container_platformVariants(MKObjectID container, NSMutableDictionary *out) const;
    // platform → variant ID (number).
    Ref<NSMutableDictionary> containerPlatformVariants(MKObjectID container) const;
    // Sorted distinct "ORIENTATION" values of the variants of that platform
    // (nil: "*"); `out` receives orientation → variant ID. Raises
    // NSInvalidArgumentException for objects that are no logical navigation or window.
    Ref<NSArray> container_platform_orientationVariants(MKObjectID container, NSString *platform,
                                                        NSMutableDictionary *out) const;
    Ref<NSMutableDictionary> container_orientationVariantsIn(MKObjectID container, NSString *platform) const;
    BOOL containerIsPlatformUniversal(MKObjectID container) const;
    // Raises as the orientation query does.
    BOOL container_isOrientationUniversalIn(MKObjectID container, NSString *platform) const;
    BOOL isUniversal(MKObjectID objectID) const;
    // The first child with exactly that platform and orientation (nil: "*").
    MKObjectID IDIn_withPlatform_orientation(MKObjectID container, NSString *platform,
                                             NSString *orientation) const;
    // The first child with "*" and "*" of a universal container; kMKNoObject otherwise.
    MKObjectID IDUniversalVariantIn(MKObjectID container) const;
    // The variant serving the platform and orientation; a custom view itself.
    // Raises NSInvalidArgumentException for other objects.
    MKObjectID bestVariantFor_withPlatform_orientation(MKObjectID objectID, NSString *platform,
                                                       NSString *orientation) const;
    // The variant (or the object itself) that stands for an object.
    MKObjectID IDBestVariantIn(MKObjectID objectID) const;
    // Dictionaries "ID", "PLATFORM", "ORIENTATION"; nil (logged) for other objects.
    Ref<NSMutableArray> variantsInContainer(MKObjectID container) const;

    // ---- Containers and names ----

    // The containers root (the first object of type 12); kept once found.
    MKObjectID nodeID() const;
    // Types 13, 14, 15, 16 and 37.
    BOOL isContainer(MKObjectID objectID) const;
    MKObjectID logicalParent(MKObjectID objectID) const;
    Ref<NSString> logicalName(MKObjectID objectID) const;
    MKObjectID IDContainerFromChild(MKObjectID objectID) const;
    Ref<NSMutableArray> containersByTypes(NSArray *types) const;
    // Container dictionaries of every level below the object, depth first.
    // A logical window without "NAME" is skipped (its windows variants too
    // lack a name to carry); its subtree is still walked.
    Ref<NSMutableArray> containersIn_byTypes(MKObjectID objectID, NSArray *types) const;
    // nil (logged) unless the object is a logical navigation or its variant.
    Ref<NSMutableArray> windowsInNavigation(MKObjectID navigation) const;
    Ref<NSMutableArray> containersInNavigation(MKObjectID navigation) const;
    // One variant ID per window or navigation inside the navigation.
    Ref<NSMutableArray> windowsInNavigation_platform_orientation(MKObjectID navigation, NSString *platform,
                                                                 NSString *orientation) const;
    // IDs of the UI controls / non-visual objects under the object, through groups.
    Ref<NSMutableArray> UIControlsIn(MKObjectID objectID) const;
    Ref<NSMutableArray> NonUIObjectsIn(MKObjectID objectID) const;
    static Ref<NSArray> NonUIObjectTypes();
    static BOOL isNonUIObejectType(uint32_t type);

    // ---- Editing rules ----

    // A missing class (nil) or type (0) is read from the project.
    BOOL controlCanContainsSubcontrols_className_objType(MKObjectID objectID, NSString *className,
                                                         uint32_t type) const;
    BOOL acceptFolders_objType(MKObjectID objectID, uint32_t type) const;

    Ref<NSString> currentOS() const { return currentOS_; }
    void setCurrentOS(NSString *os) { currentOS_ = os; }

  private:
    mutable MKObjectID nodeID_ = kMKNoObject;
    Ref<NSString> currentOS_;
};
