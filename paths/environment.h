// The launcher's only access to its process environment: a read gives a
// fresh heap copy of a value or no value; a set creates, replaces or removes.
#pragma once

// The environment protocol between the parent and the child role, and
// towards the application.
inline constexpr char parent_variable[] = "ZABRIK_ONEFILE_PARENT";
inline constexpr char start_variable[] = "ZABRIK_ONEFILE_START";
inline constexpr char directory_variable[] = "ZABRIK_ONEFILE_DIRECTORY";
inline constexpr char original_argv0_variable[] = "ZABRIK_ORIGINAL_ARGV0";

// Returns a copy of the value that the caller keeps, or null when the
// variable is unset, empty, longer than 32767 characters, or not copyable.
wchar_t* read_environment_variable(const char* name);
wchar_t* read_environment_variable(const wchar_t* name);

// Sets name to value, or removes it when value is null; the outcome is not reported.
void set_environment_variable(const char* name, const wchar_t* value);
