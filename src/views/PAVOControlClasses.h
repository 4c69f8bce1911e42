// Keeps the touch controls and gesture recognizers in every program that
// installs the view extensions: their classes register themselves when
// their object files are linked, and a static library drops object files
// nothing names.
#pragma once

namespace pavo::views {
void linkControlClasses();
} // namespace pavo::views
