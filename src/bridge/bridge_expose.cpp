/*
 * Turns native runtime classes into script classes, and makes, finds and frees the records that
 * join the two. bridge_expose_class walks up from the named class, making a script class pair at
 * each step, and bridge_bind_class_members fills each pair with closures for properties and
 * methods. A closure reaches its record through its function's xdata, whose first byte is the
 * kind: 0 for a method, 1 for a property, 2 for a setter wrapper. bridge_free_closure reads that
 * kind to free each sort correctly.
 */
#include "bridge/bridge.h"

#include "brindle/brindle_gc.h"
#include "brindle/brindle_hash.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/ScriptReach.h"

#include <cassert>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {
char *dup_text(const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char *d = static_cast<char *>(malloc(n));
    memcpy(d, s, n);
    return d;
}
} // namespace

// ---- records ----

objc_bridge_func *bridge_method_record_new(SEL selector, const char *name, uint16_t nargs,
                                           bridge_type_tag rettag) {
    // calloc leaves every pointer null, which the free function relies on to see what was set. It
    // runs no constructor, so the selector is built in place and needs its explicit destructor
    // call before free.
    auto *r = static_cast<objc_bridge_func *>(calloc(1, sizeof(objc_bridge_func)));
    r->kind = 0;
    new (&r->selector) SEL(selector);
    r->name = dup_text(name);
    r->rettag = rettag;
    r->nargs = nargs;
    if (nargs) r->argtags = static_cast<bridge_type_tag *>(calloc(nargs, sizeof(bridge_type_tag)));
    return r;
}

const char *bridge_method_record_name(const objc_bridge_func *r) {
    if (!r) return "N/A";
    // Tag 16 marks an initializer and wins over the stored name and the selector, so
    // initWithFrame: is reported as init.
    if (r->rettag == 16) return "init";
    if (r->name) return r->name;
    if (r->selector) return sel_getName(r->selector);
    return "N/A";
}

void bridge_method_set_return_type(objc_bridge_func *r, bridge_type_tag tag) {
    r->rettag = tag;
}

void objc_bridge_func_set_argtype(objc_bridge_func *r, bridge_type_tag tag, uint16_t index) {
    // With NDEBUG defined the assert is gone, and the check below drops a bad index without
    // touching the array.
    assert(index < r->nargs && "index < xdata->nargs");
    if (index < r->nargs) r->argtags[index] = tag;
}

void objc_bridge_func_set_argvalue(objc_bridge_func *r, NSObject *value, uint16_t index) {
    assert(index < r->nargs && "index < xdata->nargs");
    if (index >= r->nargs) return;
    if (!r->defaults) r->defaults = static_cast<NSObject **>(calloc(r->nargs, sizeof(NSObject *)));
    // Retain comes before release so that storing the object already held cannot drop its last
    // reference. A null value clears the entry.
    if (value) value->retain();
    if (r->defaults[index]) r->defaults[index]->release();
    r->defaults[index] = value;
}

void bridge_method_record_free(objc_bridge_func *r) {
    if (!r) return;
    if (r->invocation) reinterpret_cast<NSObject *>(r->invocation)->release();
    if (r->defaults)
        for (uint16_t i = 0; i < r->nargs; ++i)
            if (r->defaults[i]) r->defaults[i]->release();
    free(r->defaults);
    free(r->argtags);
    free(r->name);
    r->selector.~SEL();
    free(r);
}

objc_bridge_property *bridge_property_record_new(bridge_type_tag tag, const char *key) {
    auto *r = static_cast<objc_bridge_property *>(calloc(1, sizeof(objc_bridge_property)));
    r->kind = 1;
    r->tag = tag;
    r->key = dup_text(key);
    return r;
}

void bridge_property_set_type(objc_bridge_property *r, bridge_type_tag tag) {
    r->tag = tag;
}

void bridge_property_record_free(objc_bridge_property *r) {
    if (!r) return;
    free(r->key);
    free(r);
}

// ---- binding ----

void bridge_bind_property(brindle_class_t *c, const char *name, objc_bridge_property *record, bool readonly) {
    brindle_function_t *getf = brindle_function_new_bridged(nullptr, nullptr, record);
    brindle_closure_t *getter = brindle_closure_new(nullptr, getf);
    brindle_closure_t *setter = nullptr;
    if (!readonly) {
        // The getter's function owns the record, so the setter gets a wrapper of kind 2 that only
        // points at it. Handing the record itself to both would make bridge_free_closure free it
        // twice.
        auto *w = static_cast<objc_bridge_setter *>(calloc(1, sizeof(objc_bridge_setter)));
        w->kind = 2;
        w->property = record;
        setter = brindle_closure_new(nullptr, brindle_function_new_bridged(nullptr, nullptr, w));
    }
    brindle_function_t *special =
        brindle_function_new_special(nullptr, nullptr, BRINDLE_BRIDGE_INDEX, getter, setter);
    brindle_closure_t *closure = brindle_closure_new(nullptr, special);
    // The class lookup can also answer with an inherited member, so the class's own table is asked
    // too. An inherited closure must survive, since the superclass still uses it.
    brindle_value_t *old = brindle_class_lookup_cstring(c, name);
    bool own = old && brindle_hash_lookup_cstring(c->htable, name, uint32_t(strlen(name)));
    if (own && brindle_value_isclosure(*old)) {
        brindle_closure_t *prev = BRINDLE_AS_CLOSURE(*old);
        bridge_free_closure(prev, prev->f && prev->f->tag == EXEC_TYPE_SPECIAL, true);
    }
    brindle_class_bind(c, name, brindle_value_from_object(closure));
}

void bridge_bind_method(brindle_class_t *c, const char *name, objc_bridge_func *record) {
    brindle_function_t *f = brindle_function_new_bridged(nullptr, name, record);
    brindle_closure_t *closure = brindle_closure_new(nullptr, f);
    // Searching only this class's table leaves an overridden superclass method alone. The member
    // replaced may be a property, hence the test for a special function.
    brindle_value_t *old = brindle_hash_lookup_cstring(c->htable, name, uint32_t(strlen(name)));
    // A later member of the same name replaces the earlier one.
    if (old && brindle_value_isclosure(*old)) {
        brindle_closure_t *prev = BRINDLE_AS_CLOSURE(*old);
        bridge_free_closure(prev, prev->f && prev->f->tag == EXEC_TYPE_SPECIAL, true);
    }
    brindle_class_bind(c, name, brindle_value_from_object(closure));
}

namespace {
std::string upper_first(std::string s) {
    if (!s.empty()) s[0] = char(toupper(static_cast<unsigned char>(s[0])));
    return s;
}
std::string lower_first(std::string s) {
    if (!s.empty()) s[0] = char(tolower(static_cast<unsigned char>(s[0])));
    return s;
}
bool starts(const std::string &s, const char *p) {
    return s.compare(0, strlen(p), p) == 0;
}
// Argument count after receiver and selector, and the result tag, of a method.
void method_shape(const pavo::objc::MethodRecord &m, uint16_t &nargs, bridge_type_tag &rettag,
                  std::vector<bridge_type_tag> &argtags) {
    // A method typed v@:i has three arguments counting receiver and selector, so it gives nargs 1,
    // rettag 1 and argtags {4}. Types that yield no signature leave both numbers 0 and the vector
    // empty.
    Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(m.types.c_str());
    nargs = 0;
    rettag = 0;
    argtags.clear();
    if (!sig) return;
    rettag = bridge_type_tag_from_encoding(sig->methodReturnType());
    NSUInteger n = sig->numberOfArguments();
    nargs = n >= 2 ? uint16_t(n - 2) : 0;
    for (NSUInteger i = 2; i < n; ++i)
        argtags.push_back(bridge_type_tag_from_encoding(sig->getArgumentTypeAtIndex(i)));
}
} // namespace

void bridge_bind_class_members(Class native, brindle_class_t *script) {
    if (!native || !script) return;
    // Holds the selectors and property names already dealt with. Declared properties go first and
    // claim their accessors, so the method loop does not bind those again.
    std::set<std::string> used;
    for (const pavo::objc::PropertyRecord &p : native->properties()) {
        if (p.name.empty() || p.name[0] == '.' || p.name[0] == '_' || used.count(p.name)) continue;
        used.insert(p.name);
        used.insert("set" + upper_first(p.name) + ":");
        if (p.getter) used.insert(sel_getName(p.getter));
        if (p.setter) used.insert(sel_getName(p.setter));
        bridge_type_tag tag = bridge_type_tag_from_encoding(p.encoding.c_str());
        bridge_bind_property(script, p.name.c_str(), bridge_property_record_new(tag, nullptr), p.readonly);
    }
    auto has = [&](const std::string &sel) { return native->ownMethod(SEL(sel)) != nullptr; };
    for (const pavo::objc::MethodRecord &m : native->methods()) {
        std::string sel = sel_getName(m.selector);
        if (sel.empty() || sel[0] == '.' || sel[0] == '_' || used.count(sel)) continue;
        uint16_t nargs;
        bridge_type_tag rettag;
        std::vector<bridge_type_tag> argtags;
        method_shape(m, nargs, rettag, argtags);
        if (!starts(sel, "init")) {
            // A method with no arguments, a result other than void (tag 1) and a matching setter
            // becomes a writable property even if undeclared: name and setName: give name.
            if (!starts(sel, "set") && nargs == 0 && rettag != 1 && has("set" + upper_first(sel) + ":")) {
                used.insert(sel);
                used.insert("set" + upper_first(sel) + ":");
                bridge_bind_property(script, sel.c_str(), bridge_property_record_new(rettag, nullptr), false);
                continue;
            }
            // Same pairing with the setter met first. The size test leaves at least one letter
            // between set and the colon: setName: has 8 characters, so substr(3, 4) gives Name and
            // the getter is name. If the getter does not qualify, the setter is bound as a method.
            if (starts(sel, "set") && sel.size() > 4 && sel.back() == ':' &&
                sel.find(':') == sel.size() - 1) {
                std::string getter = lower_first(sel.substr(3, sel.size() - 4));
                if (const pavo::objc::MethodRecord *g = native->ownMethod(SEL(getter))) {
                    uint16_t gn;
                    bridge_type_tag gt;
                    std::vector<bridge_type_tag> ga;
                    method_shape(*g, gn, gt, ga);
                    if (gn == 0 && gt != 1 && !used.count(getter)) {
                        used.insert(sel);
                        used.insert(getter);
                        bridge_bind_property(script, getter.c_str(), bridge_property_record_new(gt, nullptr),
                                             false);
                        continue;
                    }
                }
            }
        }
        used.insert(sel);
        // The script name is the selector up to its first colon, so addObject:forKey: becomes
        // addObject. Selectors that share that part share one name, and the last one bound stays.
        std::string name = sel.substr(0, std::min(sel.find(':'), size_t(1023)));
        objc_bridge_func *r = bridge_method_record_new(m.selector, nullptr, nargs, rettag);
        for (uint16_t i = 0; i < nargs; ++i)
            r->argtags[i] = argtags[i];
        // Initializers are named by argument count alone: init becomes $init and initWithFrame:
        // becomes $init1. Of two with the same count the later wins. Tag 16 replaces the declared
        // return type.
        if (starts(name, "init")) {
            name = nargs == 0 ? "$init" : "$init" + std::to_string(nargs);
            r->rettag = 16;
        }
        bridge_bind_method(script, name.c_str(), r);
    }
}

brindle_class_t *bridge_expose_class(brindle_vm *vm, const char *name) {
    brindle_value_t existing = brindle_vm_getvalue(vm, name, uint32_t(strlen(name)));
    if (brindle_value_isclass(existing)) return BRINDLE_AS_CLASS(existing);
    // A global of that name that is not a class is never used as one.
    if (!brindle_value_iserror(existing) && !brindle_value_isnull_any(existing)) {
        brindle_vm_seterror(vm, "Unable to find class name %s in Objective-C runtime", name);
        return nullptr;
    }
    Class native = pavo::objc::classNamed(name);
    if (!native || native->isMetaClass() || pavo::objc::isHiddenFromScripts(native)) {
        brindle_vm_seterror(vm, "Unable to find class name %s in Objective-C runtime", name);
        return nullptr;
    }
    // A new pair is held only by local variables until it is stored in the globals, so collection
    // stays off while the chain is built.
    brindle_gc_setenabled(vm, false);
    brindle_class_t *first = nullptr, *previous = nullptr;
    Class nsobject = pavo::objc::classNamed("NSObject");
    for (Class cur = native; cur;) {
        brindle_class_t *c = brindle_class_new_pair(vm, cur->name().c_str(), nullptr, 0, 0);
        // The script class keeps plain pointers to the native class and metaclass in xdata, so a
        // reference is taken for each.
        cur->retain();
        brindle_class_setxdata(c, const_cast<pavo::objc::ClassRecord *>(cur));
        Class meta = cur->metaclass();
        meta->retain();
        brindle_class_setxdata(brindle_class_get_meta(c), const_cast<pavo::objc::ClassRecord *>(meta));
        bridge_bind_class_members(cur, c);
        bridge_bind_class_members(cur->metaclass(), brindle_class_get_meta(c));
        brindle_vm_setvalue(vm, cur->name().c_str(), brindle_value_from_object(c));
        if (previous) brindle_class_setsuper(previous, c);
        if (!first) first = c;
        previous = c;
        Class super = cur->superclass();
        // The walk ends before NSObject, so a subclass does not bring its members in; asking for
        // NSObject by name still works, as the walk starts there. For B under A under NSObject, it
        // makes B, then A, links B to A and returns B.
        if (!super || super == nsobject) break;
        brindle_value_t g = brindle_vm_getvalue(vm, super->name().c_str(), uint32_t(super->name().size()));
        if (brindle_value_isclass(g)) {
            brindle_class_setsuper(c, BRINDLE_AS_CLASS(g));
            break;
        }
        cur = super;
    }
    brindle_gc_setenabled(vm, true);
    return first;
}

// ---- freeing ----

void bridge_free_closure(brindle_closure_t *closure, bool is_property, bool free_objects) {
    if (!closure) return;
    brindle_function_t *f = closure->f;
    // A property is freed through its accessors: the getter's call frees the shared record, then
    // the setter's call frees only the wrapper, without reading the record it points to.
    if (f && f->tag == EXEC_TYPE_SPECIAL) {
        assert(f->index == BRINDLE_BRIDGE_INDEX && "closure->f->index == BRINDLE_BRIDGE_INDEX");
        if (f->xdata) bridge_property_record_free(static_cast<objc_bridge_property *>(f->xdata));
        f->xdata = nullptr;
        brindle_closure_t *get = f->special[0], *set = f->special[1];
        bridge_free_closure(get, true, free_objects);
        if (set && set != get) bridge_free_closure(set, true, free_objects);
        if (free_objects) f->special[0] = f->special[1] = nullptr;
    } else if (f && f->tag == EXEC_TYPE_BRIDGED && f->xdata) {
        // The setter wrapper must be singled out before is_property is looked at: it arrives with
        // that flag set, but owns nothing besides itself.
        if (static_cast<uint8_t *>(f->xdata)[0] == 2)
            free(f->xdata);
        else if (is_property)
            bridge_property_record_free(static_cast<objc_bridge_property *>(f->xdata));
        else
            bridge_method_record_free(static_cast<objc_bridge_func *>(f->xdata));
        f->xdata = nullptr;
    }
    // With free_objects false only the records go; the function and closure objects stay, with
    // xdata cleared so that a second pass frees nothing twice.
    if (free_objects) {
        closure->refcount = 0;
        if (f) brindle_object_free(nullptr, f);
        brindle_object_free(nullptr, closure);
    }
}

// ---- lookup ----

objc_bridge_property *bridge_property_lookup(brindle_class_t *c, const char *key) {
    if (!c || !key) return nullptr;
    brindle_value_t *v = brindle_class_lookup_cstring(c, key);
    if (!v || !brindle_value_isclosure(*v)) return nullptr;
    brindle_function_t *f = BRINDLE_AS_CLOSURE(*v)->f;
    if (!f || f->tag != EXEC_TYPE_SPECIAL || f->index != BRINDLE_BRIDGE_INDEX) return nullptr;
    // The getter comes first because its data is the property record. A setter's data is a wrapper
    // of kind 2, which the kind check turns into null.
    brindle_closure_t *acc = f->special[0] ? f->special[0] : f->special[1];
    if (!acc || !acc->f || !acc->f->xdata) return nullptr;
    auto *r = static_cast<objc_bridge_property *>(acc->f->xdata);
    return r->kind == 1 ? r : nullptr;
}

bridge_type_tag bridge_property_type(brindle_class_t *c, const char *key) {
    objc_bridge_property *r = bridge_property_lookup(c, key);
    return r ? r->tag : 0;
}

const char *bridge_property_name(brindle_class_t *c, const char *key) {
    objc_bridge_property *r = bridge_property_lookup(c, key);
    // Records from bridge_bind_class_members carry no key, so their callers get their own pointer
    // back. Otherwise the text belongs to the record and lasts only as long.
    return r && r->key ? r->key : key;
}
