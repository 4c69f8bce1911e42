/*
 * Implements the value objects of user notifications, made mostly by factories that fill a newly
 * allocated object. Content is edited in its mutable form, and a request takes an immutable copy
 * of it together with an identifier and an optional trigger. A notification then pairs a request
 * with a date, and a response pairs a notification with the chosen action's identifier. Text
 * passes through one helper that copies it and turns null into an empty string, so the objects
 * don't follow later changes to a caller's mutable strings.
 */
#include "platform/usernotifications/UNNotification.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>
#include <vector>

PAVO_OBJC_REGISTER(UNNotificationSound)
PAVO_OBJC_REGISTER(UNNotificationContent)
PAVO_OBJC_REGISTER(UNMutableNotificationContent)
PAVO_OBJC_REGISTER(UNNotificationTrigger)
PAVO_OBJC_REGISTER(UNTimeIntervalNotificationTrigger)
PAVO_OBJC_REGISTER(UNNotificationRequest)
PAVO_OBJC_REGISTER(UNNotification)
PAVO_OBJC_REGISTER(UNNotificationResponse)
PAVO_OBJC_REGISTER(UNNotificationAction)
PAVO_OBJC_REGISTER(UNNotificationCategory)

namespace {
// Copies the text so that a mutable string changed later by its owner doesn't alter the stored
// value. The cast is needed because copy returns a plain NSObject reference. Null becomes the
// empty string, so callers of the getters need not tell unset text from empty text.
Ref<NSString> textOrEmpty(NSString *text) {
    return text ? Ref<NSString>(dynamic_cast<NSString *>(text->copy().get())) : NSString::string();
}
} // namespace

// ---- sound ----

void UNNotificationSound::registerClass(pavo::objc::ClassBuilder<UNNotificationSound> &b) {
    b.classMethod("defaultSound", &UNNotificationSound::defaultSound);
}

Ref<UNNotificationSound> UNNotificationSound::defaultSound() {
    // A function-local static is initialized once, even with several threads calling, so each call
    // returns the same shared object.
    static Ref<UNNotificationSound> sound = alloc();
    return sound;
}

// ---- content ----

void UNNotificationContent::registerClass(pavo::objc::ClassBuilder<UNNotificationContent> &b) {
    // Only getters are registered here; the mutable subclass registers the same names again with
    // setters. In Objective-C property attributes, C marks a property with copy semantics.
    b.readonlyProperty("title", &UNNotificationContent::title, "C")
        .readonlyProperty("subtitle", &UNNotificationContent::subtitle, "C")
        .readonlyProperty("body", &UNNotificationContent::body, "C")
        .readonlyProperty("badge", &UNNotificationContent::badge, "C")
        .readonlyProperty("sound", &UNNotificationContent::sound, "C")
        .readonlyProperty("userInfo", &UNNotificationContent::userInfo, "C")
        .readonlyProperty("threadIdentifier", &UNNotificationContent::threadIdentifier, "C")
        .readonlyProperty("categoryIdentifier", &UNNotificationContent::categoryIdentifier, "C");
}

// Shares the field objects instead of duplicating them. That works because the setters put a new
// reference into a field and leave the old object unchanged: if a copy is taken while the title is
// "A" and the source is then set to "B", the copy still holds "A". A field added to the class must
// be added here as well, or both kinds of copy will lose it.
void UNNotificationContent::assign(const UNNotificationContent &o) {
    title_ = o.title_;
    subtitle_ = o.subtitle_;
    body_ = o.body_;
    badge_ = o.badge_;
    sound_ = o.sound_;
    userInfo_ = o.userInfo_;
    threadIdentifier_ = o.threadIdentifier_;
    categoryIdentifier_ = o.categoryIdentifier_;
}

Ref<NSObject> UNNotificationContent::copy() const {
    // Every setter stores copies, so an immutable content can be shared.
    if (!dynamic_cast<const UNMutableNotificationContent *>(this))
        return Ref<NSObject>(const_cast<UNNotificationContent *>(this));
    // A mutable source gets a new object of the base class, so the result has no setters and later
    // edits to the source don't reach it.
    Ref<UNNotificationContent> c = UNNotificationContent::alloc();
    c->assign(*this);
    return c;
}

// Makes a new object even when the source is already mutable, so the two can be edited
// independently.
Ref<NSObject> UNNotificationContent::mutableCopy() const {
    Ref<UNMutableNotificationContent> c = UNMutableNotificationContent::alloc();
    c->assign(*this);
    return c;
}

void UNMutableNotificationContent::registerClass(pavo::objc::ClassBuilder<UNMutableNotificationContent> &b) {
    // Repeats the base class's property names, this time with setters, so that they can be written
    // through the Objective-C runtime. A new content property has to be registered in both places.
    b.property("title", &UNMutableNotificationContent::title, &UNMutableNotificationContent::setTitle, "C")
        .property("subtitle", &UNMutableNotificationContent::subtitle,
                  &UNMutableNotificationContent::setSubtitle, "C")
        .property("body", &UNMutableNotificationContent::body, &UNMutableNotificationContent::setBody, "C")
        .property("badge", &UNMutableNotificationContent::badge, &UNMutableNotificationContent::setBadge, "C")
        .property("sound", &UNMutableNotificationContent::sound, &UNMutableNotificationContent::setSound, "C")
        .property("userInfo", &UNMutableNotificationContent::userInfo,
                  &UNMutableNotificationContent::setUserInfo, "C")
        .property("threadIdentifier", &UNMutableNotificationContent::threadIdentifier,
                  &UNMutableNotificationContent::setThreadIdentifier, "C")
        .property("categoryIdentifier", &UNMutableNotificationContent::categoryIdentifier,
                  &UNMutableNotificationContent::setCategoryIdentifier, "C");
}

void UNMutableNotificationContent::setTitle(NSString *title) {
    title_ = textOrEmpty(title);
}

void UNMutableNotificationContent::setSubtitle(NSString *subtitle) {
    subtitle_ = textOrEmpty(subtitle);
}

void UNMutableNotificationContent::setBody(NSString *body) {
    body_ = textOrEmpty(body);
}

void UNMutableNotificationContent::setUserInfo(NSDictionary *userInfo) {
    // The local reference keeps the copy alive while the raw pointer from the cast is in use. Null
    // input goes through the cast as null and ends as an empty dictionary, so userInfo_ is not
    // null after this call.
    Ref<NSObject> copied = userInfo ? userInfo->copy() : nullptr;
    auto *dictionary = dynamic_cast<NSDictionary *>(copied.get());
    userInfo_ = dictionary ? Ref<NSDictionary>(dictionary) : NSDictionary::dictionary();
}

void UNMutableNotificationContent::setThreadIdentifier(NSString *identifier) {
    threadIdentifier_ = textOrEmpty(identifier);
}

void UNMutableNotificationContent::setCategoryIdentifier(NSString *identifier) {
    categoryIdentifier_ = textOrEmpty(identifier);
}

// ---- triggers ----

void UNNotificationTrigger::registerClass(pavo::objc::ClassBuilder<UNNotificationTrigger> &b) {
    b.readonlyProperty("repeats", &UNNotificationTrigger::repeats);
}

void UNTimeIntervalNotificationTrigger::registerClass(
    pavo::objc::ClassBuilder<UNTimeIntervalNotificationTrigger> &b) {
    b.classMethod("triggerWithTimeInterval:repeats:",
                  &UNTimeIntervalNotificationTrigger::triggerWithTimeInterval_repeats)
        .readonlyProperty("timeInterval", &UNTimeIntervalNotificationTrigger::timeInterval);
}

// Makes a trigger that fires after a number of seconds, or returns null when the interval can't be
// used, so callers must check the result.
Ref<UNTimeIntervalNotificationTrigger>
UNTimeIntervalNotificationTrigger::triggerWithTimeInterval_repeats(double seconds, BOOL repeats) {
    // The finite check rejects NaN and infinity, the second test zero and negative values.
    // Repeating triggers need at least 60 seconds: 59.9 with repeats gives null, 60 with repeats
    // is accepted, and so is 0.5 without.
    if (!std::isfinite(seconds) || !(seconds > 0) || (repeats && seconds < 60)) return nullptr;
    Ref<UNTimeIntervalNotificationTrigger> t = alloc();
    t->timeInterval_ = seconds;
    // Reduces whatever nonzero value came in to plain YES.
    t->repeats_ = repeats ? YES : NO;
    return t;
}

// ---- requests, notifications and responses ----

void UNNotificationRequest::registerClass(pavo::objc::ClassBuilder<UNNotificationRequest> &b) {
    b.classMethod("requestWithIdentifier:content:trigger:",
                  &UNNotificationRequest::requestWithIdentifier_content_trigger)
        .readonlyProperty("identifier", &UNNotificationRequest::identifier, "C")
        .readonlyProperty("content", &UNNotificationRequest::content, "C")
        .readonlyProperty("trigger", &UNNotificationRequest::trigger);
}

// Builds a request, or returns null without an identifier or content. An empty identifier is
// accepted, since only null is tested, and so is a null trigger.
Ref<UNNotificationRequest> UNNotificationRequest::requestWithIdentifier_content_trigger(
    NSString *identifier, UNNotificationContent *content, UNNotificationTrigger *trigger) {
    if (!identifier || !content) return nullptr;
    Ref<UNNotificationRequest> r = alloc();
    r->identifier_ = textOrEmpty(identifier);
    // Mutable content is frozen at this point, so edits made after the request exists don't change
    // it; immutable content is shared as it is. The cast restores the type that copy gives up.
    r->content_ = Ref<UNNotificationContent>(dynamic_cast<UNNotificationContent *>(content->copy().get()));
    // Unlike the content, the trigger is held by reference and not copied.
    r->trigger_ = trigger;
    return r;
}

void UNNotification::registerClass(pavo::objc::ClassBuilder<UNNotification> &b) {
    b.readonlyProperty("request", &UNNotification::request).readonlyProperty("date", &UNNotification::date);
}

Ref<UNNotification> UNNotification::notificationWithRequest_date(UNNotificationRequest *request,
                                                                 NSDate *date) {
    Ref<UNNotification> n = alloc();
    n->request_ = request;
    // Without a date the notification is stamped with the current time.
    n->date_ = date ? Ref<NSDate>(date) : NSDate::date();
    return n;
}

void UNNotificationResponse::registerClass(pavo::objc::ClassBuilder<UNNotificationResponse> &b) {
    b.readonlyProperty("notification", &UNNotificationResponse::notification)
        .readonlyProperty("actionIdentifier", &UNNotificationResponse::actionIdentifier, "C");
}

// Pairs a notification with the identifier of the action the user took.
Ref<UNNotificationResponse>
UNNotificationResponse::responseWithNotification_actionIdentifier(UNNotification *notification,
                                                                  NSString *actionIdentifier) {
    Ref<UNNotificationResponse> r = alloc();
    r->notification_ = notification;
    // Null means the default action here, not empty text, so the test comes before textOrEmpty. An
    // empty string that is passed in stays empty.
    r->actionIdentifier_ = actionIdentifier ? textOrEmpty(actionIdentifier)
                                            : NSString::fromUTF8(UNNotificationDefaultActionIdentifier);
    return r;
}

// ---- actions and categories ----

void UNNotificationAction::registerClass(pavo::objc::ClassBuilder<UNNotificationAction> &b) {
    b.classMethod("actionWithIdentifier:title:options:",
                  &UNNotificationAction::actionWithIdentifier_title_options)
        .readonlyProperty("identifier", &UNNotificationAction::identifier, "C")
        .readonlyProperty("title", &UNNotificationAction::title, "C")
        .readonlyProperty("options", &UNNotificationAction::options);
}

// Null text is stored as an empty string and the option bits are kept exactly as given, without
// checking them.
Ref<UNNotificationAction> UNNotificationAction::actionWithIdentifier_title_options(NSString *identifier,
                                                                                   NSString *title,
                                                                                   NSUInteger options) {
    Ref<UNNotificationAction> a = alloc();
    a->identifier_ = textOrEmpty(identifier);
    a->title_ = textOrEmpty(title);
    a->options_ = options;
    return a;
}

void UNNotificationCategory::registerClass(pavo::objc::ClassBuilder<UNNotificationCategory> &b) {
    b.classMethod("categoryWithIdentifier:actions:intentIdentifiers:options:",
                  &UNNotificationCategory::categoryWithIdentifier_actions_intentIdentifiers_options)
        .readonlyProperty("identifier", &UNNotificationCategory::identifier, "C")
        .readonlyProperty("actions", &UNNotificationCategory::actions, "C")
        .readonlyProperty("intentIdentifiers", &UNNotificationCategory::intentIdentifiers, "C")
        .readonlyProperty("options", &UNNotificationCategory::options);
}

// Builds a category from arrays that may hold any objects. Entries of the wrong type are dropped
// without an error and the rest keep their order, so the stored arrays can be shorter than those
// passed in: an action, a string and another action leave two actions.
Ref<UNNotificationCategory> UNNotificationCategory::categoryWithIdentifier_actions_intentIdentifiers_options(
    NSString *identifier, NSArray *actions, NSArray *intentIdentifiers, NSUInteger options) {
    Ref<UNNotificationCategory> c = alloc();
    c->identifier_ = textOrEmpty(identifier);
    std::vector<Ref<NSObject>> kept, intents;
    // The null test is part of the loop condition, so a null array runs no rounds and gives an
    // empty list. The actions themselves are shared with the caller's array.
    for (NSUInteger i = 0; actions && i < actions->count(); ++i)
        if (auto *a = dynamic_cast<UNNotificationAction *>(actions->objectAtIndex(i))) kept.emplace_back(a);
    // Same filtering as for the actions, but each string is copied, so later changes to a mutable
    // one don't show here.
    for (NSUInteger i = 0; intentIdentifiers && i < intentIdentifiers->count(); ++i)
        if (auto *s = dynamic_cast<NSString *>(intentIdentifiers->objectAtIndex(i)))
            intents.push_back(textOrEmpty(s));
    // New arrays are built from the kept entries, so adding to or removing from the caller's
    // arrays afterwards doesn't affect the category.
    c->actions_ = NSArray::arrayWithVector(kept);
    c->intentIdentifiers_ = NSArray::arrayWithVector(intents);
    c->options_ = options;
    return c;
}
