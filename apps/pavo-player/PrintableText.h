// Text that came from a project (its name, its version, a reason that quotes
// it) as the player prints it: one terminal line that shows what the text
// holds and does nothing else. Control characters, C1 controls, the
// direction marks that reorder a line and bytes that are not UTF-8 appear as
// escapes ("\x1b", "\u{202e}"), and so does the backslash itself ("\\"), so
// a name can neither forge a line of the player's own nor colour the terminal.
#pragma once

#include <string>
#include <string_view>

namespace pavo::player {

std::string printableText(std::string_view text);

} // namespace pavo::player
