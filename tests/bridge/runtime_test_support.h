// The runtime over a bridged machine, with a small delegate standing for the
// application object: project objects by ID from a table, a project, and the
// log lines that "Console" writes through the machine's log callback.
#pragma once

#include "bridge/PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge_test_util.h"
#include "platform/objc/ClassBuilder.h"

#include <map>
#include <string>
#include <vector>

// A script-facing object: carries a runtime instance and its own object ID.
class RTObject : public NSObject, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(RTObject, NSObject)
  public:
    RTObject() = default;
    static void registerClass(pavo::objc::ClassBuilder<RTObject> &b);
    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }
    unsigned int objectID() const { return objectID_; }
    void setObjectID(unsigned int objectID) { objectID_ = objectID; }
    Ref<NSString> title() const { return NSString::fromUTF8("native title"); }

  private:
    Ref<PAVORuntimeInstance> runtimeInstance_;
    unsigned int objectID_ = 0xFFFFFFFF;
};

class RTChild : public RTObject {
    PAVO_OBJC_CLASS(RTChild, RTObject)
  public:
    RTChild() = default;
};

// What "allocate" makes of a native class name: remembers its arguments.
class RTDataSet : public RTObject {
    PAVO_OBJC_CLASS(RTDataSet, RTObject)
  public:
    RTDataSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<RTDataSet> &b);
    Ref<RTDataSet> initWithProject_objectID(NSObject *project, unsigned int objectID);
    Ref<NSObject> project;
    unsigned int givenID = 12345;
};

class RTDelegate : public NSObject, public PAVORuntimeDelegate, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(RTDelegate, NSObject)
  public:
    RTDelegate() = default;
    static void registerClass(pavo::objc::ClassBuilder<RTDelegate> &b);

    Ref<NSObject> createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                     Ref<NSString> *error) override;
    Ref<NSObject> createObjectWithID_container_error_useCache(uint32_t objectID, NSObject *container,
                                                              Ref<NSString> *error, BOOL) override {
        return createObjectWithID_container_error(objectID, container, error);
    }
    Ref<NSObject> createObjectWithClass(Class) override { return nullptr; }
    Ref<NSObject> instanceObjectByID_container(uint32_t objectID, NSObject *container) override {
        return createObjectWithID_container_error(objectID, container, nullptr);
    }
    void freeInstanceWithID(uint32_t) override {}
    Class classByTag(uint32_t) override { return nullptr; }
    Ref<NSObject> allocByClass(Class cls) override { return cls->alloc(); }
    Ref<NSString> classExposedNameByRealName(NSString *name) override;
    void reportError_title_message(brindle_vm *, NSString *, NSString *) override {}
    void reportWarning_message(brindle_vm *, NSString *) override {}

    Ref<PAVORuntimeInstance> runtimeInstance() const override { return runtimeInstance_; }
    void setRuntimeInstance(PAVORuntimeInstance *ri) override { runtimeInstance_ = ri; }
    Ref<NSObject> project() const { return project_; }

    std::map<uint32_t, Ref<NSObject>> objects; // what createObjectWithID answers
    std::map<std::string, std::string> exposedNames;
    Ref<NSObject> project_;
    NSObject *lastContainer = nullptr;
    std::vector<std::string> lines; // "Console" output through the log callback
    int clears = 0;

  private:
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

// An object of a class made at run time under a platform name that no real
// class has taken yet ("UIView", "PAVODataSet", ...), so that the runtime's
// tests by class name can be shown; counts the messages it receives.
class RTStandIn : public NSObject {
  public:
    explicit RTStandIn(Class cls) : cls_(cls) {}
    Class getClass() const override { return cls_; }
    int removed = 0, stopped = 0;
    Ref<NSObject> parent;
    Ref<NSObject> stack;
    std::string name;

  private:
    Class cls_;
};
// The stand-in class of that name, or nil when a real class has the name.
Class rt_stand_in_class(const char *name);
Ref<RTStandIn> rt_stand_in(Class cls);

class RuntimeTest : public BridgeTest {
  protected:
    Ref<RTDelegate> app;
    Ref<PAVORuntime> runtime;

    void SetUp() override;
    void TearDown() override;
    // Makes the runtime without a delegate (after SetUp made one with it).
    void useNoDelegate();

    // Runs a program; "ok" or "!" and the runtime error.
    std::string exec(const std::string &program);
    std::string lines() const;
    brindle_instance_t *instanceGlobal(const char *name);
};

// A function that writes `text` and then each of its parameters through "Console".
std::string rt_writer(const std::string &name, const std::string &text, int nparams = 0);
// main: calls method of the class global cls with the given values (assembler
// constants, G:globals), stores the result in the global "out" and returns it.
std::string rt_call_main(const std::string &cls, const std::string &method,
                         const std::vector<std::string> &args, const std::string &prefix = "");
