/*
 * Gets the window module's video through the engine's module loader; the loader fills in why.
 */
#include "WindowModule.h"

#include "platform/modules/EngineModule.h"

namespace pavo::player::window {

Video *video(std::string &why) {
    return pavo::modules::moduleInterface<Video>(kModuleName, kEntrySymbol, "the window module", why);
}

} // namespace pavo::player::window
