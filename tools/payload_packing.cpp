// Packing files into a payload, one chunk at a time.
#include "tools/payload_packing.h"

#include "tools/payload_writer.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Large enough that the per-call cost vanishes, small enough to stay out of the way.
constexpr std::size_t packing_chunk_size = 1 << 20;

void check_stream(const std::ostream& out) {
    if (!out) throw tool_error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

std::uint64_t packed_size(const std::vector<payload_file>& files) {
    std::uint64_t entries = 0;
    for (const payload_file& file : files) entries += entry_extent(file.name.size(), file.size);
    return payload_extent(entries);
}

// The caller hands over errno as an argument, before the message is put together, because the
// string work here could change it.
[[noreturn]] void refuse_unreadable_file(const payload_file& file, const char* what, int error) {
    throw tool_error(std::string("cannot ") + what + " '" + printable_text(file.source.native()) + "': " +
                     std::strerror(error));
}

[[noreturn]] void refuse_changed_file(const payload_file& file, bool shorter) {
    throw tool_error("'" + printable_text(file.source.native()) + "' " + (shorter ? "became shorter" : "grew") +
                     " while it was packed");
}

void copy_through_buffer(const payload_file& file, std::ostream& out,
                         const std::function<void(std::uint64_t)>& advanced) {
    std::ifstream in(file.source, std::ios::binary);
    if (!in) refuse_unreadable_file(file, "open", errno);
    std::vector<char> chunk(packing_chunk_size);
    for (std::uint64_t left = file.size; left > 0;) {
        // The last part may be short: a file of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
        std::size_t count = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        in.read(chunk.data(), static_cast<std::streamsize>(count));
        // A short read has two causes: bad() means the read itself failed, otherwise the file
        // ended before the size collected for it.
        if (static_cast<std::size_t>(in.gcount()) != count) {
            if (in.bad()) refuse_unreadable_file(file, "read", errno);
            refuse_changed_file(file, true);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(count));
        check_stream(out);
        left -= count;
        advanced(count);
    }
    // The entry's header already promised file.size bytes, so one byte more is refused. A size of
    // zero skips the loop and still gets this check.
    if (in.peek() != std::char_traits<char>::eof()) refuse_changed_file(file, false);
}

void pack_payload(const std::vector<payload_file>& files, std::ostream& out, const packing_progress& progress,
                  const data_copier& copy) {
    std::uint64_t total = packed_size(files);
    payload_writer writer(out);
    for (const payload_file& file : files) {
        writer.begin_entry(file.name, file.size);
        // An entry without a source gets a header and no data, so its size has to be zero for the
        // next header to be found.
        if (file.source.empty()) continue;
        // The copier writes straight to out, past the writer, so each part is reported to
        // count_data; the fill and trailer that finish writes rest on the writer's offset.
        copy(file, out, [&](std::uint64_t count) {
            writer.count_data(count);
            if (progress) progress(writer.offset(), total);
        });
    }
    writer.finish();
    // Headers, end marker and trailer are written without a check of their own, so their failures
    // surface here.
    check_stream(out);
    if (progress) progress(writer.offset(), total);
}
