#include "platform/media/CodecsModule.h"

#include "platform/modules/EngineModule.h"

#include <mutex>

namespace pavo::media::module {

Codecs *codecs(std::string &why) {
    static std::once_flag once;
    static Codecs *loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<Entry>(pavo::modules::moduleEntry(kModuleName, kEntrySymbol, failure));
        if (!entry) return;
        loaded = entry();
        if (!loaded) failure = "the media codecs module did not start";
    });
    why = failure;
    return loaded;
}

Codecs *codecsFor(std::string &error) {
    std::string why;
    Codecs *found = codecs(why);
    if (!found) error = "no media codecs: " + why;
    return found;
}

} // namespace pavo::media::module
