// The live native objects a running app has made from design objects, by ID,
// so every request for the same object gets the same instance until the run
// ends. The cache owns what it holds. Main thread only.
#pragma once

#include "project/MKProjectComponent.h"

#include <unordered_map>

class MKProjectCache : public MKProjectComponent {
    PAVO_OBJC_CLASS(MKProjectCache, MKProjectComponent)
  public:
    MKProjectCache() = default;
    ~MKProjectCache() override;
    static void registerClass(pavo::objc::ClassBuilder<MKProjectCache> &b);

    NSObject *objectByID(MKObjectID objectID) const;
    // Keeps the first object cached under an ID; the null marker is never cached.
    void addObject_withID(NSObject *object, MKObjectID objectID);
    // Detaches without removing: data sets and bindings stop, the runtime
    // instance and the runtime are cleared.
    void freeObjectWithID(MKObjectID objectID);
    void removeObjectWithID(MKObjectID objectID);
    void reset();
    NSUInteger count() const { return cache_.size(); }

  private:
    static void detach(NSObject *object);
    std::unordered_map<MKObjectID, Ref<NSObject>> cache_;
};
