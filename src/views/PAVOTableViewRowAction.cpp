/*
 * Holds the look of one swipe button and passes a tap on to its script. The initialiser fills in
 * the platform's colour for the style, and setters or the project's undefined keys can then
 * replace the colour or add an image. On a tap, the runtime instance supplies both the "Action"
 * closure and the machine it runs in.
 */
#include "views/PAVOTableViewRowAction.h"

#include "brindle/brindle_gc.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UITableView.h"
#include "project/UIColor_MKProject.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOListSupport.h"

PAVO_OBJC_REGISTER(PAVOTableViewRowAction)

void PAVOTableViewRowAction::registerClass(pavo::objc::ClassBuilder<PAVOTableViewRowAction> &b) {
    // Two initialisers are registered: the boxed one is what classInitSelector names, while the
    // one taking a plain integer is in the exposed list.
    b.classMethod("classInitSelector", &PAVOTableViewRowAction::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOTableViewRowAction::classInitArgsProperties)
        .method("initWithStyle:title:", &PAVOTableViewRowAction::initWithStyle_title)
        .method("initWithStyleObj:title:", &PAVOTableViewRowAction::initWithStyleObj_title)
        .readonlyProperty("style", &PAVOTableViewRowAction::style)
        .property("title", &PAVOTableViewRowAction::title, &PAVOTableViewRowAction::setTitle, "C,N")
        .property("backgroundColor", &PAVOTableViewRowAction::backgroundColor,
                  &PAVOTableViewRowAction::setBackgroundColor, "&,N")
        .property("image", &PAVOTableViewRowAction::image, &PAVOTableViewRowAction::setImage, "&,N")
        .property("runtimeInstance", &PAVOTableViewRowAction::runtimeInstance,
                  &PAVOTableViewRowAction::setRuntimeInstance, "&")
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("TableViewRowAction",
                 {"initWithStyle:title:", "style", "title", "backgroundColor", "image", "runtimeInstance"});
}

// The order matches the arguments of initWithStyleObj:title:. Swapped, the title would fail the
// number cast and give style 0, and the style would fail the string cast and give no title.
Ref<NSArray> PAVOTableViewRowAction::classInitArgsProperties() {
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"style"_ns, "title"_ns});
    return keys;
}

Ref<UIColor> PAVOTableViewRowAction::defaultColorForStyle(NSInteger style) {
    // Asked of the platform once: a row action of each style, empty title and handler.
    static const Ref<UIColor> destructive = UITableViewRowAction::rowActionWithStyle_title_handler(
                                                UITableViewRowActionStyleDefault, ""_ns, nullptr)
                                                ->backgroundColor();
    static const Ref<UIColor> normal = UITableViewRowAction::rowActionWithStyle_title_handler(
                                           UITableViewRowActionStyleNormal, ""_ns, nullptr)
                                           ->backgroundColor();
    // Both colours are fetched on the first call, whichever style is asked for. Style 0 gets the
    // first, and 1 or 7 the second.
    return style == 0 ? destructive : normal;
}

Ref<PAVOTableViewRowAction> PAVOTableViewRowAction::initWithStyle_title(NSInteger style, NSString *title) {
    if (!NSObject::init()) return nullptr;
    style_ = style;
    // The string is rebuilt from its UTF-8 bytes, so a mutable string changed later by the caller
    // does not alter the title.
    title_ = title ? NSString::fromUTF8(title->utf8()) : nullptr;
    backgroundColor_ = defaultColorForStyle(style);
    return Ref<PAVOTableViewRowAction>(this);
}

Ref<PAVOTableViewRowAction> PAVOTableViewRowAction::initWithStyleObj_title(NSObject *style, NSObject *title) {
    auto *n = dynamic_cast<NSNumber *>(style);
    return initWithStyle_title(n ? n->integerValue() : 0, dynamic_cast<NSString *>(title));
}

void PAVOTableViewRowAction::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // Project keys hold an image ID or a colour value, which are resolved here into objects for
    // the ordinary setters. Other keys are ignored.
    const std::string k = key ? key->utf8() : std::string();
    if (k == "imageObjectID") return setImage(UIImage_MKProject::imageWithNumberID_runtime(value, nullptr));
    if (k == "backgroundColorValue")
        return setBackgroundColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
}

void PAVOTableViewRowAction::callActionEventForCellInstance_indexPath_completion(
    brindle_value_t cell, NSIndexPath *indexPath, const std::function<void(BOOL)> &completion) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance() || !ri->vm()) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "Action");
    if (!closure) return;
    // The script may drop the last outside reference to this action, so one is held until the
    // completion has run.
    Ref<PAVOTableViewRowAction> keep(this);
    {
        pavo::views::ListCollectorPause pause(ri->vm());
        // Section 2, row 5 reaches the script as (cell, 2, 5), and a null index path as (cell, 0,
        // 0).
        brindle_value_t args[3] = {cell, brindle_value_from_int(indexPath ? indexPath->section() : 0),
                                   brindle_value_from_int(indexPath ? indexPath->row() : 0)};
        runtime_run_closure(ri, this, closure, "Action", args, 3);
    }
    // Called after the block above has closed, so the completion runs with the collector pause
    // already ended.
    if (completion) completion(NO);
}

Ref<PAVORuntimeInstance> PAVOTableViewRowAction::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTableViewRowAction::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}
