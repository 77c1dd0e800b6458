// The test double's C runtime and system texts: number parsing, wide string
// helpers, the heap, standard output and error, exit and abort, and the
// system's error texts.
#include "tests/support/double_system.h"

namespace fake {

namespace {

struct SystemText {
    DWORD code;
    const char* text;
};
const SystemText system_texts[] = {
    {0, "The operation completed successfully.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {39, "The disk is full.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
};

// Expands the conversions %%, %ls, %ld, %d and %s. Each takes its argument by the exact type read
// here, so the caller's types must match the format. Another conversion leaves a marker in the
// text and takes no argument.
std::string format_message(const char* format, va_list arguments) {
    std::string out;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') { out += *p; continue; }
        ++p;
        if (*p == '%') { out += '%'; continue; }
        if (p[0] == 'l' && p[1] == 's') {
            ++p;
            const wchar_t* w = va_arg(arguments, const wchar_t*);
            out += narrow(copy_of(w));
        } else if (p[0] == 'l' && p[1] == 'd') {
            ++p;
            long v = va_arg(arguments, long);
            // long has 32 bits on Windows but may have 64 on the host. The cast gives the Windows
            // result on both: 4294967295 prints as -1.
            out += std::to_string(static_cast<std::int32_t>(v));
        } else if (*p == 'd') {
            out += std::to_string(va_arg(arguments, int));
        } else if (*p == 's') {
            const char* t = va_arg(arguments, const char*);
            // Appending a null pointer to a std::string is undefined, so null gets a text of its
            // own.
            out += t == nullptr ? "(null)" : t;
        } else {
            out += "<bad format>";
        }
    }
    return out;
}


}  // namespace

std::string standard_output() { return st().out; }
std::string standard_error() { return st().err; }

}  // namespace fake

namespace platform {

DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char* buffer, DWORD size,
                     void* arguments) {
    Guard g(state_mutex);
    DWORD error = 0;
    // One number carries both ids, the language in the upper 32 bits: language 0x409 with message
    // 5 gives 0x40900000005.
    if (begin("FormatMessageA", L"", (static_cast<std::uint64_t>(language_id) << 32) | message_id, &error)) FAIL_WITH(0);
    (void)source;
    (void)size;
    (void)arguments;
    const char* text = nullptr;
    for (const auto& t : fake::system_texts)
        if (t.code == message_id) text = t.text;
    if (text == nullptr) {
        fake::last_error = 317;  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    // With the allocate flag, buffer is really the address of a char pointer, which receives the
    // new block. The form that fills a caller's buffer is not simulated and gives 0.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) return 0;
    std::size_t length = std::strlen(text);
    auto block = std::make_unique<char[]>(length + 1);
    std::memcpy(block.get(), text, length + 1);
    *reinterpret_cast<char**>(buffer) = block.get();
    // The state takes ownership after the caller has its pointer. Moving a unique_ptr leaves the
    // array where it is, so that pointer stays valid.
    st().narrow_allocations.push_back(std::move(block));
    return static_cast<DWORD>(length);
}

std::uint32_t wcstoul(const wchar_t* text, wchar_t** end, int base) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("wcstoul", fake::copy_of(text), static_cast<std::uint64_t>(base), &error);
    // The Windows C runtime's wcstoul: 32-bit unsigned long, a minus sign
    // negates modulo 2^32, and a value out of range gives ULONG_MAX with ERANGE.
    const wchar_t* p = text;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
    bool negative = false;
    // The sign is only remembered here and applied at the very end, after the range check on the
    // digits.
    if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
    std::uint64_t value = 0;
    bool overflow = false;
    const wchar_t* digits = p;
    for (;; ++p) {
        int digit;
        if (*p >= L'0' && *p <= L'9') digit = *p - L'0';
        else if (*p >= L'a' && *p <= L'z') digit = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'Z') digit = *p - L'A' + 10;
        else break;
        // A letter can be a digit too large for the base: in base 10 "12a" stops at the a, with
        // value 12 and end pointing at the a.
        if (digit >= base) break;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            // Parked at 2^32, the value stays out of range and cannot wrap 64 bits, however many
            // digits follow. The loop goes on so that end still lands behind the last digit.
            value = 0xFFFFFFFFull + 1;
        }
    }
    // Without a digit nothing counts as read: for "  -x" end goes back to the start of the text,
    // before the spaces and the sign.
    if (p == digits) {
        if (end != nullptr) *end = const_cast<wchar_t*>(text);
        return 0;
    }
    if (end != nullptr) *end = const_cast<wchar_t*>(p);
    if (overflow) {
        fake::errno_value = ERANGE_VALUE;
        return 0xFFFFFFFFu;
    }
    std::uint32_t result = static_cast<std::uint32_t>(value);
    // "-1" gives 4294967295. An overflowing number has already returned above, whatever its sign.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

int get_errno() { return fake::errno_value; }

void set_errno(int value) { fake::errno_value = value; }

wchar_t* _wcsdup(const wchar_t* text) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("_wcsdup", fake::copy_of(text), 0, &error)) return nullptr;
    return fake::store_wide(fake::copy_of(text));
}

std::size_t mbstowcs(wchar_t* destination, const char* source, std::size_t count) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("mbstowcs", L"", count, &error)) return static_cast<std::size_t>(-1);
    std::size_t n = 0;
    // Each byte becomes one unit. The step through unsigned char keeps bytes from 0x80 up from
    // being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (; source[n] != 0 && n < count; ++n) destination[n] = static_cast<wchar_t>(static_cast<unsigned char>(source[n]));
    // The terminator is written only where room is left: "abc" with count 3 fills three units,
    // returns 3 and leaves the text unterminated.
    if (n < count) destination[n] = 0;
    return n;
}

int _wcsicmp(const wchar_t* left, const wchar_t* right) {
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (;; ++left, ++right) {
        wchar_t a = lower(*left), b = lower(*right);
        // A shorter string differs at its end, since 0 meets a character there. So a == 0 is
        // reached only when both strings end together, and the result is then 0.
        if (a != b || a == 0) return static_cast<int>(a) - static_cast<int>(b);
    }
}

// Characters such as U+0663 count as digits too, so a nonzero result does not mean that
// subtracting L'0' gives the digit's value.
int iswctype(wchar_t character, unsigned short character_class) {
    if (character_class != CTYPE_DIGIT) return 0;
    // Decimal digits in the Windows sense: ASCII, Arabic-Indic and full-width ones among them.
    auto in = [&](unsigned low, unsigned high) {
        return static_cast<unsigned>(character) >= low && static_cast<unsigned>(character) <= high;
    };
    return (in(0x30, 0x39) || in(0x660, 0x669) || in(0x6F0, 0x6F9) || in(0xFF10, 0xFF19)) ? CTYPE_DIGIT : 0;
}

void* malloc(std::size_t size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("malloc", L"", size, &error)) return nullptr;
    void* memory = std::malloc(size);
    // Recorded so that close_own_files can release what the run did not free itself.
    if (memory != nullptr) fake::heap_blocks().insert(memory);
    return memory;
}

void free(void* memory) {
    Guard g(state_mutex);
    fake::heap_blocks().erase(memory);
    std::free(memory);
}

int puts(const char* text) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("puts", L"", 0, &error);
    st().out += text;
    st().out += "\n";
    return 1;
}

int fprintf_stderr(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = fake::format_message(format, arguments);
    va_end(arguments);
    // The text was formatted before the lock, as that needs only the arguments; the lock covers
    // the shared record and output.
    Guard g(state_mutex);
    DWORD error = 0;
    begin("fprintf_stderr", L"", 0, &error);
    st().err += text;
    return static_cast<int>(text.size());
}

void exit(int status) {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("exit", L"", static_cast<std::uint64_t>(status), &error);
        fake::note_process_end_begun();
    }
    throw fake::ProcessEnded{fake::ProcessEnded::exit_called, status};
}

void abort() {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("abort", L"", 0, &error);
        fake::note_process_end_begun();
    }
    throw fake::ProcessEnded{fake::ProcessEnded::aborted, abnormal_termination_status};
}

}  // namespace platform
