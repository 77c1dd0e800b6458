// Fuzzes the reading of import tables for the failure dialog: for any bytes
// as the application module (and as a DLL beside it that the module may
// name), the walk reads only inside them (AddressSanitizer watches the
// exact-size views of the double), the note ends within its room, and every
// file, mapping and view opened is closed again.
#include "payload/module_imports.h"
#include "tests/support/launcher_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    reset_launcher_state();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    fake::add_directory(L"C:\\Temp\\run");
    fake::add_directory(L"C:\\Windows\\System32");
    fake::add_file(L"C:\\Temp\\run\\app.dll", bytes);
    fake::add_file(L"C:\\Temp\\run\\a.dll", bytes);
    fake::add_file(L"C:\\Windows\\System32\\kernel32.dll", bytes);

    std::unique_ptr<unsigned char[]> copy(new unsigned char[size + 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    walk_import_names(
        copy.get(), size,
        [](const char* name, std::size_t length, void*) {
            if (length > import_name_limit || std::memchr(name, 0, length) != nullptr) {
                std::fprintf(stderr, "a name of %zu bytes, or one with a NUL inside\n", length);
                std::abort();
            }
        },
        nullptr);

    constexpr std::size_t capacity = 512;
    wchar_t note[capacity + 1];
    note[capacity] = L'#';
    name_missing_imports(L"C:\\Temp\\run\\app.dll", note, capacity);
    if (note[capacity] != L'#' || std::wmemchr(note, 0, capacity) == nullptr) {
        std::fprintf(stderr, "the note does not end within its room\n");
        std::abort();
    }
    if (fake::open_file_views() != 0 || fake::handle_report().open != 0) {
        std::fprintf(stderr, "a view or handle is left open\n%s", fake::describe().c_str());
        std::abort();
    }
    return 0;
}
