// The application object: where the running project and its machine are
// found, where the runtime delegate of the bridge is implemented, and where
// errors found outside the machine are reported.
//
// This file holds the parts the bridge needs: the project and machine of the
// run, the reports, tags and classes, the exposed-name tables, and the
// bridge description loader (PAVOApplicationBridgeLoader.cpp). Launching,
// running and closing a project arrive with the application shell.
//
// Alerts do not exist yet: displayAlertWithTitle:message: writes the title and
// text to the system log, and is the one function the view layer replaces.
#pragma once

#include "bridge/PAVORuntimeProtocols.h"
#include "bridge/bridge.h"
#include "brindle/brindle_vm.h"
#include "platform/uikit/UIApplication.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

class MKProject;
class NSArray;
class NSData;
class NSDictionary;
class NSMutableArray;
class NSMutableDictionary;
class NSString;

class PAVOApplication : public UIApplication, public PAVORuntimeDelegate {
    PAVO_OBJC_CLASS(PAVOApplication, UIApplication)
  public:
    PAVOApplication();
    ~PAVOApplication() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOApplication> &b);

    // The shared application when it is one of ours, else nil.
    static PAVOApplication *shared();

    // ---- the run ----

    // The machine of the running project (borrowed: the run owns it); null when none runs.
    brindle_vm *vm() const { return vm_; }
    void setVm(brindle_vm *vm) { vm_ = vm; }
    // The running project, or nil.
    Ref<MKProject> project() const;
    void setProject(MKProject *project);

    // ---- objects for project IDs ----

    // The object factory: the live object for a project object ID, made by its
    // type through the project's components; a failure names the object's type
    // (in *error, or as a runtime-error report without one).
    Ref<NSObject> createObjectWithID_container_error(uint32_t objectID, NSObject *container,
                                                     Ref<NSString> *error) override;
    Ref<NSObject> createObjectWithID_container_error_useCache(uint32_t objectID, NSObject *container,
                                                              Ref<NSString> *error, BOOL useCache) override;
    Ref<NSObject> createObjectWithClass(Class cls) override;
    Ref<NSObject> instanceObjectByID_container(uint32_t objectID, NSObject *container) override;
    // Removes the object of that ID from the project's cache.
    void freeInstanceWithID(uint32_t objectID) override;

    // ---- reports ----

    // Error type 5 to the machine's error callback (the title is not passed on), then closes the app.
    void reportError_title_message(brindle_vm *vm, NSString *title, NSString *message) override;
    // The message to the machine's log callback; nothing without one.
    void reportWarning_message(brindle_vm *vm, NSString *message) override;
    // Closes the running app; the application shell completes it.
    virtual void closeApp(NSObject *sender);
    // Shows an alert with one "OK" button; for now a line in the system log.
    virtual void displayAlertWithTitle_message(NSString *title, NSString *message);
    // Adds an entry (type 1, the text as title) to the running project's log,
    // or writes a system-log line when no project runs.
    virtual void logMessage(const char *message);

    // ---- tags and classes ----

    // The fixed class of a tag below 100 (16 and 17 through the value), or nil.
    static Class type2class_value(bridge_type_tag tag, NSObject *value);
    static bridge_type_tag id2type(NSObject *value);
    // Tags of 100 and above select the bridged classes the description loader
    // met, in order; a tag past the end of that table has no class.
    Class classByTag(bridge_type_tag tag) override;
    // The script name of a native class, or of its nearest listed superclass;
    // the name itself when none is listed.
    Ref<NSString> classExposedNameByRealName(NSString *name) override;
    // A new, uninitialised instance; nil for a class that cannot make one.
    Ref<NSObject> allocByClass(Class cls) override;
    // The native key and the tag behind an exposed property of the script
    // class standing for a native class; the key itself and 0 otherwise.
    Ref<NSString> exposedPropertyNameForClass_key(NSString *className, NSString *key);
    bridge_type_tag exposedPropertyTypeForClass_key(NSString *className, NSString *key);

    // ---- the bridge description file (PAVOApplicationBridgeLoader.cpp) ----

    // Loads the bundle resource "pavo.brindlebridge" into the machine.
    void bridgeLoadUIKitClasses();
    // The steps after the resource is read: parse, load the entries in order,
    // apply the fix-ups. Every failure is reported as the loader specifies.
    void bridgeLoadDescriptionData(NSData *data);
    // One class entry; NO stops the loading.
    BOOL bridgeJSONdeserialize(NSObject *entry);
    // The class stored in the machine's globals under that name, or none.
    brindle_class_t *bridgeCheckLoadSuper(NSString *name);
    // A tag from the file: a number, a class name (optionally after "$"), or
    // none (BRIDGE_TAG_NONE); unknown class names give 0.
    bridge_type_tag decodeTagType(NSObject *tag);
    // Applies one fix-up record; YES when its tag now resolves.
    BOOL fixJSONBridge(NSDictionary *fixup);
    // A bundle resource named "base.type" as an owned NUL-terminated copy
    // (free with free()), its byte length in *size and NO in *isStatic; none
    // after an I/O error report. *fileid is never written.
    static char *loadFile_size_fileid_isStatic_project(const char *name, size_t *size, uint32_t *fileid,
                                                       bool *isStatic, MKProject *project);

    // The tables the loader leaves for the run.
    Ref<NSArray> bridgedClasses() const;
    Ref<NSDictionary> exposedClassNames() const;

  private:
    struct LoadEntry;
    bool loadProperties(LoadEntry &entry);
    bool loadMethods(LoadEntry &entry);
    void addFixup(uint32_t type, void *record, NSObject *tag, uint32_t index);
    void forgetRecordsOf(brindle_class_t *c, const char *name);

    brindle_vm *vm_ = nullptr;
    Ref<MKProject> project_;
    Ref<NSMutableDictionary> classes_; // native class name -> {"__CLASS_NAME__": exposed name}
    Ref<NSMutableArray> cache_;        // bridged classes; tag t is element t - 100
    // Loading only: fix-up records, the name-to-tag dictionary and the next tag.
    Ref<NSMutableArray> internalMissing_;
    Ref<NSMutableDictionary> internalCache_;
    uint32_t internalIndex_ = BRIDGE_TAG_CLASSES;
    // Member records made by the current load and still bound (fix-up targets).
    std::unordered_set<void *> pending_;
};

// The application's error callback of the delegate record; xdata is the
// application object, or none (then the message goes to the system log).
void app_error_callback(brindle_vm *vm, brindle_error_type_t type, const char *message,
                        brindle_error_desc_t position, void *xdata);
