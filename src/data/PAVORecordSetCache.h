// The whole result of one query: column names and types, and the cells row
// after row (text, data, or the null object). The connector's queue appends
// while the main thread reads the rows already there, so every access takes
// the cache's lock: a read never sees a half-appended cell.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSString.h"

#include <cstdint>
#include <mutex>
#include <string_view>

class PAVORecordSetCache : public NSObject {
    PAVO_OBJC_CLASS(PAVORecordSetCache, NSObject)
  public:
    PAVORecordSetCache() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVORecordSetCache> &b);

    // nil for 0 columns.
    Ref<PAVORecordSetCache> initWithColumns(uint16_t count);
    static Ref<PAVORecordSetCache> cacheWithColumns(uint16_t count);

    void addColumnName(const char *name);
    void addColumnType(int32_t type);
    // Text that is missing or not UTF-8 is stored as null.
    void addData(const char *text);
    // Text of a known length (it may hold NUL characters).
    void addText(std::string_view text);
    void addString(NSString *text);
    // No bytes, or none at all, is stored as null.
    void addBinaryData_withLen(const void *bytes, uint32_t length);

    // Whole rows only. A cache over another store overrides the readers.
    virtual int32_t numRows() const;
    virtual uint16_t numCols() const { return numColumns_; }
    int32_t cellCount() const;
    virtual Ref<NSString> columnName(uint16_t column) const;
    // -1 out of range.
    virtual int32_t columnType(uint16_t column) const;
    // nil past the cells added so far and for a null cell.
    virtual Ref<NSObject> columnValueAtRow_column(int32_t row, uint16_t column) const;
    virtual Ref<NSObject> columnBinaryDataAtRow_column(int32_t row, uint16_t column) const {
        return columnValueAtRow_column(row, column);
    }

  private:
    void addCell(NSObject *cell);

    mutable std::mutex lock_;
    Ref<NSMutableArray> columnName_; // of NSString, one per column
    Ref<NSMutableArray> columnType_; // of NSNumber (PAVODatabaseColumnType)
    Ref<NSMutableArray> columnData_; // every cell, row-major, numColumns_ per row
    uint16_t numColumns_ = 0;        // fixed by init, never 0 once made
    int32_t cells_ = 0;              // cells added so far
};
