// A data set over the result of one SQL query on one database connector.
// The whole result sits in a PAVORecordSetCache; the record set adds a cursor
// (a current row, moves by number or by the codes next, previous, first and
// last, an end-of-data flag), typed accessors for the current row, and the
// columns as dynamic properties that scripts read by name.
//
// Each connector has its own subclass that runs the query on its native
// handle (performQueryWithCache:rows:columns:). The base does the rest: the
// run on the connector's queue, the column keys, the cursor, the errors and
// the events. A query fills the cache on the connector's queue while the main
// thread may read the rows already there (the cache locks every access); the
// data set's value (the row count so far) and the listeners of code 0 reach
// the main thread through the main queue, never the queue's thread.
#pragma once

#include "data/PAVODataSet.h"
#include "data/PAVORecordSetCache.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class PAVODatabase;
class PAVORecordSet;

// Cursor move codes of moveTo:.
enum : int32_t {
    PAVORecordSetMoveNext = -2,
    PAVORecordSetMovePrevious = -3,
    PAVORecordSetMoveFirst = -4,
    PAVORecordSetMoveLast = -5,
};

// Where a subclass's query leaves what it reads, seen by readers at once:
// the cache slot, the column count and the row count.
class PAVORecordSetSlots {
  public:
    explicit PAVORecordSetSlots(PAVORecordSet &recordSet) : recordSet_(recordSet) {}
    // Stores the cache in the record set now, so readers see rows while they arrive.
    void setCache(PAVORecordSetCache *cache);
    void setColumns(uint16_t columns);
    int32_t rows() const;
    // One more whole row is in the cache: the row count grows by one and the
    // record set's value becomes the new count.
    void rowAdded();

  private:
    PAVORecordSet &recordSet_;
};

class PAVORecordSet : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVORecordSet, PAVODataSet)
  public:
    PAVORecordSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORecordSet> &b);

    // ---- creation ----

    Ref<PAVORecordSet> initWithDatabase_sqlQuery_inCache(NSObject *database, NSString *sql, BOOL inCache);
    // Wraps a ready cache (schema lists); the column keys stay empty.
    Ref<PAVORecordSet> initWithDatabase_sqlQuery_buffer(NSObject *database, NSString *sql,
                                                        PAVORecordSetCache *buffer);
    // The project's record sets: the connector is the object's parent.
    void loadPropertiesFromProject_objectID(NSObject *project, uint32_t objectID) override;
    void setupInstance();

    // ---- properties ----

    Ref<PAVORecordSetCache> buffer() const;
    // The connector the query runs on: the one given, else a connector parent.
    Ref<PAVODatabase> database() const;
    void setDatabase(NSObject *database);
    Ref<NSString> sql() const;
    void setSql(NSString *sql);
    BOOL inCache() const { return inCache_; }
    BOOL eof() const { return eof_; }
    int32_t currentRow() const { return currentRow_; }
    Ref<NSDictionary> keys() const;

    // ---- query and run ----

    // Runs the query and fills the cache and the column keys (on whichever thread calls it).
    BOOL performQuery();
    // Connects with connect:onFailure:, then queries on the connector's queue.
    void run() override;
    // Cancels and asks the subclass to interrupt its statement.
    void stop() override;
    void runDidEndWithError(NSError *error);
    // The data set's value, then the listeners of code 0; on the main thread
    // (queued there when called elsewhere).
    void setValue(NSObject *value) override;
    // The row count so far while rows arrive on the main thread unheard.
    Ref<NSObject> value() const override;

    // ---- cursor ----

    BOOL moveTo(int32_t target);
    BOOL moveNext();
    BOOL moveFirst() { return moveTo(PAVORecordSetMoveFirst); }
    BOOL moveLast() { return moveTo(PAVORecordSetMoveLast); }
    BOOL movePrevious() { return moveTo(PAVORecordSetMovePrevious); }
    BOOL hasRow() const { return rowCount() != 0 && !eof_; }
    BOOL isCached() const { return buffer() != nullptr; }

    // ---- shape and values (columns 0-based) ----

    int32_t rowCount() const { return nrows_; }
    uint16_t columnCount() const { return ncols_; }
    uint64_t columnType(uint16_t column) const;
    Ref<NSString> columnName(uint16_t column) const;
    // The current row's cell: text, data, or nil for null. A cursor before
    // the first row moves to row 0 first.
    Ref<NSObject> stringValue(uint16_t column);
    Ref<NSObject> blobValue(uint16_t column) { return stringValue(column); }
    int64_t columnInt64Value(uint16_t column);
    int32_t columnInt32Value(uint16_t column);
    float columnFloatValue(uint16_t column);
    double columnDoubleValue(uint16_t column);
    BOOL columnBooleanValue(uint16_t column);

    // ---- the data-set contract ----

    NSInteger rows() override { return rowCount(); }
    NSInteger columns() override { return columnCount(); }
    Ref<NSObject> nameForColumn(NSInteger column) override;
    // Row -1 is the column's name; the cursor does not move.
    Ref<NSObject> valueForRow_column(NSInteger row, NSInteger column) override;
    // Moves the cursor to the row, then the column's cell.
    Ref<NSObject> dataForRow_column(uint64_t row, uint64_t column);

    // ---- columns as properties ----

    // A column name reads the current row's cell; any other key is key-value coding.
    Ref<NSObject> valueForKey(NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;
    // The column key {"NAME", "TYPE", "INDEX"}, nil for no such column.
    Ref<NSObject> dynamicPropertyForKey(NSString *key);
    Ref<NSArray> dynamicProperties();

    // ---- subclass primitives (the base raises) ----

    // Runs the query on the connector's handle and fills a new cache through
    // the slots; the complete cache, or nil on failure or cancellation (the
    // cancelled flag is checked before the first row and after each).
    virtual Ref<PAVORecordSetCache> performQueryWithCache_rows_columns(PAVORecordSetSlots &slots);
    // Asks the native library to abandon the running statement; called from the main thread.
    virtual void interrupt();
    // Advances the subclass's open statement while there is no cache.
    virtual BOOL moveToNext();

  private:
    friend class PAVORecordSetSlots;
    void storeBuffer(PAVORecordSetCache *cache);
    // The data set's setValue:, announced only when someone observes it.
    void storeOrAnnounceValue(NSObject *value);
    // A new row when nobody could hear the value change: the value becomes
    // the row count without a number made for every row. False when the
    // change must be set and heard.
    bool countRowQuietly();
    // Stores the row count the value stands for, if it stands for one.
    void settleRowCountValue();
    Ref<NSError> connectorError(PAVODatabase *db, bool stopped);

    mutable std::mutex stateLock_;   // buffer, keys, sql
    Ref<PAVORecordSetCache> buffer_; // nil until a query produced one
    // buffer_, for the main thread's reads without the lock: a cache it
    // stood for is released on the main thread, never under such a read.
    std::atomic<PAVORecordSetCache *> mainBuffer_{nullptr};
    Ref<NSDictionary> keys_; // column name → column key; empty while a query runs
    Ref<NSString> sql_;
    std::atomic<int32_t> nrows_{0}; // rows received so far
    std::atomic<uint16_t> ncols_{0};
    // The value is nrows_ (as a number), not the stored value; set on the
    // main thread by rows nobody hears, cleared before any other value is stored.
    std::atomic<bool> valueIsRowCount_{false};
    int32_t currentRow_ = -1; // -1: before the first row; main thread
    BOOL eof_ = NO;           // the last move tried to pass the last row
    BOOL inCache_ = NO;
    Weak<PAVODatabase> database_;
};
