// The target directory's buffer.
#include "paths/target_directory.h"

#include "diagnostics/bounded_text.h"
#include "paths/paths_testing.h"

namespace {

wchar_t target_directory_text[target_directory_capacity];

}  // namespace

const wchar_t* target_directory() { return target_directory_text; }

void set_target_directory(const wchar_t* path) { copy_wide(target_directory_text, target_directory_capacity, path); }

void reset_target_directory() { target_directory_text[0] = 0; }
