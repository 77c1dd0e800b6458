// Fuzzes the parent's whole run on the simulated system with arbitrary
// payload entries (the input follows the "KAX" header). It must never read
// outside the payload (the double's resource is exactly its size, under
// AddressSanitizer), never write outside the target directory, and end
// either with one of the launcher's lines and status 2 or with exactly the
// files the payload describes.
#include "launcher/launcher_main.h"
#include "tests/support/launcher_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const std::wstring target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "violated: %s\n%s", what, fake::describe().c_str());
    std::abort();
}

// An independent reading of the entries: the files that a successful run
// must leave, last writer winning; false when the payload is not well formed.
bool expected_files(const std::string& payload, std::map<std::wstring, std::string>& files) {
    std::size_t at = 3;
    for (;;) {
        std::wstring name;
        for (;;) {
            if (payload.size() - at < 2) return false;
            wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(payload[at]) |
                                                (static_cast<unsigned char>(payload[at + 1]) << 8));
            at += 2;
            if (unit == 0) break;
            name += unit;
        }
        if (name.empty()) return true;
        if (payload.size() - at < 8) return false;
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(payload[at + static_cast<std::size_t>(i)]);
        at += 8;
        if (size > payload.size() - at) return false;
        std::wstring folded;
        for (wchar_t c : target + L"\\" + name) folded += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
        files[folded] = payload.substr(at, size);
        at += size;
    }
}

std::wstring folded(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) out += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    reset_launcher_state();
    fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    std::string payload = "KAX" + std::string(reinterpret_cast<const char*>(data), size);
    fake::set_payload(payload);
    std::vector<std::wstring> before = fake::list_tree(L"C:");

    wchar_t argument0[] = L"tool";
    wchar_t* vector[] = {argument0, nullptr};
    int returned = 0;
    fake::ProcessEnded ended = fake::run_to_end([&] { returned = launcher_main(1, vector); });

    std::map<std::wstring, bool> existing;
    for (const std::wstring& path : before) existing[folded(path)] = true;
    for (const std::wstring& path : fake::list_tree(L"C:")) {
        if (existing.count(folded(path)) != 0) continue;
        std::wstring f = folded(path);
        std::wstring inside = folded(target);
        if (f != inside && f.compare(0, inside.size() + 1, inside + L"\\") != 0) violated("a file outside the target directory");
    }

    std::map<std::wstring, std::string> files;
    bool well_formed = expected_files(payload, files);
    if (ended.status == -1) {
        // A complete run: the child was started with every file in place.
        if (!well_formed) violated("a damaged payload was unpacked");
        if (returned != 0) violated("the child's exit code was not returned");
        if (!fake::standard_error().empty() || !fake::standard_output().empty()) violated("a line on a complete run");
        return 0;
    }
    if (ended.kind == fake::ProcessEnded::aborted) {
        // Fatal stops: only an entry path beyond the buffers can make one.
        bool long_name = false;
        for (const auto& [path, bytes] : files) long_name |= path.size() >= 1023;
        if (!long_name) violated("a fatal stop");
        return 0;
    }
    if (ended.status != 2) violated("a failure with a status other than 2");
    std::string lines = fake::standard_error() + fake::standard_output();
    if (lines.rfind("Error, ", 0) != 0 || lines.find('\n') != lines.size() - 1) violated("not one line");
    // The walk goes in order: an unsafe name may be met before the damage.
    if (!well_formed && lines != "Error, attached data is damaged.\n" &&
        lines.rfind("Error, attached data holds an unsafe file name '", 0) != 0)
        violated("damage reported otherwise");
    if (fake::count_calls("CreateProcessW") != 0) violated("a child after a failure");
    return 0;
}
