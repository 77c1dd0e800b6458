// The failures zabrik-onefile reports to its user: one line of text, which
// the command's entry prefixes with "zabrik-onefile: ".
#pragma once

#include <stdexcept>

// Input the tool cannot use, or a step of the build that failed.
struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line the tool cannot parse; reported like tool_error, with the usage status.
struct usage_error : tool_error {
    using tool_error::tool_error;
};
