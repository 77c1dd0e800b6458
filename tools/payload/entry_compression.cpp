// zlib's deflate and inflate for the compressed payload form.
#include "tools/payload/entry_compression.h"

#include "tools/system/tool_error.h"

#include <zlib.h>

#include <limits>

namespace {

// deflate's memory level (its default) and, negative, the window bits of a
// raw stream with a 32 KiB window.
constexpr int compression_memory_level = 8;
constexpr int raw_window_bits = -MAX_WBITS;

// Output gathers in steps of this size.
constexpr std::size_t output_step = 64 << 10;

// zlib counts in 32 bits.
constexpr std::size_t input_step = std::size_t{1} << 30;

}  // namespace

// Lives on the heap behind state_, which keeps the z_stream at one address: zlib's internal state
// points back to it.
struct entry_compressor::state {
    z_stream stream{};
};

entry_compressor::entry_compressor() : state_(std::make_unique<state>()) {
    if (deflateInit2(&state_->stream, entry_compression_level, Z_DEFLATED, raw_window_bits, compression_memory_level,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw tool_error("cannot set up zlib's deflate (out of memory)");
}

entry_compressor::~entry_compressor() { deflateEnd(&state_->stream); }

// Starts a new stream with the same settings and memory. Output still pending from an unfinished
// stream is lost, so the previous entry has to end with last set first.
void entry_compressor::reset() { deflateReset(&state_->stream); }

// Appends to out without clearing it. An entry may come in several calls, with last set only on
// the final one, which may have a count of 0.
void entry_compressor::compress(const char* data, std::size_t count, bool last, std::string& out) {
    z_stream& stream = state_->stream;
    for (;;) {
        std::size_t step = count < input_step ? count : input_step;
        // With last set, 2.5 GiB go in as steps of 1, 1 and 0.5 GiB, and only the third finishes
        // the stream.
        bool ends = last && step == count;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(step);
        int status = Z_OK;
        do {
            std::size_t before = out.size();
            out.resize(before + output_step);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            stream.avail_out = static_cast<uInt>(output_step);
            status = deflate(&stream, ends ? Z_FINISH : Z_NO_FLUSH);
            // Cuts off the unused room. A completely filled step may mean that more output is
            // pending, so the loop calls deflate again; when finishing, it goes on until
            // Z_STREAM_END.
            out.resize(out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (ends && status != Z_STREAM_END));
        data += step;
        count -= step;
        // Tested after the work, not before it, so that empty data with last set still yields a
        // complete deflate stream.
        if (count == 0) return;
    }
}

// Start with 0 and pass the previous result back in to continue over further pieces.
std::uint32_t entry_checksum(std::uint32_t checksum, const char* data, std::size_t count) {
    while (count > 0) {
        std::size_t step = count < input_step ? count : input_step;
        checksum = static_cast<std::uint32_t>(
            crc32(checksum, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(step)));
        data += step;
        count -= step;
    }
    return checksum;
}

std::string deflate_entry(const std::string& data) {
    entry_compressor compressor;
    std::string out;
    compressor.compress(data.data(), data.size(), true, out);
    return out;
}

std::string inflate_entry(const std::string& data, std::uint64_t size, const std::string& shown_name) {
    auto damaged = [&](const std::string& what) { return tool_error("damaged payload: " + shown_name + " " + what); };
    if (size > std::numeric_limits<std::size_t>::max() || data.size() > std::numeric_limits<uInt>::max())
        throw damaged("is too large to decode here");
    z_stream stream{};
    if (inflateInit2(&stream, raw_window_bits) != Z_OK) throw tool_error("cannot set up zlib's inflate (out of memory)");
    std::string out(static_cast<std::size_t>(size), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    std::size_t produced = 0;
    // One byte of room beyond the size shows a stream that decodes to more.
    char beyond = 0;
    while (status == Z_OK) {
        bool past = produced == out.size();
        std::size_t room = out.size() - produced;
        stream.next_out = reinterpret_cast<Bytef*>(past ? &beyond : out.data() + produced);
        stream.avail_out = static_cast<uInt>(past ? 1 : (room < input_step ? room : input_step));
        uInt before = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        if (past && stream.avail_out != before) {
            inflateEnd(&stream);
            throw damaged("decodes to more than its size");
        }
        produced += before - stream.avail_out;
    }
    bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) throw damaged(status == Z_BUF_ERROR ? "ends inside its deflate stream" : "holds no valid deflate stream");
    if (produced != out.size()) throw damaged("decodes to fewer bytes than its size");
    return out;
}
