// The application module of the build tests: run_code prints the directory
// it was loaded from, the temporary directory and its arguments, then one
// line per file below its directory with the relative path, the size and
// the SHA-256 of the contents, all as UTF-8 on standard output. It returns
// 23, so a test sees the status pass through the launcher.
#include "tools/system/sha256.h"

#include <windows.h>

#include <cstdint>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void print_line(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string file_digest(const std::wstring& path, std::uint64_t& size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "unreadable";
    sha256 digest;
    unsigned char buffer[65536];
    DWORD got = 0;
    size = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        digest.add(buffer, got);
        size += got;
    }
    CloseHandle(file);
    return digest.hex_digest();
}

void list_files(const std::wstring& root, const std::wstring& relative) {
    std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, path);
            continue;
        }
        std::uint64_t size = 0;
        std::string digest = file_digest(root + L"\\" + path, size);
        print_line("file " + utf8(path) + " " + std::to_string(size) + " " + digest);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    wchar_t module[4096];
    DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), module, 4096);
    std::wstring directory(module, length);
    directory.resize(directory.rfind(L'\\'));
    wchar_t temp[4096];
    DWORD temp_length = GetTempPathW(4096, temp);
    print_line("directory " + utf8(directory));
    print_line("temp " + utf8(std::wstring(temp, temp_length)));
    for (int i = 1; i < argc; ++i) print_line("argument " + std::to_string(i) + " " + utf8(argv[i]));
    list_files(directory, L"");
    return 23;
}
