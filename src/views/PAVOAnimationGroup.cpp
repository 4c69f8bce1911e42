/*
 * Reads and edits one animation group in the project's animation store, turning stored entries
 * into element objects and control IDs. One initialiser makes the group in the project, the other
 * takes the ID of a group that is already there; both leave it in `groupID_`. The element and
 * control methods lock the weak project, then return an empty array or do nothing if the project,
 * its animations or the group ID is missing. `remove` clears the ID, so later calls take that same
 * early exit.
 */
#include "views/PAVOAnimationGroup.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/MKProjectAnimation.h"
#include "views/PAVOAnimationElement.h"

PAVO_OBJC_REGISTER(PAVOAnimationGroup)

void PAVOAnimationGroup::registerClass(pavo::objc::ClassBuilder<PAVOAnimationGroup> &b) {
    b.method("initWithProject:animation:", &PAVOAnimationGroup::initWithProject_animation)
        .method("initWithProject:animation:animationGroupID:",
                &PAVOAnimationGroup::initWithProject_animation_animationGroupID)
        .readonlyProperty("project", &PAVOAnimationGroup::project)
        .readonlyProperty("animationGroupID", &PAVOAnimationGroup::animationGroupID)
        .readonlyProperty("animationElements", &PAVOAnimationGroup::animationElements)
        .property("animatedControls", &PAVOAnimationGroup::animatedControls,
                  &PAVOAnimationGroup::setAnimatedControls)
        .method("remove", &PAVOAnimationGroup::remove)
        .exposed("AnimationGroup", {"animationGroupID", "animationElements", "animatedControls", "remove"});
}

// Null when the project is gone or is no MKProject. The pointer does not own the project, and the
// local reference ends on return, so a caller that works on the pointer keeps its own lock
// (`holder`) for as long as it uses it.
MKProject *PAVOAnimationGroup::projectModel() const {
    Ref<NSObject> p = project_.lock();
    return dynamic_cast<MKProject *>(p.get());
}

Ref<PAVOAnimationGroup> PAVOAnimationGroup::initWithProject_animation(NSObject *project,
                                                                      NSObject *animation) {
    if (!init()) return nullptr;
    project_ = project;
    animation_ = animation;
    MKProject *p = projectModel();
    // Stays in place when there is no animation or its `animationID` is not a number.
    uint32_t animationID = 0xFFFFFFFF;
    if (animation) {
        Ref<NSObject> id = animation->valueForKey(NSString::fromUTF8("animationID"));
        if (auto *n = dynamic_cast<NSNumber *>(id.get())) animationID = n->unsignedIntValue();
    }
    // kMKNoObject as the index appends the group. Without a project or its animations, `groupID_`
    // keeps its initial value.
    if (p && p->animations()) groupID_ = p->animations()->newGroupIn_atIndex(animationID, kMKNoObject);
    return Ref<PAVOAnimationGroup>(this);
}

Ref<PAVOAnimationGroup> PAVOAnimationGroup::initWithProject_animation_animationGroupID(NSObject *project,
                                                                                       NSObject *animation,
                                                                                       uint32_t groupID) {
    if (!init()) return nullptr;
    project_ = project;
    animation_ = animation;
    groupID_ = groupID;
    return Ref<PAVOAnimationGroup>(this);
}

Ref<NSArray> PAVOAnimationGroup::animationElements() {
    Ref<NSMutableArray> out = NSMutableArray::array();
    Ref<NSObject> holder = project_.lock();
    MKProject *p = projectModel();
    if (!p || !p->animations() || groupID_ == kMKNoObject) return out;
    Ref<NSMutableArray> ids = p->animations()->elementsInGroup(groupID_);
    for (NSUInteger i = 0; ids && i < ids->count(); ++i)
        if (auto *n = dynamic_cast<NSNumber *>(ids->objectAtIndex(i)))
            out->addObject(PAVOAnimationElement::alloc()->initWithProject_animationGroup_animationElementID(
                p, this, n->unsignedIntValue()));
    return out;
}

Ref<NSArray> PAVOAnimationGroup::animatedControls() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    Ref<NSObject> holder = project_.lock();
    MKProject *p = projectModel();
    if (!p || !p->animations() || groupID_ == kMKNoObject) return out;
    // Each row holds its control ID as text under "ID". It is parsed as a 64-bit number because an
    // unsigned ID such as 4000000000 would not fit a signed 32-bit one. Rows without a text ID are
    // skipped.
    Ref<NSMutableArray> rows = p->animations()->objectsInGroup(groupID_);
    for (NSUInteger i = 0; rows && i < rows->count(); ++i)
        if (auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i)))
            if (auto *id = dynamic_cast<NSString *>(row->objectForKey(NSString::fromUTF8("ID"))))
                out->addObject(NSNumber::numberWithUnsignedInt(uint32_t(id->longLongValue())));
    return out;
}

void PAVOAnimationGroup::setAnimatedControls(NSArray *controls) {
    Ref<NSObject> holder = project_.lock();
    MKProject *p = projectModel();
    if (!p || !p->animations() || groupID_ == kMKNoObject) return;
    // The new list replaces the old one, so the group is emptied first; a null or empty array
    // therefore just clears it. The controls are then appended in array order, and entries that
    // are not numbers are skipped.
    p->animations()->removeAllObjectsFromGroup(groupID_);
    for (NSUInteger i = 0; controls && i < controls->count(); ++i)
        if (auto *n = dynamic_cast<NSNumber *>(controls->objectAtIndex(i)))
            p->animations()->addObject_intoGroup_atIndex(n->unsignedIntValue(), groupID_, kMKNoObject);
}

void PAVOAnimationGroup::remove() {
    Ref<NSObject> holder = project_.lock();
    if (MKProject *p = projectModel(); p && groupID_ != kMKNoObject) p->remove_recursive(groupID_, YES);
    // Cleared even if the project is already gone, so a second call cannot remove anything again.
    groupID_ = kMKNoObject;
    animation_ = nullptr;
}
