// Local notifications: scripts schedule and remove them through the
// application, and the application, as the delegate of the current centre,
// turns their presentation, the user's responses and the settings request
// into script closures on its runtime instance.
#include "app/PAVOApplication.h"

#include "brindle/brindle_gc.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/ClassBuilder.h"

#include <vector>

namespace {
// The one category the application registers for notifications with actions.
constexpr const char *kCategoryIdentifier = "notificationCategoryIdentifier";
// Handed to the centre for notifications that arrive while the application is in front, where the
// system shows only what these options allow.
constexpr NSUInteger kBadgeSoundAlert = UNNotificationPresentationOptionBadge |
                                        UNNotificationPresentationOptionSound |
                                        UNNotificationPresentationOptionAlert;

// Missing, empty and non-text values all come back as null. The pointer is borrowed from the
// dictionary and must not be used after the dictionary lets the text go.
NSString *nonEmptyText(NSDictionary *d, const char *key) {
    auto *text = dynamic_cast<NSString *>(d->objectForKey(NSString::fromUTF8(key)));
    return text && text->length() > 0 ? text : nullptr;
}

// The caller passes in made to own the category, and the plain pointer returned is good only as
// long as that reference lives.
UNNotificationCategory *categoryFromActions(NSArray *actions, Ref<UNNotificationCategory> &made) {
    std::vector<Ref<NSObject>> kept;
    for (NSUInteger i = 0; i < actions->count(); ++i) {
        auto *d = dynamic_cast<NSDictionary *>(actions->objectAtIndex(i));
        if (!d) continue;
        NSString *identifier = nonEmptyText(d, "identifier"), *title = nonEmptyText(d, "title");
        // Entries without both texts are skipped in silence. Of three actions of which one has an
        // empty title, two remain, in their given order; with none left the category is still
        // made, without actions.
        if (identifier && title)
            kept.push_back(UNNotificationAction::actionWithIdentifier_title_options(
                identifier, title, UNNotificationActionOptionNone));
    }
    made = UNNotificationCategory::categoryWithIdentifier_actions_intentIdentifiers_options(
        NSString::fromUTF8(kCategoryIdentifier), NSArray::arrayWithVector(kept), NSArray::array(),
        UNNotificationCategoryOptionNone);
    return made.get();
}
} // namespace

void PAVOApplication::registerNotifications(pavo::objc::ClassBuilder<PAVOApplication> &b) {
    // The selector's ten colons match the ten parameters of the method, in the same order. A
    // parameter added to one side has to be added to the other.
    b.method(
         "scheduleNotification:title:delay:body:subtitle:badge:userInfo:threadIdentifier:actions:repeats:",
         &PAVOApplication::
             scheduleNotification_title_delay_body_subtitle_badge_userInfo_threadIdentifier_actions_repeats)
        .method("removePendingNotifications:", &PAVOApplication::removePendingNotifications)
        .method("removeAllPendingNotifications", &PAVOApplication::removeAllPendingNotifications)
        .method("removeDeliveredNotifications:", &PAVOApplication::removeDeliveredNotifications)
        .method("removeAllDeliveredNotifications", &PAVOApplication::removeAllDeliveredNotifications)
        .protocol<UNUserNotificationCenterDelegate>();
}

void PAVOApplication::
    scheduleNotification_title_delay_body_subtitle_badge_userInfo_threadIdentifier_actions_repeats(
        NSString *identifier, NSString *title, double delay, NSString *body, NSString *subtitle,
        NSNumber *badge, NSDictionary *userInfo, NSString *threadIdentifier, NSArray *actions, BOOL repeats) {
    UNUserNotificationCenter *center = UNUserNotificationCenter::currentNotificationCenter();
    // Asked at each scheduling, though the system prompts the user only the first time. With no
    // completion handler the answer is not waited for, and the rest of the method carries on at
    // once.
    center->requestAuthorizationWithOptions_completionHandler(
        UNAuthorizationOptionBadge | UNAuthorizationOptionSound | UNAuthorizationOptionAlert, nullptr);
    Ref<UNMutableNotificationContent> content = UNMutableNotificationContent::alloc();
    content->setTitle(title);
    content->setBody(body);
    content->setSubtitle(subtitle);
    // A null badge leaves the number on the application's icon as it is.
    content->setBadge(badge);
    content->setUserInfo(userInfo);
    content->setThreadIdentifier(threadIdentifier);
    content->setSound(UNNotificationSound::defaultSound());
    if (actions && actions->count() > 0) {
        // Declared outside the call below so that it still owns the category while the set is
        // being built.
        Ref<UNNotificationCategory> category;
        // This has to be the identifier categoryFromActions registers, or the system would not
        // find the actions for this notification.
        content->setCategoryIdentifier(NSString::fromUTF8(kCategoryIdentifier));
        // The centre replaces its whole set of categories here, so afterwards this one is the only
        // one registered.
        center->setNotificationCategories(NSSet::setWithObjects({categoryFromActions(actions, category)}));
    }
    Ref<UNTimeIntervalNotificationTrigger> trigger =
        UNTimeIntervalNotificationTrigger::triggerWithTimeInterval_repeats(delay, repeats);
    // No trigger means the delay was refused, for instance 0, or 30 with repeats. The return
    // matters: the system delivers a request with a null trigger right away. The authorization
    // request and the category have already gone out by then.
    if (!trigger) {
        Ref<NSString> message = NSString::stringWithFormat(
            "Notification \"%s\" not scheduled: its delay must be above 0 seconds, and at least 60 seconds "
            "when it repeats (%g given)",
            identifier ? identifier->UTF8String() : "", delay);
        reportWarning_message(vm_, message);
        return;
    }
    // A request whose identifier equals that of a pending one takes its place, so scheduling "a"
    // twice leaves one notification waiting.
    center->addNotificationRequest_withCompletionHandler(
        UNNotificationRequest::requestWithIdentifier_content_trigger(identifier, content, trigger), nullptr);
}

void PAVOApplication::removePendingNotifications(NSArray *identifiers) {
    // Reaches only requests still waiting for their trigger; one already shown is taken away by
    // removeDeliveredNotifications.
    UNUserNotificationCenter::currentNotificationCenter()->removePendingNotificationRequestsWithIdentifiers(
        identifiers);
}

void PAVOApplication::removeAllPendingNotifications() {
    // Repeating requests end here too, since they stay pending between deliveries.
    UNUserNotificationCenter::currentNotificationCenter()->removeAllPendingNotificationRequests();
}

void PAVOApplication::removeDeliveredNotifications(NSArray *identifiers) {
    // Clears shown notifications only. A repeating request with the same identifier stays
    // scheduled and will appear again.
    UNUserNotificationCenter::currentNotificationCenter()->removeDeliveredNotificationsWithIdentifiers(
        identifiers);
}

void PAVOApplication::removeAllDeliveredNotifications() {
    UNUserNotificationCenter::currentNotificationCenter()->removeAllDeliveredNotifications();
}

// ---- the centre's delegate ----

void PAVOApplication::runNotificationClosure(const char *name,
                                             std::initializer_list<std::pair<NSObject *, uint32_t>> args) {
    // The closure is free to release the application or to replace its runtime instance, so both
    // are held here for the whole call.
    Ref<PAVOApplication> keep(this);
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // The order counts: each test relies on the ones before it, and the machine is asked whether
    // it was aborted only once it is known to exist.
    if (!ri || !ri->instance() || !vm || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), name);
    if (!closure) return;
    // The early returns all come before this line, so none of them leaves the collector off. It
    // stays off until the closure returns, because the converted values sit in a C++ vector while
    // later ones are still being made.
    brindle_gc_setenabled(vm, false);
    std::vector<brindle_value_t> values;
    // The pairs hold plain pointers, so the objects must live until this method returns;
    // temporaries written in a caller's braces do. Their order is the order of the closure's
    // parameters.
    for (const auto &[value, tag] : args)
        values.push_back(bridge_objc2brindle_gcsafe(vm, value, tag));
    runtime_run_closure(ri, this, closure, name, values.data(), uint16_t(values.size()));
    // A close asked for by the closure is deferred, so the machine is still there.
    brindle_gc_setenabled(vm, true);
}

void PAVOApplication::userNotificationCenter_willPresentNotification_withCompletionHandler(
    UNUserNotificationCenter *, UNNotification *notification, PresentationHandler completion) {
    Ref<UNNotificationRequest> request = notification ? notification->request() : nullptr;
    if (request)
        runNotificationClosure("WillPresentNotification",
                               {{request->identifier(), 23}, {request->content()->userInfo(), 25}});
    // Called even when there was no request or no closure, as the system waits for the answer. The
    // closure has run by now, but its result is not used, so a script cannot change how the
    // notification is shown.
    if (completion) completion(kBadgeSoundAlert);
}

void PAVOApplication::userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(
    UNUserNotificationCenter *, UNNotificationResponse *response, std::function<void()> completion) {
    Ref<UNNotificationRequest> request =
        response && response->notification() ? response->notification()->request() : nullptr;
    if (request) {
        Ref<UNNotificationContent> content = request->content();
        // The last argument tells how the user responded: for one of the scheduled actions it is
        // the identifier given in the actions array, for a plain tap the system's default action
        // identifier.
        runNotificationClosure("DidReceiveNotification", {{request->identifier(), 23},
                                                          {content->userInfo(), 25},
                                                          {content->threadIdentifier(), 23},
                                                          {response->actionIdentifier(), 23}});
    }
    // The system expects this call for each response, so it lies outside the test above and
    // follows the closure.
    if (completion) completion();
}

void PAVOApplication::userNotificationCenter_openSettingsForNotification(UNUserNotificationCenter *,
                                                                         UNNotification *notification) {
    Ref<UNNotificationRequest> request = notification ? notification->request() : nullptr;
    // The system passes no notification when the user comes from its Settings. The closure then
    // gets an empty text and an empty dictionary, so its two parameters keep their types.
    Ref<NSString> identifier = request ? request->identifier() : NSString::string();
    Ref<NSDictionary> userInfo = request ? request->content()->userInfo() : NSDictionary::dictionary();
    runNotificationClosure("OpenSettingsForNotification", {{identifier, 23}, {userInfo, 25}});
}
