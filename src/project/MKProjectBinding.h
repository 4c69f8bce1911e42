// The project's bindings: design objects of type 36 whose endpoints are rows
// of CoreBindingObjects (group 1 sources, group 2 destinations, in obj_index
// order), and the live PAVOBinding built from them.
#pragma once

#include "project/MKProjectComponent.h"

class PAVOBinding;

class MKProjectBinding : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectBinding)
  public:
    // A new, stopped binding; endpoints whose object cannot be had are left out (system log).
    Ref<PAVOBinding> instantiate_in_withDataSource(MKObjectID binding, NSObject *container,
                                                   NSObject *dataSource);
    // The endpoint descriptions of a group; nil when the binding has no row in it.
    Ref<NSMutableArray> objectsRuntimeDescriptionForBindingID_inGroup_dataSource_container(
        MKObjectID binding, uint32_t group, NSObject *dataSource, NSObject *container);
    // Arrays of obj_id and obj_key in obj_index order; nil when there is none.
    Ref<NSMutableArray> objectsIn_of(uint32_t group, MKObjectID binding) const;
    uint32_t countObjectsIn_of(uint32_t group, MKObjectID binding) const;
    BOOL addObject_as_in_atIndex_key_type(MKObjectID objectID, uint32_t group, MKObjectID binding,
                                          MKObjectID index, NSString *key, NSString *type);
    void removeAllBindingObjectsOf(MKObjectID binding);
    // For a binding (type 36), the container that holds it; none otherwise.
    MKObjectID bindingContainer(MKObjectID objectID) const;

    // ---- editing ----

    // The bindings among the parent's children, groups expanded in place.
    uint32_t countBindingsIn(MKObjectID parent) const;
    // Their IDs, or {"ID", "NAME" when it has one} per binding.
    Ref<NSMutableArray> bindingsIn_IDOnly(MKObjectID parent, BOOL idOnly) const;
    // The child of that name when it is a binding; none otherwise.
    MKObjectID IDBindingWithName_in(NSString *name, MKObjectID parent) const;
    // [binding ID, binding name, group] per endpoint row of the object; nil when none.
    Ref<NSMutableArray> bindingsWithObject(MKObjectID objectID) const;
    // Always raises NSInvalidArgumentException: obj_index is not kept dense
    // between additions and removals, so no index it could answer is reliable.
    uint32_t indexOfBoundObject_in_of(MKObjectID objectID, uint32_t group, MKObjectID binding) const;
    // The object's rows in the group take the new key and type; only the row
    // of the old key when one is given.
    void setBoundPropertyName_ofObjectID_inGroup_ofBindingID_toNewName_withType(
        NSString *oldKey, MKObjectID objectID, uint32_t group, MKObjectID binding, NSString *newKey,
        NSInteger type);
    void removeBoundObject_withProperty_in_of(MKObjectID objectID, NSString *key, uint32_t group,
                                              MKObjectID binding);
    // Each element a pair [object ID, key].
    void removeBoundObjects_in_of(NSArray *pairs, uint32_t group, MKObjectID binding);
    void removeAllObjectsFrom_of(uint32_t group, MKObjectID binding);
};
