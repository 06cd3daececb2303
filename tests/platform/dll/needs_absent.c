// A library that imports from one the loader cannot find, as SimConnect.dll does without its C++ runtime.
__declspec(dllimport) int tarvelon_absent(void);
__declspec(dllexport) int tarvelon_needs_absent(void) { return tarvelon_absent(); }
