#include "platform/foundation/NSJSONSerialization.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <json-parser/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>

PAVO_OBJC_REGISTER(NSJSONSerialization)

void NSJSONSerialization::registerClass(pavo::objc::ClassBuilder<NSJSONSerialization> &b) {
    b.classMethod("JSONObjectWithData:options:", &NSJSONSerialization::JSONObjectWithData_options)
        .classMethod("dataWithJSONObject:options:", &NSJSONSerialization::dataWithJSONObject_options)
        .classMethod("isValidJSONObject:", &NSJSONSerialization::isValidJSONObject);
}

namespace {

using pavo::foundation::setError;

struct Reader {
    NSUInteger options;
    std::string problem;

    Ref<NSObject> convert(const json_value *v, int depth) {
        if (depth > NSJSONSerialization::kMaxDepth) {
            problem = "Too many nested arrays or dictionaries.";
            return nullptr;
        }
        switch (v->type) {
        case json_object: {
            Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
            for (unsigned i = 0; i < v->u.object.length; ++i) {
                const json_object_entry &e = v->u.object.values[i];
                Ref<NSString> key = NSString::fromUTF8(std::string_view(e.name, e.name_length));
                if (!key) {
                    problem = "Unable to convert data to a string (a key is not valid UTF-8).";
                    return nullptr;
                }
                Ref<NSObject> value = convert(e.value, depth + 1);
                if (!value) return nullptr;
                d->setObject_forKey(value, key);
            }
            if (options & NSJSONReadingMutableContainers) return d;
            return d->copy();
        }
        case json_array: {
            std::vector<Ref<NSObject>> items;
            items.reserve(v->u.array.length);
            for (unsigned i = 0; i < v->u.array.length; ++i) {
                Ref<NSObject> item = convert(v->u.array.values[i], depth + 1);
                if (!item) return nullptr;
                items.push_back(std::move(item));
            }
            if (options & NSJSONReadingMutableContainers) {
                Ref<NSMutableArray> a = NSMutableArray::array();
                for (auto &item : items)
                    a->addObject(item);
                return a;
            }
            return NSArray::arrayWithVector(std::move(items));
        }
        case json_integer: return NSNumber::numberWithLongLong(v->u.integer);
        case json_double: return NSNumber::numberWithDouble(v->u.dbl);
        case json_string: {
            Ref<NSString> s = NSString::fromUTF8(std::string_view(v->u.string.ptr, v->u.string.length));
            if (!s) {
                problem = "Unable to convert data to a string (invalid UTF-8).";
                return nullptr;
            }
            if (options & NSJSONReadingMutableLeaves) return s->mutableCopy();
            return s;
        }
        case json_boolean: return NSNumber::numberWithBool(v->u.boolean != 0);
        case json_null: return Ref<NSObject>(NSNull::null());
        default: problem = "Invalid value."; return nullptr;
        }
    }
};

Ref<NSError> readError(const std::string &reason) {
    return NSError::make(
        NSCocoaErrorDomain, NSPropertyListReadCorruptError,
        "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format. (" + reason +
            ")");
}

struct Writer {
    NSUInteger options;
    std::string out;
    std::string problem;

    void newline(int depth) {
        if (!(options & NSJSONWritingPrettyPrinted)) return;
        out += '\n';
        out.append(size_t(depth) * 2, ' ');
    }

    void string(const std::string &s) {
        out += '"';
        for (unsigned char c : s) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += (options & NSJSONWritingWithoutEscapingSlashes) ? "/" : "\\/"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
        }
        out += '"';
    }

    bool number(const NSNumber *n) {
        if (n->isBoolean()) {
            out += n->boolValue() ? "true" : "false";
            return true;
        }
        char buf[64];
        const char *type = n->objCType();
        std::to_chars_result r{};
        if (n->isFloatingPoint()) {
            double d = n->doubleValue();
            if (!std::isfinite(d)) {
                problem = "Invalid number value (NaN or infinity) in JSON write";
                return false;
            }
            if (d == std::trunc(d) && std::fabs(d) < 1e15) {
                r = std::to_chars(buf, buf + sizeof buf, (long long)d);
            } else if (*type == 'f') {
                r = std::to_chars(buf, buf + sizeof buf, n->floatValue());
            } else {
                r = std::to_chars(buf, buf + sizeof buf, d);
            }
        } else if (*type == 'Q' || *type == 'L' || *type == 'I' || *type == 'S' || *type == 'C') {
            r = std::to_chars(buf, buf + sizeof buf, n->unsignedLongLongValue());
        } else {
            r = std::to_chars(buf, buf + sizeof buf, n->longLongValue());
        }
        out.append(buf, r.ptr);
        return true;
    }

    bool write(NSObject *o, int depth) {
        if (depth > NSJSONSerialization::kMaxDepth) {
            problem = "Too many nested arrays or dictionaries in JSON write";
            return false;
        }
        if (auto *s = dynamic_cast<NSString *>(o)) {
            string(s->utf8());
            return true;
        }
        if (auto *n = dynamic_cast<NSNumber *>(o)) return number(n);
        if (o == NSNull::null()) {
            out += "null";
            return true;
        }
        if (auto *a = dynamic_cast<NSArray *>(o)) {
            out += '[';
            bool first = true;
            for (auto &item : *a) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                if (!write(item.get(), depth + 1)) return false;
            }
            if (!first) newline(depth);
            out += ']';
            return true;
        }
        if (auto *d = dynamic_cast<NSDictionary *>(o)) {
            std::vector<std::pair<NSString *, NSObject *>> entries;
            for (auto &[k, v] : *d) {
                auto *key = dynamic_cast<NSString *>(k.get());
                if (!key) {
                    problem = "Invalid (non-string) key in JSON dictionary";
                    return false;
                }
                entries.emplace_back(key, v.get());
            }
            if (options & NSJSONWritingSortedKeys)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](auto &a, auto &b) { return a.first->utf8() < b.first->utf8(); });
            out += '{';
            bool first = true;
            for (auto &[key, value] : entries) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                string(key->utf8());
                out += (options & NSJSONWritingPrettyPrinted) ? " : " : ":";
                if (!write(value, depth + 1)) return false;
            }
            if (!first) newline(depth);
            out += '}';
            return true;
        }
        problem = "Invalid type in JSON write (" + std::string(o ? o->getClass()->name() : "nil") + ")";
        return false;
    }
};

bool isContainer(NSObject *o) {
    return dynamic_cast<NSArray *>(o) || dynamic_cast<NSDictionary *>(o);
}

} // namespace

Ref<NSObject> NSJSONSerialization::JSONObjectWithData_options_error(NSData *data, NSUInteger options,
                                                                    Ref<NSError> *error) {
    if (!data) {
        setError(error, readError("No data."));
        return nullptr;
    }
    json_settings settings{};
    settings.max_memory = 256u << 20;
    char message[json_error_max] = {0};
    json_value *root =
        json_parse_ex(&settings, reinterpret_cast<const json_char *>(data->bytes()), data->length(), message);
    if (!root) {
        setError(error, readError(message[0] ? message : "Invalid JSON."));
        return nullptr;
    }
    if (!(options & NSJSONReadingFragmentsAllowed) && root->type != json_object && root->type != json_array) {
        json_value_free(root);
        setError(error,
                 readError("JSON text did not start with array or object and option to allow fragments "
                           "not set."));
        return nullptr;
    }
    Reader reader{options, {}};
    Ref<NSObject> result = reader.convert(root, 0);
    json_value_free(root);
    if (!result) setError(error, readError(reader.problem));
    return result;
}

Ref<NSData> NSJSONSerialization::dataWithJSONObject_options_error(NSObject *object, NSUInteger options,
                                                                  Ref<NSError> *error) {
    if (!(options & NSJSONWritingFragmentsAllowed) && !isContainer(object)) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                      "Invalid top-level type in JSON write"));
        return nullptr;
    }
    Writer writer{options, {}, {}};
    if (!writer.write(object, 0)) {
        setError(error, NSError::make(NSCocoaErrorDomain, NSPropertyListWriteInvalidError, writer.problem));
        return nullptr;
    }
    return NSData::fromBytes(writer.out);
}

BOOL NSJSONSerialization::isValidJSONObject(NSObject *object) {
    if (!isContainer(object)) return NO;
    Writer writer{0, {}, {}};
    return writer.write(object, 0);
}
