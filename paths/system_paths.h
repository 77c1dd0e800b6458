// Paths in the form that reaches past MAX_PATH, and the file calls by path
// that go through it. Without the \\?\ form a default Windows machine
// refuses a path of MAX_PATH characters or more (a directory that
// CreateDirectoryW makes at 248), however the manifest reads; deep trees
// below a user's folder pass that. Each call here takes the plain path,
// which is what messages show and what the application sees, and makes the
// system call with the \\?\ form wherever that form names the same file.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// Room for a path in the \\?\ form: the \\?\UNC\ prefix, a path of the
// directory cache's room, what an application may add below it.
constexpr std::size_t system_path_capacity = 8192;

// Writes path into output (capacity system_path_capacity) in the form that
// reaches past MAX_PATH: \\?\ before a drive path, \\?\UNC\ before a share,
// but only where that form names what the plain form names (no "/", no empty,
// "." or ".." component, none ending in a dot or a blank, which the plain
// form would drop); any other path as it is. False when it does not fit.
bool form_system_path(wchar_t* output, const wchar_t* path);

// CreateFileW, CreateDirectoryW, GetFileAttributesW, GetFileAttributesExW,
// MoveFileExW, DeleteFileW and FindFirstFileW on the system form of the
// plain paths given, with the platform call's own results.
platform::HANDLE create_file_at(const wchar_t* path, platform::DWORD access, platform::DWORD share_mode,
                                platform::DWORD creation_disposition, platform::DWORD flags_and_attributes);
bool create_directory_at(const wchar_t* path);
platform::DWORD file_attributes_at(const wchar_t* path);
bool file_attribute_data_at(const wchar_t* path, platform::WIN32_FILE_ATTRIBUTE_DATA* data);
bool move_file_at(const wchar_t* existing_path, const wchar_t* new_path, platform::DWORD flags);
bool delete_file_at(const wchar_t* path);
platform::HANDLE find_first_file_at(const wchar_t* pattern, platform::WIN32_FIND_DATAW* found);
