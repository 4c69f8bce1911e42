/*
 * Edits and queries animations, which are kept as a tree of project objects: an animation holds
 * groups and a group holds elements. The tree is changed through MKProject, while the objects a
 * group acts on are links in the separate CoreAnimationObjects table, read and written here with
 * direct SQL. Each method fetches the project first and falls back to a neutral result such as
 * kMKNoObject, NO or an empty list when there is none. duplicateAnimation_includeObjects_in_at
 * ties the parts together by rebuilding an animation with the same create, list and link methods
 * that callers use.
 */
#include "project/MKProjectAnimation.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectLayout.h"

#include <string>

PAVO_OBJC_REGISTER(MKProjectAnimation)

using pavo::project::Statement;

void MKProjectAnimation::registerClass(pavo::objc::ClassBuilder<MKProjectAnimation> &b) {
    b.method("newAnimation:in:atIndex:", &MKProjectAnimation::newAnimation_in_atIndex)
        .method("newAnimation:in:", &MKProjectAnimation::newAnimation_in)
        .method("duplicateAnimation:includeObjects:in:at:",
                &MKProjectAnimation::duplicateAnimation_includeObjects_in_at)
        .method("newEmptyAnimationFrom:in:at:", &MKProjectAnimation::newEmptyAnimationFrom_in_at)
        .method("moveAnimation:to:", &MKProjectAnimation::moveAnimation_to)
        .method("removeAnimation:", &MKProjectAnimation::removeAnimation)
        .method("moveGroup:to:at:", &MKProjectAnimation::moveGroup_to_at)
        .method("removeGroup:", &MKProjectAnimation::removeGroup)
        .method("groupOrder:", &MKProjectAnimation::groupOrder)
        .method("removeElement:", &MKProjectAnimation::removeElement)
        .method("animationsIn:IDOnly:", &MKProjectAnimation::animationsIn_IDOnly)
        .method("countAnimationsIn:", &MKProjectAnimation::countAnimationsIn)
        .method("IDAnimationWithName:in:", &MKProjectAnimation::IDAnimationWithName_in)
        .method("animationContainer:", &MKProjectAnimation::animationContainer)
        .method("instantiate:in:", &MKProjectAnimation::instantiate_in)
        .method("newGroupIn:atIndex:", &MKProjectAnimation::newGroupIn_atIndex)
        .method("groupsIn:", &MKProjectAnimation::groupsIn)
        .method("addElementIntoGroup:atIndex:", &MKProjectAnimation::addElementIntoGroup_atIndex)
        .method("elementsInGroup:", &MKProjectAnimation::elementsInGroup)
        .method("objectsInGroup:", &MKProjectAnimation::objectsInGroup)
        .method("addObject:intoGroup:atIndex:", &MKProjectAnimation::addObject_intoGroup_atIndex)
        .method("removeObject:fromGroup:", &MKProjectAnimation::removeObject_fromGroup)
        .method("removeAllObjectsFromGroup:", &MKProjectAnimation::removeAllObjectsFromGroup)
        .method("cleanAnimationObjectsForGroup:", &MKProjectAnimation::cleanAnimationObjectsForGroup);
}

namespace {
// Turns a null answer from the project into an empty array, so that callers can use the result
// without a check.
Ref<NSMutableArray> idsOfType(MKProject *p, uint32_t type, MKObjectID parent) {
    Ref<NSArray> types = NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(type).get()});
    Ref<NSMutableArray> ids = p->objectsOfTypes_withParentID_recursiveType(types, parent, 1);
    return ids ? ids : NSMutableArray::array();
}

// Adds a child of the type and names it "<prefix><its ID>".
MKObjectID addNamedChild(MKProject *p, uint32_t type, MKObjectID parent, MKObjectID index,
                         const char *prefix) {
    // Refuses a parent that does not exist before anything is added, so no child is created under
    // a stale ID.
    if (!p || !p->exists(parent)) return kMKNoObject;
    // The object is added without a name because the name contains its ID, which is known only
    // after the insert. A group that receives ID 57 is then named "animationGroupWithID_57".
    MKObjectID id = p->addObject_type_to_at_properties(nullptr, type, parent, index, nullptr);
    if (id != kMKNoObject)
        p->setPropertyForObjectID_key_value(id, "NAME"_ns, NSString::fromUTF8(prefix + std::to_string(id)));
    return id;
}
} // namespace

MKObjectID MKProjectAnimation::newAnimation_in_atIndex(NSString *name, MKObjectID container,
                                                       MKObjectID index) {
    Ref<MKProject> p = project();
    if (!p) return kMKNoObject;
    // The class name stored here is the same one that instantiate_in looks up when it builds the
    // runtime object.
    Ref<NSDictionary> properties =
        NSDictionary::dictionaryWithPairs({{"CLASS"_ns.get(), "PAVOAnimation"_ns.get()}});
    return p->addObject_type_to_at_properties(name, ANIMATION, container, index, properties);
}

// The result is never null, with or without a project, and countAnimationsIn depends on that
// because it calls count() on it directly.
Ref<NSMutableArray> MKProjectAnimation::animationsIn_IDOnly(MKObjectID container, BOOL) const {
    Ref<MKProject> p = project();
    return p ? idsOfType(p, ANIMATION, container) : NSMutableArray::array();
}

uint32_t MKProjectAnimation::countAnimationsIn(MKObjectID container) const {
    return uint32_t(animationsIn_IDOnly(container, YES)->count());
}

MKObjectID MKProjectAnimation::IDAnimationWithName_in(NSString *name, MKObjectID container) const {
    Ref<MKProject> p = project();
    if (!p || !name) return kMKNoObject;
    // The lookup goes by name alone and does not descend into children, as it passes NO for
    // recursive. The type is therefore tested afterwards, and a match of another type is reported
    // as kMKNoObject.
    MKObjectID id = p->IDObjectWithName_in_recursive(name, container, NO);
    return p->objectTypeOf(id) == ANIMATION ? id : kMKNoObject;
}

// Returns kMKNoObject for an ID that is not an animation. Animations under the node templates root
// are reported as belonging to that root; for the rest, the layout finds the container from the
// child.
MKObjectID MKProjectAnimation::animationContainer(MKObjectID animation) const {
    Ref<MKProject> p = project();
    if (!p || p->objectTypeOf(animation) != ANIMATION) return kMKNoObject;
    MKObjectID templates = p->nodeTemplatesAnimationsID();
    // The root is compared with kMKNoObject first, so a project without node templates goes
    // straight to the layout lookup.
    if (templates != kMKNoObject && p->is_in(animation, templates)) return templates;
    return p->layout()->IDContainerFromChild(animation);
}

Ref<NSObject> MKProjectAnimation::instantiate_in(MKObjectID animation, NSObject *viewController) {
    Ref<MKProject> p = project();
    // The class is found by name at run time, so an unregistered class, or one that cannot be
    // allocated, leads to null and not to a failed call.
    Class cls = pavo::objc::classNamed("PAVOAnimation");
    if (!p || !cls || !cls->canAlloc()) return nullptr;
    Ref<NSObject> object = pavo::objc::send<Ref<NSObject>>(
        cls->alloc().get(), SEL("initWithAnimationID:inProject:viewController:"), uint32_t(animation),
        static_cast<NSObject *>(p.get()), viewController);
    // Stored properties are applied after the initializer has run, and only if it returned an
    // object, since there is nothing to set them on otherwise.
    if (object) pavo::project::setProjectValues(object, p->propertiesOf_addID(animation, NO), p);
    return object;
}

MKObjectID MKProjectAnimation::newGroupIn_atIndex(MKObjectID animation, MKObjectID index) {
    // The temporary Ref returned by project() lives until the end of this full expression, so the
    // raw pointer stays valid during the call. Storing that pointer in a variable first would lose
    // this guarantee.
    return addNamedChild(project().get(), ANIMATION_GROUP, animation, index, "animationGroupWithID_");
}

Ref<NSMutableArray> MKProjectAnimation::groupsIn(MKObjectID animation) const {
    Ref<MKProject> p = project();
    return p ? p->objectsOfType_withParentID_IDOnly(ANIMATION_GROUP, animation, YES)
             : NSMutableArray::array();
}

MKObjectID MKProjectAnimation::addElementIntoGroup_atIndex(MKObjectID group, MKObjectID index) {
    return addNamedChild(project().get(), ANIMATION_ELEMENT, group, index, "animationElementWithID_");
}

Ref<NSMutableArray> MKProjectAnimation::elementsInGroup(MKObjectID group) const {
    Ref<MKProject> p = project();
    return p ? p->objectsOfType_withParentID_IDOnly(ANIMATION_ELEMENT, group, YES) : NSMutableArray::array();
}

// Null means no project, a failed query or no object to list, so the result must be checked before
// use. Unlike a partly read list, which is discarded on error, an object without a name is merely
// left out.
Ref<NSMutableArray> MKProjectAnimation::objectsInGroup(MKObjectID group) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // IDs are gathered first and the inner block ends the statement before any names are looked
    // up, so the query is not still open while nameForObjectID runs.
    std::vector<MKObjectID> ids;
    {
        Statement st(p->connection(), "SELECT obj_id FROM CoreAnimationObjects WHERE animation_group_id = ?",
                     {int64_t(group)});
        if (!st.ok()) return nullptr;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            ids.push_back(MKObjectID(st.int64(0)));
        // A read that stops early gives null, so a caller never takes a partial list for the whole
        // group.
        if (rc != SQLITE_DONE) return nullptr;
    }
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (MKObjectID id : ids) {
        Ref<NSString> name = p->nameForObjectID(id);
        if (!name) continue;
        // The ID is stored as text, "57" for object 57, and
        // duplicateAnimation_includeObjects_in_at parses it back into a number. Changing its type
        // here would make that method skip the entry.
        out->addObject(NSDictionary::dictionaryWithPairs(
            {{"ID"_ns.get(), NSString::fromUTF8(std::to_string(id)).get()}, {"NAME"_ns.get(), name.get()}}));
    }
    return out->count() ? out : nullptr;
}

int64_t MKProjectAnimation::addObject_intoGroup_atIndex(MKObjectID objectID, MKObjectID group,
                                                        MKObjectID index) {
    Ref<MKProject> p = project();
    if (!p) return 0;
    // kMKNoObject asks for the end of the group: the index is replaced by the number of links
    // already there, 3 for a group with three.
    if (index == kMKNoObject)
        index = MKObjectID(p->sqlite_query_int(
            "SELECT COUNT(*) FROM CoreAnimationObjects WHERE animation_group_id = ?", {int64_t(group)}));
    int64_t row = p->sqlInsert(
        "INSERT INTO CoreAnimationObjects (animation_group_id, obj_id, order_obj_id) VALUES (?, ?, ?)",
        {int64_t(group), int64_t(objectID), int64_t(index)});
    p->sqlExecute("UPDATE CoreAnimationObjects SET order_obj_id = order_obj_id + 1 "
                  "WHERE animation_group_id = ? AND order_obj_id >= ?",
                  {int64_t(group), int64_t(index)});
    return row;
}

void MKProjectAnimation::removeObject_fromGroup(MKObjectID objectID, MKObjectID group) {
    Ref<MKProject> p = project();
    if (!p) return;
    // The position has to be read before the delete, because afterwards the row that holds it is
    // gone.
    int64_t order = p->sqlite_query_int(
        "SELECT order_obj_id FROM CoreAnimationObjects WHERE animation_group_id = ? AND obj_id = ?",
        {int64_t(group), int64_t(objectID)});
    // Later links move down only if the delete succeeded and the position was not 4294967295, the
    // largest 32-bit value.
    if (p->sqlExecute("DELETE FROM CoreAnimationObjects WHERE animation_group_id = ? AND obj_id = ?",
                      {int64_t(group), int64_t(objectID)}) != 0 ||
        order == 4294967295LL)
        return;
    // Closes the gap left behind: with positions 1, 2 and 3, removing the link at 2 turns 3 into
    // 2.
    p->sqlExecute("UPDATE CoreAnimationObjects SET order_obj_id = order_obj_id - 1 "
                  "WHERE animation_group_id = ? AND order_obj_id >= ?",
                  {int64_t(group), order});
}

// Deletes just the link rows of the group; the group itself and the objects it pointed to remain
// in the project.
void MKProjectAnimation::cleanAnimationObjectsForGroup(MKObjectID group) {
    if (Ref<MKProject> p = project())
        p->sqlExecute("DELETE FROM CoreAnimationObjects WHERE animation_group_id = ?", {int64_t(group)});
}

namespace {
MKObjectID idAt(NSArray *ids, NSUInteger i) {
    auto *n = dynamic_cast<NSNumber *>(ids->objectAtIndex(i));
    // An entry that is not a number becomes kMKNoObject, so callers get an ID that stands for no
    // object.
    return n ? n->unsignedIntValue() : kMKNoObject;
}

// When the source has no property dictionary, the target keeps what it already has.
void copyProperties(MKProject *p, MKObjectID from, MKObjectID to) {
    if (Ref<NSMutableDictionary> properties = p->propertiesOf_addID(from, NO))
        p->setPropertiesForObjectID_properties(to, properties);
}
} // namespace

// Gives kMKNoObject if the source is not an animation or the new one cannot be created. After that
// point failures are tolerated: a group or element that cannot be added is skipped and the new ID
// is still returned, so a valid ID does not prove that the copy is complete.
MKObjectID MKProjectAnimation::duplicateAnimation_includeObjects_in_at(MKObjectID source, BOOL includeObjects,
                                                                       MKObjectID container,
                                                                       MKObjectID index) {
    Ref<MKProject> p = project();
    if (!p || p->objectTypeOf(source) != ANIMATION) return kMKNoObject;
    // The name is generated against the destination container, not the source's own parent.
    Ref<NSString> name = p->generateNameWithBase_inParent("Animation"_ns, container);
    MKObjectID animation = newAnimation_in_atIndex(name, container, index);
    if (animation == kMKNoObject) return kMKNoObject;
    Ref<NSMutableArray> groups = groupsIn(source);
    for (NSUInteger g = 0; g < groups->count(); ++g) {
        MKObjectID group = idAt(groups, g);
        MKObjectID group2 = newGroupIn_atIndex(animation, kMKNoObject);
        // Without a new group there is no parent for the elements and links, so the whole source
        // group is passed over.
        if (group2 == kMKNoObject) continue;
        copyProperties(p, group, group2);
        Ref<NSMutableArray> elements = elementsInGroup(group);
        for (NSUInteger e = 0; e < elements->count(); ++e) {
            MKObjectID element2 = addElementIntoGroup_atIndex(group2, kMKNoObject);
            if (element2 != kMKNoObject) copyProperties(p, idAt(elements, e), element2);
        }
        // Groups and elements are copied in either case; the flag decides only about the links to
        // objects.
        if (!includeObjects) continue;
        if (Ref<NSMutableArray> objects = objectsInGroup(group))
            for (NSUInteger o = 0; o < objects->count(); ++o) {
                auto *entry = dynamic_cast<NSDictionary *>(objects->objectAtIndex(o));
                auto *id = entry ? dynamic_cast<NSString *>(entry->objectForKey("ID"_ns)) : nullptr;
                // The new group is linked to the same objects as the source group. The objects
                // themselves are not duplicated, so a later change to one affects both animations.
                if (id) addObject_intoGroup_atIndex(MKObjectID(id->longLongValue()), group2, kMKNoObject);
            }
    }
    return animation;
}

BOOL MKProjectAnimation::moveAnimation_to(MKObjectID animation, MKObjectID container) {
    Ref<MKProject> p = project();
    // No position is taken from the caller, so kMKNoObject is passed as the index, whereas
    // moveGroup_to_at hands on the index it was given.
    return p && p->moveObject_to_at(animation, container, kMKNoObject);
}

BOOL MKProjectAnimation::removeAnimation(MKObjectID animation) {
    Ref<MKProject> p = project();
    // YES asks for a recursive removal, so the groups and elements below the animation go with it.
    return p && p->remove_recursive(animation, YES);
}

BOOL MKProjectAnimation::moveGroup_to_at(MKObjectID group, MKObjectID animation, MKObjectID index) {
    Ref<MKProject> p = project();
    return p && p->moveObject_to_at(group, animation, index);
}

BOOL MKProjectAnimation::removeGroup(MKObjectID group) {
    Ref<MKProject> p = project();
    return p && p->remove_recursive(group, YES);
}

MKObjectID MKProjectAnimation::groupOrder(MKObjectID group) const {
    Ref<MKProject> p = project();
    // The order is asked from the project tree, where groups are children of the animation; it is
    // unrelated to order_obj_id, which ranks linked objects inside a group.
    return p ? p->indexOf(group) : kMKNoObject;
}

BOOL MKProjectAnimation::removeElement(MKObjectID element) {
    Ref<MKProject> p = project();
    return p && p->remove_recursive(element, YES);
}
