/*
 * Collects fields for a statement in three parallel arrays, where one index describes one field.
 * The typed bind calls wrap their value in an object and pass through a single append method,
 * which takes a field whole or not at all, so binding keeps the arrays in step. The setters
 * replace one array at a time and can leave the lengths different; count then covers just the
 * complete fields.
 */
#include "data/PAVODatabaseRecord.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>

PAVO_OBJC_REGISTER(PAVODatabaseRecord)

void PAVODatabaseRecord::registerClass(pavo::objc::ClassBuilder<PAVODatabaseRecord> &b) {
    b.property("names", &PAVODatabaseRecord::names, &PAVODatabaseRecord::setNames)
        .property("types", &PAVODatabaseRecord::types, &PAVODatabaseRecord::setTypes)
        .property("values", &PAVODatabaseRecord::values, &PAVODatabaseRecord::setValues)
        .method("bindName:toValue:withType:", &PAVODatabaseRecord::bindName_toValue_withType)
        .method("bindNameToNULL:", &PAVODatabaseRecord::bindNameToNULL)
        .method("bindName:toText:", &PAVODatabaseRecord::bindName_toText)
        .method("bindName:toBool:", &PAVODatabaseRecord::bindName_toBool)
        .method("bindName:toInt:", &PAVODatabaseRecord::bindName_toInt)
        .method("bindName:toInt64:", &PAVODatabaseRecord::bindName_toInt64)
        .method("bindName:toDouble:", &PAVODatabaseRecord::bindName_toDouble)
        .method("bindName:toData:", &PAVODatabaseRecord::bindName_toData)
        .protocol<PAVOIntrospection>()
        .exposed("", {"names",
                      "types",
                      "values",
                      {"bindName:toValue:withType:", "bindValue", {}},
                      {"bindNameToNULL:", "bindNull", {}},
                      {"bindName:toText:", "bindText", {}},
                      {"bindName:toBool:", "bindBool", {}},
                      {"bindName:toInt:", "bindInt", {}},
                      {"bindName:toInt64:", "bindInt64", {}},
                      {"bindName:toDouble:", "bindDouble", {}},
                      {"bindName:toData:", "bindData", {}}});
}

// Created up front, so the bind calls can append without testing for nil.
PAVODatabaseRecord::PAVODatabaseRecord()
    : names_(NSMutableArray::array()), types_(NSMutableArray::array()), values_(NSMutableArray::array()) {}

void PAVODatabaseRecord::bindName_toValue_withType(NSString *name, NSObject *value, int64_t type) {
    // Tested before the first append, so a refused field leaves the three arrays equally long. A
    // name bound twice is appended twice; nothing is replaced.
    if (!name || (!value && type != PAVODatabaseBindTypeNull)) return;
    names_->addObject(name);
    types_->addObject(NSNumber::numberWithLongLong(type));
    // A nil value gets this far only with the null type, and NSNull holds its place in the array.
    values_->addObject(value ? value : NSNull::null());
}

void PAVODatabaseRecord::bindNameToNULL(NSString *name) {
    bindName_toValue_withType(name, NSNull::null(), PAVODatabaseBindTypeNull);
}

// Nil text drops the field instead of writing NULL; a NULL has to be asked for with
// bindNameToNULL.
void PAVODatabaseRecord::bindName_toText(NSString *name, NSString *text) {
    bindName_toValue_withType(name, text, PAVODatabaseBindTypeText);
}

void PAVODatabaseRecord::bindName_toBool(NSString *name, BOOL value) {
    bindName_toValue_withType(name, NSNumber::numberWithBool(value), PAVODatabaseBindTypeBool);
}

// The number is stored as an object, so the type code beside it is what tells a connector to bind
// 32 bits and not 64.
void PAVODatabaseRecord::bindName_toInt(NSString *name, int32_t value) {
    bindName_toValue_withType(name, NSNumber::numberWithInt(value), PAVODatabaseBindTypeInt32);
}

void PAVODatabaseRecord::bindName_toInt64(NSString *name, int64_t value) {
    bindName_toValue_withType(name, NSNumber::numberWithLongLong(value), PAVODatabaseBindTypeInt64);
}

void PAVODatabaseRecord::bindName_toDouble(NSString *name, double value) {
    bindName_toValue_withType(name, NSNumber::numberWithDouble(value), PAVODatabaseBindTypeDouble);
}

// Nil data drops the field, as nil text does.
void PAVODatabaseRecord::bindName_toData(NSString *name, NSData *data) {
    bindName_toValue_withType(name, data, PAVODatabaseBindTypeData);
}

namespace {
Ref<NSMutableArray> arrayOrEmpty(NSObject *value) {
    // Works on a copy, so later bind calls do not change the caller's array. Nil fails the cast
    // and gives the empty array as well.
    if (auto *a = dynamic_cast<NSArray *>(value)) return NSMutableArray::arrayWithArray(a);
    return NSMutableArray::array();
}
} // namespace

// Changes the names alone. On a new record, setting three names leaves count at 0 until types and
// values are set too.
void PAVODatabaseRecord::setNames(NSObject *names) {
    names_ = arrayOrEmpty(names);
}

void PAVODatabaseRecord::setTypes(NSObject *types) {
    types_ = arrayOrEmpty(types);
}

void PAVODatabaseRecord::setValues(NSObject *values) {
    values_ = arrayOrEmpty(values);
}

NSUInteger PAVODatabaseRecord::count() const {
    // With 3 names, 3 types and 2 values the answer is 2, so a loop up to count stays inside each
    // array.
    return std::min({names_->count(), types_->count(), values_->count()});
}
