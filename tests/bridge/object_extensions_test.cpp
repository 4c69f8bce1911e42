// What every object answers for the runtime: object IDs and names, the open
// project through the shared application, creation through any initializer,
// and questions about declared properties.
#include "bridge/NSObject_PAVORuntime.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIApplication.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using pavo::bridge::kNoObjectID;

namespace {

// A project that names objects by ID and counts the questions.
class OXProject : public NSObject {
    PAVO_OBJC_CLASS(OXProject, NSObject)
  public:
    OXProject() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXProject> &b) {
        b.method("nameForNSObjectID:", &OXProject::nameForNSObjectID);
    }
    Ref<NSString> nameForNSObjectID(NSNumber *id) {
        // Counted before the lookup, so an ID the project cannot name still counts as one
        // question. ObjectNameRules depends on this for ID 6, which expects one question and an
        // empty name.
        ++questions;
        // A null number is treated as kNoObjectID, so it takes the ordinary lookup below instead
        // of being dereferenced.
        unsigned int n = id ? id->unsignedIntValue() : kNoObjectID;
        if (n == 1) return NSString::fromUTF8("App");
        auto it = names.find(n);
        // An unknown ID yields nil, not an empty string. Turning that nil into "" is left to
        // objectNameOf, which is what the ID 6 case in ObjectNameRules checks.
        return it == names.end() ? nullptr : NSString::fromUTF8(it->second);
    }
    std::map<unsigned int, std::string> names;
    int questions = 0;
};

// A project that answers only by the plain integer form.
class OXPlainProject : public NSObject {
    // Because nameForNSObjectID: is not registered here, a name can come from this project only if
    // the lookup falls back to nameForObjectID: with an unboxed integer.
    PAVO_OBJC_CLASS(OXPlainProject, NSObject)
  public:
    OXPlainProject() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXPlainProject> &b) {
        b.method("nameForObjectID:", &OXPlainProject::nameForObjectID);
    }
    Ref<NSString> nameForObjectID(unsigned int id) {
        // ID 1 gives "App" and 9 gives "plain9". The number inside the text proves that the
        // integer arrived intact through the call by selector.
        return NSString::fromUTF8(id == 1 ? "App" : "plain" + std::to_string(id));
    }
};

// Makes the open project reachable through the "project" selector. The field is public so that the
// fixture's open() can fill it directly, and it may be null, which means an application with no
// project.
class OXApplication : public UIApplication {
    PAVO_OBJC_CLASS(OXApplication, UIApplication)
  public:
    OXApplication() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXApplication> &b) {
        b.method("project", &OXApplication::project);
    }
    Ref<NSObject> project() const { return project_; }
    Ref<NSObject> project_;
};

// Keeps its object ID in a field of its own, as the window controller does.
class OXOwnID : public NSObject {
    PAVO_OBJC_CLASS(OXOwnID, NSObject)
  public:
    OXOwnID() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXOwnID> &b) {
        b.method("objectID", &OXOwnID::objectID).method("setObjectID:", &OXOwnID::setObjectID);
    }
    // The offset of 1000 makes this getter's answers recognizable: after setObjectID(5) it returns
    // 1005, while an ID read from a value attached to the object would be a plain 5.
    unsigned int objectID() const { return id_ + 1000; }
    void setObjectID(unsigned int id) { id_ = id; }

  private:
    unsigned int id_ = 0;
};

// Initializers and a factory method taking objects; records what reached setRuntime:.
class OXThing : public NSObject {
    PAVO_OBJC_CLASS(OXThing, NSObject)
  public:
    OXThing() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXThing> &b) {
        // Declaring frame as a property makes its setter callable as "setFrame:" too.
        // CreateInstanceRefusesWhatTheSignatureCannotTake uses that selector to offer an object
        // where a CGRect is needed.
        b.property("frame", &OXThing::frame, &OXThing::setFrame)
            .method("initWithValue:", &OXThing::initWithValue)
            .method("initWithValue:other:", &OXThing::initWithValue_other)
            .method("initRefusing:", &OXThing::initRefusing)
            .method("setRuntime:", &OXThing::setRuntime)
            .classMethod("thingWithValue:", &OXThing::thingWithValue);
    }
    CGRect frame() const { return frame_; }
    void setFrame(CGRect r) { frame_ = r; }
    Ref<OXThing> initWithValue(NSObject *v) {
        value = v;
        inited = true;
        // Answers the receiver itself with a new reference, the usual initializer result, so the
        // caller ends up with the instance it allocated.
        return Ref<OXThing>(this);
    }
    Ref<OXThing> initWithValue_other(NSObject *v, NSObject *o) {
        value = v;
        other = o;
        inited = true;
        return Ref<OXThing>(this);
    }
    // An initializer may answer nil. The caller must then return nil and not the instance it
    // allocated beforehand.
    Ref<OXThing> initRefusing(NSObject *) { return nullptr; }
    // Replaces the default setRuntime:, which keeps nothing, so that a test can see whether
    // allocWithRuntime: really passed its argument on.
    void setRuntime(NSObject *r) { runtimeSeen = r; }
    static Ref<OXThing> thingWithValue(NSObject *v) {
        // Allocates without running an initializer, so inited stays false and fromFactory becomes
        // true. Together the two flags tell which path made an object.
        Ref<OXThing> t = OXThing::alloc();
        t->value = v;
        t->fromFactory = true;
        return t;
    }
    Ref<NSObject> value, other, runtimeSeen;
    bool inited = false, fromFactory = false;

  private:
    CGRect frame_{};
};

// Adds one property to those inherited from OXThing. Property questions put to this class must
// find both "frame" and "title", while OXThing must not find "title".
class OXSubThing : public OXThing {
    PAVO_OBJC_CLASS(OXSubThing, OXThing)
  public:
    OXSubThing() = default;
    static void registerClass(pavo::objc::ClassBuilder<OXSubThing> &b) {
        b.property("title", &OXSubThing::title, &OXSubThing::setTitle);
    }
    Ref<NSString> title() const { return title_; }
    void setTitle(NSString *t) { title_ = t; }

  private:
    Ref<NSString> title_;
};

} // namespace

PAVO_OBJC_REGISTER(OXProject)
PAVO_OBJC_REGISTER(OXPlainProject)
PAVO_OBJC_REGISTER(OXApplication)
PAVO_OBJC_REGISTER(OXOwnID)
PAVO_OBJC_REGISTER(OXThing)
PAVO_OBJC_REGISTER(OXSubThing)

namespace {

Ref<NSString> ns(const char *s) {
    return NSString::fromUTF8(s);
}

class ObjectExtensions : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so installing the extensions again in the same process
    // has to be harmless.
    void SetUp() override { pavo::bridge::installRuntimeExtensions(); }
    // The shared application is process-wide state. Left in place, it would give the next test a
    // project and break the checks that expect none.
    void TearDown() override { UIApplication::setSharedApplication(nullptr); }

    // Installs an application whose project is `project`.
    void open(NSObject *project) {
        // A second open() in the same test replaces the application as well as the project. The
        // app member keeps a reference for as long as the fixture needs it.
        app = OXApplication::alloc();
        app->project_ = project;
        UIApplication::setSharedApplication(app);
    }
    Ref<OXApplication> app;
};

TEST_F(ObjectExtensions, ObjectIDDefaultsToNoneAndIsKeptPerObject) {
    Ref<NSObject> plain = NSObject::alloc();
    Ref<OXThing> thing = OXThing::alloc();
    EXPECT_EQ(pavo::objc::send<unsigned int>(plain, SEL("objectID")), kNoObjectID);
    EXPECT_EQ(pavo::bridge::objectIDOf(thing), kNoObjectID);
    // A null object is a permitted argument and has the same answer as an object without an ID.
    EXPECT_EQ(pavo::bridge::objectIDOf(nullptr), kNoObjectID);

    pavo::bridge::setObjectIDOf(thing, 12);
    EXPECT_EQ(pavo::bridge::objectIDOf(thing), 12u);
    EXPECT_EQ(pavo::bridge::objectIDOf(plain), kNoObjectID);
    // Zero is stored like any other ID and must read back as 0, not as kNoObjectID. The two differ
    // here even though neither leads to a derived name.
    pavo::bridge::setObjectIDOf(thing, 0);
    EXPECT_EQ(pavo::bridge::objectIDOf(thing), 0u);
}

TEST_F(ObjectExtensions, ObjectIDByKeyValueCoding) {
    // Wrapping a native object for a script sets "objectID" this way.
    Ref<OXThing> thing = OXThing::alloc();
    // The boxed number has to be unboxed to the setter's unsigned int. 0x10002 is 65538, so a
    // conversion that cut it to 16 bits would leave 2 and fail the check below.
    thing->setValue_forKey(NSNumber::numberWithUnsignedInt(0x10002), ns("objectID"));
    EXPECT_EQ(pavo::bridge::objectIDOf(thing), 0x10002u);
    Ref<NSObject> boxed = thing->valueForKey(ns("objectID"));
    // valueForKey answers a plain NSObject, so the cast is what checks that the integer came back
    // boxed as an NSNumber and not, say, as text.
    auto *n = dynamic_cast<NSNumber *>(boxed.get());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->unsignedIntValue(), 0x10002u);
    // Project texts are numbers with automatic base.
    thing->setValue_forKey(ns("0x20"), ns("objectID"));
    // The prefix selects base 16, which gives 32. Read strictly as decimal, the text would stop at
    // the "x" and give 0.
    EXPECT_EQ(pavo::bridge::objectIDOf(thing), 0x20u);
}

TEST_F(ObjectExtensions, AClassWithItsOwnObjectIDFieldOverridesTheAttachedValue) {
    Ref<OXOwnID> own = OXOwnID::alloc();
    pavo::bridge::setObjectIDOf(own, 5);
    // 5 was stored by the class's own setter and 1000 added by its own getter, so 1005 proves that
    // both helpers dispatch to the object's methods and do not go straight to the attached value.
    EXPECT_EQ(pavo::bridge::objectIDOf(own), 1005u);
    EXPECT_EQ(NSObject_PAVORuntime::objectID(own), kNoObjectID); // nothing attached
    own->setValue_forKey(NSNumber::numberWithInt(7), ns("objectID"));
    EXPECT_EQ(pavo::bridge::objectIDOf(own), 1007u);
    // The name is derived from the overriding ID.
    Ref<OXProject> project = OXProject::alloc();
    // The key is 1007, not 7: the name is found only if the lookup asks the overriding getter for
    // the ID (7 + 1000).
    project->names[1007] = "Seven";
    open(project);
    EXPECT_STREQ(pavo::bridge::objectNameOf(own)->UTF8String(), "Seven");
}

TEST_F(ObjectExtensions, ObjectNameRules) {
    Ref<OXProject> project = OXProject::alloc();
    project->names[5] = "Button1";
    open(project);
    const struct {
        uint32_t id; // kNoObjectID: none set
        const char *setName;
        const char *expect;
        // How often the project may be asked for this name. Zero means the answer must come
        // without it, either because a name was set or because the ID is absent or 0.
        int questions;
    } cases[] = {
        {kNoObjectID, nullptr, "", 0}, {0, nullptr, "", 0},
        {1, nullptr, "App", 1},        {5, nullptr, "Button1", 1},
        {6, nullptr, "", 1}, // unknown to the project
        {5, "Mine", "Mine", 0},        {kNoObjectID, "Mine", "Mine", 0},
    };
    for (const auto &c : cases) {
        Ref<OXThing> thing = OXThing::alloc();
        // For kNoObjectID the setter is skipped, so the case tests an object with nothing attached
        // and not one on which that value was stored.
        if (c.id != kNoObjectID) pavo::bridge::setObjectIDOf(thing, c.id);
        if (c.setName) pavo::bridge::setObjectNameOf(thing, ns(c.setName));
        // The project is shared by the whole table, so its counter has to restart for each case.
        // It is cleared after the setters, which leaves just the questions asked by objectNameOf.
        project->questions = 0;
        Ref<NSString> name = pavo::bridge::objectNameOf(thing);
        // Having no name is reported as an empty string, not as nil. The assertion also protects
        // the dereference on the next line.
        ASSERT_NE(name, nullptr) << c.id;
        EXPECT_STREQ(name->UTF8String(), c.expect) << c.id;
        EXPECT_EQ(project->questions, c.questions) << c.id;
    }
    // Clearing the set name brings the derived one back.
    Ref<OXThing> thing = OXThing::alloc();
    pavo::bridge::setObjectIDOf(thing, 5);
    pavo::bridge::setObjectNameOf(thing, ns("Mine"));
    pavo::bridge::setObjectNameOf(thing, nullptr);
    EXPECT_STREQ(pavo::bridge::objectNameOf(thing)->UTF8String(), "Button1");
}

TEST_F(ObjectExtensions, ObjectNameWithoutAProjectOrWithThePlainLookup) {
    Ref<OXThing> thing = OXThing::alloc();
    pavo::bridge::setObjectIDOf(thing, 1);
    // ID 1 is named "App" by both project classes, so the empty answer here comes from the missing
    // application and not from an unknown ID.
    EXPECT_STREQ(pavo::bridge::objectNameOf(thing)->UTF8String(), ""); // no application
    open(nullptr);
    EXPECT_STREQ(pavo::bridge::objectNameOf(thing)->UTF8String(), ""); // no project
    EXPECT_EQ(pavo::objc::send<Ref<NSObject>>(thing, SEL("project")), nullptr);

    // The same object answered "" a moment ago and now answers "App", which shows that a derived
    // name is worked out when asked for and not remembered, not even when it was empty.
    open(OXPlainProject::alloc());
    EXPECT_STREQ(pavo::bridge::objectNameOf(thing)->UTF8String(), "App");
    // Changing the ID changes the derived name at once, from "App" to "plain9", since no name was
    // set explicitly.
    pavo::bridge::setObjectIDOf(thing, 9);
    EXPECT_STREQ(pavo::bridge::objectNameOf(thing)->UTF8String(), "plain9");
}

TEST_F(ObjectExtensions, ProjectIsTheSharedApplicationsAndRuntimeIsNeverKept) {
    Ref<OXProject> project = OXProject::alloc();
    open(project);
    Ref<NSObject> plain = NSObject::alloc();
    EXPECT_EQ(pavo::objc::send<Ref<NSObject>>(plain, SEL("project")), project.get());
    EXPECT_EQ(pavo::bridge::currentProject(), project.get());

    // The plain NSObject uses the default setter, which accepts the argument and drops it. The
    // getter therefore answers nil even directly after a non-null set.
    pavo::objc::send(plain, SEL("setRuntime:"), project.get());
    EXPECT_EQ(pavo::objc::send<Ref<NSObject>>(plain, SEL("runtime")), nullptr);
}

TEST_F(ObjectExtensions, AllocWithRuntimeAllocatesAndPassesTheRuntime) {
    Ref<NSObject> runtime = NSObject::alloc();
    Ref<NSObject> made =
        pavo::objc::send<Ref<NSObject>>(OXThing::class_(), SEL("allocWithRuntime:"), runtime.get());
    auto *thing = dynamic_cast<OXThing *>(made.get());
    ASSERT_NE(thing, nullptr);
    // allocWithRuntime: stops after allocation and setRuntime:, so running an initializer remains
    // the caller's job.
    EXPECT_FALSE(thing->inited);
    EXPECT_EQ(thing->runtimeSeen, runtime.get());
    Ref<NSObject> sub =
        pavo::objc::send<Ref<NSObject>>(OXSubThing::class_(), SEL("allocWithRuntime:"), runtime.get());
    // The instance is made from the class that receives the message, so the subclass yields an
    // OXSubThing although the method is inherited from further up.
    EXPECT_NE(dynamic_cast<OXSubThing *>(sub.get()), nullptr);
}

// Calls the creation method as a caller would: looks up the signature for the selector first, then
// passes class, signature, selector and arguments together. The message goes to NSObject's class,
// and the class to instantiate travels as an argument.
Ref<NSObject> create(Class cls, const char *selector, NSArray *args, bool isClassMethod) {
    SEL sel(selector);
    // Class methods and instance methods have separate lookups. Asking the wrong one for
    // "thingWithValue:" or "initWithValue:" would not find the method's signature.
    Ref<NSMethodSignature> sig =
        isClassMethod ? cls->methodSignatureForSelector(sel) : cls->instanceMethodSignatureForSelector(sel);
    // The runtime is passed as a typed null because send derives the argument types from what it
    // is given, and a bare nullptr would not be an NSObject pointer.
    return pavo::objc::send<Ref<NSObject>>(
        NSObject::class_(), SEL("createInstanceWithClass:runtime:initSignature:sel:argValues:isClassMethod:"),
        cls, static_cast<NSObject *>(nullptr), sig.get(), sel, args, isClassMethod);
}

TEST_F(ObjectExtensions, CreateInstanceThroughInitializersAndClassMethods) {
    Ref<NSObject> a =
        create(OXThing::class_(), "initWithValue:", NSArray::arrayWithObjects({NSNull::null()}), false);
    auto *t = dynamic_cast<OXThing *>(a.get());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->inited);
    EXPECT_EQ(t->value, nullptr); // NSNull arrives as nil

    Ref<NSArray> two = NSArray::arrayWithObjects({ns("x").get(), ns("y").get()});
    Ref<NSObject> b = create(OXThing::class_(), "initWithValue:other:", two, false);
    t = dynamic_cast<OXThing *>(b.get());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(dynamic_cast<NSString *>(t->value.get())->UTF8String(), "x");
    EXPECT_STREQ(dynamic_cast<NSString *>(t->other.get())->UTF8String(), "y");

    // Fewer entries than parameters leave the rest nil.
    Ref<NSObject> c =
        create(OXThing::class_(), "initWithValue:other:", NSArray::arrayWithObjects({ns("x").get()}), false);
    ASSERT_NE(dynamic_cast<OXThing *>(c.get()), nullptr);
    // One value for two parameters is accepted, in contrast to too many values, which throw in the
    // next test.
    EXPECT_EQ(dynamic_cast<OXThing *>(c.get())->other, nullptr);

    Ref<NSObject> d =
        create(OXThing::class_(), "thingWithValue:", NSArray::arrayWithObjects({ns("z").get()}), true);
    t = dynamic_cast<OXThing *>(d.get());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fromFactory);
    EXPECT_FALSE(t->inited);

    // The initializer's answer replaces the allocated instance, also when it is nil.
    EXPECT_EQ(create(OXThing::class_(), "initRefusing:", NSArray::arrayWithObjects({ns("z").get()}), false),
              nullptr);
}

TEST_F(ObjectExtensions, CreateInstanceRefusesWhatTheSignatureCannotTake) {
    Ref<NSArray> three = NSArray::arrayWithObjects({ns("a").get(), ns("b").get(), ns("c").get()});
    // Three values for a selector with one parameter: the surplus is an error and is not silently
    // dropped.
    EXPECT_THROW(create(OXThing::class_(), "initWithValue:", three, false), NSException);
    SEL sel("initWithValue:");
    // Sent directly and not through create(), which would look up a real signature. The selector
    // is valid here, so the null signature alone causes the exception.
    EXPECT_THROW(pavo::objc::send<Ref<NSObject>>(
                     NSObject::class_(),
                     SEL("createInstanceWithClass:runtime:initSignature:sel:argValues:isClassMethod:"),
                     OXThing::class_(), static_cast<NSObject *>(nullptr),
                     static_cast<NSMethodSignature *>(nullptr), sel, static_cast<NSArray *>(nullptr), false),
                 NSException);
    // An object argument for a scalar parameter is refused by the invocation, not reinterpreted.
    EXPECT_THROW(create(OXThing::class_(), "setFrame:", NSArray::arrayWithObjects({ns("a").get()}), false),
                 NSException);
}

TEST_F(ObjectExtensions, PropertyQuestionsInClassAndInstanceForms) {
    const struct {
        const char *key;
        // named is the exact, case-sensitive match. kvc also accepts a capital first letter, as it
        // appears in a setter name: "Frame" finds "frame", but "FRAME" would need more than its
        // first letter changed and is refused.
        bool named, kvc;
    } cases[] = {
        {"frame", true, true},  {"Frame", false, true},          {"title", true, true},
        {"Title", false, true}, {"FRAME", false, false},         {"nothing", false, false},
        {"", false, false},     {"initWithValue", false, false}, // a method is not a property
    };
    // The class and an instance of it are asked the same questions in the loop, so the two forms
    // cannot drift apart unnoticed.
    Ref<OXSubThing> object = OXSubThing::alloc();
    for (const auto &c : cases) {
        Ref<NSString> key = ns(c.key);
        EXPECT_EQ(pavo::objc::send<bool>(OXSubThing::class_(), SEL("hasPropertyNamed:"), key.get()), c.named)
            << c.key;
        EXPECT_EQ(pavo::objc::send<bool>(object, SEL("hasPropertyNamed:"), key.get()), c.named) << c.key;
        EXPECT_EQ(pavo::objc::send<bool>(OXSubThing::class_(), SEL("hasPropertyForKVCKey:"), key.get()),
                  c.kvc)
            << c.key;
        EXPECT_EQ(pavo::objc::send<bool>(object, SEL("hasPropertyForKVCKey:"), key.get()), c.kvc) << c.key;
    }
    // A superclass does not see its subclasses' properties.
    EXPECT_FALSE(pavo::objc::send<bool>(OXThing::class_(), SEL("hasPropertyForKVCKey:"), ns("Title").get()));
    // A null key is answered with false, like an empty one. The cast gives the argument the type
    // that the method expects.
    EXPECT_FALSE(pavo::objc::send<bool>(OXThing::class_(), SEL("hasPropertyNamed:"),
                                        static_cast<NSString *>(nullptr)));
}

} // namespace
