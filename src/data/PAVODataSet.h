// The data-set contract: every tabular or tree-shaped source of values that
// lists, pickers, charts and bindings read derives from PAVODataSet.
//
// Values are addressed either as a grid (rows, columns, names; row -1 asks
// for a column's name) or, for tree data, as dictionaries and arrays browsed
// by key paths ("items.[0].name": "[n]" selects an array element, anything
// else a dictionary entry). Native consumers subscribe by target and action
// to the four event codes; scripts hear "DidStart", "NewValue", "DidFinish"
// and "DidFail" on the data set's runtime instance, always on the main queue.
// The keys of the last successful run are saved in the project under
// DATASET_KEYS, so consumers can address values before data arrives.
//
// Ownership: the project is held weakly, the parent strongly, listeners'
// targets weakly. `value`, `error` and `serverError` are atomic: work on other
// queues sets them; everything else is touched on the main thread.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/Protocol.h"
#include "platform/objc/Selector.h"
#include "project/MKProject.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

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

// Script events of every data set.
inline constexpr char DATASET_EVENT_DID_START[] = "DidStart";
inline constexpr char DATASET_EVENT_NEW_VALUE[] = "NewValue";
inline constexpr char DATASET_EVENT_DID_FINISH[] = "DidFinish";
inline constexpr char DATASET_EVENT_DID_FAIL[] = "DidFail";

// One listener: a weak target, the action sent to it, the event code.
class PAVODataSetAction : public NSObject {
    PAVO_OBJC_CLASS(PAVODataSetAction, NSObject)
  public:
    PAVODataSetAction() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVODataSetAction> &b);

    static Ref<PAVODataSetAction> actionWithTarget_andSelector_forEvents(NSObject *target, SEL action,
                                                                         NSInteger event);
    Ref<NSObject> target() const { return target_.lock(); }
    SEL action() const { return action_; }
    NSInteger event() const { return event_; }
    // The same record, or one of this class with the same target, action and event.
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;

  private:
    Weak<NSObject> target_;
    SEL action_;
    NSInteger event_ = 0;
};

class PAVODataSet : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVODataSet, NSObject)
  public:
    PAVODataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVODataSet> &b);

    // ---- construction ----

    // init, then loadPropertiesFromProject:objectID:.
    Ref<PAVODataSet> initWithProject_objectID(NSObject *project, uint32_t objectID);
    // Object ID and weak project; listeners discarded; every stored property
    // by key-value coding; a generic child's `parent` is its parent's live object.
    virtual void loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID);
    // For data sets made at run time: no object ID, a strong parent, the
    // properties (may be nil) by key-value coding.
    Ref<PAVODataSet> initWithProject_parent_properties(NSObject *project, NSObject *parent,
                                                       NSDictionary *properties);
    // Stored properties a class does not know are ignored.
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    // ---- state ----

    Ref<MKProject> project() const { return project_.lock(); }
    void setProject(NSObject *project);
    // The project object ID, 0xFFFFFFFF when the data set is no project object.
    uint32_t projectObjectID();
    // False for grids; a subclass sets the field or answers itself.
    virtual BOOL treeData() const { return treeData_; }
    // A subclass may hold its value in another form and make the objects when asked.
    virtual Ref<NSObject> value() const;
    // Announces "value" to key-value observers on the calling thread.
    virtual void setValue(NSObject *value);
    Ref<NSObject> parent() const { return parent_; }
    void setParent(NSObject *parent) { parent_ = parent; }
    Ref<NSError> error() const;
    void setError(NSError *error);
    Ref<NSObject> serverError() const;
    void setServerError(NSObject *serverError);
    // The error's description, nil without one.
    Ref<NSString> errorMessage() const;
    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    // ---- grid access (overridden by grid data sets) ----

    virtual NSInteger rows();
    virtual NSInteger columns() { return -1; }
    virtual Ref<NSObject> nameForColumn(NSInteger) { return nullptr; }
    virtual Ref<NSObject> valueForRow_column(NSInteger, NSInteger) { return nullptr; }

    // ---- key-path access ----

    virtual NSInteger rowsForBaseKeyPath(NSString *basePath);
    virtual Ref<NSObject> valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                          NSString *keyPath);
    virtual Ref<NSObject> keysForBaseKeyPath(NSString *basePath);
    virtual Ref<NSArray> keyPathsForArrayValues();
    // A number becomes its decimal text; anything else passes unchanged.
    virtual Ref<NSObject> outputValue(NSObject *value);
    // "value.<path>" reads into the data; anything else is ordinary key-value coding.
    Ref<NSObject> valueForKeyPath(NSString *keyPath) override;

    static char keyPathSeparatorChar() { return '.'; }
    // The components of a non-empty text; nil for anything else.
    static Ref<NSArray> keysFromKeyPath(NSObject *keyPath);
    // "[n]" gives n; anything else kArrayIndexNotFound.
    static constexpr NSInteger kArrayIndexNotFound = INT64_MAX;
    static NSInteger arrayIndexFromKey(NSString *key);
    static NSInteger arrayIndexFromText(std::string_view text);
    static Ref<NSObject> browseValue_withKeyPath(NSObject *value, NSObject *keyPath);
    static Ref<NSObject> browseValue_withKeys(NSObject *value, NSArray *keys);

    // ---- keys ----

    virtual Ref<NSObject> currentKeysForBaseKeyPath(NSString *basePath);
    // The same nesting of dictionaries and arrays with every leaf null; nil for grids and leaves.
    virtual Ref<NSObject> getOnlyKeysFromValue(NSObject *value);
    // Stores the current keys as DATASET_KEYS when there is an object ID and at least one key.
    void saveKeys();
    // The stored DATASET_KEYS, nil when absent or empty.
    Ref<NSObject> savedKeys();
    // Deletes DATASET_KEYS (a run that starts no longer describes the last one).
    void deleteSavedKeys();

    // ---- run control ----

    // Base: not cancelled, running.
    virtual void run();
    // Runs unless the run-once flag is set; YES when it ran.
    BOOL runOnce();
    // A running data set is cancelled, stops and may run once again.
    virtual void stop();
    void setRunOnceFlag() { runOnce_ = YES; }
    void resetRunOnceFlag() { runOnce_ = NO; }
    void setRunOnce(BOOL flag) { runOnce_ = flag; }
    BOOL isRunning() const { return running_; }
    BOOL isCancelled() const { return cancelled_; }
    virtual void notifyRunDidStart() {}
    virtual void notifyRunDidEnd() {}

    // ---- listeners (main thread) ----

    // A nil target or action adds nothing; the same triple twice is called twice.
    void addTarget_action_forEvent(NSObject *target, SEL action, NSInteger event);
    // Removes every matching record; a running data set left without listeners stops.
    void removeTarget_action_forEvent(NSObject *target, SEL action, NSInteger event);
    NSUInteger listenerCount() const { return listeners_ ? listeners_->count() : 0; }
    // Calls each live listener of the event in order, on a snapshot of the
    // list: (data set, value) or (data set) by the action's arity, never an
    // action of other arity. With `queued` each call is its own main-queue block.
    void callActionsForEvent_value_dispatchInMainQueue(NSInteger event, NSObject *value, BOOL queued);

    // ---- script events ----

    // Fires a no-argument event ("DidStart", "DidFinish", "DidFail") at once;
    // main thread only. Nothing without a runtime instance or closure.
    void fireScriptEvent(const char *name);
    // Runs "NewValue" with the value (tag 17; nil gives null) when the script
    // class has that closure; main thread only.
    void fireNewValue(NSObject *value);
    // The same, queued on the main queue; nothing once the data set is gone.
    void queueScriptEvent(const char *name);
    void queueNewValue(NSObject *value);

  protected:
    void setTreeData(BOOL tree) { treeData_ = tree; }
    // Sets the flags of a run's end (work on other queues calls it).
    void setRunning(BOOL running) { running_ = running; }
    void setCancelled(BOOL cancelled) { cancelled_ = cancelled; }
    // The item keys of data in hand: grid column names, or the tree skeleton.
    Ref<NSObject> gridKeys();
    // Replaces the stored value without announcing it (the same value in another form).
    void storeValue(NSObject *value);
    // Whether a live listener of the event takes the value as its second argument.
    BOOL listensWithValueForEvent(NSInteger event) const;
    // Whether the script class has a "NewValue" closure that a live machine can run.
    BOOL hasNewValueClosure() const;

  private:
    Weak<MKProject> project_;
    Ref<NSMutableArray> listeners_; // of PAVODataSetAction; made by the first add
    BOOL treeData_ = NO;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> runOnce_{false};
    Ref<NSObject> parent_;
    mutable std::mutex lock_; // value, error, server error, runtime instance
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSObject> value_;
    Ref<NSError> error_;
    Ref<NSObject> serverError_;
};

namespace pavo::data {
// Refers to every built-in data-set class, so a host that links PAVODataSet
// links them all (the factory makes them by name).
void linkBuiltInDataSets();
} // namespace pavo::data

// The project's own data sets, which hosts including this header make by name.
#include "data/PAVOAssetsDataSet.h"
#include "data/PAVOInMemoryDataSet.h"
