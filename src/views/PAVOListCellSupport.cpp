/*
 * Hosts template views inside list cells and runs the script closures the lists ask about.
 * Template questions are answered from the running project, while a cell's keys are first tried on
 * the hosted view and then passed to the shared property helper. makeItemInstance produces the
 * view for an item by cloning the list's sample view or asking the project, and registers it with
 * the ListContract before the collector may run again. The event functions share one pattern:
 * check that a closure exists, hold the runtime instance, pause the collector, then fire.
 */
#include "views/PAVOListCellSupport.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_vm.h"
#include "platform/foundation/NSNumber.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "views/PAVOListSupport.h"

#include <string>
#include <vector>

namespace pavo::views {

namespace {

// Null when no project is running or the current one is not an MKProject, so callers test the
// result before use.
Ref<MKProject> cellsRunningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

const std::string kPropertyPrefix = "customViewProperty_";

std::string withoutPrefix(const std::string &key) {
    // rfind with position 0 matches only at the start of the key. So "customViewProperty_title"
    // becomes "title", and "title" comes back unchanged.
    return key.rfind(kPropertyPrefix, 0) == 0 ? key.substr(kPropertyPrefix.size()) : key;
}

bool viewExposes(PAVOCustomView *view, NSString *name) {
    // The lookup wants somewhere to write the property's type; only its yes or no is used here.
    uint32_t type = 0;
    return view && name && view->containsPropertyWithName_objCType(name, &type);
}

Ref<PAVOCustomView> newFromProject(uint32_t templateID) {
    Ref<MKProject> project = cellsRunningProject();
    if (!project || !project->controls()) return nullptr;
    // The instance is made without a runtime; makeItemInstance connects or initialises it
    // afterwards. An object that is not a PAVOCustomView counts as nothing made.
    Ref<NSObject> made = project->controls()->newInstanceOf_runtime(templateID, nullptr);
    return Ref<PAVOCustomView>(dynamic_cast<PAVOCustomView *>(made.get()));
}

} // namespace

bool isCustomViewTemplate(uint32_t objectID) {
    // Both values stand for no template and are turned away before the project is asked.
    if (objectID == kNoCellTemplate || objectID == 0) return false;
    Ref<MKProject> project = cellsRunningProject();
    return project && project->objectTypeOf(objectID) == kCustomViewTemplateType;
}

bool templateExposes(uint32_t templateID, NSString *key) {
    if (!key || templateID == 0 || templateID == kNoCellTemplate) return false;
    Ref<MKProject> project = cellsRunningProject();
    if (!project || !project->customViews()) return false;
    const std::string name = withoutPrefix(key->utf8());
    Ref<NSMutableArray> rows =
        project->customViews()->exposedPropertiesIn_type_onlyID(templateID, MKExposedPropertyMapped, NO);
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *entry = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        auto *n = entry ? dynamic_cast<NSString *>(entry->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
        if (n && n->utf8() == name) return true;
    }
    return false;
}

// ---- a cell's keys ----

Ref<NSArray> cellDynamicProperties(PAVOCustomView *view) {
    // No view and no properties both give null, not an empty array. A row lacking a name or type
    // still yields a dictionary, just without that key.
    Ref<NSMutableArray> rows = view ? view->exposedProperties() : nullptr;
    if (!rows || !rows->count()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSUInteger i = 0; i < rows->count(); ++i) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        if (!row) continue;
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        if (Ref<NSObject> name = row->objectForKey("PROPERTY_NAME"_ns)) d->setObject_forKey(name, "NAME"_ns);
        if (Ref<NSObject> type = row->objectForKey("TYPE"_ns)) d->setObject_forKey(type, "TYPE"_ns);
        out->addObject(d);
    }
    return out;
}

Ref<NSDictionary> cellDynamicPropertyForKey(PAVOCustomView *view, NSString *key) {
    Ref<NSArray> all = cellDynamicProperties(view);
    for (NSUInteger i = 0; all && key && i < all->count(); ++i) {
        auto *d = dynamic_cast<NSDictionary *>(all->objectAtIndex(i));
        if (!d || !key->isEqual(d->objectForKey("NAME"_ns))) continue;
        Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        out->setObject_forKey(key, "NAME"_ns);
        Ref<NSObject> type = d->objectForKey("TYPE"_ns);
        out->setObject_forKey(type ? type : Ref<NSObject>(NSNumber::numberWithInt(0)), "TYPE"_ns);
        return out;
    }
    return nullptr;
}

Ref<NSObject> cellValueForUndefinedKey(NSObject *cell, PAVOCustomView *view, NSString *key) {
    // The key is looked up exactly as given; dropping the prefix is done on the writing side only.
    if (viewExposes(view, key)) return view->valueForExposedProperty(key);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, cell);
}

void cellSetValueForUndefinedKey(NSObject *cell, PAVOCustomView *view, NSObject *value, NSString *key) {
    // The shortened name serves only the hosted view. The helper below receives the original key,
    // because the prefix may matter to it.
    Ref<NSString> name = NSString::fromUTF8(withoutPrefix(key ? key->utf8() : std::string()));
    if (viewExposes(view, name)) {
        view->setValue_forExposedProperty(value, name);
        return;
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, cell);
}

// ---- template instances ----

Ref<PAVOCustomView> makeItemInstance(ListContract &list, uint32_t templateID, PAVOCustomView *cellView,
                                     PAVORuntimeInstance *listInstance, bool initialiseNew) {
    brindle_vm *vm = listInstance ? listInstance->vm() : nullptr;
    // Declared before the new view, so the collector stays off until the view is noted and its
    // container initialised. Without a machine the pause does nothing.
    ListCollectorPause pause(vm);
    Ref<PAVOCustomView> made;
    bool cloned = false;
    // Three ways follow. With a cellView of template 12, a request for 15 gets a project instance
    // connected to the list; a request for 12 gets a script clone, or a plain project instance
    // when the machine or cellView's script instance is absent.
    const bool sameTemplate = cellView && cellView->customViewTemplateID() == templateID;
    if (!sameTemplate) {
        made = newFromProject(templateID);
        if (made && listInstance) made->connectRuntimeInstance(listInstance);
    } else if (vm && cellView->runtimeInstance() && cellView->runtimeInstance()->instance()) {
        // The machine's clone asks the application for a new native view of the same object.
        brindle_instance_t *clone = brindle_instance_clone(vm, cellView->runtimeInstance()->instance());
        // The native view made for the clone is found in its xdata. If that is missing the
        // function returns null; it does not fall back to the project.
        made = Ref<PAVOCustomView>(
            clone ? dynamic_cast<PAVOCustomView *>(static_cast<NSObject *>(clone->xdata)) : nullptr);
        if (made) {
            // The clone gets a runtime instance of its own, so it does not share cellView's script
            // object.
            made->setRuntimeInstance(PAVORuntimeInstance::alloc()->initWithInstance_vm(clone, vm));
            cloned = true;
        }
    } else {
        made = newFromProject(templateID);
    }
    if (!made) return nullptr;
    list.noteAllocated(made);
    // Only an instance of another template made with initialiseNew off is left uninitialised here.
    // The containerInited test prevents a second initialisation.
    if (cloned || initialiseNew || sameTemplate)
        if (Ref<PAVORuntimeInstance> ri = made->runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(made);
    return made;
}

// ---- script questions ----

bool hasEvent(PAVORuntimeInstance *runtimeInstance, const char *name) {
    return runtimeInstance && runtimeInstance->instance() && runtimeInstance->vm() &&
           runtime_lookup_event(runtimeInstance->instance(), name);
}

bool fireWithArgs(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
                  std::initializer_list<brindle_value_t> args) {
    if (!hasEvent(runtimeInstance, name)) return false;
    // The closure may make its owner let go of the runtime instance, so a reference is held until
    // firing is over.
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    ListCollectorPause pause(runtimeInstance->vm());
    std::vector<brindle_value_t> values(args);
    runtime_fire_event(runtimeInstance, sender, name, values.data(), uint16_t(values.size()));
    // True says that a closure was found and fired; it says nothing about its answer.
    return true;
}

bool askBool(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
             std::initializer_list<brindle_value_t> args) {
    if (!hasEvent(runtimeInstance, name)) return false;
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    brindle_vm *vm = runtimeInstance->vm();
    ListCollectorPause pause(vm);
    std::vector<brindle_value_t> values(args);
    runtime_fire_event(runtimeInstance, sender, name, values.data(), uint16_t(values.size()));
    // The result is read from the machine straight after the call, with the collector still
    // paused. Without a closure the answer is already false above.
    brindle_value_t answer = brindle_convert_to_bool(vm, brindle_vm_result(vm));
    return brindle_value_isbool(answer) && answer.n;
}

} // namespace pavo::views
