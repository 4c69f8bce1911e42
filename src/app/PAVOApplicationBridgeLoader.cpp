// The bridge description loader of the application object: the JSON file
// "pavo.brindlebridge" names the native classes a running app's scripts see,
// under which names, with which members and value tags.
//
// Loading runs with collection paused. Fix-up records point at member
// records made during the load; a record leaves the pending set when a later
// member of the same name replaces (and frees) it, so a fix-up only ever
// reaches a live record of the kind it names.
#include "app/PAVOApplication.h"

#include "brindle/brindle_gc.h"
#include "brindle/brindle_hash.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "project/SystemLog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr uint32_t kFixupProperty = 1;
constexpr uint32_t kFixupMethod = 2;
// Stands in "_INDEX" for the method's result instead of a parameter. loadMethods accepts at most
// 65535 parameters, so the highest parameter index is 65534 and the two cannot collide.
constexpr uint32_t kFixupResult = 65535;

// Text that yields no string becomes the empty string, so callers can use the result as a key or
// value without a null check.
Ref<NSString> ns(const std::string &s) {
    Ref<NSString> t = NSString::fromUTF8(s);
    return t ? t : NSString::string();
}

// A value of the wrong kind reads as absent: a number under "name" gives null, just like a missing
// key or a null dictionary.
NSString *text_for(NSDictionary *d, const char *key) {
    return d ? dynamic_cast<NSString *>(d->objectForKey(ns(key))) : nullptr;
}
NSArray *array_for(NSDictionary *d, const char *key) {
    return d ? dynamic_cast<NSArray *>(d->objectForKey(ns(key))) : nullptr;
}
// Tests presence only, not the value: a "static" or "readonly" entry set to false still counts as
// given.
bool has(NSDictionary *d, const char *key) {
    return d && d->objectForKey(ns(key)) != nullptr;
}

// Every call passes two arguments to the formatter; a format with a single %s simply leaves the
// second unused.
std::string format(const char *fmt, const std::string &a, const std::string &b = "") {
    Ref<NSString> s = NSString::stringWithFormat(fmt, a.c_str(), b.c_str());
    return s ? s->utf8() : fmt;
}

// Loader failures reach the application's error callback as runtime errors,
// with no machine (so no call stack) and no line.
void report(brindle_error_type_t type, const std::string &message) {
    app_error_callback(nullptr, type, message.c_str(), brindle_error_desc_t{}, PAVOApplication::shared());
}
void report(const std::string &message) {
    report(BRINDLE_ERROR_RUNTIME, message);
}

// A number's unsigned 32-bit value: integers wrap, floating values saturate
// (NaN and negatives give 0) instead of overflowing the conversion.
uint32_t number_tag(NSNumber *n) {
    char kind = n->objCType()[0];
    if (kind == 'd' || kind == 'f') {
        double x = n->doubleValue();
        // Written as a negated comparison because each comparison with NaN is false, so NaN lands
        // here together with zero and the negatives. Past the next check a fraction is cut off:
        // 3.9 gives 3.
        if (!(x > 0)) return 0;
        if (x >= 4294967295.0) return 0xFFFFFFFFu;
        return uint32_t(x);
    }
    // Keeps the low 32 bits: 4294967297 becomes 1.
    return uint32_t(n->unsignedLongLongValue());
}

// Strips colons at both ends and keeps the inner ones: for "add:to:" b is 0 and e is 5, which
// gives "add:to". Text made of colons alone gives the empty string.
std::string trim_colons(const std::string &s) {
    size_t b = s.find_first_not_of(':');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(':');
    return s.substr(b, e - b + 1);
}

// Pauses collection for the length of a load.
struct collection_pause {
    brindle_vm *vm;
    explicit collection_pause(brindle_vm *v) : vm(v) {
        if (vm) brindle_gc_setenabled(vm, false);
    }
    // Being a destructor, this also ends the pause when an exception other than the one caught in
    // the load leaves the block.
    ~collection_pause() {
        if (vm) brindle_gc_setenabled(vm, true);
    }
};
} // namespace

// What bridgeJSONdeserialize hands to the two member loaders. It lives on the stack for one entry
// and borrows the JSON dictionary; nativeName is the name after the renames, so messages show the
// class really looked up.
struct PAVOApplication::LoadEntry {
    NSDictionary *json;
    std::string nativeName;
    brindle_class_t *cls;
};

void PAVOApplication::bridgeLoadUIKitClasses() {
    NSBundle *bundle = NSBundle::mainBundle();
    Ref<NSString> path = bundle->pathForResource_ofType(ns("pavo"), ns("brindlebridge"));
    Ref<NSData> data = path ? NSData::dataWithContentsOfFile(path) : nullptr;
    // The decoded text serves only as a check that the file is valid UTF-8; the parser gets the
    // original bytes.
    Ref<NSString> text =
        data ? NSString::alloc()->initWithData_encoding(data, NSUTF8StringEncoding) : nullptr;
    if (!text) {
        report("Unable to load pavo.brindlebridge file.");
        return;
    }
    bridgeLoadDescriptionData(data);
}

// Checks everything that can be checked before touching the tables, so a file that fails to parse
// or has the wrong top level leaves an earlier load's tables in place. After that, entries are
// loaded in file order and the fix-ups run last.
void PAVOApplication::bridgeLoadDescriptionData(NSData *data) {
    Ref<NSError> error;
    Ref<NSObject> root;
    if (data) root = NSJSONSerialization::JSONObjectWithData_options_error(data, 0, &error);
    if (!root) {
        Ref<NSString> d = error ? error->localizedDescription() : nullptr;
        std::string message = d ? d->utf8() : "Unable to load pavo.brindlebridge file.";
        pavo::project::systemLog(message);
        report(message);
        return;
    }
    auto *entries = dynamic_cast<NSArray *>(root.get());
    if (!entries) {
        // The top level must be the array of class entries.
        report("Unable to load pavo.brindlebridge file.");
        return;
    }
    if (!vm_) {
        // Classes live in a machine's globals; without one there is nothing to load into.
        pavo::project::systemLog("bridgeLoadUIKitClasses: no machine to load into");
        return;
    }
    // Class tags are positions in cache_, so a fresh table starts numbering again at
    // BRIDGE_TAG_CLASSES. classes_ and cache_ stay for the run; the internal tables last only
    // until the end of this method.
    classes_ = NSMutableDictionary::dictionary();
    cache_ = NSMutableArray::array();
    internalMissing_ = NSMutableArray::array();
    internalCache_ = NSMutableDictionary::dictionary();
    internalIndex_ = BRIDGE_TAG_CLASSES;
    pending_.clear();
    {
        collection_pause pause(vm_);
        bool complete = true;
        try {
            // The first refused entry or thrown exception ends the loop, but classes loaded before
            // it stay in the machine.
            for (NSUInteger i = 0; i < entries->count(); ++i)
                if (!bridgeJSONdeserialize(entries->objectAtIndex(i))) {
                    complete = false;
                    break;
                }
        } catch (const NSException &e) {
            report(e.reason());
            complete = false;
        }
        // After an incomplete load no fix-up is tried and applied stays 0, so each recorded one
        // counts as an error: with 3 recorded, the log line says 3.
        NSUInteger total = internalMissing_->count(), applied = 0;
        if (complete) {
            Ref<NSArray> fixups = NSArray::arrayWithArray(internalMissing_);
            for (NSUInteger i = 0; i < fixups->count(); ++i)
                if (fixJSONBridge(dynamic_cast<NSDictionary *>(fixups->objectAtIndex(i)))) ++applied;
        }
        if (total != applied) {
            Ref<NSString> line = NSString::stringWithFormat(
                "%d error(s) cannot be fixed in bridgeLoadUIKitClasses", int(total - applied));
            pavo::project::systemLog(line->utf8());
        }
    }
    // Without these tables addFixup does nothing and decodeTagType falls back on cache_. Emptying
    // pending_ matters because the machine may free the records later; fixJSONBridge then refuses
    // any old pointer.
    internalMissing_ = nullptr;
    internalCache_ = nullptr;
    pending_.clear();
}

// YES means the loader may go on, not that a class was made: entries skipped on purpose return it
// too. NO ends the whole load. The class is created, linked to its superclass, tied to the native
// class, made a global, given its members and finally listed in classes_.
BOOL PAVOApplication::bridgeJSONdeserialize(NSObject *object) {
    auto *json = dynamic_cast<NSDictionary *>(object);
    NSString *type = text_for(json, "type");
    if (!type || type->utf8() != "class") {
        if (type && (type->utf8() == "map" || type->utf8() == "enum"))
            report("Map/Enum unhandled case");
        else
            report("Unhandled case while loading JSON bridge file.");
        return NO;
    }
    if (!vm_) return NO;
    NSString *name = text_for(json, "name");
    NSString *identifier = text_for(json, "identifier");
    NSString *superName = text_for(json, "super");
    std::string native = name ? name->utf8() : "(null)";
    // Skipped before the superclass lookup, so an entry of this kind cannot stop the load through
    // a missing superclass.
    if (name && native.find("MSSQL") != std::string::npos) return YES;
    // The renames come before the exposed name is chosen: an entry "UIMapView" without an
    // identifier is also exposed to scripts as "MKMapView".
    if (native == "UIWKWebView") native = "WKWebView";
    if (native == "UIMapView") native = "MKMapView";
    std::string exposed = identifier ? identifier->utf8() : native;

    brindle_class_t *superclass = nullptr;
    if (superName) {
        // Looks among the globals, where classes are stored under their exposed names. An entry
        // must therefore follow its superclass in the file and refer to it by that exposed name.
        superclass = bridgeCheckLoadSuper(superName);
        if (!superclass) {
            report(format("Unable to find superClass %s for class: %s", superName->utf8(), native));
            return NO;
        }
    }
    // An entry without a name gets no class and ends in the allocation error below, with "(null)"
    // as its name.
    brindle_class_t *c = name ? brindle_class_new_pair(vm_, native.c_str(), nullptr, 0, 0) : nullptr;
    // The superclass is linked afterwards so the class inherits its instance variables.
    if (c && superclass && !brindle_class_setsuper(c, superclass)) c = nullptr;
    if (!c) {
        report(format("Unable to allocate class %s.", native));
        return NO;
    }
    if (has(json, "struct")) c->is_struct = true;

    Class cls = pavo::objc::classNamed(native);
    if (!cls || cls->isMetaClass()) {
        report(format("Unable to locate class %s in objc runtime.", native));
        // Only this entry is dropped, before its class becomes a global. A later entry that names
        // it as "super" stops the load, unless the globals already hold a class under that name.
        return YES;
    }
    // The metaclass carries the native metaclass as well, so that freeing
    // either frees the members bound in it.
    cls->retain();
    brindle_class_setxdata(c, cls);
    cls->metaclass()->retain();
    brindle_class_setxdata(brindle_class_get_meta(c), cls->metaclass());
    // The global is set before the members are loaded, so when a member fails the class stays
    // visible with the members bound up to then.
    brindle_vm_setvalue(vm_, exposed.c_str(), brindle_value_from_object(c));

    LoadEntry entry{json, native, c};
    if (!loadProperties(entry) || !loadMethods(entry)) return NO;

    Ref<NSMutableDictionary> names = NSMutableDictionary::dictionary();
    names->setObject_forKey(ns(exposed), ns("__CLASS_NAME__"));
    // Reached only when all members loaded. The key is the native name after the renames, which is
    // what lookups by native class need.
    classes_->setObject_forKey(names, ns(native));
    return YES;
}

// Binds each "var" entry to the class, or to its metaclass when "static" is present. An entry list
// that is absent is fine; false stops the whole load.
bool PAVOApplication::loadProperties(LoadEntry &entry) {
    NSArray *vars = array_for(entry.json, "var");
    if (!vars) return true;
    for (NSUInteger i = 0; i < vars->count(); ++i) {
        auto *p = dynamic_cast<NSDictionary *>(vars->objectAtIndex(i));
        NSObject *tagValue = p ? p->objectForKey(ns("tag")) : nullptr;
        bridge_type_tag tag = decodeTagType(tagValue);
        // The tag is checked before the name, so an entry that is no dictionary, or lacks both,
        // stops the load, while one lacking only the name is skipped.
        if (tag == BRIDGE_TAG_NONE) {
            report(format("Tag cannot be nil (in class %s)", entry.nativeName));
            return false;
        }
        NSString *key = text_for(p, "name");
        if (!key) {
            pavo::project::systemLog(format("Property without name skipped (in class %s)", entry.nativeName));
            continue;
        }
        NSString *identifier = text_for(p, "identifier");
        std::string exposed = identifier ? identifier->utf8() : key->utf8();
        brindle_class_t *target = has(p, "static") ? brindle_class_get_meta(entry.cls) : entry.cls;
        // The native key is stored only when an identifier renames the property. With name "width"
        // and identifier "w", scripts see "w" and the record carries "width"; without an
        // identifier both names are the same and the record gets null.
        objc_bridge_property *record =
            bridge_property_record_new(tag, identifier ? key->UTF8String() : nullptr);
        // Must run before the binding below. Afterwards the lookup would find the new record and
        // throw away its own fix-ups.
        forgetRecordsOf(target, exposed.c_str());
        pending_.insert(record);
        // Tag 0 usually means a class name that was not found; the original value is kept for a
        // second try. A literal 0 in the file is recorded as well, and stays 0, so it ends up
        // among the errors counted.
        if (tag == 0) addFixup(kFixupProperty, record, tagValue, 0);
        bridge_bind_property(target, exposed.c_str(), record, has(p, "readonly"));
    }
    return true;
}

// Works like loadProperties, but a record is bound only once all its parameters are decoded. A
// failing method thus leaves an earlier member of the same name untouched.
bool PAVOApplication::loadMethods(LoadEntry &entry) {
    NSArray *functions = array_for(entry.json, "function");
    if (!functions) return true;
    for (NSUInteger i = 0; i < functions->count(); ++i) {
        auto *m = dynamic_cast<NSDictionary *>(functions->objectAtIndex(i));
        NSString *selector = text_for(m, "name");
        // Also catches an entry that is no dictionary, since text_for accepts null. From here on m
        // can be used without a check.
        if (!selector) {
            pavo::project::systemLog(format("Method without name skipped (in class %s)", entry.nativeName));
            continue;
        }
        NSArray *params = array_for(m, "params");
        NSUInteger count = params ? params->count() : 0;
        // Counts and indices are narrowed to 16 bits below; 65536 parameters would turn into 0.
        if (count > 0xFFFF) {
            report(format("Too many parameters for %s (in class %s)", selector->utf8(), entry.nativeName));
            return false;
        }
        bool init = has(m, "init");
        NSObject *tagValue = m->objectForKey(ns("tag"));
        // An initialiser has the fixed result tag 16, whatever the file says, and so never needs a
        // fix-up for its result.
        bridge_type_tag rettag = init ? 16 : decodeTagType(tagValue);
        // A missing tag is allowed for a result and becomes 1, whereas for a property or a
        // parameter it is an error.
        if (rettag == BRIDGE_TAG_NONE) rettag = 1;
        std::string scriptName;
        // Initialisers are told apart by parameter count alone: none gives "$init", two give
        // "$init2". A second one with the same count replaces the first. An identifier on an
        // initialiser is ignored; other methods use it, or else the selector without its outer
        // colons.
        if (init)
            scriptName = count == 0 ? "$init" : "$init" + std::to_string(count);
        else if (NSString *identifier = text_for(m, "identifier"))
            scriptName = identifier->utf8();
        else
            scriptName = trim_colons(selector->utf8());

        objc_bridge_func *record =
            bridge_method_record_new(SEL(selector->utf8()), scriptName.c_str(), uint16_t(count), rettag);
        pending_.insert(record);
        if (rettag == 0) addFixup(kFixupMethod, record, tagValue, kFixupResult);
        for (NSUInteger a = 0; a < count; ++a) {
            auto *param = dynamic_cast<NSDictionary *>(params->objectAtIndex(a));
            NSObject *paramTag = param ? param->objectForKey(ns("tag")) : nullptr;
            bridge_type_tag tag = decodeTagType(paramTag);
            if (tag == BRIDGE_TAG_NONE) {
                report(format("Tag cannot be nil (in class %s)", entry.nativeName));
                // The record is not bound yet, so it has to be freed here. Fix-ups already added
                // for it still hold the pointer, but false makes the load incomplete and none of
                // them is applied.
                pending_.erase(record);
                bridge_method_record_free(record);
                return false;
            }
            objc_bridge_func_set_argtype(record, tag, uint16_t(a));
            // param cannot be null here: an entry that is no dictionary has no tag and has already
            // left through the error above.
            if (NSObject *value = param->objectForKey(ns("value")))
                objc_bridge_func_set_argvalue(record, value, uint16_t(a));
            if (tag == 0) addFixup(kFixupMethod, record, paramTag, uint32_t(a));
        }
        brindle_class_t *target = has(m, "static") ? brindle_class_get_meta(entry.cls) : entry.cls;
        forgetRecordsOf(target, scriptName.c_str());
        bridge_bind_method(target, scriptName.c_str(), record);
    }
    return true;
}

// Stores the original tag value, so that fixJSONBridge can decode it again, and the record as a
// bare pointer that keeps nothing alive. That is why pending_ has to be asked before the pointer
// is used.
void PAVOApplication::addFixup(uint32_t type, void *record, NSObject *tag, uint32_t index) {
    if (!internalMissing_) return;
    Ref<NSMutableDictionary> fix = NSMutableDictionary::dictionary();
    fix->setObject_forKey(NSNumber::numberWithUnsignedInt(type), ns("_TYPE"));
    fix->setObject_forKey(NSValue::valueWithPointer(record), ns("_VALUE"));
    if (tag) fix->setObject_forKey(tag, ns("_TAG"));
    if (type == kFixupMethod) fix->setObject_forKey(NSNumber::numberWithUnsignedInt(index), ns("_INDEX"));
    internalMissing_->addObject(fix);
}

// The member of that name bound in c itself is about to be replaced, which
// frees its record: its fix-ups go with it.
void PAVOApplication::forgetRecordsOf(brindle_class_t *c, const char *name) {
    if (!c || !c->htable || !name) return;
    // Searches only the class's own table. A member of that name in a superclass is hidden, not
    // replaced, so its fix-ups must stay.
    brindle_value_t *slot = brindle_hash_lookup_cstring(c->htable, name, uint32_t(strlen(name)));
    if (!slot || !brindle_value_isclosure(*slot)) return;
    brindle_function_t *f = BRINDLE_AS_CLOSURE(*slot)->f;
    void *record = nullptr;
    // The record is the xdata of a bridged function itself or, for a special function, of the
    // function behind its first slot.
    if (f && f->tag == EXEC_TYPE_SPECIAL && f->special[0] && f->special[0]->f)
        record = f->special[0]->f->xdata;
    else if (f && f->tag == EXEC_TYPE_BRIDGED)
        record = f->xdata;
    // A record missing from pending_ was not made by this load and has no fix-ups here, so the
    // list can stay as it is.
    if (!record || !pending_.erase(record) || !internalMissing_) return;
    // The whole list is filtered because one method can have several fix-ups, for its result and
    // for each parameter. Those removed no longer count towards the errors logged at the end.
    Ref<NSMutableArray> kept = NSMutableArray::array();
    for (NSUInteger i = 0; i < internalMissing_->count(); ++i) {
        auto *fix = dynamic_cast<NSDictionary *>(internalMissing_->objectAtIndex(i));
        auto *v = fix ? dynamic_cast<NSValue *>(fix->objectForKey(ns("_VALUE"))) : nullptr;
        if (v && v->pointerValue() == record) continue;
        kept->addObject(fix);
    }
    internalMissing_ = kept;
}

brindle_class_t *PAVOApplication::bridgeCheckLoadSuper(NSString *name) {
    if (!vm_ || !name) return nullptr;
    brindle_value_t g = brindle_vm_getvalue(vm_, name->UTF8String(), uint32_t(strlen(name->UTF8String())));
    // A global that exists but is not a class counts as not found.
    return brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : nullptr;
}

// A number is returned as the tag itself. A class name gives the tag the class already has, or the
// next free one, so decoding can add to cache_. 0 means a name that matched no class and may be
// retried; BRIDGE_TAG_NONE means no tag was given.
bridge_type_tag PAVOApplication::decodeTagType(NSObject *tag) {
    if (!tag) return BRIDGE_TAG_NONE;
    if (auto *n = dynamic_cast<NSNumber *>(tag)) return number_tag(n);
    auto *text = dynamic_cast<NSString *>(tag);
    // Null, arrays and objects name no tag, like a missing one.
    if (!text) return BRIDGE_TAG_NONE;
    std::string name = text->utf8();
    // Drops one "$" only, so "$UIView" and "UIView" share one dictionary key and one tag.
    if (!name.empty() && name[0] == '$') name.erase(0, 1);
    Ref<NSString> key = ns(name);
    if (internalCache_)
        if (auto *known = dynamic_cast<NSNumber *>(internalCache_->objectForKey(key)))
            return known->unsignedIntValue();
    Class cls = pavo::objc::classNamed(name);
    if (!cls || cls->isMetaClass()) {
        pavo::project::systemLog(format("Warning class %s not found", name));
        return 0;
    }
    // Outside a load the table itself says which tag a class already has.
    NSUInteger index = cache_->indexOfObjectIdenticalTo(cls);
    if (index != NSUInteger(NSNotFound)) return BRIDGE_TAG_CLASSES + uint32_t(index);
    // Taken before the class is added, so the tag matches its position: with two classes in the
    // table the third gets 100 + 2 = 102 and internalIndex_ becomes 103. Removing or reordering
    // elements would make tags already stored in records select other classes.
    bridge_type_tag assigned = BRIDGE_TAG_CLASSES + uint32_t(cache_->count());
    cache_->addObject(cls);
    internalIndex_ = assigned + 1;
    if (internalCache_) internalCache_->setObject_forKey(NSNumber::numberWithUnsignedInt(assigned), key);
    return assigned;
}

// Runs after all entries are read and repeats the decoding that gave 0. YES counts the fix-up as
// applied; NO leaves it among the errors.
BOOL PAVOApplication::fixJSONBridge(NSDictionary *fixup) {
    if (!fixup) return NO;
    NSObject *tagValue = fixup->objectForKey(ns("_TAG"));
    bridge_type_tag tag = decodeTagType(tagValue);
    if (tag == 0 || tag == BRIDGE_TAG_NONE) {
        Ref<NSString> what = tagValue ? tagValue->description() : ns("(null)");
        pavo::project::systemLog(format("PAVOApplication: class %s not found", what->utf8()));
        return NO;
    }
    auto *typeNumber = dynamic_cast<NSNumber *>(fixup->objectForKey(ns("_TYPE")));
    uint32_t type = typeNumber ? typeNumber->unsignedIntValue() : 0;
    // Any other type has no record to change, so a tag that resolves is enough.
    if (type != kFixupProperty && type != kFixupMethod) return YES;
    auto *value = dynamic_cast<NSValue *>(fixup->objectForKey(ns("_VALUE")));
    // Only records of the current load that are still bound can be fixed.
    void *record = value ? value->pointerValue() : nullptr;
    // This has to come before the first read through the pointer, since a record no longer pending
    // may already be freed.
    if (!record || !pending_.count(record)) return NO;
    // Both record types start with a one-byte kind, 1 for a property and 0 for a method. The check
    // keeps the casts below from treating one as the other.
    uint8_t kind = static_cast<uint8_t *>(record)[0];
    if (type == kFixupProperty) {
        if (kind != 1) return NO;
        bridge_property_set_type(static_cast<objc_bridge_property *>(record), tag);
        return YES;
    }
    {
        if (kind != 0) return NO;
        auto *r = static_cast<objc_bridge_func *>(record);
        auto *index = dynamic_cast<NSNumber *>(fixup->objectForKey(ns("_INDEX")));
        if (!index) return NO;
        uint32_t i = index->unsignedIntValue();
        // Tested before the range check, which would reject 65535 for any method, as nargs cannot
        // be larger than that.
        if (i == kFixupResult) {
            bridge_method_set_return_type(r, tag);
            return YES;
        }
        if (i >= r->nargs) return NO;
        objc_bridge_func_set_argtype(r, tag, uint16_t(i));
        return YES;
    }
}

char *PAVOApplication::loadFile_size_fileid_isStatic_project(const char *name, size_t *size, uint32_t *,
                                                             bool *isStatic, MKProject *) {
    // The only failure besides a failed allocation that returns without a report.
    if (!name) return nullptr;
    Ref<NSString> file = NSString::stringWithUTF8String(name);
    Ref<NSError> error;
    Ref<NSData> data;
    if (file) {
        // The resource lookup wants the two parts separately: "main.txt" is asked for as "main"
        // with type "txt".
        Ref<NSString> path = NSBundle::mainBundle()->pathForResource_ofType(
            file->stringByDeletingPathExtension(), file->pathExtension());
        if (path)
            data = NSData::dataWithContentsOfFile_error(path, &error);
        else
            error = pavo::foundation::fileError(ENOENT, false, name);
    } else {
        // The name is not valid UTF-8, so a fixed text takes its place in the message.
        error = pavo::foundation::fileError(EILSEQ, false, "(unreadable name)");
    }
    Ref<NSString> text =
        data ? NSString::alloc()->initWithData_encoding(data, NSUTF8StringEncoding) : nullptr;
    if (!text) {
        Ref<NSString> d = error ? error->localizedDescription() : nullptr;
        // A file that was read but is not UTF-8 leaves no error object, so the message is put
        // together here.
        std::string message = d ? d->utf8()
                                : std::string("The file \xE2\x80\x9C") + name +
                                      "\xE2\x80\x9D couldn\xE2\x80\x99t be opened using text encoding UTF-8.";
        report(BRINDLE_ERROR_IO, message);
        return nullptr;
    }
    // The reference points into text, which must stay alive until the copy is made. malloc is used
    // because the caller releases the copy with free().
    const std::string &bytes = text->utf8();
    char *copy = static_cast<char *>(malloc(bytes.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    // The length leaves out the added NUL. It is written only on success, so a caller must test
    // the returned pointer before reading it.
    if (size) *size = bytes.size();
    if (isStatic) *isStatic = false;
    return copy;
}
