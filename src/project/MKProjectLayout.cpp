#include "project/MKProjectLayout.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectLayout)

void MKProjectLayout::registerClass(pavo::objc::ClassBuilder<MKProjectLayout> &b) {
    b.method("isContainer:", &MKProjectLayout::isContainer)
        .method("logicalParent:", &MKProjectLayout::logicalParent)
        .method("logicalName:", &MKProjectLayout::logicalName)
        .method("IDContainerFromChild:", &MKProjectLayout::IDContainerFromChild)
        .method("IDUniversalVariantIn:", &MKProjectLayout::IDUniversalVariantIn);
}

BOOL MKProjectLayout::isContainer(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return NO;
    uint32_t t = p->objectTypeOf(objectID);
    return t == 13 || t == 14 || t == 15 || t == 16 || t == 37;
}

MKObjectID MKProjectLayout::logicalParent(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return kMKNoObject;
    switch (p->objectTypeOf(objectID)) {
    case 14:
    case 16: return p->IDParentOf(objectID);
    case 17:
    case 18: {
        MKObjectID parent = p->IDParentOf(objectID);
        if (p->objectTypeOf(parent) == CUSTOM_VIEW) return parent;
        return p->IDParentOf(parent);
    }
    case 13:
    case 15: return objectID;
    case 19:
    case 34:
    case 37:
    case 39:
    case 40:
    case 43:
    case 44:
    case 47: {
        Ref<NSArray> types =
            NSArray::arrayWithObjects({NSNumber::numberWithInt(15).get(), NSNumber::numberWithInt(37).get()});
        return p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
            types, objectID, YES, nullptr, nullptr, 0);
    }
    default: return objectID;
    }
}

Ref<NSString> MKProjectLayout::logicalName(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    MKObjectID logical = logicalParent(objectID);
    return p->propertyText("NAME", logical == kMKNoObject ? objectID : logical);
}

MKObjectID MKProjectLayout::IDContainerFromChild(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return objectID;
    uint32_t t = p->objectTypeOf(objectID);
    switch (t) {
    case 17:
    case 18: return p->IDParentOf(objectID);
    case 19:
    case 27:
    case 34:
    case 36:
    case 38:
    case 39:
    case 40:
    case 43:
    case 44:
    case 47: {
        Ref<NSMutableArray> types = NSMutableArray::array();
        for (int c : {13, 16, 37, 8, 11, 2, 6, 5, 12})
            types->addObject(NSNumber::numberWithInt(c));
        return p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
            types, objectID, NO, nullptr, nullptr, 0);
    }
    case 8:
    case 14:
    case 16:
    case 37: return objectID;
    case 13: return IDUniversalVariantIn(objectID);
    default: return kMKNoObject;
    }
}

MKObjectID MKProjectLayout::IDUniversalVariantIn(MKObjectID container) const {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    std::vector<MKObjectID> variants;
    for (MKObjectID child : p->childIDs(container)) {
        uint32_t t = p->objectTypeOf(child);
        if (t == 14 || t == 16) variants.push_back(child);
    }
    if (variants.size() != 1) return kMKNoObject;
    Ref<NSString> platform = p->propertyText("PLATFORM", variants[0]);
    Ref<NSString> orientation = p->propertyText("ORIENTATION", variants[0]);
    if (platform && orientation && platform->utf8() == "*" && orientation->utf8() == "*") return variants[0];
    return kMKNoObject;
}
