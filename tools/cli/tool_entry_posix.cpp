// The entry of zabrik-onefile on Linux, where arguments are UTF-8 bytes already.
#include "tools/cli/tool_process.h"

int main(int argc, char** argv) { return run_tool_process({argv + 1, argv + argc}); }
