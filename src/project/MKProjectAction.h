// Visual actions: steps a designer attached to an object's event, each
// rendered as one line of script text for a host that compiles projects.
#pragma once

#include "project/MKProjectComponent.h"

class MKProjectAction : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectAction, MKProjectComponent)
  public:
    MKProjectAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectAction> &b);

    // Dictionaries "ID", "OBJECT_ID", "NAME" ordered by object ID; nil for none.
    Ref<NSArray> allActionsInProject() const;
    // [step ID, kind] pairs in step order; nil for none.
    Ref<NSArray> elementsInGroup(int64_t actionID) const;
    Ref<NSDictionary> propertiesForElement(int64_t elementID) const;
    Ref<NSString> renderAction_ofType(int64_t elementID, uint32_t kind) const;
};

// An ID parameter as the desktop tool stores it: automatic base, negative
// texts wrapping (-1 is 0xFFFFFFFF); 0 for a missing one.
uint32_t mk_action_id_value(NSObject *text);
