#include "data/PAVORecordSetCache.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <cstring>

PAVO_OBJC_REGISTER(PAVORecordSetCache)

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
    columnName_ = NSMutableArray::array();
    columnType_ = NSMutableArray::array();
    columnData_ = NSMutableArray::array();
    return Ref<PAVORecordSetCache>(this);
}

Ref<PAVORecordSetCache> PAVORecordSetCache::cacheWithColumns(uint16_t count) {
    return alloc()->initWithColumns(count);
}

void PAVORecordSetCache::addColumnName(const char *name) {
    std::lock_guard guard(lock_);
    Ref<NSString> text = name ? NSString::stringWithUTF8String(name) : nullptr;
    if (columnName_) columnName_->addObject(text ? text : NSString::string());
}

void PAVORecordSetCache::addColumnType(int32_t type) {
    std::lock_guard guard(lock_);
    if (columnType_) columnType_->addObject(NSNumber::numberWithInt(type));
}

void PAVORecordSetCache::addCell(NSObject *cell) {
    std::lock_guard guard(lock_);
    if (!columnData_ || cells_ == INT32_MAX) return;
    columnData_->addObject(cell ? cell : NSNull::null());
    cells_++;
}

void PAVORecordSetCache::addData(const char *text) {
    Ref<NSString> s = text ? NSString::stringWithUTF8String(text) : nullptr;
    addCell(s);
}

void PAVORecordSetCache::addText(std::string_view text) {
    addCell(NSString::fromUTF8(text));
}

void PAVORecordSetCache::addString(NSString *text) {
    addCell(text);
}

void PAVORecordSetCache::addBinaryData_withLen(const void *bytes, uint32_t length) {
    addCell(bytes && length ? NSData::dataWithBytes_length(bytes, length) : nullptr);
}

int32_t PAVORecordSetCache::numRows() const {
    std::lock_guard guard(lock_);
    return numColumns_ ? cells_ / numColumns_ : 0;
}

int32_t PAVORecordSetCache::cellCount() const {
    std::lock_guard guard(lock_);
    return cells_;
}

Ref<NSString> PAVORecordSetCache::columnName(uint16_t column) const {
    std::lock_guard guard(lock_);
    if (!columnName_ || column >= columnName_->count()) return nullptr;
    return pavo::objc::cast<NSString>(columnName_->objectAtIndex(column));
}

int32_t PAVORecordSetCache::columnType(uint16_t column) const {
    std::lock_guard guard(lock_);
    if (!columnType_ || column >= columnType_->count()) return -1;
    auto *n = dynamic_cast<NSNumber *>(columnType_->objectAtIndex(column));
    return n ? n->intValue() : -1;
}

Ref<NSObject> PAVORecordSetCache::columnValueAtRow_column(int32_t row, uint16_t column) const {
    std::lock_guard guard(lock_);
    if (row < 0 || !numColumns_) return nullptr;
    int64_t position = int64_t(row) * numColumns_ + column;
    if (position >= cells_) return nullptr;
    NSObject *cell = columnData_->objectAtIndex(NSUInteger(position));
    return cell == NSNull::null() ? nullptr : Ref<NSObject>(cell);
}
