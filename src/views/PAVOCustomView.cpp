/*
 * Builds a view's content from a numbered project template and lets the template's exposed
 * properties be read and written by name. Setting the template ID creates the child controls,
 * writes initial values into them and fills the view's own values. A name is then looked up among
 * the own values first, next as a project row that points to a child, whose key path selects the
 * child itself, a script variable or a native key. Children are kept by ID in a weak map, so the
 * view hierarchy or another owner has to hold them. A project has to be reachable before the
 * template ID is set, and script access needs a runtime instance with a live machine.
 */
#include "views/PAVOCustomView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSSet.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectCustomView.h"
#include "project/MKProjectLayout.h"
#include "project/MKProjectLog.h"
#include "project/MKProjectObjectType.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(PAVOCustomView)

namespace {

// Stands for "no number": the default answer of numberOf, hence the INTERNAL_ID of a row without
// one, and the parent ID at which resolveChild gives up.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Passed to the bridge when script values and objects are converted without a more exact type. In
// writeKeyPath a property with this tag takes its value unconverted.
constexpr bridge_type_tag kAnyObjectTag = 17;

// Null and objects of another class both give the fallback, since dynamic_cast answers null for
// either; callers need no check of their own.
uint32_t numberOf(NSObject *value, uint32_t fallback = kNone) {
    auto *n = dynamic_cast<NSNumber *>(value);
    return n ? n->unsignedIntValue() : fallback;
}

// Gives the empty string for null or another class, so callers can dereference the result at once.
Ref<NSString> stringOf(NSObject *value) {
    auto *s = dynamic_cast<NSString *>(value);
    return s ? Ref<NSString>(s) : ""_ns;
}

// A row without a numeric INTERNAL_ID points to no child: its value lives in ownValues_ of this
// view.
bool isOwnRow(NSDictionary *row) {
    return numberOf(row->objectForKey("INTERNAL_ID"_ns)) == kNone;
}

// Pauses a machine's collector for the length of a scope (nothing without one).
class CollectorPause {
  public:
    // Objects made in script memory are at first held by C++ locals alone, which the collector
    // can't be expected to see. The pause covers the time until something in the machine refers to
    // them.
    explicit CollectorPause(brindle_vm *vm) : vm_(vm) {
        if (vm_) brindle_gc_setenabled(vm_, false);
    }
    // Runs on early returns and exceptions as well. It switches the collector on whatever its
    // state was before the pause.
    ~CollectorPause() {
        if (vm_) brindle_gc_setenabled(vm_, true);
    }
    // A copy would switch the collector on at its own end, while the scope of the first object
    // still relies on the pause.
    CollectorPause(const CollectorPause &) = delete;
    CollectorPause &operator=(const CollectorPause &) = delete;

  private:
    // Borrowed, and may be null; the machine has to outlive the scope.
    brindle_vm *vm_;
};

// The accessor member of a script variable, or none.
brindle_function_t *accessorOf(brindle_instance_t *instance, const char *name) {
    // Ordinary methods are closures too, so the tag is checked before a caller may use `special`
    // (getter at 0, setter at 1) or the variable index.
    brindle_closure_t *member = brindle_instance_lookup_closure(instance, name);
    return member && member->f && member->f->tag == EXEC_TYPE_SPECIAL ? member->f : nullptr;
}

// The application object's answer by selector, when it has one.
template <class R, class... Args> R askApplication(const char *selector, R fallback, Args... args) {
    // The selector is looked up at run time, so the argument types given here have to match the
    // method's signature exactly; callers cast or pick the types for that reason.
    UIApplication *app = UIApplication::sharedApplication();
    if (!app || !app->respondsToSelector(SEL(selector))) return fallback;
    return pavo::objc::send<R>(app, SEL(selector), args...);
}

} // namespace

// ---- creation ----

void PAVOCustomView::registerClass(pavo::objc::ClassBuilder<PAVOCustomView> &b) {
    // The attribute strings use the Objective-C encoding: & retained, W weak, N nonatomic.
    // runtimeInstance is the one property without N, in keeping with the mutex its accessors take.
    // Names in the script list have to match registered properties or selectors.
    b.property("customViewTemplateID", &PAVOCustomView::customViewTemplateID,
               &PAVOCustomView::setCustomViewTemplateID, "N")
        .property("runtimeInstance", &PAVOCustomView::runtimeInstance, &PAVOCustomView::setRuntimeInstance,
                  "&")
        .property("identifier", &PAVOCustomView::identifier, &PAVOCustomView::setIdentifier, "&,N")
        .property("container", &PAVOCustomView::container, &PAVOCustomView::setContainer, "W,N")
        .property("cell", &PAVOCustomView::cell, &PAVOCustomView::setCell, "W,N")
        .property("fakeTintColor", &PAVOCustomView::fakeTintColor, &PAVOCustomView::setFakeTintColor, "&,N")
        .property("customViewConfigurator", &PAVOCustomView::customViewConfigurator,
                  &PAVOCustomView::setCustomViewConfigurator, "N")
        .property("ivarMapping", &PAVOCustomView::ivarMapping, &PAVOCustomView::setIvarMapping, "&,N")
        .readonlyProperty("exposedProperties", &PAVOCustomView::exposedProperties, "N")
        .readonlyProperty("dynamicProperties", &PAVOCustomView::dynamicProperties, "N")
        .readonlyProperty("customViewExposedProperties", &PAVOCustomView::customViewExposedProperties, "N")
        .readonlyProperty("view", &PAVOCustomView::view, "N")
        .method("setProject:", &PAVOCustomView::setProject)
        .method("setRuntime:", &PAVOCustomView::setRuntime)
        .method("setUpViewHierarchy", &PAVOCustomView::setUpViewHierarchy)
        .method("objectDidInitialized", &PAVOCustomView::objectDidInitialized)
        .method("dynamicPropertyForKey:", &PAVOCustomView::dynamicPropertyForKey)
        .method("containsPropertyWithName:objCType:", &PAVOCustomView::containsPropertyWithName_objCType)
        .method("valueForExposedProperty:", &PAVOCustomView::valueForExposedProperty)
        .method("setValue:forExposedProperty:", &PAVOCustomView::setValue_forExposedProperty)
        .method("instanceForChildID:", &PAVOCustomView::instanceForChildID)
        .method("connectRuntimeInstance:", &PAVOCustomView::connectRuntimeInstance)
        .method("propagateEvent:arg:", &PAVOCustomView::propagateEvent_arg)
        .method("copyWithZone:", &PAVOCustomView::copyWithZone)
        .method("systemLayoutSizeFittingSize:", &PAVOCustomView::systemLayoutSizeFittingSize)
        .classMethod("defaultProperties", &PAVOCustomView::defaultProperties)
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("CustomView", {"identifier",
                                "customViewTemplateID",
                                "exposedProperties",
                                "instanceForChildID:",
                                "propagateEvent:arg:",
                                {"setValue:forExposedProperty:", "setValueForExposedProperty"},
                                "valueForExposedProperty:",
                                "customViewExposedProperties",
                                "fakeTintColor"});
}

// Starts transparent, flexible in both directions and without a template, so no child is made
// until a template ID is set.
Ref<UIView> PAVOCustomView::initWithFrame(CGRect frame) {
    if (!UIView::initWithFrame(frame)) return nullptr;
    templateID_ = kNoTemplate;
    setOpaque(NO);
    setBackgroundColor(nullptr);
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    ownValues_ = NSMutableDictionary::dictionary();
    return Ref<UIView>(this);
}

// Makes a new dictionary on each call, so a caller may change the result without affecting the
// next one.
Ref<NSMutableDictionary> PAVOCustomView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSValue::valueWithCGRect({{0, 0}, {100, 100}}), MKGeometryFrameKey());
    return d;
}

// The view's own project goes first, held weakly; once it is gone or was not set, the running
// project is used. The answer can still be null, so callers test it.
Ref<MKProject> PAVOCustomView::project() const {
    if (Ref<NSObject> own = project_.lock()) return Ref<MKProject>(dynamic_cast<MKProject *>(own.get()));
    Ref<NSObject> running = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(running.get()));
}

// Stores the project and rebuilds nothing. To have children come from it, set it before the
// template ID, as copy does.
void PAVOCustomView::setProject(NSObject *project) {
    project_ = project;
}

// ---- the template ----

void PAVOCustomView::setCustomViewTemplateID(uint32_t templateID) {
    // Rebuilds even when the ID is unchanged, which replaces the children and puts the own values
    // back to their initial ones.
    templateID_ = templateID;
    setUpViewHierarchy();
}

// Works in a fixed order: drop the old children, make the new ones, write the initial values bound
// to children, then fill the own values. Bound writes need the children in internalObjects_, so
// they can't come earlier.
void PAVOCustomView::setUpViewHierarchy() {
    // Without a template the present subviews and values stay as they are.
    if (templateID_ == kNoTemplate) return;
    internalObjects_.clear();
    // Walks a copy of the list, because removeFromSuperview changes the real one during the loop.
    for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(subviewList())) {
        // Unbinds the child first, so that it lets go of its runtime instance even if someone else
        // still holds the view.
        if (sub->respondsToSelector(SEL("setRuntimeInstance:")))
            pavo::objc::send(sub.get(), SEL("setRuntimeInstance:"),
                             static_cast<PAVORuntimeInstance *>(nullptr));
        sub->removeFromSuperview();
    }
    Ref<MKProject> p = project();
    if (p) {
        Ref<NSMutableArray> controls = p->layout()->UIControlsIn(templateID_);
        for (NSUInteger i = 0; controls && i < controls->count(); ++i) {
            uint32_t childID = numberOf(controls->objectAtIndex(i));
            // The child is made without a runtime instance. An ID that yields no object is left
            // out of the map, so later lookups of it find nothing.
            Ref<NSObject> child = p->controls()->newInstanceOf_runtime(childID, nullptr);
            if (!child) continue;
            // The map holds the child weakly and addSubview is what keeps a view alive; a child
            // that is no view lasts only as long as another owner holds it.
            internalObjects_[childID] = Weak<NSObject>(child);
            if (auto *view = dynamic_cast<UIView *>(child.get())) addSubview(view);
        }
    }
    // Own values are filled below, so a bound row never lands in an old own entry.
    ownValues_ = NSMutableDictionary::dictionary();
    Ref<NSMutableArray> rows = exposedProperties();
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        if (!row || isOwnRow(row)) continue;
        // A bound row without an initial value is skipped, so the child keeps the value it was
        // made with.
        if (NSObject *initial = row->objectForKey("INITIAL_VALUE"_ns))
            writeExposed(initial, stringOf(row->objectForKey("PROPERTY_NAME"_ns)));
    }
    for (NSUInteger i = 0; rows && i < rows->count(); ++i) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        if (!row || !isOwnRow(row)) continue;
        NSObject *initial = row->objectForKey("INITIAL_VALUE"_ns);
        // NSNull takes the place of a missing initial value: a dictionary can't store null, and
        // the entry itself is what makes the name known as an own property.
        ownValues_->setObject_forKey(initial ? initial : NSNull::null(),
                                     stringOf(row->objectForKey("PROPERTY_NAME"_ns)));
    }
    // The template shown as itself draws beyond its bounds like the editor does.
    setClipsToBounds(pavo::bridge::objectIDOf(this) != templateID_);
}

// ---- exposed properties ----

Ref<NSMutableArray> PAVOCustomView::exposedProperties() const {
    // Asks the project on each call instead of keeping the rows. Null means that there is no
    // template or no project, which callers have to tell from an empty list.
    if (templateID_ == kNoTemplate) return nullptr;
    Ref<MKProject> p = project();
    return p ? p->customViews()->exposedPropertiesIn_type_onlyID(templateID_, MKExposedPropertyAll, NO)
             : nullptr;
}

// Searches the rows in order, and the first one with this name wins. Own and bound properties are
// treated alike, and a row without TYPE reports 0.
Ref<NSDictionary> PAVOCustomView::dynamicPropertyForKey(NSString *key) const {
    Ref<NSMutableArray> rows = exposedProperties();
    if (!key || !rows) return nullptr;
    for (const Ref<NSObject> &r : *rows) {
        auto *row = dynamic_cast<NSDictionary *>(r.get());
        if (!row || !stringOf(row->objectForKey("PROPERTY_NAME"_ns))->isEqual(key)) continue;
        NSObject *type = row->objectForKey("TYPE"_ns);
        return NSDictionary::dictionaryWithPairs(
            {{"NAME"_ns.get(), key}, {"TYPE"_ns.get(), type ? type : NSNumber::numberWithInt(0).get()}});
    }
    return nullptr;
}

// An own value reports type 0, whatever its row says; a bound one reports the row's TYPE, or 0
// without one. `type` may be null and is left untouched when the answer is NO.
BOOL PAVOCustomView::containsPropertyWithName_objCType(NSString *name, uint32_t *type) const {
    if (!name) return NO;
    if (ownValues_ && ownValues_->objectForKey(name)) {
        if (type) *type = 0;
        return YES;
    }
    Ref<NSDictionary> row = boundRow(name);
    if (!row) return NO;
    if (type) *type = numberOf(row->objectForKey("TYPE"_ns), 0);
    return YES;
}

// Null can mean an unknown name, a missing child or an empty value; callers that need to tell
// these apart use the BOOL of readExposed.
Ref<NSObject> PAVOCustomView::valueForExposedProperty(NSString *name) {
    Ref<NSObject> value;
    readExposed(name, &value);
    return value;
}

// Drops the answer of writeExposed, so a name that is neither own nor bound changes nothing and
// raises no error.
void PAVOCustomView::setValue_forExposedProperty(NSObject *value, NSString *name) {
    writeExposed(value, name);
}

// Looks the row up anew on each call; null without a name, a project or a template.
Ref<NSDictionary> PAVOCustomView::boundRow(NSString *name) const {
    Ref<MKProject> p = project();
    if (!name || !p || templateID_ == kNoTemplate) return nullptr;
    return p->customViews()->infoExposedProperty_in(name, templateID_);
}

// Finds the object behind a child ID. The template's own ID means this view, and direct children
// come from the map. A deeper control is reached through its parents: with template 10 holding 20,
// 20 holding 30 and 30 holding 40, asking for 40 collects the path 40, 30, 20, takes 20 from the
// map, then looks for 30 among its subviews and for 40 among those of 30.
NSObject *PAVOCustomView::resolveChild(uint32_t childID) const {
    if (childID == templateID_) return const_cast<PAVOCustomView *>(this);
    if (Ref<NSObject> known = objectForChild(childID)) return known.get();
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    // The child's chain of controls up to the template, nearest first; a
    // damaged tree that loops ends the walk.
    std::vector<uint32_t> path{childID}, passed{childID};
    uint32_t parent = p->IDParentOf(childID);
    while (parent != kNone && parent != templateID_) {
        if (std::find(passed.begin(), passed.end(), parent) != passed.end()) return nullptr;
        passed.push_back(parent);
        // Parents of other types are passed over, since the way down goes from one control's view
        // to the next. They still count as passed, for the loop check above.
        if (p->objectTypeOf(parent) == UI_CONTROL) path.push_back(parent);
        parent = p->IDParentOf(parent);
    }
    // kNone means that the child lies outside this template. A path of one entry is a direct child
    // that the map has already failed to give, so there is nothing to descend from.
    if (parent == kNone || path.size() < 2) return nullptr;
    Ref<NSObject> current = objectForChild(path.back());
    if (!current) return nullptr;
    // Counts down from the entry before the last, as the last is `current` already: with three
    // entries i takes the values 1 and 0.
    for (size_t i = path.size() - 1; i-- > 0;) {
        auto *view = dynamic_cast<UIView *>(current.get());
        if (!view) break;
        for (const Ref<UIView> &sub : view->subviewList())
            if (pavo::bridge::objectIDOf(sub) == path[i]) {
                current = Ref<NSObject>(sub.get());
                break;
            }
    }
    // Borrowed: the view hierarchy keeps it alive.
    return current.get();
}

// Null both for an ID that was not entered and for one whose object has been released meanwhile.
Ref<NSObject> PAVOCustomView::objectForChild(uint32_t childID) const {
    auto it = internalObjects_.find(childID);
    return it == internalObjects_.end() ? nullptr : it->second.lock();
}

// The BOOL tells whether the name is known, the value what it holds. An empty key path gives the
// child itself, one starting with "@" a script variable, and anything else is read from the child
// with key-value coding.
BOOL PAVOCustomView::readExposed(NSString *name, Ref<NSObject> *value) {
    *value = nullptr;
    if (!name) return NO;
    // An own property without a value comes back as the NSNull object stored for it, not as null.
    if (NSObject *own = ownValues_ ? ownValues_->objectForKey(name) : nullptr) {
        *value = Ref<NSObject>(own);
        return YES;
    }
    Ref<NSDictionary> row = boundRow(name);
    if (!row) return NO;
    Ref<NSObject> child(resolveChild(numberOf(row->objectForKey("INTERNAL_ID"_ns))));
    Ref<NSString> keyPath = stringOf(row->objectForKey("KEYPATH"_ns));
    std::string path = keyPath->utf8();
    // The property exists even though its child doesn't, so the answer is YES with a null value;
    // valueForKey then doesn't go on to ask UIView.
    if (!child) return YES;
    if (!path.empty() && path[0] == '@')
        *value = readScriptVariable(child, keyPath, name);
    else if (!path.empty())
        *value = child->valueForKey(keyPath); // the whole path as one key
    else
        *value = child;
    return YES;
}

// Mirrors readExposed. YES means that the name was found, not that the value arrived: a missing
// child or a failed conversion also gives YES. setValue_forUndefinedKey relies on NO to pass the
// key on to the property helper.
BOOL PAVOCustomView::writeExposed(NSObject *value, NSString *name) {
    if (!name) return NO;
    if (ownValues_ && ownValues_->objectForKey(name)) {
        // Null takes the entry out, after which the name no longer counts as own; passing NSNull
        // clears the value and keeps the name.
        if (value)
            ownValues_->setObject_forKey(value, name);
        else
            ownValues_->removeObjectForKey(name);
        return YES;
    }
    Ref<NSDictionary> row = boundRow(name);
    if (!row) return NO;
    uint32_t childID = numberOf(row->objectForKey("INTERNAL_ID"_ns));
    Ref<NSString> keyPath = stringOf(row->objectForKey("KEYPATH"_ns));
    std::string path = keyPath->utf8();
    if (path.empty()) {
        // The property is the child itself: later reads and lookups of that ID give the new object.
        internalObjects_[childID] = Weak<NSObject>(value);
        return YES;
    }
    Ref<NSObject> child(resolveChild(childID));
    // path[0] exists here, because the empty path returned above.
    if (path[0] == '@') {
        if (child) writeScriptVariable(child, keyPath, name, value);
        return YES;
    }
    // The child may be null here; writeKeyPath then skips the write but still tells the container
    // of the change.
    writeKeyPath(child, keyPath, name, value, dynamic_cast<NSNumber *>(row->objectForKey("TYPE"_ns)));
    return YES;
}

// Converts the value to the type the application names for this key of the child's class, then
// sets it on the child. The row's TYPE plays no part in the choice.
void PAVOCustomView::writeKeyPath(NSObject *child, NSString *keyPath, NSString *name, NSObject *value,
                                  NSNumber *) {
    Ref<NSObject> converted(value);
    Ref<NSString> childClass = NSString::fromUTF8(child ? child->getClass()->name() : "");
    if (child && value) {
        bridge_type_tag valueTag = bridge_id2type(value);
        // The fallback 0 stands for an unknown type, so without an answer from the application the
        // value goes through unconverted.
        bridge_type_tag propertyTag =
            askApplication<bridge_type_tag>("exposedPropertyTypeForClass:key:", 0, childClass.get(), keyPath);
        // A property the bridge has no type for, or one of any object, takes the value as it is.
        if (propertyTag != 0 && propertyTag != 16 && propertyTag != kAnyObjectTag &&
            propertyTag != valueTag) {
            // Cleared first, so that when neither converter below gives a result, null is written
            // and not a value of the wrong type.
            converted = nullptr;
            // Two attempts: the class of the property's type converts from the value's type, and
            // if that gives nothing, the child's class is asked to convert to the property's type.
            Class target = bridge_type2class(propertyTag, value);
            const SEL from("convertValue:fromType:destinationObject:"),
                to("convertValue:toType:destinationObject:");
            if (target && target->respondsToSelector(from))
                converted = pavo::objc::send<Ref<NSObject>>(target, from, value, uint32_t(valueTag), child);
            if (!converted && child->getClass()->respondsToSelector(to))
                converted = pavo::objc::send<Ref<NSObject>>(child->getClass(), to, value,
                                                            uint32_t(propertyTag), child);
        }
    }
    // The exposed key can differ from the real one; the application may name the real path,
    // otherwise the key path is used as it stands.
    Ref<NSString> realPath =
        askApplication<Ref<NSString>>("exposedPropertyNameForClass:key:", nullptr, childClass.get(), keyPath);
    if (!realPath) realPath = Ref<NSString>(keyPath);
    // Kept in a strong reference across the write, because the container property is weak and
    // setting a value can run code that releases the container.
    Ref<UIView> host = container();
    try {
        // Observers of the container are told under the exposed name, not under the child's key
        // path; the two calls have to enclose the write.
        if (host) host->willChangeValueForKey(name);
        // Project data reaches only declared keys and the undefined-key handlers.
        if (child) pavo::bridge::setDeclaredValueForKeyPath(child, realPath, converted);
        if (host) host->didChangeValueForKey(name);
    } catch (const NSException &e) {
        // A key the child refuses is logged and goes no further, so one bad property doesn't stop
        // the caller.
        logSetFailure(e.reason());
    }
}

// Reads from the child's script instance, but on the machine of this view's runtime instance, so
// both have to be bound. Null when either is missing, the machine is aborted or the variable has
// no accessor.
Ref<NSObject> PAVOCustomView::readScriptVariable(NSObject *child, NSString *keyPath, NSString *name) {
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    brindle_vm *vm = own ? own->vm() : nullptr;
    if (!vm || brindle_vm_isaborted(vm)) return nullptr;
    Ref<PAVORuntimeInstance> childRuntime = runtime_instance_of(child);
    brindle_instance_t *instance = childRuntime ? childRuntime->instance() : nullptr;
    if (!instance) return nullptr;
    // The mapping turns a key path into a variable name: if "@a" is mapped to "count", `count` is
    // read; without an entry the exposed name serves as the variable name.
    auto *mapped = ivarMapping_ ? dynamic_cast<NSString *>(ivarMapping_->objectForKey(keyPath)) : nullptr;
    std::string variable = (mapped ? mapped : name)->utf8();
    brindle_function_t *accessor = accessorOf(instance, variable.c_str());
    if (!accessor) return nullptr;
    brindle_value_t result = brindle_value_from_null();
    // A getter goes before the stored value, as it may compute one. It runs on the child's
    // instance and gets the exposed name as its argument; a failed run gives null.
    if (brindle_closure_t *getter = accessor->special[0]) {
        brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, name, 23);
        if (!brindle_vm_runclosure(vm, getter, brindle_value_from_object(instance), &arg, 1)) return nullptr;
        result = brindle_vm_result(vm);
    } else if (accessor->index < instance->nivars) {
        // The index was checked against the number of variables of this instance, which keeps the
        // access inside the array.
        result = instance->ivars[accessor->index];
    } else {
        return nullptr;
    }
    return brindle2obj_gcsafe(vm, result, kAnyObjectTag);
}

// Takes the same way to the variable as readScriptVariable, with the same mapping, so a value is
// written where it will be read. With no machine, instance or accessor the write is dropped.
void PAVOCustomView::writeScriptVariable(NSObject *child, NSString *keyPath, NSString *name,
                                         NSObject *value) {
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    brindle_vm *vm = own ? own->vm() : nullptr;
    if (!vm || brindle_vm_isaborted(vm)) return;
    Ref<PAVORuntimeInstance> childRuntime = runtime_instance_of(child);
    brindle_instance_t *instance = childRuntime ? childRuntime->instance() : nullptr;
    if (!instance) return;
    auto *mapped = ivarMapping_ ? dynamic_cast<NSString *>(ivarMapping_->objectForKey(keyPath)) : nullptr;
    std::string variable = (mapped ? mapped : name)->utf8();
    brindle_function_t *accessor = accessorOf(instance, variable.c_str());
    if (!accessor) return;
    // Until the setter or the variable takes it, the converted value is held by a local alone; the
    // pause spans the conversion and the store.
    CollectorPause pause(vm);
    brindle_value_t converted = bridge_objc2brindle_gcsafe(vm, value, kAnyObjectTag);
    // A setter goes before the direct store, so the script's own checks and side effects take
    // place.
    if (brindle_closure_t *setter = accessor->special[1])
        brindle_vm_runclosure(vm, setter, brindle_value_from_object(instance), &converted, 1);
    else if (accessor->index < instance->nivars)
        brindle_instance_setivar(instance, accessor->index, converted);
}

// Prefers the project's log and falls back to the system log, so a failure is noted even when no
// project can be reached.
void PAVOCustomView::logSetFailure(const std::string &reason) const {
    Ref<MKProject> p = project();
    if (p && p->log())
        p->log()->addEntry_message_type_dict("Unable to set value in CustomView"_ns,
                                             NSString::fromUTF8(reason), 3, nullptr);
    else
        pavo::project::systemLog("Unable to set value in CustomView: " + reason);
}

// ---- key-value coding ----

Ref<NSObject> PAVOCustomView::valueForKey(NSString *key) {
    // Exposed names go before native ones: a template property called "alpha" hides the view's own
    // alpha when read this way.
    Ref<NSObject> value;
    if (readExposed(key, &value)) return value;
    return UIView::valueForKey(key);
}

void PAVOCustomView::setValue_forKey(NSObject *value, NSString *key) {
    try {
        // Unlike reading, writing tries the native keys first. An exposed name is reached through
        // setValue_forUndefinedKey, which key-value coding calls for keys the class doesn't have.
        UIView::setValue_forKey(value, key);
    } catch (const NSException &e) {
        logSetFailure(e.reason());
    }
}

// The two fixed keys are taken before the exposed names, so a template property of the same name
// isn't reached from here.
void PAVOCustomView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    std::string k = key ? key->utf8() : std::string();
    if (k == "fakeTintColorValue") {
        setFakeTintColor(value);
        return;
    }
    if (k == "IVAR_MAPPING") {
        setIvarMapping(dynamic_cast<NSDictionary *>(value));
        return;
    }
    if (writeExposed(value, key)) return;
    // Last resort for names that are neither fixed, own nor bound.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// Needs no look at the exposed names: valueForKey has tried them before UIView gets to report the
// key as undefined.
Ref<NSObject> PAVOCustomView::valueForUndefinedKey(NSString *key) {
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// Keeps the value as given and derives the tint colour from it. Null, or a value that gives no
// colour, sets a null tint, with which UIKit inherits the colour of the superview.
void PAVOCustomView::setFakeTintColor(NSObject *value) {
    fakeTintColor_ = value;
    Ref<NSObject> color;
    const SEL resolve("colorWithValue:runtime:");
    if (value && UIColor::class_()->respondsToSelector(resolve))
        color = pavo::objc::send<Ref<NSObject>>(UIColor::class_(), resolve, value,
                                                static_cast<NSObject *>(nullptr));
    setTintColor(dynamic_cast<UIColor *>(color.get()));
}

// Objects of the template that are not controls are made here on first request and not with the
// hierarchy. The ID has to be in the template's list, so IDs from elsewhere give null and create
// nothing.
Ref<NSObject> PAVOCustomView::instanceForChildID(uint32_t objectID) {
    if (templateID_ == kNoTemplate) return nullptr;
    if (Ref<NSObject> known = objectForChild(objectID)) return known;
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSMutableArray> nonVisual = p->layout()->NonUIObjectsIn(templateID_);
    bool listed = false;
    for (NSUInteger i = 0; nonVisual && i < nonVisual->count() && !listed; ++i)
        listed = numberOf(nonVisual->objectAtIndex(i)) == objectID;
    if (!listed) return nullptr;
    auto *factory = dynamic_cast<PAVORuntimeDelegate *>(UIApplication::sharedApplication());
    if (!factory) return nullptr;
    Ref<NSObject> made = factory->createObjectWithID_container_error_useCache(objectID, this, nullptr, NO);
    // The map doesn't keep the object alive; the caller or the new object's other owners do. Once
    // it is gone, the next request makes another.
    if (made) internalObjects_[objectID] = Weak<NSObject>(made);
    return made;
}

// ---- script side ----

Ref<PAVORuntimeInstance> PAVOCustomView::runtimeInstance() const {
    // Returns a strong reference taken under the lock, so the caller's instance stays valid when
    // another thread replaces it right after.
    std::lock_guard lock(runtimeMutex_);
    return runtimeInstance_;
}

// Only swaps the reference; the container is initialised by connectRuntimeInstance and not here.
void PAVOCustomView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard lock(runtimeMutex_);
    runtimeInstance_ = runtimeInstance;
}

// Uses the given instance for its machine alone: the view gets a new script object of its own
// class and doesn't adopt the given one. Null unbinds, and the current instance is accepted
// without work.
BOOL PAVOCustomView::connectRuntimeInstance(PAVORuntimeInstance *given) {
    Ref<PAVORuntimeInstance> current = runtimeInstance();
    if (given == current.get()) return YES;
    if (!given) {
        setRuntimeInstance(nullptr);
        return YES;
    }
    brindle_vm *vm = given->vm();
    if (!vm) return NO;
    Ref<NSString> templateName;
    if (Ref<MKProject> p = project()) templateName = p->nameForObjectID(pavo::bridge::objectIDOf(this));
    // The script class is named after this view's project object with an underscore in front, so
    // an object named "Card" looks for "_Card".
    std::string className = "_" + (templateName ? templateName->utf8() : std::string("(null)"));
    brindle_class_t *cls = nullptr;
    // An instance already bound under the same class name supplies the class directly, which saves
    // the lookup among the machine's globals.
    if (current && current->instance() && current->instance()->instance_class &&
        current->instance()->instance_class->identifier &&
        className == current->instance()->instance_class->identifier)
        cls = current->instance()->instance_class;
    if (!cls) {
        brindle_value_t global = brindle_vm_getvalue(vm, className.c_str(), uint32_t(className.size()));
        if (brindle_value_isnull_any(global) || brindle_value_iserror(global)) {
            pavo::project::systemLog("(connectRuntimeInstance) Unable to retrieve class for CustomView: " +
                                     className);
            return NO;
        }
        if (!brindle_value_isclass(global)) {
            pavo::project::systemLog("Unable to extract class for CustomView: " + className);
            return NO;
        }
        cls = BRINDLE_AS_CLASS(global);
    }
    // From here until the wrapping below, nothing but a local holds the new instance.
    CollectorPause pause(vm);
    brindle_instance_t *instance = brindle_instance_new(vm, cls);
    if (!instance) return NO;
    if (!runtime_wrap_native_object_instance(vm, this, pavo::bridge::objectIDOf(this), instance)) return NO;
    // Read again, because `current` dates from before the wrapping. The containerInited check
    // keeps the container from being initialised twice.
    Ref<PAVORuntimeInstance> attached = runtimeInstance();
    if (attached && !attached->containerInited()) attached->initContainer(this);
    return YES;
}

// Hands an event to the container, with this view as its sender. Without a container that answers
// the selector, the event is dropped.
void PAVOCustomView::propagateEvent_arg(NSString *name, brindle_object_t *arg) {
    Ref<UIView> host = container();
    const SEL execute("executeEvent:arg:view:");
    if (!host || !host->respondsToSelector(execute)) return;
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    // The view's own machine goes first; a view that isn't bound borrows the container's, as a
    // machine is needed to build the argument list.
    if (!own)
        if (auto *hosting = dynamic_cast<PAVORuntimeInstanceProtocol *>(host.get()))
            own = hosting->runtimeInstance();
    brindle_vm *vm = own ? own->vm() : nullptr;
    CollectorPause pause(vm);
    // Containers read the argument as the List of the event's arguments; any
    // other object a script passes is the event's one argument.
    void *list = arg;
    // Null stays null and a List passes unchanged; any other object is put into a new List of one.
    // With no machine to make that List, the event goes out without arguments.
    if (arg && arg->isa != brindle_class_list) {
        brindle_list_t *one = vm ? brindle_list_new(vm, 1) : nullptr;
        if (one) brindle_array_push(one->array, brindle_value_from_object(arg));
        list = one;
    }
    pavo::objc::send(host.get(), execute, name, list, static_cast<NSObject *>(this));
}

// ---- copying ----

Ref<NSObject> PAVOCustomView::copy() const {
    // Allocates through the runtime class, so a subclass copies to its own kind. Children and
    // exposed values of the copy are made afresh from the template and don't take over the present
    // state of this view.
    Ref<UIView> made = pavo::objc::cast<UIView>(getClass()->alloc()->init());
    auto *copy = dynamic_cast<PAVOCustomView *>(made.get());
    if (!copy) return nullptr;
    // Has to precede the template ID, which builds the children from whatever project the copy can
    // reach at that moment.
    if (Ref<NSObject> p = project_.lock()) copy->setProject(p);
    copy->setFrame(frame());
    // Also set before the template ID: the build ends by comparing the two IDs to decide on
    // clipping.
    pavo::bridge::setObjectIDOf(copy, pavo::bridge::objectIDOf(const_cast<PAVOCustomView *>(this)));
    copy->setCustomViewTemplateID(templateID_);
    copy->setFakeTintColor(fakeTintColor_);
    copy->setIdentifier(identifier_);
    copy->setCustomViewConfigurator(configurator_);
    copy->setAutoresizingMask(autoresizingMask());
    copy->setBackgroundColor(backgroundColor());
    // Comes after setFakeTintColor, which sets a tint colour too; in this order the colour now in
    // use wins.
    copy->setTintColor(tintColor());
    copy->setAlpha(alpha());
    copy->setOpaque(isOpaque());
    copy->setHidden(isHidden());
    copy->setTransform(transform());
    copy->setUserInteractionEnabled(isUserInteractionEnabled());
    copy->setExclusiveTouch(isExclusiveTouch());
    copy->setMultipleTouchEnabled(isMultipleTouchEnabled());
    // A recognizer belongs to one view at a time: adding moves it, so the
    // recognizers end on the last copy made.
    for (const Ref<UIGestureRecognizer> &recognizer : gestureRecognizerList())
        copy->addGestureRecognizer(recognizer.get());
    CALayer *from = layer(), *to = copy->layer();
    to->setBackgroundColor(from->backgroundColor());
    to->setBorderColor(from->borderColor());
    to->setBorderWidth(from->borderWidth());
    to->setCornerRadius(from->cornerRadius());
    to->setShadowColor(from->shadowColor());
    to->setShadowOffset(from->shadowOffset());
    to->setShadowRadius(from->shadowRadius());
    to->setShadowOpacity(from->shadowOpacity());
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    // Without a script instance or a machine the copy stays unbound and can be connected later.
    if (own && own->instance() && own->vm()) {
        brindle_vm *vm = own->vm();
        // The clone is not tied to the copy until its data is set below, so the collector waits
        // until then.
        CollectorPause pause(vm);
        brindle_instance_t *clone = brindle_instance_clone(vm, own->instance());
        if (clone) {
            // The machine's copy came with a stand-in the factory made; the clone takes the copy instead,
            // retained as every instance holds its object.
            if (auto *standIn = static_cast<NSObject *>(clone->xdata)) standIn->release();
            copy->retain();
            copy->brindleInstance_ = clone;
            brindle_instance_setxdata(clone, copy);
            copy->setRuntimeInstance(PAVORuntimeInstance::alloc()->initWithInstance_vm(clone, vm));
        }
    }
    return made;
}

// ---- layout and touches ----

void PAVOCustomView::willMoveToWindow(UIWindow *window) {
    // Checks for a template nested in itself when entering a window, as the chain of superviews is
    // known by then. With "Card" (5) holding "List" (7) holding "Card" (5), the inner card walks
    // up, builds "Card > List", meets its own ID and reports "Card > List > Card".
    UIView::willMoveToWindow(window);
    // Leaving a window needs no check. An inner view that was emptied has no subviews left, so it
    // returns here next time and isn't reported again.
    if (!window || templateID_ == kNoTemplate || subviewList().empty()) return;
    std::string path;
    for (UIView *up = superview(); up; up = up->superview()) {
        auto *outer = dynamic_cast<PAVOCustomView *>(up);
        if (!outer) continue;
        Ref<MKProject> p = project();
        Ref<NSString> name = p ? p->nameForObjectID(outer->customViewTemplateID()) : nullptr;
        // Walking goes outwards, so each name is put in front and the path reads from the
        // outermost view to the inner one.
        path = (name ? name->utf8() : std::to_string(outer->customViewTemplateID())) +
               (path.empty() ? "" : " > ") + path;
        if (outer->customViewTemplateID() != templateID_) continue;
        const std::string own = name ? name->utf8() : std::to_string(templateID_);
        const std::string title = "Unable to create \"" + own + "\"";
        const std::string message = "template " + std::to_string(templateID_) + " contains itself (" + path +
                                    " > " + own + "); the inner one is left empty";
        if (p && p->log())
            p->log()->addEntry_message_type_dict(NSString::fromUTF8(title), NSString::fromUTF8(message), 3,
                                                 nullptr);
        else
            pavo::project::systemLog(title + ": " + message);
        // Empties the view in the same way as setUpViewHierarchy, including the unbinding; the
        // template ID stays set.
        internalObjects_.clear();
        for (const Ref<UIView> &sub : std::vector<Ref<UIView>>(subviewList())) {
            if (sub->respondsToSelector(SEL("setRuntimeInstance:")))
                pavo::objc::send(sub.get(), SEL("setRuntimeInstance:"),
                                 static_cast<PAVORuntimeInstance *>(nullptr));
            sub->removeFromSuperview();
        }
        return;
    }
}

void PAVOCustomView::layoutSubviews() {
    UIView::layoutSubviews();
    FlexLayout *layout = flexLayout();
    if (!layout || !layout->isEnabled()) return;
    UIView *super = superview();
    // When the superview runs a flex layout too, that one has settled this view's frame, so the
    // children are laid out inside it without changing it.
    if (super && super->flexLayout() && super->flexLayout()->isEnabled()) {
        FlexLayout_PAVOKit::applyLayoutPreservingFrameAndOrigin(layout);
        return;
    }
    using pavo::flex::FlexDirection;
    using pavo::flex::Length;
    // As the root of a layout, the view fixes its size across the main axis and lets the content
    // decide along it: with bounds of 320 by 100, a column gets width 320 and a free height, a row
    // height 100 and a free width.
    FlexDirection direction = layout->node().style().flexDirection;
    CGSize size = bounds().size;
    if (direction == FlexDirection::Column || direction == FlexDirection::ColumnReverse) {
        // Both lengths are set on each pass, since a pass in the other direction would have left
        // the opposite one fixed.
        layout->setLength(FlexLengthSlot::Width, Length::points(float(size.width)));
        layout->setLength(FlexLengthSlot::Height, Length::undefined());
        layout->applyLayoutPreservingOrigin_dimensionFlexibility(YES, FlexDimensionFlexibilityFlexibleHeight);
    } else {
        layout->setLength(FlexLengthSlot::Width, Length::undefined());
        layout->setLength(FlexLengthSlot::Height, Length::points(float(size.height)));
        layout->applyLayoutPreservingOrigin_dimensionFlexibility(YES, FlexDimensionFlexibilityFlexibleWidth);
    }
}

// Asks an optional handler found by selector. False means that there is none or that it declined,
// and the caller passes the touch on to UIView.
bool PAVOCustomView::askTouchHandler(const char *selector, NSSet *touches, UIEvent *event) {
    if (!respondsToSelector(SEL(selector))) return false;
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    // As objects: a pointer to a class the sender cannot see whole would travel as a raw pointer.
    return pavo::objc::send<BOOL>(this, SEL(selector), static_cast<NSObject *>(touches),
                                  static_cast<NSObject *>(event), static_cast<NSObject *>(own.get()));
}

// A handler that answers YES keeps the touch here; otherwise UIView's version runs, which hands it
// up the responder chain. Each phase asks its own handler, so taking the start of a touch doesn't
// claim its later phases.
void PAVOCustomView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    if (!askTouchHandler("pavoEventTouchesBegan:withEvent:runtimeInstance:", touches, event))
        UIView::touchesBegan_withEvent(touches, event);
}

void PAVOCustomView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (!askTouchHandler("pavoEventTouchesMoved:withEvent:runtimeInstance:", touches, event))
        UIView::touchesMoved_withEvent(touches, event);
}

void PAVOCustomView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (!askTouchHandler("pavoEventTouchesEnded:withEvent:runtimeInstance:", touches, event))
        UIView::touchesEnded_withEvent(touches, event);
}

// Cancellation has its own handler and doesn't run the one for the end of a touch, so state set up
// at the start has to be cleared in both.
void PAVOCustomView::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (!askTouchHandler("pavoEventTouchesCancelled:withEvent:runtimeInstance:", touches, event))
        UIView::touchesCancelled_withEvent(touches, event);
}
