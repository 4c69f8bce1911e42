/*
 * Answers questions about the project's tree of containers: which platform and orientation
 * variants a logical navigation or window has, which of them suits a request, and which container
 * an object belongs to. Variant queries usually pass the ID through normalise first, so a variant
 * and its logical container get the same answer. The platform and orientation lists feed the
 * universality tests, and these feed the choice of a variant. The text "*" marks a universal
 * platform or orientation, and a null argument is commonly read as "*". The tree is read from the
 * project on each call, except for the root ID that nodeID caches.
 */
#include "project/MKProjectLayout.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <unordered_set>

PAVO_OBJC_REGISTER(MKProjectLayout)

void MKProjectLayout::registerClass(pavo::objc::ClassBuilder<MKProjectLayout> &b) {
    b.method("container:platformVariants:", &MKProjectLayout::container_platformVariants)
        .method("containerPlatformVariants:", &MKProjectLayout::containerPlatformVariants)
        .method("container:platform:orientationVariants:",
                &MKProjectLayout::container_platform_orientationVariants)
        .method("container:orientationVariantsIn:", &MKProjectLayout::container_orientationVariantsIn)
        .method("containerIsPlatformUniversal:", &MKProjectLayout::containerIsPlatformUniversal)
        .method("container:isOrientationUniversalIn:", &MKProjectLayout::container_isOrientationUniversalIn)
        .method("isUniversal:", &MKProjectLayout::isUniversal)
        .method("IDIn:withPlatform:orientation:", &MKProjectLayout::IDIn_withPlatform_orientation)
        .method("IDUniversalVariantIn:", &MKProjectLayout::IDUniversalVariantIn)
        .method("bestVariantFor:withPlatform:orientation:",
                &MKProjectLayout::bestVariantFor_withPlatform_orientation)
        .method("IDBestVariantIn:", &MKProjectLayout::IDBestVariantIn)
        .method("variantsInContainer:", &MKProjectLayout::variantsInContainer)
        .method("nodeID", &MKProjectLayout::nodeID)
        .method("isContainer:", &MKProjectLayout::isContainer)
        .method("logicalParent:", &MKProjectLayout::logicalParent)
        .method("logicalName:", &MKProjectLayout::logicalName)
        .method("IDContainerFromChild:", &MKProjectLayout::IDContainerFromChild)
        .method("containersByTypes:", &MKProjectLayout::containersByTypes)
        .method("containersIn:byTypes:", &MKProjectLayout::containersIn_byTypes)
        .method("windowsInNavigation:", &MKProjectLayout::windowsInNavigation)
        .method("containersInNavigation:", &MKProjectLayout::containersInNavigation)
        .method("windowsInNavigation:platform:orientation:",
                &MKProjectLayout::windowsInNavigation_platform_orientation)
        .method("UIControlsIn:", &MKProjectLayout::UIControlsIn)
        .method("NonUIObjectsIn:", &MKProjectLayout::NonUIObjectsIn)
        .classMethod("NonUIObjectTypes", &MKProjectLayout::NonUIObjectTypes)
        .classMethod("isNonUIObejectType:", &MKProjectLayout::isNonUIObejectType)
        .method("controlCanContainsSubcontrols:className:objType:",
                &MKProjectLayout::controlCanContainsSubcontrols_className_objType)
        .method("acceptFolders:objType:", &MKProjectLayout::acceptFolders_objType)
        .property("currentOS", &MKProjectLayout::currentOS, &MKProjectLayout::setCurrentOS, "&,N");
}

namespace {

// Both NonUIObjectTypes and isNonUIObejectType read this table, so a code added here reaches the
// list and the test together.
constexpr uint32_t kNonUITypes[] = {38, 43, 27, 39, 40, 36, 44, 37, 47};

Ref<NSNumber> boxID(MKObjectID id) {
    return NSNumber::numberWithUnsignedInt(id);
}

// Boxes the codes because the project's type queries take an NSArray.
Ref<NSArray> typeList(std::initializer_list<uint32_t> types) {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (uint32_t t : types)
        out->addObject(NSNumber::numberWithUnsignedInt(t));
    return out;
}

bool isText(const NSString *value, const char *text) {
    return value && value->utf8() == text;
}

// Null equals nothing, not even another null, so a child that lacks a property cannot match a
// wanted text.
bool sameText(const NSString *a, const NSString *b) {
    return a && b && a->utf8() == b->utf8();
}

Ref<NSString> orStar(NSString *text) {
    return text ? Ref<NSString>(text) : "*"_ns;
}

// A variant stands for its logical container in every variant query.
MKObjectID normalise(const MKProject *p, MKObjectID objectID, uint32_t &type) {
    // On return `type` belongs to the returned ID, not to the one passed in. Callers test it
    // straight away and need no second lookup. The step goes up one level only, from a variant to
    // its direct parent.
    type = p->objectTypeOf(objectID);
    if (type == NAVIGATION_VARIANT || type == WINDOW_VARIANT) {
        objectID = p->IDParentOf(objectID);
        type = p->objectTypeOf(objectID);
    }
    return objectID;
}

// The logical navigation a navigation or its variant stands for; none,
// logged, for anything else.
MKObjectID logicalNavigation(const MKProject *p, MKObjectID navigation) {
    uint32_t type;
    navigation = normalise(p, navigation, type);
    if (type == LOGICAL_NAVIGATION) return navigation;
    pavo::project::systemLog("This method require a logical/variant navigation object ID as input parameter");
    return kMKNoObject;
}

bool isLogicalContainer(uint32_t type) {
    return type == LOGICAL_NAVIGATION || type == LOGICAL_WINDOW;
}

// Distinct values, each once, sorted without regard to case.
Ref<NSArray> sortedDistinct(std::vector<Ref<NSString>> values) {
    // Values are compared with regard to case here but sorted without it. "iPad" and "ipad"
    // therefore both stay, and the stable sort keeps them in the order they were first seen.
    std::vector<Ref<NSString>> unique;
    for (Ref<NSString> &v : values)
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const Ref<NSString> &u) { return sameText(u, v); }))
            unique.push_back(v);
    std::stable_sort(unique.begin(), unique.end(), [](const Ref<NSString> &a, const Ref<NSString> &b) {
        return a->caseInsensitiveCompare(b) == NSOrderedAscending;
    });
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (Ref<NSString> &v : unique)
        out->addObject(v);
    return out;
}

// The first entry of a map, which keeps insertion (child) order.
MKObjectID firstVariant(NSDictionary *map) {
    if (!map || map->count() == 0) return kMKNoObject;
    // Entries are key and value pairs, and the variant ID is the value. A value that is not a
    // number counts as no variant.
    auto *n = dynamic_cast<NSNumber *>(map->entries().front().second.get());
    return n ? n->unsignedIntValue() : kMKNoObject;
}

MKObjectID variantUnder(NSDictionary *map, NSString *orientation) {
    if (!map || !orientation) return kMKNoObject;
    auto *n = dynamic_cast<NSNumber *>(map->objectForKey(orientation));
    return n ? n->unsignedIntValue() : kMKNoObject;
}

// Items that are not numbers are dropped, so the result can be shorter than the list. A null list
// gives an empty result.
std::vector<MKObjectID> idsOf(NSArray *list) {
    std::vector<MKObjectID> out;
    if (!list) return out;
    for (const Ref<NSObject> &item : *list)
        if (auto *n = dynamic_cast<NSNumber *>(item.get())) out.push_back(n->unsignedIntValue());
    return out;
}

// Takes the key before the value, the reverse of setObject_forKey. The first value stored under a
// key stays.
void setIfAbsent(NSMutableDictionary *map, NSObject *key, NSObject *value) {
    if (!map->objectForKey(key)) map->setObject_forKey(value, key);
}

} // namespace

// ---- Variant queries ----

Ref<NSArray> MKProjectLayout::container_platformVariants(MKObjectID container,
                                                         NSMutableDictionary *out) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    uint32_t type;
    container = normalise(p.get(), container, type);
    // Nil means the ID is not a logical container. A container whose variants carry no platform
    // gives an empty array instead, so callers can tell the two apart.
    if (!isLogicalContainer(type)) return nullptr;
    uint32_t variantType = type == LOGICAL_WINDOW ? WINDOW_VARIANT : NAVIGATION_VARIANT;
    std::vector<Ref<NSString>> platforms;
    for (MKObjectID child : p->childIDs(container)) {
        if (p->objectTypeOf(child) != variantType) continue;
        Ref<NSString> platform = p->propertyText("PLATFORM", child);
        if (!platform) continue;
        platforms.push_back(platform);
        // Keyed by variant ID, so two variants on the same platform both get an entry, although
        // the returned list names the platform once.
        if (out) out->setObject_forKey(platform, boxID(child));
    }
    return sortedDistinct(std::move(platforms));
}

// Turns the ID to platform map around. Where several variants share a platform, the first entry
// wins: 5 and 6 both under "*" become "*" with 5. An ID that is not a logical container gives an
// empty dictionary.
Ref<NSMutableDictionary> MKProjectLayout::containerPlatformVariants(MKObjectID container) const {
    Ref<NSMutableDictionary> byVariant = NSMutableDictionary::dictionary();
    container_platformVariants(container, byVariant);
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    for (const auto &entry : *byVariant)
        setIfAbsent(out, entry.second, entry.first);
    return out;
}

Ref<NSArray> MKProjectLayout::container_platform_orientationVariants(MKObjectID container, NSString *platform,
                                                                     NSMutableDictionary *out) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSString> wanted = orStar(platform);
    uint32_t type;
    container = normalise(p.get(), container, type);
    // Raises for a wrong kind of object, where container_platformVariants returns nil. Callers
    // that cannot be sure of the type have to check it before they come here.
    if (!isLogicalContainer(type))
        NSException::raise(NSInvalidArgumentException, "Parameter must be a logical navigation or window");
    std::vector<Ref<NSString>> orientations;
    Ref<NSMutableArray> children =
        p->IDsForObjectsWithKey_value_in_onlyID("PLATFORM"_ns, wanted, container, YES);
    for (MKObjectID child : idsOf(children.get())) {
        Ref<NSString> orientation = p->propertyText("ORIENTATION", child);
        if (!orientation) continue;
        orientations.push_back(orientation);
        // Keyed by orientation, the other way round from the platform query's map. The first child
        // with an orientation keeps the entry.
        if (out) setIfAbsent(out, orientation, boxID(child));
    }
    return sortedDistinct(std::move(orientations));
}

Ref<NSMutableDictionary> MKProjectLayout::container_orientationVariantsIn(MKObjectID container,
                                                                          NSString *platform) const {
    // The dictionary is made before the query, so callers get an empty one, not nil, when there is
    // no project or no match. The exception for a wrong kind of object still passes through.
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    container_platform_orientationVariants(container, platform, out);
    return out;
}

BOOL MKProjectLayout::containerIsPlatformUniversal(MKObjectID container) const {
    Ref<NSArray> platforms = container_platformVariants(container, nullptr);
    // The list holds distinct values, so a count of one means that all platforms found are the
    // same. A container with both "*" and "iPad" is not universal. The cast relies on
    // sortedDistinct putting only strings in the list.
    return platforms && platforms->count() == 1 &&
           isText(static_cast<NSString *>(platforms->objectAtIndex(0)), "*");
}

BOOL MKProjectLayout::container_isOrientationUniversalIn(MKObjectID container, NSString *platform) const {
    Ref<NSArray> orientations = container_platform_orientationVariants(container, platform, nullptr);
    // The same test as for platforms, but limited to the variants of one platform. A container can
    // pass for "*" and fail for "iPad".
    return orientations && orientations->count() == 1 &&
           isText(static_cast<NSString *>(orientations->objectAtIndex(0)), "*");
}

BOOL MKProjectLayout::isUniversal(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return NO;
    uint32_t type;
    objectID = normalise(p.get(), objectID, type);
    // The order matters. For an object that is not a logical container the platform test answers
    // NO, and the short circuit then keeps the orientation query from raising its exception.
    return containerIsPlatformUniversal(objectID) && container_isOrientationUniversalIn(objectID, "*"_ns);
}

MKObjectID MKProjectLayout::IDIn_withPlatform_orientation(MKObjectID container, NSString *platform,
                                                          NSString *orientation) const {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    // Here "*" is compared as plain text and is no wildcard: it finds a child marked "*", not a
    // child of any platform.
    Ref<NSString> wantedPlatform = orStar(platform), wantedOrientation = orStar(orientation);
    // The container is not normalised, so the ID passed in must be the direct parent of the
    // variants. The first child with both texts equal is returned.
    for (MKObjectID child : p->childIDs(container))
        if (sameText(p->propertyText("PLATFORM", child), wantedPlatform) &&
            sameText(p->propertyText("ORIENTATION", child), wantedOrientation))
            return child;
    return kMKNoObject;
}

MKObjectID MKProjectLayout::IDUniversalVariantIn(MKObjectID container) const {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    uint32_t type;
    container = normalise(p.get(), container, type);
    // Gives an ID only when the container is universal in both platform and orientation. One extra
    // variant for a specific platform is enough to get kMKNoObject.
    if (!isUniversal(container)) return kMKNoObject;
    return IDIn_withPlatform_orientation(container, "*"_ns, "*"_ns);
}

MKObjectID MKProjectLayout::bestVariantFor_withPlatform_orientation(MKObjectID objectID, NSString *platform,
                                                                    NSString *orientation) const {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    uint32_t type;
    objectID = normalise(p.get(), objectID, type);
    if (!isLogicalContainer(type) && type != CUSTOM_VIEW)
        NSException::raise(NSInvalidArgumentException,
                           "Parameter must be a logical navigation,window or a custom view");
    // A custom view is returned as its own best variant.
    if (type == CUSTOM_VIEW) return objectID;
    Ref<NSString> wanted = orStar(orientation);
    // The requested platform is tried before "*". The platform outranks the orientation: with
    // "iPad" landscape and "*" portrait variants, a request for "iPad" portrait gives the "iPad"
    // landscape one. The "*" variants are reached only when the requested platform has no
    // orientation entries at all.
    for (Ref<NSString> pl : {orStar(platform), "*"_ns}) {
        Ref<NSMutableDictionary> map = container_orientationVariantsIn(objectID, pl);
        if (map->count() == 0) continue;
        MKObjectID hit = variantUnder(map, wanted);
        // No variant for the orientation: the first of the platform's, in child order.
        return hit != kMKNoObject ? hit : firstVariant(map);
    }
    return kMKNoObject;
}

MKObjectID MKProjectLayout::IDBestVariantIn(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return kMKNoObject;
    switch (p->objectTypeOf(objectID)) {
    case WINDOW_VARIANT: return objectID;
    case LOGICAL_WINDOW:
    // A logical container has an answer only when it is universal; otherwise the result is
    // kMKNoObject, as no platform or orientation is given to choose by.
    case LOGICAL_NAVIGATION: return IDUniversalVariantIn(objectID);
    case CONTAINER_UICONTROLS_FOLDER:
    case CONTAINER_OBJECTS_FOLDER: return p->IDParentOf(objectID);
    case 19:
    case 27:
    case 36:
    case 39:
    case 40:
    case 43:
    case 44:
    case 47: {
        // Climbs to the nearest object of type 18 or 17, then takes that object's parent. The
        // check after it avoids asking for the parent of kMKNoObject.
        MKObjectID folder = p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
            typeList({18, 17}), objectID, YES, nullptr, nullptr, 0);
        return folder == kMKNoObject ? kMKNoObject : p->IDParentOf(folder);
    }
    default: return kMKNoObject;
    }
}

Ref<NSMutableArray> MKProjectLayout::variantsInContainer(MKObjectID container) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    uint32_t type;
    container = normalise(p.get(), container, type);
    if (!isLogicalContainer(type)) {
        pavo::project::systemLog("This method require a logical window/navigation as input parameter");
        return nullptr;
    }
    Ref<NSMutableArray> out = NSMutableArray::array();
    // Missing texts leave their key out of the record, so readers must expect "PLATFORM" or
    // "ORIENTATION" to be absent.
    auto record = [&](MKObjectID id, NSString *platform, NSString *orientation) {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        d->setObject_forKey(boxID(id), "ID"_ns);
        if (platform) d->setObject_forKey(platform, "PLATFORM"_ns);
        if (orientation) d->setObject_forKey(orientation, "ORIENTATION"_ns);
        out->addObject(d);
    };
    // A universal container yields exactly one record, and its other children are not looked at.
    if (isUniversal(container)) {
        record(IDIn_withPlatform_orientation(container, "*"_ns, "*"_ns), "*"_ns, "*"_ns);
        return out;
    }
    for (MKObjectID child : p->childIDs(container)) {
        // A navigation can have children that are not variants, and these are skipped. For a
        // window every child is recorded without a type test.
        if (type == LOGICAL_NAVIGATION && p->objectTypeOf(child) != NAVIGATION_VARIANT) continue;
        record(child, p->propertyText("PLATFORM", child), p->propertyText("ORIENTATION", child));
    }
    return out;
}

// ---- Containers and names ----

MKObjectID MKProjectLayout::nodeID() const {
    Ref<MKProject> p = project();
    // The root ID is looked up on first use and then kept. While the stored value is kMKNoObject,
    // each call tries again, so a call made before a project is present does no lasting harm.
    if (nodeID_ == kMKNoObject && p) nodeID_ = p->objectOfType(ROOT_CONTAINERS);
    return nodeID_;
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
        // Types 17 and 18 sit either directly in a custom view, which is then the answer, or one
        // level below a variant, where the grandparent is the logical container.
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
    case 47:
        // The search includes the object itself, so an object of type 37 is its own logical
        // parent.
        return p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
            typeList({15, 37}), objectID, YES, nullptr, nullptr, 0);
    default: return objectID;
    }
}

Ref<NSString> MKProjectLayout::logicalName(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    MKObjectID logical = logicalParent(objectID);
    // If the climb finds nothing, the object's own name is used.
    return p->propertyText("NAME", logical == kMKNoObject ? objectID : logical);
}

MKObjectID MKProjectLayout::IDContainerFromChild(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    // Without a project the ID comes back unchanged, while an unhandled type gives kMKNoObject at
    // the end of the switch.
    if (!p || objectID == kMKNoObject) return objectID;
    switch (p->objectTypeOf(objectID)) {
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
    case 47:
        // The search starts above the object and stops at the nearest ancestor of one of these
        // types.
        return p->nearestParentOfTypes_of_includeSelf_iterations_indexInParent_forObjectOfType(
            typeList({13, 16, 37, 8, 11, 2, 6, 5, 12}), objectID, NO, nullptr, nullptr, 0);
    case 8:
    case 14:
    case 16:
    case 37: return objectID;
    // Type 13 is answered by its universal variant, so the result is kMKNoObject when it has none.
    case 13: return IDUniversalVariantIn(objectID);
    default: return kMKNoObject;
    }
}

Ref<NSMutableArray> MKProjectLayout::containersByTypes(NSArray *types) const {
    // With no root ID the walk does not start and the list is empty, not nil.
    return containersIn_byTypes(nodeID(), types);
}

Ref<NSMutableArray> MKProjectLayout::containersIn_byTypes(MKObjectID objectID, NSArray *types) const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    Ref<MKProject> p = project();
    if (!p || objectID == kMKNoObject) return out;
    // Holds the IDs already reached, beginning with the start object. It lists a child once even
    // if it appears under several parents, and it ends the recursion if the tree contains a loop.
    std::unordered_set<MKObjectID> visited{objectID};
    // A lambda cannot name itself, so it receives itself as a parameter. The stated void return
    // type lets it call itself before its body is complete.
    auto walk = [&](auto &self, MKObjectID parent) -> void {
        for (MKObjectID child : p->childIDs(parent)) {
            if (!visited.insert(child).second) continue;
            uint32_t type = p->objectTypeOf(child);
            // The range test depends on the numeric order of the type constants: a new code placed
            // between these two would be taken for a container. A null list of types accepts all
            // types in the range.
            if (type >= LOGICAL_NAVIGATION && type <= WINDOW_VARIANT &&
                (!types || MKProject::isObjectType_in(type, types))) {
                bool variant = type == NAVIGATION_VARIANT || type == WINDOW_VARIANT;
                // The name is stored on the logical container, so a variant takes its parent's.
                Ref<NSString> name = p->propertyText("NAME", variant ? p->IDParentOf(child) : child);
                // A container without a name gives no entry; its subtree is still walked.
                if (name) {
                    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
                    if (variant)
                        for (const char *key : {"PLATFORM", "ORIENTATION", "CLASS"}) {
                            // Navigation variants are reported without an orientation, even if one
                            // is stored.
                            if (type == NAVIGATION_VARIANT && std::string_view(key) == "ORIENTATION")
                                continue;
                            if (Ref<NSString> v = p->propertyText(key, child))
                                d->setObject_forKey(v, NSString::fromUTF8(key));
                        }
                    d->setObject_forKey(name, "NAME"_ns);
                    d->setObject_forKey(boxID(child), "ID"_ns);
                    out->addObject(d);
                }
            }
            // Runs for children of any type, so a wanted container is found below one that the
            // filter left out.
            self(self, child);
        }
    };
    walk(walk, objectID);
    return out;
}

Ref<NSMutableArray> MKProjectLayout::windowsInNavigation(MKObjectID navigation) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // A navigation variant is replaced by its logical parent, so the search covers the whole
    // navigation. Anything else is logged and gives nil.
    navigation = logicalNavigation(p.get(), navigation);
    if (navigation == kMKNoObject) return nullptr;
    return p->objectsOfType_withParentID_IDOnly(LOGICAL_WINDOW, navigation, YES);
}

Ref<NSMutableArray> MKProjectLayout::containersInNavigation(MKObjectID navigation) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    navigation = logicalNavigation(p.get(), navigation);
    if (navigation == kMKNoObject) return nullptr;
    return p->objectsOfTypes_withParentID_recursiveType(typeList({15, 13}), navigation, 1);
}

Ref<NSMutableArray> MKProjectLayout::windowsInNavigation_platform_orientation(MKObjectID navigation,
                                                                              NSString *platform,
                                                                              NSString *orientation) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    uint32_t type = p->objectTypeOf(navigation);
    if (type == NAVIGATION_VARIANT) {
        navigation = p->IDParentOf(navigation);
        type = p->objectTypeOf(navigation);
    }
    if (type != LOGICAL_NAVIGATION && type != WINDOW_VARIANT) {
        pavo::project::systemLog("This method require a navigation group or variant");
        return nullptr;
    }
    Ref<NSString> wantedPlatform = orStar(platform);
    Ref<NSString> wantedOrientation = orStar(orientation);
    // A request without an orientation prefers "portrait". The spelling must match the stored text
    // exactly, as it becomes a lookup key below.
    if (isText(wantedOrientation, "*")) wantedOrientation = "portrait"_ns;
    Ref<NSMutableArray> out = NSMutableArray::array();
    Ref<NSMutableArray> inside =
        p->objectsOfTypes_withParentID_recursiveType(typeList({15, 13}), navigation, 1);
    for (MKObjectID container : idsOf(inside.get())) {
        Ref<NSArray> platforms = container_platformVariants(container, nullptr);
        // Checks whether the container has variants for the wanted platform. If not, the "*"
        // variants are used: a container with "iPad" and "*" answers a request for "iPhone" from
        // "*".
        bool offered =
            platforms && std::any_of(platforms->begin(), platforms->end(), [&](const Ref<NSObject> &o) {
                return sameText(static_cast<NSString *>(o.get()), wantedPlatform);
            });
        Ref<NSMutableDictionary> map =
            container_orientationVariantsIn(container, offered ? wantedPlatform : "*"_ns);
        MKObjectID hit = variantUnder(map, wantedOrientation);
        // After the exact orientation only "*" is tried. Unlike
        // bestVariantFor_withPlatform_orientation there is no fallback to the first variant, so a
        // container with only "landscape" is left out of a "portrait" result.
        if (hit == kMKNoObject) hit = variantUnder(map, "*"_ns);
        if (hit != kMKNoObject) out->addObject(boxID(hit));
    }
    return out;
}

Ref<NSMutableArray> MKProjectLayout::UIControlsIn(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    return p ? p->objectsOfTypes_withParentID_recursiveType(typeList({UI_CONTROL}), objectID, 1) : nullptr;
}

Ref<NSMutableArray> MKProjectLayout::NonUIObjectsIn(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    return p ? p->objectsOfTypes_withParentID_recursiveType(NonUIObjectTypes(), objectID, 1) : nullptr;
}

Ref<NSArray> MKProjectLayout::NonUIObjectTypes() {
    // A new array is built on each call, so a change to the result cannot reach the table.
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (uint32_t t : kNonUITypes)
        out->addObject(NSNumber::numberWithUnsignedInt(t));
    return out;
}

BOOL MKProjectLayout::isNonUIObejectType(uint32_t type) {
    return std::find(std::begin(kNonUITypes), std::end(kNonUITypes), type) != std::end(kNonUITypes);
}

// ---- Editing rules ----

BOOL MKProjectLayout::controlCanContainsSubcontrols_className_objType(MKObjectID objectID,
                                                                      NSString *className,
                                                                      uint32_t type) const {
    Ref<MKProject> p = project();
    if (!p) return NO;
    // Type 0 asks for a lookup. Any other value is used as given and is not compared with the
    // object's real type.
    if (type == 0) type = p->objectTypeOf(objectID);
    if (type != UI_CONTROL) return NO;
    // A class name passed in takes precedence over the object's own, so a caller can ask about a
    // class the object does not have.
    Ref<NSString> cls = className ? Ref<NSString>(className) : p->classForObjectID(objectID);
    // Compares exact names, so a subclass with another name is refused.
    return isText(cls, "PAVOView") || isText(cls, "PAVOStackView");
}

BOOL MKProjectLayout::acceptFolders_objType(MKObjectID objectID, uint32_t type) const {
    // Contains 0, so an object whose looked-up type is still 0 is refused as well.
    static const std::unordered_set<uint32_t> kNoFolders = {0, 1, 15, 14, 20, 38, 39, 40, 47, 43, 4, 6, 5, 8};
    Ref<MKProject> p = project();
    if (!p) return NO;
    if (type == 0) type = p->objectTypeOf(objectID);
    if (kNoFolders.count(type)) return NO;
    // The null class name makes the call read the class from the object itself.
    if (type == UI_CONTROL) return controlCanContainsSubcontrols_className_objType(objectID, nullptr, type);
    // Types in neither check accept folders, so a new type code does so until it is added to the
    // set above.
    return YES;
}
