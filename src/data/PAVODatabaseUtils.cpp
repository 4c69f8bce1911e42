/*
 * Moves connection settings between a PAVODatabase connector and a plain dictionary, and maps
 * column types in two steps: a native type name to a column type code, then that code to a bridge
 * tag. Both dictionary directions go through the connector's own accessors, so a connector that
 * overrides a setter, as the SQLite one does for the URL, applies its own rules. The functions
 * keep no state between calls.
 */
#include "data/PAVODatabaseUtils.h"

#include "data/PAVODatabase.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cctype>
#include <string>

PAVO_OBJC_REGISTER(PAVODatabaseUtils)

void PAVODatabaseUtils::registerClass(pavo::objc::ClassBuilder<PAVODatabaseUtils> &b) {
    b.classMethod("setPropertiesToDatabase:properties:",
                  &PAVODatabaseUtils::setPropertiesToDatabase_properties)
        .classMethod("propertiesFromDatabase:", &PAVODatabaseUtils::propertiesFromDatabase)
        .classMethod("native2PAVODatabaseType:", &PAVODatabaseUtils::native2PAVODatabaseType)
        .classMethod("dbType2Brindle:", &PAVODatabaseUtils::dbType2Brindle);
}

void PAVODatabaseUtils::setPropertiesToDatabase_properties(NSObject *database, NSDictionary *properties) {
    // An object that is not a connector is treated like nil: the cast fails and nothing is set.
    auto *db = dynamic_cast<PAVODatabase *>(database);
    if (!db || !properties) return;
    auto text = [&](const char *key) {
        return pavo::objc::cast<NSString>(properties->objectForKey(NSString::fromUTF8(key)));
    };
    auto number = [&](const char *key) {
        return pavo::objc::cast<NSNumber>(properties->objectForKey(NSString::fromUTF8(key)));
    };
    if (Ref<NSString> v = text("database")) db->setDatabase(v);
    if (Ref<NSString> v = text("hostname")) db->setHostname(v);
    Ref<NSNumber> port = number("port");
    // A missing port resets the connector's port to 0, as a missing encryption does below, while
    // missing texts leave the old value.
    db->setPort(port ? port->unsignedLongLongValue() : 0);
    if (Ref<NSString> v = text("username")) db->setUsername(v);
    if (Ref<NSString> v = text("password")) db->setPassword(v);
    Ref<NSNumber> encryption = number("encryption");
    db->setEncryption(encryption ? encryption->longLongValue() : 0);
    // The URL may be a URL object or its text; a value of another class leaves the connector's URL
    // alone.
    if (NSObject *url = properties->objectForKey("url"_ns)) {
        if (auto *u = dynamic_cast<NSURL *>(url))
            db->setUrl(u);
        else if (auto *s = dynamic_cast<NSString *>(url))
            db->setUrl(NSURL::URLWithString(s));
    }
}

Ref<NSMutableDictionary> PAVODatabaseUtils::propertiesFromDatabase(NSObject *database) {
    auto *db = dynamic_cast<PAVODatabase *>(database);
    if (!db) return nullptr;
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // A nil value gets no entry, so applying the dictionary to another connector leaves that
    // property as it was there.
    auto put = [&](const char *key, NSObject *value) {
        if (value) d->setObject_forKey(value, NSString::fromUTF8(key));
    };
    put("DBTYPE", db->identifier());
    put("database", db->database());
    put("hostname", db->hostname());
    put("port", NSNumber::numberWithUnsignedLongLong(db->port()));
    put("username", db->username());
    put("password", db->password());
    put("encryption", NSNumber::numberWithLongLong(db->encryption()));
    put("url", db->url());
    return d;
}

// The tests run from narrow to wide, and the order matters: "numeric" must meet the decimal list
// before the "num" prefix would make it an integer. The lists need the bare name, while prefixes
// also take a length, so "INT(11)" is an integer and "VARCHAR(255)" falls through to text.
int32_t PAVODatabaseUtils::native2PAVODatabaseType(const char *name) {
    if (!name || !*name) return PAVODatabaseColumnTypeText;
    std::string n(name);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto is = [&](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), [&](const char *x) { return n == x; });
    };
    auto begins = [&](std::initializer_list<const char *> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *p) { return n.starts_with(p); });
    };
    if (is({"decimal", "precision", "numeric"})) return PAVODatabaseColumnTypeDecimal;
    if (begins({"int", "num", "bool"}) ||
        is({"tinyint", "smallint", "mediumint", "bigint", "year", "pls_integer", "binary_integer", "long"}))
        return PAVODatabaseColumnTypeInteger;
    if (begins({"date", "time"})) return PAVODatabaseColumnTypeDate;
    if (begins({"float"}) || is({"real", "double"})) return PAVODatabaseColumnTypeFloat;
    if (is({"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "raw", "long raw",
            "mlslabel", "clob", "nclob", "bfile", "xmltype", "bytea"}))
        return PAVODatabaseColumnTypeData;
    return PAVODatabaseColumnTypeText;
}

// Date and null columns have no case of their own and share the string tag with text: code 6 gives
// 23.
uint32_t PAVODatabaseUtils::dbType2Brindle(int32_t type) {
    switch (type) {
    case PAVODatabaseColumnTypeInteger: return 5;
    case PAVODatabaseColumnTypeFloat: return 11;
    case PAVODatabaseColumnTypeData: return 27;
    case PAVODatabaseColumnTypeDecimal: return 10;
    default: return 23;
    }
}
