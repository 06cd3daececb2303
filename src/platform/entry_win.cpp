// The Windows entry of the tarvelon executable: the same start-up as main elsewhere, which reads the
// command line from GetCommandLineW itself.
#include "platform/win_types.h"
#include "shell/app_main.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
  char* noArguments[] = {nullptr};
  return qor::gf_tarvelonMain(0, noArguments);
}
