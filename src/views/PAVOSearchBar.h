// The script-facing search bar, its own delegate. The design tool's images
// arrive by object ID (backgrounds, icons per type and state, scope buttons
// and dividers), its position adjustments as offset values or offset text.
// Scripts hear "DidBeginEditing" and "DidEndEditing", "Changed" with the new
// text (Null when none; observers of "text" hear of it first, closure or
// not), "Action" with the button (0 search, 1 bookmark, 2 cancel, 3 results
// list) and "DidSelectCell" with the scope button's index.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/uikit/UISearchBar.h"

#include <mutex>

class PAVOSearchBar : public UISearchBar,
                      public UISearchBarDelegate,
                      public PAVORuntimeInstanceProtocol,
                      public PAVOIntrospection,
                      public PAVOIDEProtocol {
    PAVO_OBJC_CLASS(PAVOSearchBar, UISearchBar)
  public:
    PAVOSearchBar() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOSearchBar> &b);

    // 196 x 56, its own delegate.
    Ref<NSObject> init() override;
    static Ref<NSMutableDictionary> defaultProperties();
    static Ref<NSArray> initialLoadableProperties();
    // The seven image keys, one list for every bar.
    static NSArray *imageKeys();

    Ref<NSObject> fakeTintColor() const { return fakeTintColor_; }
    void setFakeTintColor(NSObject *value);

    void setPrompt(NSString *prompt) override;
    void setShowsScopeBar(BOOL shows) override;
    void setKeyboardType(NSInteger type) override;
    void setInputAccessoryView(UIView *view) override;
    // Read through the traits object, with 0, 1, 0 and 1 when it cannot be read.
    NSInteger keyboardType() const override;
    NSInteger autocorrectionType() const override;
    NSInteger autocapitalizationType() const override;
    NSInteger spellCheckingType() const override;

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void willMoveToWindow(UIWindow *window) override;

    void searchBarTextDidBeginEditing(UISearchBar *) override;
    void searchBarTextDidEndEditing(UISearchBar *) override;
    void searchBar_textDidChange(UISearchBar *, NSString *text) override;
    void searchBarSearchButtonClicked(UISearchBar *) override;
    void searchBarBookmarkButtonClicked(UISearchBar *) override;
    void searchBarCancelButtonClicked(UISearchBar *) override;
    void searchBarResultsListButtonClicked(UISearchBar *) override;
    void searchBar_selectedScopeButtonIndexDidChange(UISearchBar *, NSInteger index) override;

    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;
    Ref<NSObject> valueForUndefinedKey(NSString *key) override;

  private:
    // Runs the closure `name` with one argument made while the collector is paused.
    void runWith(const char *name, const std::function<brindle_value_t(brindle_vm *)> &arg);

    Ref<NSObject> fakeTintColor_;
    mutable std::mutex runtimeLock_; // the runtime instance is an atomic property
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
