// A plug-in that the sample application loads at run time from its plugins
// subdirectory.
extern "C" __declspec(dllexport) const char* describe_plugin() { return "shout plug-in, loaded from plugins\\"; }
