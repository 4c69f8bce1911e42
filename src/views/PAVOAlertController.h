// The alert and the action sheet that scripts create and show: the platform
// alert controller with buttons given as texts, an optional closure that
// hears each press, and the events "Action" (index, title), "WillShow",
// "DidShow", "WillHide" and "DidHide". They are no project objects: scripts
// make them through the initialisers.
//
// The closure: a script hands it to the initialiser before the bridge pairs
// the controller with its script instance, so it is retained in that
// instance's machine once the pairing is made, and released when the
// controller goes (or takes another pairing).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "brindle/brindle_value.h"
#include "platform/uikit/UIAlertController.h"

#include <cstdint>
#include <mutex>

class PAVOAlertController : public UIAlertController,
                            public PAVOIntrospection,
                            public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOAlertController, UIAlertController)
  public:
    PAVOAlertController() = default;
    ~PAVOAlertController() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAlertController> &b);

    Ref<PAVOAlertController> initWithTitle(NSString *title);
    Ref<PAVOAlertController> initWithTitle_message(NSString *title, NSString *message);
    Ref<PAVOAlertController> initWithTitle_message_buttons(NSString *title, NSString *message,
                                                           NSArray *buttons);
    Ref<PAVOAlertController> initWithTitle_message_buttons_closure(NSString *title, NSString *message,
                                                                   NSArray *buttons,
                                                                   brindle_closure_t *closure);
    // Alert style with the texts as given, on whichever class it is called.
    static Ref<PAVOAlertController> alertControllerWithTitle_message(NSString *title, NSString *message);

    void addActionWithTitle(NSString *title);
    void addActionWithTitle_style(NSString *title, NSInteger style);
    void raiseActionWithIndex_title(NSUInteger index, NSString *title);
    virtual void show();

    uint64_t bcount() const { return bcount_; }
    brindle_closure_t *closure() const { return closure_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    void viewWillAppear(BOOL animated) override;
    void viewDidAppear(BOOL animated) override;
    void viewWillDisappear(BOOL animated) override;
    void viewDidDisappear(BOOL animated) override;

  protected:
    virtual UIAlertControllerStyle classStyle() const { return UIAlertControllerStyleAlert; }
    // Presents from the controller the application names for it, adding "OK" when there is no button.
    void presentFromDefault(UIView *anchor, CGRect rect);

  private:
    void configure(NSString *title, NSString *message);
    void fire(const char *name);
    void releaseClosure();

    brindle_closure_t *closure_ = nullptr; // retained in closureVM_ once paired
    brindle_vm *closureVM_ = nullptr;      // borrowed; where closure_ is retained, none until then
    uint64_t bcount_ = 0;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};

// The action-sheet style; on a tablet a popover anchored at a view.
class PAVOActionSheetController : public PAVOAlertController {
    PAVO_OBJC_CLASS(PAVOActionSheetController, PAVOAlertController)
  public:
    PAVOActionSheetController() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOActionSheetController> &b);

    void show() override { showFromView_rect(nullptr, CGRect{}); }
    // A zero rectangle stands for the view's bounds; a phone ignores both.
    void showFromView_rect(UIView *view, CGRect rect) { presentFromDefault(view, rect); }

  protected:
    UIAlertControllerStyle classStyle() const override { return UIAlertControllerStyleActionSheet; }
};
