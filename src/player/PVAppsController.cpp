#include "player/PVAppsController.h"

#include "app/PAVOApplication.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIColor.h"
#include "project/MKProject.h"

PAVO_OBJC_REGISTER(PVAppsController)

void PVAppsController::registerClass(pavo::objc::ClassBuilder<PVAppsController> &b) {
    b.method("alertView:clickedButtonAtIndex:", &PVAppsController::alertView_clickedButtonAtIndex);
}

void PVAppsController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle("Apps"_ns);
    view()->setBackgroundColor(UIColor::whiteColor());
}

BOOL PVAppsController::isSupportedProject(MKProject *project) {
    return project && project->getBuildVersion() >= 5330 && project->checkPrefVersion();
}

void PVAppsController::launchProjectAt_withCompilerDelegate(NSURL *url, const brindle_delegate_t *delegate) {
    PAVOApplication *app = PAVOApplication::shared();
    if (!app || warning_) return;
    hasRecord_ = delegate != nullptr;
    record_ = delegate ? *delegate : brindle_delegate_t{};
    pending_ = url ? MKProject::alloc()->initWithURL(url) : nullptr;
    // A package that cannot be opened has no versions to check: the run reports it.
    if (!pending_ || isSupportedProject(pending_)) {
        run();
        return;
    }
    Ref<NSString> name = pending_->name();
    Ref<NSString> message = NSString::stringWithFormat(
        "The %s project has been compiled with an different version of Pavo, this version mismatch can lead "
        "to "
        "unexpected behaviors.\n\nPlease consider re-sending the project from an updated version of Pavo and "
        "make sure to have the latest PavoPlayer build.",
        name ? name->UTF8String() : "");
    warning_ = UIAlertView::alloc();
    warning_->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "Warning"_ns, message, this, "Cancel"_ns, {"Continue"_ns});
    warning_->show();
}

void PVAppsController::alertView_clickedButtonAtIndex(UIAlertView *alert, NSInteger index) {
    if (alert != warning_.get()) return;
    warning_ = nullptr;
    if (index == alert->cancelButtonIndex()) {
        pending_ = nullptr;
        return;
    }
    run();
}

void PVAppsController::run() {
    Ref<PVAppsController> keep(this);
    Ref<MKProject> project = std::move(pending_);
    PAVOApplication *app = PAVOApplication::shared();
    if (app) app->runProject_withCompilerDelegate(project, hasRecord_ ? &record_ : nullptr);
}
