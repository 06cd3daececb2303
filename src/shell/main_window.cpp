// The main window object.
#include "shell/main_window.h"

namespace qor {

constinit MainWindow g_mainWindow;

}  // namespace qor
