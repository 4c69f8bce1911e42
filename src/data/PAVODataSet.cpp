/*
 * Holds the shared behaviour of data sets: one stored value read as a grid or as a tree, with run
 * flags, listeners and script events around it. treeData() picks the route: tree reads browse the
 * stored value by key path, while grid reads turn a column name into an index and ask the row and
 * column methods a subclass overrides. Key lists come from the data in hand and fall back to those
 * saved in the project, so the saved form has to match what the live methods return. One mutex
 * covers the value, both errors and the runtime instance; the listener list has no lock. Storing a
 * value calls no listener and fires no script event; those are separate calls.
 */
#include "data/PAVODataSet.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "data/MySQLRecordSet.h"
#include "data/PAVODatabaseMySQL.h"
#include "data/PAVODatabasePostgreSQL.h"
#include "data/PAVODatabaseRookSQL.h"
#include "data/PAVODatabaseSQLite.h"
#include "data/PAVOFile.h"
#include "data/PAVOFileDataSet.h"
#include "data/PAVOFileManager.h"
#include "data/PAVOGridDataSet.h"
#include "data/PAVONavigationDataSet.h"
#include "data/PAVOPreferences.h"
#include "data/PAVOTableDataSet.h"
#include "data/PostgreSQLRecordSet.h"
#include "data/SQLiteRecordSet.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectDataSet.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

PAVO_OBJC_REGISTER_PROTOCOL(PAVODataSetProtocol)
PAVO_OBJC_REGISTER_PROTOCOL(PAVODataSetParentProtocol)
PAVO_OBJC_REGISTER(PAVODataSetAction)
PAVO_OBJC_REGISTER(PAVODataSet)

void PAVODataSetProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // These are Objective-C type encodings: "@@:" returns an object and takes only the hidden
    // receiver and selector, while "v@:@" returns nothing and takes one object after those two.
    b.method(SEL("dataSet"), "@@:").method(SEL("setDataSet:"), "v@:@");
}

void PAVODataSetParentProtocol::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("project"), "@@:").method(SEL("setProject:"), "v@:@");
}

// The results are discarded because the reference itself is what counts: a linker may leave out a
// library member that nothing refers to. A new built-in class needs its own line here.
void pavo::data::linkBuiltInDataSets() {
    (void)PAVOInMemoryDataSet::class_();
    (void)PAVOAssetsDataSet::class_();
    (void)PAVONavigationDataSet::class_();
    (void)PAVOGridDataSet::class_();
    (void)PAVOTableDataSet::class_();
    (void)PAVOPreferences::class_();
    (void)PAVOFileDataSet::class_();
    (void)PAVOFileManager::class_();
    (void)PAVOFile::class_();
    (void)PAVODatabaseRecord::class_();
    (void)PAVODatabaseUtils::class_();
    (void)PAVODatabaseSQLite::class_();
    (void)SQLiteRecordSet::class_();
    (void)PAVODatabaseMySQL::class_();
    (void)MySQLRecordSet::class_();
    (void)PAVODatabasePostgreSQL::class_();
    (void)PostgreSQLRecordSet::class_();
    (void)PAVODatabaseRookSQL::class_();
    (void)RookSQLRecordSet::class_();
    (void)RookSQLRecordSetCache::class_();
}

// ---- listener records ----

void PAVODataSetAction::registerClass(pavo::objc::ClassBuilder<PAVODataSetAction> &b) {
    // The event property carries a single event code, although the factory selector ends in
    // "forEvents:"; listening to two events takes two records.
    b.classMethod("actionWithTarget:andSelector:forEvents:",
                  &PAVODataSetAction::actionWithTarget_andSelector_forEvents)
        .readonlyProperty("target", &PAVODataSetAction::target)
        .readonlyProperty("action", &PAVODataSetAction::action)
        .readonlyProperty("event", &PAVODataSetAction::event);
}

Ref<PAVODataSetAction> PAVODataSetAction::actionWithTarget_andSelector_forEvents(NSObject *target, SEL action,
                                                                                 NSInteger event) {
    Ref<PAVODataSetAction> record = alloc();
    record->target_ = target;
    record->action_ = action;
    record->event_ = event;
    return record;
}

// Targets are compared by identity, not by their own isEqual. The class test runs one way: the
// other record may be of a subclass of this one's class, but not the reverse, so the record doing
// the asking should be the plainer one, as the probe in removeTarget_action_forEvent is.
BOOL PAVODataSetAction::isEqual(const NSObject *other) const {
    if (other == this) return YES;
    auto *o = dynamic_cast<const PAVODataSetAction *>(other);
    return o && o->getClass()->isSubclassOfClass(getClass()) && o->target_.identity() == target_.identity() &&
           o->action_ == action_ && o->event_ == event_;
}

// The action is left out, which keeps the contract with isEqual: equal records share target and
// event and so hash alike. Records that differ only in their action collide, which costs speed but
// not correctness.
NSUInteger PAVODataSetAction::hash() const {
    return reinterpret_cast<NSUInteger>(target_.identity()) ^ NSUInteger(event_);
}

// ---- the data set ----

void PAVODataSet::registerClass(pavo::objc::ClassBuilder<PAVODataSet> &b) {
    // Registration makes a method reachable by selector; the exposed list at the end is narrower.
    // Listener calls, deleteSavedKeys and setRunOnceFlag are left out of it, and three key-path
    // methods appear there under shorter names, so renaming a selector means changing both places.
    b.method("initWithProject:objectID:", &PAVODataSet::initWithProject_objectID)
        .method("loadPropertiesFromProject:objectID:", &PAVODataSet::loadPropertiesFromProject_objectID)
        .method("initWithProject:parent:properties:", &PAVODataSet::initWithProject_parent_properties)
        .property("project", &PAVODataSet::project, &PAVODataSet::setProject, "W,N")
        .readonlyProperty("treeData", &PAVODataSet::treeData)
        .property("value", &PAVODataSet::value, &PAVODataSet::setValue)
        .property("parent", &PAVODataSet::parent, &PAVODataSet::setParent, "&,N")
        .property("error", &PAVODataSet::error, &PAVODataSet::setError)
        .property("serverError", &PAVODataSet::serverError, &PAVODataSet::setServerError)
        .readonlyProperty("errorMessage", &PAVODataSet::errorMessage)
        .property("runtimeInstance", &PAVODataSet::runtimeInstance, &PAVODataSet::setRuntimeInstance, "&,N")
        .readonlyProperty("running", &PAVODataSet::isRunning, "GisRunning")
        .readonlyProperty("cancelled", &PAVODataSet::isCancelled, "GisCancelled")
        .method("rows", &PAVODataSet::rows)
        .method("columns", &PAVODataSet::columns)
        .method("nameForColumn:", &PAVODataSet::nameForColumn)
        .method("valueForRow:column:", &PAVODataSet::valueForRow_column)
        .method("rowsForBaseKeyPath:", &PAVODataSet::rowsForBaseKeyPath)
        .method("valueForBaseKeyPath:row:keyPath:", &PAVODataSet::valueForBaseKeyPath_row_keyPath)
        .method("keysForBaseKeyPath:", &PAVODataSet::keysForBaseKeyPath)
        .method("keyPathsForArrayValues", &PAVODataSet::keyPathsForArrayValues)
        .method("outputValue:", &PAVODataSet::outputValue)
        .method("currentKeysForBaseKeyPath:", &PAVODataSet::currentKeysForBaseKeyPath)
        .method("getOnlyKeysFromValue:", &PAVODataSet::getOnlyKeysFromValue)
        .method("saveKeys", &PAVODataSet::saveKeys)
        .method("savedKeys", &PAVODataSet::savedKeys)
        .method("deleteSavedKeys", &PAVODataSet::deleteSavedKeys)
        .method("run", &PAVODataSet::run)
        .method("runOnce", &PAVODataSet::runOnce)
        .method("stop", &PAVODataSet::stop)
        .method("setRunOnceFlag", &PAVODataSet::setRunOnceFlag)
        .method("resetRunOnceFlag", &PAVODataSet::resetRunOnceFlag)
        .method("setRunOnce:", &PAVODataSet::setRunOnce)
        .method("notifyRunDidStart", &PAVODataSet::notifyRunDidStart)
        .method("notifyRunDidEnd", &PAVODataSet::notifyRunDidEnd)
        .method("addTarget:action:forEvent:", &PAVODataSet::addTarget_action_forEvent)
        .method("removeTarget:action:forEvent:", &PAVODataSet::removeTarget_action_forEvent)
        .method("callActionsForEvent:value:dispatchInMainQueue:",
                &PAVODataSet::callActionsForEvent_value_dispatchInMainQueue)
        .classMethod("keyPathSeparatorChar", &PAVODataSet::keyPathSeparatorChar)
        .classMethod("keysFromKeyPath:", &PAVODataSet::keysFromKeyPath)
        .classMethod("arrayIndexFromKey:", &PAVODataSet::arrayIndexFromKey)
        .classMethod("browseValue:withKeyPath:", &PAVODataSet::browseValue_withKeyPath)
        .classMethod("browseValue:withKeys:", &PAVODataSet::browseValue_withKeys)
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"value",
                      "error",
                      "serverError",
                      "errorMessage",
                      "running",
                      "cancelled",
                      "treeData",
                      "rows",
                      "columns",
                      "nameForColumn:",
                      "valueForRow:column:",
                      {"rowsForBaseKeyPath:", "rowsForKeyPath", {}},
                      {"valueForBaseKeyPath:row:keyPath:", "valueForKeyPath", {}},
                      {"keysForBaseKeyPath:", "keysForKeyPath", {}},
                      "keyPathsForArrayValues",
                      "savedKeys",
                      "saveKeys",
                      "run",
                      "stop",
                      "resetRunOnceFlag",
                      "runOnce",
                      "runtimeInstance"});
}

Ref<PAVODataSet> PAVODataSet::initWithProject_objectID(NSObject *project, uint32_t objectID) {
    if (!init()) return nullptr;
    loadPropertiesFromProject_objectID(project, objectID);
    return Ref<PAVODataSet>(this);
}

// The object ID and project are set before the stored properties, so a setter reached through
// key-value coding already finds both. Listeners are dropped before the project is checked, so a
// call with something other than an MKProject still clears them and then leaves the properties
// unread.
void PAVODataSet::loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) {
    pavo::bridge::setObjectIDOf(this, objectID);
    setProject(project);
    listeners_ = nullptr;
    auto *p = dynamic_cast<MKProject *>(project);
    if (!p) return;
    pavo::project::setProjectValues(this, p->propertiesOf_addID(objectID, NO), p);
    // A generic child's parent is made (and cached) with it.
    if (p->objectTypeOf(objectID) == GENERIC_CHILD)
        setParent(p->dataSet()->objectWithID(p->IDParentOf(objectID)));
}

Ref<PAVODataSet> PAVODataSet::initWithProject_parent_properties(NSObject *project, NSObject *parent,
                                                                NSDictionary *properties) {
    // Having no object ID turns saveKeys, savedKeys and deleteSavedKeys into no-ops for such a
    // data set. The parent is set before the properties, so property setters can use it. Property
    // keys that are not strings are skipped.
    if (!init()) return nullptr;
    pavo::bridge::setObjectIDOf(this, pavo::bridge::kNoObjectID);
    setProject(project);
    setParent(parent);
    if (Ref<NSArray> keys = properties ? properties->allKeys() : nullptr)
        for (const Ref<NSObject> &key : *keys)
            if (auto *k = dynamic_cast<NSString *>(key.get()))
                setValue_forKey(properties->objectForKey(k), k);
    return Ref<PAVODataSet>(this);
}

// Foundation's default for an unknown key is to raise an exception; the empty body lets loading
// carry on with the next property.
void PAVODataSet::setValue_forUndefinedKey(NSObject *, NSString *) {}

// Anything that is not an MKProject is stored as null, so later callers see no project rather than
// an object of the wrong type.
void PAVODataSet::setProject(NSObject *project) {
    project_ = dynamic_cast<MKProject *>(project);
}

uint32_t PAVODataSet::projectObjectID() {
    return pavo::bridge::objectIDOf(this);
}

Ref<NSObject> PAVODataSet::value() const {
    std::lock_guard guard(lock_);
    return value_;
}

// Observers are told outside the lock, because one that reads value() would otherwise block on a
// mutex its own thread holds. After the swap `keep` owns the old value, which is therefore
// released at the end of the method, after didChange and without the lock.
void PAVODataSet::setValue(NSObject *value) {
    Ref<NSObject> keep(value);
    willChange("value");
    {
        std::lock_guard guard(lock_);
        std::swap(value_, keep);
    }
    didChange("value");
}

// `keep` is declared before the guard, so it is destroyed after it: the old value is released once
// the mutex is free, and a destructor that reads this data set cannot deadlock.
void PAVODataSet::storeValue(NSObject *value) {
    Ref<NSObject> keep(value);
    std::lock_guard guard(lock_);
    std::swap(value_, keep);
}

Ref<NSError> PAVODataSet::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

void PAVODataSet::setError(NSError *error) {
    std::lock_guard guard(lock_);
    error_ = error;
}

Ref<NSObject> PAVODataSet::serverError() const {
    std::lock_guard guard(lock_);
    return serverError_;
}

void PAVODataSet::setServerError(NSObject *serverError) {
    std::lock_guard guard(lock_);
    serverError_ = serverError;
}

// error() copies the reference under the lock, so description() runs unlocked, on an object this
// call keeps alive even if another thread replaces the error meanwhile.
Ref<NSString> PAVODataSet::errorMessage() const {
    Ref<NSError> e = error();
    return e ? e->description() : nullptr;
}

Ref<PAVORuntimeInstance> PAVODataSet::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

// `old` is declared ahead of the guard so that the previous instance is let go after the mutex is
// unlocked. Swapping the two declarations would run its teardown under the lock.
void PAVODataSet::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> old;
    std::lock_guard guard(lock_);
    old = std::move(runtimeInstance_);
    runtimeInstance_ = runtimeInstance;
}

// ---- grid and key-path access ----

NSInteger PAVODataSet::rows() {
    return treeData() ? rowsForBaseKeyPath(nullptr) : -1;
}

namespace {
bool emptyPath(NSString *path) {
    return !path || path->utf8().empty();
}

// The value at the base path; the whole value for no path.
Ref<NSObject> atBase(NSObject *value, NSString *basePath) {
    return emptyPath(basePath) ? Ref<NSObject>(value) : PAVODataSet::browseValue_withKeyPath(value, basePath);
}

bool isNull(const NSObject *v) {
    return !v || v == NSNull::null();
}
} // namespace

// With {"items": [a, b, c]}, base path "items" gives 3, "items.[0]" gives 1 because any value that
// is not an array counts as one row, and a missing entry gives -1. An empty array gives 0, so "no
// rows" and "no data" stay distinct. For a grid the base path is ignored.
NSInteger PAVODataSet::rowsForBaseKeyPath(NSString *basePath) {
    if (!treeData()) return rows();
    Ref<NSObject> base = atBase(value(), basePath);
    if (!base) return -1;
    if (auto *a = dynamic_cast<NSArray *>(base.get())) return NSInteger(a->count());
    return 1;
}

Ref<NSObject> PAVODataSet::valueForBaseKeyPath_row_keyPath(NSString *basePath, NSInteger row,
                                                           NSString *keyPath) {
    Ref<NSObject> v;
    // For a grid, the first component names a column and the rest browse inside the cell. With
    // keys "id" and "name", the path "name.[0]" finds column 1, reads that cell and takes its
    // element 0. The keys may be the saved ones when there are no live columns. The row goes
    // through unchecked, so valueForRow_column has to handle any number.
    if (!treeData()) {
        Ref<NSObject> held = keysForBaseKeyPath(nullptr);
        auto *keys = dynamic_cast<NSArray *>(held.get());
        Ref<NSArray> components = keysFromKeyPath(keyPath);
        if (!keys || !components) return nullptr;
        NSUInteger column = keys->indexOfObject(components->objectAtIndex(0));
        if (column == NSNotFound) return nullptr;
        v = valueForRow_column(row, NSInteger(column));
        if (components->count() >= 2)
            v = browseValue_withKeys(v, components->subarrayWithRange({1, components->count() - 1}));
    } else {
        Ref<NSObject> base = atBase(value(), basePath);
        // The cast to unsigned makes a negative row enormous, so one comparison rejects both ends
        // of the range. A row out of range leaves the array itself as the base, and a plain name
        // then selects nothing in it. A base that is not an array ignores the row.
        if (auto *a = dynamic_cast<NSArray *>(base.get()); a && NSUInteger(row) < a->count())
            base = a->objectAtIndex(NSUInteger(row));
        v = browseValue_withKeyPath(base, keyPath);
    }
    return outputValue(v);
}

Ref<NSObject> PAVODataSet::outputValue(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->stringValue();
    return Ref<NSObject>(value);
}

// Only a path of two or more components that starts with "value" is handled here; "value" alone
// goes to ordinary key-value coding. Tree results skip outputValue, so a number stays a number,
// whereas the grid route returns it as text. A grid is read at its last row.
Ref<NSObject> PAVODataSet::valueForKeyPath(NSString *keyPath) {
    Ref<NSArray> components = keysFromKeyPath(keyPath);
    auto *first = components ? dynamic_cast<NSString *>(components->objectAtIndex(0)) : nullptr;
    if (!components || components->count() < 2 || !first || first->utf8() != "value")
        return NSObject::valueForKeyPath(keyPath);
    Ref<NSArray> rest = components->subarrayWithRange({1, components->count() - 1});
    if (treeData()) return browseValue_withKeys(value(), rest);
    return valueForBaseKeyPath_row_keyPath(nullptr, rows() - 1,
                                           dynamic_cast<NSString *>(rest->objectAtIndex(0)));
}

// A result that is not null holds at least one component, which is why callers may take element 0
// unchecked. "items.[0].name" gives three components, and "a..b" gives "a", an empty one and "b".
// There is no escape for the separator, so a dictionary key containing a dot cannot be reached.
Ref<NSArray> PAVODataSet::keysFromKeyPath(NSObject *keyPath) {
    auto *text = dynamic_cast<NSString *>(keyPath);
    if (!text || text->utf8().empty()) return nullptr;
    Ref<NSMutableArray> keys = NSMutableArray::array();
    const std::string &path = text->utf8();
    size_t from = 0;
    for (size_t dot; (dot = path.find(keyPathSeparatorChar(), from)) != std::string::npos; from = dot + 1)
        keys->addObject(NSString::fromUTF8(path.substr(from, dot - from)));
    keys->addObject(NSString::fromUTF8(path.substr(from)));
    return keys;
}

NSInteger PAVODataSet::arrayIndexFromKey(NSString *key) {
    return key ? arrayIndexFromText(key->utf8()) : kArrayIndexNotFound;
}

// All outer brackets are stripped, so "[[3]]" also gives 3. "[-1]" gives -1, which
// browseValue_withKeys rejects.
NSInteger PAVODataSet::arrayIndexFromText(std::string_view text) {
    if (text.empty() || text.front() != '[' || text.back() != ']') return kArrayIndexNotFound;
    size_t from = text.find_first_not_of("[]"), to = text.find_last_not_of("[]");
    if (from == std::string::npos) return kArrayIndexNotFound;
    // Only a decimal integer is an index: "[x]" selects nothing.
    std::string digits(text.substr(from, to - from + 1));
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good index look bad.
    errno = 0;
    long long index = std::strtoll(digits.c_str(), &end, 10);
    // The whole text must be consumed, which rejects "[3x]" and "[-]". The first-character test
    // rejects the leading spaces and plus sign that strtoll would accept.
    if (errno || end != digits.c_str() + digits.size() ||
        !(std::isdigit((unsigned char)digits[0]) || digits[0] == '-'))
        return kArrayIndexNotFound;
    return NSInteger(index);
}

// An empty or null path gives null here, while browseValue_withKeys returns the value itself for
// null keys. Callers for whom no path means the whole value have to test for that first, as atBase
// does.
Ref<NSObject> PAVODataSet::browseValue_withKeyPath(NSObject *value, NSObject *keyPath) {
    Ref<NSArray> keys = keysFromKeyPath(keyPath);
    return keys ? browseValue_withKeys(value, keys) : nullptr;
}

// Walks one component at a time. A missing dictionary entry or a bad array index ends in null, but
// a scalar ends the walk early and is returned whatever components remain: browsing {"n": 5} with
// "n.x" gives 5. Lists of plain values depend on this, since their only key is the made-up
// "value".
Ref<NSObject> PAVODataSet::browseValue_withKeys(NSObject *value, NSArray *keys) {
    Ref<NSObject> current(value);
    if (!keys) return current;
    for (const Ref<NSObject> &component : *keys) {
        auto *key = dynamic_cast<NSString *>(component.get());
        if (auto *d = dynamic_cast<NSDictionary *>(current.get())) {
            current = key ? d->objectForKey(key) : nullptr;
        } else if (auto *a = dynamic_cast<NSArray *>(current.get())) {
            NSInteger index = arrayIndexFromKey(key);
            if (index < 0 || index == kArrayIndexNotFound || NSUInteger(index) >= a->count()) return nullptr;
            current = a->objectAtIndex(NSUInteger(index));
        } else {
            return current;
        }
    }
    return current;
}

// ---- keys ----

Ref<NSObject> PAVODataSet::gridKeys() {
    NSInteger n = columns();
    if (n <= 0) return nullptr;
    Ref<NSMutableArray> keys = NSMutableArray::array();
    for (NSInteger c = 0; c < n; c++) {
        Ref<NSObject> name = nameForColumn(c);
        keys->addObject(isNull(name.get()) ? Ref<NSObject>(NSString::stringWithFormat("%ld", long(c)))
                                           : name);
    }
    return keys;
}

Ref<NSObject> PAVODataSet::currentKeysForBaseKeyPath(NSString *basePath) {
    if (!treeData()) return gridKeys();
    Ref<NSObject> base = atBase(value(), basePath);
    // The first element stands for every row, so keys that appear only in later rows are not
    // listed. An empty array gives no keys at all, which lets keysForBaseKeyPath turn to the saved
    // ones.
    if (auto *a = dynamic_cast<NSArray *>(base.get())) base = a->count() ? a->objectAtIndex(0) : nullptr;
    Ref<NSObject> keys = getOnlyKeysFromValue(base);
    // Rows that are plain values have no keys of their own, so they get the single key "value".
    // For [3, 5], row 1 with key path "value" starts browsing at 5, stops there because it is a
    // scalar, and returns the text "5".
    if (base && !keys) keys = NSArray::arrayWithObjects({"value"_ns.get()});
    return keys;
}

// Recurses through the containers: {"a": 1, "b": [{"c": 2}]} becomes {"a": null, "b": [{"c":
// null}]}. Leaves return null and are stored as NSNull because Foundation collections cannot hold
// nil. Every element of an inner array is kept, so the result grows with the data.
Ref<NSObject> PAVODataSet::getOnlyKeysFromValue(NSObject *value) {
    if (!treeData()) return nullptr;
    if (auto *a = dynamic_cast<NSArray *>(value)) {
        Ref<NSMutableArray> out = NSMutableArray::array();
        for (const Ref<NSObject> &e : *a) {
            Ref<NSObject> k = getOnlyKeysFromValue(e);
            out->addObject(k ? k : Ref<NSObject>(NSNull::null()));
        }
        return out;
    }
    if (auto *d = dynamic_cast<NSDictionary *>(value)) {
        Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        Ref<NSArray> keys = d->allKeys();
        for (const Ref<NSObject> &key : *keys) {
            Ref<NSObject> k = getOnlyKeysFromValue(d->objectForKey(key));
            out->setObject_forKey(k ? k : Ref<NSObject>(NSNull::null()), key);
        }
        return out;
    }
    return nullptr;
}

namespace {
// Null, and anything that is neither an array nor a dictionary, counts as zero, so callers treat
// missing and empty keys alike.
NSUInteger entryCount(NSObject *keys) {
    if (auto *a = dynamic_cast<NSArray *>(keys)) return a->count();
    if (auto *d = dynamic_cast<NSDictionary *>(keys)) return d->count();
    return 0;
}
} // namespace

// The locked project reference keeps the project alive through the call. When there are no current
// keys the method returns early, so an empty result does not overwrite keys saved before.
void PAVODataSet::saveKeys() {
    uint32_t id = projectObjectID();
    Ref<MKProject> p = project();
    if (!p || id == pavo::bridge::kNoObjectID) return;
    Ref<NSObject> keys = currentKeysForBaseKeyPath(nullptr);
    if (entryCount(keys) == 0) return;
    p->setPropertyForObjectID_key_value(id, "DATASET_KEYS"_ns, keys);
}

Ref<NSObject> PAVODataSet::savedKeys() {
    uint32_t id = projectObjectID();
    Ref<MKProject> p = project();
    if (!p || id == pavo::bridge::kNoObjectID) return nullptr;
    Ref<NSObject> keys = p->property_of("DATASET_KEYS"_ns, id);
    return entryCount(keys) ? keys : nullptr;
}

void PAVODataSet::deleteSavedKeys() {
    uint32_t id = projectObjectID();
    Ref<MKProject> p = project();
    if (p && id != pavo::bridge::kNoObjectID)
        p->setPropertyForObjectID_key_value(id, "DATASET_KEYS"_ns, nullptr);
}

Ref<NSObject> PAVODataSet::keysForBaseKeyPath(NSString *basePath) {
    Ref<NSObject> keys = currentKeysForBaseKeyPath(basePath);
    if (entryCount(keys)) return keys;
    keys = savedKeys();
    if (!emptyPath(basePath)) keys = browseValue_withKeyPath(keys, basePath);
    // A null base path keeps an array whole, because for a grid it is the list of column names.
    // With a path, an array is the skeleton of a list and its first element describes a row: saved
    // {"items": [{"c": null}]} with base "items" gives {"c": null}, the same shape as the live
    // keys.
    if (basePath)
        if (auto *a = dynamic_cast<NSArray *>(keys.get())) keys = a->count() ? a->objectAtIndex(0) : nullptr;
    return keys;
}

namespace {
// `path` is one stack shared by the whole recursion, so each push needs its pop. An array adds its
// own path and is then entered through element 0 only: {"items": [{"tags": ["x"]}]} gives "items"
// and "items.[0].tags". A top-level array adds the empty path, which base-path lookups read as the
// whole value. Dictionary entries that are not containers are skipped.
void walkArrayPaths(NSObject *value, std::vector<std::string> &path, NSMutableArray *out) {
    if (auto *d = dynamic_cast<NSDictionary *>(value)) {
        Ref<NSArray> keys = d->allKeys();
        for (const Ref<NSObject> &key : *keys) {
            NSObject *entry = d->objectForKey(key);
            auto *k = dynamic_cast<NSString *>(key.get());
            if (!k || !(dynamic_cast<NSDictionary *>(entry) || dynamic_cast<NSArray *>(entry))) continue;
            path.push_back(k->utf8());
            walkArrayPaths(entry, path, out);
            path.pop_back();
        }
    } else if (auto *a = dynamic_cast<NSArray *>(value)) {
        std::string joined;
        for (size_t i = 0; i < path.size(); i++)
            joined += (i ? "." : "") + path[i];
        out->addObject(NSString::fromUTF8(joined));
        if (!a->count()) return;
        path.push_back("[0]");
        walkArrayPaths(a->objectAtIndex(0), path, out);
        path.pop_back();
    }
}
} // namespace

Ref<NSArray> PAVODataSet::keyPathsForArrayValues() {
    Ref<NSObject> v = value();
    if (!treeData() || !v) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    std::vector<std::string> path;
    walkArrayPaths(v, path, out);
    return out->count() ? Ref<NSArray>(out) : nullptr;
}

// ---- run control ----

void PAVODataSet::run() {
    cancelled_ = false;
    running_ = true;
}

// The flag is set before run(), so a nested call made during the run returns NO instead of
// starting a second one.
BOOL PAVODataSet::runOnce() {
    if (runOnce_) return NO;
    runOnce_ = true;
    run();
    return YES;
}

// The run-once flag is cleared only when a run is actually stopped. A run that ended through
// setRunning(NO) keeps it, and runOnce() goes on returning NO until the flag is reset.
void PAVODataSet::stop() {
    if (!running_) return;
    cancelled_ = true;
    running_ = false;
    runOnce_ = false;
}

// ---- listeners ----

void PAVODataSet::addTarget_action_forEvent(NSObject *target, SEL action, NSInteger event) {
    if (!target || !action) return;
    if (!listeners_) listeners_ = NSMutableArray::array();
    listeners_->addObject(PAVODataSetAction::actionWithTarget_andSelector_forEvents(target, action, event));
}

void PAVODataSet::removeTarget_action_forEvent(NSObject *target, SEL action, NSInteger event) {
    if (listeners_) {
        Ref<PAVODataSetAction> probe =
            PAVODataSetAction::actionWithTarget_andSelector_forEvents(target, action, event);
        // Counting down keeps the indexes still to be visited valid after a removal.
        for (NSUInteger i = listeners_->count(); i-- > 0;)
            if (probe->isEqual(listeners_->objectAtIndex(i))) listeners_->removeObjectAtIndex(i);
    }
    // The count covers listeners of all events, and records whose target has died still count
    // until removed. The check also runs when nothing matched, so a call on a running data set
    // that has no listeners stops it.
    if (!listenerCount() && running_) stop();
}

namespace {
// Sends the action by its arity: 1 → (data set), 2 → (data set, value), otherwise nothing.
void callListener(NSObject *target, SEL action, NSObject *dataSet, NSObject *value) {
    Ref<NSMethodSignature> signature = target->methodSignatureForSelector(action);
    if (!signature) return;
    try {
        // numberOfArguments includes the hidden receiver and selector, so 3 means one visible
        // argument and 4 means two.
        switch (signature->numberOfArguments()) {
        case 3: pavo::objc::send(target, action, dataSet); break;
        case 4: pavo::objc::send(target, action, dataSet, value); break;
        default: break;
        }
    } catch (const NSException &e) {
        // Catching here, per call, lets the remaining listeners run after one raises an
        // NSException.
        bridge_log("Data set listener %s raised: %s", action.name().c_str(), e.reason().c_str());
    }
}
} // namespace

// The count of 4 is the hidden receiver and selector plus the data set and the value. This must
// agree with the cases in callListener.
BOOL PAVODataSet::listensWithValueForEvent(NSInteger event) const {
    if (!listeners_) return NO;
    for (const Ref<NSObject> &entry : *listeners_) {
        auto *record = static_cast<PAVODataSetAction *>(entry.get());
        if (record->event() != event) continue;
        Ref<NSObject> target = record->target();
        Ref<NSMethodSignature> signature =
            target ? target->methodSignatureForSelector(record->action()) : nullptr;
        if (signature && signature->numberOfArguments() == 4) return YES;
    }
    return NO;
}

void PAVODataSet::callActionsForEvent_value_dispatchInMainQueue(NSInteger event, NSObject *value,
                                                                BOOL queued) {
    if (!listeners_) return;
    // A listener may add or remove records while it is being called, which would disturb a loop
    // over the live list. One removed during the round is still called in it. `self` keeps the
    // data set alive should a listener drop the last other reference.
    Ref<NSArray> snapshot = NSArray::arrayWithArray(listeners_);
    Ref<PAVODataSet> self(this);
    Ref<NSObject> v(value);
    for (const Ref<NSObject> &entry : *snapshot) {
        auto *record = static_cast<PAVODataSetAction *>(entry.get());
        if (record->event() != event) continue;
        if (!queued) {
            if (Ref<NSObject> target = record->target()) callListener(target, record->action(), this, value);
            continue;
        }
        // The block owns the data set, the value and the record, but not the target, which is
        // looked up when the block runs; a target that has died by then is skipped.
        Ref<NSObject> keepRecord = entry;
        dispatch_async(dispatch_get_main_queue(), [self, v, keepRecord]() {
            auto *r = static_cast<PAVODataSetAction *>(keepRecord.get());
            if (Ref<NSObject> target = r->target()) callListener(target, r->action(), self, v);
        });
    }
}

// ---- script events ----

void PAVODataSet::fireScriptEvent(const char *name) {
    // The script may release the data set, so this reference keeps it alive until the event has
    // returned.
    Ref<PAVODataSet> keep(this);
    runtime_fire_event(runtimeInstance(), this, name, nullptr, 0);
}

BOOL PAVODataSet::hasNewValueClosure() const {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return NO;
    return runtime_lookup_event(ri->instance(), DATASET_EVENT_NEW_VALUE) ? YES : NO;
}

void PAVODataSet::fireNewValue(NSObject *value) {
    Ref<PAVODataSet> keep(this);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), DATASET_EVENT_NEW_VALUE);
    if (!closure) return;
    // Every early return comes before this line, so none leaves the collector switched off. It is
    // off before the argument is made because, until the closure is called, the new value is held
    // only by a C++ local.
    brindle_gc_setenabled(vm, false);
    brindle_value_t argument = value ? bridge_objc2brindle_gcsafe(vm, value, 17) : brindle_value_from_null();
    runtime_run_closure(ri, this, closure, DATASET_EVENT_NEW_VALUE, &argument, 1);
    brindle_gc_setenabled(vm, true);
}

// The block keeps the bare pointer, not a copy of the text, so `name` must outlive it, as the
// DATASET_EVENT constants do.
void PAVODataSet::queueScriptEvent(const char *name) {
    Weak<PAVODataSet> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, name]() {
        if (Ref<PAVODataSet> self = weak.lock()) self->fireScriptEvent(name);
    });
}

// The value is held strongly although the data set is weak, so the script gets the value that was
// queued even if value() has changed since.
void PAVODataSet::queueNewValue(NSObject *value) {
    Weak<PAVODataSet> weak(this);
    Ref<NSObject> v(value);
    dispatch_async(dispatch_get_main_queue(), [weak, v]() {
        if (Ref<PAVODataSet> self = weak.lock()) self->fireNewValue(v);
    });
}
