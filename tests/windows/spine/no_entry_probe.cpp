// A DLL without run_code, for the missing entry point.
extern "C" __declspec(dllexport) int start_code(int, wchar_t**) { return 0; }
