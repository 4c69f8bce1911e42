/*
 * Shows the rows of a data set as carousel items and passes taps and scrolls on to script
 * handlers. The view is its own data source and delegate: the carousel base asks it for a count,
 * item views and option values, and it answers from list_, which holds the data set, the template
 * and the runtime instance, and from its own settings. An item is a cell, optionally wrapped in a
 * reflection view, so code that starts from an item view must unwrap it first. Changes to content
 * mostly end in a reload request, while a single-row update refills the cell in place. Values
 * stored by the project under names that are not properties come in through the undefined-key
 * methods.
 */
#include "views/PAVOCarousel.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "platform/foundation/NSIndexPath.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/ReflectionView.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIImageView.h"
#include "project/MKObjectIDValue.h"
#include "project/UIColor_MKProject.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOListCellSupport.h"
#include "views/UIView_PAVOViews.h"

#include <string>

PAVO_OBJC_REGISTER(PAVOCarousel)

namespace {

// Stored project values may be numbers or their text.
double carouselNumberOf(NSObject *value) {
    // Null fails both casts, so null and any other type count as 0.
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->doubleValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->doubleValue();
    return 0;
}

// A boxed size or the platform's size text.
bool carouselSizeFrom(NSObject *value, CGSize *out) {
    // Text always counts as a size here; whether it parses is left to CGSizeFromString.
    if (auto *text = dynamic_cast<NSString *>(value)) {
        *out = CGSizeFromString(text);
        return true;
    }
    // NSNumber is a kind of NSValue, so the cast alone would let a plain number through and read
    // it as a size. On false, the caller's out value is left untouched.
    auto *boxed = dynamic_cast<NSValue *>(value);
    if (!boxed || dynamic_cast<NSNumber *>(value)) return false;
    *out = boxed->CGSizeValue();
    return true;
}

} // namespace

void PAVOCarousel::registerClass(pavo::objc::ClassBuilder<PAVOCarousel> &b) {
    using C = PAVOCarousel;
    // The strings are the names that key-value coding and scripts use, so renaming one breaks
    // stored projects and scripts even though the C++ still builds. carouselItemWidth needs the
    // cast because it is overloaded: the getter takes no argument, the delegate method takes the
    // carousel. The exposed list is separate from the registrations, so a new property must be
    // added to both if scripts are to see it.
    b.classMethod("defaultProperties", &C::defaultProperties)
        .property("runtimeInstance", &C::runtimeInstance, &C::setRuntimeInstance, "&")
        .property("dataSet", &C::dataSet, &C::setDataSet, "&,N")
        .property("dataSetID", &C::dataSetID, &C::setDataSetID, "N")
        .property("cellView", &C::cellView, &C::setCellView, "&,N")
        .property("type", &C::type, &C::setType, "N")
        .property("vertical", &C::vertical, &C::setVertical, "N")
        .property("perspective", &C::perspective, &C::setPerspective, "N")
        .property("wrap", &C::wrap, &C::setWrap, "N")
        .property("showBackfaces", &C::showBackfaces, &C::setShowBackfaces, "N")
        .property("tilt", &C::tilt, &C::setTilt, "N")
        .property("spacing", &C::spacing, &C::setSpacing, "N")
        .property("fadeRange", &C::fadeRange, &C::setFadeRange, "N")
        .property("fadeMinAlpha", &C::fadeMinAlpha, &C::setFadeMinAlpha, "N")
        .readonlyProperty("fadeMin", &C::fadeMin, "N")
        .readonlyProperty("fadeMax", &C::fadeMax, "N")
        .property("carouselItemWidth", static_cast<double (C::*)() const>(&C::carouselItemWidth),
                  &C::setCarouselItemWidth, "N")
        .property("carouselItemHeight", &C::carouselItemHeight, &C::setCarouselItemHeight, "N")
        .property("placeholdersCount", &C::placeholdersCount, &C::setPlaceholdersCount, "N")
        .property("itemHasReflection", &C::itemHasReflection, &C::setItemHasReflection, "N")
        .property("itemBorderWidth", &C::itemBorderWidth, &C::setItemBorderWidth, "N")
        .property("itemReflectionGap", &C::itemReflectionGap, &C::setItemReflectionGap, "N")
        .property("itemReflectionAlpha", &C::itemReflectionAlpha, &C::setItemReflectionAlpha, "N")
        .property("itemReflectionScale", &C::itemReflectionScale, &C::setItemReflectionScale, "N")
        .property("itemBackgroundColor", &C::itemBackgroundColor, &C::setItemBackgroundColor, "&,N")
        .property("carouselBackground", &C::carouselBackground, &C::setCarouselBackground, "&,N")
        .readonlyProperty("currentItemIndex", &C::currentItemIndex, "N")
        .method("newCellView", &C::newCellView)
        .method("setDynamicValuesToCellView:forItemAtIndex:", &C::setDynamicValuesToCellView_forItemAtIndex)
        .method("sendDidSelectItemAtIndex:", &C::sendDidSelectItemAtIndex)
        .method("addDataSetTargetAction", &C::addDataSetTargetAction)
        .method("removeDataSetTargetAction", &C::removeDataSetTargetAction)
        .method("executeEvent:arg:view:", &C::executeEvent_arg_view)
        .method("brindleBlacken", &C::brindleBlacken)
        .method("setNeedsToReloadControl", &C::setNeedsToReloadControl)
        .method("reloadIfNeeded:", &C::reloadIfNeeded)
        .method("reload:", &C::reload)
        .method("dataSetUpdateAction:", &C::dataSetUpdateAction)
        .method("dataSetUpdateViewAction:indexPath:", &C::dataSetUpdateViewAction_indexPath)
        .method("scrollToItemAtIndex:animated:", &C::scrollToItemAtIndex_animated)
        .protocol<CarouselViewDataSource>()
        .protocol<CarouselViewDelegate>()
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVODataSetProtocol>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("Carousel", {"runtimeInstance",
                              "dataSet",
                              "dataSetID",
                              "cellView",
                              "type",
                              "vertical",
                              "perspective",
                              "wrap",
                              "showBackfaces",
                              "tilt",
                              "spacing",
                              "carouselItemWidth",
                              "carouselItemHeight",
                              "placeholdersCount",
                              "itemHasReflection",
                              "currentItemIndex",
                              "scrollToItemAtIndex:animated:",
                              "reload:",
                              "setNeedsToReloadControl",
                              "fadeRange",
                              "fadeMinAlpha",
                              "fadeMin",
                              "fadeMax",
                              "itemBorderWidth",
                              "itemReflectionGap",
                              "itemReflectionAlpha",
                              "itemReflectionScale",
                              "itemBackgroundColor",
                              "carouselBackground"});
}

// Builds a new dictionary on each call, so a caller may change its copy. These values differ from
// the state init leaves: init sets an item width of 0 and no placeholders, while this gives 100
// and 9.
Ref<NSMutableDictionary> PAVOCarousel::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    auto number = [&](const char *key, double v) {
        d->setObject_forKey(NSNumber::numberWithDouble(v), NSString::fromUTF8(key));
    };
    d->setObject_forKey(pavo::views::defaultFrame(200, 200), pavo::views::frameKey());
    d->setObject_forKey(NSNumber::numberWithInt(8), "type"_ns);
    number("perspective", 0.5);
    // The two offsets are written as text under keys that are not registered properties;
    // setValue_forUndefinedKey turns the text back into a size.
    d->setObject_forKey(NSStringFromCGSize(CGSizeMake(0, 0)), "contentOffsetString"_ns);
    d->setObject_forKey(NSStringFromCGSize(CGSizeMake(0, 0)), "viewpointOffsetString"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "wrap"_ns);
    d->setObject_forKey(NSNumber::numberWithBool(YES), "showBackfaces"_ns);
    number("carouselItemWidth", 100);
    number("carouselItemHeight", 100);
    d->setObject_forKey(NSNumber::numberWithInt(9), "placeholdersCount"_ns);
    number("tilt", 0.9);
    number("spacing", 1);
    // fadeLeft and fadeRight are not properties either. They end up in settings_.fadeMin and
    // settings_.fadeMax through setValue_forUndefinedKey.
    number("fadeLeft", 5);
    number("fadeRight", 5);
    number("fadeRange", 1);
    number("fadeMinAlpha", 0);
    number("itemReflectionGap", 4);
    number("itemReflectionAlpha", 0.5);
    number("itemReflectionScale", 0.5);
    return d;
}

// Returns null if the base initialiser fails, before any of the fields are touched. Otherwise the
// view becomes its own data source and delegate, which is why the item and event methods below are
// called on this same object.
Ref<NSObject> PAVOCarousel::init() {
    if (!CarouselView::initWithFrame(CGRect{{0, 0}, {200, 200}})) return nullptr;
    placeholdersCount_ = 0;
    settings_.wrap = true;
    itemWidth_ = 0;
    setOpaque(NO);
    setBackgroundColor(nullptr);
    setDataSource(this);
    setDelegate(this);
    setClipsToBounds(YES);
    list_.setCellTemplateID(pavo::views::kNoCellTemplate);
    return Ref<NSObject>(this);
}

// ---- the list contract ----

void PAVOCarousel::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // The local reference keeps the carousel alive until the call ends, even if swapping the
    // runtime instance drops the other references to it. The flag tells the list whether the view
    // is in a window at this moment.
    Ref<PAVOCarousel> keep(this);
    list_.setRuntimeInstance(runtimeInstance, window() != nullptr);
}

// A reload is requested only when the list reports true, so a call that attaches nothing costs no
// reload.
void PAVOCarousel::addDataSetTargetAction() {
    if (list_.addDataSetTargetAction()) setNeedsToReloadControl();
}

// Forwards an event raised inside an item's custom view, adding the cell and its item index. The
// cell comes from the back link that newCellView sets with setCell. Without a cell the index sent
// is 0, which is also the index of the first item, so the cell argument is what tells the two
// apart.
void PAVOCarousel::executeEvent_arg_view(NSString *name, void *arg, NSObject *view) {
    auto *custom = dynamic_cast<PAVOCustomView *>(view);
    Ref<NSObject> cell = custom ? custom->cell() : nullptr;
    auto *cellView = dynamic_cast<UIView *>(cell.get());
    // The index of the item view holding the cell: the reflection view when it sits in one.
    const NSInteger index = cellView ? indexOfItemViewOrSubview(cellView) : 0;
    list_.forwardEvent(name, arg, cell, {index});
}

// Marks the script objects this view keeps in use, for the script collector. It walks the list's
// allocated views rather than the subviews, so a view recorded there is reached whether or not it
// is in the hierarchy at the time. Nothing is marked before the runtime instance has its
// container.
void PAVOCarousel::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->containerInited()) return;
    for (const Ref<NSObject> &v : list_.allocatedViews()) {
        auto *custom = dynamic_cast<PAVOCustomView *>(v.get());
        if (!custom) continue;
        // The cell and the custom view inside it each have a script instance of their own, so both
        // have to be marked.
        if (auto *cell = dynamic_cast<PAVOCellProtocol *>(custom->cell().get()))
            list_.gray(cell->brindleInstance());
        if (Ref<PAVORuntimeInstance> cri = custom->runtimeInstance()) list_.gray(cri->instance());
    }
    // The loop covers item content only; the ordinary subviews are handled by this call.
    UIView_PAVOViews::blackenSubviews(this);
}

// ---- items ----

void PAVOCarousel::setCellView(PAVOCustomView *view) {
    cellView_ = view;
    // Null just clears the field: no container is set up and no reload is requested.
    if (!view) return;
    view->setContainer(this);
    // The container is initialised at most once, so a view whose runtime instance is already set
    // up can be assigned again without repeating that work.
    if (Ref<PAVORuntimeInstance> ri = view->runtimeInstance())
        if (!ri->containerInited()) ri->initContainer(view);
    setNeedsToReloadControl();
}

// Makes a cell and, if the template ID names a custom view, an instance of that view inside it.
// The caller gets a cell in every case: with no such template, or when the instance can't be made,
// it is returned without a custom view.
Ref<PAVOCarouselCell> PAVOCarousel::newCellView() {
    Ref<PAVOCarouselCell> cell = pavo::objc::cast<PAVOCarouselCell>(PAVOCarouselCell::alloc()->init());
    const uint32_t templateID = list_.cellTemplateID();
    if (!pavo::views::isCustomViewTemplate(templateID)) return cell;
    Ref<PAVOCustomView> instance =
        pavo::views::makeItemInstance(list_, templateID, cellView_, runtimeInstance(), true);
    if (!instance) return cell;
    // Links the instance back to its cell; executeEvent_arg_view depends on this to find which
    // item an event came from. The opposite link, from cell to instance, is made by setCustomView.
    instance->setCell(cell);
    instance->setContainer(this);
    cell->setCustomView(instance);
    instance->setClipsToBounds(YES);
    return cell;
}

// Undoes the wrapping done by reflect: a cell is returned as it is, a reflection view yields its
// first subview if that is a cell. Null and other views, such as a placeholder image view, give
// null, so callers may pass the result of itemViewAtIndex directly.
Ref<PAVOCarouselCell> PAVOCarousel::cellInView(UIView *view) {
    if (auto *cell = dynamic_cast<PAVOCarouselCell *>(view)) return Ref<PAVOCarouselCell>(cell);
    if (dynamic_cast<ReflectionView *>(view)) {
        Ref<NSArray> subviews = view->subviews();
        if (subviews && subviews->count())
            return Ref<PAVOCarouselCell>(dynamic_cast<PAVOCarouselCell *>(subviews->objectAtIndex(0)));
    }
    return nullptr;
}

void PAVOCarousel::setDynamicValuesToCellView_forItemAtIndex(UIView *view, NSInteger index) {
    auto *cell = dynamic_cast<PAVOCarouselCell *>(view);
    // Only a bare cell is accepted. A reflection view is ignored, so callers unwrap it with
    // cellInView first.
    if (!cell) return;
    // Without a data set every value is nil.
    list_.fillRow(cell, list_.cellTemplateID() != 0 ? cell->customView().get() : nullptr, index);
}

// Puts content inside a reflection view, reusing the given one if it is of that type and making a
// new one otherwise, null included.
Ref<UIView> PAVOCarousel::reflect(UIView *content, UIView *reused) {
    Ref<ReflectionView> mirror(dynamic_cast<ReflectionView *>(reused));
    if (!mirror) {
        mirror = ReflectionView::alloc();
        mirror->initWithFrame(content->bounds());
    }
    // Size and reflection settings are applied every time, because a reused mirror may still carry
    // those of an earlier pass.
    mirror->setFrame(content->bounds());
    mirror->setReflectionGap(reflectionGap_);
    mirror->setReflectionAlpha(reflectionAlpha_);
    mirror->setReflectionScale(reflectionScale_);
    // Moves the content to the mirror's origin while keeping its size; a frame left from an
    // earlier place would shift it inside the mirror.
    content->setFrame(content->bounds());
    mirror->addSubview(content);
    return mirror;
}

// Builds or recycles the view for one item. The view offered for reuse may be a bare cell, a
// mirror around a cell, or something unusable, depending on whether reflection was on when it was
// made. The steps are to recover the cell, size and style it, fill it from its row, and wrap it
// last.
Ref<UIView> PAVOCarousel::carousel_viewForItemAtIndex_reusingView(CarouselView *, NSInteger index,
                                                                  UIView *view) {
    Ref<PAVOCarousel> hold(this);
    Ref<PAVOCarouselCell> cell;
    Ref<UIView> keptMirror;
    if (auto *reused = dynamic_cast<PAVOCarouselCell *>(view)) {
        cell = Ref<PAVOCarouselCell>(reused);
    } else if (dynamic_cast<ReflectionView *>(view)) {
        cell = cellInView(view);
        keptMirror = Ref<UIView>(view);
        // The cell is taken out of its mirror because reflection may have been turned off since;
        // it is then returned alone and must not still have the old mirror as parent.
        if (cell) cell->removeFromSuperview();
    }
    if (!cell) cell = newCellView();
    cell->setFrame(CGRect{{0, 0}, {CGFloat(itemWidth_), CGFloat(itemHeight_)}});
    if (itemBackgroundColor_) cell->setBackgroundColor(itemBackgroundColor_);
    cell->layer()->setBorderWidth(itemBorderWidth_);
    // Filling comes before wrapping because the method takes the cell itself, not a mirror.
    setDynamicValuesToCellView_forItemAtIndex(cell, index);
    if (itemHasReflection_) return reflect(cell, keptMirror);
    return cell;
}

// Works like the item method but with an image view. Here an old mirror is only searched for its
// image and then dropped, since reflect is given null and makes a new one.
Ref<UIView> PAVOCarousel::carousel_placeholderViewAtIndex_reusingView(CarouselView *, NSInteger,
                                                                      UIView *view) {
    Ref<UIImageView> image(dynamic_cast<UIImageView *>(view));
    if (!image && dynamic_cast<ReflectionView *>(view)) {
        Ref<NSArray> subviews = view->subviews();
        if (subviews && subviews->count())
            image = Ref<UIImageView>(dynamic_cast<UIImageView *>(subviews->objectAtIndex(0)));
        // Detaches the image so that it can be returned bare or placed in a new mirror.
        if (image) image->removeFromSuperview();
    }
    if (!image) {
        image = UIImageView::alloc();
        image->initWithFrame(CGRectZero);
        image->setImage(placeholderImage_);
    }
    image->setFrame(CGRect{{0, 0}, {CGFloat(itemWidth_), CGFloat(itemHeight_)}});
    image->setBackgroundColor(itemBackgroundColor_);
    image->layer()->setBorderWidth(itemBorderWidth_);
    if (itemHasReflection_) return reflect(image, nullptr);
    return image;
}

// Without a data set the placeholder count stands in for the rows, so the carousel still shows
// items, filled with nil values. With a count of 9, no data set gives 9 items; a data set of 3
// rows gives 3, and one of 0 rows gives none.
NSInteger PAVOCarousel::numberOfItemsInCarousel(CarouselView *) {
    if (!list_.dataSet()) return NSInteger(placeholdersCount_);
    return list_.rowCount();
}

// Settings are looked up at the time of the call, with the carousel's own default passed along.
CGFloat PAVOCarousel::carousel_valueForOption_withDefault(CarouselView *, NSInteger option, CGFloat value) {
    return CGFloat(pavo::views::carouselOptionValue(settings_, long(option), double(value)));
}

// The delegate's answer is the item's extent along the scrolling axis, not always its width. Items
// 100 wide and 60 high give 100 in a horizontal carousel and 60 in a vertical one. Zero or
// negative sizes give 0.
CGFloat PAVOCarousel::carouselItemWidth(CarouselView *) {
    const double along = isVertical() ? itemHeight_ : itemWidth_;
    return along > 0 ? CGFloat(along) : 0;
}

// ---- events ----

void PAVOCarousel::fireForItem(const char *event, NSInteger index) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Without a handler the method ends here, before the collector is paused or a cell is looked
    // up.
    if (!pavo::views::hasEvent(ri, event)) return;
    // The cell's script value is held only in a local variable until the event fires, so the
    // collector stays paused for the rest of this scope. Keep this line ahead of the one that
    // obtains the value.
    pavo::views::ListCollectorPause pause(ri->vm());
    Ref<PAVOCarouselCell> cell = cellInView(itemViewAtIndex(index));
    // If the item has no cell at the moment, the handler gets null for it, but still gets the
    // index.
    brindle_value_t value = cell ? list_.cellInstanceValue(cell) : brindle_value_from_null();
    pavo::views::fireWithArgs(ri, this, event, {value, brindle_value_from_int(index)});
}

void PAVOCarousel::sendDidSelectItemAtIndex(NSInteger index) {
    fireForItem("DidSelectCell", index);
}

void PAVOCarousel::carouselDidEndScrollingAnimation(CarouselView *) {
    // Only the settling that follows a user's drag is reported.
    if (!wasDragging_) return;
    // Cleared before the event fires, so a scroll started by the handler does not count as the end
    // of the same drag.
    wasDragging_ = NO;
    fireForItem("DidScrollToCell", currentItemIndex());
}

// currentItemIndex is registered read-only and has no setter here that could notify observers, so
// the pair of calls is made by hand.
void PAVOCarousel::carouselCurrentItemIndexDidChange(CarouselView *) {
    willChangeValueForKey("currentItemIndex"_ns);
    didChangeValueForKey("currentItemIndex"_ns);
}

// ---- settings ----

void PAVOCarousel::setType(NSInteger type) {
    // Setting the current type again does nothing. The this-> is needed because the parameter
    // hides the getter of the same name.
    if (type != this->type()) CarouselView::setType(type);
}

void PAVOCarousel::setWrap(BOOL wrap) {
    store(settings_.wrap, bool(wrap));
}
void PAVOCarousel::setShowBackfaces(BOOL show) {
    store(settings_.showBackfaces, bool(show));
}
void PAVOCarousel::setTilt(double v) {
    store(settings_.tilt, v);
}
void PAVOCarousel::setSpacing(double v) {
    store(settings_.spacing, v);
}
void PAVOCarousel::setFadeRange(double v) {
    store(settings_.fadeRange, v);
}
void PAVOCarousel::setFadeMinAlpha(double v) {
    store(settings_.fadeMinAlpha, v);
}
void PAVOCarousel::setCarouselItemWidth(double v) {
    store(itemWidth_, v);
}
void PAVOCarousel::setCarouselItemHeight(double v) {
    store(itemHeight_, v);
}
void PAVOCarousel::setPlaceholdersCount(NSUInteger count) {
    // Requests a reload even if the count is unchanged. numberOfItemsInCarousel uses the count
    // only while there is no data set.
    placeholdersCount_ = count;
    setNeedsToReloadControl();
}
void PAVOCarousel::setItemHasReflection(BOOL reflection) {
    store(itemHasReflection_, reflection);
}
void PAVOCarousel::setItemBorderWidth(double v) {
    store(itemBorderWidth_, v);
}
void PAVOCarousel::setItemReflectionGap(double v) {
    store(reflectionGap_, v);
}
void PAVOCarousel::setItemReflectionAlpha(double v) {
    store(reflectionAlpha_, v);
}
void PAVOCarousel::setItemReflectionScale(double v) {
    store(reflectionScale_, v);
}
void PAVOCarousel::setItemBackgroundColor(UIColor *color) {
    // Two nulls count as the same, as do two equal colours held in different objects; neither case
    // causes a reload.
    const bool same = color ? color->isEqual(itemBackgroundColor_.get()) : !itemBackgroundColor_;
    if (same) return;
    itemBackgroundColor_ = color;
    setNeedsToReloadControl();
}

// ---- reloads ----

void PAVOCarousel::dataSetUpdateAction(NSObject *) {
    setNeedsToReloadControl();
}

// Refreshes one row without a reload. The carousel has a single section, so paths in section 1 or
// above are ignored. A row with no item view now is skipped too; it is filled when the carousel
// next asks for its view.
void PAVOCarousel::dataSetUpdateViewAction_indexPath(NSObject *, NSObject *indexPath) {
    auto *path = dynamic_cast<NSIndexPath *>(indexPath);
    if (!path || path->section() >= 1) return;
    Ref<UIView> view = itemViewAtIndex(path->row());
    if (Ref<PAVOCarouselCell> cell = view ? cellInView(view) : nullptr)
        setDynamicValuesToCellView_forItemAtIndex(cell, path->row());
}

// ---- key-value coding ----

void PAVOCarousel::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // Takes the project's stored keys that have no property of their own. Most branches return
    // once the key is handled; what is left goes to the shared property helper. A null key matches
    // none of the names and also ends up there.
    const std::string k = key ? key->utf8() : std::string();
    if (k == "placeholderImageID") {
        placeholderImage_ = UIImage_MKProject::imageWithNumberID_runtime(value, nullptr);
        return setNeedsToReloadControl();
    }
    if (k == "contentOffsetString" || k == "viewpointOffsetString") {
        CGSize size{};
        // A value that is neither text nor a boxed size leaves the offset as it was, and the key
        // still counts as handled.
        if (!carouselSizeFrom(value, &size)) return;
        if (k == "contentOffsetString")
            setContentOffset(size);
        else
            setViewpointOffset(size);
        return;
    }
    if (k == "itemBackgroundColorValue") {
        // The raw value is kept beside the colour made from it, so that reading the key gives back
        // what was stored. Setting itemBackgroundColor directly does not change this raw value.
        itemBackgroundValue_ = value;
        return setItemBackgroundColor(UIColor_MKProject::colorWithValue_runtime(value, nullptr));
    }
    if (k == "fadeLeft") {
        // The left range is stored with its sign turned, and valueForUndefinedKey turns it back: a
        // fadeMin of -5 reads as a fadeLeft of 5. fadeRight is stored and read unchanged.
        settings_.fadeMin = pavo::views::fadeMinFromFadeLeft(carouselNumberOf(value));
        return;
    }
    if (k == "fadeRight") {
        settings_.fadeMax = carouselNumberOf(value);
        return;
    }
    if (k == "CLASS_TEMPLATE_ID") {
        list_.setCellTemplateID(pavo::project::objectIDOf(value, pavo::views::kNoCellTemplate));
        return setNeedsToReloadControl();
    }
    if (k == "dataSetKeyPath") {
        // A value that isn't text becomes a null key path.
        list_.setBaseKeyPath(dynamic_cast<NSString *>(value));
        return setNeedsToReloadControl();
    }
    // The value passed is not kept; reading these keys asks the list for its project key path
    // instead.
    if (k == "cellImage" || k == "cellIdentifier") return setNeedsToReloadControl();
    // A key the cell template exposes affects the cells, hence the reload. There is no return
    // here, because the value still has to be stored by the helper below.
    if (list_.cellTemplateID() != 0 && pavo::views::templateExposes(list_.cellTemplateID(), key))
        setNeedsToReloadControl();
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

Ref<NSObject> PAVOCarousel::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    // Reads as 0 when there is no placeholder image.
    if (k == "placeholderImageID")
        return NSNumber::numberWithUnsignedInt(placeholderImage_ ? pavo::bridge::objectIDOf(placeholderImage_)
                                                                 : 0);
    // Offsets are returned as text, a form the setter accepts, so a value that is read can be
    // written back.
    if (k == "contentOffsetString") return NSStringFromCGSize(contentOffset());
    if (k == "viewpointOffsetString") return NSStringFromCGSize(viewpointOffset());
    if (k == "itemBackgroundColorValue") return itemBackgroundValue_;
    if (k == "fadeLeft") return NSNumber::numberWithDouble(-settings_.fadeMin);
    if (k == "fadeRight") return NSNumber::numberWithDouble(settings_.fadeMax);
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(list_.cellTemplateID());
    if (k == "dataSetKeyPath") return list_.baseKeyPath();
    if (k == "cellImage" || k == "cellIdentifier") return list_.projectKeyPath(key);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// ---- window ----

void PAVOCarousel::willMoveToWindow(UIWindow *window) {
    // Keeps the view alive through the whole move, since the calls below may drop other references
    // to it.
    Ref<PAVOCarousel> hold(this);
    if (window) {
        // The container is set up before the data set is attached, because attaching can request a
        // reload.
        list_.initContainerOnce();
        addDataSetTargetAction();
    } else {
        // Outside a window the view neither listens to its data set nor keeps a reload waiting.
        // Coming back attaches it again through addDataSetTargetAction.
        list_.removeDataSetTargetAction();
        list_.cancelPendingReload();
    }
    CarouselView::willMoveToWindow(window);
}
