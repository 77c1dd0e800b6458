// The tool's system calls on Windows: every path goes to the wide (UTF-16)
// API, every text to and from the tool's UTF-8.
#include "tools/system/tool_platform.h"

#include "tools/system/text_encoding.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Does the tool's file, environment and console work on Windows, converting text at the border.
// utf8_path turns UTF-8 into UTF-16 through decode_wtf8, and wide_utf8 goes the other way for
// paths and environment values. Errors come from two sources that must not be mixed: Win32 calls
// leave theirs for last_error, while the C runtime calls behind output_file set errno for
// last_errno. An output_file holds one runtime descriptor from open until close or the destructor.
constexpr char32_t replacement_character = 0xFFFD;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Windows error codes belong to system_category, whereas errno values need generic_category; the
// numbers overlap but mean different things.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// Decodes the sequence at text[index] as UTF-8 that may also hold encoded
// surrogates, and moves index past it; an ill-formed byte gives U+FFFD.
char32_t decode_wtf8(std::string_view text, std::size_t& index) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // index must be below text.size() on entry. It moves past the lead byte here, so every call
    // makes progress even when the sequence is rejected.
    unsigned char lead = byte(index++);
    if (lead < 0x80) return lead;
    // The count of leading one bits gives the length; 0 marks a stray continuation byte or a lead
    // of 0xF8 and above.
    std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // Indexed by length: the lowest code point that needs that many bytes. It rejects overlong
    // forms, such as C0 80, which decodes to 0 but needs at least 0x80 in two bytes.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || text.size() - index < length - 1) return replacement_character;
    // The shift leaves just the payload bits of the lead. For E2 82 AC the mask is 0x0F, giving 2,
    // then 0x82, then 0x20AC.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80) return replacement_character;
        code_point = (code_point << 6) | (byte(index + i) & 0x3F);
    }
    if (code_point < smallest[length] || code_point > 0x10FFFF) return replacement_character;
    // The continuation bytes are skipped only on success; after a rejection, decoding resumes
    // right behind the lead byte.
    index += length - 1;
    return code_point;
}

std::string wide_utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // Only a high surrogate directly followed by a low one is joined, and the low one is
        // consumed too: D83D DE00 becomes 0x1F600. A lone surrogate is passed on as it is.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
        append_utf8(out, unit);
    }
    return out;
}

}  // namespace

const std::string_view relative_path_separators = "/\\";

fs::path utf8_path(std::string_view text) {
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        char32_t code_point = decode_wtf8(text, i);
        // Surrogate values also take this branch and become single units, so a name with an
        // unpaired surrogate can still be expressed.
        if (code_point < 0x10000) {
            wide += static_cast<wchar_t>(code_point);
        } else {
            // Above 0xFFFF two units are needed: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // give D83D and whose low ten bits give DE00.
            wide += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        }
    }
    return fs::path(wide);
}

std::string path_utf8(const fs::path& path) { return wide_utf8(path.native()); }

std::optional<file_status> read_file_status(const fs::path& path, std::error_code& error) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the handle is the link's target;
    // FILE_FLAG_BACKUP_SEMANTICS lets it be a directory.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = ::GetFileInformationByHandle(file, &information) != 0;
    DWORD type = ::GetFileType(file);
    // Read before CloseHandle, which may replace the thread's last error.
    if (!known) error = last_error();
    ::CloseHandle(file);
    if (!known) return std::nullopt;
    file_status status;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) status.kind = file_kind::directory;
    else if (type == FILE_TYPE_DISK && !(information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) status.kind = file_kind::regular;
    // The size arrives as two 32-bit halves; the high one is widened before the shift, so a high
    // half of 1 and a low half of 0 give 4294967296.
    status.size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    // A file index is unique only within its volume, so the serial number goes with it.
    status.identity = {information.dwVolumeSerialNumber,
                       static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return status;
}

fs::path create_private_directory(const fs::path& parent, std::string_view prefix, std::error_code& error) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    // sizeof counts the terminating null, so with 36 letters it is 37 and the largest index picked
    // is 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    // Collisions with another run's directory are rare; a few tries settle them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += letters[pick(random)];
        fs::path directory = parent / utf8_path(name);
        // The call fails when the name exists, so success means this run created the directory.
        if (::CreateDirectoryW(directory.c_str(), nullptr)) return directory;
        // Only a taken name is worth another try; a missing parent or denied access would fail for
        // every name.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = last_error();
    return {};
}

bool replace_file(const fs::path& file, const fs::path& target, bool, std::error_code& error) {
    // The executable flag is ignored because Windows has no such permission bit. Without
    // MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
    if (::MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = last_error();
    return false;
}

output_file::~output_file() {
    if (descriptor_ >= 0) ::_close(descriptor_);
}

bool output_file::open(const fs::path& path, std::error_code& error) {
    // _O_BINARY keeps the runtime from expanding each \n to \r\n, which would alter the bytes and
    // shift the offsets given to seek.
    descriptor_ = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor_ >= 0) return true;
    error = last_errno();
    return false;
}

bool output_file::write(const char* bytes, std::size_t count, std::error_code& error) {
    // _write takes an unsigned int count.
    constexpr std::size_t largest_write = 1u << 30;
    while (count > 0) {
        // Capping at 1 GiB also keeps the result within int; 3 GiB goes out in at least three
        // calls.
        int done = ::_write(descriptor_, bytes, static_cast<unsigned>(std::min(count, largest_write)));
        if (done <= 0) {
            error = done < 0 ? last_errno() : std::make_error_code(std::errc::io_error);
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

bool output_file::seek(std::uint64_t offset, std::error_code& error) {
    // The 64-bit variant is needed because long, which _lseek takes, has 32 bits on Windows.
    if (::_lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) >= 0) return true;
    error = last_errno();
    return false;
}

bool output_file::close(std::error_code& error) {
    int descriptor = descriptor_;
    // Cleared first, so the destructor will not close the descriptor a second time.
    descriptor_ = -1;
    if (::_close(descriptor) == 0) return true;
    error = last_errno();
    return false;
}

std::optional<std::string> environment_value(const char* name) {
    // Each char is widened by itself without decoding, which suits ASCII names only.
    std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    if (value == nullptr || *value == 0) return std::nullopt;
    return wide_utf8(value);
}

std::optional<fs::path> own_executable_path() {
    // A path may be up to 32767 characters long; the buffer grows until it fits.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::vector<wchar_t> buffer(size);
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::nullopt;
        // A path that does not fit is cut and reported with length equal to size, so only a
        // smaller length proves it complete.
        if (length < size) return fs::path(std::wstring(buffer.data(), length));
    }
    return std::nullopt;
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    // The query succeeds only for a console handle, so output redirected to a file or pipe gives
    // false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
