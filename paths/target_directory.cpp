// The target directory's buffer.
#include "paths/target_directory.h"

#include "paths/paths_testing.h"

wchar_t target_directory[target_directory_capacity];

void reset_target_directory() { target_directory[0] = 0; }
