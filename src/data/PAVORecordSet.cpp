/*
 * Runs an SQL query through a subclass and offers its rows through a cursor, by row and column,
 * and as properties named after the columns. run() connects, calls performQuery() on the
 * connector's queue and returns to the main queue to report the end. During the query the subclass
 * publishes its cache and counts through the slots, so readers can see rows before the result is
 * complete. The lock guards the cache reference, the column keys and the SQL text, while the
 * counts are atomics. The value follows the row count, either as a stored number or, when nobody
 * listens, as a flag that makes value() read the count directly.
 */
#include "data/PAVORecordSet.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/bridge.h"
#include "data/PAVODatabase.h"
#include "data/PAVODatabaseUtils.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "project/MKProjectDataSet.h"

PAVO_OBJC_REGISTER(PAVORecordSet)

void PAVORecordSet::registerClass(pavo::objc::ClassBuilder<PAVORecordSet> &b) {
    // The attributes match the setters: "W" for the connector, which is held weakly, and "C" for
    // the SQL text, which is copied. A script calls dataForRow:column: by the shorter name
    // "dataForRow".
    b.method("initWithDatabase:sqlQuery:inCache:", &PAVORecordSet::initWithDatabase_sqlQuery_inCache)
        .method("initWithDatabase:sqlQuery:buffer:", &PAVORecordSet::initWithDatabase_sqlQuery_buffer)
        .method("setupInstance", &PAVORecordSet::setupInstance)
        .readonlyProperty("buffer", &PAVORecordSet::buffer)
        .property("database", &PAVORecordSet::database, &PAVORecordSet::setDatabase, "W,N")
        .property("sql", &PAVORecordSet::sql, &PAVORecordSet::setSql, "C,N")
        .readonlyProperty("inCache", &PAVORecordSet::inCache)
        .readonlyProperty("eof", &PAVORecordSet::eof)
        .readonlyProperty("currentRow", &PAVORecordSet::currentRow)
        .readonlyProperty("keys", &PAVORecordSet::keys)
        .method("performQuery", &PAVORecordSet::performQuery)
        .method("runDidEndWithError:", &PAVORecordSet::runDidEndWithError)
        .method("moveTo:", &PAVORecordSet::moveTo)
        .method("moveNext", &PAVORecordSet::moveNext)
        .method("moveFirst", &PAVORecordSet::moveFirst)
        .method("moveLast", &PAVORecordSet::moveLast)
        .method("movePrevious", &PAVORecordSet::movePrevious)
        .method("hasRow", &PAVORecordSet::hasRow)
        .method("isCached", &PAVORecordSet::isCached)
        .method("rowCount", &PAVORecordSet::rowCount)
        .method("columnCount", &PAVORecordSet::columnCount)
        .method("columnType:", &PAVORecordSet::columnType)
        .method("columnName:", &PAVORecordSet::columnName)
        .method("stringValue:", &PAVORecordSet::stringValue)
        .method("blobValue:", &PAVORecordSet::blobValue)
        .method("columnInt64Value:", &PAVORecordSet::columnInt64Value)
        .method("columnInt32Value:", &PAVORecordSet::columnInt32Value)
        .method("columnFloatValue:", &PAVORecordSet::columnFloatValue)
        .method("columnDoubleValue:", &PAVORecordSet::columnDoubleValue)
        .method("columnBooleanValue:", &PAVORecordSet::columnBooleanValue)
        .method("dataForRow:column:", &PAVORecordSet::dataForRow_column)
        .method("dynamicPropertyForKey:", &PAVORecordSet::dynamicPropertyForKey)
        .method("dynamicProperties", &PAVORecordSet::dynamicProperties)
        .method("interrupt", &PAVORecordSet::interrupt)
        .method("moveToNext", &PAVORecordSet::moveToNext)
        .exposed("", {"sql",
                      "eof",
                      "currentRow",
                      "rowCount",
                      "columnCount",
                      "moveTo:",
                      "moveNext",
                      "moveFirst",
                      "moveLast",
                      "movePrevious",
                      "hasRow",
                      "isCached",
                      "columnType:",
                      "columnName:",
                      "stringValue:",
                      "blobValue:",
                      "columnInt64Value:",
                      "columnInt32Value:",
                      "columnFloatValue:",
                      "columnDoubleValue:",
                      "columnBooleanValue:",
                      {"dataForRow:column:", "dataForRow", {}},
                      "database",
                      "interrupt"});
}

// ---- slots ----

void PAVORecordSetSlots::setCache(PAVORecordSetCache *cache) {
    // Goes through storeBuffer() so that the cache it replaces is released where no reader can
    // still be using it.
    recordSet_.storeBuffer(cache);
}

void PAVORecordSetSlots::setColumns(uint16_t columns) {
    recordSet_.ncols_ = columns;
}

int32_t PAVORecordSetSlots::rows() const {
    return recordSet_.nrows_;
}

void PAVORecordSetSlots::rowAdded() {
    // The new count is kept in n, so the value set below belongs to this row whatever the counter
    // does later. The fourth row turns 3 into 4; if countRowQuietly() takes it, no number object
    // is made.
    int32_t n = ++recordSet_.nrows_;
    if (recordSet_.countRowQuietly()) return;
    recordSet_.setValue(NSNumber::numberWithInt(n));
}

// ---- creation ----

Ref<PAVORecordSet> PAVORecordSet::initWithDatabase_sqlQuery_inCache(NSObject *database, NSString *sql,
                                                                    BOOL inCache) {
    if (!init()) return nullptr;
    setDatabase(database);
    setSql(sql);
    inCache_ = inCache;
    // The cursor starts before the data, so the first moveNext() lands on row 0.
    currentRow_ = -1;
    eof_ = NO;
    return Ref<PAVORecordSet>(this);
}

Ref<PAVORecordSet> PAVORecordSet::initWithDatabase_sqlQuery_buffer(NSObject *database, NSString *sql,
                                                                   PAVORecordSetCache *buffer) {
    if (!initWithDatabase_sqlQuery_inCache(database, sql, YES)) return nullptr;
    storeBuffer(buffer);
    // The counts come from the cache because no query will run to set them; without a cache both
    // are 0 and cell reads give nil.
    nrows_ = buffer ? buffer->numRows() : 0;
    ncols_ = buffer ? buffer->numCols() : 0;
    return Ref<PAVORecordSet>(this);
}

void PAVORecordSet::loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) {
    // The base loads first, as setupInstance() looks at the parent, the project and the object ID.
    PAVODataSet::loadPropertiesFromProject_objectID(project, objectID);
    setupInstance();
}

void PAVORecordSet::setupInstance() {
    inCache_ = YES;
    // A connector that is already the parent is kept. Otherwise the project's tree is searched,
    // and the owner becomes the parent only if it is a connector, which is where database() looks
    // when none was given.
    if (dynamic_cast<PAVODatabase *>(parent().get())) return;
    // The connector object of which the record set is a child in the project.
    Ref<MKProject> p = project();
    uint32_t id = projectObjectID();
    if (!p || id == pavo::bridge::kNoObjectID) return;
    Ref<NSObject> owner = p->dataSet()->objectWithID(p->IDParentOf(id));
    if (dynamic_cast<PAVODatabase *>(owner.get())) setParent(owner);
}

// ---- properties ----

Ref<PAVORecordSetCache> PAVORecordSet::buffer() const {
    // The reference is taken under the lock, so the caller's cache stays alive even if a query
    // replaces it right afterwards.
    std::lock_guard guard(stateLock_);
    return buffer_;
}

void PAVORecordSet::storeBuffer(PAVORecordSetCache *cache) {
    // Declared outside the locked block so that the old cache is not destroyed while the lock is
    // held.
    Ref<PAVORecordSetCache> old;
    {
        std::lock_guard guard(stateLock_);
        old = std::move(buffer_);
        buffer_ = cache;
        // Written together with buffer_ under the lock so the two agree. The release order lets
        // the main thread's acquire load see a fully built cache.
        mainBuffer_.store(cache, std::memory_order_release);
    }
    // The main thread may be reading the old cache without the lock: it is
    // released there, between two of that thread's tasks.
    if (old && old.get() != cache && !pavo::dispatch::isMainThread())
        dispatch_async(dispatch_get_main_queue(), [old]() {});
}

Ref<PAVODatabase> PAVORecordSet::database() const {
    // The reference is weak, so a connector that was given but no longer exists also falls back to
    // the parent.
    if (Ref<PAVODatabase> db = database_.lock()) return db;
    return pavo::objc::cast<PAVODatabase>(parent());
}

void PAVORecordSet::setDatabase(NSObject *database) {
    // An object that is no connector clears the reference, and database() then answers with the
    // parent.
    database_ = dynamic_cast<PAVODatabase *>(database);
}

Ref<NSString> PAVORecordSet::sql() const {
    std::lock_guard guard(stateLock_);
    return sql_;
}

void PAVORecordSet::setSql(NSString *sql) {
    // The copy protects the query from later changes to a mutable string; it is made before
    // locking to keep the locked part short.
    Ref<NSString> copy = sql ? NSString::stringWithString(sql) : nullptr;
    std::lock_guard guard(stateLock_);
    sql_ = copy;
}

Ref<NSDictionary> PAVORecordSet::keys() const {
    std::lock_guard guard(stateLock_);
    return keys_;
}

// ---- query and run ----

BOOL PAVORecordSet::performQuery() {
    // Holds the record set until the end, even if something called during the query drops the last
    // outside reference.
    Ref<PAVORecordSet> keep(this);
    // The last query's count stays the value until this one's rows arrive.
    settleRowCountValue();
    {
        std::lock_guard guard(stateLock_);
        // While the query runs no column name is known, so valueForKey() treats every key as an
        // ordinary property.
        keys_ = NSDictionary::dictionary();
    }
    nrows_ = -1;
    // The previous cache stays in place until the subclass sets a new one. With zero columns the
    // cell reads stop at their column check and do not show its rows.
    ncols_ = 0;
    nrows_ = 0;
    if (!sql()) return NO;
    PAVORecordSetSlots slots(*this);
    // On nil the cache and counts that the slots have already published remain, but the column
    // keys stay empty.
    Ref<PAVORecordSetCache> result = performQueryWithCache_rows_columns(slots);
    if (!result) return NO;
    // The query is over: nothing appends to its cache any more.
    result->seal();
    // The cache published during the query, if any, is remembered here, before the result takes
    // its place, for the comparison at the end.
    Ref<PAVORecordSetCache> held = buffer();
    storeBuffer(result);
    nrows_ = result->numRows();
    ncols_ = result->numCols();
    // The keys are built in a local dictionary and swapped in whole, so another thread sees either
    // none of them or all of them.
    Ref<NSMutableDictionary> keys = NSMutableDictionary::dictionary();
    for (uint16_t c = 0; c < ncols_; c++) {
        Ref<NSString> name = result->columnName(c);
        // A column without a name gets no key but can still be read by its index. When two columns
        // share a name the later one wins: with "id" at 0 and again at 2, the key "id" has INDEX
        // 2.
        if (!name) continue;
        int32_t type = result->columnType(c);
        // Decimal columns reach scripts as their exact text, never through a float.
        uint32_t tag = type == PAVODatabaseColumnTypeDecimal ? 23 : PAVODatabaseUtils::dbType2Brindle(type);
        keys->setObject_forKey(
            NSDictionary::dictionaryWithPairs({{"NAME"_ns, name},
                                               {"TYPE"_ns, NSNumber::numberWithUnsignedInt(tag)},
                                               {"INDEX"_ns, NSNumber::numberWithInt(c)}}),
            name);
    }
    {
        std::lock_guard guard(stateLock_);
        keys_ = keys;
    }
    // If the subclass published this same cache through the slots, rowAdded() has already made the
    // count the value row by row. Only a cache first seen here needs its count set now.
    if (held != result) setValue(NSNumber::numberWithInt(nrows_));
    return YES;
}

// A missing connector still gives an error, with the domain "DATABASE" and code 0. A stop replaces
// the message only; domain and code remain the connector's.
Ref<NSError> PAVORecordSet::connectorError(PAVODatabase *db, bool stopped) {
    Ref<NSString> domain = db ? db->identifier() : nullptr;
    if (!domain) domain = "DATABASE"_ns;
    NSInteger code = db ? NSInteger(db->errorCode()) : 0;
    if (stopped) return NSError::make(domain, code, "The execution has been stopped");
    Ref<NSString> message = db ? db->errorMessage() : "The record set has no database connector."_ns;
    if (!message) return NSError::errorWithDomain_code_userInfo(domain, code, nullptr);
    return NSError::make(domain, code, message->utf8());
}

void PAVORecordSet::run() {
    if (isRunning()) return;
    // Both flags are set before the start is announced, so a handler that calls stop() finds the
    // run going and its cancellation is not wiped out afterwards.
    setCancelled(NO);
    setRunning(YES);
    fireScriptEvent(DATASET_EVENT_DID_START);
    notifyRunDidStart();
    Ref<PAVODatabase> db = database();
    if (!db) {
        runDidEndWithError(connectorError(nullptr, false));
        return;
    }
    // The blocks hold the record set weakly, so a slow connection or a waiting queue does not keep
    // it alive. Once it is gone they return without reporting an end.
    Weak<PAVORecordSet> weak(this);
    db->connect_onFailure(
        [weak](NSObject *) {
            Ref<PAVORecordSet> self = weak.lock();
            // The connector is looked up again because it may have gone away, or been changed,
            // while connecting.
            Ref<PAVODatabase> db = self ? self->database() : nullptr;
            if (!db) {
                if (self) self->runDidEndWithError(self->connectorError(nullptr, false));
                return;
            }
            dispatch_async(db->dispatchQueue(), [weak]() {
                Ref<PAVORecordSet> self = weak.lock();
                if (!self) return;
                BOOL ok = self->performQuery();
                Ref<PAVODatabase> db = self->database();
                Ref<NSError> error;
                // The error is built here, right after the query. It counts as stopped only if the
                // run was cancelled and the connector has no error code of its own: cancelled with
                // code 0 gives "The execution has been stopped", cancelled with code 5 gives the
                // connector's message.
                if (!ok)
                    error = self->connectorError(db, self->isCancelled() && (!db || db->errorCode() == 0));
                dispatch_async(dispatch_get_main_queue(), [weak, ok, error]() {
                    Ref<PAVORecordSet> self = weak.lock();
                    if (!self) return;
                    // The keys are saved only after a success, on the main thread and before
                    // anyone is told of the end.
                    if (ok) self->saveKeys();
                    self->runDidEndWithError(error);
                });
            });
        },
        [weak](NSObject *) {
            Ref<PAVORecordSet> self = weak.lock();
            if (!self) return;
            // Here a cancelled run counts as stopped whatever error code the connector holds.
            self->runDidEndWithError(self->connectorError(self->database(), self->isCancelled()));
        });
}

void PAVORecordSet::runDidEndWithError(NSError *error) {
    Ref<PAVORecordSet> keep(this);
    Ref<NSError> e(error);
    // Cleared before anyone is told, since run() ignores calls while the flag is set; a listener
    // can thus start the next run.
    setRunning(NO);
    setError(error);
    Weak<PAVORecordSet> weak(this);
    // The script events wait in the main queue. When this method runs on the main thread,
    // notifyRunDidEnd() below therefore comes before them.
    dispatch_async(dispatch_get_main_queue(), [weak, e]() {
        Ref<PAVORecordSet> self = weak.lock();
        if (!self) return;
        if (e) {
            self->fireScriptEvent(DATASET_EVENT_DID_FAIL);
            return;
        }
        // "NewValue" with null tells the script the whole result is in.
        self->fireNewValue(nullptr);
        self->fireScriptEvent(DATASET_EVENT_DID_FINISH);
    });
    notifyRunDidEnd();
    callActionsForEvent_value_dispatchInMainQueue(e ? PAVODataSetEventRunFailed : PAVODataSetEventRunFinished,
                                                  e, YES);
}

void PAVORecordSet::stop() {
    if (!isRunning()) return;
    // The base cancels first, so that a query broken off by interrupt() is already marked as
    // cancelled when its error is built.
    PAVODataSet::stop();
    interrupt();
}

void PAVORecordSet::setValue(NSObject *value) {
    if (pavo::dispatch::isMainThread()) {
        storeOrAnnounceValue(value);
        // The value is stored at once, but the listeners are called from the main queue, after the
        // current task. In the queued block below they are called directly, as that block already
        // runs there.
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, value, YES);
        return;
    }
    Weak<PAVORecordSet> weak(this);
    // Keeps the value alive until the queued block has used it.
    Ref<NSObject> v(value);
    dispatch_async(dispatch_get_main_queue(), [weak, v]() {
        if (Ref<PAVORecordSet> self = weak.lock()) {
            self->storeOrAnnounceValue(v);
            self->callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, v, NO);
        }
    });
}

Ref<NSObject> PAVORecordSet::value() const {
    // After 500 unheard rows the stored value is still the old one, and the number 500 is made
    // only when somebody asks.
    if (valueIsRowCount_.load(std::memory_order_acquire)) return NSNumber::numberWithInt(nrows_);
    return PAVODataSet::value();
}

bool PAVORecordSet::countRowQuietly() {
    // Off the main thread the value reaches it through the main queue; an
    // observer or a listener hears every row.
    if (!pavo::dispatch::isMainThread() || hasObservers() || listenerCount() != 0) return false;
    // Set after rowAdded() has raised the count, so a thread that sees the flag also sees a count
    // that includes this row.
    valueIsRowCount_.store(true, std::memory_order_release);
    return true;
}

void PAVORecordSet::settleRowCountValue() {
    if (!valueIsRowCount_.load(std::memory_order_acquire)) return;
    // The number is stored before the flag is cleared, so a reader in between gets the same count
    // either way. After 120 unheard rows, 120 is stored, and value() still gives 120 when
    // performQuery() then sets the count to 0.
    storeValue(NSNumber::numberWithInt(nrows_));
    valueIsRowCount_.store(false, std::memory_order_release);
}

void PAVORecordSet::storeOrAnnounceValue(NSObject *value) {
    // The count stands as the old value an observer is told of.
    settleRowCountValue();
    // A query sets the value once a row: without observers there is nothing
    // to announce, and the change bookkeeping would cost more than the row.
    if (hasObservers())
        PAVODataSet::setValue(value);
    else
        storeValue(value);
}

// ---- cursor ----

BOOL PAVORecordSet::moveTo(int32_t target) {
    // The move codes start at -2 and the cursor is never below -1, so a code cannot be mistaken
    // for the current row.
    if (target == currentRow_) return YES;
    Ref<PAVORecordSetCache> cache = buffer();
    if (!cache) {
        if (target < currentRow_) return NO;
        // Without a cache rows can only be fetched in order: going from row 1 to row 4 takes three
        // calls of moveToNext(). If one fails, the cursor stays on the last row reached.
        while (currentRow_ < target) {
            if (!moveToNext()) {
                eof_ = YES;
                return NO;
            }
            currentRow_++;
        }
        return YES;
    }
    // The 64-bit type keeps the steps of one from overflowing. With three rows, last gives 2, and
    // next from there gives 3, which is refused below, sets the end flag and leaves the cursor on
    // 2.
    int64_t row;
    switch (target) {
    case PAVORecordSetMoveLast: row = int64_t(nrows_) - 1; break;
    case PAVORecordSetMoveFirst: row = 0; break;
    case PAVORecordSetMovePrevious: row = int64_t(currentRow_) - 1; break;
    case PAVORecordSetMoveNext: row = int64_t(currentRow_) + 1; break;
    default: row = target; break;
    }
    // Reached by previous from row 0 and by last in an empty result; both fail without touching
    // the cursor or the end flag.
    if (row < 0) return NO;
    if (row >= nrows_) {
        eof_ = YES;
        return NO;
    }
    currentRow_ = int32_t(row);
    // A successful move takes the cursor off the end, so hasRow() can be true again.
    eof_ = NO;
    return YES;
}

BOOL PAVORecordSet::moveNext() {
    return moveTo(currentRow_ == -1 ? PAVORecordSetMoveFirst : PAVORecordSetMoveNext);
}

// ---- shape and values ----

uint64_t PAVORecordSet::columnType(uint16_t column) const {
    Ref<PAVORecordSetCache> cache = buffer();
    if (column >= ncols_ || !cache) return 0;
    int32_t type = cache->columnType(column);
    // A negative type becomes 0, since the conversion to unsigned would turn -1 into the largest
    // 64-bit number.
    return type < 0 ? 0 : uint64_t(type);
}

Ref<NSString> PAVORecordSet::columnName(uint16_t column) const {
    Ref<PAVORecordSetCache> cache = buffer();
    if (column >= ncols_ || !cache) return nullptr;
    return cache->columnName(column);
}

Ref<NSObject> PAVORecordSet::stringValue(uint16_t column) {
    if (column >= ncols_) return nullptr;
    // Reads buffer_ directly under the lock rather than through buffer(), which takes the same
    // non-recursive lock and would deadlock here.
    std::lock_guard guard(stateLock_);
    if (!buffer_) return nullptr;
    if (currentRow_ == -1) currentRow_ = 0;
    return buffer_->columnValueAtRow_column(currentRow_, column);
}

namespace {
Ref<NSString> cellText(const Ref<NSObject> &cell) {
    // Only text passes. A null cell or a data cell gives nil, which the numeric accessors turn
    // into 0 and the boolean one into NO.
    return pavo::objc::cast<NSString>(cell);
}
} // namespace

// Like the other typed accessors, this converts the cell's text on every call, and through
// stringValue() it moves a cursor before the first row to row 0.
int64_t PAVORecordSet::columnInt64Value(uint16_t column) {
    Ref<NSString> t = cellText(stringValue(column));
    return t ? t->longLongValue() : 0;
}

int32_t PAVORecordSet::columnInt32Value(uint16_t column) {
    Ref<NSString> t = cellText(stringValue(column));
    return t ? t->intValue() : 0;
}

float PAVORecordSet::columnFloatValue(uint16_t column) {
    Ref<NSString> t = cellText(stringValue(column));
    return t ? t->floatValue() : 0;
}

double PAVORecordSet::columnDoubleValue(uint16_t column) {
    Ref<NSString> t = cellText(stringValue(column));
    return t ? t->doubleValue() : 0;
}

BOOL PAVORecordSet::columnBooleanValue(uint16_t column) {
    Ref<NSString> t = cellText(stringValue(column));
    return t ? t->boolValue() : NO;
}

// ---- the data-set contract ----

Ref<NSObject> PAVORecordSet::nameForColumn(NSInteger column) {
    return columnName(uint16_t(column));
}

Ref<NSObject> PAVORecordSet::valueForRow_column(NSInteger row, NSInteger column) {
    if (row == -1) return columnName(uint16_t(column));
    // The range is checked before the casts below, which would otherwise cut row 4294967296 down
    // to row 0.
    if (row < 0 || row > INT32_MAX || column < 0 || column >= ncols_) return nullptr;
    // No reference to the cache is taken: lists read every cell this way,
    // and its two atomic counts, or the lock's, are a good part of a cell's
    // read. The main thread reads without the lock, as a cache replaced
    // elsewhere is released on the main thread; others read under it.
    if (pavo::dispatch::isMainThread()) {
        // The acquire load pairs with the release store in storeBuffer(). The bare pointer is good
        // only within the current main-thread task and must not be kept beyond it.
        PAVORecordSetCache *cache = mainBuffer_.load(std::memory_order_acquire);
        return cache ? cache->columnValueAtRow_column(int32_t(row), uint16_t(column)) : nullptr;
    }
    std::lock_guard guard(stateLock_);
    if (!buffer_) return nullptr;
    return buffer_->columnValueAtRow_column(int32_t(row), uint16_t(column));
}

Ref<NSObject> PAVORecordSet::dataForRow_column(uint64_t row, uint64_t column) {
    // The limits also keep a large row from turning into a move code: 4294967294 cast to 32 bits
    // is -2, which means next. A row the cursor cannot reach gives nil.
    if (row > uint64_t(INT32_MAX) || column > UINT16_MAX || !moveTo(int32_t(row))) return nullptr;
    return stringValue(uint16_t(column));
}

// ---- columns as properties ----

Ref<NSObject> PAVORecordSet::valueForKey(NSString *key) {
    Ref<NSDictionary> k = keys();
    // Columns come before the class's own properties: in a result with a column named "sql", that
    // key reads the cell and not the query text.
    if (key && k && k->objectForKey(key)) return valueForUndefinedKey(key);
    return PAVODataSet::valueForKey(key);
}

Ref<NSObject> PAVORecordSet::valueForUndefinedKey(NSString *key) {
    Ref<NSDictionary> k = keys();
    auto *columnKey = k && key ? dynamic_cast<NSDictionary *>(k->objectForKey(key)) : nullptr;
    // An unknown key gives nil here instead of being passed on to the base class.
    if (!columnKey) return nullptr;
    auto *index = dynamic_cast<NSNumber *>(columnKey->objectForKey("INDEX"_ns));
    auto *type = dynamic_cast<NSNumber *>(columnKey->objectForKey("TYPE"_ns));
    if (!index || !type || index->intValue() < 0 || index->intValue() > UINT16_MAX) return nullptr;
    uint16_t column = uint16_t(index->intValue());
    // Both branches read the same cell of the current row, as blobValue() forwards to
    // stringValue().
    return type->unsignedIntValue() == 27 ? blobValue(column) : stringValue(column);
}

Ref<NSObject> PAVORecordSet::dynamicPropertyForKey(NSString *key) {
    Ref<NSDictionary> k = keys();
    return k && key ? Ref<NSObject>(k->objectForKey(key)) : nullptr;
}

Ref<NSArray> PAVORecordSet::dynamicProperties() {
    Ref<NSDictionary> k = keys();
    // The dictionary's values come in no fixed order; the INDEX entry of each tells the column's
    // place. Before a first query the result is an empty array.
    return k ? k->allValues() : NSArray::array();
}

// ---- subclass primitives ----

Ref<PAVORecordSetCache> PAVORecordSet::performQueryWithCache_rows_columns(PAVORecordSetSlots &) {
    // Reached when performQuery() runs on a class without a query of its own. A record set that
    // wraps a ready cache can be read without it.
    NSException::raise(NSInternalInconsistencyException,
                       "The performQueryWithCache method MUST be overridden by its subclass.");
}

void PAVORecordSet::interrupt() {
    // stop() gets here for a running query, so a subclass that can run needs its own version.
    NSException::raise(NSInternalInconsistencyException,
                       "The interrupt method MUST be overridden by its subclass.");
}

BOOL PAVORecordSet::moveToNext() {
    // moveTo() calls this only while there is no cache, so a subclass whose rows are always cached
    // does not depend on it.
    NSException::raise(NSInternalInconsistencyException,
                       "The moveToNext method MUST be overridden by its subclass.");
}
