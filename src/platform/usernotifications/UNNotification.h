// The values of local notifications: what a notification says (content), when
// it fires (a time-interval trigger), the request that pairs them under an
// identifier, the delivered notification, the user's response to it, and the
// actions and categories that offer buttons.
//
// Requests, notifications, responses, actions and categories are immutable
// once made; a request keeps its own copy of the content it was given, so a
// caller may go on changing its mutable content without touching the
// request. Every value owns what it holds.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

// The action identifier of a response to the notification itself (a tap),
// and of one that dismissed it.
inline constexpr const char *UNNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";
inline constexpr const char *UNNotificationDismissActionIdentifier = "UNNotificationDismissActionIdentifier";

enum UNAuthorizationOptions : NSUInteger {
    UNAuthorizationOptionNone = 0,
    UNAuthorizationOptionBadge = 1 << 0,
    UNAuthorizationOptionSound = 1 << 1,
    UNAuthorizationOptionAlert = 1 << 2,
};

enum UNNotificationPresentationOptions : NSUInteger {
    UNNotificationPresentationOptionNone = 0,
    UNNotificationPresentationOptionBadge = 1 << 0,
    UNNotificationPresentationOptionSound = 1 << 1,
    UNNotificationPresentationOptionAlert = 1 << 2,
};

enum UNNotificationActionOptions : NSUInteger {
    UNNotificationActionOptionNone = 0,
    UNNotificationActionOptionAuthenticationRequired = 1 << 0,
    UNNotificationActionOptionDestructive = 1 << 1,
    UNNotificationActionOptionForeground = 1 << 2,
};

enum UNNotificationCategoryOptions : NSUInteger {
    UNNotificationCategoryOptionNone = 0,
    UNNotificationCategoryOptionCustomDismissAction = 1 << 0,
};

// A sound to play; this device plays none, so only the default exists.
class UNNotificationSound : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationSound, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationSound> &b);
    static Ref<UNNotificationSound> defaultSound();
};

class UNNotificationContent : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationContent, NSObject)
  public:
    UNNotificationContent() = default;
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationContent> &b);

    // Texts are never nil (empty when unset); the user info is never nil.
    Ref<NSString> title() const { return title_; }
    Ref<NSString> subtitle() const { return subtitle_; }
    Ref<NSString> body() const { return body_; }
    // nil leaves the application's badge as it is.
    Ref<NSNumber> badge() const { return badge_; }
    Ref<UNNotificationSound> sound() const { return sound_; }
    Ref<NSDictionary> userInfo() const { return userInfo_; }
    Ref<NSString> threadIdentifier() const { return threadIdentifier_; }
    Ref<NSString> categoryIdentifier() const { return categoryIdentifier_; }

    // An immutable content with the same values.
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    void assign(const UNNotificationContent &other);

    Ref<NSString> title_ = NSString::string(), subtitle_ = NSString::string(), body_ = NSString::string();
    Ref<NSNumber> badge_;
    Ref<UNNotificationSound> sound_;
    Ref<NSDictionary> userInfo_ = NSDictionary::dictionary();
    Ref<NSString> threadIdentifier_ = NSString::string(), categoryIdentifier_ = NSString::string();
};

// The content a request is built from. A nil text or user info stores the empty one.
class UNMutableNotificationContent : public UNNotificationContent {
    PAVO_OBJC_CLASS(UNMutableNotificationContent, UNNotificationContent)
  public:
    UNMutableNotificationContent() = default;
    static void registerClass(pavo::objc::ClassBuilder<UNMutableNotificationContent> &b);

    void setTitle(NSString *title);
    void setSubtitle(NSString *subtitle);
    void setBody(NSString *body);
    void setBadge(NSNumber *badge) { badge_ = badge; }
    void setSound(UNNotificationSound *sound) { sound_ = sound; }
    void setUserInfo(NSDictionary *userInfo);
    void setThreadIdentifier(NSString *identifier);
    void setCategoryIdentifier(NSString *identifier);
};

class UNNotificationTrigger : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationTrigger, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationTrigger> &b);
    BOOL repeats() const { return repeats_; }

  protected:
    BOOL repeats_ = NO;
};

// Fires timeInterval seconds after its request is added, and every
// timeInterval seconds after that when it repeats.
class UNTimeIntervalNotificationTrigger : public UNNotificationTrigger {
    PAVO_OBJC_CLASS(UNTimeIntervalNotificationTrigger, UNNotificationTrigger)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNTimeIntervalNotificationTrigger> &b);
    // nil for an interval that is not a number above 0, and for a repeating
    // one under 60 seconds (the shortest repetition the system allows).
    static Ref<UNTimeIntervalNotificationTrigger> triggerWithTimeInterval_repeats(double seconds,
                                                                                  BOOL repeats);
    double timeInterval() const { return timeInterval_; }

  private:
    double timeInterval_ = 0;
};

class UNNotificationRequest : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationRequest, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationRequest> &b);
    // nil without an identifier or content. A nil trigger delivers at once.
    static Ref<UNNotificationRequest> requestWithIdentifier_content_trigger(NSString *identifier,
                                                                            UNNotificationContent *content,
                                                                            UNNotificationTrigger *trigger);
    Ref<NSString> identifier() const { return identifier_; }
    Ref<UNNotificationContent> content() const { return content_; }
    Ref<UNNotificationTrigger> trigger() const { return trigger_; }

  private:
    Ref<NSString> identifier_;
    Ref<UNNotificationContent> content_;
    Ref<UNNotificationTrigger> trigger_;
};

// A request that has fired, with the time it fired.
class UNNotification : public NSObject {
    PAVO_OBJC_CLASS(UNNotification, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotification> &b);
    static Ref<UNNotification> notificationWithRequest_date(UNNotificationRequest *request, NSDate *date);
    Ref<UNNotificationRequest> request() const { return request_; }
    Ref<NSDate> date() const { return date_; }

  private:
    Ref<UNNotificationRequest> request_;
    Ref<NSDate> date_;
};

// What the user did with a delivered notification: tapped it
// (UNNotificationDefaultActionIdentifier), dismissed it, or chose an action.
class UNNotificationResponse : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationResponse, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationResponse> &b);
    static Ref<UNNotificationResponse> responseWithNotification_actionIdentifier(UNNotification *notification,
                                                                                 NSString *actionIdentifier);
    Ref<UNNotification> notification() const { return notification_; }
    Ref<NSString> actionIdentifier() const { return actionIdentifier_; }

  private:
    Ref<UNNotification> notification_;
    Ref<NSString> actionIdentifier_;
};

class UNNotificationAction : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationAction, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationAction> &b);
    // nil texts are stored as empty ones.
    static Ref<UNNotificationAction> actionWithIdentifier_title_options(NSString *identifier, NSString *title,
                                                                        NSUInteger options);
    Ref<NSString> identifier() const { return identifier_; }
    Ref<NSString> title() const { return title_; }
    NSUInteger options() const { return options_; }

  private:
    Ref<NSString> identifier_, title_;
    NSUInteger options_ = 0;
};

// The actions a notification of a category offers, under the category's identifier.
class UNNotificationCategory : public NSObject {
    PAVO_OBJC_CLASS(UNNotificationCategory, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<UNNotificationCategory> &b);
    // Elements of the arrays that are not actions (or texts) are left out.
    static Ref<UNNotificationCategory>
    categoryWithIdentifier_actions_intentIdentifiers_options(NSString *identifier, NSArray *actions,
                                                             NSArray *intentIdentifiers, NSUInteger options);
    Ref<NSString> identifier() const { return identifier_; }
    Ref<NSArray> actions() const { return actions_; }
    Ref<NSArray> intentIdentifiers() const { return intentIdentifiers_; }
    NSUInteger options() const { return options_; }

  private:
    Ref<NSString> identifier_;
    Ref<NSArray> actions_, intentIdentifiers_;
    NSUInteger options_ = 0;
};
