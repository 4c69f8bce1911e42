/*
 * Keeps local notification requests until they fire, then takes each firing through the delegate
 * to the delivered list. Adding a request puts an entry in pending_ and either arms a timer or
 * queues a block on the main queue; both lead to fire, which finds the entry again and asks the
 * delegate how to present it. The answer goes to deliver, which updates delivered_ and perhaps the
 * application's badge, and a user response later takes the notification out of that list. No lock
 * guards this state, so calls belong on the main thread, where the timers and completions also
 * run.
 */
#include "platform/usernotifications/UNUserNotificationCenter.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIApplication.h"

#include <algorithm>
#include <memory>

PAVO_OBJC_REGISTER_PROTOCOL(UNUserNotificationCenterDelegate)
PAVO_OBJC_REGISTER(UNUserNotificationCenter)

void UNUserNotificationCenterDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // In the type strings, v is a void return, @: the receiver and selector, each further @ an
    // object and @? a block, so "v@:@@@?" takes two objects and a block.
    b.method(SEL("userNotificationCenter:willPresentNotification:withCompletionHandler:"), "v@:@@@?", false)
        .method(SEL("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"),
                "v@:@@@?", false)
        .method(SEL("userNotificationCenter:openSettingsForNotification:"), "v@:@@", false);
}

void UNUserNotificationCenterDelegate::userNotificationCenter_willPresentNotification_withCompletionHandler(
    UNUserNotificationCenter *, UNNotification *, PresentationHandler completion) {
    // Delivery happens inside this completion, so the default has to answer: without the call the
    // notification would never reach the delivered list.
    if (completion) completion(UNNotificationPresentationOptionNone);
}

void UNUserNotificationCenterDelegate::
    userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(
        UNUserNotificationCenter *, UNNotificationResponse *, std::function<void()> completion) {
    if (completion) completion();
}

void UNUserNotificationCenterDelegate::userNotificationCenter_openSettingsForNotification(
    UNUserNotificationCenter *, UNNotification *) {}

void UNUserNotificationCenter::registerClass(pavo::objc::ClassBuilder<UNUserNotificationCenter> &b) {
    // The methods that take a completion are not registered here; C++ callers use them directly.
    // "W" marks the delegate property as weak, in line with the Weak field behind it.
    b.classMethod("currentNotificationCenter", &UNUserNotificationCenter::currentNotificationCenter)
        .property("delegate", &UNUserNotificationCenter::delegate, &UNUserNotificationCenter::setDelegate,
                  "W")
        .property("notificationCategories", &UNUserNotificationCenter::notificationCategories,
                  &UNUserNotificationCenter::setNotificationCategories)
        .readonlyProperty("pendingNotificationRequests",
                          &UNUserNotificationCenter::pendingNotificationRequests)
        .readonlyProperty("deliveredNotifications", &UNUserNotificationCenter::deliveredNotifications)
        .method("removePendingNotificationRequestsWithIdentifiers:",
                &UNUserNotificationCenter::removePendingNotificationRequestsWithIdentifiers)
        .method("removeAllPendingNotificationRequests",
                &UNUserNotificationCenter::removeAllPendingNotificationRequests)
        .method("removeDeliveredNotificationsWithIdentifiers:",
                &UNUserNotificationCenter::removeDeliveredNotificationsWithIdentifiers)
        .method("removeAllDeliveredNotifications", &UNUserNotificationCenter::removeAllDeliveredNotifications)
        .method("respondToNotificationWithIdentifier:actionIdentifier:",
                &UNUserNotificationCenter::respondToNotificationWithIdentifier_actionIdentifier)
        .method("openSettingsForNotification:", &UNUserNotificationCenter::openSettingsForNotification);
}

namespace {
// The process's centre (a documented singleton, main thread only).
Ref<UNUserNotificationCenter> &currentCenter() {
    // Returned by reference so that callers can fill the slot on first use and move the centre out
    // of it on reset.
    static Ref<UNUserNotificationCenter> center;
    return center;
}

void onMain(std::function<void()> work) {
    // The main queue runs blocks in the order queued. A request without a trigger is queued before
    // its add completion, so it fires before that completion runs.
    dispatch_async(dispatch_get_main_queue(), std::move(work));
}

bool contains(NSArray *identifiers, NSString *identifier) {
    // A null array matches nothing, and an element that is not a string fails the cast and is
    // skipped.
    for (NSUInteger i = 0; identifiers && i < identifiers->count(); ++i)
        if (auto *s = dynamic_cast<NSString *>(identifiers->objectAtIndex(i)); s && s->isEqual(identifier))
            return true;
    return false;
}
} // namespace

UNUserNotificationCenter::~UNUserNotificationCenter() {
    // The handlers hold the centre weakly and would find nothing to call, but the timers
    // themselves have to be stopped here.
    for (Pending &p : pending_)
        if (p.timer) dispatch_source_cancel(p.timer);
}

UNUserNotificationCenter *UNUserNotificationCenter::currentNotificationCenter() {
    Ref<UNUserNotificationCenter> &center = currentCenter();
    // The static slot owns the centre; the pointer returned is borrowed and lasts until a reset
    // unless the caller takes its own reference.
    if (!center) center = alloc();
    return center.get();
}

void UNUserNotificationCenter::resetCurrentNotificationCenter() {
    // The slot is emptied first, then the pending requests are dropped explicitly. Someone else
    // may still hold the old centre, in which case its destructor does not run here and its timers
    // would otherwise go on firing.
    if (Ref<UNUserNotificationCenter> old = std::move(currentCenter()))
        old->removeAllPendingNotificationRequests();
}

UNUserNotificationCenterDelegate *UNUserNotificationCenter::delegateProtocol(Ref<NSObject> &holder) const {
    // The caller's holder keeps the delegate alive while the raw pointer is in use, so it must
    // outlive every call through that pointer. The result is null when the delegate is gone or
    // does not adopt the protocol.
    holder = delegate_.lock();
    return dynamic_cast<UNUserNotificationCenterDelegate *>(holder.get());
}

// ---- authorization and categories ----

void UNUserNotificationCenter::requestAuthorizationWithOptions_completionHandler(
    NSUInteger options, std::function<void(BOOL, NSError *)> completion) {
    // Grants add up: asking for badge (1) and later for sound and alert (6) leaves 7.
    authorized_ |= options;
    if (completion) onMain([completion] { completion(YES, nullptr); });
}

void UNUserNotificationCenter::setNotificationCategories(NSSet *categories) {
    // A null argument leaves this empty, so categories_ becomes an empty set and not null.
    std::vector<Ref<NSObject>> kept;
    Ref<NSArray> all = categories ? categories->allObjects() : nullptr;
    for (NSUInteger i = 0; all && i < all->count(); ++i)
        if (auto *c = dynamic_cast<UNNotificationCategory *>(all->objectAtIndex(i))) kept.emplace_back(c);
    // The pair encloses the store so that key-value observers are told around the change; any
    // other code that replaces categories_ needs the same pair.
    willChange("notificationCategories");
    categories_ = NSSet::setWithArray(NSArray::arrayWithVector(kept));
    didChange("notificationCategories");
}

void UNUserNotificationCenter::getNotificationCategoriesWithCompletionHandler(
    std::function<void(NSSet *)> completion) {
    if (!completion) return;
    // The set is taken at the time of the call, so replacing the categories before the block runs
    // does not change what the completion receives.
    Ref<NSSet> categories = categories_;
    onMain([completion, categories] { completion(categories); });
}

// ---- requests ----

void UNUserNotificationCenter::addNotificationRequest_withCompletionHandler(
    UNNotificationRequest *request, std::function<void(NSError *)> completion) {
    // Stays null on success. The completion block captures this reference, which keeps the error
    // alive for the raw pointer it passes on.
    Ref<NSError> error;
    if (!request) {
        error = NSError::make("UNErrorDomain"_ns, 1, "No notification request was given.");
    } else {
        Ref<NSString> identifier = request->identifier();
        auto same = std::find_if(pending_.begin(), pending_.end(), [&](const Pending &p) {
            return p.request->identifier()->isEqual(identifier);
        });
        // Dropping the old entry before adding the new one keeps identifiers unique in pending_,
        // which is why finding the first match is enough.
        if (same != pending_.end()) dropPending(same);
        Pending entry{Ref<UNNotificationRequest>(request), nullptr};
        Weak<UNUserNotificationCenter> weak(this);
        // fire compares requests by address. Holding the request in the block keeps that address
        // from being reused by a newer request while the block can still run.
        Ref<UNNotificationRequest> keep(request);
        // The entry is found again by its request, so a timer of a request
        // that was removed or replaced meanwhile does nothing.
        auto fireIt = [weak, keep] {
            if (Ref<UNUserNotificationCenter> center = weak.lock()) center->fire(keep);
        };
        // The cast gives null for a missing trigger and for any other kind of trigger; both take
        // the immediate path below.
        auto *trigger = dynamic_cast<UNTimeIntervalNotificationTrigger *>(request->trigger().get());
        if (trigger) {
            // Seconds become nanoseconds: 2.5 gives 2,500,000,000. A repeating timer uses the same
            // value as its period, while DISPATCH_TIME_FOREVER makes the timer fire once.
            auto interval = uint64_t(trigger->timeInterval() * double(NSEC_PER_SEC));
            entry.timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
            dispatch_source_set_timer(entry.timer, dispatch_time(DISPATCH_TIME_NOW, int64_t(interval)),
                                      trigger->repeats() ? interval : DISPATCH_TIME_FOREVER, 0);
            dispatch_source_set_event_handler(entry.timer, fireIt);
            // A dispatch source is created suspended, so the time and handler are set before it is
            // let run.
            dispatch_resume(entry.timer);
        } else {
            // Queued and not called directly, because the entry is only stored below: a direct
            // call would find nothing in pending_ and lose the notification.
            onMain(fireIt);
        }
        pending_.push_back(std::move(entry));
    }
    if (completion) onMain([completion, error] { completion(error.get()); });
}

Ref<NSArray> UNUserNotificationCenter::pendingNotificationRequests() const {
    std::vector<Ref<NSObject>> out;
    for (const Pending &p : pending_)
        out.emplace_back(p.request);
    return NSArray::arrayWithVector(out);
}

void UNUserNotificationCenter::getPendingNotificationRequestsWithCompletionHandler(
    std::function<void(NSArray *)> completion) {
    if (!completion) return;
    // The list is copied now, so a request that fires before the block runs is still in it.
    Ref<NSArray> requests = pendingNotificationRequests();
    onMain([completion, requests] { completion(requests); });
}

Ref<NSArray> UNUserNotificationCenter::deliveredNotifications() const {
    std::vector<Ref<NSObject>> out(delivered_.begin(), delivered_.end());
    return NSArray::arrayWithVector(out);
}

void UNUserNotificationCenter::getDeliveredNotificationsWithCompletionHandler(
    std::function<void(NSArray *)> completion) {
    if (!completion) return;
    Ref<NSArray> notifications = deliveredNotifications();
    onMain([completion, notifications] { completion(notifications); });
}

void UNUserNotificationCenter::dropPending(std::vector<Pending>::iterator it) {
    // Cancelled before the erase, which discards the entry's timer handle. The erase also
    // invalidates the caller's iterator and those after it.
    if (it->timer) dispatch_source_cancel(it->timer);
    pending_.erase(it);
}

void UNUserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(NSArray *identifiers) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (contains(identifiers, it->request->identifier())) {
            if (it->timer) dispatch_source_cancel(it->timer);
            // erase returns the entry that followed, so the loop must not advance as well: after
            // removing A from A, B, C, it already points at B.
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void UNUserNotificationCenter::removeAllPendingNotificationRequests() {
    for (Pending &p : pending_)
        if (p.timer) dispatch_source_cancel(p.timer);
    // Blocks already queued for requests without a trigger cannot be cancelled, but they find no
    // entry in fire and return.
    pending_.clear();
}

void UNUserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(NSArray *identifiers) {
    std::erase_if(delivered_, [&](const Ref<UNNotification> &n) {
        return contains(identifiers, n->request()->identifier());
    });
}

void UNUserNotificationCenter::removeAllDeliveredNotifications() {
    delivered_.clear();
}

// ---- firing and delivery ----

void UNUserNotificationCenter::fire(UNNotificationRequest *request) {
    // The delegate is called below and may reset the centre; this reference keeps it alive until
    // the method returns.
    Ref<UNUserNotificationCenter> keep(this);
    // Matched by object and not by identifier, so a late block of a replaced request cannot fire
    // the entry that took its place.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending &p) { return p.request.get() == request; });
    if (it == pending_.end()) return;
    Ref<UNNotificationTrigger> trigger = request->trigger();
    // A request that does not repeat leaves the list before the delegate is asked, so the delegate
    // no longer sees it as pending and can add the same identifier again.
    if (!trigger || !trigger->repeats()) dropPending(it);
    Ref<UNNotification> notification = UNNotification::notificationWithRequest_date(request, nullptr);
    Ref<NSObject> holder;
    UNUserNotificationCenterDelegate *d = delegateProtocol(holder);
    // With no delegate to ask, the notification still joins the delivered list, but its badge is
    // not applied.
    if (!d) {
        deliver(notification, UNNotificationPresentationOptionNone);
        return;
    }
    // The delegate may answer later, or (wrongly) twice: only the first answer counts.
    auto answered = std::make_shared<bool>(false);
    // A delegate that stores the handler does not keep the centre alive, and an answer that comes
    // after the centre is gone is dropped. The flag is shared because copies of a std::function
    // must all see the first answer.
    Weak<UNUserNotificationCenter> weak(this);
    d->userNotificationCenter_willPresentNotification_withCompletionHandler(
        this, notification, [weak, notification, answered](NSUInteger options) {
            if (*answered) return;
            *answered = true;
            if (Ref<UNUserNotificationCenter> center = weak.lock()) center->deliver(notification, options);
        });
}

void UNUserNotificationCenter::deliver(UNNotification *notification, NSUInteger options) {
    Ref<NSString> identifier = notification->request()->identifier();
    // Removing the old one and appending the new one moves it to the end: with a, b listed, a new
    // delivery of a gives b, a.
    std::erase_if(delivered_, [&](const Ref<UNNotification> &n) {
        return n->request()->identifier()->isEqual(identifier);
    });
    delivered_.emplace_back(notification);
    Ref<NSNumber> badge = notification->request()->content()->badge();
    // Both a badge in the content and the badge bit in the answer are needed: options 5 (badge and
    // alert) applies it, 4 (alert) does not. A badge of 0 is still a badge and sets the icon's
    // number to 0.
    if (badge && (options & UNNotificationPresentationOptionBadge))
        if (UIApplication *app = UIApplication::sharedApplication())
            app->setApplicationIconBadgeNumber(badge->integerValue());
}

BOOL UNUserNotificationCenter::respondToNotificationWithIdentifier_actionIdentifier(
    NSString *identifier, NSString *actionIdentifier) {
    Ref<UNUserNotificationCenter> keep(this);
    // A null identifier matches nothing, so the method returns NO.
    auto it = std::find_if(delivered_.rbegin(), delivered_.rend(), [&](const Ref<UNNotification> &n) {
        return identifier && n->request()->identifier()->isEqual(identifier);
    });
    if (it == delivered_.rend()) return NO;
    // Copied before the erase, which removes the list's own reference.
    Ref<UNNotification> notification = *it;
    // A reverse iterator's base() lies one past its element. For the last of three, base() is
    // index 3 and next(it).base() is index 2, the one to erase.
    delivered_.erase(std::next(it).base());
    Ref<UNNotificationResponse> response =
        UNNotificationResponse::responseWithNotification_actionIdentifier(notification, actionIdentifier);
    Ref<NSObject> holder;
    // The notification has already left the list here, and the result is YES even without a
    // delegate. Nothing waits for the completion, so an empty one is passed for the delegate to
    // call.
    if (UNUserNotificationCenterDelegate *d = delegateProtocol(holder))
        d->userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(this, response, [] {});
    return YES;
}

void UNUserNotificationCenter::openSettingsForNotification(UNNotification *notification) {
    Ref<UNUserNotificationCenter> keep(this);
    Ref<NSObject> holder;
    if (UNUserNotificationCenterDelegate *d = delegateProtocol(holder))
        d->userNotificationCenter_openSettingsForNotification(this, notification);
}
