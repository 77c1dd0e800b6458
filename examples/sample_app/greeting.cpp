// A library that the sample application imports: it is found beside the
// application module in the unpacked directory.
extern "C" __declspec(dllexport) const char* greeting_text() { return "Hello from greeting.dll"; }
