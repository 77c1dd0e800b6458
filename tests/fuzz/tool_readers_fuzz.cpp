// Fuzzes zabrik-onefile's readers of files that come from elsewhere: the PE
// dependencies (exports, imports, delay-load imports) and the PE layout
// with its resource table, the icon file and its icon group, the check of a
// user's manifest (which must not even throw), the splash image's check
// (PNG chunks and inflation, BMP headers), and the payload listing with
// the imports listing on top of it. The first byte picks a start offset for the
// range readers; the rest is the file. Each reader must return or throw
// tool_error, and read only inside its input (AddressSanitizer sees the
// string's bounds); any other exception is a finding.
#include "tools/checks/import_check.h"
#include "tools/checks/manifest_check.h"
#include "tools/checks/pe_dependencies.h"
#include "tools/image/executable_resources.h"
#include "tools/image/icon_file.h"
#include "tools/image/pe_image.h"
#include "tools/image/splash_image.h"
#include "tools/payload/payload_listing.h"
#include "tools/system/tool_error.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

template <typename Read>
void tolerate_refusal(Read read) {
    try {
        read();
    } catch (const tool_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint64_t start = data[0] % 16;  // a range that need not begin at the stream's start
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint64_t extent = file.size() > start ? file.size() - start : 0;

    tolerate_refusal([&] {
        std::istringstream in(file);
        if (looks_like_pe_image(in, start, extent)) read_pe_dependencies(in, start, extent);
    });
    tolerate_refusal([&] {
        std::istringstream in(file);
        pe_image_layout layout = read_pe_image(in);
        if (const resource_leaf* payload = find_resource(layout, rt_rcdata, payload_resource_id))
            file_offset_of(layout, payload->data_rva, payload->size);
    });
    tolerate_refusal([&] { encode_icon_group(parse_icon_file(file, "fuzz.ico")); });
    application_manifest_fault(file);
    tolerate_refusal([&] { check_splash_image(file, "fuzz.png"); });
    tolerate_refusal([&] {
        std::istringstream in(file);
        std::vector<listed_entry> entries = read_payload_entries(in, start, extent);
        std::ostringstream out;
        list_payload_imports(in, start, entries, out);
    });
    return 0;
}
