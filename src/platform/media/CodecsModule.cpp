/*
 * Looks up the media codecs module's interface; codecsFor() puts its own prefix before the
 * loader's reason and leaves error untouched on success.
 */
#include "platform/media/CodecsModule.h"

#include "platform/modules/EngineModule.h"

namespace pavo::media::module {

Codecs *codecs(std::string &why) {
    return pavo::modules::moduleInterface<Codecs>(kModuleName, kEntrySymbol, "the media codecs module", why);
}

Codecs *codecsFor(std::string &error) {
    std::string why;
    Codecs *found = codecs(why);
    if (!found) error = "no media codecs: " + why;
    return found;
}

} // namespace pavo::media::module
