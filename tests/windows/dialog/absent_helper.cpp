// A DLL that the dialog test's module imports and that its payload leaves
// out, so that the module's load fails for a missing import.
extern "C" __declspec(dllexport) int absent_helper_value() { return 7; }
