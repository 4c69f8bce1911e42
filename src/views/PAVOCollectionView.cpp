/*
 * Shows the rows of a data set as a grid whose cells each host an instance of a custom-view
 * template, and lets the script hear or answer the view's delegate calls. Settings arrive as
 * key-value writes: they land in fields, are pushed to the current layout if it takes them, and so
 * survive a change of layout. Changes of data or template ask the list contract for a reload,
 * after which the platform pulls counts, sizes and cells through the data source methods. Entering
 * a window attaches the data set and requests a reload; leaving it detaches the data set and
 * cancels a pending one.
 */
#include "views/PAVOCollectionView.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "bridge/PAVOPropertyHelper.h"
#include "bridge/bridge.h"
#include "brindle/brindle_vm.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKObjectIDValue.h"
#include "project/MKProject.h"
#include "project/UIColor_MKProject.h"
#include "project/UIImage_MKProject.h"
#include "views/PAVOControlSupport.h"
#include "views/PAVOGradient.h"
#include "views/PAVOListCellSupport.h"
#include "views/UIView_PAVOViews.h"

#include <string>

PAVO_OBJC_REGISTER(PAVOCollectionView)

namespace {

// These two names tie the registrations in the initialiser to the dequeues for section headers and
// footers. Both places must use the same text, because the platform raises an exception for an
// identifier that was not registered.
const char *const kHeaderView = "HeaderView";
const char *const kFooterView = "FooterView";

// A boxed size or the platform's size text; NO for anything else.
bool collectionSizeFrom(NSObject *value, CGSize *out) {
    // Text is accepted whatever it holds: "{78, 78}" gives 78 by 78, while text the platform
    // cannot parse gives a zero size and still counts as a value.
    if (auto *text = dynamic_cast<NSString *>(value)) {
        *out = CGSizeFromString(text);
        return true;
    }
    auto *boxed = dynamic_cast<NSValue *>(value);
    // A number is also an `NSValue` on this platform, so it has to be turned away explicitly; it
    // holds no size to unbox.
    if (!boxed || dynamic_cast<NSNumber *>(value)) return false;
    *out = boxed->CGSizeValue();
    return true;
}

// Boxed edge insets or "{top, left, bottom, right}".
bool collectionInsetsFrom(NSObject *value, UIEdgeInsets *out) {
    if (auto *text = dynamic_cast<NSString *>(value)) {
        // Read in the order top, left, bottom, right: "{1, 2, 3, 4}" gives top 1, left 2, bottom 3
        // and right 4. The indexing relies on `numbersInText` returning at least the four entries
        // asked for.
        std::vector<double> n = pavo::uikit::numbersInText(text->utf8(), 4);
        *out = UIEdgeInsets{CGFloat(n[0]), CGFloat(n[1]), CGFloat(n[2]), CGFloat(n[3])};
        return true;
    }
    auto *boxed = dynamic_cast<NSValue *>(value);
    // As with sizes, a plain number passes the `NSValue` cast and must be refused here.
    if (!boxed || dynamic_cast<NSNumber *>(value)) return false;
    *out = boxed->UIEdgeInsetsValue();
    return true;
}

// Stored project values may be numbers or their text.
double collectionFloatOf(NSObject *value) {
    // Goes through single precision even though the result is a double, so 0.1 comes back as
    // roughly 0.100000001. Null and other types end at 0.
    if (auto *n = dynamic_cast<NSNumber *>(value)) return double(n->floatValue());
    if (auto *s = dynamic_cast<NSString *>(value)) return double(s->floatValue());
    return 0;
}

// Null or a value of another type gives 0, which for "layoutType" means the plain flow layout and
// for "canPerformAction" means that no edit action is allowed.
NSInteger collectionIntegerOf(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->integerValue();
    if (auto *s = dynamic_cast<NSString *>(value)) return s->integerValue();
    return 0;
}

bool collectionBoolOf(NSObject *value) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) return n->boolValue();
    // The platform's rule for text applies: "YES", "true" and "1" are true, "NO" and "0" are
    // false.
    if (auto *s = dynamic_cast<NSString *>(value)) return s->boolValue();
    return false;
}

} // namespace

void PAVOCollectionView::registerClass(pavo::objc::ClassBuilder<PAVOCollectionView> &b) {
    using C = PAVOCollectionView;
    // Settings such as "itemSize" or "scrollDirection" are not registered as properties here. They
    // are reached through the undefined-key methods further down, so a new setting needs a branch
    // in both of those.
    b.classMethod("defaultProperties", &C::defaultProperties)
        .classMethod("cellIdentifierForCellType:", &C::cellIdentifierForCellType)
        .property("runtimeInstance", &C::runtimeInstance, &C::setRuntimeInstance, "&")
        .property("dataSet", &C::dataSet, &C::setDataSet, "&,N")
        .property("dataSetID", &C::dataSetID, &C::setDataSetID, "N")
        .property("cellView", &C::cellView, &C::setCellView, "&,N")
        .method("addDataSetTargetAction", &C::addDataSetTargetAction)
        .method("removeDataSetTargetAction", &C::removeDataSetTargetAction)
        .method("executeEvent:arg:view:", &C::executeEvent_arg_view)
        .method("brindleBlacken", &C::brindleBlacken)
        .method("setNeedsToReloadControl", &C::setNeedsToReloadControl)
        .method("reloadIfNeeded:", &C::reloadIfNeeded)
        .method("reload:", &C::reload)
        .method("dataSetUpdateAction:", &C::dataSetUpdateAction)
        .method("dataSetUpdateItemAction:indexPath:", &C::dataSetUpdateItemAction_indexPath)
        .method("scrollViewDidScroll:", &C::scrollViewDidScroll)
        .method("scrollViewDidEndDragging:willDecelerate:", &C::scrollViewDidEndDragging_willDecelerate)
        .method("scrollViewDidEndDecelerating:", &C::scrollViewDidEndDecelerating)
        .protocol<UICollectionViewDataSource>()
        .protocol<UICollectionViewDelegate>()
        .protocol<UICollectionViewDelegateFlowLayout>()
        .protocol<UICollectionViewDelegateBalancedFlowLayout>()
        .protocol<PAVOIDEProtocol>()
        .protocol<PAVOIntrospection>()
        .protocol<PAVODataSetProtocol>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("CollectionView",
                 {"runtimeInstance", "dataSet", "dataSetID", "cellView", "reload:", "contentOffset",
                  "setContentOffset:animated:", "+cellIdentifierForCellType:", "setNeedsToReloadControl"});
}

Ref<NSMutableDictionary> PAVOCollectionView::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(pavo::views::defaultFrame(375, 215), pavo::views::frameKey());
    // Type 1 is the balanced layout in `switchLayout`. The initialiser starts with a plain flow
    // layout, so applying this default replaces the layout object.
    d->setObject_forKey(NSNumber::numberWithInt(1), "layoutType"_ns);
    d->setObject_forKey(NSNumber::numberWithFloat(2.0f), "minimumInteritemSpacing"_ns);
    d->setObject_forKey(NSNumber::numberWithFloat(2.0f), "minimumLineSpacing"_ns);
    // Used by the plain flow layout only; the balanced one takes "preferredRowSize" instead. Both
    // are given so that either layout finds its setting.
    d->setObject_forKey(NSValue::valueWithCGSize(CGSizeMake(78, 78)), "itemSize"_ns);
    d->setObject_forKey(NSNumber::numberWithFloat(0.0f), "preferredRowSize"_ns);
    d->setObject_forKey(NSValue::valueWithCGSize(CGSizeMake(0, 0)), "headerReferenceSize"_ns);
    d->setObject_forKey(NSValue::valueWithCGSize(CGSizeMake(0, 0)), "footerReferenceSize"_ns);
    d->setObject_forKey(NSNumber::numberWithInt(0), "scrollDirection"_ns);
    d->setObject_forKey(NSValue::valueWithUIEdgeInsets(UIEdgeInsets{0, 0, 0, 0}), "sectionInset"_ns);
    return d;
}

Ref<NSString> PAVOCollectionView::cellIdentifierForCellType(uint32_t templateID) {
    // The identifier is the ID in decimal, so template 42 uses "42". Registration and dequeue both
    // build it here and therefore agree.
    return NSString::fromUTF8(std::to_string(static_cast<unsigned long>(templateID)));
}

Ref<NSObject> PAVOCollectionView::init() {
    // The platform refuses to create a collection view without a layout, so a plain flow layout is
    // supplied at once; `switchLayout` can replace it later.
    Ref<UICollectionViewFlowLayout> flow = UICollectionViewFlowLayout::alloc();
    return initWithFrame_collectionViewLayout(CGRectZero, flow);
}

Ref<UICollectionView> PAVOCollectionView::initWithFrame_collectionViewLayout(CGRect frame,
                                                                             UICollectionViewLayout *layout) {
    if (!UICollectionView::initWithFrame_collectionViewLayout(frame, layout)) return nullptr;
    setDataSource(this);
    setDelegate(this);
    setBackgroundColor(nullptr);
    // Only the identifier for ID 0 is registered up front. Others are registered when
    // "CLASS_TEMPLATE_ID" is written, or at the first dequeue that fails.
    registerClass_forCellWithReuseIdentifier(PAVOCollectionViewCell::class_(), cellIdentifierForCellType(0));
    registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
        UICollectionReusableView::class_(), NSString::fromUTF8(UICollectionElementKindSectionHeader),
        NSString::fromUTF8(kHeaderView));
    registerClass_forSupplementaryViewOfKind_withReuseIdentifier(
        UICollectionReusableView::class_(), NSString::fromUTF8(UICollectionElementKindSectionFooter),
        NSString::fromUTF8(kFooterView));
    showsIndicator_ = YES;
    // The menu starts off while all three edit actions are already allowed. Without script
    // handlers, turning on "shouldShowMenu" is therefore enough to offer cut, copy and paste.
    showsMenu_ = NO;
    allowedActions_ = kActionCut | kActionCopy | kActionPaste;
    // Marks the template as not chosen yet; `setCellView` tests for this value before it takes the
    // ID from the view it is given.
    list_.setCellTemplateID(pavo::views::kNoCellTemplate);
    return Ref<UICollectionView>(this);
}

// ---- the list contract ----

Ref<PAVORuntimeInstance> PAVOCollectionView::runtimeInstance() const {
    return list_.runtimeInstance();
}

void PAVOCollectionView::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    // Holds the view until the method returns, in case letting go of the old runtime instance
    // drops the last other reference to it.
    Ref<PAVOCollectionView> keep(this);
    if (list_.runtimeInstance().get() == runtimeInstance) return;
    // The template instance stops running scripts of a list that lost its own.
    if (!runtimeInstance && cellView_) cellView_->setRuntimeInstance(nullptr);
    list_.setRuntimeInstance(runtimeInstance, window() != nullptr);
}

void PAVOCollectionView::addDataSetTargetAction() {
    if (list_.addDataSetTargetAction()) setNeedsToReloadControl();
}

// Traces an event from inside an item back to its place in the grid: custom view to cell, cell to
// index path. The platform knows a path only for cells currently displayed. Where no path is
// found, the event goes out with section 0 and item 0.
void PAVOCollectionView::executeEvent_arg_view(NSString *name, void *arg, NSObject *view) {
    auto *custom = dynamic_cast<PAVOCustomView *>(view);
    Ref<NSObject> cell = custom ? custom->cell() : nullptr;
    Ref<NSIndexPath> path =
        cell ? indexPathForCell(dynamic_cast<UICollectionViewCell *>(cell.get())) : nullptr;
    list_.forwardEvent(name, arg, cell, {path ? path->section() : 0, path ? path->item() : 0});
}

// Tells the script collector which instances the items still use. For each allocated custom view
// that is the instance of its cell and the instance of its own runtime; without this the collector
// could free them while native views still point at them. Nothing is marked until the list's own
// container has been initialised.
void PAVOCollectionView::brindleBlacken() {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->containerInited()) return;
    for (const Ref<NSObject> &v : list_.allocatedViews()) {
        auto *custom = dynamic_cast<PAVOCustomView *>(v.get());
        if (!custom) continue;
        if (auto *cell = dynamic_cast<PAVOCellProtocol *>(custom->cell().get()))
            list_.gray(cell->brindleInstance());
        if (Ref<PAVORuntimeInstance> cri = custom->runtimeInstance()) list_.gray(cri->instance());
    }
    // The loop covers the allocated item views only; the list's ordinary subviews are handled by
    // this call.
    UIView_PAVOViews::blackenSubviews(this);
}

void PAVOCollectionView::setCellView(PAVOCustomView *view) {
    if (cellView_.get() == view) return;
    // Clearing the template view asks for no reload and leaves the template ID as it is, so items
    // can still be made from that ID.
    if (!view) {
        cellView_ = nullptr;
        return;
    }
    // The outgoing template view is cut off from its runtime before the reference to it is
    // replaced.
    if (cellView_) cellView_->setRuntimeInstance(nullptr);
    cellView_ = view;
    // The container must be set before the runtime's container is initialised in the next step,
    // which runs only if that has not happened yet.
    view->setContainer(this);
    if (Ref<PAVORuntimeInstance> ri = view->runtimeInstance())
        if (!ri->containerInited()) ri->initContainer(view);
    // The view supplies the template ID only while none has been chosen, so an ID written earlier
    // through "CLASS_TEMPLATE_ID" wins. The ID is stored in the contract, outside any key-value
    // write, so observers of the key have to be notified by hand.
    if (list_.cellTemplateID() == pavo::views::kNoCellTemplate) {
        willChangeValueForKey("CLASS_TEMPLATE_ID"_ns);
        list_.setCellTemplateID(pavo::bridge::objectIDOf(view));
        didChangeValueForKey("CLASS_TEMPLATE_ID"_ns);
    }
    setNeedsToReloadControl();
}

// ---- reloads ----

void PAVOCollectionView::dataSetUpdateAction(NSObject *) {
    // The data set as a whole changed, so no attempt is made to find single items; the contract is
    // asked for a reload.
    setNeedsToReloadControl();
}

// Refreshes one item without a full reload. The limit is the count the view currently shows, not
// the data set's: with 10 items shown, item 9 is reloaded and item 10 is ignored, since the
// platform raises an exception for a path it does not have.
void PAVOCollectionView::dataSetUpdateItemAction_indexPath(NSObject *, NSObject *indexPath) {
    auto *path = dynamic_cast<NSIndexPath *>(indexPath);
    if (!path) return;
    // An item past the current count is not there to reload.
    if (path->section() != 0 || path->item() < 0 || path->item() >= numberOfItemsInSection(0)) return;
    reloadItemsAtIndexPaths(NSArray::arrayWithObjects({path}));
}

// ---- settings ----

void PAVOCollectionView::applyFlowSettings(UICollectionViewLayout *layout) {
    // Copies the stored settings into a layout, so a new one starts with everything written so
    // far. Spacing, header, footer, direction and inset go to both kinds; the item size goes to
    // the plain layout only and the preferred row size to the balanced one only.
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(layout);
    if (!flow) return;
    flow->setMinimumLineSpacing(minimumLineSpacing_);
    flow->setMinimumInteritemSpacing(minimumInteritemSpacing_);
    if (auto *plain = dynamic_cast<UICollectionViewFlowLayout *>(layout)) plain->setItemSize(itemSize_);
    flow->setHeaderReferenceSize(headerReferenceSize_);
    flow->setFooterReferenceSize(footerReferenceSize_);
    flow->setScrollDirection(UICollectionViewScrollDirection(scrollDirection_));
    flow->setSectionInset(sectionInset_);
    if (auto *balanced = dynamic_cast<UICollectionViewBalancedFlowLayout *>(layout))
        balanced->setPreferredRowSize(preferredRowSize_);
}

void PAVOCollectionView::switchLayout(NSInteger type) {
    Ref<UICollectionViewLayout> current = collectionViewLayout();
    // A new layout is built only when the current one is of the other kind, so writing the same
    // type again keeps the layout object. A type other than 0 or 1, say 2, leaves the layout alone
    // but is still stored and read back as 2.
    if (type == 0 && !dynamic_cast<UICollectionViewFlowLayout *>(current.get())) {
        Ref<UICollectionViewFlowLayout> flow = UICollectionViewFlowLayout::alloc();
        // Filled before it is installed, so that the first arrangement already uses the stored
        // settings.
        applyFlowSettings(flow);
        setCollectionViewLayout(flow);
    } else if (type == 1 && !dynamic_cast<UICollectionViewBalancedFlowLayout *>(current.get())) {
        Ref<UICollectionViewBalancedFlowLayout> balanced = UICollectionViewBalancedFlowLayout::alloc();
        applyFlowSettings(balanced);
        setCollectionViewLayout(balanced);
    }
    layoutType_ = NSUInteger(type);
    // The old scroll offset belongs to the previous arrangement, so the view goes back to the
    // origin. This happens on every write of the type, even one that keeps the layout.
    setContentOffset(CGPointMake(0, 0));
}

void PAVOCollectionView::setBackgroundValue(NSObject *value) {
    // The value is kept as written, so reading the key returns the original text, gradient or
    // number and not the image made from it.
    backgroundValue_ = value;
    if (!value) {
        setBackgroundView(nullptr);
        return;
    }
    // One image view is made on first use and then reused. It is attached again on each write
    // because a null value detaches it without discarding it.
    if (!backgroundImageView_) {
        backgroundImageView_ = UIImageView::alloc();
        backgroundImageView_->initWithFrame(bounds());
    }
    setBackgroundView(backgroundImageView_);
    // The picture is made for the size the view has at this moment, and the value's type picks its
    // source: text is a colour, a gradient is drawn, a number names a project image. For other
    // types the image stays null, which clears the previous picture.
    const CGSize size = bounds().size;
    Ref<UIImage> image;
    if (dynamic_cast<NSString *>(value)) {
        Ref<UIColor> colour = UIColor_PAVOKit::colorWithRGBAHexString(value);
        image = UIImage_MKProject::initWithColor_size_text(UIImage::alloc().get(), colour, size, nullptr);
    } else if (dynamic_cast<PAVOGradient *>(value)) {
        image = UIImage_MKProject::initWithGradient_size(UIImage::alloc().get(), value, size);
    } else if (dynamic_cast<NSNumber *>(value)) {
        image = UIImage_MKProject::imageWithNumberID_size_runtime(value, frame().size, nullptr);
    }
    backgroundImageView_->setImage(image);
}

void PAVOCollectionView::applyIndicators() {
    setShowsVerticalScrollIndicator(showsIndicator_);
    setShowsHorizontalScrollIndicator(showsIndicator_);
}

// The platform asks again which optional questions the delegate answers.
void PAVOCollectionView::reattachDelegate() {
    // The null in between makes the second call a real change of delegate and not a repeat of the
    // current one. Both menu settings rely on this.
    setDelegate(nullptr);
    setDelegate(this);
}

// Handles the control's own keys. A typical branch stores the value, hands it to the current
// layout if that layout takes it, and invalidates the layout so that the items are arranged again.
// Keys not listed here go to the shared property helper at the end.
void PAVOCollectionView::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    // A null key becomes empty text, matches no branch and so reaches the helper.
    const std::string k = key ? key->utf8() : std::string();
    auto invalidate = [this] {
        if (Ref<UICollectionViewLayout> l = collectionViewLayout()) l->invalidateLayout();
    };
    // Null when the current layout is not flow-based; the fields are still updated then. This is a
    // plain pointer that the view's layout reference keeps alive, so it must not be used after the
    // layout is replaced. The "layoutType" branch, which can replace it, returns at once.
    auto *flow = dynamic_cast<UICollectionViewFlowLayoutBase *>(collectionViewLayout().get());
    if (k == "layoutType") return switchLayout(collectionIntegerOf(value));
    if (k == "backgroundColorGradientImage") return setBackgroundValue(value);
    if (k == "showIndicator") {
        showsIndicator_ = collectionBoolOf(value) ? YES : NO;
        return applyIndicators();
    }
    if (k == "minimumInteritemSpacing") {
        minimumInteritemSpacing_ = collectionFloatOf(value);
        if (flow) flow->setMinimumInteritemSpacing(minimumInteritemSpacing_);
        return invalidate();
    }
    if (k == "minimumLineSpacing") {
        minimumLineSpacing_ = collectionFloatOf(value);
        if (flow) flow->setMinimumLineSpacing(minimumLineSpacing_);
        return invalidate();
    }
    if (k == "itemSize") {
        // A value that is neither text nor a boxed size leaves the old size in place and triggers
        // no new arrangement.
        if (!collectionSizeFrom(value, &itemSize_)) return;
        // Under the balanced layout the size is only remembered; `applyFlowSettings` delivers it
        // if the plain layout is chosen later.
        if (auto *plain = dynamic_cast<UICollectionViewFlowLayout *>(flow)) {
            plain->setItemSize(itemSize_);
            invalidate();
        }
        return;
    }
    if (k == "preferredRowSize") {
        preferredRowSize_ = collectionFloatOf(value);
        // The mirror image of "itemSize": under the plain layout the value waits in its field
        // until a switch to the balanced one.
        if (auto *balanced = dynamic_cast<UICollectionViewBalancedFlowLayout *>(flow)) {
            balanced->setPreferredRowSize(preferredRowSize_);
            invalidate();
        }
        return;
    }
    if (k == "headerReferenceSize" || k == "footerReferenceSize") {
        // The reference lets both keys share the parsing and the store; the key is tested again
        // only to choose the layout's setter.
        CGSize &slot = k == "headerReferenceSize" ? headerReferenceSize_ : footerReferenceSize_;
        if (!collectionSizeFrom(value, &slot)) return;
        if (flow) {
            if (k == "headerReferenceSize")
                flow->setHeaderReferenceSize(slot);
            else
                flow->setFooterReferenceSize(slot);
        }
        return invalidate();
    }
    if (k == "scrollDirection") {
        scrollDirection_ = collectionIntegerOf(value);
        if (flow) flow->setScrollDirection(UICollectionViewScrollDirection(scrollDirection_));
        invalidate();
        return applyIndicators();
    }
    if (k == "sectionInset") {
        if (!collectionInsetsFrom(value, &sectionInset_)) return;
        if (flow) flow->setSectionInset(sectionInset_);
        return invalidate();
    }
    if (k == "CLASS_TEMPLATE_ID") {
        const uint32_t id = pavo::project::objectIDOf(value, pavo::views::kNoCellTemplate);
        list_.setCellTemplateID(id);
        // Each template gets a reuse identifier of its own, so a recycled cell that still hosts an
        // instance of one template is not handed out for another.
        if (id != 0)
            registerClass_forCellWithReuseIdentifier(PAVOCollectionViewCell::class_(),
                                                     cellIdentifierForCellType(id));
        return setNeedsToReloadControl();
    }
    if (k == "dataSetKeyPath") {
        // Anything but text reaches the contract as null.
        list_.setBaseKeyPath(dynamic_cast<NSString *>(value));
        return setNeedsToReloadControl();
    }
    // The value is not kept in a field. The cell identifier is fetched row by row through
    // `projectValueAt` while cells are filled, and reading these keys back asks the contract.
    if (k == "cellIdentifier" || k == "cellImage") return setNeedsToReloadControl();
    if (k == "cellBackgroundColorValue" || k == "cellSelectedBackgroundColorValue") {
        Ref<UIColor> colour = UIColor_MKProject::colorWithValue_runtime(value, nullptr);
        if (k == "cellBackgroundColorValue")
            cellBackgroundColor_ = colour;
        else
            cellSelectedBackgroundColor_ = colour;
        // The colours are put on cells as these are prepared, so cells already on screen change
        // only when the view asks for them again.
        return reloadData();
    }
    if (k == "shouldShowMenu") {
        showsMenu_ = collectionBoolOf(value) ? YES : NO;
        return reattachDelegate();
    }
    if (k == "canPerformAction") {
        allowedActions_ = NSUInteger(collectionIntegerOf(value));
        return reattachDelegate();
    }
    // A key that the template exposes can change what the items show, so a reload is requested.
    // The write itself goes on to the helper in either case.
    if (list_.cellTemplateID() != 0 && pavo::views::templateExposes(list_.cellTemplateID(), key))
        setNeedsToReloadControl();
    PAVOPropertyHelper::sharedHelper()->setValue_forUndefinedKey_object(value, key, this);
}

// Settings are answered from the stored fields and not from the layout. A preferred row size
// therefore reads back correctly even while the plain layout is in use.
Ref<NSObject> PAVOCollectionView::valueForUndefinedKey(NSString *key) {
    const std::string k = key ? key->utf8() : std::string();
    if (k == "layoutType") return NSNumber::numberWithUnsignedLong(layoutType_);
    if (k == "backgroundColorGradientImage") return backgroundValue_;
    if (k == "showIndicator") return NSNumber::numberWithBool(showsIndicator_);
    if (k == "minimumInteritemSpacing") return NSNumber::numberWithDouble(minimumInteritemSpacing_);
    if (k == "minimumLineSpacing") return NSNumber::numberWithDouble(minimumLineSpacing_);
    if (k == "itemSize") return NSValue::valueWithCGSize(itemSize_);
    if (k == "preferredRowSize") return NSNumber::numberWithDouble(preferredRowSize_);
    if (k == "headerReferenceSize") return NSValue::valueWithCGSize(headerReferenceSize_);
    if (k == "footerReferenceSize") return NSValue::valueWithCGSize(footerReferenceSize_);
    if (k == "scrollDirection") return NSNumber::numberWithLong(scrollDirection_);
    if (k == "sectionInset") return NSValue::valueWithUIEdgeInsets(sectionInset_);
    if (k == "CLASS_TEMPLATE_ID") return NSNumber::numberWithUnsignedInt(list_.cellTemplateID());
    if (k == "dataSetKeyPath") return list_.baseKeyPath();
    // For these four keys the answer is the contract's key path. The colour keys therefore do not
    // return the colours held in the fields.
    if (k == "cellIdentifier" || k == "cellImage" || k == "cellBackgroundColorValue" ||
        k == "cellSelectedBackgroundColorValue")
        return list_.projectKeyPath(key);
    if (k == "shouldShowMenu") return NSNumber::numberWithBool(showsMenu_);
    if (k == "canPerformAction") return NSNumber::numberWithUnsignedLong(allowedActions_);
    return PAVOPropertyHelper::sharedHelper()->valueForUndefinedKey_object(key, this);
}

// ---- items ----

NSInteger PAVOCollectionView::collectionView_numberOfItemsInSection(UICollectionView *, NSInteger) {
    // Item numbers are row numbers: item 3 is filled from row 3. The section argument plays no
    // part in the count.
    return list_.rowCount();
}

// Prepares a cell in a fixed order: dequeue, background views, template instance, row values, and
// only then hosting the instance. A recycled cell goes through the same steps but keeps the
// background views and the instance it already has.
Ref<UICollectionViewCell> PAVOCollectionView::collectionView_cellForItemAtIndexPath(UICollectionView *,
                                                                                    NSIndexPath *indexPath) {
    Ref<PAVOCollectionView> hold(this);
    const uint32_t templateID = list_.cellTemplateID();
    Ref<NSString> reuse = cellIdentifierForCellType(templateID);
    Ref<UICollectionViewCell> dequeued;
    // The platform raises an exception for an unregistered identifier. That can happen when the
    // template ID came from `setCellView`, which registers no cell class. The class is then
    // registered and the dequeue tried once more; a second failure goes to the caller.
    try {
        dequeued = dequeueReusableCellWithReuseIdentifier_forIndexPath(reuse, indexPath);
    } catch (const NSException &) {
        registerClass_forCellWithReuseIdentifier(PAVOCollectionViewCell::class_(), reuse);
        dequeued = dequeueReusableCellWithReuseIdentifier_forIndexPath(reuse, indexPath);
    }
    Ref<PAVOCollectionViewCell> cell(dynamic_cast<PAVOCollectionViewCell *>(dequeued.get()));
    // A cell of a foreign class is returned as it came, with no template instance and no row
    // values.
    if (!cell) return dequeued;
    const CGRect b = cell->bounds();
    const auto fill = UIViewAutoresizing(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Made once per cell and resized with it through the mask. The colours are set outside these
    // checks because they may have changed since the cell was last used.
    if (!cell->backgroundView()) {
        Ref<UIView> v = UIView::alloc()->initWithFrame(b);
        v->setAutoresizingMask(fill);
        cell->setBackgroundView(v);
    }
    if (!cell->selectedBackgroundView()) {
        Ref<UIView> v = UIView::alloc()->initWithFrame(b);
        v->setAutoresizingMask(fill);
        cell->setSelectedBackgroundView(v);
    }
    cell->backgroundView()->setBackgroundColor(cellBackgroundColor_);
    cell->selectedBackgroundView()->setBackgroundColor(cellSelectedBackgroundColor_);

    Ref<PAVOCustomView> instance = cell->customView();
    // Only a cell without an instance gets a new one, and only if the ID belongs to a custom-view
    // template. Otherwise the cell shows just its background.
    if (!instance && pavo::views::isCustomViewTemplate(templateID)) {
        instance = pavo::views::makeItemInstance(list_, templateID, cellView_, runtimeInstance(), false);
    }
    if (instance) {
        // Both links are set before the row values are written. `executeEvent_arg_view` needs the
        // cell link to find the item an event came from.
        instance->setContainer(this);
        instance->setCell(cell);
    }
    // The cell hosts nothing while the row values are written, which is why the instance is passed
    // along separately. It is put back afterwards.
    cell->setCustomView(nullptr);
    setDynamicValuesToCellView(cell, indexPath, instance);
    cell->setCustomView(instance);
    return cell;
}

void PAVOCollectionView::setDynamicValuesToCellView(PAVOCollectionViewCell *cell, NSIndexPath *indexPath,
                                                    PAVOCustomView *instance) {
    const NSInteger row = indexPath->item();
    Ref<NSObject> identifier = list_.projectValueAt(row, "cellIdentifier"_ns);
    // A row without a text identifier gives null, which also clears the one a recycled cell
    // brought from its previous row.
    auto *text = dynamic_cast<NSString *>(identifier.get());
    cell->setIdentifier(text);
    if (!instance) return;
    instance->setIdentifier(text);
    // The identifier is in place; the exposed properties come from the row.
    list_.fillRow(nullptr, instance, row);
}

Ref<UICollectionReusableView>
PAVOCollectionView::collectionView_viewForSupplementaryElementOfKind_atIndexPath(UICollectionView *,
                                                                                 NSString *kind,
                                                                                 NSIndexPath *indexPath) {
    // A flow layout asks for these views only where the reference size is not zero, so with the
    // default sizes of 0 by 0 no header or footer is requested. A kind other than the two below
    // gets null.
    const std::string k = kind ? kind->utf8() : std::string();
    if (k == UICollectionElementKindSectionHeader)
        return dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
            kind, NSString::fromUTF8(kHeaderView), indexPath);
    if (k == UICollectionElementKindSectionFooter)
        return dequeueReusableSupplementaryViewOfKind_withReuseIdentifier_forIndexPath(
            kind, NSString::fromUTF8(kFooterView), indexPath);
    return nullptr;
}

// The script may size each item. A boxed size returned from "CellSize" is used as it is; without a
// handler, or with a result such as null or a plain number, the item gets the common `itemSize_`.
CGSize PAVOCollectionView::collectionView_layout_sizeForItemAtIndexPath(UICollectionView *,
                                                                        UICollectionViewLayout *,
                                                                        NSIndexPath *indexPath) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!pavo::views::hasEvent(ri, "CellSize")) return itemSize_;
    brindle_vm *vm = ri->vm();
    // Keeps the collector from running until the result has been converted, since between the
    // event and the conversion only the machine holds it.
    pavo::views::ListCollectorPause pause(vm);
    brindle_value_t args[2] = {brindle_value_from_int(indexPath->section()),
                               brindle_value_from_int(indexPath->item())};
    runtime_fire_event(ri, this, "CellSize", args, 2);
    // Must be read directly after the event, before other script code can replace the machine's
    // last result.
    brindle_value_t result = brindle_vm_result(vm);
    if (!brindle_value_isinstance(result)) return itemSize_;
    Ref<NSObject> boxed = brindle2obj_gcsafe(vm, result, bridge_type_tag(30));
    auto *size = dynamic_cast<NSValue *>(boxed.get());
    return size && !dynamic_cast<NSNumber *>(boxed.get()) ? size->CGSizeValue() : itemSize_;
}

// ---- selection and the edit menu ----

brindle_value_t PAVOCollectionView::cellValueAt(NSIndexPath *indexPath) {
    // The platform returns a cell only for items currently displayed; for others the script
    // receives its own null.
    Ref<UICollectionViewCell> cell = cellForItemAtIndexPath(indexPath);
    return cell ? list_.cellInstanceValue(cell) : brindle_value_from_null();
}

void PAVOCollectionView::collectionView_didSelectItemAtIndexPath(UICollectionView *, NSIndexPath *indexPath) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // Checked first so that no script values are created when nobody listens. The pause that
    // follows covers the argument values from their creation until the event has been fired.
    if (!pavo::views::hasEvent(ri, "DidSelectCell")) return;
    pavo::views::ListCollectorPause pause(ri->vm());
    pavo::views::fireWithArgs(ri, this, "DidSelectCell",
                              {cellValueAt(indexPath), brindle_value_from_int(indexPath->section()),
                               brindle_value_from_int(indexPath->item())});
}

// Same arguments as for selection: cell, section, item. The item losing its selection may have
// been scrolled out of view, and then the cell argument is null while section and item are still
// right.
void PAVOCollectionView::collectionView_didDeselectItemAtIndexPath(UICollectionView *,
                                                                   NSIndexPath *indexPath) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!pavo::views::hasEvent(ri, "DidDeselectCell")) return;
    pavo::views::ListCollectorPause pause(ri->vm());
    pavo::views::fireWithArgs(ri, this, "DidDeselectCell",
                              {cellValueAt(indexPath), brindle_value_from_int(indexPath->section()),
                               brindle_value_from_int(indexPath->item())});
}

BOOL PAVOCollectionView::collectionView_shouldShowMenuForItemAtIndexPath(UICollectionView *,
                                                                         NSIndexPath *indexPath) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // A handler's answer replaces the "shouldShowMenu" flag entirely; the flag counts only when
    // there is no handler.
    if (!pavo::views::hasEvent(ri, "ShouldShowMenu")) return showsMenu_;
    return pavo::views::askBool(
               ri, this, "ShouldShowMenu",
               {brindle_value_from_int(indexPath->section()), brindle_value_from_int(indexPath->item())})
               ? YES
               : NO;
}

BOOL PAVOCollectionView::collectionView_canPerformAction_forItemAtIndexPath_withSender(UICollectionView *,
                                                                                       SEL action,
                                                                                       NSIndexPath *indexPath,
                                                                                       NSObject *) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    const std::string name = action.name();
    if (pavo::views::hasEvent(ri, "CanPerformAction")) {
        // The action name becomes a new script string, so the collector is held off until the
        // question has been answered.
        pavo::views::ListCollectorPause pause(ri->vm());
        brindle_value_t text =
            bridge_objc2brindle_gcsafe(ri->vm(), NSString::fromUTF8(name), bridge_type_tag(23));
        return pavo::views::askBool(ri, this, "CanPerformAction",
                                    {text, brindle_value_from_int(indexPath->section()),
                                     brindle_value_from_int(indexPath->item())})
                   ? YES
                   : NO;
    }
    // Without a handler the mask decides, one bit per action: if only the `kActionCopy` bit is
    // set, "copy:" gets YES while "cut:" and "paste:" get NO. The colon is part of the selector's
    // name. Any other action is refused.
    if (name == "cut:") return allowedActions_ & kActionCut ? YES : NO;
    if (name == "copy:") return allowedActions_ & kActionCopy ? YES : NO;
    if (name == "paste:") return allowedActions_ & kActionPaste ? YES : NO;
    return NO;
}

// A chosen action is only reported to the script. Nothing is copied, cut or pasted here, so
// without a "PerformAction" handler the choice has no effect.
void PAVOCollectionView::collectionView_performAction_forItemAtIndexPath_withSender(UICollectionView *,
                                                                                    SEL action,
                                                                                    NSIndexPath *indexPath,
                                                                                    NSObject *) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!pavo::views::hasEvent(ri, "PerformAction")) return;
    pavo::views::ListCollectorPause pause(ri->vm());
    brindle_value_t text =
        bridge_objc2brindle_gcsafe(ri->vm(), NSString::fromUTF8(action.name()), bridge_type_tag(23));
    pavo::views::fireWithArgs(
        ri, this, "PerformAction",
        {text, brindle_value_from_int(indexPath->section()), brindle_value_from_int(indexPath->item())});
}

// ---- scrolling ----

void PAVOCollectionView::scrollViewDidScroll(UIScrollView *) {
    // Runs for each change of the scroll offset, so a handler for this event is called many times
    // during one drag.
    runtime_fire_event(runtimeInstance(), this, "DidScroll", nullptr, 0);
}

// The argument tells the script whether the content keeps moving. If it is false,
// "DidEndDecelerating" does not follow, so a script waiting for the final rest needs both events.
void PAVOCollectionView::scrollViewDidEndDragging_willDecelerate(UIScrollView *, BOOL decelerate) {
    pavo::views::fireWithArgs(runtimeInstance(), this, "DidEndDragging",
                              {brindle_value_from_bool(decelerate)});
}

void PAVOCollectionView::scrollViewDidEndDecelerating(UIScrollView *) {
    runtime_fire_event(runtimeInstance(), this, "DidEndDecelerating", nullptr, 0);
}

// ---- window ----

void PAVOCollectionView::willMoveToWindow(UIWindow *window) {
    // Holds the view through the whole move, since detaching from the data set could drop the last
    // other reference.
    Ref<PAVOCollectionView> hold(this);
    if (window) {
        // The container is prepared before the data set is attached and the reload requested,
        // because filling the items depends on both.
        list_.initContainerOnce();
        addDataSetTargetAction();
        setNeedsToReloadControl();
    } else {
        list_.removeDataSetTargetAction();
        // A reload still waiting would otherwise run for a view that is no longer on screen.
        // Coming back to a window requests a new one.
        list_.cancelPendingReload();
    }
    UICollectionView::willMoveToWindow(window);
}
