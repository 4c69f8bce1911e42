/*
 * Builds swipe actions and the configuration that lists them, and runs an action's handler on
 * request. An action gets its style, title and handler together from the factory; colour and image
 * are optional and set later. Performing it passes the action, the source view and the completion
 * to the handler, which decides when to call the completion.
 */
#include "platform/uikit/UIContextualAction.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(UIContextualAction)
PAVO_OBJC_REGISTER(UISwipeActionsConfiguration)

void UIContextualAction::registerClass(pavo::objc::ClassBuilder<UIContextualAction> &b) {
    b.readonlyProperty("style", &UIContextualAction::style)
        .property("title", &UIContextualAction::title, &UIContextualAction::setTitle, "C,N")
        .property("backgroundColor", &UIContextualAction::backgroundColor,
                  &UIContextualAction::setBackgroundColor, "C,N")
        .property("image", &UIContextualAction::image, &UIContextualAction::setImage, "&,N");
}

Ref<UIContextualAction>
UIContextualAction::contextualActionWithStyle_title_handler(UIContextualActionStyle style, NSString *title,
                                                            Handler handler) {
    Ref<UIContextualAction> a = alloc();
    a->style_ = style;
    a->title_ = title;
    a->handler_ = std::move(handler);
    return a;
}

Ref<UIColor> UIContextualAction::defaultColorForStyle(UIContextualActionStyle style) {
    return style == UIContextualActionStyleDestructive
               ? UIColor::colorWithRed_green_blue_alpha(1, 0.231, 0.188, 1)
               : UIColor::colorWithWhite_alpha(0.78, 1);
}

Ref<UIColor> UIContextualAction::backgroundColor() const {
    // The default is worked out on each read and not stored, so setting the colour back to nil
    // restores the style's own.
    return backgroundColor_ ? backgroundColor_ : defaultColorForStyle(style_);
}

void UIContextualAction::perform(UIView *sourceView, Completion completion) {
    // The handler may release the last outside reference to this action; without this one,
    // handler_ would be destroyed while it runs.
    Ref<UIContextualAction> keep(this);
    if (handler_) handler_(this, sourceView, std::move(completion));
}

void UISwipeActionsConfiguration::registerClass(pavo::objc::ClassBuilder<UISwipeActionsConfiguration> &b) {
    b.readonlyProperty("actions", &UISwipeActionsConfiguration::actions)
        .property("performsFirstActionWithFullSwipe",
                  &UISwipeActionsConfiguration::performsFirstActionWithFullSwipe,
                  &UISwipeActionsConfiguration::setPerformsFirstActionWithFullSwipe);
}

Ref<UISwipeActionsConfiguration> UISwipeActionsConfiguration::configurationWithActions(NSArray *actions) {
    Ref<UISwipeActionsConfiguration> c = alloc();
    // A null list becomes an empty array, so a configuration made here has an array to go through.
    c->actions_ = actions ? Ref<NSArray>(actions) : NSArray::array();
    return c;
}
