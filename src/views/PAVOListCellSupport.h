// What the cells of the collection view, the carousel and the page
// container share beside the list contract: each hosts one live instance of
// a custom-view template, whose exposed properties read and write as the
// cell's own keys (so a script reaches an item's values on the cell's script
// instance), and each list makes those instances the same way: a clone of
// the list's `cellView` when it shows the same template, else a new instance
// from the project.
//
// The script questions the lists ask (a closure's answer read as a Bool or a
// value) live here too, with the collector paused while the closure runs.
// Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "brindle/brindle_value.h"
#include "platform/foundation/NSDictionary.h"
#include "views/PAVOCustomView.h"
#include "views/PAVOListSupport.h"

#include <cstdint>
#include <initializer_list>

namespace pavo::views {

// The project object type of a custom-view template.
inline constexpr uint32_t kCustomViewTemplateType = 37;

// YES when the running project's object of that ID is a custom-view template.
bool isCustomViewTemplate(uint32_t objectID);
// YES when the key, less a leading "customViewProperty_", names a mapped
// exposed property of the template.
bool templateExposes(uint32_t templateID, NSString *key);

// ---- a cell's keys over its hosted custom view ----
// One {"NAME", "TYPE"} dictionary per exposed property; nil without view or properties.
Ref<NSArray> cellDynamicProperties(PAVOCustomView *view);
// {"NAME": key, "TYPE": type or 0} for the first entry of that name; nil for none.
Ref<NSDictionary> cellDynamicPropertyForKey(PAVOCustomView *view, NSString *key);
// An exposed property of the view, else the property helper's answer for the cell.
Ref<NSObject> cellValueForUndefinedKey(NSObject *cell, PAVOCustomView *view, NSString *key);
// A leading "customViewProperty_" is dropped; an exposed name is set on the
// view, anything else goes, prefix included, to the property helper.
void cellSetValueForUndefinedKey(NSObject *cell, PAVOCustomView *view, NSObject *value, NSString *key);

// ---- template instances for items ----
// A new instance of the template for an item of a list: a clone of
// `cellView`'s script instance (with a native copy the machine's clone makes)
// when it shows that template and the list has a runtime instance; else a
// new instance from the project, connected to the list's runtime instance
// when `cellView` shows another template. The collector is paused
// throughout; the instance's container is initialised when
// `initialiseNew` is set or the instance is a clone. nil when the project
// makes nothing.
// The instance is noted among the list's allocated views before the
// collector resumes, so the list's marking reaches its script instance.
Ref<PAVOCustomView> makeItemInstance(ListContract &list, uint32_t templateID, PAVOCustomView *cellView,
                                     PAVORuntimeInstance *listInstance, bool initialiseNew);

// ---- script questions ----
// YES when the list's script class chain has a closure of that name.
bool hasEvent(PAVORuntimeInstance *runtimeInstance, const char *name);
// Runs the event's closure with the collector paused; YES when it ran.
bool fireWithArgs(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
                  std::initializer_list<brindle_value_t> args);
// The closure's answer: YES only for the Bool true after conversion.
bool askBool(PAVORuntimeInstance *runtimeInstance, NSObject *sender, const char *name,
             std::initializer_list<brindle_value_t> args);

} // namespace pavo::views
