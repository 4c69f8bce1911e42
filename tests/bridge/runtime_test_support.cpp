/*
 * Lets tests run script text against a runtime and read back what the script did. SetUp puts a
 * runtime with a recording delegate over the machine of the base fixture, exec() runs a program on
 * it, and what the script writes to "Console" comes back through the log callback into the
 * delegate, where lines() joins it. The functions at the end generate the assembler text for such
 * programs. Classes made under platform names are kept in a table for the life of the process and
 * shared by all tests.
 */
#include "runtime_test_support.h"

#include "platform/objc/ClassRecord.h"

#include <sstream>

PAVO_OBJC_REGISTER(RTObject)
PAVO_OBJC_REGISTER(RTChild)
PAVO_OBJC_REGISTER(RTDataSet)
PAVO_OBJC_REGISTER(RTDelegate)

void RTObject::registerClass(pavo::objc::ClassBuilder<RTObject> &b) {
    // The last arguments are Objective-C property attributes: "&" for a strong reference and "N"
    // for nonatomic. objectID is a plain number and so has no "&".
    b.property("runtimeInstance", &RTObject::runtimeInstance, &RTObject::setRuntimeInstance, "&,N")
        .property("objectID", &RTObject::objectID, &RTObject::setObjectID, "N")
        .readonlyProperty("title", &RTObject::title, "N")
        .protocol<PAVORuntimeInstanceProtocol>();
}

void RTDataSet::registerClass(pavo::objc::ClassBuilder<RTDataSet> &b) {
    b.method("initWithProject:objectID:", &RTDataSet::initWithProject_objectID);
}

Ref<RTDataSet> RTDataSet::initWithProject_objectID(NSObject *p, unsigned int objectID) {
    project = p;
    givenID = objectID;
    // Answers the same object with a further reference, as an init method does. Until this has
    // run, givenID keeps its initial 12345.
    return Ref<RTDataSet>(this);
}

void RTDelegate::registerClass(pavo::objc::ClassBuilder<RTDelegate> &b) {
    b.property("runtimeInstance", &RTDelegate::runtimeInstance, &RTDelegate::setRuntimeInstance, "&,N")
        .readonlyProperty("project", &RTDelegate::project, "N")
        .protocol<PAVORuntimeDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>();
}

Ref<NSObject> RTDelegate::createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                             Ref<NSString> *error) {
    // Noted before the lookup, so a failed request records its container too. The pointer is not
    // owned.
    lastContainer = container;
    auto it = objects.find(objectID);
    if (it != objects.end()) return it->second;
    // error may be null, as when instanceObjectByID_container calls this. With ID 9 missing from
    // the table, the text reads "Unable to load object with ID 9 of type UI_CONTROL".
    if (error)
        *error = NSString::fromUTF8("Unable to load object with ID " + std::to_string(objectID) +
                                    " of type UI_CONTROL");
    return nullptr;
}

Ref<NSString> RTDelegate::classExposedNameByRealName(NSString *name) {
    auto it = exposedNames.find(name->utf8());
    // A name without an entry comes back as the same string object. name itself must not be null.
    return it == exposedNames.end() ? Ref<NSString>(name) : NSString::fromUTF8(it->second);
}

Class rt_stand_in_class(const char *name) {
    static std::map<std::string, Class> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    if (pavo::objc::classNamed(name)) return nullptr;
    using pavo::objc::MethodRecord;
    pavo::objc::ClassRecord *cls = pavo::objc::makeClassPair(name, NSObject::class_());
    // The cast is unchecked, so instances of these classes have to be made with rt_stand_in().
    auto self = [](NSObject *o) { return static_cast<RTStandIn *>(o); };
    // In the type strings "v" is a void result and "@" an object; the "@:" at the end stands for
    // the receiver and the selector.
    pavo::objc::addMethodRecord(cls, MethodRecord{SEL("removeFromSuperview"), "v@:",
                                                  [=](NSObject *o, NSInvocation &) { self(o)->removed++; }});
    pavo::objc::addMethodRecord(
        cls, MethodRecord{SEL("stop"), "v@:", [=](NSObject *o, NSInvocation &) { self(o)->stopped++; }});
    pavo::objc::addMethodRecord(
        cls, MethodRecord{SEL("parentViewController"), "@@:", [=](NSObject *o, NSInvocation &inv) {
                              inv.setReturnValue(self(o)->parent);
                          }});
    pavo::objc::addMethodRecord(
        cls, MethodRecord{SEL("viewControllers"), "@@:", [=](NSObject *o, NSInvocation &inv) {
                              inv.setReturnValue(self(o)->stack);
                          }});
    pavo::objc::addMethodRecord(cls,
                                MethodRecord{SEL("objectName"), "@@:", [=](NSObject *o, NSInvocation &inv) {
                                                 inv.setReturnValue(NSString::fromUTF8(self(o)->name));
                                             }});
    // Class-level getters of the platform singletons, each answering a fresh stand-in.
    for (const char *getter : {"currentDevice", "mainScreen"})
        pavo::objc::addMethodRecord(cls->metaclass(),
                                    MethodRecord{SEL(getter), "@@:", [cls](NSObject *, NSInvocation &inv) {
                                                     inv.setReturnValue(Ref<NSObject>(rt_stand_in(cls)));
                                                 }});
    // If another record comes back, this one does not stand for the name; it is not remembered,
    // and the caller gets nil as for a real class.
    if (pavo::objc::registerClassRecord(cls) != cls) return nullptr;
    made[name] = cls;
    return cls;
}

Ref<RTStandIn> rt_stand_in(Class cls) {
    // adopt takes over the reference that new hands out instead of adding one, which would keep
    // the object from being freed.
    return Ref<RTStandIn>::adopt(new RTStandIn(cls));
}

namespace {
void record_line(brindle_vm *vm, const char *message, void *) {
    // The machine's data pointer leads back to the delegate. If it is null or some other object,
    // the cast gives null and the line is dropped.
    if (auto *d = dynamic_cast<RTDelegate *>(static_cast<NSObject *>(brindle_vm_getdata(vm))))
        d->lines.push_back(message);
}
void record_clear(brindle_vm *vm, void *) {
    // Counts the request and leaves the recorded lines alone.
    if (auto *d = dynamic_cast<RTDelegate *>(static_cast<NSObject *>(brindle_vm_getdata(vm)))) d->clears++;
}
} // namespace

void RuntimeTest::SetUp() {
    BridgeTest::SetUp();
    delegate.log_callback = record_line;
    delegate.log_clear = record_clear;
    app = RTDelegate::alloc();
    app->project_ = NSString::fromUTF8("the project");
    runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, app);
    // The collector stays off while the class is built, when parts of it may not yet be reachable
    // from the machine.
    brindle_gc_setenabled(vm, false);
    bridge_expose_class(vm, "RTObject");
    brindle_gc_setenabled(vm, true);
}

void RuntimeTest::TearDown() {
    BridgeTest::TearDown();
    // Released after the base teardown, so the runtime is still there while that runs.
    runtime = nullptr;
}

void RuntimeTest::useNoDelegate() {
    // app stays alive, so lines() can still be called.
    runtime = PAVORuntime::alloc()->initWithVM_delegate(vm, nullptr);
}

std::string RuntimeTest::exec(const std::string &program) {
    // Errors start afresh with each program, but app->lines does not: the log grows over several
    // exec() calls until a test clears it.
    errors = {};
    return run(program) ? "ok" : "!" + last_error();
}

std::string RuntimeTest::lines() const {
    std::string out;
    for (const std::string &l : app->lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

brindle_instance_t *RuntimeTest::instanceGlobal(const char *name) {
    brindle_value_t v = global(name);
    // The pointer is borrowed. It stays good while the global, or something else in the machine,
    // keeps the instance alive.
    return brindle_value_isinstance(v) ? BRINDLE_AS_INSTANCE(v) : nullptr;
}

std::string rt_writer(const std::string &name, const std::string &text, int nparams) {
    // r0 is the receiver and the parameters follow it. With nparams = 2 they are r1 and r2, and
    // the temporaries are r3 to r5.
    int t = nparams + 1; // first temporary
    auto r = [&](int i) { return "r" + std::to_string(t + i); };
    std::ostringstream s;
    s << ".function " << name << " nparam=" << (nparams + 1) << " ntemp=3\n";
    // load has to fill the third temporary, which is the value to write; the second is "Console"
    // again as receiver, hence the count of 2. The method is fetched anew each time because the
    // call overwrites its register with the result.
    auto write = [&](const std::string &load) {
        s << "  LOADG " << r(0) << ", \"Console\"\n  LOADK " << r(1) << ", \"write\"\n  LOAD " << r(0) << ", "
          << r(0) << ", " << r(1) << "\n  LOADG " << r(1) << ", \"Console\"\n"
          << load << "  CALL " << r(0) << ", " << r(0) << ", 2\n";
    };
    write("  LOADK " + r(2) + ", \"" + text + "\"\n");
    for (int i = 1; i <= nparams; ++i)
        write("  MOVE " + r(2) + ", r" + std::to_string(i) + "\n");
    s << "  RET0\n.end\n";
    return s.str();
}

std::string rt_call_main(const std::string &cls, const std::string &method,
                         const std::vector<std::string> &args, const std::string &prefix) {
    std::ostringstream s;
    // r0 is the receiver and r1 the local, so the temporaries begin at r2: method, receiver, then
    // the arguments from r4. One argument gives ntemp=4 and a call count of 2.
    s << prefix << ".function main nparam=1 nlocal=1 ntemp=" << (args.size() + 3) << "\n";
    s << "  LOADG r2, \"" << cls << "\"\n  LOADK r3, \"" << method << "\"\n  LOAD r2, r2, r3\n";
    s << "  LOADG r3, \"" << cls << "\"\n";
    for (size_t i = 0; i < args.size(); ++i)
        s << core_load_value("r" + std::to_string(4 + i), args[i]);
    s << "  CALL r2, r2, " << (args.size() + 1) << "\n  STOREG r2, \"out\"\n  RET r2\n.end\n";
    return s.str();
}
