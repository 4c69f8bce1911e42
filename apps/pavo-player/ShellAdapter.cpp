#include "ShellAdapter.h"

#include "app/PAVOApplication.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"

#include <filesystem>

namespace pavo::player {

struct ShellAdapter::State {
    Ref<PAVOApplication> application;
    Ref<UIWindow> window;
};

ShellAdapter::ShellAdapter(Output output) : output_(std::move(output)), state_(std::make_unique<State>()) {}

ShellAdapter::~ShellAdapter() {
    close();
    UIApplication::setSharedApplication(nullptr);
}

bool ShellAdapter::launch(std::string *) {
    state_->application = Ref<PAVOApplication>(PAVOApplication::alloc());
    UIApplication::setSharedApplication(state_->application.get());
    state_->window = UIWindow::alloc();
    state_->window->initWithFrame(UIScreen::mainScreen()->bounds());
    state_->window->makeKeyAndVisible();
    return true;
}

bool ShellAdapter::run(const std::string &packagePath, std::string *error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(packagePath, ec)) {
        *error = "no project package at " + packagePath;
        return false;
    }
    *error = "this build's application shell cannot run projects yet";
    return false;
}

bool ShellAdapter::isRunning() const {
    return false;
}

void ShellAdapter::close() {}

UIWindow *ShellAdapter::window() const {
    return state_->window.get();
}

MKProject *ShellAdapter::project() const {
    return state_->application ? state_->application->project().get() : nullptr;
}

void ShellAdapter::reportLog(const std::string &line) {
    if (output_.log) output_.log(line);
}

void ShellAdapter::reportError(const std::string &title, const std::string &message, bool isWarning) {
    if (!isWarning) failed_ = true;
    if (output_.error) output_.error(title, message);
}

} // namespace pavo::player
