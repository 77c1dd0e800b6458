// Fuzzes the parent's whole run on the simulated system with arbitrary
// payload entries: the input follows the "KAX" header, or, when it begins
// with "Z" (one processor: the main thread decodes) or "Y" (four: unpacking
// threads decode), the rest follows the compressed form's "KAZ" header. It
// must never read outside the payload (the double's resource is exactly its
// size, under AddressSanitizer), never write outside the target directory,
// and end either with one of the launcher's lines and status 2 and nothing
// of the run left, or with the child started on exactly the files, with
// their bytes, that the payload describes.
#include "launcher/launcher_main.h"
#include "tests/support/launcher_fixture.h"

#include <zlib.h>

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

std::uint64_t little_endian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The bytes of a compressed entry's data: as they are when stored equals
// size, else the raw deflate stream decoded, which must give size bytes and
// end with the data; then the CRC-32 of those bytes, continued over header
// (the entry's name, terminator, size and stored size), must match. False
// otherwise.
bool decode_independently(const std::string& data, std::uint64_t size, std::uint32_t checksum,
                          const std::string& header, std::string& out) {
    // A fuzz input's few KiB of deflate never decode to more than this.
    constexpr std::uint64_t largest_decodable = 64 << 20;
    if (data.size() == size) {
        out = data;
    } else if (size > largest_decodable) {
        return false;
    } else {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
        out.assign(static_cast<std::size_t>(size) + 1, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        int status = inflate(&stream, Z_FINISH);
        bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == size;
        inflateEnd(&stream);
        if (!whole) return false;
        out.resize(static_cast<std::size_t>(size));
    }
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    sum = crc32(sum, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    return static_cast<std::uint32_t>(sum) == checksum;
}

// An independent reading of the entries: the files that a successful run
// must leave; false when the payload is not well formed, which two entries
// of one name (ASCII letters without case) or a name that is also another
// entry's folder make it too.
bool expected_files(const std::string& payload, std::map<std::wstring, std::string>& files) {
    bool compressed = payload[2] == 'Z';
    std::size_t at = 3;
    for (;;) {
        std::size_t entry = at;
        std::wstring name;
        for (;;) {
            if (payload.size() - at < 2) return false;
            wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(payload[at]) |
                                                (static_cast<unsigned char>(payload[at + 1]) << 8));
            at += 2;
            if (unit == 0) break;
            name += unit;
        }
        if (name.empty()) {
            for (const auto& [path, bytes] : files) {
                auto inside = files.lower_bound(path + L"\\");
                if (inside != files.end() && inside->first.compare(0, path.size() + 1, path + L"\\") == 0) return false;
            }
            return true;
        }
        std::size_t fields = compressed ? 20 : 8;
        if (payload.size() - at < fields) return false;
        std::uint64_t size = little_endian(payload, at, 8);
        std::uint64_t stored = compressed ? little_endian(payload, at + 8, 8) : size;
        auto checksum = static_cast<std::uint32_t>(compressed ? little_endian(payload, at + 16, 4) : 0);
        at += fields;
        if (stored > payload.size() - at || stored > size) return false;
        std::wstring folded;
        for (wchar_t c : target + L"\\" + name) folded += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
        std::string data = payload.substr(at, static_cast<std::size_t>(stored));
        std::string decoded = data;
        std::string header = payload.substr(entry, at - entry - 4);
        if (compressed && !decode_independently(data, size, checksum, header, decoded)) return false;
        if (!files.emplace(folded, decoded).second) return false;
        at += static_cast<std::size_t>(stored);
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
    bool compressed = size > 0 && (data[0] == 'Z' || data[0] == 'Y');
    if (compressed && data[0] == 'Y') fake::settings().processor_count = 4;
    std::string payload = compressed ? "KAZ" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                     : "KAX" + std::string(reinterpret_cast<const char*>(data), size);
    fake::set_payload(payload);
    std::vector<std::wstring> before = fake::list_tree(L"C:");
    // What the child finds below the target, by folded path.
    std::map<std::wstring, std::string> seen_by_child;
    // The run's mark at the top is the launcher's, not the payload's.
    const std::wstring mark = folded(target + L"\\.zabrik-onefile-run");
    bool mark_seen = false;
    fake::settings().on_create_process = [&seen_by_child, &mark, &mark_seen](fake::Process& child) {
        for (const std::wstring& path : fake::list_tree(target)) {
            if (!fake::is_file(path)) continue;
            if (folded(path) == mark) mark_seen = true;
            else seen_by_child[folded(path)] = fake::file_data(path);
        }
        child.running = false;
        child.exit_code = 0;
    };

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
        if (seen_by_child != files) violated("the child found other files or bytes than the payload's");
        if (!mark_seen) violated("the child found no run mark");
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
    if (fake::is_directory(target)) violated("the target directory left after a failure");
    return 0;
}
