// The benchmark's lower bound for a onefile run: the least a program can do
// to turn the payload it carries into files and run a second process. It
// carries the same payload bytes as resource 27 (so its image costs what the
// launcher's costs to map), writes each of its files with one WriteFile
// straight from the mapped resource into a fresh directory, starts one
// process of its own executable that returns at once, and deletes the files
// and directories one by one, last first. Nothing is checked beyond what it needs to
// fail loudly: any failure ends it with status 10 or more.
//
//   limit_writer                 the lower bound itself
//   limit_writer --chunked       the same, writing through one 32768-byte
//                                buffer, one WriteFile per started chunk
//   limit_writer --shell-delete  the same, deleting with one SHFileOperationW
//   limit_writer --no-write      only the image and the second process
//   limit_writer --child         the second process: returns 0
#include "payload/payload_format.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr std::size_t path_capacity = 4096;
constexpr std::size_t name_capacity = 512;
constexpr std::size_t max_entries = 8192;
constexpr std::size_t max_directories = 1024;
constexpr DWORD chunk_size = 32768;

struct payload_entry {
    wchar_t name[name_capacity];
    const unsigned char* data;
    std::uint64_t size;
};

payload_entry entries[max_entries];
std::size_t entry_count = 0;
wchar_t directories[max_directories][name_capacity];  // in creation order, parents first
std::size_t directory_count = 0;
wchar_t root[path_capacity];
unsigned char chunk_buffer[chunk_size];

[[noreturn]] void fail(int status) { ExitProcess(static_cast<UINT>(status)); }

// Reads the names and sizes of the payload in place; the data stays in the
// mapped resource.
void read_payload() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(payload_resource_id), MAKEINTRESOURCEW(10));
    if (resource == nullptr) fail(10);
    const unsigned char* at = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, resource)));
    if (at == nullptr) fail(11);
    payload_bytes bytes{at, at + SizeofResource(nullptr, resource)};
    if (!read_payload_magic(bytes)) fail(11);
    for (;;) {
        payload_entry& entry = entries[entry_count];
        std::size_t length = 0;
        bool fits = true;
        payload_step step = next_payload_entry(bytes, [&](char16_t unit) {
            if (length + 1 < name_capacity)
                entry.name[length++] = static_cast<wchar_t>(unit);
            else
                fits = false;
        }, entry.size);
        if (step == payload_step::end_marker) return;
        if (step != payload_step::entry || !fits) fail(12);
        entry.name[length] = 0;
        entry.data = bytes.at;
        bytes.skip(entry.size);
        if (++entry_count == max_entries) fail(12);
    }
}

void join(wchar_t* out, const wchar_t* name) {
    std::wcscpy(out, root);
    std::wcscat(out, L"\\");
    std::wcscat(out, name);
}

// Creates every missing directory on the way to the file at path.
void make_directories_for(const wchar_t* path) {
    wchar_t directory[path_capacity];
    std::wcscpy(directory, path);
    for (wchar_t* p = directory + std::wcslen(root) + 1; *p != 0; ++p) {
        if (*p != L'\\') continue;
        *p = 0;
        bool known = false;
        for (std::size_t i = 0; i < directory_count && !known; ++i) known = std::wcscmp(directories[i], directory) == 0;
        if (!known) {
            if (!CreateDirectoryW(directory, nullptr)) fail(13);
            if (directory_count == max_directories || std::wcslen(directory) >= name_capacity) fail(14);
            std::wcscpy(directories[directory_count++], directory);
        }
        *p = L'\\';
    }
}

void write_files(bool chunked) {
    if (!CreateDirectoryW(root, nullptr)) fail(15);
    wchar_t path[path_capacity];
    for (std::size_t i = 0; i < entry_count; ++i) {
        join(path, entries[i].name);
        make_directories_for(path);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) fail(16);
        DWORD written = 0;
        if (!chunked) {
            if (entries[i].size > 0 &&
                !WriteFile(file, entries[i].data, static_cast<DWORD>(entries[i].size), &written, nullptr))
                fail(17);
        } else {
            const unsigned char* data = entries[i].data;
            for (std::uint64_t left = entries[i].size; left > 0;) {
                DWORD n = left < chunk_size ? static_cast<DWORD>(left) : chunk_size;
                std::memcpy(chunk_buffer, data, n);
                data += n;
                if (!WriteFile(file, chunk_buffer, n, &written, nullptr)) fail(17);
                left -= n;
            }
        }
        CloseHandle(file);
    }
}

void run_second_process() {
    wchar_t image[path_capacity];
    if (GetModuleFileNameW(nullptr, image, path_capacity) == 0) fail(18);
    wchar_t line[path_capacity + 16];
    std::wcscpy(line, L"\"");
    std::wcscat(line, image);
    std::wcscat(line, L"\" --child");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(image, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                        &started))
        fail(19);
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    if (code != 0) fail(20);
}

void delete_one_by_one() {
    wchar_t path[path_capacity];
    for (std::size_t i = entry_count; i > 0; --i) {
        join(path, entries[i - 1].name);
        if (!DeleteFileW(path)) fail(21);
    }
    for (std::size_t i = directory_count; i > 0; --i)
        if (!RemoveDirectoryW(directories[i - 1])) fail(22);
    if (!RemoveDirectoryW(root)) fail(23);
}

void delete_with_shell() {
    // The shell lives in a DLL of its own; only this variant loads it.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    auto operation = reinterpret_cast<decltype(&SHFileOperationW)>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHFileOperationW")));
    if (operation == nullptr) fail(24);
    static wchar_t from[path_capacity + 1];
    std::wcscpy(from, root);
    from[std::wcslen(root) + 1] = 0;
    SHFILEOPSTRUCTW delete_operation{};
    delete_operation.wFunc = FO_DELETE;
    delete_operation.pFrom = from;
    delete_operation.pTo = L"";
    delete_operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    delete_operation.lpszProgressTitle = L"";
    operation(&delete_operation);
    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES) fail(25);
}

bool has_argument(const wchar_t* wanted) {
    for (int i = 1; i < __argc; ++i)
        if (std::wcscmp(__wargv[i], wanted) == 0) return true;
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (has_argument(L"--child")) return 0;
    bool write = !has_argument(L"--no-write");
    DWORD length = GetTempPathW(path_capacity - 64, root);
    if (length == 0) fail(26);
    wchar_t name[64];
    std::swprintf(name, 64, L"limit_%lu", GetCurrentProcessId());
    std::wcscat(root, name);
    if (write) {
        read_payload();
        write_files(has_argument(L"--chunked"));
    }
    run_second_process();
    if (write) {
        if (has_argument(L"--shell-delete"))
            delete_with_shell();
        else
            delete_one_by_one();
    }
    return 0;
}
