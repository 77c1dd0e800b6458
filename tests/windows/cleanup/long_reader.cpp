// A test application module for the cleanup: it reads the payload's file
// named by ZT_READ (relative to its own directory, past MAX_PATH), prints
// read=CONTENT and module_dir=..., and leaves in its directory what an
// application may leave: a folder of its own with a file, and a read-only
// file. It returns 0 when the file could be read, 9 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring module_directory() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_directory), &self);
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(self, path, 4096);
    while (length > 0 && path[length - 1] != L'\\') --length;
    return std::wstring(path, length > 0 ? length - 1 : 0);
}

void write_file(const std::wstring& path, const char* text, DWORD attributes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
    std::wstring directory = module_directory();
    std::printf("module_dir=%ls\n", directory.c_str());
    wchar_t relative[2048] = L"";
    GetEnvironmentVariableW(L"ZT_READ", relative, 2048);
    std::wstring path = directory + L"\\" + relative;
    std::printf("path_length=%zu\n", path.size());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char content[256] = {};
    DWORD got = 0;
    bool read = file != INVALID_HANDLE_VALUE && ReadFile(file, content, sizeof content - 1, &got, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    while (got > 0 && (content[got - 1] == '\n' || content[got - 1] == '\r')) content[--got] = 0;
    std::printf("read=%s\n", read ? content : "(failed)");
    CreateDirectoryW((directory + L"\\app_cache").c_str(), nullptr);
    write_file(directory + L"\\app_cache\\state.txt", "state", FILE_ATTRIBUTE_NORMAL);
    write_file(directory + L"\\app_cache\\locked.txt", "locked", FILE_ATTRIBUTE_READONLY);
    std::fflush(stdout);
    return read ? 0 : 9;
}
