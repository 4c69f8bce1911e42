// --timings: how long each phase of a run took, from the process's start to
// its end, printed on stderr when the run ends.
#pragma once

#include <string>

namespace pavo::player {

// Ends the phase `name` (a literal) now; the next one starts.
void endPhase(const char *name);
// One more turn of the run loop.
void countTurn();
// The phases so far, one a line, with the total and the turns.
std::string timingsReport();

} // namespace pavo::player
