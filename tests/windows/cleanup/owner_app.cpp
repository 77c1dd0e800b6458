// A test application module for what the cleanup may touch. It prints
// module_dir=... and then does what ZT_OWNER says:
//   above   writes what another program and a second run would write into
//           the folder above its own: ..\settings.ini and ..\5000\data.txt
//   wait    writes its folder into the file ZT_REPORT and waits (at most
//           60 s) until the file ZT_GO exists, so that a test can put
//           something in place of its folder meanwhile
//   link    makes a hard link in its folder, sub\app_link.txt, to the file
//           ZT_LINK_TARGET (CreateHardLinkW), and says whether it could
// and returns 0.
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

void write_file(const std::wstring& path, const char* text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096] = L"";
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
    std::wstring directory = module_directory();
    std::printf("module_dir=%ls\n", directory.c_str());
    std::fflush(stdout);
    std::wstring owner = variable(L"ZT_OWNER");
    std::wstring above = directory.substr(0, directory.rfind(L'\\'));
    if (owner == L"above") {
        write_file(above + L"\\settings.ini", "another program's settings");
        CreateDirectoryW((above + L"\\5000").c_str(), nullptr);
        write_file(above + L"\\5000\\data.txt", "the second run's data");
    } else if (owner == L"wait") {
        std::wstring report = variable(L"ZT_REPORT"), go = variable(L"ZT_GO");
        std::string narrow(directory.begin(), directory.end());
        write_file(report + L".part", narrow.c_str());
        MoveFileW((report + L".part").c_str(), report.c_str());
        for (int i = 0; i < 1200 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    } else if (owner == L"link") {
        BOOL linked = CreateHardLinkW((directory + L"\\sub\\app_link.txt").c_str(), variable(L"ZT_LINK_TARGET").c_str(),
                                      nullptr);
        std::printf("hard_link=%s\n", linked ? "made" : "failed");
    }
    return 0;
}
