// Custom-view templates (type 37, below the custom-view templates root) and
// the properties they expose: rows of CoreCustomViews, each either mapped to
// a key path of one of the template's inner controls ("INTERNAL_ID" names the
// control) or a value of the template's own ("INTERNAL_ID" 0xFFFFFFFF).
//
// The mapped properties of each template are cached on the project object,
// from the template ID to a dictionary from exposed name to a mutable copy of
// the property dictionary; an edit is seen after the template's entry is
// reloaded. Main thread only.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "project/MKProjectComponent.h"

#include <vector>

// Kinds of exposed property for `exposedPropertiesIn:type:onlyID:`.
enum MKExposedPropertyKind : uint32_t {
    MKExposedPropertyAll = 0,
    MKExposedPropertyMapped = 1,
    MKExposedPropertyTemplate = 2,
};

class MKProjectCustomView : public MKProjectComponent {
    MK_PROJECT_COMPONENT(MKProjectCustomView)
  public:
    // ---- exposed properties ----

    // Row IDs, or property dictionaries ordered by row ID; nil for the
    // template none or when the query cannot be prepared.
    Ref<NSMutableArray> exposedPropertiesIn_type_onlyID(MKObjectID templateID, uint32_t kind,
                                                        BOOL onlyID) const;
    // A mapped property of the template by exposed name, from the cache; nil when there is none.
    Ref<NSMutableDictionary> infoExposedProperty_in(NSString *name, MKObjectID templateID) const;
    // Exposed name to property dictionary for the template's mapped properties, built on first use.
    Ref<NSMutableDictionary> bindedPropertiesInCustomViewTemplate(MKObjectID templateID) const;
    void reloadBindedPropertiesForCustomViewTemplate(MKObjectID templateID) const;
    // One row's property dictionary, or nil.
    Ref<NSMutableDictionary> infoExposedProperty(MKObjectID rowID) const;
    Ref<NSObject> inspectorSettingsForExposedProperty(MKObjectID rowID) const;
    void setInspectorSettings_forExposedProperty_of(NSObject *settings, MKObjectID rowID,
                                                    MKObjectID templateID);
    Ref<NSString> inspectorBindablePropertyForKey_in(NSString *key, MKObjectID) const {
        return Ref<NSString>(key);
    }
    MKObjectID IDExposedPropertyFromName_in(NSString *name, MKObjectID templateID) const;
    MKObjectID IDTemplateForViewInstance(MKObjectID objectID) const;
    BOOL isCustomViewInstance(MKObjectID objectID) const;

    // ---- editing ----

    // A new template of that size (400 by 300 for a zero size) under the
    // parent (0: the templates root); a named control becomes its instance.
    MKObjectID newTemplateFor_name_size_in(MKObjectID control, NSString *name, CGSize size,
                                           MKObjectID parent);
    MKObjectID newFromTemplate_in_at(MKObjectID templateID, MKObjectID parent, MKObjectID index);
    // Removes the template's subtree and every reference to it.
    void deleteTemplate(MKObjectID templateID);
    // YES when the template contains itself or the control, at any depth and through other templates.
    BOOL detectLoopsForCustomViewID_inControl(MKObjectID templateID, MKObjectID control) const;
    BOOL hierarchyTreeFrom_containsCustomViewID_inControl(MKObjectID start, MKObjectID templateID,
                                                          MKObjectID control) const;

  private:
    BOOL search(MKObjectID start, MKObjectID templateID, MKObjectID control,
                std::vector<MKObjectID> &visiting) const;
};
