/*
 * Stores a query's result as blocks of raw bytes and makes an object only when a cell is asked
 * for. The add methods sort each value into text, data or null and pass it to addCell, which takes
 * the lock; addCellLocked fills the last block and leaves the remaining cases to
 * addCellInNewBlock. A read turns row and column into one running cell position, finds the block
 * with blockOf and cuts the bytes out in cellAt. initWithColumns has to come first, since nothing
 * is stored without a column count, and seal comes last.
 */
#include "data/PAVORecordSetCache.h"

#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

PAVO_OBJC_REGISTER(PAVORecordSetCache)

namespace {
// Rows of a full block; the first block takes as many, as the cell array's
// first room did.
constexpr size_t kBlockRows = 256;
// Bytes per cell the first block makes room for.
constexpr size_t kFirstCellBytes = 16;
// A block of huge cells grows as it goes rather than reserve their size again.
constexpr size_t kMostReserved = size_t(1) << 24;
} // namespace

void PAVORecordSetCache::registerClass(pavo::objc::ClassBuilder<PAVORecordSetCache> &b) {
    b.method("initWithColumns:", &PAVORecordSetCache::initWithColumns)
        .readonlyProperty("numRows", &PAVORecordSetCache::numRows)
        .readonlyProperty("numCols", &PAVORecordSetCache::numCols)
        .method("columnName:", &PAVORecordSetCache::columnName)
        .method("columnType:", &PAVORecordSetCache::columnType)
        .method("columnValueAtRow:column:", &PAVORecordSetCache::columnValueAtRow_column)
        .method("addString:", &PAVORecordSetCache::addString);
}

Ref<PAVORecordSetCache> PAVORecordSetCache::initWithColumns(uint16_t count) {
    if (count == 0) return nullptr;
    numColumns_ = count;
    // At most 256 * 65535 = 16776960, so the product fits. As a multiple of the column count it
    // makes a full block end with a row, which the guess in blockOf relies on.
    blockCells_ = int32_t(kBlockRows) * count;
    columnName_.reserve(count);
    columnType_.reserve(count);
    return Ref<PAVORecordSetCache>(this);
}

Ref<PAVORecordSetCache> PAVORecordSetCache::cacheWithColumns(uint16_t count) {
    return alloc()->initWithColumns(count);
}

void PAVORecordSetCache::addColumnName(const char *name) {
    Ref<NSString> text = name ? NSString::stringWithUTF8String(name) : nullptr;
    std::lock_guard guard(lock_);
    // A missing name is stored as an empty string, so that the names after it keep the index of
    // their column.
    if (numColumns_ && !sealed_.load(std::memory_order_relaxed))
        columnName_.push_back(text ? text : NSString::string());
}

void PAVORecordSetCache::addColumnType(int32_t type) {
    std::lock_guard guard(lock_);
    if (numColumns_ && !sealed_.load(std::memory_order_relaxed)) columnType_.push_back(type);
}

bool PAVORecordSetCache::isUTF8(std::string_view text) {
    const char *p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // One test of eight top bits finds a byte outside ASCII. What came before was ASCII, so
        // whole characters, and the full check can start at this word without cutting a character
        // in two.
        if (word & 0x8080808080808080ull) return pavo::objc::isValidUTF8(std::string_view(p, n));
    }
    for (; n; p++, n--)
        if (static_cast<unsigned char>(*p) >= 0x80) return pavo::objc::isValidUTF8(std::string_view(p, n));
    return true;
}

void PAVORecordSetCache::addCell(CellKind kind, std::string_view bytes) {
    std::lock_guard guard(lock_);
    addCellLocked(kind, bytes);
}

// The block the next cell of that many bytes goes into, a fresh one when the
// last is full or its ends would overflow.
PAVORecordSetCache::Block *PAVORecordSetCache::openBlock(size_t bytes) {
    Block *block = blocks_.empty() ? nullptr : blocks_.back().get();
    if (block && int32_t(block->ends.size()) != blockCells_ && block->bytes.size() + bytes <= UINT32_MAX)
        return block;
    auto fresh = std::make_unique<Block>();
    // Cell positions run on across blocks; blockOf searches by this number.
    fresh->first = cells_;
    // Room for as many bytes as the block before took (rows of one query
    // are alike), so the buffer is rarely copied while it fills.
    size_t before = block ? block->bytes.size() : size_t(blockCells_) * kFirstCellBytes;
    // With 3 columns the first block reserves 768 * 16 = 12288 bytes and an eighth more, 13824.
    fresh->bytes.reserve(std::min(before + before / 8, kMostReserved));
    fresh->ends.reserve(size_t(blockCells_));
    fresh->kinds.reserve(size_t(blockCells_));
    blocks_.push_back(std::move(fresh));
    return blocks_.back().get();
}

void PAVORecordSetCache::addCellInNewBlock(CellKind kind, std::string_view bytes) {
    // addCellLocked also sends refused cells here, so the checks are made again: without columns,
    // at INT32_MAX cells or once sealed, the cell is dropped.
    if (!numColumns_ || cells_ == INT32_MAX || sealed_.load(std::memory_order_relaxed)) return;
    // A 32-bit end cannot tell a longer cell; no server sends one that long.
    if (bytes.size() > UINT32_MAX) {
        // The null keeps the cell's place; leaving it out would shift every later cell by one
        // column.
        kind = CellNull;
        bytes = {};
    }
    Block *block = openBlock(bytes.size());
    block->bytes.append(bytes);
    // Cells "ab", null and "cde" give ends 2, 2 and 5. The kind, not the length, tells a null from
    // an empty text.
    block->ends.push_back(uint32_t(block->bytes.size()));
    block->kinds.push_back(kind);
    cells_++;
}

void PAVORecordSetCache::addData(const char *text) {
    if (!text) return addCell(CellNull, {});
    addText(text);
}

void PAVORecordSetCache::addText(std::string_view text) {
    bool valid = isUTF8(text);
    addCell(valid ? CellText : CellNull, valid ? text : std::string_view());
}

void PAVORecordSetCache::addString(NSString *text) {
    if (!text) return addCell(CellNull, {});
    addCell(CellText, text->utf8());
}

void PAVORecordSetCache::addBinaryData_withLen(const void *bytes, uint32_t length) {
    if (!bytes || !length) return addCell(CellNull, {});
    addCell(CellData, std::string_view(static_cast<const char *>(bytes), length));
}

void PAVORecordSetCache::seal() {
    // The lock waits out an append in progress. The release store pairs with the readers' acquire
    // loads: one that sees the flag set also sees every cell.
    std::lock_guard guard(lock_);
    sealed_.store(true, std::memory_order_release);
}

int32_t PAVORecordSetCache::numRows() const {
    if (!numColumns_) return 0;
    // The division leaves out a row still being filled: 7 cells of 3 columns are 2 rows.
    if (sealed_.load(std::memory_order_acquire)) return cells_ / numColumns_;
    std::lock_guard guard(lock_);
    return cells_ / numColumns_;
}

int32_t PAVORecordSetCache::cellCount() const {
    if (sealed_.load(std::memory_order_acquire)) return cells_;
    std::lock_guard guard(lock_);
    return cells_;
}

Ref<NSString> PAVORecordSetCache::columnName(uint16_t column) const {
    std::lock_guard guard(lock_);
    return column < columnName_.size() ? columnName_[column] : nullptr;
}

int32_t PAVORecordSetCache::columnType(uint16_t column) const {
    std::lock_guard guard(lock_);
    return column < columnType_.size() ? columnType_[column] : -1;
}

const PAVORecordSetCache::Block *PAVORecordSetCache::blockOf(int32_t row, int32_t position) const {
    // Blocks are full but where one closed early for its bytes.
    size_t guess = size_t(row) / kBlockRows;
    // With 3 columns, row 600 column 1 is position 1801; the guess is block 2, which starts at
    // 1536 if the blocks before it are full.
    if (guess < blocks_.size()) {
        const Block *b = blocks_[guess].get();
        if (position >= b->first && position - b->first < int32_t(b->ends.size())) return b;
    }
    // Behind a block that closed early the guess is too low. The first positions rise, so the last
    // block starting at or before the position holds it, as cellAt has checked it against cells_.
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                  [](int32_t p, const std::unique_ptr<Block> &b) { return p < b->first; });
    return after == blocks_.begin() ? nullptr : std::prev(after)->get();
}

Ref<NSObject> PAVORecordSetCache::cellAt(int32_t row, uint16_t column) const {
    if (row < 0 || !numColumns_) return nullptr;
    // Worked out in 64 bits, as a large row times the column count can pass INT32_MAX.
    int64_t position = int64_t(row) * numColumns_ + column;
    if (position >= cells_) return nullptr;
    const Block *b = blockOf(row, int32_t(position));
    if (!b) return nullptr;
    size_t i = size_t(position - b->first);
    if (b->kinds[i] == CellNull) return nullptr;
    uint32_t start = i ? b->ends[i - 1] : 0;
    const char *bytes = b->bytes.data() + start;
    size_t length = b->ends[i] - start;
    if (b->kinds[i] == CellData) return NSData::dataWithBytes_length(bytes, length);
    return NSString::fromValidUTF8(std::string_view(bytes, length));
}

Ref<NSObject> PAVORecordSetCache::columnValueAtRow_column(int32_t row, uint16_t column) const {
    if (sealed_.load(std::memory_order_acquire)) return cellAt(row, column);
    // Held until the object is made, because an append may move the block's buffer.
    std::lock_guard guard(lock_);
    return cellAt(row, column);
}
