// For the host tests only: the build settings a test runs with instead of
// the block's, and their reset, defined beside them. Product code never
// includes this header.
#pragma once

#include <cstdint>

// The payload identity, the run mode and the error dialog's setting that
// the settings' accessors give from now on; the identity's text must
// outlive its use.
void use_payload_identity_for_testing(const wchar_t* identity);
void use_run_mode_for_testing(std::uint32_t run_mode);
void use_error_dialog_for_testing(std::uint32_t error_dialog);

// The block's own settings again.
void reset_build_settings();
