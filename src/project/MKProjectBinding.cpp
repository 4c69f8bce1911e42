#include "project/MKProjectBinding.h"

#include "bridge/PAVOBinding.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "project/MKProjectLayout.h"
#include "project/SystemLog.h"

#include <string>
#include <vector>

PAVO_OBJC_REGISTER(MKProjectBinding)

using pavo::project::Statement;

void MKProjectBinding::registerClass(pavo::objc::ClassBuilder<MKProjectBinding> &b) {
    b.method("instantiate:in:withDataSource:", &MKProjectBinding::instantiate_in_withDataSource)
        .method("objectsRuntimeDescriptionForBindingID:inGroup:dataSource:container:",
                &MKProjectBinding::objectsRuntimeDescriptionForBindingID_inGroup_dataSource_container)
        .method("objectsIn:of:", &MKProjectBinding::objectsIn_of)
        .method("countObjectsIn:of:", &MKProjectBinding::countObjectsIn_of)
        .method("addObject:as:in:atIndex:key:type:", &MKProjectBinding::addObject_as_in_atIndex_key_type)
        .method("removeAllBindingObjectsOf:", &MKProjectBinding::removeAllBindingObjectsOf)
        .method("bindingContainer:", &MKProjectBinding::bindingContainer)
        .method("countBindingsIn:", &MKProjectBinding::countBindingsIn)
        .method("bindingsIn:IDOnly:", &MKProjectBinding::bindingsIn_IDOnly)
        .method("IDBindingWithName:in:", &MKProjectBinding::IDBindingWithName_in)
        .method("bindingsWithObject:", &MKProjectBinding::bindingsWithObject)
        .method("indexOfBoundObject:in:of:", &MKProjectBinding::indexOfBoundObject_in_of)
        .method("setBoundPropertyName:ofObjectID:inGroup:ofBindingID:toNewName:withType:",
                &MKProjectBinding::setBoundPropertyName_ofObjectID_inGroup_ofBindingID_toNewName_withType)
        .method("removeBoundObject:withProperty:in:of:",
                &MKProjectBinding::removeBoundObject_withProperty_in_of)
        .method("removeBoundObjects:in:of:", &MKProjectBinding::removeBoundObjects_in_of)
        .method("removeAllObjectsFrom:of:", &MKProjectBinding::removeAllObjectsFrom_of);
}

Ref<PAVOBinding> MKProjectBinding::instantiate_in_withDataSource(MKObjectID binding, NSObject *container,
                                                                 NSObject *dataSource) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    uint64_t activation = 0;
    if (Ref<NSString> text = p->propertyText("activation", binding))
        activation = text->unsignedLongLongValue();
    Ref<NSArray> src =
        objectsRuntimeDescriptionForBindingID_inGroup_dataSource_container(binding, 1, dataSource, container);
    Ref<NSArray> dest =
        objectsRuntimeDescriptionForBindingID_inGroup_dataSource_container(binding, 2, dataSource, container);
    return PAVOBinding::alloc()->initWithActivation_src_dest(activation, src, dest);
}

Ref<NSMutableArray> MKProjectBinding::objectsRuntimeDescriptionForBindingID_inGroup_dataSource_container(
    MKObjectID binding, uint32_t group, NSObject *dataSource, NSObject *container) {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    struct Row {
        MKObjectID id;
        std::string key, type;
    };
    std::vector<Row> rows;
    {
        Statement st(p->connection(),
                     "SELECT obj_id, obj_key, obj_group, obj_type FROM CoreBindingObjects "
                     "WHERE binding_id = ? AND obj_group = ? ORDER BY obj_index ASC",
                     {int64_t(binding), int64_t(group)});
        while (st.next())
            rows.push_back({MKObjectID(st.int64(0)), std::string(st.text(1)), std::string(st.text(3))});
    }
    if (rows.empty()) return nullptr;
    auto *delegate = dynamic_cast<PAVORuntimeDelegate *>(dataSource);
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const Row &row : rows) {
        Ref<NSObject> object;
        try {
            if (delegate) object = delegate->instanceObjectByID_container(row.id, container);
        } catch (const NSException &) {
        }
        if (!object || object.get() == NSNull::null()) {
            pavo::project::systemLog("Unable to retrieve instance for objectID " +
                                     std::to_string(int(row.id)));
            continue;
        }
        Ref<NSString> key = NSString::fromUTF8(row.key);
        if (dataSource && dataSource->respondsToSelector(SEL("exposedPropertyNameForClass:key:"))) {
            Ref<NSString> exposed = pavo::objc::send<Ref<NSString>>(
                dataSource, SEL("exposedPropertyNameForClass:key:"),
                static_cast<NSObject *>(NSString::fromUTF8(object->getClass()->name()).get()),
                static_cast<NSObject *>(key.get()));
            if (exposed) key = exposed;
        }
        out->addObject(
            NSArray::arrayWithObjects({object.get(), key.get(), NSNumber::numberWithUnsignedInt(group).get(),
                                       NSString::fromUTF8(row.type).get()}));
    }
    return out;
}

Ref<NSMutableArray> MKProjectBinding::objectsIn_of(uint32_t group, MKObjectID binding) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    Statement st(p->connection(),
                 "SELECT obj_id, obj_key FROM CoreBindingObjects WHERE binding_id = ? AND obj_group = ? "
                 "ORDER BY obj_index ASC",
                 {int64_t(binding), int64_t(group)});
    while (st.next())
        out->addObject(
            NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(uint32_t(st.int64(0))).get(),
                                       NSString::fromUTF8(st.text(1)).get()}));
    return out->count() ? out : nullptr;
}

uint32_t MKProjectBinding::countObjectsIn_of(uint32_t group, MKObjectID binding) const {
    Ref<MKProject> p = project();
    if (!p) return 0;
    int64_t n =
        p->sqlite_query_int("SELECT COUNT(*) FROM CoreBindingObjects WHERE binding_id = ? AND obj_group = ?",
                            {int64_t(binding), int64_t(group)});
    return n < 0 || n == 4294967295LL ? 0 : uint32_t(n);
}

BOOL MKProjectBinding::addObject_as_in_atIndex_key_type(MKObjectID objectID, uint32_t group,
                                                        MKObjectID binding, MKObjectID index, NSString *key,
                                                        NSString *type) {
    Ref<MKProject> p = project();
    if (!p) return YES;
    bool append = index == kMKNoObject;
    if (append) index = countObjectsIn_of(group, binding);
    std::string k = key ? key->utf8() : std::string(), t = type ? type->utf8() : std::string();
    p->sqlExecute(
        "INSERT INTO CoreBindingObjects (binding_id, obj_id, obj_key, obj_type, obj_group, obj_index) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {int64_t(binding), int64_t(objectID), std::string_view(k), std::string_view(t), int64_t(group),
         int64_t(index)});
    if (!append)
        p->sqlExecute("UPDATE CoreBindingObjects SET obj_index = obj_index + 1 "
                      "WHERE binding_id = ? AND obj_id != ? AND obj_index >= ?",
                      {int64_t(binding), int64_t(objectID), int64_t(index)});
    return YES;
}

void MKProjectBinding::removeAllBindingObjectsOf(MKObjectID binding) {
    if (Ref<MKProject> p = project())
        p->sqlExecute("DELETE FROM CoreBindingObjects WHERE binding_id = ?", {int64_t(binding)});
}

MKObjectID MKProjectBinding::bindingContainer(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p || p->objectTypeOf(objectID) != BINDING) return kMKNoObject;
    return p->layout()->IDContainerFromChild(objectID);
}

namespace {
Ref<NSMutableArray> bindingIDs(MKProject *p, MKObjectID parent) {
    Ref<NSArray> types = NSArray::arrayWithObjects({NSNumber::numberWithUnsignedInt(BINDING).get()});
    Ref<NSMutableArray> ids = p->objectsOfTypes_withParentID_recursiveType(types, parent, 1);
    return ids ? ids : NSMutableArray::array();
}

std::string textOf(NSString *s) {
    return s ? s->utf8() : std::string();
}
} // namespace

uint32_t MKProjectBinding::countBindingsIn(MKObjectID parent) const {
    Ref<MKProject> p = project();
    return p ? uint32_t(bindingIDs(p, parent)->count()) : 0;
}

Ref<NSMutableArray> MKProjectBinding::bindingsIn_IDOnly(MKObjectID parent, BOOL idOnly) const {
    Ref<MKProject> p = project();
    if (!p) return NSMutableArray::array();
    Ref<NSMutableArray> ids = bindingIDs(p, parent);
    if (idOnly) return ids;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSUInteger i = 0; i < ids->count(); ++i) {
        Ref<NSObject> id = ids->objectAtIndex(i);
        Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
        entry->setObject_forKey(id, "ID"_ns);
        auto *n = dynamic_cast<NSNumber *>(id.get());
        if (Ref<NSString> name = n ? p->nameForObjectID(n->unsignedIntValue()) : nullptr)
            entry->setObject_forKey(name, "NAME"_ns);
        out->addObject(entry);
    }
    return out;
}

MKObjectID MKProjectBinding::IDBindingWithName_in(NSString *name, MKObjectID parent) const {
    Ref<MKProject> p = project();
    if (!p || !name) return kMKNoObject;
    MKObjectID id = p->IDObjectWithName_in_recursive(name, parent, NO);
    return p->objectTypeOf(id) == BINDING ? id : kMKNoObject;
}

Ref<NSMutableArray> MKProjectBinding::bindingsWithObject(MKObjectID objectID) const {
    Ref<MKProject> p = project();
    if (!p) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    Statement st(p->connection(),
                 "SELECT b.binding_id, c.prop_value, b.obj_group FROM CoreBindingObjects b "
                 "JOIN CoreProperties c ON c.obj_id = b.binding_id AND c.prop_key = 'NAME' "
                 "WHERE b.obj_id = ?",
                 {int64_t(objectID)});
    while (st.next()) {
        Ref<NSString> name = NSString::fromUTF8(st.text(1));
        out->addObject(NSArray::arrayWithObjects(
            {NSNumber::numberWithUnsignedInt(uint32_t(st.int64(0))).get(), name.get(),
             NSNumber::numberWithUnsignedInt(uint32_t(st.int64(2))).get()}));
    }
    return out->count() ? out : nullptr;
}

uint32_t MKProjectBinding::indexOfBoundObject_in_of(MKObjectID, uint32_t, MKObjectID) const {
    throw NSException(NSInvalidArgumentException,
                      "This function does not work properly because obj_index is not "
                      "updated automatically between add/rmeove calls");
}

void MKProjectBinding::setBoundPropertyName_ofObjectID_inGroup_ofBindingID_toNewName_withType(
    NSString *oldKey, MKObjectID objectID, uint32_t group, MKObjectID binding, NSString *newKey,
    NSInteger type) {
    Ref<MKProject> p = project();
    if (!p) return;
    std::string k = textOf(newKey), t = std::to_string(type);
    if (oldKey) {
        std::string old = oldKey->utf8();
        p->sqlExecute("UPDATE CoreBindingObjects SET obj_key = ?, obj_type = ? "
                      "WHERE obj_id = ? AND binding_id = ? AND obj_group = ? AND obj_key = ?",
                      {std::string_view(k), std::string_view(t), int64_t(objectID), int64_t(binding),
                       int64_t(group), std::string_view(old)});
    } else {
        p->sqlExecute(
            "UPDATE CoreBindingObjects SET obj_key = ?, obj_type = ? "
            "WHERE obj_id = ? AND binding_id = ? AND obj_group = ?",
            {std::string_view(k), std::string_view(t), int64_t(objectID), int64_t(binding), int64_t(group)});
    }
}

void MKProjectBinding::removeBoundObject_withProperty_in_of(MKObjectID objectID, NSString *key,
                                                            uint32_t group, MKObjectID binding) {
    Ref<MKProject> p = project();
    if (!p) return;
    std::string k = textOf(key);
    p->sqlExecute("DELETE FROM CoreBindingObjects "
                  "WHERE binding_id = ? AND obj_id = ? AND obj_key = ? AND obj_group = ?",
                  {int64_t(binding), int64_t(objectID), std::string_view(k), int64_t(group)});
}

void MKProjectBinding::removeBoundObjects_in_of(NSArray *pairs, uint32_t group, MKObjectID binding) {
    if (!pairs) return;
    for (NSUInteger i = 0; i < pairs->count(); ++i) {
        auto *pair = dynamic_cast<NSArray *>(pairs->objectAtIndex(i));
        if (!pair || pair->count() < 2) continue;
        auto *id = dynamic_cast<NSNumber *>(pair->objectAtIndex(0));
        auto *key = dynamic_cast<NSString *>(pair->objectAtIndex(1));
        if (id) removeBoundObject_withProperty_in_of(id->unsignedIntValue(), key, group, binding);
    }
}

void MKProjectBinding::removeAllObjectsFrom_of(uint32_t group, MKObjectID binding) {
    if (Ref<MKProject> p = project())
        p->sqlExecute("DELETE FROM CoreBindingObjects WHERE binding_id = ? AND obj_group = ?",
                      {int64_t(binding), int64_t(group)});
}
