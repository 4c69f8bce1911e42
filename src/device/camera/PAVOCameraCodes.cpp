// Code recognition of the camera control: the metadata output the first
// configuration adds, the mask and template properties, and the report that
// outlines each code and hands the codes to scripts.
//
// The output reads frames on its own queue and reports on the main queue
// (through a small forwarding delegate, so the camera keeps one base class
// per role); outlines, their debounced removals and "RecognizedObjects" all
// run on the main thread.
#include "device/camera/PAVOCamera.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "device/camera/PAVOCameraCodeTypes.h"
#include "device/camera/PAVORecognizedObject.h"
#include "device/camera/PAVORecognizedObjectView.h"
#include "kit/DMObserver.h"
#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/CGGeometry.h"
#include "platform/graphics/CGRectFunctions.h"
#include "platform/objc/ClassBuilder.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "views/PAVOCustomView.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Custom-view templates in the project's object table.
constexpr uint32_t kCustomViewObjectType = 37;
// An outline stays this long after the last report that placed it.
constexpr double kOutlineLinger = 0.4;

Ref<MKProject> runningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

} // namespace

// Hears the metadata output for one camera, which it holds weakly.
class PAVOCameraMetadataDelegate : public NSObject, public AVCaptureMetadataOutputObjectsDelegate {
    PAVO_OBJC_CLASS(PAVOCameraMetadataDelegate, NSObject)
  public:
    PAVOCameraMetadataDelegate() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOCameraMetadataDelegate> &) {}
    static Ref<PAVOCameraMetadataDelegate> delegateFor(PAVOCamera *camera) {
        Ref<PAVOCameraMetadataDelegate> d = alloc();
        d->NSObject::init();
        d->camera_ = camera;
        return d;
    }
    void captureOutput_didOutputMetadataObjects_fromConnection(AVCaptureMetadataOutput *output, NSArray *objects,
                                                               NSObject *connection) override {
        if (Ref<PAVOCamera> camera = camera_.lock())
            camera->captureOutput_didOutputMetadataObjects_fromConnection(output, objects, connection);
    }

  private:
    Weak<PAVOCamera> camera_;
};

PAVO_OBJC_REGISTER(PAVOCameraMetadataDelegate)

std::vector<pavo::objc::ExposedMember>
PAVOCamera::registerCodeMembers(pavo::objc::ClassBuilder<PAVOCamera> &b) {
    b.property("machineReadableObjectTypes", &PAVOCamera::machineReadableObjectTypes,
               &PAVOCamera::setMachineReadableObjectTypes, "N")
        .property("recognizedObjectsTemplateID", &PAVOCamera::recognizedObjectsTemplateID,
                  &PAVOCamera::setRecognizedObjectsTemplateID, "N")
        .readonlyProperty("barcodeOutput", &PAVOCamera::barcodeOutput, "N")
        .readonlyProperty("recognizedObjetsViews", &PAVOCamera::recognizedObjetsViews, "N")
        .classMethod("arrayForMachineReadableObjectTypes:availableTypes:",
                     &PAVOCamera::arrayForMachineReadableObjectTypes_availableTypes)
        .classMethod("machineReadableObjectTypeFromStringType:", &PAVOCamera::machineReadableObjectTypeFromStringType)
        .method("removeRecognizedObjectView:", &PAVOCamera::removeRecognizedObjectView);
    return {"machineReadableObjectTypes", "recognizedObjectsTemplateID",
            "+arrayForMachineReadableObjectTypes:availableTypes:", "+machineReadableObjectTypeFromStringType:"};
}

// --- configuration (session queue) ---------------------------------------------

// Made on first need, from the session queue or the main thread.
Ref<NSObject> PAVOCamera::metadataDelegate() {
    std::lock_guard guard(codesLock_);
    if (!metadataDelegate_) metadataDelegate_ = PAVOCameraMetadataDelegate::delegateFor(this);
    return metadataDelegate_;
}

void PAVOCamera::configureMetadataOutput() {
    pavo::capture::CaptureSession *s = session();
    const uint64_t mask = machineReadableObjectTypes();
    if (!s || mask == 0) return;
    Ref<AVCaptureMetadataOutput> output = AVCaptureMetadataOutput::alloc();
    output->NSObject::init();
    {
        std::lock_guard guard(codesLock_);
        barcodeOutput_ = output;
    }
    if (!s->canAddOutput(pavo::capture::OutputKind::Metadata) || !s->addOutput(pavo::capture::OutputKind::Metadata))
        return;
    output->attachToSession(s->shared_from_this());
    output->setMetadataObjectsDelegate_queue(metadataDelegate().get(), pavo::dispatch::DispatchQueue::main());
    output->setMetadataObjectTypes(
        arrayForMachineReadableObjectTypes_availableTypes(mask, output->availableMetadataObjectTypes().get()).get());
}

// --- properties --------------------------------------------------------------------

void PAVOCamera::setMachineReadableObjectTypes(uint64_t mask) {
    if (machineReadableObjectTypes_.exchange(mask) == mask) return;
    Ref<AVCaptureMetadataOutput> output = barcodeOutput();
    if (!output) return;
    output->setMetadataObjectsDelegate_queue(metadataDelegate().get(), pavo::dispatch::DispatchQueue::main());
    output->setMetadataObjectTypes(
        arrayForMachineReadableObjectTypes_availableTypes(mask, output->availableMetadataObjectTypes().get()).get());
}

void PAVOCamera::setRecognizedObjectsTemplateID(uint32_t templateID) {
    if (templateID == recognizedObjectsTemplateID_) return;
    recognizedObjectsTemplateID_ = templateID;
    std::vector<Ref<UIView>> views;
    views.swap(recognizedObjetsViews_);
    for (const Ref<UIView> &view : views)
        view->removeFromSuperview();
}

Ref<AVCaptureMetadataOutput> PAVOCamera::barcodeOutput() const {
    std::lock_guard guard(codesLock_);
    return barcodeOutput_;
}

Ref<NSArray> PAVOCamera::recognizedObjetsViews() const {
    std::vector<Ref<NSObject>> views(recognizedObjetsViews_.begin(), recognizedObjetsViews_.end());
    return NSArray::arrayWithVector(std::move(views));
}

void PAVOCamera::removeRecognizedObjectView(UIView *view) {
    if (view) view->removeFromSuperview();
}

Ref<NSArray> PAVOCamera::arrayForMachineReadableObjectTypes_availableTypes(uint64_t mask, NSArray *availableTypes) {
    return pavo::camera::arrayForMachineReadableObjectTypes(mask, availableTypes);
}

uint64_t PAVOCamera::machineReadableObjectTypeFromStringType(NSString *type) {
    return pavo::camera::machineReadableObjectTypeFromStringType(type);
}

// --- the report (main thread) ------------------------------------------------------

CGRect PAVOCamera::rectForMetadataOutputRectOfInterest(CGRect r) const {
    // The conversion swaps the axes, so the corners' bounds are the rectangle.
    const CGPoint corners[] = {{r.origin.x, r.origin.y},
                               {r.origin.x + r.size.width, r.origin.y},
                               {r.origin.x, r.origin.y + r.size.height},
                               {r.origin.x + r.size.width, r.origin.y + r.size.height}};
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (CGPoint c : corners) {
        CGPoint p = viewPointForPointOfInterest(c);
        if (first) {
            minX = maxX = p.x;
            minY = maxY = p.y;
            first = false;
        }
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    return CGRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

namespace {

// The outline for a new position: the built-in one for template 0, an
// instance of a custom-view template with the camera as its container, or
// none for any other ID.
Ref<UIView> makeOutlineView(PAVOCamera *camera, uint32_t templateID) {
    if (templateID == 0) {
        Ref<PAVORecognizedObjectView> view = PAVORecognizedObjectView::alloc();
        view->init();
        return view;
    }
    Ref<MKProject> project = runningProject();
    if (!project || project->objectTypeOf(templateID) != kCustomViewObjectType || !project->controls()) return nullptr;
    Ref<NSObject> made = project->controls()->newInstanceOf_runtime(templateID, nullptr);
    Ref<PAVOCustomView> instance(dynamic_cast<PAVOCustomView *>(made.get()));
    if (!instance) return nullptr;
    if (Ref<PAVORuntimeInstance> ri = camera->runtimeInstance()) {
        instance->connectRuntimeInstance(ri.get());
        if (Ref<PAVORuntimeInstance> iri = instance->runtimeInstance())
            if (!iri->containerInited()) iri->initContainer(instance.get());
    }
    instance->setContainer(camera);
    return instance;
}

// "RecognizedObjects" with the list under the List tag, when the script has it.
void fireRecognizedObjects(PAVOCamera *camera, NSArray *list) {
    Ref<PAVORuntimeInstance> ri = camera->runtimeInstance();
    if (!ri || !ri->instance() || !ri->vm() || !runtime_lookup_event(ri->instance(), "RecognizedObjects")) return;
    brindle_vm *vm = ri->vm();
    if (brindle_vm_isaborted(vm)) return;
    // The list stays out of the collector's reach until the closure has run.
    brindle_gc_setenabled(vm, false);
    brindle_value_t argument = bridge_objc2brindle_gcsafe(vm, list, bridge_type_tag(24));
    runtime_fire_event(ri.get(), camera, "RecognizedObjects", &argument, 1);
    brindle_gc_setenabled(vm, true);
}

} // namespace

void PAVOCamera::captureOutput_didOutputMetadataObjects_fromConnection(AVCaptureMetadataOutput *, NSArray *objects,
                                                                       NSObject *) {
    Ref<PAVOCamera> keep(this);
    std::vector<Ref<NSObject>> recognized;
    const NSUInteger count = objects ? objects->count() : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        auto *object = dynamic_cast<AVMetadataObject *>(objects->objectAtIndex(i));
        if (!object) continue;
        Ref<UIView> view;
        if (i < recognizedObjetsViews_.size()) {
            view = recognizedObjetsViews_[i];
        } else if ((view = makeOutlineView(this, recognizedObjectsTemplateID_))) {
            recognizedObjetsViews_.push_back(view);
        }
        const CGRect frame = rectForMetadataOutputRectOfInterest(object->bounds());
        auto *code = dynamic_cast<AVMetadataMachineReadableCodeObject *>(object);
        recognized.push_back(PAVORecognizedObject::objectWithType_frame_value(
            machineReadableObjectTypeFromStringType(object->type().get()), frame,
            code ? code->stringValue().get() : nullptr));
        if (view) {
            view->setFrame(CGRectInset(frame, -2, -2));
            view->setHidden(NO);
            addSubview(view.get());
            // Debounced per view: the camera's one-argument remover keyed by the view.
            DMObserver::debounce_withObject_duration(this, SEL("removeRecognizedObjectView:"), view.get(),
                                                     kOutlineLinger);
        }
    }
    Ref<NSArray> list = NSArray::arrayWithVector(std::move(recognized));
    fireRecognizedObjects(this, list.get());
}
