#include "project/MKProjectCache.h"

#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <vector>

PAVO_OBJC_REGISTER(MKProjectCache)

void MKProjectCache::registerClass(pavo::objc::ClassBuilder<MKProjectCache> &b) {
    b.method("objectByID:", &MKProjectCache::objectByID)
        .method("addObject:withID:", &MKProjectCache::addObject_withID)
        .method("freeObjectWithID:", &MKProjectCache::freeObjectWithID)
        .method("removeObjectWithID:", &MKProjectCache::removeObjectWithID)
        .method("reset", &MKProjectCache::reset);
}

MKProjectCache::~MKProjectCache() {
    reset();
}

NSObject *MKProjectCache::objectByID(MKObjectID objectID) const {
    auto it = cache_.find(objectID);
    return it == cache_.end() ? nullptr : it->second.get();
}

void MKProjectCache::addObject_withID(NSObject *object, MKObjectID objectID) {
    if (!object || object == NSNull::null()) return;
    cache_.emplace(objectID, Ref<NSObject>(object));
}

// The data-set and binding classes live in higher layers; they are found by
// name so this layer never includes them.
void MKProjectCache::detach(NSObject *object) {
    static const SEL stopSel = SEL("stop");
    static const SEL runtimeInstanceSel = SEL("runtimeInstance");
    static const SEL setRuntimeInstanceSel = SEL("setRuntimeInstance:");
    static const SEL setRuntimeSel = SEL("setRuntime:");
    for (const char *name : {"PAVODataSet", "PAVOBinding"}) {
        Class cls = pavo::objc::classNamed(name);
        if (cls && object->isKindOfClass(cls) && object->respondsToSelector(stopSel)) {
            pavo::objc::send(object, stopSel);
            break;
        }
    }
    if (object->respondsToSelector(runtimeInstanceSel) && object->respondsToSelector(setRuntimeInstanceSel) &&
        pavo::objc::send<Ref<NSObject>>(object, runtimeInstanceSel))
        pavo::objc::send(object, setRuntimeInstanceSel, static_cast<NSObject *>(nullptr));
    if (object->respondsToSelector(setRuntimeSel))
        pavo::objc::send(object, setRuntimeSel, static_cast<NSObject *>(nullptr));
}

void MKProjectCache::freeObjectWithID(MKObjectID objectID) {
    auto it = cache_.find(objectID);
    if (it == cache_.end()) return;
    Ref<NSObject> keep = it->second;
    detach(keep.get());
}

void MKProjectCache::removeObjectWithID(MKObjectID objectID) {
    auto it = cache_.find(objectID);
    if (it == cache_.end()) return;
    Ref<NSObject> keep = it->second;
    detach(keep.get());
    cache_.erase(objectID);
}

void MKProjectCache::reset() {
    std::vector<MKObjectID> ids;
    ids.reserve(cache_.size());
    for (const auto &[id, object] : cache_)
        ids.push_back(id);
    for (MKObjectID id : ids)
        freeObjectWithID(id);
    cache_.clear();
}
