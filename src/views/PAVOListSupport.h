// The contract that the four lists (table, collection view, carousel, page
// container) share: a data set and base key path they draw their rows from,
// cells made from a template of the project, each cell's script instance,
// events that a cell's custom view passes on, and marking for the collector.
//
// The lists derive from different platform classes, so the contract is a
// member rather than a base class: each list owns one `ListContract`, built
// with the list itself (borrowed: the contract lives and dies inside it) and
// its kind, and forwards the contract's operations under their own
// selectors. The collection view, the carousel and the page container also
// hand it their own reload step, and their binding, reload-if-needed and
// reload: are the contract's. The contract registers the list, not itself, as the data set's
// listener and as the target of the throttled reload, so the list must
// register the selectors that `ListKind` names for it (table:
// "dataSetNewDataAction:value:", "dataSetCompletedAction:",
// "dataSetErrorAction:", "dataSetUpdatedAction:indexPath:",
// "reloadTableIfNeeded:"; see `listenerSelectors`). The throttle hands its
// object (nil) on, so the throttled reload-if-needed takes one argument.
//
// Ownership: the data set and the runtime instance are strong; the views the
// list made ("allocated views": cells in the table, custom views in the
// others) are weak and vanish when freed. Cells' script instances are the
// collector's: the list only marks them while the cells live. Main thread only.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "brindle/brindle_value.h"
#include "data/PAVODataSet.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/objc/Protocol.h"
#include "platform/uikit/UIView.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class PAVOCustomView;

// What every cell of a list answers. An adopter registers the members under
// these names too, so the bridge and key-value coding reach them.
class PAVOCellProtocol : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(PAVOCellProtocol)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);

    // The custom-view template instance that draws the row, or nil.
    virtual Ref<PAVOCustomView> customView() const = 0;
    // The row's identifier, as last filled from the data set.
    virtual Ref<NSString> identifier() const = 0;
    // The cell's script instance (not owned: the collector's), or null.
    virtual brindle_instance_t *brindleInstance() const = 0;
    virtual void setBrindleInstance(brindle_instance_t *instance) = 0;
};

namespace pavo::views {

// The template ID of no template.
inline constexpr uint32_t kNoCellTemplate = 0xFFFFFFFF;

enum class ListKind { table, collection, carousel, pageContainer };

// The selectors a list of a kind registers: one per listener code, and its
// reload-if-needed operation.
struct ListSelectors {
    const char *newValue;       // code 0
    const char *finished;       // code 1
    const char *failed;         // code 2
    const char *itemUpdated;    // code 3, with the index path
    const char *reloadIfNeeded; // takes the throttle's (nil) object
};
const ListSelectors &listenerSelectors(ListKind kind);
// "$TableViewCell", "$CollectionViewCell", "$CarouselCell", "$PageContainerCell".
const char *cellScriptClassName(ListKind kind);

class ListContract {
  public:
    // What the list does to show its rows again (the platform's reloadData,
    // or the page container's rebuilding of its pages).
    using ReloadStep = std::function<void()>;

    ListContract(NSObject *list, ListKind kind, ReloadStep reloadStep = nullptr)
        : list_(list), kind_(kind), reloadStep_(std::move(reloadStep)) {}
    ListContract(const ListContract &) = delete;
    ListContract &operator=(const ListContract &) = delete;
    ~ListContract();

    ListKind kind() const { return kind_; }

    // ---- script side ----
    Ref<PAVORuntimeInstance> runtimeInstance() const { return runtimeInstance_; }
    brindle_vm *vm() const { return runtimeInstance_ ? runtimeInstance_->vm() : nullptr; }
    // NO when it is the current one. A nil value first takes the runtime
    // instance of every allocated view away (`setRuntimeInstance:` nil), so
    // no cell runs scripts of a list that lost its own; a new one is
    // initialised (`initContainer:`) when the list is in a window.
    BOOL setRuntimeInstance(PAVORuntimeInstance *runtimeInstance, BOOL inWindow);
    // Runs the runtime instance's initialisation once ("Load").
    void initContainerOnce();

    // ---- the views the list made ----
    void noteAllocated(NSObject *view);
    // The live ones, oldest first; freed entries are dropped.
    std::vector<Ref<NSObject>> allocatedViews();
    size_t allocatedCount();

    // ---- data set ----
    Ref<PAVODataSet> dataSet() const { return dataSet_; }
    uint32_t dataSetID() const { return dataSetID_; }
    // Stores the ID and answers the project's object for it (nil for none).
    Ref<NSObject> lookUpDataSetID(uint32_t objectID);
    // Anything but a data set is nil; detaches from the old one, stores and
    // attaches to the new one. NO when the list is left unbound.
    BOOL setDataSet(NSObject *dataSet);
    // Only when not yet attached: registers one action per listener code and
    // runs the data set once (`runOnce`). YES when it attached now.
    BOOL addDataSetTargetAction();
    void removeDataSetTargetAction();
    BOOL listenersAttached() const { return attached_; }
    Ref<NSString> baseKeyPath() const { return baseKeyPath_; }
    void setBaseKeyPath(NSString *path) { baseKeyPath_ = path; }
    uint32_t cellTemplateID() const { return cellTemplateID_; }
    void setCellTemplateID(uint32_t templateID) { cellTemplateID_ = templateID; }

    // ---- throttled reload ----
    // Sets the pending flag and asks the throttle (0.1 s) for the list's reload-if-needed.
    void setNeedsReload();
    BOOL reloadPending() const { return reloadPending_; }
    void clearReloadPending() { reloadPending_ = NO; }
    // Cancels a delayed reload-if-needed (the flag stays, so the list reloads when shown again).
    void cancelPendingReload();
    // The list's setDataSet: and setDataSetID:: bound or left unbound, the
    // list shows the new state through the throttle.
    void bindDataSet(NSObject *dataSet);
    void bindDataSetID(uint32_t objectID) { bindDataSet(lookUpDataSetID(objectID)); }
    // The throttle's reload-if-needed: reload: NO while a reload is pending.
    void reloadIfNeeded() {
        if (reloadPending_) reload(NO);
    }
    // reload:: clears the pending flag; with `run` and a data set, runs the
    // data set instead of the reload step (its events bring the reload),
    // except that the page container rebuilds its pages first and then runs it.
    void reload(BOOL run);

    // ---- rows ----
    // The data set's count for the base key path; no data set or a negative count is 0.
    NSInteger rowCount() const;
    // The data set's value at the key path in the row; nil without data set or key path.
    Ref<NSObject> valueAt(NSInteger row, NSObject *keyPath) const;
    // The key path stored on the list's project object under a key ("cellText"), or nil.
    Ref<NSObject> projectKeyPath(NSString *key) const;
    // The value that the project key's key path selects in the row.
    Ref<NSObject> projectValueAt(NSInteger row, NSString *key) const;
    // Fills a row: the identifier (handed to `setIdentifier`, also on the
    // custom view), then each mapped exposed property of the custom view's
    // template from "customViewProperty_" + its name. With `content` the
    // values come from that dictionary instead (the identifier under
    // "identifier", each property under its own name) and the data set is not read.
    void fillRow(NSObject *cell, PAVOCustomView *customView, NSInteger row, NSDictionary *content = nullptr);

    // ---- script values and events ----
    // The cell's script instance (made once, of the kind's script class, in
    // the list's machine) as a value; Null without one.
    brindle_value_t cellInstanceValue(NSObject *cell);
    // Appends the cell's value and one Int per position number to the
    // script list (which keeps them), then fires the event with all its
    // elements; with no list, fires it with no arguments.
    void forwardEvent(NSString *name, void *list, NSObject *cell, std::initializer_list<NSInteger> position);
    // Grays a script instance in the list's machine; nothing for null.
    void gray(brindle_instance_t *instance) const;

  private:
    NSObject *list_; // the list that owns this contract
    ListKind kind_;
    ReloadStep reloadStep_; // borrows the list; none in the table
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<PAVODataSet> dataSet_;
    uint32_t dataSetID_ = 0;
    Ref<NSString> baseKeyPath_;
    uint32_t cellTemplateID_ = kNoCellTemplate;
    std::vector<Weak<NSObject>> allocated_;
    BOOL attached_ = NO;
    BOOL reloadPending_ = NO;
};

// Pauses a machine's collector for the length of a scope (nothing without one).
class ListCollectorPause {
  public:
    explicit ListCollectorPause(brindle_vm *vm);
    ~ListCollectorPause();
    ListCollectorPause(const ListCollectorPause &) = delete;
    ListCollectorPause &operator=(const ListCollectorPause &) = delete;

  private:
    brindle_vm *vm_;
};

} // namespace pavo::views
