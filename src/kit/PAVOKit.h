// Installs every extension the kit adds to platform classes. A static
// library drops objects nothing refers to, so hosts (and the bridge, which
// installs this with its callbacks) call it once; it is safe to call again.
#pragma once

namespace pavo::kit {
void installExtensions();
}
