// Packing files into a payload, one chunk at a time.
#include "tools/payload/payload_packing.h"

#include "tools/system/interrupt_cleanup.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Large enough that the per-call cost vanishes, small enough to stay in the
// processor's cache between reading it and writing it.
constexpr std::size_t packing_chunk_size = 256 << 10;

void check_stream(const std::ostream& out) {
    if (!out) throw tool_error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

std::uint64_t packed_size(const std::vector<payload_file>& files) {
    std::uint64_t entries = 0;
    for (const payload_file& file : files) entries += entry_extent(file.name.size(), file.size);
    return payload_extent(entries);
}

void pack_payload(const std::vector<payload_file>& files, std::ostream& out, const packing_progress& progress) {
    std::uint64_t total = packed_size(files);
    std::vector<char> chunk(packing_chunk_size);
    payload_writer writer(out);
    for (const payload_file& file : files) {
        stop_point();
        writer.begin_entry(file.name, file.size);
        if (file.source.empty()) continue;
        std::string shown = printable_text(path_utf8(file.source));
        std::ifstream in(file.source, std::ios::binary);
        if (!in) throw tool_error("cannot open '" + shown + "': " + std::strerror(errno));
        for (std::uint64_t left = file.size; left > 0;) {
            std::size_t count = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
            in.read(chunk.data(), static_cast<std::streamsize>(count));
            if (static_cast<std::size_t>(in.gcount()) != count) {
                if (in.bad()) throw tool_error("cannot read '" + shown + "': " + std::strerror(errno));
                throw tool_error("'" + shown + "' became shorter while it was packed");
            }
            writer.write_data(chunk.data(), count);
            check_stream(out);
            left -= count;
            if (progress) progress(writer.offset(), total);
            stop_point();
        }
        if (in.peek() != std::char_traits<char>::eof())
            throw tool_error("'" + shown + "' grew while it was packed");
    }
    writer.finish();
    check_stream(out);
    if (progress) progress(writer.offset(), total);
}
