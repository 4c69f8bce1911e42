// The local-notification centre: one per process, on the main thread.
//
// A request added to the centre waits (pending) until its trigger fires on
// the dispatch clock (the virtual one in tests); a request without a trigger
// fires at once. At each firing the centre makes a notification and asks its
// delegate how to present it (willPresent); once the delegate answers, the
// notification is listed as delivered, replacing one of the same identifier,
// and when the answer includes the badge, the content's badge becomes the
// application's. A repeating request stays pending and fires again each
// interval. What the user does with a delivered notification arrives from a
// front end or a test through respondToNotificationWithIdentifier:... and
// openSettingsForNotification:, which tell the delegate.
//
// The device grants every authorization asked for. Completions run on the
// main queue, after the call that takes them has returned.
//
// Ownership: the centre owns its requests, notifications and categories and
// the timers of its pending requests; each timer holds the centre weakly.
// The delegate is held weakly.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSSet.h"
#include "platform/objc/Protocol.h"
#include "platform/usernotifications/UNNotification.h"

#include <functional>
#include <vector>

class UNUserNotificationCenter;

// The centre's delegate; an adopter overrides what it wants to hear. Without
// an override a notification that fires is not presented (and its badge not
// applied), and a response completes at once.
class UNUserNotificationCenterDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(UNUserNotificationCenterDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    using PresentationHandler = std::function<void(NSUInteger options)>;

    // Call completion once with the UNNotificationPresentationOptions to use.
    virtual void userNotificationCenter_willPresentNotification_withCompletionHandler(
        UNUserNotificationCenter *center, UNNotification *notification, PresentationHandler completion);
    virtual void userNotificationCenter_didReceiveNotificationResponse_withCompletionHandler(
        UNUserNotificationCenter *center, UNNotificationResponse *response, std::function<void()> completion);
    // notification is nil when the user opened the settings from elsewhere.
    virtual void userNotificationCenter_openSettingsForNotification(UNUserNotificationCenter *center,
                                                                    UNNotification *notification);
};

class UNUserNotificationCenter : public NSObject {
    PAVO_OBJC_CLASS(UNUserNotificationCenter, NSObject)
  public:
    UNUserNotificationCenter() = default;
    ~UNUserNotificationCenter() override;
    static void registerClass(pavo::objc::ClassBuilder<UNUserNotificationCenter> &b);

    // The process's centre, made on first use.
    static UNUserNotificationCenter *currentNotificationCenter();
    // Tests: drops the centre (its pending requests never fire); the next
    // currentNotificationCenter is a fresh one.
    static void resetCurrentNotificationCenter();

    // An object adopting UNUserNotificationCenterDelegate; others are told nothing.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    // Grants the UNAuthorizationOptions asked for: completion(YES, nil).
    void requestAuthorizationWithOptions_completionHandler(NSUInteger options,
                                                           std::function<void(BOOL, NSError *)> completion);
    // Every option granted so far.
    NSUInteger authorizedOptions() const { return authorized_; }

    // Replaces the categories; members that are not categories are left out.
    void setNotificationCategories(NSSet *categories);
    Ref<NSSet> notificationCategories() const { return categories_; }
    void getNotificationCategoriesWithCompletionHandler(std::function<void(NSSet *)> completion);

    // Schedules the request, replacing a pending one of the same identifier.
    // completion gets nil, or an error when there is no request.
    void addNotificationRequest_withCompletionHandler(UNNotificationRequest *request,
                                                      std::function<void(NSError *)> completion);
    // In the order added.
    Ref<NSArray> pendingNotificationRequests() const;
    void getPendingNotificationRequestsWithCompletionHandler(std::function<void(NSArray *)> completion);
    // In the order delivered.
    Ref<NSArray> deliveredNotifications() const;
    void getDeliveredNotificationsWithCompletionHandler(std::function<void(NSArray *)> completion);

    // Elements that are not texts, and identifiers nothing has, are passed over.
    void removePendingNotificationRequestsWithIdentifiers(NSArray *identifiers);
    void removeAllPendingNotificationRequests();
    void removeDeliveredNotificationsWithIdentifiers(NSArray *identifiers);
    void removeAllDeliveredNotifications();

    // The user chose actionIdentifier (nil: the default action, a tap) on the
    // delivered notification of that request identifier: it leaves the
    // delivered list and the delegate hears of the response. NO when no
    // delivered notification has that identifier.
    BOOL respondToNotificationWithIdentifier_actionIdentifier(NSString *identifier,
                                                              NSString *actionIdentifier);
    // The user asked for the program's notification settings, from a
    // notification or (nil) from elsewhere.
    void openSettingsForNotification(UNNotification *notification);

  private:
    struct Pending {
        Ref<UNNotificationRequest> request;
        dispatch_source_t timer; // null for a request that fires at once
    };
    void fire(UNNotificationRequest *request);
    void deliver(UNNotification *notification, NSUInteger options);
    void dropPending(std::vector<Pending>::iterator it);
    UNUserNotificationCenterDelegate *delegateProtocol(Ref<NSObject> &holder) const;

    Weak<NSObject> delegate_;
    NSUInteger authorized_ = 0;
    Ref<NSSet> categories_ = NSSet::set();
    std::vector<Pending> pending_;
    std::vector<Ref<UNNotification>> delivered_;
};
