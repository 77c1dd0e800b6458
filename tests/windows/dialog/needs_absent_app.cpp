// The dialog test's application module: it imports absent_helper.dll,
// which the payload does not carry, so the child's load of it fails.
extern "C" __declspec(dllimport) int absent_helper_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) { return absent_helper_value(); }
