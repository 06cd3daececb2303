// Writing what the program learned about the park airport's stands into its learned file.
#pragma once

namespace qor {

// Writes the park airport's learned file below airports/learned; the learned-update count goes back to 0.
// Never throws: a save that fails is logged.
void gf_saveLearnedUpdates();

}  // namespace qor
