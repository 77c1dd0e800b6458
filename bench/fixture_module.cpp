// The benchmark fixture's application module: a real x86-64 DLL whose only
// export, run_code, returns 0 at once. Built without the C runtime, so that
// loading it costs the mapping of a few pages and nothing else; make_fixture
// pads the file to the shipped module's size after the image.

extern "C" {

// The loader's entry: nothing to set up or tear down.
int __stdcall fixture_module_entry(void*, unsigned long, void*) { return 1; }

__declspec(dllexport) int run_code(int, wchar_t**) { return 0; }
}
