// The target directory's buffer and its one writer.
#include "paths/target_directory.h"

#include "paths/path_template.h"
#include "paths/paths_testing.h"
#include "settings/build_settings.h"

wchar_t target_directory[target_directory_capacity];

bool name_target_directory() {
    return expand_path_template(target_directory, directory_template, target_directory_capacity);
}

void reset_target_directory() { target_directory[0] = 0; }
