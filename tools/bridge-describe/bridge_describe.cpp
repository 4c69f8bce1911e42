/*
 * Turns the class records of the runtime into the JSON text of the bridge description. The install
 * functions have to run first, because members are looked up in the records as they stand at that
 * moment. The exposed classes are then put in order, superclasses first, and one Writer builds an
 * entry for each, resolving every declared member to a property or a method. Problems do not stop
 * the run: they collect in one shared error list, and the text is handed out only if that list
 * stays empty.
 */
#include "bridge_describe.h"

#include "app/UIViewController_PAVOKit.h"
#include "bridge/NSObject_PAVORuntime.h"
#include "kit/NSDataPAVOKit.h"
#include "kit/NSDate_PAVOKit.h"
#include "kit/NSString_PAVOKit.h"
#include "kit/NSURL_PAVOKit.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/Value.h"
#include "project/UIImage_MKProject.h"
#include "views/UIView_PAVOViews.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

namespace pavo::bridge_describe {

using pavo::objc::ExposedMember;
using pavo::objc::Exposure;
using pavo::objc::MethodRecord;
using pavo::objc::PropertyRecord;

// Scripts have nothing to pass for a raw pointer but null, and get nothing
// back from one; an object whose class was only declared where its member
// was registered would show up as one.
constexpr bridge_type_tag kRawPointer = 14;
constexpr const char *kRawPointerWhy = ", which scripts can neither pass nor read";

// An untyped pointer parameter receives the address of the script object
// passed (a List of event arguments), as a script object reference does.
bool takesScriptObject(const char *encoding) {
    // "^v" is the encoding of void *. method() uses this as the exception to its refusal of raw
    // pointer parameters; a null encoding counts as empty and gives false.
    return pavo::objc::stripQualifiers(encoding ? encoding : "") == "^v";
}

// A member whose install function has not run is missing from the class record, and the Writer
// would report it as not registered.
void loadClasses() {
    pavo::kit::installStringExtensions();
    pavo::kit::installDataExtensions();
    pavo::kit::installDateExtensions();
    pavo::kit::installURLExtensions();
    pavo::bridge::installRuntimeExtensions();
    // The project's image and colour members, which the application installs
    // when it is made.
    pavo::project::installImageAndColorExtensions();
    // Every view's and image's members that the view layer adds.
    pavo::views::installViewExtensions();
    // Every window and container opens modally and closes through these.
    UIViewController_PAVOKit::install();
}

// Keeps the registry's order; ordered() sorts later, so the output does not depend on it.
std::vector<Class> exposedClasses() {
    std::vector<Class> out;
    for (Class c : pavo::objc::allClasses())
        if (c->exposure()) out.push_back(c);
    return out;
}

// The bridge's own derivation wins, and the structure table is asked only when that gives 0. A
// CGRect encoding thus ends as 29, while an encoding known to neither stays 0 and is written as
// such.
bridge_type_tag describedTag(const char *encoding) {
    bridge_type_tag tag = bridge_type_tag_from_encoding(encoding);
    if (tag != 0) return tag;
    // The bridge converts these structures by their own tags; the platform's
    // derivation knows no structure, so the file names them.
    static const std::pair<const char *, bridge_type_tag> kStructures[] = {
        {pavo::objc::kCGPointEncoding, 28},  {pavo::objc::kCGRectEncoding, 29},
        {pavo::objc::kCGSizeEncoding, 30},   {pavo::objc::kUIEdgeInsetsEncoding, 31},
        {pavo::objc::kUIOffsetEncoding, 32}, {pavo::objc::kNSRangeEncoding, 33},
    };
    std::string_view type = pavo::objc::stripQualifiers(encoding ? encoding : "");
    for (const auto &[structure, structureTag] : kStructures)
        if (type == structure) return structureTag;
    return 0;
}

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Falls back to the native name when no identifier is declared. The class must have an exposure,
// as it is dereferenced unchecked.
const std::string &scriptName(Class c) {
    const std::string &id = c->exposure()->identifier;
    return id.empty() ? c->name() : id;
}

// Ancestors without an exposure are passed over: if C derives from B and B from A, and B is not
// exposed, the answer for C is A. Null means no exposed ancestor.
Class exposedSuperclass(Class c) {
    for (Class s = c->superclass(); s; s = s->superclass())
        if (s->exposure()) return s;
    return nullptr;
}

// The name the loader gives a method without identifier, and the one the
// platform-runtime exposure gives it; the file names the second when they differ.
std::string loaderName(std::string_view selector) {
    // Strips colons at the ends but keeps inner ones: "moveTo:animated:" gives "moveTo:animated"
    // here and "moveTo" in runtimeName(), so method() writes an identifier for it. For "show:"
    // both give "show" and nothing is written.
    while (!selector.empty() && selector.front() == ':')
        selector.remove_prefix(1);
    while (!selector.empty() && selector.back() == ':')
        selector.remove_suffix(1);
    return std::string(selector);
}
std::string runtimeName(std::string_view selector) {
    return std::string(selector.substr(0, selector.find(':')));
}

// Fragments are allowed because a default is usually a bare value such as 5 or "left", not an
// array or object.
bool validJSON(const std::string &text) {
    Ref<NSError> error;
    Ref<NSObject> parsed = NSJSONSerialization::JSONObjectWithData_options_error(
        NSData::fromBytes(text).get(), NSJSONReadingFragmentsAllowed, &error);
    return parsed && !error;
}

// Builds one class entry at a time. member() sorts each declaration into key(), property() or
// method(), which append finished JSON fragments to vars_ or functions_, and entry() joins them.
// The error list belongs to the caller and must outlive the Writer.
class Writer {
  public:
    explicit Writer(std::vector<std::string> &errors) : errors_(errors) {}

    // The class must have an exposure. The four collections are cleared first because one Writer
    // serves all classes. Text comes back even if a member failed; describe() drops it then.
    std::string entry(Class c) {
        const Exposure &e = *c->exposure();
        vars_.clear();
        functions_.clear();
        seen_.clear();
        scriptNames_.clear();
        for (const ExposedMember &m : e.members)
            member(c, m);
        std::string out = "  {\n    \"type\": \"class\",\n    \"name\": " + quoted(c->name());
        if (!e.identifier.empty() && e.identifier != c->name())
            out += ",\n    \"identifier\": " + quoted(e.identifier);
        // The superclass is given by its script name, unlike "name" above, which is the native
        // one.
        if (Class s = exposedSuperclass(c)) out += ",\n    \"super\": " + quoted(scriptName(s));
        if (e.valueSemantics) out += ",\n    \"struct\": true";
        list(out, "var", vars_);
        list(out, "function", functions_);
        return out + "\n  }";
    }

  private:
    void fail(Class c, const std::string &what) { errors_.push_back(c->name() + ": " + what); }

    // An empty list writes no key at all. The leading comma is right because "type" and "name"
    // have been written before.
    static void list(std::string &out, const char *key, const std::vector<std::string> &items) {
        if (items.empty()) return;
        out += ",\n    \"";
        out += key;
        out += "\": [";
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? ",\n      " : "\n      ") + items[i];
        out += "\n    ]";
    }

    // Resolution goes from the most specific form to the least: a key, a declared property, a
    // getter with its setter, then a plain method. A leading "+" marks a class member, so
    // "+shared" is looked up as "shared" on the metaclass.
    void member(Class c, const ExposedMember &m) {
        bool isStatic = !m.name.empty() && m.name[0] == '+';
        std::string name = isStatic ? m.name.substr(1) : m.name;
        if (name.empty()) return fail(c, "a member without a name");
        // The name is stored with its "+", so a class member and an instance member of the same
        // name can both be declared.
        if (!seen_.insert(m.name).second) return fail(c, "member " + m.name + " is named twice");
        if (m.isKey()) return key(c, m);
        if (!isStatic)
            if (const PropertyRecord *p = c->lookupProperty(name)) return property(c, *p, m);
        Class holder = isStatic ? c->metaclass() : c;
        const MethodRecord *r = holder->lookupMethod(SEL(name));
        // A getter whose setter is also registered becomes a property with the getter's return
        // type. Class members skip this and are written as methods.
        if (r && !isStatic)
            if (const MethodRecord *setter = c->lookupMethod(SEL(pavo::objc::setterName(name))))
                if (accessorPair(*r, *setter))
                    return property(
                        c, {name, "", getterEncoding(*r), r->selector, setter->selector, "", false}, m);
        if (r) return method(c, *r, m, isStatic);
        fail(c, std::string(isStatic ? "class method " : "member ") + name + " is not registered");
    }

    // A key only the undefined-key handlers take: described as a property of
    // its declared encoding, or of the type of the member it is passed on to.
    void key(Class c, const ExposedMember &m) {
        if (!m.identifier.empty() || !m.defaults.empty())
            return fail(c, "key " + m.name + " takes neither a script name nor defaults");
        if (c->lookupProperty(m.name) || c->lookupMethod(SEL(m.name)))
            return fail(c, "key " + m.name + " is a registered member; name it as one");
        // Without a holder the declared encoding is all there is to go by, and the key is
        // described as writable.
        if (!m.keyHolder)
            return property(c, {m.name, "", m.keyEncoding, SEL(m.name), SEL(m.name), "", false}, m);
        Class h = m.keyHolder;
        const std::string &name = m.holderMember;
        std::string where = "key " + m.name + ": member " + name + " of " + h->name();
        // The type and the read-only flag come from the holder's property, but the entry keeps the
        // key's own name.
        if (const PropertyRecord *p = h->lookupProperty(name))
            return property(c, {m.name, "", p->encoding, p->getter, p->setter, "", p->readonly}, m);
        const MethodRecord *getter = h->lookupMethod(SEL(name));
        if (!getter) return fail(c, where + " is not registered");
        const MethodRecord *setter = h->lookupMethod(SEL(pavo::objc::setterName(name)));
        if (setter && !accessorPair(*getter, *setter)) return fail(c, where + " is not an accessor pair");
        // With a getter alone the key becomes read-only. The getter must have exactly the two
        // hidden arguments, self and _cmd, and so no parameter.
        if (!setter) {
            Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(getter->types.c_str());
            if (!sig || sig->numberOfArguments() != 2 || describedTag(sig->methodReturnType()) == 1)
                return fail(c, where + " is not a getter");
        }
        property(c,
                 {m.name, "", getterEncoding(*getter), getter->selector, setter ? setter->selector : SEL(),
                  "", !setter},
                 m);
    }

    // A getter and a setter without a declared property read as one, as when
    // the bridge exposes a class from the runtime.
    static std::string getterEncoding(const MethodRecord &getter) {
        Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(getter.types.c_str());
        return sig ? sig->methodReturnType() : "";
    }
    // Argument counts include self and _cmd, so a getter has 2 and a setter 3. Selectors starting
    // with "init" are left out, or an initializer without parameters could be read as a getter.
    static bool accessorPair(const MethodRecord &getter, const MethodRecord &setter) {
        Ref<NSMethodSignature> get = NSMethodSignature::signatureWithObjCTypes(getter.types.c_str());
        Ref<NSMethodSignature> set = NSMethodSignature::signatureWithObjCTypes(setter.types.c_str());
        return get && set && get->numberOfArguments() == 2 && set->numberOfArguments() == 3 &&
               describedTag(get->methodReturnType()) != 1 && !getter.selector.name().starts_with("init");
    }

    void property(Class c, const PropertyRecord &p, const ExposedMember &m) {
        if (!m.defaults.empty()) return fail(c, "property " + p.name + " cannot have parameter defaults");
        if (describedTag(p.encoding.c_str()) == kRawPointer)
            return fail(c, "property " + p.name + " holds a raw pointer" + kRawPointerWhy);
        std::string out = "{ \"name\": " + quoted(p.name);
        if (!m.identifier.empty() && m.identifier != p.name)
            out += ", \"identifier\": " + quoted(m.identifier);
        out += ", \"tag\": " + std::to_string(describedTag(p.encoding.c_str()));
        if (p.readonly) out += ", \"readonly\": true";
        // Claimed after the checks, so a property refused above does not occupy a script name.
        if (!claim(c, m.identifier.empty() ? p.name : m.identifier, p.name)) return;
        vars_.push_back(out + " }");
    }

    void method(Class c, const MethodRecord &r, const ExposedMember &m, bool isStatic) {
        const std::string &selector = r.selector.name();
        Ref<NSMethodSignature> sig = NSMethodSignature::signatureWithObjCTypes(r.types.c_str());
        if (!sig) return fail(c, "method " + selector + " has an unreadable encoding " + r.types);
        // self and _cmd are counted by the signature but not by scripts: "moveTo:animated:" has 4
        // arguments and 2 parameters.
        NSUInteger count = sig->numberOfArguments() - 2;
        if (m.defaults.size() > count)
            return fail(c, "method " + selector + " has more defaults than parameters");
        // Judged by the selector's prefix alone. An initializer gets neither a claimed script name
        // nor a return tag.
        bool init = !isStatic && selector.starts_with("init");
        std::string out = "{ \"name\": " + quoted(selector);
        if (init) {
            if (!m.identifier.empty())
                return fail(c, "initializer " + selector + " takes its script name from its arity");
        } else {
            std::string id = m.identifier.empty() ? runtimeName(selector) : m.identifier;
            // The "+" keeps class methods and instance methods in separate name spaces for the
            // clash check.
            if (!claim(c, (isStatic ? "+" : "") + id, m.name)) return;
            if (id != loaderName(selector)) out += ", \"identifier\": " + quoted(id);
            if (describedTag(sig->methodReturnType()) == kRawPointer)
                return fail(c, "method " + selector + " answers a raw pointer" + kRawPointerWhy);
            out += ", \"tag\": " + std::to_string(describedTag(sig->methodReturnType()));
        }
        if (isStatic) out += ", \"static\": true";
        if (init) out += ", \"init\": true";
        if (count) {
            out += ", \"params\": [";
            for (NSUInteger i = 0; i < count; ++i) {
                if (describedTag(sig->getArgumentTypeAtIndex(i + 2)) == kRawPointer &&
                    !takesScriptObject(sig->getArgumentTypeAtIndex(i + 2)))
                    return fail(c, "method " + selector + " takes a raw pointer as parameter " +
                                       std::to_string(i + 1) + kRawPointerWhy);
                out += i ? ", " : " ";
                out += "{ \"tag\": " + std::to_string(describedTag(sig->getArgumentTypeAtIndex(i + 2)));
                // Defaults match parameters by position from the first. An empty string means no
                // default for that parameter, and a short list leaves the later ones without.
                if (i < m.defaults.size() && !m.defaults[i].empty()) {
                    // The default is pasted into the output as written, so malformed text would
                    // spoil the whole file.
                    if (!validJSON(m.defaults[i]))
                        return fail(c, "method " + selector +
                                           " has a default that is not JSON: " + m.defaults[i]);
                    out += ", \"value\": " + m.defaults[i];
                }
                out += " }";
            }
            out += " ]";
        }
        functions_.push_back(out + " }");
    }

    std::vector<std::string> &errors_;
    std::vector<std::string> vars_, functions_;
    std::set<std::string> seen_;                     // member names of the entry being written
    std::map<std::string, std::string> scriptNames_; // its script names of properties and methods, to members

    // Binding is by name: a second member under one script name would hide the first.
    bool claim(Class c, const std::string &script, const std::string &member) {
        // emplace leaves an existing entry alone, so on a clash `it` points to the member that
        // took the name first, and the message can name both.
        auto [it, fresh] = scriptNames_.emplace(script, member);
        if (!fresh) fail(c, "script name " + script + " is given to " + it->second + " and " + member);
        return fresh;
    }
};

// Superclasses before subclasses; otherwise by native name.
std::vector<Class> ordered(const std::vector<Class> &classes) {
    std::vector<Class> byName;
    for (Class c : classes)
        if (c && c->exposure() && !c->isMetaClass()) byName.push_back(c);
    std::sort(byName.begin(), byName.end(), [](Class a, Class b) { return a->name() < b->name(); });
    // Sorting has put equal pointers side by side, so a class given twice is described once.
    byName.erase(std::unique(byName.begin(), byName.end()), byName.end());
    std::set<Class> wanted(byName.begin(), byName.end()), done;
    std::vector<Class> out;
    for (Class c : byName) {
        std::vector<Class> chain;
        // Climbs from the class to its exposed ancestors and stops at one already placed, since
        // that one's ancestors were placed with it. An ancestor outside the list is not added, but
        // the climb goes on past it.
        for (Class s = c; s && !done.count(s); s = exposedSuperclass(s))
            if (wanted.count(s)) chain.push_back(s);
        // The chain runs upwards, so it is read backwards. With Alert, Button and View, where
        // Button derives from View, the result is Alert, View, Button.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (done.insert(*it).second) out.push_back(*it);
    }
    return out;
}

} // namespace

Description describe(const std::vector<Class> &classes) {
    Description d;
    std::vector<Class> entries = ordered(classes);
    std::map<std::string, std::string> scriptNames;
    for (Class c : entries) {
        // Class script names must be unique across the file. The class that comes later in the
        // output order gets the error.
        auto [it, fresh] = scriptNames.emplace(scriptName(c), c->name());
        if (!fresh)
            d.errors.push_back(c->name() + ": script name " + it->first + " is taken by " + it->second);
        // Otherwise the entry's "super" would name a class that has no entry in the file.
        if (Class s = exposedSuperclass(c); s && !std::count(entries.begin(), entries.end(), s))
            d.errors.push_back(c->name() + ": superclass " + s->name() + " is exposed but not described");
    }
    // Entries are written even when errors were found above, so one run reports the problems of
    // the members too.
    Writer writer(d.errors);
    std::string json = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        json += (i ? ",\n" : "\n") + writer.entry(entries[i]);
    }
    json += entries.empty() ? "]\n" : "\n]\n";
    if (d.errors.empty()) d.json = std::move(json);
    return d;
}

} // namespace pavo::bridge_describe
