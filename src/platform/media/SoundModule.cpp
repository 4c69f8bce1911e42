#include "platform/media/SoundModule.h"

#include "platform/modules/EngineModule.h"

#include <mutex>

namespace pavo::media::sound {

Sound *soundModule(std::string &why) {
    static std::once_flag once;
    static Sound *loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<Entry>(pavo::modules::moduleEntry(kModuleName, kEntrySymbol, failure));
        if (!entry) return;
        loaded = entry();
        if (!loaded) failure = "the sound module did not start";
    });
    why = failure;
    return loaded;
}

} // namespace pavo::media::sound
