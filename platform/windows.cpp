// The real platform: each operation of platform.h forwarded to Win32 or the
// C runtime. Nothing here decides anything; the types are converted where the
// seam's fixed-width types differ from the Windows ones (DWORD is unsigned
// long here).
#include "platform/platform.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <wincodec.h>

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// shell32 and what it pulls in (user32, gdi32, ole32) take tens of
// milliseconds to start, and once user32 or gdi32 is in, a console process
// no longer gets the log-off and shut-down events; so the library is loaded
// from the system directory only by the calls that need it, on first use.
::HMODULE shell_library() {
    // The static is set once, on the first call, and C++ makes that safe when several threads call
    // at the same time. A failed load is kept too: later calls get the same null and do not try
    // again. The library is not freed here, so function pointers taken from it stay usable.
    static ::HMODULE const library = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return library;
}

// Function must be the full pointer type of the export, calling convention included, because
// nothing checks it against the name. The cast goes through void* since compilers may warn about a
// direct cast between unlike function pointer types. The result is null when the library did not
// load or lacks the name, so callers test it before the call.
template <typename Function>
Function shell_function(const char* name) {
    ::HMODULE library = shell_library();
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// user32 is loaded only by the GUI build's parent, for its session-end
// window, and by a failure that shows its line in a message box: a console
// process that loads it no longer gets log-off and shut-down events in its
// console handler.
::HMODULE user_library() {
    // The handle is kept for the life of the process, so one call to any of the window functions
    // below is enough to bring about the loss of console events described above.
    static ::HMODULE const library = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return library;
}

// The same lookup as shell_function, on user32. The window functions below repeat it on each call
// and choose their own failure value for a null result, one that the real function also uses where
// it has one.
template <typename Function>
Function user_function(const char* name) {
    ::HMODULE library = user_library();
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// The splash's libraries, loaded from the system directory only by a build
// that shows one, on first use: COM (for WIC, which COM loads in turn) and GDI.
template <typename Function>
Function system_function(const wchar_t* library_name, const char* name) {
    ::HMODULE library = ::LoadLibraryExW(library_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// WIC's imaging factory class and its 32-bit premultiplied BGRA format, as
// the Windows Imaging Component's documentation gives them.
constexpr ::GUID wic_imaging_factory_class = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr ::GUID wic_pixel_format_32bpp_pbgra = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

template <typename Interface>
void release(Interface*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

void from_native(const ::MSG& native, platform::MSG& message) {
    message.hwnd = native.hwnd;
    message.message = native.message;
    message.wParam = native.wParam;
    message.lParam = native.lParam;
    message.time = native.time;
    message.pt_x = native.pt.x;
    message.pt_y = native.pt.y;
}

// The way from the seam's message to the Windows one, needed by DispatchMessageW. GetMessageW
// copies the same seven fields the other way, so a field added to one must be added to the other.
void to_native(const platform::MSG& message, ::MSG& native) {
    // Clears padding and any Windows field that has no counterpart in the seam's structure.
    std::memset(&native, 0, sizeof native);
    native.hwnd = static_cast<::HWND>(message.hwnd);
    native.message = message.message;
    native.wParam = message.wParam;
    native.lParam = message.lParam;
    native.time = message.time;
    native.pt.x = message.pt_x;
    native.pt.y = message.pt_y;
}

}  // namespace

namespace platform {

// The error code belongs to the calling thread and later Win32 calls may overwrite it. The
// wrappers that copy results after a call make no further Win32 call, so the code is still there
// for a caller who asks at once.
DWORD GetLastError() { return ::GetLastError(); }

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id) {
    return ::OpenProcess(access, inherit_handle, process_id);
}

DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, wchar_t* file_name, DWORD size) {
    return ::K32GetModuleFileNameExW(process, static_cast<::HMODULE>(module), file_name, size);
}

BOOL K32EnumProcesses(DWORD* process_ids, DWORD size, DWORD* bytes_returned) {
    return ::K32EnumProcesses(reinterpret_cast<::DWORD*>(process_ids), size, reinterpret_cast<::DWORD*>(bytes_returned));
}

BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* bytes_needed) {
    return ::K32EnumProcessModules(process, reinterpret_cast<::HMODULE*>(modules), size,
                                   reinterpret_cast<::DWORD*>(bytes_needed));
}

BOOL CloseHandle(HANDLE object) { return ::CloseHandle(object); }

// Windows may write into command_line, so it must be a writable buffer and not a literal.
// startup_info and process_information are dereferenced without a test and must not be null. On
// success the caller owns two handles, the process and its first thread, and must close both.
BOOL CreateProcessW(const wchar_t* application_name, wchar_t* command_line, void* process_attributes,
                    void* thread_attributes, BOOL inherit_handles, DWORD creation_flags, void* environment,
                    const wchar_t* current_directory, STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information) {
    ::STARTUPINFOW info;
    std::memset(&info, 0, sizeof info);
    // The size comes from the Windows structure; whatever the caller put in its own size field is
    // not read. As just the plain structure is passed, a creation flag that announces an extended
    // one cannot be used.
    info.cb = sizeof info;
    info.lpReserved = startup_info->lpReserved;
    info.lpDesktop = startup_info->lpDesktop;
    info.lpTitle = startup_info->lpTitle;
    info.dwX = startup_info->dwX;
    info.dwY = startup_info->dwY;
    info.dwXSize = startup_info->dwXSize;
    info.dwYSize = startup_info->dwYSize;
    info.dwXCountChars = startup_info->dwXCountChars;
    info.dwYCountChars = startup_info->dwYCountChars;
    info.dwFillAttribute = startup_info->dwFillAttribute;
    info.dwFlags = startup_info->dwFlags;
    info.wShowWindow = startup_info->wShowWindow;
    info.cbReserved2 = startup_info->cbReserved2;
    info.lpReserved2 = startup_info->lpReserved2;
    // Windows takes these three handles as the child's standard streams when dwFlags has
    // STARTF_USESTDHANDLES. They must then be inheritable and inherit_handles must be true.
    info.hStdInput = startup_info->hStdInput;
    info.hStdOutput = startup_info->hStdOutput;
    info.hStdError = startup_info->hStdError;
    ::PROCESS_INFORMATION created;
    std::memset(&created, 0, sizeof created);
    BOOL ok = ::CreateProcessW(application_name, command_line, static_cast<LPSECURITY_ATTRIBUTES>(process_attributes),
                               static_cast<LPSECURITY_ATTRIBUTES>(thread_attributes), inherit_handles, creation_flags,
                               environment, current_directory, &info, &created);
    // Copied whether or not the call succeeded. After a failure the zeroed structure gives null
    // handles and zero ids, not leftovers from an earlier use.
    process_information->hProcess = created.hProcess;
    process_information->hThread = created.hThread;
    process_information->dwProcessId = created.dwProcessId;
    process_information->dwThreadId = created.dwThreadId;
    return ok;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return ::WaitForSingleObject(object, milliseconds); }

// Goes through a local because the seam's DWORD is not the same type as unsigned long, so the
// pointers do not convert. exit_code must not be null. It is written after a failure as well,
// normally as 0, so a 0 counts as the exit code just when the result is true.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
    ::DWORD code = 0;
    // For a process that is still running this succeeds with 259 (STILL_ACTIVE), so wait for the
    // process before reading the code.
    BOOL ok = ::GetExitCodeProcess(process, &code);
    *exit_code = code;
    return ok;
}

// Termination is started here but may not be complete on return; wait on the handle before relying
// on the process being gone.
BOOL TerminateProcess(HANDLE process, UINT exit_code) { return ::TerminateProcess(process, exit_code); }

BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time, FILETIME* kernel_time,
                     FILETIME* user_time) {
    ::FILETIME times[4];
    BOOL ok = ::GetProcessTimes(process, &times[0], &times[1], &times[2], &times[3]);
    FILETIME* out[4] = {creation_time, exit_time, kernel_time, user_time};
    for (int i = 0; i < 4; ++i) *out[i] = {times[i].dwLowDateTime, times[i].dwHighDateTime};
    return ok;
}

// Returns the earlier suspend count: 1 means the thread now runs, 0xFFFFFFFF means failure. A
// process created suspended can be put in a job before this call, so that none of its code runs
// outside the job.
DWORD ResumeThread(HANDLE thread) { return ::ResumeThread(thread); }

HANDLE CreateJobObjectW(void* job_attributes, const wchar_t* name) {
    return ::CreateJobObjectW(static_cast<LPSECURITY_ATTRIBUTES>(job_attributes), name);
}

// SetInformationJobObject hands the caller's structure to Windows as an untyped pointer, so the
// compiler could not notice a layout that differs. The size and the offset of the flags are
// compared here instead.
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == sizeof(::JOBOBJECT_EXTENDED_LIMIT_INFORMATION) &&
                  offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation.LimitFlags) ==
                      offsetof(::JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation.LimitFlags),
              "JOBOBJECT_EXTENDED_LIMIT_INFORMATION must keep the Windows layout");
// The same guard for QueryInformationJobObject, where Windows writes straight into the seam's
// structure: a shifted ActiveProcesses would give a wrong count without any error.
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == sizeof(::JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) &&
                  offsetof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, ActiveProcesses) ==
                      offsetof(::JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, ActiveProcesses),
              "JOBOBJECT_BASIC_ACCOUNTING_INFORMATION must keep the Windows layout");

// The class number is cast unchecked and the buffer passed on as it is, so length must be the size
// of the Windows structure for that class. Another structure declared in the seam for use here
// needs its own layout check like those above.
BOOL SetInformationJobObject(HANDLE job, int information_class, void* information, DWORD length) {
    return ::SetInformationJobObject(job, static_cast<::JOBOBJECTINFOCLASS>(information_class), information, length);
}

BOOL QueryInformationJobObject(HANDLE job, int information_class, void* information, DWORD length,
                               DWORD* return_length) {
    ::DWORD returned = 0;
    BOOL ok = ::QueryInformationJobObject(job, static_cast<::JOBOBJECTINFOCLASS>(information_class), information,
                                          length, &returned);
    // The length is optional for the caller; the local gives Windows a place to write in either
    // case.
    if (return_length != nullptr) *return_length = returned;
    return ok;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) { return ::AssignProcessToJobObject(job, process); }

BOOL TerminateJobObject(HANDLE job, UINT exit_code) { return ::TerminateJobObject(job, exit_code); }

HANDLE GetStdHandle(DWORD std_handle) { return ::GetStdHandle(std_handle); }

void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

void GetSystemTimeAsFileTime(FILETIME* time) {
    ::FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // The two halves form one 64-bit count of 100-nanosecond steps, high half times 2^32 plus low
    // half. One second is 10,000,000 steps, so subtract the joined values, not the halves.
    time->dwLowDateTime = now.dwLowDateTime;
    time->dwHighDateTime = now.dwHighDateTime;
}

std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

HANDLE CreateEventW(void* event_attributes, BOOL manual_reset, BOOL initial_state, const wchar_t* name) {
    return ::CreateEventW(static_cast<LPSECURITY_ATTRIBUTES>(event_attributes), manual_reset, initial_state, name);
}

BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }

// Windows calls the handler on a thread of its own, so data it shares with the rest of the program
// needs synchronisation. To remove a handler, pass the same pointer with add false.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    // The handler's signature is the Win64 one (one calling convention), only
    // spelled with the seam's types.
    return ::SetConsoleCtrlHandler(reinterpret_cast<::PHANDLER_ROUTINE>(handler), add);
}

// The caller owns the returned handle; closing it does not stop the thread. Failure is null,
// unlike CreateFileW.
HANDLE CreateThread(void* thread_attributes, std::size_t stack_size, LPTHREAD_START_ROUTINE start_address,
                    void* parameter, DWORD creation_flags, DWORD* thread_id) {
    ::DWORD id = 0;
    // The routine's signature is the Win64 one, spelled with the seam's types.
    HANDLE thread = ::CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(thread_attributes), stack_size,
                                   reinterpret_cast<::LPTHREAD_START_ROUTINE>(start_address), parameter,
                                   creation_flags, &id);
    if (thread_id != nullptr) *thread_id = id;
    return thread;
}

DWORD GetActiveProcessorCount(WORD group_number) { return ::GetActiveProcessorCount(group_number); }

void ExitProcess(UINT exit_code) { ::ExitProcess(exit_code); }

// The result has two meanings. For the value abc, a size of 4 returns 3, the length without the
// terminator; a size of 3 returns 4, the size needed. A result of 0 can be an unset or an empty
// variable, which the last error tells apart.
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
    return ::GetEnvironmentVariableW(name, buffer, size);
}

// A null value removes the variable. The C runtime's own copy of the environment, which getenv
// reads, does not follow the change.
BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value) {
    return ::SetEnvironmentVariableW(name, value);
}

// Failure is INVALID_HANDLE_VALUE, not null, so a test against null would take a failed open for a
// good one.
HANDLE CreateFileW(const wchar_t* file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
    return ::CreateFileW(file_name, desired_access, share_mode, static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                         creation_disposition, flags_and_attributes, template_file);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, void* overlapped) {
    ::DWORD written = 0;
    BOOL ok = ::WriteFile(file, buffer, bytes_to_write, &written, static_cast<LPOVERLAPPED>(overlapped));
    // The caller may leave the count out. It can be lower than the number of bytes asked for, so a
    // caller that needs the whole buffer written must compare the two.
    if (bytes_written != nullptr) *bytes_written = written;
    return ok;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read, void* overlapped) {
    ::DWORD read = 0;
    BOOL ok = ::ReadFile(file, buffer, bytes_to_read, &read, static_cast<LPOVERLAPPED>(overlapped));
    if (bytes_read != nullptr) *bytes_read = read;
    return ok;
}

// The output is filled in even after a failure, then normally with zeros, so test the result
// first. The volume serial number together with both index halves identifies a file: two open
// handles with the same three values refer to the same one.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
    ::BY_HANDLE_FILE_INFORMATION native;
    std::memset(&native, 0, sizeof native);
    BOOL ok = ::GetFileInformationByHandle(file, &native);
    information->dwFileAttributes = native.dwFileAttributes;
    // The braces fill the seam's FILETIME by position, low half first. Swapping its members would
    // still compile and would silently mix up the halves.
    information->ftCreationTime = {native.ftCreationTime.dwLowDateTime, native.ftCreationTime.dwHighDateTime};
    information->ftLastAccessTime = {native.ftLastAccessTime.dwLowDateTime, native.ftLastAccessTime.dwHighDateTime};
    information->ftLastWriteTime = {native.ftLastWriteTime.dwLowDateTime, native.ftLastWriteTime.dwHighDateTime};
    information->dwVolumeSerialNumber = native.dwVolumeSerialNumber;
    information->nFileSizeHigh = native.nFileSizeHigh;
    information->nFileSizeLow = native.nFileSizeLow;
    information->nNumberOfLinks = native.nNumberOfLinks;
    information->nFileIndexHigh = native.nFileIndexHigh;
    information->nFileIndexLow = native.nFileIndexLow;
    return ok;
}

BOOL GetFileInformationByHandleEx(HANDLE file, int information_class, void* information, DWORD size) {
    if (information_class == FileNameInfo && size >= sizeof(FILE_NAME_INFO)) {
        static_assert(sizeof(wchar_t) == sizeof(WCHAR) && offsetof(FILE_NAME_INFO, FileName) ==
                                                              offsetof(::FILE_NAME_INFO, FileName),
                      "the same layout");
        return ::GetFileInformationByHandleEx(file, ::FileNameInfo, information, size);
    }
    if (information_class == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        ::FILE_BASIC_INFO native;
        std::memset(&native, 0, sizeof native);
        BOOL ok = ::GetFileInformationByHandleEx(file, ::FileBasicInfo, &native, sizeof native);
        FILE_BASIC_INFO* given = static_cast<FILE_BASIC_INFO*>(information);
        given->CreationTime = native.CreationTime.QuadPart;
        given->LastAccessTime = native.LastAccessTime.QuadPart;
        given->LastWriteTime = native.LastWriteTime.QuadPart;
        given->ChangeTime = native.ChangeTime.QuadPart;
        given->FileAttributes = native.FileAttributes;
        return ok;
    }
    if (information_class != FileAttributeTagInfo || size < sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::FILE_ATTRIBUTE_TAG_INFO native;
    std::memset(&native, 0, sizeof native);
    BOOL ok = ::GetFileInformationByHandleEx(file, ::FileAttributeTagInfo, &native, sizeof native);
    FILE_ATTRIBUTE_TAG_INFO* given = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    given->FileAttributes = native.FileAttributes;
    given->ReparseTag = native.ReparseTag;
    return ok;
}

// Opens the same file again from its handle, with other access rights and without looking up a
// path, so a rename in between does not lead to another file. The new handle must be closed
// separately from the original.
HANDLE ReOpenFile(HANDLE original, DWORD desired_access, DWORD share_mode, DWORD flags_and_attributes) {
    return ::ReOpenFile(original, desired_access, share_mode, flags_and_attributes);
}

BOOL SetFileInformationByHandle(HANDLE file, int information_class, void* information, DWORD size) {
    if (information_class == FileDispositionInfo) {
        // The seam's structure holds its one BOOLEAN at offset 0; the field's
        // name is a macro of <windows.h> here.
        ::FILE_DISPOSITION_INFO native;
        std::memset(&native, 0, sizeof native);
        std::memcpy(&native, information, sizeof(unsigned char));
        (void)size;
        return ::SetFileInformationByHandle(file, ::FileDispositionInfo, &native, sizeof native);
    }
    if (information_class == FileDispositionInfoEx && size >= sizeof(FILE_DISPOSITION_INFO_EX)) {
        // FILE_DISPOSITION_INFO_EX, one ULONG of flags; its class is missing
        // from older headers.
        ULONG flags = static_cast<const FILE_DISPOSITION_INFO_EX*>(information)->Flags;
        return ::SetFileInformationByHandle(file, static_cast<::FILE_INFO_BY_HANDLE_CLASS>(FileDispositionInfoEx),
                                            &flags, sizeof flags);
    }
    if (information_class == FileBasicInfo) {
        const FILE_BASIC_INFO* given = static_cast<const FILE_BASIC_INFO*>(information);
        ::FILE_BASIC_INFO native;
        std::memset(&native, 0, sizeof native);
        native.CreationTime.QuadPart = given->CreationTime;
        native.LastAccessTime.QuadPart = given->LastAccessTime;
        native.LastWriteTime.QuadPart = given->LastWriteTime;
        native.ChangeTime.QuadPart = given->ChangeTime;
        native.FileAttributes = given->FileAttributes;
        return ::SetFileInformationByHandle(file, ::FileBasicInfo, &native, sizeof native);
    }
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Creates the last component alone; the parent must exist. A name already present is a failure,
// with ERROR_ALREADY_EXISTS as the last error.
BOOL CreateDirectoryW(const wchar_t* path, void* security_attributes) {
    return ::CreateDirectoryW(path, static_cast<LPSECURITY_ATTRIBUTES>(security_attributes));
}

// Failure is 0xFFFFFFFF, which has every attribute bit set. Compare with that value before testing
// a bit, or a missing file will look like a directory.
DWORD GetFileAttributesW(const wchar_t* file_name) { return ::GetFileAttributesW(file_name); }

BOOL GetFileAttributesExW(const wchar_t* file_name, WIN32_FILE_ATTRIBUTE_DATA* information) {
    // Windows fills the caller's structure directly through an untyped pointer, so a difference in
    // size must stop the build.
    static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == sizeof(::WIN32_FILE_ATTRIBUTE_DATA), "the same layout");
    return ::GetFileAttributesExW(file_name, ::GetFileExInfoStandard, information);
}

BOOL MoveFileExW(const wchar_t* existing_name, const wchar_t* new_name, DWORD flags) {
    return ::MoveFileExW(existing_name, new_name, flags);
}

// Replaces the settable attributes as a set, so to change one, read the present value and keep the
// others. A read-only file normally needs that bit cleared before DeleteFileW can remove it.
BOOL SetFileAttributesW(const wchar_t* file_name, DWORD attributes) {
    return ::SetFileAttributesW(file_name, attributes);
}

BOOL DeleteFileW(const wchar_t* file_name) { return ::DeleteFileW(file_name); }

// The directory must be empty. For a junction or directory link this removes the link and not what
// it points to.
BOOL RemoveDirectoryW(const wchar_t* path) { return ::RemoveDirectoryW(path); }

// The two search functions cast the seam's structure to the Windows one instead of copying it, so
// the size and these offsets must agree. dwReserved0 matters because it holds the reparse tag of a
// link.
static_assert(sizeof(WIN32_FIND_DATAW) == sizeof(::WIN32_FIND_DATAW) &&
                  offsetof(WIN32_FIND_DATAW, cFileName) == offsetof(::WIN32_FIND_DATAW, cFileName) &&
                  offsetof(WIN32_FIND_DATAW, dwReserved0) == offsetof(::WIN32_FIND_DATAW, dwReserved0),
              "WIN32_FIND_DATAW must keep the Windows layout");

// The first match is already in found on return, so use it before calling FindNextFileW. Failure
// is INVALID_HANDLE_VALUE. A pattern ending in a star can also yield the entries . and .., which a
// recursive walk must skip.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
    return ::FindFirstFileW(pattern, reinterpret_cast<::WIN32_FIND_DATAW*>(found));
}

// False means either the end or an error; the last error is ERROR_NO_MORE_FILES at a normal end.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found) {
    return ::FindNextFileW(find, reinterpret_cast<::WIN32_FIND_DATAW*>(found));
}

// Search handles must be closed here and not with CloseHandle.
BOOL FindClose(HANDLE find) { return ::FindClose(find); }

DWORD GetFileType(HANDLE file) { return ::GetFileType(file); }

HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protection, DWORD maximum_size_high,
                          DWORD maximum_size_low, const wchar_t* name) {
    return ::CreateFileMappingW(file, static_cast<LPSECURITY_ATTRIBUTES>(attributes), protection, maximum_size_high,
                                maximum_size_low, name);
}

const void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t size) {
    return ::MapViewOfFile(mapping, access, offset_high, offset_low, size);
}

BOOL UnmapViewOfFile(const void* view) { return ::UnmapViewOfFile(view); }

DWORD GetSystemDirectoryW(wchar_t* buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }

// A null module means the program's own executable. A result equal to size means the path was cut
// off: 260 returned for a size of 260 calls for a larger buffer and another try.
DWORD GetModuleFileNameW(HMODULE module, wchar_t* file_name, DWORD size) {
    return ::GetModuleFileNameW(static_cast<::HMODULE>(module), file_name, size);
}

DWORD GetShortPathNameW(const wchar_t* long_path, wchar_t* short_path, DWORD size) {
    return ::GetShortPathNameW(long_path, short_path, size);
}

DWORD GetTempPathW(DWORD buffer_length, wchar_t* buffer) { return ::GetTempPathW(buffer_length, buffer); }

// No buffer length is passed, so path must have room for MAX_PATH (260) wide characters.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
    auto folder_path = shell_function<::HRESULT(WINAPI*)(::HWND, int, ::HANDLE, ::DWORD, ::LPWSTR)>("SHGetFolderPathW");
    // A missing library or export becomes an ordinary failed HRESULT, so callers need one test for
    // both kinds of failure.
    if (folder_path == nullptr) return E_FAIL;
    return folder_path(static_cast<::HWND>(owner), folder, token, flags, path);
}

// The first step in reading a resource: find it here, pass the result to LoadResource, then take
// the address from LockResource and the length from SizeofResource. The same module must be given
// throughout.
HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
    return ::FindResourceA(static_cast<::HMODULE>(module), name, type);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    return ::LoadResource(static_cast<::HMODULE>(module), static_cast<::HRSRC>(resource));
}

// The address lies in the loaded module's image, so it is valid while the module stays loaded and
// must not be freed.
void* LockResource(HGLOBAL resource_data) { return ::LockResource(resource_data); }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return ::SizeofResource(static_cast<::HMODULE>(module), static_cast<::HRSRC>(resource));
}

// The directory must be an absolute path. It affects loads that ask for the added directories
// through their search flags.
void* AddDllDirectory(const wchar_t* new_directory) { return ::AddDllDirectory(new_directory); }

HMODULE LoadLibraryExW(const wchar_t* file_name, HANDLE file, DWORD flags) {
    return ::LoadLibraryExW(file_name, file, flags);
}

// Adds no reference to the module, unlike LoadLibraryExW, and finds just modules that are already
// loaded. A null name gives the executable.
HMODULE GetModuleHandleA(const char* module_name) { return ::GetModuleHandleA(module_name); }

FARPROC GetProcAddress(HMODULE module, const char* proc_name) {
    return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), proc_name));
}

// The string belongs to the process and must not be freed. It is the whole line, not split into
// arguments.
const wchar_t* GetCommandLineW() { return ::GetCommandLineW(); }

// The class must be registered first. Windows calls the window procedure before this returns, so
// whatever the procedure uses must be ready beforehand.
HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HMODULE instance, void* parameter) {
    auto create = user_function<::HWND(WINAPI*)(::DWORD, ::LPCWSTR, ::LPCWSTR, ::DWORD, int, int, int, int, ::HWND,
                                                ::HMENU, ::HINSTANCE, ::LPVOID)>("CreateWindowExW");
    if (create == nullptr) return nullptr;
    return create(ex_style, class_name, window_name, style, x, y, width, height, static_cast<::HWND>(parent),
                  static_cast<::HMENU>(menu), static_cast<::HINSTANCE>(instance), parameter);
}

ATOM RegisterClassW(const WNDCLASSW* window_class) {
    auto register_class = user_function<::ATOM(WINAPI*)(const ::WNDCLASSW*)>("RegisterClassW");
    if (register_class == nullptr) return 0;
    ::WNDCLASSW native;
    // The structure can live on the stack because Windows keeps its own copy of the class, the
    // name included.
    std::memset(&native, 0, sizeof native);
    native.style = window_class->style;
    // The procedure's signature is the Win64 one, spelled with the seam's types.
    native.lpfnWndProc = reinterpret_cast<::WNDPROC>(window_class->lpfnWndProc);
    native.cbClsExtra = window_class->cbClsExtra;
    native.cbWndExtra = window_class->cbWndExtra;
    native.hInstance = static_cast<::HINSTANCE>(window_class->hInstance);
    native.hIcon = static_cast<::HICON>(window_class->hIcon);
    native.hCursor = static_cast<::HCURSOR>(window_class->hCursor);
    native.hbrBackground = static_cast<::HBRUSH>(window_class->hbrBackground);
    native.lpszMenuName = window_class->lpszMenuName;
    native.lpszClassName = window_class->lpszClassName;
    return register_class(&native);
}

BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
    auto get = user_function<::BOOL(WINAPI*)(::LPMSG, ::HWND, ::UINT, ::UINT)>("GetMessageW");
    if (get == nullptr) return -1;
    ::MSG native;
    std::memset(&native, 0, sizeof native);
    BOOL result = get(&native, static_cast<::HWND>(window), filter_min, filter_max);
    from_native(native, *message);
    return result;
}

LRESULT DispatchMessageW(const MSG* message) {
    auto dispatch = user_function<::LRESULT(WINAPI*)(const ::MSG*)>("DispatchMessageW");
    if (dispatch == nullptr) return 0;
    ::MSG native;
    // Windows needs its own layout, so the message is rebuilt before it goes to the window
    // procedure, whose result is returned.
    to_native(*message, native);
    return dispatch(&native);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    auto default_procedure = user_function<::LRESULT(WINAPI*)(::HWND, ::UINT, ::WPARAM, ::LPARAM)>("DefWindowProcW");
    if (default_procedure == nullptr) return 0;
    return default_procedure(static_cast<::HWND>(window), message, w_param, l_param);
}

HANDLE GetProcessWindowStation() {
    auto station = user_function<::HWINSTA(WINAPI*)()>("GetProcessWindowStation");
    if (station == nullptr) return nullptr;
    return station();
}

BOOL GetUserObjectInformationW(HANDLE object, int index, void* information, DWORD length, DWORD* length_needed) {
    static_assert(sizeof(USEROBJECTFLAGS) == sizeof(::USEROBJECTFLAGS), "USEROBJECTFLAGS must keep the Windows layout");
    auto query = user_function<::BOOL(WINAPI*)(::HANDLE, int, ::PVOID, ::DWORD, ::LPDWORD)>("GetUserObjectInformationW");
    if (query == nullptr) return FALSE;
    ::DWORD needed = 0;
    BOOL ok = query(object, index, information, length, &needed);
    if (length_needed != nullptr) *length_needed = needed;
    return ok;
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    auto show = user_function<int(WINAPI*)(::HWND, ::LPCWSTR, ::LPCWSTR, ::UINT)>("MessageBoxW");
    if (show == nullptr) return 0;
    return show(static_cast<::HWND>(owner), text, caption, type);
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    auto peek = user_function<::BOOL(WINAPI*)(::LPMSG, ::HWND, ::UINT, ::UINT, ::UINT)>("PeekMessageW");
    if (peek == nullptr) return FALSE;
    ::MSG native;
    std::memset(&native, 0, sizeof native);
    BOOL result = peek(&native, static_cast<::HWND>(window), filter_min, filter_max, remove);
    from_native(native, *message);
    return result;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
    auto wait = user_function<::DWORD(WINAPI*)(::DWORD, const ::HANDLE*, ::BOOL, ::DWORD, ::DWORD)>(
        "MsgWaitForMultipleObjects");
    if (wait == nullptr) return WAIT_FAILED;
    return wait(count, handles, wait_all, milliseconds, wake_mask);
}

BOOL ShowWindow(HWND window, int command) {
    auto show = user_function<::BOOL(WINAPI*)(::HWND, int)>("ShowWindow");
    return show != nullptr ? show(static_cast<::HWND>(window), command) : FALSE;
}

BOOL DestroyWindow(HWND window) {
    auto destroy = user_function<::BOOL(WINAPI*)(::HWND)>("DestroyWindow");
    return destroy != nullptr ? destroy(static_cast<::HWND>(window)) : FALSE;
}

int GetSystemMetrics(int index) {
    auto metrics = user_function<int(WINAPI*)(int)>("GetSystemMetrics");
    return metrics != nullptr ? metrics(index) : 0;
}

BOOL EnumWindows(WNDENUMPROC enumerate, LPARAM parameter) {
    auto enumerate_windows = user_function<::BOOL(WINAPI*)(::WNDENUMPROC, ::LPARAM)>("EnumWindows");
    if (enumerate_windows == nullptr) return FALSE;
    // The procedure's signature is the Win64 one, spelled with the seam's types.
    return enumerate_windows(reinterpret_cast<::WNDENUMPROC>(enumerate), parameter);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
    auto query = user_function<::DWORD(WINAPI*)(::HWND, ::LPDWORD)>("GetWindowThreadProcessId");
    ::DWORD id = 0;
    ::DWORD thread = query != nullptr ? query(static_cast<::HWND>(window), &id) : 0;
    if (process_id != nullptr) *process_id = id;
    return thread;
}

BOOL IsWindowVisible(HWND window) {
    auto visible = user_function<::BOOL(WINAPI*)(::HWND)>("IsWindowVisible");
    return visible != nullptr ? visible(static_cast<::HWND>(window)) : FALSE;
}

HWND GetWindow(HWND window, UINT relation) {
    auto related = user_function<::HWND(WINAPI*)(::HWND, ::UINT)>("GetWindow");
    return related != nullptr ? related(static_cast<::HWND>(window), relation) : nullptr;
}

BOOL decode_image(const void* data, DWORD size, image_pixels* image) {
    static auto const initialize = system_function<::HRESULT(WINAPI*)(::LPVOID, ::DWORD)>(L"ole32.dll", "CoInitializeEx");
    static auto const create_instance =
        system_function<::HRESULT(WINAPI*)(const ::GUID&, ::LPUNKNOWN, ::DWORD, const ::GUID&, ::LPVOID*)>(
            L"ole32.dll", "CoCreateInstance");
    if (initialize == nullptr || create_instance == nullptr) return FALSE;
    ::HRESULT joined = initialize(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) return FALSE;

    ::IWICImagingFactory* factory = nullptr;
    ::IWICStream* stream = nullptr;
    ::IWICBitmapDecoder* decoder = nullptr;
    ::IWICBitmapFrameDecode* frame = nullptr;
    ::IWICFormatConverter* converted = nullptr;
    BOOL done = FALSE;
    ::UINT width = 0;
    ::UINT height = 0;
    if (SUCCEEDED(create_instance(wic_imaging_factory_class, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(::IWICImagingFactory), reinterpret_cast<::LPVOID*>(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(static_cast<::BYTE*>(const_cast<void*>(data)), size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converted)) &&
        SUCCEEDED(converted->Initialize(frame, wic_pixel_format_32bpp_pbgra, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converted->GetSize(&width, &height)) && width > 0 && height > 0 &&
        std::uint64_t{width} * height <= 0x10000000u / 4) {
        ::UINT stride = width * 4;
        auto* pixels = static_cast<std::uint32_t*>(std::malloc(std::size_t{stride} * height));
        if (pixels != nullptr && SUCCEEDED(converted->CopyPixels(nullptr, stride, stride * height,
                                                                  reinterpret_cast<::BYTE*>(pixels)))) {
            image->width = width;
            image->height = height;
            image->pixels = pixels;
            done = TRUE;
        } else {
            std::free(pixels);
        }
    }
    release(converted);
    release(frame);
    release(decoder);
    release(stream);
    release(factory);
    return done;
}

BOOL update_layered_window(HWND window, int x, int y, const image_pixels& image) {
    static auto const get_dc = user_function<::HDC(WINAPI*)(::HWND)>("GetDC");
    static auto const release_dc = user_function<int(WINAPI*)(::HWND, ::HDC)>("ReleaseDC");
    static auto const update = user_function<::BOOL(WINAPI*)(::HWND, ::HDC, ::POINT*, ::SIZE*, ::HDC, ::POINT*,
                                                             ::COLORREF, ::BLENDFUNCTION*, ::DWORD)>(
        "UpdateLayeredWindow");
    static auto const create_dc = system_function<::HDC(WINAPI*)(::HDC)>(L"gdi32.dll", "CreateCompatibleDC");
    static auto const delete_dc = system_function<::BOOL(WINAPI*)(::HDC)>(L"gdi32.dll", "DeleteDC");
    static auto const create_dib = system_function<::HBITMAP(WINAPI*)(::HDC, const ::BITMAPINFO*, ::UINT, void**,
                                                                      ::HANDLE, ::DWORD)>(L"gdi32.dll",
                                                                                          "CreateDIBSection");
    static auto const select = system_function<::HGDIOBJ(WINAPI*)(::HDC, ::HGDIOBJ)>(L"gdi32.dll", "SelectObject");
    static auto const delete_object = system_function<::BOOL(WINAPI*)(::HGDIOBJ)>(L"gdi32.dll", "DeleteObject");
    if (get_dc == nullptr || release_dc == nullptr || update == nullptr || create_dc == nullptr ||
        delete_dc == nullptr || create_dib == nullptr || select == nullptr || delete_object == nullptr)
        return FALSE;

    ::BITMAPINFO format;
    std::memset(&format, 0, sizeof format);
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = static_cast<::LONG>(image.width);
    format.bmiHeader.biHeight = -static_cast<::LONG>(image.height);  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    ::HWND native_window = static_cast<::HWND>(window);
    ::HDC screen = get_dc(nullptr);
    ::HDC memory = screen != nullptr ? create_dc(screen) : nullptr;
    void* bits = nullptr;
    ::HBITMAP bitmap = memory != nullptr ? create_dib(memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    BOOL done = FALSE;
    if (bitmap != nullptr && bits != nullptr) {
        std::memcpy(bits, image.pixels, std::size_t{image.width} * image.height * 4);
        ::HGDIOBJ previous = select(memory, bitmap);
        ::POINT place{x, y};
        ::SIZE extent{static_cast<::LONG>(image.width), static_cast<::LONG>(image.height)};
        ::POINT origin{0, 0};
        ::BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        done = update(native_window, screen, &place, &extent, memory, &origin, 0, &blend, ULW_ALPHA);
        select(memory, previous);
    }
    if (bitmap != nullptr) delete_object(bitmap);
    if (memory != nullptr) delete_dc(memory);
    if (screen != nullptr) release_dc(nullptr, screen);
    return done;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char* buffer, DWORD size,
                     void* arguments) {
    // arguments must point to a va_list or be null; an argument array is also passed this way when
    // the flags say so. A result of 0 means failure.
    return ::FormatMessageA(flags, source, message_id, language_id, buffer, size,
                            static_cast<va_list*>(arguments));
}

// long has 32 bits on Windows, so the result fits. The text 4294967296 gives 4294967295 with
// ERANGE in errno, and 4294967295 gives the same number without it. As success does not clear
// errno, call set_errno(0) first and get_errno() after.
std::uint32_t wcstoul(const wchar_t* text, wchar_t** end, int base) { return std::wcstoul(text, end, base); }

int get_errno() { return errno; }

void set_errno(int value) { errno = value; }

// The copy comes from the C runtime's heap and is released with free below; null means there was
// no memory.
wchar_t* _wcsdup(const wchar_t* text) { return ::_wcsdup(text); }

// count is in wide characters. For abc, a count of 4 returns 3 and writes the terminator; a count
// of 3 also returns 3 but writes none. Text that cannot be converted gives the largest size_t
// value.
std::size_t mbstowcs(wchar_t* destination, const char* source, std::size_t count) {
    return std::mbstowcs(destination, source, count);
}

int _wcsicmp(const wchar_t* left, const wchar_t* right) { return ::_wcsicmp(left, right); }

// True is any nonzero value, not necessarily 1, so do not compare the result with 1.
int iswctype(wchar_t character, unsigned short character_class) { return ::iswctype(character, character_class); }

void* malloc(std::size_t size) { return std::malloc(size); }

void free(void* memory) { std::free(memory); }

int puts(const char* text) { return std::puts(text); }

// C++ cannot pass on a variable argument list directly, so it is collected in a va_list for
// vfprintf. The arguments must match the format, and a negative result means the write failed.
int fprintf_stderr(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return written;
}

// Runs the atexit handlers and static destructors and flushes the streams, none of which
// TerminateProcess in abort does.
void exit(int status) { std::exit(status); }

void abort() {
    // The C runtime's abort can open a dialog box in a GUI program; end at
    // once instead, after handing on what the streams already hold.
    std::fflush(stdout);
    // Text still in a stream buffer would be lost after this point, because TerminateProcess skips
    // the C runtime's own clean-up.
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), abnormal_termination_status);
    ::ExitProcess(abnormal_termination_status);
}

}  // namespace platform
