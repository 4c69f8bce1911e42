#include "WindowModule.h"

#include "platform/modules/EngineModule.h"

#include <mutex>

namespace pavo::player::window {

Video *video(std::string &why) {
    static std::once_flag once;
    static Video *loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<Entry>(pavo::modules::moduleEntry(kModuleName, kEntrySymbol, failure));
        if (!entry) return;
        loaded = entry();
        if (!loaded) failure = "the window module did not start";
    });
    why = failure;
    return loaded;
}

} // namespace pavo::player::window
