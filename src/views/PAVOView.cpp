/*
 * A scrolling container that hosts one custom view, fills its exposed properties and sizes it.
 * Values come from the project or, with a data set bound, from the data set's current row, the
 * project's value then being the key path. Data-set events and row changes raise a pending flag
 * and ask for a throttled refill, while a new template or custom view refills at once. Leaving the
 * window stops the listening and entering one takes it up again. The content-size mode decides
 * whether the content follows a given size, the container's frame or the flex layout's result.
 */
#include "views/PAVOView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "kit/DMObserver.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIGraphics.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProjectControls.h"
#include "project/MKProjectDataSet.h"
#include "views/PAVOControlSupport.h"
#include "views/UIView_PAVOViews.h"

PAVO_OBJC_REGISTER(PAVOView)

namespace {
// The data set and the throttle call back by these selectors, so they must match the names given
// in registerClass.
const SEL kReloadIfNeeded("reloadIfNeeded:");
const SEL kNewData("dataSetNewDataAction:value:");
const SEL kUpdated("dataSetUpdatedDataAction:indexPath:");
const SEL kCompleted("dataSetCompletedAction:");
// The project stores the value of an exposed property under this prefix and its name: "title" is
// kept as "customViewProperty_title".
const std::string kPrefix = "customViewProperty_";

// Null when no project is current or the current one is of another class; callers must check.
MKProject *project() {
    return dynamic_cast<MKProject *>(pavo::bridge::currentProject().get());
}

// Null when the entry is not a dictionary or its name is not a string. The refill skips such
// entries.
NSString *nameOf(NSObject *entry) {
    auto *d = dynamic_cast<NSDictionary *>(entry);
    return d ? dynamic_cast<NSString *>(d->objectForKey("PROPERTY_NAME"_ns)) : nullptr;
}
} // namespace

void PAVOView::registerClass(pavo::objc::ClassBuilder<PAVOView> &b) {
    b.classMethod("defaultProperties", &PAVOView::defaultProperties)
        .classMethod("initialLoadableProperties", &PAVOView::initialLoadableProperties)
        .property("customViewTemplateID", &PAVOView::customViewTemplateID, &PAVOView::setCustomViewTemplateID,
                  "N")
        .property("customView", &PAVOView::customView, &PAVOView::setCustomView, "&,N")
        .property("rowIndex", &PAVOView::rowIndex, &PAVOView::setRowIndex, "N")
        .property("dataSetID", &PAVOView::dataSetID, &PAVOView::setDataSetID, "N")
        .property("dataSet", &PAVOView::dataSet, &PAVOView::setDataSet, "&,N")
        .property("passthroughTouches", &PAVOView::passthroughTouches, &PAVOView::setPassthroughTouches, "N")
        .property("autoContentSize", &PAVOView::autoContentSize, &PAVOView::setAutoContentSize, "N")
        .property("inheritedProperties", &PAVOView::inheritedProperties, &PAVOView::setInheritedProperties,
                  "&,N")
        .property("runtimeInstance", &PAVOView::runtimeInstance, &PAVOView::setRuntimeInstance, "&")
        .method("objectDidInitialized", &PAVOView::objectDidInitialized)
        .method("reload:", &PAVOView::reload)
        .method("reload:onlyFromDataSet:", &PAVOView::reload_onlyFromDataSet)
        .method("setNeedsToReloadView", &PAVOView::setNeedsToReloadView)
        .method("reloadIfNeeded:", &PAVOView::reloadIfNeeded)
        .method("dataSetNewDataAction:value:", &PAVOView::dataSetNewDataAction_value)
        .method("dataSetUpdatedDataAction:indexPath:", &PAVOView::dataSetUpdatedDataAction_indexPath)
        .method("dataSetCompletedAction:", &PAVOView::dataSetCompletedAction)
        .method("dataSetUpdateAction:", &PAVOView::dataSetUpdateAction)
        .method("resetCustomViewFrame", &PAVOView::resetCustomViewFrame)
        .method("calculateFlexContentSize", &PAVOView::calculateFlexContentSize)
        .method("resetAutomaticallyAdjustsScrollViewInsets",
                &PAVOView::resetAutomaticallyAdjustsScrollViewInsets)
        .readonlyProperty("image", &PAVOView::image)
        .method("brindleBlacken", &PAVOView::brindleBlacken)
        .method("dynamicProperties", &PAVOView::dynamicProperties)
        .method("dynamicPropertyForKey:", &PAVOView::dynamicPropertyForKey)
        .method("executeEvent:arg:view:", &PAVOView::executeEvent_arg_view)
        .method("scrollViewDidScroll:", &PAVOView::scrollViewDidScroll)
        .method("scrollViewDidEndDragging:willDecelerate:",
                &PAVOView::scrollViewDidEndDragging_willDecelerate)
        .method("scrollViewDidEndDecelerating:", &PAVOView::scrollViewDidEndDecelerating)
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVODataSetProtocol>()
        .exposed("", {"customView",
                      "rowIndex",
                      "dataSetID",
                      "dataSet",
                      "passthroughTouches",
                      "autoContentSize",
                      "contentSize",
                      "contentOffset",
                      "runtimeInstance",
                      "reload:",
                      "image",
                      "customViewTemplateID",
                      {"reload:onlyFromDataSet:", "reloadOnlyFromDataSet"},
                      "setNeedsToReloadView",
                      "calculateFlexContentSize",
                      "resetCustomViewFrame",
                      "dataSetUpdateAction:"});
}

Ref<UIView> PAVOView::initWithFrame(CGRect frame) {
    if (!UIScrollView::initWithFrame(frame)) return nullptr;
    setDelegate(this);
    setOpaque(NO);
    setBounces(NO);
    // A scroll view shows its content through its own frame only.
    setClipsToBounds(YES);
    // Gives a container made in code the same grow and shrink of 1 that defaultProperties lists.
    if (FlexLayout *flex = flexLayout()) {
        flex->setValue_forKey(NSNumber::numberWithDouble(1), "flexGrow"_ns);
        flex->setValue_forKey(NSNumber::numberWithDouble(1), "flexShrink"_ns);
    }
    return Ref<UIView>(this);
}

// kNone as the template ID means an empty container, and mode 1 makes the content follow the
// frame.
Ref<NSMutableDictionary> PAVOView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(100, 100), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInteger(1), "autoContentSize"_ns);
    d->setObject_forKey(NSNumber::numberWithUnsignedInt(kNone), "CLASS_TEMPLATE_ID"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(1), "flex_flexGrow"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(1), "flex_flexShrink"_ns);
    return d;
}

// These are the three keys that setValue_forKey and valueForKey handle themselves, turning text or
// boxed structures into geometry and back.
Ref<NSArray> PAVOView::initialLoadableProperties() {
    return NSArray::arrayWithObjects(
        {"contentSize"_ns.get(), "contentInset"_ns.get(), "contentOffset"_ns.get()});
}

// --- The template

void PAVOView::detachCustomView() {
    if (!customView_) return;
    // The local reference keeps the old view alive through its teardown. The field is cleared
    // first, so whatever the teardown calls back into finds no custom view here.
    Ref<PAVOCustomView> old = customView_;
    customView_ = nullptr;
    old->setRuntimeInstance(nullptr);
    old->removeFromSuperview();
}

// The view gets its container and frame before it joins the hierarchy, so it never appears there
// at a stale size. A null view, as when the template's instance is not a custom view, leaves the
// container empty.
void PAVOView::attach(PAVOCustomView *view) {
    customView_ = view;
    if (!view) return;
    view->setContainer(this);
    resetCustomViewFrame();
    addSubview(view);
}

void PAVOView::setCustomViewTemplateID(uint32_t templateID) {
    // The ID is kept even when nothing can be made from it, so it still reads back under
    // "CLASS_TEMPLATE_ID".
    templateID_ = templateID;
    detachCustomView();
    MKProject *p = project();
    if (p && templateID != kNone && p->objectTypeOf(templateID) == 37) {
        Ref<NSObject> made = p->controls()->newInstanceOf_runtime(templateID, nullptr);
        attach(dynamic_cast<PAVOCustomView *>(made.get()));
    }
    // The second NO lets the refill run without a data set too, which is how a plain container
    // gets the project's values.
    reload_onlyFromDataSet(NO, NO);
}

void PAVOView::setCustomView(PAVOCustomView *view) {
    detachCustomView();
    if (view) {
        // The ID follows the view that was handed in, so a later "CLASS_TEMPLATE_ID" with the same
        // value does not replace it.
        templateID_ = view->customViewTemplateID();
        // Comes before attach, so the view already has its script instance when it joins the
        // hierarchy.
        view->setRuntimeInstance(runtimeInstance());
        attach(view);
    } else {
        templateID_ = kNone;
    }
    reload_onlyFromDataSet(NO, NO);
}

void PAVOView::setRowIndex(NSUInteger row) {
    rowIndex_ = row;
    // Throttled rather than immediate, so running quickly through many rows does not refill for
    // each of them.
    setNeedsToReloadView();
}

// --- The data set

void PAVOView::setDataSetID(uint32_t objectID) {
    dataSetID_ = objectID;
    MKProject *p = project();
    // The temporary reference lives until setDataSet returns, and by then the container holds its
    // own. An ID with no data set behind it, or no project, unbinds the present one.
    setDataSet(p && p->dataSet() ? p->dataSet()->objectWithID(objectID).get() : nullptr);
}

void PAVOView::setDataSet(NSObject *dataSet) {
    // Must come before the field is replaced, because the removal works on dataSet_ and would
    // otherwise ask the new data set instead of the old.
    removeDataSetTargetAction();
    dataSet_ = Ref<PAVODataSet>(dynamic_cast<PAVODataSet *>(dataSet));
    if (dataSet_) addDataSetTargetAction();
}

void PAVOView::addDataSetTargetAction() {
    // setDataSet and willMoveToWindow both come here, and the flag keeps the actions from being
    // registered twice.
    if (listening_ || !dataSet_) return;
    listening_ = true;
    // removeDataSetTargetAction has to undo exactly these target, action and event triples; one
    // added here must be added there too.
    dataSet_->addTarget_action_forEvent(this, kNewData, 0);
    dataSet_->addTarget_action_forEvent(this, kUpdated, 3);
    dataSet_->addTarget_action_forEvent(this, kCompleted, 1);
    dataSet_->addTarget_action_forEvent(this, kCompleted, 2);
    // Run after the actions are registered, so that events raised by this run reach the container.
    dataSet_->runOnce();
    // The data set may already hold data and raise no event, so a refill is asked for in any case.
    setNeedsToReloadView();
}

void PAVOView::removeDataSetTargetAction() {
    if (!listening_) return;
    listening_ = false;
    if (!dataSet_) return;
    dataSet_->removeTarget_action_forEvent(this, kNewData, 0);
    dataSet_->removeTarget_action_forEvent(this, kUpdated, 3);
    dataSet_->removeTarget_action_forEvent(this, kCompleted, 1);
    dataSet_->removeTarget_action_forEvent(this, kCompleted, 2);
}

void PAVOView::dataSetNewDataAction_value(NSObject *, NSObject *) {
    setNeedsToReloadView();
}

// The index path is ignored: a change in row 5 also refills a container that shows row 2. The
// refill reads its row afresh, so this costs work but shows nothing wrong.
void PAVOView::dataSetUpdatedDataAction_indexPath(NSObject *, NSObject *) {
    setNeedsToReloadView();
}

void PAVOView::dataSetCompletedAction(NSObject *) {
    setNeedsToReloadView();
}

void PAVOView::dataSetUpdateAction(NSObject *) {
    setNeedsToReloadView();
}

// --- Refills

void PAVOView::setNeedsToReloadView() {
    // Set before throttling, in case the call is made at once. A direct reload in between clears
    // the flag, and the late call then does nothing.
    reloadPending_ = true;
    DMObserver::throttle_withObject_duration(this, kReloadIfNeeded, nullptr, 0.1);
}

void PAVOView::reloadIfNeeded(NSObject *) {
    // NO keeps the data set from being run again. Its own events lead here, and a run would raise
    // the next ones in a circle.
    if (reloadPending_) reload(NO);
}

// Refills from the data set only, so without one this does nothing, whatever run says.
void PAVOView::reload(BOOL run) {
    reload_onlyFromDataSet(run, YES);
}

// Looks up the path inside the current row of the list at the base key path: base "items", row 2
// and path "title" give the title of the third item. Null without a data set or when the key path
// is not a string.
Ref<NSObject> PAVOView::rowValue(NSObject *keyPath) const {
    auto *path = dynamic_cast<NSString *>(keyPath);
    if (!dataSet_ || !path) return nullptr;
    return dataSet_->valueForBaseKeyPath_row_keyPath(baseKeyPath_, NSInteger(rowIndex_), path);
}

void PAVOView::reload_onlyFromDataSet(BOOL run, BOOL onlyFromDataSet) {
    // Cleared before anything else, the early return included, so that a change arriving during
    // the refill can raise it again.
    reloadPending_ = false;
    if (onlyFromDataSet && !dataSet_) return;
    // Setting values can run code that lets go of the container or swaps its custom view, so both
    // are held until the end.
    Ref<PAVOView> keep(this);
    Ref<PAVOCustomView> view = customView_;
    MKProject *p = project();
    Ref<NSMutableArray> exposed = view ? view->exposedProperties() : nullptr;
    if (view && exposed) {
        ++refills_;
        const uint32_t own = pavo::bridge::objectIDOf(this);
        for (NSObject *entry : *exposed) {
            NSString *name = nameOf(entry);
            if (!name) continue;
            Ref<NSObject> stored =
                p && own != kNone ? p->property_of(NSString::fromUTF8(kPrefix + name->utf8()), own) : nullptr;
            // Without a data set the stored value is used as it is; with one it names the place to
            // read. A stored "name" fills in the text "name" in the first case and the row's name
            // in the second.
            Ref<NSObject> value = dataSet_ ? rowValue(stored) : stored;
            // A null value is set as well, so a property missing in this row does not keep the
            // value of the row shown before.
            view->setValue_forKey(value, name);
        }
    }
    // Run last: the container first shows the data at hand, and the events of the run bring the
    // next refill.
    if (run && dataSet_) dataSet_->run();
}

// --- Content size

void PAVOView::setAutoContentSize(NSInteger mode) {
    if (mode == autoContentSize_) return;
    changeValue("autoContentSize", autoContentSize_, mode);
    // Needed here because the new mode may take the custom view's size from another source, though
    // neither the frame nor the content size has changed.
    resetCustomViewFrame();
    setNeedsLayout();
    resetAutomaticallyAdjustsScrollViewInsets();
}

// Mode 0 gives the custom view the content size and mode 1 the container's own size. In other
// modes the frame is left alone; for mode 2 the flex pass in layoutSubviews does the placing.
void PAVOView::resetCustomViewFrame() {
    if (!customView_) return;
    if (autoContentSize_ == 0)
        customView_->setFrame(CGRect{{0, 0}, contentSize()});
    else if (autoContentSize_ == 1)
        customView_->setFrame(CGRect{{0, 0}, frame().size});
}

void PAVOView::setFrame(CGRect frame) {
    UIScrollView::setFrame(frame);
    // In mode 1 the content is as large as the container, so there is nothing to scroll.
    if (autoContentSize_ == 1) setContentSizeChecked(frame.size);
    resetCustomViewFrame();
}

// An equal size is dropped here, so setting the same frame or size again does not ask for another
// layout pass.
void PAVOView::setContentSizeChecked(CGSize size) {
    const CGSize now = contentSize();
    if (now.width == size.width && now.height == size.height) return;
    setContentSize(size);
    setNeedsLayout();
}

namespace {
using ContainerLength = pavo::flex::Length;

// The flex mode's constraint: the bounds across the flex direction, the
// main axis left to the content (the engine's undefined length).
CGSize containerFlexConstraint(FlexLayout *layout, CGSize bounds, bool *column) {
    using pavo::flex::FlexDirection;
    // With bounds of 300 x 200 a column gives 300 x undefined and a row gives undefined x 200.
    const FlexDirection direction = layout->node().style().flexDirection;
    *column = direction == FlexDirection::Column || direction == FlexDirection::ColumnReverse;
    if (*column) return {bounds.width, pavo::flex::kUndefined};
    if (direction == FlexDirection::Row || direction == FlexDirection::RowReverse)
        return {pavo::flex::kUndefined, bounds.height};
    return {0, 0};
}

// The undefined marker travels as a plain number inside a CGSize. Here it turns back into an
// undefined length, so the engine measures that axis instead of taking the number as points.
ContainerLength containerLengthOf(CGFloat points) {
    return points >= pavo::flex::kUndefined ? ContainerLength::undefined()
                                            : ContainerLength::points(float(points));
}

void containerSetSize(FlexLayout *layout, CGSize size) {
    layout->setLength(FlexLengthSlot::Width, containerLengthOf(size.width));
    layout->setLength(FlexLengthSlot::Height, containerLengthOf(size.height));
}
} // namespace

// Lays out the content by lending the container's own flex node to the pass. Width, height and,
// where needed, margins are saved, overwritten and put back at the end, since the same node also
// holds the container's settings within its parent. Nothing happens beyond the scroll view's
// layout unless flex is enabled.
void PAVOView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    FlexLayout *layout = flexLayout();
    if (!layout || !layout->isEnabled()) return;
    using pavo::flex::Edge;
    const ContainerLength width = layout->length(FlexLengthSlot::Width);
    const ContainerLength height = layout->length(FlexLengthSlot::Height);
    UIView *super = superview();
    const bool superFlex = super && super->flexLayout() && super->flexLayout()->isEnabled();
    const FlexLengthSlot margins[] = {FlexLengthSlot::Margin + Edge::Start,
                                      FlexLengthSlot::Margin + Edge::End, FlexLengthSlot::Margin + Edge::Top,
                                      FlexLengthSlot::Margin + Edge::Bottom};
    ContainerLength savedMargins[4];
    // Outside a flex parent the margins are taken out for the duration of the pass, so they do not
    // enter into the result. Under a flex parent they stay as they are.
    if (!superFlex)
        for (int i = 0; i < 4; ++i) {
            savedMargins[i] = layout->length(margins[i]);
            layout->setLength(margins[i], ContainerLength::undefined());
        }
    switch (autoContentSize_) {
    case 0:
        // The content size and not the bounds is the room given, so children may lie in the part
        // that is scrolled out of view.
        containerSetSize(layout, contentSize());
        FlexLayout_PAVOKit::applyLayoutPreservingFrameAndOrigin(layout);
        break;
    case 1:
        // Only the root of a flex tree applies the layout in this mode; a nested container is
        // placed by the pass of its root.
        if (FlexLayout_PAVOKit::root(layout).get() == layout) {
            containerSetSize(layout, bounds().size);
            layout->applyLayoutPreservingOrigin(YES);
        }
        break;
    case 2: {
        bool column = false;
        containerSetSize(layout, containerFlexConstraint(layout, bounds().size, &column));
        // The free axis takes its length from the children, and the result becomes the content
        // size. A column 300 wide whose children add up to 900 scrolls over 300 x 900.
        FlexLayout_PAVOKit::applyLayoutAsContentSizePreservingOrigin_dimensionFlexibility(
            layout, YES,
            column ? FlexDimensionFlexibilityFlexibleHeight : FlexDimensionFlexibilityFlexibleWidth);
        break;
    }
    default: break;
    }
    // Without this the sizes forced above would stay in the node, and the next pass of the parent
    // would read them as the container's own settings.
    layout->setLength(FlexLengthSlot::Width, width);
    layout->setLength(FlexLengthSlot::Height, height);
    if (!superFlex)
        for (int i = 0; i < 4; ++i)
            layout->setLength(margins[i], savedMargins[i]);
}

// Measures with the same constraint as mode 2, whatever mode is set, but applies nothing: the
// node's width and height are put back and the size is only returned. Without a flex layout the
// answer is 0 x 0.
CGSize PAVOView::calculateFlexContentSize() {
    FlexLayout *layout = flexLayout();
    if (!layout) return {0, 0};
    bool column = false;
    const CGSize constraint = containerFlexConstraint(layout, bounds().size, &column);
    const ContainerLength width = layout->length(FlexLengthSlot::Width);
    const ContainerLength height = layout->length(FlexLengthSlot::Height);
    containerSetSize(layout, constraint);
    const CGSize computed = layout->calculateLayoutWithSize(constraint);
    layout->setLength(FlexLengthSlot::Width, width);
    layout->setLength(FlexLengthSlot::Height, height);
    return computed;
}

// --- Keys

void PAVOView::setValue_forKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // A null or NSNull value is replaced by the inherited property of the same key, if there is
    // one. Otherwise it goes on as given.
    if ((!value || dynamic_cast<NSNull *>(value)) && inherited_ && key)
        if (NSObject *given = inherited_->objectForKey(key)) value = given;
    auto *text = dynamic_cast<NSString *>(value);
    auto *boxed = dynamic_cast<NSValue *>(value);
    if (k == "contentSize") {
        // Takes text such as "{320, 480}" or a boxed size. NSNumber is itself an NSValue and has
        // to be ruled out, since a bare number holds no size; it gives zero, as does any other
        // value.
        CGSize s = text                                        ? CGSizeFromString(text)
                   : boxed && !dynamic_cast<NSNumber *>(value) ? boxed->CGSizeValue()
                                                               : CGSize{};
        setContentSizeChecked(s);
        // In mode 0 the custom view's frame comes from the content size, so it has to follow.
        return resetCustomViewFrame();
    }
    if (k == "contentInset") {
        UIEdgeInsets in{};
        if (text) {
            // The four numbers are top, left, bottom and right, in that order. The indexing relies
            // on the helper giving back at least four.
            std::vector<double> n = pavo::uikit::numbersInText(text->utf8(), 4);
            in = UIEdgeInsets{n[0], n[1], n[2], n[3]};
        } else if (boxed && !dynamic_cast<NSNumber *>(value)) {
            in = boxed->UIEdgeInsetsValue();
        }
        return setContentInset(in);
    }
    if (k == "contentOffset") {
        CGPoint p = text                                        ? CGPointFromString(text)
                    : boxed && !dynamic_cast<NSNumber *>(value) ? boxed->CGPointValue()
                                                                : CGPoint{};
        return setContentOffset(p);
    }
    // Keys the scroll view does not know come back through setValue_forUndefinedKey, where the
    // template and exposed properties are handled.
    UIScrollView::setValue_forKey(value, key);
}

Ref<NSObject> PAVOView::valueForKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "contentSize") return NSValue::valueWithCGSize(contentSize());
    if (k == "contentInset") return NSValue::valueWithUIEdgeInsets(contentInset());
    if (k == "contentOffset") return NSValue::valueWithCGPoint(contentOffset());
    return UIScrollView::valueForKey(key);
}

// Both callers use the answer only as a yes or no: whether the name belongs to the custom view or
// goes to the shared helper.
NSDictionary *PAVOView::exposedProperty(NSString *name) const {
    Ref<NSMutableArray> exposed = customView_ ? customView_->exposedProperties() : nullptr;
    if (!exposed || !name) return nullptr;
    for (NSObject *entry : *exposed)
        if (NSString *n = nameOf(entry); n && n->isEqual(name)) return dynamic_cast<NSDictionary *>(entry);
    return nullptr;
}

void PAVOView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "CLASS_TEMPLATE_ID") {
        const uint32_t id = pavo::project::objectIDOf(value, kNone);
        // Setting the same ID again keeps the present custom view and its state instead of
        // building a new one.
        if (id != templateID_) setCustomViewTemplateID(id);
        return setNeedsDisplay();
    }
    if (k == "dataSetKeyPath") {
        // The base path is what rowValue starts from, so the values on show are outdated once it
        // changes. A value that is not a string clears it.
        baseKeyPath_ = Ref<NSString>(dynamic_cast<NSString *>(value));
        return setNeedsToReloadView();
    }
    if (k == "fakeTintColorValue") {
        fakeTintColor_ = value;
        return setTintColor(pavo::views::colorForValue(value));
    }
    // Both the stored form and the bare name are taken: "customViewProperty_title" and "title"
    // reach the same property.
    const std::string bare = k.starts_with(kPrefix) ? k.substr(kPrefix.size()) : k;
    Ref<NSString> name = NSString::fromUTF8(bare);
    if (customView_ && exposedProperty(name)) {
        Ref<NSObject> v(value);
        // Bound to a data set, what is given is a key path into the row.
        if (dataSet_) v = rowValue(value);
        return customView_->setValue_forKey(v, name);
    }
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(templateID_);
    // Read from the custom view itself, so with a data set bound the answer is the row's value and
    // not the key path it came from.
    if (customView_ && exposedProperty(key)) return customView_->valueForKey(key);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// Null rather than an empty array when nothing is exposed. Each entry is cut down to its name and
// type under new keys, and a missing one is simply left out.
Ref<NSArray> PAVOView::dynamicProperties() const {
    Ref<NSMutableArray> exposed = customView_ ? customView_->exposedProperties() : nullptr;
    if (!exposed || exposed->count() == 0) return nullptr;
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (NSObject *entry : *exposed) {
        auto *d = dynamic_cast<NSDictionary *>(entry);
        Ref<NSMutableDictionary> one = NSMutableDictionary::dictionary();
        if (NSString *n = nameOf(entry)) one->setObject_forKey(n, "NAME"_ns);
        if (NSObject *t = d ? d->objectForKey("TYPE"_ns) : nullptr) one->setObject_forKey(t, "TYPE"_ns);
        out->addObject(one);
    }
    return out;
}

Ref<NSDictionary> PAVOView::dynamicPropertyForKey(NSString *key) const {
    Ref<NSArray> all = dynamicProperties();
    if (!all || !key) return nullptr;
    for (NSObject *entry : *all) {
        auto *d = dynamic_cast<NSDictionary *>(entry);
        NSObject *name = d ? d->objectForKey("NAME"_ns) : nullptr;
        if (!name || !name->isEqual(key)) continue;
        Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        out->setObject_forKey(key, "NAME"_ns);
        NSObject *type = d->objectForKey("TYPE"_ns);
        // An entry without a type is answered with type 0, so whoever asks for a single property
        // finds both keys.
        out->setObject_forKey(type ? Ref<NSObject>(type) : Ref<NSObject>(NSNumber::numberWithInteger(0)),
                              "TYPE"_ns);
        return out;
    }
    return nullptr;
}

// Without a custom view the answer is NO and the type is not written.
BOOL PAVOView::containsPropertyWithName_objCType(NSString *name, uint32_t *type) const {
    return customView_ ? customView_->containsPropertyWithName_objCType(name, type) : NO;
}

// --- Events and drawing

void PAVOView::executeEvent_arg_view(NSString *name, void *arg, NSObject *) {
    if (!name) return;
    auto *list = static_cast<brindle_list_t *>(arg);
    std::vector<brindle_value_t> args;
    // At most 255 arguments are passed on: a list of 300 loses its last 45. They are copied out,
    // so a closure that changes the list does not disturb the call.
    if (list)
        for (uint32_t i = 0; i < list->array.count && i < 255; ++i)
            args.push_back(list->array.items[i]);
    runtime_fire_event(runtimeInstance(), this, name->utf8().c_str(), args.empty() ? nullptr : args.data(),
                       uint16_t(args.size()));
}

void PAVOView::drawRect(CGRect rect) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance()) return;
    // Looked up before anything is built, so a container without a "Draw" closure does no further
    // work. The returns here also come before the collector is switched off, which keeps the two
    // switches paired.
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), "Draw");
    brindle_vm *vm = ri->vm();
    if (!closure || !vm) return;
    // The boxed rectangle is at first held only by a C++ local, where the collector does not see
    // it. Collection stays off until the closure has run, or the argument could be freed before
    // its use.
    brindle_gc_setenabled(vm, false);
    brindle_value_t arg = bridge_objc2brindle_gcsafe(vm, NSValue::valueWithCGRect(rect), 29);
    runtime_run_closure(ri, this, closure, nullptr, &arg, 1);
    brindle_gc_setenabled(vm, true);
}

// Draws the container as seen on screen into a bitmap at the screen's scale: 100 x 50 points at
// scale 2 make 200 x 100 pixels. The result goes through PNG data and back, so it is a new image
// apart from the drawing context. Null when there is no context or no picture comes out.
Ref<UIImage> PAVOView::image() {
    const CGRect b = bounds();
    UIGraphicsBeginImageContextWithOptions(b.size, NO, pavo::uikit::mainScreenScale());
    Ref<UIImage> shot;
    if (UIGraphicsGetCurrentContext()) {
        drawViewHierarchyInRect_afterScreenUpdates(b, YES);
        shot = UIGraphicsGetImageFromCurrentImageContext();
    }
    // Called whether or not a context was made, to match the begin call above.
    UIGraphicsEndImageContext();
    Ref<NSData> png = shot ? UIImagePNGRepresentation(shot) : nullptr;
    return png ? UIImage::imageWithData(png) : nullptr;
}

void PAVOView::scrollViewDidScroll(NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "DidScroll", nullptr, 0);
}

void PAVOView::scrollViewDidEndDragging_willDecelerate(NSObject *, BOOL decelerate) {
    brindle_value_t arg = brindle_value_from_bool(decelerate);
    runtime_fire_event(runtimeInstance(), this, "DidEndDragging", &arg, 1);
}

void PAVOView::scrollViewDidEndDecelerating(NSObject *) {
    runtime_fire_event(runtimeInstance(), this, "DidEndDecelerating", nullptr, 0);
}

Ref<UIView> PAVOView::hitTest_withEvent(CGPoint point, UIEvent *event) {
    Ref<UIView> hit = UIScrollView::hitTest_withEvent(point, event);
    // Passing touches through, the container's empty parts reach what lies behind it.
    if (passthroughTouches_ && hit.get() == this) return nullptr;
    return hit;
}

// Passing touches through skips both the script and the scroll view's own handling by calling
// UIView directly. Otherwise the script is asked first and the scroll view gets the touch only if
// the script did not take it. The moved, ended and cancelled handlers decide in the same way.
void PAVOView::touchesBegan_withEvent(NSSet *touches, UIEvent *event) {
    if (passthroughTouches_) return UIView::touchesBegan_withEvent(touches, event);
    if (!UIView_PAVOViews::pavoEventTouchesBegan(this, touches, event, runtimeInstance()))
        UIScrollView::touchesBegan_withEvent(touches, event);
}

void PAVOView::touchesMoved_withEvent(NSSet *touches, UIEvent *event) {
    if (passthroughTouches_) return UIView::touchesMoved_withEvent(touches, event);
    if (!UIView_PAVOViews::pavoEventTouchesMoved(this, touches, event, runtimeInstance()))
        UIScrollView::touchesMoved_withEvent(touches, event);
}

void PAVOView::touchesEnded_withEvent(NSSet *touches, UIEvent *event) {
    if (passthroughTouches_) return UIView::touchesEnded_withEvent(touches, event);
    if (!UIView_PAVOViews::pavoEventTouchesEnded(this, touches, event, runtimeInstance()))
        UIScrollView::touchesEnded_withEvent(touches, event);
}

void PAVOView::touchesCancelled_withEvent(NSSet *touches, UIEvent *event) {
    if (passthroughTouches_) return UIView::touchesCancelled_withEvent(touches, event);
    if (!UIView_PAVOViews::pavoEventTouchesCancelled(this, touches, event, runtimeInstance()))
        UIScrollView::touchesCancelled_withEvent(touches, event);
}

// --- Runtime instance and window

Ref<PAVORuntimeInstance> PAVOView::runtimeInstance() const {
    // Copied under the lock, so the caller keeps a live instance even while another thread sets a
    // new one.
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    Ref<PAVORuntimeInstance> slot = this->runtimeInstance();
    if (slot.get() == runtimeInstance) return;
    // The custom view is connected and refilled before the field changes, so during this step
    // runtimeInstance() still answers with the old instance.
    if (customView_) {
        if (runtimeInstance) {
            customView_->connectRuntimeInstance(runtimeInstance);
            reload_onlyFromDataSet(NO, NO);
        } else {
            customView_->setRuntimeInstance(nullptr);
        }
    }
    {
        // The lock covers the assignment alone. Starting the container below may call
        // runtimeInstance(), which takes the same non-recursive mutex and would deadlock.
        std::lock_guard guard(runtimeLock_);
        runtimeInstance_ = runtimeInstance;
    }
    // In a window or not: the container's script side starts as it arrives.
    if (runtimeInstance && !runtimeInstance->containerInited()) runtimeInstance->initContainer(this);
}

void PAVOView::brindleBlacken() {
    // The custom view can have an instance of its own, so both are handed on. The local reference
    // keeps it alive during the call.
    Ref<PAVORuntimeInstance> hosted = customView_ ? customView_->runtimeInstance() : nullptr;
    UIView_PAVOViews::blackenHosting(this, runtimeInstance().get(), hosted.get());
}

void PAVOView::willMoveToWindow(UIWindow *window) {
    pavo::views::prepareForWindow(this, runtimeInstance(), window);
    if (window) {
        // Does nothing if setDataSet already started the listening. After a time outside a window
        // it registers again and asks for a refill, which picks up changes missed meanwhile.
        addDataSetTargetAction();
    } else {
        removeDataSetTargetAction();
        // Keeps a throttled refill from arriving after the container has left its window. Object,
        // selector and argument must be those given in setNeedsToReloadView for the cancel to find
        // it.
        DMObserver::cancelRateLimiting_withObject(this, kReloadIfNeeded, nullptr);
    }
    UIScrollView::willMoveToWindow(window);
}
