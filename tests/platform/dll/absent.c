// A library the loader never finds: built into a folder of its own, off every search path.
__declspec(dllexport) int tarvelon_absent(void) { return 1; }
