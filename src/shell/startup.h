// The start-up worker of a run.
#pragma once

namespace qor {

// One run on its own thread: ends by posting EndRun (or StartRun for a restart) to the main window.
void lf_startUpTRVN();

}  // namespace qor
