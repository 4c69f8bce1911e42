// Heavy engines (the web view's, for one) live in modules of ours that the
// process loads the first time something asks for them, so a project that
// never shows a web page never maps their libraries. A module is a shared
// object named pavo-<name>.so with one C entry point; what it exchanges with
// the process is the interface its own header declares.
//
// Modules are looked for in $PAVO_MODULE_DIR when set, then in the modules
// folder beside the executable, then in the build's own modules folder.
#pragma once

#include <mutex>
#include <string>

namespace pavo::modules {

// The entry point `symbol` of module `name`, loaded on the first ask and kept
// for the process; null with `error` set when either cannot be found.
void *moduleEntry(const std::string &name, const char *symbol, std::string &error);

// The interface that module `name`'s entry `Interface *symbol()` hands back,
// asked for once and kept; null with `why` set when the module is missing or
// did not start (`what` names the module in that message).
template <class Interface>
Interface *moduleInterface(const char *name, const char *symbol, const char *what, std::string &why) {
    static std::once_flag once;
    static Interface *loaded = nullptr;
    static std::string failure;
    std::call_once(once, [&] {
        auto entry = reinterpret_cast<Interface *(*)()>(moduleEntry(name, symbol, failure));
        if (!entry) return;
        loaded = entry();
        if (!loaded) failure = std::string(what) + " did not start";
    });
    why = failure;
    return loaded;
}

} // namespace pavo::modules
