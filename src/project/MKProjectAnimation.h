// Keyframe animations stored as design objects: an animation (type 27, CLASS
// "PAVOAnimation") holds ordered groups (28), a group holds ordered elements
// (29, one animated property each) and names the objects it animates in
// CoreAnimationObjects. The running form is made by class name
// (`PAVOAnimation` of the view layer) through `instantiate:in:`.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectAnimation : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectAnimation)
  public:
    MKObjectID newAnimation_in_atIndex(NSString *name, MKObjectID container, MKObjectID index);
    MKObjectID newAnimation_in(NSString *name, MKObjectID container) {
        return newAnimation_in_atIndex(name, container, kMKNoObject);
    }
    // A copy of the animation under a free name ("Animation", "Animation1"...)
    // with copies of its groups and elements and, when asked, their animated objects.
    MKObjectID duplicateAnimation_includeObjects_in_at(MKObjectID source, BOOL includeObjects,
                                                       MKObjectID container, MKObjectID index);
    MKObjectID newEmptyAnimationFrom_in_at(MKObjectID source, MKObjectID container, MKObjectID index) {
        return duplicateAnimation_includeObjects_in_at(source, NO, container, index);
    }
    BOOL moveAnimation_to(MKObjectID animation, MKObjectID container);
    BOOL removeAnimation(MKObjectID animation);
    Ref<NSMutableArray> animationsIn_IDOnly(MKObjectID container, BOOL idOnly) const;
    uint32_t countAnimationsIn(MKObjectID container) const;
    MKObjectID IDAnimationWithName_in(NSString *name, MKObjectID container) const;
    MKObjectID animationContainer(MKObjectID animation) const;
    // A new running animation with every stored property of the animation
    // applied; nil when the view layer's class is not linked in.
    Ref<NSObject> instantiate_in(MKObjectID animation, NSObject *viewController);

    MKObjectID newGroupIn_atIndex(MKObjectID animation, MKObjectID index);
    BOOL moveGroup_to_at(MKObjectID group, MKObjectID animation, MKObjectID index);
    BOOL removeGroup(MKObjectID group);
    MKObjectID groupOrder(MKObjectID group) const;
    Ref<NSMutableArray> groupsIn(MKObjectID animation) const;
    MKObjectID addElementIntoGroup_atIndex(MKObjectID group, MKObjectID index);
    BOOL removeElement(MKObjectID element);
    Ref<NSMutableArray> elementsInGroup(MKObjectID group) const;

    // {"ID": decimal text, "NAME": name} per animated object that has a name; nil when none.
    Ref<NSMutableArray> objectsInGroup(MKObjectID group) const;
    int64_t addObject_intoGroup_atIndex(MKObjectID objectID, MKObjectID group, MKObjectID index);
    void removeObject_fromGroup(MKObjectID objectID, MKObjectID group);
    void removeAllObjectsFromGroup(MKObjectID group) { cleanAnimationObjectsForGroup(group); }
    // Deletes every animated-object row of the group.
    void cleanAnimationObjectsForGroup(MKObjectID group);
};
