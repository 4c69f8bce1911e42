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
};
