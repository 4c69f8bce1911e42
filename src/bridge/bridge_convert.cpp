/*
 * Converts values between native objects and script values in both directions, steered by a
 * numeric type tag that names the wanted kind. Native to script, bridge_objc2brindle switches on
 * the tag, and whatever is not a plain value ends in bridge_object_to_instance, which pairs the
 * object with a script instance. Script to native, brindle2obj switches on the same tags and
 * leaves structures and class types to bridge_value_to_typed_object. Lists and maps recurse
 * through the untyped converters, which go by the value's own kind. The gcsafe entry points hold
 * the collector off meanwhile, and class names and tags are resolved through the runtime delegate
 * kept as the machine's user data.
 */
#include "bridge/bridge.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_core.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_hash.h"
#include "kit/PAVOGeometry.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSException.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

#include <cstring>
#include <string>

namespace {
// Pauses the collector for one conversion; pauses nest.
struct gc_pause {
    brindle_vm *vm;
    // Conversions call one another, so pauses stack, and each disabling needs exactly one
    // enabling. The destructor supplies it on early returns and when an NSException unwinds the
    // scope.
    explicit gc_pause(brindle_vm *v) : vm(v) { brindle_gc_setenabled(vm, false); }
    ~gc_pause() { brindle_gc_setenabled(vm, true); }
};

// A null string becomes the empty script string, not null, so callers that need null must test
// first.
brindle_value_t string_value(brindle_vm *vm, NSString *s) {
    const char *text = s ? s->UTF8String() : "";
    return brindle_string_to_value(vm, text, uint32_t(strlen(text)));
}

std::string exception_reason(const NSException &e) {
    return e.reason();
}

// Values the bridge itself hands to scripts (geometry, colours, fonts): their
// classes are exposed on first use when no description file named them.
bool exposed_on_first_use(const NSObject *object) {
    return dynamic_cast<const PAVOStruct *>(object) || dynamic_cast<const UIColor *>(object) ||
           dynamic_cast<const UIFont *>(object);
}

// The script class of that name, exposing it on first use for the value classes above.
brindle_class_t *value_class_named(brindle_vm *vm, const std::string &name, bool expose) {
    // A global that already holds a class wins. Exposure is tried only when the name is unset
    // (error or null), so a script variable of another kind under that name is left alone and the
    // lookup gives nullptr.
    brindle_value_t g = brindle_vm_getvalue(vm, name.c_str(), uint32_t(name.size()));
    if (brindle_value_isclass(g)) return BRINDLE_AS_CLASS(g);
    if (!expose || !(brindle_value_iserror(g) || brindle_value_isnull_any(g))) return nullptr;
    brindle_gc_setenabled(vm, false);
    brindle_class_t *c = bridge_expose_class(vm, name.c_str());
    brindle_gc_setenabled(vm, true);
    // An error that a failed exposure left on the fiber is cleared, so the caller sees just a
    // missing class and can carry on with null. There may be no fiber at all, hence the test.
    if (!c && vm->fiber) brindle_fiber_seterror(vm->fiber, nullptr);
    return c;
}
} // namespace

// ---- native to script ----

brindle_value_t bridge_objc2brindle_gcsafe(brindle_vm *vm, NSObject *object, bridge_type_tag tag) {
    gc_pause pause(vm);
    return bridge_objc2brindle(vm, object, tag, false);
}

// Nil gives null whatever the tag, so a missing array reads as null and not as an empty list. Tags
// above 100 skip the switch, because the delegate has to find their class; 100 itself is handled
// in the switch as an untyped value.
brindle_value_t bridge_objc2brindle(brindle_vm *vm, NSObject *object, bridge_type_tag tag, bool takes_over) {
    if (!object) return brindle_value_from_null();
    if (tag > 100) return bridge_object_to_instance(vm, object, tag, takes_over);
    auto *num = dynamic_cast<NSNumber *>(object);
    // What is thrown inside this block is caught at the end of the function, so a tag that does
    // not fit the object leads to a fallback value. Example: an NSString "abc" read with tag 5
    // makes need() throw, num is null, and bridge_object_to_instance returns the script string
    // "abc".
    try {
        // Accessors of numbers raise for objects that are not numbers, as on the platform.
        auto need = [&]() -> NSNumber * {
            if (!num) [[unlikely]]
                throw NSException(NSInvalidArgumentException, "unrecognized selector sent to instance");
            return num;
        };
        switch (tag) {
        case 0: return bridge_object_to_instance(vm, object, 0, takes_over);
        // These tags have no value form and read as null for any object; brindle2obj refuses the
        // same tags in the other direction.
        case 1:
        case 14:
        case 15:
        case 18:
        case 19: return brindle_value_from_null();
        case 2: return brindle_value_from_int(int32_t(need()->charValue()));
        case 3: return brindle_value_from_int(int32_t(need()->shortValue()));
        // Only the low 32 bits are kept, with their sign: 4294967297 reads as 1.
        case 4: return brindle_value_from_int(int32_t(need()->longValue()));
        case 5: return brindle_value_from_int(need()->longLongValue());
        case 6: return brindle_value_from_int(need()->unsignedCharValue());
        case 7: return brindle_value_from_int(need()->unsignedShortValue());
        // The value passes through uint32_t before it is widened, so 4294967295 stays positive; a
        // direct int32_t cast would give -1.
        case 8: return brindle_value_from_int(int64_t(uint32_t(need()->unsignedLongValue())));
        // Script integers are signed 64-bit, so values from 2^63 up come out negative:
        // 18446744073709551615 reads as -1.
        case 9: return brindle_value_from_int(int64_t(need()->unsignedLongLongValue()));
        case 10: return brindle_value_from_float(need()->floatValue());
        case 11:
        case 12: return brindle_value_from_float(need()->doubleValue());
        case 13: return brindle_value_from_bool(need()->boolValue());
        case 16:
        case 17:
        case 40:
        // These tags say nothing about the kind, so the object's own class decides.
        case 100: return bridge_object_to_value_untyped(vm, object);
        case 20: return brindle_value_from_int(need()->integerValue());
        case 21: return brindle_value_from_int(int64_t(need()->unsignedIntegerValue()));
        // A number keeps its own kind here, integer, float or Bool; any other object is handed to
        // the script as an instance.
        case 22:
            return num ? bridge_number_to_value(vm, num)
                       : bridge_object_to_instance(vm, object, 22, takes_over);
        case 23: {
            auto *s = dynamic_cast<NSString *>(object);
            // Caught below: a number read as a string comes back as a number, other objects by way
            // of bridge_object_to_instance.
            if (!s) throw NSException(NSInvalidArgumentException, "not a string");
            return string_value(vm, s);
        }
        case 24: {
            // An object that is not an array becomes a list of one, so "a" reads as ["a"] and the
            // script can iterate either way.
            if (dynamic_cast<NSArray *>(object)) return bridge_array_to_list(vm, object);
            brindle_value_t one = bridge_object_to_value_untyped(vm, object);
            brindle_list_t *l = brindle_list_from_array(vm, 1, &one);
            return l ? brindle_value_from_object(l) : brindle_value_from_null();
        }
        case 25:
            if (dynamic_cast<NSDictionary *>(object)) return bridge_dictionary_to_map(vm, object);
            return bridge_object_to_instance(vm, object, 25, takes_over);
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
            // NSNumber is a kind of NSValue, so numbers are kept out here;
            // bridge_nsvalue_to_struct would turn them into null. Objects that are no NSValue,
            // such as a PAVOStruct, are passed on as instances.
            if (dynamic_cast<NSValue *>(object) && !num) return bridge_nsvalue_to_struct(vm, object, tag);
            return bridge_object_to_instance(vm, object, tag, takes_over);
        case 33: return bridge_nsvalue_to_struct(vm, object, 33);
        default: return bridge_object_to_instance(vm, object, tag, takes_over);
        }
    } catch (const NSException &e) {
        bridge_log("bridge_objc2brindle %s (%s %d)", exception_reason(e).c_str(),
                   object->description()->UTF8String(), int(tag));
        // A string read where a number stood gives the number, by its own kind.
        if (num) return bridge_number_to_value(vm, num);
        return bridge_object_to_instance(vm, object, tag, takes_over);
    }
}

// Order matters: the NSNumber test must precede the NSValue test, since a number passes both and
// would otherwise end as null. Anything unrecognised becomes an instance that takes its own
// reference, because false is passed for takes_over.
brindle_value_t bridge_object_to_value_untyped(brindle_vm *vm, NSObject *object) {
    if (!object) return brindle_value_from_null();
    if (auto *n = dynamic_cast<NSNumber *>(object)) return bridge_number_to_value(vm, n);
    if (auto *s = dynamic_cast<NSString *>(object)) return string_value(vm, s);
    if (dynamic_cast<NSArray *>(object)) return bridge_array_to_list(vm, object);
    if (dynamic_cast<NSDictionary *>(object)) return bridge_dictionary_to_map(vm, object);
    if (dynamic_cast<NSValue *>(object)) return bridge_nsvalue_to_struct(vm, object, 0);
    if (dynamic_cast<NSNull *>(object)) return brindle_value_from_null();
    return bridge_object_to_instance(vm, object, 0, false);
}

// With takes_over the caller hands in one reference, and each return path either releases it or
// leaves it with the new instance; without it the object is borrowed. A new return path has to
// keep that balance. Numbers, strings and URLs become plain script values whatever the tag says.
brindle_value_t bridge_object_to_instance(brindle_vm *vm, NSObject *object, bridge_type_tag tag,
                                          bool takes_over) {
    if (!object || dynamic_cast<NSNull *>(object)) {
        if (takes_over && object) object->release();
        return brindle_value_from_null();
    }
    if (auto *n = dynamic_cast<NSNumber *>(object)) {
        brindle_value_t v = bridge_number_to_value(vm, n);
        // The release comes after the conversion, since it may drop the last reference to the
        // object being read.
        if (takes_over) object->release();
        return v;
    }
    if (auto *s = dynamic_cast<NSString *>(object)) {
        brindle_value_t v = string_value(vm, s);
        if (takes_over) object->release();
        return v;
    }
    // Scripts have no URL class: a URL reaches them as its absolute string.
    if (auto *url = dynamic_cast<NSURL *>(object)) {
        // The Ref keeps the string alive while string_value reads its characters; a null one gives
        // the empty string.
        Ref<NSString> text = url->absoluteString();
        brindle_value_t v = string_value(vm, text.get());
        if (takes_over) object->release();
        return v;
    }
    // The host's own objects (the player's screens, store, communicator) stay out of scripts' reach.
    if (pavo::objc::isHiddenFromScripts(object)) {
        if (takes_over) object->release();
        return brindle_value_from_null();
    }
    // A native object keeps one script identity: the instance it is paired with.
    if (brindle_instance_t *paired = bridge_paired_instance(object)) {
        // The existing instance already holds the object, so a reference handed in is surplus and
        // is dropped.
        if (takes_over) object->release();
        return brindle_value_from_object(paired);
    }
    // The runtime delegate (the machine's user data) knows the bridged classes
    // of tags 100 and above and the script names of native classes.
    PAVORuntimeDelegate *delegate = runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm)));
    // The class is sought in three steps: the delegate by tag, the bridge's own table for tags
    // below BRIDGE_TAG_CLASSES, then the object's actual class. Tag 0 goes straight to the last. A
    // resolved tag therefore decides the script class even when the object belongs to a subclass.
    Class cls = nullptr;
    if (tag != 0 && delegate) cls = delegate->classByTag(tag);
    if (!cls && tag != 0 && tag < BRIDGE_TAG_CLASSES) cls = bridge_type2class(tag, object);
    if (!cls) cls = object->getClass();
    std::string name = cls->name();
    if (delegate)
        if (Ref<NSString> exposed = delegate->classExposedNameByRealName(NSString::fromUTF8(name)))
            name = exposed->utf8();
    // Script classes are globals under their exposed name, so the lookup comes after the delegate
    // had its chance to replace the native name.
    brindle_value_t g = brindle_vm_getvalue(vm, name.c_str(), uint32_t(name.size()));
    brindle_class_t *c = brindle_value_isclass(g) ? BRINDLE_AS_CLASS(g) : nullptr;
    if (!c && exposed_on_first_use(object)) c = value_class_named(vm, name, true);
    // An object whose class has no script counterpart reads as null in the script.
    if (!c) {
        if (takes_over) object->release();
        return brindle_value_from_null();
    }
    // Until it is returned and stored, the new instance is referenced only from this function, so
    // a collection in between could free it.
    gc_pause pause(vm);
    brindle_instance_t *i = brindle_instance_new(vm, c);
    if (!i) {
        if (takes_over) object->release();
        return brindle_value_from_null();
    }
    // The instance owns one reference, which bridge_free gives back: a borrowed object is retained
    // for it, a handed over one already brings it.
    if (!takes_over) object->retain();
    brindle_instance_setxdata(i, object);
    // Attaching can announce the load at once, so the native pointer must already be in place for
    // script code that runs then.
    bridge_attach_runtime_instance(vm, object, i);
    return brindle_value_from_object(i);
}

// Chooses a tag from the number's storage type and converts with it. Since the argument is an
// NSNumber, need() cannot throw for the tags chosen here, so the fallback in bridge_objc2brindle
// does not call back into this function without end.
brindle_value_t bridge_number_to_value(brindle_vm *vm, NSObject *object) {
    auto *n = dynamic_cast<NSNumber *>(object);
    if (!n) return brindle_value_from_null();
    bridge_type_tag tag = 0;
    switch (n->objCType()[0]) {
    case 'c':
    // Native BOOLs may be stored as chars, so both encodings read as Bool. A number made from the
    // char 5 thus gives true on this untyped route, but 5 when read with tag 2.
    case 'B': tag = 13; break;
    case 'd': tag = 11; break;
    case 'f': tag = 10; break;
    case 'i':
    case 'l': tag = 4; break;
    case 'q': tag = 5; break;
    case 's': tag = 3; break;
    case 'C': tag = 6; break;
    case 'I':
    case 'L': tag = 8; break;
    case 'Q': tag = 9; break;
    case 'S': tag = 7; break;
    default: return brindle_value_from_null();
    }
    return bridge_objc2brindle_gcsafe(vm, n, tag);
}

namespace {
template <class S> brindle_value_t struct_instance(brindle_vm *vm, NSValue *value, bridge_type_tag tag) {
    Ref<S> s = S::alloc();
    s->setValue(value);
    // The new instance retains the wrapper, so the local Ref may go out of scope on return.
    return bridge_object_to_instance(vm, s.get(), tag, false);
}
} // namespace

// Picks the structure by the value's type encoding. The tag acts as a filter only: 0 accepts any
// structure listed here, another tag just its own. A CGSize asked for with tag 28 gives null, not
// a point with the same two numbers.
brindle_value_t bridge_nsvalue_to_struct(brindle_vm *vm, NSObject *object, bridge_type_tag tag) {
    auto *v = dynamic_cast<NSValue *>(object);
    // Numbers are NSValues too but hold no structure.
    if (!v || dynamic_cast<NSNumber *>(object)) return brindle_value_from_null();
    std::string t = v->objCType();
    auto is = [&](const char *e, bridge_type_tag own) { return t == e && (tag == 0 || tag == own); };
    if (is(pavo::objc::kNSRangeEncoding, 33)) {
        NSRange r = v->rangeValue();
        // Location and length are passed on as they are; the second number is a length, not an end
        // position.
        brindle_range_t *range = brindle_range_new(vm, int64_t(r.location), int64_t(r.length), true);
        return range ? brindle_value_from_object(range) : brindle_value_from_null();
    }
    if (is(pavo::objc::kCGPointEncoding, 28)) return struct_instance<PAVOPoint>(vm, v, 28);
    if (is(pavo::objc::kCGRectEncoding, 29)) return struct_instance<PAVORect>(vm, v, 29);
    if (is(pavo::objc::kCGSizeEncoding, 30)) return struct_instance<PAVOSize>(vm, v, 30);
    if (is(pavo::objc::kUIOffsetEncoding, 32)) return struct_instance<PAVOOffset>(vm, v, 32);
    if (is(pavo::objc::kUIEdgeInsetsEncoding, 31)) return struct_instance<PAVOEdgeInsets>(vm, v, 31);
    return brindle_value_from_null();
}

brindle_value_t bridge_array_to_list(brindle_vm *vm, NSObject *object) {
    auto *a = dynamic_cast<NSArray *>(object);
    if (!a) return brindle_value_from_null();
    // An array that is too long for a script list gives null as a whole, not a shortened list.
    if (a->count() > BRINDLE_MAX_LIST) return brindle_value_from_null();
    // The list is not yet reachable from the script while its elements are made, and each of them
    // may allocate, so the pause has to cover the whole loop.
    gc_pause pause(vm);
    brindle_list_t *l = brindle_list_new(vm, uint32_t(a->count()));
    if (!l) return brindle_value_from_null();
    for (NSUInteger i = 0; i < a->count(); ++i)
        brindle_array_push(l->array, bridge_object_to_value_untyped(vm, a->objectAtIndex(i)));
    return brindle_value_from_object(l);
}

brindle_value_t bridge_dictionary_to_map(brindle_vm *vm, NSObject *object) {
    auto *d = dynamic_cast<NSDictionary *>(object);
    if (!d) return brindle_value_from_null();
    gc_pause pause(vm);
    // The cap applies to the size asked for at creation; the loop below still inserts every key.
    brindle_map_t *m = brindle_map_new(vm, uint32_t(std::min<NSUInteger>(d->count(), BRINDLE_MAX_LIST)));
    if (!m) return brindle_value_from_null();
    Ref<NSArray> keys = d->allKeys();
    for (NSUInteger i = 0; i < keys->count(); ++i) {
        NSObject *key = keys->objectAtIndex(i);
        // Script keys are the text of the native ones, so a number key 1 is found under "1", and
        // two keys with the same description fall on one map key.
        brindle_value_t k = string_value(vm, key ? key->description().get() : nullptr);
        // Tag 17 converts each value by its own kind, so nested arrays and dictionaries become
        // lists and maps.
        brindle_map_insert(m, k, bridge_objc2brindle_gcsafe(vm, d->objectForKey(key), 17));
    }
    return brindle_value_from_object(m);
}

// Wraps the object in the class the caller names. Unlike bridge_object_to_instance it does not
// look for an existing pairing, exposes no class and attaches no runtime instance, so a second
// call makes a second instance. A null object is accepted and gives an instance without a native
// one.
brindle_value_t bridge_wrap_object_in_class(brindle_vm *vm, NSObject *object, const char *name,
                                            uint32_t len) {
    brindle_value_t g = brindle_vm_getvalue(vm, name, len);
    if (!brindle_value_isclass(g)) return brindle_value_from_null();
    gc_pause pause(vm);
    brindle_instance_t *i = brindle_instance_new(vm, BRINDLE_AS_CLASS(g));
    if (!i) return brindle_value_from_null();
    // The instance needs a reference of its own, as bridge_free releases the object when the
    // instance goes.
    if (object) object->retain();
    brindle_instance_setxdata(i, object);
    return brindle_value_from_object(i);
}

// ---- script to native ----

Ref<NSObject> brindle2obj_gcsafe(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag) {
    // Strings made during the conversion are held by local variables alone, so the collector must
    // wait until their text has been copied out.
    gc_pause pause(vm);
    return brindle2obj(vm, value, tag);
}

namespace {
// Null for a structure parameter becomes a structure of zeros, since a native slot of that kind
// cannot hold nil. Tag 33 is not among them: null there gives nil, while a value that is not a
// range gives {0, 0} in brindle2obj.
Ref<NSObject> zero_struct(bridge_type_tag tag) {
    switch (tag) {
    case 28: return NSValue::valueWithCGPoint({});
    case 29: return NSValue::valueWithCGRect({});
    case 30: return NSValue::valueWithCGSize({});
    case 31: return NSValue::valueWithUIEdgeInsets({});
    case 32: return NSValue::valueWithUIOffset({});
    default: return nullptr;
    }
}

// Gives a dictionary in every case, an empty one when the value is not a map.
Ref<NSMutableDictionary> map_to_dictionary(brindle_vm *vm, brindle_value_t value) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    if (!brindle_value_ismap(value)) return d;
    // The iteration callback cannot capture anything, so the machine and the target dictionary
    // travel through its data pointer.
    struct ctx {
        brindle_vm *vm;
        NSMutableDictionary *d;
    } c{vm, d.get()};
    brindle_hash_iterate(
        BRINDLE_AS_MAP(value)->hash,
        [](brindle_hash_t *, brindle_value_t k, brindle_value_t v, void *data) {
            auto *c = static_cast<ctx *>(data);
            // Keys that are not Strings are stored under their text form.
            brindle_value_t ks = brindle_value_isstring(k) ? k : brindle_convert_to_string(c->vm, k);
            // An entry whose key has no text form is skipped.
            if (!brindle_value_isstring(ks)) return;
            // A dictionary cannot hold nil, so an entry whose value is null or has no native form
            // is left out: {"a": 1, "b": null} arrives with "a" alone.
            Ref<NSObject> obj = bridge_value_to_object(c->vm, v);
            if (obj)
                c->d->setObject_forKey(obj, NSString::fromUTF8(std::string_view(BRINDLE_AS_STRING(ks)->s,
                                                                                BRINDLE_AS_STRING(ks)->len)));
        },
        &c);
    return d;
}
} // namespace

// Null and error values leave before the tag is looked at, so null for a list or string tag gives
// nil, not an empty object. For numeric tags nil also means that the value could not be converted.
Ref<NSObject> brindle2obj(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag) {
    if (brindle_value_iserror(value) || brindle_value_isnull_any(value)) return zero_struct(tag);
    // On failure this returns 0 with ok false; 0 is a valid number too, so callers must test ok.
    auto as_int = [&](brindle_value_t v, bool &ok) {
        brindle_value_t i = brindle_convert_to_int(vm, v);
        ok = brindle_value_isint(i);
        return ok ? i.n : 0;
    };
    bool ok = true;
    switch (tag) {
    case 0:
    case 1:
    case 14:
    case 15:
    case 18:
    case 19: bridge_log("Unsupported conversion in brindle2obj"); return nullptr;
    case 2: {
        int64_t n = as_int(value, ok);
        // Narrow integer tags keep the low bits and do not clamp: 300 as a char becomes 44. In the
        // same way -1 under tag 8 becomes 4294967295.
        return ok ? Ref<NSObject>(NSNumber::numberWithChar(char(n))) : nullptr;
    }
    case 3: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithShort(short(n))) : nullptr;
    }
    case 4: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithInt(int(n))) : nullptr;
    }
    case 5: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithLongLong(n)) : nullptr;
    }
    case 6: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithUnsignedChar((unsigned char)n)) : nullptr;
    }
    case 7: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithUnsignedShort((unsigned short)n)) : nullptr;
    }
    case 8: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithUnsignedInt((unsigned int)n)) : nullptr;
    }
    case 9: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithUnsignedLongLong((unsigned long long)n)) : nullptr;
    }
    case 20: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithInteger(n)) : nullptr;
    }
    case 21: {
        int64_t n = as_int(value, ok);
        return ok ? Ref<NSObject>(NSNumber::numberWithUnsignedInteger(NSUInteger(n))) : nullptr;
    }
    case 10:
    case 11:
    case 12: {
        brindle_value_t f = brindle_convert_to_float(vm, value);
        if (!brindle_value_isfloat(f)) return nullptr;
        // Tag 10 stores a float and loses precision beyond it; 11 and 12 keep the full double.
        return tag == 10 ? NSNumber::numberWithFloat(float(f.f)) : NSNumber::numberWithDouble(f.f);
    }
    case 13: {
        brindle_value_t b = brindle_convert_to_bool(vm, value);
        return brindle_value_isbool(b) ? Ref<NSObject>(NSNumber::numberWithBool(b.n != 0)) : nullptr;
    }
    case 16:
    case 17:
    case 40: return bridge_value_to_object(vm, value);
    case 22:
        // Integers and floats keep their kind, so 2.5 is not cut to 2; only other values go
        // through the integer conversion.
        if (brindle_value_isint(value)) return NSNumber::numberWithLongLong(value.n);
        if (brindle_value_isfloat(value)) return NSNumber::numberWithDouble(value.f);
        {
            int64_t n = as_int(value, ok);
            return ok ? Ref<NSObject>(NSNumber::numberWithLongLong(n)) : nullptr;
        }
    case 23: {
        brindle_value_t s = brindle_convert_to_string(vm, value);
        if (!brindle_value_isstring(s)) return nullptr;
        return NSString::fromUTF8(std::string_view(BRINDLE_AS_STRING(s)->s, BRINDLE_AS_STRING(s)->len));
    }
    case 24: return bridge_list_to_array(vm, value);
    case 25: return map_to_dictionary(vm, value);
    case 33:
        if (brindle_value_isrange(value))
            return NSValue::valueWithRange(
                {NSUInteger(BRINDLE_AS_RANGE(value)->from), NSUInteger(BRINDLE_AS_RANGE(value)->to)});
        return NSValue::valueWithRange({0, 0});
    // This tag gives nil for whatever the script passes.
    case 41: return nullptr;
    default: return bridge_value_to_typed_object(vm, value, tag);
    }
}

// Converts by the value's own kind, with no tag to guide it. Integers are stored as long long, so
// that bridge_number_to_value later reads them back whole under tag 5. Closures, classes and other
// kinds not tested here give nil.
Ref<NSObject> bridge_value_to_object(brindle_vm *vm, brindle_value_t v) {
    if (brindle_value_iserror(v) || brindle_value_isnull_any(v)) return nullptr;
    if (brindle_value_isint(v)) return NSNumber::numberWithLongLong(v.n);
    if (brindle_value_isfloat(v)) return NSNumber::numberWithDouble(v.f);
    if (brindle_value_isbool(v)) return NSNumber::numberWithBool(v.n != 0);
    if (brindle_value_isstring(v))
        return NSString::fromUTF8(std::string_view(BRINDLE_AS_STRING(v)->s, BRINDLE_AS_STRING(v)->len));
    if (brindle_value_isrange(v))
        return NSValue::valueWithRange(
            {NSUInteger(BRINDLE_AS_RANGE(v)->from), NSUInteger(BRINDLE_AS_RANGE(v)->to)});
    if (brindle_value_ismap(v)) return map_to_dictionary(vm, v);
    if (brindle_value_islist(v)) return bridge_list_to_array(vm, v);
    // A geometry value arrives as its PAVOStruct wrapper, which bridge_value_to_typed_object
    // unwraps when a structure is wanted. An instance without a native object gives nil.
    if (brindle_value_isinstance(v))
        return Ref<NSObject>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata));
    return nullptr;
}

// Null gives nil, any other value that is no list an empty array. Items without a native form are
// left out, so [1, null, 3] becomes an array of two and later positions shift.
Ref<NSMutableArray> bridge_list_to_array(brindle_vm *vm, brindle_value_t v) {
    if (brindle_value_iserror(v) || brindle_value_isnull_any(v)) return nullptr;
    Ref<NSMutableArray> a = NSMutableArray::array();
    if (!brindle_value_islist(v)) return a;
    brindle_list_t *l = BRINDLE_AS_LIST(v);
    for (uint32_t i = 0; i < l->array.count; ++i)
        if (Ref<NSObject> o = bridge_value_to_object(vm, l->array.items[i])) a->addObject(o);
    return a;
}

// Works through the cheapest answers first: a structure of the right kind, an object already of
// the wanted class, one made by the script value itself, then the two conversion hooks. Some of
// these steps run script or native code, so callers must expect side effects.
Ref<NSObject> bridge_value_to_typed_object(brindle_vm *vm, brindle_value_t value, bridge_type_tag tag) {
    Ref<NSObject> obj = bridge_value_to_object(vm, value);
    if (!obj) return zero_struct(tag);
    // Structure tags are settled inside this block and do not reach the class lookup below; what
    // cannot be converted becomes zeros.
    if (tag >= 28 && tag <= 32) {
        if (auto *s = dynamic_cast<PAVOStruct *>(obj.get())) {
            // A wrapper of another kind is not reinterpreted: a PAVOSize passed for tag 28 gives
            // the zero point.
            if (s->tag() == tag) return s->value();
            return zero_struct(tag);
        }
        if (dynamic_cast<NSValue *>(obj.get()) && !dynamic_cast<NSNumber *>(obj.get())) {
            // Only a structure of the wanted kind passes; anything else is the zero value.
            Ref<NSObject> zero = zero_struct(tag);
            // Comparing with the encoding of the zero value spares a separate list of encodings
            // per tag.
            if (strcmp(static_cast<NSValue *>(obj.get())->objCType(),
                       static_cast<NSValue *>(zero.get())->objCType()) == 0)
                return obj;
            return zero;
        }
        // A text or dictionary form of the structure.
        Class cls = bridge_type2class(tag, nullptr);
        bridge_type_tag source = bridge_id2type(obj.get());
        if (cls && (source == 23 || source == 25)) {
            Ref<NSObject> made =
                PAVOStruct::convertValue_fromType_destinationObject(cls, obj.get(), source, nullptr);
            if (auto *s = dynamic_cast<PAVOStruct *>(made.get())) return s->value();
        }
        return zero_struct(tag);
    }
    PAVORuntimeDelegate *delegate = runtime_delegate_of(static_cast<NSObject *>(brindle_vm_getdata(vm)));
    Class cls = delegate ? delegate->classByTag(tag) : nullptr;
    if (!cls && tag < BRIDGE_TAG_CLASSES) cls = bridge_type2class(tag, obj.get());
    // Unlike the way to the script, there is no falling back on the object's own class: with no
    // known target there is nothing to check the value against.
    if (!cls) return nullptr;
    if (obj->isKindOfClass(cls)) return obj;
    // The script class standing for the wanted class must exist; colours and
    // fonts are the bridge's own values and get theirs on first use.
    std::string exposed = cls->name();
    if (delegate)
        if (Ref<NSString> name = delegate->classExposedNameByRealName(NSString::fromUTF8(exposed)))
            exposed = name->utf8();
    bool own_value = cls->isSubclassOfClass(UIColor::class_()) || cls->isSubclassOfClass(UIFont::class_());
    // A target class that scripts do not know ends the conversion here, before any maker or hook
    // is asked.
    if (!value_class_named(vm, exposed, own_value)) return nullptr;
    // A script value may make the object itself: a closure member named after
    // the class, or a native method of that name. What they make counts only
    // when it is of the wanted class; anything else goes on to the hooks.
    if (brindle_class_t *vc = brindle_value_getclass(value)) {
        brindle_value_t *member = brindle_class_lookup_cstring(vc, exposed.c_str());
        if (member && brindle_value_isclosure(*member)) {
            // The closure runs with the script value as receiver and no arguments. If it fails,
            // the conversion gives nil at once and the hooks are not tried.
            if (!brindle_vm_runclosure(vm, BRINDLE_AS_CLOSURE(*member), value, nullptr, 0)) return nullptr;
            Ref<NSObject> made = bridge_value_to_object(vm, brindle_vm_result(vm));
            if (made && made->isKindOfClass(cls)) return made;
        }
    }
    SEL maker(exposed);
    if (obj->respondsToSelector(maker)) {
        try {
            Ref<NSObject> made = pavo::objc::send<Ref<NSObject>>(obj.get(), maker);
            if (made && made->isKindOfClass(cls)) return made;
        } catch (const NSException &e) {
            // Unlike a failing closure, a raising native maker is only logged, and the hooks still
            // get their turn.
            bridge_log("bridge_value_to_typed_object %s", exception_reason(e).c_str());
        }
    }
    // The hooks are told the runtime delegate as the destination object.
    NSObject *destination = delegate ? static_cast<NSObject *>(brindle_vm_getdata(vm)) : nullptr;
    bridge_type_tag source = bridge_id2type(obj.get());
    // Tag 0 means that the object's kind has no tag, so the wanted class could not be told what it
    // is given and its hook is skipped.
    if (source != 0) {
        SEL from("convertValue:fromType:destinationObject:");
        // The wanted class is asked first to convert from the source kind. Its answer is returned
        // without a class check, unlike that of the makers above; nil or an exception passes the
        // value on to the second hook.
        if (cls->respondsToSelector(from)) {
            try {
                Ref<NSObject> r =
                    pavo::objc::send<Ref<NSObject>>(cls, from, obj.get(), uint32_t(source), destination);
                if (r) return r;
            } catch (const NSException &) {
            }
        }
    }
    // The second hook belongs to the source side: the class found for the object itself is asked
    // to convert to the wanted tag.
    Class own = bridge_type2class(17, obj.get());
    SEL to("convertValue:toType:destinationObject:");
    if (own && own->respondsToSelector(to)) {
        try {
            Ref<NSObject> r = pavo::objc::send<Ref<NSObject>>(own, to, obj.get(), uint32_t(tag), destination);
            if (r) return r;
        } catch (const NSException &) {
        }
    }
    // Reached when no step produced an object. The host is told if it set a log callback, and the
    // caller gets nil without a script error being set here.
    if (vm->delegate->log_callback) {
        std::string msg = "Unable to convert object to " + exposed;
        vm->delegate->log_callback(vm, msg.c_str(), vm->delegate->xdata);
    }
    return nullptr;
}
