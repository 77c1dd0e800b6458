// The one seam between the launcher's logic and the system: every Windows and
// C runtime operation that the subsystems call, with Windows semantics.
//
// Two implementations are chosen at link time: platform/windows.cpp forwards
// to Win32 and the C runtime; tests/support/double_*.cpp simulate them
// in memory. No subsystem includes a Windows header. Types keep their Windows
// widths (DWORD is 32 bits, long is taken as 32 bits); text is UTF-16 code
// units held in wchar_t, whatever sizeof(wchar_t) is.
//
// Windows defines many of these names as macros; platform/windows.cpp includes
// this header before <windows.h> so that the declarations here are parsed
// first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using HANDLE = void*;
using HMODULE = void*;
using HRSRC = void*;
using HGLOBAL = void*;
using HWND = void*;
using HRESULT = std::int32_t;
using FARPROC = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// System error codes the launcher names.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Files.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD FILE_LIST_DIRECTORY = 0x1;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// Open a link itself rather than what it points at; open a directory.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// SetFileInformationByHandle's classes for FILE_BASIC_INFO, FILE_DISPOSITION_INFO
// and FILE_DISPOSITION_INFO_EX (Windows 10 1809 and later).
constexpr int FileBasicInfo = 0;
constexpr int FileDispositionInfo = 4;
constexpr int FileDispositionInfoEx = 21;
// FILE_DISPOSITION_INFO_EX's flags: delete, and do so even when the file is read-only.
constexpr DWORD FILE_DISPOSITION_FLAG_DELETE = 0x1;
constexpr DWORD FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE = 0x10;
// GetFileInformationByHandleEx's classes for FILE_BASIC_INFO, FILE_NAME_INFO
// and FILE_ATTRIBUTE_TAG_INFO.
constexpr int FileNameInfo = 2;
constexpr int FileAttributeTagInfo = 9;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// Processes and waiting.
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
// Job objects: the limits class and its flag that lets a process of the job
// start one outside it, and the accounting class that counts its processes.
constexpr int JobObjectBasicAccountingInformation = 1;
constexpr int JobObjectExtendedLimitInformation = 9;
constexpr DWORD JOB_OBJECT_LIMIT_BREAKAWAY_OK = 0x800;
constexpr DWORD STARTF_USESTDHANDLES = 0x100;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;
// The exit status of a process ended by Ctrl+C.
constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// Console control events.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

// Libraries and resources.
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
constexpr std::uintptr_t RT_RCDATA_ID = 10;

// Messages.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// Shell folders.
constexpr int CSIDL_PROFILE = 0x28;
constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr HRESULT S_OK = 0;

// Windows paths in the shell folder calls, and the names of a directory
// listing, can never be longer than this.
constexpr std::size_t MAX_PATH = 260;

// The C runtime's character class of decimal digits (_DIGIT) and its
// "result out of range" errno value.
constexpr unsigned short CTYPE_DIGIT = 0x0004;
constexpr int ERANGE_VALUE = 34;

// Integer resource names and types travel as pointers, as MAKEINTRESOURCEA makes them.
inline const char* make_int_resource(std::uintptr_t id) { return reinterpret_cast<const char*>(id); }

// Windows and messages.
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr DWORD WS_OVERLAPPED = 0;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr UINT GW_OWNER = 4;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD QS_ALLINPUT = 0x04FF;
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM parameter);

// A decoded image: its rows top first, each pixel 32-bit BGRA (blue in the
// low byte) with its colour premultiplied by its alpha.
struct image_pixels {
    UINT width;
    UINT height;
    std::uint32_t* pixels;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HMODULE hInstance;
    void* hIcon;
    void* hCursor;
    void* hbrBackground;
    const wchar_t* lpszMenuName;
    const wchar_t* lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    LONG pt_x;
    LONG pt_y;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Field for field the Win64 layout, so sizeof is 104 on both builds.
struct STARTUPINFOW {
    DWORD cb;
    wchar_t* lpReserved;
    wchar_t* lpDesktop;
    wchar_t* lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    unsigned char* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW must keep the Win64 layout");

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// What a directory listing tells of one entry; the fields of the Windows
// structure, with cFileName in the host's wchar_t on the test build.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;   // the reparse tag, when FILE_ATTRIBUTE_REPARSE_POINT is set
    DWORD dwReserved1;
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
};

// What GetFileInformationByHandle tells; the volume serial and the file
// index together name one file or directory on the machine.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

// FileDispositionInfo's structure: its one field is a BOOLEAN.
struct FILE_DISPOSITION_INFO {
    unsigned char DeleteFile;
};

// FileDispositionInfoEx's structure.
struct FILE_DISPOSITION_INFO_EX {
    DWORD Flags;
};

// FileNameInfo's structure, with room for a name of name_info_capacity
// units (as long as the longest path the launcher forms): its length in
// bytes, then the name without a terminator.
constexpr std::size_t name_info_capacity = 8192;
struct FILE_NAME_INFO {
    DWORD FileNameLength;
    wchar_t FileName[name_info_capacity];
};

// FileAttributeTagInfo's structure.
struct FILE_ATTRIBUTE_TAG_INFO {
    DWORD FileAttributes;
    DWORD ReparseTag;
};

// FileBasicInfo's structure; times of 0 are left as they are.
struct FILE_BASIC_INFO {
    std::int64_t CreationTime;
    std::int64_t LastAccessTime;
    std::int64_t LastWriteTime;
    std::int64_t ChangeTime;
    DWORD FileAttributes;
};

// Field for field the Win64 layouts of the job structures.
struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
    std::int64_t PerProcessUserTimeLimit;
    std::int64_t PerJobUserTimeLimit;
    DWORD LimitFlags;
    std::uint64_t MinimumWorkingSetSize;
    std::uint64_t MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    std::uint64_t Affinity;
    DWORD PriorityClass;
    DWORD SchedulingClass;
};
struct IO_COUNTERS {
    std::uint64_t ReadOperationCount, WriteOperationCount, OtherOperationCount;
    std::uint64_t ReadTransferCount, WriteTransferCount, OtherTransferCount;
};
struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    std::uint64_t ProcessMemoryLimit;
    std::uint64_t JobMemoryLimit;
    std::uint64_t PeakProcessMemoryUsed;
    std::uint64_t PeakJobMemoryUsed;
};
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144, "the job limits must keep the Win64 layout");
struct JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
    std::int64_t TotalUserTime;
    std::int64_t TotalKernelTime;
    std::int64_t ThisPeriodTotalUserTime;
    std::int64_t ThisPeriodTotalKernelTime;
    DWORD TotalPageFaultCount;
    DWORD TotalProcesses;
    DWORD ActiveProcesses;
    DWORD TotalTerminatedProcesses;
};
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == 48, "the job accounting must keep the Win64 layout");

// What GetFileAttributesExW tells of a file: the fields of the Windows
// structure of its standard information level.
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

using PHANDLER_ROUTINE = BOOL (*)(DWORD control_type);
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
using GetFinalPathNameByHandleW_function = DWORD (*)(HANDLE file, wchar_t* path, DWORD capacity, DWORD flags);

// ---- Kernel: errors, processes, time ------------------------------------------------
DWORD GetLastError();
DWORD GetCurrentProcessId();
HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id);
DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, wchar_t* file_name, DWORD size);
BOOL K32EnumProcesses(DWORD* process_ids, DWORD size, DWORD* bytes_returned);
BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* bytes_needed);
BOOL CloseHandle(HANDLE object);
BOOL CreateProcessW(const wchar_t* application_name, wchar_t* command_line, void* process_attributes,
                    void* thread_attributes, BOOL inherit_handles, DWORD creation_flags, void* environment,
                    const wchar_t* current_directory, STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
// The process's creation, exit, kernel and user times; the first tells a
// process from a later one that got its id.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time, FILETIME* kernel_time,
                     FILETIME* user_time);
// The suspend count before the call, or 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE thread);
HANDLE CreateJobObjectW(void* job_attributes, const wchar_t* name);
BOOL SetInformationJobObject(HANDLE job, int information_class, void* information, DWORD length);
BOOL QueryInformationJobObject(HANDLE job, int information_class, void* information, DWORD length,
                               DWORD* return_length);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL TerminateJobObject(HANDLE job, UINT exit_code);
HANDLE GetStdHandle(DWORD std_handle);
void Sleep(DWORD milliseconds);
void GetSystemTimeAsFileTime(FILETIME* time);
// Milliseconds since the system started; never goes back.
std::uint64_t GetTickCount64();
// An event, named or not (name null); manual_reset keeps it set once set.
HANDLE CreateEventW(void* event_attributes, BOOL manual_reset, BOOL initial_state, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

HANDLE CreateThread(void* thread_attributes, std::size_t stack_size, LPTHREAD_START_ROUTINE start_address,
                    void* parameter, DWORD creation_flags, DWORD* thread_id);
// CreateThread's stack_size is then the stack's reservation, not its commit.
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;
// Processors of every group with ALL_PROCESSOR_GROUPS; 0 on failure.
constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
DWORD GetActiveProcessorCount(WORD group_number);
// Ends the whole process with the status, whichever thread calls it.
[[noreturn]] void ExitProcess(UINT exit_code);

// ---- Environment ---------------------------------------------------------------------
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size);
BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value);

// ---- Files and directories -----------------------------------------------------------
HANDLE CreateFileW(const wchar_t* file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, void* overlapped);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read, void* overlapped);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
// With FileAttributeTagInfo: the attributes of what the handle names,
// without GetFileInformationByHandle's query of the volume (under Wine that
// query costs over a millisecond, a hundred times the attributes alone).
// With FileBasicInfo: its times and attributes. With FileNameInfo: its path
// on its volume, without the drive (\dir\file); Wine names there what
// it opened, the target when the path was a Unix symbolic link.
BOOL GetFileInformationByHandleEx(HANDLE file, int information_class, void* information, DWORD size);
// Opens again what the handle names, whatever its path names by now, with
// other access; flags as CreateFileW's.
HANDLE ReOpenFile(HANDLE original, DWORD desired_access, DWORD share_mode, DWORD flags_and_attributes);
// With FileDispositionInfo, marks the open file or empty directory for
// deletion when its last handle closes (the handle needs DELETE access);
// FileDispositionInfoEx does the same with its flags, where the system has
// it (Windows 10 1809 and later; elsewhere, Wine 8 among them,
// ERROR_INVALID_PARAMETER); with FileBasicInfo, sets its attributes.
BOOL SetFileInformationByHandle(HANDLE file, int information_class, void* information, DWORD size);
BOOL CreateDirectoryW(const wchar_t* path, void* security_attributes);
DWORD GetFileAttributesW(const wchar_t* file_name);
// The standard information level (GetFileExInfoStandard) only.
BOOL GetFileAttributesExW(const wchar_t* file_name, WIN32_FILE_ATTRIBUTE_DATA* information);
// Renames a file or a directory in one step. Without MOVEFILE_REPLACE_EXISTING
// an existing new_name is never replaced (ERROR_ALREADY_EXISTS); a directory
// with a file open inside is refused (ERROR_ACCESS_DENIED).
BOOL MoveFileExW(const wchar_t* existing_name, const wchar_t* new_name, DWORD flags);
BOOL SetFileAttributesW(const wchar_t* file_name, DWORD attributes);
BOOL DeleteFileW(const wchar_t* file_name);
BOOL RemoveDirectoryW(const wchar_t* path);
// pattern is a directory followed by "\*"; the handle is closed with FindClose.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE find);

// What GetFileType tells of a handle: a disk file, a character device (a
// console, NUL), a pipe, or none of these (FILE_TYPE_UNKNOWN, with
// GetLastError's code when the handle is none).
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(HANDLE file);
// A read-only view of a whole file: CreateFileMappingW with PAGE_READONLY and
// sizes 0 (it refuses an empty file), MapViewOfFile with FILE_MAP_READ and
// offset and size 0; the view is undone with UnmapViewOfFile, the mapping
// closed with CloseHandle.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x0004;
HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protection, DWORD maximum_size_high,
                          DWORD maximum_size_low, const wchar_t* name);
const void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t size);
BOOL UnmapViewOfFile(const void* view);

// ---- Paths ---------------------------------------------------------------------------
// The system directory (System32), without a trailing backslash; its length,
// or the room it needs (terminator included) when size is too small, or 0.
DWORD GetSystemDirectoryW(wchar_t* buffer, UINT size);
DWORD GetModuleFileNameW(HMODULE module, wchar_t* file_name, DWORD size);
DWORD GetShortPathNameW(const wchar_t* long_path, wchar_t* short_path, DWORD size);
DWORD GetTempPathW(DWORD buffer_length, wchar_t* buffer);
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path);

// ---- Resources of the own image ------------------------------------------------------
HRSRC FindResourceA(HMODULE module, const char* name, const char* type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL resource_data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// ---- Dynamic libraries ---------------------------------------------------------------
void* AddDllDirectory(const wchar_t* new_directory);
HMODULE LoadLibraryExW(const wchar_t* file_name, HANDLE file, DWORD flags);
HMODULE GetModuleHandleA(const char* module_name);
FARPROC GetProcAddress(HMODULE module, const char* proc_name);

// ---- Command line --------------------------------------------------------------------
const wchar_t* GetCommandLineW();

// ---- System message texts ------------------------------------------------------------
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char** that receives
// a buffer of the system's allocation.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char* buffer,
                     DWORD size, void* arguments);

// ---- Windows and messages (user32, loaded on first use) -------------------------------
HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HMODULE instance, void* parameter);
ATOM RegisterClassW(const WNDCLASSW* window_class);
// Greater than 0 for a message, 0 for WM_QUIT, -1 on failure.
BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max);
LRESULT DispatchMessageW(const MSG* message);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
BOOL PeekMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// WAIT_OBJECT_0 + count when input came, WAIT_OBJECT_0 + i for a signalled
// handle, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, DWORD wake_mask);
BOOL ShowWindow(HWND window, int command);
BOOL DestroyWindow(HWND window);
int GetSystemMetrics(int index);
// Calls enumerate for each top-level window until it returns FALSE.
BOOL EnumWindows(WNDENUMPROC enumerate, LPARAM parameter);
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);
BOOL IsWindowVisible(HWND window);
HWND GetWindow(HWND window, UINT relation);

// ---- Images and layered windows (ole32, windowscodecs, gdi32; loaded on first use) ---
// Decodes the image file (PNG, BMP, whatever WIC reads) of size bytes at
// data into image->pixels, a block of platform::malloc: WIC's factory,
// memory stream, decoder and its first frame, converted to 32bppPBGRA. The
// calling thread is joined to COM's multithreaded apartment for good.
// FALSE when WIC is missing or cannot read the image.
BOOL decode_image(const void* data, DWORD size, image_pixels* image);
// Puts the pixels into the layered window at x, y, its size theirs, blended
// by their own alpha (UpdateLayeredWindow with ULW_ALPHA, from a DIB section
// of the pixels in a memory device context).
BOOL update_layered_window(HWND window, int x, int y, const image_pixels& image);

// The window station of the process and its flags: WSF_VISIBLE in
// USEROBJECTFLAGS.dwFlags (index UOI_FLAGS) marks an interactive one, whose
// windows a person can see; a service's or a scheduled task's has none.
constexpr int UOI_FLAGS = 1;
constexpr DWORD WSF_VISIBLE = 0x1;
struct USEROBJECTFLAGS {
    BOOL fInherit;
    BOOL fReserved;
    DWORD dwFlags;
};
HANDLE GetProcessWindowStation();
BOOL GetUserObjectInformationW(HANDLE object, int index, void* information, DWORD length, DWORD* length_needed);
// A modal message box; returns the button pressed (IDOK), or 0 when it
// cannot be shown.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr int IDOK = 1;
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// ---- C runtime -----------------------------------------------------------------------
// wcstoul with the Windows range: the result is 32 bits, and a number that
// does not fit sets errno to ERANGE_VALUE.
std::uint32_t wcstoul(const wchar_t* text, wchar_t** end, int base);
int get_errno();
void set_errno(int value);
wchar_t* _wcsdup(const wchar_t* text);
std::size_t mbstowcs(wchar_t* destination, const char* source, std::size_t count);
int _wcsicmp(const wchar_t* left, const wchar_t* right);
int iswctype(wchar_t character, unsigned short character_class);
void* malloc(std::size_t size);
void free(void* memory);

// Standard streams: puts adds the line break; the formatted form understands
// %s, %ls, %ld (32-bit), %d and %%, and writes wide text in the narrow encoding.
int puts(const char* text);
int fprintf_stderr(const char* format, ...);

// The exit path. exit flushes the standard streams and ends the process with
// the status through the runtime's normal exit. abort ends the process at
// once, without a dialog box, with abnormal_termination_status.
[[noreturn]] void exit(int status);
[[noreturn]] void abort();

// Status of an abnormal termination or a fatal stop; the README documents it.
constexpr int abnormal_termination_status = 3;

}  // namespace platform
