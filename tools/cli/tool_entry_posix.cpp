// The entry of zabrik-onefile on Linux, where arguments are UTF-8 bytes already.
#include "tools/cli/zabrik_onefile.h"

int main(int argc, char** argv) { return zabrik_onefile_main({argv + 1, argv + argc}); }
