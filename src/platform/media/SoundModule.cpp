/*
 * Binds the general module loader to the sound module's name, entry symbol and interface.
 */
#include "platform/media/SoundModule.h"

#include "platform/modules/EngineModule.h"

namespace pavo::media::sound {

Sound *soundModule(std::string &why) {
    return pavo::modules::moduleInterface<Sound>(kModuleName, kEntrySymbol, "the sound module", why);
}

} // namespace pavo::media::sound
