#include "project/MKProjectControls.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/uikit/UIGeometry.h"
#include "project/MKProjectLog.h"
#include "project/SystemLog.h"

#include <algorithm>
#include <string>
#include <vector>

PAVO_OBJC_REGISTER(MKProjectControls)

NSString *MKGeometryFrameKey() {
    static const Ref<NSString> key = "GMT_RECT"_ns;
    return key.get();
}

void MKProjectControls::registerClass(pavo::objc::ClassBuilder<MKProjectControls> &b) {
    b.method("newInstanceOf:runtime:", &MKProjectControls::newInstanceOf_runtime)
        .method("newInstanceFromClass:runtime:objectID:templateID:objectProperties:inheritedProperties:",
                &MKProjectControls::
                    newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties)
        .method("setProperties:toInstance:ordered:", &MKProjectControls::setProperties_toInstance_ordered)
        .method("setProperty:value:toInstance:", &MKProjectControls::setProperty_value_toInstance)
        .method("isTemplate:", &MKProjectControls::isTemplate)
        .method("cleanObjectsFoControl:", &MKProjectControls::cleanObjectsFoControl);
}

namespace {
const SEL kFrame("frame");
const SEL kSetFrame("setFrame:");

bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string className(NSObject *object) {
    return object ? object->getClass()->name() : std::string("nil");
}

BOOL boolOf(NSObject *value) {
    if (!value || value == NSNull::null() || !value->respondsToSelector(SEL("boolValue"))) return NO;
    try {
        return pavo::objc::send<BOOL>(value, SEL("boolValue"));
    } catch (const NSException &) {
        return NO;
    }
}
} // namespace

CGRect controls_frame_for_geometry_key(NSString *key, NSObject *value, CGRect frame) {
    if (!key || !value) return frame;
    std::string k = key->utf8();
    if (k == "GMT_RECT") {
        if (auto *text = dynamic_cast<NSString *>(value)) return CGRectFromString(text);
        if (auto *boxed = dynamic_cast<NSValue *>(value))
            if (pavo::objc::encode<CGRect>() == boxed->objCType()) return boxed->CGRectValue();
        return frame;
    }
    double *coordinate = k == "GMT_X"        ? &frame.origin.x
                         : k == "GMT_Y"      ? &frame.origin.y
                         : k == "GMT_WIDTH"  ? &frame.size.width
                         : k == "GMT_HEIGHT" ? &frame.size.height
                                             : nullptr;
    if (!coordinate || !value->respondsToSelector(SEL("doubleValue"))) return frame;
    try {
        *coordinate = pavo::objc::send<double>(value, SEL("doubleValue"));
    } catch (const NSException &) {
    }
    return frame;
}

bool MKProjectControls::isIgnoredKey(std::string_view key) {
    for (std::string_view k :
         {"simulationDataURL", "ID", "CLASS", "NAME", "TYPE", "LOCKED", "CATEGORY", "BINDABLE"})
        if (key == k) return true;
    return hasPrefix(key, "IDE");
}

BOOL MKProjectControls::isTemplate(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    return p ? boolOf(p->property_of("IS_CLASS_TEMPLATE"_ns, objectID).get()) : NO;
}

namespace {
// The design objects being made on this thread, outermost first: making one
// makes what it holds (a template's controls, a container's template, a
// stack view's children), so an object met again inside itself closes a
// cycle in the project data, which would otherwise recurse without end.
thread_local std::vector<MKObjectID> controlsBeingMade;

std::string controlsObjectName(MKProject *p, MKObjectID objectID) {
    Ref<NSString> name = p->nameForObjectID(objectID);
    return name && name->length() ? name->utf8() : std::to_string(objectID);
}
} // namespace

Ref<NSObject> MKProjectControls::newInstanceOf_runtime(MKObjectID objectID, NSObject *runtime) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    auto open = std::find(controlsBeingMade.begin(), controlsBeingMade.end(), objectID);
    if (open != controlsBeingMade.end()) {
        std::string path;
        for (auto it = open; it != controlsBeingMade.end(); ++it)
            path += controlsObjectName(p.get(), *it) + " > ";
        path += controlsObjectName(p.get(), objectID);
        const std::string title = "Unable to create \"" + controlsObjectName(p.get(), objectID) + "\"";
        const std::string message = "object " + std::to_string(objectID) + " contains itself (" + path +
                                    "); the inner one is left out";
        if (p->log())
            p->log()->addEntry_message_type_dict(NSString::fromUTF8(title), NSString::fromUTF8(message), 3,
                                                 nullptr);
        else
            pavo::project::systemLog(title + ": " + message);
        return nullptr;
    }
    controlsBeingMade.push_back(objectID);
    struct Unwind {
        ~Unwind() { controlsBeingMade.pop_back(); }
    } unwind;
    return makeInstanceOf(p.get(), objectID, runtime);
}

Ref<NSObject> MKProjectControls::makeInstanceOf(MKProject *p, MKObjectID objectID, NSObject *runtime) {
    uint32_t type = p->objectTypeOf(objectID);
    Ref<NSMutableDictionary> properties;
    if (type == LOGICAL_WINDOW) {
        // A stored CLASS wins over the default window class.
        properties = p->propertiesOf_addID(objectID, NO);
        if (!properties) properties = NSMutableDictionary::dictionary();
        properties->setObject_forKey("PAVOWindowController"_ns, "CLASS"_ns);
        if (Ref<NSMutableDictionary> own = p->propertiesOf_addID(objectID, NO))
            properties->addEntriesFromDictionary(own);
    } else if (type == WINDOW_VARIANT) {
        properties = p->propertiesOf_addID(p->IDParentOf(objectID), NO);
        if (!properties) properties = NSMutableDictionary::dictionary();
        if (Ref<NSMutableDictionary> own = p->propertiesOf_addID(objectID, NO))
            properties->addEntriesFromDictionary(own);
    } else {
        properties = p->propertiesOf_addID(objectID, NO);
    }
    if (!properties) return nullptr;
    auto *name = dynamic_cast<NSString *>(properties->objectForKey("CLASS"_ns));
    // Only registered classes: the name never reaches anything but the registry.
    Class cls = name ? pavo::objc::classNamed(name->utf8()) : nullptr;
    if (!cls || cls->isMetaClass()) return nullptr;
    MKObjectID templateID = type == CUSTOM_VIEW ? objectID : 0;
    return newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties(
        cls, runtime, objectID, templateID, properties, nullptr);
}

Ref<NSObject>
MKProjectControls::newInstanceFromClass_runtime_objectID_templateID_objectProperties_inheritedProperties(
    Class cls, NSObject *runtime, MKObjectID objectID, MKObjectID templateID, NSDictionary *properties,
    NSDictionary *inherited) {
    if (!cls) return nullptr;
    const SEL initSelectorSel("classInitSelector");
    Ref<NSObject> object;
    if (!cls->respondsToSelector(initSelectorSel)) {
        Ref<NSObject> allocated =
            pavo::objc::send<Ref<NSObject>>(cls, SEL("allocWithRuntime:"), static_cast<NSObject *>(runtime));
        object = allocated ? allocated->init() : nullptr;
    } else {
        SEL selector = pavo::objc::send<SEL>(cls, initSelectorSel);
        Ref<NSArray> keys;
        if (cls->respondsToSelector(SEL("classInitArgsProperties")))
            keys = pavo::objc::send<Ref<NSArray>>(cls, SEL("classInitArgsProperties"));
        BOOL isStatic = cls->respondsToSelector(SEL("classInitIsStatic")) &&
                        pavo::objc::send<BOOL>(cls, SEL("classInitIsStatic"));
        Ref<NSMethodSignature> signature;
        if (selector)
            signature = isStatic ? cls->methodSignatureForSelector(selector)
                                 : cls->instanceMethodSignatureForSelector(selector);
        NSUInteger declared = signature ? signature->numberOfArguments() : 0;
        NSUInteger provided = keys ? keys->count() : 0;
        if (!signature || declared != provided + 2) {
            std::string reason =
                "Class " + std::string(cls->name()) + " provide an invalid custom init selector ('" +
                (selector ? selector.name() : std::string("(null)")) + "') or wrong number of arguments (" +
                std::to_string(declared) + " declared/" + std::to_string(provided) + " provided)";
            throw NSException(NSInvalidArgumentException, reason);
        }
        Ref<NSMutableArray> args = NSMutableArray::array();
        for (const Ref<NSObject> &k : *keys) {
            auto *key = dynamic_cast<NSString *>(k.get());
            NSObject *value = nullptr;
            Ref<NSObject> number;
            if (key && key->utf8() == "@runtime") {
                value = runtime;
            } else if (key && key->utf8() == "OBJECT_ID") {
                number = NSNumber::numberWithUnsignedInt(objectID);
                value = number.get();
            } else if (key && properties) {
                value = properties->objectForKey(key);
            }
            args->addObject(value ? value : NSNull::null());
        }
        object =
            NSObject_PAVORuntime::createInstanceWithClass(cls, runtime, signature, selector, args, isStatic);
    }
    if (!object) return nullptr;

    pavo::bridge::setObjectIDOf(object, objectID);
    if (object->respondsToSelector(SEL("setProject:")))
        pavo::objc::send(object.get(), SEL("setProject:"), static_cast<NSObject *>(project().get()));
    if (inherited) {
        setProperties_toInstance_ordered(inherited, object, nullptr);
        if (object->respondsToSelector(SEL("setInheritedProperties:")))
            pavo::objc::send(object.get(), SEL("setInheritedProperties:"),
                             static_cast<NSObject *>(inherited));
    } else if (properties) {
        if (NSObject *frame = properties->objectForKey(MKGeometryFrameKey()))
            setProperty_value_toInstance(MKGeometryFrameKey(), frame, object);
    }
    Ref<NSArray> initial;
    if (cls->respondsToSelector(SEL("initialLoadableProperties")))
        initial = pavo::objc::send<Ref<NSArray>>(cls, SEL("initialLoadableProperties"));
    if (templateID) {
        if (object->respondsToSelector(SEL("setCustomViewTemplateID:")))
            pavo::objc::send(object.get(), SEL("setCustomViewTemplateID:"), uint32_t(templateID));
        else if (object->respondsToSelector(SEL("setClipsToBounds:")))
            pavo::objc::send(object.get(), SEL("setClipsToBounds:"), BOOL(NO));
    }
    setProperties_toInstance_ordered(properties, object, initial);
    if (object->respondsToSelector(SEL("objectDidInitialized")))
        pavo::objc::send(object.get(), SEL("objectDidInitialized"));
    return object;
}

void MKProjectControls::setProperties_toInstance_ordered(NSDictionary *properties, NSObject *instance,
                                                         NSArray *ordered) {
    if (!properties || !instance) return;
    std::vector<Ref<NSString>> first;
    if (ordered)
        for (const Ref<NSObject> &k : *ordered)
            if (auto *key = dynamic_cast<NSString *>(k.get())) first.emplace_back(key);
    first.emplace_back(MKGeometryFrameKey());
    first.emplace_back("rotationAngle"_ns);
    auto isFirst = [&](NSString *key) {
        for (const Ref<NSString> &k : first)
            if (k->isEqual(key)) return true;
        return false;
    };
    for (const Ref<NSString> &key : first)
        if (NSObject *value = properties->objectForKey(key))
            setProperty_value_toInstance(key, value, instance);
    // A copy: a setter may change what the dictionary holds.
    std::vector<NSDictionary::Entry> rest(properties->entries().begin(), properties->entries().end());
    for (const auto &[k, value] : rest) {
        auto *key = dynamic_cast<NSString *>(k.get());
        if (key && !isFirst(key)) setProperty_value_toInstance(key, value, instance);
    }
}

void MKProjectControls::setProperty_value_toInstance(NSString *key, NSObject *value, NSObject *instance) {
    if (!key || !instance) return;
    std::string k = key->utf8();
    if (isIgnoredKey(k)) return;
    try {
        if (hasPrefix(k, "GMT")) {
            if (!instance->respondsToSelector(kFrame) || !instance->respondsToSelector(kSetFrame)) return;
            CGRect frame = pavo::objc::send<CGRect>(instance, kFrame);
            pavo::objc::send(instance, kSetFrame, controls_frame_for_geometry_key(key, value, frame));
            return;
        }
        pavo::project::setProjectValue(instance, key, value);
    } catch (const NSException &e) {
        pavo::project::logRefusedKey(project().get(), key, instance, e.reason());
    }
}

namespace pavo::project {

void setProjectValue(NSObject *object, NSString *key, NSObject *value) {
    if (!object || !key) return;
    if (NSObject_PAVORuntime::hasPropertyForKVCKey(object->getClass(), key))
        object->setValue_forKey(value, key);
    else
        object->setValue_forUndefinedKey(value, key);
}

BOOL setProjectValues(NSObject *object, NSDictionary *values, MKProject *project) {
    if (!object || !values) return YES;
    BOOL all = YES;
    std::vector<NSDictionary::Entry> entries(values->entries().begin(), values->entries().end());
    for (const auto &[k, value] : entries) {
        auto *key = dynamic_cast<NSString *>(k.get());
        if (!key || MKProjectControls::isIgnoredKey(key->utf8())) continue;
        try {
            setProjectValue(object, key, value);
        } catch (const NSException &e) {
            logRefusedKey(project, key, object, e.reason());
            all = NO;
        }
    }
    return all;
}

void logRefusedKey(MKProject *project, NSString *key, NSObject *object, const std::string &reason) {
    std::string title =
        "Unable to set property " + (key ? key->utf8() : std::string()) + " of " + className(object);
    if (project && project->log())
        project->log()->addEntry_message_type_dict(NSString::fromUTF8(title), NSString::fromUTF8(reason), 3,
                                                   nullptr);
    else
        systemLog(title + ": " + reason);
}

} // namespace pavo::project
