/*
 * Implements a table cell that shows standard text, detail text and image, or hosts a custom view
 * filling its content view. A change of template ID or subnode goes through
 * updatePresentedCustomView, which picks the view, and then setCustomView, which swaps it in. Keys
 * the cell doesn't know are offered to the hosted view's exposed properties before the shared
 * property helper, so the view must be in place before values for it arrive. The runtime instance
 * ties the cell to its script object and is passed on to a hosted view that has none. Copying
 * clones the cell's settings together with its script instance, so each copy has its own script
 * state.
 */
#include "views/PAVOTableViewCell.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "brindle/brindle_gc.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProject.h"
#include "project/MKProjectControls.h"
#include "project/UIColor_MKProject.h"
#include "views/UIView_PAVOViews.h"

#include <cmath>
#include <string>

PAVO_OBJC_REGISTER(PAVOTableViewCell)

namespace {

// An ID given as CLASS_TEMPLATE_ID is accepted only if the project reports this object type for
// it.
constexpr uint32_t kCustomViewTemplateType = 37;

// Null when no project is current or the current object is not an MKProject; callers must test the
// result.
Ref<MKProject> cellRunningProject() {
    Ref<NSObject> p = pavo::bridge::currentProject();
    return Ref<MKProject>(dynamic_cast<MKProject *>(p.get()));
}

} // namespace

void PAVOTableViewCell::registerClass(pavo::objc::ClassBuilder<PAVOTableViewCell> &b) {
    // The exposed "style" maps to pavoStyle, the number as it was given, which can differ from the
    // style the platform cell was built with.
    b.classMethod("classInitSelector", &PAVOTableViewCell::classInitSelector)
        .classMethod("classInitArgsProperties", &PAVOTableViewCell::classInitArgsProperties)
        .classMethod("defaultProperties", &PAVOTableViewCell::defaultProperties)
        .method("initWithStyle:objectID:", &PAVOTableViewCell::initWithStyle_objectID)
        .property("customView", &PAVOTableViewCell::customView, &PAVOTableViewCell::setCustomView, "&,N")
        .property("identifier", &PAVOTableViewCell::identifier, &PAVOTableViewCell::setIdentifier, "C,N")
        .property("text", &PAVOTableViewCell::text, &PAVOTableViewCell::setText, "C,N")
        .property("detailText", &PAVOTableViewCell::detailText, &PAVOTableViewCell::setDetailText, "C,N")
        .property("image", &PAVOTableViewCell::image, &PAVOTableViewCell::setImage, "&,N")
        .property("customViewTemplateID", &PAVOTableViewCell::customViewTemplateID,
                  &PAVOTableViewCell::setCustomViewTemplateID, "N")
        .property("customViewSubnode", &PAVOTableViewCell::customViewSubnode,
                  &PAVOTableViewCell::setCustomViewSubnode, "&,N")
        .property("style", &PAVOTableViewCell::pavoStyle, &PAVOTableViewCell::setPavoStyle, "N")
        .property("preferredEditingStyle", &PAVOTableViewCell::preferredEditingStyle,
                  &PAVOTableViewCell::setPreferredEditingStyle, "N")
        .property("mainBackgroundColor", &PAVOTableViewCell::mainBackgroundColor,
                  &PAVOTableViewCell::setMainBackgroundColor, "&,N")
        .property("alternateBackgroundColor", &PAVOTableViewCell::alternateBackgroundColor,
                  &PAVOTableViewCell::setAlternateBackgroundColor, "&,N")
        .property("leftActions", &PAVOTableViewCell::leftActions, &PAVOTableViewCell::setLeftActions, "&,N")
        .property("rightActions", &PAVOTableViewCell::rightActions, &PAVOTableViewCell::setRightActions,
                  "&,N")
        .property("_enqueued", &PAVOTableViewCell::enqueued, &PAVOTableViewCell::setEnqueued, "N")
        .property("runtimeInstance", &PAVOTableViewCell::runtimeInstance,
                  &PAVOTableViewCell::setRuntimeInstance, "&")
        .method("dynamicProperties", &PAVOTableViewCell::dynamicProperties)
        .method("dynamicPropertyForKey:", &PAVOTableViewCell::dynamicPropertyForKey)
        .method("brindleBlacken", &PAVOTableViewCell::brindleBlacken)
        .method("copyWithZone:", &PAVOTableViewCell::copyWithZone)
        .protocol<PAVOCellProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("TableViewCell",
                 {"customView", "identifier", "text", "detailText", "image", "style", "preferredEditingStyle",
                  "leftActions", "rightActions", "runtimeInstance", "customViewTemplateID",
                  "customViewSubnode", "mainBackgroundColor", "alternateBackgroundColor"});
}

Ref<NSArray> PAVOTableViewCell::classInitArgsProperties() {
    // The order must match the arguments of initWithStyle:objectID:, style first and then the
    // object ID. The array is built once and shared by all callers.
    static Ref<NSArray> keys = NSArray::arrayWithObjects({"style"_ns, "OBJECT_ID"_ns});
    return keys;
}

Ref<NSMutableDictionary> PAVOTableViewCell::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // 3 is the highest style that the initializer hands to the platform unchanged.
    d->setObject_forKey(NSNumber::numberWithInt(3), "style"_ns);
    return d;
}

Ref<NSString> PAVOTableViewCell::reuseIdentifierFor(uint32_t objectID, NSInteger style) {
    // Joins ID and unclamped style, so cells of different templates or styles never share a reuse
    // pool: ID 12 with style 3 gives "#12,3". The ID is printed as signed, so 4294967295 appears
    // as -1; code that builds or compares such identifiers elsewhere must use this function to get
    // the same text.
    return NSString::fromUTF8("#" + std::to_string(int32_t(objectID)) + "," + std::to_string(long(style)));
}

Ref<PAVOTableViewCell> PAVOTableViewCell::initWithStyle_objectID(NSObject *style, NSObject *objectID) {
    // Stored project values may be numbers or their text.
    auto *n = dynamic_cast<NSNumber *>(style);
    auto *t = dynamic_cast<NSString *>(style);
    // A number is used directly, text is parsed ("2" gives 2), and anything else, null included,
    // becomes 0.
    const NSInteger st = n ? n->integerValue() : t ? NSInteger(t->intValue()) : 0;
    const uint32_t oid = pavo::project::objectIDOf(objectID, 0);
    // The platform gets only 0 to 3. Style 5 builds a platform cell of style 0, while pavoStyle_
    // and the reuse identifier keep 5.
    const NSInteger platformStyle = st < 0 || st > 3 ? 0 : st;
    if (!initWithStyle_reuseIdentifier(UITableViewCellStyle(platformStyle), reuseIdentifierFor(oid, st)))
        return nullptr;
    pavoStyle_ = st;
    objectID_ = oid;
    setSelectionStyle(UITableViewCellSelectionStyleBlue);
    setAccessoryType(UITableViewCellAccessoryNone);
    setEditingAccessoryType(UITableViewCellAccessoryNone);
    customViewTemplateID_ = pavo::views::kNoCellTemplate;
    // An ID of 0 means the cell has no project object, so nothing is recorded with the bridge.
    if (oid) pavo::bridge::setObjectIDOf(this, oid);
    return Ref<PAVOTableViewCell>(this);
}

// ---- identifier, contents ----

Ref<NSString> PAVOTableViewCell::identifier() const {
    // While a view is hosted its own identifier is reported, even if it was changed on the view
    // directly; identifier_ is the fallback.
    return customView_ ? customView_->identifier() : identifier_;
}

void PAVOTableViewCell::setIdentifier(NSString *identifier) {
    // Kept even when a view is hosted, because setCustomView hands it to the next view installed.
    identifier_ = identifier;
    if (customView_) customView_->setIdentifier(identifier);
}

brindle_instance_t *PAVOTableViewCell::brindleInstance() const {
    // A copy sets this field to its cloned instance; other cells get theirs through the runtime
    // instance.
    if (brindleInstance_) return brindleInstance_;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    return ri ? ri->instance() : nullptr;
}

Ref<NSString> PAVOTableViewCell::text() const {
    // The label may be missing, for example in a style without it; reading then gives null and
    // writing does nothing. Detail text and image follow the same rule.
    return textLabel() ? textLabel()->text() : nullptr;
}

void PAVOTableViewCell::setText(NSString *text) {
    if (textLabel()) textLabel()->setText(text);
}

Ref<NSString> PAVOTableViewCell::detailText() const {
    return detailTextLabel() ? detailTextLabel()->text() : nullptr;
}

void PAVOTableViewCell::setDetailText(NSString *text) {
    if (detailTextLabel()) detailTextLabel()->setText(text);
}

Ref<UIImage> PAVOTableViewCell::image() const {
    return imageView() ? imageView()->image() : nullptr;
}

void PAVOTableViewCell::setImage(UIImage *image) {
    if (imageView()) imageView()->setImage(image);
    setNeedsLayout();
}

// ---- the hosted custom view ----

void PAVOTableViewCell::setCustomViewTemplateID(uint32_t templateID) {
    // Template ID and subnode may be set in either order, since each setter evaluates both. With
    // the subnode first, nothing is hosted until the matching ID arrives; with the ID first, a new
    // view may be made and then replaced by the subnode.
    customViewTemplateID_ = templateID;
    updatePresentedCustomView();
}

void PAVOTableViewCell::setCustomViewSubnode(PAVOCustomView *view) {
    customViewSubnode_ = view;
    updatePresentedCustomView();
}

// Chooses the hosted view in order of preference: none without a template, then the subnode if it
// was made from the current template, then the view already hosted if it matches, and last a new
// instance from the project's controls.
void PAVOTableViewCell::updatePresentedCustomView() {
    if (customViewTemplateID_ == pavo::views::kNoCellTemplate) {
        setCustomView(nullptr);
        return;
    }
    if (customViewSubnode_ && customViewSubnode_->customViewTemplateID() == customViewTemplateID_) {
        setCustomView(customViewSubnode_);
        return;
    }
    // Keeping a matching view preserves its state and avoids building another one when the same ID
    // is set again.
    if (customView_ && customView_->customViewTemplateID() == customViewTemplateID_) return;
    Ref<MKProject> project = cellRunningProject();
    Ref<NSObject> made = project && project->controls()
                             ? project->controls()->newInstanceOf_runtime(customViewTemplateID_, nullptr)
                             : nullptr;
    Ref<PAVOCustomView> view(dynamic_cast<PAVOCustomView *>(made.get()));
    // Connected before installation, because setCustomView initializes the container only of a
    // view that already has a runtime instance.
    if (view)
        if (Ref<PAVORuntimeInstance> ri = runtimeInstance()) view->connectRuntimeInstance(ri);
    // If no view could be made this passes null, so a view of the previous template does not stay
    // on screen.
    setCustomView(view);
}

void PAVOTableViewCell::setCustomView(PAVOCustomView *view) {
    // Without this test, setting the same view again would detach it and clear its runtime
    // instance.
    if (customView_.get() == view) return;
    // The outgoing view must lose its superview, runtime instance and cell together, or it would
    // still refer to a cell that no longer shows it.
    if (Ref<PAVOCustomView> old = std::move(customView_)) {
        old->removeFromSuperview();
        old->setRuntimeInstance(nullptr);
        old->setCell(nullptr);
    }
    customView_ = view;
    if (!view) return;
    if (Ref<PAVORuntimeInstance> vri = view->runtimeInstance())
        if (!vri->containerInited()) vri->initContainer(view);
    view->setCell(this);
    // Must be read before the next line overwrites the frame. A view 80 high put into a content
    // view 44 high gets a frame of 44, yet sizeThatFits can still answer 80.
    installedHeight_ = view->frame().size.height;
    view->setFrame(contentView()->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    contentView()->addSubview(view);
    // A cell without an identifier leaves the view's own one untouched.
    if (identifier_) view->setIdentifier(identifier_);
}

bool PAVOTableViewCell::exposes(NSString *name) const {
    uint32_t type = 0;
    return customView_ && name && customView_->containsPropertyWithName_objCType(name, &type);
}

// ---- bridge ----

Ref<NSArray> PAVOTableViewCell::dynamicProperties() const {
    // Answers null, not an empty array, when there is no template, no hosted view or nothing
    // exposed.
    if (customViewTemplateID_ == pavo::views::kNoCellTemplate || !customView_) return nullptr;
    Ref<NSMutableArray> rows = customView_->exposedProperties();
    if (!rows || !rows->count()) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSUInteger i = 0; i < rows->count(); ++i) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex(i));
        if (!row) continue;
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        // Renames PROPERTY_NAME to NAME, the key that dynamicPropertyForKey searches by. A missing
        // name or type is left out of the entry.
        if (Ref<NSObject> name = row->objectForKey("PROPERTY_NAME"_ns)) d->setObject_forKey(name, "NAME"_ns);
        if (Ref<NSObject> type = row->objectForKey("TYPE"_ns)) d->setObject_forKey(type, "TYPE"_ns);
        out->addObject(d);
    }
    return out;
}

Ref<NSDictionary> PAVOTableViewCell::dynamicPropertyForKey(NSString *key) const {
    // The list is rebuilt on each call, so it reflects the view hosted now; the first entry with
    // the name wins.
    Ref<NSArray> all = dynamicProperties();
    for (NSUInteger i = 0; all && key && i < all->count(); ++i) {
        auto *d = dynamic_cast<NSDictionary *>(all->objectAtIndex(i));
        if (!d || !key->isEqual(d->objectForKey("NAME"_ns))) continue;
        Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        out->setObject_forKey(key, "NAME"_ns);
        Ref<NSObject> type = d->objectForKey("TYPE"_ns);
        // An entry without a type is reported as type 0, so the result has both keys.
        out->setObject_forKey(type ? type : Ref<NSObject>(NSNumber::numberWithInt(0)), "TYPE"_ns);
        return out;
    }
    return nullptr;
}

Ref<NSObject> PAVOTableViewCell::valueForUndefinedKey(NSString *key) {
    // Exposed properties take precedence over the helper when both know the key.
    if (exposes(key)) return customView_->valueForExposedProperty(key);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

void PAVOTableViewCell::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "CLASS_TEMPLATE_ID") {
        // A value that can't be read as an ID, an ID of another object type, or the lack of a
        // running project all end as kNoCellTemplate, which removes the hosted view.
        const uint32_t id = pavo::project::objectIDOf(value, pavo::views::kNoCellTemplate);
        Ref<MKProject> project = cellRunningProject();
        const bool isTemplate = project && id != pavo::views::kNoCellTemplate &&
                                project->objectTypeOf(id) == kCustomViewTemplateType;
        setCustomViewTemplateID(isTemplate ? id : pavo::views::kNoCellTemplate);
        return;
    }
    if (k == "backgroundColorValue")
        return setMainBackgroundColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
    if (k == "alternateBackgroundColorValue")
        return setAlternateBackgroundColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
    static const std::string prefix = "customViewProperty_";
    // Both forms reach the same property: "customViewProperty_title" and "title" each look up
    // "title" on the hosted view.
    const std::string name = k.rfind(prefix, 0) == 0 ? k.substr(prefix.size()) : k;
    Ref<NSString> n = NSString::fromUTF8(name);
    if (exposes(n)) {
        customView_->setValue_forExposedProperty(value, n);
        return;
    }
    // The helper gets the original key, with its prefix if it had one.
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// ---- script side ----

Ref<PAVORuntimeInstance> PAVOTableViewCell::runtimeInstance() const {
    // The reference is taken under the lock, so a setter on another thread can't release the
    // instance during the copy.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOTableViewCell::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Clearing the cell's instance clears the hosted view's as well, even if the view had one of
    // its own.
    if (!runtimeInstance && customView_) customView_->setRuntimeInstance(nullptr);
    {
        // The lock covers only the store. The calls below may run code that asks for
        // runtimeInstance(), which takes the same lock.
        std::lock_guard guard(runtimeLock_);
        runtimeInstance_ = runtimeInstance;
    }
    if (!runtimeInstance) return;
    // Keeps the instance alive to the end of the method even if initContainer leads to it being
    // replaced on the cell.
    Ref<PAVORuntimeInstance> keep(runtimeInstance);
    if (!runtimeInstance->containerInited()) runtimeInstance->initContainer(this);
    // A view that already has an instance keeps it.
    if (customView_ && !customView_->runtimeInstance()) customView_->connectRuntimeInstance(runtimeInstance);
}

void PAVOTableViewCell::brindleBlacken() {
    // Both instances are passed on, and either may be null.
    Ref<PAVORuntimeInstance> hosted = customView_ ? customView_->runtimeInstance() : nullptr;
    UIView_PAVOViews::blackenHosting(this, runtimeInstance().get(), hosted.get());
}

// ---- platform ----

CGSize PAVOTableViewCell::sizeThatFits(CGSize size) {
    CGSize fits = UITableViewCell::sizeThatFits(size);
    if (!customView_) return fits;
    // Layout has to run first, because with flex layout the height is read from the view's frame
    // afterwards.
    customView_->layoutIfNeeded();
    const bool flex = customView_->flexLayout() && customView_->flexLayout()->isEnabled();
    // Without flex layout the frame merely follows the content view, so the height from before
    // installation is used. The width stays the platform's answer.
    fits.height = flex ? customView_->frame().size.height : installedHeight_;
    return fits;
}

void PAVOTableViewCell::prepareForReuse() {
    UITableViewCell::prepareForReuse();
    // Fired after the platform's own reset, so the script's changes are not undone by it.
    runtime_fire_event(runtimeInstance(), this, "PrepareForReuse", nullptr, 0);
}

void PAVOTableViewCell::willMoveToWindow(UIWindow *window) {
    // A null window means the cell is leaving. On entry this catches an instance whose container
    // is not yet initialized; the containerInited test prevents a second run.
    if (window)
        if (Ref<PAVORuntimeInstance> ri = runtimeInstance())
            if (!ri->containerInited()) ri->initContainer(this);
    UITableViewCell::willMoveToWindow(window);
}

// Copies style, object ID, colors, the listed platform settings and the script instance. Text,
// image, identifier, swipe actions and the hosted view are not copied here. Allocating through
// getClass keeps the copy in the same class as the original.
Ref<NSObject> PAVOTableViewCell::copy() const {
    Ref<PAVOTableViewCell> c = pavo::objc::cast<PAVOTableViewCell>(getClass()->alloc());
    if (!c) return nullptr;
    // A negative style goes in as 0, and the assignment after it restores the original number.
    c->initWithStyle_objectID(NSNumber::numberWithLong(pavoStyle_ < 0 ? 0 : pavoStyle_),
                              NSNumber::numberWithUnsignedInt(objectID_));
    c->pavoStyle_ = pavoStyle_;
    c->preferredEditingStyle_ = preferredEditingStyle_;
    c->mainBackgroundColor_ = mainBackgroundColor_;
    c->alternateBackgroundColor_ = alternateBackgroundColor_;
    c->setSelectionStyle(selectionStyle());
    c->setAccessoryType(accessoryType());
    c->setEditingAccessoryType(editingAccessoryType());
    c->setShowsReorderControl(showsReorderControl());
    c->setIndentationLevel(indentationLevel());
    c->setIndentationWidth(indentationWidth());
    c->setShouldIndentWhileEditing(shouldIndentWhileEditing());
    c->setSeparatorInset(separatorInset());
    Ref<PAVORuntimeInstance> own = runtimeInstance();
    // Without an instance and its VM the copy is returned with no script side.
    if (own && own->instance() && own->vm()) {
        brindle_vm *vm = own->vm();
        // Holds off the collector until the block ends, because at first the new clone is held
        // only by a local pointer.
        pavo::views::ListCollectorPause pause(vm);
        brindle_instance_t *clone = brindle_instance_clone(vm, own->instance());
        if (clone) {
            // The clone came with a stand-in the factory made; it carries the copy instead.
            if (auto *standIn = static_cast<NSObject *>(clone->xdata)) standIn->release();
            c->retain();
            brindle_instance_setxdata(clone, c.get());
            // Set before setRuntimeInstance, so that brindleInstance() already answers with the
            // clone while the container is initialized.
            c->brindleInstance_ = clone;
            c->setRuntimeInstance(PAVORuntimeInstance::alloc()->initWithInstance_vm(clone, vm));
        }
    }
    return c;
}
