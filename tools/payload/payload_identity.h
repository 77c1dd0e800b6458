// The identity of a payload: the start of the SHA-256 of its bytes, which
// names a cached run's folder, so that another payload never meets it.
#pragma once

#include "tools/payload/app_directory.h"

#include <string>
#include <vector>

// The first payload_identity_length hexadecimal digits (lower case) of the
// SHA-256 of the payload that pack_payload writes for files. Reads every
// file once; throws tool_error as pack_payload does.
std::u16string compute_payload_identity(const std::vector<payload_file>& files);
