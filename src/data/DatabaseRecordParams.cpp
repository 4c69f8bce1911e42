/*
 * Turns a record into bind parameters by walking its parallel lists of types and values, pushing
 * one parameter per field so that positions match. The bind type picks the conversion; the value's
 * own class only decides how it is read. A null record gives an empty list.
 */
#include "data/DatabaseRecordParams.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

namespace pavo::data {

std::vector<DatabaseParam> paramsOfRecord(PAVODatabaseRecord *record) {
    std::vector<DatabaseParam> out;
    if (!record) return out;
    Ref<NSArray> types = record->types(), values = record->values();
    for (NSUInteger i = 0; i < record->count(); i++) {
        auto *typeNumber = dynamic_cast<NSNumber *>(types->objectAtIndex(i));
        NSObject *value = values->objectAtIndex(i);
        auto *number = dynamic_cast<NSNumber *>(value);
        // Strings are taken as they are and other objects through their description. A null value
        // gives empty text, so only the null and data types can bind NULL.
        auto text = [&] {
            if (auto *s = dynamic_cast<NSString *>(value)) return s->utf8();
            Ref<NSString> d = value ? value->description() : nullptr;
            return d ? d->utf8() : std::string();
        };
        // Values that are not numbers are parsed from their text, so the string "42" under an
        // integer type binds 42.
        auto integer = [&] {
            if (number) return number->longLongValue();
            Ref<NSString> s = NSString::fromUTF8(text());
            return s->longLongValue();
        };
        // A type entry that is not a number is handled as text.
        switch (typeNumber ? typeNumber->longLongValue() : PAVODatabaseBindTypeText) {
        case PAVODatabaseBindTypeInt32: out.push_back(DatabaseParam::int32(int32_t(integer()))); break;
        case PAVODatabaseBindTypeInt64: out.push_back(DatabaseParam::int64(integer())); break;
        case PAVODatabaseBindTypeBool: out.push_back(DatabaseParam::boolean(integer() != 0)); break;
        case PAVODatabaseBindTypeDouble:
            out.push_back(DatabaseParam::real(number ? number->doubleValue()
                                                     : NSString::fromUTF8(text())->doubleValue()));
            break;
        case PAVODatabaseBindTypeData:
            if (auto *data = dynamic_cast<NSData *>(value))
                out.push_back(DatabaseParam::data(
                    std::string_view(reinterpret_cast<const char *>(data->bytes()), size_t(data->length()))));
            else
                out.push_back(DatabaseParam::null());
            break;
        case PAVODatabaseBindTypeNull: out.push_back(DatabaseParam::null()); break;
        default: out.push_back(DatabaseParam::text(text())); break;
        }
    }
    return out;
}

} // namespace pavo::data
