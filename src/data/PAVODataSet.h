// The data-set contract the project model and the bindings rely on: the base
// class with its listener list and run state, the two protocols of objects
// that carry or own data sets, the in-memory grid that project data tables
// become, and the project's assets as a tree data set. The concrete data
// sets over files, databases and scripts extend these.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/Protocol.h"
#include "platform/objc/Selector.h"

#include <cstdint>
#include <string>
#include <vector>

// Objects that carry a data set.
class PAVODataSetProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVODataSetProtocol)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
};

// Objects that own child data sets (database connectors, the REST client).
class PAVODataSetParentProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVODataSetParentProtocol)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
};

// Listener events.
enum PAVODataSetEvent : NSInteger {
    PAVODataSetEventNewValue = 0,
    PAVODataSetEventRunFinished = 1,
    PAVODataSetEventRunFailed = 2,
    PAVODataSetEventItemUpdated = 3,
};

class PAVODataSet : public NSObject {
    PAVO_OBJC_CLASS(PAVODataSet, NSObject)
  public:
    PAVODataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVODataSet> &b);

    // init, then loadPropertiesFromProject:objectID:.
    Ref<PAVODataSet> initWithProject_objectID(NSObject *project, uint32_t objectID);
    // Takes the object ID and every stored property of the object by key-value
    // coding (a key the data set cannot take is logged and skipped).
    void loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID);

    // A nil target or a null action adds nothing.
    void addTarget_action_forEvent(NSObject *target, SEL action, NSInteger event);
    // Removes every matching record; a running data set left without listeners stops.
    void removeTarget_action_forEvent(NSObject *target, SEL action, NSInteger event);
    NSUInteger listenerCount() const { return listeners_.size(); }
    // Sends the action (with the data set as argument when it takes one) to each listener of the event.
    void notifyEvent(NSInteger event);

    virtual void run();
    virtual void stop();
    void resetRunOnceFlag() { runOnce_ = NO; }
    BOOL isRunning() const { return running_; }
    BOOL isCancelled() const { return cancelled_; }
    BOOL runOnce() const { return runOnce_; }

    // The key path split at "."; nil for a value that is not a string or is empty.
    static Ref<NSArray> keysFromKeyPath(NSObject *keyPath);

  protected:
    BOOL running_ = NO;
    BOOL cancelled_ = NO;
    BOOL runOnce_ = NO;

  private:
    struct Listener {
        Weak<NSObject> target;
        SEL action;
        NSInteger event;
    };
    std::vector<Listener> listeners_;
};

// A rows-by-columns grid of null markers whose columns carry their letters.
class PAVOInMemoryDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOInMemoryDataSet, PAVODataSet)
  public:
    PAVOInMemoryDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOInMemoryDataSet> &b);

    Ref<PAVOInMemoryDataSet> initWithNRows_columns(NSUInteger rows, NSUInteger columns);
    NSUInteger numberOfRows() const { return rows_; }
    NSUInteger numberOfColumns() const { return columns_; }
    // Row and column must lie inside the grid (NSRangeException otherwise).
    void setValue_forRow_column(NSObject *value, NSUInteger row, NSUInteger column);
    Ref<NSObject> valueForRow_column(NSUInteger row, NSUInteger column) const;
    // nil stores the null marker; a column outside the grid is ignored.
    void setColumnName_forColumn(NSObject *name, NSUInteger column);
    Ref<NSObject> columnNameForColumn(NSUInteger column) const;

  private:
    NSUInteger rows_ = 0, columns_ = 0;
    std::vector<Ref<NSObject>> cells_; // row-major
    std::vector<Ref<NSObject>> names_;
};

// The tree of the project's assets, rooted at the assets root (object 2).
class PAVOAssetsDataSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOAssetsDataSet, PAVODataSet)
  public:
    PAVOAssetsDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAssetsDataSet> &b);
    Ref<PAVOAssetsDataSet> initWithProject(NSObject *project);
    uint32_t rootID() const { return rootID_; }
    Ref<NSObject> project() const { return project_.lock(); }

  private:
    Weak<NSObject> project_;
    uint32_t rootID_ = 2;
};
