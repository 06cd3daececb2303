// The tarvelon executable.
#include "shell/app_main.h"

int main(int argc, char** argv) { return qor::gf_tarvelonMain(argc, argv); }
