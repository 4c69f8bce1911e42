// The whole result of one query: column names and types, and the cells row
// after row (text, data, or null).
//
// Cells are kept as bytes, not objects: a block holds the bytes of a run of
// cells back to back, where each cell ends and what it is (text, data or
// null). An object is made only when a cell is read, so a result of many
// rows costs its bytes plus five per cell, and appending is a copy.
//
// The connector's queue appends while the main thread reads the rows already
// there, so appends and reads take the cache's lock: a read never sees a
// half-appended cell. Once the query that fills the cache has ended it is
// sealed: no cell is added after that, and reads skip the lock.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
    // No cell is added from now on; reads no longer lock. The record set
    // seals the cache its query returned.
    void seal();

    // Adds cells with the rules of the add methods above while holding the
    // cache's lock once, not once a cell: a connector adds a row through one.
    class Writer {
      public:
        explicit Writer(PAVORecordSetCache &cache) : cache_(cache), guard_(cache.lock_) {}
        void addNull() { cache_.addCellLocked(CellNull, {}); }
        void addText(std::string_view text) {
            bool valid = isUTF8(text);
            cache_.addCellLocked(valid ? CellText : CellNull, valid ? text : std::string_view());
        }
        // Text the caller made of ASCII only (a number's digits): no check.
        void addASCII(std::string_view text) { cache_.addCellLocked(CellText, text); }
        void addBinaryData_withLen(const void *bytes, uint32_t length) {
            if (!bytes || !length) return addNull();
            cache_.addCellLocked(CellData, std::string_view(static_cast<const char *>(bytes), length));
        }

      private:
        PAVORecordSetCache &cache_;
        std::lock_guard<std::mutex> guard_;
    };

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
    enum CellKind : uint8_t { CellNull, CellText, CellData };
    // A run of cells. Blocks hold blockCells_ cells each, except that one
    // closes early when its bytes would pass what a 32-bit end can tell.
    struct Block {
        int32_t first = 0;          // position of the block's first cell
        std::string bytes;          // every cell's bytes, back to back
        std::vector<uint32_t> ends; // one per cell: where its bytes end in `bytes`
        std::vector<CellKind> kinds;
    };

    // isValidUTF8, quicker over ASCII, which most cells are.
    static bool isUTF8(std::string_view text);
    void addCell(CellKind kind, std::string_view bytes);
    // The common case inline: the last block has room for the cell.
    void addCellLocked(CellKind kind, std::string_view bytes) {
        if (!blocks_.empty()) {
            Block &b = *blocks_.back();
            if (int32_t(b.ends.size()) != blockCells_ && bytes.size() <= UINT32_MAX - b.bytes.size() &&
                cells_ != INT32_MAX && !sealed_.load(std::memory_order_relaxed)) {
                b.bytes.append(bytes);
                b.ends.push_back(uint32_t(b.bytes.size()));
                b.kinds.push_back(kind);
                cells_++;
                return;
            }
        }
        addCellInNewBlock(kind, bytes);
    }
    // The other cases: the first cell, a full block, a block whose ends
    // would overflow, a sealed or full cache.
    void addCellInNewBlock(CellKind kind, std::string_view bytes);
    Block *openBlock(size_t bytes);
    const Block *blockOf(int32_t row, int32_t position) const;
    Ref<NSObject> cellAt(int32_t row, uint16_t column) const;

    mutable std::mutex lock_;               // the columns; the cells until sealed
    std::vector<Ref<NSString>> columnName_; // one per column, in column order
    std::vector<int32_t> columnType_;       // PAVODatabaseColumnType, one per column
    std::vector<std::unique_ptr<Block>> blocks_;
    uint16_t numColumns_ = 0;         // fixed by init, never 0 once made
    int32_t blockCells_ = 0;          // cells of a full block: whole rows
    int32_t cells_ = 0;               // cells added so far
    std::atomic<bool> sealed_{false}; // set once, after the last cell
};
