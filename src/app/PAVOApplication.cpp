/*
 * Turns the numeric IDs of a project into live objects and answers the script bridge's questions
 * about classes, tags and exposed names. An ID goes first to the container, which may already hold
 * an instance; otherwise the project's type for that ID picks the component that builds it, and
 * controls and gesture recognizers are then attached to the container. Exceptions raised while
 * building end as a null result plus a log entry, so callers must expect null. Class questions
 * rest on two tables: one maps real class names to entries holding exposed names, the other is an
 * ordered list whose positions serve as tags.
 */
#include "app/PAVOApplication.h"

#include "app/UIViewController_PAVOKit.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOBinding.h"
#include "brindle/brindle_callstack.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "project/MKProject.h"
#include "project/MKProjectAnimation.h"
#include "project/MKProjectAssets.h"
#include "project/MKProjectBinding.h"
#include "project/MKProjectCache.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectDataSet.h"
#include "project/MKProjectLog.h"
#include "project/MKProjectObjectType.h"
#include "project/SystemLog.h"
#include "project/UIImage_MKProject.h"

#include <cstring>
#include <string>

PAVO_OBJC_REGISTER(PAVOApplication)

namespace {
// Key, inside an entry of the class table, of the string under which scripts see that class.
const char *kClassNameKey = "__CLASS_NAME__";

// Null gives the empty string. A lone byte 0xE9 is not valid UTF-8, so the first conversion gives
// null and the Latin-1 reading yields é instead.
Ref<NSString> text_or_empty(const char *s) {
    Ref<NSString> t = NSString::stringWithUTF8String(s ? s : "");
    // Text that is not UTF-8 still reaches the user, read byte by byte.
    return t ? t : NSString::stringWithBytes_encoding(s ? s : "", NSISOLatin1StringEncoding);
}
} // namespace

// Binds selector strings to member functions, so each string's colons must match the arguments of
// its function. A selector changed here changes what callers that look methods up by name can
// reach.
void PAVOApplication::registerClass(pavo::objc::ClassBuilder<PAVOApplication> &b) {
    b.property("project", &PAVOApplication::project, &PAVOApplication::setProject)
        .method("createObjectWithID:container:error:", &PAVOApplication::createObjectWithID_container_error)
        .method("createObjectWithID:container:error:useCache:",
                &PAVOApplication::createObjectWithID_container_error_useCache)
        .method("createObjectWithClass:", &PAVOApplication::createObjectWithClass)
        .method("instanceObjectByID:container:", &PAVOApplication::instanceObjectByID_container)
        .method("freeInstanceWithID:", &PAVOApplication::freeInstanceWithID)
        .method("reportError:title:message:", &PAVOApplication::reportError_title_message)
        .method("reportWarning:message:", &PAVOApplication::reportWarning_message)
        .method("logMessage:", &PAVOApplication::logMessage)
        .method("classByTag:", &PAVOApplication::classByTag)
        .method("classExposedNameByRealName:", &PAVOApplication::classExposedNameByRealName)
        .method("allocByClass:", &PAVOApplication::allocByClass)
        .method("exposedPropertyNameForClass:key:", &PAVOApplication::exposedPropertyNameForClass_key)
        .method("exposedPropertyTypeForClass:key:", &PAVOApplication::exposedPropertyTypeForClass_key)
        .method("bridgeLoadUIKitClasses", &PAVOApplication::bridgeLoadUIKitClasses)
        .method("bridgeJSONdeserialize:", &PAVOApplication::bridgeJSONdeserialize)
        .method("decodeTagType:", &PAVOApplication::decodeTagType)
        .method("fixJSONBridge:", &PAVOApplication::fixJSONBridge)
        .classMethod("type2class:value:", &PAVOApplication::type2class_value)
        .classMethod("id2type:", &PAVOApplication::id2type)
        .protocol<PAVORuntimeDelegate>();
    registerShell(b);
}

// Both tables exist from construction on, and the lookups below use them without a null check.
PAVOApplication::PAVOApplication()
    : classes_(NSMutableDictionary::dictionary()), cache_(NSMutableArray::array()) {
    pavo::project::installImageAndColorExtensions();
    pavo::app::linkObjectClasses();
    UIViewController_PAVOKit::install();
}

PAVOApplication::~PAVOApplication() {
    stopMemoryTimer();
}

// Null when no shared application is set or when it is of another class, because the cast is
// checked at run time.
PAVOApplication *PAVOApplication::shared() {
    return dynamic_cast<PAVOApplication *>(UIApplication::sharedApplication());
}

Ref<MKProject> PAVOApplication::project() const {
    return project_;
}

void PAVOApplication::setProject(MKProject *project) {
    project_ = project;
}

// ---- objects for project IDs ----

Ref<NSObject> PAVOApplication::createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                                  Ref<NSString> *error) {
    return createObjectWithID_container_error_useCache(objectID, container, error, YES);
}

namespace {
const SEL kInstanceForChildID("instanceForChildID:");
const SEL kView("view");
const SEL kSafeArea("safeArea");

// A view answers itself and a controller answers its view; anything else, null included, gives
// null.
UIView *viewOf(NSObject *container) {
    if (auto *view = dynamic_cast<UIView *>(container)) return view;
    if (auto *controller = dynamic_cast<UIViewController *>(container)) return controller->view();
    return nullptr;
}

// A new control goes into its container: a controller as a child controller,
// a view into a view container, or into a controller's view (inside a safe
// view when it asks for the safe area).
void attachControl(NSObject *control, NSObject *container) {
    // An object made without a container is left unattached, and the caller still receives it.
    if (!container) return;
    if (auto *child = dynamic_cast<UIViewController *>(control)) {
        // A child controller can only join another controller. Given a plain view as container, it
        // stays unattached and its view is not shown. The parent link is made before the view is
        // added, the order UIKit expects for child controllers.
        auto *parent = dynamic_cast<UIViewController *>(container);
        if (!parent) return;
        parent->addChildViewController(child);
        parent->view()->addSubview(child->view());
        return;
    }
    auto *view = dynamic_cast<UIView *>(control);
    if (!view) return;
    if (auto *superview = dynamic_cast<UIView *>(container)) {
        superview->addSubview(view);
        return;
    }
    auto *controller = dynamic_cast<UIViewController *>(container);
    if (!controller) return;
    UIView *root = controller->view();
    // The selector is checked first, since a view that lacks it must not be sent the message. Such
    // a view counts as not asking for the safe area.
    bool safe = view->respondsToSelector(kSafeArea) && pavo::objc::send<BOOL>(view, kSafeArea);
    // The wrapper class is looked up by name at run time. If it is missing, cannot be allocated or
    // its initializer answers null, control falls through to the last line and the view goes
    // straight into the root view.
    Class safeClass = safe ? pavo::objc::classNamed("PAVOSafeView") : nullptr;
    if (safeClass && safeClass->canAlloc()) {
        Ref<UIView> wrapper(dynamic_cast<UIView *>(safeClass->alloc().get()));
        if (wrapper) wrapper = wrapper->initWithFrame(root->bounds());
        if (wrapper) {
            wrapper->addSubview(view);
            root->addSubview(wrapper);
            return;
        }
    }
    root->addSubview(view);
}
} // namespace

Ref<NSObject> PAVOApplication::createObjectWithID_container_error_useCache(uint32_t objectID,
                                                                           NSObject *container,
                                                                           Ref<NSString> *error,
                                                                           BOOL useCache) {
    // A local reference keeps the project alive through the whole call, even if code run while
    // building the object replaces the application's project.
    Ref<MKProject> project = project_;
    if (useCache && container && container->respondsToSelector(kInstanceForChildID)) {
        // An instance the container already holds wins before the project is consulted. If the
        // lookup raises, that counts as not found and a new object is built.
        try {
            if (Ref<NSObject> found =
                    pavo::objc::send<Ref<NSObject>>(container, kInstanceForChildID, objectID))
                return found;
        } catch (const NSException &) {
        }
    }
    // With no project the type is 0 and the switch is skipped, so the call ends in the failure
    // message below.
    uint32_t type = project ? project->objectTypeOf(objectID) : 0;
    Ref<NSObject> result;
    // Project data may make any step raise (an initializer that does not fit,
    // a value out of range): the object is not made, and the reason is logged.
    try {
        if (project) switch (type) {
            case NAVIGATION_VARIANT:
            case LOGICAL_WINDOW:
            case WINDOW_VARIANT:
            // These kinds are returned without being attached: the container plays no part in
            // building them.
            case CUSTOM_VIEW: result = project->controls()->newInstanceOf_runtime(objectID, nullptr); break;
            case LOGICAL_IMAGE:
            case RSRC_AUDIO:
            case RSRC_VIDEO:
            case RSRC_DOCUMENT:
                // Three steps, each tried only if the one before gave null: the asset, the data
                // set's object, then NSNull. Because NSNull is itself an object, a missing asset
                // is not reported as a failure below, and with caching on the NSNull is what gets
                // cached.
                result = project->assets()->instanceOfAsset_runtime(objectID, nullptr);
                if (!result) result = project->dataSet()->objectWithID(objectID);
                if (!result) result = Ref<NSObject>(NSNull::null());
                if (useCache) project->cache()->addObject_withID(result, objectID);
                break;
            case ANIMATION: result = project->animations()->instantiate_in(objectID, container); break;
            case UI_CONTROL:
            case CONTROL_SUBNODE:
                result = project->controls()->newInstanceOf_runtime(objectID, nullptr);
                if (result) attachControl(result, container);
                break;
            case BINDING:
                // The application passes itself as the data source, and a binding that accepts a
                // runtime is then given a null one.
                result = project->bindings()->instantiate_in_withDataSource(objectID, container, this);
                if (result && result->respondsToSelector(SEL("setRuntime:")))
                    pavo::objc::send(result.get(), SEL("setRuntime:"), static_cast<NSObject *>(nullptr));
                break;
            case DATA_SOURCE:
            case GENERIC_OBJECT:
            case GENERIC_CHILD: result = project->dataSet()->objectWithID_useCache(objectID, useCache); break;
            case GESTURE_RECOGNIZER: {
                // Caching is off here whatever the caller asked for: in UIKit a recognizer belongs
                // to one view at a time, so sharing one would take it away from the view that had
                // it.
                result = project->dataSet()->objectWithID_useCache(objectID, NO);
                NSObject *target = dynamic_cast<UIView *>(container) ? container : nullptr;
                // Holds the view obtained from the container until the recognizer has been added,
                // since the target is only a raw pointer.
                Ref<NSObject> containerView;
                if (!target && container && container->respondsToSelector(kView)) {
                    containerView = pavo::objc::send<Ref<NSObject>>(container, kView);
                    target = containerView.get();
                }
                if (result && target && target->respondsToSelector(SEL("addGestureRecognizer:")))
                    pavo::objc::send(target, SEL("addGestureRecognizer:"), result.get());
                break;
            }
            default: break;
            }
    } catch (const NSException &e) {
        // The exception may come after the object was made, for instance while it was being
        // attached, so the result is cleared and a half-attached object is not handed out.
        result = nullptr;
        if (project && project->log())
            project->log()->addEntry_message_type_dict(
                NSString::stringWithFormat("Unable to create object with ID %u", unsigned(objectID)),
                NSString::fromUTF8(e.reason()), 3, nullptr);
    }
    if (result) return result;
    const char *typeName = node_type_name(type);
    Ref<NSString> message = NSString::stringWithFormat("Unable to load object with ID %d of type %s",
                                                       int(objectID), typeName ? typeName : "");
    // A caller that passes an error slot gets the message there and nothing else is reported. With
    // a null slot, as from instanceObjectByID, the message goes to the application's error
    // callback.
    if (error) {
        *error = message;
        return nullptr;
    }
    app_error_callback(nullptr, BRINDLE_ERROR_RUNTIME, message->UTF8String(), brindle_error_desc_t{}, this);
    return nullptr;
}

Ref<NSObject> PAVOApplication::createObjectWithClass(Class cls) {
    // Refuses a null class, the application class with its subclasses, and classes hidden from
    // scripts, before any message is sent to them.
    if (!cls || cls->isSubclassOfClass(PAVOApplication::class_()) || pavo::objc::isHiddenFromScripts(cls))
        return nullptr;
    try {
        Ref<NSDictionary> defaults;
        // A class that offers no default properties leaves this null, and the initializer step
        // receives null.
        if (cls->respondsToSelector(SEL("defaultProperties")))
            defaults = pavo::objc::send<Ref<NSDictionary>>(cls, SEL("defaultProperties"));
        // Without a project the same steps run on a component of no project.
        Ref<MKProjectControls> controls = project_ ? Ref<MKProjectControls>(project_->controls())
                                                   : Ref<MKProjectControls>(MKProjectControls::alloc());
        return controls
            ->newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties(
                cls, nullptr, pavo::bridge::kNoObjectID, 0, defaults, nullptr);
    } catch (const NSException &e) {
        logMessage(e.reason().c_str());
        return nullptr;
    }
}

// Looks for a live instance in the container's view first and builds one, with caching on, only if
// none is found.
Ref<NSObject> PAVOApplication::instanceObjectByID_container(uint32_t objectID, NSObject *container) {
    // A found entry holds the object without retaining it (a boxed pointer).
    if (UIView *view = viewOf(container)) {
        if (view->respondsToSelector(SEL("instanceWithID:"))) {
            Ref<NSObject> entry = pavo::objc::send<Ref<NSObject>>(view, SEL("instanceWithID:"), objectID);
            // The boxed pointer is cast straight to NSObject, so whoever boxes it must have stored
            // an NSObject pointer to an object still alive. The returned reference then retains
            // it.
            if (auto *boxed = dynamic_cast<NSValue *>(entry.get()))
                if (auto *object = static_cast<NSObject *>(boxed->pointerValue()))
                    return Ref<NSObject>(object);
        }
    }
    return createObjectWithID_container_error(objectID, container, nullptr);
}

// Only the project's cache entry goes; an object still referenced elsewhere lives on.
void PAVOApplication::freeInstanceWithID(uint32_t objectID) {
    if (project_ && project_->cache()) project_->cache()->removeObjectWithID(objectID);
}

// ---- reports ----

void PAVOApplication::reportError_title_message(brindle_vm *vm, NSString *, NSString *message) {
    // Without a VM or a callback the message is dropped, but the application still closes. The
    // callback runs before closing so that the report gets out first.
    brindle_delegate_t *d = vm ? brindle_vm_delegate(vm) : nullptr;
    if (d && d->error_callback)
        d->error_callback(vm, BRINDLE_WARNING, message ? message->UTF8String() : "", brindle_error_desc_t{},
                          d->xdata);
    closeApp(nullptr);
}

// Unlike an error, a warning goes to the log callback and leaves the application running.
void PAVOApplication::reportWarning_message(brindle_vm *vm, NSString *message) {
    brindle_delegate_t *d = vm ? brindle_vm_delegate(vm) : nullptr;
    if (d && d->log_callback) d->log_callback(vm, message ? message->UTF8String() : "", d->xdata);
}

// Goes to the project's log when there is one, otherwise to the system log, so messages sent
// before a project is set are kept too.
void PAVOApplication::logMessage(const char *message) {
    if (project_ && project_->log()) {
        project_->log()->addEntry_message_type_dict(text_or_empty(message), nullptr, 1, nullptr);
        return;
    }
    pavo::project::systemLog(message ? message : "");
}

// ---- tags and classes ----

Class PAVOApplication::type2class_value(bridge_type_tag tag, NSObject *value) {
    // Tags from BRIDGE_TAG_CLASSES up are positions in an application's own class list, which a
    // class method cannot see; classByTag resolves those.
    if (tag >= BRIDGE_TAG_CLASSES) return nullptr;
    return bridge_type2class(tag, value);
}

bridge_type_tag PAVOApplication::id2type(NSObject *value) {
    return bridge_id2type(value);
}

Class PAVOApplication::classByTag(bridge_type_tag tag) {
    if (tag < BRIDGE_TAG_CLASSES) return type2class_value(tag, nullptr);
    // Tag BRIDGE_TAG_CLASSES + 2 gives index 2, the third class in the list. A tag past the end
    // gives null.
    NSUInteger index = NSUInteger(tag - BRIDGE_TAG_CLASSES);
    if (index >= cache_->count()) return nullptr;
    return dynamic_cast<Class>(cache_->objectAtIndex(index));
}

// Tries the class's own entry, then the nearest superclass that has one, and finally falls back to
// the name asked for. If class B has no entry and its parent A is exposed as "Foo", asking for B
// gives "Foo". An entry without a name string ends the search with the asked name.
Ref<NSString> PAVOApplication::classExposedNameByRealName(NSString *name) {
    if (!name) return nullptr;
    auto exposed_in = [&](NSDictionary *entry) -> Ref<NSString> {
        auto *n = dynamic_cast<NSString *>(entry->objectForKey(NSString::fromUTF8(kClassNameKey)));
        return n ? Ref<NSString>(n) : Ref<NSString>(name);
    };
    if (auto *entry = dynamic_cast<NSDictionary *>(classes_->objectForKey(name))) return exposed_in(entry);
    Class cls = pavo::objc::classNamed(name->utf8());
    if (!cls || cls->isMetaClass()) return name;
    for (Class super = cls->superclass(); super; super = super->superclass())
        if (auto *entry =
                dynamic_cast<NSDictionary *>(classes_->objectForKey(NSString::fromUTF8(super->name()))))
            return exposed_in(entry);
    return name;
}

// Answers an allocated object that still needs its initializer, or null. If the runtime variant
// raises, plain allocation is not tried afterwards.
Ref<NSObject> PAVOApplication::allocByClass(Class cls) {
    if (!cls || pavo::objc::isHiddenFromScripts(cls)) return nullptr;
    try {
        // Script-facing classes allocate with the runtime; the application's is always nil.
        SEL withRuntime("allocWithRuntime:");
        if (cls->respondsToSelector(withRuntime))
            return pavo::objc::send<Ref<NSObject>>(cls, withRuntime, static_cast<NSObject *>(nullptr));
        if (cls->canAlloc()) return cls->alloc();
    } catch (const NSException &) {
    }
    return nullptr;
}

namespace {
// Goes from the real class name to the exposed name to the VM's global of that name. The length
// passed is in UTF-8 bytes, not characters. Null if there is no VM or the global is not a class.
brindle_class_t *exposed_script_class(PAVOApplication *app, NSString *className) {
    brindle_vm *vm = app->vm();
    if (!vm || !className) return nullptr;
    Ref<NSString> exposed = app->classExposedNameByRealName(className);
    if (!exposed) return nullptr;
    brindle_value_t g = brindle_vm_getvalue(vm, exposed->UTF8String(), uint32_t(exposed->utf8().size()));
    return brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : nullptr;
}
} // namespace

Ref<NSString> PAVOApplication::exposedPropertyNameForClass_key(NSString *className, NSString *key) {
    if (!key) return nullptr;
    brindle_class_t *c = exposed_script_class(this, className);
    // With no script class to ask, the key is its own exposed name.
    if (!c) return key;
    return NSString::fromUTF8(bridge_property_name(c, key->UTF8String()));
}

// Zero stands for a missing key and for a class the VM does not know, so callers cannot tell these
// apart.
bridge_type_tag PAVOApplication::exposedPropertyTypeForClass_key(NSString *className, NSString *key) {
    if (!key) return 0;
    brindle_class_t *c = exposed_script_class(this, className);
    return c ? bridge_property_type(c, key->UTF8String()) : 0;
}

// A copy, so later changes to the table do not show in it. Position i belongs to tag
// BRIDGE_TAG_CLASSES + i.
Ref<NSArray> PAVOApplication::bridgedClasses() const {
    return NSArray::arrayWithArray(cache_);
}

// Also a copy, keyed by real class name; the values are the entries themselves, not bare name
// strings.
Ref<NSDictionary> PAVOApplication::exposedClassNames() const {
    return NSDictionary::dictionaryWithDictionary(classes_);
}
